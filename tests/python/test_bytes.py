"""User data and board configuration without a board: buffers, views,
conversions and refusals before any transfer."""
import ctypes

import pytest

NO_BOARD = 0xFF01


def check_view(view, length):
    assert isinstance(view, memoryview)
    assert view.readonly and view.format == "B" and view.itemsize == 1 and view.ndim == 1
    assert len(view) == length


@pytest.mark.parametrize("addr,length,code,view_length", [
    (0, 16, NO_BOARD, 16),
    (0, 0, NO_BOARD, 0),
    (0, 33, 0xFF62, 33),
    (1020, 8, 0xFF61, 8),
    (1000, 40, 0xFF61, 40),
    # the C function sees the low 8 bits (44): refused as too long, view of 300
    (0, 300, 0xFF62, 300),
    # 256 reaches the C function as 0
    (0, 256, NO_BOARD, 256),
])
def test_read_user_data_views(sdk, unopened, addr, length, code, view_length):
    got, view = sdk.Py_Lentix_readUserData(unopened, addr, length)
    assert got == code
    check_view(view, view_length)
    assert bytes(view) == bytes(view_length)  # unfilled bytes are zero


def test_read_user_data_negative_length_raises_before_any_transfer(sdk, unopened):
    with pytest.raises(OverflowError) as caught:
        sdk.Py_Lentix_readUserData(unopened, 0, -1)
    assert str(caught.value) == "can't convert negative value to size_t"


def test_a_float_length_raises_after_the_read(sdk, unopened):
    with pytest.raises(TypeError, match="cannot be interpreted as an integer"):
        sdk.Py_Lentix_readUserData(unopened, 0, 4.0)


@pytest.mark.parametrize("size", [0, 4, 70000])
def test_get_board_config_view_has_the_requested_length(sdk, unopened, size):
    code, view = sdk.Py_Lentix_getboardConfig(unopened, 0x10, 0, 0, size)
    assert code == NO_BOARD
    check_view(view, size)


def test_views_cannot_be_written(sdk, unopened):
    _, view = sdk.Py_Lentix_readUserData(unopened, 0, 4)
    with pytest.raises(TypeError):
        view[0] = 1
    # nor can the exporter behind them be asked for writable memory
    assert memoryview(view.obj).readonly
    with pytest.raises((TypeError, BufferError)):
        (ctypes.c_char * 4).from_buffer(view.obj)


def test_a_view_owns_its_bytes(sdk, unopened):
    _, view = sdk.Py_Lentix_readUserData(unopened, 0, 8)
    sdk.Py_Lentix_close(unopened)
    assert bytes(view) == bytes(8)


# (datas, length): accepted forms and the cases that make no buffer
@pytest.mark.parametrize("datas,length", [
    ([1, 2, 3, 4], 4),
    (b"\x01\x02\x03\x04", 4),
    (bytearray(b"\x01\x02"), 2),
    ((1, 2), 2),
    (range(3), 3),
    ({0: 7, 1: 8}, 2),       # any object with a length and integer items
    ([1, 2], 8),             # shorter than the length: padded with zeros
    (None, 4),
    ([], 4),
    ([1, 2, 3], 0),
    (["not", "read"], 0),    # length 0: no buffer, items are not looked at
    ([True, 2.7], 2),
])
def test_write_user_data_accepts(sdk, unopened, datas, length):
    assert sdk.Py_Lentix_writeUserData(unopened, 0, length, datas) == NO_BOARD
    assert sdk.Py_Lentix_setboardConfig(unopened, 0x20, 0, 0, length, datas) == NO_BOARD


@pytest.mark.parametrize("datas,exception,message", [
    ([1, 256], OverflowError, "value too large to convert to Uint8"),
    ([-1], OverflowError, "can't convert negative value to Uint8"),
    ("ab", TypeError, "an integer is required"),
    ([None], TypeError, "an integer is required"),
    (5, TypeError, None),
])
def test_write_user_data_refuses_bad_items(sdk, unopened, datas, exception, message):
    for call in (lambda: sdk.Py_Lentix_writeUserData(unopened, 0, 2, datas),
                 lambda: sdk.Py_Lentix_setboardConfig(unopened, 0x20, 0, 0, 2, datas)):
        with pytest.raises(exception) as caught:
            call()
        if message is not None:
            assert str(caught.value) == message
