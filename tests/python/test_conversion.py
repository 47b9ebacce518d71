"""Integer conversion per declared type, configuration dictionaries in and out,
and the order in which arguments are converted."""
import decimal
import enum

import numpy
import pytest

import support


class Color(enum.IntEnum):
    GREEN = 5


class IntLike:
    def __init__(self, result):
        self.result = result

    def __int__(self):
        return self.result


class IntSubclass(int):
    pass


TOO_LARGE_ULONG = "Python int too large to convert to C unsigned long"
TOO_LARGE_LONG = "Python int too large to convert to C long"
NOT_AN_INTEGER = "an integer is required"

# (key, value, stored value or (exception, message))
CONFIG_VALUES = [
    ("u8PixelBytes", 255, 255),
    ("u8PixelBytes", 256, (OverflowError, "value too large to convert to Uint8")),
    ("u8PixelBytes", -1, (OverflowError, "can't convert negative value to Uint8")),
    ("u8PixelBytes", 2**32, (OverflowError, TOO_LARGE_ULONG)),
    ("usbType", 2**40, (OverflowError, TOO_LARGE_ULONG)),
    ("u16Vid", 65535, 65535),
    ("u16Vid", 65536, (OverflowError, "value too large to convert to Uint16")),
    ("u16Vid", -1, (OverflowError, "can't convert negative value to Uint16")),
    ("u32Width", 2**32 - 1, 2**32 - 1),
    ("u32Width", 2**32, (OverflowError, TOO_LARGE_ULONG)),
    ("u32Width", -1, (OverflowError, "can't convert negative value to Uint32")),
    ("u32Height", 2.9, 2),
    ("u32Height", True, 1),
    ("u32Height", Color.GREEN, 5),
    ("u32Height", numpy.uint16(7), 7),
    ("u32Height", decimal.Decimal("9.99"), 9),
    ("u32Height", IntLike(IntSubclass(3)), 3),
    ("u32Height", "7", (TypeError, NOT_AN_INTEGER)),
    ("u32Height", None, (TypeError, NOT_AN_INTEGER)),
    ("u32Height", IntLike("7"), (TypeError, "__int__ returned non-int (type str)")),
    ("u32Height", -0.5, 0),
    ("u32Height", -1.5, (OverflowError, "can't convert negative value to Uint32")),
    ("emImageFmtMode", 9, 9),
    ("emImageFmtMode", -2**31, -2**31),
    ("emImageFmtMode", 2**31, (OverflowError, TOO_LARGE_LONG)),
    ("emI2cMode", -2**31 - 1, (OverflowError, TOO_LARGE_LONG)),
]


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
@pytest.mark.parametrize("key,value,expected", CONFIG_VALUES)
def test_configuration_values(sdk, key, value, expected):
    cfg = support.config(**{key: value})
    if isinstance(expected, tuple):
        with pytest.raises(expected[0]) as caught:
            sdk.Py_Lentix_open(cfg, 200)
        assert str(caught.value) == expected[1]
        return
    # No board answers: the open fails and the record comes back as converted.
    code, handle, out = sdk.Py_Lentix_open(cfg, 200)
    sdk.Py_Lentix_close(handle)
    assert out[key] == expected
    assert type(out[key]) is int


def test_returned_configuration_is_new_and_in_output_order(sdk):
    cfg = support.config(extra="ignored", u32CameraType=2**32 - 1)
    before = dict(cfg)
    code, handle, out = sdk.Py_Lentix_open(cfg, 200)
    sdk.Py_Lentix_close(handle)
    assert list(out) == support.OUTPUT_KEYS
    assert out["u32CameraType"] == 2**32 - 1
    assert cfg == before and out is not cfg


def test_missing_key_raises_key_error_and_makes_no_handle(sdk):
    cfg = support.config()
    del cfg["u32TransLvl"]
    with pytest.raises(KeyError) as caught:
        sdk.Py_Lentix_open(cfg, 0)
    assert caught.value.args == ("u32TransLvl",)


def test_keys_are_read_in_input_order_through_general_item_access(sdk):
    class Recording:
        def __init__(self):
            self.keys = []

        def __getitem__(self, key):
            self.keys.append(key)
            return support.config()[key]

    mapping = Recording()
    code, handle, out = sdk.Py_Lentix_open(mapping, 200)
    sdk.Py_Lentix_close(handle)
    assert mapping.keys == support.INPUT_KEYS
    assert out == support.config()


def test_general_item_access_errors_propagate(sdk):
    class Missing(dict):
        def __missing__(self, key):
            raise LookupError("no " + key)

    with pytest.raises(LookupError, match="no u32TransLvl"):
        sdk.Py_Lentix_open(Missing({k: v for k, v in support.config().items()
                                    if k != "u32TransLvl"}), 200)


