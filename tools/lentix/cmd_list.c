/*
 * lentix list: every attached board with its index, serial number, USB type,
 * firmware version and CPLD version and build date.
 *
 * The listing gives index and serial. The other facts need the board open, so
 * each board is opened by its index with a small configuration and closed
 * again (board_facts.h says how they are asked for).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "LentixLib.h"
#include "board.h"
#include "board_facts.h"
#include "commands.h"
#include "device_node.h"
#include "error_names.h"
#include "options.h"

static const char usage_text[] =
    "usage: lentix list\n"
    "Lists the attached camera boards: index (as the other commands take it), serial,\n"
    "USB type, firmware version, CPLD version and build date.\n"
    "Exit status 3 when no board is attached.\n";

/* One row; returns 1 when the board's node refused this user. */
static int print_board(const LentixIndexinfo* entry, struct device_node* node) {
    char serial[33];
    format_serial(entry->u8SerialNum, serial);

    LentixCfg cfg;
    default_config(&cfg);
    LentixHandle h = NULL;
    const Uint32 rc = Lentix_open(&h, &cfg, entry->u8UsbIndex);
    if (rc != USB_CAMERA_NO_ERROR) {
        /* The listing could not read its serial either. */
        char described[96];
        lentix_describe_code(rc, described, sizeof described);
        printf("%-5u  %-32s  cannot be opened: %s\n", entry->u8UsbIndex, "?", described);
        Lentix_close(h);
        return rc == USB_CAMERA_USB_CREATE_ERROR && find_device_node(entry->u8UsbIndex, node) &&
               node->denied;
    }
    char type[32], firmware[32];
    struct cpld_facts cpld;
    snprintf(type, sizeof type, "%u %s", cfg.usbType, usb_type_name(cfg.usbType));
    describe_firmware(h, firmware, sizeof firmware);
    read_cpld(h, &cpld);
    Lentix_close(h);
    char version[16];
    if (cpld.present) {
        snprintf(version, sizeof version, "%u", (unsigned)cpld.version);
    } else {
        snprintf(version, sizeof version, "none");
    }
    printf("%-5u  %s  %-9s  %-8s  %-4s  %s\n", entry->u8UsbIndex, serial, type, firmware, version,
           cpld.dated ? cpld.date : "-");
    return 0;
}

int cmd_list(int argc, char** argv) {
    static const struct option options[] = {{"help", no_argument, NULL, 'h'}, {NULL, 0, NULL, 0}};
    int c;
    while ((c = getopt_long(argc, argv, ":h", options, NULL)) != -1) {
        if (c == 'h') return command_help(usage_text);
        return command_bad_option("list", usage_text, c, argv);
    }
    if (optind < argc) return command_usage_error("list", usage_text, "takes no arguments");

    LentixIndexinfo* boards = NULL;
    Uint32 count = 0;
    const int status = list_boards(&boards, &count);
    if (status != 0) return status;
    printf("index  serial                            usb type   firmware  cpld  cpld date\n");
    /* Why a board was refused, and what it needs, is said once, after the
     * table. */
    int denied_index = -1;
    struct device_node denied;
    for (Uint32 i = 0; i < count; ++i) {
        struct device_node node;
        if (print_board(&boards[i], &node) && denied_index < 0) {
            denied_index = (int)boards[i].u8UsbIndex;
            denied = node;
        }
    }
    free(boards);
    if (denied_index >= 0) {
        fflush(stdout);
        explain_denied_node((unsigned)denied_index, &denied);
    }
    return LENTIX_EXIT_OK;
}
