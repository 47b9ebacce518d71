"""32-bit facts seen from Python: the Control record as a ctypes caller lays it
out (natural alignment, no _pack_) against the library, and the integer
conversions' ranges, which are those of the boards' 32-bit C long on every
ABI. The expectations follow from ctypes' sizes of the C types on the ABI
under test, so the same file runs on armhf and on x86_64."""
import ctypes
import json
import os
import subprocess

import pytest

import support
from support import Control

libc = ctypes.CDLL(None)

LONG_BITS = 8 * ctypes.sizeof(ctypes.c_long)
POINTER_BYTES = ctypes.sizeof(ctypes.c_void_p)
# The conversions stop where a 32-bit C long stops: on armhf that is the C
# long itself, on LP64 hosts a narrower range than the host's C long.
CONVERSION_BITS = min(LONG_BITS, 32)
ULONG_MAX = 2 ** CONVERSION_BITS - 1
LONG_MIN, LONG_MAX = -2 ** (CONVERSION_BITS - 1), 2 ** (CONVERSION_BITS - 1) - 1


def unsigned_max(ctype):
    return 2 ** (8 * ctypes.sizeof(ctype)) - 1


def signed_range(ctype):
    bits = 8 * ctypes.sizeof(ctype)
    return -2 ** (bits - 1), 2 ** (bits - 1) - 1


def interpreter_error(function, restype, value):
    """The interpreter's own OverflowError text of one of its C conversions."""
    convert = getattr(ctypes.pythonapi, function)
    convert.argtypes = [ctypes.py_object]
    convert.restype = restype
    with pytest.raises(OverflowError) as caught:
        convert(value)
    return str(caught.value)


# Past the range of the host's own C types, so that every host raises them.
ULONG_TEXT = interpreter_error("PyLong_AsUnsignedLong", ctypes.c_ulong, 2 ** LONG_BITS)
LONG_TEXT = interpreter_error("PyLong_AsLong", ctypes.c_long, 2 ** (LONG_BITS - 1))
LONG_LONG_TEXT = interpreter_error("PyLong_AsLongLong", ctypes.c_longlong, 2 ** 63)


def printed(capfd):
    libc.fflush(None)
    return capfd.readouterr().out


@pytest.fixture(scope="module")
def facts():
    return json.loads(subprocess.check_output([os.environ["LENTIX_TEST_FACTS"]]))


# ---- Control ---------------------------------------------------------------

# (size, offset of code) by pointer size: def follows the 4-byte step at 24 on
# both ABIs (64-bit fields are 8-aligned on armhf EABI as on x86_64), and code
# follows the two 128-byte texts at 292, padded to 296 for an 8-byte pointer.
CONTROL_BY_POINTER = {4: (296, 292), 8: (304, 296)}


def test_control_is_laid_out_by_the_abi_rules(facts):
    if POINTER_BYTES not in CONTROL_BY_POINTER or ctypes.alignment(ctypes.c_int64) != 8:
        pytest.skip("Control's layout is pinned for ABIs with 8-aligned 64-bit fields "
                    "and 4- or 8-byte pointers")
    assert not hasattr(Control, "_pack_")
    size, code = CONTROL_BY_POINTER[POINTER_BYTES]
    expected = {"min": 0, "max": 8, "step": 16, "def": 24, "flags": 32, "name": 36,
                "func": 164, "code": code}
    c_record = facts["control"]
    assert (c_record["size"], c_record["align"], c_record["offsets"]) == (size, 8, expected)
    assert (ctypes.sizeof(Control), ctypes.alignment(Control)) == (size, 8)
    assert {name: getattr(Control, name).offset for name in expected} == expected


def test_the_library_reads_each_record_where_ctypes_put_it(sdk, unopened, capfd):
    # Ranges with high 32-bit halves, so that a record read at the wrong
    # offset or stride gives other bounds (or no record, and no clamping).
    records = [("first", -2 ** 40, 2 ** 40 + 5), ("second", -(2 ** 33) - 7, 2 ** 35 + 1),
               ("third", 2 ** 36 + 3, 2 ** 37)]
    array = support.control_array(*[
        (func, low, high, f'function {func}(v) print(string.format("{func} %d", v)) end')
        for func, low, high in records])
    for record in array:
        record.step, record.flags = -1, 0xFFFFFFFF  # fields the library does not read
    assert sdk.Py_Lentix_registerCtrls(unopened, ctypes.pointer(array[0]), len(records)) == 0
    for func, _, _ in records:
        for value in (-2 ** 62, 2 ** 62):
            assert sdk.Py_Lentix_setCtrl(unopened, func, value) == 0
    assert printed(capfd) == "".join(f"{func} {low}\n{func} {high}\n"
                                     for func, low, high in records)


# ---- integer conversions -----------------------------------------------------

def through_config(key):
    """Converts as the configuration key does; the value as the module stored it."""
    def convert(sdk, handle, value):
        code, opened, out = sdk.Py_Lentix_open(support.config(**{key: value}), 200)
        sdk.Py_Lentix_close(opened)
        return out[key]
    return convert


