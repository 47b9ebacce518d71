"""Boards and cameras: the board listing with each board's facts, and the
Camera that ``lentix.open()`` returns."""
from __future__ import annotations

import atexit
import time
import weakref
from dataclasses import dataclass
from typing import Any, Optional, Union

import LentixSDK as sdk

from . import _library, formats, stream
from ._engine import engine
from .controls import ControlList, Controls
from .errors import (AccessDeniedError, BoardNotFoundError, LentixError, check, error_for,
                     single_frame_timeout)
from .frame import Frame
from .registers import Registers, UserData
from .stream import DEFAULT_IDLE, Frames, _check_timeout

CPLD_ADDRESS = 0x46
_REQ_FIRMWARE = 0x80


class CameraClosedError(ValueError):
    """The camera was closed."""


@dataclass(frozen=True)
class BoardInfo:
    """One attached board, as ``lentix list`` shows it.

    ``serial`` is the 16-byte serial number in hex (None when the board
    cannot be opened, ``error`` then says why), ``usb_type`` the USB type by
    name ("USB_2", "USB_3", ...), ``firmware`` "major.minor", ``cpld_version``
    None without a CPLD, ``cpld_date`` "YYYY-MM-DD" for CPLDs that carry
    one, ``trigger`` whether the board takes triggered single frames."""
    index: int
    serial: Optional[str]
    usb_type: Optional[str] = None
    firmware: Optional[str] = None
    cpld_version: Optional[int] = None
    cpld_date: Optional[str] = None
    trigger: bool = False
    error: Optional[LentixError] = None


def _scan() -> list[tuple[int, bytes]]:
    count, indexes, serials = sdk.Py_Lentix_scan()
    return [(int(i), bytes(s)) for i, s in zip(indexes, serials)][:count]


def _config(width: int, height: int, pixel_bytes: int, fmt: int, level: int,
            i2c_address: int, i2c_mode: int, pixel_bits: int, camera_type: int,
            vendor_id: int) -> dict[str, int]:
    return {"u32CameraType": camera_type, "u32Width": width, "u32Height": height, "usbType": 0,
            "u8PixelBytes": pixel_bytes, "u16Vid": vendor_id, "u32Size": 0,
            "u32I2cAddr": i2c_address, "u8PixelBits": pixel_bits, "emI2cMode": i2c_mode,
            "emImageFmtMode": fmt, "u32TransLvl": level}


def boards() -> list[BoardInfo]:
    """Every attached board with its facts; each board is opened briefly
    with a small configuration (so not one that this process holds open)."""
    result = []
    for index, serial in _scan():
        code, handle, cfg = sdk.Py_Lentix_open(
            _config(640, 480, 1, sdk.FORMAT_MODE_RAW, 0, 0x30, sdk.I2C_MODE_16_16, 8, 0, 0), index)
        try:
            if code != sdk.USB_CAMERA_NO_ERROR:
                result.append(BoardInfo(index, None, error=_open_error(code, index)))
                continue
            facts = _facts(handle)
            version, date = _cpld(facts)
            result.append(BoardInfo(index, serial.hex(), formats.USB_TYPE_NAMES.get(cfg["usbType"]),
                                    _firmware(facts), version, date,
                                    bool(facts["trigger_supported"])))
        finally:
            sdk.Py_Lentix_close(handle)
    return result


def _open_error(code: int, index: int) -> LentixError:
    if code == sdk.USB_CAMERA_USB_CREATE_ERROR:
        return AccessDeniedError("board %d is listed but cannot be opened" % index, code)
    return error_for(code, "board %d: open failed" % index)


def _facts(handle: Any) -> dict[str, int]:
    """What the library learnt of the board when it opened it (firmware,
    CPLD, link) and whether it takes triggers (read from the CPLD's version
    and date registers): nothing is written to the board."""
    return engine.Py_Lentix_getBoardFacts(handle)[1]


def _firmware(facts: dict[str, int]) -> Optional[str]:
    version = facts["firmware_version"]
    return "%d.%02d" % (version >> 8, version & 0xFF) if version else None


