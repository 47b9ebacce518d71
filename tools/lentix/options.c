/*
 * Turns option text into checked numbers, formats and configuration fields. The integer options go
 * through one strict parser with a range for each, and format names through the shared word
 * tables. Parsers write their result only on success, so a refused value leaves the caller's
 * variable or configuration as it was. Defaults must be set before options are applied, since
 * setting them clears the whole structure.
 */
#include "options.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "vocabulary.h"

static int digit_value(char c, unsigned base) {
    unsigned v;
    if (c >= '0' && c <= '9') {
        v = (unsigned)(c - '0');
    } else if (c >= 'a' && c <= 'f') {
        v = (unsigned)(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
        v = (unsigned)(c - 'A' + 10);
    } else {
        return -1;
    }
    return v < base ? (int)v : -1;
}

/* Digits only: no sign, no blanks and no octal reading of a leading 0. */
int parse_number(const char* text, unsigned long lo, unsigned long hi, unsigned long* out) {
    if (text == NULL) return 0;
    unsigned base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    if (*text == '\0') return 0;
    unsigned long v = 0;
    for (; *text != '\0'; ++text) {
        const int d = digit_value(*text, base);
        /* Tests before multiplying, so v * base + d cannot wrap. With a maximum of 255, 25
           followed by 6 is refused, as (255 - 6) / 10 is 24; 25 followed by 5 passes. */
        if (d < 0 || v > (ULONG_MAX - (unsigned long)d) / base) return 0;
        v = v * base + (unsigned long)d;
    }
    if (v < lo || v > hi) return 0;
    *out = v;
    return 1;
}

int parse_seconds(const char* text, double* out) {
    char* end = NULL;
    errno = 0;
    const double v = strtod(text, &end);
    /* Written as !(v > 0) so that NaN is refused too; the upper bound refuses infinity. end ==
       text means that no number was found. */
    if (errno != 0 || end == text || *end != '\0' || !(v > 0) || v > 1e9) return 0;
    *out = v;
    return 1;
}

int parse_format(const char* text, format_mode* out) {
    int value = 0;
    if (!lentix_word_value(LENTIX_WORDS_FORMAT, text, &value)) return 0;
    *out = (format_mode)value;
    return 1;
}

const char* format_name(format_mode mode) {
    const char* name = lentix_word_name(LENTIX_WORDS_FORMAT, (int)mode);
    return name != NULL ? name : "?";
}

void default_config(LentixCfg* cfg) {
    /* Fields not set below, such as the transfer level, stay 0. */
    memset(cfg, 0, sizeof *cfg);
    cfg->u32Width = 64;
    cfg->u32Height = 64;
    cfg->u8PixelBytes = 1;
    cfg->u8PixelBits = 8;
    cfg->u32I2cAddr = 0x30;
    cfg->emI2cMode = I2C_MODE_16_8;
    cfg->emImageFmtMode = FORMAT_MODE_RAW;
}

void default_stream_config(LentixCfg* cfg) {
    default_config(cfg);
    cfg->u32Width = 640;
    cfg->u32Height = 480;
}

int geometry_option(int letter, const char* arg, LentixCfg* cfg) {
    unsigned long n = 0;
    switch (letter) {
        case 'W':
            if (!parse_number(arg, 1, 65535, &n)) return 0;
            cfg->u32Width = (Uint32)n;
            return 1;
        case 'H':
            if (!parse_number(arg, 1, 65535, &n)) return 0;
            cfg->u32Height = (Uint32)n;
            return 1;
        case 'b':
            if (!parse_number(arg, 1, 2, &n)) return 0;
            cfg->u8PixelBytes = (Uint8)n;
            /* Both fields change together so that they agree: 2 bytes gives 16 bits. */
            cfg->u8PixelBits = (Uint8)(8 * n);
            return 1;
        case 'f':
            return parse_format(arg, &cfg->emImageFmtMode);
        case 'l':
            if (!parse_number(arg, 0, 128, &n)) return 0;
            cfg->u32TransLvl = (Uint32)n;
            return 1;
        default:
            return -1;
    }
}

int parse_board_index(const char* arg, Uint32* out) {
    unsigned long n = 0;
    if (!parse_number(arg, 0, 255, &n)) return 0;
    *out = (Uint32)n;
    return 1;
}
