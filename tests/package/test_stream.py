"""Streaming through the package against in-process virtual boards: each
format's dtype and shape over the board's pattern, order, release, stats of
injected faults, an unplugged board, and no capture thread left behind."""
import threading
import time

import numpy
import pytest

import lentix
import lentix.testing
import lentix_vboard
from conftest import capture_threads
from time_scale import scaled

W, H = 64, 48


def frame_number(frame):
    return int.from_bytes(bytes(frame.data[:4]), "little")


def check_pattern(frame):
    n = frame_number(frame)
    assert bytes(frame.data) == lentix_vboard.pattern_frame(n, frame.nbytes)
    return n


FORMATS = [
    # format, bpp, dtype, shape
    ("raw", 1, numpy.uint8, (H, W)),
    ("raw", 2, numpy.uint16, (H, W)),
    ("mon", 1, numpy.uint8, (H, W)),
    ("mon", 2, numpy.uint16, (H, W)),
    ("rgb", 1, numpy.uint16, (H, W)),
    ("yuv", 1, numpy.uint8, (H, W, 2)),
    ("raw_d", 1, numpy.uint8, (2 * H, W)),
    ("mon_d", 2, numpy.uint16, (2 * H, W)),
]


@pytest.mark.parametrize("kind", ["usb2", "usb3"])
@pytest.mark.parametrize("fmt,bpp,dtype,shape", FORMATS,
                         ids=["%s-%d" % (f[0], f[1]) for f in FORMATS])
def test_each_format_is_a_view_of_the_right_dtype_and_shape(lentix_testbed, no_thread_left, kind,
                                                            fmt, bpp, dtype, shape):
    board = lentix_testbed.add(kind=kind, speed="super" if kind == "usb3" else "high",
                               width=W, height=H, bpp=bpp, format=fmt, fps=200)
    with lentix.open(serial=board.serial_hex, width=W, height=H, pixel_bytes=bpp,
                     format=fmt) as cam:
        with cam.stream(timeout=scaled(10)) as frames:
            numbers = []
            for frame in frames:
                array = frame.array
                assert array.dtype == dtype and array.shape == shape
                assert not array.flags.writeable and not array.flags.owndata
                assert frame.format == fmt and frame.width == W and frame.pixel_bytes == bpp
                assert array.tobytes() == bytes(frame.data)
                numbers.append(check_pattern(frame))
                if len(numbers) == 3:
                    break
    assert numbers == sorted(numbers) and len(set(numbers)) == 3


def test_jpeg_frames_are_their_received_bytes(lentix_testbed, tmp_path):
    board = lentix_testbed.add(kind="usb2", width=160, height=120, format="jpg", fps=100)
    with lentix.open(serial=board.serial_hex, width=160, height=120, format="jpg") as cam:
        with cam.stream(timeout=scaled(10)) as frames:
            frame = frames.read()
            array = frame.array
            assert array.ndim == 1 and array.dtype == numpy.uint8
            assert array.size == frame.config["u32Size"]
            assert bytes(array[:2]) == b"\xff\xd8" and bytes(array[-2:]) == b"\xff\xd9"
            path = frame.save(tmp_path / "frame.jpg")
            assert open(path, "rb").read() == bytes(frame.data)
            with pytest.raises(ValueError, match="path"):
                frame.save(tmp_path / "frame.png")


def test_frames_come_in_order_without_loss_and_each_is_released_by_the_next(lentix_testbed):
    # A rate that the reader keeps up with under emulation too (qemu-user).
    board = lentix_testbed.add(kind="usb2", width=W, height=H, fps=100)
    with lentix.open(serial=board.serial_hex, width=W, height=H) as cam:
        with cam.stream(timeout=scaled(10)) as frames:
            previous, numbers = None, []
            for frame in frames:
                if previous is not None:
                    assert previous.released
                    with pytest.raises(lentix.FrameReleasedError):
                        previous.array
                numbers.append(check_pattern(frame))
                previous = frame
                if len(numbers) == 40:
                    break
            assert frames.stats.received == 40
            assert frames.stats.dropped == 0 and frames.stats.errors == {}
        assert frame.released  # the end of the block released the frame held
    assert numbers == list(range(numbers[0], numbers[0] + 40))


def test_release_copy_and_with_frame(lentix_testbed, tmp_path):
    board = lentix_testbed.add(kind="usb2", width=W, height=H, fps=200)
    with lentix.open(serial=board.serial_hex, width=W, height=H) as cam:
        with cam.stream(timeout=scaled(10)) as frames:
            with frames.read() as first:
                kept = first.copy()
                n = check_pattern(first)
            for use in (lambda f: f.array, lambda f: f.data, lambda f: f.copy(),
                        lambda f: f.save(tmp_path / "x.png")):
                with pytest.raises(lentix.FrameReleasedError):
                    use(first)
            first.release()  # twice is harmless
            second = frames.read()
            assert frame_number(second) == n + 1
            second.release()
            third = frames.read()
            assert frame_number(third) == n + 2
    assert frame_number(kept) == n and kept.array.shape == (H, W)
    assert kept.array.flags.owndata is False  # over the copy's own bytes
    assert bytes(kept.data) == lentix_vboard.pattern_frame(n, W * H)


