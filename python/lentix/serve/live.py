"""From the capture to the browsers, newest frame wins.

The reader thread (which takes every frame from the stream) offers each
frame to a ``Handoff``; the handoff copies one now and then into a buffer
of its own: when the encoder waits for one, or when the last copy is older
than the display interval. Every other frame is left alone, so the reader
goes on at the stream's pace whatever the browsers do.

The ``Encoder`` thread turns the newest copy into a JPEG (pictures.py) when
some browser waits for a frame newer than the one it has, at most
``max_fps`` times a second and at most half of one core's time, and hands
it to ``LiveFrames`` in the event loop. ``LiveFrames`` keeps only the newest
encoded frame: each browser takes the newest when it asks for one (one at a
time), so a slow browser gets fewer frames and a stalled one none, and
memory holds one encoded frame however many browsers watch.

The raw copy of the frame last encoded stays for the snapshot, so that the
snapshot is the frame the browsers show.
"""
from __future__ import annotations

import asyncio
import threading
import time
from dataclasses import dataclass
from typing import Callable, Optional

import numpy
from numpy.typing import NDArray

from . import pictures


@dataclass(frozen=True)
class FrameInfo:
    """What the page shows beside a frame."""
    sequence: int        # the server's count of frames taken from the stream
    counter: Optional[int]  # the board's frame counter, where the stream has one
    time_ns: int         # the frame's time on the host's real-time clock
    length: int          # bytes received
    geometry: pictures.Geometry


@dataclass(frozen=True)
class EncodedFrame:
    info: FrameInfo
    jpeg: bytes


class _Copy:
    """A buffer that holds one frame's bytes, grown when a larger frame
    comes (after a configuration change), never per frame."""

    def __init__(self) -> None:
        self.buffer: NDArray[numpy.uint8] = numpy.empty(0, numpy.uint8)
        self.info: Optional[FrameInfo] = None

    def fill(self, data: memoryview, info: FrameInfo) -> None:
        n = len(data)
        if self.buffer.size < max(n, info.geometry.size):
            self.buffer = numpy.empty(max(n, info.geometry.size), numpy.uint8)
        self.buffer[:n] = numpy.frombuffer(data, numpy.uint8)
        self.info = info

    @property
    def data(self) -> NDArray[numpy.uint8]:
        assert self.info is not None
        return self.buffer[:self.info.length]


