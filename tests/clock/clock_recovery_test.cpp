// The clock fit alone, on simulated boards: stamps from a clock with an
// offset, a drift, jitter and a unit and origin of its own, arriving at the
// host after a latency with a small floor and a long tail. Deterministic:
// every board draws from its own seeded generator.
#include "clock_recovery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

using lentix::ClockRecovery;

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kUs = 1000;

/* A simulated board clock and the link behind it. */
struct SimBoard {
    double ticksPerSecond = 1e7;
    double originTicks = 116444736000000000.0 + 1.7e16; /* stamp at host time 0 */
    double driftPpm = 0;
    int64_t jitterNs = 0;
    int64_t latencyFloorNs = 80 * kUs;
    double latencyMeanNs = 300 * kUs; /* exponential above the floor */
    double spikeChance = 0.05;        /* a late arrival of up to 10 ms */
    uint32_t seed = 1;

    std::mt19937 rng{seed};
    double stepTicks = 0; /* added by steps */

    /* A broken next stamp: ahead of the clock by ns of host time, or a
     * number of ticks after the stamp before it (0: the same again). */
    enum class Break { None, Ahead, AfterLast };
    Break nextBreak = Break::None;
    double breakBy = 0;
    bool lastBroken = false; /* the last stamp given was broken */
    uint64_t lastStamp = 0;

    void breakNextStamp(Break kind, double by) {
        nextBreak = kind;
        breakBy = by;
    }

    uint64_t stampAt(int64_t hostNs) {
        std::uniform_real_distribution<double> jitter(-1.0, 1.0);
        const double t = static_cast<double>(hostNs) + jitter(rng) * static_cast<double>(jitterNs);
        uint64_t stamp = static_cast<uint64_t>(originTicks + stepTicks +
                                               t * 1e-9 * ticksPerSecond * (1 + driftPpm * 1e-6));
        lastBroken = nextBreak != Break::None;
        if (nextBreak == Break::Ahead)
            stamp += static_cast<uint64_t>(breakBy * 1e-9 * ticksPerSecond);
        else if (nextBreak == Break::AfterLast)
            stamp = lastStamp + static_cast<uint64_t>(static_cast<int64_t>(breakBy));
        nextBreak = Break::None;
        lastStamp = stamp;
        return stamp;
    }
    int64_t latency() {
        std::exponential_distribution<double> tail(1.0 / latencyMeanNs);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        double l = static_cast<double>(latencyFloorNs) + tail(rng);
        if (unit(rng) < spikeChance) l += unit(rng) * 10.0 * kMs;
        return static_cast<int64_t>(l);
    }
    /* The board's clock steps by ns of host time. */
    void step(double ns) { stepTicks += ns * 1e-9 * ticksPerSecond; }
};

struct RunStats {
    int frames = 0;
    int board = 0;        /* frames the fit placed */
    int boardSettled = 0; /* ... of those after settling */
    int settledFrames = 0;
    double worstErrorNs = 0; /* of placed frames after settling */
    double worstPlacedErrorNs = 0; /* of every placed frame */
    bool monotonic = true;   /* placed frames in order */
    int firstPlaced = -1;
    int brokenPlaced = 0; /* frames of broken stamps that the fit placed */
    std::vector<bool> placed; /* per frame */
};

/* Frames every periodNs from host time startNs for durationNs; onFrame(i,
 * hostNs) may step the board or note a sync before frame i is stamped. */
