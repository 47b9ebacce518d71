/*
 * The library's result codes by name, from the library's own table
 * (lentix_codes.h), which the Python package and C callers share; the CLI
 * tests compare it with common.h.
 */
#include "error_names.h"

#include <stdio.h>

#include "lentix_codes.h"

const char* lentix_error_name(Uint32 code) { return Lentix_codeName(code); }

Uint32 lentix_i2c_status_code(Uint32 status) { return Lentix_i2cStatusCode(status); }

void lentix_describe_code(Uint32 code, char* out, size_t size) {
    if (code > 0 && code <= 0xFF) {
        const Uint32 named = lentix_i2c_status_code(code);
        if (named != 0) {
            snprintf(out, size, "%s (0x%04X)", lentix_error_name(named), (unsigned)named);
        } else {
            snprintf(out, size, "I2C status %u", (unsigned)code);
        }
        return;
    }
    const char* name = lentix_error_name(code);
    if (name != NULL) {
        snprintf(out, size, "%s (0x%04X)", name, (unsigned)code);
    } else {
        snprintf(out, size, "unknown code 0x%04X", (unsigned)code);
    }
}
