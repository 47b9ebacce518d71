"""Streaming: a capture thread that the package owns, and the iterator of
frames that the program takes from it in order."""
from __future__ import annotations

import ctypes
import signal
import threading
import time
from typing import TYPE_CHECKING, Any, Optional

import LentixSDK as sdk

from . import _library
from .errors import BoardUnpluggedError, CaptureStoppedError, FrameTimeoutError, error_for
from .frame import Frame

if TYPE_CHECKING:
    from .camera import Camera

# How long one wait for a frame lasts before the iterator looks at the
# capture's state again; waits are interruptible (Ctrl-C) all the same.
_WAIT_SLICE = 0.25
# Vendor request "firmware version", which every board answers: asked after a
# halt to tell an unplugged board from a stopped capture.
_REQ_FIRMWARE = 0x80
_ASYNC_SIGNALS = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1,
                  signal.SIGUSR2, signal.SIGALRM, signal.SIGCHLD}


class Stats:
    """Counts of a stream: ``received`` frames handed out; ``dropped``
    frames that did not reach the program, as the board's frame counter
    shows them (a full frame store while the program was busy, lost USB
    data, frames of a wrong length; on streams without a counter, the
    library's frame-index errors); ``errors`` the capture's failed results
    by code name (frames of a wrong length, time-outs, ...). They are
    counted, not raised."""

    __slots__ = ("received", "dropped", "_errors", "_counter_drops")

    def __init__(self) -> None:
        self.received = 0
        self.dropped = 0
        self._errors: dict[str, int] = {}
        self._counter_drops = False

    @property
    def errors(self) -> dict[str, int]:
        """A copy (the capture thread adds to the counts meanwhile)."""
        return dict(self._errors)

    def _error(self, code: int) -> None:
        name = _library.code_name(code) or "0x%04X" % code
        self._errors[name] = self._errors.get(name, 0) + 1
        if code == sdk.USB_CAMERA_FRAME_INDEX_ERROR and not self._counter_drops:
            self.dropped += 1

    def __repr__(self) -> str:
        return "Stats(received=%d, dropped=%d, errors=%r)" % (self.received, self.dropped,
                                                               self.errors)


