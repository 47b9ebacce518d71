// lentixsrc: the GLib enumerations of its settings, made from the words the
// lentix tool takes too (tools/lentix/vocabulary.h). Each value is listed
// under its canonical word, the one properties show; its other spellings
// follow it, so that gst-launch-1.0 and gst_util_set_object_arg take them:
// the alias words, the hyphenated form of a word with '_' (the spelling of
// earlier versions of the element), and alias words in capitals (the Bayer
// short forms RG, GR, GB, BG).
#ifndef GST_LENTIX_WORD_ENUMS_H
#define GST_LENTIX_WORD_ENUMS_H

#include <glib-object.h>

#include "vocabulary.h"

// The other spellings are entries of value + LENTIX_WORD_ALIAS_OFFSET: a value
// then has one entry, its canonical word, so that a property's default and
// its value as read back are shown in that word. set_property takes a value
// through lentix_word_enum_value, which maps an alias entry to its value.
#define LENTIX_WORD_ALIAS_OFFSET 0x100

// The setting's value of an enumeration value set on a property.
inline int lentix_word_enum_value(int enum_value) {
    return enum_value >= LENTIX_WORD_ALIAS_OFFSET ? enum_value - LENTIX_WORD_ALIAS_OFFSET
                                                  : enum_value;
}

// One value's description, as gst-inspect-1.0 shows it.
struct LentixWordDescription {
    int value;
    const char* text;
};

// Registers the enumeration type `name` once, with the words of `kind` and
// one description for each (a null-text entry ends the list). The table is
// made once and kept for the life of the process, as GLib needs.
GType lentix_register_word_enum(const char* name, lentix_word_kind kind,
                                const LentixWordDescription* descriptions);

#endif
