"""Listing, opening, configuring and closing virtual boards."""
import pytest

import support
from conftest import board_index


def test_scan_lists_both_boards_with_their_serials(sdk, vboards):
    count, indexes, serials = sdk.Py_Lentix_scan()
    assert count == len(vboards) == 2
    assert type(indexes) is list and type(serials) is list
    assert sorted(indexes) == [0, 1]
    for view in serials:
        assert isinstance(view, memoryview) and view.readonly and view.format == "B"
        assert len(view) == 16
    assert sorted(bytes(v) for v in serials) == sorted(b["serial_bytes"] for b in vboards)


def test_serial_views_outlive_later_scans_and_opens(sdk, vboards):
    _, _, first = sdk.Py_Lentix_scan()
    kept = [bytes(v) for v in first]
    sdk.Py_Lentix_scan()
    for board in vboards:
        code, handle, _ = sdk.Py_Lentix_open(support.board_config(board), board_index(board))
        sdk.Py_Lentix_close(handle)
    assert [bytes(v) for v in first] == kept


@pytest.mark.parametrize("which", [0, 1])
def test_open_by_index_returns_the_board_configuration(sdk, vboards, which):
    board = vboards[which]
    cfg = support.board_config(board, extra="kept out")
    code, handle, out = sdk.Py_Lentix_open(cfg, board_index(board))
    try:
        assert code == sdk.USB_CAMERA_NO_ERROR
        assert list(out) == support.OUTPUT_KEYS
        assert out["u16Vid"] == support.VENDOR_IDS[board["kind"]]
        assert out["usbType"] == support.usb_type(board)
        assert cfg["u16Vid"] == 0 and cfg["usbType"] == 0  # the caller's dict is not touched
        code, current = sdk.Py_Lentix_getSensorCfg(handle)
        assert code == sdk.USB_CAMERA_NO_ERROR
        assert list(current) == support.OUTPUT_KEYS
        assert {k: current[k] for k in ("u32Width", "u32Height", "u8PixelBytes", "u32I2cAddr",
                                        "emI2cMode", "u16Vid", "usbType")} == \
            {k: out[k] for k in ("u32Width", "u32Height", "u8PixelBytes", "u32I2cAddr",
                                 "emI2cMode", "u16Vid", "usbType")}
    finally:
        sdk.Py_Lentix_close(handle)


def test_autoopen_opens_a_listed_board(sdk, vboards):
    code, handle, out = sdk.Py_Lentix_autoopen(support.board_config(vboards[0]))
    try:
        assert code == sdk.USB_CAMERA_NO_ERROR
        assert (out["u16Vid"], out["usbType"]) in {
            (support.VENDOR_IDS[b["kind"]], support.usb_type(b)) for b in vboards}
    finally:
        sdk.Py_Lentix_close(handle)


@pytest.mark.parametrize("index", [2, 200, -1], ids=["next", "far", "minus-one"])
def test_open_beyond_the_boards_fails_with_a_closable_handle(sdk, vboards, index):
    code, handle, out = sdk.Py_Lentix_open(support.board_config(vboards[0]), index)
    assert code == sdk.USB_CAMERA_USB_CREATE_ERROR
    assert sdk.Py_Lentix_close(handle) == 0


def test_set_cam_cfg_checks_the_range_and_changes_the_settings(sdk, open_board):
    handle, cfg = open_board(0)
    assert sdk.Py_Lentix_setCamCfg(handle, support.config(u8PixelBytes=3)) == \
        sdk.USB_CAMERA_SIZE_EXCEED_ERROR
    assert sdk.Py_Lentix_setCamCfg(handle, support.config(u32Width=32, u32Height=16)) == \
        sdk.USB_CAMERA_NO_ERROR
    code, current = sdk.Py_Lentix_getSensorCfg(handle)
    assert (current["u32Width"], current["u32Height"]) == (32, 16)


def test_close_then_reopen(sdk, vboards):
    board = vboards[1]
    for _ in range(3):
        code, handle, _ = sdk.Py_Lentix_open(support.board_config(board), board_index(board))
        assert code == sdk.USB_CAMERA_NO_ERROR
        assert sdk.Py_Lentix_close(handle) == 0
        with pytest.raises(ValueError):
            sdk.Py_Lentix_close(handle)
