#!/usr/bin/env python3
"""Camera controls written in Lua: register an array of Control records
through ctypes, set the controls by name, read the sensor registers back.

Each control's script defines one global Lua function, which receives the
value (clamped to the record's range, as a float) and reaches the sensor
through readReg and writeReg.

    python3 controls.py --exposure 1200 --gain 40
"""
import argparse
import ctypes
import sys

import LentixSDK as sdk

TEXT_LEN = 128


class Control(ctypes.Structure):
    """One control, field for field the library's C record."""
    _fields_ = [
        ("min", ctypes.c_int64),
        ("max", ctypes.c_int64),
        ("step", ctypes.c_int32),
        ("def", ctypes.c_int64),
        ("flags", ctypes.c_uint32),
        ("name", ctypes.c_char * TEXT_LEN),
        ("func", ctypes.c_char * TEXT_LEN),
        ("code", ctypes.c_char_p),
    ]


EXPOSURE_REG = 0x3012
GAIN_REG = 0x305E

CONTROLS = [
    # name, function, min, max, step, default, Lua code
    ("Exposure", "set_exposure", 1, 65535, 1, 500, """
function set_exposure(lines)
    return writeReg(0x3012, lines)
end
"""),
    ("Gain", "set_gain", 0, 255, 1, 16, """
function set_gain(gain)
    -- coarse gain in the upper byte, fine gain in the lower
    local status = writeReg(0x305E, (gain // 16) * 256 + gain % 16)
    if status ~= 0 then error("gain write failed: " .. status) end
end
"""),
]


def control_array():
    array = (Control * len(CONTROLS))()
    for record, (name, func, low, high, step, default, code) in zip(array, CONTROLS):
        record.min, record.max, record.step = low, high, step
        setattr(record, "def", default)  # "def" is a Python keyword
        record.name, record.func, record.code = name.encode(), func.encode(), code.encode()
    return array


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--index", type=int, default=0)
    parser.add_argument("--exposure", type=int, default=1200)
    parser.add_argument("--gain", type=int, default=40)
    args = parser.parse_args(argv)

    cfg = {
        "u32CameraType": 0, "u32Width": 640, "u32Height": 480, "usbType": 0, "u8PixelBytes": 1,
        "u16Vid": 0, "u32Size": 0, "u32I2cAddr": 0x30, "u8PixelBits": 8,
        "emI2cMode": sdk.I2C_MODE_16_16, "emImageFmtMode": sdk.FORMAT_MODE_RAW,
        "u32TransLvl": 0,
    }
    code, handle, cfg = sdk.Py_Lentix_open(cfg, args.index)
    if code != sdk.USB_CAMERA_NO_ERROR:
        sdk.Py_Lentix_close(handle)
        print("board %d not opened (code 0x%04X)" % (args.index, code), file=sys.stderr)
        return 1
    try:
        # The library keeps the array's address: keep `controls` alive while
        # the handle is open.
        controls = control_array()
        failed = -sdk.Py_Lentix_registerCtrls(handle, ctypes.pointer(controls[0]), len(controls))
        if failed:
            print("%d control scripts did not load" % failed, file=sys.stderr)
            return 1
        results = [sdk.Py_Lentix_setCtrl(handle, "set_exposure", args.exposure),
                   sdk.Py_Lentix_setCtrl(handle, "set_gain", args.gain)]
        for name, reg in (("exposure", EXPOSURE_REG), ("gain", GAIN_REG)):
            code, value = sdk.Py_Lentix_readSensorReg(handle, reg)
            print("%-8s register 0x%04X = 0x%04X (code 0x%04X)" % (name, reg, value, code))
        return 0 if results == [0, 0] else 1
    finally:
        sdk.Py_Lentix_close(handle)


if __name__ == "__main__":
    sys.exit(main())
