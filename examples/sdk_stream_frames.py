#!/usr/bin/env python3
"""Stream frames with the exact LentixSDK surface and save them as PNG images.

One thread keeps moving received data into the frame store
(Py_Lentix_captureImage in a loop, the interpreter lock released while it
waits on USB); another takes the finished frames out oldest first, saves
each one and releases it. Ctrl-C stops both and closes the board cleanly.

    python3 sdk_stream_frames.py --frames 20 --out frames

The same with the lentix package: stream_frames.py.
"""
import argparse
import os
import sys
import threading

import LentixSDK as sdk

import lentix_images


def camera_config(args):
    return {
        "u32CameraType": 0, "u32Width": args.width, "u32Height": args.height, "usbType": 0,
        "u8PixelBytes": args.pixel_bytes, "u16Vid": 0, "u32Size": 0, "u32I2cAddr": 0x30,
        "u8PixelBits": 8 * args.pixel_bytes, "emI2cMode": sdk.I2C_MODE_16_16,
        "emImageFmtMode": sdk.FORMAT_MODE_MON if args.mono else sdk.FORMAT_MODE_RAW,
        "u32TransLvl": 0,
    }


def capture_loop(handle, stop, problems):
    while not stop.is_set():
        code = sdk.Py_Lentix_captureImage(handle)
        if code == sdk.USB_CAMERA_USB_TASK_ERROR:  # capture is not running any more
            problems.append("capture stopped (code 0x%04X)" % code)
            stop.set()


def save_loop(handle, stop, out_dir, limit, saved):
    while not stop.is_set() and len(saved) < limit:
        if sdk.Py_Lentix_availableImage(handle) == 0:
            stop.wait(0.001)
            continue
        code, data, frame = sdk.Py_Lentix_readImage(handle)
        if code != sdk.USB_CAMERA_NO_ERROR or frame is None:
            continue
        # A numpy view of the frame store slot: no copy until the PNG is encoded.
        image = lentix_images.frame_array(data, frame)
        path = os.path.join(out_dir, "frame_%04d.png" % len(saved))
        lentix_images.write_png(path, image)
        saved.append((path, frame["u64Time"]))
        del image, data
        sdk.Py_Lentix_del(handle)
    stop.set()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=10, help="frames to save (default 10)")
    parser.add_argument("--out", default="frames", help="directory for the images")
    parser.add_argument("--index", type=int, help="board index (default: the first board)")
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=480)
    parser.add_argument("--pixel-bytes", type=int, choices=(1, 2), default=1)
    parser.add_argument("--mono", action="store_true", help="monochrome instead of raw frames")
    args = parser.parse_args(argv)

    cfg = camera_config(args)
    if args.index is None:
        code, handle, cfg = sdk.Py_Lentix_autoopen(cfg)
    else:
        code, handle, cfg = sdk.Py_Lentix_open(cfg, args.index)
    if code != sdk.USB_CAMERA_NO_ERROR:
        sdk.Py_Lentix_close(handle)
        print("no board opened (code 0x%04X)" % code, file=sys.stderr)
        return 1

    os.makedirs(args.out, exist_ok=True)
    stop = threading.Event()
    problems: list = []
    saved: list = []
    code = sdk.Py_Lentix_beginCaptureImage(handle)
    if code != sdk.USB_CAMERA_NO_ERROR:
        sdk.Py_Lentix_close(handle)
        print("capture did not begin (code 0x%04X)" % code, file=sys.stderr)
        return 1
    threads = [threading.Thread(target=capture_loop, args=(handle, stop, problems)),
               threading.Thread(target=save_loop, args=(handle, stop, args.out, args.frames, saved))]
    for thread in threads:
        thread.start()
    interrupted = False
    try:
        while any(thread.is_alive() for thread in threads):
            for thread in threads:
                thread.join(0.1)  # short joins keep Ctrl-C deliverable
    except KeyboardInterrupt:
        interrupted = True
        print("stopping", file=sys.stderr)
    finally:
        stop.set()
        for thread in threads:
            thread.join()
        # Only now, with no captureImage call running, may the capture end.
        sdk.Py_Lentix_endCaptureImage(handle)
        sdk.Py_Lentix_close(handle)

    for problem in problems:
        print(problem, file=sys.stderr)
    print("saved %d frames of %dx%d to %s" % (len(saved), cfg["u32Width"], cfg["u32Height"],
                                            os.path.abspath(args.out)))
    return 0 if interrupted or len(saved) == args.frames else 1


if __name__ == "__main__":
    sys.exit(main())
