"""The board that the server serves: opening it (and another one from the
picker), its facts, its configuration, controls, registers and trigger
mode, and the reader thread that takes every frame from it.

Every operation on the camera runs on one worker thread of the server
(``BoardSession`` methods without a leading underscore are called there
only), so that operations never overlap each other; the reader thread is
the one other thread that touches the camera, and it only takes frames. The
event loop reads the counters and the state that the methods leave behind.
"""
from __future__ import annotations

import threading
import time
from dataclasses import asdict, dataclass, field, replace
from typing import Any, Callable, Optional

import lentix
import LentixSDK as sdk

from . import pictures
from .live import FrameInfo, Handoff

# How long one wait of the reader thread lasts before it looks at its stop
# request; also the stop's latency.
_READ_SLICE = 0.25
# After a failed triggered frame (other than a time-out), before the next.
_RETRY_PAUSE = 0.2
# How often the reader thread takes the stream's counts and its reason from
# the library while frames come (at every wait that ends without one, too).
_ACCOUNT_INTERVAL = 0.25
# A stream from which nothing at all has come for this long is shown as
# silent, where the library has no reason of its own to tell.
_SILENCE = 2.0


@dataclass(frozen=True)
class Settings:
    """The configuration the board is opened with, as the page shows it."""
    width: int = 640
    height: int = 480
    pixel_bytes: int = 1
    pixel_bits: int = 8
    format: str = "raw"
    level: int = 0
    i2c_address: int = 0x30
    i2c_mode: str = "16_16"
    # colour-filter order of a raw sensor (lentix.vocabulary): rggb, grbg,
    # gbrg, bggr or none (gray)
    bayer: str = "none"


@dataclass
class Counters:
    """What the reader thread counts (the frames delivered to it and their
    bytes) and takes from the library (lost frames, errors, and why no frame
    comes: empty while frames come); read by the event loop."""
    frames: int = 0
    bytes: int = 0
    lost: int = 0
    errors: dict[str, int] = field(default_factory=dict)
    last_time_ns: int = 0
    last_counter: Optional[int] = None
    reason: str = ""


class BoardError(Exception):
    """An operation that cannot be done now (no board open, not in trigger
    mode); HTTP 409 with this message."""


