"""Helpers shared by the Python tests: configurations, the Control record and
the virtual board's pixel pattern."""
import ctypes

import numpy

# The package's mirror of the C record Control.
from lentix.controls import ControlRecord as Control


def control_array(*records):
    """A ctypes array of Control from (func, min, max, lua_code) tuples.

    The array keeps the encoded Lua texts alive through its `code` fields'
    objects; the caller keeps the array alive while it is registered."""
    array = (Control * len(records))()
    for record, (func, low, high, code) in zip(array, records):
        record.min, record.max = low, high
        record.name = func.encode()
        record.func = func.encode()
        record.code = code.encode()
    return array


def config(**overrides):
    """A configuration dictionary of a 64 x 48 raw 8-bit sensor at 0x30."""
    cfg = {
        "u32CameraType": 0,
        "u32Width": 64,
        "u32Height": 48,
        "usbType": 0,
        "u8PixelBytes": 1,
        "u16Vid": 0,
        "u32Size": 0,
        "u32I2cAddr": 0x30,
        "u8PixelBits": 8,
        "emI2cMode": 3,
        "emImageFmtMode": 0,
        "u32TransLvl": 0,
    }
    cfg.update(overrides)
    return cfg


INPUT_KEYS = ["u32CameraType", "u32Width", "u32Height", "usbType", "u8PixelBytes", "u16Vid",
              "u32Size", "u32I2cAddr", "u8PixelBits", "emI2cMode", "emImageFmtMode",
              "u32TransLvl"]
OUTPUT_KEYS = ["u32CameraType", "u32Width", "u32Height", "usbType", "u8PixelBytes", "u16Vid",
               "u32Size", "u8PixelBits", "u32I2cAddr", "emI2cMode", "emImageFmtMode",
               "u32TransLvl"]


def pattern(n, length):
    """Bytes 0 .. length-1 of the virtual board's frame number n, as uint8."""
    offsets = numpy.arange(length, dtype=numpy.uint32)
    with numpy.errstate(over="ignore"):
        x = (offsets + numpy.uint32(1)) * numpy.uint32(0x9E3779B1) + \
            numpy.uint32((n * 0x7FEB352D) & 0xFFFFFFFF)
    out = ((x >> numpy.uint32(24)) ^ (x >> numpy.uint32(13))).astype(numpy.uint8)
    out[:min(4, length)] = numpy.frombuffer(
        (n & 0xFFFFFFFF).to_bytes(4, "little"), numpy.uint8)[:min(4, length)]
    return out


def frame_number(view):
    """The frame number that a pattern frame carries in its first 4 bytes."""
    return int.from_bytes(bytes(view[:4]), "little")


def boards():
    """The virtual boards this test process runs with, from LENTIX_BOARDS
    ("desc|desc|..." in the launcher's syntax), as dicts of their keys."""
    import os
    described = os.environ.get("LENTIX_BOARDS", "")
    result = []
    for description in filter(None, described.split("|")):
        fields = dict(item.split("=", 1) for item in description.split(","))
        serial = bytes.fromhex(fields.get("serial", ""))
        fields["serial_bytes"] = serial + bytes(16 - len(serial))
        fields["width"] = int(fields.get("width", 640))
        fields["height"] = int(fields.get("height", 480))
        fields["bpp"] = int(fields.get("bpp", 1))
        result.append(fields)
    return result


VENDOR_IDS = {"usb2": 0x52CB, "usb2-52cb": 0x52CB, "usb3": 0x04B4, "usb3-03f2": 0x04B4}


def usb_type(board):
    """The USB type code the library gives a board of this description."""
    if board.get("kind", "usb2").startswith("usb2"):
        return 2
    return 3 if board.get("speed", "super") == "super" else 4


def board_config(board, **overrides):
    """A configuration matching the stream a board sends."""
    values = dict(u32Width=board["width"], u32Height=board["height"], u8PixelBytes=board["bpp"])
    values.update(overrides)
    return config(**values)
