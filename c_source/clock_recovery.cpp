// Clock recovery: the lower-envelope fit of board stamps against host
// arrival times, with steps and outliers (see clock_recovery.h).
#include "clock_recovery.h"

#include <algorithm>
#include <cmath>

namespace lentix {

namespace {

/* Step points must agree with each other this closely. */
constexpr double kConsistentNs = 20e6;
/* The fit looks at the lowest point of at most this many stretches of the
 * window, each of at least kBucketPoints points; a low point this far above
 * the line through the others is left out. */
constexpr int kBuckets = 8;
constexpr int kBucketPoints = 4;
constexpr double kBucketSlackNs = 150e3;
/* The late tolerance after a synchronisation: this quantile of the placed
 * points' lateness, times this factor. */
constexpr double kScatterQuantile = 0.75;
constexpr double kScatterFactor = 2.0;
/* Unjudged points: how many times the points' scatter a point must lie
 * below the others to be dropped as broken (and at least the tolerances). */
constexpr double kEarlyScatterFactor = 4.0;

struct Line {
    double slope;
    double offset;
};

/* Least squares through n points, on centred sums. False when the points
 * share one x. */
template <typename At>
bool leastSquares(int n, At at, Line* line) {
    double mx = 0, my = 0;
    for (int i = 0; i < n; ++i) {
        mx += at(i).first;
        my += at(i).second;
    }
    mx /= n;
    my /= n;
    double sxx = 0, sxy = 0;
    for (int i = 0; i < n; ++i) {
        const double dx = at(i).first - mx;
        sxx += dx * dx;
        sxy += dx * (at(i).second - my);
    }
    if (!(sxx > 0)) return false;
    line->slope = sxy / sxx;
    line->offset = my - line->slope * mx;
    return true;
}

/* The nominal unit nearest to a learnt one: a power of ten or of two. */
double nominalUnit(double ticksPerSecond) {
    double best = 1, bestDistance = INFINITY;
    for (double c = 1; c <= 1e13; c *= 10) {
        const double d = std::fabs(std::log(ticksPerSecond / c));
        if (d < bestDistance) bestDistance = d, best = c;
    }
    for (double c = 2; c <= 1e13; c *= 2) {
        const double d = std::fabs(std::log(ticksPerSecond / c));
        if (d < bestDistance) bestDistance = d, best = c;
    }
    return best;
}

}  // namespace

void ClockRecovery::reset() {
    haveRef_ = false;
    refStamp_ = 0;
    refHostNs_ = 0;
    count_ = 0;
    head_ = 0;
    heldCount_ = 0;
    heldLate_ = false;
    haveLine_ = false;
    haveSlope_ = false;
    slope_ = 0.0;
    offset_ = 0.0;
    watchSync_ = false;
    steps_ = 0;
    outliers_ = 0;
    haveLastStamp_ = false;
    lastStamp_ = 0;
    haveStampBefore_ = false;
    stampBefore_ = 0;
    previousUnjudgedLast_ = false;
    placeOpenedY_ = 0;
    scatterCount_ = 0;
    scatterNext_ = 0;
    recentCount_ = 0;
    recentNext_ = 0;
}

bool ClockRecovery::isAfter(Uint64 stamp, Uint64 than) {
    return static_cast<Int64>(stamp - than) > 0;
}

double ClockRecovery::toX(Uint64 stamp) const {
    return static_cast<double>(static_cast<Int64>(stamp - refStamp_));
}

double ClockRecovery::toY(Int64 arrivalNs) const {
    return static_cast<double>(arrivalNs - refHostNs_);
}

void ClockRecovery::startStretch(Uint64 stamp, Int64 arrivalNs) {
    haveRef_ = true;
    refStamp_ = stamp;
    refHostNs_ = arrivalNs;
    count_ = 0;
    head_ = 0;
    haveLine_ = false;
    unjudged_ = 0;
}

bool ClockRecovery::push(const Point& p) {
    if (count_ > 0) {
        Point& last = window_[(head_ + count_ - 1) % kWindow];
        // Measured from the point that opened the place, so that a place
        // never covers more than kMinGapNs of host time.
        if (p.y - placeOpenedY_ < static_cast<double>(kMinGapNs) && p.x >= last.x) {
            // One place for both: the one lower against the line (or the
            // slope) stands for the floor of the latency.
            if (haveSlope_ && p.y - slope_ * p.x < last.y - slope_ * last.x) {
                last = p;
                return true;
            }
            return false;
        }
    }
    if (count_ == kWindow) {
        head_ = (head_ + 1) % kWindow;
        --count_;
    }
    window_[(head_ + count_) % kWindow] = p;
    ++count_;
    placeOpenedY_ = p.y;
    return true;
}

/* The lower-envelope line through the window's points, from the lowest
 * point of each stretch, or the second lowest (secondLowest: a line that
 * one broken point in a stretch cannot pull). False when the points give no
 * rising line. */
bool ClockRecovery::envelopeLine(bool secondLowest, double* slopeOut, double* offsetOut) const {
    const int n = count_;
    auto at = [this](int i) {
        const Point& p = window_[(head_ + i) % kWindow];
        return std::pair<double, double>(p.x, p.y);
    };
    Line line;
    if (n < 2 || !leastSquares(n, at, &line)) return false;
    // The window in stretches of at least kBucketPoints points: the lowest
    // point of each against the line so far, then a line through those.
    int buckets = n / kBucketPoints;
    if (buckets > kBuckets) buckets = kBuckets;
    if (buckets < 2) buckets = 2;
    double lowX[kBuckets], lowY[kBuckets];
    int lows = 0;
    auto lowLine = [&](int count, Line* out) {
        return leastSquares(
            count, [&](int i) { return std::pair<double, double>(lowX[i], lowY[i]); }, out);
    };
    for (int pass = 0; pass < 2; ++pass) {
        lows = 0;
        for (int b = 0; b < buckets; ++b) {
            const int from = b * n / buckets, to = (b + 1) * n / buckets;
            int best = from, next = -1;
            double bestResidual = INFINITY, nextResidual = INFINITY;
            for (int i = from; i < to; ++i) {
                const auto [x, y] = at(i);
                const double residual = y - (line.offset + line.slope * x);
                if (residual < bestResidual) {
                    next = best, nextResidual = bestResidual;
                    bestResidual = residual, best = i;
                } else if (residual < nextResidual) {
                    nextResidual = residual, next = i;
                }
            }
            if (secondLowest && next >= 0 && std::isfinite(nextResidual)) best = next;
            lowX[lows] = at(best).first;
            lowY[lows] = at(best).second;
            ++lows;
        }
        Line next;
        if (!lowLine(lows, &next)) return false;
        line = next;
    }
    // A stretch whose every point arrived late has a low point above the
    // floor: without it the line follows the others.
    int kept = 0;
    for (int i = 0; i < lows; ++i) {
        if (lowY[i] - (line.offset + line.slope * lowX[i]) > kBucketSlackNs) continue;
        lowX[kept] = lowX[i];
        lowY[kept] = lowY[i];
        ++kept;
    }
    Line trimmed;
    if (kept >= 2 && kept < lows && lowLine(kept, &trimmed)) line = trimmed;
    if (!(line.slope > 0) || !std::isfinite(line.slope)) return false;
    // The line through the low points runs amid them; the latency's floor is
    // their lowest, so the line is moved down onto it.
    double lowest = INFINITY;
    for (int i = 0; i < kept; ++i) {
        lowest = std::min(lowest, lowY[i] - (line.offset + line.slope * lowX[i]));
    }
    if (std::isfinite(lowest)) line.offset += lowest;
    *slopeOut = line.slope;
    *offsetOut = line.offset;
    return true;
}

void ClockRecovery::fitEnvelope() {
    double slope = 0, offset = 0;
    if (!envelopeLine(false, &slope, &offset)) return;
    slope_ = slope;
    offset_ = offset;
    haveSlope_ = true;
    haveLine_ = true;
}

void ClockRecovery::dropPoint(int index) {
    for (int i = index; i + 1 < count_; ++i)
        window_[(head_ + i) % kWindow] = window_[(head_ + i + 1) % kWindow];
    --count_;
    ++outliers_;
    if (index == count_ && count_ > 0) placeOpenedY_ = window_[(head_ + count_ - 1) % kWindow].y;
}

/* The points pushed while the stretch had no line (unjudged) may hold stamps
 * that jumped ahead: they lie earlier than the other points allow.
 *
 * With a slope learnt before (a new stretch after a step), a point further
 * below the median of the points' offsets along it than the tolerances and
 * the upper half's spread (kEarlyScatterFactor times it) allow is dropped;
 * the upper half's, since broken points lie in the lower one.
 *
 * Before the first slope, the points are set against the envelope through
 * the second lowest point of each stretch of the window: a point below it by
 * more than the tolerances and the window's typical distance from it
 * (kEarlyScatterFactor times that) allow is dropped. */
void ClockRecovery::dropEarlyOutliers() {
    const double floor =
        std::max(static_cast<double>(kToleranceNs), lateToleranceNs());
    double values[kWindow];
    if (haveSlope_) {
        for (int i = 0; i < count_; ++i) {
            const Point& p = window_[(head_ + i) % kWindow];
            values[i] = p.y - slope_ * p.x;
        }
        std::nth_element(values, values + count_ / 2, values + count_);
        const double median = values[count_ / 2];
        const int upper = (3 * count_) / 4;
        std::nth_element(values, values + upper, values + count_);
        const double limit =
            median - std::max(floor, kEarlyScatterFactor * (values[upper] - median));
        for (int i = count_ - 1; i >= 0; --i) {
            const Point& p = window_[(head_ + i) % kWindow];
            if (p.y - slope_ * p.x < limit) dropPoint(i);
        }
        return;
    }
    // Before the first slope: against the envelope through the second lowest
    // point of each stretch, which one broken point in a stretch cannot
    // pull, a broken point lies far below, a good one at most by how much
    // lower than the second its stretch's lowest point is.
    if (count_ < kMinPoints / 2) return;
    double slope = 0, offset = 0;
    if (!envelopeLine(true, &slope, &offset)) return;
    double lateness[kWindow];
    for (int i = 0; i < count_; ++i) {
        const Point& p = window_[(head_ + i) % kWindow];
        values[i] = p.y - (offset + slope * p.x);
        lateness[i] = std::fabs(values[i]);
    }
    std::nth_element(lateness, lateness + count_ / 2, lateness + count_);
    const double limit = -std::max(floor, kEarlyScatterFactor * lateness[count_ / 2]);
    for (int i = count_ - 1; i >= 0; --i) {
        if (values[i] < limit) dropPoint(i);
    }
}

bool ClockRecovery::spansEnough() const {
    if (count_ < kMinPoints) return false;
    const Point& first = window_[head_];
    const Point& last = window_[(head_ + count_ - 1) % kWindow];
    return last.y - first.y >= static_cast<double>(kMinSpanNs);
}

void ClockRecovery::refit() {
    haveLine_ = false;
    const bool canStep = haveSlope_ && count_ >= kStepPoints;
    if (unjudged_ > 0 && (canStep || spansEnough())) dropEarlyOutliers();
    if (spansEnough()) {
        fitEnvelope();
        if (haveLine_) {
            unjudged_ = 0;
            return;
        }
    }
    // A new stretch after a step: the slope learnt before, and the lowest
    // point of the stretch for the offset.
    if (haveSlope_ && count_ >= kStepPoints) {
        double low = INFINITY;
        for (int i = 0; i < count_; ++i) {
            const Point& p = window_[(head_ + i) % kWindow];
            const double o = p.y - slope_ * p.x;
            if (o < low) low = o;
        }
        offset_ = low;
        haveLine_ = true;
        unjudged_ = 0;
    }
}

/* Held points that turned out to be no step: early ones and absurdly late
 * ones were outliers, the others were latency and belong to the line. */
void ClockRecovery::takeHeld() {
    if (heldCount_ == 0) return;
    for (int i = 0; i < heldCount_; ++i) {
        const Point p{toX(heldStamp_[i]), toY(heldHost_[i])};
        if (heldLate_ && p.y - predict(p.x) <= static_cast<double>(kGrossNs)) {
            push(p);
        } else {
            ++outliers_;
        }
    }
    heldCount_ = 0;
}

/* Held points that a later stamp showed broken: a board's clock that stepped
 * forward does not go back behind its new time. */
void ClockRecovery::dropHeld() {
    outliers_ += static_cast<Uint32>(heldCount_);
    heldCount_ = 0;
}

void ClockRecovery::noteScatter(double residual) {
    if (recentCount_ == kRecentPoints) {
        const double low = *std::min_element(recent_, recent_ + recentCount_);
        scatter_[scatterNext_] = residual - low;
        scatterNext_ = (scatterNext_ + 1) % kScatterPoints;
        if (scatterCount_ < kScatterPoints) ++scatterCount_;
    }
    recent_[recentNext_] = residual;
    recentNext_ = (recentNext_ + 1) % kRecentPoints;
    if (recentCount_ < kRecentPoints) ++recentCount_;
}

double ClockRecovery::lateToleranceNs() const {
    const double floor = static_cast<double>(kToleranceNs);
    if (scatterCount_ < kScatterMinPoints) return floor;
    double values[kScatterPoints];
    std::copy(scatter_, scatter_ + scatterCount_, values);
    const int k = static_cast<int>(kScatterQuantile * (scatterCount_ - 1));
    std::nth_element(values, values + k, values + scatterCount_);
    return std::max(floor, kScatterFactor * values[k]);
}

bool ClockRecovery::deviates(double residual, bool afterSync) const {
    if (residual < -static_cast<double>(kToleranceNs)) return true;
    if (residual > static_cast<double>(kGrossNs)) return true;
    return afterSync && residual > lateToleranceNs();
}

bool ClockRecovery::add(Uint64 stamp, Int64 arrivalNs, Int64* recoveredNs) {
    const bool previousUnjudgedLast = previousUnjudgedLast_;
    previousUnjudgedLast_ = false;
    if (haveLastStamp_ && !isAfter(stamp, lastStamp_)) {
        // Not after the previous stamp: this one is broken (a repeat, or one
        // that went back), unless it is before it and after the one before the
        // previous (or there is none), and the previous one is still
        // undecided (held as a step forward, or learnt without a line and
        // given no board time): then the previous one lies ahead of its
        // neighbours and was the broken one (a board's clock that steps
        // forward runs on from there).
        const bool previousHeldAhead =
            heldCount_ > 0 && !heldLate_ && heldStamp_[heldCount_ - 1] == lastStamp_;
        const bool previousAheadOfBoth = stamp != lastStamp_ &&
                                         (!haveStampBefore_ || isAfter(stamp, stampBefore_));
        if (!previousAheadOfBoth || !(previousHeldAhead || previousUnjudgedLast)) {
            stampBefore_ = lastStamp_;
            haveStampBefore_ = true;
            lastStamp_ = stamp;
            ++outliers_;
            return false;
        }
        if (previousHeldAhead) {
            dropHeld();
        } else {
            dropPoint(count_ - 1);
        }
        lastStamp_ = stamp;
    } else {
        if (haveLastStamp_) {
            stampBefore_ = lastStamp_;
            haveStampBefore_ = true;
        }
        haveLastStamp_ = true;
        lastStamp_ = stamp;
    }
    if (!haveRef_) startStretch(stamp, arrivalNs);
    const Point p{toX(stamp), toY(arrivalNs)};

    if (haveLine_) {
        const double residual = p.y - predict(p.x);
        if (deviates(residual, watchSync_)) {
            const bool late = residual > 0;
            if (heldCount_ > 0) {
                const double first = toY(heldHost_[0]) - predict(toX(heldStamp_[0]));
                if (heldLate_ != late || std::fabs(residual - first) > kConsistentNs) takeHeld();
            }
            heldStamp_[heldCount_] = stamp;
            heldHost_[heldCount_] = arrivalNs;
            ++heldCount_;
            heldLate_ = late;
            // A step forward shows in two early points; a step back only in a
            // run of late ones, since one late point may be latency.
            if (heldCount_ >= (late ? kStepPoints : 2)) {
                ++steps_;
                const int n = heldCount_;
                heldCount_ = 0;
                watchSync_ = false;
                startStretch(heldStamp_[0], heldHost_[0]);
                for (int i = 0; i < n; ++i) push({toX(heldStamp_[i]), toY(heldHost_[i])});
                unjudged_ = n;
                refit();
            }
            return false;
        }
        takeHeld();
        watchSync_ = false;
        noteScatter(residual);
    } else {
        ++unjudged_;
    }

    const bool judged = haveLine_;
    const bool pushed = push(p);
    refit();
    // Still in the last place after the refit (which may drop points).
    if (pushed && !judged && count_ > 0) {
        const Point& last = window_[(head_ + count_ - 1) % kWindow];
        previousUnjudgedLast_ = last.x == p.x && last.y == p.y;
    }
    if (!haveLine_) return false;
    const double residual = p.y - predict(p.x);
    if (residual < -static_cast<double>(kToleranceNs) || residual > static_cast<double>(kGrossNs))
        return false;
    const double recovered = predict(p.x) + static_cast<double>(refHostNs_);
    const double arrival = static_cast<double>(arrivalNs);
    *recoveredNs = static_cast<Int64>(std::llround(recovered < arrival ? recovered : arrival));
    // Placed: its time is given out, so it is no longer undecided.
    previousUnjudgedLast_ = false;
    return true;
}

void ClockRecovery::noteSync() {
    if (haveLine_) watchSync_ = true;
    recentCount_ = 0;
    recentNext_ = 0;
}

ClockFitState ClockRecovery::state() const {
    ClockFitState s;
    s.settled = haveLine_;
    s.points = static_cast<Uint32>(count_);
    s.steps = steps_;
    s.outliers = outliers_;
    if (haveSlope_) {
        s.ticksPerSecond = 1e9 / slope_;
        s.drift = s.ticksPerSecond / nominalUnit(s.ticksPerSecond) - 1.0;
    }
    return s;
}

}  // namespace lentix
