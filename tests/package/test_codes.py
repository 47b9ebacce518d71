"""The library's one table of result codes, as the package reads it, and
the exceptions built on it."""
import pytest

import lentix
import LentixSDK as sdk
from conftest import common_codes


def test_every_code_of_common_h_has_its_name_cause_and_remedy():
    codes = common_codes()
    assert len(codes) > 20
    for name, value in codes:
        assert lentix.code_name(value) == name
        assert getattr(sdk, name) == value
        assert lentix.code_cause(value), name
        assert lentix.code_remedy(value) is not None, name


@pytest.mark.parametrize("value", [0x0001, 0xFF00, 0xFF07, 0xFFFF, 0x1_0000_FF01, -1])
def test_values_that_are_no_code_have_no_texts(value):
    assert lentix.code_name(value) is None
    assert lentix.code_cause(value) is None
    assert lentix.code_remedy(value) is None


@pytest.mark.parametrize("status,name", [(6, "USB_CAMERA_I2C_BIT_ERROR"),
                                         (7, "USB_CAMERA_I2C_NACK_ERROR"),
                                         (10, "USB_CAMERA_I2C_TIMEOUT"), (1, None), (0, None)])
def test_i2c_status_bytes_are_named(status, name):
    from lentix import _library
    code = _library.i2c_status_code(status)
    assert (lentix.code_name(code) if code else None) == name


def test_error_message_says_what_name_cause_and_remedy():
    error = lentix.LentixError("board 0: capture", sdk.USB_CAMERA_USB_TASK_ERROR)
    assert error.code == 0xFF20 and error.name == "USB_CAMERA_USB_TASK_ERROR"
    text = str(error)
    assert text.startswith("board 0: capture: USB_CAMERA_USB_TASK_ERROR (0xFF20)")
    assert error.cause in text and error.remedy in text and "usbfs_memory_mb" in text


@pytest.mark.parametrize("cls,base", [(lentix.AccessDeniedError, PermissionError),
                                      (lentix.FrameTimeoutError, TimeoutError),
                                      (lentix.BoardNotFoundError, LookupError),
                                      (lentix.BoardUnpluggedError, lentix.CaptureStoppedError)])
def test_subclasses_are_caught_as_their_builtin_kinds_too(cls, base):
    error = cls("board 0", sdk.USB_CAMERA_USB_CREATE_ERROR)
    assert isinstance(error, base) and isinstance(error, lentix.LentixError)
    assert "USB_CAMERA_USB_CREATE_ERROR (0xFF01)" in str(error)
