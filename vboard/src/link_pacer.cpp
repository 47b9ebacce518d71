/*
 * Keeps the time at which the link next falls idle, moves it on by bytes over rate at each
 * carry(), and returns the caller's own time when unpaced.
 */
#include "link_pacer.hpp"

#include <algorithm>
#include <cstdint>

namespace vboard::detail {

LinkPacer::LinkPacer(const BoardConfig& cfg)
    : rate_(cfg.effectiveLinkRate()), overlap_(cfg.speed == Speed::Super) {}

LinkPacer::Clock::time_point LinkPacer::carry(size_t n, Clock::time_point from) {
    if (!paced()) return from;
    const Clock::time_point start = overlap_ ? from - kCatchUp : Clock::now();
    free_ = std::max(free_, start) +
            std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(n) * 1e9 / rate_));
    return free_;
}

}  // namespace vboard::detail
