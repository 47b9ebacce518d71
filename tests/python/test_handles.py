"""The handle capsule: recovery under its exact name, closing, passing to C."""
import ctypes

import pytest

import support

PyCapsule_New = ctypes.pythonapi.PyCapsule_New
PyCapsule_New.restype = ctypes.py_object
PyCapsule_New.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
PyCapsule_GetPointer = ctypes.pythonapi.PyCapsule_GetPointer
PyCapsule_GetPointer.restype = ctypes.c_void_p
PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]

OTHER_NAME = b"SomeOtherName"


@pytest.mark.parametrize("bad", [None, 0, "AnyNameUWant", object(),
                                 PyCapsule_New(1, OTHER_NAME, None),
                                 PyCapsule_New(1, None, None)],
                         ids=["None", "int", "str", "object", "other-name", "no-name"])
@pytest.mark.parametrize("call", [
    lambda sdk, h: sdk.Py_Lentix_close(h),
    lambda sdk, h: sdk.Py_Lentix_readImage(h),
    lambda sdk, h: sdk.Py_Lentix_setCamCfg(h, support.config()),
    lambda sdk, h: sdk.Py_Lentix_writeReg_8_8(h, 0, 0, 0),
    lambda sdk, h: sdk.Py_Lentix_enableForceRead(h),
], ids=["close", "readImage", "setCamCfg", "writeReg", "enableForceRead"])
def test_anything_but_a_handle_raises_value_error(sdk, bad, call):
    with pytest.raises(ValueError):
        call(sdk, bad)


def test_open_makes_a_capsule_named_for_the_module(sdk, unopened):
    assert type(unopened).__name__ == "PyCapsule"
    assert "AnyNameUWant" in repr(unopened)
    assert PyCapsule_GetPointer(unopened, b"AnyNameUWant")


def test_a_failed_open_still_gives_a_handle_that_closes_with_0(sdk):
    code, handle, cfg = sdk.Py_Lentix_open(support.config(), 250)
    assert code != sdk.USB_CAMERA_NO_ERROR
    assert sdk.Py_Lentix_close(handle) == 0


@pytest.mark.parametrize("call", [
    lambda sdk, h: sdk.Py_Lentix_close(h),
    lambda sdk, h: sdk.Py_Lentix_readUserData(h, 0, 4),
    lambda sdk, h: sdk.Py_Lentix_getSensorCfg(h),
    lambda sdk, h: sdk.Py_Lentix_setCtrl(h, "f", 1),
], ids=["close-twice", "readUserData", "getSensorCfg", "setCtrl"])
def test_a_closed_handle_raises_value_error(sdk, call):
    code, handle, _ = sdk.Py_Lentix_open(support.config(), 250)
    assert sdk.Py_Lentix_close(handle) == 0
    with pytest.raises(ValueError):
        call(sdk, handle)


def test_a_handle_made_in_c_under_the_same_name_is_accepted(sdk, unopened):
    pointer = PyCapsule_GetPointer(unopened, b"AnyNameUWant")
    twin = PyCapsule_New(pointer, b"AnyNameUWant", None)
    assert sdk.Py_Lentix_readUserData(twin, 0, 2)[0] == sdk.USB_CAMERA_USB_CREATE_ERROR


def test_dropping_a_handle_does_not_close_the_camera(sdk):
    code, handle, _ = sdk.Py_Lentix_open(support.config(), 250)
    pointer = PyCapsule_GetPointer(handle, b"AnyNameUWant")
    del handle
    twin = PyCapsule_New(pointer, b"AnyNameUWant", None)
    assert sdk.Py_Lentix_close(twin) == 0
