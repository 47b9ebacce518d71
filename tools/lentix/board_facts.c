/*
 * Gathers what a board says about itself into a struct board_facts ready for printing. The numbers
 * come from one library call; a firmware version of 0 leads to a direct request to the board, and
 * numbers become text or flags on the way.
 */
#include "board_facts.h"

#include <stdio.h>
#include <string.h>

#include "lentix_board_facts.h"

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

/* The high byte is the major number and the low byte the minor, both printed in decimal: 0x0314
   gives "3.20". */
static void describe_firmware(Uint32 version, char* out, size_t size) {
    snprintf(out, size, "%u.%02u", (unsigned)((version >> 8) & 0xFF), (unsigned)(version & 0xFF));
}

/* The open read the version as 0: the board did not say. Asked again, the
 * request either tells it now or fails with its code. */
static Uint32 ask_firmware(LentixHandle h, char* out, size_t size) {
    Uint8 fw[2] = {0, 0};
    const Uint32 rc = Lentix_getboardConfig(h, REQ_FIRMWARE_VERSION, 0, 0, sizeof fw, fw);
    if (rc != 0) {
        snprintf(out, size, "?");
        return rc;
    }
    describe_firmware(((Uint32)fw[0] << 8) | fw[1], out, size);
    return 0;
}

Uint32 read_board_facts(LentixHandle h, struct board_facts* out) {
    memset(out, 0, sizeof *out);
    LentixBoardFacts facts;
    const Uint32 rc = Lentix_getBoardFacts(h, &facts);
    if (rc != 0) {
        snprintf(out->firmware, sizeof out->firmware, "?");
        return rc;
    }
    if (facts.u32FirmwareVersion != 0) {
        describe_firmware(facts.u32FirmwareVersion, out->firmware, sizeof out->firmware);
    } else {
        /* A failure here is kept in firmware_rc only; the other facts are still filled in and the
           function returns 0. */
        out->firmware_rc = ask_firmware(h, out->firmware, sizeof out->firmware);
    }
    out->cpld_present = facts.u32HasCpld != 0;
    out->cpld_version = facts.u32CpldVersion;
    /* One nonzero part is enough to count as a date. The remainders below keep the text at ten
       characters whatever the board reports. */
    out->cpld_dated = facts.u32CpldYear != 0 || facts.u32CpldMonth != 0 || facts.u32CpldDay != 0;
    if (out->cpld_dated) {
        snprintf(out->cpld_date, sizeof out->cpld_date, "%04u-%02u-%02u",
                 (unsigned)facts.u32CpldYear % 10000, (unsigned)facts.u32CpldMonth % 100,
                 (unsigned)facts.u32CpldDay % 100);
    }
    out->trigger = facts.u32TriggerSupported != 0;
    out->generation = (Uint8)facts.u32DeviceUsbType;
    out->link = (Uint8)facts.u32LinkUsbType;
    return 0;
}
