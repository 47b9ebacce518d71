// One thread decodes frames into the store while another reads and releases
// them, as a capture thread and a reading thread do.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "camera_probe.h"
#include "stream_builder.h"

namespace {

using streams::Bytes;

// Stays below 65536, so the cast to the 16-bit marker counter loses no frame number.
constexpr Uint32 kFrames = 3000;
constexpr Uint32 kFrameBytes = 1024; /* 64 x 16 raw */

/* The transfers of frames 0 .. kFrames - 1, each frame cut in two. */
std::vector<Bytes> buildTransfers() {
    std::vector<Bytes> transfers;
    for (Uint32 n = 0; n < kFrames; ++n) {
        Bytes stream;
        streams::appendMarkerFrame(stream, streams::patternFrame(n, kFrameBytes),
                                   streams::Marker{0, static_cast<Uint16>(n)});
        // Cutting the frames makes decoding span separate calls, so the reader can run while a
        // frame is only partly built.
        for (Bytes& t : streams::splitTransfers(stream, 1024)) transfers.push_back(std::move(t));
    }
    return transfers;
}

class FrameStoreThreads : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(probe.configure({64, 16, 1, FORMAT_MODE_RAW}), 0u); }

    VxUsbCameraLib cam;
    // The producer thread decodes through the probe while the test thread reads and releases
    // through cam; the test itself puts no lock around either.
    VxUsbCameraLibProbe probe{cam};
};

/* The reader checks each frame it holds twice, before and after letting the
 * producer run, so a slot reused while held is caught. */
void readFrames(VxUsbCameraLib& cam, const std::atomic<bool>& producing, std::vector<Uint32>& seen,
                long& damaged) {
    for (;;) {
        LentixOutData* frame = nullptr;
        if (cam.read(frame) != 0) {
            // The flag has to be tested before the count. In the other order, the last frame could
            // arrive after an empty count and just before the flag drops, and the reader would
            // leave without it.
            if (!producing.load() && cam.available() == 0) return;
            std::this_thread::yield();
            continue;
        }
        // The number comes from the frame's own bytes, and the whole frame is then checked against
        // it, so a mix of two frames counts as damaged.
        const Uint32 n = vboard_pattern_frame_number(frame->pu8ImageData);
        if (frame->stImagePara.u32Size != kFrameBytes ||
            vboard_pattern_check(n, frame->pu8ImageData, kFrameBytes) != -1) {
            ++damaged;
        }
        std::this_thread::yield();
        if (vboard_pattern_check(n, frame->pu8ImageData, kFrameBytes) != -1) ++damaged;
        seen.push_back(n);
        // Releasing comes after the second check because it gives the slot back to the producer.
        EXPECT_EQ(cam.del(), 0u);
    }
}

TEST_F(FrameStoreThreads, AThrottledProducerLosesNothing) {
    std::vector<Bytes> transfers = buildTransfers();
    std::atomic<bool> producing{true};
    std::thread producer([&] {
        // Waits while five frames are held. Only this thread adds frames, so the room seen here is
        // still there when the transfer completes one.
        for (Bytes& t : transfers) {
            while (cam.available() == LENTIX_FRAME_SLOTS - 1) std::this_thread::yield();
            Uint8 ends = 0;
            probe.decodeMarker(t.data(), static_cast<Int32>(t.size()), ends);
        }
        // Cleared after the last decode, because the reader takes false to mean that no further
        // frame will come.
        producing.store(false);
    });
    std::vector<Uint32> seen;
    long damaged = 0;
    readFrames(cam, producing, seen, damaged);
    producer.join();

    EXPECT_EQ(damaged, 0);
    // Fatal, because the loop below indexes seen up to kFrames - 1.
    ASSERT_EQ(seen.size(), kFrames);
    for (Uint32 n = 0; n < kFrames; ++n) ASSERT_EQ(seen[n], n);
}

TEST_F(FrameStoreThreads, AFreeRunningProducerDropsFramesButNeverDamagesHeldOnes) {
    std::vector<Bytes> transfers = buildTransfers();
    std::atomic<bool> producing{true};
    std::thread producer([&] {
        // With no wait for room, a frame finished while the store is full is not queued and the
        // reader never sees it.
        for (Bytes& t : transfers) {
            Uint8 ends = 0;
            probe.decodeMarker(t.data(), static_cast<Int32>(t.size()), ends);
        }
        producing.store(false);
    });
    std::vector<Uint32> seen;
    long damaged = 0;
    readFrames(cam, producing, seen, damaged);
    producer.join();

    EXPECT_EQ(damaged, 0);
    ASSERT_FALSE(seen.empty());
    // Strictly rising numbers allow gaps but no repeat or reordering: 1, 2, 9 passes, while 2, 2
    // fails.
    for (size_t i = 1; i < seen.size(); ++i) ASSERT_LT(seen[i - 1], seen[i]);
    EXPECT_LT(seen.back(), kFrames);
    // readFrames() returns only once production has ended and nothing waits.
    EXPECT_EQ(cam.available(), 0u);
}

}  // namespace
