// lentixsrc: the caps of every image format, and frames byte for byte as the
// virtual board sent them, on both stream framings.
#include "gst_support.hpp"

namespace {

using gst_test::Pipeline;

// One row sets up both ends: format and bpp configure the virtual board, properties configures
// lentixsrc. The two must describe the same image, or the frames cannot match.
struct FormatCase {
    const char* name;
    vboard::Format format;
    uint8_t bpp;
    const char* properties; /* lentixsrc properties beyond the geometry */
    // Compared whole, so every field must be listed, framerate included. The raw_d and mon_d16
    // rows expect height 96, twice the 48 asked for.
    const char* caps;       /* the fixed caps expected (geometry 64x48) */
};

// clang-format off
const FormatCase kFormats[] = {
    {"raw8_gray",    vboard::Format::Raw,  1, "format=raw",
     "video/x-raw, format=GRAY8, width=64, height=48, framerate=0/1"},
    {"raw16_gray",   vboard::Format::Raw,  2, "format=raw",
     "video/x-raw, format=GRAY16_LE, width=64, height=48, framerate=0/1"},
    {"raw8_bayer",   vboard::Format::Raw,  1, "format=raw bayer-pattern=rggb",
     "video/x-bayer, format=rggb, width=64, height=48, framerate=0/1"},
    {"raw16_bayer",  vboard::Format::Raw,  2, "format=raw bayer-pattern=bggr byte-order=big",
     "video/x-bayer, format=bggr16be, width=64, height=48, framerate=0/1"},
    {"mon8",         vboard::Format::Mon,  1, "format=mon",
     "video/x-raw, format=GRAY8, width=64, height=48, framerate=0/1"},
    {"mon16_be",     vboard::Format::Mon,  2, "format=mon byte-order=big",
     "video/x-raw, format=GRAY16_BE, width=64, height=48, framerate=0/1"},
    {"rgb",          vboard::Format::Rgb,  1, "format=rgb",
     "video/x-raw, format=RGB16, width=64, height=48, framerate=0/1"},
    {"yuv",          vboard::Format::Yuv,  1, "format=yuv framerate=25/1",
     "video/x-raw, format=YUY2, width=64, height=48, framerate=25/1"},
    {"jpg",          vboard::Format::Jpg,  1, "format=jpg",
     "image/jpeg, width=64, height=48, framerate=0/1"},
    {"raw_d",        vboard::Format::RawD, 1, "format=raw-d",
     "video/x-raw, format=GRAY8, width=64, height=96, framerate=0/1"},
    {"mon_d16",      vboard::Format::MonD, 2, "format=mon-d",
     "video/x-raw, format=GRAY16_LE, width=64, height=96, framerate=0/1"},
    // The canonical words and the other spellings the element takes.
    {"raw_d_canonical", vboard::Format::RawD, 1, "format=raw_d",
     "video/x-raw, format=GRAY8, width=64, height=96, framerate=0/1"},
    {"raw8_bayer_short", vboard::Format::Raw, 1, "format=raw bayer-pattern=RG",
     "video/x-bayer, format=rggb, width=64, height=48, framerate=0/1"},
    {"raw8_bayer_short_lower", vboard::Format::Raw, 1, "format=raw bayer-pattern=gb",
     "video/x-bayer, format=gbrg, width=64, height=48, framerate=0/1"},
    {"jpeg_alias",   vboard::Format::Jpg,  1, "format=jpeg i2c-mode=16-8",
     "image/jpeg, width=64, height=48, framerate=0/1"},
};
// clang-format on

struct Param {
    FormatCase format;
    bool usb3;
};

// WithParamInterface only adds GetParam(); the fixture base already brings in ::testing::Test,
// which TestWithParam would inherit a second time.
class Negotiation : public gst_test::GstBoardTest, public ::testing::WithParamInterface<Param> {};

TEST_P(Negotiation, FixedCapsAndFramesAsSent) {
    const FormatCase& c = GetParam().format;
    vboard::BoardConfig b =
        GetParam().usb3 ? vboard::BoardConfig::usb3() : vboard::BoardConfig::usb2();
    b.stream.width = 64;
    b.stream.height = 48;
    b.stream.bytesPerPixel = c.bpp;
    b.stream.format = c.format;
    b.stream.fps = 100 * gst_test::kRateScale;
    addBoard(b);

    // properties is pasted in unquoted, so it has to stay a space-separated list of name=value.
    // Without drop=true a full appsink blocks instead of discarding, so it cannot itself cause a
    // gap in the frame numbers checked below.
    Pipeline p(std::string("lentixsrc name=src width=64 height=48 pixel-bytes=") +
               std::to_string(c.bpp) + " " + c.properties +
               " ! appsink name=sink sync=false max-buffers=8");
    ASSERT_EQ(p.play(), GST_STATE_CHANGE_SUCCESS);

    GstCaps* expected = gst_caps_from_string(c.caps);
    const bool jpeg = c.format == vboard::Format::Jpg;
    const gsize frameBytes = b.stream.frameBytes();
    // Negative means there is no earlier frame to compare with.
    int64_t previous = -1;
    for (int i = 0; i < 4; ++i) {
        GstSample* s = p.pull();
        // Fatal, unlike the checks below: the rest of the loop body would work on a null sample.
        ASSERT_NE(s, nullptr) << "sample " << i;
        EXPECT_TRUE(gst_caps_is_equal(gst_sample_get_caps(s), expected))
            << gst_caps_to_string(gst_sample_get_caps(s));
        GstBuffer* buf = gst_sample_get_buffer(s);
        // A JPEG's length depends on its compression and not on the geometry alone, so only the
        // other formats have their size checked.
        if (!jpeg) {
            EXPECT_EQ(gst_buffer_get_size(buf), frameBytes);
        }
        const int64_t n = gst_test::bufferFrame(buf, jpeg);
        EXPECT_GE(n, 0) << "sample " << i << " is not the board's frame";
        // The first number may be anything; after a 7 the next samples must be 8, 9 and 10. A
        // frame that failed the check above leaves a negative number here, so the next sample's
        // order is not tested against it.
        if (previous >= 0) {
            EXPECT_EQ(n, previous + 1) << "sample " << i;
        }
        previous = n;
        // The caps and the buffer are borrowed from the sample, so it is released only after their
        // last use.
        gst_sample_unref(s);
    }
    gst_caps_unref(expected);
}

// Each row runs on both boards, USB 2 first: 15 rows give 30 tests.
std::vector<Param> params() {
    std::vector<Param> out;
    for (const FormatCase& c : kFormats) {
        out.push_back({c, false});
        out.push_back({c, true});
    }
    return out;
}

// GoogleTest needs unique names of letters, digits and underscores, hence names like
// raw8_gray_usb3; a new row needs a name of its own.
INSTANTIATE_TEST_SUITE_P(Formats, Negotiation, ::testing::ValuesIn(params()), [](const auto& info) {
    return std::string(info.param.format.name) + (info.param.usb3 ? "_usb3" : "_usb2");
});

}  // namespace
