"""The virtual board driven from Python in-process through lentix_vboard,
seen by the camera library's Python module and by libusb itself."""
import ctypes

import pytest

import LentixSDK
import lentix_vboard as vb

SERIAL_A = bytes.fromhex("4c583230323630300102030405060708")
SERIAL_B = bytes.fromhex("4c583330323630310000000000000001")

LIBUSB_ERROR_ACCESS, LIBUSB_ERROR_NO_DEVICE, LIBUSB_ERROR_PIPE = -3, -4, -9


class Usb:
    """Just enough of libusb through ctypes."""

    def __init__(self):
        self.lib = ctypes.CDLL("libusb-1.0.so.0")
        self.lib.libusb_get_device_list.restype = ctypes.c_ssize_t
        self.lib.libusb_get_device_list.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.POINTER(ctypes.c_void_p))]
        self.lib.libusb_get_bus_number.argtypes = [ctypes.c_void_p]
        self.lib.libusb_get_device_address.argtypes = [ctypes.c_void_p]
        self.lib.libusb_open.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)]
        self.lib.libusb_close.argtypes = [ctypes.c_void_p]
        self.lib.libusb_free_device_list.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.lib.libusb_control_transfer.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint8, ctypes.c_uint16,
                                                     ctypes.c_uint16, ctypes.c_char_p, ctypes.c_uint16, ctypes.c_uint]
        self.lib.libusb_claim_interface.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.lib.libusb_bulk_transfer.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_char_p, ctypes.c_int,
                                                  ctypes.POINTER(ctypes.c_int), ctypes.c_uint]
        self.lib.libusb_exit.argtypes = [ctypes.c_void_p]
        self.ctx = ctypes.c_void_p()
        assert self.lib.libusb_init(ctypes.byref(self.ctx)) == 0
        self.handles = []

    def open(self, devnode):
        bus, dev = (int(x) for x in devnode.split("/")[-2:])
        devs = ctypes.POINTER(ctypes.c_void_p)()
        n = self.lib.libusb_get_device_list(self.ctx, ctypes.byref(devs))
        result, handle = -5, ctypes.c_void_p()
        for i in range(n):
            if self.lib.libusb_get_bus_number(devs[i]) == bus and self.lib.libusb_get_device_address(devs[i]) == dev:
                result = self.lib.libusb_open(devs[i], ctypes.byref(handle))
        self.lib.libusb_free_device_list(devs, 1)
        if result == 0:
            self.handles.append(handle)
        return result, handle

    def vendor(self, handle, request_type, request, value, index, data_or_length):
        if isinstance(data_or_length, int):
            buf = ctypes.create_string_buffer(data_or_length)
            r = self.lib.libusb_control_transfer(handle, request_type, request, value, index, buf, data_or_length, 1000)
            return r, buf.raw[:max(r, 0)]
        r = self.lib.libusb_control_transfer(handle, request_type, request, value, index, data_or_length,
                                             len(data_or_length), 1000)
        return r, b""

    def close(self):
        for h in self.handles:
            self.lib.libusb_close(h)
        self.lib.libusb_exit(self.ctx)


@pytest.fixture
def testbed():
    with vb.Testbed() as tb:
        yield tb


@pytest.fixture
def usb():
    """usb() makes the libusb context; call it after adding the boards, so
    that they are there when libusb first looks (boards added later arrive
    through libusb's hotplug thread, a while after)."""
    made = []

    def make():
        made.append(Usb())
        return made[-1]

    yield make
    for u in made:
        u.close()


def test_camera_library_lists_the_boards_with_their_serials(testbed):
    testbed.add("kind=usb2,serial=" + SERIAL_A.hex())
    testbed.add("kind=usb3,speed=super,serial=" + SERIAL_B.hex())
    count, indexes, serials = LentixSDK.Py_Lentix_scan()
    assert count == 2
    assert sorted(bytes(s) for s in serials) == sorted([SERIAL_A, SERIAL_B])
    assert sorted(indexes) == [0, 1]
    assert [b.serial for b in testbed.boards] == [SERIAL_A, SERIAL_B]


@pytest.mark.parametrize("request_type,code,value,index,payload,reply,check", [
    (0xC0, 0x80, 0, 0, 2, b"\x03\x14", None),
    (0xC0, 0xD6, 0x4600, 0x0500, 2, b"\x15\x00", None),
    (0x40, 0xE1, 0x3000, 0x0102, b"\x12\x34", b"", lambda b: b.sensor_reg(0x0102) == 0x1234),
    (0x40, 0xD7, 0x4600, 0x0300, b"\xC0", b"", lambda b: b.cpld_writes(3) == [0xC0]),
    (0x40, 0xF8, 0x1C00 + 8, 2 * 256, b"\xAB\xCD", b"", lambda b: b.user_data(8, 2) == b"\xAB\xCD"),
])
def test_vendor_requests_answer_and_are_recorded(testbed, usb, request_type, code, value, index, payload,
                                                  reply, check):
    board = testbed.add("kind=usb2,fw=0x0314,cpld-date=21-06-06")
    usb = usb()
    r, handle = usb.open(board.devnode)
    assert r == 0
    r, got = usb.vendor(handle, request_type, code, value, index, payload)
    assert r == (len(reply) if request_type & 0x80 else len(payload))
    assert got == reply
    assert check is None or check(board)
    (rec,) = board.controls(request=code)
    assert (rec.bmRequestType, rec.wValue, rec.wIndex, rec.status, rec.pending) == (request_type, value, index, 0,
                                                                                     False)
    assert rec.data_in == reply
    assert rec.data_out == (b"" if request_type & 0x80 else payload)
    assert rec.completed_us >= rec.submitted_us > 0


