"""Per-frame cost of the lentix package's stream against a bare loop over
the module, in one run, through a virtual board at its full rate (the link's).

    LD_PRELOAD=<vboard preloads> PYTHONPATH=<build>/c_source python3 python_stream_bench.py

The bare loop is what a program writes on the exact surface: a thread that
calls Py_Lentix_captureImage and signals a condition per frame, and a loop of
Py_Lentix_availableImage, Py_Lentix_readImage, numpy.frombuffer and
Py_Lentix_del. The package's loop is `for frame in frames: frame.array`.
Both wait for frames by blocking, so the reading thread's CPU time per frame
(time.thread_time_ns) is its cost. Prints per size
    python_stream <WxHxB> package_us <us> bare_us <us> lost <n>
    ratio python_stream <WxHxB> <package / bare>
"""
import sys
import threading
import time

import numpy

import lentix
import LentixSDK as sdk
from lentix.testing import Testbed

SIZES = [((640, 480, 1), 600), ((4208, 3120, 1), 40)]
ROUNDS = 3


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
        start = time.thread_time_ns()
        for _ in range(count):
            with ready:
                while sdk.Py_Lentix_availableImage(handle) == 0:
                    ready.wait(0.25)
            code, view, cfg = sdk.Py_Lentix_readImage(handle)
            array = numpy.frombuffer(view, numpy.uint8).reshape(cfg["u32Height"], cfg["u32Width"])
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
                numbers.append(int(array[0, 0]) | int(array[0, 1]) << 8 | int(array[0, 2]) << 16)
                if len(numbers) == count:
                    break
            cost = (time.thread_time_ns() - start) / count
    lost = numbers[-1] - numbers[0] + 1 - len(numbers)
    return cost, lost


def main():
    results = []
    with Testbed() as bed:
        for (width, height, bpp), count in SIZES:
            board = bed.add(kind="usb3", speed="super", width=width, height=height, bpp=bpp,
                            fps=1000)
            bare_ns, package_ns, lost = [], [], 0
            for _ in range(ROUNDS):  # in turns, the fastest of each
                bare_ns.append(bare(board.serial_hex, width, height, count))
                cost, missed = package(board.serial_hex, width, height, count)
                package_ns.append(cost)
                lost += missed
            size = "%dx%dx%d" % (width, height, bpp)
            results.append((size, min(package_ns), min(bare_ns), lost))
    for size, p, b, lost in results:
        print("python_stream %s package_us %.1f bare_us %.1f lost %d" % (size, p / 1e3, b / 1e3,
                                                                         lost))
    for size, p, b, _ in results:
        print("ratio python_stream %s %.2f" % (size, p / b))
    return 0


if __name__ == "__main__":
    sys.exit(main())
