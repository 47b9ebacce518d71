// lentix::Stream's account of its frames on virtual boards: a configuration
// that does not match the board ends the stream with FrameLengthError and the
// library's sentence of what fits, and that Config streams; the statistics
// count lost, skipped and statistics frames and the errors by code; a start
// that the kernel refuses says why.
#include <cstdio>
#include <optional>
#include <string>

#include "cpp_support.hpp"

using namespace cpp_test;
using vboard::BoardConfig;
using vboard::Format;

namespace {

const auto kWait = test_support::scaled(10s);  // a frame that takes longer is lost

lentix::Config geometry(uint32_t width, uint32_t height, uint8_t pixelBytes) {
    lentix::Config c;
    c.width = width;
    c.height = height;
    c.pixelBytes = pixelBytes;
    c.pixelBits = static_cast<uint8_t>(8 * pixelBytes);
    return c;
}

struct WrongCase {
    const char* name;
    BoardConfig board;
    vboard::StreamConfig sent;
    lentix::Config opened;
    const char* fitsSentence;  // the library's words
    const char* fitsConfig;    // the Config fields that set it
};

void PrintTo(const WrongCase& c, std::ostream* os) { *os << c.name; }

class WrongGeometry : public vboard::BoardTest, public ::testing::WithParamInterface<WrongCase> {};

// The stream ends after the idle time with only wrong lengths: next() throws
// with the sentence of what arrived and what fits, never waits it out, and
// prints no length lines; the Config it names streams the board's frames.
TEST_P(WrongGeometry, EndsTheStreamWithTheGeometryThatFitsAndThatConfigStreams) {
    const WrongCase& c = GetParam();
    addBoard(withStream(c.board, c.sent));
    lentix::Camera cam = lentix::Camera::open(0, c.opened);
    lentix::StreamOptions options;
    options.idle = 300ms;

    testing::internal::CaptureStdout();
    std::optional<lentix::FrameLengthError> error;
    {
        lentix::Stream stream = cam.stream(options);
        try {
            const std::optional<lentix::Frame> f = stream.next(kWait);
            ADD_FAILURE() << (f ? "a frame of the wrong geometry came" : "the wait ran out");
        } catch (const lentix::FrameLengthError& e) {
            error = e;
        }
        EXPECT_FALSE(stream.running());
        const lentix::StreamStats st = stream.stats();
        EXPECT_EQ(st.state, lentix::StreamState::WrongLength);
        EXPECT_EQ(st.haltCode, uint32_t{USB_CAMERA_DATA_LEN_ERROR});
        EXPECT_EQ(st.frames, 0u);
        EXPECT_GE(st.wrongLengths, 1u);
        EXPECT_EQ(st.lastWrongLength, c.sent.frameBytes());
        EXPECT_EQ(st.expectedLength, c.opened.width * c.opened.height * c.opened.pixelBytes);
        ASSERT_TRUE(st.fits.has_value());
        EXPECT_EQ(st.fits->width, c.sent.width);
        EXPECT_EQ(st.fits->height, c.sent.height);
        EXPECT_EQ(st.fits->pixelBytes, c.sent.bytesPerPixel);
        EXPECT_NE(stream.reason().find(c.fitsSentence), std::string::npos) << stream.reason();
        EXPECT_THROW(stream.next(0ms), lentix::FrameLengthError) << "and stays ended";
    }
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("RECEIVE_LENGTH"), std::string::npos) << "the stream printed: " << out;

    ASSERT_TRUE(error.has_value());
    const std::string what = error->what();
    EXPECT_EQ(what.rfind("lentix::Stream::next: no frame for ", 0), 0u) << what;
    EXPECT_NE(what.find(std::to_string(c.sent.frameBytes()) + " bytes arrived"), std::string::npos) << what;
    EXPECT_NE(what.find(c.fitsSentence), std::string::npos) << what;
    EXPECT_NE(what.find(c.fitsConfig), std::string::npos) << what;
    EXPECT_EQ(error->code(), uint32_t{USB_CAMERA_DATA_LEN_ERROR});
    EXPECT_EQ(error->received(), c.sent.frameBytes());
    EXPECT_EQ(error->expected(), c.opened.width * c.opened.height * c.opened.pixelBytes);
    EXPECT_GE(error->frames(), 1u);
    const lentix::Error& base = *error;  // caught as the package's error too
    EXPECT_STREQ(base.name(), "USB_CAMERA_DATA_LEN_ERROR");

