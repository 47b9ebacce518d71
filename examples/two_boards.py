#!/usr/bin/env python3
"""Two boards at once: each streams on its own capture thread; the loop
takes a frame from each in turn and prints the pair's times.

    python3 two_boards.py --frames 10
"""
import argparse
import sys
from typing import Optional

import lentix


def main(argv: Optional[list[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=(__doc__ or "").splitlines()[0])
    parser.add_argument("--frames", type=int, default=10, help="frame pairs to take")
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=480)
    args = parser.parse_args(argv)

    boards = [b for b in lentix.boards() if b.serial is not None]
    if len(boards) < 2:
        print("two boards are needed, found %d" % len(boards), file=sys.stderr)
        return 1
    with lentix.open(boards[0].index, width=args.width, height=args.height) as left, \
            lentix.open(boards[1].index, width=args.width, height=args.height) as right:
        with left.stream(timeout=5) as left_frames, right.stream(timeout=5) as right_frames:
            for n in range(args.frames):
                a, b = left_frames.read(), right_frames.read()
                print("pair %d: %s %.3f ms apart" % (n, "x".join(map(str, a.array.shape)),
                                                     abs(a.time_ns - b.time_ns) / 1e6))
        for name, frames in (("left", left_frames), ("right", right_frames)):
            print("%s: %s" % (name, frames.stats))
    return 0


if __name__ == "__main__":
    sys.exit(main())
