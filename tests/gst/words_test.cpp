// lentixsrc's enumerated properties in the words of tools/lentix/vocabulary.c:
// each spelling that gst-launch-1.0 may be given sets the value of its word,
// and the value reads back, and is listed as the default, under the
// canonical word. No board is needed: the properties are set in the NULL
// state.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>

namespace {

struct WordCase {
    const char* property;
    const char* given;
    const char* canonical;
};

// clang-format off
const WordCase kWords[] = {
    {"format", "raw_d", "raw_d"},       {"format", "raw-d", "raw_d"},
    {"format", "mon-d", "mon_d"},       {"format", "jpeg", "jpg"},
    {"format", "JPEG", "jpg"},          {"format", "yuv", "yuv"},
    {"i2c-mode", "16_16", "16_16"},     {"i2c-mode", "16-16", "16_16"},
    {"i2c-mode", "8-8", "8_8"},         {"i2c-mode", "16-32", "16_32"},
    {"bayer-pattern", "rggb", "rggb"},  {"bayer-pattern", "RG", "rggb"},
    {"bayer-pattern", "rg", "rggb"},    {"bayer-pattern", "GR", "grbg"},
    {"bayer-pattern", "gb", "gbrg"},    {"bayer-pattern", "BG", "bggr"},
    {"bayer-pattern", "none", "none"},  {"trigger", "soft", "soft"},
    {"trigger", "external", "external"},
    // Numbers set the value itself.
    {"format", "5", "raw_d"},           {"i2c-mode", "0", "8_8"},
};
// clang-format on

class Words : public ::testing::TestWithParam<WordCase> {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    void SetUp() override {
        element = gst_element_factory_make("lentixsrc", nullptr);
        ASSERT_NE(element, nullptr) << "no lentixsrc: GST_PLUGIN_PATH must hold the build's plugin";
    }
    void TearDown() override {
        if (element != nullptr) gst_object_unref(element);
    }

    // The nick GLib gives the property's current value.
    std::string nickOf(const char* property) {
        GParamSpec* param = g_object_class_find_property(G_OBJECT_GET_CLASS(element), property);
        gint value = 0;
        g_object_get(element, property, &value, nullptr);
        GEnumValue* entry = g_enum_get_value(G_PARAM_SPEC_ENUM(param)->enum_class, value);
        return entry != nullptr ? entry->value_nick : "";
    }

    GstElement* element = nullptr;
};

TEST_P(Words, EachSpellingSetsTheValueOfItsCanonicalWord) {
    const WordCase& c = GetParam();
    gst_util_set_object_arg(G_OBJECT(element), c.property, c.given);
    EXPECT_EQ(nickOf(c.property), c.canonical);
}

std::string caseName(const ::testing::TestParamInfo<WordCase>& info) {
    std::string name = std::string(info.param.property) + "_" + info.param.given;
    for (char& ch : name) {
        if (!g_ascii_isalnum(ch)) ch = '_';
    }
    return name + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Spellings, Words, ::testing::ValuesIn(kWords), caseName);

// Each value has one entry under its canonical word: the property listing's
// default and a value read back name it, whatever spelling set it.
TEST(WordDefaults, TheDefaultsAreShownInTheirCanonicalWords) {
    gst_init(nullptr, nullptr);
    GstElement* element = gst_element_factory_make("lentixsrc", nullptr);
    ASSERT_NE(element, nullptr);
    const struct {
        const char* property;
        const char* canonical;
    } defaults[] = {{"format", "raw"}, {"i2c-mode", "16_16"}, {"bayer-pattern", "none"},
                    {"trigger", "none"}};
    for (const auto& d : defaults) {
        GParamSpec* param = g_object_class_find_property(G_OBJECT_GET_CLASS(element), d.property);
        ASSERT_NE(param, nullptr) << d.property;
        GEnumClass* klass = G_PARAM_SPEC_ENUM(param)->enum_class;
        const gint value = G_PARAM_SPEC_ENUM(param)->default_value;
        int entries = 0;
        for (guint i = 0; i < klass->n_values; ++i) entries += klass->values[i].value == value;
        EXPECT_EQ(entries, 1) << d.property;
        EXPECT_STREQ(g_enum_get_value(klass, value)->value_nick, d.canonical) << d.property;
    }
    gst_object_unref(element);
}

}  // namespace
