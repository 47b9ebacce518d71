"""./run: its usage text and the set-up of each job.

The set-up runs against stand-in system commands, in a folder that holds a
copy of ./run (its build/apt.log goes there): PATH holds links to every
program of the system's directories except sudo, id, dpkg-query and
apt-get, which are scripts here:
  - id -u prints FAKE_UID;
  - dpkg-query tells a package installed when it is named in FAKE_INSTALLED;
  - apt-get records its arguments in FAKE_APT_CALLS and answers as apt does:
    three packages to install (-s), 5.0 MB to download (--print-uris), and
    for install the status lines on the file descriptor APT::Status-Fd
    names, its own output on standard output, FAKE_APT_STATUS as its exit
    status;
  - sudo, where a case has it, closes every descriptor above 2 (as sudo does)
    and runs its command as root (id -u prints 0 under it).
"""
from __future__ import annotations

import os
import re
import shutil
import stat
import subprocess
from pathlib import Path
from typing import Dict, List, Optional, Tuple

import pytest

SOURCE_DIR = Path(os.environ["LENTIX_SOURCE_DIR"])
RUN = SOURCE_DIR / "run"
JOBS = ("demo", "build", "test", "bench", "package")

# What the usage text must name of every stage of ./run test.
TEST_STAGES = (
    "normal build",
    "AddressSanitizer",
    "UBSan",
    "ThreadSanitizer",
    "armhf",
    "arm64",
    "qemu-user",
    "Debian packages",
)

SYSTEM_DIRS = ("/usr/local/bin", "/usr/bin", "/usr/sbin", "/bin", "/sbin")
STAND_INS = ("sudo", "id", "dpkg-query", "apt-get")

FAKE_ID = """#!/bin/sh
if [ "$1" = -u ]; then echo "${FAKE_UID:?}"; else exec /usr/bin/id "$@"; fi
"""
FAKE_DPKG_QUERY = """#!/bin/sh
for name; do :; done
case " ${FAKE_INSTALLED:-} " in
  *" $name "*) printf 'install ok installed' ;;
  *) echo "dpkg-query: no packages found matching $name" >&2; exit 1 ;;
esac
"""
FAKE_APT_GET = """#!/bin/bash
echo "$*" >>"${FAKE_APT_CALLS:?}"
status_fd=""
previous=""
for arg; do
  case $previous/$arg in
    -o/APT::Status-Fd=*) status_fd=${arg#APT::Status-Fd=} ;;
  esac
  previous=$arg
done
case " $* " in
  *" update "*) echo "Hit:1 fake bookworm InRelease"; exit 0 ;;
  *" -s "*) printf 'Inst pkg-%s (1.0 fake [amd64])\\n' one two three; exit 0 ;;
  *" --print-uris "*)
    printf "'http://fake/%s.deb' %s.deb %s SHA256:00\\n" one one 1500000 two two 2500000 three three 1000000
    exit 0 ;;
esac
if [ -n "$status_fd" ]; then
  for p in 0 33.3 66.6 100; do echo "dlstatus:1:$p:Retrieving file" >&"$status_fd"; done
  for p in 0 12.5 50 87.5 100; do echo "pmstatus:pkg-one:$p:Unpacking pkg-one (amd64)" >&"$status_fd"; done
fi
echo "Unpacking pkg-one (1.0) ..."
exit "${FAKE_APT_STATUS:-0}"
"""
# Closes the descriptors above 2, then runs the command as root.
FAKE_SUDO = """#!/bin/bash
for fd in /proc/self/fd/*; do
  fd=${fd##*/}
  [ "$fd" -gt 2 ] 2>/dev/null && eval "exec $fd>&-"
done
FAKE_UID=0 exec "$@"
"""


