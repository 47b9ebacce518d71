"""The package's board facts, registers, user data, controls, single and
triggered frames, and closed cameras, against in-process virtual boards."""
import json
import time

import pytest

import lentix
import lentix_vboard
from access_fix import c_access_fix
from time_scale import scaled

W, H = 64, 48
EXPOSURE = {"name": "exposure", "func": "set_exposure", "min": 1, "max": 65535, "default": 500,
            "code": "function set_exposure(v) return writeReg(0x3012, v) end"}
BROKEN = {"name": "gain", "min": 0, "max": 10, "code": "function gain(v) error('no gain') end"}


def test_boards_lists_the_facts_of_each_board(lentix_testbed):
    lentix_testbed.add(kind="usb2", serial="4c5801", fw=0x0314, cpld=40, cpld_date="21-06-06")
    lentix_testbed.add(kind="usb3", speed="super", serial="4c5802", fw=0x0313, cpld="none")
    lentix_testbed.add(kind="usb2", serial="4c5803", access="denied")
    found = {b.serial: b for b in lentix.boards() if b.serial}
    usb2 = found["4c58010000000000" + "0" * 16]
    assert (usb2.usb_type, usb2.firmware, usb2.cpld_version, usb2.cpld_date, usb2.trigger) == \
        ("USB_2", "3.20", 40, "2021-06-06", True)
    usb3 = found["4c58020000000000" + "0" * 16]
    assert (usb3.usb_type, usb3.firmware, usb3.cpld_version, usb3.trigger) == \
        ("USB_3", "3.19", None, False)
    denied = [b for b in lentix.boards() if b.serial is None]
    assert len(denied) == 1 and isinstance(denied[0].error, lentix.AccessDeniedError)


def test_a_listed_board_without_access_raises_access_denied_with_the_remedy(lentix_testbed):
    board = lentix_testbed.add(kind="usb2", access="denied")
    index = [b.index for b in lentix.boards() if b.serial is None][0]
    with pytest.raises(PermissionError) as info:
        lentix.open(index, width=W, height=H)
    assert isinstance(info.value, lentix.AccessDeniedError)
    assert info.value.name == "USB_CAMERA_USB_CREATE_ERROR"
    assert "udev" in str(info.value) and "plugdev" in str(info.value)
    board.set_access_denied(False)
    lentix.open(index, width=W, height=H).close()


def test_a_refused_board_names_the_permission_fix_in_the_c_tools_words(lentix_testbed):
    lentix_testbed.add(kind="usb2", access="denied")
    rule, group = c_access_fix()
    listed = [b.error for b in lentix.boards() if b.serial is None]
    with pytest.raises(lentix.AccessDeniedError) as info:
        lentix.open(0, width=W, height=H)
    for error in (listed[0], info.value):
        assert error.remedy == rule + "; then " + group
        assert rule in str(error) and group in str(error)
        assert "refuses" in error.cause


def test_open_by_index_or_serial_and_the_missing_ones(lentix_testbed):
    board = lentix_testbed.add(kind="usb2", serial="4c5811")
    with lentix.open(serial="4c5811", width=W, height=H) as cam:
        assert cam.serial == board.serial_hex and cam.usb_type == "USB_2"
    with pytest.raises(lentix.BoardNotFoundError, match="serial 4c5812"):
        lentix.open(serial="4c5812", width=W, height=H)
    with pytest.raises(lentix.BoardNotFoundError, match="no board at index 7"):
        lentix.open(7, width=W, height=H)


@pytest.mark.parametrize("mode,register,value", [("16_16", 0x3012, 0xBEEF), ("8_8", 0x12, 0x5A),
                                                 ("16_8", 0x3000, 0x7F),
                                                 # other spellings (lentix.vocabulary)
                                                 ("16-16", 0x3012, 0xBEEF), ("8-8", 0x12, 0x5A)])
