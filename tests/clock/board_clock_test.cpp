// The virtual board's clock alone: the description keys that set it, and the
// arithmetic of its counter and stamps (unit, origin, offset, drift, steps).
#include "board_clock.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "vboard/vboard.hpp"

using vboard::BoardConfig;
using vboard::ClockConfig;
using vboard::detail::BoardClock;

namespace {

constexpr int64_t kNs = 1000000000;
/* 2026-01-01 00:00:00 UTC. */
constexpr int64_t k2026UnixSeconds = 1767225600;
// The same instant in 100 ns units since 1601: (1767225600 + 11644473600) * 10000000 =
// 134116992000000000.
constexpr int64_t k2026Filetime = (k2026UnixSeconds + 11644473600LL) * 10000000LL;

}  // namespace

TEST(BoardClockDescription, KeysSetTheClock) {
    const auto cfg = BoardConfig::parse(
        "kind=usb2,clock=free,clock-unit=1000000,clock-origin=1970-01-01,clock-offset=-2.5,"
        "clock-drift=-199.5,clock-jitter=40");
    ASSERT_TRUE(cfg.has_value());
    EXPECT_EQ(cfg->clock.mode, ClockConfig::Mode::Free);
    EXPECT_EQ(cfg->clock.ticksPerSecond, 1000000u);
    EXPECT_EQ(cfg->clock.originUnixSeconds, 0);
    EXPECT_DOUBLE_EQ(cfg->clock.offsetMs, -2.5);
    EXPECT_DOUBLE_EQ(cfg->clock.driftPpm, -199.5);
    EXPECT_DOUBLE_EQ(cfg->clock.jitterUs, 40);

    const auto defaults = BoardConfig::parse("kind=usb2");
    ASSERT_TRUE(defaults.has_value());
    EXPECT_EQ(defaults->clock.mode, ClockConfig::Mode::Step);
    EXPECT_EQ(defaults->clock.ticksPerSecond, 10000000u);
    EXPECT_EQ(defaults->clock.originUnixSeconds, -11644473600LL);
    // After an @ the origin is given in Unix seconds, here one day before 1970; without it, a date
    // is expected.
    EXPECT_EQ(BoardConfig::parse("clock-origin=@-86400")->clock.originUnixSeconds, -86400);
    EXPECT_EQ(BoardConfig::parse("clock-origin=1601-01-01")->clock.originUnixSeconds,
              -11644473600LL);
}

TEST(BoardClockDescription, BadValuesAreRefused) {
    for (const char* bad :
         {"clock=wobbly", "clock-unit=0", "clock-unit=2000000000", "clock-unit=fast",
          "clock-origin=1970", "clock-origin=@", "clock-origin=@12x",
          "clock-offset=", "clock-drift=20000", "clock-drift=1e", "clock-jitter=-1"}) {
        SCOPED_TRACE(bad);
        std::string error;
        // The kind in front is valid, so a refusal can come only from the clock key, and the error
        // text has to mention it.
        EXPECT_FALSE(BoardConfig::parse(std::string("kind=usb2,") + bad, &error).has_value());
        EXPECT_NE(error.find("clock"), std::string::npos) << error;
    }
}

TEST(BoardClockArithmetic, CounterAndStampsFollowUnitOriginOffsetDriftAndSteps) {
    // All times are computed from this made-up start. Nothing sleeps or reads a real clock, which
    // is why exact values can be compared.
    const auto created = std::chrono::steady_clock::time_point(std::chrono::seconds(1000));
    const int64_t createdRealtimeNs = k2026UnixSeconds * kNs;
    auto after = [&](int64_t ns) { return created + std::chrono::nanoseconds(ns); };

    ClockConfig step;  // the default: 100 ns ticks, stepping
    BoardClock s(step, created, createdRealtimeNs);
    EXPECT_EQ(s.counter(after(kNs)), 10000000);
    EXPECT_EQ(s.read(after(kNs)), 10000000u) << "before a synchronisation: the counter";
    // Ties counter value 10000000, reached after 1 s, to the host's time. At 3 s the counter is
    // 20000000 further on, and so is the reading.
    s.sync(10000000, k2026Filetime);
    EXPECT_EQ(s.read(after(kNs)), static_cast<uint64_t>(k2026Filetime));
    EXPECT_EQ(s.read(after(3 * kNs)), static_cast<uint64_t>(k2026Filetime + 20000000));

    ClockConfig micro;
    micro.ticksPerSecond = 1000000;
    micro.originUnixSeconds = 0;
    micro.driftPpm = 200;
    BoardClock m(micro, created, createdRealtimeNs);
    // Ten seconds at 1000000 ticks are 10000000, and 200 ppm of that adds 2000.
    EXPECT_EQ(m.counter(after(10 * kNs)), 10002000) << "200 ppm fast";
    // The host's time is handed over in 100 ns units since 1601, but the clock reads in its own
    // unit and origin, here microseconds since 1970.
    m.sync(m.counter(after(kNs)), k2026Filetime);
    EXPECT_EQ(m.read(after(kNs)), static_cast<uint64_t>(k2026UnixSeconds * 1000000));

    ClockConfig free;
    free.mode = ClockConfig::Mode::Free;
    free.offsetMs = 1500;
    free.driftPpm = -100;
    BoardClock f(free, created, createdRealtimeNs);
    // A free clock starts from the real time at creation without a synchronisation, plus its
    // offset: 1500 ms are 15000000 ticks of 100 ns.
    const uint64_t start = static_cast<uint64_t>(k2026Filetime + 15000000);
    EXPECT_EQ(f.read(created), start);
    // Losing 100 ppm over 10 s takes 10000 ticks off 100000000.
    EXPECT_EQ(f.read(after(10 * kNs)), start + 100000000 - 10000);
    f.sync(0, k2026Filetime + 123456789);
    EXPECT_EQ(f.read(after(10 * kNs)), start + 100000000 - 10000) << "a free clock ignores 0xB1";

    ClockConfig jittery = free;
    jittery.jitterUs = 50;
    BoardClock j(jittery, created, createdRealtimeNs);
    bool moved = false;
    for (int i = 0; i < 100; ++i) {
        // Every draw is at the same instant, so the difference is jitter alone. The unsigned
        // subtraction wraps for an early stamp, and the cast turns it back into a small negative
        // number.
        const int64_t d = static_cast<int64_t>(j.stamp(after(kNs)) - j.read(after(kNs)));
        // 50 microseconds are 500 ticks, with one more allowed for rounding.
        EXPECT_LE(std::llabs(d), 501);
        moved = moved || d != 0;
    }
    // Without this, a clock that applied no jitter at all would pass the bound above.
    EXPECT_TRUE(moved);
}
