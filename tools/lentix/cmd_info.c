/*
 * lentix info: the facts of one board, one "name value" line each: index,
 * serial number, vendor id, USB type with the board's and the link's
 * generation, firmware version, CPLD version and build date, and whether the
 * board takes single frames in trigger mode.
 *
 * The facts are those the library learnt when it opened the board
 * (board_facts.h); --json writes them as one JSON object.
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

/* Both --board and --index yield 'i', so the parsing loop needs one case for the two spellings.
   'j' is missing from the short option string, so --json has no one-letter form and -j is refused
   as an unknown option. */
static const struct option options[] = {{"board", required_argument, NULL, 'i'},
                                        {"index", required_argument, NULL, 'i'},
                                        {"json", no_argument, NULL, 'j'},
                                        {"help", no_argument, NULL, 'h'},
                                        {NULL, 0, NULL, 0}};

/* Every value but 3 gives "USB 2", including the 0 that zeroed facts hold after a failed read. */
static const char* link_name(Uint8 interface_type) {
    return interface_type == 3 ? "USB 3" : "USB 2";
}

/* Writes the object piece by piece on one line, so the order of the calls is the order of the
   keys. It also runs when the facts could not be read, and then shows their zeroed values. */
static void print_json(const struct lentix_board* board, const struct board_facts* f) {
    printf("{\"board\": %u, \"serial\": ", (unsigned)board->index);
    json_string(stdout, board->serial[0] != '\0' ? board->serial : NULL);
    printf(", \"vendor_id\": %u, \"usb_type\": %u, \"usb_type_name\": ",
           (unsigned)board->cfg.u16Vid, board->cfg.usbType);
    json_string(stdout, usb_type_name(board->cfg.usbType));
    printf(", \"board_generation\": %u, \"link\": ", f->generation);
    json_string(stdout, link_name(f->link));
    printf(", \"firmware\": ");
    json_string(stdout, f->firmware);
    /* A CPLD whose version is 0 prints 0, which stays distinct from the null of a board without
       one. */
    if (f->cpld_present) {
        printf(", \"cpld\": %u", (unsigned)f->cpld_version);
    } else {
        printf(", \"cpld\": null");
    }
    printf(", \"cpld_present\": %s, \"cpld_date\": ", f->cpld_present ? "true" : "false");
    json_string(stdout, f->cpld_dated ? f->cpld_date : NULL);
    printf(", \"trigger\": %s}\n", f->trigger ? "true" : "false");
}

int cmd_info(int argc, char** argv) {
    Uint32 index = 0;
    int json = 0;
    int c;
    /* The leading colon makes getopt_long return ':' for a missing argument and '?' for an unknown
       option, without printing a message itself. Both fall through to command_bad_option. */
    while ((c = getopt_long(argc, argv, ":i:h", options, NULL)) != -1) {
        if (c == 'h') return command_help(usage_text);
        if (c == 'j') {
            json = 1;
            continue;
        }
        if (c != 'i') return command_bad_option("info", usage_text, c, argv);
        if (!parse_board_index(optarg, &index))
            return command_bad_value("info", usage_text, options, c, optarg);
    }
    if (optind < argc) return command_usage_error("info", usage_text, "takes no arguments");

    LentixCfg cfg;
    default_config(&cfg);
    struct lentix_board board;
    /* A failed open ends the command here with the status of board_open, before any fact is
       printed. */
    int status = board_open(&board, index, &cfg);
    if (status != 0) return status;

    struct board_facts f;
    /* The code is kept and not acted on yet: on failure the facts are zeroed and the firmware is
       "?", so the output below is still well formed. */
    const Uint32 facts_rc = read_board_facts(board.handle, &f);

    if (json) {
        print_json(&board, &f);
    } else {
        printf("board       %u\n", (unsigned)board.index);
        printf("serial      %s\n", board.serial[0] != '\0' ? board.serial : "?");
        /* Padded to four hex digits, so an id of 298 shows as 0x012A; the JSON output gives the
           same id in decimal. */
        printf("vendor id   0x%04X\n", (unsigned)board.cfg.u16Vid);
        printf("usb type    %u %s (board generation %u, link %s)\n", board.cfg.usbType,
               usb_type_name(board.cfg.usbType), f.generation, link_name(f.link));
        printf("firmware    %s\n", f.firmware);
        if (!f.cpld_present) {
            printf("cpld        none\n");
        } else {
            printf("cpld        %u\n", (unsigned)f.cpld_version);
        }
        printf("cpld date   %s\n", f.cpld_dated ? f.cpld_date : "-");
        printf("trigger     %s\n", f.trigger ? "supported" : "not supported");
    }

    /* A failure is reported after the facts and still makes the exit status LENTIX_EXIT_FAILED, so
       a script must check the status even when it got output. facts_rc comes first because it
       means that no facts were read, while firmware_rc alone leaves the others valid. */
    if (facts_rc != 0) {
        board_fail(&board, facts_rc, "the board's facts could not be read");
        status = LENTIX_EXIT_FAILED;
    } else if (f.firmware_rc != 0) {
        board_fail(&board, f.firmware_rc, "firmware version request failed");
        status = LENTIX_EXIT_FAILED;
    }
    /* Closed last, since board_fail above still takes the board. */
    board_close(&board);
    return status;
}
