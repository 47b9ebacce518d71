"""The usbfs memory limit from Python: two cameras at transfer level 128 do
not fit under the default 16 MiB, and the one that does not fit says so with
USB_CAMERA_USB_TASK_ERROR and holds nothing; with the limit raised it begins.
A transfer that ends with a bus error halts the capture."""
import time

import pytest

import support
from time_scale import scaled

STREAM = ",width=64,height=48,fps=200"


def opened(sdk, board, **cfg):
    end = time.monotonic() + scaled(5)
    while True:
        count, indexes, serials = sdk.Py_Lentix_scan()
        listed = [bytes(s) for s in serials]
        if board.serial in listed:
            break
        assert time.monotonic() < end, "the board is not listed"
        time.sleep(0.01)
    code, handle, _ = sdk.Py_Lentix_open(support.config(**cfg), indexes[listed.index(board.serial)])
    assert code == sdk.USB_CAMERA_NO_ERROR
    return handle


@pytest.fixture(scope="module")
def pair(testbed):
    return [testbed.add("kind=usb2,serial=4c585553424653000000000000000001,fps=1" + STREAM),
            testbed.add("kind=usb2,serial=4c585553424653000000000000000002,fps=1" + STREAM)]


def test_second_camera_at_level_128_does_not_fit_until_the_limit_is_raised(sdk, testbed, pair):
    import lentix_vboard
    assert testbed.usbfs_memory_used == 0
    first, second = (opened(sdk, b, u32TransLvl=128) for b in pair)
    # The boards wait a while before their first frame: a filled transfer
    # would give its memory back and make room by chance.
    for board in pair:
        board.inject_fault(lentix_vboard.PAUSE, 2000)
    assert sdk.Py_Lentix_beginCaptureImage(first) == sdk.USB_CAMERA_NO_ERROR
    held = testbed.usbfs_memory_used
    assert held >= 32 * 262144
    assert sdk.Py_Lentix_beginCaptureImage(second) == sdk.USB_CAMERA_USB_TASK_ERROR
    assert testbed.usbfs_memory_used == held          # nothing of the second in flight
    testbed.set_usbfs_memory_limit(64 << 20)
    assert sdk.Py_Lentix_beginCaptureImage(second) == sdk.USB_CAMERA_NO_ERROR
    for handle in (first, second):
        sdk.Py_Lentix_endCaptureImage(handle)
        sdk.Py_Lentix_close(handle)
    assert testbed.usbfs_memory_used == 0
    testbed.set_usbfs_memory_limit(lentix_vboard.DEFAULT_USBFS_MEMORY_LIMIT)


def test_failed_transfer_halts_the_capture(sdk, testbed, pair):
    import lentix_vboard
    board = pair[0]
    board.set_stream(64, 48, 1, "raw", 200)
    handle = opened(sdk, board)
    assert sdk.Py_Lentix_beginCaptureImage(handle) == sdk.USB_CAMERA_NO_ERROR
    board.inject_fault(lentix_vboard.FAIL_TRANSFER, 1)
    results = set()
    for _ in range(2000):
        rc = sdk.Py_Lentix_captureImage(handle)
        results.add(rc)
        if rc == sdk.USB_CAMERA_USB_TASK_ERROR:
            break
    assert sdk.USB_CAMERA_USB_TASK_ERROR in results
    sdk.Py_Lentix_endCaptureImage(handle)
    sdk.Py_Lentix_close(handle)
