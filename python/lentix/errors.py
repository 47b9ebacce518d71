"""Exceptions of the package: one base class that carries the library's
result code with its name, likely cause and remedy, and the subclasses that a
program catches on their own."""
from __future__ import annotations

import builtins
from typing import Optional

import LentixSDK as sdk

from . import _library

# What a user does when a listed board refuses to be opened, in the words
# that the C and C++ code gives (LENTIX_ACCESS_FIX_RULE and _GROUP of
# lentix_codes.h): first the udev rule, then the group it gives the boards.
ACCESS_RULE_FIX = (
    "install the udev rule 60-lentix.rules (./run install, or copy udev/60-lentix.rules "
    "to /etc/udev/rules.d/), run 'sudo udevadm control --reload-rules && sudo udevadm "
    "trigger' and replug the board")
ACCESS_GROUP_FIX = (
    "join the group plugdev with 'sudo usermod -aG plugdev $USER' and log in again ('id' "
    "lists your groups), or work at the seat, where the rule's uaccess tag applies")
ACCESS_REMEDY = ACCESS_RULE_FIX + "; then " + ACCESS_GROUP_FIX
ACCESS_CAUSE = ("its USB device node refuses this user read and write access (or another "
                "program holds it)")

# The code that the library's open returns when no board is at the index.
NO_BOARD_CODE: int = sdk.USB_CAMERA_USB_CREATE_ERROR
NO_BOARD_CAUSE = "the listing has no such board"


class LentixError(Exception):
    """A camera operation failed.

    ``code`` is the library's result code (an int, or None for failures that
    have no code, such as a control script's), ``name`` its name
    ("USB_CAMERA_USB_TASK_ERROR"), ``cause`` and ``remedy`` the library's
    texts for it; ``str()`` gives all of it in one message."""

    def __init__(self, what: str, code: Optional[int] = None, *, cause: Optional[str] = None,
                 remedy: Optional[str] = None) -> None:
        self.what = what
        self.code = code
        self.name: Optional[str] = None
        if code is not None:
            self.name = _library.code_name(code) or "unknown code 0x%04X" % code
        self.cause = cause if cause is not None else (
            _library.code_cause(code) if code is not None else None)
        self.remedy = remedy if remedy is not None else (
            _library.code_remedy(code) if code is not None else None)
        super().__init__(self._message())

    def _message(self) -> str:
        text = self.what
        if self.code is not None:
            text += ": %s (0x%04X)" % (self.name, self.code)
        if self.cause:
            text += "; likely cause: " + self.cause
        if self.remedy:
            text += "; remedy: " + self.remedy
        return text

    def __str__(self) -> str:
        return self._message()


class BoardNotFoundError(LentixError, LookupError):
    """No board at the index or with the serial asked for: the code that
    the library's open gives it (USB_CAMERA_USB_CREATE_ERROR), with a cause
    and remedy of its own rather than the code's, which also covers a board
    that refuses access."""

    def __init__(self, what: str, code: Optional[int] = NO_BOARD_CODE, *,
                 cause: Optional[str] = NO_BOARD_CAUSE, remedy: Optional[str] = None) -> None:
        super().__init__(what, code, cause=cause, remedy=remedy)


class AccessDeniedError(LentixError, builtins.PermissionError):
    """The board is listed but cannot be opened: no access rights to its
    device node. Its remedy is the permission fix (the udev rule, the
    plugdev group)."""

    def __init__(self, what: str, code: Optional[int] = sdk.USB_CAMERA_USB_CREATE_ERROR, *,
                 cause: Optional[str] = ACCESS_CAUSE,
                 remedy: Optional[str] = ACCESS_REMEDY) -> None:
        super().__init__(what, code, cause=cause, remedy=remedy)

    def __str__(self) -> str:
        return self._message()


class FrameTimeoutError(LentixError, builtins.TimeoutError):
    """No frame came within the time-out."""

    def __str__(self) -> str:
        return self._message()


def single_frame_timeout(what: str, code: int, milliseconds: int,
                         triggered: bool) -> FrameTimeoutError:
    """The error of a single frame that did not come within its call's
    time-out: the code's own cause would name the library's other waits
    (its 5000 ms transfers), not the time-out this call asked for."""
    cause = "no frame came within the %d ms time-out" % milliseconds
    if triggered:
        cause += " (trigger mode: no trigger came)"
        remedy = ("trigger the board (soft_trigger() or its trigger input) within the "
                  "time-out, or give snap() a longer timeout")
    else:
        remedy = ("check the sensor's set-up and the configured geometry, or give snap() a "
                  "longer timeout")
    return FrameTimeoutError(what, code, cause=cause, remedy=remedy)


class CaptureStoppedError(LentixError):
    """The capture halted (a transfer error) and delivers no more frames."""


class BoardUnpluggedError(CaptureStoppedError):
    """The capture halted because the board no longer answers: unplugged,
    or its cable or hub failed."""


class FrameLengthError(LentixError):
    """Only frames of a wrong length arrived: the board sends another
    geometry than the camera was opened with (code
    USB_CAMERA_DATA_LEN_ERROR). ``received`` is the length in bytes of the
    last such frame, ``expected`` the length the configuration expects (0
    for formats of any length), ``fits`` a geometry ``(width, height,
    pixel_bytes)`` whose frames have the received length, or None where no
    common one does. The message is the library's account of it, with the
    arguments of ``lentix.open`` that fit."""

    def __init__(self, what: str, *, received: int, expected: int,
                 fits: Optional[tuple[int, int, int]]) -> None:
        self.received = received
        self.expected = expected
        self.fits = fits
        super().__init__(what, sdk.USB_CAMERA_DATA_LEN_ERROR, cause="", remedy=open_remedy(fits))


def open_remedy(fits: Optional[tuple[int, int, int]]) -> str:
    """How to open the board with the geometry that fits its frames."""
    if fits is None:
        return ("open the board with the geometry its sensor is set to (width, height, "
                "pixel_bytes, format)")
    return "open it as lentix.open(width=%d, height=%d, pixel_bytes=%d)" % fits


class ControlError(LentixError):
    """A control script failed to load or to run."""


def check(code: int, what: str) -> None:
    """Raises LentixError (the subclass that fits) unless code is success."""
    if code != sdk.USB_CAMERA_NO_ERROR:
        raise error_for(code, what)


def error_for(code: int, what: str) -> LentixError:
    """The exception for a failed operation's code."""
    if code in (sdk.USB_CAMERA_READ_EMPTY_ERROR, sdk.USB_CAMERA_USB_TIMEOUT_ERROR):
        return FrameTimeoutError(what, code)
    if code == sdk.USB_CAMERA_USB_TASK_ERROR:
        return CaptureStoppedError(what, code)
    return LentixError(what, code)
