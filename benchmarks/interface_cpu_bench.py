#!/usr/bin/env python3
"""CPU seconds per GB of frames, per interface, at the USB 3 rate: each
interface streams the same frames of the same virtual board (1920x1080x2 at
the SuperSpeed link's pace) and touches them as a program would; the CPU time
counted is the program's own (user + system, all its threads), not the
emulated board's. Each program runs twice, for FRAMES and for SHORT frames,
and the difference is counted: the cost of streaming, without the program's
start (an interpreter and its imports, a plugin registry) and its end.

    benchmarks/interface_cpu_bench.py <build dir>

Prints one line per interface, the medians of ROUNDS interleaved rounds with
their spread (lowest and highest):
    interface_cpu <name> cpu_s_per_gb <median> min <a> max <b>
and then, for each interface, its cost against the C interface over the
library's stream (the same engine every interface uses):
    ratio interface_cpu <name> <median / C median>

  c          a C program over the library's stream, one wait per frame
  c_classic  a C program with its own capture thread polling the store
  cpp        lentix/camera.hpp's Stream
  package    the lentix package's iterator with frame.array
  element    gst-launch-1.0 lentixsrc ! fakesink
  tool       lentix stream
The C, C++ and package programs read one byte per cache line of every frame;
fakesink and the tool read none.
"""
import os
import re
import resource
import subprocess
import sys

WIDTH, HEIGHT, BYTES = 1920, 1080, 2
FRAMES = 200
SHORT = 20
ROUNDS = int(os.environ.get("LENTIX_INTERFACE_ROUNDS", "5"))
BOARD = "kind=usb3,speed=super,width=%d,height=%d,bpp=%d,fps=1000" % (WIDTH, HEIGHT, BYTES)

PACKAGE = """
import sys
import lentix
frames_wanted = int(sys.argv[1])
sum_ = 0
taken = 0
with lentix.open(width=%d, height=%d, pixel_bytes=%d) as cam:
    with cam.stream() as frames:
        for frame in frames:
            a = frame.array
            sum_ += int(a.view("uint8").reshape(-1)[::64].sum())
            taken += 1
            if taken == frames_wanted:
                break
print("frames", taken)
""" % (WIDTH, HEIGHT, BYTES)


def commands(build, frames):
    bench = os.path.join(build, "benchmarks")
    size = [str(WIDTH), str(HEIGHT), str(BYTES), str(frames)]
    return {
        "c": [os.path.join(bench, "lentix-bench-c-stream"), "engine", *size],
        "c_classic": [os.path.join(bench, "lentix-bench-c-stream"), "classic", *size],
        "cpp": [os.path.join(bench, "lentix-bench-cpp-stream"), *size],
        "package": [sys.executable, "-c", PACKAGE, str(frames)],
        "element": ["gst-launch-1.0", "-q", "lentixsrc", "width=%d" % WIDTH,
                    "height=%d" % HEIGHT, "pixel-bytes=%d" % BYTES, "num-buffers=%d" % frames,
                    "!", "fakesink", "sync=false"],
        "tool": [os.path.join(build, "tools", "lentix"), "stream", "--frames", str(frames), "-W",
                 str(WIDTH), "-H", str(HEIGHT), "-b", str(BYTES), "--quiet"],
    }


def measured(command, env=None):
    """Runs command; its output and the CPU seconds its process tree used."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    result = subprocess.run(command, capture_output=True, text=True, timeout=600, env=env)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if result.returncode != 0:
        sys.exit("interface_cpu_bench: %s failed:\n%s%s" % (command[0], result.stdout,
                                                             result.stderr))
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return result.stdout + result.stderr, cpu


def inner(argv):
    """Under the launcher: runs the interface's program, reports its CPU time."""
    out, cpu = measured(argv)
    sys.stdout.write(out)
    print("cpu_seconds %.6f" % cpu)


def cpu_of(build, command):
    launcher = os.path.join(build, "vboard", "lentix-vboard")
    out, _ = measured([launcher, "--board", BOARD, "--", sys.executable, __file__, "--inner",
                       *command])
    return float(re.search(r"cpu_seconds ([0-9.]+)", out).group(1))


def run(build, name):
    """CPU seconds per GB of the interface's streaming."""
    long_run = cpu_of(build, commands(build, FRAMES)[name])
    short_run = cpu_of(build, commands(build, SHORT)[name])
    gigabytes = (FRAMES - SHORT) * WIDTH * HEIGHT * BYTES / 1e9
    return (long_run - short_run) / gigabytes


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--inner":
        return inner(sys.argv[2:])
    build = os.path.abspath(sys.argv[1])
    os.environ["GST_PLUGIN_PATH"] = os.path.join(build, "gst")
    os.environ["GST_REGISTRY_FORK"] = "no"
    os.environ["GST_REGISTRY"] = os.path.join(build, "gst", "registry-bench.bin")
    os.environ["PYTHONPATH"] = os.path.join(build, "c_source")
    programs = commands(build, FRAMES)
    available = {name: cmd for name, cmd in programs.items()
                 if cmd[0] in ("gst-launch-1.0", sys.executable) or os.path.exists(cmd[0])}
    if not os.path.exists(os.path.join(build, "gst", "libgstlentix.so")):
        available.pop("element", None)
    results = {name: [] for name in available}
    for round_ in range(ROUNDS):
        # Interleaved, each round in another order, so that a moment of load
        # does not fall on one interface alone.
        names = list(available)
        shift = round_ % len(names)
        for name in names[shift:] + names[:shift]:
            results[name].append(run(build, name))
    medians = {}
    for name, values in results.items():
        values.sort()
        medians[name] = values[len(values) // 2]
        print("interface_cpu %s cpu_s_per_gb %.3f min %.3f max %.3f" % (name, medians[name],
                                                                       values[0], values[-1]))
    base = medians.get("c")
    if base:
        for name, value in medians.items():
            if name != "c":
                print("ratio interface_cpu %s %.3f" % (name, value / base))


if __name__ == "__main__":
    main()
