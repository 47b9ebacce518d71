#!/usr/bin/env python3
"""Stream frames from a camera board and save them as PNG images.

The package runs the capture on a thread of its own; the loop takes the
frames oldest first as numpy views and saves each one. Ctrl-C (after the
frame being saved), an error or an unplugged board end the stream and close
the board.

    python3 stream_frames.py --frames 20 --out frames
"""
import argparse
import os
import signal
import sys
from typing import Optional

import lentix


def main(argv: Optional[list[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=(__doc__ or "").splitlines()[0])
    parser.add_argument("--frames", type=int, default=10, help="frames to save (default 10)")
    parser.add_argument("--out", default="frames", help="directory for the images")
    parser.add_argument("--index", type=int, help="board index (default: the first board)")
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=480)
    parser.add_argument("--pixel-bytes", type=int, choices=(1, 2), default=1)
    parser.add_argument("--mono", action="store_true", help="monochrome instead of raw frames")
    args = parser.parse_args(argv)

    os.makedirs(args.out, exist_ok=True)
    saved = 0
    saving = interrupted = False

    def stop(signum: int, _: object) -> None:
        # Ctrl-C while a frame is saved ends the loop after it, so that every
        # file written is a whole frame and counted; else at once.
        nonlocal interrupted
        print("stopping", file=sys.stderr)
        interrupted = True
        if not saving:
            raise KeyboardInterrupt

    signal.signal(signal.SIGINT, stop)
    try:
        with lentix.open(args.index, width=args.width, height=args.height,
                         pixel_bytes=args.pixel_bytes, format="mon" if args.mono else "raw") as cam:
            with cam.stream() as frames:
                for frame in frames:
                    saving = True
                    frame.save(os.path.join(args.out, "frame_%04d.png" % saved))
                    saved += 1
                    saving = False
                    if saved == args.frames or interrupted:
                        break
            if frames.stats.dropped or frames.stats.errors:
                print("stream:", frames.stats, file=sys.stderr)
    except KeyboardInterrupt:
        pass
    except lentix.LentixError as error:
        print(error, file=sys.stderr)
        return 1
    print("saved %d frames of %dx%d to %s" % (saved, args.width, args.height,
                                            os.path.abspath(args.out)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
