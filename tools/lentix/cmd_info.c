/*
 * lentix info: the facts of one board, one "name value" line each: index,
 * serial number, vendor id, USB type with the board's and the link's
 * generation, firmware version, CPLD version and build date, and whether the
 * board takes single frames in trigger mode.
 *
 * Trigger support is what Lentix_isFrameReady answers: the library refuses
 * it (USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR) on boards whose USB type or
 * CPLD cannot trigger; elsewhere it reads the frame-ready register, which
 * changes nothing on the board.
 */
#include <stdio.h>

#include "LentixLib.h"
#include "board.h"
#include "board_facts.h"
#include "commands.h"
#include "options.h"

static const char usage_text[] =
    "usage: lentix info [-i N]\n"
    "Shows one board's serial, vendor id, USB type, firmware, CPLD version and build\n"
    "date, and whether it takes triggered single frames.\n"
    "  -i, --board N        the board at index N, as lentix list shows it (default 0)\n";

static const struct option options[] = {{"board", required_argument, NULL, 'i'},
                                        {"index", required_argument, NULL, 'i'},
                                        {"help", no_argument, NULL, 'h'},
                                        {NULL, 0, NULL, 0}};

static const char* link_name(Uint8 interface_type) {
    return interface_type == 3 ? "USB 3" : "USB 2";
}

int cmd_info(int argc, char** argv) {
    Uint32 index = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":i:h", options, NULL)) != -1) {
        if (c == 'h') return command_help(usage_text);
        if (c != 'i') return command_bad_option("info", usage_text, c, argv);
        if (!parse_board_index(optarg, &index))
            return command_bad_value("info", usage_text, options, c, optarg);
    }
    if (optind < argc) return command_usage_error("info", usage_text, "takes no arguments");

    LentixCfg cfg;
    default_config(&cfg);
    struct lentix_board board;
    int status = board_open(&board, index, &cfg);
    if (status != 0) return status;

    Uint8 generation = 0, link = 0;
    Lentix_getUsbType(board.handle, &generation, &link);
    char firmware[32];
    const Uint32 fw_rc = describe_firmware(board.handle, firmware, sizeof firmware);
    struct cpld_facts cpld;
    const Uint32 cpld_rc = read_cpld(board.handle, &cpld);
    const Uint32 ready = Lentix_isFrameReady(board.handle);

    printf("board       %u\n", (unsigned)board.index);
    printf("serial      %s\n", board.serial[0] != '\0' ? board.serial : "?");
    printf("vendor id   0x%04X\n", (unsigned)board.cfg.u16Vid);
    printf("usb type    %u %s (board generation %u, link %s)\n", board.cfg.usbType,
           usb_type_name(board.cfg.usbType), generation, link_name(link));
    printf("firmware    %s\n", firmware);
    if (!cpld.present) {
        printf("cpld        none\n");
    } else if (cpld_rc != 0) {
        printf("cpld        ?\n");
    } else {
        printf("cpld        %u\n", (unsigned)cpld.version);
    }
    printf("cpld date   %s\n", cpld.dated ? cpld.date : "-");
    printf("trigger     %s\n",
           ready == USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR ? "not supported" : "supported");

    if (fw_rc != 0) {
        board_fail(&board, fw_rc, "firmware version request failed");
        status = LENTIX_EXIT_FAILED;
    }
    if (cpld_rc != 0) {
        board_fail(&board, cpld_rc, "CPLD read failed");
        status = LENTIX_EXIT_FAILED;
    }
    board_close(&board);
    return status;
}
