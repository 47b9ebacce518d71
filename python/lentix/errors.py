"""Exceptions of the package: one base class that carries the library's
result code with its name, likely cause and remedy, and the subclasses that a
program catches on their own."""
from __future__ import annotations

import builtins
from typing import Optional

import LentixSDK as sdk

from . import _library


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
    """No board at the index or with the serial asked for."""


class AccessDeniedError(LentixError, builtins.PermissionError):
    """The board is listed but cannot be opened: no access rights to its
    device node."""

    def __str__(self) -> str:
        return self._message()


class FrameTimeoutError(LentixError, builtins.TimeoutError):
    """No frame came within the time-out."""

    def __str__(self) -> str:
        return self._message()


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
