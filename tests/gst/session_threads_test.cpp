// lentixsrc's board session across threads, without a pipeline: the
// library's capture thread filling the store, the streaming side wrapping or
// copying frames, and another thread mapping, sharing and dropping the
// wrapped ones while idle ones are moved off their slots. Every frame comes
// once and in order and keeps its bytes (no slot reused under a held frame).
// Run by the ThreadSanitizer build too.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "camera_session.h"
#include "frame_memory.h"
#include "gst_support.hpp"
#include "vboard/fixture.hpp"
#include "vboard/pattern.h"

namespace {

using gst_test::kRateScale;
constexpr int kFrames = 60;

/* Memories handed from the streaming side to the dropping thread. */
class Handover {
public:
    void push(GstMemory* mem) {
        std::lock_guard<std::mutex> l(lock_);
        queue_.push_back(mem);
        ready_.notify_one();
    }
    void close() {
        std::lock_guard<std::mutex> l(lock_);
        closed_ = true;
        ready_.notify_one();
    }
    GstMemory* pop() {
        std::unique_lock<std::mutex> l(lock_);
        ready_.wait(l, [&] { return closed_ || !queue_.empty(); });
        if (queue_.empty()) return nullptr;
        GstMemory* m = queue_.front();
        queue_.pop_front();
        return m;
    }

private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<GstMemory*> queue_;
    bool closed_ = false;
};

bool holdsPattern(GstMemory* mem) {
    GstMapInfo map;
    if (!gst_memory_map(mem, &map, GST_MAP_READ)) return false;
    const uint32_t n = vboard_pattern_frame_number(map.data);
    const bool ok = vboard_pattern_check(n, map.data, map.size) == -1;
    gst_memory_unmap(mem, &map);
    return ok;
}

class SessionThreads : public vboard::BoardTest {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_F(SessionThreads, HeldFramesKeepTheirBytesWhileCaptureRuns) {
    vboard::BoardConfig b = vboard::BoardConfig::usb3();
    b.stream.width = 320;
    b.stream.height = 240;
    b.stream.fps = 200 * kRateScale;
    addBoard(b);
    SessionConfig config;
    config.cfg.u32Width = 320;
    config.cfg.u32Height = 240;
    config.cfg.u8PixelBytes = 1;
    config.cfg.u8PixelBits = 8;
    config.cfg.u32I2cAddr = 0x30;
    config.cfg.emImageFmtMode = FORMAT_MODE_RAW;
    SessionError error;
    CameraSession* s = CameraSession::open(config, &error);
    ASSERT_NE(s, nullptr) << error.message;
    ASSERT_TRUE(s->start(0, &error)) << error.message;

    Handover handover;
    int damaged = 0;
    std::thread dropper([&] {
        int k = 0;
        while (GstMemory* mem = handover.pop()) {
            /* Every other one through a share, as buffer copies do. */
            GstMemory* view = ++k % 2 ? gst_memory_share(mem, 0, -1) : gst_memory_ref(mem);
            if (!holdsPattern(view)) ++damaged;
            gst_memory_unref(view);
            gst_memory_unref(mem);
        }
    });

    std::vector<guint8> copy(320 * 240);
    int taken = 0, wrapped = 0;
    guint moved = 0;
    int64_t previous = -1;
    while (taken < kFrames) {
        if (s->span() >= 3) moved += s->reclaimIdle();
        LentixStreamFrame frame;
        const Uint32 result = s->waitFrame(2000, &frame);
        if (result == LENTIX_WAIT_TIMEOUT) continue;
        ASSERT_EQ(result, (Uint32)LENTIX_WAIT_FRAME);
        LentixOutData* f = frame.pstFrame;
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->stImagePara.u32Size, copy.size());
        /* Each frame once, in the board's order. */
        const int64_t n = vboard_pattern_frame_number(f->pu8ImageData);
        EXPECT_GT(n, previous) << "frame " << taken;
        previous = n;
        if (taken % 3 == 2) {
            memcpy(copy.data(), f->pu8ImageData, copy.size());
            s->release(frame.u64Ticket);
            EXPECT_EQ(vboard_pattern_check((uint32_t)n, copy.data(), copy.size()), -1);
        } else {
            GstMemory* mem =
                lentix_frame_memory_new(s, frame.u64Ticket, f->pu8ImageData, copy.size());
            ASSERT_TRUE(s->holdWrapped(mem, frame.u64Ticket));
            handover.push(mem);
            ++wrapped;
        }
        ++taken;
    }
    s->stop(); /* while the dropper may still hold frames */
    handover.close();
    dropper.join();
    EXPECT_EQ(damaged, 0);
    EXPECT_EQ(s->heldOnSlots(), 0u);
    EXPECT_GT(wrapped, 0);
    s->unref();
    (void)moved;
}

}  // namespace
