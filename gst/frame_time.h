/* lentixsrc: a frame's time on the host clocks, and on the pipeline clock. */
#ifndef GST_LENTIX_FRAME_TIME_H
#define GST_LENTIX_FRAME_TIME_H

#include <gst/gst.h>

#include "lentix_frame_time.h"

/* The frame's time as the library recovered it. */
void lentix_frame_stamp(LentixHandle handle, const LentixOutData* frame, LentixFrameTime* out);

/* The pipeline clock's time at the instant monotonicNs of CLOCK_MONOTONIC.
 * A monotonic system clock reads CLOCK_MONOTONIC itself; any other clock is
 * sampled together with CLOCK_MONOTONIC and the distance carried over. */
GstClockTime lentix_clock_time_at(GstClock* clock, gint64 monotonicNs);

#endif