def test_fault_names_are_the_virtual_boards_faults_in_order():
    # inject_fault("name") passes the name's place in FAULTS: it must be the
    # virtual board's number of the fault of that name.
    assert [getattr(lentix_vboard, name.upper()) for name in lentix.testing.FAULTS] == \
        list(range(len(lentix.testing.FAULTS)))
    assert "stamp_jump" in lentix.testing.FAULTS


@pytest.mark.parametrize("fault,name", [
    ("short_frame", "USB_CAMERA_DATA_LEN_ERROR"),
    ("long_frame", "USB_CAMERA_DATA_LEN_ERROR"),
    ("skip_counter", "USB_CAMERA_FRAME_INDEX_ERROR"),
])
def test_faults_are_counted_in_stats_not_raised(lentix_testbed, fault, name):
    # A frame of the wrong length does not reach the program: an error by its
    # name, and one frame dropped (the board's counter shows the gap).
    board = lentix_testbed.add(kind="usb2", width=W, height=H, fps=200)
    with lentix.open(serial=board.serial_hex, width=W, height=H) as cam:
        with cam.stream(timeout=scaled(10)) as frames:
            check_pattern(frames.read())
            board.inject_fault(fault, 3)
            deadline = time.monotonic() + scaled(20)
            while name not in frames.stats.errors and time.monotonic() < deadline:
                check_pattern(frames.read())
            for _ in range(3):
                check_pattern(frames.read())
            stats = frames.stats
    assert stats.errors.get(name, 0) >= 1
    assert stats.dropped >= 1


@pytest.mark.parametrize("kind", ["usb2", "usb3"])
def test_an_unplugged_board_raises_from_the_iterator_and_leaves_no_thread(lentix_testbed,
                                                                           no_thread_left, kind):
    board = lentix_testbed.add(kind=kind, speed="super" if kind == "usb3" else "high",
                               width=W, height=H, fps=200)
    cam = lentix.open(serial=board.serial_hex, width=W, height=H)
    with cam:
        with pytest.raises(lentix.BoardUnpluggedError) as info:
            with cam.stream(timeout=scaled(20)) as frames:
                for count, frame in enumerate(frames):
                    check_pattern(frame)
                    if count == 2:
                        board.unplug()
        assert isinstance(info.value, lentix.CaptureStoppedError)
        assert "plug the board in again" in str(info.value)
        assert capture_threads() == []
    assert cam.closed


class ReaderFirstLock:
    """A lock that, once the capture has halted, keeps the capture thread out
    until a reader has held it: the order in which a reader finds the halt
    while the capture thread still has its last notify to make."""

    def __init__(self, frames):
        self._lock = threading.Lock()
        self._owner = None
        self._frames = frames
        self.reader_held = threading.Event()

    def acquire(self, blocking=True, timeout=-1):
        capture = threading.current_thread().name == "lentix-capture"
        if capture and self._frames._halted:
            self.reader_held.wait(scaled(10))
        if not self._lock.acquire(blocking, timeout):
            return False
        self._owner = threading.get_ident()
        if not capture and self._frames._halted:
            self.reader_held.set()
        return True

    def release(self):
        self._owner = None
        self._lock.release()

    def _is_owned(self):
        return self._owner == threading.get_ident()

    __enter__ = acquire

    def __exit__(self, *exc):
        self.release()


def test_a_reader_that_finds_the_halt_first_raises_it(lentix_testbed, no_thread_left):
    board = lentix_testbed.add(kind="usb2", width=W, height=H, fps=200)
    with lentix.open(serial=board.serial_hex, width=W, height=H) as cam:
        frames = cam.stream(timeout=scaled(20))
        lock = ReaderFirstLock(frames)
        frames._ready = threading.Condition(lock)
        raised = []

        def read_until_the_halt():
            with frames:
                try:
                    while True:
                        check_pattern(frames.read())
                        if board.plugged:
                            board.unplug()
                except lentix.BoardUnpluggedError as e:
                    raised.append(e)

        reader = threading.Thread(target=read_until_the_halt, daemon=True)
        reader.start()
        reader.join(30)
        stuck = reader.is_alive()
        if stuck:
            lock.release()  # lets the capture thread out, so that the test ends
            reader.join(30)
        assert not stuck, "the reader waited for the capture thread while holding its lock"
        assert lock.reader_held.is_set()
        assert len(raised) == 1


