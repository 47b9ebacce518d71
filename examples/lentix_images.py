"""Frames as numpy images, and PNG files written with zlib and struct only.

Used by the example programs next to this file."""
import struct
import zlib

import numpy

import LentixSDK as sdk

# Formats whose frames are one plane of width x height pixels.
PLANE_FORMATS = (sdk.FORMAT_MODE_RAW, sdk.FORMAT_MODE_MON)


def frame_array(data, cfg):
    """The frame as a (height, width) numpy array over the frame's memory.

    No byte is copied: the array is a read-only view of the frame store slot
    (uint8 for one byte per pixel, host-order uint16 for two). Copy it
    (array.copy()) to keep it past Py_Lentix_del."""
    if cfg["emImageFmtMode"] not in PLANE_FORMATS:
        raise ValueError("not a single-plane frame: format %d" % cfg["emImageFmtMode"])
    height, width = cfg["u32Height"], cfg["u32Width"]
    dtype = numpy.uint16 if cfg["u8PixelBytes"] == 2 else numpy.uint8
    return numpy.frombuffer(data, dtype, count=width * height).reshape(height, width)


def _chunk(tag, payload):
    body = tag + payload
    return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body))


def png_bytes(image):
    """A grey-scale PNG (8 or 16 bits deep) of a 2-D uint8 or uint16 array."""
    if image.ndim != 2 or image.dtype not in (numpy.uint8, numpy.uint16):
        raise ValueError("expected a 2-D uint8 or uint16 image")
    height, width = image.shape
    depth = 8 * image.dtype.itemsize
    # PNG samples are big-endian; every row starts with filter type 0.
    rows = image.astype(">u%d" % image.dtype.itemsize).view(numpy.uint8).reshape(height, -1)
    scanlines = numpy.zeros((height, rows.shape[1] + 1), numpy.uint8)
    scanlines[:, 1:] = rows
    header = struct.pack(">IIBBBBB", width, height, depth, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header)
            + _chunk(b"IDAT", zlib.compress(scanlines.tobytes(), 6)) + _chunk(b"IEND", b""))


def write_png(path, image):
    with open(path, "wb") as out:
        out.write(png_bytes(image))


def read_png(path):
    """The image of a grey PNG (for checking what was saved): png_bytes
    writes filter 0 only, PIL and OpenCV filter each row adaptively, and the
    lentix package's reader undoes every filter."""
    from lentix.images import read_png as read_filtered
    return read_filtered(path)
