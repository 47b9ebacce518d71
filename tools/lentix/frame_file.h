/*
 * Frames written to files a person can open: raw and monochrome frames (one
 * sample of 8 or 16 bits per pixel) as binary PGM, JPEG frames as received,
 * the bytes as they are (.raw) for the other formats. 16-bit samples arrive
 * little-endian and are written big-endian, as PGM has them.
 */
#ifndef LENTIX_TOOL_FRAME_FILE_H
#define LENTIX_TOOL_FRAME_FILE_H

#include "LentixLib.h"

/* The file name extension for frames of this format: "pgm", "jpg" or "raw". */
const char* frame_file_extension(format_mode mode);

/* Writes the frame to `path`. Returns 1, or 0 with errno set (EINVAL: a frame
 * too short for its geometry) and no file left behind. */
int frame_file_write(const char* path, const LentixOutData* frame);

#endif
