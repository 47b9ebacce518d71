/*
 * lentix info: the facts of one board, one "name value" line each: index,
 * serial number, vendor id, USB type with the board's and the link's
 * generation, firmware version, CPLD version and build date, and whether the
 * board takes single frames in trigger mode.
 *
 * Trigger support is what Lentix_isFrameReady answers: the library refuses
 * it (USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR) on boards whose USB type or
 * CPLD cannot trigger; elsewhere it reads the frame-ready register, which
 * changes nothing on the board. --json writes the same facts as one JSON
 * object.
 */
#include <stdio.h>

#include "LentixLib.h"
#include "board.h"
#include "board_facts.h"
#include "commands.h"
#include "json_out.h"
#include "options.h"

static const char usage_text[] =
    "usage: lentix info [-i N] [--json]\n"
    "Shows one board's serial, vendor id, USB type, firmware, CPLD version and build\n"
    "date, and whether it takes triggered single frames.\n"
    "  -i, --board N        the board at index N, as lentix list shows it (default 0)\n"
    "      --json           the facts as one JSON object, for scripts\n";

/* --board and --index both give 'i', so they share the short option's handling. */
static const struct option options[] = {{"board", required_argument, NULL, 'i'},
                                        {"index", required_argument, NULL, 'i'},
                                        {"json", no_argument, NULL, 'j'},
                                        {"help", no_argument, NULL, 'h'},
                                        {NULL, 0, NULL, 0}};

/* Only 3 is named USB 3; any other value, 0 included, reads as USB 2. */
static const char* link_name(Uint8 interface_type) {
    return interface_type == 3 ? "USB 3" : "USB 2";
}

/* Everything is gathered here before any output, so the text and JSON forms show the same
   readings. */
struct info_facts {
    Uint8 generation, link;
    char firmware[32];
    struct cpld_facts cpld;
    Uint32 cpld_rc;
    int trigger;
};

static void print_json(const struct lentix_board* board, const struct info_facts* f) {
    printf("{\"board\": %u, \"serial\": ", (unsigned)board->index);
    json_string(stdout, board->serial[0] != '\0' ? board->serial : NULL);
    printf(", \"vendor_id\": %u, \"usb_type\": %u, \"usb_type_name\": ",
           (unsigned)board->cfg.u16Vid, board->cfg.usbType);
    json_string(stdout, usb_type_name(board->cfg.usbType));
    printf(", \"board_generation\": %u, \"link\": ", f->generation);
    json_string(stdout, link_name(f->link));
    printf(", \"firmware\": ");
    json_string(stdout, f->firmware);
    /* A failed date read also sets cpld_rc, so the version is withheld then too. A null cpld with
       cpld_present true therefore means a failed read, and with cpld_present false it means no
       CPLD. */
    if (f->cpld.present && f->cpld_rc == 0) {
        printf(", \"cpld\": %u", (unsigned)f->cpld.version);
    } else {
        printf(", \"cpld\": null");
    }
    printf(", \"cpld_present\": %s, \"cpld_date\": ", f->cpld.present ? "true" : "false");
    json_string(stdout, f->cpld.dated ? f->cpld.date : NULL);
    printf(", \"trigger\": %s}\n", f->trigger ? "true" : "false");
}

int cmd_info(int argc, char** argv) {
    Uint32 index = 0;
    int json = 0;
    int c;
    /* The leading colon stops getopt_long from printing its own messages and makes a missing
       argument return ':' instead of '?'. Both reach command_bad_option below. 'j' is not in the
       short string, so only the long --json gives it. */
    while ((c = getopt_long(argc, argv, ":i:h", options, NULL)) != -1) {
        if (c == 'h') return command_help(usage_text);
        if (c == 'j') {
            json = 1;
            continue;
        }
        if (c != 'i') return command_bad_option("info", usage_text, c, argv);
        /* When the option is repeated, the last index wins. */
        if (!parse_board_index(optarg, &index))
            return command_bad_value("info", usage_text, options, c, optarg);
    }
    if (optind < argc) return command_usage_error("info", usage_text, "takes no arguments");

    LentixCfg cfg;
    default_config(&cfg);
    struct lentix_board board;
    int status = board_open(&board, index, &cfg);
    /* Nothing to close here: board_open has printed its message and released whatever it had
       opened. */
    if (status != 0) return status;

    struct info_facts f;
    /* Both are zeroed first because the result of the call below is not checked. */
    f.generation = 0;
    f.link = 0;
    Lentix_getUsbType(board.handle, &f.generation, &f.link);
    /* A failure here does not end the command: firmware then holds "?", and the code is kept until
       the facts are printed. */
    const Uint32 fw_rc = describe_firmware(board.handle, f.firmware, sizeof f.firmware);
    f.cpld_rc = read_cpld(board.handle, &f.cpld);
    /* Only the refusal code counts as no support; whatever else the call returns leaves trigger at
       1. */
    f.trigger = Lentix_isFrameReady(board.handle) != USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR;
    const struct cpld_facts cpld = f.cpld;
    const Uint32 cpld_rc = f.cpld_rc;

    if (json) {
        print_json(&board, &f);
    } else {
        printf("board       %u\n", (unsigned)board.index);
        printf("serial      %s\n", board.serial[0] != '\0' ? board.serial : "?");
        printf("vendor id   0x%04X\n", (unsigned)board.cfg.u16Vid);
        printf("usb type    %u %s (board generation %u, link %s)\n", board.cfg.usbType,
               usb_type_name(board.cfg.usbType), f.generation, link_name(f.link));
        printf("firmware    %s\n", f.firmware);
        /* Presence is tested first because cpld_rc is 0 both for a good read and for a board
           without a CPLD. */
        if (!cpld.present) {
            printf("cpld        none\n");
        } else if (cpld_rc != 0) {
            printf("cpld        ?\n");
        } else {
            printf("cpld        %u\n", (unsigned)cpld.version);
        }
        printf("cpld date   %s\n", cpld.dated ? cpld.date : "-");
        printf("trigger     %s\n", f.trigger ? "supported" : "not supported");
    }

    /* Read failures are reported after the facts, so a script still gets the whole output along
       with a failing exit status. The firmware and CPLD checks are independent, and one run can
       report both. */
    if (fw_rc != 0) {
        board_fail(&board, fw_rc, "firmware version request failed");
        status = LENTIX_EXIT_FAILED;
    }
    if (cpld_rc != 0) {
        board_fail(&board, cpld_rc, "CPLD read failed");
        status = LENTIX_EXIT_FAILED;
    }
    /* The close comes last and leaves status alone, so a failure noted above is still what the
       command returns. */
    board_close(&board);
    return status;
}
