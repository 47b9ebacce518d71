// What Lentix_getFrameTime tells of single frames: the board's frame counter
// and the frames lost before each frame (a skipped counter, a full store),
// the sequence number, single frames of both modes, and the frames it does
// not know (none held, released, not of the store).
#include <algorithm>
#include <cstring>

#include "camera_probe.h"
#include "clock_support.hpp"
#include "stream_builder.h"

using namespace clock_test;
using vboard::BoardConfig;

namespace {

/* Calls capture() in this thread until pred() holds or the time is up. */
template <typename Pred>
bool captureUntil(VxUsbCameraLib& cam, Pred pred, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + test_support::scaled(limit);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (cam.capture() == USB_CAMERA_USB_TASK_ERROR) return pred();
    }
    return true;
}

// Copies taken while the frame was held, so they stay usable after its slot is released.
struct Held {
    uint32_t number;
    LentixFrameTime time;
};

/* Reads and releases every frame in the store. */
std::vector<Held> drain(VxUsbCameraLib& cam) {
    std::vector<Held> out;
    // The release stands in the loop's step, after the body: the image and the time must both be
    // read while the frame is held, as a released frame gets the empty error instead of a time.
    for (LentixOutData* f = nullptr; cam.read(f) == 0; cam.del()) {
        Held h{vboard_pattern_frame_number(f->pu8ImageData), {}};
        EXPECT_EQ(Lentix_getFrameTime(&cam, f, &h.time), 0u);
        out.push_back(h);
    }
    return out;
}

class FrameRecords : public vboard::BoardTest {
protected:
    // The configuration comes by value so that the stream can be replaced by the small one at 100
    // frames a second. The open is checked with EXPECT because gtest's ASSERT macros cannot be
    // used in a function that returns a value.
    vboard::Board& open(VxUsbCameraLib& cam, BoardConfig boardCfg = BoardConfig::usb2()) {
        boardCfg.stream = smallStream(100);
        vboard::Board& board = addBoard(boardCfg);
        LentixCfg cfg = configFor(boardCfg.stream);
        EXPECT_EQ(cam.open(&cfg), 0u);
        return board;
    }
};

TEST_F(FrameRecords, ASkippedCounterShowsAsOneLostFrame) {
    VxUsbCameraLib cam;
    vboard::Board& board = open(cam);
    ASSERT_EQ(cam.beginCapture(), 0u);
    std::vector<Held> seen;
    // Draining inside the predicate empties the store between captures, so this one thread plays
    // both writer and reader and no frame is overwritten. Three frames before the fault give the
    // skip a frame to be measured against.
    ASSERT_TRUE(captureUntil(cam, [&] {
        for (const Held& h : drain(cam)) seen.push_back(h);
        return seen.size() >= 3;
    }));
    board.injectStreamFault(vboard::StreamFault::SkipCounter);
    const size_t before = seen.size();
    ASSERT_TRUE(captureUntil(cam, [&] {
        for (const Held& h : drain(cam)) seen.push_back(h);
        return seen.size() >= before + 4;
    }));
    cam.endCapture();

    int skips = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        const LentixFrameTime& t = seen[i].time;
        EXPECT_EQ(t.u32HasCounter, 1u);
        // The board counts n + 1, one more for every skip.
        if (i > 0 && t.u32Lost == 1) ++skips;
        // The skip is counted just above, before this check, because the frame that reports the
        // loss already carries the moved counter. With the skip between frames 7 and 8, frame 7
        // has counter 8 and frame 8 has 8 + 1 + 1 = 10. The mask follows the 16-bit counter round
        // to zero.
        EXPECT_EQ(t.u32Counter, (seen[i].number + 1 + static_cast<uint32_t>(skips)) & 0xFFFF);
        if (i > 0) {
            EXPECT_EQ(t.u64Sequence, seen[i - 1].time.u64Sequence + 1);
            EXPECT_EQ(seen[i].number, seen[i - 1].number + 1) << "no frame is really lost";
        }
        EXPECT_LE(t.u32Lost, 1u);
    }
    EXPECT_EQ(skips, 1);
}