@pytest.mark.parametrize("overrides,exception,message", [
    # a missing key is met before a bad value later in input order
    ({"u8PixelBytes": 256, "u32Width": None}, TypeError, NOT_AN_INTEGER),
    ({"u8PixelBits": -1, "u32I2cAddr": -1}, OverflowError,
     "can't convert negative value to Uint32"),
])
def test_first_failing_key_in_input_order_raises(sdk, overrides, exception, message):
    with pytest.raises(exception) as caught:
        sdk.Py_Lentix_open(support.config(**overrides), 200)
    assert str(caught.value) == message


# (function, arguments after the handle, None or (exception, message))
PARAMETERS = [
    ("Py_Lentix_writeSensorReg", (2**32 - 1, 0), None),
    ("Py_Lentix_writeSensorReg", (-1, 0),
     (OverflowError, "can't convert negative value to unsigned int")),
    ("Py_Lentix_writeSensorReg", (0, -1),
     (OverflowError, "can't convert negative value to unsigned int")),
    ("Py_Lentix_readSensorReg", (-1,), None),
    ("Py_Lentix_readSensorReg", (2**31,), (OverflowError, TOO_LARGE_LONG)),
    ("Py_Lentix_writeReg_16_32", (0x30, 0, 2**32 - 1), None),
    ("Py_Lentix_writeReg_16_32", (0x30, 0, -1),
     (OverflowError, "can't convert negative value to unsigned int")),
    ("Py_Lentix_writeReg_16_16", (0x30, 0, 2**32 - 1), (OverflowError, TOO_LARGE_LONG)),
    ("Py_Lentix_writeReg_16_16", (0x30, 0, -1), None),
    ("Py_Lentix_writeReg_8_8", (2.9, "1", 0), (TypeError, NOT_AN_INTEGER)),
    ("Py_Lentix_readReg_8_16", (-2**31, 2**31 - 1), None),
    ("Py_Lentix_setMode", (7,), None),
    ("Py_Lentix_setMode", (2**31,), (OverflowError, TOO_LARGE_LONG)),
    ("Py_Lentix_getSingleFrame", ("x",), (TypeError, NOT_AN_INTEGER)),
    ("Py_Lentix_setCtrl", ("f", 2**63), (OverflowError, None)),
    ("Py_Lentix_setCtrl", ("f", -2**63 - 1), (OverflowError, None)),
    ("Py_Lentix_registerCtrls", (None, 2**31), (OverflowError, TOO_LARGE_LONG)),
]


@pytest.mark.parametrize("name,args,expected", PARAMETERS)
def test_parameter_types(sdk, unopened, name, args, expected):
    call = getattr(sdk, name)
    if expected is None:
        result = call(unopened, *args)
        code = result[0] if isinstance(result, tuple) else result
        assert type(code) is int
        return
    with pytest.raises(expected[0]) as caught:
        call(unopened, *args)
    if expected[1] is not None:
        assert str(caught.value) == expected[1]


@pytest.mark.parametrize("call,exception", [
    # usbIdx before the dictionary
    (lambda sdk: sdk.Py_Lentix_open({}, 2**31), OverflowError),
    # regAddr before the handle in the sensor-register read, after it in the write
    (lambda sdk: sdk.Py_Lentix_readSensorReg(None, "x"), TypeError),
    (lambda sdk: sdk.Py_Lentix_writeSensorReg(None, "x", 0), ValueError),
    # the read buffer's size, then the handle, then the address
    (lambda sdk: sdk.Py_Lentix_readUserData(None, "x", -1), OverflowError),
    (lambda sdk: sdk.Py_Lentix_readUserData(None, "x", 4), ValueError),
    (lambda sdk: sdk.Py_Lentix_getboardConfig(None, 0, 0, 0, -1), OverflowError),
    # the write buffer's items before the handle
    (lambda sdk: sdk.Py_Lentix_writeUserData(None, 0, 1, [256]), OverflowError),
    (lambda sdk: sdk.Py_Lentix_setboardConfig(None, 0, 0, 0, 1, ["a"]), TypeError),
    (lambda sdk: sdk.Py_Lentix_setCamCfg(None, {}), ValueError),
    # setCtrl: the name's encoding before the value
    (lambda sdk: sdk.Py_Lentix_setCtrl(None, "f", "x"), ValueError),
], ids=["open", "readSensorReg", "writeSensorReg", "readUserData-size",
        "readUserData-handle", "getboardConfig", "writeUserData", "setboardConfig",
        "setCamCfg", "setCtrl"])
def test_conversion_order(sdk, call, exception):
    with pytest.raises(exception):
        call(sdk)


def test_set_ctrl_encodes_the_name_before_converting_the_value(sdk, unopened):
    with pytest.raises(AttributeError):
        sdk.Py_Lentix_setCtrl(unopened, b"f", "x")
