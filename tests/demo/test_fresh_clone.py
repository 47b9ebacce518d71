"""./run demo as a newcomer types it: a fresh git clone of this source tree
into a temporary folder, nothing built, a plain environment.

The clone is of the source tree's HEAD. Changes not committed yet (files
changed, added or deleted and not ignored) are carried into the clone as
files, so that a developer's run tests the tree it builds; in CI the tree is
a clean clone and the clone is HEAD as it is.

Then every output the README promises must be there (out/snap.pgm, two
frames in out/stream/, ten PNGs in out/frames/, out/gst/lentix.mkv that
decodes to 60 frames), the set-up must have installed nothing (./run test's
set-up installed it all before), and the README's commands for a board that
is attached must work from the clone's build/ alone; here the board is a
virtual one, through the clone's own launcher.
"""
from __future__ import annotations

import os
import re
import shutil
import struct
import subprocess
import tempfile
from pathlib import Path
from typing import Dict, Iterator, List, Tuple

import pytest

SOURCE_DIR = Path(os.environ["LENTIX_SOURCE_DIR"])
SERIAL = "4c583230323630303030303030303031"


def git(*args: str, cwd: Path) -> str:
    return subprocess.run(["git", *args], cwd=cwd, check=True, capture_output=True,
                          text=True).stdout


def uncommitted(source: Path) -> Tuple[List[str], List[str]]:
    """The paths that differ from HEAD (changed, staged or not ignored and
    untracked) and those deleted since HEAD."""
    changed = git("diff", "--name-only", "-z", "--diff-filter=d", "HEAD", cwd=source).split("\0")
    added = git("ls-files", "-z", "--others", "--exclude-standard", cwd=source).split("\0")
    deleted = git("diff", "--name-only", "-z", "--diff-filter=D", "HEAD", cwd=source).split("\0")
    return [p for p in changed + added if p], [p for p in deleted if p]


def newcomer_env() -> Dict[str, str]:
    """What a login shell has: none of the build's or the test's variables."""
    env = {name: os.environ[name] for name in ("HOME", "USER", "LOGNAME", "TERM")
           if name in os.environ}
    env["PATH"] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
    env["LANG"] = "C.UTF-8"
    # The build's parallelism is the test run's.
    if "JOBS" in os.environ:
        env["JOBS"] = os.environ["JOBS"]
    return env


class Demo:
    def __init__(self, clone: Path, result: subprocess.CompletedProcess[str]) -> None:
        self.clone = clone
        self.result = result
        self.out = clone / "out"

    def in_clone(self, command: str, *, board: bool) -> subprocess.CompletedProcess[str]:
        """Runs a README command in bash in the clone's top folder, with a
        virtual USB 2.0 board attached when ``board``."""
        argv = ["bash", "-c", command]
        if board:
            argv = [str(self.clone / "build/vboard/lentix-vboard"),
                    "--board", "kind=usb2,serial=%s" % SERIAL, "--"] + argv
        return subprocess.run(argv, cwd=self.clone, env=newcomer_env(), capture_output=True,
                              text=True, timeout=300, stdin=subprocess.DEVNULL)


@pytest.fixture(scope="module")
def demo() -> Iterator[Demo]:
    with tempfile.TemporaryDirectory(prefix="lentix-fresh-clone-") as tmp:
        clone = Path(tmp) / "lentix"
        subprocess.run(["git", "clone", "-q", str(SOURCE_DIR), str(clone)], check=True)
        changed, deleted = uncommitted(SOURCE_DIR)
        for path in changed:
            (clone / path).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(SOURCE_DIR / path, clone / path, follow_symlinks=False)
        for path in deleted:
            (clone / path).unlink(missing_ok=True)
        if changed or deleted:
            print("fresh clone: HEAD with %d uncommitted changes" % (len(changed) + len(deleted)))
        assert not (clone / "build").exists() and not (clone / "out").exists()
        result = subprocess.run(["./run", "demo"], cwd=clone, env=newcomer_env(),
                                capture_output=True, text=True, timeout=1500,
                                stdin=subprocess.DEVNULL)
        yield Demo(clone, result)


def pnm_header(path: Path) -> Tuple[bytes, int, int, int, int]:
    """Magic, width, height, maxval and the header's length of a binary PGM."""
    match = re.match(rb"(P5)\s+(\d+)\s+(\d+)\s+(\d+)\s", path.read_bytes()[:64])
    assert match, path
    return (match.group(1), int(match.group(2)), int(match.group(3)), int(match.group(4)),
            match.end())


