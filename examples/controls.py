#!/usr/bin/env python3
"""Camera controls written in Lua: register them from plain descriptions,
set them by name, read the sensor registers back.

Each control's script defines one global Lua function, which receives the
value (within the control's range, as a float) and reaches the sensor
through readReg and writeReg.

    python3 controls.py --exposure 1200 --gain 40
"""
import argparse
import sys
from typing import Optional

import lentix
from lentix.controls import ControlRecord

# The C record that the package builds from each description below (the
# tests hold its layout against the library's).
Control = ControlRecord

EXPOSURE_REG = 0x3012
GAIN_REG = 0x305E

CONTROLS = [
    {"name": "exposure", "func": "set_exposure", "min": 1, "max": 65535, "default": 500,
     "code": """
function set_exposure(lines)
    return writeReg(0x3012, lines)
end
"""},
    {"name": "gain", "func": "set_gain", "min": 0, "max": 255, "default": 16, "code": """
function set_gain(gain)
    -- coarse gain in the upper byte, fine gain in the lower
    local status = writeReg(0x305E, (gain // 16) * 256 + gain % 16)
    if status ~= 0 then error("gain write failed: " .. status) end
end
"""},
]


def main(argv: Optional[list[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=(__doc__ or "").splitlines()[0])
    parser.add_argument("--index", type=int, default=0)
    parser.add_argument("--exposure", type=int, default=1200)
    parser.add_argument("--gain", type=int, default=40)
    args = parser.parse_args(argv)

    try:
        with lentix.open(args.index, width=640, height=480, controls=CONTROLS) as cam:
            cam.controls["exposure"] = args.exposure
            cam.controls["gain"] = args.gain
            for name, reg in (("exposure", EXPOSURE_REG), ("gain", GAIN_REG)):
                print("%-8s register 0x%04X = 0x%04X (code 0x0000)" % (name, reg, cam.sensor[reg]))
    except lentix.LentixError as error:
        print(error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