template <typename OnFrame>
RunStats run(ClockRecovery& fit, SimBoard& b, int64_t periodNs, int64_t durationNs, OnFrame onFrame,
             int64_t settleNs = 1000 * kMs) {
    RunStats s;
    int64_t lastPlaced = INT64_MIN;
    const int64_t start = 5000 * kMs;
    for (int64_t t = start; t < start + durationNs; t += periodNs, ++s.frames) {
        onFrame(s.frames, t);
        const uint64_t stamp = b.stampAt(t);
        const int64_t arrival = t + b.latency();
        int64_t recovered = 0;
        const bool placed = fit.add(stamp, arrival, &recovered);
        const bool settled = t - start >= settleNs;
        if (settled) ++s.settledFrames;
        s.placed.push_back(placed);
        if (!placed) continue;
        if (b.lastBroken) ++s.brokenPlaced;
        ++s.board;
        if (s.firstPlaced < 0) s.firstPlaced = s.frames;
        if (recovered <= lastPlaced) s.monotonic = false;
        lastPlaced = recovered;
        if (recovered > arrival) s.monotonic = false; /* never after its arrival */
        const double errorNs = std::fabs(static_cast<double>(recovered - t));
        s.worstPlacedErrorNs = std::max(s.worstPlacedErrorNs, errorNs);
        if (!settled) continue;
        ++s.boardSettled;
        s.worstErrorNs = std::max(s.worstErrorNs, errorNs);
    }
    return s;
}

auto noEvents = [](int, int64_t) {};

/* Whether host time t is the first frame's of a new second (the library
 * synchronises the board's timer about every second). */
bool firstOfASecond(int i, int64_t t, int64_t periodNs) {
    return i > 0 && t / (1000 * kMs) != (t - periodNs) / (1000 * kMs);
}

}  // namespace

