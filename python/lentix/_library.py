"""The module LentixSDK and the same library file loaded through ctypes, for
the C functions that the module has no wrapper for: the result codes' names,
causes and remedies, and the frame times on the host's clocks.

The ctypes handle is opened on the module's own file (``LentixSDK.__file__``),
so that both reach one library with one set of state, never a second copy.
"""
from __future__ import annotations

import ctypes
from typing import Any, Optional

import LentixSDK as sdk

# PyDLL: the calls are short lookups, made without giving up the interpreter
# lock (a hand-over of the lock per frame would cost more than the call).
_lib = ctypes.PyDLL(sdk.__file__)


class FrameTime(ctypes.Structure):
    """LentixFrameTime of lentix_frame_time.h."""
    _fields_ = [
        ("s64RealtimeNs", ctypes.c_int64),
        ("s64MonotonicNs", ctypes.c_int64),
        ("u32Source", ctypes.c_uint32),
        ("u32HasCounter", ctypes.c_uint32),
        ("u32Counter", ctypes.c_uint32),
        ("u32Lost", ctypes.c_uint32),
        ("u64Sequence", ctypes.c_uint64),
    ]


TIME_SOURCES = {0: "none", 1: "host", 2: "board"}


def _bind(name: str, restype: Any, argtypes: list[Any]) -> Optional[Any]:
    function = getattr(_lib, name, None)
    if function is not None:
        function.restype = restype
        function.argtypes = argtypes
    return function


_code_name = _bind("Lentix_codeName", ctypes.c_char_p, [ctypes.c_uint32])
_code_cause = _bind("Lentix_codeCause", ctypes.c_char_p, [ctypes.c_uint32])
_code_remedy = _bind("Lentix_codeRemedy", ctypes.c_char_p, [ctypes.c_uint32])
_i2c_status_code = _bind("Lentix_i2cStatusCode", ctypes.c_uint32, [ctypes.c_uint32])
# Missing from a library built without frame times: frames then carry the
# record's raw time only.
_frame_time = _bind("Lentix_getFrameTime", ctypes.c_uint32,
                    [ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(FrameTime)])

_capsule_pointer = ctypes.pythonapi.PyCapsule_GetPointer
_capsule_pointer.restype = ctypes.c_void_p
_capsule_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
CAPSULE_NAME = b"AnyNameUWant"


def _text(function: Optional[Any], code: int) -> Optional[str]:
    if function is None or not 0 <= code <= 0xFFFFFFFF:
        return None
    raw = function(code)
    return raw.decode() if raw is not None else None


def code_name(code: int) -> Optional[str]:
    """The code's name ("USB_CAMERA_USB_TASK_ERROR"), None for no code."""
    return _text(_code_name, code)


def code_cause(code: int) -> Optional[str]:
    """What the code means and its likely causes."""
    return _text(_code_cause, code)


def code_remedy(code: int) -> Optional[str]:
    """What to do about the code ("" where nothing needs doing)."""
    return _text(_code_remedy, code)


def i2c_status_code(status: int) -> int:
    """The code naming a board's I2C status byte (6, 7, 10), else 0."""
    if _i2c_status_code is None or not 0 <= status <= 0xFFFFFFFF:
        return 0
    return int(_i2c_status_code(status))


def handle_pointer(handle: Any) -> int:
    """The LentixHandle inside a module handle capsule."""
    return int(_capsule_pointer(handle, CAPSULE_NAME) or 0)


def has_frame_times() -> bool:
    return _frame_time is not None


def frame_time(pointer: int, into: Any) -> bool:
    """Fills the FrameTime ``into`` (or a ctypes.byref of one) with the time
    of the frame that readImage (or getSingleFrame) handed out last and that
    is still held; False when the library has no frame times or holds no
    such frame."""
    if _frame_time is None:
        return False
    if isinstance(into, FrameTime):
        into = ctypes.byref(into)
    return int(_frame_time(pointer, None, into)) == sdk.USB_CAMERA_NO_ERROR
