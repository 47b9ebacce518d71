/*
 * The library's own lines on standard output while a capture runs.
 *
 * The stream decoders print "USB_CAMERA_DATA_LEN_ERROR\tRECEIVE_LENGTH:n" for
 * every frame of the wrong length, which on a mismatched geometry is every
 * frame, many times a second. While watched, standard output goes through a
 * pipe: those lines are counted and the last length kept (the only place the
 * library says what arrived) for the tool's own summary, and every other line
 * is passed on as it was.
 */
#ifndef LENTIX_TOOL_LIBRARY_OUTPUT_H
#define LENTIX_TOOL_LIBRARY_OUTPUT_H

struct library_output;

/* Starts watching standard output (made line-buffered, so that each line
 * comes through when printed); NULL (and output left as it was) when the
 * pipe or its thread cannot be made. */
struct library_output* library_output_watch(void);

/* What the length lines said: how many there were, and the length the last
 * one named (0 when there was none). */
struct length_report {
    long errors;
    long last_length;
};

/* What the length lines said so far (nothing for a NULL watch). */
void library_output_lengths(const struct library_output* watch, struct length_report* seen);

/* Stops watching, puts standard output back, fills *seen (when not NULL)
 * and frees the watch. A NULL watch reports nothing seen. */
void library_output_stop(struct library_output* watch, struct length_report* seen);

#endif
