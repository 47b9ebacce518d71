#!/usr/bin/env python3
"""lentixsrc ! fakesink against lentix stream, on the same virtual board in the
same run: frames per second and CPU time per frame of each program, and the
throughput ratio of the element over the tool.

    benchmarks/gst_stream_bench.py <build dir>

Prints, per frame size, one line per program and path
    gst_stream <WxHxB> <zero-copy|copy> fps <f> cpu_ms_per_frame <ms>
    lentix_stream <WxHxB> fps <f> cpu_ms_per_frame <ms>
and then
    ratio gst_stream <WxHxB> <element fps / tool fps>
for the element as it runs by default (zero copy). Each program runs as the
launcher's child; its CPU time is its own (user + system, with its threads),
not the emulated board's. The runs alternate, the median of three counts.
"""
import os
import re
import resource
import subprocess
import sys

SIZES = [(1920, 1080, 2, 200), (4208, 3120, 1, 80)]
REPEATS = 3


def board(w, h, b):
    return "kind=usb3,speed=super,width=%d,height=%d,bpp=%d,fps=1000" % (w, h, b)


def measured(command):
    """Runs command; its output and the CPU seconds it used."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    result = subprocess.run(command, capture_output=True, text=True, timeout=600)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if result.returncode != 0:
        sys.exit("gst_stream_bench: %s failed:\n%s%s" % (command[0], result.stdout, result.stderr))
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return result.stdout + result.stderr, cpu


def inner(argv):
    """Under the launcher: runs the program and reports its CPU time."""
    out, cpu = measured(argv)
    sys.stdout.write(out)
    print("cpu_seconds %.6f" % cpu)


def run(build, w, h, b, frames, program, zero_copy=True):
    launcher = os.path.join(build, "vboard", "lentix-vboard")
    if program == "gst":
        command = ["gst-launch-1.0", "lentixsrc", "width=%d" % w, "height=%d" % h,
                   "pixel-bytes=%d" % b, "num-buffers=%d" % frames,
                   "zero-copy=%s" % ("true" if zero_copy else "false"), "!", "fakesink", "sync=false"]
    else:
        command = [os.path.join(build, "tools", "lentix"), "stream", "--frames", str(frames), "-W",
                   str(w), "-H", str(h), "-b", str(b), "--quiet"]
    out, _ = measured([launcher, "--board", board(w, h, b), "--", sys.executable, __file__,
                       "--inner", *command])
    cpu = float(re.search(r"cpu_seconds ([0-9.]+)", out).group(1))
    if program == "gst":
        ended = re.search(r"Execution ended after (\d+):(\d+):([0-9.]+)", out)
        seconds = int(ended.group(1)) * 3600 + int(ended.group(2)) * 60 + float(ended.group(3))
        fps = frames / seconds
    else:
        fps = float(re.search(r"done: frames \d+\s+fps ([0-9.]+)", out).group(1))
    return fps, cpu * 1000 / frames


def median(values):
    return sorted(values)[len(values) // 2]


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--inner":
        return inner(sys.argv[2:])
    build = os.path.abspath(sys.argv[1])
    os.environ["GST_PLUGIN_PATH"] = os.path.join(build, "gst")
    os.environ["GST_REGISTRY_FORK"] = "no"
    os.environ["GST_REGISTRY"] = os.path.join(build, "gst", "registry-bench.bin")
    ratios = []
    for w, h, b, frames in SIZES:
        size = "%dx%dx%d" % (w, h, b)
        results = {"zero-copy": [], "copy": [], "tool": []}
        for _ in range(REPEATS):
            results["tool"].append(run(build, w, h, b, frames, "tool"))
            results["zero-copy"].append(run(build, w, h, b, frames, "gst", True))
            results["copy"].append(run(build, w, h, b, frames, "gst", False))
        line = {k: (median([r[0] for r in v]), median([r[1] for r in v])) for k, v in results.items()}
        for path in ("zero-copy", "copy"):
            print("gst_stream %s %s fps %.1f cpu_ms_per_frame %.2f" % (size, path, *line[path]))
        print("lentix_stream %s fps %.1f cpu_ms_per_frame %.2f" % (size, *line["tool"]))
        ratios.append("ratio gst_stream %s %.3f" % (size, line["zero-copy"][0] / line["tool"][0]))
    print("\n".join(ratios))


if __name__ == "__main__":
    main()