def decoded_frames(path: Path) -> Tuple[int, str]:
    """Decodes the Matroska file's H.264 stream: frames and the last caps."""
    script = r"""
import sys
import gi
gi.require_version("Gst", "1.0")
from gi.repository import Gst
Gst.init(None)
pipeline = Gst.parse_launch(
    "filesrc location=%s ! matroskademux ! avdec_h264 ! appsink name=sink sync=false" % sys.argv[1])
sink = pipeline.get_by_name("sink")
pipeline.set_state(Gst.State.PLAYING)
frames, caps = 0, ""
while True:
    sample = sink.emit("pull-sample")
    if sample is None:
        break
    frames += 1
    caps = sample.get_caps().to_string()
bus = pipeline.get_bus()
error = bus.pop_filtered(Gst.MessageType.ERROR)
pipeline.set_state(Gst.State.NULL)
if error is not None:
    sys.exit("decode: %s" % error.parse_error()[0].message)
print(frames)
print(caps)
"""
    with tempfile.TemporaryDirectory() as registry_dir:
        env = dict(os.environ, GST_REGISTRY=os.path.join(registry_dir, "registry.bin"))
        result = subprocess.run(["/usr/bin/python3", "-c", script, str(path)], env=env,
                                capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    frames, caps = result.stdout.splitlines()[:2]
    return int(frames), caps


class TestDemoFromAFreshClone:
    def test_exits_0(self, demo: Demo) -> None:
        output = demo.result.stdout + demo.result.stderr
        assert demo.result.returncode == 0, output[-6000:]

    def test_installs_nothing_that_the_test_run_installed(self, demo: Demo) -> None:
        assert "installing for the demo" not in demo.result.stdout
        assert not (demo.clone / "build/apt.log").exists()

    def test_runs_every_step(self, demo: Demo) -> None:
        for banner in ("== lentix list", "== lentix info and lentix snap", "== lentix stream",
                       "== Python: examples/stream_frames.py", "== GStreamer: lentixsrc"):
            assert banner in demo.result.stdout, banner

    def test_snap_is_a_640x480_frame(self, demo: Demo) -> None:
        path = demo.out / "snap.pgm"
        magic, width, height, maxval, header = pnm_header(path)
        assert (magic, width, height, maxval) == (b"P5", 640, 480, 255)
        assert path.stat().st_size == header + 640 * 480

    def test_stream_writes_its_first_and_last_frames(self, demo: Demo) -> None:
        frames = sorted(p.name for p in (demo.out / "stream").iterdir())
        assert frames == ["frame-000000.pgm", "frame-000059.pgm"]
        for name in frames:
            path = demo.out / "stream" / name
            magic, width, height, maxval, header = pnm_header(path)
            assert (magic, width, height, maxval) == (b"P5", 1920, 1080, 65535)
            assert path.stat().st_size == header + 1920 * 1080 * 2

    def test_the_python_example_writes_ten_pngs(self, demo: Demo) -> None:
        frames = sorted(p.name for p in (demo.out / "frames").iterdir())
        assert frames == ["frame_%04d.png" % i for i in range(10)]
        for name in frames:
            blob = (demo.out / "frames" / name).read_bytes()
            assert blob[:8] == b"\x89PNG\r\n\x1a\n"
            assert blob[12:16] == b"IHDR"
            assert struct.unpack(">II", blob[16:24]) == (640, 480)

    def test_the_recording_decodes_to_60_frames(self, demo: Demo) -> None:
        frames, caps = decoded_frames(demo.out / "gst" / "lentix.mkv")
        assert frames == 60
        assert "width=(int)640" in caps and "height=(int)480" in caps


# The README's commands for an attached board, run from the clone's top
# folder after the demo alone: (command, a board attached, what it prints).
README_COMMANDS = [
    pytest.param("build/tools/lentix --help", False, "usage: lentix", id="lentix-help"),
    pytest.param("PYTHONPATH=build/c_source /usr/bin/python3 -c "
                 "'import lentix, LentixSDK; print(lentix.__name__, LentixSDK.__name__)'",
                 False, "lentix LentixSDK", id="import"),
    pytest.param("build/tools/lentix list", True, SERIAL, id="lentix-list"),
    pytest.param("build/tools/lentix stream --frames 100 --save 0", True, "frames 100",
                 id="lentix-stream"),
    pytest.param("PYTHONPATH=build/c_source /usr/bin/python3 examples/stream_frames.py", True,
                 "saved 10 frames of 640x480", id="stream_frames.py"),
]


class TestReadmeCommandsAfterTheDemo:
    @pytest.mark.parametrize("command,board,expected", README_COMMANDS)
    def test_works_from_the_demos_build(self, demo: Demo, command: str, board: bool,
                                        expected: str) -> None:
        assert demo.result.returncode == 0, "the demo failed"
        result = demo.in_clone(command, board=board)
        assert result.returncode == 0, result.stdout + result.stderr
        assert expected in result.stdout, result.stdout
