"""Virtual camera boards for Python tests, over the virtual board's C
interface (libvboard_c.so) through ctypes.

The process must run under the virtual board's preload and umockdev's, in
this order, e.g.
    LD_PRELOAD=build/vboard/libvboard-preload.so:libumockdev-preload.so.0

    tb = Testbed()
    board = tb.add("kind=usb2,serial=4c58323032363030")
    ... open the board with LentixSDK ...
    board.controls(vendor_only=True)

The library is found through LENTIX_VBOARD_LIB, else in this file's build
tree (build/vboard/libvboard_c.so), else where an install put it beside this
file (<prefix>/lib/libvboard_c.so for <prefix>/lib/python3.11/dist-packages),
else by the loader's search path.
"""
import ctypes
import os
from collections import namedtuple

SHORT_FRAME, LONG_FRAME, OVERSIZE_FRAME, SKIP_COUNTER, ZERO_LENGTH, PAUSE, \
    NO_JPEG_END, NO_END_OF_FRAME, STATISTICS, UNPLUG, FAIL_TRANSFER, STAMP_JUMP = range(12)

DEFAULT_USBFS_MEMORY_LIMIT = 16 << 20

FORMATS = {"raw": 0, "rgb": 1, "yuv": 2, "jpg": 3, "mon": 4, "raw_d": 5, "mon_d": 6}

Control = namedtuple("Control", "bmRequestType bRequest wValue wIndex wLength status pending "
                                "data_out data_in submitted_us completed_us")


class _CControl(ctypes.Structure):
    _fields_ = [("bmRequestType", ctypes.c_uint8), ("bRequest", ctypes.c_uint8),
                ("wValue", ctypes.c_uint16), ("wIndex", ctypes.c_uint16), ("wLength", ctypes.c_uint16),
                ("status", ctypes.c_int32), ("pending", ctypes.c_int32),
                ("data_out", ctypes.POINTER(ctypes.c_uint8)), ("data_out_len", ctypes.c_uint32),
                ("data_in", ctypes.POINTER(ctypes.c_uint8)), ("data_in_len", ctypes.c_uint32),
                ("submitted_us", ctypes.c_int64), ("completed_us", ctypes.c_int64)]


FrameEnd = namedtuple("FrameEnd", "frame stamp realtime_ns monotonic_ns")
STATISTICS_FRAME = 2 ** 64 - 1   # FrameEnd.frame of a statistics frame


class _CFrameEnd(ctypes.Structure):
    _fields_ = [("frame", ctypes.c_uint64), ("stamp", ctypes.c_uint64),
                ("realtime_ns", ctypes.c_int64), ("monotonic_ns", ctypes.c_int64)]


class VBoardError(RuntimeError):
    pass


def _library_path():
    path = os.environ.get("LENTIX_VBOARD_LIB")
    if path:
        return path
    here = os.path.dirname(os.path.abspath(__file__))
    for candidate in (os.path.join(here, "..", "..", "build", "vboard", "libvboard_c.so"),
                      os.path.join(here, "..", "..", "libvboard_c.so")):
        if os.path.exists(candidate):
            return os.path.normpath(candidate)
    return "libvboard_c.so"


def _load():
    lib = ctypes.CDLL(_library_path())
    tb, i, u8, u16, u32, u64, i64 = (ctypes.c_void_p, ctypes.c_int, ctypes.c_uint8, ctypes.c_uint16,
                                      ctypes.c_uint32, ctypes.c_uint64, ctypes.c_int64)
    buf = ctypes.POINTER(ctypes.c_uint8)
    signatures = {
        "vboard_last_error": (ctypes.c_char_p, []),
        "vboard_testbed_new": (tb, []),
        "vboard_testbed_free": (None, [tb]),
        "vboard_testbed_root": (ctypes.c_char_p, [tb]),
        "vboard_add": (i, [tb, ctypes.c_char_p]),
        "vboard_count": (i, [tb]),
        "vboard_cpld_reg": (i, [tb, i, u8]),
        "vboard_set_cpld_reg": (i, [tb, i, u8, u8]),
        "vboard_cpld_writes": (i, [tb, i, u8, buf, i]),
        "vboard_clear_cpld_writes": (i, [tb, i]),
        "vboard_sensor_reg": (i64, [tb, i, u16]),
        "vboard_set_sensor_reg": (i, [tb, i, u16, u32]),
        "vboard_set_i2c_status": (i, [tb, i, u8]),
        "vboard_user_data": (i, [tb, i, u16, buf, u16]),
        "vboard_set_user_data": (i, [tb, i, u16, buf, u16]),
        "vboard_firmware": (i, [tb, i]),
        "vboard_set_firmware": (i, [tb, i, u16]),
        "vboard_devnode": (ctypes.c_char_p, [tb, i]),
        "vboard_controls_count": (i, [tb, i, i]),
        "vboard_control_at": (i, [tb, i, i, ctypes.POINTER(_CControl)]),
        "vboard_clear_controls": (i, [tb, i]),
        "vboard_stall_request": (i, [tb, i, u8]),
        "vboard_hang_request": (i, [tb, i, u8]),
        "vboard_clear_faults": (i, [tb, i]),
        "vboard_set_access_denied": (i, [tb, i, i]),
        "vboard_frame_ends": (i, [tb, i, ctypes.POINTER(_CFrameEnd), i]),
        "vboard_unplug": (i, [tb, i]),
        "vboard_plug": (i, [tb, i]),
        "vboard_plugged": (i, [tb, i]),
        "vboard_set_stream": (i, [tb, i, u32, u32, u8, i, ctypes.c_double]),
        "vboard_external_trigger": (i, [tb, i]),
        "vboard_inject_fault": (i, [tb, i, i, u32]),
        "vboard_frames_sent": (i64, [tb, i]),
        "vboard_bytes_sent": (i64, [tb, i]),
        "vboard_streaming": (i, [tb, i]),
        "vboard_wait_frames_sent": (i, [tb, i, u64, u32]),
        "vboard_direct_bytes_sent": (i64, [tb, i]),
        "vboard_set_usbfs_memory_limit": (i, [tb, u64]),
        "vboard_usbfs_memory_used": (i64, [tb]),
        "vboard_set_direct_bulk": (i, [tb, i]),
    }
    for name, (res, args) in signatures.items():
        fn = getattr(lib, name)
        fn.restype = res
        fn.argtypes = args
    return lib


