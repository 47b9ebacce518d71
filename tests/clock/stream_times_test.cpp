// Frame times of whole streams from virtual boards, read with a capture
// thread beside a reader: boards whose clocks have an offset, drift and
// jitter, in their own unit and origin, free-running or stepping to the
// host's time at every synchronisation; the source each board kind and
// firmware gives; a board clock thrown off in mid-stream; single stamps
// that jump ahead, while the fit settles and later.
#include <cstdio>
#include <cstring>

#include "clock_support.hpp"

using namespace clock_test;
using vboard::BoardConfig;
using vboard::ClockConfig;

namespace {

constexpr auto kRun = 4500ms;
constexpr double kSettleMs = 1500;

ClockConfig clock(ClockConfig::Mode mode, double offsetMs, double driftPpm, double jitterUs,
                  uint64_t unit = 10000000, int64_t origin = -11644473600LL) {
    ClockConfig c;
    c.mode = mode;
    c.offsetMs = offsetMs;
    c.driftPpm = driftPpm;
    c.jitterUs = jitterUs;
    c.ticksPerSecond = unit;
    c.originUnixSeconds = origin;
    return c;
}

struct ClockCase {
    const char* name;
    ClockConfig clock;
};

class BoardClocks : public vboard::BoardTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(BoardClocks, RecoveredTimesFollowTheTrueFrameEnds) {
    const ClockCase& c = GetParam();
    BoardConfig boardCfg = BoardConfig::usb2();
    boardCfg.stream = smallStream();
    boardCfg.clock = c.clock;
    vboard::Board& board = addBoard(boardCfg);
    VxUsbCameraLib cam;
    LentixCfg cfg = configFor(boardCfg.stream);
    ASSERT_EQ(cam.open(&cfg), 0u);
    ASSERT_EQ(cam.beginCapture(), 0u);
    const std::vector<TimedFrame> frames = streamTimes(cam, kRun);
    LentixClockState state{};
    ASSERT_EQ(Lentix_getClockState(&cam, &state), 0u);
    cam.endCapture();

    const Verdict v = judge(frames, board, kSettleMs, true);
    std::printf(
        "[ clock    ] %s: %zu frames, board %zu of %zu settled, error worst %.3f ms mean %.3f ms, "
        "drift %.1f ppm, steps %u, outliers %u\n",
        c.name, v.frames, v.boardSettled, v.settledFrames, v.worstBoardErrorMs,
        v.meanAbsBoardErrorMs, state.f64Drift * 1e6, state.u32Steps, state.u32Outliers);
    ASSERT_GE(v.frames, 50u);
    EXPECT_TRUE(v.allMatched);
    EXPECT_TRUE(v.monotonic);
    EXPECT_TRUE(v.hostNotBeforeEnd);
    EXPECT_GE(v.hostFirst, 1u) << "host times until the fit has its points";
    EXPECT_LT(v.worstBoardErrorMs, kErrorLimitMs);
    // A stepping board's first frames after each of the library's timer
    // writes keep host times until the fit has seen the step, so it gets a
    // smaller share.
    const size_t share = c.clock.mode == ClockConfig::Mode::Free ? 8 : 7;
    EXPECT_GE(v.boardSettled * 10, v.settledFrames * share) << "board times once settled";
    const double unitError =
        state.f64TicksPerSecond / static_cast<double>(c.clock.ticksPerSecond) - 1;
    if (c.clock.mode == ClockConfig::Mode::Free) {
        EXPECT_EQ(state.u32Settled, 1u);
        EXPECT_NEAR(unitError * 1e6, c.clock.driftPpm, kDriftLimitPpm);
        EXPECT_NEAR(state.f64Drift * 1e6, c.clock.driftPpm, kDriftLimitPpm);
    } else {
        // Set to the host's time every second, the clock runs in a sawtooth
        // whose slope the fit follows in part: the unit is learnt, the drift
        // only roughly. (At the end the fit may be placing a step.)
        EXPECT_LT(std::fabs(unitError), kSteppedUnitLimit);
    }
    for (const TimedFrame& f : frames) {
        EXPECT_EQ(f.timeResult, 0u);
        EXPECT_EQ(std::memcmp(&f.time, &f.oldest, sizeof f.time), 0)
            << "the held frame is the oldest";
    }
}

using M = ClockConfig::Mode;
INSTANTIATE_TEST_SUITE_P(
    Clocks, BoardClocks,
    ::testing::Values(
        ClockCase{"free, 1.5 s ahead, +200 ppm, 50 us jitter", clock(M::Free, 1500, 200, 50)},
        ClockCase{"free, 2.5 s behind, -200 ppm, 50 us jitter", clock(M::Free, -2500, -200, 50)},
        ClockCase{"free, microseconds since 1970, +150 ppm",
                  clock(M::Free, 40, 150, 20, 1000000, 0)},
        ClockCase{"free, 1 GHz since 2023-11-14, -120 ppm",
                  clock(M::Free, 0, -120, 10, 1000000000, 1700000000)},
        ClockCase{"step, +200 ppm, 20 us jitter", clock(M::Step, 0, 200, 20)},
        ClockCase{"step, -200 ppm, microseconds since 1970",
                  clock(M::Step, 0, -200, 20, 1000000, 0)}),
    [](const auto& info) { return "clock" + std::to_string(info.index); });

/* The source of each board kind and firmware. */
struct SourceCase {
    const char* name;
    BoardConfig board;
    bool stamped;       /* the library gives frames the board's stamp */
    bool hasCounter;    /* the stream carries a frame counter */
    bool hostAtArrival; /* host times are taken at arrival (else at the frame's begin) */
};

BoardConfig withFirmware(BoardConfig b, uint16_t fw) {
    b.firmware = fw;
    return b;
}

BoardConfig withCpldDay(BoardConfig b, uint8_t day) {
    b.cpldDay = day;
    return b;
}

class Sources : public vboard::BoardTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(Sources, FollowTheBoardKindAndFirmware) {
    const SourceCase& c = GetParam();
    BoardConfig boardCfg = c.board;
    boardCfg.stream = smallStream();
    boardCfg.clock = clock(M::Free, 700, 120, 20);
    vboard::Board& board = addBoard(boardCfg);
    VxUsbCameraLib cam;
    LentixCfg cfg = configFor(boardCfg.stream);
    ASSERT_EQ(cam.open(&cfg), 0u);
    ASSERT_EQ(cam.beginCapture(), 0u);
    const std::vector<TimedFrame> frames = streamTimes(cam, 2500ms);
    cam.endCapture();
    ASSERT_GE(frames.size(), 30u);

