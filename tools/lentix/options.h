/*
 * Command-line parsing shared by the commands: numbers, the image formats and
 * the geometry options that configure a board for streaming (stream, snap).
 */
#ifndef LENTIX_TOOL_OPTIONS_H
#define LENTIX_TOOL_OPTIONS_H

#include "common.h"

/* A number in decimal or in hex with a 0x prefix, within [lo, hi]. Returns 1
 * and sets *out, or 0 for anything else (also for trailing characters). */
int parse_number(const char* text, unsigned long lo, unsigned long hi, unsigned long* out);

/* An image format by its name: raw, rgb, yuv, jpg, mon, raw_d, mon_d, in any
 * case and with '-' for '_' (vocabulary.h); format_name gives the canonical
 * name. */
int parse_format(const char* text, format_mode* out);
const char* format_name(format_mode mode);

/* The configuration of a board opened for anything but streaming: a small raw
 * image, the sensor at 0x30 with 16-bit register addresses and 8-bit values. */
void default_config(LentixCfg* cfg);

/* The geometry options, as getopt_long letters and long names: -W --width,
 * -H --height, -b --bytes, -f --format, -l --level. */
// clang-format off
#define GEOMETRY_SHORT_OPTIONS "W:H:b:f:l:"
#define GEOMETRY_LONG_OPTIONS                       \
    {"width", required_argument, NULL, 'W'},        \
    {"height", required_argument, NULL, 'H'},       \
    {"bytes", required_argument, NULL, 'b'},        \
    {"format", required_argument, NULL, 'f'},       \
    {"level", required_argument, NULL, 'l'}
#define GEOMETRY_USAGE                                                             \
    "  -W, --width W        image width, 1..65535 (default 640)\n"                 \
    "  -H, --height H       image height, 1..65535 (default 480)\n"                \
    "  -b, --bytes B        bytes per pixel, 1 or 2 (default 1)\n"                 \
    "  -f, --format F       raw, rgb, yuv, jpg, mon, raw_d, mon_d (default raw)\n" \
    "  -l, --level L        USB transfer level, 0..128 (default 0)\n"
// clang-format on

/* The streaming configuration before any geometry option: 640 x 480 raw, one
 * byte per pixel, transfer level 0, the sensor as in default_config. */
void default_stream_config(LentixCfg* cfg);

/* Applies geometry option `letter` with its argument. Returns 1 when taken, 0
 * for a bad value, -1 when the letter is not a geometry option. */
int geometry_option(int letter, const char* arg, LentixCfg* cfg);

/* A number of seconds above 0 and at most 1e9, with a fraction if wanted
 * ("0.5"). Returns 1 and sets *out, or 0 for anything else. */
int parse_seconds(const char* text, double* out);

/* The board index option, -i/--board N (--index N too): 0..255. */
int parse_board_index(const char* arg, Uint32* out);

#endif
