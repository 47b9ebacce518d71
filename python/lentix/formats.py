"""Image formats by name, and the numpy shape and dtype of each format's
frames."""
from __future__ import annotations

import functools
from typing import Any, Mapping, Union

import numpy

import LentixSDK as sdk

from . import vocabulary

# The canonical words of the formats and register widths (vocabulary.py,
# which takes their aliases and other spellings too), each to its value, and
# each value to its word.
FORMATS = {name: vocabulary.FORMATS.value(name) for name in vocabulary.FORMATS.names}
FORMAT_NAMES = {value: name for name, value in FORMATS.items()}

I2C_MODES = {name: vocabulary.I2C_MODES.value(name) for name in vocabulary.I2C_MODES.names}
I2C_MODE_NAMES = {value: name for name, value in I2C_MODES.items()}
# (address bits, value bits) of each register width.
I2C_WIDTHS = {sdk.I2C_MODE_8_8: (8, 8), sdk.I2C_MODE_8_16: (8, 16), sdk.I2C_MODE_16_8: (16, 8),
              sdk.I2C_MODE_16_16: (16, 16), sdk.I2C_MODE_16_32: (16, 32)}

USB_TYPE_NAMES = {sdk.USB_1: "USB_1", sdk.USB_2: "USB_2", sdk.USB_3: "USB_3",
                  sdk.USB_3_2: "USB_3_2"}

PIXEL_FORMATS = (sdk.FORMAT_MODE_RAW, sdk.FORMAT_MODE_MON, sdk.FORMAT_MODE_RAW_D,
                 sdk.FORMAT_MODE_MON_D)
TWO_BYTE_FORMATS = (sdk.FORMAT_MODE_RGB, sdk.FORMAT_MODE_YUV)
DOUBLED_FORMATS = (sdk.FORMAT_MODE_RAW_D, sdk.FORMAT_MODE_MON_D)


# Statistics frames (LentixEngine.FORMAT_MODE_STATS): a stream hands them out
# when asked to (cam.stream(statistics=True)).
STATISTICS_FORMAT = 8


class Geometry:
    """The geometry and format properties read from a configuration
    dictionary (``_config``): of a camera's stream or of one frame."""

    __slots__ = ()
    _config: Mapping[str, int]

    @property
    def width(self) -> int:
        return self._config["u32Width"]

    @property
    def height(self) -> int:
        return self._config["u32Height"]

    @property
    def pixel_bytes(self) -> int:
        return self._config["u8PixelBytes"]

    @property
    def format(self) -> str:
        """The format's name: raw, rgb, yuv, jpg, mon, raw_d or mon_d;
        statistics for a statistics frame."""
        value = self._config["emImageFmtMode"]
        if value == STATISTICS_FORMAT:
            return "statistics"
        return FORMAT_NAMES.get(value, "unknown")


def format_value(name: Union[str, int], argument: str = "format") -> int:
    """The format_mode value of a name ("raw", "RAW-D": any case, "-" for
    "_") or of a module constant."""
    if isinstance(name, bool) or not isinstance(name, (str, int)):
        raise TypeError("%s: a format name (%s) or FORMAT_MODE_* constant, not %s"
                        % (argument, ", ".join(FORMATS), type(name).__name__))
    if isinstance(name, str):
        try:
            return vocabulary.FORMATS.value(name)
        except ValueError as e:
            raise ValueError("%s: %s" % (argument, e)) from None
    if name not in FORMAT_NAMES:
        raise ValueError("%s: unknown format value %d" % (argument, name))
    return name


def i2c_mode_value(mode: Union[str, int], argument: str = "i2c_mode") -> int:
    """The i2c_mode value of a name ("16_16", "16-16") or of a module
    constant."""
    if isinstance(mode, bool) or not isinstance(mode, (str, int)):
        raise TypeError("%s: a register width name (%s) or I2C_MODE_* constant, not %s"
                        % (argument, ", ".join(I2C_MODES), type(mode).__name__))
    if isinstance(mode, str):
        try:
            return vocabulary.I2C_MODES.value(mode)
        except ValueError as e:
            raise ValueError("%s: %s" % (argument, e)) from None
    if mode not in I2C_MODE_NAMES:
        raise ValueError("%s: unknown register width value %d" % (argument, mode))
    return mode


@functools.lru_cache(maxsize=64)  # looked up per frame; a stream has one geometry
def frame_shape(fmt: int, width: int, height: int, pixel_bytes: int) -> tuple[Any, tuple[int, ...]]:
    """(dtype, shape) of a frame's array; JPEG and unknown formats are a 1-D
    array of their bytes (shape () here: the length is the frame's own).

    Raw and monochrome: (height, width) of uint8 or uint16 (host order).
    The doubled formats: twice the rows, (2 * height, width).
    RGB: (height, width) of uint16, one 16-bit word per pixel.
    YUV: (height, width, 2) of uint8, the byte pairs of 4:2:2 (Y and U or V),
    as cv2.cvtColor(..., cv2.COLOR_YUV2BGR_YUYV) takes them."""
    sample = numpy.dtype(numpy.uint16 if pixel_bytes == 2 else numpy.uint8)
    if fmt in (sdk.FORMAT_MODE_RAW, sdk.FORMAT_MODE_MON):
        return sample, (height, width)
    if fmt in DOUBLED_FORMATS:
        return sample, (2 * height, width)
    if fmt == sdk.FORMAT_MODE_RGB:
        return numpy.dtype(numpy.uint16), (height, width)
    if fmt == sdk.FORMAT_MODE_YUV:
        return numpy.dtype(numpy.uint8), (height, width, 2)
    return numpy.dtype(numpy.uint8), ()
