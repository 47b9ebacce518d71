#!/usr/bin/env python3
"""Take single frames: one out of a short continuous capture, then frames
released by the software trigger, each saved as a PNG image.

Trigger mode needs a USB 2.0 board with a recent CPLD; on other boards only
the continuous-mode frame is taken.

    python3 single_frame.py --triggered 3 --out single
"""
import argparse
import os
import sys
from typing import Optional

import lentix


def main(argv: Optional[list[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=(__doc__ or "").splitlines()[0])
    parser.add_argument("--index", type=int, default=0, help="board index (default 0)")
    parser.add_argument("--triggered", type=int, default=2, help="triggered frames to take")
    parser.add_argument("--time-out", type=float, default=3.0, help="seconds per triggered frame")
    parser.add_argument("--out", default="single", help="directory for the images")
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=480)
    args = parser.parse_args(argv)

    os.makedirs(args.out, exist_ok=True)
    try:
        with lentix.open(args.index, width=args.width, height=args.height) as cam:
            print("continuous:", cam.snap().save(os.path.join(args.out, "continuous.png")))
            if not cam.trigger_supported:
                print("this board has no trigger mode")
                return 0
            cam.trigger_mode(True)
            for n in range(args.triggered):
                cam.soft_trigger()
                frame = cam.snap(timeout=args.time_out)
                print("trigger %d:" % n,
                      frame.save(os.path.join(args.out, "triggered_%02d.png" % n)))
            cam.trigger_mode(False)
    except lentix.LentixError as error:
        print(error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
