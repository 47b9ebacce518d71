/*
 * lentix: a command-line tool for the camera boards, built on the flat C
 * interface (LentixLib.h) alone.
 *
 *   lentix <command> [arguments]
 *
 * Add a command by writing cmd_<name>.c, declaring it in commands.h and
 * giving it one line in the table below.
 */
#include <stdio.h>
#include <string.h>

#include "commands.h"

static const struct lentix_command commands[] = {
    {"list", "", "list the attached boards: index, serial, USB type, firmware, CPLD", cmd_list},
    {"stream", "[options]", "stream frames, show progress, write chosen frames", cmd_stream},
};

static const size_t command_count = sizeof commands / sizeof commands[0];

static void usage(FILE* out) {
    fprintf(out, "usage: lentix <command> [arguments]\n\ncommands:\n");
    for (size_t i = 0; i < command_count; ++i) {
        char line[64];
        snprintf(line, sizeof line, "%s %s", commands[i].name, commands[i].usage);
        fprintf(out, "  %-24s %s\n", line, commands[i].summary);
    }
}

int main(int argc, char** argv) {
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    if (strcmp(argv[1], "help") == 0 || strcmp(argv[1], "--help") == 0 ||
        strcmp(argv[1], "-h") == 0) {
        usage(stdout);
        return 0;
    }
    for (size_t i = 0; i < command_count; ++i) {
        if (strcmp(argv[1], commands[i].name) == 0) return commands[i].run(argc - 1, argv + 1);
    }
    fprintf(stderr, "lentix: unknown command '%s'\n\n", argv[1]);
    usage(stderr);
    return 2;
}
