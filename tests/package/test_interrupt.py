"""Ctrl-C in a streaming loop: SIGINT to a program under the launcher stops
the stream, ends the capture and closes the board; no capture thread is
left (neither a Python thread nor the library's own) and the interpreter
exits at once: while frames come, and while the loop waits in the library
for a frame that does not come."""
import os
import signal
import subprocess
import sys
import textwrap

import pytest

from time_scale import scaled

LAUNCHER = os.environ["LENTIX_VBOARD_LAUNCHER"]

CAPTURE_TASKS = textwrap.dedent("""
    import glob, sys, threading
    import lentix

    def capture_tasks():
        # The library's capture thread by its name for the system.
        names = []
        for comm in glob.glob("/proc/self/task/*/comm"):
            try:
                names.append(open(comm).read().strip())
            except FileNotFoundError:
                pass
        return [name for name in names if name == "lentix-capture"]
""")

PROGRAM = CAPTURE_TASKS + textwrap.dedent("""
    cam = lentix.open(width=160, height=120)
    try:
        with cam:
            with cam.stream() as frames:
                for frame in frames:
                    if frames.stats.received == 3:
                        print("streaming", capture_tasks(), flush=True)
                    frame.array.sum()
    except KeyboardInterrupt:
        left = [t.name for t in threading.enumerate() if t.name == "lentix-capture"]
        left += capture_tasks()
        print("interrupted", cam.closed, left, frame.released, flush=True)
""")

# Opened at another geometry than the board sends, the stream going on
# through the wrong lengths: no frame ever comes, the loop waits in the
# library when the signal arrives.
WAITING = CAPTURE_TASKS + textwrap.dedent("""
    cam = lentix.open(width=64, height=48)
    try:
        with cam:
            with cam.stream(idle=None) as frames:
                while frames.stats.wrong_lengths < 3:
                    try:
                        frames.read(timeout=0.05)
                    except lentix.FrameTimeoutError:
                        pass
                print("streaming", capture_tasks(), flush=True)
                for frame in frames:
                    print("a frame came", flush=True)
    except KeyboardInterrupt:
        left = [t.name for t in threading.enumerate() if t.name == "lentix-capture"]
        left += capture_tasks()
        print("interrupted", cam.closed, left, frames.stats.received, flush=True)
""")


@pytest.mark.parametrize("program,ending", [(PROGRAM, "interrupted True [] True\n"),
                                            (WAITING, "interrupted True [] 0\n")],
                         ids=["while-frames-come", "while-it-waits"])
def test_sigint_in_the_loop_stops_the_stream_cleanly(program, ending):
    launched = subprocess.Popen(
        [LAUNCHER, "--board", "kind=usb2,width=160,height=120,fps=200", "--",
         sys.executable, "-c", program], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        text=True)
    try:
        # While it streams, the library's capture thread is there to be found.
        assert launched.stdout.readline() == "streaming ['lentix-capture']\n"
        launched.send_signal(signal.SIGINT)  # the launcher hands it to the program
        stdout, stderr = launched.communicate(timeout=scaled(60))
    finally:
        launched.kill()
    assert launched.returncode == 0, stderr
    assert stdout == ending
