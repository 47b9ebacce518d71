// The frame store: read, del, flush, available and commit.
#include <gtest/gtest.h>

#include <vector>

#include "camera_probe.h"
#include "stream_builder.h"

namespace {

using streams::Bytes;

// Follows from the geometry in SetUp, 100 x 10 x 1 byte = 1000, so the two must change together.
constexpr Uint32 kFrameBytes = 1000; /* 100 x 10 raw */

class FrameStore : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs on buffers that
    // were not built.
    void SetUp() override { ASSERT_EQ(probe.configure({100, 10, 1, FORMAT_MODE_RAW}), 0u); }

    /* Decodes whole frames n, n + 1, ... (pattern frames with their counter). */
    void deliver(Uint32 first, Uint32 count) {
        // Each frame goes in as one complete stream, so every decode call must report exactly one
        // finished frame, even when the store has no room for it. A failed ASSERT here leaves only
        // this helper, not the calling test.
        for (Uint32 n = first; n < first + count; ++n) {
            Bytes stream;
            streams::appendMarkerFrame(stream, streams::patternFrame(n, kFrameBytes),
                                       streams::Marker{0, static_cast<Uint16>(n)});
            Uint8 ends = 0;
            ASSERT_EQ(probe.decodeMarker(stream.data(), static_cast<Int32>(stream.size()), ends),
                      1u);
        }
    }
    /* The frame number of the oldest frame, or -1 when the store is empty. */
    long oldestFrame() {
        LentixOutData* f = nullptr;
        // Reading does not release the frame, so a caller must del() before the next call can show
        // a newer one.
        if (cam.read(f) != 0) return -1;
        return static_cast<long>(vboard_pattern_frame_number(f->pu8ImageData));
    }

    VxUsbCameraLib cam;
    // Bound to cam, so it has to be declared after it: members are built in declaration order.
    VxUsbCameraLibProbe probe{cam};
};

TEST(FrameStoreNew, IsEmpty) {
    VxUsbCameraLib cam;
    // Starts as a non-null address that is never dereferenced, so the nullptr check below proves
    // that read() cleared it.
    LentixOutData* frame = reinterpret_cast<LentixOutData*>(&cam);
    EXPECT_EQ(cam.available(), 0u);
    EXPECT_EQ(cam.read(frame), 0xFF30u);
    EXPECT_EQ(frame, nullptr);
    EXPECT_EQ(cam.del(), 0xFF31u);
    EXPECT_EQ(cam.flush(), 0u);
    EXPECT_EQ(cam.available(), 0u);
}

TEST_F(FrameStore, CountsTheFramesBetweenTheIndices) {
    struct Case {
        // Six slots form the ring, and the count is (write - read + 6) % 6: {4, 1} gives 3 and {5,
        // 4} gives 5. Equal indices mean empty, so at most five frames can wait.
        Uint32 read, write, available;
    };
    // clang-format off
    const Case cases[] = {{0, 0, 0}, {3, 3, 0}, {0, 5, 5}, {1, 0, 5}, {4, 1, 3},
                          {5, 0, 1}, {2, 4, 2}, {5, 4, 5}, {3, 2, 5}};
    for (const Case& c : cases) {
        probe.setIndices(c.read, c.write);
        EXPECT_EQ(cam.available(), c.available) << c.read << "," << c.write;
    }
}

TEST_F(FrameStore, DelAdvancesTheReadIndexRoundTheRing) {
    probe.setIndices(4, 1);
    // Index 5 wraps to 0, and the third del() meets the write index at 1, which empties the store.
    const Uint32 expected[] = {5, 0, 1};
    for (Uint32 index : expected) {
        EXPECT_EQ(cam.del(), 0u);
        EXPECT_EQ(probe.readIndex(), index);
    }
    EXPECT_EQ(cam.available(), 0u);
    // A refused del() must move nothing: with read at 2 and write still at 1, the empty store
    // would count five frames.
    EXPECT_EQ(cam.del(), 0xFF31u);
    EXPECT_EQ(probe.readIndex(), 1u);
    EXPECT_EQ(probe.writeIndex(), 1u);
}

TEST_F(FrameStore, ReadHandsOutTheOldestSlotUntilDel) {
    probe.setIndices(4, 1);
    LentixOutData* first = nullptr;
    LentixOutData* again = nullptr;
    ASSERT_EQ(cam.read(first), 0u);
    ASSERT_EQ(cam.read(again), 0u);
    // Comparing addresses shows that read() hands out the slot itself and not a copy, and that
    // reading twice does not advance.
    EXPECT_EQ(first, &probe.slot(4));
    EXPECT_EQ(again, first);
    cam.del();
    ASSERT_EQ(cam.read(again), 0u);
    EXPECT_EQ(again, &probe.slot(5));
}

