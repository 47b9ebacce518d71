/*
 * Facts about an open board that the C interface has no call for, asked from
 * the board directly (lentix list, lentix info):
 *   firmware: vendor request 0x80 (board to host, value 0, index 0, 2 bytes:
 *             major, minor), through Lentix_getboardConfig;
 *   CPLD:     8-bit registers of I2C device 0x46 through Lentix_readReg_8_8:
 *             register 0 the version, 5, 6 and 7 the build year, month and day
 *             (CPLDs of version 35 and later). Register 4 is a scratch
 *             register that reads back what was written: a board whose
 *             register 4 does not is taken to have no CPLD.
 */
#ifndef LENTIX_TOOL_BOARD_FACTS_H
#define LENTIX_TOOL_BOARD_FACTS_H

#include <stddef.h>

#include "LentixLib.h"

/* The name of a USB type code as the Python module has it (USB_1 .. USB_3_2). */
const char* usb_type_name(Uint8 type);

/* The firmware version as "major.minor" (minor in two digits: 3.20 for
 * 0x0314). Returns the request's code; on failure out holds "?". */
Uint32 describe_firmware(LentixHandle h, char* out, size_t size);

struct cpld_facts {
    int present;
    Uint32 version;
    int dated;     /* the version carries a build date */
    char date[48]; /* YYYY-MM-DD */
};

/* The CPLD's presence, version and build date. Returns the code of a failed
 * version or date read (0 when all went well or there is no CPLD). */
Uint32 read_cpld(LentixHandle h, struct cpld_facts* out);

#endif
