/*
 * Facts about an open board for lentix list and lentix info, as the library
 * learnt them when it opened the board (Lentix_getBoardFacts,
 * lentix_board_facts.h): the firmware version, whether a CPLD answers, its
 * version and build date, and whether the board takes triggered frames.
 * Nothing is written to the board to learn them.
 */
#ifndef LENTIX_TOOL_BOARD_FACTS_H
#define LENTIX_TOOL_BOARD_FACTS_H

#include <stddef.h>

#include "LentixLib.h"

/* The name of a USB type code as the Python module has it (USB_1 .. USB_3_2). */
const char* usb_type_name(Uint8 type);

struct board_facts {
    char firmware[32];  /* "major.minor" (minor in two digits: 3.20 for 0x0314), "?" unknown */
    Uint32 firmware_rc; /* 0, or the code of the firmware version request that failed */
    int cpld_present;
    Uint32 cpld_version;
    int cpld_dated;     /* the CPLD carries a build date */
    char cpld_date[16]; /* YYYY-MM-DD */
    int trigger;        /* takes triggered single frames */
    Uint8 generation;   /* LENTIX_USB_TYPE_* of the board */
    Uint8 link;         /* LENTIX_USB_TYPE_* of the link it runs at */
};

/* The facts of the open board. A board that did not tell its firmware
 * version at the open is asked once more (the request reads, and writes
 * nothing), so that a failure is named by its code in firmware_rc.
 * Returns 0, or the code of Lentix_getBoardFacts (facts then zeroed, firmware "?"). */
Uint32 read_board_facts(LentixHandle h, struct board_facts* out);

#endif
