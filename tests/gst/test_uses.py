"""The uses of lentixsrc that the README shows, as a user runs them: gst-launch-1.0
pipelines under the virtual board's launcher (recording, image sequences),
OpenCV's GStreamer backend, and an RTSP server played from 127.0.0.1."""
import os
import socket
import subprocess
import sys

import cv2
import numpy
import pytest

from time_scale import scaled

LAUNCHER = os.environ["LENTIX_VBOARD_LAUNCHER"]
EXAMPLES = os.environ["LENTIX_EXAMPLES"]
BOARD = "kind=usb2,serial=4c58475354000001,width=64,height=48,fps=60"
MON_BOARD = BOARD + ",format=mon"
SOURCE = "lentixsrc width=64 height=48"
TIMEOUT = scaled(120)


def pattern(n, length):
    """Bytes 0 .. length-1 of the virtual board's frame number n."""
    offsets = numpy.arange(length, dtype=numpy.uint32)
    with numpy.errstate(over="ignore"):
        x = (offsets + numpy.uint32(1)) * numpy.uint32(0x9E3779B1) + \
            numpy.uint32((n * 0x7FEB352D) & 0xFFFFFFFF)
    out = ((x >> numpy.uint32(24)) ^ (x >> numpy.uint32(13))).astype(numpy.uint8)
    out[:4] = numpy.frombuffer((n & 0xFFFFFFFF).to_bytes(4, "little"), numpy.uint8)
    return out


def frame_number(raw):
    """The frame number of a pattern frame whose every byte matches."""
    raw = numpy.ascontiguousarray(raw).reshape(-1)
    n = int.from_bytes(raw[:4].tobytes(), "little")
    assert (raw == pattern(n, raw.size)).all(), "not the board's frame %d" % n
    return n


def under_board(board, *command):
    return [LAUNCHER, "--board", board, "--", *command]


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, timeout=TIMEOUT, **kwargs)
    assert result.returncode == 0, result.stdout + result.stderr
    return result


def launch(board, pipeline):
    return run(under_board(board, "gst-launch-1.0", "-e", *pipeline.split()))


def test_inspect_documents_every_property():
    out = run(["gst-inspect-1.0", "lentixsrc"]).stdout
    for prop in ("index", "serial", "width", "height", "pixel-bytes", "pixel-bits", "format",
                 "transfer-level", "i2c-address", "i2c-mode", "trigger", "timeout", "byte-order",
                 "bayer-pattern", "framerate", "zero-copy", "idle-timeout", "stats", "num-buffers",
                 "do-timestamp"):
        line = next((l for l in out.splitlines() if l.strip().startswith(prop + " ")), None)
        assert line is not None and ":" in line and line.split(":", 1)[1].strip(), prop


def test_raw_recording_to_matroska_holds_the_frames(tmp_path):
    video = tmp_path / "raw.mkv"
    launch(MON_BOARD, "%s format=mon num-buffers=8 ! matroskamux ! filesink location=%s"
           % (SOURCE, video))
    frames = tmp_path / "frame-%03d.raw"
    run(["gst-launch-1.0", "filesrc", "location=%s" % video, "!", "matroskademux", "!",
         "multifilesink", "location=%s" % frames])
    numbers = [frame_number(numpy.fromfile(str(frames) % i, numpy.uint8)) for i in range(8)]
    assert numbers == list(range(numbers[0], numbers[0] + 8))


def test_h264_recording_plays_back(tmp_path):
    video = tmp_path / "h264.mkv"
    launch(BOARD, "%s num-buffers=10 ! videoconvert ! x264enc tune=zerolatency "
                  "speed-preset=ultrafast ! h264parse ! matroskamux ! filesink location=%s"
           % (SOURCE, video))
    frames = tmp_path / "frame-%03d.gray"
    run(["gst-launch-1.0", "filesrc", "location=%s" % video, "!", "matroskademux", "!", "h264parse",
         "!", "avdec_h264", "!", "videoconvert", "!", "video/x-raw,format=GRAY8,width=64,height=48",
         "!", "multifilesink", "location=%s" % frames])
    sizes = [os.path.getsize(str(frames) % i) for i in range(10)]
    assert sizes == [64 * 48] * 10
    assert not os.path.exists(str(frames) % 10)


