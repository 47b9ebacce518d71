#!/usr/bin/env python3
"""Frames to OpenCV: each frame's numpy view goes straight to cv2 (no copy),
here blurred and measured, and the last one written with cv2.imwrite.

    python3 opencv_frames.py --frames 30 --out last.png
"""
import argparse
import sys
from typing import Optional

import cv2  # type: ignore[import]

import lentix


def main(argv: Optional[list[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=(__doc__ or "").splitlines()[0])
    parser.add_argument("--frames", type=int, default=30)
    parser.add_argument("--out", default="last.png", help="image file of the last frame")
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=480)
    args = parser.parse_args(argv)

    with lentix.open(width=args.width, height=args.height) as cam:
        with cam.stream() as frames:
            for frame in frames:
                blurred = cv2.GaussianBlur(frame.array, (5, 5), 0)  # a new image
                mean, = cv2.mean(frame.array)[:1]
                if frames.stats.received == args.frames:
                    cv2.imwrite(args.out, blurred)
                    break
    print("%d frames, last mean %.1f, written to %s" % (frames.stats.received, mean, args.out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