class BoardSession:
    def __init__(self, settings: Settings, controls: Optional[str], handoff: Handoff,
                 changed: Callable[[], None]) -> None:
        self.settings = settings
        self._controls_path = controls
        self._handoff = handoff
        self._changed = changed  # called from any thread when the state changed
        self.camera: Optional[lentix.Camera] = None
        self.facts: dict[str, Any] = {}
        self.boards: list[dict[str, Any]] = []
        self.trigger = False
        self.streaming = False
        self.problem: Optional[str] = None
        self.counters = Counters()
        self._sequence = 0
        self._reader: Optional[threading.Thread] = None
        self._stop = threading.Event()

    # --- opening and closing -------------------------------------------------
    def open(self, index: Optional[int] = None, serial: Optional[str] = None,
             settings: Optional[Settings] = None) -> None:
        """Opens a board (the one at index, or with serial) with settings and
        the controls; the board open before is closed first. Raises
        lentix.LentixError (and ValueError for settings the package refuses)."""
        settings = settings or self.settings
        self.close()
        s = settings
        camera = lentix.open(index, serial=serial, width=s.width, height=s.height,
                             pixel_bytes=s.pixel_bytes, pixel_bits=s.pixel_bits, format=s.format,
                             level=s.level, i2c_address=s.i2c_address, i2c_mode=s.i2c_mode,
                             controls=self._controls_path)
        self.camera = camera
        self.settings = settings
        self.trigger = False
        self.problem = None
        self.facts = self._read_facts(camera)
        self._forget_frames()
        self._changed()

    def close(self) -> None:
        self.stop()
        camera, self.camera = self.camera, None
        if camera is not None:
            camera.close()
        self.facts = {}

    @staticmethod
    def _read_facts(camera: lentix.Camera) -> dict[str, Any]:
        def fact(read: Callable[[], Any]) -> Any:
            try:
                return read()
            except lentix.LentixError:
                return None
        return {"index": camera.index, "serial": camera.serial, "usb_type": camera.usb_type,
                "firmware": fact(lambda: camera.firmware),
                "cpld_version": fact(lambda: camera.cpld_version),
                "cpld_date": fact(lambda: camera.cpld_date),
                "trigger_supported": bool(fact(lambda: camera.trigger_supported))}

    def list_boards(self) -> list[dict[str, Any]]:
        """The attached boards by index and serial (the listing only: the
        board held open is not opened a second time)."""
        count, indexes, serials = sdk.Py_Lentix_scan()
        self.boards = [{"index": int(i), "serial": bytes(s).hex()}
                       for i, s in list(zip(indexes, serials))[:count]]
        return self.boards

    def _live(self) -> lentix.Camera:
        if self.camera is None:
            raise BoardError(self.problem or "no board is open; pick one")
        return self.camera

    # --- configuration -----------------------------------------------------------
    def configure(self, changes: dict[str, Any]) -> None:
        """Applies a new configuration: the board is opened again with it,
        in the mode it was in, its controls keeping the values last set (the
        sensor keeps them), and the stream, when it ran, begins again. A
        colour-filter change alone touches nothing on the board."""
        camera = self._live()
        settings = replace(self.settings, **changes)
        if replace(settings, bayer=self.settings.bayer) == self.settings:
            self.settings = settings
            self._forget_frames()
            self._changed()
            return
        was_streaming, was_trigger = self.streaming, self.trigger
        values = {name: camera.controls[name] for name in camera.controls}
        try:
            self.open(serial=camera.serial, settings=settings)
        except (lentix.LentixError, ValueError) as refused:
            # Back to the configuration that worked, so the board stays usable.
            try:
                self.open(serial=camera.serial, settings=self.settings)
            except (lentix.LentixError, ValueError) as e:
                self.problem = "The board could not be opened again: %s" % e
                self._changed()
                raise refused
            self._resume(values, was_trigger, was_streaming)
            raise refused
        self._resume(values, was_trigger, was_streaming)

    def _resume(self, values: dict[str, int], trigger: bool, streaming: bool) -> None:
        camera = self._live()
        for name, value in values.items():
            if name in camera.controls:
                camera.controls.info(name).value = value
        if trigger:
            camera.trigger_mode(True)
            self.trigger = True
        if streaming:
            self.start()
        self._changed()

    # --- controls and registers -----------------------------------------------------
    def controls(self) -> list[dict[str, Any]]:
        if self.camera is None:
            return []
        out = []
        for name in self.camera.controls:
            c = self.camera.controls.info(name)
            out.append({"name": c.name, "min": c.minimum, "max": c.maximum, "step": c.step,
                        "default": c.default, "value": c.value})
        return out

    def control_info(self, name: str) -> Optional[lentix.Control]:
        camera = self.camera
        if camera is None or name not in camera.controls:
            return None
        return camera.controls.info(name)

    def set_control(self, name: str, value: int) -> None:
        self._live().controls[name] = value

    def register_widths(self) -> tuple[int, int]:
        """(address bits, value bits) of the sensor's registers."""
        sensor = self._live().sensor
        return sensor.address_bits, sensor.value_bits

    def read_register(self, address: int) -> int:
        return self._live().sensor[address]

    def write_register(self, address: int, value: int) -> None:
        self._live().sensor[address] = value

    # --- streaming and trigger mode ------------------------------------------------
    def start(self) -> None:
        """Starts the reader thread: a stream in continuous mode, triggered
        single frames in trigger mode."""
        camera = self._live()
        if self._reader is not None:
            return
        self._stop.clear()
        self.counters = Counters()
        loop = self._trigger_loop if self.trigger else self._stream_loop
        self._reader = threading.Thread(target=self._read, args=(camera, loop),
                                        name="lentix-serve-reader", daemon=True)
        self.streaming = True
        self.problem = None
        self._reader.start()
        self._changed()

    def stop(self) -> None:
        reader, self._reader = self._reader, None
        if reader is None:
            return
        self._stop.set()
        reader.join()
        self.streaming = False
        self._changed()

    def set_trigger(self, enabled: bool) -> None:
        """Trigger mode on or off; the reader goes on in the new mode when
        it ran."""
        camera = self._live()
        if enabled and not self.facts.get("trigger_supported"):
            raise BoardError("this board takes no triggered frames (a USB 2.0 board with a "
                             "CPLD of version 23 or later, built after 2018-08-16, does)")
        was_running = self._reader is not None
        self.stop()
        camera.trigger_mode(enabled)
        self.trigger = enabled
        self._changed()
        if was_running:
            self.start()

    def soft_trigger(self) -> None:
        camera = self._live()
        if not self.trigger:
            raise BoardError("soft triggers work in trigger mode; turn it on first")
        camera.soft_trigger()

    # --- the reader thread ----------------------------------------------------------
    def _read(self, camera: lentix.Camera, loop: Callable[[lentix.Camera], None]) -> None:
        try:
            loop(camera)
        except lentix.BoardUnpluggedError as e:
            self._halt("The board was unplugged or no longer answers. " + str(e))
        except lentix.LentixError as e:
            self._halt("The capture stopped. " + str(e))
        except Exception as e:  # shown on the page rather than lost in a thread
            self._halt("The capture stopped: %s: %s" % (type(e).__name__, e))

    def _halt(self, message: str) -> None:
        self.problem = message
        self.streaming = False
        self._changed()

    def _stream_loop(self, camera: lentix.Camera) -> None:
        # The stream goes on through frames of a wrong length (idle=None):
        # the page shows the library's account of them until the board or
        # the configuration is set right, and the frames come again.
        with camera.stream(idle=None) as frames:
            due = 0.0
            while not self._stop.is_set():
                try:
                    frame: Optional[lentix.Frame] = frames.read(timeout=_READ_SLICE)
                except lentix.FrameTimeoutError:
                    frame = None  # frames that fail (wrong length, ...) are counted all the same
                if frame is not None:
                    self._take(frame)
                now = time.monotonic()
                if frame is None or now >= due:
                    due = now + _ACCOUNT_INTERVAL
                    self._account(frames)

    def _account(self, frames: lentix.Frames) -> None:
        c = self.counters
        stats = frames.stats.snapshot()
        c.lost = stats.dropped
        c.errors = stats.errors
        reason = frames.reason
        if not reason and stats.since_last_frame >= _SILENCE:
            reason = "no frame for %.1f s" % stats.since_last_frame
        c.reason = reason

    def _trigger_loop(self, camera: lentix.Camera) -> None:
        while not self._stop.is_set():
            try:
                frame = camera.snap(timeout=_READ_SLICE * 2)
            except lentix.FrameTimeoutError:
                continue
            except lentix.LentixError as e:
                if not self._answers(camera):
                    raise lentix.BoardUnpluggedError(
                        "board %d (serial %s): the board does not answer" % (camera.index,
                                                                             camera.serial),
                        e.code) from e
                self._count_error(e)
                self._stop.wait(_RETRY_PAUSE)
                continue
            with frame:
                self._take(frame)

    @staticmethod
    def _answers(camera: lentix.Camera) -> bool:
        try:
            camera.firmware
            return True
        except lentix.LentixError:
            return False

    def _count_error(self, e: lentix.LentixError) -> None:
        errors = dict(self.counters.errors)
        name = e.name or type(e).__name__
        errors[name] = errors.get(name, 0) + 1
        self.counters.errors = errors

    def _take(self, frame: lentix.Frame) -> None:
        c = self.counters
        self._sequence += 1
        c.frames += 1
        c.bytes += frame.nbytes
        c.last_time_ns = frame.time_ns
        c.last_counter = frame.counter
        sequence = self._sequence
        self._handoff.offer(lambda: frame.data, lambda: self._info(frame, sequence))

    def _info(self, frame: lentix.Frame, sequence: int) -> FrameInfo:
        s = self.settings
        config = frame.config
        geometry = pictures.Geometry(config["emImageFmtMode"], config["u32Width"],
                                     config["u32Height"], config["u8PixelBytes"],
                                     config.get("u8PixelBits", s.pixel_bits) or s.pixel_bits,
                                     s.bayer)
        return FrameInfo(sequence, frame.counter, frame.time_ns, frame.nbytes, geometry)

    def _forget_frames(self) -> None:
        self._handoff.forget()

    # --- what the page shows ------------------------------------------------------
    def state(self) -> dict[str, Any]:
        """Everything the page shows but the counters (worker thread)."""
        camera = self.camera
        return {"board": dict(self.facts) if camera is not None else None,
                "boards": list(self.boards),
                "settings": asdict(self.settings),
                "controls": self.controls(),
                "registers": (None if camera is None else
                              {"address_bits": camera.sensor.address_bits,
                               "value_bits": camera.sensor.value_bits,
                               "i2c_address": self.settings.i2c_address}),
                "trigger": self.trigger,
                "streaming": self.streaming,
                "problem": self.problem}
