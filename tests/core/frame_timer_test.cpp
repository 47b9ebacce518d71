// The host clock, the host UTC time for the board, the cadence of the board
// timer synchronisation and the gate that gives frames the board's timestamp.
// The real-time clock is the test program's stand-in (fake_clock.hpp), so no
// test waits for time to pass.
#include "core_support.hpp"
#include "fake_clock.hpp"

using coretest::BoardTest;
using coretest::smallCfg;
using P = VxUsbCameraLibProbe;
using vboard::BoardConfig;

namespace {
// The time from 1601-01-01 to 1970-01-01 in units of 100 ns: 11644473600 s times 10000000.
constexpr Int64 kEpoch1601 = 116444736000000000LL;
constexpr int64_t kNsPerSecond = 1000000000;
}  // namespace

// Stops the clock at known times and compares both readings, which differ only by the 1601 offset.
// For 1700000000 s and 123456789 ns, the seconds give 17000000000000000 units and the nanoseconds
// 1234567, with the last 89 ns cut off.
TEST(HostClock, ArithmeticOfBothClocks) {
    struct Case {
        int64_t seconds, nanoseconds;
        Int64 hostClock; /* 100 ns units since 1970 */
    };
    const Case cases[] = {
        {0, 0, 0},
        {1, 0, 10000000},
        {0, 99, 0},  // divisions truncate
        {0, 100, 1},
        {0, 999999999, 9999999},
        {1700000000, 123456789, 17000000001234567LL},
        {4102444800, 0, 41024448000000000LL},  // 2100-01-01: beyond 32-bit seconds
    };
    fakeclock::Guard guard;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.seconds << " s " << c.nanoseconds << " ns");
        fakeclock::stopAt(c.seconds, c.nanoseconds);
        EXPECT_EQ(VxUsbCameraLib::gettimestamp(), c.hostClock);
        EXPECT_EQ(VxUsbCameraLib::func_Filetime(), c.hostClock + kEpoch1601);
    }
}

TEST(HostClock, UnreadableClock) {
    fakeclock::Guard guard;
    fakeclock::stopAt(5, 0);
    // This successful read comes first so that a kept value would be noticed: after the failure, 5
    // s must not appear again.
    ASSERT_EQ(VxUsbCameraLib::func_Filetime(), 50000000 + kEpoch1601);
    fakeclock::fail();
    EXPECT_EQ(VxUsbCameraLib::gettimestamp(), -1);
    // The board is given 1970-01-01, not a time left over from an earlier read.
    EXPECT_EQ(VxUsbCameraLib::func_Filetime(), kEpoch1601);
}

class TimerSync : public BoardTest {};

// Opening the board counts as a synchronisation at 0 s. The unforced call at 1.5 s sends, the one
// at 2.0 s comes only 0.5 s later and does not. The forced call at 2.0 s sends and restarts the
// interval, so 2.9 s is too early and 3.2 s is late enough.
TEST_F(TimerSync, UnforcedSynchronisationRunsAtMostOnceASecond) {
    struct Step {
        double secondsAfterOpen;
        bool force;
        size_t pairsSent; /* since open */
    };
    const Step steps[] = {
        {0.0, false, 0}, {0.5, false, 0}, {1.5, false, 1}, {2.0, false, 1},
        {2.0, true, 2},  {2.9, false, 2}, {3.2, false, 3}, {3.2, true, 4},
    };
    auto& board = add(BoardConfig::usb2());
    auto cam = openCamera();
    board.clearControls();
    fakeclock::Guard guard;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.secondsAfterOpen << " s, force " << s.force);
        // The shift is added to the running real clock, so the time the test itself takes counts
        // too. The steps keep some distance from the one second limit for that reason.
        fakeclock::shiftBy(static_cast<int64_t>(s.secondsAfterOpen * kNsPerSecond));
        P::syncTimer(*cam, s.force);
        const auto records = board.vendorControls();
        // The records are not cleared between steps, so the count is the total since opening. The
        // exact even count also makes records[i + 1] valid in the loop below.
        ASSERT_EQ(records.size(), 2 * s.pairsSent);
        for (size_t i = 0; i < records.size(); i += 2) {
            EXPECT_EQ(records[i].bRequest, 0xB0);
            EXPECT_EQ(records[i + 1].bRequest, 0xB1);
        }
    }
    // clearControls does not empty this list: three writes date from opening the board, four from
    // the pairs sent above.
    EXPECT_EQ(board.timerWrites().size(), 3u + 4u);
}

