"""Argument binding: counts, keywords, the one default, traceback entries."""
import traceback

import pytest

import support

H = object()  # stands for a handle: binding fails before the handle is looked at

# (function, positional, keywords, message)
BINDING_ERRORS = [
    ("Py_Lentix_open", (support.config(),), {},
     "Py_Lentix_open() takes exactly 2 positional arguments (1 given)"),
    ("Py_Lentix_open", (), {},
     "Py_Lentix_open() takes exactly 2 positional arguments (0 given)"),
    ("Py_Lentix_open", (1, 2, 3), {},
     "Py_Lentix_open() takes exactly 2 positional arguments (3 given)"),
    ("Py_Lentix_close", (), {},
     "Py_Lentix_close() takes exactly 1 positional argument (0 given)"),
    ("Py_Lentix_close", (H, H), {},
     "Py_Lentix_close() takes exactly 1 positional argument (2 given)"),
    # a missing parameter among keywords: the parameters before it count as given
    ("Py_Lentix_writeReg_8_8", (H,), {"shipAddr": 1, "val": 2},
     "Py_Lentix_writeReg_8_8() takes exactly 4 positional arguments (2 given)"),
    ("Py_Lentix_writeReg_8_8", (), {"shipAddr": 1, "regAddr": 2, "val": 3},
     "Py_Lentix_writeReg_8_8() takes exactly 4 positional arguments (0 given)"),
    ("Py_Lentix_setboardConfig", (H, 1, 2, 3, 4), {},
     "Py_Lentix_setboardConfig() takes exactly 6 positional arguments (5 given)"),
    # a missing required parameter is reported before an unknown keyword
    ("Py_Lentix_open", (), {"usbIdx": 0, "bogus": 1},
     "Py_Lentix_open() takes exactly 2 positional arguments (0 given)"),
    ("Py_Lentix_open", ({},), {"usbIdx": 0, "bogus": 1},
     "Py_Lentix_open() got an unexpected keyword argument 'bogus'"),
    ("Py_Lentix_open", ({}, 0), {"cfg": {}},
     "Py_Lentix_open() got multiple values for keyword argument 'cfg'"),
    ("Py_Lentix_readUserData", (H, 0, 4), {"handle": H},
     "Py_Lentix_readUserData() got multiple values for keyword argument 'handle'"),
    ("Py_Lentix_getSingleFrame", (), {},
     "Py_Lentix_getSingleFrame() takes at least 1 positional argument (0 given)"),
    ("Py_Lentix_getSingleFrame", (H, 1, 2), {},
     "Py_Lentix_getSingleFrame() takes at most 2 positional arguments (3 given)"),
    ("Py_Lentix_getSingleFrame", (), {"time_out": 5},
     "Py_Lentix_getSingleFrame() takes at least 1 positional argument (0 given)"),
    ("Py_Lentix_getSingleFrame", (H,), {"timeout": 5},
     "Py_Lentix_getSingleFrame() got an unexpected keyword argument 'timeout'"),
    ("Py_Lentix_getSingleFrame", (H, 5), {"time_out": 5},
     "Py_Lentix_getSingleFrame() got multiple values for keyword argument 'time_out'"),
    ("Py_Lentix_scan", (1,), {}, "Py_Lentix_scan() takes no arguments (1 given)"),
    ("Py_Lentix_scan", (), {"x": 1}, "Py_Lentix_scan() takes no keyword arguments"),
    ("Py_Lentix_setCtrl", (H, "f"), {"value": 1},
     "Py_Lentix_setCtrl() takes exactly 3 positional arguments (2 given)"),
]


@pytest.mark.parametrize("name,args,kwargs,message", BINDING_ERRORS)
def test_binding_errors(sdk, name, args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        getattr(sdk, name)(*args, **kwargs)
    assert str(caught.value) == message


def test_keywords_that_are_not_strings(sdk):
    # Reaches the function only through the C call interface.
    import ctypes
    call = ctypes.pythonapi.PyObject_Call
    call.restype = ctypes.py_object
    call.argtypes = [ctypes.py_object] * 3
    with pytest.raises(TypeError) as caught:
        call(sdk.Py_Lentix_open, ({},), {"usbIdx": 0, 1: 2})
    assert str(caught.value) == "Py_Lentix_open() keywords must be strings"


@pytest.mark.parametrize("args,kwargs", [
    ((0, 4), {}),
    ((), {"u8Len": 4, "u16Addr": 0}),
    ((0,), {"u8Len": 4}),
], ids=["positional", "keywords", "mixed"])
def test_positions_and_keywords_bind_alike(sdk, unopened, args, kwargs):
    code, view = sdk.Py_Lentix_readUserData(unopened, *args, **kwargs)
    assert code == sdk.USB_CAMERA_USB_CREATE_ERROR
    assert len(view) == 4


def test_open_by_keywords_behaves_as_by_position(sdk):
    by_position = sdk.Py_Lentix_open(support.config(), 200)
    by_keyword = sdk.Py_Lentix_open(usbIdx=200, cfg=support.config())
    try:
        assert by_position[0] == by_keyword[0]
        assert by_position[2] == by_keyword[2]
    finally:
        sdk.Py_Lentix_close(by_position[1])
        sdk.Py_Lentix_close(by_keyword[1])


@pytest.mark.parametrize("name,args,exception", [
    ("Py_Lentix_open", (support.config(),), TypeError),
    ("Py_Lentix_close", (None,), ValueError),
    ("Py_Lentix_writeSensorReg", (None, 1, 2), ValueError),
    ("Py_Lentix_readUserData", (None, 0, -1), OverflowError),
    ("Py_Lentix_scan", (1,), TypeError),
])
def test_traceback_entry_names_the_function(sdk, name, args, exception):
    with pytest.raises(exception) as caught:
        getattr(sdk, name)(*args)
    last = traceback.extract_tb(caught.value.__traceback__)[-1]
    assert last.name == "LentixSDK." + name
    assert last.filename == "pyLentix3x"
