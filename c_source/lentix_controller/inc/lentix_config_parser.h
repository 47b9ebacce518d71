/*
 * Control: one named camera control implemented by a Lua script.
 *
 * A plain structure with the platform's natural alignment, so that callers in
 * other languages (ctypes) can build arrays of it with the same fields in the
 * same order.
 */
#ifndef LENTIX_CONFIG_PARSER_H
#define LENTIX_CONFIG_PARSER_H

#include <stdint.h>

#define LENTIX_CONTROL_TEXT_LEN 128

typedef struct {
    int64_t min;                        /* lowest value a set passes to the script */
    int64_t max;                        /* highest value a set passes to the script */
    int32_t step;                       /* for the caller; the bridge does not read it */
    int64_t def;                        /* for the caller; the bridge does not read it */
    uint32_t flags;                     /* for the caller; the bridge does not read it */
    char name[LENTIX_CONTROL_TEXT_LEN]; /* display name, NUL-terminated */
    char func[LENTIX_CONTROL_TEXT_LEN]; /* global Lua function that implements the control */
    const char* code;                   /* Lua source that defines the function named in func */
} Control;

#endif /* LENTIX_CONFIG_PARSER_H */
