"""Registers, user data and board configuration against virtual boards: what
the module converts reaches the board, read back through the library."""
import pytest

SENSOR = 0x30
CPLD = 0x46
FILL = 0xEE


@pytest.fixture
def board(sdk, open_board):
    handle, _ = open_board(0)  # firmware 3.20: 32-bit registers allowed
    return handle


# (width, address, value written, address read back, value read back)
ROUND_TRIPS = [
    ("8_8", 0x1234, 0x1AB, 0x34, 0xAB),          # 8-bit address and value: low bytes only
    ("8_16", 0x21, 0x12345, 0x21, 0x2345),
    ("16_8", 0x3000, 0x7F, 0x3000, 0x7F),
    ("16_16", 0x3012, -1, 0x3012, 0xFFFF),       # -1 reaches the C function as 0xFFFFFFFF
    ("16_16", -2, 0x0102, 0xFFFE, 0x0102),
    ("16_32", 0x3100, 2**32 - 1, 0x3100, 2**32 - 1),
]


@pytest.mark.parametrize("width,reg,val,read_reg,expected", ROUND_TRIPS)
def test_register_round_trips(sdk, board, width, reg, val, read_reg, expected):
    write = getattr(sdk, "Py_Lentix_writeReg_" + width)
    read = getattr(sdk, "Py_Lentix_readReg_" + width)
    assert write(board, SENSOR, reg, val) == sdk.USB_CAMERA_NO_ERROR
    result = read(board, SENSOR, read_reg)
    assert type(result) is tuple and result == (sdk.USB_CAMERA_NO_ERROR, expected)


def test_only_the_low_byte_of_the_device_address_is_used(sdk, board):
    code, version = sdk.Py_Lentix_readReg_8_8(board, CPLD + 0x100, 0)
    assert code == sdk.USB_CAMERA_NO_ERROR and version == 40
    assert sdk.Py_Lentix_readReg_8_8(board, CPLD - 256, 0) == (0, 40)  # 0xFFFFFF46


def test_sensor_registers_use_the_configured_width(sdk, board):
    assert sdk.Py_Lentix_writeSensorReg(board, 2**32 - 1, 0x55AA) == sdk.USB_CAMERA_NO_ERROR
    assert sdk.Py_Lentix_readSensorReg(board, -1) == (0, 0x55AA)  # both reach register 0xFFFF
    assert sdk.Py_Lentix_readReg_16_16(board, SENSOR, 0xFFFF) == (0, 0x55AA)


def test_32_bit_registers_need_firmware_3_20(sdk, open_board):
    handle, _ = open_board(1)  # firmware 3.19
    assert sdk.Py_Lentix_writeReg_16_32(handle, SENSOR, 0, 1) == \
        sdk.USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR
    assert sdk.Py_Lentix_readReg_16_32(handle, SENSOR, 0) == \
        (sdk.USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR, 0)


def fill(sdk, handle, addr, length):
    assert sdk.Py_Lentix_writeUserData(handle, addr, length, [FILL] * length) == 0


def user_data(sdk, handle, addr, length):
    code, view = sdk.Py_Lentix_readUserData(handle, addr, length)
    assert code == sdk.USB_CAMERA_NO_ERROR
    return list(view)


# (address, length, datas, address read, bytes read back)
USER_DATA_WRITES = [
    (0, 16, list(range(16)), 0, list(range(16))),
    (40, 4, b"\x01\x02\x03\x04", 40, [1, 2, 3, 4]),
    (48, 3, bytearray(b"xyz"), 48, list(b"xyz")),
    (100, 8, [1, 2], 100, [1, 2, 0, 0, 0, 0, 0, 0]),   # padded with zeros to the length
    (200, 4, None, 200, [0, 0, 0, 0]),                 # no data: zeros
    (220, 0, [1, 2, 3], 220, [FILL] * 3),              # length 0 writes nothing
    (65536 + 300, 2, [5, 6], 300, [5, 6]),             # the address modulo 65536
    (400, 258, [7, 8, 9], 400, [7, 8, FILL]),          # the length modulo 256
    (976, 32, [3] * 32, 976, [3] * 32),             # (1008 on holds the serial number)
]


