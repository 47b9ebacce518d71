// lentixsrc when things go wrong: no board, no access, an unplugged board,
// frames of a wrong length; each posts one error and ends the stream.
#include "gst_support.hpp"
#include "lentix_codes.h"

namespace {

using gst_test::Pipeline;

// Runs lentixsrc pipelines against virtual boards and checks what reaches the bus and the appsink
// when a start fails or a running stream breaks. A test sets up its boards first and then starts
// the pipeline. Failing starts mostly go through startError, which hands back the first error and
// leaves the number of further ones in errorsAfterFirst_ for the test to check. Tests of a running
// stream pull a frame, inject a fault through the board reference they kept, and then read the
// bus. The two parameterised fixtures derived from this one run the same steps over tables of
// cases.
class Faults : public gst_test::GstBoardTest {
protected:
    // Takes the configuration by value, so the caller's copy keeps its own geometry. The 64x48 has
    // to match the width and height in the pipelines, or no frame would fit. The rate follows
    // kRateScale: 100 frames a second normally, 30 at a scale of 0.3, 10 at 0.1. The returned
    // reference is what a test injects faults through.
    vboard::Board& addStreamingBoard(vboard::BoardConfig b = vboard::BoardConfig::usb2()) {
        b.stream.width = 64;
        b.stream.height = 48;
        b.stream.fps = 100 * gst_test::kRateScale;
        return addBoard(b);
    }
    /* The error that starting the pipeline posts. */
    std::string startError(const std::string& properties, GQuark* domain = nullptr,
                           gint* code = nullptr) {
        Pipeline p("lentixsrc width=64 height=48 " + properties + " ! appsink name=sink");
        // The failure has to come back from the call itself, not as ASYNC followed by an error.
        // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns
        // void.
        EXPECT_EQ(gst_element_set_state(p.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        GstMessage* m = p.waitMessage(GST_MESSAGE_ERROR);
        // The outputs stay untouched here, so callers start them at 0 and their checks of domain
        // and code fail as well.
        if (m == nullptr) return "";
        /* Every message of the failed start is on the bus by now. */
        errorsAfterFirst_ = 0;
        // A limit of 0 stays 0 after scaling, so this polls the bus without waiting and stops as
        // soon as no error is queued.
        while (GstMessage* more = p.waitMessage(GST_MESSAGE_ERROR, 0)) {
            ++errorsAfterFirst_;
            ADD_FAILURE() << "then: " << gst_test::messageText(more);
            gst_message_unref(more);
        }
        GError* error = nullptr;
        // The debug string is not asked for here: messageText parses the same message again and
        // joins both parts. The message therefore has to stay referenced until that text is made.
        gst_message_parse_error(m, &error, nullptr);
        if (domain != nullptr) *domain = error->domain;
        if (code != nullptr) *code = error->code;
        g_error_free(error);
        const std::string text = gst_test::messageText(m);
        gst_message_unref(m);
        return text;
    }
    // Counts the errors behind the first one of the latest startError call. It is reset only once
    // a first error was found.
    int errorsAfterFirst_ = 0;
};

struct OpenCase {
    const char* name;
    const char* board; /* description, or "" for none */
    const char* properties;
    gint code; /* GstResourceError */
    // Fragments that must all occur, in any order, in the error's message and debug text joined
    // together.
    std::vector<const char*> says;
};

// WithParamInterface rather than TestWithParam: the latter derives from testing::Test itself,
// which Faults already brings in.
class OpenFailure : public Faults, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenFailure, PostsAnErrorNamingTheBoardAndTheCause) {
    const OpenCase& c = GetParam();
    // The parsed description is dereferenced unchecked, so a case has to hold one that parse
    // accepts.
    if (*c.board != '\0') addBoard(*vboard::BoardConfig::parse(c.board));
    GQuark domain = 0;
    gint code = 0;
    const std::string text = startError(c.properties, &domain, &code);
    EXPECT_EQ(domain, GST_RESOURCE_ERROR) << text;
    EXPECT_EQ(code, c.code) << text;
    for (const char* word : c.says) EXPECT_NE(text.find(word), std::string::npos) << text;
    EXPECT_EQ(errorsAfterFirst_, 0) << "a second error followed the element's own";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, OpenFailure, ::testing::Values(
    OpenCase{"no_board", "", "", GST_RESOURCE_ERROR_NOT_FOUND, {"no camera board found"}},
    OpenCase{"index_past_the_boards", "kind=usb2", "index=2", GST_RESOURCE_ERROR_NOT_FOUND,
             {"no board at index 2", "1 board found"}},
    OpenCase{"unknown_serial", "kind=usb2,serial=4c58", "serial=4c59", GST_RESOURCE_ERROR_NOT_FOUND,
             {"no camera board with serial 4c59"}},
    OpenCase{"permission_denied", "kind=usb2,access=denied", "", GST_RESOURCE_ERROR_OPEN_READ,
             {"board 0", "permission denied", "USB_CAMERA_USB_CREATE_ERROR", "60-lentix.rules", "plugdev"}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(Faults, ARefusedBoardNamesThePermissionFixInTheErrorItself) {
    addBoard(*vboard::BoardConfig::parse("kind=usb2,access=denied"));
    Pipeline p("lentixsrc width=64 height=48 ! appsink name=sink");
    EXPECT_EQ(gst_element_set_state(p.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    GstMessage* m = p.waitMessage(GST_MESSAGE_ERROR);
    ASSERT_NE(m, nullptr) << "no error on the bus";
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(m, &error, &debug);
    // Programs show the error's message, not always its debug text: the fix
    // is in the message, in the lentix tool's words.
    const std::string message = error->message;
    // The debug string may be null, and a std::string must not be built from a null pointer.
    const std::string details = debug != nullptr ? debug : "";
    g_error_free(error);
    g_free(debug);
    gst_message_unref(m);
    EXPECT_NE(message.find("board 0: permission denied: USB_CAMERA_USB_CREATE_ERROR (0xFF01)"),
              std::string::npos)
        << message;
    // Message and debug text are searched one by one. messageText would join them, and a fix named
    // in only one of the two would still pass.
    for (const std::string& text : {message, details}) {
        EXPECT_NE(text.find(LENTIX_ACCESS_FIX_RULE), std::string::npos) << text;
        EXPECT_NE(text.find(LENTIX_ACCESS_FIX_GROUP), std::string::npos) << text;
    }
}

/* The kernel refuses the transfers' memory: the error is the stream's
 * account of it, with the limit to raise. */
TEST_F(Faults, AStartPastTheUsbfsMemoryLimitNamesTheLimit) {
    // The limit, 1 MiB, has to be in place before the pipeline starts, as the start is what it
    // makes fail.
    testbed().setUsbfsMemoryLimit(1024 * 1024);
    addStreamingBoard();
    GQuark domain = 0;
    gint code = 0;
    const std::string text = startError("", &domain, &code);
    EXPECT_EQ(domain, GST_RESOURCE_ERROR) << text;
    // The same code as for a refused board, so only the words below tell the two causes apart.
    EXPECT_EQ(code, GST_RESOURCE_ERROR_OPEN_READ) << text;
    for (const char* word : {"board 0", "the capture could not begin", "usbfs_memory_mb"})
        EXPECT_NE(text.find(word), std::string::npos) << text;
    EXPECT_EQ(errorsAfterFirst_, 0) << "a second error followed the element's own";
}

TEST_F(Faults, TheBoardIsFoundBySerial) {
    addBoard(*vboard::BoardConfig::parse("kind=usb2,serial=4c580001,width=64,height=48"));
    addBoard(
        *vboard::BoardConfig::parse("kind=usb2,serial=4c580002,width=64,height=48,format=mon"));
    // The serial is in upper case here and in lower case on the board: the match must ignore case.
    Pipeline p("lentixsrc width=64 height=48 format=mon serial=4C580002 ! appsink name=sink");
    ASSERT_EQ(p.play(), GST_STATE_CHANGE_SUCCESS);
    GstSample* s = p.pull();
    ASSERT_NE(s, nullptr);
    // bufferFrame gives -1 when a single byte differs from the pattern, so 0 or more means an
    // intact frame.
    EXPECT_GE(gst_test::bufferFrame(gst_sample_get_buffer(s)), 0);
    gst_sample_unref(s);
}

TEST_F(Faults, AnUnpluggedBoardEndsTheStreamWithAnError) {
    vboard::Board& board = addStreamingBoard();
    Pipeline p("lentixsrc width=64 height=48 ! appsink name=sink sync=false");
    ASSERT_EQ(p.play(), GST_STATE_CHANGE_SUCCESS);
    // One frame first, so that the unplugging hits a running stream and not the start.
    GstSample* s = p.pull();
    ASSERT_NE(s, nullptr);
    gst_sample_unref(s);
    board.injectStreamFault(vboard::StreamFault::Unplug);
    GstMessage* m = p.waitMessage(GST_MESSAGE_ERROR, 20 * GST_SECOND);
    ASSERT_NE(m, nullptr) << "no error on the bus";
    const std::string text = gst_test::messageText(m);
    EXPECT_NE(text.find("board 0"), std::string::npos) << text;
    EXPECT_NE(text.find("USB_CAMERA_USB_TASK_ERROR"), std::string::npos) << text;
    gst_message_unref(m);
    // The pipeline's destructor also goes to NULL but ignores the result; here the shutdown after
    // an error is itself checked.
    EXPECT_EQ(p.setState(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
}

TEST_F(Faults, FramesOfAWrongLengthAreWarnedAboutAndTheStreamGoesOn) {
    vboard::Board& board = addStreamingBoard();
    // max-buffers=4 bounds what the sink queues while the test waits for the warning.
    Pipeline p(
        "lentixsrc name=src width=64 height=48 ! appsink name=sink sync=false max-buffers=4");
    ASSERT_EQ(p.play(), GST_STATE_CHANGE_SUCCESS);
    GstSample* s = p.pull();
    ASSERT_NE(s, nullptr);
    gst_sample_unref(s);
    board.injectStreamFault(vboard::StreamFault::ShortFrame);
    board.injectStreamFault(vboard::StreamFault::LongFrame);
    GstMessage* m = p.waitMessage(GST_MESSAGE_WARNING);
    ASSERT_NE(m, nullptr) << "no warning on the bus";
    const std::string text = gst_test::messageText(m);
    EXPECT_NE(text.find("wrong length"), std::string::npos) << text;
    EXPECT_NE(text.find("USB_CAMERA_DATA_LEN_ERROR"), std::string::npos) << text;
    gst_message_unref(m);
    // Five pulls are one more than the sink may hold, so at least one frame must have reached it
    // after the pulling began.
    for (int i = 0; i < 5; ++i) {
        s = p.pull();
        ASSERT_NE(s, nullptr) << "the stream stopped after the warning";
        EXPECT_GE(gst_test::bufferFrame(gst_sample_get_buffer(s)), 0);
        gst_sample_unref(s);
    }
    // Looks only at what is already on the bus, without waiting.
    GstMessage* error = p.waitMessage(GST_MESSAGE_ERROR, 0);
    EXPECT_EQ(error, nullptr) << gst_test::messageText(error);
}

// Width, height, bytesPerPixel and format set up what the board sends, while properties sets what
// the element expects. In wrong_pixel_bytes the board sends 160 * 120 * 2 = 38400 bytes, and the
// element, left at one byte a pixel, expects 19200.
struct EndCase {
    const char* name;
    // A plain function pointer, called in the test; a lambda without captures converts to it.
    vboard::BoardConfig (*board)();
    uint32_t width, height;
    uint8_t bytesPerPixel;
    vboard::Format format;
    const char* properties;
    bool unplug; /* after the first frame; else no frame fits */
    std::vector<const char*> says;
};

class StreamEnd : public Faults, public ::testing::WithParamInterface<EndCase> {};

/* The element posts one error, the library's account of why no frame comes
 * (with the properties that fit, for a wrong geometry), and ends the stream:
 * a reader of the appsink and a num-buffers pipeline both come to its end. */
TEST_P(StreamEnd, PostsOneErrorAndEndsTheStream) {
    const EndCase& c = GetParam();
    vboard::BoardConfig b = c.board();
    b.stream.width = c.width;
    b.stream.height = c.height;
    b.stream.bytesPerPixel = c.bytesPerPixel;
    b.stream.format = c.format;
    b.stream.fps = 100 * gst_test::kRateScale;
    vboard::Board& board = addBoard(b);
    // 1000 buffers lie far beyond the 100 samples the loop below tolerates, so an end seen there
    // comes from the fault and not from the count.
    Pipeline p(std::string("lentixsrc ") + c.properties +
               " num-buffers=1000 ! appsink name=sink sync=false");
    /* Without a frame the sink never prerolls: PLAYING is not reached. */
    ASSERT_NE(gst_element_set_state(p.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    GstSample* s = nullptr;
    if (c.unplug) {
        s = p.pull();
        ASSERT_NE(s, nullptr);
        gst_sample_unref(s);
        board.injectStreamFault(vboard::StreamFault::Unplug);
    }
    int samples = 0;
    // Null means either the end of the stream or 20 scaled seconds without a sample; the is_eos
    // check after the loop tells which. Frames queued before an unplugging are drained first, and
    // in the cases where no frame fits the first pull already gives null.
    while ((s = p.pull(20 * GST_SECOND)) != nullptr) {
        gst_sample_unref(s);
        ASSERT_LT(++samples, 100) << "frames go on coming";
    }
    GstElement* sink = p.byName("sink");
    EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(sink))) << "the reader waits on";
    gst_object_unref(sink);

    /* The element's error comes before the reader's end, and so would
     * basesrc's own. A pipeline that reached PLAYING (frames came) posts the
     * end of the stream too; without a frame the error ends the way to
     * PLAYING instead. */
    int errors = 0;
    bool ended = false;
    std::string text;
    const GstMessageType wanted =
        c.unplug ? (GstMessageType)(GST_MESSAGE_ERROR | GST_MESSAGE_EOS) : GST_MESSAGE_ERROR;
    // After an unplugging each wait gets the full limit, since the end of the stream is still to
    // follow the error. Otherwise only the first error is waited for: once errors is 1 the limit
    // drops to 0, and the next call just polls for a surplus error and ends the loop with null.
    auto next = [&] {
        return p.waitMessage(wanted, c.unplug || errors == 0 ? gst_test::kPullLimit : 0);
    };
    while (GstMessage* m = next()) {
        // Kept in a local because the message is released before the loop decides whether to
        // break.
        const bool eos = GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
        if (eos) {
            ended = true;
        } else if (++errors == 1) {
            text = gst_test::messageText(m);
        } else {
            ADD_FAILURE() << "a second error: " << gst_test::messageText(m);
        }
        gst_message_unref(m);
        if (eos) break;
    }
    EXPECT_EQ(errors, 1);
    if (c.unplug) {
        EXPECT_TRUE(ended) << "no end of the stream on the bus";
    }
    // With no error the text is still empty, so each expected fragment is reported as absent.
    for (const char* word : c.says) EXPECT_NE(text.find(word), std::string::npos) << text;
    EXPECT_EQ(p.setState(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, StreamEnd, ::testing::Values(
    EndCase{"unplugged_usb2", vboard::BoardConfig::usb2, 64, 48, 1, vboard::Format::Raw,
            "width=64 height=48", true,
            {"board 0", "the board was unplugged, or its cable, hub or power failed",
             "USB_CAMERA_USB_TASK_ERROR"}},
    EndCase{"unplugged_usb3", [] { return vboard::BoardConfig::usb3(); }, 64, 48, 1,
            vboard::Format::Raw, "width=64 height=48", true,
            {"board 0", "the board was unplugged, or its cable, hub or power failed"}},
    EndCase{"wrong_geometry", vboard::BoardConfig::usb2, 160, 120, 1, vboard::Format::Raw,
            "idle-timeout=300", false,
            {"board 0",
             "frames of 19200 bytes arrived where 640x480 at 1 byte a pixel expects 307200",
             "160x120 at 1 byte a pixel fits",
             "set width=160 height=120 pixel-bytes=1 on lentixsrc",
             "USB_CAMERA_DATA_LEN_ERROR", "idle-timeout=300 ms"}},
    EndCase{"wrong_pixel_bytes", [] { return vboard::BoardConfig::usb3(); }, 160, 120, 2,
            vboard::Format::Raw, "width=160 height=120 idle-timeout=300", false,
            {"frames of 38400 bytes arrived", "160x120 at 2 bytes a pixel fits",
             "set width=160 height=120 pixel-bytes=2 on lentixsrc"}},
    /* Two bytes a pixel by the format: width and height alone. */
    EndCase{"wrong_geometry_yuv", vboard::BoardConfig::usb2, 160, 120, 1, vboard::Format::Yuv,
            "format=yuv idle-timeout=300", false,
            {"frames of 38400 bytes arrived", "set width=160 height=120 on lentixsrc"}},
    /* Two images a frame: each of the geometry that the frame's half fits. */
    EndCase{"wrong_geometry_two_images", vboard::BoardConfig::usb2, 160, 120, 1,
            vboard::Format::RawD, "format=raw_d idle-timeout=300", false,
            {"frames of 38400 bytes arrived",
             "set width=160 height=120 pixel-bytes=1 on lentixsrc"}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
