"""Frames as pictures: a small JPEG for the browser (scaled down by whole
steps, gray for monochrome and raw, colour for RGB, YUV and raw with a
colour-filter pattern, JPEG frames as received) and the snapshot at full
size (PNG of the frame's own pixel values, JPEG frames as received).

Frames arrive as the flat bytes of the frame store slot with the geometry
they were captured with (``Geometry``)."""
from __future__ import annotations

import io
import math
from dataclasses import dataclass
from typing import Any
import numpy
from numpy.typing import NDArray
from PIL import Image  # type: ignore[import]

from .. import vocabulary

# The library's format_mode values, and their words (lentix.vocabulary).
RAW, RGB, YUV, JPG, MON, RAW_D, MON_D = 0, 1, 2, 3, 4, 5, 6
FORMAT_NAMES = {value: vocabulary.FORMATS.name(value) for value in (RAW, RGB, YUV, JPG, MON,
                                                                    RAW_D, MON_D)}
# Colour-filter orders of raw sensors by their canonical words ("rggb"; the
# short forms "RG" .. are taken too), with the 2 x 2 cell each gives (read
# row by row). NO_BAYER: gray.
NO_BAYER = "none"
BAYER_CELLS = {name: name.upper() for name in vocabulary.BAYER_ORDERS.names if name != NO_BAYER}
BAYER = tuple(BAYER_CELLS)
JPEG_QUALITY = 80


@dataclass(frozen=True)
class Geometry:
    """How a frame's bytes are laid out: format_mode, width, height, bytes
    per pixel, significant bits per sample, colour-filter order of a raw
    sensor (any of its words; kept as the canonical one, "none" for gray)."""
    format: int
    width: int
    height: int
    pixel_bytes: int
    pixel_bits: int = 8
    bayer: str = NO_BAYER

    def __post_init__(self) -> None:
        object.__setattr__(self, "bayer", vocabulary.BAYER_ORDERS.canonical(self.bayer))

    @property
    def size(self) -> int:
        """The length of one frame in bytes (the largest, for JPEG)."""
        pixels = self.width * self.height
        if self.format in (RGB, YUV):
            return pixels * 2
        if self.format in (RAW_D, MON_D):
            return pixels * 2 * self.pixel_bytes
        return pixels * self.pixel_bytes

    @property
    def rows(self) -> int:
        """Rows of the picture: the doubled formats have two images, one
        above the other."""
        return self.height * 2 if self.format in (RAW_D, MON_D) else self.height

    @property
    def colour(self) -> bool:
        return self.format in (RGB, YUV, JPG) or (self.format == RAW and self.bayer in BAYER)


class NotAPicture(ValueError):
    """The bytes are not a whole frame of the geometry (a short frame, a
    statistics frame): there is nothing to show."""


def _samples(data: NDArray[Any], g: Geometry) -> NDArray[Any]:
    """The frame's samples, rows x width, uint8 or uint16 (host order)."""
    need = g.size
    if data.size < need:
        raise NotAPicture("%d bytes, a %dx%dx%d %s frame has %d"
                          % (data.size, g.width, g.height, g.pixel_bytes,
                             FORMAT_NAMES.get(g.format, "?"), need))
    if g.pixel_bytes == 2:
        return data[:need].view(numpy.uint16).reshape(g.rows, g.width)
    return data[:need].reshape(g.rows, g.width)


def _to8(samples: NDArray[Any], bits: int) -> NDArray[Any]:
    """8-bit samples for the eye: the top 8 of the significant bits."""
    if samples.dtype == numpy.uint8:
        return samples
    bits = bits if 9 <= bits <= 16 else 16
    return (samples >> (bits - 8)).clip(0, 255).astype(numpy.uint8)


def step_for(width: int, max_width: int) -> int:
    """The whole step by which a picture width wide is thinned to at most
    max_width."""
    return max(1, math.ceil(width / max(1, max_width)))


