/*
 * Frame times on the host's clocks.
 *
 * Every frame that the frame store hands out has a time on the host's
 * CLOCK_REALTIME and the same instant on CLOCK_MONOTONIC, in nanoseconds,
 * with the source it came from:
 *
 *   LENTIX_TIME_BOARD  the board stamped the frame; its stamp is turned into
 *                      host time by a running fit of board time against host
 *                      arrival time (offset and drift, outliers rejected);
 *   LENTIX_TIME_HOST   the host clock, read when the frame began or, where the
 *                      board wrote no stamp or the fit has not settled yet,
 *                      when the frame arrived.
 *
 * These functions are additions beside the C interface of LentixLib.h; they
 * change none of its functions or records, and u64Time of LentixOutData keeps
 * its raw value.
 */
#ifndef LENTIX_FRAME_TIME_H
#define LENTIX_FRAME_TIME_H

#include "LentixLib.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LENTIX_TIME_NONE = 0,  /* no time: not a frame of this camera's store */
    LENTIX_TIME_HOST = 1,  /* the host clock */
    LENTIX_TIME_BOARD = 2  /* the board's stamp, recovered onto the host clock */
} LentixTimeSource;

/* One frame's time and place in the stream. */
typedef struct {
    Int64 s64RealtimeNs;  /* CLOCK_REALTIME, nanoseconds since 1970-01-01 UTC */
    Int64 s64MonotonicNs; /* the same instant on CLOCK_MONOTONIC, nanoseconds */
    Uint32 u32Source;     /* LentixTimeSource */
    Uint32 u32HasCounter; /* 1 where the stream carries the board's frame counter */
    Uint32 u32Counter;    /* the board's frame counter (16 bits on marker-framed streams) */
    Uint32 u32Lost;       /* frames lost just before this one, as the counter shows (below) */
    Uint64 u64Sequence;   /* frames committed to the store since the camera was opened */
} LentixFrameTime;

/* u32Lost counts the frames between this frame's counter and the counter of
 * the frame before it that the reader was given (a frame overwritten in a
 * full store is lost too): the counter's forward distance less one, across
 * its wrap from 65535 to 0. The first frame of each stream (each
 * Lentix_beginCaptureImage) counts from none: 0. A counter that did not move
 * on, went back (by up to half its range, 32768), or went to 0 from anything
 * but 65535, was restarted by the board: 0 lost, and the count goes on from
 * that counter. (A loss that ends exactly on 0, across the wrap, reads so
 * too.) */

/* The time of a frame that Lentix_readImage or Lentix_getSingleFrame handed
 * out and that has not been released yet; a null frame means the frame that
 * Lentix_readImage would hand out now (the oldest held). USB_CAMERA_NO_ERROR,
 * or USB_CAMERA_READ_EMPTY_ERROR when there is no such frame (*pstTime is
 * then zeroed, with source LENTIX_TIME_NONE). */
LENTIX_API Uint32 Lentix_getFrameTime(LentixHandle useHandle, const LentixOutData* pstFrameData,
                                      LentixFrameTime* pstTime);

/* The state of the clock fit, for diagnostics and tests. */
typedef struct {
    Uint32 u32Settled;    /* 1 once board stamps are turned into host time */
    Uint32 u32Points;     /* points in the fit now */
    Uint32 u32Steps;      /* steps of the board's clock taken by the fit */
    Uint32 u32Outliers;   /* points rejected as outliers */
    double f64Drift;      /* board clock rate over host clock rate, minus 1 */
    double f64TicksPerSecond; /* the board stamp's learnt unit */
} LentixClockState;

LENTIX_API Uint32 Lentix_getClockState(LentixHandle useHandle, LentixClockState* pstState);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LENTIX_FRAME_TIME_H */
