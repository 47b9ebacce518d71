/*
 * Asks an open board for its firmware and CPLD versions and turns the answers into text and a
 * cpld_facts struct. read_cpld goes in steps, each depending on the one before: the scratch
 * register probe, the version, then the date. It stops at the first step that fails or does not
 * apply, and the fields filled so far stay valid.
 */
#include "board_facts.h"

#include <stdio.h>
#include <string.h>

#define CPLD_ADDR 0x46
#define CPLD_REG_VERSION 0
#define CPLD_REG_SCRATCH 4
#define CPLD_REG_YEAR 5
#define CPLD_REG_MONTH 6
#define CPLD_REG_DAY 7
#define CPLD_FIRST_DATED_VERSION 35
#define REQ_FIRMWARE_VERSION 0x80

const char* usb_type_name(Uint8 type) {
    switch (type) {
        case LENTIX_USB_TYPE_1:
            return "USB_1";
        case LENTIX_USB_TYPE_2:
            return "USB_2";
        case LENTIX_USB_TYPE_3:
            return "USB_3";
        case LENTIX_USB_TYPE_3_2:
            return "USB_3_2";
        default:
            return "?";
    }
}

Uint32 describe_firmware(LentixHandle h, char* out, size_t size) {
    Uint8 fw[2] = {0, 0};
    const Uint32 rc = Lentix_getboardConfig(h, REQ_FIRMWARE_VERSION, 0, 0, sizeof fw, fw);
    if (rc != 0) {
        snprintf(out, size, "?");
        return rc;
    }
    /* The two-digit minor keeps 3.05 apart from 3.50. */
    snprintf(out, size, "%u.%02u", fw[0], fw[1]);
    return 0;
}

/* Register 4 reads back a value written to it only on a board with a CPLD;
 * its old value is put back. */
static int has_cpld(LentixHandle h) {
    Uint32 saved = 0;
    Uint32 back = 0;
    if (Lentix_readReg_8_8(h, CPLD_ADDR, CPLD_REG_SCRATCH, &saved) != 0) return 0;
    /* The XOR makes the probe differ from the saved low byte, so a register that merely keeps its
       old value cannot pass: 0x00 gives 0x5A, 0xFF gives 0xA5. */
    const Uint32 probe = (saved ^ 0x5A) & 0xFF;
    if (Lentix_writeReg_8_8(h, CPLD_ADDR, CPLD_REG_SCRATCH, probe) != 0) return 0;
    if (Lentix_readReg_8_8(h, CPLD_ADDR, CPLD_REG_SCRATCH, &back) != 0) return 0;
    if (back != probe) return 0;
    Lentix_writeReg_8_8(h, CPLD_ADDR, CPLD_REG_SCRATCH, saved);
    return 1;
}

Uint32 read_cpld(LentixHandle h, struct cpld_facts* out) {
    memset(out, 0, sizeof *out);
    if (!has_cpld(h)) return 0;
    /* Set before the version read, so that a caller can tell a CPLD that failed to answer
       (present, nonzero code) from none at all (zeros, code 0). */
    out->present = 1;
    Uint32 rc = Lentix_readReg_8_8(h, CPLD_ADDR, CPLD_REG_VERSION, &out->version);
    if (rc != 0) return rc;
    if (out->version < CPLD_FIRST_DATED_VERSION) return 0;
    Uint32 year = 0, month = 0, day = 0;
    if ((rc = Lentix_readReg_8_8(h, CPLD_ADDR, CPLD_REG_YEAR, &year)) != 0 ||
        (rc = Lentix_readReg_8_8(h, CPLD_ADDR, CPLD_REG_MONTH, &month)) != 0 ||
        (rc = Lentix_readReg_8_8(h, CPLD_ADDR, CPLD_REG_DAY, &day)) != 0)
        return rc;
    out->dated = 1;
    /* Two-digit years count from 2000: 24 becomes 2024, while 2024 stays as it is. */
    snprintf(out->date, sizeof out->date, "%04u-%02u-%02u",
             (unsigned)(year < 100 ? 2000 + year : year), (unsigned)month, (unsigned)day);
    return 0;
}
