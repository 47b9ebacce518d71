"""The README's programs for users, saved and run as the README says.

A fenced block of README.md just after an HTML comment

    <!-- tested: CASE file=PATH -->   is saved as PATH in the case's folder
                                      (its first line names PATH, as the
                                      reader sees it);
    <!-- tested: CASE run -->         holds commands, run in that folder one
                                      after the other in bash; each must
                                      exit 0.

CASES below says what each case's output must show. A marked block of a case
that is not in CASES, a case without blocks, or a block that cannot run here
fails the test; nothing is skipped.

The commands run as written. Only the places where an installation would put
things are stood in for by the build tree's:
  - pkg-config finds LentixSDK and lentix-vboard in build-tree .pc files made
    from the installed files' templates (LENTIX_PKG_CONFIG_DIR);
  - the loader finds libLentixSDK.so and libvboard_c.so through
    LD_LIBRARY_PATH, the interpreter LentixSDK, lentix and lentix_vboard
    through PYTHONPATH (the module's folder of the build), and a bare
    lentix-vboard is the build's launcher, first on PATH;
  - commands written for the build tree (build/..., c_source, examples) run
    in a folder that holds the links build (to the build tree), c_source and
    examples (to the sources), as in the top folder of the source tree;
  - python3 and cc are the system's (/usr/bin first on PATH), gst-launch-1.0
    keeps its registry in the case's folder (GST_REGISTRY).
In the AddressSanitizer build the library is instrumented and the programs
that load it (cc's output, the interpreter, gst-launch-1.0) are not; they run
without leak checks. The interpreter and gst-launch-1.0 load the library with
dlopen and need the sanitizer's runtime preloaded: every command runs with it
in LD_PRELOAD, and an LD_PRELOAD=... that a command sets for python3 gets it
first. A program linked against the library (cc's output) loads the runtime
as the library's own dependency, so its LD_PRELOAD=... stays as written (with
the runtime preloaded as well, an in-process testbed hangs in umockdev's
start-up, on glibc's gettext lock).
"""
from __future__ import annotations

import dataclasses
import os
import re
import struct
import subprocess
import tempfile
from pathlib import Path
from typing import Callable, Dict, List, Optional

from time_scale import scaled

import pytest

README = Path(os.environ["LENTIX_README"])
SOURCE_DIR = Path(os.environ["LENTIX_SOURCE_DIR"])
BUILD_DIR = Path(os.environ["LENTIX_BUILD_DIR"])
PKG_CONFIG_DIR = os.environ["LENTIX_PKG_CONFIG_DIR"]
LIBRARY_DIRS = os.environ["LENTIX_LIBRARY_DIRS"]
MODULE_DIR = os.environ["LENTIX_MODULE_DIR"]
LAUNCHER = os.environ["LENTIX_LAUNCHER"]
GST_PLUGIN_DIR = os.environ.get("LENTIX_GST_PLUGIN_DIR", "")
SANITIZER_RUNTIME = os.environ.get("LENTIX_SANITIZER_RUNTIME", "")

COMMAND_TIMEOUT_S = scaled(120)

MARKER = re.compile(r"^<!-- tested: (?P<case>[a-z0-9-]+) (?:file=(?P<file>\S+)|(?P<run>run)) -->$")
PYTEST_ONE_PASSED = r"^=+ 1 passed in [0-9.]+s =+$"


@dataclasses.dataclass
class Case:
    # Regular expressions that lines of the commands' output must match.
    output: List[str]
    # The commands are written from the top folder of the source tree.
    in_tree: bool = False
    # Needs the GStreamer plugin of this build.
    gst: bool = False
    # A further check of the case's folder after the commands.
    check: Optional[Callable[[Path], None]] = None


def png_size(path: Path) -> tuple[int, int]:
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", f"{path} is not a PNG file"
    width, height = struct.unpack(">II", data[16:24])
    return width, height


def frame_png_is_640x480(folder: Path) -> None:
    assert png_size(folder / "frame.png") == (640, 480)


def ten_frames_of_640x480(folder: Path) -> None:
    saved = sorted(p.name for p in (folder / "frames").iterdir())
    assert saved == [f"frame_{i:04d}.png" for i in range(10)]
    assert all(png_size(folder / "frames" / name) == (640, 480) for name in saved)


CASES: Dict[str, Case] = {
    "vboard-c": Case(output=[r"^ok$"]),
    "vboard-python": Case(output=[PYTEST_ONE_PASSED]),
    "testing-plugin": Case(output=[PYTEST_ONE_PASSED, r"^tests/test_unplug\.py \.\s"], in_tree=True),
    "package-first-frames": Case(output=[], in_tree=True, check=frame_png_is_640x480),
    "sdk-frame": Case(output=[r"^[0-9]+\.[0-9]+$"], in_tree=True),
    "examples-stream": Case(output=[r"^saved 10 frames of 640x480 to /\S+/frames$"], in_tree=True,
                            check=ten_frames_of_640x480),
    "c-example": Case(output=[r"^307200 bytes$"], in_tree=True),
    "cpp-stream": Case(output=[r"^frame 4: 640x480, 307200 bytes, ", r"^received 5 frames, lost 0$"],
                       in_tree=True),
    "gst-fakesink": Case(output=[r'^Got EOS from element "pipeline0"\.$'], in_tree=True, gst=True),
}


