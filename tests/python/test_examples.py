"""The example programs, run through the launcher against virtual boards;
the images they save are checked against the boards' pattern."""
import glob
import os
import signal
import subprocess
import sys

import numpy
import pytest

import support
from time_scale import scaled, wait_for

EXAMPLES = os.environ.get("LENTIX_EXAMPLES", "")
LAUNCHER = os.environ.get("LENTIX_VBOARD_LAUNCHER", "")
USB2 = "kind=usb2,serial=4c584558414d504c4500000000000001,width=160,height=120,fps=120"
USB3 = "kind=usb3,serial=4c584558414d504c4500000000000002,width=80,height=120,bpp=2,fps=120"

pytestmark = pytest.mark.skipif(not (EXAMPLES and LAUNCHER), reason="needs the launcher")
sys.path.insert(0, EXAMPLES)


def command(board, example, *args):
    return [LAUNCHER, "--board", board, "--", sys.executable, os.path.join(EXAMPLES, example),
            *args]


def run(board, example, *args):
    return subprocess.run(command(board, example, *args), capture_output=True, text=True,
                          timeout=scaled(60))


def check_image(path, pixel_bytes=1):
    import lentix_images
    image = lentix_images.read_png(path)
    assert image.shape == (120, 160 // pixel_bytes)
    raw = image.astype("<u%d" % pixel_bytes).view(numpy.uint8).reshape(-1)
    n = support.frame_number(raw)
    assert (raw == support.pattern(n, raw.size)).all()
    return n


@pytest.mark.parametrize("board,pixel_bytes", [(USB2, 1), (USB3, 2)], ids=["usb2", "usb3-16bit"])
def test_streaming_example_saves_every_frame(tmp_path, board, pixel_bytes):
    out = tmp_path / "frames"
    result = run(board, "stream_frames.py", "--frames", "6", "--out", str(out), "--width",
                 str(160 // pixel_bytes), "--height", "120", "--pixel-bytes", str(pixel_bytes))
    assert result.returncode == 0, result.stderr
    assert result.stdout == "saved 6 frames of %dx120 to %s\n" % (160 // pixel_bytes, out)
    numbers = [check_image(p, pixel_bytes) for p in sorted(glob.glob(str(out / "*.png")))]
    assert len(numbers) == 6 and numbers == sorted(set(numbers))


def test_streaming_example_stops_cleanly_on_ctrl_c(tmp_path):
    out = tmp_path / "frames"
    launched = subprocess.Popen(command(USB2, "stream_frames.py", "--frames", "1000000", "--out",
                                        str(out), "--width", "160", "--height", "120"),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        wait_for(lambda: len(glob.glob(str(out / "*.png"))) >= 3, 30, poll=0.005)
        launched.send_signal(signal.SIGINT)  # the launcher hands it to the program
        stdout, stderr = launched.communicate(timeout=scaled(60))
    finally:
        launched.kill()
    assert launched.returncode == 0, stderr
    assert "stopping" in stderr
    saved = sorted(glob.glob(str(out / "*.png")))
    assert stdout == "saved %d frames of 160x120 to %s\n" % (len(saved), out)
    for path in saved:
        check_image(path)


def test_single_frame_example_with_trigger(tmp_path):
    result = run(USB2, "single_frame.py", "--out", str(tmp_path), "--width", "160",
                 "--height", "120", "--triggered", "2")
    assert result.returncode == 0, result.stderr
    names = sorted(os.path.basename(p) for p in glob.glob(str(tmp_path / "*.png")))
    assert names == ["continuous.png", "triggered_00.png", "triggered_01.png"]
    numbers = [check_image(str(tmp_path / name)) for name in names]
    assert len(set(numbers)) == 3


def test_single_frame_example_without_trigger_mode(tmp_path):
    result = run(USB3.replace("width=80", "width=160").replace("bpp=2", "bpp=1"), "single_frame.py", "--out", str(tmp_path),
                 "--width", "160", "--height", "120")
    assert result.returncode == 0, result.stderr
    assert "this board has no trigger mode" in result.stdout
    assert [os.path.basename(p) for p in glob.glob(str(tmp_path / "*.png"))] == ["continuous.png"]


def test_controls_example(tmp_path):
    result = run(USB2, "controls.py", "--exposure", "1200", "--gain", "40")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "exposure register 0x3012 = 0x04B0 (code 0x0000)",
        "gain     register 0x305E = 0x0208 (code 0x0000)",
    ]
