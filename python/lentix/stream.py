"""Streaming: the library's own capture thread (its stream engine, module
LentixEngine), and the iterator of frames that the program takes from it in
order."""
from __future__ import annotations

import threading
from typing import TYPE_CHECKING, Any, Callable, Optional

import LentixSDK as sdk

from . import _library
from ._engine import engine
from .errors import (BoardUnpluggedError, CaptureStoppedError, FrameLengthError,
                     FrameTimeoutError, LentixError, error_for, open_remedy,
                     single_frame_timeout)
from .frame import Frame

if TYPE_CHECKING:
    from .camera import Camera

_NEXT = engine.Py_Lentix_streamNext
_RELEASE = engine.Py_Lentix_streamRelease
_FRAME = engine.LENTIX_WAIT_FRAME
_NO_IDLE_MS = engine.LENTIX_STREAM_NO_IDLE
DEFAULT_IDLE = engine.LENTIX_STREAM_DEFAULT_IDLE_MS / 1000
"""Seconds of frames of a wrong length only, after which a stream ends."""

# The engine's counts of a stream that never ran.
_NO_STATS: dict[str, Any] = {
    "state": engine.LENTIX_STREAM_IDLE, "halt_code": 0, "frames": 0, "bytes": 0, "lost": 0,
    "overwritten": 0, "skipped": 0, "wrong_lengths": 0, "last_wrong_length": 0,
    "expected_length": 0, "fit_width": 0, "fit_height": 0, "fit_pixel_bytes": 0, "held": 0,
    "since_frame_ns": 0, "errors": {}}


class Stats:
    """Counts of a stream, as the library's stream engine keeps them: live
    while the stream runs, as they were at its end afterwards.

    ``received``: frames handed out. ``dropped``: frames that did not reach
    the program, as the board's frame counter shows them (a full frame
    store while the program was busy, lost USB data, frames of a wrong
    length; on streams without a counter, the library's frame-index errors
    and the frames overwritten in a full store).
    ``errors``: the capture's failed steps by code name (frames of a wrong
    length, time-outs, ...). ``wrong_lengths``: frames dropped for a wrong
    length, ``last_wrong_length`` the bytes of the last one, ``expected``
    the bytes the configuration expects (0 for formats of any length),
    ``fits`` a geometry (width, height, pixel_bytes) that the last wrong
    length fits, or None. ``overwritten``: frames that found every slot of
    the store held. ``skipped``: statistics frames (and frames from before
    the start) released unseen. ``since_last_frame``: seconds since the last
    frame arrived (or the start). None of it is raised."""

    __slots__ = ("_source", "_final")

    def __init__(self) -> None:
        self._source: Optional[Callable[[], dict[str, Any]]] = None
        self._final = _NO_STATS

    def _counts(self) -> dict[str, Any]:
        source = self._source
        return source() if source is not None else self._final

    def _follow(self, source: Callable[[], dict[str, Any]]) -> None:
        self._source = source

    def _freeze(self) -> None:
        if self._source is not None:
            self._final = self._source()
            self._source = None

    def snapshot(self) -> "Stats":
        """The counts as they are now, fixed (one look at the library)."""
        fixed = Stats()
        fixed._final = self._counts()
        return fixed

    @property
    def received(self) -> int:
        return int(self._counts()["frames"])

    @property
    def dropped(self) -> int:
        return int(self._counts()["lost"])

    @property
    def errors(self) -> dict[str, int]:
        """By code name; a dict of its own."""
        return _error_names(self._counts()["errors"])

    @property
    def wrong_lengths(self) -> int:
        return int(self._counts()["wrong_lengths"])

    @property
    def last_wrong_length(self) -> int:
        return int(self._counts()["last_wrong_length"])

    @property
    def expected(self) -> int:
        return int(self._counts()["expected_length"])

    @property
    def fits(self) -> Optional[tuple[int, int, int]]:
        return _fits(self._counts())

    @property
    def overwritten(self) -> int:
        return int(self._counts()["overwritten"])

    @property
    def skipped(self) -> int:
        return int(self._counts()["skipped"])

    @property
    def since_last_frame(self) -> float:
        return int(self._counts()["since_frame_ns"]) / 1e9

    def __repr__(self) -> str:
        c = self._counts()
        return ("Stats(received=%d, dropped=%d, errors=%r, wrong_lengths=%d, skipped=%d, "
                "overwritten=%d)" % (c["frames"], c["lost"], _error_names(c["errors"]),
                                     c["wrong_lengths"], c["skipped"], c["overwritten"]))


def _error_names(errors: dict[int, int]) -> dict[str, int]:
    return {_library.code_name(code) or "0x%04X" % code: int(count)
            for code, count in errors.items()}


def _fits(counts: dict[str, Any]) -> Optional[tuple[int, int, int]]:
    if not counts["fit_pixel_bytes"]:
        return None
    return int(counts["fit_width"]), int(counts["fit_height"]), int(counts["fit_pixel_bytes"])


