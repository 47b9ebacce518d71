"""Frame views of a configuration whose frames pass 4 GiB, against a virtual
board: setCamCfg takes such a configuration over and keeps the old slots when
it refuses 32-bit registers (firmware 3.19), and with force read the board's
frames are delivered cut to those slots. A frame length computed in 32 bits
would wrap to a few bytes."""
import numpy
import pytest

import support

WIDTH, HEIGHT = 512, 512  # 256 KiB slots, raw, one byte per pixel
SLOT = WIDTH * HEIGHT


@pytest.fixture(scope="module")
def board(testbed):
    return testbed.add("kind=usb2,serial=4c5841424953495a4500000000000001,fw=0x0313,"
                       "width=%d,height=%d,fps=60" % (WIDTH, HEIGHT))


# Each frame length is 2^32 + 128 KiB, which cut to 32 bits is 128 KiB, half a slot.
HUGE = [
    dict(u32Width=32768, u32Height=32769, u8PixelBytes=2, emImageFmtMode=5),  # RAW_D
    dict(u32Width=49152, u32Height=43692, u8PixelBytes=1, emImageFmtMode=2),  # YUV
]


@pytest.mark.parametrize("huge", HUGE, ids=["RAW_D", "YUV"])
def test_view_of_a_frame_past_4_gib_covers_its_slot(sdk, board, open_vboard, huge):
    handle = open_vboard(board, u32Width=WIDTH, u32Height=HEIGHT)
    cfg = support.config(emI2cMode=sdk.I2C_MODE_16_32, **huge)
    assert sdk.Py_Lentix_setCamCfg(handle, cfg) == sdk.USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR
    sdk.Py_Lentix_enableForceRead(handle)
    assert sdk.Py_Lentix_beginCaptureImage(handle) == sdk.USB_CAMERA_NO_ERROR
    try:
        for _ in range(400):
            if sdk.Py_Lentix_availableImage(handle):
                break
            sdk.Py_Lentix_captureImage(handle)
        code, view, frame = sdk.Py_Lentix_readImage(handle)
        assert code == sdk.USB_CAMERA_NO_ERROR
        assert (frame["u32Width"], frame["u32Height"]) == (huge["u32Width"], huge["u32Height"])
        assert frame["u32Size"] == SLOT
        assert len(view) == SLOT
        n = support.frame_number(view)
        assert (numpy.frombuffer(view, numpy.uint8) == support.pattern(n, SLOT)).all()
    finally:
        sdk.Py_Lentix_disableForceRead(handle)
        sdk.Py_Lentix_endCaptureImage(handle)
