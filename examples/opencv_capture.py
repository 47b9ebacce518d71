#!/usr/bin/env python3
"""Frames of a camera board in OpenCV, through GStreamer's lentixsrc.

OpenCV's GStreamer backend (Debian's python3-opencv has it) runs a pipeline
that ends in an appsink; cv2.VideoCapture then reads its frames as numpy
arrays:

    lentixsrc width=640 height=480 ! videoconvert ! video/x-raw,format=BGR ! appsink

--gray keeps the board's 8-bit samples as they are (a one-channel image).
--out DIR writes the frames as PNG.

The plugin must be found: installed, or GST_PLUGIN_PATH=build/gst. Under the
virtual board's launcher set GST_REGISTRY_FORK=no (see the README).
"""
import argparse
import os
import sys

import cv2  # type: ignore[import]


def pipeline(args):
    source = "lentixsrc index=%d width=%d height=%d" % (args.index, args.width, args.height)
    if args.gray:
        return source + " format=mon ! video/x-raw,format=GRAY8 ! appsink drop=false max-buffers=4"
    return source + " ! videoconvert ! video/x-raw,format=BGR ! appsink drop=false max-buffers=4"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--index", type=int, default=0, help="board index (lentix list)")
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=480)
    parser.add_argument("--frames", type=int, default=10)
    parser.add_argument("--gray", action="store_true", help="8-bit monochrome frames as they are")
    parser.add_argument("--out", help="directory for the frames as PNG")
    args = parser.parse_args()

    capture = cv2.VideoCapture(pipeline(args), cv2.CAP_GSTREAMER)
    if not capture.isOpened():
        print("the pipeline did not start (is lentixsrc found, is a board attached?)", file=sys.stderr)
        return 1
    if args.out:
        os.makedirs(args.out, exist_ok=True)
    read = 0
    try:
        while read < args.frames:
            ok, frame = capture.read()
            if not ok:
                print("the stream ended after %d frames" % read, file=sys.stderr)
                return 1
            if args.out:
                cv2.imwrite(os.path.join(args.out, "frame-%04d.png" % read), frame)
            print("frame %d: %s mean %.1f" % (read, "x".join(map(str, frame.shape)), frame.mean()))
            read += 1
    finally:
        capture.release()
    return 0


if __name__ == "__main__":
    sys.exit(main())
