"""Per-frame cost of the lentix package's stream against a bare loop over
the module, in one run, through a virtual board at its full rate (the link's).

    LD_PRELOAD=<vboard preloads> PYTHONPATH=<build>/c_source python3 python_stream_bench.py

The bare loop is what a program writes on the exact surface: a thread that
calls Py_Lentix_captureImage and signals a condition per frame, and a loop of
Py_Lentix_availableImage, Py_Lentix_readImage, numpy.frombuffer and
Py_Lentix_del. The package's loop is `for frame in frames: frame.array`.
Both loops read the same three pixels of each frame (the virtual board's
frame number). Both wait for frames by blocking, so the reading thread's CPU
time per frame (time.thread_time_ns) is its cost. The two take turns,
ROUNDS times each (LENTIX_PYTHON_BENCH_ROUNDS, at least 5); each side's
median counts, and the spread (fastest and slowest round) is printed beside
it. Prints per size
    python_stream <WxHxB> package_us <median> (<min>-<max>) bare_us <median> (<min>-<max>) lost <n>
    ratio python_stream <WxHxB> <package / bare medians>
"""
import os
import statistics
import sys
import threading
import time

import numpy

import lentix
import LentixSDK as sdk
from lentix.testing import Testbed

SIZES = [((640, 480, 1), 600), ((4208, 3120, 1), 40)]
ROUNDS = max(5, int(os.environ.get("LENTIX_PYTHON_BENCH_ROUNDS", "5")))


def frame_number(array):
    """The virtual board's frame number: the first three pixels of its pattern."""
    return int(array[0, 0]) | int(array[0, 1]) << 8 | int(array[0, 2]) << 16


def bare(serial, width, height, count):
    cam = lentix.open(serial=serial, width=width, height=height)
    handle = cam.handle
    ready, stop = threading.Condition(), threading.Event()

    def capture():
        while not stop.is_set():
            code = sdk.Py_Lentix_captureImage(handle)
            if code == sdk.USB_CAMERA_USB_TASK_ERROR:
                break
            with ready:
                ready.notify()

    sdk.Py_Lentix_beginCaptureImage(handle)
    thread = threading.Thread(target=capture)
    thread.start()
    try:
        numbers = []
        start = time.thread_time_ns()
        for _ in range(count):
            with ready:
                while sdk.Py_Lentix_availableImage(handle) == 0:
                    ready.wait(0.25)
            code, view, cfg = sdk.Py_Lentix_readImage(handle)
            array = numpy.frombuffer(view, numpy.uint8).reshape(cfg["u32Height"], cfg["u32Width"])
            numbers.append(frame_number(array))
            array = None
            sdk.Py_Lentix_del(handle)
        return (time.thread_time_ns() - start) / count
    finally:
        stop.set()
        thread.join()
        sdk.Py_Lentix_endCaptureImage(handle)
        cam.close()


def package(serial, width, height, count):
    with lentix.open(serial=serial, width=width, height=height) as cam:
        with cam.stream() as frames:
            numbers = []
            start = time.thread_time_ns()
            for frame in frames:
                array = frame.array
                numbers.append(frame_number(array))
                if len(numbers) == count:
                    break
            cost = (time.thread_time_ns() - start) / count
    lost = numbers[-1] - numbers[0] + 1 - len(numbers)
    return cost, lost


def spread(costs_ns):
    """The median in microseconds, with the fastest and slowest round."""
    return "%.1f (%.1f-%.1f)" % (statistics.median(costs_ns) / 1e3, min(costs_ns) / 1e3,
                                 max(costs_ns) / 1e3)


def main():
    results = []
    with Testbed() as bed:
        for (width, height, bpp), count in SIZES:
            board = bed.add(kind="usb3", speed="super", width=width, height=height, bpp=bpp,
                            fps=1000)
            bare_ns, package_ns, lost = [], [], 0
            for _ in range(ROUNDS):  # in turns; the median of each side
                bare_ns.append(bare(board.serial_hex, width, height, count))
                cost, missed = package(board.serial_hex, width, height, count)
                package_ns.append(cost)
                lost += missed
            size = "%dx%dx%d" % (width, height, bpp)
            results.append((size, package_ns, bare_ns, lost))
    for size, p, b, lost in results:
        print("python_stream %s package_us %s bare_us %s lost %d" % (size, spread(p), spread(b),
                                                                     lost))
    for size, p, b, _ in results:
        print("ratio python_stream %s %.2f" % (size, statistics.median(p) / statistics.median(b)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