/* Streams after the first on one open: each begins afresh, so its first
 * frame has no predecessor to be checked against, whatever the board sent
 * while no stream ran (here: frames that came after the last capture() and
 * that endCapture threw away, as when a capture thread stops first), and the
 * bytes of a frame cut off where a stream ended in mid-frame (a capture that
 * timed out there) belong to no frame of the next. Frames of one transfer and
 * of several. */
TEST_F(FrameRecords, EveryStreamOfAnOpenStartsWithNothingLost) {
    struct Case {
        const char* name;
        uint32_t width, height;
        double fps;
        Uint32 cutOffBytes; /* of a frame in progress when each stream ended */
    };
    const Case cases[] = {
        {"one transfer a frame", 320, 240, 100, 0},
        {"several transfers a frame", 1280, 720, 30, 0},
        {"streams ended in mid-frame", 1280, 720, 30, 3 * 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VxUsbCameraLib cam;
        VxUsbCameraLibProbe probe(cam);
        BoardConfig boardCfg = BoardConfig::usb2();
        boardCfg.stream = smallStream(c.fps);
        boardCfg.stream.width = c.width;
        boardCfg.stream.height = c.height;
        vboard::Board& board = addBoard(boardCfg);
        LentixCfg cfg = configFor(boardCfg.stream);
        ASSERT_EQ(cam.open(&cfg), 0u);
        for (int stream = 0; stream < 4; ++stream) {
            SCOPED_TRACE(stream);
            ASSERT_EQ(cam.beginCapture(), 0u);
            std::vector<Held> seen;
            std::vector<Uint32> codes;
            const auto end = std::chrono::steady_clock::now() + test_support::scaled(5s);
            while (seen.size() < 4 && std::chrono::steady_clock::now() < end) {
                const Uint32 code = cam.capture();
                if (code > 0xFF) codes.push_back(code);
                if (code == USB_CAMERA_USB_TASK_ERROR) break;
                for (const Held& h : drain(cam)) seen.push_back(h);
            }
            // Frames that arrive while no capture() takes them.
            ASSERT_TRUE(board.waitFramesSent(board.framesSent() + 2, test_support::scaled(5s)));
            probe.accumulated() = c.cutOffBytes;
            cam.endCapture();
            cam.flush();
            ASSERT_GE(seen.size(), 4u);
            EXPECT_TRUE(codes.empty()) << "first error " << std::hex << codes.front();
            for (size_t i = 0; i < seen.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(seen[i].time.u32HasCounter, 1u);
                EXPECT_EQ(seen[i].time.u32Lost, 0u);
                if (i > 0) {
                    EXPECT_EQ(seen[i].number, seen[i - 1].number + 1);
                }
            }
        }
        cam.close();
    }
}

TEST_F(FrameRecords, FramesOverwrittenInAFullStoreCountAsLost) {
    VxUsbCameraLib cam;
    vboard::Board& board = open(cam);
    ASSERT_EQ(cam.beginCapture(), 0u);
    // Nothing read: five frames wait, later ones are overwritten in the work slot.
    ASSERT_TRUE(captureUntil(cam, [&] { return board.framesSent() >= 9; }));
    const std::vector<Held> first = drain(cam);
    ASSERT_EQ(first.size(), 5u);
    for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].time.u64Sequence, i);
    ASSERT_TRUE(captureUntil(cam, [&] { return cam.available() >= 1; }));
    const std::vector<Held> next = drain(cam);
    cam.endCapture();
    ASSERT_GE(next.size(), 1u);
    const LentixFrameTime& t = next.front().time;
    // Example: if the last held frame was number 4 and the next one read is 9, the gap is 4. That
    // frame must then report 4 lost and the sequence 4 + 4 + 1 = 9, because the sequence also
    // counts the overwritten frames.
    const uint32_t gap = next.front().number - first.back().number - 1;
    EXPECT_GE(gap, 1u);
    EXPECT_EQ(t.u32Lost, gap);
    EXPECT_EQ(t.u64Sequence, 4u + gap + 1) << "the overwritten frames were committed";
}

