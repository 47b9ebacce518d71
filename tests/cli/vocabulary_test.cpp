// The words of the settings that the lentix tool and lentixsrc share
// (tools/lentix/vocabulary.c): each spelling a user may give, to the value of
// its word and back to the canonical word; words of no value refused.
#include <gtest/gtest.h>

#include "common.h"
#include "vocabulary.h"

namespace {

// Checks the word lookup in both directions. A table of spellings goes through lentix_word_value
// and its result back through lentix_word_name, one test per row, while two further tests walk the
// lookup's own word lists and try the comparison of words directly. The table covers what users
// may type, aliases included; the walk covers canonical words, so a word added to a list is
// checked there without a new row.
struct Spelling {
    lentix_word_kind kind;
    const char* given;
    int value;          // -1: not a word of the kind
    // Null in the rows of refused words, where the test returns before reading it.
    const char* canonical;
};

// clang-format off
const Spelling kSpellings[] = {
    {LENTIX_WORDS_FORMAT, "raw", FORMAT_MODE_RAW, "raw"},
    {LENTIX_WORDS_FORMAT, "RAW", FORMAT_MODE_RAW, "raw"},
    {LENTIX_WORDS_FORMAT, "raw_d", FORMAT_MODE_RAW_D, "raw_d"},
    {LENTIX_WORDS_FORMAT, "raw-d", FORMAT_MODE_RAW_D, "raw_d"},
    {LENTIX_WORDS_FORMAT, "Mon-D", FORMAT_MODE_MON_D, "mon_d"},
    {LENTIX_WORDS_FORMAT, "jpeg", FORMAT_MODE_JPG, "jpg"},
    {LENTIX_WORDS_FORMAT, "JPG", FORMAT_MODE_JPG, "jpg"},
    {LENTIX_WORDS_FORMAT, "rgb", FORMAT_MODE_RGB, "rgb"},
    {LENTIX_WORDS_FORMAT, "yuv", FORMAT_MODE_YUV, "yuv"},
    {LENTIX_WORDS_FORMAT, "mon", FORMAT_MODE_MON, "mon"},
    {LENTIX_WORDS_FORMAT, "rawd", -1, nullptr},
    {LENTIX_WORDS_FORMAT, "raw_", -1, nullptr},
    {LENTIX_WORDS_FORMAT, "", -1, nullptr},
    {LENTIX_WORDS_FORMAT, "stats", -1, nullptr},
    {LENTIX_WORDS_I2C_MODE, "8_8", I2C_MODE_8_8, "8_8"},
    {LENTIX_WORDS_I2C_MODE, "8-16", I2C_MODE_8_16, "8_16"},
    {LENTIX_WORDS_I2C_MODE, "16_8", I2C_MODE_16_8, "16_8"},
    {LENTIX_WORDS_I2C_MODE, "16-16", I2C_MODE_16_16, "16_16"},
    {LENTIX_WORDS_I2C_MODE, "16_32", I2C_MODE_16_32, "16_32"},
    {LENTIX_WORDS_I2C_MODE, "16_24", -1, nullptr},
    {LENTIX_WORDS_I2C_MODE, "1616", -1, nullptr},
    {LENTIX_WORDS_BAYER, "rggb", LENTIX_ORDER_RGGB, "rggb"},
    {LENTIX_WORDS_BAYER, "RGGB", LENTIX_ORDER_RGGB, "rggb"},
    {LENTIX_WORDS_BAYER, "RG", LENTIX_ORDER_RGGB, "rggb"},
    {LENTIX_WORDS_BAYER, "gr", LENTIX_ORDER_GRBG, "grbg"},
    {LENTIX_WORDS_BAYER, "GB", LENTIX_ORDER_GBRG, "gbrg"},
    {LENTIX_WORDS_BAYER, "Bg", LENTIX_ORDER_BGGR, "bggr"},
    {LENTIX_WORDS_BAYER, "none", LENTIX_ORDER_NONE, "none"},
    {LENTIX_WORDS_BAYER, "rb", -1, nullptr},
    {LENTIX_WORDS_BAYER, "rggbx", -1, nullptr},
    {LENTIX_WORDS_TRIGGER, "soft", LENTIX_TRIGGERED_SOFT, "soft"},
    {LENTIX_WORDS_TRIGGER, "EXTERNAL", LENTIX_TRIGGERED_EXTERNAL, "external"},
    {LENTIX_WORDS_TRIGGER, "None", LENTIX_TRIGGERED_NONE, "none"},
    {LENTIX_WORDS_TRIGGER, "hard", -1, nullptr},
};
// clang-format on

class Vocabulary : public ::testing::TestWithParam<Spelling> {};

// For example, "Mon-D" must give FORMAT_MODE_MON_D, and that value must give back "mon_d", not the
// spelling typed.
TEST_P(Vocabulary, ASpellingGivesItsValueAndTheCanonicalWord) {
    const Spelling& s = GetParam();
    // A marker that no row expects, and distinct from the -1 of refused rows, so any write by a
    // refused lookup shows.
    int value = -7;
    const int found = lentix_word_value(s.kind, s.given, &value);
    // The sign of the expected value picks the branch, so a row for a real word needs a value of 0
    // or more.
    if (s.value < 0) {
        EXPECT_EQ(found, 0);
        EXPECT_EQ(value, -7) << "a refused word leaves the value alone";
        return;
    }
    ASSERT_EQ(found, 1);
    EXPECT_EQ(value, s.value);
    EXPECT_STREQ(lentix_word_name(s.kind, value), s.canonical);
}

INSTANTIATE_TEST_SUITE_P(Spellings, Vocabulary, ::testing::ValuesIn(kSpellings));

// Every canonical word of every kind names its own value and no other, and
// a value no word has has no name.
TEST(VocabularyTables, CanonicalWordsAndValuesAreOneToOne) {
    for (lentix_word_kind kind : {LENTIX_WORDS_FORMAT, LENTIX_WORDS_I2C_MODE, LENTIX_WORDS_BAYER,
                                  LENTIX_WORDS_TRIGGER}) {
        int words = 0;
        // The list ends at an entry with a null name.
        for (const lentix_word* w = lentix_words(kind); w->name != nullptr; ++w, ++words) {
            int value = -1;
            ASSERT_EQ(lentix_word_value(kind, w->name, &value), 1) << w->name;
            EXPECT_EQ(value, w->value) << w->name;
            // Two words sharing a value would fail here, since the value can give back only one of
            // them. An alias such as "jpeg" therefore cannot stand in the list: it would come back
            // as "jpg".
            EXPECT_STREQ(lentix_word_name(kind, w->value), w->name);
        }
        // Without this, an empty list would pass, as the loop would check nothing.
        EXPECT_GT(words, 2) << kind;
        EXPECT_EQ(lentix_word_name(kind, 0x7777), nullptr) << kind;
    }
    EXPECT_EQ(lentix_word_name(LENTIX_WORDS_FORMAT, 7), nullptr) << "there is no format 7";
}

// A word that is only the beginning of the other must not match, whichever side it is on, so the
// comparison has to reach the end of both. A space does not count as an underscore, and a null
// first word matches nothing.
TEST(VocabularyTables, WordsCompareWithoutCaseAndWithDashForUnderscore) {
    EXPECT_TRUE(lentix_same_word("Raw-D", "raw_d"));
    EXPECT_TRUE(lentix_same_word("16-16", "16_16"));
    EXPECT_FALSE(lentix_same_word("raw", "raw_d"));
    EXPECT_FALSE(lentix_same_word("raw_d", "raw"));
    EXPECT_FALSE(lentix_same_word("raw d", "raw_d"));
    EXPECT_FALSE(lentix_same_word(nullptr, "raw"));
}

}  // namespace
