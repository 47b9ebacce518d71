/*
 * The commands of the lentix tool. Each command lives in its own file
 * (cmd_<name>.c), is declared here and has one line in the table in main.c.
 * A command gets the arguments after its name (argv[0] is the name itself)
 * and returns the tool's exit status.
 */
#ifndef LENTIX_TOOL_COMMANDS_H
#define LENTIX_TOOL_COMMANDS_H

typedef int (*lentix_command_fn)(int argc, char** argv);

struct lentix_command {
    const char* name;
    const char* usage;   /* arguments, after the name */
    const char* summary; /* one line */
    lentix_command_fn run;
};

/* lentix list: the attached boards with their facts. */
int cmd_list(int argc, char** argv);
/* lentix stream: streams from a board, shows progress, writes chosen frames. */
int cmd_stream(int argc, char** argv);

#endif