def test_an_exception_in_the_loop_stops_the_stream(lentix_testbed, no_thread_left):
    board = lentix_testbed.add(kind="usb3", speed="super", width=W, height=H, fps=200)
    with lentix.open(serial=board.serial_hex, width=W, height=H) as cam:
        with pytest.raises(ZeroDivisionError):
            with cam.stream() as frames:
                for frame in frames:
                    1 / 0
        assert capture_threads() == []
        assert frame.released
        with pytest.raises(ValueError, match="not running"):
            next(frames)
        # The board streams again in a new block.
        with cam.stream(timeout=scaled(10)) as frames:
            check_pattern(frames.read())


def test_a_read_without_frames_times_out(lentix_testbed):
    board = lentix_testbed.add(kind="usb2", width=W, height=H, fps=200)
    with lentix.open(serial=board.serial_hex, width=W, height=H) as cam:
        with cam.stream() as frames:
            check_pattern(frames.read())
            board.inject_fault("pause", 3000)
            with pytest.raises(lentix.FrameTimeoutError):
                for _ in range(50):
                    frames.read(timeout=0.05)


def test_one_stream_at_a_time_and_no_snap_while_streaming(lentix_testbed):
    board = lentix_testbed.add(kind="usb2", width=W, height=H, fps=200)
    with lentix.open(serial=board.serial_hex, width=W, height=H) as cam:
        with cam.stream(timeout=scaled(10)):
            with pytest.raises(RuntimeError, match="streaming"):
                with cam.stream():
                    pass
            with pytest.raises(RuntimeError, match="streaming"):
                cam.snap()


def test_closing_the_camera_inside_the_stream_stops_it(lentix_testbed, no_thread_left):
    board = lentix_testbed.add(kind="usb2", width=W, height=H, fps=200)
    cam = lentix.open(serial=board.serial_hex, width=W, height=H)
    frames = cam.stream(timeout=scaled(10))
    frames.start()
    frame = frames.read()
    cam.close()
    assert not frames.running and frame.released
    assert not any(t.name == "lentix-capture" for t in threading.enumerate())
    with pytest.raises(lentix.CameraClosedError):
        cam.stream()


def test_frames_carry_host_times_counters_and_sequence(lentix_testbed):
    board = lentix_testbed.add(kind="usb2", width=W, height=H, fps=200)
    with lentix.open(serial=board.serial_hex, width=W, height=H) as cam:
        with cam.stream(timeout=scaled(10)) as frames:
            taken = []
            for frame in frames:
                taken.append((frame.time_ns, frame.monotonic_ns, frame.time_source,
                              frame.counter, frame.sequence, time.time_ns(),
                              time.monotonic_ns()))
                if len(taken) == 10:
                    break
    for real, mono, source, counter, sequence, now, now_mono in taken:
        assert source in ("host", "board")
        assert 0 <= now - real < 10 * 10**9 and 0 <= now_mono - mono < 10 * 10**9
        assert counter is not None
    counters = [t[3] for t in taken]
    sequences = [t[4] for t in taken]
    assert counters == [(counters[0] + i) & 0xFFFF for i in range(10)]
    assert sequences == list(range(sequences[0], sequences[0] + 10))
    monotonic = [t[1] for t in taken]
    assert monotonic == sorted(monotonic)


def test_frames_lost_to_a_full_store_are_counted_as_dropped(lentix_testbed):
    board = lentix_testbed.add(kind="usb2", width=W, height=H, fps=500)
    with lentix.open(serial=board.serial_hex, width=W, height=H) as cam:
        with cam.stream(timeout=scaled(10)) as frames:
            first = frames.read()
            n = frame_number(first)
            sent = board.frames_sent
            board.wait_frames_sent(sent + 40, 10000)  # the store holds six
            numbers = [frame_number(frames.read()) for _ in range(12)]
            stats = frames.stats
    # How many the capture overwrote depends on how far it got while the
    # board sent its 40 (less under emulation); each one is counted.
    assert stats.dropped > 0
    assert stats.dropped == numbers[-1] - n - 12


@pytest.mark.parametrize("given,canonical", [("RAW-D", "raw_d"), ("Mon_D", "mon_d"), ("JPEG", "jpg")])
def test_a_format_in_another_spelling_streams_under_its_canonical_name(lentix_testbed,
                                                                      no_thread_left, given,
                                                                      canonical):
    board = lentix_testbed.add(kind="usb2", width=W, height=H, format=canonical, fps=200)
    with lentix.open(serial=board.serial_hex, width=W, height=H, format=given) as cam:
        assert cam.format == canonical
        with cam.stream(timeout=10) as frames:
            frame = next(iter(frames))
            assert frame.format == canonical
            if canonical != "jpg":
                check_pattern(frame)
