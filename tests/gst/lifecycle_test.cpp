// lentixsrc's state changes: NULL -> PLAYING -> NULL again and again, READY
// while frames flow, NULL while the board sends nothing, frames taken while
// PAUSED, and a buffer that outlives the run; nothing stays open and nothing
// grows.
#include <dirent.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "gst_support.hpp"

namespace {

using gst_test::Pipeline;

int openFds() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    return n;
}

/* The fewest descriptors open over a few samples: threads of the virtual
 * board and of GStreamer open one now and then for a moment. */
int steadyFds() {
    int fewest = openFds();
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        fewest = std::min(fewest, openFds());
    }
    return fewest;
}

/* What malloc has handed out and not taken back, in KiB (every arena, and
 * the large blocks it maps on its own). */
long heapKb() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
}

long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

class Lifecycle : public gst_test::GstBoardTest {
protected:
    vboard::Board& addStreamingBoard() {
        vboard::BoardConfig b = vboard::BoardConfig::usb3();
        b.stream.width = 64;
        b.stream.height = 48;
        b.stream.fps = 200 * gst_test::kRateScale;
        return addBoard(b);
    }
    /* NULL -> PLAYING, one frame, -> NULL. */
    void cycle(Pipeline& p) {
        ASSERT_EQ(p.play(), GST_STATE_CHANGE_SUCCESS);
        GstSample* s = p.pull();
        ASSERT_NE(s, nullptr);
        EXPECT_GE(gst_test::bufferFrame(gst_sample_get_buffer(s)), 0);
        gst_sample_unref(s);
        ASSERT_EQ(p.setState(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    }
};

TEST_F(Lifecycle, HundredStartsAndStopsLeaveNothingBehind) {
    vboard::Board& board = addStreamingBoard();
    Pipeline p(
        "lentixsrc width=64 height=48 ! appsink name=sink sync=false max-buffers=2 drop=true");
    for (int i = 0; i < 5; ++i) cycle(p); /* GStreamer's and the library's first-use state */
    const int fds = steadyFds();
    const long rss = residentKb();
    const long heap = heapKb();
    for (int i = 0; i < 100 && !HasFatalFailure(); ++i) cycle(p);
    EXPECT_LE(steadyFds(), fds) << "file descriptors left open";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    /* The sanitizers keep freed memory in quarantine: LeakSanitizer checks
     * those builds instead. */
    (void)rss;
    (void)heap;
#elif defined(LENTIX_TEST_UNDER_QEMU_USER)
    /* Under qemu-user the resident memory is the emulator's too, and that
     * grows over these cycles by itself (this program built for amd64 grows
     * by about 13 MB under qemu-x86_64, by under 1 MB natively): the heap
     * stands for the program's own memory there. */
    (void)rss;
    EXPECT_LT(heapKb() - heap, 4096) << "the heap grew";
#else
    (void)heap;
    EXPECT_LT(residentKb() - rss, 4096) << "resident memory grew";
#endif
    EXPECT_FALSE(board.claimed()) << "the board is still claimed";
}

TEST_F(Lifecycle, ReadyWhileFramesFlowStopsAndPlayingStartsAgain) {
    vboard::Board& board = addStreamingBoard();
    Pipeline p(
        "lentixsrc width=64 height=48 ! appsink name=sink sync=false max-buffers=2 drop=true");
    cycle(p); /* GStreamer's and the library's first-use state */
    const int fds = steadyFds();
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(p.play(), GST_STATE_CHANGE_SUCCESS);
        for (int k = 0; k < 3; ++k) {
            GstSample* s = p.pull();
            ASSERT_NE(s, nullptr);
            gst_sample_unref(s);
        }
        ASSERT_EQ(p.setState(GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
        EXPECT_FALSE(board.streaming()) << "cycle " << i;
        EXPECT_FALSE(board.claimed()) << "cycle " << i;
    }
    ASSERT_EQ(p.setState(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    EXPECT_LE(steadyFds(), fds) << "file descriptors left open";
}

/* A wrapped frame that downstream still holds when the run ends keeps its
 * bytes; the board is closed (and opens again) all the same. */
void keepLast(GstElement*, GstBuffer* buf, GstPad*, gpointer data) {
    auto* kept = static_cast<std::pair<int, GstBuffer*>*>(data);
    if (++kept->first == 20) kept->second = gst_buffer_ref(buf);
}

TEST_F(Lifecycle, ABufferHeldPastTheRunKeepsItsBytes) {
    vboard::Board& board = addStreamingBoard();
    Pipeline p(
        "lentixsrc width=64 height=48 num-buffers=20 ! fakesink name=sink sync=false "
        "enable-last-sample=false signal-handoffs=true");
    std::pair<int, GstBuffer*> kept{0, nullptr};
    GstElement* sink = p.byName("sink");
    g_signal_connect(sink, "handoff", G_CALLBACK(keepLast), &kept);
    gst_object_unref(sink);
    ASSERT_EQ(p.play(), GST_STATE_CHANGE_SUCCESS);
    GstMessage* eos = p.waitMessage(GST_MESSAGE_EOS);
    ASSERT_NE(eos, nullptr);
    gst_message_unref(eos);
    ASSERT_NE(kept.second, nullptr);
    EXPECT_TRUE(gst_memory_is_type(gst_buffer_peek_memory(kept.second, 0), "LentixFrame"))
        << "the last frame was not wrapped";
    const int64_t n = gst_test::bufferFrame(kept.second);
    ASSERT_GE(n, 0);
    ASSERT_EQ(p.setState(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    EXPECT_FALSE(board.claimed());
    EXPECT_EQ(gst_test::bufferFrame(kept.second), n);

    Pipeline again("lentixsrc width=64 height=48 ! appsink name=sink sync=false");
    cycle(again); /* the board opens again while the old frame lives */
    EXPECT_EQ(gst_test::bufferFrame(kept.second), n);
    gst_buffer_unref(kept.second);
}

/* Stopping does not wait for the board: the capture's wait for transfers
 * (up to their 5 s time-out) is cut short. */
TEST_F(Lifecycle, NullWhileTheBoardIsSilentReturnsAtOnce) {
    vboard::Board& board = addStreamingBoard();
    Pipeline p(
        "lentixsrc width=64 height=48 ! appsink name=sink sync=false max-buffers=2 drop=true");
    ASSERT_EQ(p.play(), GST_STATE_CHANGE_SUCCESS);
    GstSample* s = p.pull();
    ASSERT_NE(s, nullptr);
    gst_sample_unref(s);
    board.injectStreamFault(vboard::StreamFault::Pause, 60000);
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(p.setState(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, test_support::scaled(std::chrono::milliseconds(1500)))
        << "the state change waited for the transfers' time-out";
    EXPECT_FALSE(board.claimed());
}

/* A live source's frames before PLAYING have no running time: they are
 * dropped, counted as early (and as dropped) and told in the log. */
TEST_F(Lifecycle, FramesTakenBeforePlayingAreDroppedCountedAndLogged) {
    vboard::Board& board = addStreamingBoard();
    gst_test::LogCatcher log("lentixsrc", GST_LEVEL_INFO);
    Pipeline p("lentixsrc name=src width=64 height=48 ! appsink name=sink sync=false");
    ASSERT_EQ(p.setState(GST_STATE_PAUSED), GST_STATE_CHANGE_NO_PREROLL);
    const uint64_t sent = board.framesSent();
    ASSERT_TRUE(board.waitFramesSent(sent + 4, test_support::scaled(std::chrono::seconds(10))));
    ASSERT_EQ(p.play(), GST_STATE_CHANGE_SUCCESS);
    GstSample* s = p.pull();
    ASSERT_NE(s, nullptr);
    EXPECT_GE(gst_test::bufferFrame(gst_sample_get_buffer(s)), (int64_t)sent + 3)
        << "a frame of the PAUSED time was pushed";
    gst_sample_unref(s);
    GstElement* src = p.byName("src");
    const guint64 early = gst_test::statsCount(src, "early");
    EXPECT_GE(early, 3u);
    EXPECT_GE(gst_test::statsCount(src, "dropped"), early);
    gst_object_unref(src);
    EXPECT_FALSE(log.lines("before PLAYING").empty()) << "nothing in the log";
}

}  // namespace
