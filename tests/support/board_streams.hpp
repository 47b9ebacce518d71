// Virtual-board streams for the tests that stream through the library: the
// board's stream at a rate the sanitizer builds keep up with, a board with a
// given stream, and a bounded wait.
#ifndef LENTIX_TESTS_BOARD_STREAMS_HPP
#define LENTIX_TESTS_BOARD_STREAMS_HPP

#include <chrono>
#include <cstdint>
#include <thread>

#include "time_scale.hpp"
#include "vboard/fixture.hpp"

namespace test_support {

/* Sanitizers slow the library and the byte checks several times over; the
 * boards send slower for them, so that a reader that checks every byte keeps
 * up. */
#if defined(__SANITIZE_THREAD__)
constexpr double kRateScale = 0.05;
#elif defined(__SANITIZE_ADDRESS__)
constexpr double kRateScale = 0.2;
#else
constexpr double kRateScale = 1.0;
#endif

/* A stream of w x h x bpp frames in format f at fps (times kRateScale). */
inline vboard::StreamConfig stream(uint32_t w, uint32_t h, uint8_t bpp, vboard::Format f,
                                   double fps = 100) {
    vboard::StreamConfig s;
    s.width = w;
    s.height = h;
    s.bytesPerPixel = bpp;
    s.format = f;
    s.fps = fps * kRateScale;
    return s;
}

inline vboard::BoardConfig withStream(vboard::BoardConfig b, const vboard::StreamConfig& s) {
    b.stream = s;
    return b;
}

/* Waits until pred holds, for at most limit (times the tests' time scale). */
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + scaled(limit);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace test_support

#endif
