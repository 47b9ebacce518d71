"""Grey images to PNG and PGM files: through PIL or OpenCV when installed,
else through the writers here (zlib and struct only)."""
from __future__ import annotations

import struct
from typing import Any
import zlib

import numpy
from numpy.typing import NDArray

Image2D = NDArray[Any]


def _check(image: Image2D) -> None:
    if image.ndim != 2 or image.dtype not in (numpy.uint8, numpy.uint16):
        raise ValueError("image: a 2-D uint8 or uint16 array, not %s %s"
                         % (image.dtype, image.shape))


def _chunk(tag: bytes, payload: bytes) -> bytes:
    body = tag + payload
    return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body))


def png_bytes(image: Image2D) -> bytes:
    """A grey PNG (8 or 16 bits deep) of a 2-D uint8 or uint16 array."""
    _check(image)
    height, width = image.shape
    depth = 8 if image.dtype == numpy.uint8 else 16
    rows = numpy.ascontiguousarray(image, dtype=">u2" if depth == 16 else numpy.uint8)
    raw = numpy.zeros((height, 1 + rows.strides[0]), numpy.uint8)  # filter byte 0
    raw[:, 1:] = rows.view(numpy.uint8).reshape(height, -1)
    header = struct.pack(">IIBBBBB", width, height, depth, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header)
            + _chunk(b"IDAT", zlib.compress(raw.tobytes(), 6)) + _chunk(b"IEND", b""))


def _write_with_library(path: str, image: Image2D) -> bool:
    try:
        from PIL import Image  # type: ignore[import]
    except ImportError:
        pass
    else:
        if image.dtype == numpy.uint16:
            Image.fromarray(numpy.ascontiguousarray(image), mode="I;16").save(path, format="PNG")
        else:
            Image.fromarray(numpy.ascontiguousarray(image)).save(path, format="PNG")
        return True
    try:
        import cv2  # type: ignore[import]
    except ImportError:
        return False
    if not cv2.imwrite(path, numpy.ascontiguousarray(image)):
        raise OSError("cannot write %s" % path)
    return True


def write_png(path: str, image: Image2D, *, builtin: bool = False) -> None:
    """Writes a grey PNG; ``builtin`` skips PIL and OpenCV."""
    _check(image)
    if not builtin and _write_with_library(path, image):
        return
    with open(path, "wb") as out:
        out.write(png_bytes(image))


def write_pgm(path: str, image: Image2D) -> None:
    """Writes a binary PGM (P5); 16-bit samples big-endian, as PGM has them."""
    _check(image)
    height, width = image.shape
    maxval = 255 if image.dtype == numpy.uint8 else 65535
    with open(path, "wb") as out:
        out.write(b"P5\n%d %d\n%d\n" % (width, height, maxval))
        out.write(numpy.ascontiguousarray(image, dtype=">u2" if maxval > 255 else numpy.uint8)
                  .tobytes())


def read_png(path: str) -> Image2D:
    """Reads a grey, non-interlaced PNG of 8 or 16 bits written with filter
    0 (as png_bytes, PIL and OpenCV write them) into a 2-D array."""
    with open(path, "rb") as f:
        blob = f.read()
    if blob[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s: not a PNG file" % path)
    pos, idat, header = 8, b"", b""
    while pos < len(blob):
        (length,) = struct.unpack(">I", blob[pos:pos + 4])
        tag = blob[pos + 4:pos + 8]
        payload = blob[pos + 8:pos + 8 + length]
        pos += 12 + length
        if tag == b"IHDR":
            header = payload
        elif tag == b"IDAT":
            idat += payload
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", header)
    if colour != 0 or depth not in (8, 16) or interlace:
        raise ValueError("%s: not an 8- or 16-bit grey PNG" % path)
    size = depth // 8
    stride = width * size
    raw = zlib.decompress(idat)
    out = numpy.empty((height, stride), numpy.uint8)
    previous = numpy.zeros(stride, numpy.int32)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], numpy.frombuffer(line[1:], numpy.uint8).astype(numpy.int32)
        if kind == 0:
            cur = row
        elif kind == 2:
            cur = (row + previous) & 0xFF
        elif kind in (1, 3, 4):
            cur = numpy.zeros(stride, numpy.int32)
            for x in range(stride):
                left = cur[x - size] if x >= size else 0
                up = previous[x]
                upleft = previous[x - size] if x >= size else 0
                if kind == 1:
                    pred = left
                elif kind == 3:
                    pred = (left + up) // 2
                else:
                    p = left + up - upleft
                    pa, pb, pc = abs(p - left), abs(p - up), abs(p - upleft)
                    pred = left if pa <= pb and pa <= pc else (up if pb <= pc else upleft)
                cur[x] = (row[x] + pred) & 0xFF
        else:
            raise ValueError("%s: bad PNG filter %d" % (path, kind))
        out[y] = cur
        previous = cur
    if size == 2:
        return out.view(">u2").reshape(height, width).astype(numpy.uint16)
    return out
