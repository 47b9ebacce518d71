/*
 * The counts that lentix stream shows in its progress line and summary: the
 * frames, bytes and losses of the library's stream and its failed capture
 * steps by code, as Lentix_streamStats gives them, summed over the streams of
 * one run of the tool (a board that is lost and opened again streams anew,
 * and the counts go on).
 */
#ifndef LENTIX_TOOL_STREAM_COUNTS_H
#define LENTIX_TOOL_STREAM_COUNTS_H

#include <stdio.h>

#include "lentix_stream.h"

#define STREAM_COUNT_CODES 16

struct stream_code_count {
    Uint32 code;
    unsigned long long count;
};

struct stream_counts {
    unsigned long long frames;
    unsigned long long bytes;
    unsigned long long lost;          /* by the board's counter or the frame-index errors */
    unsigned long long overwritten;   /* found every slot held */
    unsigned long long wrong_lengths; /* frames dropped for their length */
    unsigned kinds;                   /* entries of errors in use, in the order first seen */
    struct stream_code_count errors[STREAM_COUNT_CODES];
    unsigned long long other_errors; /* failed steps of codes beyond the entries */
};

/* Adds the counts of one stream. A stream that halted (unplugged, failing
 * transfers) counts the step that halted it under its code too: the
 * statistics count the steps that failed while the stream ran on. */
void stream_counts_add(struct stream_counts* sum, const LentixStreamStats* stats);

/* Failed capture steps of this code so far. */
unsigned long long stream_counts_errors(const struct stream_counts* counts, Uint32 code);

/* One line: "<lead>frames N  fps F  MB/s R  errors: NAME=n ...<end>", with
 * "lost N" and "overwritten N" before the errors when there were any, and
 * "errors: none" when no step failed. */
void stream_counts_print(FILE* out, const struct stream_counts* counts, double elapsed,
                         const char* lead, const char* end);

#endif
