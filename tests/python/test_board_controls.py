"""Controls whose Lua scripts reach a virtual board."""
import ctypes

import pytest

import support

libc = ctypes.CDLL(None)

SCRIPTS = [
    ("exposure", 1, 1000, "function exposure(v) writeReg(0x3012, v) end"),
    ("mirror", 0, 255, """
function mirror(v)
    local status, value = readReg(0x20)
    writeReg(0x22, value + v)
end"""),
    ("send", 0, 65535, "function send(v) SendVR(0xA7, v, 3, 2, {1, 2}) end"),
    ("peek", 0, 1000, """
function peek(v)
    local t = {0, 0}
    GetVR(0xF7, 0x1C00 + v, 2 * 256, 2, t)
    writeReg(0x24, t[1] * 256 + t[2])
end"""),
    ("strict", 0, 255, """
function strict(v)
    local status = writeReg(0x10, v)
    if status ~= 0 then error("write status " .. status) end
end"""),
]


@pytest.fixture(scope="module")
def board(testbed):
    return testbed.add("kind=usb2,serial=4c584354524c00000000000000000001")


@pytest.fixture
def handle(sdk, board, open_vboard):
    h = open_vboard(board)
    array = support.control_array(*SCRIPTS)
    assert sdk.Py_Lentix_registerCtrls(h, ctypes.pointer(array[0]), len(array)) == 0
    yield h
    board.clear_faults()
    del array  # kept alive while registered


def test_write_reg_reaches_the_sensor_clamped(sdk, board, handle):
    for value, expected in ((640, 640), (5000, 1000), (-3, 1)):
        assert sdk.Py_Lentix_setCtrl(handle, "exposure", value) == 0
        assert board.sensor_reg(0x3012) == expected


def test_read_reg_reads_the_sensor(sdk, board, handle):
    board.set_sensor_reg(0x20, 0x1200)
    assert sdk.Py_Lentix_setCtrl(handle, "mirror", 0x34) == 0
    assert board.sensor_reg(0x22) == 0x1234


def test_send_vr_sends_a_vendor_request(sdk, board, handle):
    board.clear_controls()
    assert sdk.Py_Lentix_setCtrl(handle, "send", 0x1234) == 0
    sent = [(c.bmRequestType, c.bRequest, c.wValue, c.wIndex, c.wLength, c.data_out)
            for c in board.controls(request=0xA7)]
    assert sent == [(0x40, 0xA7, 0x1234, 3, 2, b"\x01\x02")]


def test_get_vr_brings_the_board_bytes_into_the_script(sdk, board, handle):
    board.set_user_data(300, b"\xab\xcd")
    assert sdk.Py_Lentix_setCtrl(handle, "peek", 300) == 0
    assert board.sensor_reg(0x24) == 0xABCD


def test_a_failing_board_call_shows_in_the_result(sdk, board, handle, capfd):
    board.stall_request(0xE1)
    assert sdk.Py_Lentix_setCtrl(handle, "strict", 1) == -1
    libc.fflush(None)
    assert "write status %s" % float(sdk.USB_CAMERA_VR_COMMAND_ERROR) in capfd.readouterr().out
