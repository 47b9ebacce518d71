"""The module LentixEngine without a board: loaded from LentixSDK's file, its
namespace, constants (those of the C headers), docstrings, argument binding,
handles, and the results on a camera whose open failed."""
import json
import os
import signal
import subprocess
import sys
import textwrap

import pytest

import LentixSDK

H = object()  # stands for a handle: binding fails before the handle is looked at

CONSTANTS = [
    "LENTIX_STREAM_IDLE", "LENTIX_STREAM_RUNNING", "LENTIX_STREAM_STOPPED",
    "LENTIX_STREAM_UNPLUGGED", "LENTIX_STREAM_USB_MEMORY", "LENTIX_STREAM_FAILED",
    "LENTIX_STREAM_WRONG_LENGTH", "LENTIX_STREAM_NOT_STARTED", "LENTIX_WAIT_FRAME",
    "LENTIX_WAIT_TIMEOUT", "LENTIX_WAIT_INTERRUPTED", "LENTIX_WAIT_ENDED", "LENTIX_WAIT_INVALID",
    "LENTIX_STREAM_DEFAULT_IDLE_MS", "LENTIX_STREAM_NO_IDLE", "LENTIX_STREAM_STATISTICS_FRAMES",
    "LENTIX_TIME_NONE", "LENTIX_TIME_HOST", "LENTIX_TIME_BOARD", "FORMAT_MODE_STATS",
]

# (function, call line, return line)
FUNCTIONS = [
    ("Py_Lentix_streamStart", "Py_Lentix_streamStart(handle,idle_ms = 0,flags = 0)",
     "return error_code"),
    ("Py_Lentix_streamNext", "Py_Lentix_streamNext(handle,timeout = None)",
     "return wait_result,frame"),
    ("Py_Lentix_streamRelease", "Py_Lentix_streamRelease(handle,ticket)", "return error_code"),
    ("Py_Lentix_streamInterrupt", "Py_Lentix_streamInterrupt(handle,on)", "return error_code"),
    ("Py_Lentix_streamStop", "Py_Lentix_streamStop(handle)", "return error_code"),
    ("Py_Lentix_streamStats", "Py_Lentix_streamStats(handle)", "return error_code,stats"),
    ("Py_Lentix_streamReason", "Py_Lentix_streamReason(handle)", "return reason"),
    ("Py_Lentix_setLengthReports", "Py_Lentix_setLengthReports(handle,on)", "return error_code"),
    ("Py_Lentix_getBoardFacts", "Py_Lentix_getBoardFacts(handle)", "return error_code,facts"),
]

STATS_KEYS = {"state", "halt_code", "last_wrong_length", "expected_length", "fit_width",
              "fit_height", "fit_pixel_bytes", "held", "frames", "bytes", "lost", "overwritten",
              "skipped", "wrong_lengths", "since_frame_ns", "errors"}
FACT_KEYS = {"firmware_version", "has_cpld", "cpld_version", "cpld_year", "cpld_month",
             "cpld_day", "trigger_supported", "device_usb_type", "link_usb_type", "link_speed",
             "vendor_id", "product_id", "max_packet_size"}


@pytest.fixture(scope="module")
def facts():
    return json.loads(subprocess.check_output([os.environ["LENTIX_TEST_FACTS"]]))


def test_it_is_the_library_file_of_lentixsdk_and_leaves_lentixsdk_as_it_is(engine):
    assert engine.__name__ == "LentixEngine" and engine.__file__ == LentixSDK.__file__
    assert not [n for n in vars(LentixSDK) if "stream" in n.lower() or "Facts" in n]


def test_namespace_lists_the_constants_then_the_frame_record_then_the_functions(engine):
    names = [name for name in vars(engine) if not name.startswith("__")]
    assert names == CONSTANTS + ["StreamFrame"] + [name for name, _, _ in FUNCTIONS]


def test_the_constants_are_those_of_the_c_headers(engine, facts):
    assert {name: getattr(engine, name) for name in CONSTANTS} == facts["engine"]
    assert all(type(getattr(engine, name)) is int for name in CONSTANTS)


@pytest.mark.parametrize("name,call,ret", FUNCTIONS)
def test_docstrings(engine, name, call, ret):
    assert getattr(engine, name).__doc__ == "\n    " + call + "\n    " + ret + "\n    "
    assert getattr(engine, name).__name__ == name