@dataclasses.dataclass
class Block:
    line: int  # of the marker, 1-based
    file: Optional[str]  # None: commands to run
    text: str


def readme_blocks() -> Dict[str, List[Block]]:
    """The marked blocks of the README by case, in the README's order."""
    lines = README.read_text(encoding="utf-8").splitlines()
    blocks: Dict[str, List[Block]] = {}
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("<!--") and "tested" in line:
            marker = MARKER.match(line)
            assert marker, f"README.md:{i + 1}: a marker not of the form <!-- tested: CASE file=PATH|run -->"
            fence = lines[i + 1] if i + 1 < len(lines) else ""
            assert fence.startswith("```"), f"README.md:{i + 1}: the marker is not just before a fence"
            end = i + 2
            while end < len(lines) and lines[end] != "```":
                end += 1
            assert end < len(lines), f"README.md:{i + 1}: the block does not end"
            blocks.setdefault(marker["case"], []).append(
                Block(i + 1, marker["file"], "\n".join(lines[i + 2:end]) + "\n"))
            i = end
        i += 1
    return blocks


BLOCKS = readme_blocks()


def commands(block: Block) -> List[str]:
    """The commands of a run block: its lines, a trailing backslash joining the next."""
    result: List[str] = []
    pending = ""
    for line in block.text.splitlines():
        pending += line + "\n"
        if not line.endswith("\\"):
            if pending.strip():
                result.append(pending)
            pending = ""
    assert not pending, f"README.md:{block.line}: the last command goes on past the block"
    return result


def environment(folder: Path) -> Dict[str, str]:
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("LENTIX_", "UMOCKDEV", "ASAN_", "UBSAN_", "GST_"))
           and k not in ("LD_PRELOAD", "LD_LIBRARY_PATH", "PYTHONPATH", "PKG_CONFIG_PATH")}
    bin_dir = folder.parent / "bin"
    bin_dir.mkdir(exist_ok=True)
    (bin_dir / "lentix-vboard").symlink_to(LAUNCHER)
    env.update({
        "PATH": f"{bin_dir}:/usr/bin:/bin:{os.environ.get('PATH', '')}",
        "PKG_CONFIG_PATH": PKG_CONFIG_DIR,
        "LD_LIBRARY_PATH": LIBRARY_DIRS,
        "PYTHONPATH": MODULE_DIR,
        "PYTHONDONTWRITEBYTECODE": "1",
        "GST_REGISTRY": str(folder.parent / "gst-registry.bin"),
    })
    if SANITIZER_RUNTIME:
        env.update({
            "LD_PRELOAD": SANITIZER_RUNTIME,
            "ASAN_OPTIONS": "verify_asan_link_order=0:detect_leaks=0",
            "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1",
        })
    return env


def as_run_here(command: str) -> str:
    if not SANITIZER_RUNTIME:
        return command
    if not re.search(r"\bpython3\b", command):
        return command
    return re.sub(r"(?<![\w$])LD_PRELOAD=", f"LD_PRELOAD={SANITIZER_RUNTIME}:", command)


def test_the_marked_blocks_are_the_cases() -> None:
    assert sorted(BLOCKS) == sorted(CASES), "the README's marked cases and this test's table differ"
    for name, blocks in BLOCKS.items():
        assert any(b.file is None for b in blocks), f"case {name}: no block of commands"
        files = [b.file for b in blocks if b.file is not None]
        assert len(files) == len(set(files)), f"case {name}: a file saved twice"
        for block in blocks:
            if block.file is not None:
                first = block.text.splitlines()[0] if block.text.strip() else ""
                assert block.file in first, \
                    f"README.md:{block.line}: the block's first line does not name {block.file}"


@pytest.mark.parametrize("name", sorted(CASES))
def test_readme_case(name: str) -> None:
    case = CASES[name]
    assert name in BLOCKS, f"README.md has no block marked for case {name}"
    if case.gst:
        assert GST_PLUGIN_DIR, "the GStreamer plugin is not built here: the README's pipeline cannot run"
    with tempfile.TemporaryDirectory(prefix=f"readme-{name}-") as scratch:
        folder = Path(scratch) / "work"
        folder.mkdir()
        if case.in_tree:
            (folder / "build").symlink_to(BUILD_DIR)
            for part in ("c_source", "examples"):
                (folder / part).symlink_to(SOURCE_DIR / part)
        env = environment(folder)
        output = ""
        for block in BLOCKS[name]:
            if block.file is not None:
                path = folder / block.file
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(block.text, encoding="utf-8")
                continue
            for command in commands(block):
                run = as_run_here(command)
                try:
                    done = subprocess.run(["/bin/bash", "-c", run], cwd=folder, env=env,
                                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                          stdin=subprocess.DEVNULL, timeout=COMMAND_TIMEOUT_S)
                except subprocess.TimeoutExpired as e:
                    pytest.fail(f"README.md:{block.line}: still running after {COMMAND_TIMEOUT_S} s: "
                                f"{command}{e.output.decode(errors='replace') if e.output else ''}")
                text = done.stdout.decode(errors="replace")
                print(f"$ {run}{text}")
                assert done.returncode == 0, \
                    f"README.md:{block.line}: exit status {done.returncode} of {command}{text}"
                output += text
        for pattern in case.output:
            assert re.search(pattern, output, re.M), f"case {name}: no line matches {pattern!r} in\n{output}"
        if case.check:
            case.check(folder)
