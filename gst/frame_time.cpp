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

namespace {

gint64 nowNs(clockid_t id) {
    struct timespec ts;
    clock_gettime(id, &ts);
    return (gint64)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

}  // namespace

void lentix_frame_stamp(LentixHandle handle, const LentixOutData* frame, LentixFrameTime* out) {
    memset(out, 0, sizeof *out);
    if (Lentix_getFrameTime(handle, frame, out) == USB_CAMERA_NO_ERROR) return;
    /* Not a held frame of the store: the time the element took it. */
    out->u32Source = LENTIX_TIME_HOST;
    out->s64RealtimeNs = nowNs(CLOCK_REALTIME);
    out->s64MonotonicNs = nowNs(CLOCK_MONOTONIC);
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
