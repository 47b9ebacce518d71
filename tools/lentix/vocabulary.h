/*
 * The words for the settings that the lentix tool and the element lentixsrc
 * share: image formats, register widths (i2c modes), colour-filter orders of
 * raw sensors and trigger modes. Each setting value has one canonical word,
 * the one shown in help texts, outputs and property listings, and may have
 * alias words that are accepted too.
 *
 * Words are matched without regard to case, and '-' and '_' alike: "raw_d",
 * "RAW-D" and "raw-d" are the same word. The Python package has the same
 * table in python/lentix/vocabulary.py.
 */
#ifndef LENTIX_VOCABULARY_H
#define LENTIX_VOCABULARY_H

#ifdef __cplusplus
extern "C" {
#endif

enum lentix_word_kind {
    LENTIX_WORDS_FORMAT,   /* format_mode values: raw, rgb, yuv, jpg, mon, raw_d, mon_d */
    LENTIX_WORDS_I2C_MODE, /* i2c_mode values: 8_8, 8_16, 16_8, 16_16, 16_32 */
    LENTIX_WORDS_BAYER,    /* enum lentix_bayer_order: none, bggr, gbrg, grbg, rggb */
    LENTIX_WORDS_TRIGGER   /* enum lentix_trigger_word: none, soft, external */
};

/* Colour-filter orders, named by the 2 x 2 cell read row by row. */
enum lentix_bayer_order {
    LENTIX_ORDER_NONE = 0, /* not known: raw frames are gray */
    LENTIX_ORDER_BGGR,
    LENTIX_ORDER_GBRG,
    LENTIX_ORDER_GRBG,
    LENTIX_ORDER_RGGB
};

/* How frames are taken: continuously, one per software trigger, or one per
 * signal on the board's trigger input. */
enum lentix_trigger_word { LENTIX_TRIGGERED_NONE = 0, LENTIX_TRIGGERED_SOFT, LENTIX_TRIGGERED_EXTERNAL };

#define LENTIX_WORD_ALIASES 3

struct lentix_word {
    int value;
    const char* name;                          /* canonical */
    const char* aliases[LENTIX_WORD_ALIASES]; /* accepted too; unused ones null */
};

/* The words of a kind in their order, ended by an entry whose name is null. */
const struct lentix_word* lentix_words(enum lentix_word_kind kind);

/* The value of a word of the kind, canonical or alias, in any case and with
 * '-' for '_'. Returns 1 and sets *value, or 0 for a word of no value. */
int lentix_word_value(enum lentix_word_kind kind, const char* text, int* value);

/* The canonical word of a value; null for a value the kind does not have. */
const char* lentix_word_name(enum lentix_word_kind kind, int value);

/* Whether two words are the same word (case and '-' / '_' aside). */
int lentix_same_word(const char* a, const char* b);

#ifdef __cplusplus
}
#endif

#endif