TEST_F(TimerSync, UnreadableClockStopsUnforcedSynchronisation) {
    auto& board = add(BoardConfig::usb2());
    auto cam = openCamera();
    board.clearControls();
    fakeclock::Guard guard;
    fakeclock::fail();
    P::syncTimer(*cam, false);
    EXPECT_TRUE(board.vendorControls().empty());
    // The -1 of the failed read must not be stored as the time of the last synchronisation; the
    // value from opening stays.
    EXPECT_GT(P::lastSyncTime(*cam), 0);
}

TEST_F(TimerSync, SynchronisationWithoutAnOpenBoardSendsNothing) {
    auto& board = add(BoardConfig::usb2());
    VxUsbCameraLib cam;
    board.clearControls();
    // Forced, so that the one second interval cannot be the reason why nothing is sent.
    P::syncTimer(cam, true);
    EXPECT_TRUE(board.controls().empty());
    EXPECT_GT(P::lastSyncTime(cam), 0);  // the attempt counts all the same
}

// The firmware word holds the major version in its high byte and the minor in its low byte, so
// 0x0314 is 3.20. The cases sit on both sides of each limit: major version 3, minor 20 or higher,
// and a CPLD that carries a date of 21-06-06 or later. One condition missed is enough to close the
// gate.
TEST_F(TimerSync, TimestampGate) {
    struct Case {
        const char* name;
        uint16_t firmware;
        bool hasCpld;
        uint8_t cpldVersion, year, month, day;
        bool open;
    };
    const Case cases[] = {
        {"3.20, 21-06-06", 0x0314, true, 40, 21, 6, 6, true},
        {"3.20, 21-06-05", 0x0314, true, 40, 21, 6, 5, false},
        {"3.19, 21-06-06", 0x0313, true, 40, 21, 6, 6, false},
        {"4.00, 21-06-06", 0x0400, true, 40, 21, 6, 6, false},
        {"3.255, 22-01-01", 0x03FF, true, 40, 22, 1, 1, true},
        {"undated CPLD version 34", 0x0314, true, 34, 21, 6, 6, false},
        {"no CPLD", 0x0314, false, 40, 21, 6, 6, false},
    };
    Uint8 packet[512] = {};
    // The stamp lies at byte 16 of the packet, lowest byte first. Only its first and last bytes
    // are set, so a wrong byte order, a wrong offset or a cut to 32 bits changes the result.
    const Uint8 stamp[8] = {0x01, 0, 0, 0, 0, 0, 0, 0x80};
    std::memcpy(packet + 16, stamp, sizeof stamp);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        renew();
        BoardConfig boardCfg = BoardConfig::usb2();
        boardCfg.firmware = c.firmware;
        boardCfg.hasCpld = c.hasCpld;
        boardCfg.cpldVersion = c.cpldVersion;
        boardCfg.cpldYear = c.year;
        boardCfg.cpldMonth = c.month;
        boardCfg.cpldDay = c.day;
        add(boardCfg);
        VxUsbCameraLib cam;
        LentixCfg cfg = smallCfg();
        ASSERT_EQ(cam.open(&cfg, 0), 0u);
        EXPECT_EQ(P::timestampGateOpen(cam), c.open);
        // The packet carries the stamp in all cases; with the gate closed the result must still be
        // 0.
        EXPECT_EQ(P::assignTimeStamp(cam, packet), c.open ? 0x8000000000000001ull : 0ull);
    }
}
