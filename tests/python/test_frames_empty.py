"""Capture and frame functions on a camera without a board: empty-store
results, the look-up of USB_CAMERA_NO_ERROR at each call, configuration."""
import os

import pytest

import support


def test_empty_store_results(sdk, unopened):
    assert sdk.Py_Lentix_readImage(unopened) == (sdk.USB_CAMERA_READ_EMPTY_ERROR, None, None)
    assert sdk.Py_Lentix_del(unopened) == sdk.USB_CAMERA_DEL_EMPTY_ERROR
    assert sdk.Py_Lentix_availableImage(unopened) == 0
    assert type(sdk.Py_Lentix_flush(unopened)) is int
    assert sdk.Py_Lentix_enableForceRead(unopened) is None
    assert sdk.Py_Lentix_disableForceRead(unopened) is None


@pytest.mark.parametrize("call", [
    lambda sdk, h: sdk.Py_Lentix_getSingleFrame(h),
    lambda sdk, h: sdk.Py_Lentix_getSingleFrame(h, 10),
    lambda sdk, h: sdk.Py_Lentix_getSingleFrame(h, time_out=10),
], ids=["default", "positional", "keyword"])
def test_single_frame_without_a_board_fails_with_a_code(sdk, unopened, call):
    code, data, cfg = call(sdk, unopened)
    assert code != sdk.USB_CAMERA_NO_ERROR and data is None and cfg is None


@pytest.fixture
def no_error_binding(sdk):
    saved = sdk.USB_CAMERA_NO_ERROR
    yield
    sdk.USB_CAMERA_NO_ERROR = saved


@pytest.mark.parametrize("name", ["Py_Lentix_readImage", "Py_Lentix_getSingleFrame"])
def test_deleted_no_error_constant_raises_name_error(sdk, unopened, no_error_binding, name):
    del sdk.USB_CAMERA_NO_ERROR
    with pytest.raises(NameError) as caught:
        getattr(sdk, name)(unopened)
    assert str(caught.value) == "name 'USB_CAMERA_NO_ERROR' is not defined"


def test_rebound_no_error_constant_is_compared_at_each_call(sdk, unopened, no_error_binding):
    class Spy:
        seen = []

        def __ne__(self, other):
            self.seen.append(other)
            return True

    sdk.USB_CAMERA_NO_ERROR = Spy()
    sdk.Py_Lentix_readImage(unopened)
    sdk.Py_Lentix_readImage(unopened)
    assert Spy.seen == [sdk.USB_CAMERA_READ_EMPTY_ERROR] * 2


def test_a_code_taken_for_success_without_a_frame_gives_no_view(sdk, unopened, no_error_binding):
    sdk.USB_CAMERA_NO_ERROR = sdk.USB_CAMERA_READ_EMPTY_ERROR
    assert sdk.Py_Lentix_readImage(unopened) == (sdk.USB_CAMERA_READ_EMPTY_ERROR, None, None)


def test_set_cam_cfg_out_of_range_returns_the_code(sdk, unopened):
    assert sdk.Py_Lentix_setCamCfg(unopened, support.config(u8PixelBytes=3)) == \
        sdk.USB_CAMERA_SIZE_EXCEED_ERROR


def test_get_sensor_cfg_lists_the_keys_in_output_order(sdk, unopened):
    code, cfg = sdk.Py_Lentix_getSensorCfg(unopened)
    assert code == sdk.USB_CAMERA_NO_ERROR
    assert list(cfg) == support.OUTPUT_KEYS
    assert cfg["u32CameraType"] == 0 and cfg["u32Size"] == 0


def test_set_mode_passes_any_int(sdk, unopened):
    assert type(sdk.Py_Lentix_setMode(unopened, 7)) is int


@pytest.mark.skipif(os.environ.get("LENTIX_NO_BOARDS") != "1", reason="needs a host without boards")
def test_scan_without_boards(sdk):
    assert sdk.Py_Lentix_scan() == (0, [], [])


@pytest.mark.skipif(os.environ.get("LENTIX_NO_BOARDS") != "1", reason="needs a host without boards")
def test_autoopen_without_boards(sdk):
    code, handle, cfg = sdk.Py_Lentix_autoopen(support.config())
    assert code == sdk.USB_CAMERA_USB_CREATE_ERROR
    assert list(cfg) == support.OUTPUT_KEYS
    assert sdk.Py_Lentix_close(handle) == 0
