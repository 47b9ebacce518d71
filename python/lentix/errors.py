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