TEST_F(FrameStore, PeekReachesEveryHeldFrameRoundTheRingAndNoFurther) {
    probe.setIndices(4, 1); /* slots 4, 5, 0 held */
    // Position p maps to slot (4 + p) % 6, so position 2 lands on slot 0.
    const Uint32 slots[] = {4, 5, 0};
    for (Uint32 position = 0; position < 3; ++position) {
        LentixOutData* f = nullptr;
        ASSERT_EQ(cam.peek(position, f), 0u) << position;
        EXPECT_EQ(f, &probe.slot(slots[position])) << position;
    }
    LentixOutData* beyond = reinterpret_cast<LentixOutData*>(&cam);
    EXPECT_EQ(cam.peek(3, beyond), 0xFF30u);
    EXPECT_EQ(beyond, nullptr);
    EXPECT_EQ(cam.available(), 3u); /* peeking releases nothing */
    cam.del();
    LentixOutData* f = nullptr;
    // Positions count from the read index, now 5. Only slots 5 and 0 are still held, so position 2
    // is already past the end.
    ASSERT_EQ(cam.peek(0, f), 0u);
    EXPECT_EQ(f, &probe.slot(5));
    EXPECT_EQ(cam.peek(2, f), 0xFF30u);
}

TEST_F(FrameStore, AFullStoreKeepsANewFrameInTheWorkSlot) {
    // Five frames fill the six slots, since one has to stay free for the frame being built.
    deliver(0, 5);
    EXPECT_EQ(cam.available(), 5u);
    const Uint32 write = probe.writeIndex();
    const Uint32 read = probe.readIndex();

    // The frame decodes completely, yet the write index stays put: advancing it would make it
    // equal to the read index, and a full store would look empty.
    deliver(5, 1);
    EXPECT_EQ(cam.available(), 5u);
    EXPECT_EQ(probe.writeIndex(), write);
    EXPECT_EQ(probe.readIndex(), read);
    // A result of -1 means that no byte differs from the pattern of that frame number.
    EXPECT_EQ(vboard_pattern_check(5, probe.workSlot().pu8ImageData, kFrameBytes), -1);

    // Frame 6 overwrites frame 5 in the same work slot.
    deliver(6, 1);
    EXPECT_EQ(vboard_pattern_check(6, probe.workSlot().pu8ImageData, kFrameBytes), -1);
    // The waiting frames are untouched; once one is released, frames go on.
    for (long n = 0; n < 5; ++n) {
        EXPECT_EQ(oldestFrame(), n);
        cam.del();
    }
    deliver(7, 1);
    // Frames 5 and 6 were never queued, so 7 follows 4 directly.
    EXPECT_EQ(oldestFrame(), 7);
}

TEST_F(FrameStore, FlushDropsWaitingFramesButNotTheOneInProgress) {
    deliver(0, 3);
    Bytes stream;
    streams::appendMarkerFrame(stream, streams::patternFrame(3, kFrameBytes),
                               streams::Marker{0, 3});
    Uint8 ends = 0;
    // The first 512 bytes complete no frame, hence the 0; they stay in the work slot as a partial
    // frame.
    ASSERT_EQ(probe.decodeMarker(stream.data(), 512, ends), 0u);

    EXPECT_EQ(cam.flush(), 0u);
    EXPECT_EQ(cam.available(), 0u);
    EXPECT_EQ(oldestFrame(), -1);
    // Had flush() reset this count too, the remaining bytes below could not complete frame 3.
    EXPECT_EQ(probe.accumulated(), 512u);

    ASSERT_EQ(probe.decodeMarker(stream.data() + 512, static_cast<Int32>(stream.size() - 512),
                                 ends),
              1u);
    EXPECT_EQ(cam.available(), 1u);
    EXPECT_EQ(oldestFrame(), 3);
}

TEST_F(FrameStore, RebuildingTheBuffersEmptiesTheStore) {
    deliver(0, 3);
    // Even an unchanged geometry drops the three waiting frames.
    ASSERT_EQ(probe.configure({100, 10, 1, FORMAT_MODE_RAW}), 0u);
    EXPECT_EQ(cam.available(), 0u);
    EXPECT_EQ(probe.accumulated(), 0u);
    EXPECT_EQ(oldestFrame(), -1);
}

}  // namespace
