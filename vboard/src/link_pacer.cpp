#include "link_pacer.hpp"

#include <algorithm>
#include <cstdint>

namespace vboard::detail {

LinkPacer::LinkPacer(const BoardConfig& cfg) : rate_(cfg.effectiveLinkRate()) {}

LinkPacer::Clock::time_point LinkPacer::carry(size_t n, Clock::time_point from) {
    if (!paced()) return from;
    free_ = std::max(free_, from - kCatchUp) +
            std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(n) * 1e9 / rate_));
    return free_;
}

}  // namespace vboard::detail