class FakeSystem:
    def __init__(self, root: Path, with_sudo: bool, hidden: Tuple[str, ...] = (),
                 scripts: Optional[Dict[str, str]] = None) -> None:
        self.tree = root / "tree"
        self.tree.mkdir()
        shutil.copy(RUN, self.tree / "run")
        self.bin = root / "bin"
        self.bin.mkdir()
        for directory in SYSTEM_DIRS:
            if not os.path.isdir(directory):
                continue
            for entry in os.listdir(directory):
                link = self.bin / entry
                if entry in STAND_INS or entry in hidden or os.path.lexists(link):
                    continue
                link.symlink_to(os.path.join(directory, entry))
        stand_ins = {"id": FAKE_ID, "dpkg-query": FAKE_DPKG_QUERY, "apt-get": FAKE_APT_GET}
        if with_sudo:
            stand_ins["sudo"] = FAKE_SUDO
        stand_ins.update(scripts or {})
        for name, text in stand_ins.items():
            if os.path.lexists(self.bin / name):
                (self.bin / name).unlink()
            path = self.bin / name
            path.write_text(text)
            path.chmod(path.stat().st_mode | stat.S_IXUSR)
        self.apt_calls = root / "apt-calls"

    def run(self, *args: str, uid: int = 1000, installed: Optional[List[str]] = None,
            apt_status: int = 0) -> subprocess.CompletedProcess[str]:
        env: Dict[str, str] = {
            "PATH": str(self.bin),
            "HOME": os.environ.get("HOME", "/root"),
            "LANG": "C.UTF-8",
            "FAKE_UID": str(uid),
            "FAKE_INSTALLED": " ".join(installed or []),
            "FAKE_APT_CALLS": str(self.apt_calls),
            "FAKE_APT_STATUS": str(apt_status),
        }
        return subprocess.run([str(self.tree / "run"), *args], env=env, capture_output=True,
                              text=True, timeout=120, stdin=subprocess.DEVNULL)

    def apt_calls_made(self) -> List[str]:
        if not self.apt_calls.exists():
            return []
        return self.apt_calls.read_text().splitlines()


@pytest.fixture
def system(tmp_path: Path) -> FakeSystem:
    return FakeSystem(tmp_path, with_sudo=False)


def apt_line(stderr: str) -> List[str]:
    """The words of the apt-get install line that ./run tells a user to run."""
    lines = [line.strip() for line in stderr.splitlines()
             if line.strip().startswith("apt-get install")]
    assert len(lines) == 1, stderr
    return lines[0].split()


def apt_line_names(stderr: str) -> List[str]:
    """The package names of that line."""
    words = apt_line(stderr)
    assert words[:2] == ["apt-get", "install"] and "-y" in words, words
    return [word for word in words[2:] if not word.startswith("-")]


def job_list(system: FakeSystem, job: str) -> List[str]:
    """JOB's whole list: what the set-up names when nothing is installed."""
    result = system.run("setup", job)
    assert result.returncode == 1, result
    return apt_line_names(result.stderr)


class TestUsage:
    @pytest.mark.parametrize("word", ["help", "-h", "--help"])
    def test_help_exits_0_and_names_every_stage_of_the_test_run(self, word: str) -> None:
        result = subprocess.run([str(RUN), word], capture_output=True, text=True, timeout=60)
        assert result.returncode == 0, result
        assert result.stderr == ""
        missing = [stage for stage in TEST_STAGES if stage not in result.stdout]
        assert not missing, result.stdout
        for command in ("demo", "test", "build", "bench", "install", "package", "cross-test",
                        "setup", "help"):
            assert re.search(r"^  %s\b" % re.escape(command), result.stdout, re.M), command
        assert "--all" in result.stdout

    @pytest.mark.parametrize("args", [["nonsense"], [], ["--nonsense"]])
    def test_an_unknown_command_exits_2_with_the_usage(self, args: List[str]) -> None:
        result = subprocess.run([str(RUN), *args], capture_output=True, text=True, timeout=60)
        help_text = subprocess.run([str(RUN), "--help"], capture_output=True, text=True,
                                   timeout=60).stdout
        assert result.returncode == 2, result
        assert result.stdout == ""
        assert result.stderr == help_text

    @pytest.mark.parametrize("args", [["package", "--nonsense"], ["setup", "nonsense"]])
    def test_a_bad_argument_exits_2_before_anything_is_installed(
            self, system: FakeSystem, args: List[str]) -> None:
        result = system.run(*args, uid=0)
        assert result.returncode == 2, result
        assert "nonsense" in result.stderr
        assert system.apt_calls_made() == []


