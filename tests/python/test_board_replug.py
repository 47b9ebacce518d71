"""Pulling the cable and putting it back: a Python program that lost its
board sees the capture end, closes, finds the board again under a new device
node, opens it and streams whole frames."""
import time

import numpy

import support
from time_scale import scaled

STREAM = ",width=64,height=48,fps=200"


def find(sdk, board, limit_s=5.0):
    """The scan index of the board, once the scan lists it."""
    end = time.monotonic() + scaled(limit_s)
    while time.monotonic() < end:
        count, indexes, serials = sdk.Py_Lentix_scan()
        listed = [bytes(s) for s in serials]
        if board.serial in listed:
            return indexes[listed.index(board.serial)]
        time.sleep(0.01)
    raise AssertionError("the board is not listed")


def frames(sdk, handle, n):
    """n frames, each checked byte for byte; stops early when the capture ends."""
    numbers = []
    for _ in range(5000):
        if len(numbers) >= n:
            break
        if sdk.Py_Lentix_captureImage(handle) == sdk.USB_CAMERA_USB_TASK_ERROR:
            break
        while sdk.Py_Lentix_availableImage(handle) > 0:
            code, view, cfg = sdk.Py_Lentix_readImage(handle)
            assert code == sdk.USB_CAMERA_NO_ERROR
            k = support.frame_number(view)
            assert (numpy.frombuffer(view, numpy.uint8) == support.pattern(k, 64 * 48)).all()
            numbers.append(k)
            sdk.Py_Lentix_del(handle)
    return numbers


def test_lost_board_is_found_opened_and_streams_again(sdk, testbed):
    board = testbed.add("kind=usb2,serial=4c585245504c55470000000000000001" + STREAM)
    code, handle, cfg = sdk.Py_Lentix_open(support.config(), find(sdk, board))
    assert code == sdk.USB_CAMERA_NO_ERROR
    assert sdk.Py_Lentix_beginCaptureImage(handle) == sdk.USB_CAMERA_NO_ERROR
    assert len(frames(sdk, handle, 3)) == 3

    node = board.devnode
    board.unplug()
    frames(sdk, handle, 10 ** 6)                   # returns once the capture has ended
    assert sdk.Py_Lentix_captureImage(handle) == sdk.USB_CAMERA_USB_TASK_ERROR
    sdk.Py_Lentix_endCaptureImage(handle)
    sdk.Py_Lentix_close(handle)

    board.plug()
    assert board.plugged and board.devnode != node
    code, handle, cfg = sdk.Py_Lentix_open(support.config(), find(sdk, board))
    assert code == sdk.USB_CAMERA_NO_ERROR
    assert sdk.Py_Lentix_beginCaptureImage(handle) == sdk.USB_CAMERA_NO_ERROR
    numbers = frames(sdk, handle, 5)
    assert len(numbers) == 5 and numbers == list(range(numbers[0], numbers[0] + 5))
    sdk.Py_Lentix_endCaptureImage(handle)
    sdk.Py_Lentix_close(handle)