_lib = None


def _c():
    global _lib
    if _lib is None:
        _lib = _load()
    return _lib


def _check(result):
    if result == -1:
        raise VBoardError(_c().vboard_last_error().decode())
    return result


class Board:
    """One virtual board of a Testbed; addressed by its index."""

    def __init__(self, testbed, index):
        self._tb = testbed
        self.index = index

    def _call(self, name, *args):
        return _check(getattr(_c(), name)(self._tb._ptr, self.index, *args))

    @property
    def devnode(self):
        return _c().vboard_devnode(self._tb._ptr, self.index).decode()

    # board state
    def cpld_reg(self, reg):
        return self._call("vboard_cpld_reg", reg)

    def set_cpld_reg(self, reg, value):
        self._call("vboard_set_cpld_reg", reg, value)

    def cpld_writes(self, reg):
        out = (ctypes.c_uint8 * 4096)()
        n = self._call("vboard_cpld_writes", reg, out, len(out))
        return list(out[:min(n, len(out))])

    def clear_cpld_writes(self):
        self._call("vboard_clear_cpld_writes")

    def sensor_reg(self, reg):
        return self._call("vboard_sensor_reg", reg)

    def set_sensor_reg(self, reg, value):
        self._call("vboard_set_sensor_reg", reg, value)

    def set_i2c_status(self, status):
        self._call("vboard_set_i2c_status", status)

    def user_data(self, addr=0, length=1024):
        out = (ctypes.c_uint8 * length)()
        self._call("vboard_user_data", addr, out, length)
        return bytes(out)

    def set_user_data(self, addr, data):
        data = bytes(data)
        buf = (ctypes.c_uint8 * len(data)).from_buffer_copy(data)
        self._call("vboard_set_user_data", addr, buf, len(data))

    @property
    def serial(self):
        return self.user_data(1008, 16)

    @property
    def firmware(self):
        return self._call("vboard_firmware")

    @firmware.setter
    def firmware(self, version):
        self._call("vboard_set_firmware", version)

    # control record
    def controls(self, vendor_only=False, request=None):
        n = self._call("vboard_controls_count", 1 if vendor_only or request is not None else 0)
        out = []
        rec = _CControl()
        for k in range(n):
            self._call("vboard_control_at", k, ctypes.byref(rec))
            if request is not None and rec.bRequest != request:
                continue
            out.append(Control(rec.bmRequestType, rec.bRequest, rec.wValue, rec.wIndex, rec.wLength,
                               rec.status, bool(rec.pending),
                               ctypes.string_at(rec.data_out, rec.data_out_len) if rec.data_out_len else b"",
                               ctypes.string_at(rec.data_in, rec.data_in_len) if rec.data_in_len else b"",
                               rec.submitted_us, rec.completed_us))
        return out

    def clear_controls(self):
        self._call("vboard_clear_controls")

    # misbehaviour
    def stall_request(self, request):
        self._call("vboard_stall_request", request)

    def hang_request(self, request):
        self._call("vboard_hang_request", request)

    def clear_faults(self):
        self._call("vboard_clear_faults")

    def set_access_denied(self, denied):
        self._call("vboard_set_access_denied", 1 if denied else 0)

    def unplug(self):
        self._call("vboard_unplug")

    def plug(self):
        """Plugs the unplugged board in again, under a new device number."""
        self._call("vboard_plug")

    @property
    def plugged(self):
        return bool(self._call("vboard_plugged"))

    # stream
    def set_stream(self, width, height, bpp=1, format="raw", fps=30.0):
        self._call("vboard_set_stream", width, height, bpp, FORMATS[format], float(fps))

    def external_trigger(self):
        self._call("vboard_external_trigger")

    def inject_fault(self, fault, param=0):
        self._call("vboard_inject_fault", fault, param)

    @property
    def frames_sent(self):
        return self._call("vboard_frames_sent")

    @property
    def bytes_sent(self):
        return self._call("vboard_bytes_sent")

    @property
    def streaming(self):
        return bool(self._call("vboard_streaming"))

    def wait_frames_sent(self, n, limit_ms=5000):
        return bool(self._call("vboard_wait_frames_sent", n, limit_ms))

    # clock: set by the description (clock=step|free, clock-unit, clock-origin,
    # clock-offset, clock-drift, clock-jitter)
    def frame_ends(self):
        """The end of every frame sent (the newest 100000), oldest first, as
        FrameEnd(frame, stamp, realtime_ns, monotonic_ns): the board's stamp and
        the true host time at which the frame's last packet left the board."""
        total = self._call("vboard_frame_ends", None, 0)
        array = (_CFrameEnd * max(total, 1))()
        got = min(self._call("vboard_frame_ends", array, total), total)
        return [FrameEnd(e.frame, e.stamp, e.realtime_ns, e.monotonic_ns) for e in array[:got]]

    @property
    def direct_bytes_sent(self):
        """Of bytes_sent, those written straight into the client's buffers."""
        return self._call("vboard_direct_bytes_sent")


