// The board's clock (ClockConfig): one drifting oscillator behind the timer
// counter that request 0xB0 reads and the stamps of the marker packets, and
// the record of frame ends that a test compares recovered times with. Not
// thread-safe apart from the record: the board model's owner serialises
// calls into the clock.
#ifndef VBOARD_BOARD_CLOCK_HPP
#define VBOARD_BOARD_CLOCK_HPP

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "vboard/vboard.hpp"

namespace vboard::detail {

class BoardClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    BoardClock(const ClockConfig& clock, TimePoint created, int64_t createdRealtimeNs);

    /* The counter: ticks since the board's creation at the oscillator's rate. */
    int64_t counter(TimePoint t) const;
    /* The clock as the board reads it, without and with the stamp's jitter. */
    uint64_t read(TimePoint t) const;
    uint64_t stamp(TimePoint t);
    /* Request 0xB1: the counter value c0 the host read and its UTC time u0
     * (100 ns units since 1601). A stepping clock takes it. */
    void sync(int64_t c0, int64_t u0);

private:
    int64_t toTicks(int64_t seconds, int64_t nanoseconds) const;

    ClockConfig config_;
    TimePoint created_;
    int64_t driftPpb_ = 0;
    // The stamp at counter 0. A sync request (under the board's lock) moves it
    // while the stream thread stamps a frame's end with the lock released.
    std::atomic<int64_t> base_{0};
    int64_t jitterNs_ = 0;
    std::mt19937_64 rng_{0x6c656e746978ULL};
};

class FrameEndLog {
public:
    static constexpr size_t kKept = 100000;

    void add(const FrameEnd& end);
    std::vector<FrameEnd> all() const;
    std::optional<FrameEnd> find(uint64_t frame) const;

private:
    mutable std::mutex mu_;
    std::deque<FrameEnd> ends_;
};

}  // namespace vboard::detail

#endif
