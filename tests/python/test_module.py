"""The module frame: name, docstring, namespace order, constants, docstrings."""
import ctypes
import importlib

import pytest

CONSTANTS = [
    ("RAW_RG", 0), ("RAW_GR", 1), ("RAW_GB", 2), ("RAW_BG", 3),
    ("I2C_MODE_8_8", 0), ("I2C_MODE_8_16", 1), ("I2C_MODE_16_8", 2), ("I2C_MODE_16_16", 3),
    ("I2C_MODE_16_32", 4),
    ("FORMAT_MODE_RAW", 0), ("FORMAT_MODE_RGB", 1), ("FORMAT_MODE_YUV", 2),
    ("FORMAT_MODE_JPG", 3), ("FORMAT_MODE_MON", 4), ("FORMAT_MODE_RAW_D", 5),
    ("FORMAT_MODE_MON_D", 6),
    ("USB_1", 1), ("USB_2", 2), ("USB_3", 3), ("USB_3_2", 4),
    ("EXTERNAL_TRIGGER_MODE", 1), ("CONTINUOUS_MODE", 2),
    ("USB_CAMERA_NO_ERROR", 0),
    ("USB_CAMERA_USB_CREATE_ERROR", 0xFF01),
    ("USB_CAMERA_USB_SET_CONTEXT_ERROR", 0xFF02),
    ("USB_CAMERA_VR_COMMAND_ERROR", 0xFF03),
    ("USB_CAMERA_USB_VERSION_ERROR", 0xFF04),
    ("USB_CAMERA_BUFFER_ERROR", 0xFF05),
    ("USB_CAMERA_NOT_FOUND_DEVICE_ERROR", 0xFF06),
    ("USB_CAMERA_I2C_BIT_ERROR", 0xFF0B),
    ("USB_CAMERA_I2C_NACK_ERROR", 0xFF0C),
    ("USB_CAMERA_I2C_TIMEOUT", 0xFF0D),
    ("USB_CAMERA_USB_TASK_ERROR", 0xFF20),
    ("USB_CAMERA_DATA_OVERFLOW_ERROR", 0xFF21),
    ("USB_CAMERA_DATA_LACK_ERROR", 0xFF22),
    ("USB_CAMERA_FIFO_FULL_ERROR", 0xFF23),
    ("USB_CAMERA_DATA_LEN_ERROR", 0xFF24),
    ("USB_CAMERA_FRAME_INDEX_ERROR", 0xFF25),
    ("USB_CAMERA_USB_TIMEOUT_ERROR", 0xFF26),
    ("USB_CAMERA_READ_EMPTY_ERROR", 0xFF30),
    ("USB_CAMERA_DEL_EMPTY_ERROR", 0xFF31),
    ("USB_CAMERA_SIZE_EXCEED_ERROR", 0xFF51),
    ("USB_USERDATA_ADDR_ERROR", 0xFF61),
    ("USB_USERDATA_LEN_ERROR", 0xFF62),
    ("USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR", 0xFF71),
]

