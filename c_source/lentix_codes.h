/*
 * The library's result codes by name, with the likely cause and the remedy,
 * for messages a person reads. One table serves the C interface's callers,
 * the Python package, the C++ header and the lentix tool.
 */
#ifndef LENTIX_CODES_H
#define LENTIX_CODES_H

#include "common.h"

/* What a user does when a listed board refuses to be opened (its device
 * node does not give this user read and write access): first the udev rule,
 * then the group it gives the boards. The lentix tool, the element lentixsrc
 * and lentix/camera.hpp give these words; the Python package gives the same
 * (lentix/errors.py). LENTIX_ACCESS_FIX is the two in one sentence. */
#define LENTIX_ACCESS_FIX_RULE                                                           \
    "install the udev rule 60-lentix.rules (./run install, or copy udev/60-lentix.rules " \
    "to /etc/udev/rules.d/), run 'sudo udevadm control --reload-rules && sudo udevadm "  \
    "trigger' and replug the board"
#define LENTIX_ACCESS_FIX_GROUP                                                        \
    "join the group plugdev with 'sudo usermod -aG plugdev $USER' and log in again ('id' " \
    "lists your groups), or work at the seat, where the rule's uaccess tag applies"
#define LENTIX_ACCESS_FIX LENTIX_ACCESS_FIX_RULE "; then " LENTIX_ACCESS_FIX_GROUP

#ifdef __cplusplus
extern "C" {
#endif

/* The code's name as common.h gives it ("USB_CAMERA_USB_TASK_ERROR"), or
 * NULL for a value that is not a code of the library. */
LENTIX_API const char* Lentix_codeName(Uint32 u32Code);
/* What the code means and its likely causes, one sentence; NULL for a value
 * that is not a code. */
LENTIX_API const char* Lentix_codeCause(Uint32 u32Code);
/* What to do about it, one sentence; "" where nothing needs doing, NULL for
 * a value that is not a code. */
LENTIX_API const char* Lentix_codeRemedy(Uint32 u32Code);
/* The code that names a board's I2C status byte (6, 7, 10), which register
 * reads of some widths return instead of a code; 0 for any other value. */
LENTIX_API Uint32 Lentix_i2cStatusCode(Uint32 u32Status);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LENTIX_CODES_H */