def through_open_index(sdk, handle, value):
    code, opened, _ = sdk.Py_Lentix_open(support.config(), value)
    sdk.Py_Lentix_close(opened)
    return None


def through_register_address(sdk, handle, value):
    sdk.Py_Lentix_writeSensorReg(handle, value, 0)
    return None


def through_read_length(sdk, handle, value):
    sdk.Py_Lentix_readUserData(handle, 0, value)
    return None


def through_control_value(sdk, handle, value):
    sdk.Py_Lentix_setCtrl(handle, "absent", value)
    return None


def unsigned_type(name, ctype, route):
    """Cases of an unsigned declared type: its bounds, one past each, and the
    edge of the 32-bit unsigned long behind every unsigned conversion."""
    high = min(unsigned_max(ctype), ULONG_MAX)
    negative = f"can't convert negative value to {name}"
    cases = [(name, route, 0, None), (name, route, high, None),
             (name, route, -1, negative), (name, route, -2 ** 64, negative),
             (name, route, ULONG_MAX + 1, ULONG_TEXT)]
    if high < ULONG_MAX:
        too_large = f"value too large to convert to {name}"
        cases += [(name, route, high + 1, too_large), (name, route, ULONG_MAX, too_large)]
    return cases


def signed_type(name, low, high, text, route):
    return [(name, route, low, None), (name, route, high, None),
            (name, route, low - 1, text), (name, route, high + 1, text)]


INT_LOW, INT_HIGH = signed_range(ctypes.c_int)

# (declared type, route, value, None when accepted or the OverflowError text)
CONVERSIONS = (
    unsigned_type("Uint8", ctypes.c_ubyte, through_config("u8PixelBytes"))
    + unsigned_type("Uint16", ctypes.c_ushort, through_config("u16Vid"))
    + unsigned_type("Uint32", ctypes.c_uint32, through_config("u32Width"))
    + unsigned_type("unsigned int", ctypes.c_uint, through_register_address)
    + signed_type("int", max(INT_LOW, LONG_MIN), min(INT_HIGH, LONG_MAX), LONG_TEXT,
                  through_open_index)
    + signed_type("format_mode", max(INT_LOW, LONG_MIN), min(INT_HIGH, LONG_MAX), LONG_TEXT,
                  through_config("emImageFmtMode"))
    + signed_type("Int64", *signed_range(ctypes.c_int64), LONG_LONG_TEXT, through_control_value)
    # size_t: the read buffer's size; 2^32 - 1 would be allocated (see below).
    + [case for case in unsigned_type("size_t", ctypes.c_size_t, through_read_length)
       if case[2] != ULONG_MAX]
)


@pytest.mark.parametrize("declared,route,value,error", CONVERSIONS,
                         ids=[f"{c[0]}-{c[2]}" for c in CONVERSIONS])
def test_conversion_accepts_exactly_the_range(sdk, unopened, capfd, declared, route, value,
                                              error):
    if error is None:
        stored = route(sdk, unopened, value)
        assert stored is None or stored == value
        return
    with pytest.raises(OverflowError) as caught:
        route(sdk, unopened, value)
    assert str(caught.value) == error


@pytest.mark.skipif(LONG_BITS != 32, reason="the host's C long is wider than the boards'")
@pytest.mark.parametrize("route,function,restype,values", [
    (through_config("u32Width"), "PyLong_AsUnsignedLong", ctypes.c_ulong,
     (unsigned_max(ctypes.c_ulong), unsigned_max(ctypes.c_ulong) + 1)),
    (through_open_index, "PyLong_AsLong", ctypes.c_long,
     signed_range(ctypes.c_long) + (signed_range(ctypes.c_long)[0] - 1,
                                    signed_range(ctypes.c_long)[1] + 1)),
], ids=["unsigned-long", "long"])
def test_ranges_are_the_interpreters_own_for_this_c_long(sdk, unopened, route, function,
                                                         restype, values):
    """Where C long is 32 bits, the module takes what the interpreter's own C
    long conversions take, and refuses the rest with the same error."""
    convert = getattr(ctypes.pythonapi, function)
    convert.argtypes = [ctypes.py_object]
    convert.restype = restype
    for value in values:
        try:
            convert(value)
        except OverflowError as own:
            with pytest.raises(OverflowError) as caught:
                route(sdk, unopened, value)
            assert str(caught.value) == str(own), value
        else:
            route(sdk, unopened, value)


@pytest.mark.skipif(POINTER_BYTES != 4, reason="a 64-bit address space may grant 4 GiB")
@pytest.mark.parametrize("call", [
    lambda sdk, handle: sdk.Py_Lentix_readUserData(handle, 0, ULONG_MAX),
    lambda sdk, handle: sdk.Py_Lentix_getboardConfig(handle, 0, 0, 0, ULONG_MAX),
], ids=["readUserData", "getboardConfig"])
def test_a_read_buffer_of_nearly_4_gib_fails_cleanly(sdk, unopened, call):
    # The largest size_t is accepted; its buffer cannot exist in a 32-bit
    # address space.
    with pytest.raises(MemoryError):
        call(sdk, unopened)
