// Frame times of whole streams from virtual boards, read with a capture
// thread beside a reader: boards whose clocks have an offset, drift and
// jitter, in their own unit and origin, free-running or stepping to the
// host's time at every synchronisation; the source each board kind and
// firmware gives; a board clock thrown off in mid-stream.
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

}  // namespace
