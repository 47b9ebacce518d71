/*
 * The commands of the lentix tool. Each command lives in its own file
 * (cmd_<name>.c), is declared here and has one line in the table in main.c.
 * A command gets the arguments after its name (argv[0] is the name itself)
 * and returns the tool's exit status.
 *
 * Every command answers --help with its usage on stdout and exit status 0,
 * and an unknown option or a bad value with its usage on stderr and status 2.
 */
#ifndef LENTIX_TOOL_COMMANDS_H
#define LENTIX_TOOL_COMMANDS_H

#include <getopt.h>

/* The exit statuses, the same for every command (listed by lentix --help). */
enum {
    LENTIX_EXIT_OK = 0,
    LENTIX_EXIT_FAILED = 1,  /* a camera operation failed (or a file could not be written) */
    LENTIX_EXIT_USAGE = 2,   /* unknown command or option, bad value */
    LENTIX_EXIT_NO_BOARD = 3 /* no camera board found, or none at the index given */
};

typedef int (*lentix_command_fn)(int argc, char** argv);

struct lentix_command {
    const char* name;
    const char* usage;   /* arguments, after the name */
    const char* summary; /* one line */
    lentix_command_fn run;
};

/* lentix list: the attached boards with their facts. */
int cmd_list(int argc, char** argv);
/* lentix info: one board's serial, USB type, firmware, CPLD and trigger support. */
int cmd_info(int argc, char** argv);
/* lentix stream: streams from a board, shows progress, writes chosen frames. */
int cmd_stream(int argc, char** argv);
/* lentix snap: one frame, continuous or triggered, written to a file. */
int cmd_snap(int argc, char** argv);
/* lentix regs: reads or writes one sensor register. */
int cmd_regs(int argc, char** argv);
/* lentix serve: runs the web server of the Python package (python3 -m lentix.serve). */
int cmd_serve(int argc, char** argv);

/* Usage handling shared by the commands (main.c). command_help prints the
 * usage to stdout and returns 0 (for --help). The others print one line
 * "lentix <name>: <problem>" and the usage to stderr and return 2:
 * command_bad_option for getopt_long's '?' (unknown option) and ':' (missing
 * value), command_bad_value for a value that option `letter` does not take,
 * command_usage_error for anything else. */
int command_help(const char* usage);
int command_bad_option(const char* name, const char* usage, int c, char** argv);
int command_bad_value(const char* name, const char* usage, const struct option* options, int letter,
                      const char* value);
int command_usage_error(const char* name, const char* usage, const char* problem);

#endif
