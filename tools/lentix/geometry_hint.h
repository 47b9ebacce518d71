/*
 * What a frame of the configured geometry should be, and which geometry a
 * frame of another length would fit, for the message of a stream whose
 * frames all had the wrong length.
 */
#ifndef LENTIX_TOOL_GEOMETRY_HINT_H
#define LENTIX_TOOL_GEOMETRY_HINT_H

#include <stddef.h>

#include "common.h"

/* The length of one frame of this configuration; 0 for JPEG (no fixed one). */
unsigned long long expected_frame_length(const LentixCfg* cfg);

/* A geometry with the configuration's format that frames of `length` bytes
 * fit, written as options ("-W 640 -H 480 -b 1"): the configured aspect ratio
 * at the configured bytes per pixel, then (raw and monochrome) at the other,
 * then the configured width with another height.
 * Returns 1 with it in out, or 0 when none is obvious. */
int fitting_geometry(const LentixCfg* cfg, unsigned long long length, char* out, size_t size);

#endif
