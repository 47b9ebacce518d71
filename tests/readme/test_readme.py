"""The documentation's programs for users, saved and run as the text says.

The documentation is README.md and every docs/*.md. A fenced block of one of
them just after an HTML comment

    <!-- tested: CASE file=PATH -->   is saved as PATH in the case's folder
                                      (its first line names PATH, as the
                                      reader sees it);
    <!-- tested: CASE run -->         holds commands, run in that folder one
                                      after the other in bash; each must
                                      exit 0.

A case's blocks may be spread over several files: they are taken in the order
of the files (README.md first, then docs/*.md by name) and, within a file, in
the file's order. CASES below says what each case's output must show. A marked
block of a case that is not in CASES, a case without blocks, or a block that
cannot run here fails the test; nothing is skipped.

Beside the cases, every relative link of the documentation must resolve: to a
file that exists and, for a #fragment, to a heading of that file (anchors as
GitHub makes them).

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
import functools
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
DOCS = README.parent / "docs"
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


def still_pgm_is_640x480(folder: Path) -> None:
    data = (folder / "still.pgm").read_bytes()
    assert data.startswith(b"P5\n640 480\n255\n"), f"still.pgm starts {data[:16]!r}"
    assert len(data) == len(b"P5\n640 480\n255\n") + 640 * 480


def png_gray_depth(path: Path) -> int:
    """The bit depth of a gray PNG file (colour type 0)."""
    data = path.read_bytes()
    assert data[25] == 0, f"{path} is not a gray PNG file (colour type {data[25]})"
    return data[24]


def sixteen_bit_frames_kept(folder: Path) -> None:
    saved = sorted(p.name for p in folder.glob("frame16-*.png"))
    assert saved == [f"frame16-{i:05d}.png" for i in range(10)]
    for name in saved:
        assert png_size(folder / name) == (640, 480)
        assert png_gray_depth(folder / name) == 16, f"{name}: not 16 bits a sample"
    mkv = (folder / "raw16.mkv").read_bytes()
    assert mkv[:4] == b"\x1a\x45\xdf\xa3", "raw16.mkv is not a Matroska file"
    assert b"V_FFV1" in mkv[:4096], "raw16.mkv holds no FFV1 track"


CASES: Dict[str, Case] = {
    "cli-first-frame": Case(output=[r"^lentix [0-9]+\.[0-9]+", r"^0\s+[0-9a-f]{32}\s"], in_tree=True,
                            check=still_pgm_is_640x480),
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
    "gst-16-bit": Case(output=[], in_tree=True, gst=True, check=sixteen_bit_frames_kept),
}


@dataclasses.dataclass
class Block:
    where: str  # file:line of the marker, 1-based
    file: Optional[str]  # None: commands to run
    text: str


def documentation() -> List[Path]:
    """README.md, then docs/*.md by name."""
    return [README] + sorted(DOCS.glob("*.md"))


def shown(path: Path) -> str:
    return str(path.relative_to(README.parent))


def fenced_blocks(lines: List[str]):
    """(first, end) line indexes of each fenced block: its opening fence and its closing one."""
    i = 0
    while i < len(lines):
        if lines[i].startswith("```"):
            end = i + 1
            while end < len(lines) and lines[end] != "```":
                end += 1
            yield i, end
            i = end
        i += 1


def marked_blocks() -> Dict[str, List[Block]]:
    """The marked blocks of the documentation by case, in the files' order."""
    blocks: Dict[str, List[Block]] = {}
    for path in documentation():
        name = shown(path)
        lines = path.read_text(encoding="utf-8").splitlines()
        i = 0
        while i < len(lines):
            line = lines[i]
            if line.startswith("<!--") and "tested" in line:
                marker = MARKER.match(line)
                assert marker, f"{name}:{i + 1}: a marker not of the form <!-- tested: CASE file=PATH|run -->"
                fence = lines[i + 1] if i + 1 < len(lines) else ""
                assert fence.startswith("```"), f"{name}:{i + 1}: the marker is not just before a fence"
                end = i + 2
                while end < len(lines) and lines[end] != "```":
                    end += 1
                assert end < len(lines), f"{name}:{i + 1}: the block does not end"
                blocks.setdefault(marker["case"], []).append(
                    Block(f"{name}:{i + 1}", marker["file"], "\n".join(lines[i + 2:end]) + "\n"))
                i = end
            i += 1
    return blocks


BLOCKS = marked_blocks()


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
    assert not pending, f"{block.where}: the last command goes on past the block"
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
    assert sorted(BLOCKS) == sorted(CASES), "the documentation's marked cases and this test's table differ"
    for name, blocks in BLOCKS.items():
        assert any(b.file is None for b in blocks), f"case {name}: no block of commands"
        files = [b.file for b in blocks if b.file is not None]
        assert len(files) == len(set(files)), f"case {name}: a file saved twice"
        for block in blocks:
            if block.file is not None:
                first = block.text.splitlines()[0] if block.text.strip() else ""
                assert block.file in first, \
                    f"{block.where}: the block's first line does not name {block.file}"


@pytest.mark.parametrize("name", sorted(CASES))
def test_readme_case(name: str) -> None:
    case = CASES[name]
    assert name in BLOCKS, f"the documentation has no block marked for case {name}"
    if case.gst:
        assert GST_PLUGIN_DIR, "the GStreamer plugin is not built here: the documentation's pipelines cannot run"
    with tempfile.TemporaryDirectory(prefix=f"readme-{name}-") as scratch:
        folder = Path(scratch) / "work"
        folder.mkdir()
        if case.in_tree:
            (folder / "build").symlink_to(BUILD_DIR)
            for part in ("c_source", "examples"):
                (folder / part).symlink_to(SOURCE_DIR / part)
        env = environment(folder)
        # The files first, wherever the text shows them, then the commands in order.
        for block in BLOCKS[name]:
            if block.file is not None:
                path = folder / block.file
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(block.text, encoding="utf-8")
        output = ""
        for block in BLOCKS[name]:
            if block.file is not None:
                continue
            for command in commands(block):
                run = as_run_here(command)
                try:
                    done = subprocess.run(["/bin/bash", "-c", run], cwd=folder, env=env,
                                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                          stdin=subprocess.DEVNULL, timeout=COMMAND_TIMEOUT_S)
                except subprocess.TimeoutExpired as e:
                    pytest.fail(f"{block.where}: still running after {COMMAND_TIMEOUT_S} s: "
                                f"{command}{e.output.decode(errors='replace') if e.output else ''}")
                text = done.stdout.decode(errors="replace")
                print(f"$ {run}{text}")
                assert done.returncode == 0, \
                    f"{block.where}: exit status {done.returncode} of {command}{text}"
                output += text
        for pattern in case.output:
            assert re.search(pattern, output, re.M), f"case {name}: no line matches {pattern!r} in\n{output}"
        if case.check:
            case.check(folder)


# Links: [text](target) and ![alt](target), outside code.
LINK = re.compile(r"!?\[(?:[^\]`]|`[^`]*`)*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
CODE_SPAN = re.compile(r"`[^`]*`")


def prose_lines(lines: List[str]):
    """(index, line) of every line outside fenced blocks."""
    inside = set()
    for first, end in fenced_blocks(lines):
        inside.update(range(first, end + 1))
    return [(i, line) for i, line in enumerate(lines) if i not in inside]


def github_anchor(heading: str) -> str:
    """The anchor GitHub gives a heading: the text without markup, lower case,
    punctuation but hyphens and underscores dropped, spaces turned into hyphens."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link's text
    text = text.replace("`", "").replace("*", "")
    text = re.sub(r"<[^>]+>", "", text).strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


@functools.lru_cache(maxsize=None)
def anchors(path: Path) -> frozenset:
    """Every heading's anchor; repeated ones get -1, -2, ... as on GitHub."""
    seen: Dict[str, int] = {}
    result = set()
    for _, line in prose_lines(path.read_text(encoding="utf-8").splitlines()):
        heading = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not heading:
            continue
        anchor = github_anchor(heading[1])
        n = seen.get(anchor, 0)
        seen[anchor] = n + 1
        result.add(anchor if n == 0 else f"{anchor}-{n}")
    return frozenset(result)


def relative_links(path: Path):
    """(line number, target) of every relative link of a file."""
    for i, line in prose_lines(path.read_text(encoding="utf-8").splitlines()):
        for match in LINK.finditer(CODE_SPAN.sub("", line)):
            target = match[1]
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):  # http:, https:, mailto:
                continue
            yield i + 1, target


@pytest.mark.parametrize("path", documentation(), ids=shown)
def test_relative_links_resolve(path: Path) -> None:
    broken = []
    for line, target in relative_links(path):
        file_part, _, fragment = target.partition("#")
        linked = (path.parent / file_part).resolve() if file_part else path
        if not linked.exists():
            broken.append(f"{shown(path)}:{line}: {target}: no file {file_part}")
        elif fragment and linked.suffix == ".md" and fragment not in anchors(linked):
            broken.append(f"{shown(path)}:{line}: {target}: no heading #{fragment} in {linked.name}")
    assert not broken, "links that do not resolve:\n" + "\n".join(broken)


def test_anchor_rules() -> None:
    table = [
        ("The `lentix` tool", "the-lentix-tool"),
        ("A live view in the browser: `lentix serve`", "a-live-view-in-the-browser-lentix-serve"),
        ("Several cameras at once: the 16 MiB usbfs limit", "several-cameras-at-once-the-16-mib-usbfs-limit"),
        ("On 32-bit and 64-bit ARM (armhf, arm64)", "on-32-bit-and-64-bit-arm-armhf-arm64"),
        ("How long `./run test` takes", "how-long-run-test-takes"),
        ("C and C++: `camera.hpp`", "c-and-c-camerahpp"),
        ("raw_d and [a link](x.md)", "raw_d-and-a-link"),
    ]
    for heading, anchor in table:
        assert github_anchor(heading) == anchor, heading
