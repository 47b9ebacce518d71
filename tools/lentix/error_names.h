/*
 * Names of the camera library's result codes, for messages a person reads.
 * The one table is the library's (lentix_codes.h): every code of common.h
 * under the name that common.h (and the Python module) give it.
 */
#ifndef LENTIX_TOOL_ERROR_NAMES_H
#define LENTIX_TOOL_ERROR_NAMES_H

#include <stddef.h>

#include "common.h"

/* The code's name, or NULL for a value that is not a code of the library. */
const char* lentix_error_name(Uint32 code);

/* The code of the library that names a board's I2C status byte (6, 7, 10),
 * or 0 for any other status. Register reads of some widths return the status
 * byte itself instead of a code. */
Uint32 lentix_i2c_status_code(Uint32 status);

/* Writes "NAME (0xFF0C)" for a code; a register read's I2C status byte is
 * written as the code that names it, and any other value plainly. */
void lentix_describe_code(Uint32 code, char* out, size_t size);

#endif