    const Verdict v = judge(frames, board, 1000, c.hostAtArrival);
    EXPECT_TRUE(v.allMatched);
    EXPECT_TRUE(v.monotonic);
    EXPECT_TRUE(v.hostNotBeforeEnd);
    size_t board_ = 0;
    for (const TimedFrame& f : frames) {
        board_ += f.time.u32Source == LENTIX_TIME_BOARD ? 1 : 0;
        EXPECT_NE(f.time.u32Source, static_cast<Uint32>(LENTIX_TIME_NONE));
        EXPECT_EQ(f.time.u32HasCounter, c.hasCounter ? 1u : 0u);
        if (!c.stamped && c.hasCounter) {
            EXPECT_EQ(f.rawTime, 0u) << "u64Time stays raw";
        }
        // Never after the reader had the frame.
        EXPECT_LE(f.time.s64RealtimeNs, f.readRealtimeNs);
        const auto end = board.frameEnd(f.number);
        ASSERT_TRUE(end.has_value());
        const double errorMs = static_cast<double>(f.time.s64RealtimeNs - end->realtimeNs) / 1e6;
        if (!c.hostAtArrival) {
            // The host clock read where u64Time is read, when the frame's first
            // chunk is decoded: at most a frame time before its end, or after
            // it when the whole frame came in one transfer.
            EXPECT_NEAR(static_cast<double>(f.time.s64RealtimeNs) / 100.0,
                        static_cast<double>(f.rawTime), 100000.0);
            EXPECT_GE(errorMs, -100.0);
        }
    }
    if (c.stamped) {
        EXPECT_GE(v.hostFirst, 1u);
        // Counted from 1 s on: under emulation the fit takes a little longer.
        EXPECT_GE(v.boardSettled * 10, v.settledFrames * 7);
        EXPECT_LT(v.worstBoardErrorMs, kErrorLimitMs);
    } else {
        EXPECT_EQ(board_, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Boards, Sources,
    ::testing::Values(
        SourceCase{"usb2_fw_3_20_new_cpld", BoardConfig::usb2(), true, true, true},
        SourceCase{"usb3_03f2_fw_3_20_new_cpld", BoardConfig::usb3_03f2(), true, true, true},
        SourceCase{"usb2_fw_3_19", withFirmware(BoardConfig::usb2(), 0x0313), false, true, true},
        SourceCase{"usb2_fw_4_0", withFirmware(BoardConfig::usb2(), 0x0400), false, true, true},
        SourceCase{"usb2_old_cpld", withCpldDay(BoardConfig::usb2(), 5), false, true, true},
        SourceCase{"usb3_header_stream", BoardConfig::usb3(), false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

class Steps : public vboard::BoardTest {};

/* The board's clock thrown 40 ms ahead in mid-stream (an 0xB1 from outside
 * the library), then set back by the library's next synchronisation. */
TEST_F(Steps, ABoardClockThrownOffGivesNoWrongTime) {
    BoardConfig boardCfg = BoardConfig::usb2();
    boardCfg.stream = smallStream();
    boardCfg.clock = clock(M::Step, 0, 150, 20);
    vboard::Board& board = addBoard(boardCfg);
    VxUsbCameraLib cam;
    LentixCfg cfg = configFor(boardCfg.stream);
    ASSERT_EQ(cam.open(&cfg), 0u);
    ASSERT_EQ(cam.beginCapture(), 0u);
    bool thrown = false;
    const std::vector<TimedFrame> frames =
        streamTimes(cam, 5000ms, [&](std::chrono::milliseconds t) {
            if (thrown || t < 2200ms) return;
            thrown = true;
            Uint8 out[24] = {};
            Uint32 n = 0;
            cam.SendVRCommand(0xB0, 0x80, 0, 0, sizeof out, out, &n);
            Uint8 in[16];
            std::memcpy(in, out, 8);
            const Int64 ahead = VxUsbCameraLib::func_Filetime() + 400000; /* 40 ms */
            for (int i = 0; i < 8; ++i)
                in[8 + i] = static_cast<Uint8>(static_cast<Uint64>(ahead) >> (8 * i));
            cam.SendVRCommand(0xB1, 0x00, 0, 0, sizeof in, in, &n);
        });
    LentixClockState state{};
    Lentix_getClockState(&cam, &state);
    cam.endCapture();
    ASSERT_TRUE(thrown);
    const Verdict v = judge(frames, board, kSettleMs, true);
    std::printf(
        "[ clock    ] thrown 40 ms ahead: board %zu of %zu settled, worst %.3f ms, steps %u\n",
        v.boardSettled, v.settledFrames, v.worstBoardErrorMs, state.u32Steps);
    EXPECT_TRUE(v.monotonic);
    EXPECT_LT(v.worstBoardErrorMs, kErrorLimitMs);
    EXPECT_GE(state.u32Steps, 2u) << "forward at the throw, back at the next synchronisation";
    EXPECT_GE(v.boardSettled * 10, v.settledFrames * 7);
}

/* One frame's stamp thrown ahead (the board's StampJump fault): on the
 * stream's first frame, while the fit settles, and again once it has long
 * settled. The broken stamp is not learnt, so its frame keeps a host time,
 * the frames after it get board times again within a second, and the learnt
 * unit stays the board's. */
struct JumpCase {
    const char* name;
    ClockConfig clock;
    uint32_t aheadMs; /* the fault's parameter: 0 for its default */
};

class StampJumps : public vboard::BoardTest, public ::testing::WithParamInterface<JumpCase> {};

TEST_P(StampJumps, BoardTimesComeBackAndTheUnitStaysRight) {
    const JumpCase& c = GetParam();
    BoardConfig boardCfg = BoardConfig::usb2();
    boardCfg.stream = smallStream();
    boardCfg.clock = c.clock;
    vboard::Board& board = addBoard(boardCfg);
    VxUsbCameraLib cam;
    LentixCfg cfg = configFor(boardCfg.stream);
    ASSERT_EQ(cam.open(&cfg), 0u);
    // The first frame's stamp; then one while the fit settles (it needs 0.3 s
    // of points at least), and one long after.
    board.injectStreamFault(vboard::StreamFault::StampJump, c.aheadMs);
    ASSERT_EQ(cam.beginCapture(), 0u);
    const std::chrono::milliseconds jumpsAt[] = {400ms, 1800ms};
    size_t injected = 0;
    const std::vector<TimedFrame> frames =
        streamTimes(cam, 3000ms, [&](std::chrono::milliseconds t) {
            if (injected < 2 && t >= jumpsAt[injected]) {
                board.injectStreamFault(vboard::StreamFault::StampJump, c.aheadMs);
                ++injected;
            }
        });
    LentixClockState state{};
    ASSERT_EQ(Lentix_getClockState(&cam, &state), 0u);
    cam.endCapture();
    ASSERT_EQ(injected, 2u);
    ASSERT_GE(frames.size(), 100u);

    // The jumped frames: their raw stamp ahead of the board clock at their end.
    const uint32_t aheadMs = c.aheadMs != 0 ? c.aheadMs : vboard::kStampJumpMs;
    const uint64_t ahead = aheadMs * c.clock.ticksPerSecond / 1000;
    std::vector<size_t> jumped;
    std::vector<int64_t> endNs(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto end = board.frameEnd(frames[i].number);
        ASSERT_TRUE(end.has_value());
        endNs[i] = end->monotonicNs;
        const uint64_t over = frames[i].rawTime - end->stamp;
        if (over > ahead / 2 && over < 2 * ahead) jumped.push_back(i);
    }
    ASSERT_EQ(jumped.size(), 3u) << "each jump reached the reader once";
    EXPECT_EQ(jumped.front(), 0u) << "the first frame";

    const int64_t backWithinNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(test_support::scaled(1000ms))
            .count();
    size_t afterSettle = 0, boardAfterSettle = 0;
    for (size_t k = 0; k < jumped.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "jump " << k);
        const size_t j = jumped[k];
        EXPECT_EQ(frames[j].time.u32Source, static_cast<Uint32>(LENTIX_TIME_HOST));
        size_t back = j + 1;
        while (back < frames.size() && frames[back].time.u32Source != LENTIX_TIME_BOARD) ++back;
        ASSERT_LT(back, frames.size()) << "board times come back";
        EXPECT_LE(endNs[back] - endNs[j], backWithinNs)
            << (endNs[back] - endNs[j]) / 1000000 << " ms to the next board time";
        // From a second after the jump to the next one (or the end).
        const size_t until = k + 1 < jumped.size() ? jumped[k + 1] : frames.size();
        for (size_t i = j + 1; i < until; ++i) {
            if (endNs[i] - endNs[j] < backWithinNs) continue;
            ++afterSettle;
            if (frames[i].time.u32Source == LENTIX_TIME_BOARD) ++boardAfterSettle;
        }
    }
    EXPECT_GE(boardAfterSettle * 10, afterSettle * 8) << "board times once back";

    const Verdict v = judge(frames, board, kSettleMs, true);
    std::printf(
        "[ clock    ] %s: board %zu of %zu settled, worst %.3f ms, unit %.1f ppm off, "
        "outliers %u, steps %u\n",
        c.name, v.boardSettled, v.settledFrames, v.worstBoardErrorMs,
        (state.f64TicksPerSecond / static_cast<double>(c.clock.ticksPerSecond) - 1) * 1e6,
        state.u32Outliers, state.u32Steps);
    EXPECT_TRUE(v.allMatched);
    EXPECT_TRUE(v.monotonic);
    EXPECT_LT(v.worstBoardErrorMs, kErrorLimitMs);
    EXPECT_EQ(state.u32Settled, 1u);
    // The later jumps at least: one that comes while the fit settles may
    // share its place in the fit with the frame before it and go uncounted.
    EXPECT_GE(state.u32Outliers, 1u);
    const double unitError =
        state.f64TicksPerSecond / static_cast<double>(c.clock.ticksPerSecond) - 1;
    if (c.clock.mode == ClockConfig::Mode::Free) {
        EXPECT_NEAR(unitError * 1e6, c.clock.driftPpm, kDriftLimitPpm);
    } else {
        EXPECT_LT(std::fabs(unitError), kSteppedUnitLimit);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Jumps, StampJumps,
    ::testing::Values(
        JumpCase{"step, +150 ppm, 50 ms ahead (the default)", clock(M::Step, 0, 150, 20), 0},
        JumpCase{"free, -200 ppm, 50 ms ahead", clock(M::Free, 700, -200, 50), 50},
        JumpCase{"free, microseconds since 1970, 400 ms ahead",
                 clock(M::Free, 0, 120, 20, 1000000, 0), 400},
        JumpCase{"step, 5 ms ahead, less than a frame", clock(M::Step, 0, -150, 20), 5}),
    [](const auto& info) { return "jump" + std::to_string(info.index); });

}  // namespace
