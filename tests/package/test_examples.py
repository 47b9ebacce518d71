"""The example programs on the package (and the one on the exact LentixSDK
surface), each run through the launcher against virtual boards."""
import glob
import os
import subprocess
import sys

import numpy
import pytest

import lentix_vboard
from lentix import images
from time_scale import scaled

EXAMPLES = os.environ["LENTIX_EXAMPLES"]
LAUNCHER = os.environ["LENTIX_VBOARD_LAUNCHER"]
USB2 = "kind=usb2,serial=4c584558414d504c4500000000000011,width=160,height=120,fps=120"
USB3 = "kind=usb3,speed=super,serial=4c584558414d504c4500000000000012,width=160,height=120,fps=120"


def run(boards, example, *args):
    command = [LAUNCHER]
    for board in boards:
        command += ["--board", board]
    command += ["--", sys.executable, os.path.join(EXAMPLES, example), *args]
    return subprocess.run(command, capture_output=True, text=True, timeout=scaled(120))


def check_png(path):
    image = images.read_png(path)
    assert image.shape == (120, 160)
    raw = image.astype(numpy.uint8).reshape(-1)
    n = int.from_bytes(raw[:4].tobytes(), "little")
    assert raw.tobytes() == lentix_vboard.pattern_frame(n, raw.size)
    return n


def test_sdk_example_streams_on_the_exact_surface(tmp_path):
    result = run([USB2], "sdk_stream_frames.py", "--frames", "4", "--out", str(tmp_path),
                 "--width", "160", "--height", "120")
    assert result.returncode == 0, result.stderr
    numbers = [check_png(p) for p in sorted(glob.glob(str(tmp_path / "*.png")))]
    assert len(numbers) == 4 and numbers == sorted(set(numbers))


def test_package_stream_example_saves_frames_in_order(tmp_path):
    result = run([USB3], "stream_frames.py", "--frames", "5", "--out", str(tmp_path),
                 "--width", "160", "--height", "120")
    assert result.returncode == 0, result.stderr
    numbers = [check_png(p) for p in sorted(glob.glob(str(tmp_path / "*.png")))]
    assert numbers == list(range(numbers[0], numbers[0] + 5))


def test_opencv_example_hands_frames_to_cv2(tmp_path):
    pytest.importorskip("cv2")
    out = tmp_path / "last.png"
    result = run([USB2], "opencv_frames.py", "--frames", "5", "--out", str(out),
                 "--width", "160", "--height", "120")
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("5 frames, last mean ")
    import cv2
    assert cv2.imread(str(out), cv2.IMREAD_UNCHANGED).shape == (120, 160)


def test_two_boards_example_streams_both():
    result = run([USB2, USB3], "two_boards.py", "--frames", "4", "--width", "160",
                 "--height", "120")
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert [line.split(":")[0] for line in lines] == ["pair 0", "pair 1", "pair 2", "pair 3",
                                                       "left", "right"]
    assert "received=4" in lines[4] and "received=4" in lines[5]


def test_two_boards_example_needs_two():
    result = run([USB2], "two_boards.py")
    assert result.returncode == 1 and "two boards are needed, found 1" in result.stderr


def test_package_examples_single_frame_and_controls(tmp_path):
    result = run([USB2], "single_frame.py", "--out", str(tmp_path), "--width", "160",
                 "--height", "120", "--triggered", "1")
    assert result.returncode == 0, result.stderr
    assert sorted(os.listdir(tmp_path)) == ["continuous.png", "triggered_00.png"]
    result = run([USB2], "controls.py", "--exposure", "1200", "--gain", "40")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[0] == "exposure register 0x3012 = 0x04B0 (code 0x0000)"
