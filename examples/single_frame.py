#!/usr/bin/env python3
"""Take single frames: one out of a short continuous capture, then frames
released by the software trigger, each saved as a PNG image.

Trigger mode needs a USB 2.0 board with a recent CPLD; on other boards the
trigger functions answer USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR and only the
continuous-mode frame is taken.

    python3 single_frame.py --triggered 3 --out single
"""
import argparse
import os
import sys

import LentixSDK as sdk

import lentix_images


def save(out_dir, name, data, cfg):
    path = os.path.join(out_dir, name)
    lentix_images.write_png(path, lentix_images.frame_array(data, cfg))
    return path


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--index", type=int, default=0, help="board index (default 0)")
    parser.add_argument("--triggered", type=int, default=2, help="triggered frames to take")
    parser.add_argument("--time-out", type=int, default=3000, help="ms per triggered frame")
    parser.add_argument("--out", default="single", help="directory for the images")
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=480)
    args = parser.parse_args(argv)

    cfg = {
        "u32CameraType": 0, "u32Width": args.width, "u32Height": args.height, "usbType": 0,
        "u8PixelBytes": 1, "u16Vid": 0, "u32Size": 0, "u32I2cAddr": 0x30, "u8PixelBits": 8,
        "emI2cMode": sdk.I2C_MODE_16_16, "emImageFmtMode": sdk.FORMAT_MODE_RAW,
        "u32TransLvl": 0,
    }
    code, handle, cfg = sdk.Py_Lentix_open(cfg, args.index)
    if code != sdk.USB_CAMERA_NO_ERROR:
        sdk.Py_Lentix_close(handle)
        print("board %d not opened (code 0x%04X)" % (args.index, code), file=sys.stderr)
        return 1
    os.makedirs(args.out, exist_ok=True)
    failures = 0
    try:
        # Continuous mode: the library begins a capture, waits for the first
        # whole frame (1500 ms by default) and ends the capture again.
        code, data, frame = sdk.Py_Lentix_getSingleFrame(handle)
        if code == sdk.USB_CAMERA_NO_ERROR:
            print("continuous:", save(args.out, "continuous.png", data, frame))
        else:
            print("continuous: no frame (code 0x%04X)" % code, file=sys.stderr)
            failures += 1

        code = sdk.Py_Lentix_setMode(handle, sdk.EXTERNAL_TRIGGER_MODE)
        if code == sdk.USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR:
            print("this board has no trigger mode")
            args.triggered = 0
        for n in range(args.triggered):
            sdk.Py_Lentix_softTrigger(handle)
            code, data, frame = sdk.Py_Lentix_getSingleFrame(handle, time_out=args.time_out)
            if code != sdk.USB_CAMERA_NO_ERROR:
                print("trigger %d: no frame (code 0x%04X)" % (n, code), file=sys.stderr)
                failures += 1
                continue
            print("trigger %d:" % n, save(args.out, "triggered_%02d.png" % n, data, frame))
        sdk.Py_Lentix_setMode(handle, sdk.CONTINUOUS_MODE)
    finally:
        sdk.Py_Lentix_close(handle)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
