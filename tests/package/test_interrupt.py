"""Ctrl-C in a streaming loop: SIGINT to a program under the launcher stops
the stream, ends the capture and closes the board; no capture thread is
left and the interpreter exits at once."""
import os
import signal
import subprocess
import sys
import textwrap

from time_scale import scaled

LAUNCHER = os.environ["LENTIX_VBOARD_LAUNCHER"]

PROGRAM = textwrap.dedent("""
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


def test_sigint_in_the_loop_stops_the_stream_cleanly():
    launched = subprocess.Popen(
        [LAUNCHER, "--board", "kind=usb2,width=160,height=120,fps=200", "--",
         sys.executable, "-c", PROGRAM], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        text=True)
    try:
        # While it streams, the library's capture thread is there to be found.
        assert launched.stdout.readline() == "streaming ['lentix-capture']\n"
        launched.send_signal(signal.SIGINT)  # the launcher hands it to the program
        stdout, stderr = launched.communicate(timeout=scaled(60))
    finally:
        launched.kill()
    assert launched.returncode == 0, stderr
    assert stdout == "interrupted True [] True\n"
