// The board's clock and its record of frame ends (board_clock.hpp), and the
// Board methods that read the record.
#include "board_clock.hpp"

#include <algorithm>
#include <cmath>

namespace vboard {

namespace detail {

namespace {

constexpr int64_t kNsPerSecond = 1000000000;
/* 1601-01-01 in seconds since 1970-01-01, and the host UTC time's ticks a second. */
constexpr int64_t k1601UnixSeconds = -11644473600LL;
constexpr int64_t kUtcTicksPerSecond = 10000000;

// C++ division truncates toward zero, so an inexact quotient of mixed signs is lowered by one.
// With a positive divisor the remainder is then never negative: -1 ns over a second gives -1,
// leaving 999999999 ns.
int64_t floorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

}  // namespace

// Times are split into seconds and nanoseconds so that four centuries (1601
// to now) in nanoseconds, which pass 64 bits, never appear; stamps wrap at
// 2^64 as the board's would.
BoardClock::BoardClock(const ClockConfig& clock, TimePoint created, int64_t createdRealtimeNs)
    : config_(clock), created_(created) {
    driftPpb_ = static_cast<int64_t>(std::llround(clock.driftPpm * 1000.0));
    jitterNs_ = static_cast<int64_t>(std::llround(clock.jitterUs * 1000.0));
    // The offset enters base_ in both modes. A stepping clock therefore starts from the offset
    // alone and loses it at the first sync, which replaces base_ outright.
    int64_t base = toTicks(0, static_cast<int64_t>(std::llround(clock.offsetMs * 1e6)));
    if (clock.mode == ClockConfig::Mode::Free) {
        const int64_t seconds = floorDiv(createdRealtimeNs, kNsPerSecond);
        base +=
            toTicks(seconds - clock.originUnixSeconds, createdRealtimeNs - seconds * kNsPerSecond);
    }
    base_.store(base, std::memory_order_relaxed);
}

// Floors to whole ticks after bringing nanoseconds into 0 to 999999999, so the second product is
// never negative. At 10000000 ticks a second, (0, -1) becomes -1 s and 999999999 ns: -10000000 +
// 9999999 = -1.
int64_t BoardClock::toTicks(int64_t seconds, int64_t nanoseconds) const {
    const uint64_t tps = config_.ticksPerSecond;
    const int64_t whole = floorDiv(nanoseconds, kNsPerSecond);
    seconds += whole;
    nanoseconds -= whole * kNsPerSecond;
    return static_cast<int64_t>(static_cast<uint64_t>(seconds) * tps +
                                static_cast<uint64_t>(nanoseconds) * tps / kNsPerSecond);
}

int64_t BoardClock::counter(TimePoint t) const {
    const int64_t elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(t - created_).count();
    // Only the drift correction goes through double; the nominal count stays an exact integer. At
    // 100 ppm driftPpb_ is 100000, so 10000000 nominal ticks gain 1000.
    const int64_t nominal = toTicks(0, elapsed);
    return nominal + static_cast<int64_t>(std::llround(static_cast<double>(nominal) *
                                                       static_cast<double>(driftPpb_) * 1e-9));
}

uint64_t BoardClock::read(TimePoint t) const {
    // Added unsigned because signed overflow would be undefined, whereas this wraps at 2^64.
    return static_cast<uint64_t>(base_.load(std::memory_order_relaxed)) +
           static_cast<uint64_t>(counter(t));
}

uint64_t BoardClock::stamp(TimePoint t) {
    if (jitterNs_ == 0) return read(t);
    // The jitter moves the instant that is read, by up to jitterNs_ either way, so two close
    // stamps can come out in reverse order. Each draw advances rng_, which has no lock of its own.
    std::uniform_int_distribution<int64_t> jitter(-jitterNs_, jitterNs_);
    return read(t + std::chrono::nanoseconds(jitter(rng_)));
}

void BoardClock::sync(int64_t c0, int64_t u0) {
    if (config_.mode != ClockConfig::Mode::Step) return;
    const int64_t seconds = floorDiv(u0, kUtcTicksPerSecond);
    const int64_t nanoseconds =
        (u0 - seconds * kUtcTicksPerSecond) * (kNsPerSecond / kUtcTicksPerSecond);
    // Chooses base_ so that a read at counter value c0 gives u0 in the clock's own unit and
    // origin. With a 1970 origin and u0 = 116444736000000000, the seconds cancel to 0 and base_
    // becomes -c0.
    base_.store(static_cast<int64_t>(
                    static_cast<uint64_t>(toTicks(seconds + k1601UnixSeconds -
                                                      config_.originUnixSeconds,
                                                  nanoseconds)) -
                    static_cast<uint64_t>(c0)),
                std::memory_order_relaxed);
}

void FrameEndLog::add(const FrameEnd& end) {
    std::lock_guard<std::mutex> g(mu_);
    ends_.push_back(end);
    if (ends_.size() > kKept) ends_.pop_front();
}

std::vector<FrameEnd> FrameEndLog::all() const {
    std::lock_guard<std::mutex> g(mu_);
    return std::vector<FrameEnd>(ends_.begin(), ends_.end());
}

std::optional<FrameEnd> FrameEndLog::find(uint64_t frame) const {
    std::lock_guard<std::mutex> g(mu_);
    // Searches from the newest end, so if a frame number was recorded twice the later record is
    // returned.
    for (auto it = ends_.rbegin(); it != ends_.rend(); ++it) {
        if (it->frame == frame) return *it;
    }
    return std::nullopt;
}

}  // namespace detail

std::vector<FrameEnd> Board::frameEnds() const {
    // Without a log the result is the same as for an empty one, so a caller can't tell the two
    // apart.
    const auto& log = config().frameEndLog;
    return log ? log->all() : std::vector<FrameEnd>();
}

std::optional<FrameEnd> Board::frameEnd(uint64_t n) const {
    const auto& log = config().frameEndLog;
    return log ? log->find(n) : std::nullopt;
}

}  // namespace vboard