class Handoff:
    """Frames from the reader thread to the encoder thread, through three
    buffers: the newest copy (pending), the one being encoded (working) and
    the one last encoded (shown, for the snapshot)."""

    def __init__(self, max_fps: float) -> None:
        self._lock = threading.Condition(threading.Lock())
        self._pending, self._working, self._shown = _Copy(), _Copy(), _Copy()
        self._fresh = False          # pending holds a frame not yet encoded
        self._encoder_waiting = False
        self._watchers = 0           # browsers connected
        self._interval = 1.0 / max_fps
        self._last_copy = 0.0
        self._stopped = False

    # --- the reader thread -------------------------------------------------
    def offer(self, data_of: Callable[[], memoryview], info_of: Callable[[], FrameInfo]) -> bool:
        """Called for every frame; copies it when the encoder can use it.
        True when it was copied."""
        now = time.monotonic()
        with self._lock:
            if self._watchers == 0 and not self._encoder_waiting:
                return False
            if not self._encoder_waiting and now - self._last_copy < self._interval:
                return False
            self._pending.fill(data_of(), info_of())
            self._fresh = True
            self._last_copy = now
            self._lock.notify_all()
        return True

    # --- the event loop ------------------------------------------------------
    def watchers(self, delta: int) -> None:
        with self._lock:
            self._watchers += delta

    # --- the encoder thread --------------------------------------------------
    def take(self, want: threading.Event, timeout: float) -> Optional[_Copy]:
        """The newest copy, once a browser wants a frame and one is there;
        None after timeout (or when stopped)."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while not self._stopped:
                if want.is_set() and self._fresh:
                    self._encoder_waiting = False
                    self._pending, self._working = self._working, self._pending
                    self._fresh = False
                    return self._working
                self._encoder_waiting = want.is_set()
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._lock.wait(min(left, 0.1) if not want.is_set() else left)
            return None

    def encoded(self) -> None:
        """The working copy was encoded: it becomes the frame shown."""
        with self._lock:
            self._working, self._shown = self._shown, self._working

    def shown(self) -> Optional[tuple[FrameInfo, bytes]]:
        """(info, bytes) of the frame shown last, copied; None before the
        first."""
        with self._lock:
            if self._shown.info is None:
                return None
            return self._shown.info, self._shown.data.tobytes()

    def forget(self) -> None:
        """After a configuration change: no old frame is shown or snapped."""
        with self._lock:
            self._fresh = False
            self._shown.info = None

    def stop(self) -> None:
        with self._lock:
            self._stopped = True
            self._lock.notify_all()

    def wake(self) -> None:
        with self._lock:
            self._lock.notify_all()


class LiveFrames:
    """The newest encoded frame, in the event loop; browsers wait here for
    a frame newer than the one they have."""

    def __init__(self) -> None:
        self.latest: Optional[EncodedFrame] = None
        self._waiters: list[asyncio.Future[EncodedFrame]] = []
        # Set while some browser waits: the encoder works only then.
        self.wanted = threading.Event()
        self.on_want: Callable[[], None] = lambda: None

    async def newer_than(self, sequence: int) -> EncodedFrame:
        latest = self.latest
        if latest is not None and latest.info.sequence > sequence:
            return latest
        future: asyncio.Future[EncodedFrame] = asyncio.get_running_loop().create_future()
        self._waiters.append(future)
        if not self.wanted.is_set():
            self.wanted.set()
            self.on_want()
        try:
            return await future
        finally:
            if future in self._waiters:
                self._waiters.remove(future)
            if not self._waiters:
                self.wanted.clear()

    def publish(self, frame: EncodedFrame) -> None:
        self.latest = frame
        waiters, self._waiters = self._waiters, []
        self.wanted.clear()
        for future in waiters:
            if not future.done():
                future.set_result(frame)

    def forget(self) -> None:
        """After a configuration change or a board switch: the old picture
        is no longer the board's."""
        self.latest = None


class Encoder:
    """The thread that encodes the frames the browsers get."""

    def __init__(self, handoff: Handoff, live: LiveFrames, loop: asyncio.AbstractEventLoop,
                 max_width: int, max_fps: float) -> None:
        self._handoff = handoff
        self._live = live
        self._loop = loop
        self._max_width = max_width
        self._interval = 1.0 / max_fps
        self._stop = threading.Event()
        self.encoded = 0
        self.skipped = 0
        self._thread = threading.Thread(target=self._run, name="lentix-serve-encoder",
                                        daemon=True)

    def start(self) -> None:
        self._thread.start()

    def stop(self) -> None:
        self._stop.set()
        self._handoff.stop()
        self._thread.join()

    def _run(self) -> None:
        while not self._stop.is_set():
            copy = self._handoff.take(self._live.wanted, 0.5)
            if copy is None:
                continue
            started = time.monotonic()
            info = copy.info
            assert info is not None
            try:
                jpeg = pictures.preview_jpeg(copy.data, info.geometry, self._max_width)
            except (ValueError, OSError):  # not a whole frame (NotAPicture), or PIL refused it
                self.skipped += 1
                continue
            self._handoff.encoded()
            self.encoded += 1
            try:
                self._loop.call_soon_threadsafe(self._live.publish, EncodedFrame(info, jpeg))
            except RuntimeError:  # the loop has closed: the server is ending
                return
            # At most max_fps, and encoding at most half of the time.
            spent = time.monotonic() - started
            self._stop.wait(max(self._interval - spent, spent))