@pytest.mark.parametrize("addr,length,datas,read_addr,expected", USER_DATA_WRITES)
def test_user_data_writes(sdk, board, addr, length, datas, read_addr, expected):
    fill(sdk, board, read_addr, len(expected))
    assert sdk.Py_Lentix_writeUserData(board, addr, length, datas) == sdk.USB_CAMERA_NO_ERROR
    assert user_data(sdk, board, read_addr, len(expected)) == expected


@pytest.mark.parametrize("addr,length,code", [(1020, 8, 0xFF61), (0, 33, 0xFF62),
                                              (1000, 40, 0xFF61), (1000, 24, 0)])
def test_user_data_limits(sdk, board, vboards, addr, length, code):
    got, view = sdk.Py_Lentix_readUserData(board, addr, length)
    assert got == code and len(view) == length
    if code:
        assert sdk.Py_Lentix_writeUserData(board, addr, length, bytes(length)) == code
    assert bytes(user_data(sdk, board, 1008, 16)) == vboards[0]["serial_bytes"]


def test_refused_write_changes_nothing(sdk, board):
    fill(sdk, board, 600, 4)
    with pytest.raises(OverflowError):
        sdk.Py_Lentix_writeUserData(board, 600, 4, [1, 2, 3, 256])
    assert user_data(sdk, board, 600, 4) == [FILL] * 4


def test_serial_number_lives_in_user_data(sdk, board, vboards):
    assert bytes(user_data(sdk, board, 1008, 16)) == vboards[0]["serial_bytes"]


def test_user_data_view_keeps_its_bytes_after_close(sdk, board):
    sdk.Py_Lentix_writeUserData(board, 700, 4, [4, 3, 2, 1])
    code, view = sdk.Py_Lentix_readUserData(board, 700, 4)
    sdk.Py_Lentix_writeUserData(board, 700, 4, [0, 0, 0, 0])
    sdk.Py_Lentix_close(board)
    assert list(view) == [4, 3, 2, 1]


# Board configuration requests carry whatever command, value, index and length
# they are given; the user-data requests 0xF7/0xF8 make them visible.
USER_READ, USER_WRITE, USER_BASE = 0xF7, 0xF8, 0x1C00


@pytest.mark.parametrize("command,value", [
    (USER_READ, USER_BASE + 1008),
    (USER_READ + 256, USER_BASE + 1008 + 65536),   # command modulo 256, value modulo 65536
])
def test_get_board_config_sends_the_request_as_given(sdk, board, vboards, command, value):
    code, view = sdk.Py_Lentix_getboardConfig(board, command, value, 16 * 256, 16)
    assert code == sdk.USB_CAMERA_NO_ERROR
    assert bytes(view) == vboards[0]["serial_bytes"]


@pytest.mark.parametrize("datas,expected", [([1, 2, 3, 4], [1, 2, 3, 4]),
                                            ([9], [9, 0, 0, 0]),     # padded with zeros
                                            (None, [0, 0, 0, 0])])
def test_set_board_config_sends_its_bytes(sdk, board, datas, expected):
    fill(sdk, board, 500, 4)
    assert sdk.Py_Lentix_setboardConfig(board, USER_WRITE, USER_BASE + 500, 4 * 256, 4, datas) == 0
    assert user_data(sdk, board, 500, 4) == expected


@pytest.mark.parametrize("size", [4, 100])
def test_get_board_config_of_an_unknown_request(sdk, board, size):
    code, view = sdk.Py_Lentix_getboardConfig(board, 0x42, 0, 0, size)
    assert code == sdk.USB_CAMERA_NO_ERROR
    assert bytes(view) == bytes(size)
