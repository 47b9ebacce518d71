// lentixsrc's two paths: frames wrapped in place while downstream gives
// them back promptly, copies when it keeps them; a kept frame never sees its
// slot reused and capture never waits for downstream.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "gst_support.hpp"

namespace {

using gst_test::Pipeline;

constexpr int kFrames = 40;

struct Seen {
    std::set<const guint8*> wrappedAt; /* where wrapped frames lay */
    int wrapped = 0;
    int copied = 0;
    int damaged = 0;
    int64_t last = -1;
    int gaps = 0;
    std::vector<GstBuffer*> kept; /* buffers the sink keeps */
    int keepFrom = -1;            /* keep every buffer from this one on (-1: none) */
    int count = 0;
};

void onHandoff(GstElement*, GstBuffer* buf, GstPad*, gpointer data) {
    Seen* seen = static_cast<Seen*>(data);
    GstMemory* mem = gst_buffer_peek_memory(buf, 0);
    GstMapInfo map;
    if (!gst_buffer_map(buf, &map, GST_MAP_READ)) return;
    if (gst_memory_is_type(mem, "LentixFrame")) {
        ++seen->wrapped;
        seen->wrappedAt.insert(map.data);
    } else {
        ++seen->copied;
    }
    const int64_t n = gst_test::patternFrame(map.data, map.size);
    gst_buffer_unmap(buf, &map);
    if (n < 0) ++seen->damaged;
    if (seen->last >= 0 && n != seen->last + 1) ++seen->gaps;
    seen->last = n;
    if (seen->keepFrom >= 0 && seen->count >= seen->keepFrom)
        seen->kept.push_back(gst_buffer_ref(buf));
    ++seen->count;
}

class ZeroCopy : public gst_test::GstBoardTest {
protected:
    void SetUp() override {
        vboard::BoardConfig b = vboard::BoardConfig::usb3();
        b.stream.width = 320;
        b.stream.height = 240;
        b.stream.fps = 100 * gst_test::kRateScale;
        addBoard(b);
    }
    /* Streams kFrames through a fakesink that hands each buffer to onHandoff. */
    void run(Seen& seen, const char* properties, std::string* mode) {
        Pipeline p(std::string("lentixsrc name=src width=320 height=240 num-buffers=") +
                   std::to_string(kFrames) + " " + properties +
                   " ! fakesink name=sink sync=false signal-handoffs=true");
        GstElement* sink = p.byName("sink");
        g_signal_connect(sink, "handoff", G_CALLBACK(onHandoff), &seen);
        ASSERT_EQ(p.play(), GST_STATE_CHANGE_SUCCESS);
        GstMessage* m =
            p.waitMessage((GstMessageType)(GST_MESSAGE_EOS | GST_MESSAGE_ERROR), 30 * GST_SECOND);
        ASSERT_NE(m, nullptr) << "the stream stalled";
        EXPECT_EQ(GST_MESSAGE_TYPE(m), GST_MESSAGE_EOS) << gst_test::messageText(m);
        gst_message_unref(m);
        GstElement* src = p.byName("src");
        *mode = gst_test::statsMode(src);
        EXPECT_EQ(gst_test::statsCount(src, "frames"), (guint64)kFrames);
        gst_object_unref(src);
        gst_object_unref(sink);
        /* Kept frames still hold their own bytes after the run. */
        for (GstBuffer* b : seen.kept) {
            EXPECT_GE(gst_test::bufferFrame(b), 0) << "a kept frame's slot was reused";
            gst_buffer_unref(b);
        }
        seen.kept.clear();
    }
};

TEST_F(ZeroCopy, APromptSinkGetsTheSlotsThemselves) {
    Seen seen;
    std::string mode;
    run(seen, "", &mode);
    EXPECT_EQ(mode, "zero-copy");
    EXPECT_GT(seen.wrapped, kFrames / 2);
    /* Pointer identity: the wrapped frames lie in the store's six slots. */
    EXPECT_LE(seen.wrappedAt.size(), 6u);
    EXPECT_EQ(seen.damaged, 0);
}

TEST_F(ZeroCopy, TurnedOffEveryFrameIsCopied) {
    Seen seen;
    std::string mode;
    run(seen, "zero-copy=false", &mode);
    EXPECT_EQ(mode, "copy");
    EXPECT_EQ(seen.wrapped, 0);
    EXPECT_EQ(seen.copied, kFrames);
    EXPECT_EQ(seen.damaged, 0);
}

TEST_F(ZeroCopy, ASinkThatKeepsEveryFrameGetsCopiesFromTheStart) {
    Seen seen;
    seen.keepFrom = 0;
    std::string mode;
    run(seen, "", &mode);
    EXPECT_EQ(mode, "copy");
    EXPECT_EQ(seen.wrapped, 0);
    EXPECT_EQ(seen.damaged, 0);
}

TEST_F(ZeroCopy, WrappedFramesKeptLaterMoveOffTheirSlots) {
    Seen seen;
    seen.keepFrom = 15; /* after the element has gone to zero copy */
    std::string mode;
    run(seen, "", &mode);
    EXPECT_EQ(mode, "copy");
    EXPECT_GT(seen.wrapped, 0);
    EXPECT_GT(seen.copied, 0);
    EXPECT_EQ(seen.damaged, 0);
}

}  // namespace