class Frames:
    """The frames of a running stream, oldest first: ``with cam.stream() as
    frames: for frame in frames: ...``.

    Entering the block begins the capture and starts the capture thread;
    leaving it (normally, by an exception, Ctrl-C or an unplugged board)
    stops the thread, ends the capture and releases the frame held. Each
    frame taken releases the one before it. ``read()`` takes one frame with
    a time-out. A halted capture raises CaptureStoppedError (or
    BoardUnpluggedError) from the iterator once the frames already received
    have been taken."""

    def __init__(self, camera: "Camera", timeout: Optional[float]) -> None:
        self._camera = camera
        self._handle: Any = None
        self._pointer = 0
        self._timeout = timeout
        self.stats = Stats()
        self._ready = threading.Condition(threading.Lock())
        self._stop = threading.Event()
        self._halted = False
        self._thread: Optional[threading.Thread] = None
        self._held: Optional[Frame] = None
        self._running = False
        self._finished = False
        self._time = _library.FrameTime()
        self._time_ref = ctypes.byref(self._time)

    # --- life cycle ------------------------------------------------------
    def __enter__(self) -> "Frames":
        self.start()
        return self

    def __exit__(self, *exc: object) -> None:
        self.stop()

    def start(self) -> None:
        """Begins the capture and starts the capture thread."""
        if self._finished:
            raise ValueError("this stream has ended; call camera.stream() again")
        if self._running:
            return
        handle = self._camera._claim_stream(self)
        code = sdk.Py_Lentix_beginCaptureImage(handle)
        if code != sdk.USB_CAMERA_NO_ERROR:
            self._camera._unclaim_stream(self)
            self._finished = True
            raise error_for(code, "%s: the capture did not begin" % self._camera._label())
        self._handle = handle
        self._pointer = _library.handle_pointer(handle)
        self._running = True
        self._thread = threading.Thread(target=self._capture_loop, args=(handle,),
                                        name="lentix-capture", daemon=True)
        self._thread.start()

    def stop(self) -> None:
        """Stops the capture thread, ends the capture and releases the frame
        held; idempotent. Safe against Ctrl-C while it waits."""
        if not self._running:
            return
        interrupted: Optional[BaseException] = None
        self._stop.set()
        thread = self._thread
        while thread is not None and thread.is_alive():
            try:
                thread.join(0.1)
            except KeyboardInterrupt as stop_request:  # finish stopping first
                interrupted = stop_request
        self._invalidate_held()
        sdk.Py_Lentix_endCaptureImage(self._handle)
        sdk.Py_Lentix_flush(self._handle)
        self._running = False
        self._finished = True
        self._camera._unclaim_stream(self)
        if interrupted is not None:
            raise interrupted

    @property
    def running(self) -> bool:
        """True between start and stop."""
        return self._running

    # --- the capture thread ------------------------------------------------
    def _capture_loop(self, handle: Any) -> None:
        # Process signals (Ctrl-C) go to the program's threads, never here:
        # a program that blocks them around a step of its own keeps them out.
        signal.pthread_sigmask(signal.SIG_BLOCK, _ASYNC_SIGNALS)
        capture = sdk.Py_Lentix_captureImage
        task_error = sdk.USB_CAMERA_USB_TASK_ERROR
        ready = self._ready
        stop = self._stop
        stats = self.stats
        while not stop.is_set():
            code = capture(handle)
            if code == task_error:
                self._halted = not stop.is_set()
                break
            if code > 0xFF:  # below: success, with the decoder's frame-end flag
                stats._error(code)
                if code != sdk.USB_CAMERA_FRAME_INDEX_ERROR:
                    continue  # no frame came; a frame-index error delivers one
            with ready:
                ready.notify()
        with ready:
            ready.notify()

    # --- taking frames -------------------------------------------------------
    def __iter__(self) -> "Frames":
        return self

    def __next__(self) -> Frame:
        frame = self._take(self._timeout)
        assert frame is not None
        return frame

    def read(self, timeout: Optional[float] = None) -> Frame:
        """The next frame; FrameTimeoutError when none comes within
        ``timeout`` seconds (None: wait for it)."""
        if timeout is not None:
            _check_timeout(timeout)
        frame = self._take(timeout)
        assert frame is not None
        return frame

    def _take(self, timeout: Optional[float]) -> Optional[Frame]:
        if not self._running:
            raise ValueError("the stream is not running (use it inside its with block)")
        self._release_held()
        handle = self._handle
        code, view, config = sdk.Py_Lentix_readImage(handle)
        if code == sdk.USB_CAMERA_READ_EMPTY_ERROR:
            self._wait(handle, timeout)
            code, view, config = sdk.Py_Lentix_readImage(handle)
        if code != sdk.USB_CAMERA_NO_ERROR or config is None:  # not with one reader
            raise error_for(code, "%s: reading a frame" % self._camera._label())
        frame = self._frame(view, config)
        self._held = frame
        self.stats.received += 1
        return frame

    def _wait(self, handle: Any, timeout: Optional[float]) -> None:
        available = sdk.Py_Lentix_availableImage
        waited = 0.0
        halted = False
        with self._ready:
            while available(handle) == 0:
                if self._halted or not self._thread_alive():
                    halted = True
                    break
                if timeout is not None and waited >= timeout:
                    raise FrameTimeoutError("%s: no frame within %g s"
                                            % (self._camera._label(), timeout))
                slice_ = _WAIT_SLICE if timeout is None else min(_WAIT_SLICE, timeout - waited)
                self._ready.wait(slice_)
                waited += slice_
        # The capture thread that halted passes through this lock on its way
        # out (its last notify): it is joined with the lock released.
        if halted:
            self._raise_halt()

    def _thread_alive(self) -> bool:
        return self._thread is not None and self._thread.is_alive()

    def _raise_halt(self) -> None:
        thread = self._thread
        if thread is not None:
            thread.join()
        label = self._camera._label()
        code, _ = sdk.Py_Lentix_getboardConfig(self._handle, _REQ_FIRMWARE, 0, 0, 2)
        if code != sdk.USB_CAMERA_NO_ERROR:
            raise BoardUnpluggedError(
                "%s: the capture stopped and the board does not answer" % label, code,
                cause="the board was unplugged, or its cable, hub or power failed",
                remedy="plug the board in again and open it anew")
        raise CaptureStoppedError("%s: the capture stopped" % label,
                                  sdk.USB_CAMERA_USB_TASK_ERROR)

    def _frame(self, view: Any, config: dict[str, int]) -> Frame:
        t = self._time
        if _library.frame_time(self._pointer, self._time_ref):
            has_counter = bool(t.u32HasCounter)
            if has_counter:
                self.stats._counter_drops = True
                self.stats.dropped += t.u32Lost
            return Frame(view, config, release=self._release_frame, time_ns=t.s64RealtimeNs,
                         monotonic_ns=t.s64MonotonicNs,
                         time_source=_library.TIME_SOURCES.get(t.u32Source, "none"),
                         counter=t.u32Counter if has_counter else None,
                         sequence=t.u64Sequence, lost=t.u32Lost)
        return Frame(view, config, release=self._release_frame, time_ns=time.time_ns(),
                     monotonic_ns=time.monotonic_ns(), time_source="read")

    # --- release -------------------------------------------------------------
    def _release_frame(self, frame: Frame) -> None:
        if frame is self._held:
            self._held = None
            if self._running:
                sdk.Py_Lentix_del(self._handle)

    def _release_held(self) -> None:
        if self._held is not None:
            self._held.release()

    def _invalidate_held(self) -> None:
        held, self._held = self._held, None
        if held is not None:
            held._release = None
            held.release()


def _check_timeout(timeout: object) -> None:
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
        raise TypeError("timeout: seconds as a number, not %s" % type(timeout).__name__)
    if not timeout >= 0:
        raise ValueError("timeout: seconds, 0 or more, not %r" % timeout)