def test_sensor_registers_in_the_configured_widths(lentix_testbed, mode, register, value):
    board = lentix_testbed.add(kind="usb2")
    with lentix.open(serial=board.serial_hex, width=W, height=H, i2c_mode=mode) as cam:
        cam.sensor[register] = value
        assert board.sensor_reg(register) == value
        board.set_sensor_reg(register, value ^ 0x11)
        assert cam.sensor[register] == value ^ 0x11
        bits = cam.sensor.address_bits
        with pytest.raises(ValueError, match="register"):
            cam.sensor[1 << bits]
        with pytest.raises(ValueError, match="value"):
            cam.sensor[register] = 1 << cam.sensor.value_bits
        with pytest.raises(TypeError, match="register"):
            cam.sensor["0x3000"]
        assert cam.cpld[0] == 40  # the virtual board's CPLD version


def test_a_register_read_that_the_board_refuses_raises_its_named_code(lentix_testbed):
    board = lentix_testbed.add(kind="usb3", speed="super", fw=0x0314)
    with lentix.open(serial=board.serial_hex, width=W, height=H, i2c_mode="16_32") as cam:
        board.set_i2c_status(7)
        with pytest.raises(lentix.LentixError) as info:
            cam.sensor[0x3000]
        assert info.value.name == "USB_CAMERA_I2C_NACK_ERROR"


def test_user_data_by_slices_in_pieces_the_board_takes(lentix_testbed):
    board = lentix_testbed.add(kind="usb2", serial="4c58aa")
    with lentix.open(serial=board.serial_hex, width=W, height=H) as cam:
        data = bytes(range(100))
        cam.user_data[10:110] = data
        assert board.user_data(10, 100) == data
        assert cam.user_data[10:110] == data
        assert cam.user_data[1008:] == board.serial
        assert cam.user_data[-16:] == board.serial and cam.user_data[10] == 0
        cam.user_data[5] = 0xA5
        assert board.user_data(5, 1) == b"\xa5"
        with pytest.raises(ValueError, match="value"):
            cam.user_data[0:4] = b"abc"
        with pytest.raises(IndexError):
            cam.user_data[1024]


def test_controls_from_dicts_and_from_a_file(lentix_testbed, tmp_path):
    board = lentix_testbed.add(kind="usb2")
    with lentix.open(serial=board.serial_hex, width=W, height=H, controls=[EXPOSURE]) as cam:
        assert cam.controls["exposure"] == 500
        cam.controls["exposure"] = 1200
        assert board.sensor_reg(0x3012) == 1200 and cam.controls["exposure"] == 1200
        with pytest.raises(ValueError, match="exposure"):
            cam.controls["exposure"] = 0
        with pytest.raises(KeyError, match="no control 'gain'"):
            cam.controls["gain"] = 1
        path = tmp_path / "controls.json"
        path.write_text(json.dumps([EXPOSURE, BROKEN]))
        cam.controls.load(str(path))
        assert list(cam.controls) == ["exposure", "gain"]
        with pytest.raises(lentix.ControlError, match="gain"):
            cam.controls["gain"] = 3
        cam.controls["exposure"] = 77
        assert board.sensor_reg(0x3012) == 77


def test_a_script_that_does_not_load_raises(lentix_testbed):
    board = lentix_testbed.add(kind="usb2")
    with lentix.open(serial=board.serial_hex, width=W, height=H) as cam:
        with pytest.raises(lentix.ControlError, match="1 of 1"):
            cam.controls.load([{"name": "x", "min": 0, "max": 1, "code": "function x("}])


def test_snap_in_continuous_and_in_trigger_mode(lentix_testbed):
    board = lentix_testbed.add(kind="usb2", width=W, height=H, fps=100)
    with lentix.open(serial=board.serial_hex, width=W, height=H) as cam:
        frame = cam.snap()
        n = int.from_bytes(bytes(frame.data[:4]), "little")
        assert bytes(frame.data) == lentix_vboard.pattern_frame(n, W * H)
        assert frame.array.shape == (H, W)
        second = cam.snap(timeout=scaled(2))
        assert frame.released and not second.released
        assert cam.trigger_supported
        cam.trigger_mode(True)
        with pytest.raises(RuntimeError, match="trigger mode"):
            cam.stream().start()
        cam.soft_trigger()
        triggered = cam.snap(timeout=scaled(3))
        assert triggered.array.shape == (H, W)
        with pytest.raises(lentix.FrameTimeoutError):
            cam.snap(timeout=0.2)  # no trigger came
        cam.trigger_mode(False)


