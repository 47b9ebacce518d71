/*
 * lentix list: every attached board with its index, serial number, USB type,
 * firmware version and CPLD version and build date.
 *
 * The listing gives index and serial. The other facts need the board open, so
 * each board is opened by its index with a small configuration and closed
 * again; they are what the library learnt at the open (board_facts.h).
 * --json writes the same facts as one JSON array.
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
#include "json_out.h"
#include "options.h"

static const char usage_text[] =
    "usage: lentix list [--json]\n"
    "Lists the attached camera boards: index (as the other commands take it), serial,\n"
    "USB type, firmware version, CPLD version and build date.\n"
    "      --json           one JSON array of the boards, for scripts\n"
    "Exit status 3 when no board is attached.\n";

/* What the listing and an open tell of one board. */
struct board_row {
    unsigned index;
    char serial[33];
    Uint32 open_code; /* 0: the facts below were read */
    Uint8 usb_type;
    struct board_facts facts;
    int node_found; /* node: the device node of a board that could not be opened */
    struct device_node node;
};

static void read_row(const LentixIndexinfo* entry, struct board_row* row) {
    memset(row, 0, sizeof *row);
    row->index = entry->u8UsbIndex;
    format_serial(entry->u8SerialNum, row->serial);
    LentixCfg cfg;
    default_config(&cfg);
    LentixHandle h = NULL;
    row->open_code = Lentix_open(&h, &cfg, entry->u8UsbIndex);
    if (row->open_code != USB_CAMERA_NO_ERROR) {
        Lentix_close(h);
        if (row->open_code == USB_CAMERA_USB_CREATE_ERROR)
            row->node_found = find_device_node(row->index, &row->node);
        return;
    }
    row->usb_type = cfg.usbType;
    read_board_facts(h, &row->facts);
    Lentix_close(h);
}

static int row_denied(const struct board_row* row) {
    return row->node_found && row->node.denied;
}

static void print_row(const struct board_row* row) {
    if (row->open_code != USB_CAMERA_NO_ERROR) {
        /* The listing could not read its serial either. */
        char described[96];
        lentix_describe_code(row->open_code, described, sizeof described);
        printf("%-5u  %-32s  cannot be opened: %s\n", row->index, "?", described);
        return;
    }
    char type[32], version[16];
    snprintf(type, sizeof type, "%u %s", row->usb_type, usb_type_name(row->usb_type));
    const struct board_facts* f = &row->facts;
    if (f->cpld_present) {
        snprintf(version, sizeof version, "%u", (unsigned)f->cpld_version);
    } else {
        snprintf(version, sizeof version, "none");
    }
    printf("%-5u  %s  %-9s  %-8s  %-4s  %s\n", row->index, row->serial, type, f->firmware, version,
           f->cpld_dated ? f->cpld_date : "-");
}

static void print_row_json(const struct board_row* row) {
    printf("{\"index\": %u, ", row->index);
    if (row->open_code != USB_CAMERA_NO_ERROR) {
        printf("\"serial\": null, \"error\": ");
        json_string(stdout, lentix_error_name(row->open_code));
        printf(", \"error_code\": %u, \"access_denied\": %s, \"device_node\": ",
               (unsigned)row->open_code, row_denied(row) ? "true" : "false");
        json_string(stdout, row->node_found ? row->node.path : NULL);
        printf("}");
        return;
    }
    printf("\"serial\": ");
    json_string(stdout, row->serial);
    printf(", \"usb_type\": %u, \"usb_type_name\": ", row->usb_type);
    json_string(stdout, usb_type_name(row->usb_type));
    printf(", \"firmware\": ");
    const struct board_facts* f = &row->facts;
    json_string(stdout, f->firmware);
    if (f->cpld_present) {
        printf(", \"cpld\": %u", (unsigned)f->cpld_version);
    } else {
        printf(", \"cpld\": null");
    }
    printf(", \"cpld_date\": ");
    json_string(stdout, f->cpld_dated ? f->cpld_date : NULL);
    printf("}");
}

int cmd_list(int argc, char** argv) {
    static const struct option options[] = {
        {"json", no_argument, NULL, 'j'}, {"help", no_argument, NULL, 'h'}, {NULL, 0, NULL, 0}};
    int json = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":h", options, NULL)) != -1) {
        if (c == 'h') return command_help(usage_text);
        if (c == 'j') {
            json = 1;
            continue;
        }
        return command_bad_option("list", usage_text, c, argv);
    }
    if (optind < argc) return command_usage_error("list", usage_text, "takes no arguments");

    LentixIndexinfo* boards = NULL;
    Uint32 count = 0;
    const int status = list_boards(&boards, &count);
    if (status != 0) return status;
    if (json) {
        printf("[");
    } else {
        printf("index  serial                            usb type   firmware  cpld  cpld date\n");
    }
    /* Why a board was refused, and what it needs, is said once, after the
     * table. */
    int denied_seen = 0;
    struct board_row denied;
    for (Uint32 i = 0; i < count; ++i) {
        struct board_row row;
        read_row(&boards[i], &row);
        if (json) {
            if (i > 0) printf(", ");
            print_row_json(&row);
        } else {
            print_row(&row);
        }
        if (row_denied(&row) && !denied_seen) {
            denied_seen = 1;
            denied = row;
        }
    }
    free(boards);
    if (json) printf("]\n");
    if (denied_seen) {
        fflush(stdout);
        explain_denied_node(denied.index, &denied.node);
    }
    return LENTIX_EXIT_OK;
}
