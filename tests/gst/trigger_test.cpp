// lentixsrc in the trigger modes: one frame per software trigger, frames on
// the trigger input, and a board that has no trigger.
#include <atomic>
#include <thread>

#include "gst_support.hpp"

namespace {

using gst_test::Pipeline;
using namespace std::chrono_literals;

class Trigger : public gst_test::GstBoardTest {
protected:
    // Defaults to a USB 2 board, which the two trigger tests use; the refusal test passes a USB 3
    // one instead.
    vboard::Board& addTriggerBoard(vboard::BoardConfig b = vboard::BoardConfig::usb2()) {
        b.stream.width = 64;
        b.stream.height = 48;
        return addBoard(b);
    }
};

TEST_F(Trigger, SoftTriggerGivesOneFramePerBuffer) {
    vboard::Board& board = addTriggerBoard();
    // num-buffers=3 makes the source end the stream itself, which produces the EOS awaited below.
    Pipeline p(
        "lentixsrc name=src width=64 height=48 trigger=soft num-buffers=3 ! appsink name=sink");
    ASSERT_EQ(p.play(), GST_STATE_CHANGE_SUCCESS);
    int64_t previous = -1;
    for (int i = 0; i < 3; ++i) {
        GstSample* s = p.pull();
        ASSERT_NE(s, nullptr) << "buffer " << i;
        const int64_t n = gst_test::bufferFrame(gst_sample_get_buffer(s));
        EXPECT_GE(n, 0);
        if (previous >= 0) {
            EXPECT_EQ(n, previous + 1);
        }
        previous = n;
        gst_sample_unref(s);
    }
    // Waiting for an error as well lets a failed run end here with its message instead of running
    // into the timeout.
    GstMessage* eos = p.waitMessage((GstMessageType)(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ASSERT_NE(eos, nullptr);
    EXPECT_EQ(GST_MESSAGE_TYPE(eos), GST_MESSAGE_EOS) << gst_test::messageText(eos);
    gst_message_unref(eos);
    // Counted on the board's side: a surplus trigger or a free-running stream would raise it above
    // 3 even if the sink saw only three buffers.
    EXPECT_EQ(board.framesSent(), 3u) << "one frame per trigger, none streamed";
    EXPECT_FALSE(board.streaming());
}

TEST_F(Trigger, ExternalTriggerFramesArriveAsTheInputFires) {
    vboard::Board& board = addTriggerBoard();
    Pipeline p("lentixsrc width=64 height=48 trigger=external timeout=200 ! appsink name=sink");
    /* The sink prerolls on the first frame: PLAYING completes with the first trigger. */
    ASSERT_NE(gst_element_set_state(p.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    // Leaves time for a wrongly free-running board to send something before the count is read.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(board.framesSent(), 0u) << "nothing without a trigger";
    std::atomic<bool> done{false};
    // Fires from a second thread because pull() blocks this one until a frame comes. Repeating
    // every 100 ms means the test does not depend on any single trigger landing at the right
    // moment.
    std::thread fire([&] {
        while (!done.load()) {
            board.externalTrigger();
            std::this_thread::sleep_for(100ms);
        }
    });
    for (int i = 0; i < 2; ++i) {
        GstSample* s = p.pull();
        // EXPECT and break, not ASSERT: an early return would destroy the still joinable thread,
        // and that calls std::terminate.
        EXPECT_NE(s, nullptr) << "buffer " << i;
        if (s == nullptr) break;
        EXPECT_GE(gst_test::bufferFrame(gst_sample_get_buffer(s)), 0);
        gst_sample_unref(s);
    }
    // Set before the join, or the loop would never end. The thread may finish one last sleep
    // first.
    done.store(true);
    fire.join();
    EXPECT_EQ(p.setState(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
}

TEST_F(Trigger, ABoardWithoutTriggerRefusesTheConfiguration) {
    addTriggerBoard(vboard::BoardConfig::usb3());
    Pipeline p("lentixsrc width=64 height=48 trigger=soft ! appsink name=sink");
    // The return value is left unchecked, as the refusal is judged by the error message on the
    // bus.
    p.setState(GST_STATE_PLAYING);
    GstMessage* m = p.waitMessage(GST_MESSAGE_ERROR);
    ASSERT_NE(m, nullptr);
    const std::string text = gst_test::messageText(m);
    // The text must name the board's index, the step that failed and the library's error code.
    EXPECT_NE(text.find("board 0"), std::string::npos) << text;
    EXPECT_NE(text.find("configuration refused"), std::string::npos) << text;
    EXPECT_NE(text.find("USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR"), std::string::npos) << text;
    gst_message_unref(m);
}

}  // namespace
