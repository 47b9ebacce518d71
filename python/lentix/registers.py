"""Register and user-data access of an open camera, with Python's item
syntax: ``cam.sensor[0x3000]``, ``cam.cpld[0]``, ``cam.user_data[0:16]``."""
from __future__ import annotations

from typing import TYPE_CHECKING, Any, Optional, Union

import LentixSDK as sdk

from . import _library, formats
from .errors import LentixError

if TYPE_CHECKING:
    from .camera import Camera

_READ = {sdk.I2C_MODE_8_8: sdk.Py_Lentix_readReg_8_8, sdk.I2C_MODE_8_16: sdk.Py_Lentix_readReg_8_16,
         sdk.I2C_MODE_16_8: sdk.Py_Lentix_readReg_16_8,
         sdk.I2C_MODE_16_16: sdk.Py_Lentix_readReg_16_16,
         sdk.I2C_MODE_16_32: sdk.Py_Lentix_readReg_16_32}
_WRITE = {sdk.I2C_MODE_8_8: sdk.Py_Lentix_writeReg_8_8,
          sdk.I2C_MODE_8_16: sdk.Py_Lentix_writeReg_8_16,
          sdk.I2C_MODE_16_8: sdk.Py_Lentix_writeReg_16_8,
          sdk.I2C_MODE_16_16: sdk.Py_Lentix_writeReg_16_16,
          sdk.I2C_MODE_16_32: sdk.Py_Lentix_writeReg_16_32}

USER_DATA_SIZE = 1024
_USER_DATA_CHUNK = 32


def _check_result(code: int, what: str) -> None:
    if code == sdk.USB_CAMERA_NO_ERROR:
        return
    if 0 < code <= 0xFF:  # the board's I2C status byte
        named = _library.i2c_status_code(code)
        if named:
            raise LentixError(what, named)
        raise LentixError("%s: I2C status %d" % (what, code),
                          cause="the board reported an I2C failure",
                          remedy="check the device's I2C address, wiring and register width")
    raise LentixError(what, code)


class Registers:
    """Registers of one I2C device in fixed widths: ``regs[addr]`` reads,
    ``regs[addr] = value`` writes. The sensor's (``cam.sensor``) take the
    configured address and widths."""

    def __init__(self, camera: "Camera", i2c_address: Optional[int], mode: int) -> None:
        self._camera = camera
        self._address = i2c_address
        self._mode = mode
        self.address_bits, self.value_bits = formats.I2C_WIDTHS.get(mode, (16, 32))

    @property
    def i2c_address(self) -> int:
        """The device's I2C address."""
        if self._address is None:
            return self._camera._config["u32I2cAddr"]
        return self._address

    def _check(self, register: object, value: object = None) -> None:
        if isinstance(register, bool) or not isinstance(register, int):
            raise TypeError("register: an int address, not %s" % type(register).__name__)
        if not 0 <= register < (1 << self.address_bits):
            raise ValueError("register: 0x%X does not fit %d address bits"
                             % (register, self.address_bits))
        if value is None:
            return
        if isinstance(value, bool) or not isinstance(value, int):
            raise TypeError("value: an int, not %s" % type(value).__name__)
        if not 0 <= value < (1 << self.value_bits):
            raise ValueError("value: 0x%X does not fit %d bits" % (value, self.value_bits))

    def _what(self, verb: str, register: int) -> str:
        return "%s: %s of register 0x%X at I2C address 0x%02X" % (
            self._camera._label(), verb, register, self.i2c_address)

    def __getitem__(self, register: int) -> int:
        self._check(register)
        handle = self._camera._live_handle()
        if self._address is None:
            code, value = sdk.Py_Lentix_readSensorReg(handle, register)
        else:
            code, value = _READ[self._mode](handle, self._address, register)
        _check_result(code, self._what("read", register))
        return int(value)

    def __setitem__(self, register: int, value: int) -> None:
        self._check(register, value)
        handle = self._camera._live_handle()
        if self._address is None:
            code = sdk.Py_Lentix_writeSensorReg(handle, register, value)
        else:
            code = _WRITE[self._mode](handle, self._address, register, value)
        _check_result(code, self._what("write", register))

    def __repr__(self) -> str:
        return "<lentix.Registers at 0x%02X, %d-bit addresses, %d-bit values>" % (
            self.i2c_address, self.address_bits, self.value_bits)


class UserData:
    """The board's 1024 bytes of user data: ``cam.user_data[0:16]`` reads
    bytes, ``cam.user_data[16:20] = b"abcd"`` writes them (in pieces of 32
    bytes, as the board takes them); ``cam.user_data[5]`` one byte. The
    serial number lives at 1008..1023."""

    def __init__(self, camera: "Camera") -> None:
        self._camera = camera

    def __len__(self) -> int:
        return USER_DATA_SIZE

    def _range(self, key: object) -> tuple[int, int]:
        if isinstance(key, slice):
            if key.step not in (None, 1):
                raise ValueError("user_data: slices with step 1 only")
            start, stop, _ = key.indices(USER_DATA_SIZE)
            return start, max(start, stop)
        if isinstance(key, bool) or not isinstance(key, int):
            raise TypeError("user_data: an int or a slice, not %s" % type(key).__name__)
        index = key + USER_DATA_SIZE if key < 0 else key
        if not 0 <= index < USER_DATA_SIZE:
            raise IndexError("user_data: index %d outside 0..%d" % (key, USER_DATA_SIZE - 1))
        return index, index + 1

    def __getitem__(self, key: Union[int, slice]) -> Any:
        start, stop = self._range(key)
        handle = self._camera._live_handle()
        out = bytearray()
        for at in range(start, stop, _USER_DATA_CHUNK):
            length = min(_USER_DATA_CHUNK, stop - at)
            code, data = sdk.Py_Lentix_readUserData(handle, at, length)
            _check_result(code, "%s: reading user data at %d" % (self._camera._label(), at))
            out += bytes(data)
        return out[0] if isinstance(key, int) else bytes(out)

    def __setitem__(self, key: Union[int, slice], value: Any) -> None:
        start, stop = self._range(key)
        if isinstance(key, int):
            if isinstance(value, bool) or not isinstance(value, int):
                raise TypeError("value: an int byte, not %s" % type(value).__name__)
            if not 0 <= value <= 255:
                raise ValueError("value: a byte 0..255, not %d" % value)
            data = bytes([value])
        else:
            if not isinstance(value, (bytes, bytearray, memoryview)):
                raise TypeError("value: bytes, not %s" % type(value).__name__)
            data = bytes(value)
            if len(data) != stop - start:
                raise ValueError("value: %d bytes for a slice of %d" % (len(data), stop - start))
        handle = self._camera._live_handle()
        for offset in range(0, len(data), _USER_DATA_CHUNK):
            piece = data[offset:offset + _USER_DATA_CHUNK]
            code = sdk.Py_Lentix_writeUserData(handle, start + offset, len(piece), piece)
            _check_result(code, "%s: writing user data at %d" % (self._camera._label(),
                                                                 start + offset))