def stream_stats(handle: Any) -> dict[str, Any]:
    """The engine's counts of the handle's stream (LentixEngine)."""
    return engine.Py_Lentix_streamStats(handle)[1]


def idle_milliseconds(idle: Optional[float]) -> int:
    """The engine's idle time of ``idle`` seconds (None: never)."""
    if idle is None:
        return int(_NO_IDLE_MS)
    if isinstance(idle, bool) or not isinstance(idle, (int, float)):
        raise TypeError("idle: seconds as a number, or None, not %s" % type(idle).__name__)
    if not 0 < idle < _NO_IDLE_MS / 1000:
        raise ValueError("idle: seconds, more than 0, or None for never, not %r" % idle)
    return max(1, int(round(idle * 1000)))


def begin(handle: Any, label: str, idle_ms: int, flags: int) -> None:
    """Starts the engine's stream on the handle, its length reports off
    (the stats count them); the library's error when it does not begin."""
    engine.Py_Lentix_setLengthReports(handle, 0)
    code = engine.Py_Lentix_streamStart(handle, idle_ms, flags)
    if code != sdk.USB_CAMERA_NO_ERROR:
        reason = engine.Py_Lentix_streamReason(handle)
        raise error_for(code, "%s: the capture did not begin%s"
                        % (label, ": " + reason if reason else ""))


def no_frame_error(handle: Any, result: int, label: str,
                   timeout: Optional[float]) -> LentixError:
    """Why the wait for a frame came back without one, as the exception to
    raise: the library's own account (its reason sentence and stats), the
    same for the iterator, read() and snap()."""
    counts = stream_stats(handle)
    reason = engine.Py_Lentix_streamReason(handle)
    state = counts["state"]
    if result == engine.LENTIX_WAIT_TIMEOUT:
        what = "%s: no frame within %g s" % (label, timeout or 0)
        if counts["last_wrong_length"] and reason:  # only frames of a wrong length came
            return FrameTimeoutError("%s: %s" % (what, reason), remedy=open_remedy(_fits(counts)))
        # The library's code for "no frame held", with this wait's own time-out.
        return single_frame_timeout(what, sdk.USB_CAMERA_READ_EMPTY_ERROR,
                                    int(round((timeout or 0) * 1000)), False)
    if state == engine.LENTIX_STREAM_WRONG_LENGTH:
        return FrameLengthError("%s: %s" % (label, reason),
                                received=int(counts["last_wrong_length"]),
                                expected=int(counts["expected_length"]), fits=_fits(counts))
    if state == engine.LENTIX_STREAM_UNPLUGGED:
        return BoardUnpluggedError("%s: the capture stopped: %s" % (label, reason),
                                   counts["halt_code"] or sdk.USB_CAMERA_USB_TASK_ERROR, cause="",
                                   remedy="plug the board in again and open it anew")
    if result == engine.LENTIX_WAIT_INTERRUPTED:
        reason = "the wait was interrupted (Py_Lentix_streamInterrupt)"
    return CaptureStoppedError("%s: the capture stopped: %s" % (label, reason or "no stream"),
                               counts["halt_code"] or sdk.USB_CAMERA_USB_TASK_ERROR)


def length_error(handle: Any, label: str) -> Optional[FrameLengthError]:
    """FrameLengthError when frames came and every one had a wrong length."""
    counts = stream_stats(handle)
    if counts["frames"] or not counts["wrong_lengths"]:
        return None
    reason = engine.Py_Lentix_streamReason(handle)
    return FrameLengthError("%s: %s" % (label, reason or "only frames of a wrong length came"),
                            received=int(counts["last_wrong_length"]),
                            expected=int(counts["expected_length"]), fits=_fits(counts))


