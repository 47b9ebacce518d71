"""Bad arguments raise TypeError or ValueError naming the argument, before
any board is touched (no board is attached here: an argument that got past
the checks would meet BoardNotFoundError instead)."""
import pytest

import lentix
import LentixSDK as sdk

GOOD = dict(width=64, height=48)

CASES = [
    # (arguments, exception, the name the message starts with)
    (dict(index="0"), TypeError, "index"),
    (dict(index=-1), ValueError, "index"),
    (dict(index=True), TypeError, "index"),
    (dict(index=0, serial="4c58"), ValueError, "index, serial"),
    (dict(serial="xyz"), ValueError, "serial"),
    (dict(serial=12), TypeError, "serial"),
    (dict(serial="00" * 17), ValueError, "serial"),
    (dict(width=0), ValueError, "width"),
    (dict(width=65536), ValueError, "width"),
    (dict(width=64.0), TypeError, "width"),
    (dict(height=None), TypeError, "height"),
    (dict(pixel_bytes=3), ValueError, "pixel_bytes"),
    (dict(format="png"), ValueError, "format"),
    (dict(format=9), ValueError, "format"),
    (dict(format=None), TypeError, "format"),
    (dict(format="yuv", pixel_bytes=2), ValueError, "pixel_bytes"),
    (dict(level=129), ValueError, "level"),
    (dict(i2c_address=0x100), ValueError, "i2c_address"),
    (dict(i2c_mode="16_24"), ValueError, "i2c_mode"),
    (dict(i2c_mode=5), ValueError, "i2c_mode"),
    (dict(pixel_bits=9), ValueError, "pixel_bits"),
    (dict(vendor_id=0x10000), ValueError, "vendor_id"),
    (dict(controls="{not a list"), Exception, ""),
    (dict(controls=[{"name": "exposure", "min": 0, "max": 10}]), ValueError, "controls[0]"),
    (dict(controls=[{"name": "e", "min": 5, "max": 1, "code": ""}]), ValueError, "controls[0]"),
    (dict(controls=[{"name": "e", "min": 0, "max": 1, "code": 3}]), TypeError, "controls[0]"),
    (dict(controls={"name": "e"}), TypeError, "controls"),
]


@pytest.mark.parametrize("overrides,exception,argument", CASES,
                         ids=[",".join(c[0]) + "-" + str(i) for i, c in enumerate(CASES)])
def test_bad_open_arguments_raise_before_the_board_is_touched(overrides, exception, argument):
    with pytest.raises(exception) as info:
        lentix.open(**{**GOOD, **overrides})
    assert not isinstance(info.value, lentix.LentixError)
    assert str(info.value).startswith(argument)


def test_width_and_height_are_required():
    with pytest.raises(TypeError):
        lentix.open()  # type: ignore[call-arg]


def test_without_a_board_open_says_so():
    with pytest.raises(lentix.BoardNotFoundError) as info:
        lentix.open(**GOOD)
    assert "no camera board is attached" in str(info.value)
    assert lentix.boards() == []


NOT_FOUND = [
    # (how the board is asked for, what the message says, a word of its cause)
    (dict(), "no camera board is attached", "lists no camera board"),
    (dict(index=3), "no board at index 3; boards: none attached", "index"),
    (dict(serial="4c58"), "no board with serial 4c58" + "0" * 28 + "; boards: none attached",
     "serial"),
]


@pytest.mark.parametrize("which,says,cause", NOT_FOUND, ids=["first", "index", "serial"])
def test_a_missing_board_carries_the_librarys_code_its_cause_and_remedy(which, says, cause):
    with pytest.raises(lentix.BoardNotFoundError) as info:
        lentix.open(**{**GOOD, **which})
    error = info.value
    assert (error.code, error.name) == (sdk.USB_CAMERA_USB_CREATE_ERROR,
                                        "USB_CAMERA_USB_CREATE_ERROR")
    assert error.cause and cause in error.cause and error.remedy
    text = str(error)
    assert text.startswith(says + ": USB_CAMERA_USB_CREATE_ERROR (0xFF01); likely cause: "), text
    assert error.cause in text and error.remedy in text
    # Not the access advice: nothing was refused.
    assert "plugdev" not in text