TEST_F(FrameRecords, SingleFramesOfBothModesGetTimes) {
    VxUsbCameraLib cam;
    vboard::Board& board = open(cam);
    // Continuous mode: a capture of its own for each frame.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        LentixOutData* frame = nullptr;
        ASSERT_EQ(Lentix_getSingleFrame(&cam, frame, 1500), 0u);
        const int64_t readAt = realtimeNowNs();
        LentixFrameTime t{}, oldest{};
        ASSERT_EQ(Lentix_getFrameTime(&cam, frame, &t), 0u);
        ASSERT_EQ(Lentix_getFrameTime(&cam, nullptr, &oldest), 0u);
        // A null frame asks for the oldest one held, which here is the frame just read, so both
        // answers must agree byte for byte.
        EXPECT_EQ(std::memcmp(&t, &oldest, sizeof t), 0);
        EXPECT_EQ(t.u32Source, static_cast<Uint32>(LENTIX_TIME_HOST))
            << "too few points for the fit";
        const auto end = board.frameEnd(vboard_pattern_frame_number(frame->pu8ImageData));
        ASSERT_TRUE(end.has_value());
        // The 500000 ns are the same half millisecond of slack that judge() gives, as the board's
        // record of the end may be slightly late. The upper bound below was read after the frame
        // was in hand.
        EXPECT_GE(t.s64RealtimeNs, end->realtimeNs - 500000) << "the arrival follows the end";
        EXPECT_LE(t.s64RealtimeNs, readAt);
        EXPECT_GT(t.s64MonotonicNs, 0);
    }
    // Trigger mode: a soft trigger, one frame.
    ASSERT_EQ(cam.setMode(1), 0u);
    ASSERT_EQ(cam.softTrigger(), 0u);
    LentixOutData* frame = nullptr;
    ASSERT_EQ(Lentix_getSingleFrame(&cam, frame, 2000), 0u);
    LentixFrameTime t{};
    ASSERT_EQ(Lentix_getFrameTime(&cam, frame, &t), 0u);
    // Either clock may have supplied this time; only a frame without one fails.
    EXPECT_NE(t.u32Source, static_cast<Uint32>(LENTIX_TIME_NONE));
    EXPECT_EQ(t.u32HasCounter, 1u);
    const auto end = board.frameEnd(vboard_pattern_frame_number(frame->pu8ImageData));
    ASSERT_TRUE(end.has_value());
    EXPECT_GE(t.s64RealtimeNs, end->realtimeNs - 500000);
    EXPECT_LE(t.s64RealtimeNs, realtimeNowNs());
}

TEST_F(FrameRecords, FramesNotHeldHaveNoTime) {
    VxUsbCameraLib cam;
    open(cam);
    const LentixFrameTime zero{};
    LentixFrameTime t;
    // Every refused call must clear the record itself. The callers fill it with 0xA5 first, so a
    // call that returned early without writing would fail the comparison with zero.
    auto expectNone = [&](Uint32 rc) {
        EXPECT_EQ(rc, static_cast<Uint32>(USB_CAMERA_READ_EMPTY_ERROR));
        EXPECT_EQ(std::memcmp(&t, &zero, sizeof t), 0);
        EXPECT_EQ(t.u32Source, static_cast<Uint32>(LENTIX_TIME_NONE));
    };
    std::memset(&t, 0xA5, sizeof t);
    expectNone(Lentix_getFrameTime(&cam, nullptr, &t));  // the store is empty

    LentixOutData* frame = nullptr;
    ASSERT_EQ(Lentix_getSingleFrame(&cam, frame, 1500), 0u);
    LentixOutData foreign{};
    std::memset(&t, 0xA5, sizeof t);
    expectNone(Lentix_getFrameTime(&cam, &foreign, &t));  // not a slot of this store
    // The same frame is answered while held and refused after del(), which ties the refusal to the
    // release and not to the pointer.
    ASSERT_EQ(Lentix_getFrameTime(&cam, frame, &t), 0u);
    ASSERT_EQ(cam.del(), 0u);
    std::memset(&t, 0xA5, sizeof t);
    expectNone(Lentix_getFrameTime(&cam, frame, &t));  // released
    std::memset(&t, 0xA5, sizeof t);
    expectNone(Lentix_getFrameTime(nullptr, nullptr, &t));
    EXPECT_EQ(Lentix_getFrameTime(&cam, nullptr, nullptr),
              static_cast<Uint32>(USB_CAMERA_READ_EMPTY_ERROR));

    LentixClockState state;
    std::memset(&state, 0xA5, sizeof state);
    ASSERT_EQ(Lentix_getClockState(&cam, &state), 0u);
    EXPECT_EQ(state.u32Settled, 0u);
    EXPECT_EQ(state.u32Steps, 0u);
    EXPECT_EQ(state.u32Outliers, 0u);
    EXPECT_LE(state.u32Points, 1u);
    EXPECT_EQ(Lentix_getClockState(nullptr, &state),
              static_cast<Uint32>(USB_CAMERA_READ_EMPTY_ERROR));
    EXPECT_EQ(state.u32Points, 0u);
}

}  // namespace

