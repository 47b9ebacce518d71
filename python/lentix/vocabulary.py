"""The words for the settings that the package, the live view (lentix
serve), the lentix tool and the element lentixsrc share: image formats,
register widths (i2c modes), colour-filter orders of raw sensors and trigger
modes. Each value has one canonical word, the one shown in help texts,
outputs and JSON, and may have alias words that are accepted too.

Words are matched without regard to case, and "-" and "_" alike: "raw_d",
"RAW-D" and "raw-d" are the same word. The values are the library's
(format_mode, i2c_mode) and the element's (Bayer orders, trigger modes);
this module imports nothing of the library, so that the live view's
picture code can use it alone. The C table is tools/lentix/vocabulary.c."""
from __future__ import annotations

from typing import Iterable


def fold(text: str) -> str:
    """A word in the form words are compared in: lower case, "_" for "-",
    no surrounding blanks."""
    return text.strip().lower().replace("-", "_")


class Words:
    """The words of one setting: canonical names in order, with their
    values and aliases."""

    def __init__(self, setting: str, words: Iterable[tuple[str, int, tuple[str, ...]]]) -> None:
        self.setting = setting
        self._values: dict[str, int] = {}
        self._names: dict[int, str] = {}
        for name, value, aliases in words:
            self._names[value] = name
            for word in (name,) + aliases:
                self._values[fold(word)] = value

    @property
    def names(self) -> tuple[str, ...]:
        """The canonical words, in order."""
        return tuple(self._names.values())

    def __contains__(self, text: object) -> bool:
        return isinstance(text, str) and fold(text) in self._values

    def value(self, text: str) -> int:
        """The value of a word, canonical or alias; ValueError for another."""
        try:
            return self._values[fold(text)]
        except KeyError:
            raise ValueError("unknown %s %r; one of %s"
                             % (self.setting, text, ", ".join(self.names))) from None

    def name(self, value: int) -> str:
        """The canonical word of a value; KeyError for a value of no word."""
        return self._names[value]

    def canonical(self, text: str) -> str:
        """The canonical word of a word; ValueError for a word of no value."""
        return self._names[self.value(text)]

    def canonical_or_given(self, text: str) -> str:
        """The canonical word of a word, or the text itself when it is none
        (for a check of choices that names the wrong text)."""
        return self.canonical(text) if text in self else text


# format_mode (common.h). "jpeg" is the usual name of the format beside jpg.
FORMATS = Words("format", [
    ("raw", 0, ()), ("rgb", 1, ()), ("yuv", 2, ()), ("jpg", 3, ("jpeg",)), ("mon", 4, ()),
    ("raw_d", 5, ()), ("mon_d", 6, ()),
])

# i2c_mode (common.h): address bits, value bits.
I2C_MODES = Words("register width", [
    ("8_8", 0, ()), ("8_16", 1, ()), ("16_8", 2, ()), ("16_16", 3, ()), ("16_32", 4, ()),
])

# The 2 x 2 cell of a raw sensor's colour filter, read row by row; the short
# forms name the first row's two colours (as LentixSDK's RAW_RG .. RAW_BG).
# "" is how the live view named "none" before.
BAYER_ORDERS = Words("colour-filter order", [
    ("none", 0, ("",)), ("bggr", 1, ("bg",)), ("gbrg", 2, ("gb",)), ("grbg", 3, ("gr",)),
    ("rggb", 4, ("rg",)),
])

# How frames are taken: continuously, per software trigger, per signal on
# the board's trigger input.
TRIGGERS = Words("trigger mode", [("none", 0, ()), ("soft", 1, ()), ("external", 2, ())])
