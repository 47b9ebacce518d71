// Link pacing: a transfer completes no sooner than the link could have
// carried its bytes. About 40 MB/s on a high-speed link; at SuperSpeed what a
// USB 3 Gen 1 link sustains with a board's bulk stream (380 MB/s) unless the
// board's description sets another rate; rate 0 does not pace at all.
#ifndef VBOARD_LINK_PACER_HPP
#define VBOARD_LINK_PACER_HPP

#include <chrono>
#include <cstddef>

#include "vboard/vboard.hpp"

namespace vboard::detail {

class LinkPacer {
public:
    using Clock = std::chrono::steady_clock;

    explicit LinkPacer(const BoardConfig& cfg);

    double rate() const { return rate_; }  // bytes per second, 0: unpaced
    bool paced() const { return rate_ > 0; }
    // The link carries n more bytes whose copy began at `from`; returns when
    // it is done with them. At SuperSpeed the copy overlaps the link and time
    // the link lost to a late sender (up to kCatchUp) is made up, as the
    // board's buffer would: there the copy and a wake-up are a large part of
    // a transfer's link time. At high speed the link time counts from the end
    // of the copy, so a board is never faster than USB 2.0 lets it be, also
    // on a slow host.
    Clock::time_point carry(size_t n, Clock::time_point from);
    static constexpr std::chrono::milliseconds kCatchUp{2};

private:
    double rate_;
    bool overlap_;  // SuperSpeed: the copy overlaps the link, late time is made up
    Clock::time_point free_{};
};

}  // namespace vboard::detail

#endif