namespace {

/* Decodes one frame with this stamp and counter through the marker decoder
 * and returns its time. The decoder flags a counter that does not follow the
 * one before. */
LentixFrameTime decodeFrame(VxUsbCameraLib& cam, VxUsbCameraLibProbe& probe, uint64_t stamp,
                            uint16_t counter) {
    streams::Bytes s;
    streams::appendMarkerFrame(s, streams::patternFrame(counter, 1024), {0, counter, stamp});
    Uint8 ends = 0;
    const bool follows = counter == static_cast<uint16_t>(probe.frameCounter() + 1);
    EXPECT_EQ(probe.decodeMarker(s.data(), static_cast<Int32>(s.size()), ends),
              follows ? 1u : static_cast<Uint32>(USB_CAMERA_FRAME_INDEX_ERROR));
    LentixFrameTime t{};
    EXPECT_EQ(Lentix_getFrameTime(&cam, nullptr, &t), 0u);
    EXPECT_EQ(cam.del(), 0u);
    return t;
}

/* Frames fed straight to the marker decoder, 20 ms of host time apart. */
class DecodedStamps : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(probe.configure(ProbeImage{64, 16, 1, FORMAT_MODE_RAW}), 0u);
        probe.setTimestampGate(true);
    }
    LentixFrameTime frame(uint64_t stamp, uint16_t counter) {
        return decodeFrame(cam, probe, stamp, counter);
    }
    VxUsbCameraLib cam;
    VxUsbCameraLibProbe probe{cam};
};

TEST_F(DecodedStamps, AStampOfZeroIsNoStamp) {
    for (uint16_t i = 0; i < 40; ++i) {
        const LentixFrameTime t = frame(0, i);
        EXPECT_EQ(t.u32Source, static_cast<Uint32>(LENTIX_TIME_HOST));
        EXPECT_EQ(t.u32Counter, i);
        std::this_thread::sleep_for(20ms);
    }
    LentixClockState s{};
    ASSERT_EQ(Lentix_getClockState(&cam, &s), 0u);
    EXPECT_EQ(s.u32Points, 0u) << "the fit saw no point";
    EXPECT_EQ(s.u32Settled, 0u);
}

// The loop stops at the first frame with a board time and gives up after 60 frames, about 1.2 s of
// host time.
TEST_F(DecodedStamps, StampsReachTheFitAndTheirFramesGetBoardTimes) {
    // A board clock in milliseconds since the host's CLOCK_MONOTONIC origin.
    bool board = false;
    for (uint16_t i = 0; i < 60 && !board; ++i) {
        const uint64_t ms =
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count());
        board = frame(ms, i).u32Source == LENTIX_TIME_BOARD;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(board);
    LentixClockState s{};
    ASSERT_EQ(Lentix_getClockState(&cam, &s), 0u);
    EXPECT_GE(s.u32Points, 1u);
    // Stamps in whole milliseconds over so short a run fix the slope only roughly, so anything
    // from 980 to 1020 ticks a second passes.
    EXPECT_NEAR(s.f64TicksPerSecond, 1000.0, 20.0);
}

