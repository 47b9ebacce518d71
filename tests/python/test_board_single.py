"""Single frames, trigger mode and force read against virtual boards."""
import numpy
import pytest

import support

STREAM = ",width=64,height=48,fps=200"
CONFIG_KEYS = support.OUTPUT_KEYS


@pytest.fixture(scope="module")
def boards(testbed):
    return {
        "usb2": testbed.add("kind=usb2,serial=4c5853494e474c450000000000000001" + STREAM),
        "usb3": testbed.add("kind=usb3,serial=4c5853494e474c450000000000000002" + STREAM),
        "old-cpld": testbed.add("kind=usb2,serial=4c5853494e474c450000000000000003,cpld=22"
                                + STREAM),
    }


def check_frame(view, cfg):
    assert list(cfg) == CONFIG_KEYS                     # no "u64Time"
    assert len(view) == 64 * 48 and view.readonly
    n = support.frame_number(view)
    assert (numpy.frombuffer(view, numpy.uint8) == support.pattern(n, 64 * 48)).all()
    return n


@pytest.mark.parametrize("call", [
    lambda sdk, h: sdk.Py_Lentix_getSingleFrame(h),
    lambda sdk, h: sdk.Py_Lentix_getSingleFrame(h, 3000),
    lambda sdk, h: sdk.Py_Lentix_getSingleFrame(h, time_out=0),   # no limit
], ids=["default", "positional", "keyword"])
def test_single_frame_in_continuous_mode(sdk, boards, open_vboard, call):
    handle = open_vboard(boards["usb3"])
    code, view, cfg = call(sdk, handle)
    assert code == sdk.USB_CAMERA_NO_ERROR
    check_frame(view, cfg)
    # the capture that the call began is ended again
    assert sdk.Py_Lentix_captureImage(handle) == sdk.USB_CAMERA_USB_TASK_ERROR


def test_trigger_mode(sdk, boards, open_vboard):
    board = boards["usb2"]
    handle = open_vboard(board)
    board.clear_cpld_writes()
    assert sdk.Py_Lentix_setMode(handle, sdk.EXTERNAL_TRIGGER_MODE) == sdk.USB_CAMERA_NO_ERROR
    assert board.cpld_writes(3) == [0xC0, 0x40] and board.cpld_writes(8) == [0x81, 0x80]
    numbers = []
    for fire in (lambda: sdk.Py_Lentix_softTrigger(handle), board.external_trigger,
                 lambda: sdk.Py_Lentix_softTrigger(handle)):
        assert fire() in (None, sdk.USB_CAMERA_NO_ERROR)
        code, view, cfg = sdk.Py_Lentix_getSingleFrame(handle, 3000)
        assert code == sdk.USB_CAMERA_NO_ERROR
        numbers.append(check_frame(view, cfg))
        assert sdk.Py_Lentix_availableImage(handle) == 1  # stays until the next single frame
        assert type(sdk.Py_Lentix_isFrameReady(handle)) is int
    assert numbers == sorted(set(numbers))
    board.clear_cpld_writes()
    assert sdk.Py_Lentix_setMode(handle, sdk.CONTINUOUS_MODE) == sdk.USB_CAMERA_NO_ERROR
    assert board.cpld_writes(8) == [0x00]


@pytest.mark.parametrize("which", ["usb3", "old-cpld"])
def test_boards_without_trigger_mode_refuse_it(sdk, boards, open_vboard, which):
    handle = open_vboard(boards[which])
    unsupported = sdk.USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR
    assert sdk.Py_Lentix_setMode(handle, sdk.EXTERNAL_TRIGGER_MODE) == unsupported
    assert sdk.Py_Lentix_softTrigger(handle) == unsupported
    assert sdk.Py_Lentix_isFrameReady(handle) == unsupported
    assert sdk.Py_Lentix_setMode(handle, 7) == sdk.USB_CAMERA_NO_ERROR  # any other: continuous