def test_png_sequence_holds_the_frames(tmp_path):
    launch(MON_BOARD, "%s format=mon num-buffers=3 ! pngenc ! multifilesink location=%s"
           % (SOURCE, tmp_path / "frame-%05d.png"))
    numbers = [frame_number(cv2.imread(str(tmp_path / ("frame-%05d.png" % i)), cv2.IMREAD_UNCHANGED))
               for i in range(3)]
    assert numbers == list(range(numbers[0], numbers[0] + 3))


def test_opencv_reads_the_frames(tmp_path):
    example = os.path.join(EXAMPLES, "opencv_capture.py")
    out = run(under_board(MON_BOARD, sys.executable, example, "--width", "64", "--height", "48",
                          "--frames", "4", "--gray", "--out", str(tmp_path))).stdout
    assert out.count("frame ") == 4 and "48x64 " in out, out
    numbers = [frame_number(cv2.imread(str(tmp_path / ("frame-%04d.png" % i)), cv2.IMREAD_UNCHANGED))
               for i in range(4)]
    assert numbers == list(range(numbers[0], numbers[0] + 4))
    colour = run(under_board(BOARD, sys.executable, example, "--width", "64", "--height", "48",
                             "--frames", "2")).stdout
    assert colour.count("48x64x3 ") == 2, colour


# A board whose frames (160x120) are not the element's default 640x480.
WRONG_BOARD = "kind=usb2,width=160,height=120,fps=60"


def test_a_wrong_geometry_ends_gst_launch_with_one_error_that_says_what_fits():
    result = subprocess.run(
        under_board(WRONG_BOARD, "gst-launch-1.0", "lentixsrc", "num-buffers=10", "!", "fakesink"),
        capture_output=True, text=True, timeout=TIMEOUT)
    out = result.stdout + result.stderr
    assert result.returncode != 0, out
    errors = [line for line in out.splitlines() if line.startswith("ERROR: from element")]
    assert len(errors) == 1, out
    assert "160x120 at 1 byte a pixel fits" in errors[0], out
    assert "width=160 height=120 pixel-bytes=1" in errors[0], out
    assert "RECEIVE_LENGTH" not in out, "the library's length reports reached standard output"


def test_opencv_read_returns_when_no_frame_fits():
    example = os.path.join(EXAMPLES, "opencv_capture.py")
    result = subprocess.run(
        under_board(WRONG_BOARD + ",format=mon", sys.executable, example, "--frames", "2",
                    "--gray"),
        capture_output=True, text=True, timeout=TIMEOUT)
    assert result.returncode == 1, result.stdout + result.stderr
    assert "frame " not in result.stdout, result.stdout


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def client_env():
    """The client needs no lentixsrc: none of the sanitizer runtime that the
    instrumented plugin needs (GIO's proxy module throws C++ exceptions past
    it), and a registry of its own without the plugin."""
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "GST_PLUGIN_PATH")}
    env["GST_REGISTRY"] = os.environ["GST_REGISTRY"] + ".client"
    return env


def client_played(client):
    """Whether the client took its five frames to the end of the stream. On
    the way to NULL after that end, rtspsrc sends PAUSE and TEARDOWN, and a
    server that has already dropped the session answers with end-of-file;
    rtspsrc posts that as an error and gst-launch-1.0 exits 1, although every
    frame came. An error before the end stops gst-launch-1.0 without the end's
    line, so only such teardown errors are let pass."""
    if "Got EOS" not in client.stdout:
        return False
    if client.returncode == 0:
        return True
    errors = [line for line in client.stderr.splitlines() if line.startswith("ERROR:")]
    return bool(errors) and all(
        "GstRTSPSrc" in line and "Could not write to resource" in line for line in errors)


def test_rtsp_server_streams_to_a_client_on_loopback():
    port = free_port()
    server = subprocess.Popen(
        under_board(BOARD, sys.executable, os.path.join(EXAMPLES, "rtsp_server.py"),
                    "--address", "127.0.0.1", "--port", str(port), "--source", SOURCE),
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert server.stdout.readline().strip() == "serving rtsp://127.0.0.1:%d/lentix" % port
        client = subprocess.run(
            ["gst-launch-1.0", "rtspsrc", "location=rtsp://127.0.0.1:%d/lentix" % port,
             "latency=0", "!", "rtph264depay", "!", "h264parse", "!", "video/x-h264,width=64,height=48",
             "!", "fakesink", "num-buffers=5"],
            capture_output=True, text=True, timeout=TIMEOUT, env=client_env())
        assert client_played(client), client.stdout + client.stderr
    finally:
        server.terminate()
        try:
            server.wait(timeout=scaled(30))
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
    assert server.returncode == 0, server.stderr.read()
