/*
 * The library's account of why no frame comes (Lentix_streamReason), told by
 * the commands that stream (stream, snap): one line about the board with the
 * library's sentence and, where the frames that arrived fit another geometry
 * (the statistics' fit), the tool's options that set it:
 *   lentix: board 0: no frame for 3.0 s: ...; 1920x1080 at 2 bytes a pixel fits;
 *   try: -W 1920 -H 1080 -b 2
 * (one line). Also the idle time both commands hand the library's stream
 * (--idle).
 */
#ifndef LENTIX_TOOL_STREAM_REASON_H
#define LENTIX_TOOL_STREAM_REASON_H

#include <stddef.h>

#include "board.h"
#include "lentix_stream.h"

/* Room for the library's sentence. */
#define STREAM_REASON_SIZE 512

/* What the stream says when it stops: the library's statistics and sentence,
 * taken together before the stream is stopped (a stopped stream's sentence
 * says only that it was stopped). */
struct stream_account {
    LentixStreamStats stats;
    char reason[STREAM_REASON_SIZE];
};

void stream_account_take(LentixHandle handle, struct stream_account* account);

/* The geometry that the statistics say fits the frames that arrived, as the
 * tool's options ("-W 640 -H 480 -b 1"). Returns 1, or 0 when none fits. */
int stream_fit_options(const LentixStreamStats* stats, char* out, size_t size);

/* Prints the sentence about the board, with "; try: <options>" while wrong
 * lengths are the reason and a geometry fits them. Prints nothing when the
 * library has no sentence. Returns 1 when it printed. */
int stream_tell_reason(const struct lentix_board* board, const struct stream_account* account);

/* Whether the capture halted: the board was unplugged or its transfers failed. */
int stream_halted(const LentixStreamStats* stats);

/* --idle seconds as the stream's u32IdleMs; 0 seconds (not given) is 0, the
 * library's default. */
Uint32 stream_idle_ms(double seconds);

/* The idle time in seconds that a stream started with stream_idle_ms(seconds) has. */
double stream_idle_seconds(double seconds);

#endif
