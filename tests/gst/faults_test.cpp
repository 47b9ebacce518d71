// lentixsrc when things go wrong: no board, no access, an unplugged board,
// frames of a wrong length.
#include "gst_support.hpp"
#include "lentix_codes.h"

namespace {

using gst_test::Pipeline;

class Faults : public gst_test::GstBoardTest {
protected:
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
        EXPECT_EQ(gst_element_set_state(p.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        GstMessage* m = p.waitMessage(GST_MESSAGE_ERROR);
        if (m == nullptr) return "";
        GError* error = nullptr;
        gst_message_parse_error(m, &error, nullptr);
        if (domain != nullptr) *domain = error->domain;
        if (code != nullptr) *code = error->code;
        g_error_free(error);
        const std::string text = gst_test::messageText(m);
        gst_message_unref(m);
        return text;
    }
};

struct OpenCase {
    const char* name;
    const char* board; /* description, or "" for none */
    const char* properties;
    gint code; /* GstResourceError */
    std::vector<const char*> says;
};

class OpenFailure : public Faults, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenFailure, PostsAnErrorNamingTheBoardAndTheCause) {
    const OpenCase& c = GetParam();
    if (*c.board != '\0') addBoard(*vboard::BoardConfig::parse(c.board));
    GQuark domain = 0;
    gint code = 0;
    const std::string text = startError(c.properties, &domain, &code);
    EXPECT_EQ(domain, GST_RESOURCE_ERROR) << text;
    EXPECT_EQ(code, c.code) << text;
    for (const char* word : c.says) EXPECT_NE(text.find(word), std::string::npos) << text;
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
    const std::string details = debug != nullptr ? debug : "";
    g_error_free(error);
    g_free(debug);
    gst_message_unref(m);
    EXPECT_NE(message.find("board 0: permission denied: USB_CAMERA_USB_CREATE_ERROR (0xFF01)"),
              std::string::npos)
        << message;
    for (const std::string& text : {message, details}) {
        EXPECT_NE(text.find(LENTIX_ACCESS_FIX_RULE), std::string::npos) << text;
        EXPECT_NE(text.find(LENTIX_ACCESS_FIX_GROUP), std::string::npos) << text;
    }
}

TEST_F(Faults, TheBoardIsFoundBySerial) {
    addBoard(*vboard::BoardConfig::parse("kind=usb2,serial=4c580001,width=64,height=48"));
    addBoard(
        *vboard::BoardConfig::parse("kind=usb2,serial=4c580002,width=64,height=48,format=mon"));
    Pipeline p("lentixsrc width=64 height=48 format=mon serial=4C580002 ! appsink name=sink");
    ASSERT_EQ(p.play(), GST_STATE_CHANGE_SUCCESS);
    GstSample* s = p.pull();
    ASSERT_NE(s, nullptr);
    EXPECT_GE(gst_test::bufferFrame(gst_sample_get_buffer(s)), 0);
    gst_sample_unref(s);
}

TEST_F(Faults, AnUnpluggedBoardEndsTheStreamWithAnError) {
    vboard::Board& board = addStreamingBoard();
    Pipeline p("lentixsrc width=64 height=48 ! appsink name=sink sync=false");
    ASSERT_EQ(p.play(), GST_STATE_CHANGE_SUCCESS);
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
    EXPECT_EQ(p.setState(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
}

TEST_F(Faults, FramesOfAWrongLengthAreWarnedAboutAndTheStreamGoesOn) {
    vboard::Board& board = addStreamingBoard();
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
    for (int i = 0; i < 5; ++i) {
        s = p.pull();
        ASSERT_NE(s, nullptr) << "the stream stopped after the warning";
        EXPECT_GE(gst_test::bufferFrame(gst_sample_get_buffer(s)), 0);
        gst_sample_unref(s);
    }
    GstMessage* error = p.waitMessage(GST_MESSAGE_ERROR, 0);
    EXPECT_EQ(error, nullptr) << gst_test::messageText(error);
}

}  // namespace