class Testbed:
    """The emulated devices of this process; one at a time. close() (or the
    end of a with block) removes every board."""

    def __init__(self):
        self._ptr = _c().vboard_testbed_new()
        self.boards = []

    def add(self, description):
        index = _c().vboard_add(self._ptr, description.encode())
        _check(index)
        board = Board(self, index)
        self.boards.append(board)
        return board

    @property
    def root(self):
        return _c().vboard_testbed_root(self._ptr).decode()

    def set_usbfs_memory_limit(self, limit_bytes):
        """The usbfs memory limit shared by the boards (0: none)."""
        _check(_c().vboard_set_usbfs_memory_limit(self._ptr, limit_bytes))

    @property
    def usbfs_memory_used(self):
        return _check(_c().vboard_usbfs_memory_used(self._ptr))

    def set_direct_bulk(self, enabled):
        """Bulk data straight into a client's buffers where the client
        allows it (True, the default), or every byte through umockdev's
        socket (False); for clients that open a board from then on."""
        _check(_c().vboard_set_direct_bulk(self._ptr, 1 if enabled else 0))

    def close(self):
        if self._ptr:
            _c().vboard_testbed_free(self._ptr)
            self._ptr = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


class _IoVec(ctypes.Structure):
    _fields_ = [("base", ctypes.c_void_p), ("len", ctypes.c_size_t)]


def direct_bulk_available():
    """Whether this system lets one process read and write another's memory
    (process_vm_readv, process_vm_writev), which a board's direct bulk path
    needs: a kernel does, qemu-user does not. Where it does, a board writes
    every bulk byte straight into a client that greeted it; where it does
    not, every byte goes through umockdev's socket."""
    libc = ctypes.CDLL(None)
    for name in ("process_vm_readv", "process_vm_writev"):
        call = getattr(libc, name)
        call.restype = ctypes.c_ssize_t
        call.argtypes = [ctypes.c_int, ctypes.POINTER(_IoVec), ctypes.c_ulong,
                         ctypes.POINTER(_IoVec), ctypes.c_ulong, ctypes.c_ulong]
        src, dst = ctypes.c_uint64(0x4C58564B), ctypes.c_uint64(0)
        # readv copies from the remote range, writev to it.
        local, remote = (dst, src) if name == "process_vm_readv" else (src, dst)
        n = call(os.getpid(), _IoVec(ctypes.addressof(local), 8), 1,
                 _IoVec(ctypes.addressof(remote), 8), 1, 0)
        if n != 8 or dst.value != src.value:
            return False
    return True


def pattern_byte(n, offset):
    """Byte offset of pattern frame n, as vboard/pattern.h gives it."""
    if offset < 4:
        return (n >> (8 * offset)) & 0xFF
    x = ((offset + 1) * 0x9E3779B1 + n * 0x7FEB352D) & 0xFFFFFFFF
    return ((x >> 24) ^ (x >> 13)) & 0xFF


def pattern_frame(n, length):
    """The first length bytes of pattern frame n."""
    try:
        import numpy as np
    except ImportError:
        return bytes(pattern_byte(n, i) for i in range(length))
    x = (np.arange(1, length + 1, dtype=np.uint64) * 0x9E3779B1 + n * 0x7FEB352D) & 0xFFFFFFFF
    b = ((x >> 24) ^ (x >> 13)) & 0xFF
    b[:4] = [(n >> (8 * i)) & 0xFF for i in range(min(4, length))][:len(b[:4])]
    return b.astype(np.uint8).tobytes()
