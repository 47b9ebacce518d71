// lentixsrc: frame times.
//
// The library gives every frame its time on CLOCK_REALTIME and
// CLOCK_MONOTONIC (recovered from the board's stamp where it has one);
// GstSystemClock counts CLOCK_MONOTONIC by default, so the frame's monotonic
// time is its pipeline clock time. Another clock (a network clock, an audio
// sink's) is read at the same moment as CLOCK_MONOTONIC and the frame's age
// carried over.
#include "frame_time.h"

#include <time.h>

#include <cstring>

/* Until every library in use has it, the frame time is looked up at run time.
 * Without it, the frame's own time is taken where it reads as a host clock
 * time in 100 ns units: since 1970 (the host clock of the header-framed
 * stream) or since 1601 (the stamp of a board synchronised to the host's UTC
 * time), else the time the element took the frame. */
#pragma weak Lentix_getFrameTime

namespace {

gint64 nowNs(clockid_t id) {
    struct timespec ts;
    clock_gettime(id, &ts);
    return (gint64)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

}  // namespace

void lentix_frame_stamp(LentixHandle handle, const LentixOutData* frame, LentixFrameTime* out) {
    memset(out, 0, sizeof *out);
    if (&Lentix_getFrameTime != nullptr &&
        Lentix_getFrameTime(handle, frame, out) == USB_CAMERA_NO_ERROR) {
        return;
    }
    const gint64 realNow = nowNs(CLOCK_REALTIME);
    const gint64 monoNow = nowNs(CLOCK_MONOTONIC);
    out->u32Source = LENTIX_TIME_HOST;
    out->s64RealtimeNs = realNow;
    out->s64MonotonicNs = monoNow;
    if (frame == nullptr) return;
    constexpr Uint64 k1601To1970 = 116444736000000000ull; /* 100 ns units */
    Uint64 units = frame->u64Time;
    if (units >= k1601To1970) units -= k1601To1970;
    if (units == 0 || units > (Uint64)G_MAXINT64 / 100) return;
    const gint64 stamped = (gint64)units * 100;
    if (stamped > realNow || realNow - stamped > 10 * (gint64)GST_SECOND) return;
    out->s64RealtimeNs = stamped;
    out->s64MonotonicNs = monoNow - (realNow - stamped);
}

GstClockTime lentix_clock_time_at(GstClock* clock, gint64 monotonicNs) {
    if (GST_IS_SYSTEM_CLOCK(clock)) {
        GstClockType type = GST_CLOCK_TYPE_MONOTONIC;
        g_object_get(clock, "clock-type", &type, nullptr);
        if (type == GST_CLOCK_TYPE_MONOTONIC) return (GstClockTime)monotonicNs;
    }
    const GstClockTime clockNow = gst_clock_get_time(clock);
    const gint64 age = nowNs(CLOCK_MONOTONIC) - monotonicNs;
    if (age <= 0) return clockNow;
    return (GstClockTime)age >= clockNow ? 0 : clockNow - (GstClockTime)age;
}
