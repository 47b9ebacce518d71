"""Nothing stays behind: many read, write and view cycles against a virtual
board leave the interpreter's and the C heap's allocations where they were."""
import ctypes
import gc
import tracemalloc

import numpy
import pytest

import support

WIDTH, HEIGHT = 320, 240
SLOT = WIDTH * HEIGHT  # raw, one byte per pixel: a multiple of 1024


class Mallinfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks",
                 "uordblks", "fordblks", "keepcost")]


def heap_in_use():
    """Bytes the C heap has handed out: AddressSanitizer's count in the
    sanitizer build, the C library's otherwise."""
    process = ctypes.CDLL(None)
    try:
        count = process.__sanitizer_get_current_allocated_bytes
    except AttributeError:
        process.mallinfo2.restype = Mallinfo2
        info = process.mallinfo2()
        return info.uordblks + info.hblkhd
    count.restype = ctypes.c_size_t
    return count()


@pytest.fixture(scope="module")
def board(testbed):
    return testbed.add("kind=usb2,serial=4c584d454d00000000000000000001,width=%d,height=%d,fps=200"
                       % (WIDTH, HEIGHT))


def measured(cycle, rounds):
    """Growth of (interpreter allocations, C heap) over `rounds` cycles after a warm-up."""
    for _ in range(3):
        cycle()
    gc.collect()
    tracemalloc.start()
    python_before, heap_before = tracemalloc.get_traced_memory()[0], heap_in_use()
    for _ in range(rounds):
        cycle()
    gc.collect()
    python_after, heap_after = tracemalloc.get_traced_memory()[0], heap_in_use()
    tracemalloc.stop()
    return python_after - python_before, heap_after - heap_before


def test_byte_views_leave_nothing(sdk, board, open_vboard):
    handle = open_vboard(board, u32Width=WIDTH, u32Height=HEIGHT)

    def cycle():
        board.clear_controls()  # the board's own record of requests lives in this heap too
        for _ in range(10):
            code, view = sdk.Py_Lentix_readUserData(handle, 0, 32)
            sdk.Py_Lentix_writeUserData(handle, 0, 16, list(view[:8]))  # padded to 16
            code, view = sdk.Py_Lentix_getboardConfig(handle, 0x42, 0, 0, 64)
            sdk.Py_Lentix_setboardConfig(handle, 0x43, 0, 0, 8, b"\x01")
            sdk.Py_Lentix_readSensorReg(handle, 0x10)
            sdk.Py_Lentix_getSensorCfg(handle)

    python_growth, heap_growth = measured(cycle, 30)
    assert python_growth < 16 * 1024
    assert heap_growth < 64 * 1024


def test_frame_views_leave_nothing(sdk, board, open_vboard):
    cfg = support.config(u32Width=WIDTH, u32Height=HEIGHT)
    handle = open_vboard(board, u32Width=WIDTH, u32Height=HEIGHT)

    def cycle():
        board.clear_controls()
        assert sdk.Py_Lentix_beginCaptureImage(handle) == 0
        kept = None
        for _ in range(50):
            sdk.Py_Lentix_captureImage(handle)
            if sdk.Py_Lentix_availableImage(handle) >= 3:
                break
        for _ in range(3):
            code, view, frame = sdk.Py_Lentix_readImage(handle)
            image = numpy.frombuffer(view, numpy.uint8).reshape(HEIGHT, WIDTH)
            assert image.shape == (HEIGHT, WIDTH)
            kept = view  # one view outlives the store's buffers
            sdk.Py_Lentix_del(handle)
        sdk.Py_Lentix_endCaptureImage(handle)
        # new buffers for the store; the kept view holds the old one alive
        assert sdk.Py_Lentix_setCamCfg(handle, cfg) == 0
        assert len(kept) == SLOT and kept[0] == kept[0]

    python_growth, heap_growth = measured(cycle, 20)
    assert python_growth < 16 * 1024
    # a buffer held on to for each round would be SLOT bytes a round
    assert heap_growth < 2 * SLOT
