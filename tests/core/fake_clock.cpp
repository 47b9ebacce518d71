// Built with 64-bit time like the library's clock reader: where time_t is 32
// bits, the library reads the clock through the 64-bit entry point, and this
// definition takes that name too.
#define _FILE_OFFSET_BITS 64
#define _TIME_BITS 64
#include "fake_clock.hpp"

#include <errno.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace {

enum Mode { kReal, kShifted, kStopped, kFailing };

// The setters and the clock reads may run on different threads, hence atomics.
std::atomic<int> g_mode{kReal};
std::atomic<int64_t> g_offsetNs{0};
std::atomic<int64_t> g_seconds{0};
std::atomic<int64_t> g_nanoseconds{0};

constexpr int64_t kNsPerSecond = 1000000000;

}  // namespace

namespace fakeclock {

void shiftBy(int64_t offsetNs) {
    g_offsetNs.store(offsetNs);
    // The mode is stored last, so a reader that sees kShifted also finds the offset in place.
    // stopAt keeps the same order.
    g_mode.store(kShifted);
}

void stopAt(int64_t seconds, int64_t nanoseconds) {
    g_seconds.store(seconds);
    g_nanoseconds.store(nanoseconds);
    g_mode.store(kStopped);
}

void fail() {
    g_mode.store(kFailing);
}

void restore() {
    g_mode.store(kReal);
}

}  // namespace fakeclock

extern "C" int clock_gettime(clockid_t clock, struct timespec* ts) {
    // Other clocks are treated as kReal whatever fake is set, so waits and timeouts on the
    // monotonic clock go on as usual.
    const int mode = clock == CLOCK_REALTIME ? g_mode.load() : kReal;
    if (mode == kFailing) {
        errno = EINVAL;
        return -1;
    }
    if (mode == kStopped) {
        ts->tv_sec = static_cast<time_t>(g_seconds.load());
        ts->tv_nsec = static_cast<long>(g_nanoseconds.load());
        return 0;
    }
#ifdef SYS_clock_gettime64
    // Asks the kernel directly, because a call to clock_gettime would come back to this function.
    const long rc = syscall(SYS_clock_gettime64, clock, ts);
#else
    const long rc = syscall(SYS_clock_gettime, clock, ts);
#endif
    if (rc != 0 || mode != kShifted) return static_cast<int>(rc);
    // Adds in nanoseconds and splits again, so that a carry reaches the seconds: 10.9 s shifted by
    // 0.2 s gives 11 s and 100000000 ns.
    const int64_t ns =
        static_cast<int64_t>(ts->tv_sec) * kNsPerSecond + ts->tv_nsec + g_offsetNs.load();
    ts->tv_sec = static_cast<time_t>(ns / kNsPerSecond);
    ts->tv_nsec = static_cast<long>(ns % kNsPerSecond);
    return 0;
}
