// The factor by which the tests stretch their wall-clock bounds: the limits
// that catch a hang, or a wait that must end soon, hold on a slow or loaded
// machine when they are multiplied by it.
//
// The factor is the build's own (LENTIX_TEST_BUILD_TIME_SCALE, given by
// cmake/LentixTesting.cmake: the sanitizers and qemu-user run the programs
// several times slower) times LENTIX_TEST_TIME_SCALE from the environment, a
// positive number (default 1). Bounds that a result must not fall below (a
// timeout that must not end early) and the durations the tests ask for
// (a stream of 2.5 s) are not scaled.
#ifndef LENTIX_TESTS_TIME_SCALE_HPP
#define LENTIX_TESTS_TIME_SCALE_HPP

#include <chrono>
#include <cstdlib>

#ifndef LENTIX_TEST_BUILD_TIME_SCALE
#define LENTIX_TEST_BUILD_TIME_SCALE 1
#endif

namespace test_support {

/* LENTIX_TEST_TIME_SCALE, or 1 where it is unset or not a positive number. */
inline double environmentTimeScale() {
    const char* text = std::getenv("LENTIX_TEST_TIME_SCALE");
    if (text == nullptr || *text == '\0') return 1.0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(value > 0)) return 1.0;
    return value;
}

inline double timeScale() {
    static const double scale = LENTIX_TEST_BUILD_TIME_SCALE * environmentTimeScale();
    return scale;
}

/* A bound stretched by timeScale(), in milliseconds (at least 1 ms). */
template <typename Rep, typename Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> bound) {
    const double ms = std::chrono::duration<double, std::milli>(bound).count() * timeScale();
    return std::chrono::milliseconds(ms < 1 ? 1 : static_cast<std::chrono::milliseconds::rep>(ms));
}

}  // namespace test_support

#endif
