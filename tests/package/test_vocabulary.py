"""The words of the settings (lentix.vocabulary): every spelling a user may
give, to its value and its canonical word; words of no value refused by
name; the values those of the module LentixSDK, and the canonical words the
same as the lentix tool's and the element's (tools/lentix/vocabulary.c)."""
import pytest

import LentixSDK as sdk
from lentix import vocabulary as v
from lentix.formats import format_value, i2c_mode_value

SPELLINGS = [
    # (words, given, value, canonical)
    (v.FORMATS, "raw", sdk.FORMAT_MODE_RAW, "raw"),
    (v.FORMATS, "RAW", sdk.FORMAT_MODE_RAW, "raw"),
    (v.FORMATS, "raw_d", sdk.FORMAT_MODE_RAW_D, "raw_d"),
    (v.FORMATS, "raw-d", sdk.FORMAT_MODE_RAW_D, "raw_d"),
    (v.FORMATS, " Mon-D ", sdk.FORMAT_MODE_MON_D, "mon_d"),
    (v.FORMATS, "jpeg", sdk.FORMAT_MODE_JPG, "jpg"),
    (v.FORMATS, "JPG", sdk.FORMAT_MODE_JPG, "jpg"),
    (v.FORMATS, "rgb", sdk.FORMAT_MODE_RGB, "rgb"),
    (v.FORMATS, "yuv", sdk.FORMAT_MODE_YUV, "yuv"),
    (v.FORMATS, "mon", sdk.FORMAT_MODE_MON, "mon"),
    (v.I2C_MODES, "8_8", sdk.I2C_MODE_8_8, "8_8"),
    (v.I2C_MODES, "8-16", sdk.I2C_MODE_8_16, "8_16"),
    (v.I2C_MODES, "16_8", sdk.I2C_MODE_16_8, "16_8"),
    (v.I2C_MODES, "16-16", sdk.I2C_MODE_16_16, "16_16"),
    (v.I2C_MODES, "16_32", sdk.I2C_MODE_16_32, "16_32"),
    (v.BAYER_ORDERS, "rggb", 4, "rggb"),
    (v.BAYER_ORDERS, "RG", 4, "rggb"),
    (v.BAYER_ORDERS, "RGGB", 4, "rggb"),
    (v.BAYER_ORDERS, "gr", 3, "grbg"),
    (v.BAYER_ORDERS, "GB", 2, "gbrg"),
    (v.BAYER_ORDERS, "Bg", 1, "bggr"),
    (v.BAYER_ORDERS, "none", 0, "none"),
    (v.BAYER_ORDERS, "", 0, "none"),
    (v.TRIGGERS, "Soft", 1, "soft"),
    (v.TRIGGERS, "EXTERNAL", 2, "external"),
    (v.TRIGGERS, "none", 0, "none"),
]

NOT_WORDS = [(v.FORMATS, "rawd"), (v.FORMATS, "raw_"), (v.FORMATS, "png"), (v.FORMATS, ""),
             (v.I2C_MODES, "16_24"), (v.I2C_MODES, "1616"), (v.BAYER_ORDERS, "rb"),
             (v.BAYER_ORDERS, "rggbx"), (v.TRIGGERS, "hard")]


@pytest.mark.parametrize("words,given,value,canonical", SPELLINGS,
                         ids=["%s-%r" % (s[0].setting, s[1]) for s in SPELLINGS])
def test_a_spelling_gives_its_value_and_the_canonical_word(words, given, value, canonical):
    assert given in words
    assert words.value(given) == value
    assert words.canonical(given) == canonical
    assert words.canonical_or_given(given) == canonical
    assert words.name(value) == canonical


@pytest.mark.parametrize("words,given", NOT_WORDS, ids=["%s-%r" % n for n in NOT_WORDS])
def test_a_word_of_no_value_is_refused_with_the_canonical_words(words, given):
    assert given not in words
    with pytest.raises(ValueError) as info:
        words.value(given)
    assert words.setting in str(info.value) and ", ".join(words.names) in str(info.value)
    assert words.canonical_or_given(given) == given


def test_the_canonical_words_are_the_tools_and_the_elements():
    assert v.FORMATS.names == ("raw", "rgb", "yuv", "jpg", "mon", "raw_d", "mon_d")
    assert v.I2C_MODES.names == ("8_8", "8_16", "16_8", "16_16", "16_32")
    assert v.BAYER_ORDERS.names == ("none", "bggr", "gbrg", "grbg", "rggb")
    assert v.TRIGGERS.names == ("none", "soft", "external")


def test_the_values_are_the_modules_constants():
    for name in v.FORMATS.names:
        assert v.FORMATS.value(name) == getattr(sdk, "FORMAT_MODE_" + name.upper())
    for name in v.I2C_MODES.names:
        assert v.I2C_MODES.value(name) == getattr(sdk, "I2C_MODE_" + name)
    # The short Bayer forms are the module's RAW_RG .. RAW_BG.
    for short in ("RG", "GR", "GB", "BG"):
        assert hasattr(sdk, "RAW_" + short) and short in v.BAYER_ORDERS


@pytest.mark.parametrize("given,value", [("RAW-D", sdk.FORMAT_MODE_RAW_D), ("jpeg", sdk.FORMAT_MODE_JPG),
                                         (sdk.FORMAT_MODE_MON, sdk.FORMAT_MODE_MON)])
def test_the_package_takes_formats_in_any_spelling(given, value):
    assert format_value(given) == value


@pytest.mark.parametrize("given,value", [("16-16", sdk.I2C_MODE_16_16), ("8_16", sdk.I2C_MODE_8_16),
                                         (sdk.I2C_MODE_16_32, sdk.I2C_MODE_16_32)])
def test_the_package_takes_register_widths_in_any_spelling(given, value):
    assert i2c_mode_value(given) == value


def test_a_bad_word_names_the_argument():
    with pytest.raises(ValueError, match=r"^format: unknown format 'png'; one of raw, rgb"):
        format_value("png")
    with pytest.raises(ValueError, match=r"^i2c_mode: unknown register width '16_24'"):
        i2c_mode_value("16_24")
