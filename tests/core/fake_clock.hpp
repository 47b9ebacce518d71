/*
 * A stand-in for the system's real-time clock inside a test program. The
 * program defines clock_gettime itself, so the camera library's clock reads
 * come here; every clock but CLOCK_REALTIME, and CLOCK_REALTIME while no
 * fake is set, read the kernel's clocks.
 */
#ifndef LENTIX_TESTS_FAKE_CLOCK_HPP
#define LENTIX_TESTS_FAKE_CLOCK_HPP

#include <cstdint>

namespace fakeclock {

/* CLOCK_REALTIME reads as the real time plus offsetNs. */
void shiftBy(int64_t offsetNs);
/* CLOCK_REALTIME reads exactly this time. */
void stopAt(int64_t seconds, int64_t nanoseconds);
/* CLOCK_REALTIME cannot be read (EINVAL). */
void fail();
/* CLOCK_REALTIME is the real time again. */
void restore();

/* Restores the real clock when the test ends, whichever way it ends. */
struct Guard {
    Guard() = default;
    ~Guard() { restore(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

}  // namespace fakeclock

#endif
