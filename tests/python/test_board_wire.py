"""What the module's calls put on the wire of a virtual board, and that the
interpreter lock is released while a call waits on the board."""
import threading

import pytest

from time_scale import wait_for

OUT, IN = 0x40, 0xC0


@pytest.fixture(scope="module")
def board(testbed):
    return testbed.add("kind=usb2,serial=4c585749524500000000000000000001,fw=0x0314")


@pytest.fixture(scope="module")
def other(testbed):
    return testbed.add("kind=usb2,serial=4c585749524500000000000000000002,fw=0x0314")


@pytest.fixture
def handle(board, open_vboard):
    yield open_vboard(board)
    board.clear_faults()


def vendor(board):
    return [(c.bmRequestType, c.bRequest, c.wValue, c.wIndex, c.wLength, c.data_out)
            for c in board.controls(vendor_only=True)]


# (call, the one vendor request it sends: type, request, value, index, length, data out)
REQUESTS = [
    (lambda s, h: s.Py_Lentix_writeReg_8_8(h, 0x46, 3, 0x40),
     (OUT, 0xD7, 0x4600, 0x0300, 1, b"\x40")),
    (lambda s, h: s.Py_Lentix_writeReg_16_16(h, 0x30, 0x0102, 0x1234),
     (OUT, 0xE1, 0x3000, 0x0102, 2, b"\x12\x34")),
    (lambda s, h: s.Py_Lentix_writeReg_16_16(h, 0x30, 0x0102, -1),
     (OUT, 0xE1, 0x3000, 0x0102, 2, b"\xff\xff")),
    # a float is truncated and a bool taken as its value where an int is declared
    (lambda s, h: s.Py_Lentix_writeReg_16_16(h, 0x30, 2.9, True),
     (OUT, 0xE1, 0x3000, 0x0002, 2, b"\x00\x01")),
    (lambda s, h: s.Py_Lentix_writeReg_16_32(h, 0x30, 0x10, 2**32 - 1),
     (OUT, 0xE5, 0x3000, 0x0010, 4, b"\xff\xff\xff\xff")),
    (lambda s, h: s.Py_Lentix_readReg_8_8(h, 0x1AB, 0x1234),
     (IN, 0xD6, 0xAB00, 0x3400, 2, b"")),
    (lambda s, h: s.Py_Lentix_readReg_16_32(h, -1, -1),
     (IN, 0xE6, 0xFF00, 0xFFFF, 5, b"")),
    (lambda s, h: s.Py_Lentix_writeSensorReg(h, 0x3012, 0x55),
     (OUT, 0xE1, 0x3000, 0x3012, 2, b"\x00\x55")),
    (lambda s, h: s.Py_Lentix_readSensorReg(h, -1),
     (IN, 0xE2, 0x3000, 0xFFFF, 3, b"")),
    (lambda s, h: s.Py_Lentix_writeUserData(h, 1000, 4, [1, 2]),
     (OUT, 0xF8, 0x1C00 + 1000, 4 * 256, 4, b"\x01\x02\x00\x00")),
    (lambda s, h: s.Py_Lentix_writeUserData(h, 10, 0, [1]),
     (OUT, 0xF8, 0x1C00 + 10, 0, 0, b"")),
    (lambda s, h: s.Py_Lentix_readUserData(h, 65536 + 8, 256 + 4),
     (IN, 0xF7, 0x1C00 + 8, 4 * 256, 4, b"")),
    (lambda s, h: s.Py_Lentix_setboardConfig(h, 0x1A5, 0x12345, 7, 3, [9]),
     (OUT, 0xA5, 0x2345, 7, 3, b"\x09\x00\x00")),
    (lambda s, h: s.Py_Lentix_setboardConfig(h, 0x30, 1, 2, 65536 + 2, b"\x05\x06"),
     (OUT, 0x30, 1, 2, 2, b"\x05\x06")),
    (lambda s, h: s.Py_Lentix_getboardConfig(h, 0x20, 1, 2, 4),
     (IN, 0x20, 1, 2, 4, b"")),
]


@pytest.mark.parametrize("call,sent", REQUESTS)
def test_one_request_on_the_wire(sdk, board, handle, call, sent):
    call(sdk, handle)
    assert vendor(board) == [sent]


@pytest.mark.parametrize("call,exception", [
    (lambda s, h: s.Py_Lentix_readUserData(h, 0, 33), None),      # refused by the library
    (lambda s, h: s.Py_Lentix_writeUserData(h, 0, 2, [1, 256]), OverflowError),
    (lambda s, h: s.Py_Lentix_writeReg_16_16(h, 0x30, 0, 2**31), OverflowError),
    (lambda s, h: s.Py_Lentix_setboardConfig(h, 1, 2, 3, 1, ["x"]), TypeError),
    (lambda s, h: s.Py_Lentix_readSensorReg(h, None), TypeError),
    (lambda s, h: s.Py_Lentix_setCamCfg(h, {"u32CameraType": 0}), KeyError),
])
def test_nothing_on_the_wire(sdk, board, handle, call, exception):
    if exception is None:
        call(sdk, handle)
    else:
        with pytest.raises(exception):
            call(sdk, handle)
    assert vendor(board) == []


def test_a_control_set_reaches_only_its_own_board(sdk, board, other, open_vboard):
    import support
    first, second = open_vboard(board), open_vboard(other)
    board.clear_controls()  # the second open's scan read this board's serial
    array = support.control_array(("poke", 0, 100, "function poke(v) writeReg(0x10, v) end"))
    for h in (first, second):
        sdk.Py_Lentix_registerCtrls(h, support.ctypes.pointer(array[0]), 1)
    assert sdk.Py_Lentix_setCtrl(second, "poke", 500) == 0
    assert other.sensor_reg(0x10) == 100          # clamped to the record's range
    assert board.sensor_reg(0x10) != 100
    assert vendor(board) == []


def wait_pending(board, request):
    return bool(wait_for(lambda: any(c.pending for c in board.controls(request=request)), 5,
                         poll=0.001))


# Calls that release the lock, each made to wait on a request that the board
# never answers (the library gives up after its 1000 ms time-out).
WAITING_CALLS = [
    ("readUserData", 0xF7, lambda s, h: s.Py_Lentix_readUserData(h, 0, 4)),
    ("writeUserData", 0xF8, lambda s, h: s.Py_Lentix_writeUserData(h, 0, 4, [1, 2, 3, 4])),
    ("readReg_16_16", 0xE2, lambda s, h: s.Py_Lentix_readReg_16_16(h, 0x30, 0)),
    ("getboardConfig", 0x55, lambda s, h: s.Py_Lentix_getboardConfig(h, 0x55, 0, 0, 2)),
]


@pytest.mark.parametrize("name,code,call", WAITING_CALLS, ids=[c[0] for c in WAITING_CALLS])
def test_the_lock_is_released_while_the_board_is_waited_for(sdk, board, handle, name, code, call):
    request = code
    board.hang_request(request)
    results = []
    waiter = threading.Thread(target=lambda: results.append(call(sdk, handle)))
    waiter.start()
    # This thread runs Python code while the other is inside the C call:
    # the request is seen pending, and still pending afterwards.
    assert wait_pending(board, request)
    ran_meanwhile = sum(range(1000))
    still_waiting = any(c.pending for c in board.controls(request=request))
    waiter.join()
    assert still_waiting and ran_meanwhile == 499500
    result = results[0][0] if isinstance(results[0], tuple) else results[0]
    assert result == sdk.USB_CAMERA_VR_COMMAND_ERROR