@pytest.mark.parametrize("name,args,kwargs,message", [
    ("Py_Lentix_streamStart", (), {},
     "Py_Lentix_streamStart() takes at least 1 positional argument (0 given)"),
    ("Py_Lentix_streamStart", (H, 1, 2, 3), {},
     "Py_Lentix_streamStart() takes at most 3 positional arguments (4 given)"),
    ("Py_Lentix_streamStart", (H,), {"idle": 1},
     "Py_Lentix_streamStart() got an unexpected keyword argument 'idle'"),
    ("Py_Lentix_streamNext", (H, 1, 2), {},
     "Py_Lentix_streamNext() takes at most 2 positional arguments (3 given)"),
    ("Py_Lentix_streamNext", (H, 1), {"timeout": 1},
     "Py_Lentix_streamNext() got multiple values for keyword argument 'timeout'"),
    ("Py_Lentix_streamRelease", (H,), {},
     "Py_Lentix_streamRelease() takes exactly 2 positional arguments (1 given)"),
    ("Py_Lentix_streamInterrupt", (H,), {},
     "Py_Lentix_streamInterrupt() takes exactly 2 positional arguments (1 given)"),
    ("Py_Lentix_streamStop", (), {},
     "Py_Lentix_streamStop() takes exactly 1 positional argument (0 given)"),
    ("Py_Lentix_streamReason", (H, H), {},
     "Py_Lentix_streamReason() takes exactly 1 positional argument (2 given)"),
    ("Py_Lentix_getBoardFacts", (), {"handle": H, "on": 1},
     "Py_Lentix_getBoardFacts() got an unexpected keyword argument 'on'"),
])
def test_binding_errors(engine, name, args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        getattr(engine, name)(*args, **kwargs)
    assert str(caught.value) == message


CALLS = {
    "Py_Lentix_streamStart": lambda e, h: e.Py_Lentix_streamStart(h),
    "Py_Lentix_streamNext": lambda e, h: e.Py_Lentix_streamNext(h, 0),
    "Py_Lentix_streamRelease": lambda e, h: e.Py_Lentix_streamRelease(h, 1),
    "Py_Lentix_streamInterrupt": lambda e, h: e.Py_Lentix_streamInterrupt(h, 0),
    "Py_Lentix_streamStop": lambda e, h: e.Py_Lentix_streamStop(h),
    "Py_Lentix_streamStats": lambda e, h: e.Py_Lentix_streamStats(h),
    "Py_Lentix_streamReason": lambda e, h: e.Py_Lentix_streamReason(h),
    "Py_Lentix_setLengthReports": lambda e, h: e.Py_Lentix_setLengthReports(h, 0),
    "Py_Lentix_getBoardFacts": lambda e, h: e.Py_Lentix_getBoardFacts(h),
}


@pytest.mark.parametrize("name", sorted(CALLS))
def test_anything_but_an_open_handle_raises_value_error(engine, unopened, name):
    with pytest.raises(ValueError):
        CALLS[name](engine, "AnyNameUWant")
    LentixSDK.Py_Lentix_close(unopened)
    with pytest.raises(ValueError):  # a closed handle
        CALLS[name](engine, unopened)


@pytest.mark.parametrize("timeout,error", [(-1, ValueError), (float("nan"), ValueError),
                                           ("1", TypeError)])
def test_a_time_out_is_seconds_0_or_more_or_none(engine, unopened, timeout, error):
    with pytest.raises(error):
        engine.Py_Lentix_streamNext(unopened, timeout)


@pytest.mark.parametrize("name,args,error", [
    ("Py_Lentix_streamStart", (-1,), OverflowError),
    ("Py_Lentix_streamStart", (0, 2 ** 32), OverflowError),
    ("Py_Lentix_streamRelease", (-1,), OverflowError),
    ("Py_Lentix_streamRelease", ("1",), TypeError),
    ("Py_Lentix_streamInterrupt", (2 ** 32,), OverflowError),
])
def test_numbers_out_of_their_c_type_raise_before_the_library_is_called(engine, unopened, name,
                                                                        args, error):
    with pytest.raises(error):
        getattr(engine, name)(unopened, *args)


def test_a_camera_without_board_has_no_stream_and_says_why(engine, unopened):
    code, stats = engine.Py_Lentix_streamStats(unopened)
    assert code == 0 and set(stats) == STATS_KEYS
    assert stats["state"] == engine.LENTIX_STREAM_IDLE and stats["errors"] == {}
    assert engine.Py_Lentix_streamReason(unopened) == "the stream has not been started"
    assert engine.Py_Lentix_streamNext(unopened, 0) == (engine.LENTIX_WAIT_INVALID, None)
    assert engine.Py_Lentix_streamNext(unopened, 0.05) == (engine.LENTIX_WAIT_INVALID, None)
    assert engine.Py_Lentix_streamRelease(unopened, 1) == LentixSDK.USB_CAMERA_DEL_EMPTY_ERROR
    assert engine.Py_Lentix_setLengthReports(unopened, 0) == 0
    code, facts = engine.Py_Lentix_getBoardFacts(unopened)
    assert code == LentixSDK.USB_CAMERA_USB_CREATE_ERROR
    assert set(facts) == FACT_KEYS and not any(facts.values())
    assert engine.Py_Lentix_streamStart(unopened) != 0
    code, stats = engine.Py_Lentix_streamStats(unopened)
    assert stats["state"] == engine.LENTIX_STREAM_NOT_STARTED
    assert engine.Py_Lentix_streamReason(unopened) == "the capture could not begin"
    assert engine.Py_Lentix_streamNext(unopened, None) == (engine.LENTIX_WAIT_ENDED, None)
    assert engine.Py_Lentix_streamStop(unopened) == 0


def test_a_time_out_too_long_to_count_waits_without_limit(engine, unopened):
    # Interrupted at once either way: the wait's limit is only converted.
    engine.Py_Lentix_streamInterrupt(unopened, 1)
    for timeout in (1e13, float("inf"), 2 ** 70):
        assert engine.Py_Lentix_streamNext(unopened, timeout)[0] == engine.LENTIX_WAIT_INTERRUPTED
    engine.Py_Lentix_streamInterrupt(unopened, 0)


def test_an_interrupt_holds_until_it_is_taken_back(engine, unopened):
    assert engine.Py_Lentix_streamInterrupt(unopened, 1) == 0
    for timeout in (0, 0.05, None):
        assert engine.Py_Lentix_streamNext(unopened, timeout) == \
            (engine.LENTIX_WAIT_INTERRUPTED, None)
    assert engine.Py_Lentix_streamInterrupt(unopened, 0) == 0
    assert engine.Py_Lentix_streamNext(unopened, 0)[0] == engine.LENTIX_WAIT_INVALID
