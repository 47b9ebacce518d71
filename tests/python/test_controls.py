"""Control registration and setting through a ctypes array of Control records,
on a camera without a board (the scripts run; their board calls fail)."""
import ctypes
import gc
import os
import signal
import subprocess
import sys
import weakref

import pytest

import support
from support import Control, control_array
from time_scale import scaled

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


def registered_and_dropped(sdk, handle, low, high):
    """Registers a fresh one-record array through a pointer and drops every
    reference of the caller's; returns a weak reference to the array."""
    array = control_array(reporter("kept", low, high))
    assert sdk.Py_Lentix_registerCtrls(handle, first(array), 1) == 0
    return weakref.ref(array)


@pytest.mark.parametrize("release", [
    lambda sdk, h: sdk.Py_Lentix_registerCtrls(h, None, 0),
    lambda sdk, h: sdk.Py_Lentix_close(h),
], ids=["next-registration", "close"])
def test_the_registered_array_lives_until_the_next_registration_or_close(sdk, unopened, capfd,
                                                                        release):
    array = registered_and_dropped(sdk, unopened, 0, 9)
    gc.collect()
    assert array() is not None
    # The bridge still reads the records to clamp (ASan: no use after free).
    assert sdk.Py_Lentix_setCtrl(unopened, "kept", 1000) == 0
    assert printed(capfd) == "kept\t9.0\n"
    release(sdk, unopened)
    gc.collect()
    assert array() is None


def test_a_new_registration_releases_the_previous_array(sdk, unopened, capfd):
    old = registered_and_dropped(sdk, unopened, 0, 9)
    new = registered_and_dropped(sdk, unopened, 0, 5)
    gc.collect()
    assert old() is None and new() is not None
    assert sdk.Py_Lentix_setCtrl(unopened, "kept", 1000) == 0
    assert printed(capfd) == "kept\t5.0\n"


@pytest.mark.parametrize("make_pointer,count,refused", [
    (lambda a: ctypes.pointer(a[0]), 3, False),
    (lambda a: ctypes.pointer(a[0]), 4, True),
    (lambda a: ctypes.pointer(a[2]), 1, False),
    (lambda a: ctypes.pointer(a[2]), 2, True),
    (lambda a: ctypes.pointer(a[0]), -1, True),
    (lambda a: ctypes.cast(a, ctypes.POINTER(Control)), 4, True),
    # A pointer made from a bare address shows no array: passed on as before.
    (lambda a: ctypes.cast(ctypes.addressof(a), ctypes.POINTER(Control)), 3, False),
], ids=["whole", "one-past", "last", "last-plus-one", "negative", "cast-past", "bare-address"])
def test_a_count_past_the_array_is_refused(sdk, unopened, capfd, make_pointer, count, refused):
    array = control_array(reporter("a", 0, 1), reporter("b", 0, 1), reporter("c", 0, 1))
    if refused:
        with pytest.raises(ValueError):
            sdk.Py_Lentix_registerCtrls(unopened, make_pointer(array), count)
        assert sdk.Py_Lentix_setCtrl(unopened, "c", 1) == -1  # nothing ran
        printed(capfd)
    else:
        assert sdk.Py_Lentix_registerCtrls(unopened, make_pointer(array), count) == 0
        assert sdk.Py_Lentix_setCtrl(unopened, "c", 1) == 0


def test_a_pointer_to_a_lone_record_has_room_for_one(sdk, unopened):
    record = control_array(reporter("lone", 0, 1))[0]
    with pytest.raises(ValueError):
        sdk.Py_Lentix_registerCtrls(unopened, ctypes.pointer(record), 2)
    assert sdk.Py_Lentix_registerCtrls(unopened, ctypes.pointer(record), 1) == 0


ENDLESS = r"""
import ctypes
import LentixSDK as sdk
from support import control_array
code, handle, _ = sdk.Py_Lentix_open(support_config, 200)
spin = 'io.write("spinning\\n") io.flush() while true do end'
array = control_array(("spin", 0, 9, spin if AT_REGISTRATION else "function spin(v) " + spin + " end"))
try:
    sdk.Py_Lentix_registerCtrls(handle, ctypes.pointer(array[0]), 1)
    sdk.Py_Lentix_setCtrl(handle, "spin", 1)
finally:
    sdk.Py_Lentix_close(handle)
"""


@pytest.mark.parametrize("at_registration", [False, True], ids=["set", "registration"])
def test_ctrl_c_stops_a_script_that_never_returns(at_registration):
    program = ("import support\nsupport_config = support.config()\n"
               f"AT_REGISTRATION = {at_registration}\n" + ENDLESS)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [os.path.dirname(os.path.abspath(__file__)), os.environ.get("PYTHONPATH", "")]))
    child = subprocess.Popen([sys.executable, "-c", program], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=env)
    try:
        assert child.stdout.readline() == "spinning\n"  # the script runs
        child.send_signal(signal.SIGINT)
        _, err = child.communicate(timeout=scaled(60))
    finally:
        child.kill()
        child.wait()
    assert "KeyboardInterrupt" in err
    assert child.returncode != 0
