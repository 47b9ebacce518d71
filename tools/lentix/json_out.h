/*
 * Plain JSON output for scripts (lentix list --json, lentix info --json):
 * strings written with the escapes JSON needs, nothing else.
 */
#ifndef LENTIX_TOOL_JSON_OUT_H
#define LENTIX_TOOL_JSON_OUT_H

#include <stdio.h>

/* Writes text as a JSON string, quotes included; NULL as null. */
void json_string(FILE* out, const char* text);

#endif
