/*
 * Maps setting words to values and back through one table per kind. Both directions scan the same
 * rows, so a word that is printed can also be read back. Reading tries the canonical name and then
 * the aliases of each row, while printing gives the canonical name alone. Tables are constant, and
 * the returned strings belong to them.
 */
#include "vocabulary.h"

#include <ctype.h>
#include <stddef.h>

#include "common.h"

/* The row with a null name ends the scans, so it must stay last; its value 0 is never looked at. */
static const struct lentix_word formats[] = {
    {FORMAT_MODE_RAW, "raw", {NULL}},
    {FORMAT_MODE_RGB, "rgb", {NULL}},
    {FORMAT_MODE_YUV, "yuv", {NULL}},
    {FORMAT_MODE_JPG, "jpg", {"jpeg", NULL}},
    {FORMAT_MODE_MON, "mon", {NULL}},
    {FORMAT_MODE_RAW_D, "raw_d", {NULL}},
    {FORMAT_MODE_MON_D, "mon_d", {NULL}},
    {0, NULL, {NULL}},
};

static const struct lentix_word i2c_modes[] = {
    {I2C_MODE_8_8, "8_8", {NULL}},     {I2C_MODE_8_16, "8_16", {NULL}},
    {I2C_MODE_16_8, "16_8", {NULL}},   {I2C_MODE_16_16, "16_16", {NULL}},
    {I2C_MODE_16_32, "16_32", {NULL}}, {0, NULL, {NULL}},
};

/* Short forms: the first row's two colours, as the Python module's
 * RAW_RG .. RAW_BG name them. */
static const struct lentix_word bayer_orders[] = {
    {LENTIX_ORDER_NONE, "none", {NULL}},
    {LENTIX_ORDER_BGGR, "bggr", {"bg", NULL}},
    {LENTIX_ORDER_GBRG, "gbrg", {"gb", NULL}},
    {LENTIX_ORDER_GRBG, "grbg", {"gr", NULL}},
    {LENTIX_ORDER_RGGB, "rggb", {"rg", NULL}},
    {0, NULL, {NULL}},
};

static const struct lentix_word triggers[] = {
    {LENTIX_TRIGGERED_NONE, "none", {NULL}},
    {LENTIX_TRIGGERED_SOFT, "soft", {NULL}},
    {LENTIX_TRIGGERED_EXTERNAL, "external", {NULL}},
    {0, NULL, {NULL}},
};

static const struct lentix_word no_words[] = {{0, NULL, {NULL}}};

const struct lentix_word* lentix_words(enum lentix_word_kind kind) {
    switch (kind) {
        case LENTIX_WORDS_FORMAT:
            return formats;
        case LENTIX_WORDS_I2C_MODE:
            return i2c_modes;
        case LENTIX_WORDS_BAYER:
            return bayer_orders;
        case LENTIX_WORDS_TRIGGER:
            return triggers;
    }
    /* A kind outside the enumeration gets an empty table, so callers can scan the result without a
       null check. */
    return no_words;
}

static int fold(char c) {
    /* The cast matters: tolower is undefined for negative values other than EOF, which a plain
       char may hold. */
    return c == '-' ? '_' : tolower((unsigned char)c);
}

int lentix_same_word(const char* a, const char* b) {
    if (a == NULL || b == NULL) return 0;
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (fold(*a) != fold(*b)) return 0;
    }
    /* At least one word has ended here, so they are equal only if both have: "raw" against "raw_d"
       compares the terminator with '_' and fails. */
    return *a == *b;
}

int lentix_word_value(enum lentix_word_kind kind, const char* text, int* value) {
    for (const struct lentix_word* w = lentix_words(kind); w->name != NULL; ++w) {
        int found = lentix_same_word(text, w->name);
        /* The count bound lets a row fill all its alias places without a null after them. */
        for (int i = 0; !found && i < LENTIX_WORD_ALIASES && w->aliases[i] != NULL; ++i) {
            found = lentix_same_word(text, w->aliases[i]);
        }
        if (found) {
            *value = w->value;
            return 1;
        }
    }
    return 0;
}

const char* lentix_word_name(enum lentix_word_kind kind, int value) {
    for (const struct lentix_word* w = lentix_words(kind); w->name != NULL; ++w) {
        if (w->value == value) return w->name;
    }
    return NULL;
}
