/*
 * Turns a word list into a GLib enum type. Each word gives its canonical entry, then an entry for
 * each other spelling with a shifted value, so looking up a plain value finds only the canonical
 * word. The finished rows move from a growing vector to a heap table that GLib keeps.
 */
#include "word_enums.h"

#include <string>
#include <vector>

namespace {

const char* describe(const LentixWordDescription* descriptions, int value) {
    for (const LentixWordDescription* d = descriptions; d->text != nullptr; ++d) {
        if (d->value == value) return d->text;
    }
    // GLib ends an enum table at a null value_name, so a word without a description still needs a
    // non-null text.
    return "";
}

// The spellings after the canonical word, each once.
std::vector<std::string> otherSpellings(const lentix_word& word) {
    std::vector<std::string> out;
    auto add = [&](std::string s) {
        if (s == word.name) return;
        for (const std::string& have : out) {
            if (have == s) return;
        }
        out.push_back(std::move(s));
    };
    std::string hyphenated = word.name;
    for (char& c : hyphenated) c = c == '_' ? '-' : c;
    add(hyphenated);
    for (int i = 0; i < LENTIX_WORD_ALIASES && word.aliases[i] != nullptr; ++i) {
        std::string alias = word.aliases[i];
        add(alias);
        // Capitalised in place after the first add, so rg gives rg, then RG; an alias already in
        // capitals is listed once.
        for (char& c : alias) c = static_cast<char>(g_ascii_toupper(c));
        add(alias);
    }
    return out;
}

}  // namespace

GType lentix_register_word_enum(const char* name, lentix_word_kind kind,
                                const LentixWordDescription* descriptions) {
    std::vector<GEnumValue> values;
    for (const lentix_word* w = lentix_words(kind); w->name != nullptr; ++w) {
        const char* text = describe(descriptions, w->value);
        // This entry borrows both strings, so the descriptions and the word list must live as long
        // as the type.
        values.push_back({w->value, text, w->name});
        for (const std::string& other : otherSpellings(*w)) {
            gchar* alias_text = g_strdup_printf("%s (as %s)", text, w->name);
            values.push_back({w->value + LENTIX_WORD_ALIAS_OFFSET, alias_text,
                              g_strdup(other.c_str())});
        }
    }
    values.push_back({0, nullptr, nullptr});
    // Kept for the process's life: GLib refers to the table, never copies it.
    GEnumValue* table = g_new(GEnumValue, values.size());
    for (size_t i = 0; i < values.size(); ++i) table[i] = values[i];
    return g_enum_register_static(name, table);
}
