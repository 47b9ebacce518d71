"""Camera controls: named values whose Lua scripts reach the board, built
from plain descriptions; the package makes the Control records and keeps
them (and their Lua texts) alive while they are registered."""
from __future__ import annotations

import ctypes
import json
import os
from typing import TYPE_CHECKING, Any, Iterator, Mapping, Sequence, Union, cast

import LentixSDK as sdk

from .errors import ControlError

if TYPE_CHECKING:
    from .camera import Camera

TEXT_LEN = 128


class ControlRecord(ctypes.Structure):
    """The library's Control record (lentix_config_parser.h), field for field."""
    _fields_ = [
        ("min", ctypes.c_int64),
        ("max", ctypes.c_int64),
        ("step", ctypes.c_int32),
        ("def", ctypes.c_int64),
        ("flags", ctypes.c_uint32),
        ("name", ctypes.c_char * TEXT_LEN),
        ("func", ctypes.c_char * TEXT_LEN),
        ("code", ctypes.c_char_p),
    ]


INT64 = (-(1 << 63), (1 << 63) - 1)
INT32 = (-(1 << 31), (1 << 31) - 1)


class Control:
    """One control: ``name``, its Lua function ``func``, the range
    ``minimum`` .. ``maximum``, ``step``, ``default``, ``flags`` and the
    Lua ``code`` that defines ``func``; ``value`` is the last value set."""

    __slots__ = ("name", "func", "minimum", "maximum", "step", "default", "flags", "code",
                 "value")

    def __init__(self, entry: Mapping[str, Any], position: int) -> None:
        where = "controls[%d]" % position
        if not isinstance(entry, Mapping):
            raise TypeError("%s: a dict with name, min, max and code, not %s"
                            % (where, type(entry).__name__))
        unknown = set(entry) - {"name", "func", "min", "max", "step", "default", "flags", "code"}
        if unknown:
            raise ValueError("%s: unknown keys %s" % (where, ", ".join(sorted(unknown))))
        for key in ("name", "min", "max", "code"):
            if key not in entry:
                raise ValueError("%s: the key %r is missing" % (where, key))
        self.name = _text(entry["name"], where + "['name']")
        self.func = _text(entry.get("func", self.name), where + "['func']")
        self.minimum = _integer(entry["min"], where + "['min']", INT64)
        self.maximum = _integer(entry["max"], where + "['max']", INT64)
        if self.minimum > self.maximum:
            raise ValueError("%s: min %d is above max %d" % (where, self.minimum, self.maximum))
        self.step = _integer(entry.get("step", 1), where + "['step']", INT32)
        self.default = _integer(entry.get("default", self.minimum), where + "['default']", INT64)
        self.flags = _integer(entry.get("flags", 0), where + "['flags']", (0, 0xFFFFFFFF))
        code = entry["code"]
        if not isinstance(code, str):
            raise TypeError("%s['code']: Lua text as a str, not %s" % (where, type(code).__name__))
        self.code = code
        self.value = self.default

    def __repr__(self) -> str:
        return "Control(%r, %d..%d, value=%d)" % (self.name, self.minimum, self.maximum,
                                                  self.value)


def _text(value: object, where: str) -> str:
    if not isinstance(value, str):
        raise TypeError("%s: a str, not %s" % (where, type(value).__name__))
    encoded = value.encode()
    if not encoded or len(encoded) >= TEXT_LEN or b"\0" in encoded:
        raise ValueError("%s: 1 to %d bytes of UTF-8 without NUL, not %r"
                         % (where, TEXT_LEN - 1, value))
    return value


def _integer(value: object, where: str, bounds: tuple[int, int]) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s: an int, not %s" % (where, type(value).__name__))
    if not bounds[0] <= value <= bounds[1]:
        raise ValueError("%s: %d is outside %d..%d" % (where, value, bounds[0], bounds[1]))
    return value


ControlList = Union[Sequence[Mapping[str, Any]], str, "os.PathLike[str]"]


def read_entries(entries: ControlList) -> list[Mapping[str, Any]]:
    """A list of control descriptions, or a JSON file holding one."""
    if isinstance(entries, (str, os.PathLike)):
        with open(os.fspath(entries), encoding="utf-8") as f:
            loaded = json.load(f)
        if not isinstance(loaded, list):
            raise ValueError("controls: %s must hold a JSON list of controls" % os.fspath(entries))
        return loaded
    if isinstance(entries, (bytes, str, Mapping)) or not isinstance(entries, Sequence):
        raise TypeError("controls: a list of dicts or a JSON file's path, not %s"
                        % type(entries).__name__)
    return list(cast(Sequence[Mapping[str, Any]], entries))


class Controls(Mapping[str, int]):
    """A camera's controls by name: ``cam.controls.load([...])`` registers
    them, ``cam.controls["exposure"] = 120`` runs the control's script with
    120, ``cam.controls["exposure"]`` gives the value last set (at first
    the default). ``cam.controls.info("exposure")`` gives the Control."""

    def __init__(self, camera: "Camera") -> None:
        self._camera = camera
        self._controls: dict[str, Control] = {}
        # Referenced by the library while registered: kept here.
        self._records: Any = None

    def load(self, entries: ControlList) -> None:
        """Registers controls from descriptions (dicts with name, min, max,
        code and optionally func (default: the name), step, default, flags)
        or from a JSON file of them, replacing the controls registered
        before. ControlError when a script does not load."""
        controls = [Control(entry, i) for i, entry in enumerate(read_entries(entries))]
        names = [c.name for c in controls]
        if len(set(names)) != len(names):
            raise ValueError("controls: names must be unique")
        handle = self._camera._live_handle()
        records = (ControlRecord * max(len(controls), 1))()
        for record, control in zip(records, controls):
            record.min, record.max, record.step = control.minimum, control.maximum, control.step
            setattr(record, "def", control.default)
            record.flags = control.flags
            record.name = control.name.encode()
            record.func = control.func.encode()
            record.code = control.code.encode()
        pointer = ctypes.pointer(records[0]) if controls else None
        result = sdk.Py_Lentix_registerCtrls(handle, pointer, len(controls))
        self._records = records
        self._controls = {c.name: c for c in controls}
        if result != 0:
            raise ControlError("%s: %d of %d control scripts did not load (the library printed "
                               "Lua's message)" % (self._camera._label(), -result, len(controls)))

    def info(self, name: str) -> Control:
        """The control of that name."""
        return self._lookup(name)

    def _lookup(self, name: object) -> Control:
        if not isinstance(name, str):
            raise TypeError("control name: a str, not %s" % type(name).__name__)
        try:
            return self._controls[name]
        except KeyError:
            raise KeyError("no control %r; the controls are: %s"
                           % (name, ", ".join(self._controls) or "none")) from None

    def __getitem__(self, name: str) -> int:
        return self._lookup(name).value

    def __setitem__(self, name: str, value: int) -> None:
        control = self._lookup(name)
        checked = _integer(value, "controls[%r]" % name, (control.minimum, control.maximum))
        handle = self._camera._live_handle()
        if sdk.Py_Lentix_setCtrl(handle, control.func, checked) != 0:
            raise ControlError("%s: the script of control %r (function %s) failed for %d"
                               % (self._camera._label(), name, control.func, checked))
        control.value = checked

    def __iter__(self) -> Iterator[str]:
        return iter(self._controls)

    def __len__(self) -> int:
        return len(self._controls)

    def __repr__(self) -> str:
        return "Controls(%s)" % ", ".join("%s=%d" % (c.name, c.value)
                                          for c in self._controls.values())