def preview_image(data: NDArray[Any], g: Geometry, max_width: int) -> Image.Image:
    """The frame thinned to at most max_width pixels across, for the eye."""
    if g.format in (RAW, MON, RAW_D, MON_D):
        samples = _samples(data, g)
        if g.format == RAW and g.bayer in BAYER:
            return _demosaic(samples, g, step_for(g.width // 2, max_width))
        s = step_for(g.width, max_width)
        return Image.fromarray(numpy.ascontiguousarray(_to8(samples[::s, ::s], g.pixel_bits)), "L")
    if g.format == RGB:
        s = step_for(g.width, max_width)
        return Image.fromarray(_rgb565(_samples(data, _words(g))[::s, ::s]), "RGB")
    if g.format == YUV:
        return _yuyv(data, g, step_for(g.width, max_width))
    raise NotAPicture("format %d has no picture" % g.format)


def preview_jpeg(data: NDArray[Any], g: Geometry, max_width: int) -> bytes:
    """The browser's JPEG of a frame: JPEG frames as they came (their bytes
    up to the frame's length), every other format through preview_image."""
    if g.format == JPG:
        return data.tobytes()
    out = io.BytesIO()
    preview_image(data, g, max_width).save(out, "JPEG", quality=JPEG_QUALITY)
    return out.getvalue()


def snapshot(data: NDArray[Any], g: Geometry) -> tuple[str, bytes, str]:
    """(content type, bytes, file extension) of the frame at full size.

    Raw and monochrome (and the doubled formats): a gray PNG of the frame's
    own sample values, 8 or 16 bits deep. RGB and YUV: an RGB PNG. JPEG:
    the bytes as received."""
    if g.format == JPG:
        return "image/jpeg", data.tobytes(), "jpg"
    if g.format in (RAW, MON, RAW_D, MON_D):
        samples = _samples(data, g)
        if samples.dtype == numpy.uint16:
            image = Image.fromarray(numpy.ascontiguousarray(samples), "I;16")
        else:
            image = Image.fromarray(numpy.ascontiguousarray(samples), "L")
    elif g.format == RGB:
        image = Image.fromarray(_rgb565(_samples(data, _words(g))), "RGB")
    elif g.format == YUV:
        image = _yuyv(data, g, 1).convert("RGB")
    else:
        raise NotAPicture("format %d has no picture" % g.format)
    out = io.BytesIO()
    image.save(out, "PNG", compress_level=1)
    return "image/png", out.getvalue(), "png"


def _words(g: Geometry) -> Geometry:
    """RGB frames read as one 16-bit word per pixel."""
    return Geometry(MON, g.width, g.height, 2)


def _rgb565(words: NDArray[Any]) -> NDArray[Any]:
    """rows x width x 3 uint8 of 16-bit RGB 5:6:5 words."""
    w = words.astype(numpy.uint16)
    out = numpy.empty(w.shape + (3,), numpy.uint8)
    r, gr, b = (w >> 11) & 0x1F, (w >> 5) & 0x3F, w & 0x1F
    out[..., 0] = (r << 3) | (r >> 2)
    out[..., 1] = (gr << 2) | (gr >> 4)
    out[..., 2] = (b << 3) | (b >> 2)
    return out


def _yuyv(data: NDArray[Any], g: Geometry, s: int) -> Image.Image:
    """A YCbCr picture of YUV 4:2:2 bytes (Y0 U Y1 V), every s-th pixel."""
    need = g.width * g.height * 2
    if data.size < need or g.width < 2:
        raise NotAPicture("%d bytes, a %dx%d YUV frame has %d" % (data.size, g.width, g.height,
                                                                   need))
    rows = data[:need].reshape(g.height, g.width * 2)[::s]
    columns = numpy.arange(0, g.width - (g.width % 2), s)
    pair = (columns // 2) * 4
    planes = [rows[:, columns * 2], rows[:, pair + 1], rows[:, pair + 3]]
    return Image.merge("YCbCr", [Image.fromarray(numpy.ascontiguousarray(p), "L") for p in planes])


def _demosaic(samples: NDArray[Any], g: Geometry, k: int) -> Image.Image:
    """Colour of a raw Bayer mosaic, one pixel per 2 x 2 cell (every k-th
    cell): red and blue as they are, green the mean of the cell's two."""
    rows, cols = (g.height // 2) * 2, (g.width // 2) * 2
    if rows == 0 or cols == 0:
        raise NotAPicture("a %dx%d mosaic has no 2 x 2 cell" % (g.width, g.height))
    cells = samples[:rows, :cols]
    at: dict[str, list[NDArray[Any]]] = {}
    for name, (dy, dx) in zip(BAYER_CELLS[g.bayer], ((0, 0), (0, 1), (1, 0), (1, 1))):
        at.setdefault(name, []).append(cells[dy::2 * k, dx::2 * k])
    red, blue = at["R"][0], at["B"][0]
    green = (at["G"][0].astype(numpy.uint32) + at["G"][1]) >> 1
    out = numpy.empty(red.shape + (3,), numpy.uint8)
    out[..., 0] = _to8(red, g.pixel_bits)
    out[..., 1] = _to8(green.astype(samples.dtype), g.pixel_bits)
    out[..., 2] = _to8(blue, g.pixel_bits)
    return Image.fromarray(out, "RGB")