class TestSetupWithoutRoot:
    def test_names_the_apt_get_line_to_run_and_fails_cleanly(self, system: FakeSystem) -> None:
        result = system.run("setup", "demo")
        assert result.returncode == 1, result
        assert "command not found" not in result.stderr
        assert "As root, run:" in result.stderr
        names = apt_line_names(result.stderr)
        assert len(names) == len(set(names))
        # The line installs as ./run would: without the recommended packages.
        assert "--no-install-recommends" in apt_line(result.stderr)
        assert system.apt_calls_made() == []

    def test_names_only_what_is_missing(self, system: FakeSystem) -> None:
        names = job_list(system, "demo")
        result = system.run("setup", "demo", installed=names[2:])
        assert result.returncode == 1, result
        assert apt_line_names(result.stderr) == names[:2]

    @pytest.mark.parametrize("job", JOBS)
    def test_does_nothing_when_everything_is_installed(self, system: FakeSystem, job: str) -> None:
        result = system.run("setup", job, installed=job_list(system, job))
        assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
        assert system.apt_calls_made() == []


class TestJobLists:
    """Each job's list is sized to it; ./run test's covers every other, so
    that the demo installs nothing after the test run's set-up."""

    # job: (names it must have, names it must not have)
    SIZED: Dict[str, Tuple[List[str], List[str]]] = {
        "demo": (["cmake", "python3-dev", "libumockdev-dev", "python3-numpy",
                  "libgstreamer1.0-dev", "gstreamer1.0-tools", "gstreamer1.0-plugins-ugly",
                  "gstreamer1.0-plugins-good"],
                 ["googletest", "libgtest-dev", "libbenchmark-dev", "chromium",
                  "python3-selenium", "python3-mypy", "python3-opencv", "python3-pytest"]),
        "build": (["cmake", "libgtest-dev", "libbenchmark-dev", "libumockdev-dev"],
                  ["chromium", "python3-selenium", "python3-mypy", "python3-opencv"]),
        "bench": (["libbenchmark-dev", "python3-numpy", "gstreamer1.0-tools"],
                  ["chromium", "python3-selenium", "python3-mypy"]),
        "package": (["cmake", "python3-dev", "libumockdev-dev", "libgstreamer1.0-dev"],
                    ["googletest", "chromium", "python3-pytest"]),
        "test": (["git", "chromium", "python3-pytest", "python3-gst-1.0", "gstreamer1.0-libav",
                  "libgtest-dev"], []),
    }

    @pytest.mark.parametrize("job", sorted(SIZED))
    def test_has_what_the_job_needs_and_not_the_rest(self, system: FakeSystem, job: str) -> None:
        names = set(job_list(system, job))
        needed, not_needed = self.SIZED[job]
        assert set(needed) - names == set()
        assert set(not_needed) & names == set()

    def test_the_test_list_covers_every_other(self, system: FakeSystem) -> None:
        everything = set(job_list(system, "test"))
        for job in JOBS:
            assert set(job_list(system, job)) - everything == set(), job

    def test_setup_without_a_job_is_the_test_list(self, system: FakeSystem) -> None:
        result = system.run("setup")
        assert apt_line_names(result.stderr) == job_list(system, "test")


