/*
 * lentix: a command-line tool for the camera boards, built on the flat C
 * interface (LentixLib.h) alone.
 *
 *   lentix <command> [options] [arguments]
 *
 * Add a command by writing cmd_<name>.c, declaring it in commands.h and
 * giving it one line in the table below.
 */
#include <getopt.h>
#include <stdio.h>
#include <string.h>

#include "commands.h"

/* Dispatch and the help listing both walk this table, so a new row is at once callable and listed,
   in this order. */
static const struct lentix_command commands[] = {
    {"list", "", "list the attached boards: index, serial, USB type, firmware, CPLD", cmd_list},
    {"info", "[-i N]", "one board: serial, USB type, firmware, CPLD, trigger support", cmd_info},
    {"stream", "[options]", "stream frames, show progress, write chosen frames", cmd_stream},
    {"snap", "[options]", "take one frame, continuous or triggered, into a file", cmd_snap},
    {"regs", "[options] ADDR [VALUE]", "read or write a sensor register", cmd_regs},
    {"serve", "[options]", "a live view of a board in web browsers (lentix.serve)", cmd_serve},
};

static const size_t command_count = sizeof commands / sizeof commands[0];

/* Takes the stream from the caller: help that was asked for goes to standard output, help after a
   usage error to standard error. */
static void usage(FILE* out) {
    fprintf(out,
            "usage: lentix <command> [options] [arguments]\n"
            "       lentix --version    (or: lentix version)\n\ncommands:\n");
    for (size_t i = 0; i < command_count; ++i) {
        /* Name and arguments are joined first so that the pair pads as one 30-character column, as
           in "info [-i N]". Text beyond 63 characters is cut. */
        char line[64];
        snprintf(line, sizeof line, "%s %s", commands[i].name, commands[i].usage);
        fprintf(out, "  %-30s %s\n", line, commands[i].summary);
    }
    fprintf(out,
            "\n'lentix <command> --help' describes a command.\n"
            "\nexit status:\n"
            "  %d  success\n"
            "  %d  a camera operation failed\n"
            "  %d  usage error: unknown command or option, bad value\n"
            "  %d  no camera board found, or none at the index given\n",
            LENTIX_EXIT_OK, LENTIX_EXIT_FAILED, LENTIX_EXIT_USAGE, LENTIX_EXIT_NO_BOARD);
}

int command_help(const char* text) {
    fputs(text, stdout);
    return LENTIX_EXIT_OK;
}

int command_usage_error(const char* name, const char* text, const char* problem) {
    fprintf(stderr, "lentix %s: %s\n%s", name, problem, text);
    return LENTIX_EXIT_USAGE;
}

int command_bad_option(const char* name, const char* text, int c, char** argv) {
    /* optind has passed the option: its word is the one before. */
    const char* word = argv[optind - 1];
    char problem[160];
    /* getopt returns ':' for a missing value when the option string starts with ':'. For "snap
       -W", optind is then 2 and the word is "-W". */
    if (c == ':') {
        snprintf(problem, sizeof problem, "%s needs a value", word);
    } else if (optopt != 0) {
        /* optopt holds an unknown short letter and is 0 for an unknown long name. The letter is
           printed, not the word, because within a group such as "-xq" optind has not yet moved
           past the word. */
        snprintf(problem, sizeof problem, "unknown option '-%c'", optopt);
    } else {
        snprintf(problem, sizeof problem, "unknown option '%s'", word);
    }
    return command_usage_error(name, text, problem);
}

/* Looks up the long name by letter, so the message says --width even when -W was typed. The array
   must end with a null name; if names share a letter, the first is shown. */
int command_bad_value(const char* name, const char* text, const struct option* options, int letter,
                      const char* value) {
    const char* option = "?";
    for (const struct option* o = options; o->name != NULL; ++o) {
        if (o->val == letter) {
            option = o->name;
            break;
        }
    }
    char problem[160];
    snprintf(problem, sizeof problem, "bad value for --%s: '%s'", option, value);
    return command_usage_error(name, text, problem);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        usage(stderr);
        return LENTIX_EXIT_USAGE;
    }
    if (strcmp(argv[1], "--version") == 0 || strcmp(argv[1], "-V") == 0 ||
        strcmp(argv[1], "version") == 0) {
        printf("lentix %s\n", LENTIX_VERSION);
        return LENTIX_EXIT_OK;
    }
    if (strcmp(argv[1], "help") == 0 || strcmp(argv[1], "--help") == 0 ||
        strcmp(argv[1], "-h") == 0) {
        usage(stdout);
        return LENTIX_EXIT_OK;
    }
    for (size_t i = 0; i < command_count; ++i) {
        /* The command sees its own name as argv[0], which getopt skips: "lentix snap -W 640"
           arrives as 3 words. Its result becomes the exit status. */
        if (strcmp(argv[1], commands[i].name) == 0) return commands[i].run(argc - 1, argv + 1);
    }
    fprintf(stderr, "lentix: unknown command '%s'\n", argv[1]);
    usage(stderr);
    return LENTIX_EXIT_USAGE;
}
