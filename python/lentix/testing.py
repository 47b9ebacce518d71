"""Virtual boards for a program's own tests.

The virtual board (an emulated Lentix board that the real library, on the
real libusb, cannot tell from hardware) is made in the test process, which
must run under the virtual board's preloads; the launcher gives them::

    lentix-vboard -- python3 -m pytest tests/

In a test::

    import lentix
    from lentix.testing import Testbed

    def test_my_capture():
        with Testbed() as bed:
            board = bed.add(kind="usb2", width=160, height=120, fps=120)
            with lentix.open(serial=board.serial_hex, width=160, height=120) as cam:
                with cam.stream() as frames:
                    first = next(iter(frames))
                    board.inject_fault("short_frame")
                    board.unplug()                 # the iterator raises
                                                   # BoardUnpluggedError

With ``pytest_plugins = ["lentix.testing"]`` in a conftest.py, the fixture
``lentix_testbed`` gives a Testbed that is closed after each test.

Only one Testbed exists in a process at a time; its boards replace any that
the launcher attached. A Board wraps the virtual board's Python API
(lentix_vboard.Board): ``unplug()``, ``external_trigger()``,
``inject_fault(name, param)``, ``set_stream(...)``, ``sensor_reg(addr)``,
``set_access_denied(True)``, ``frames_sent``, ``wait_frames_sent(n)``, ...

Where the parts are found: the wrapper module lentix_vboard from
LENTIX_VBOARD_PYTHON (a directory) or the import path (the build copies it
next to LentixSDK.so); its library libvboard_c.so from LENTIX_VBOARD_LIB,
else beside LentixSDK.so's build directory (build/vboard/), else beside the
installed library (<libdir>/ and <libdir>/lentix/), else the loader's path.
"""
from __future__ import annotations

import ctypes.util
import importlib
import os
import sys
from types import ModuleType
from typing import Any, Iterator, Optional

import LentixSDK as sdk

FAULTS = ("short_frame", "long_frame", "oversize_frame", "skip_counter", "zero_length", "pause",
          "no_jpeg_end", "no_end_of_frame", "statistics", "unplug", "fail_transfer", "stamp_jump")
"""Stream faults by name, in the order of the virtual board's StreamFault."""

_LIBRARY = "libvboard_c.so"


class TestingSetupError(RuntimeError):
    """The virtual board's parts or preloads are not there."""


def library_candidates() -> list[str]:
    """Where libvboard_c.so is looked for, in order."""
    module_dir = os.path.dirname(os.path.abspath(sdk.__file__))
    real_dir = os.path.dirname(os.path.realpath(sdk.__file__))
    places = [os.environ.get("LENTIX_VBOARD_LIB", "")]
    places += [os.path.join(module_dir, os.pardir, "vboard", _LIBRARY),
               os.path.join(real_dir, _LIBRARY), os.path.join(real_dir, "lentix", _LIBRARY)]
    return [os.path.normpath(p) for p in places if p]


def _find_library() -> str:
    for path in library_candidates():
        if os.path.exists(path):
            return path
    found = ctypes.util.find_library("vboard_c")
    if found:
        return found
    raise TestingSetupError("libvboard_c.so not found (looked in %s); set LENTIX_VBOARD_LIB"
                            % ", ".join(library_candidates()))


def _check_preloads() -> None:
    preload = os.environ.get("LD_PRELOAD", "")
    if "umockdev-preload" not in preload or "vboard-preload" not in preload:
        raise TestingSetupError(
            "virtual boards need the process to run under their preloads: start it as "
            "'lentix-vboard -- python3 -m pytest ...' (LD_PRELOAD now: %r)" % preload)


_wrapper: Optional[ModuleType] = None


def vboard_module() -> ModuleType:
    """The virtual board's Python API (lentix_vboard), loaded once."""
    global _wrapper
    if _wrapper is None:
        os.environ.setdefault("LENTIX_VBOARD_LIB", _find_library())
        directory = os.environ.get("LENTIX_VBOARD_PYTHON")
        if directory and directory not in sys.path:
            sys.path.insert(0, directory)
        try:
            _wrapper = importlib.import_module("lentix_vboard")
        except ImportError:
            raise TestingSetupError("the virtual board's module lentix_vboard is not on the "
                                    "import path; set LENTIX_VBOARD_PYTHON to its "
                                    "directory") from None
    return _wrapper


def _description(description: Optional[str], keys: dict[str, Any]) -> str:
    parts = [description] if description else []
    for key, value in keys.items():
        if isinstance(value, bool):
            raise TypeError("%s: a board key takes a str or a number" % key)
        if key in ("serial",) and isinstance(value, (bytes, bytearray)):
            value = bytes(value).hex()
        elif key in ("fw", "sensor") and isinstance(value, int):
            value = "0x%04X" % value
        parts.append("%s=%s" % (key.replace("_", "-"), value))
    return ",".join(parts)


class Board:
    """One virtual board: every method of lentix_vboard.Board, plus
    ``serial_hex`` (for ``lentix.open(serial=...)``) and ``inject_fault``
    by fault name."""

    def __init__(self, board: Any) -> None:
        self._board = board

    @property
    def serial_hex(self) -> str:
        """The board's 16-byte serial in hex."""
        return bytes(self._board.serial).hex()

    def inject_fault(self, fault: str | int, param: int = 0) -> None:
        """Makes the stream misbehave once: a fault name of FAULTS (or its
        number); ``param`` as the virtual board takes it (a length, a pause
        in milliseconds, a count, how far ahead in milliseconds a stamp
        jumps)."""
        if isinstance(fault, str):
            if fault not in FAULTS:
                raise ValueError("fault: one of %s, not %r" % (", ".join(FAULTS), fault))
            fault = FAULTS.index(fault)
        self._board.inject_fault(fault, param)

    def __getattr__(self, name: str) -> Any:
        return getattr(self._board, name)

    def __repr__(self) -> str:
        return "<lentix.testing.Board %d serial %s>" % (self._board.index, self.serial_hex)


class Testbed:
    """The virtual boards of this process; a context manager that removes
    them all at its end. ``add("kind=usb3,speed=super")`` or
    ``add(kind="usb3", speed="super", width=640, height=480, bpp=1,
    format="raw", fps=30, serial="4c58...")`` attaches a board (the keys of
    ``lentix-vboard --help``)."""

    def __init__(self) -> None:
        _check_preloads()
        self._bed = vboard_module().Testbed()
        self.boards: list[Board] = []

    def add(self, description: Optional[str] = None, **keys: Any) -> Board:
        board = Board(self._bed.add(_description(description, keys)))
        self.boards.append(board)
        return board

    def close(self) -> None:
        """Removes every board; cameras still open are closed first, since
        a camera whose emulated board is gone cannot close cleanly."""
        from .camera import _close_all
        _close_all()
        self._bed.close()

    def __enter__(self) -> "Testbed":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


try:
    import pytest
except ImportError:  # the plain API works without pytest
    pass
else:
    @pytest.fixture
    def lentix_testbed() -> Iterator[Testbed]:
        """A Testbed for one test (pytest_plugins = ["lentix.testing"])."""
        with Testbed() as bed:
            yield bed