class Frames:
    """The frames of a running stream, oldest first: ``with cam.stream() as
    frames: for frame in frames: ...``.

    Entering the block starts the library's stream (its own capture thread,
    named "lentix-capture"); leaving it (normally, by an exception, Ctrl-C or
    an unplugged board) stops it and releases the frame held. Each frame
    taken releases the one before it. ``read()`` takes one frame with a
    time-out. When the stream ends by itself, once the frames already
    received have been taken, the iterator and ``read()`` raise why:
    FrameLengthError after ``idle`` seconds of frames of a wrong length only,
    BoardUnpluggedError for a board that went away, CaptureStoppedError for
    failed transfers. ``stats`` counts the stream, ``reason`` says why no
    frame comes (empty while frames come)."""

    def __init__(self, camera: "Camera", timeout: Optional[float], idle: Optional[float] = DEFAULT_IDLE,
                 statistics: bool = False) -> None:
        self._camera = camera
        self._handle: Any = None
        self._timeout = timeout
        self._idle_ms = idle_milliseconds(idle)
        self._flags = engine.LENTIX_STREAM_STATISTICS_FRAMES if statistics else 0
        self.stats = Stats()
        self._held: Optional[Frame] = None
        self._running = False
        self._finished = False
        # Threads inside a wait for a frame, and the event the last one to
        # leave sets while a stop waits for them (before the handle may close).
        self._inside = 0
        self._reader = 0
        self._left: Optional[threading.Event] = None
        self._final_reason = ""

    # --- life cycle ------------------------------------------------------
    def __enter__(self) -> "Frames":
        self.start()
        return self

    def __exit__(self, *exc: object) -> None:
        self.stop()

    def start(self) -> None:
        """Starts the library's stream."""
        if self._finished:
            raise ValueError("this stream has ended; call camera.stream() again")
        if self._running:
            return
        handle = self._camera._claim_stream(self)
        try:
            begin(handle, self._camera._label(), self._idle_ms, self._flags)
        except BaseException:
            self._camera._unclaim_stream(self)
            self._finished = True
            raise
        self._handle = handle
        self._running = True
        self.stats._follow(lambda: stream_stats(handle))

    def stop(self) -> None:
        """Stops the stream and releases the frame held; idempotent. Safe
        against Ctrl-C while it waits, and from another thread than the
        one that reads: a wait there ends at once."""
        if not self._running:
            return
        self._running = False
        handle = self._handle
        interrupted: Optional[BaseException] = None
        self._final_reason = engine.Py_Lentix_streamReason(handle)
        engine.Py_Lentix_streamInterrupt(handle, 1)
        try:
            engine.Py_Lentix_streamStop(handle)
        except KeyboardInterrupt as stop_request:  # finish stopping first
            interrupted = stop_request
            engine.Py_Lentix_streamStop(handle)
        interrupted = self._wait_for_readers() or interrupted
        engine.Py_Lentix_streamInterrupt(handle, 0)
        self.stats._freeze()
        self._release_held()
        self._finished = True
        self._camera._unclaim_stream(self)
        if interrupted is not None:
            raise interrupted

    def _wait_for_readers(self) -> Optional[BaseException]:
        """Until no other thread is inside a wait (their waits end at once)."""
        interrupted: Optional[BaseException] = None
        if self._inside == 0 or self._reader == threading.get_ident():
            return None
        self._left = left = threading.Event()
        while self._inside:
            try:
                left.wait(0.1)
            except KeyboardInterrupt as stop_request:
                interrupted = stop_request
        self._left = None
        return interrupted

    @property
    def running(self) -> bool:
        """True between start and stop."""
        return self._running

    @property
    def reason(self) -> str:
        """Why no frame comes, in the library's words (empty while frames
        come): a configuration that does not match the board's frames, with
        the geometry that does, an unplugged board, failed transfers. After
        the stop, why no frame came at its end."""
        if not self._running:
            return self._final_reason
        return engine.Py_Lentix_streamReason(self._handle)

    # --- taking frames -------------------------------------------------------
    def __iter__(self) -> "Frames":
        return self

    def __next__(self) -> Frame:
        return self._take(self._timeout)

    def read(self, timeout: Optional[float] = None) -> Frame:
        """The next frame; FrameTimeoutError when none comes within
        ``timeout`` seconds (None: wait for it)."""
        if timeout is not None:
            _check_timeout(timeout)
        return self._take(timeout)

    def _take(self, timeout: Optional[float]) -> Frame:
        if not self._running:
            raise ValueError("the stream is not running (use it inside its with block)")
        held = self._held
        if held is not None:
            held.release()
        handle = self._handle
        self._inside += 1
        self._reader = threading.get_ident()
        try:
            result, record = _NEXT(handle, timeout)
        finally:
            self._inside -= 1
            if self._left is not None and self._inside == 0:
                self._left.set()
        if record is not None and self._running:
            frame = self._held = Frame._streamed(record, self._release_frame)
            return frame
        if not self._running:  # stopped from another thread meanwhile
            if record is not None:
                _RELEASE(handle, record.ticket)
            raise CaptureStoppedError("%s: the stream was stopped" % self._camera._label(),
                                      sdk.USB_CAMERA_USB_TASK_ERROR)
        raise no_frame_error(handle, result, self._camera._label(), timeout)

    # --- release -------------------------------------------------------------
    def _release_frame(self, frame: Frame) -> None:
        if frame is self._held:
            self._held = None
        try:
            _RELEASE(self._handle, frame._ticket)
        except ValueError:  # the camera was closed: its frames went with it
            pass

    def _release_held(self) -> None:
        held = self._held
        if held is not None:
            held.release()


def _check_timeout(timeout: object) -> None:
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
        raise TypeError("timeout: seconds as a number, not %s" % type(timeout).__name__)
    if not timeout >= 0:
        raise ValueError("timeout: seconds, 0 or more, not %r" % timeout)
