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
}

void ClockRecovery::push(const Point& p) {
    if (count_ > 0) {
        Point& last = window_[(head_ + count_ - 1) % kWindow];
        if (p.y - last.y < static_cast<double>(kMinGapNs) && p.x >= last.x) {
            // One place for both: the one lower against the line (or the
            // slope) stands for the floor of the latency.
            if (haveSlope_ && p.y - slope_ * p.x < last.y - slope_ * last.x) last = p;
            return;
        }
    }
    if (count_ == kWindow) {
        head_ = (head_ + 1) % kWindow;
        --count_;
    }
    window_[(head_ + count_) % kWindow] = p;
    ++count_;
}

void ClockRecovery::fitEnvelope() {
    auto at = [this](int i) {
        const Point& p = window_[(head_ + i) % kWindow];
        return std::pair<double, double>(p.x, p.y);
    };
    Line line;
    if (!leastSquares(count_, at, &line)) return;
    // The window in stretches of at least kBucketPoints points: the lowest
    // point of each against the line so far, then a line through those.
    int buckets = count_ / kBucketPoints;
    if (buckets > kBuckets) buckets = kBuckets;
    if (buckets < 2) buckets = 2;
    double lowX[kBuckets], lowY[kBuckets];
    int lows = 0;
    auto lowLine = [&](int n, Line* out) {
        return leastSquares(
            n, [&](int i) { return std::pair<double, double>(lowX[i], lowY[i]); }, out);
    };
    for (int pass = 0; pass < 2; ++pass) {
        lows = 0;
        for (int b = 0; b < buckets; ++b) {
            const int from = b * count_ / buckets, to = (b + 1) * count_ / buckets;
            int best = from;
            double bestResidual = INFINITY;
            for (int i = from; i < to; ++i) {
                const auto [x, y] = at(i);
                const double residual = y - (line.offset + line.slope * x);
                if (residual < bestResidual) bestResidual = residual, best = i;
            }
            lowX[lows] = at(best).first;
            lowY[lows] = at(best).second;
            ++lows;
        }
        Line next;
        if (!lowLine(lows, &next)) return;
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
    if (!(line.slope > 0) || !std::isfinite(line.slope)) return;
    // The line through the low points runs amid them; the latency's floor is
    // their lowest, so the line is moved down onto it.
    double lowest = INFINITY;
    for (int i = 0; i < kept; ++i) {
        lowest = std::min(lowest, lowY[i] - (line.offset + line.slope * lowX[i]));
    }
    if (std::isfinite(lowest)) line.offset += lowest;
    slope_ = line.slope;
    offset_ = line.offset;
    haveSlope_ = true;
    haveLine_ = true;
}

void ClockRecovery::refit() {
    haveLine_ = false;
    if (count_ >= kMinPoints) {
        const Point& first = window_[head_];
        const Point& last = window_[(head_ + count_ - 1) % kWindow];
        if (last.y - first.y >= static_cast<double>(kMinSpanNs)) {
            fitEnvelope();
            if (haveLine_) return;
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

bool ClockRecovery::deviates(double residual, bool afterSync) const {
    if (residual < -static_cast<double>(kToleranceNs)) return true;
    if (residual > static_cast<double>(kGrossNs)) return true;
    return afterSync && residual > static_cast<double>(kToleranceNs);
}

bool ClockRecovery::add(Uint64 stamp, Int64 arrivalNs, Int64* recoveredNs) {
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
                refit();
            }
            return false;
        }
        takeHeld();
        watchSync_ = false;
    }

    push(p);
    refit();
    if (!haveLine_) return false;
    const double residual = p.y - predict(p.x);
    if (residual < -static_cast<double>(kToleranceNs) || residual > static_cast<double>(kGrossNs))
        return false;
    const double recovered = predict(p.x) + static_cast<double>(refHostNs_);
    const double arrival = static_cast<double>(arrivalNs);
    *recoveredNs = static_cast<Int64>(std::llround(recovered < arrival ? recovered : arrival));
    return true;
}

void ClockRecovery::noteSync() {
    if (haveLine_) watchSync_ = true;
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