/* A stamp that repeats the previous frame's, or goes back behind it, is
 * broken: its frame keeps the host time (once taken for a board time one
 * frame too early), and the frames after it get board times again. */
TEST_F(DecodedStamps, AStampNotAfterThePreviousOneKeepsTheHostTime) {
    // A board clock in microseconds since the host's CLOCK_MONOTONIC origin.
    auto nowUs = [] {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    };
    uint16_t counter = 0;
    bool board = false;
    uint64_t last = 0;
    for (; counter < 80 && !board; ++counter) {
        last = nowUs();
        board = frame(last, counter).u32Source == LENTIX_TIME_BOARD;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(board) << "the fit settles";
    struct Broken {
        const char* name;
        int64_t againstLast; /* microseconds after the previous stamp */
    };
    const Broken broken[] = {{"the same again", 0}, {"1 us back", -1}, {"10 ms back", -10000}};
    for (const Broken& b : broken) {
        SCOPED_TRACE(b.name);
        const LentixFrameTime repeated =
            frame(last + static_cast<uint64_t>(b.againstLast), counter++);
        EXPECT_EQ(repeated.u32Source, static_cast<Uint32>(LENTIX_TIME_HOST));
        std::this_thread::sleep_for(20ms);
        last = nowUs();
        EXPECT_EQ(frame(last, counter++).u32Source, static_cast<Uint32>(LENTIX_TIME_BOARD));
        std::this_thread::sleep_for(20ms);
    }
    LentixClockState s{};
    ASSERT_EQ(Lentix_getClockState(&cam, &s), 0u);
    EXPECT_GE(s.u32Outliers, 3u);
    EXPECT_EQ(s.u32Steps, 0u);
    EXPECT_NEAR(s.f64TicksPerSecond, 1e6, 2e4);
}

}  // namespace

namespace {

/* The frames lost before each frame, as its counter and the one before show
 * them: the 16-bit counter wraps, and a counter that goes back (a board that
 * restarted it, or repeated one) has lost nothing. Each case is a camera of
 * its own, so that its first frame follows none. */
TEST(DecodedCounters, LostFramesFollowTheCounterAcrossWrapsAndRestarts) {
    struct Case {
        const char* name;
        std::vector<uint16_t> counters;
        std::vector<Uint32> lost;
    };
    const Case cases[] = {
        {"counting on", {5, 6, 7}, {0, 0, 0}},
        {"one skipped", {5, 7, 8}, {0, 1, 0}},
        {"many skipped", {10, 3000}, {0, 2989}},
        {"across the wrap", {65534, 65535, 0, 1}, {0, 0, 0, 0}},
        {"lost across the wrap", {65533, 2}, {0, 4}},
        {"restarted at 0", {500, 501, 0, 1}, {0, 0, 0, 0}},
        {"restarted at 0 from past half the range", {40000, 0, 1}, {0, 0, 0}},
        {"restarted at 1", {500, 1, 2}, {0, 0, 0}},
        {"a few back", {100, 97, 98}, {0, 0, 0}},
        {"repeated", {10, 10, 11}, {0, 0, 0}},
        {"back by just under half the range", {40000, 7233, 7234}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.counters.size(), c.lost.size());
        VxUsbCameraLib cam;
        VxUsbCameraLibProbe probe(cam);
        ASSERT_EQ(probe.configure(ProbeImage{64, 16, 1, FORMAT_MODE_RAW}), 0u);
        for (size_t i = 0; i < c.counters.size(); ++i) {
            SCOPED_TRACE(i);
            const LentixFrameTime t = decodeFrame(cam, probe, 0, c.counters[i]);
            EXPECT_EQ(t.u32HasCounter, 1u);
            EXPECT_EQ(t.u32Counter, c.counters[i]);
            EXPECT_EQ(t.u32Lost, c.lost[i]);
        }
    }
}

}  // namespace
