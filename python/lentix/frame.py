"""One frame: a numpy view of its frame store slot, its time and its
configuration, valid until it is released."""
from __future__ import annotations

import functools
import os
from typing import Any, Callable, Mapping, Optional, Union

import numpy
from numpy.typing import NDArray

import LentixSDK as sdk

from . import formats, images

PathLike = Union[str, "os.PathLike[str]"]

# LentixEngine's LENTIX_TIME_* by name.
_TIME_SOURCES = ("none", "host", "board")


@functools.lru_cache(maxsize=64)
def _count(shape: tuple[int, ...]) -> int:
    count = 1
    for n in shape:
        count *= n
    return count


class FrameReleasedError(ValueError):
    """A frame was used after its release: its slot may already hold another
    frame's bytes."""


class Frame(formats.Geometry):
    """A frame from ``Camera.stream()`` or ``Camera.snap()``.

    ``array`` is a read-only numpy view of the frame's bytes in the frame
    store (no copy), shaped by the format (``formats.frame_shape``); ``data``
    is the same bytes as a memoryview; JPEG frames are a 1-D uint8 array of
    the received bytes. The frame stays valid until it is released: by the
    next frame taken from the stream, by ``release()`` or at the end of a
    ``with frame:`` block. Afterwards every access raises FrameReleasedError;
    an array taken from it before shows whatever the slot holds next, so
    ``copy()`` a frame (or ``array.copy()``) to keep it.

    Times: ``time_ns`` (CLOCK_REALTIME) and ``monotonic_ns``
    (CLOCK_MONOTONIC) in nanoseconds, ``time_source`` "board" (the board's
    stamp on the host clock), "host" (the host clock when the frame came),
    or "read" where the library gives no frame times (the host clocks when
    the package took the frame from the store). ``counter`` is the board's
    frame counter where the stream carries one, else None; ``sequence`` the
    frames committed to the store since the camera opened, where known."""

    __slots__ = ("_data", "_config", "_release", "_released", "_array", "_owned",
                 "_raw_time", "_ticket", "time_ns", "monotonic_ns", "time_source", "counter",
                 "sequence", "lost", "__weakref__")

    # The bytes: a memoryview over the frame's slot (for streamed frames
    # shaped by the format, see LentixEngine.pyi), or bytes of a copy.
    _data: Any
    _config: Mapping[str, int]

    def __init__(self, data: Any, config: Mapping[str, int], *,
                 release: Optional[Callable[["Frame"], None]] = None, owned: bool = False,
                 time_ns: int = 0, monotonic_ns: Optional[int] = None,
                 time_source: str = "read", counter: Optional[int] = None,
                 sequence: Optional[int] = None, lost: int = 0) -> None:
        self._data = data
        self._config = config
        self._release = release
        self._released = False
        self._array: Optional[NDArray[Any]] = None
        self._owned = owned
        self._raw_time: Optional[int] = None
        self._ticket = 0
        self.time_ns = time_ns
        self.monotonic_ns = monotonic_ns
        self.time_source = time_source
        self.counter = counter
        self.sequence = sequence
        self.lost = lost

    @classmethod
    def _streamed(cls, record: Any, release: Callable[["Frame"], None]) -> "Frame":
        """A frame of the library's stream from its record
        (LentixEngine.StreamFrame), released through its ticket."""
        frame = cls.__new__(cls)
        (frame._data, frame._config, frame._raw_time, frame.time_ns, frame.monotonic_ns, source,
         frame.counter, frame.lost, frame.sequence, frame._ticket) = record
        frame.time_source = _TIME_SOURCES[source]
        frame._release = release
        frame._released = False
        frame._array = None
        frame._owned = False
        return frame

    # --- state -----------------------------------------------------------
    def _live(self) -> None:
        if self._released:
            raise FrameReleasedError("the frame was released; copy() a frame to keep it")

    @property
    def released(self) -> bool:
        """True once the frame was released."""
        return self._released

    def release(self) -> None:
        """Gives the frame's slot back to the camera; idempotent."""
        if self._released:
            return
        self._released = True
        self._array = None
        self._data = None
        if self._release is not None:
            release, self._release = self._release, None
            release(self)

    def __enter__(self) -> "Frame":
        self._live()
        return self

    def __exit__(self, *exc: object) -> None:
        self.release()

    # --- bytes -----------------------------------------------------------
    @property
    def data(self) -> memoryview:
        """The frame's bytes as received (read-only, no copy)."""
        self._live()
        view = memoryview(self._data)
        return view if view.ndim == 1 and view.itemsize == 1 else view.cast("B")

    @property
    def nbytes(self) -> int:
        """The frame's length in bytes."""
        self._live()
        data = self._data
        return data.nbytes if type(data) is memoryview else len(data)

    @property
    def array(self) -> NDArray[Any]:
        """A read-only numpy view of the frame (see the class's docstring)."""
        self._live()
        if self._array is None:
            self._array = self._make_array()
        return self._array

    def _make_array(self) -> NDArray[Any]:
        data = self._data
        if type(data) is memoryview and data.ndim > 1:  # shaped by the library, read-only
            return numpy.asarray(data)
        dtype, shape = formats.frame_shape(self._config["emImageFmtMode"], self.width,
                                           self.height, self.pixel_bytes)
        if not shape:
            flat = numpy.frombuffer(self._data, numpy.uint8)
            flat.flags.writeable = False
            return flat
        count = _count(shape)
        length = len(self._data) // dtype.itemsize
        if length < count:  # a short frame: its samples as one row
            array = numpy.frombuffer(self._data, dtype, count=length)
        else:
            array = numpy.frombuffer(self._data, dtype, count=count).reshape(shape)
        array.flags.writeable = False
        return array

    def copy(self) -> "Frame":
        """A frame of its own (the bytes copied), valid for as long as it is
        referenced; releasing it does nothing to the camera."""
        self._live()
        return Frame(bytes(self._data), self.config, owned=True, time_ns=self.time_ns,
                     monotonic_ns=self.monotonic_ns, time_source=self.time_source,
                     counter=self.counter, sequence=self.sequence, lost=self.lost)

    # --- configuration -------------------------------------------------------
    @property
    def config(self) -> dict[str, int]:
        """The frame's configuration dictionary as the module gives it (the
        frame record's fields; "u64Time" for streamed frames)."""
        config = dict(self._config)
        if self._raw_time is not None:
            config["u64Time"] = self._raw_time
        return config

    @property
    def raw_time(self) -> int:
        """The frame record's own time value (u64Time), 0 for single frames."""
        if self._raw_time is not None:
            return self._raw_time
        return self._config.get("u64Time", 0)

    # --- files -----------------------------------------------------------
    def save(self, path: PathLike) -> str:
        """Writes the frame to ``path`` and returns the path.

        Raw and monochrome frames (also the doubled formats): ``.png`` (8 or
        16 bits grey) or ``.pgm`` (binary, 16-bit samples big-endian). JPEG
        frames: the received bytes (``.jpg``/``.jpeg``). Any frame: ``.raw``,
        the received bytes. PNG goes through PIL or OpenCV when installed,
        else through the package's own writer."""
        self._live()
        target = os.fspath(path)
        ext = os.path.splitext(target)[1].lower()
        fmt = self._config["emImageFmtMode"]
        if ext == ".raw" or (fmt == sdk.FORMAT_MODE_JPG and ext in (".jpg", ".jpeg")):
            with open(target, "wb") as out:
                out.write(self.data)
            return target
        if fmt == sdk.FORMAT_MODE_JPG:
            raise ValueError("path: a JPEG frame is saved as .jpg, .jpeg or .raw, not %r" % ext)
        if fmt not in formats.PIXEL_FORMATS:
            raise ValueError("path: a %s frame is saved as .raw; convert frame.array to save "
                             "it as an image" % self.format)
        if ext == ".png":
            images.write_png(target, self.array)
        elif ext == ".pgm":
            images.write_pgm(target, self.array)
        else:
            raise ValueError("path: a %s frame is saved as .png, .pgm or .raw, not %r"
                             % (self.format, ext))
        return target

    def __repr__(self) -> str:
        if self._released:
            return "<lentix.Frame released>"
        return "<lentix.Frame %dx%dx%d %s %d bytes%s>" % (
            self.width, self.height, self.pixel_bytes, self.format, self.nbytes,
            "" if self.counter is None else " counter %d" % self.counter)