def _cpld(facts: dict[str, int]) -> tuple[Optional[int], Optional[str]]:
    """(version, date) of the board's CPLD; (None, None) without one, the
    date None for a CPLD that carries none."""
    if not facts["has_cpld"]:
        return None, None
    year, month, day = facts["cpld_year"], facts["cpld_month"], facts["cpld_day"]
    if not year:
        return facts["cpld_version"], None
    return facts["cpld_version"], "%04d-%02d-%02d" % (year, month, day)


def _integer(value: object, name: str, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s: an int, not %s" % (name, type(value).__name__))
    if not low <= value <= high:
        raise ValueError("%s: %d is outside %d..%d" % (name, value, low, high))
    return value


def _serial_bytes(serial: Union[str, bytes]) -> bytes:
    if isinstance(serial, str):
        try:
            raw = bytes.fromhex(serial)
        except ValueError:
            raise ValueError("serial: hex digits, not %r" % serial) from None
    elif isinstance(serial, (bytes, bytearray)):
        raw = bytes(serial)
    else:
        raise TypeError("serial: a hex str or bytes, not %s" % type(serial).__name__)
    if not 0 < len(raw) <= 16:
        raise ValueError("serial: 1 to 16 bytes, not %d" % len(raw))
    return raw + bytes(16 - len(raw))


_open_cameras: "weakref.WeakSet[Camera]" = weakref.WeakSet()


@atexit.register
def _close_all() -> None:
    for camera in list(_open_cameras):
        camera.close()


def open(index: Optional[int] = None, *, serial: Union[str, bytes, None] = None,
         width: int, height: int, pixel_bytes: int = 1, format: Union[str, int] = "raw",
         level: int = 0, i2c_address: int = 0x30, i2c_mode: Union[str, int] = "16_16",
         pixel_bits: Optional[int] = None, camera_type: int = 0, vendor_id: int = 0,
         controls: Optional[ControlList] = None) -> "Camera":
    """Opens a board and returns its Camera (a context manager that closes it).

    The board is the one at ``index`` in the listing (default the first) or
    the one with that ``serial`` (hex, or 16 bytes). ``width`` x ``height``
    pixels of ``pixel_bytes`` (1 or 2) bytes in ``format`` (raw, rgb, yuv,
    jpg, mon, raw_d, mon_d); ``level`` the USB transfer level (0 for the
    default 128 KiB transfers, 1..128 for level x 2 KiB); the sensor at I2C
    address ``i2c_address`` with register widths ``i2c_mode`` (8_8, 8_16,
    16_8, 16_16, 16_32); ``pixel_bits`` default 8 x pixel_bytes;
    ``controls`` registered at once (see Controls.load).

    Raises TypeError or ValueError for a bad argument before any board is
    touched, BoardNotFoundError, AccessDeniedError or LentixError."""
    if index is not None:
        _integer(index, "index", 0, 255)
        if serial is not None:
            raise ValueError("index, serial: give one of them, not both")
    wanted = _serial_bytes(serial) if serial is not None else None
    _integer(width, "width", 1, 65535)
    _integer(height, "height", 1, 65535)
    _integer(pixel_bytes, "pixel_bytes", 1, 2)
    fmt = formats.format_value(format)
    if fmt in formats.TWO_BYTE_FORMATS and pixel_bytes != 1:
        raise ValueError("pixel_bytes: RGB and YUV pixels are 2 bytes by the format itself; "
                         "give pixel_bytes=1")
    _integer(level, "level", 0, 128)
    _integer(i2c_address, "i2c_address", 0, 0xFF)
    mode = formats.i2c_mode_value(i2c_mode)
    bits = 8 * pixel_bytes if pixel_bits is None else _integer(pixel_bits, "pixel_bits", 1,
                                                               8 * pixel_bytes)
    _integer(camera_type, "camera_type", 0, 0xFFFFFFFF)
    _integer(vendor_id, "vendor_id", 0, 0xFFFF)
    entries = None
    if controls is not None:
        from .controls import Control, read_entries
        entries = read_entries(controls)
        for i, entry in enumerate(entries):
            Control(entry, i)  # checked before the board is touched

    listed = _scan()
    if wanted is not None:
        matches = [i for i, s in listed if s == wanted]
        if not matches:
            raise BoardNotFoundError("no board with serial %s; boards: %s"
                                     % (wanted.hex(), _listing(listed)),
                                     cause="no listed board has that serial",
                                     remedy="list the boards (lentix.boards()) and pick a serial")
        index = matches[0]
    elif index is None:
        if not listed:
            raise BoardNotFoundError("no camera board is attached",
                                     cause="the USB bus lists no camera board",
                                     remedy="plug a board in; check it with lsusb "
                                            "(ids 52cb: or 04b4:)")
        index = listed[0][0]
    elif index not in [i for i, _ in listed]:
        raise BoardNotFoundError("no board at index %d; boards: %s" % (index, _listing(listed)),
                                 cause="the listing has no board at that index",
                                 remedy="open by an index that lentix.boards() gives")
    cfg = _config(width, height, pixel_bytes, fmt, level, i2c_address, mode, bits, camera_type,
                  vendor_id)
    code, handle, opened = sdk.Py_Lentix_open(cfg, index)
    if code != sdk.USB_CAMERA_NO_ERROR:
        sdk.Py_Lentix_close(handle)
        raise _open_error(code, index)
    serial_hex = dict(listed).get(index, b"").hex()
    camera = Camera(handle, index, serial_hex, opened)
    if entries is not None:
        try:
            camera.controls.load(entries)
        except BaseException:
            camera.close()
            raise
    return camera


def _listing(listed: list[tuple[int, bytes]]) -> str:
    if not listed:
        return "none attached"
    return ", ".join("%d (serial %s)" % (i, s.hex()) for i, s in listed)


class Camera(formats.Geometry):
    """An open board. Use it in a ``with`` block, or call ``close()``.

    ``stream()`` streams frames, ``snap()`` takes a single frame,
    ``trigger_mode()`` and ``soft_trigger()`` take triggered frames;
    ``sensor[addr]`` reads and ``sensor[addr] = value`` writes sensor
    registers in the configured widths, ``cpld`` the same for the CPLD,
    ``registers(addr, mode)`` another I2C device; ``user_data[a:b]`` the
    board's 1024 bytes of user data; ``controls`` the Lua controls."""

    def __init__(self, handle: Any, index: int, serial: str, config: dict[str, int]) -> None:
        self._handle: Any = handle
        self.index = index
        """The board's index in the listing."""
        self.serial = serial
        """The board's serial number in hex."""
        self._config = config
        self._facts: Optional[dict[str, int]] = None
        self._stream: Optional[Frames] = None
        self._snapped: Optional[Frame] = None
        self._trigger = False
        self.controls = Controls(self)
        self.sensor = Registers(self, None, config["emI2cMode"])
        self.cpld = Registers(self, CPLD_ADDRESS, sdk.I2C_MODE_8_8)
        self.user_data = UserData(self)
        _open_cameras.add(self)

    # --- life cycle ------------------------------------------------------
    def __enter__(self) -> "Camera":
        self._live_handle()
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def close(self) -> None:
        """Stops a running stream and closes the board; idempotent."""
        handle = self._handle
        if handle is None:
            return
        try:
            if self._stream is not None:
                self._stream.stop()
        finally:
            self._drop_snapped()
            self._handle = None
            _open_cameras.discard(self)
            sdk.Py_Lentix_close(handle)

    @property
    def closed(self) -> bool:
        return self._handle is None

    def _live_handle(self) -> Any:
        if self._handle is None:
            raise CameraClosedError("the camera is closed")
        return self._handle

    def _label(self) -> str:
        return "board %d (serial %s)" % (self.index, self.serial or "?")

    @property
    def handle(self) -> Any:
        """The LentixSDK handle, for calls of the module itself."""
        return self._live_handle()

    # --- facts -------------------------------------------------------------
    @property
    def config(self) -> dict[str, int]:
        """The configuration dictionary as the library took it."""
        self._live_handle()
        return dict(self._config)

    @property
    def usb_type(self) -> Optional[str]:
        """The USB type by name: USB_1, USB_2, USB_3 or USB_3_2."""
        return formats.USB_TYPE_NAMES.get(self._config["usbType"])

    @property
    def firmware(self) -> str:
        """The board's firmware version, "major.minor"."""
        handle = self._live_handle()
        code, data = sdk.Py_Lentix_getboardConfig(handle, _REQ_FIRMWARE, 0, 0, 2)
        check(code, "%s: reading the firmware version" % self._label())
        return "%d.%02d" % (data[0], data[1])

    def _board_facts(self) -> dict[str, int]:
        """The library's facts of the board, taken once for this open."""
        handle = self._live_handle()
        if self._facts is None:
            self._facts = _facts(handle)
        return self._facts

    @property
    def cpld_version(self) -> Optional[int]:
        """The CPLD's version, None for a board without a CPLD."""
        return _cpld(self._board_facts())[0]

    @property
    def cpld_date(self) -> Optional[str]:
        """The CPLD's build date (YYYY-MM-DD) where it carries one."""
        return _cpld(self._board_facts())[1]

    @property
    def trigger_supported(self) -> bool:
        """Whether the board takes triggered single frames."""
        return bool(self._board_facts()["trigger_supported"])

    def registers(self, i2c_address: int, i2c_mode: Union[str, int] = "16_16") -> Registers:
        """Registers of another I2C device on the board's bus."""
        _integer(i2c_address, "i2c_address", 0, 0xFF)
        return Registers(self, i2c_address, formats.i2c_mode_value(i2c_mode))

    # --- streaming -------------------------------------------------------------
    def stream(self, *, timeout: Optional[float] = None, idle: Optional[float] = DEFAULT_IDLE,
               statistics: bool = False) -> Frames:
        """The frames of a stream, in a ``with`` block::

            with cam.stream() as frames:
                for frame in frames:
                    use(frame.array)

        ``timeout``: seconds the iterator waits for a frame before it raises
        FrameTimeoutError (None: without limit). ``idle``: seconds of frames
        of a wrong length only (the board sends another geometry than the
        camera was opened with) after which the stream ends and the iterator
        raises FrameLengthError, which names the geometry that fits (None:
        the stream goes on, counting them in ``frames.stats``).
        ``statistics``: statistics frames (format "statistics") come out of
        the iterator too; by default they are kept out of it and counted in
        ``frames.stats.skipped``."""
        if timeout is not None:
            _check_timeout(timeout)
        if not isinstance(statistics, bool):
            raise TypeError("statistics: a bool, not %s" % type(statistics).__name__)
        self._live_handle()
        return Frames(self, timeout, idle, statistics)

    def _claim_stream(self, frames: Frames) -> Any:
        handle = self._live_handle()
        if self._stream is not None:
            raise RuntimeError("%s is streaming already" % self._label())
        if self._trigger:
            raise RuntimeError("%s is in trigger mode: take its frames with snap()"
                               % self._label())
        self._drop_snapped()
        self._stream = frames
        return handle

    def _unclaim_stream(self, frames: Frames) -> None:
        if self._stream is frames:
            self._stream = None

    # --- single frames and trigger mode ----------------------------------------
    def snap(self, timeout: float = 1.5) -> Frame:
        """One frame: the first frame of a short stream, or in trigger mode
        the next triggered frame. FrameTimeoutError when none comes within
        ``timeout`` seconds; in continuous mode the errors of a stream
        (FrameLengthError when only frames of a wrong length came, with the
        geometry that fits; BoardUnpluggedError). The frame is valid until
        the next snap(), its release() or the end of a ``with frame:``
        block."""
        _check_timeout(timeout)
        handle = self._live_handle()
        if self._stream is not None:
            raise RuntimeError("%s is streaming: take frames from the stream" % self._label())
        self._drop_snapped()
        milliseconds = int(round(timeout * 1000))
        if milliseconds == 0 and timeout > 0:
            milliseconds = 1
        if milliseconds > 0x7FFFFFFF:
            raise ValueError("timeout: at most %d s" % (0x7FFFFFFF // 1000))
        frame = (self._snap_triggered(handle, timeout, milliseconds) if self._trigger
                 else self._snap_streamed(handle, timeout))
        self._snapped = frame
        return frame

    def _snap_streamed(self, handle: Any, timeout: float) -> Frame:
        label = self._label()
        stream.begin(handle, label, 0, 0)
        try:
            result, record = engine.Py_Lentix_streamNext(handle, timeout)
            if record is None:
                # A time-out while only frames of a wrong length came is their account.
                wrong = stream.length_error(handle, label) if result == engine.LENTIX_WAIT_TIMEOUT else None
                raise wrong or stream.no_frame_error(handle, result, label, timeout)
        finally:
            engine.Py_Lentix_streamStop(handle)
        return Frame._streamed(record, self._release_snapped)

    def _snap_triggered(self, handle: Any, timeout: float, milliseconds: int) -> Frame:
        code, view, config = sdk.Py_Lentix_getSingleFrame(handle, milliseconds)
        if code != sdk.USB_CAMERA_NO_ERROR:
            # Continuous mode gives up with READ_EMPTY, trigger mode (its
            # transfers' time-out) with USB_TIMEOUT: both are this call's.
            if code in (sdk.USB_CAMERA_READ_EMPTY_ERROR, sdk.USB_CAMERA_USB_TIMEOUT_ERROR):
                raise single_frame_timeout("%s: no frame within %g s" % (self._label(), timeout),
                                           code, milliseconds, self._trigger)
            raise error_for(code, "%s: single frame" % self._label())
        assert config is not None
        t = _library.FrameTime()
        if _library.frame_time(_library.handle_pointer(handle), t):
            has_counter = bool(t.u32HasCounter)
            return Frame(view, config, release=self._release_snapped,
                         time_ns=t.s64RealtimeNs, monotonic_ns=t.s64MonotonicNs,
                         time_source=_library.TIME_SOURCES.get(t.u32Source, "none"),
                         counter=t.u32Counter if has_counter else None,
                         sequence=t.u64Sequence, lost=t.u32Lost)
        return Frame(view, config, release=self._release_snapped, time_ns=time.time_ns(),
                     monotonic_ns=time.monotonic_ns(), time_source="read")

    def _release_snapped(self, frame: Frame) -> None:
        if frame is self._snapped:
            self._snapped = None
        if frame._ticket and self._handle is not None:  # a frame of a short stream
            engine.Py_Lentix_streamRelease(self._handle, frame._ticket)

    def _drop_snapped(self) -> None:
        frame, self._snapped = self._snapped, None
        if frame is not None:
            frame.release()

    def trigger_mode(self, enabled: bool = True) -> None:
        """Trigger mode on (one frame per trigger: the board's trigger input
        or soft_trigger(), taken with snap()) or off (continuous mode).
        LentixError (USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR) on boards that
        cannot trigger."""
        if not isinstance(enabled, bool):
            raise TypeError("enabled: a bool, not %s" % type(enabled).__name__)
        handle = self._live_handle()
        if self._stream is not None:
            raise RuntimeError("%s is streaming: stop the stream first" % self._label())
        if enabled and not self.trigger_supported:
            raise LentixError("%s: no trigger mode" % self._label(),
                              sdk.USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR)
        self._drop_snapped()
        mode = sdk.EXTERNAL_TRIGGER_MODE if enabled else sdk.CONTINUOUS_MODE
        check(sdk.Py_Lentix_setMode(handle, mode),
              "%s: setting %s mode" % (self._label(), "trigger" if enabled else "continuous"))
        self._trigger = enabled

    def soft_trigger(self) -> None:
        """Triggers one frame from software (trigger mode)."""
        handle = self._live_handle()
        check(sdk.Py_Lentix_softTrigger(handle), "%s: soft trigger" % self._label())

    def __repr__(self) -> str:
        if self._handle is None:
            return "<lentix.Camera closed>"
        return "<lentix.Camera board %d serial %s %dx%dx%d %s>" % (
            self.index, self.serial, self.width, self.height, self.pixel_bytes, self.format)
