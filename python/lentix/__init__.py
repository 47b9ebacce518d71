"""lentix: Lentix camera boards from Python, over the module LentixSDK.

    import lentix

    for board in lentix.boards():          # index, serial, usb_type, firmware,
        print(board)                       # cpld_version, cpld_date, trigger

    with lentix.open(width=640, height=480) as cam:      # index=0 or serial="4c58..."
        with cam.stream() as frames:                     # the library's capture thread
            for frame in frames:                         # oldest first
                image = frame.array                      # numpy view, no copy
                print(frame.time_ns, frame.counter, frames.stats)
                if frames.stats.received == 100:
                    frame.save("last.png")
                    break                                # the stream stops here

API summary
-----------
``boards() -> list[BoardInfo]``
    every attached board: index, serial (hex), usb_type ("USB_2"),
    firmware ("3.20"), cpld_version, cpld_date, trigger; error if it
    cannot be opened.
``open(index=None, *, serial=None, width, height, pixel_bytes=1,
format="raw", level=0, i2c_address=0x30, i2c_mode="16_16",
pixel_bits=None, camera_type=0, vendor_id=0, controls=None) -> Camera``
    formats raw, rgb, yuv, jpg, mon, raw_d, mon_d; widths 8_8, 8_16,
    16_8, 16_16, 16_32.
``Camera``
    context manager; ``close()``, ``closed``, ``index``, ``serial``,
    ``usb_type``, ``firmware``, ``cpld_version``, ``cpld_date``,
    ``trigger_supported``, ``config``, ``width``, ``height``,
    ``pixel_bytes``, ``format``, ``handle`` (the LentixSDK handle);
    ``stream(timeout=None, idle=3.0, statistics=False) -> Frames``;
    ``snap(timeout=1.5) -> Frame``;
    ``trigger_mode(enabled=True)``; ``soft_trigger()``;
    ``sensor[addr]`` / ``sensor[addr] = value`` (configured widths),
    ``cpld[reg]``, ``registers(i2c_address, i2c_mode)``;
    ``user_data[a:b]`` / ``user_data[a:b] = bytes``;
    ``controls.load(list_of_dicts_or_json_path)``,
    ``controls["exposure"] = 120``.
``Frames``
    context manager and iterator of ``Frame``; ``read(timeout=None)``;
    ``stats`` (``received``, ``dropped``, ``errors`` by code name,
    ``wrong_lengths``, ``last_wrong_length``, ``expected``, ``fits``,
    ``overwritten``, ``skipped``, ``since_last_frame``; ``snapshot()``);
    ``reason`` (why no frame comes, the library's sentence); ``stop()``.
``Frame``
    ``array`` (numpy view: raw/mon (H, W) uint8/uint16, raw_d/mon_d
    (2H, W), rgb (H, W) uint16, yuv (H, W, 2) uint8, jpg 1-D uint8),
    ``data`` (memoryview), ``time_ns``, ``monotonic_ns``,
    ``time_source``, ``counter``, ``sequence``, ``config``, ``width``,
    ``height``, ``pixel_bytes``, ``format``; ``release()``, ``with
    frame:``, ``copy()``, ``save(path)`` (.png, .pgm, .jpg, .raw).
Errors
    ``LentixError`` (``code``, ``name``, ``cause``, ``remedy``) and its
    subclasses ``BoardNotFoundError``, ``AccessDeniedError``
    (PermissionError), ``FrameTimeoutError`` (TimeoutError),
    ``FrameLengthError`` (``received``, ``expected``, ``fits``: only
    frames of a wrong length came), ``CaptureStoppedError``,
    ``BoardUnpluggedError``, ``ControlError``;
    ``FrameReleasedError`` and ``CameraClosedError`` (ValueError) for
    use after release or close. ``code_name(code)``, ``code_cause(code)``,
    ``code_remedy(code)``: the library's table.

``__version__``: the project's version (as ``lentix --version``).

``lentix.testing`` has virtual boards for a program's own tests.
"""
from ._version import __version__
from ._library import code_cause, code_name, code_remedy
from .camera import BoardInfo, Camera, CameraClosedError, boards, open
from .controls import Control, Controls
from .errors import (AccessDeniedError, BoardNotFoundError, BoardUnpluggedError,
                     CaptureStoppedError, ControlError, FrameLengthError, FrameTimeoutError,
                     LentixError)
from .frame import Frame, FrameReleasedError
from .registers import Registers, UserData
from .stream import Frames, Stats

__all__ = [
    "AccessDeniedError", "BoardInfo", "BoardNotFoundError", "BoardUnpluggedError", "Camera",
    "CameraClosedError", "CaptureStoppedError", "Control", "ControlError", "Controls", "Frame",
    "FrameLengthError", "FrameReleasedError", "FrameTimeoutError", "Frames", "LentixError", "Registers", "Stats",
    "UserData", "boards", "code_cause", "code_name", "code_remedy", "open",
]