@pytest.mark.parametrize("mode", ["trigger", "continuous"])
def test_each_snap_waits_its_own_timeout_and_names_it(lentix_testbed, mode):
    # The first snap waits long; a later one that gets no frame must give up
    # at its own, shorter time-out, not at the first one's.
    board = lentix_testbed.add(kind="usb2", width=W, height=H, fps=100)
    with lentix.open(serial=board.serial_hex, width=W, height=H) as cam:
        if mode == "trigger":
            cam.trigger_mode(True)
            cam.soft_trigger()
        cam.snap(timeout=scaled(60))
        if mode == "continuous":
            cam.cpld[8] = 0x81  # armed behind the camera's back: no frames come
            cam.cpld[8] = 0x80
        started = time.monotonic()
        with pytest.raises(lentix.FrameTimeoutError) as info:
            cam.snap(timeout=0.3)
        assert time.monotonic() - started < scaled(30)  # far below the first call's 60 s
        text = str(info.value)
        assert "no frame within 0.3 s" in text and "300 ms" in text, text
        assert "5000" not in text and "60000" not in text, text
        assert info.value.name in ("USB_CAMERA_USB_TIMEOUT_ERROR", "USB_CAMERA_READ_EMPTY_ERROR")
        if mode == "trigger":
            assert "trigger" in info.value.cause, text
        with pytest.raises(lentix.FrameTimeoutError, match="no frame within 0.25 s"):
            cam.snap(timeout=0.25)


def test_a_board_without_trigger_says_so(lentix_testbed):
    board = lentix_testbed.add(kind="usb3", speed="super")
    with lentix.open(serial=board.serial_hex, width=W, height=H) as cam:
        assert not cam.trigger_supported
        with pytest.raises(lentix.LentixError) as info:
            cam.trigger_mode(True)
        assert info.value.name == "USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR"


def test_a_closed_camera_raises_everywhere(lentix_testbed):
    board = lentix_testbed.add(kind="usb2", width=W, height=H, fps=100)
    cam = lentix.open(serial=board.serial_hex, width=W, height=H)
    frame = cam.snap()
    cam.close()
    cam.close()
    assert cam.closed and frame.released
    for use in (lambda: cam.snap(), lambda: cam.stream(), lambda: cam.sensor[0x3000],
                lambda: cam.user_data[0:4], lambda: cam.firmware, lambda: cam.soft_trigger(),
                lambda: cam.controls.load([]), lambda: cam.config):
        with pytest.raises(lentix.CameraClosedError):
            use()
    with pytest.raises(lentix.FrameReleasedError):
        frame.array


def test_the_testbed_closes_cameras_left_open(lentix_testbed):
    board = lentix_testbed.add(kind="usb2", width=W, height=H, fps=100)
    cam = lentix.open(serial=board.serial_hex, width=W, height=H)
    frames = cam.stream()
    frames.start()
    lentix_testbed.close()
    assert cam.closed and not frames.running


DEVICE_TO_HOST = 0x80


def test_the_cplds_facts_are_the_librarys_and_write_nothing_to_the_board(lentix_testbed):
    # The facts come from the library, once per open: taking them writes no
    # CPLD register (no request from the host to the board), and taking them
    # again asks the board nothing more.
    board = lentix_testbed.add(kind="usb2", serial="4c5821", fw=0x0314, cpld=40,
                               cpld_date="21-06-06")
    with lentix.open(serial=board.serial_hex, width=W, height=H) as cam:
        board.clear_controls()
        assert (cam.cpld_version, cam.cpld_date, cam.trigger_supported) == \
            (40, "2021-06-06", True)
        sent = board.controls(vendor_only=True)
        assert [c for c in sent if not c.bmRequestType & DEVICE_TO_HOST] == []
        board.clear_controls()
        assert (cam.cpld_version, cam.cpld_date, cam.trigger_supported) == \
            (40, "2021-06-06", True)
        assert board.controls(vendor_only=True) == []
