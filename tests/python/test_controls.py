"""Control registration and setting through a ctypes array of Control records,
on a camera without a board (the scripts run; their board calls fail)."""
import ctypes

import pytest

import support
from support import Control, control_array

libc = ctypes.CDLL(None)


def printed(capfd):
    """What the scripts and the bridge wrote to standard output so far."""
    libc.fflush(None)
    return capfd.readouterr().out


def reporter(func, low, high):
    return (func, low, high, f'function {func}(v) print("{func}", v) end')


def first(array):
    return ctypes.pointer(array[0])


@pytest.mark.parametrize("value,passed", [(-5, "0.0"), (300, "255.0"), (17, "17.0"),
                                          (0, "0.0"), (255, "255.0")])
def test_set_clamps_to_the_record_range(sdk, unopened, capfd, value, passed):
    array = control_array(reporter("gain", 0, 255))
    assert sdk.Py_Lentix_registerCtrls(unopened, first(array), 1) == 0
    assert sdk.Py_Lentix_setCtrl(unopened, "gain", value) == 0
    assert printed(capfd) == f"gain\t{passed}\n"


def test_inverted_range_passes_its_maximum(sdk, unopened, capfd):
    array = control_array(reporter("odd", 10, 5))
    sdk.Py_Lentix_registerCtrls(unopened, first(array), 1)
    for value in (-100, 7, 100):
        sdk.Py_Lentix_setCtrl(unopened, "odd", value)
    assert printed(capfd) == "odd\t5.0\n" * 3


@pytest.mark.parametrize("make_pointer", [
    lambda array: ctypes.pointer(array[0]),
    lambda array: ctypes.cast(array, ctypes.POINTER(Control)),
], ids=["pointer", "cast"])
def test_a_syntax_error_counts_as_one_failed_record(sdk, unopened, capfd, make_pointer):
    array = control_array(reporter("one", 0, 9), ("two", 0, 9, "function two(v"),
                          reporter("three", 0, 9))
    assert sdk.Py_Lentix_registerCtrls(unopened, make_pointer(array), 3) == -1
    message = printed(capfd)
    assert message.count("\n") == 1 and "function two(v" in message
    assert sdk.Py_Lentix_setCtrl(unopened, "one", 1) == 0
    assert sdk.Py_Lentix_setCtrl(unopened, "three", 3) == 0
    assert printed(capfd) == "one\t1.0\nthree\t3.0\n"


def test_an_array_instead_of_a_pointer_raises_and_registers_nothing(sdk, unopened, capfd):
    array = control_array(reporter("solo", 0, 9))
    with pytest.raises(AttributeError):
        sdk.Py_Lentix_registerCtrls(unopened, array, 1)
    assert sdk.Py_Lentix_setCtrl(unopened, "solo", 1) == -1
    assert printed(capfd) == "solo not a function\n\n"


@pytest.mark.parametrize("controls", [None, 0, [], ctypes.POINTER(Control)()],
                         ids=["None", "zero", "empty-list", "null-pointer"])
def test_false_controls_forget_the_array_but_keep_the_functions(sdk, unopened, capfd, controls):
    array = control_array(reporter("level", 0, 10))
    sdk.Py_Lentix_registerCtrls(unopened, first(array), 1)
    assert sdk.Py_Lentix_registerCtrls(unopened, controls, 0) == 0
    assert sdk.Py_Lentix_setCtrl(unopened, "level", 50) == 0
    assert printed(capfd) == "level\t50.0\n"  # no longer clamped


@pytest.mark.parametrize("name,runs", [("cut\0here", "cut"), ("réglage", "réglage")],
                         ids=["embedded-nul", "utf-8"])
def test_function_names(sdk, unopened, capfd, name, runs):
    code = f'_G["{runs}"] = function(v) print("{runs}", v) end'
    array = control_array((runs, 0, 9, code))
    sdk.Py_Lentix_registerCtrls(unopened, first(array), 1)
    assert sdk.Py_Lentix_setCtrl(unopened, name, 4) == 0
    assert printed(capfd) == f"{runs}\t4.0\n"


def test_a_failing_control_returns_minus_one(sdk, unopened, capfd):
    array = control_array(("broken", 0, 9, 'function broken(v) error("refused") end'))
    sdk.Py_Lentix_registerCtrls(unopened, first(array), 1)
    assert sdk.Py_Lentix_setCtrl(unopened, "broken", 1) == -1
    assert "refused" in printed(capfd)


def test_board_calls_of_a_script_report_the_missing_board(sdk, unopened, capfd):
    array = control_array(("probe", 0, 9,
                           'function probe(v) print("status", writeReg(0x10, v)) end'))
    sdk.Py_Lentix_registerCtrls(unopened, first(array), 1)
    assert sdk.Py_Lentix_setCtrl(unopened, "probe", 1) == 0
    assert printed(capfd) == f"status\t{float(sdk.USB_CAMERA_USB_CREATE_ERROR)}\n"


class Encoded(str):
    def encode(self, encoding):
        return encoding  # not bytes


@pytest.mark.parametrize("func_name,exception", [
    (b"gain", AttributeError),
    (7, AttributeError),
    (Encoded("gain"), TypeError),
], ids=["bytes", "int", "encode-gives-str"])
def test_names_that_do_not_encode(sdk, unopened, func_name, exception):
    with pytest.raises(exception):
        sdk.Py_Lentix_setCtrl(unopened, func_name, 1)


def test_addressof_refusing_the_contents_raises(sdk, unopened):
    class NotCData:
        contents = object()

    with pytest.raises(TypeError):
        sdk.Py_Lentix_registerCtrls(unopened, NotCData(), 1)