def test_force_read_delivers_a_short_frame(sdk, boards, open_vboard, testbed):
    import lentix_vboard
    board = boards["usb2"]
    handle = open_vboard(board)
    assert sdk.Py_Lentix_enableForceRead(handle) is None
    assert sdk.Py_Lentix_beginCaptureImage(handle) == sdk.USB_CAMERA_NO_ERROR
    try:
        board.inject_fault(lentix_vboard.SHORT_FRAME)
        codes = [sdk.Py_Lentix_captureImage(handle) for _ in range(40)]
        assert sdk.USB_CAMERA_DATA_LEN_ERROR in codes
        sizes = []
        while sdk.Py_Lentix_availableImage(handle):
            code, view, frame = sdk.Py_Lentix_readImage(handle)
            sizes.append(frame["u32Size"])
            assert len(view) == 64 * 48  # a raw frame's view has the configured length
            sdk.Py_Lentix_del(handle)
        assert 64 * 48 - 1 in sizes
    finally:
        assert sdk.Py_Lentix_disableForceRead(handle) is None
        sdk.Py_Lentix_endCaptureImage(handle)


def test_view_never_passes_a_slot_that_was_not_rebuilt(sdk, boards, open_vboard):
    # 16/32-bit registers on firmware 3.19 are refused: setCamCfg takes the
    # larger geometry over but keeps the 64 x 48 slots. With force read on,
    # the next frames are delivered cut to those slots, and their views must
    # stop at the slot's end, not at 640 x 480 (AddressSanitizer checks the
    # copy below reads nothing beyond it).
    board = boards["usb2"]
    board.firmware = 0x0313
    try:
        handle = open_vboard(board)
        cfg = support.config(u32Width=640, u32Height=480, emI2cMode=sdk.I2C_MODE_16_32)
        assert sdk.Py_Lentix_setCamCfg(handle, cfg) == sdk.USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR
        sdk.Py_Lentix_enableForceRead(handle)
        assert sdk.Py_Lentix_beginCaptureImage(handle) == sdk.USB_CAMERA_NO_ERROR
        capture_until(sdk, handle, 1)
        code, view, frame = sdk.Py_Lentix_readImage(handle)
        assert code == sdk.USB_CAMERA_NO_ERROR
        assert frame["u32Width"] == 640 and frame["u32Size"] == 64 * 48
        assert len(view) == 64 * 48  # the slot: 3072 bytes, a multiple of 1024
        n = support.frame_number(view)
        assert (numpy.frombuffer(bytes(view), numpy.uint8) == support.pattern(n, 64 * 48)).all()
        sdk.Py_Lentix_disableForceRead(handle)
        sdk.Py_Lentix_endCaptureImage(handle)
    finally:
        board.firmware = 0x0314


def capture_until(sdk, handle, frames):
    for _ in range(400):
        if sdk.Py_Lentix_availableImage(handle) >= frames:
            return
        sdk.Py_Lentix_captureImage(handle)
    raise AssertionError("the store never held %d frames" % frames)


@pytest.mark.parametrize("fmt", [7, 100, -1])
def test_a_format_outside_the_enumeration_is_kept_and_its_frames_forced(sdk, boards, open_vboard,
                                                                        fmt):
    # The value is taken over and reported back as given; its frames have no
    # length to match, so force read delivers them with the bytes received.
    handle = open_vboard(boards["usb2"], emImageFmtMode=fmt)
    assert sdk.Py_Lentix_getSensorCfg(handle)[1]["emImageFmtMode"] == fmt
    sdk.Py_Lentix_enableForceRead(handle)
    code, view, cfg = sdk.Py_Lentix_getSingleFrame(handle, 3000)
    assert code == sdk.USB_CAMERA_NO_ERROR
    assert cfg["emImageFmtMode"] == fmt and cfg["u32Size"] == 64 * 48
    assert len(view) == 64 * 48
    sdk.Py_Lentix_disableForceRead(handle)