TEST(ClockRecovery, BoardClocksOfAnyOffsetDriftUnitAndOrigin) {
    struct Case {
        const char* name;
        double ticksPerSecond;
        double originTicks;
        double driftPpm;
        int64_t jitterNs;
        int64_t periodNs;
    };
    const Case cases[] = {
        {"100 ns since 1601, +200 ppm", 1e7, 1.34e17, 200, 20 * kUs, 33 * kMs},
        {"100 ns since 1601, -200 ppm", 1e7, 1.34e17, -200, 20 * kUs, 33 * kMs},
        {"microseconds since boot, +150 ppm", 1e6, 3.0e9, 150, 50 * kUs, 16 * kMs},
        {"nanoseconds since 1970, -120 ppm", 1e9, 1.7e18, -120, 10 * kUs, 40 * kMs},
        {"32768 Hz counter, +200 ppm", 32768, 1e6, 200, 0, 33 * kMs},
        {"90 kHz media clock, 0 ppm", 90000, 0, 0, 30 * kUs, 100 * kMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimBoard b;
        b.ticksPerSecond = c.ticksPerSecond;
        b.originTicks = c.originTicks;
        b.driftPpm = c.driftPpm;
        b.jitterNs = c.jitterNs;
        ClockRecovery fit;
        const RunStats s = run(fit, b, c.periodNs, 20000 * kMs, noEvents);
        EXPECT_LT(s.worstErrorNs, 1.0 * kMs);
        EXPECT_TRUE(s.monotonic);
        // No synchronisation here: a settled fit places every frame.
        EXPECT_GE(s.boardSettled, s.settledFrames * 95 / 100);
        const lentix::ClockFitState st = fit.state();
        EXPECT_TRUE(st.settled);
        EXPECT_NEAR(st.ticksPerSecond / c.ticksPerSecond - 1, c.driftPpm * 1e-6, 30e-6);
        EXPECT_EQ(st.steps, 0u);
    }
}

TEST(ClockRecovery, TooFewPointsKeepTheHostTime) {
    SimBoard b;
    ClockRecovery fit;
    int64_t t = 1000 * kMs;
    int64_t out = 0;
    // Points far apart but fewer than the fit needs, then many but too close in time.
    for (int i = 0; i < ClockRecovery::kMinPoints - 1; ++i, t += 100 * kMs) {
        EXPECT_FALSE(fit.add(b.stampAt(t), t + b.latency(), &out)) << i;
    }
    EXPECT_FALSE(fit.state().settled);
    ClockRecovery dense;
    for (int i = 0; i < 200; ++i, t += kMs) {
        EXPECT_FALSE(dense.add(b.stampAt(t), t + b.latency(), &out)) << i;
    }
    EXPECT_FALSE(dense.state().settled);
    EXPECT_EQ(dense.state().ticksPerSecond, 0.0);
}

TEST(ClockRecovery, StampsThatNeverAdvanceNeverSettle) {
    ClockRecovery fit;
    int64_t out = 0;
    for (int i = 0; i < 100; ++i) {
        EXPECT_FALSE(fit.add(42, 1000 * kMs + i * 33 * kMs, &out));
    }
    EXPECT_FALSE(fit.state().settled);
}

TEST(ClockRecovery, OutliersAreDroppedAndCostOnlyTheirOwnFrame) {
    SimBoard b;
    b.driftPpm = 180;
    b.jitterNs = 20 * kUs;
    ClockRecovery fit;
    std::mt19937_64 garbage(7);
    int broken = 0, brokenPlaced = 0;
    int64_t worst = 0;
    const int64_t start = 1000 * kMs;
    int64_t out = 0;
    for (int i = 0; i < 600; ++i) {
        const int64_t t = start + i * 33 * kMs;
        uint64_t stamp = b.stampAt(t);
        const bool bad = i > 100 && i % 37 == 0;
        if (bad) {
            ++broken;
            // Far ahead, slightly ahead, or far behind.
            const uint64_t kinds[] = {garbage(), stamp + 4000000, stamp - 300000000};
            stamp = kinds[i % 3];
        }
        if (!fit.add(stamp, t + b.latency(), &out)) continue;
        if (bad) ++brokenPlaced;
        if (i > 60) worst = std::max<int64_t>(worst, std::llabs(out - t));
    }
    EXPECT_EQ(brokenPlaced, 0);
    EXPECT_GE(fit.state().outliers, static_cast<Uint32>(broken * 2 / 3));
    EXPECT_EQ(fit.state().steps, 0u);
    EXPECT_LT(worst, 1 * kMs);
}

TEST(ClockRecovery, StepsOfTheBoardClockGiveNoWrongTime) {
    struct Case {
        const char* name;
        double stepNs;
    };
    const Case cases[] = {
        {"forward 5 ms", 5.0 * kMs},
        {"back 5 ms", -5.0 * kMs},
        {"forward 30 s", 30e9},
        {"back an hour", -3600e9},
        {"forward 0.3 ms, under the tolerance", 0.3 * kMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimBoard b;
        b.driftPpm = -150;
        b.jitterNs = 20 * kUs;
        ClockRecovery fit;
        // A synchronisation every second; the board steps at the fifth.
        const RunStats s = run(fit, b, 33 * kMs, 15000 * kMs, [&](int i, int64_t t) {
            if (i > 0 && (t / (1000 * kMs)) != ((t - 33 * kMs) / (1000 * kMs))) {
                if (t / (1000 * kMs) == 10) b.step(c.stepNs);
                fit.noteSync();
            }
        });
        EXPECT_LT(s.worstErrorNs, 1.0 * kMs);
        EXPECT_TRUE(s.monotonic || c.stepNs < 0);
        EXPECT_GE(s.boardSettled, s.settledFrames * 85 / 100);
        if (std::fabs(c.stepNs) > 1 * kMs) {
            EXPECT_GE(fit.state().steps, 1u);
        }
        EXPECT_TRUE(fit.state().settled);
    }
}

TEST(ClockRecovery, ABoardThatStepsToTheHostAtEverySync) {
    // Drifting 200 ppm between synchronisations, set back to the host's time
    // (with a few hundred microseconds of error) at each.
    SimBoard b;
    b.driftPpm = 200;
    b.jitterNs = 20 * kUs;
    std::mt19937 r(3);
    std::uniform_real_distribution<double> syncError(-400.0 * kUs, 400.0 * kUs);
    ClockRecovery fit;
    int64_t lastSync = 5000 * kMs;
    const RunStats s = run(fit, b, 20 * kMs, 20000 * kMs, [&](int, int64_t t) {
        if (t - lastSync < 1000 * kMs) return;
        // The drift of the second gone is taken back.
        b.step(-static_cast<double>(t - lastSync) * 200e-6 + syncError(r));
        lastSync = t;
        fit.noteSync();
    });
    EXPECT_LT(s.worstErrorNs, 1.0 * kMs);
    EXPECT_GE(s.boardSettled, s.settledFrames * 80 / 100);
    EXPECT_TRUE(s.monotonic);
}

TEST(ClockRecovery, ResetForgetsTheBoard) {
    SimBoard b;
    ClockRecovery fit;
    run(fit, b, 33 * kMs, 3000 * kMs, noEvents);
    ASSERT_TRUE(fit.state().settled);
    fit.reset();
    EXPECT_FALSE(fit.state().settled);
    EXPECT_EQ(fit.state().points, 0u);
    int64_t out = 0;
    EXPECT_FALSE(fit.add(b.stampAt(9000 * kMs), 9000 * kMs + 100 * kUs, &out));
}

TEST(ClockRecovery, AStampBrokenAheadWhileTheFitSettlesIsDropped) {
    struct Case {
        const char* name;
        int64_t periodNs;
        int frame;      /* the frame whose stamp is broken */
        double aheadNs; /* how far ahead */
        int again = -1; /* a second frame broken alike, if any */
        bool quiet = false; /* a latency of little spread and no late spikes */
    };
    const Case cases[] = {
        {"50 ms ahead on the first frame, 50 fps", 20 * kMs, 0, 50e6},
        {"50 ms ahead on the first frame, 30 fps", 33 * kMs, 0, 50e6},
        {"50 ms ahead on the second frame", 20 * kMs, 1, 50e6},
        {"50 ms ahead at 0.2 s", 20 * kMs, 10, 50e6},
        {"50 ms ahead at 0.4 s", 20 * kMs, 20, 50e6},
        {"50 ms ahead at 0.5 s", 20 * kMs, 25, 50e6},
        {"50 ms ahead at 0.7 s, 30 fps", 33 * kMs, 21, 50e6},
        {"5 ms ahead at 0.3 s", 33 * kMs, 9, 5e6},
        {"2 s ahead at 0.4 s", 20 * kMs, 20, 2e9},
        {"50 ms ahead once settled", 20 * kMs, 60, 50e6},
        {"50 ms ahead on the first frame and at 0.4 s", 20 * kMs, 0, 50e6, 20},
        {"5 ms ahead on the first frame and at 0.4 s", 20 * kMs, 0, 5e6, 20},
        {"5 ms ahead at 0.1 s and at 0.5 s, 30 fps", 33 * kMs, 3, 5e6, 15},
        {"5 ms ahead on the first frame and at 0.4 s, a quiet link", 20 * kMs, 0, 5e6, 20, true},
        {"50 ms ahead on the first frame and at 0.4 s, a quiet link", 20 * kMs, 0, 50e6, 20,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimBoard b;
        b.driftPpm = 150;
        b.jitterNs = 20 * kUs;
        if (c.quiet) {
            b.latencyMeanNs = 30 * kUs;
            b.spikeChance = 0;
        }
        ClockRecovery fit;
        // Judged from a second after the broken stamp on.
        const int last = std::max(c.frame, c.again);
        const int64_t settle = std::max<int64_t>(1000 * kMs, last * c.periodNs + 1000 * kMs);
        const RunStats s = run(
            fit, b, c.periodNs, 3000 * kMs,
            [&](int i, int64_t t) {
                if (firstOfASecond(i, t, c.periodNs)) fit.noteSync();
                if (i == c.frame || i == c.again) b.breakNextStamp(SimBoard::Break::Ahead, c.aheadNs);
            },
            settle);
        EXPECT_EQ(s.brokenPlaced, 0);
        EXPECT_GE(s.boardSettled, s.settledFrames * 95 / 100) << "board times back within 1 s";
        EXPECT_LT(s.worstPlacedErrorNs, 1.0 * kMs) << "no board time is wrong, early or late";
        EXPECT_TRUE(s.monotonic);
        const lentix::ClockFitState st = fit.state();
        EXPECT_TRUE(st.settled);
        EXPECT_NEAR(st.ticksPerSecond / b.ticksPerSecond - 1, b.driftPpm * 1e-6, 50e-6);
        EXPECT_EQ(st.steps, 0u);
    }
}

TEST(ClockRecovery, AStampNotAfterThePreviousOneIsBroken) {
    struct Case {
        const char* name;
        int64_t ticksAfterLast; /* the broken stamp against the one before */
        bool afterSync;         /* a synchronisation just before it */
        int first;              /* the first broken frame (-1: the first once the fit
                                   settled); then every 40th */
    };
    const Case cases[] = {
        {"the same again", 0, false, 100},
        {"the same again just after a synchronisation", 0, true, 100},
        {"one tick back", -1, false, 100},
        {"half a frame back", -165000, false, 100},
        {"the same again while the fit settles", 0, false, 4},
        {"the same again just as the fit settles", 0, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimBoard b;
        b.driftPpm = -120;
        b.jitterNs = 20 * kUs;
        ClockRecovery fit;
        int broken = 0;
        const int64_t period = 33 * kMs;
        int first = c.first;
        const RunStats s = run(fit, b, period, 10000 * kMs, [&](int i, int64_t t) {
            if (first < 0 && fit.state().settled) first = i;
            const bool breaks = first >= 0 && i >= first && (i - first) % 40 == 0;
            if (firstOfASecond(i, t, period) || (breaks && c.afterSync)) fit.noteSync();
            if (!breaks) return;
            b.breakNextStamp(SimBoard::Break::AfterLast, static_cast<double>(c.ticksAfterLast));
            ++broken;
        });
        ASSERT_GE(broken, 5);
        EXPECT_EQ(s.brokenPlaced, 0);
        EXPECT_LT(s.worstErrorNs, 1.0 * kMs);
        EXPECT_TRUE(s.monotonic);
        EXPECT_GE(s.boardSettled, s.settledFrames * 90 / 100);
        const lentix::ClockFitState st = fit.state();
        EXPECT_TRUE(st.settled);
        EXPECT_EQ(st.steps, 0u);
        EXPECT_NEAR(st.ticksPerSecond / b.ticksPerSecond - 1, b.driftPpm * 1e-6, 30e-6);
    }
}

/* Stamps that jitter, over a quiet link (a latency of little spread): the
 * first frames after each synchronisation are late against the line by the
 * jitter alone, which a fixed tolerance takes for a step back of the board's
 * clock. The tolerance follows the scatter, and stays at its floor where the
 * stamps do not jitter, so that a small step back is still seen there. */
TEST(ClockRecovery, TheToleranceAfterASyncFollowsTheStampsScatter) {
    struct Case {
        const char* name;
        int64_t jitterNs;
        double stepNs; /* the board's clock steps at the tenth second by this */
    };
    const Case cases[] = {
        {"300 us jitter, never stepping", 300 * kUs, 0},
        {"500 us jitter, never stepping", 500 * kUs, 0},
        {"300 us jitter, 5 ms back at the tenth second", 300 * kUs, -5.0 * kMs},
        {"300 us jitter, 5 ms forward at the tenth second", 300 * kUs, 5.0 * kMs},
        {"20 us jitter, 0.8 ms back at the tenth second", 20 * kUs, -0.8 * kMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimBoard b;
        b.driftPpm = 100;
        b.jitterNs = c.jitterNs;
        b.latencyMeanNs = 50 * kUs;
        b.spikeChance = 0; /* a late spike just after a sync looks like a step */
        ClockRecovery fit;
        const int64_t period = 20 * kMs;
        std::vector<int> syncs;
        const RunStats s = run(fit, b, period, 20000 * kMs, [&](int i, int64_t t) {
            if (!firstOfASecond(i, t, period)) return;
            const bool steps = t / (1000 * kMs) == 15;
            if (steps) b.step(c.stepNs);
            fit.noteSync();
            if (!steps && t >= 7000 * kMs) syncs.push_back(i);
        });
        ASSERT_GE(syncs.size(), 10u);
        // The first two frames after every synchronisation at which the board
        // did not step keep board times.
        int kept = 0;
        for (int i : syncs) kept += (s.placed[i] ? 1 : 0) + (s.placed[i + 1] ? 1 : 0);
        EXPECT_EQ(kept, static_cast<int>(2 * syncs.size()));
        EXPECT_LT(s.worstErrorNs, 1.0 * kMs);
        EXPECT_TRUE(s.monotonic || c.stepNs < 0);
        EXPECT_EQ(fit.state().steps, c.stepNs != 0 ? 1u : 0u);
    }
}
