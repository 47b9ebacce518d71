#!/usr/bin/env python3
"""An RTSP server for a camera board, on GStreamer's gst-rtsp-server.

Serves H.264 of the board's frames at rtsp://ADDRESS:PORT/lentix; any RTSP
client plays it, e.g.

    gst-launch-1.0 rtspsrc location=rtsp://HOST:8554/lentix latency=100 ! \\
        rtph264depay ! avdec_h264 ! videoconvert ! autovideosink
    ffplay rtsp://HOST:8554/lentix      (or VLC)

The board is opened when the first client connects and closed when the last
one goes. --source replaces the lentixsrc part of the pipeline (geometry,
format); --encoder the H.264 encoder (v4l2h264enc on a Raspberry Pi).
Address 0.0.0.0 serves every network; the default serves this machine only.
"""
import argparse
import signal
import sys

import gi  # type: ignore[import]

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # type: ignore[import]  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8554)
    parser.add_argument("--source", default="lentixsrc width=640 height=480",
                        help="the lentixsrc element with its properties")
    parser.add_argument("--encoder", default="x264enc tune=zerolatency speed-preset=ultrafast",
                        help="H.264 encoder (v4l2h264enc on a Raspberry Pi)")
    args = parser.parse_args()

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address(args.address)
    server.set_service(str(args.port))
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch("( %s ! videoconvert ! video/x-raw,format=I420 ! %s ! "
                       "video/x-h264,profile=baseline ! rtph264pay name=pay0 pt=96 )"
                       % (args.source, args.encoder))
    factory.set_shared(True)
    server.get_mount_points().add_factory("/lentix", factory)
    if server.attach(None) == 0:
        print("cannot serve on %s:%d" % (args.address, args.port), file=sys.stderr)
        return 1

    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, loop.quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    print("serving rtsp://%s:%d/lentix" % (args.address, args.port), flush=True)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