    cam.configure(error->fitted(cam.config()));
    lentix::Stream stream = cam.stream(options);
    const std::optional<lentix::Frame> f = stream.next(kWait);
    ASSERT_TRUE(f.has_value()) << "the geometry that fits streams";
    EXPECT_EQ(f->size(), c.sent.frameBytes());
    EXPECT_EQ(damagedAt(*f), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrongGeometry,
    ::testing::Values(WrongCase{"vga_mono_board_opened_at_full_hd_16_bit", BoardConfig::usb3(),
                                stream(640, 480, 1, Format::Raw, 60), geometry(1920, 1080, 2),
                                "640x480 at 1 byte a pixel fits", "width = 640, height = 480, pixelBytes = 1"},
                      WrongCase{"full_hd_16_bit_board_opened_at_the_default_vga", BoardConfig::usb2(),
                                stream(1920, 1080, 2, Format::Raw, 5), lentix::Config{},
                                "1920x1080 at 2 bytes a pixel fits",
                                "width = 1920, height = 1080, pixelBytes = 2"}),
    [](const ::testing::TestParamInfo<WrongCase>& info) { return std::string(info.param.name); });

struct StatsCase {
    const char* name;
    bool statisticsFrames;
};

class Counting : public vboard::BoardTest, public ::testing::WithParamInterface<StatsCase> {};

// A counter that skips one value is one frame lost, counted by the stream,
// by the frame after the gap and by its error code; a statistics frame is
// skipped and counted, or handed out when the options ask for it.
TEST_P(Counting, TheStatisticsCountLostSkippedAndStatisticsFramesAndTheErrorsByCode) {
    vboard::Board& board = addBoard(withStream(BoardConfig::usb2(), stream(160, 120, 1, Format::Raw)));
    lentix::Camera cam = lentix::Camera::open(0, configFor(board.stream()));
    lentix::StreamOptions options;
    options.statisticsFrames = GetParam().statisticsFrames;
    lentix::Stream stream = cam.stream(options);
    ASSERT_TRUE(stream.next(kWait).has_value());
    const lentix::StreamStats before = stream.stats();
    EXPECT_EQ(before.state, lentix::StreamState::Running);
    EXPECT_EQ(before.lost, 0u);
    EXPECT_EQ(before.skipped, 0u);

    board.injectStreamFault(vboard::StreamFault::Statistics, 3);
    board.injectStreamFault(vboard::StreamFault::SkipCounter);
    int statistics = 0;
    uint64_t lostByFrames = 0;
    uint64_t bytes = 0;
    constexpr int kFrames = 12;
    std::optional<lentix::Frame> f;
    for (int i = 0; i < kFrames; ++i) {
        f = stream.next(kWait);
        ASSERT_TRUE(f.has_value()) << i;
        statistics += f->format() == lentix::Format::Stats;
        lostByFrames += f->lost();
        bytes += f->size();
    }
    const lentix::StreamStats st = stream.stats();
    EXPECT_EQ(statistics, GetParam().statisticsFrames ? 1 : 0);
    EXPECT_EQ(st.skipped, GetParam().statisticsFrames ? 0u : 1u);
    EXPECT_EQ(st.lost, 1u);
    EXPECT_EQ(lostByFrames, 1u);
    EXPECT_EQ(st.errorCount(USB_CAMERA_FRAME_INDEX_ERROR), 1u);
    EXPECT_EQ(st.errorCount(USB_CAMERA_DATA_LEN_ERROR), 0u);
    EXPECT_EQ(st.frames, uint64_t{kFrames} + 1);
    EXPECT_EQ(st.bytes, bytes + 160u * 120u);
    EXPECT_EQ(st.wrongLengths, 0u);
    EXPECT_EQ(st.expectedLength, 160u * 120u);
    EXPECT_FALSE(st.fits.has_value());
    EXPECT_EQ(st.held, 1u) << "the frame handed out last, still held";
    EXPECT_EQ(st.state, lentix::StreamState::Running);
    EXPECT_EQ(stream.reason(), "") << "frames come";
}

INSTANTIATE_TEST_SUITE_P(Options, Counting,
                         ::testing::Values(StatsCase{"statistics_frames_skipped", false},
                                           StatsCase{"statistics_frames_handed_out", true}),
                         [](const ::testing::TestParamInfo<StatsCase>& info) {
                             return std::string(info.param.name);
                         });

class StreamAccount : public vboard::BoardTest {};

// The kernel refuses the transfers' memory: stream() throws why, and the
// camera can stream once the limit allows it.
TEST_F(StreamAccount, AStartThatTheKernelRefusesThrowsWhy) {
    testbed().setUsbfsMemoryLimit(1024 * 1024);
    vboard::Board& board = addBoard(withStream(BoardConfig::usb2(), stream(160, 120, 1, Format::Raw)));
    lentix::Camera cam = lentix::Camera::open(0, configFor(board.stream()));
    try {
        cam.stream();
        ADD_FAILURE() << "no exception";
    } catch (const lentix::Error& e) {
        EXPECT_EQ(e.code(), uint32_t{USB_CAMERA_USB_TASK_ERROR});
        EXPECT_NE(std::string(e.what()).find("usbfs_memory_mb"), std::string::npos) << e.what();
    }
    EXPECT_EQ(captureThreads(), 0);
    testbed().setUsbfsMemoryLimit(0);
    lentix::Stream stream = cam.stream();
    EXPECT_TRUE(stream.next(kWait).has_value());
}

// An unplug ends the stream with the library's sentence.
TEST_F(StreamAccount, AnUnplugThrowsTheLibrarysSentence) {
    vboard::Board& board = addBoard(withStream(BoardConfig::usb3(), stream(320, 240, 1, Format::Raw)));
    lentix::Camera cam = lentix::Camera::open(0, configFor(board.stream()));
    lentix::Stream stream = cam.stream();
    ASSERT_TRUE(stream.next(kWait).has_value());
    board.injectStreamFault(vboard::StreamFault::Unplug);
    std::optional<std::string> what;
    for (int i = 0; i < 20 && !what; ++i) {
        try {
            ASSERT_TRUE(stream.next(kWait).has_value()) << "the wait must not run into its time-out";
        } catch (const lentix::Error& e) {
            EXPECT_EQ(e.code(), uint32_t{USB_CAMERA_USB_TASK_ERROR});
            what = e.what();
        }
    }
    ASSERT_TRUE(what.has_value());
    const std::string sentence = "the board was unplugged, or its cable, hub or power failed";
    EXPECT_EQ(what->rfind("lentix::Stream::next: " + sentence, 0), 0u) << *what;
    EXPECT_EQ(stream.reason(), sentence);
    EXPECT_EQ(stream.stats().state, lentix::StreamState::Unplugged);
}

}  // namespace