@pytest.mark.parametrize("fault,expected", [
    (lambda b: b.stall_request(0x80), ("request", LIBUSB_ERROR_PIPE)),
    (lambda b: b.set_access_denied(True), ("open", LIBUSB_ERROR_ACCESS)),
    (lambda b: b.unplug(), ("request", LIBUSB_ERROR_NO_DEVICE)),
])
def test_faults_show_through_libusb(testbed, usb, fault, expected):
    board = testbed.add("kind=usb2")
    usb = usb()
    where, code = expected
    if where == "open":
        fault(board)
        assert usb.open(board.devnode)[0] == code
        return
    r, handle = usb.open(board.devnode)
    assert r == 0
    fault(board)
    assert usb.vendor(handle, 0xC0, 0x80, 0, 0, 2)[0] == code


def test_stream_bytes_follow_the_pattern(testbed, usb):
    board = testbed.add("kind=usb3,speed=super,width=100,height=20,format=raw,fps=100")
    usb = usb()
    r, handle = usb.open(board.devnode)
    assert r == 0
    assert usb.lib.libusb_claim_interface(handle, 0) == 0
    usb.vendor(handle, 0x40, 0xA1, 0, 0, b"")
    for v in (0xC0, 0x40, 0x00):
        usb.vendor(handle, 0x40, 0xD7, 0x4600, 0x0300, bytes([v]))
    buf = ctypes.create_string_buffer(16384)
    got = ctypes.c_int()
    assert usb.lib.libusb_bulk_transfer(handle, 0x82, buf, len(buf), ctypes.byref(got), 2000) == 0
    # One header-framed chunk: 16 header bytes, then the whole 2000-byte frame.
    data = buf.raw[:got.value]
    assert got.value == 16 + 2000
    assert data[0] == 12 and data[1] & 2
    assert data[16:] == vb.pattern_frame(0, 2000)
    assert board.wait_frames_sent(1, 2000)


def test_bad_descriptions_and_indexes_raise(testbed):
    with pytest.raises(vb.VBoardError, match="unknown kind"):
        testbed.add("kind=usb9")
    board = vb.Board(testbed, 5)
    with pytest.raises(vb.VBoardError, match="no board 5"):
        board.cpld_reg(0)


def test_frame_ends_carry_the_stamp_of_a_free_clock(testbed, usb):
    # A free clock in microseconds since 1970, 2 s ahead: the stamp of each
    # frame's end in its marker packet, and the true host time beside it.
    board = testbed.add("kind=usb2,width=64,height=16,fps=100,clock=free,clock-unit=1000000,"
                        "clock-origin=1970-01-01,clock-offset=2000")
    usb = usb()
    r, handle = usb.open(board.devnode)
    assert r == 0
    assert usb.lib.libusb_claim_interface(handle, 0) == 0
    for v in (0xC0, 0x40, 0x00):
        usb.vendor(handle, 0x40, 0xD7, 0x4600, 0x0300, bytes([v]))
    buf = ctypes.create_string_buffer(16384)
    got = ctypes.c_int()
    assert usb.lib.libusb_bulk_transfer(handle, 0x82, buf, len(buf), ctypes.byref(got), 2000) == 0
    data = buf.raw[:got.value]
    assert got.value == 1024 + 512             # two data packets and the marker packet
    marker = data[1024:]
    stamp = int.from_bytes(marker[16:24], "little")
    ends = board.frame_ends()
    assert ends and ends[0].frame == 0 and ends[0].stamp == stamp
    ahead_us = stamp - ends[0].realtime_ns // 1000
    assert 1_990_000 < ahead_us < 2_010_000
    assert ends[0].monotonic_ns > 0


@pytest.mark.parametrize("param,ahead_us", [(20, 20_000), (0, 50_000)])
def test_a_stamp_jump_puts_one_stamp_ahead(testbed, usb, param, ahead_us):
    # A clock in microseconds, without jitter: the first frame's marker stamp
    # is param ms (50 by default) ahead of the board clock at its end, the
    # second one's is not.
    board = testbed.add("kind=usb2,width=64,height=16,fps=100,clock=free,clock-unit=1000000")
    board.inject_fault(vb.STAMP_JUMP, param)
    usb = usb()
    r, handle = usb.open(board.devnode)
    assert r == 0
    assert usb.lib.libusb_claim_interface(handle, 0) == 0
    for v in (0xC0, 0x40, 0x00):
        usb.vendor(handle, 0x40, 0xD7, 0x4600, 0x0300, bytes([v]))
    stamps = []
    buf = ctypes.create_string_buffer(16384)
    got = ctypes.c_int()
    for _ in range(2):
        assert usb.lib.libusb_bulk_transfer(handle, 0x82, buf, len(buf), ctypes.byref(got), 2000) == 0
        assert got.value == 1024 + 512
        stamps.append(int.from_bytes(buf.raw[1024 + 16:1024 + 24], "little"))
    ends = board.frame_ends()
    assert [e.frame for e in ends[:2]] == [0, 1]
    assert [s - e.stamp for s, e in zip(stamps, ends)] == [ahead_us, 0]


def test_an_unknown_fault_raises(testbed):
    board = testbed.add("kind=usb2")
    with pytest.raises(vb.VBoardError, match="unknown fault"):
        board.inject_fault(vb.STAMP_JUMP + 1)


def test_bad_clock_descriptions_raise(testbed):
    with pytest.raises(vb.VBoardError, match="clock must be step or free"):
        testbed.add("kind=usb2,clock=tick")
    with pytest.raises(vb.VBoardError, match="clock-drift"):
        testbed.add("kind=usb2,clock-drift=99999")
