/*
 * Clock recovery: turns a board's frame stamps into host time.
 *
 * The points are pairs of a board stamp and the host's CLOCK_MONOTONIC time
 * at which the transfer that carried it completed. The arrival lags the
 * board's stamp by the transport's latency, which is never negative and
 * whose floor is small, but whose spread can be large (a loaded machine,
 * sanitizers, an emulator). The fit therefore follows the lower envelope of
 * the points: a line fitted through the lowest point of each stretch of the
 * window, not through all of them, so that late arrivals do not pull it.
 * Neither the stamp's unit nor its origin is assumed: the slope and the
 * offset are both learnt.
 *
 * A board may step its clock when the host sends it the time. A point that
 * arrives earlier than the line allows (by more than the tolerance), or
 * absurdly late, is held back, its frame falls back to the host clock, and
 * the next point decides: if it deviates alike, the board stepped and the
 * fit starts a new stretch with the slope it had learnt; if not, the held
 * point was an outlier and is dropped. After a synchronisation, points that
 * arrive late by more than the late tolerance also fall back to the host
 * clock, and a run of them is taken as a step back of the board's clock. The
 * late tolerance follows the scatter of the points the line placed: twice
 * the upper quartile of how much later each came than the lowest of the few
 * placed just before it since the last synchronisation (so that a step the
 * fit did not see counts only once), never below the tolerance. A board
 * whose stamps jitter thus keeps board times across synchronisations.
 *
 * Broken stamps are not learnt. A stamp not after the previous frame's is
 * broken (a board's clock that runs, or steps, goes on from its last stamp),
 * unless it is before it but after the one before (or there is none: the
 * previous one was the first) and the previous one was undecided (held as a
 * possible step forward, or learnt while there was no line to judge it and
 * given no board time): the previous one, ahead of both its neighbours, was
 * then the broken one, and is dropped. While a stretch has no line (the fit settling, or
 * just after a step), nothing judges the points as they come, so before its
 * line is made, the points that lie earlier than the others allow by more
 * than the tolerances and the points' own scatter are dropped: against the
 * slope learnt before, or, before the first slope, against the envelope of
 * the other points. So one stamp that jumped ahead while the fit settled,
 * the very first one included, costs nothing but its own frame.
 *
 * Nothing is allocated: the window is a fixed array. Not thread-safe; the
 * camera's capture thread owns it.
 */
#ifndef LENTIX_CLOCK_RECOVERY_H
#define LENTIX_CLOCK_RECOVERY_H

#include "common.h"

namespace lentix {

struct ClockFitState {
    bool settled = false;        /* board stamps are turned into host time */
    Uint32 points = 0;           /* points in the window */
    Uint32 steps = 0;            /* steps of the board's clock taken */
    Uint32 outliers = 0;         /* points dropped as outliers */
    double drift = 0.0;          /* board rate over host rate minus 1, against the nominal unit */
    double ticksPerSecond = 0.0; /* the stamp's learnt unit; 0 before the fit has a slope */
};

class ClockRecovery {
public:
    /* Points kept; with kMinGapNs between them the window spans seconds. */
    static constexpr int kWindow = 128;
    /* Points of one stretch, and host time they span, before the fit learns a slope. */
    static constexpr int kMinPoints = 12;
    static constexpr Int64 kMinSpanNs = 300000000;
    /* After a step: points of the new stretch before it is trusted with the old slope. */
    static constexpr int kStepPoints = 3;
    /* How far below the line a point may lie, and how far above it after a
     * synchronisation at least, before it is held back. */
    static constexpr Int64 kToleranceNs = 500000;
    /* The lateness of this many of the newest placed points gives the late
     * tolerance after a synchronisation; fewer than kScatterMinPoints give
     * kToleranceNs. */
    static constexpr int kScatterPoints = 64;
    static constexpr int kScatterMinPoints = 8;
    /* Lateness is counted from the lowest of this many placed points before
     * it since the last synchronisation. */
    static constexpr int kRecentPoints = 8;
    /* Later than this is no latency but a step back or a broken stamp. */
    static constexpr Int64 kGrossNs = 2000000000;
    /* Points closer than this in host time share a place in the window (the earliest stays). */
    static constexpr Int64 kMinGapNs = 40000000;

    ClockRecovery() { reset(); }

    /* Forgets everything: a new board or a new open. */
    void reset();

    /* A board stamp and the host time at which it arrived. Returns true with
     * the host time the stamp stands for (never after the arrival) when the
     * fit can tell, false when the frame should keep a host time. */
    bool add(Uint64 stamp, Int64 arrivalNs, Int64* recoveredNs);

    /* The host has just sent the board its time: the board may have stepped. */
    void noteSync();

    ClockFitState state() const;

private:
    struct Point {
        double x; /* stamp minus the stretch's reference stamp */
        double y; /* arrival minus the reference host time, ns */
    };

    double toX(Uint64 stamp) const;
    double toY(Int64 arrivalNs) const;
    double predict(double x) const { return offset_ + slope_ * x; }
    void startStretch(Uint64 stamp, Int64 arrivalNs);
    /* True when p holds the window's last place now (a place of its own,
     * or one it shares as the lower point). */
    bool push(const Point& p);
    static bool isAfter(Uint64 stamp, Uint64 than);
    void refit();
    void fitEnvelope();
    bool envelopeLine(bool secondLowest, double* slope, double* offset) const;
    void dropPoint(int index);
    void takeHeld();
    void dropHeld();
    bool deviates(double residual, bool afterSync) const;
    double lateToleranceNs() const;
    void noteScatter(double residual);
    void dropEarlyOutliers();
    bool spansEnough() const;

    /* Reference of the stretch: the coordinates are relative to it. */
    bool haveRef_ = false;
    Uint64 refStamp_ = 0;
    Int64 refHostNs_ = 0;

    Point window_[kWindow];
    int count_ = 0;
    int head_ = 0;     /* index of the oldest point */
    int unjudged_ = 0; /* points pushed while the stretch had no line */
    double placeOpenedY_ = 0; /* y of the point that opened the last place */

    /* Points held back as a possible step. */
    Uint64 heldStamp_[kStepPoints] = {};
    Int64 heldHost_[kStepPoints] = {};
    int heldCount_ = 0;
    bool heldLate_ = false;

    bool haveLine_ = false;
    bool haveSlope_ = false; /* a slope learnt from a stretch long enough */
    double slope_ = 0.0;     /* ns per tick */
    double offset_ = 0.0;    /* ns at x = 0 */

    bool watchSync_ = false; /* a synchronisation came, no point has confirmed the line since */

    /* The previous frame's stamp, whatever became of it, and the one before
     * that; whether the previous frame's point holds the window's last place,
     * learnt while the stretch had no line. */
    bool haveLastStamp_ = false;
    Uint64 lastStamp_ = 0;
    bool haveStampBefore_ = false;
    Uint64 stampBefore_ = 0;
    bool previousUnjudgedLast_ = false;

    /* Lateness of the newest points the line placed (a ring). */
    double scatter_[kScatterPoints] = {};
    int scatterCount_ = 0;
    int scatterNext_ = 0;
    double recent_[kRecentPoints] = {};
    int recentCount_ = 0;
    int recentNext_ = 0;

    Uint32 steps_ = 0;
    Uint32 outliers_ = 0;
};

}  // namespace lentix

#endif