namespace {

/* The samples a reader has done with, dropped on a thread of its own as a
 * reader on another thread drops its frames (OpenCV's capture thread keeps
 * each frame until the next and lets it go there). */
class SampleDropper {
public:
    SampleDropper() : thread_([this] { run(); }) {}
    ~SampleDropper() {
        {
            std::lock_guard<std::mutex> l(lock_);
            closed_ = true;
        }
        ready_.notify_one();
        thread_.join();
    }
    void drop(GstSample* sample) {
        {
            std::lock_guard<std::mutex> l(lock_);
            queue_.push_back(sample);
        }
        ready_.notify_one();
    }

private:
    void run() {
        std::unique_lock<std::mutex> l(lock_);
        for (;;) {
            ready_.wait(l, [&] { return closed_ || !queue_.empty(); });
            if (queue_.empty()) return;
            GstSample* s = queue_.front();
            queue_.pop_front();
            l.unlock();
            gst_sample_unref(s);
            l.lock();
        }
    }
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<GstSample*> queue_;
    bool closed_ = false;
    std::thread thread_;
};

struct BoardKind {
    const char* name;
    vboard::BoardConfig (*config)();
};

class ReleasedElsewhere : public gst_test::GstBoardTest,
                          public ::testing::WithParamInterface<BoardKind> {};

/* Each frame reaches the reader once, in the board's order, while the
 * frames it got before are given back on another thread; a frame is missing
 * only where the store overwrote it or the board's counter shows it lost. */
TEST_P(ReleasedElsewhere, EveryFrameComesOnceAndInOrder) {
    vboard::BoardConfig b = GetParam().config();
    b.stream.width = 320;
    b.stream.height = 240;
    b.stream.fps = 100 * gst_test::kRateScale;
    addBoard(b);
    Pipeline p(
        "lentixsrc name=src width=320 height=240 ! appsink name=sink sync=false "
        "enable-last-sample=false");
    ASSERT_EQ(p.play(), GST_STATE_CHANGE_SUCCESS);
    std::vector<int64_t> numbers;
    {
        SampleDropper dropper;
        for (int i = 0; i < 3 * kFrames; ++i) {
            GstSample* s = p.pull();
            ASSERT_NE(s, nullptr) << "sample " << i;
            numbers.push_back(gst_test::bufferFrame(gst_sample_get_buffer(s)));
            dropper.drop(s);
        }
    }
    GstElement* src = p.byName("src");
    const guint64 wrapped = gst_test::statsCount(src, "wrapped");
    const guint64 accounted =
        gst_test::statsCount(src, "overwritten") + gst_test::statsCount(src, "lost");
    gst_object_unref(src);
    EXPECT_GT(wrapped, 0u) << "no frame was handed out in place";
    guint64 missing = 0;
    for (size_t i = 0; i < numbers.size(); ++i) {
        ASSERT_GE(numbers[i], 0) << "sample " << i << " is no whole frame of the board";
        if (i == 0) continue;
        ASSERT_GT(numbers[i], numbers[i - 1]) << "sample " << i << " repeats or goes back";
        missing += (guint64)(numbers[i] - numbers[i - 1] - 1);
    }
    EXPECT_LE(missing, accounted) << "frames skipped that were neither overwritten nor lost";
}

vboard::BoardConfig usb3Board() {
    return vboard::BoardConfig::usb3();
}

INSTANTIATE_TEST_SUITE_P(Boards, ReleasedElsewhere,
                         ::testing::Values(BoardKind{"usb2", vboard::BoardConfig::usb2},
                                           BoardKind{"usb3", usb3Board}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