class TestSetupAsRoot:
    @pytest.mark.parametrize("through_sudo", [False, True], ids=["root", "sudo"])
    def test_one_line_of_what_and_how_much_then_progress(
            self, tmp_path: Path, through_sudo: bool) -> None:
        (tmp_path / "listing").mkdir()
        names = job_list(FakeSystem(tmp_path / "listing", with_sudo=False), "demo")
        (tmp_path / "installing").mkdir()
        system = FakeSystem(tmp_path / "installing", with_sudo=through_sudo)
        result = system.run("setup", "demo", uid=1000 if through_sudo else 0,
                            installed=names[2:])
        assert result.returncode == 0, result
        lines = result.stdout.splitlines()
        assert ("installing for the demo (3 packages with their dependencies, 5.0 MB to "
                "download): %s %s" % (names[0], names[1])) in lines
        assert "  downloading: 0% 30% 60% 100%" in lines
        assert "  unpacking and setting up: 0% 10% 50% 80% 100%" in lines
        assert re.match(r"installed 3 packages in \d+ s$", lines[-1]), lines
        log = (system.tree / "build" / "apt.log").read_text()
        assert "Hit:1 fake bookworm InRelease" in log
        assert "Unpacking pkg-one (1.0) ..." in log
        installs = [c.split() for c in system.apt_calls_made() if " -y " in " %s " % c]
        assert len(installs) == 1
        assert installs[0][-2:] == names[:2]
        # The demo's list installs without the recommended packages, as it
        # was checked in a clean root.
        assert "--no-install-recommends" in installs[0]

    def test_the_test_list_installs_with_the_recommended_packages(self, system: FakeSystem) -> None:
        names = job_list(system, "test")
        result = system.run("setup", "test", uid=0, installed=names[1:])
        assert result.returncode == 0, result
        installs = [c.split() for c in system.apt_calls_made() if " -y " in " %s " % c]
        assert len(installs) == 1 and installs[0][-1] == names[0]
        assert "--no-install-recommends" not in installs[0]

    def test_a_failed_install_shows_the_log_and_fails(self, system: FakeSystem) -> None:
        result = system.run("setup", "demo", uid=0, apt_status=100)
        assert result.returncode == 1, result
        assert "Unpacking pkg-one (1.0) ..." in result.stderr
        assert "installing the packages failed; the full log is" in result.stderr
        assert not [line for line in result.stdout.splitlines() if line.startswith("installed ")]


def failing(program: str, argument: str) -> Dict[str, str]:
    """A stand-in for PROGRAM that fails when its arguments contain
    ARGUMENT, and else runs the real one."""
    return {program: '#!/bin/sh\ncase " $* " in *"%s"*) exit 1 ;; esac\nexec /usr/bin/%s "$@"\n'
            % (argument, program)}


class TestDemoPrerequisites:
    """./run demo names what a step needs and is missing, before it builds
    anything; here with everything installed as dpkg-query tells it, and
    the GStreamer pieces taken away one at a time."""

    CASES = [
        pytest.param((), failing("gst-inspect-1.0", " x264enc "),
                     "the GStreamer element x264enc (gstreamer1.0-plugins-ugly)", id="x264enc"),
        pytest.param((), failing("gst-inspect-1.0", " matroskamux "),
                     "the GStreamer element matroskamux (gstreamer1.0-plugins-good)",
                     id="matroskamux"),
        pytest.param(("gst-launch-1.0",), {},
                     "gst-launch-1.0 and gst-inspect-1.0 (gstreamer1.0-tools)", id="gst-launch"),
        pytest.param((), failing("pkg-config", "gstreamer"),
                     "(libgstreamer1.0-dev)", id="gstreamer-dev"),
    ]

    @pytest.mark.parametrize("hidden,scripts,named", CASES)
    def test_names_the_missing_piece_and_builds_nothing(
            self, tmp_path: Path, hidden: Tuple[str, ...], scripts: Dict[str, str],
            named: str) -> None:
        (tmp_path / "listing").mkdir()
        names = job_list(FakeSystem(tmp_path / "listing", with_sudo=False), "demo")
        (tmp_path / "demo").mkdir()
        system = FakeSystem(tmp_path / "demo", with_sudo=False, hidden=hidden, scripts=scripts)
        result = system.run("demo", installed=names)
        assert result.returncode == 1, result
        assert "run: the demo cannot run; missing:" in result.stderr
        missing = [line.strip() for line in result.stderr.splitlines() if line.startswith("  ")]
        assert len(missing) == 1 and named in missing[0], result.stderr
        assert not (system.tree / "build").exists()
        assert result.stdout == ""