# (function, call line, return line or None)
FUNCTIONS = [
    ("Py_Lentix_autoopen", "Py_Lentix_autoopen(cfg)", "return error_code,handle,cfg "),
    ("Py_Lentix_close", "Py_Lentix_close(handle)", "return error_code"),
    ("Py_Lentix_scan", "Py_Lentix_scan()", "return count,(index,...),(serials,...)"),
    ("Py_Lentix_open", "Py_Lentix_open(cfg,usbIdx)", "return error_code,handle,cfg"),
    ("Py_Lentix_setCamCfg", "Py_Lentix_setCamCfg(handle, cfg)", "return error_code"),
    ("Py_Lentix_beginCaptureImage", "Py_Lentix_beginCaptureImage(handle)", "return error_code"),
    ("Py_Lentix_endCaptureImage", "Py_Lentix_endCaptureImage(handle)", "return error_code"),
    ("Py_Lentix_captureImage", "Py_Lentix_captureImage(handle)", "return error_code"),
    ("Py_Lentix_readImage", "Py_Lentix_readImage(handle)", "return error_code,data,cfg"),
    ("Py_Lentix_del", "Py_Lentix_del(handle)", "return error_code"),
    ("Py_Lentix_flush", "Py_Lentix_flush(handle)", "return error_code"),
    ("Py_Lentix_availableImage", "Py_Lentix_availableImage(handle)", "return error_code"),
    ("Py_Lentix_writeSensorReg", "Py_Lentix_writeSensorReg(handle,regAddr,val)",
     "return error_code"),
    ("Py_Lentix_getSensorCfg", "Py_Lentix_getSensorCfg(handle)", "return error_code,cfg"),
    ("Py_Lentix_readSensorReg", "Py_Lentix_readSensorReg(handle,regAddr)",
     "return error_code,regValue"),
] + [
    entry
    for width in ("8_8", "8_16", "16_8", "16_16", "16_32")
    for entry in (
        (f"Py_Lentix_writeReg_{width}", f"Py_Lentix_writeReg_{width}(handle,shipAddr,regAddr,val)",
         "return error_code"),
        (f"Py_Lentix_readReg_{width}", f"Py_Lentix_readReg_{width}(handle,shipAddr,regAddr)",
         "return error_code,regValue"),
    )
] + [
    ("Py_Lentix_enableForceRead", "Py_Lentix_enableForceRead(handle)", None),
    ("Py_Lentix_disableForceRead", "Py_Lentix_disableForceRead(handle)", None),
    ("Py_Lentix_setboardConfig",
     "Py_Lentix_setboardConfig(handle,command,value,index,buffsize,datas)", "return error_code"),
    ("Py_Lentix_getboardConfig", "Py_Lentix_getboardConfig(handle,command,value,index,buffsize)",
     "return error_code,datas"),
    ("Py_Lentix_readUserData", "Py_Lentix_readUserData(handle,u16Addr,u8Len)",
     "return error_code,datas"),
    ("Py_Lentix_writeUserData", "Py_Lentix_writeUserData(handle,address,length,datas)",
     "return error_code"),
    ("Py_Lentix_softTrigger", "Py_Lentix_softTrigger(handle)", "return error_code"),
    ("Py_Lentix_getSingleFrame", "Py_Lentix_getSingleFrame(handle,time_out = 1500)",
     "return error_code,data,cfg"),
    ("Py_Lentix_setMode", "Py_Lentix_setMode(handle,mode)", "return error_code"),
    ("Py_Lentix_isFrameReady", "Py_Lentix_isFrameReady(handle)", "return error_code"),
]
UNDOCUMENTED = ["Py_Lentix_registerCtrls", "Py_Lentix_setCtrl"]


def test_module_name_and_docstring(sdk):
    assert sdk.__name__ == "LentixSDK"
    assert sdk.__doc__ == "\nLentix Python SDK.\n"


def test_namespace_lists_ctypes_then_constants_then_functions(sdk):
    names = [name for name in vars(sdk) if not name.startswith("__")]
    expected = (["ctypes"] + [name for name, _ in CONSTANTS]
                + [name for name, _, _ in FUNCTIONS] + UNDOCUMENTED)
    assert names == expected
    assert sdk.ctypes is ctypes


def test_standard_attributes_come_first(sdk):
    names = list(vars(sdk))
    first_own = names.index("ctypes")
    standard = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__"}
    assert set(names[:first_own]) == standard
    # nothing follows the functions, not even the attributes set by the import
    assert names[-1] == "Py_Lentix_setCtrl"


@pytest.mark.parametrize("name,value", CONSTANTS)
def test_constant_values(sdk, name, value):
    assert type(getattr(sdk, name)) is int
    assert getattr(sdk, name) == value


def test_format_value_8_has_no_constant(sdk):
    assert 8 not in {getattr(sdk, n) for n in vars(sdk) if n.startswith("FORMAT_MODE_")}


@pytest.mark.parametrize("name,call,ret", FUNCTIONS)
def test_docstrings(sdk, name, call, ret):
    doc = "\n    " + call + "\n    " + (ret + "\n    " if ret is not None else "")
    assert getattr(sdk, name).__doc__ == doc
    assert getattr(sdk, name).__name__ == name


@pytest.mark.parametrize("name", UNDOCUMENTED)
def test_control_functions_have_no_docstring(sdk, name):
    assert getattr(sdk, name).__doc__ is None


def test_reimport_gives_the_same_module(sdk):
    assert importlib.import_module("LentixSDK") is sdk
    assert importlib.reload(sdk) is sdk
    assert [n for n in vars(sdk) if not n.startswith("__")][0] == "ctypes"
