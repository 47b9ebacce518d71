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


def test_a_reader_waiting_in_another_thread_is_woken_by_the_halt_and_raises_it(lentix_testbed,
                                                                            no_thread_left):
    # The reader waits for a frame in the library (the board paused) when the
    # board goes away: the halt wakes the wait, which raises the unplug once,
    # rather than waiting out its time-out or for ever.
    board = lentix_testbed.add(kind="usb2", width=W, height=H, fps=200)
    with lentix.open(serial=board.serial_hex, width=W, height=H) as cam:
        frames = cam.stream(timeout=scaled(20))
        waiting = threading.Event()
        raised, errors = [], []

        def read_until_the_halt():
            with frames:
                try:
                    check_pattern(frames.read())
                    board.inject_fault("pause", 60000)
                    waiting.set()
                    while True:
                        check_pattern(frames.read())
                except lentix.BoardUnpluggedError as e:
                    raised.append(e)
                except lentix.LentixError as e:
                    errors.append(e)

        reader = threading.Thread(target=read_until_the_halt, daemon=True)
        reader.start()
        assert waiting.wait(scaled(10))
        board.unplug()
        reader.join(scaled(30))
        assert not reader.is_alive(), "the reader's wait was not ended by the halt"
        assert errors == [] and len(raised) == 1
        assert "unplugged" in str(raised[0])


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
    assert capture_threads() == []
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


# (board: kind, width, height, bpp; opened at: width, height, pixel_bytes;
#  what the library names: received, expected, the geometry that fits)
WRONG_GEOMETRIES = [
    pytest.param(("usb3", 640, 480, 1), (1920, 1080, 2), (307200, 4147200, (640, 480, 1)),
                 id="640x480x1-opened-as-1920x1080x2"),
    pytest.param(("usb3", 1920, 1080, 2), (640, 480, 1), (4147200, 307200, (1920, 1080, 2)),
                 id="1920x1080x2-opened-as-640x480x1"),
]


def check_length_error(error, received, expected, fits):
    assert isinstance(error, lentix.LentixError) and error.name == "USB_CAMERA_DATA_LEN_ERROR"
    assert (error.received, error.expected, error.fits) == (received, expected, fits)
    width, height, pixel_bytes = fits
    text = str(error)
    assert "frames of %d bytes arrived where" % received in text
    assert "expects %d" % expected in text
    assert "%dx%d at %d byte" % (width, height, pixel_bytes) in text and "fits" in text
    assert "lentix.open(width=%d, height=%d, pixel_bytes=%d)" % fits in text


@pytest.mark.parametrize("board_geometry,opened,named", WRONG_GEOMETRIES)
def test_a_wrong_geometry_ends_the_stream_with_the_geometry_that_fits(lentix_testbed,
                                                                     no_thread_left,
                                                                     board_geometry, opened,
                                                                     named):
    kind, bw, bh, bpp = board_geometry
    board = lentix_testbed.add(kind=kind, speed="super", width=bw, height=bh, bpp=bpp, fps=30)
    width, height, pixel_bytes = opened
    with lentix.open(serial=board.serial_hex, width=width, height=height,
                     pixel_bytes=pixel_bytes) as cam:
        # No time-out: the stream ends by itself after the idle time.
        with pytest.raises(lentix.FrameLengthError) as info:
            with cam.stream(idle=0.5) as frames:
                for frame in frames:
                    pass
        check_length_error(info.value, *named)
        assert frames.stats.received == 0 and frames.stats.wrong_lengths >= 1
        assert frames.stats.fits == named[2] and frames.stats.expected == named[1]
        assert frames.stats.last_wrong_length == named[0]
        assert capture_threads() == []
        # A single frame tells the same.
        with pytest.raises(lentix.FrameLengthError) as info:
            cam.snap(timeout=scaled(2))
        check_length_error(info.value, *named)


def test_a_read_with_a_time_out_tells_the_wrong_lengths(lentix_testbed):
    board = lentix_testbed.add(kind="usb2", width=160, height=120, fps=100)
    with lentix.open(serial=board.serial_hex, width=W, height=H) as cam:
        with cam.stream(idle=None) as frames:
            with pytest.raises(lentix.FrameTimeoutError) as info:
                while True:
                    frames.read(timeout=scaled(0.5))
            text = str(info.value)
            assert "19200 bytes arrived where 64x48 at 1 byte a pixel expects 3072" in text
            assert "160x120 at 1 byte a pixel fits" in text
            assert "lentix.open(width=160, height=120, pixel_bytes=1)" in text
            assert frames.reason in text and frames.running  # idle=None: it goes on
            board.set_stream(W, H, fps=100)
            check_pattern(frames.read(timeout=scaled(10)))
            assert frames.reason == ""


def test_statistics_frames_stay_out_of_the_iterator_unless_asked_for(lentix_testbed):
    board = lentix_testbed.add(kind="usb2", width=W, height=H, fps=200)
    with lentix.open(serial=board.serial_hex, width=W, height=H) as cam:
        with cam.stream(timeout=scaled(10)) as frames:
            check_pattern(frames.read())
            for _ in range(3):
                board.inject_fault("statistics")
            deadline = time.monotonic() + scaled(20)
            while frames.stats.skipped < 3 and time.monotonic() < deadline:
                frame = frames.read()
                assert frame.format == "raw"
                check_pattern(frame)
            assert frames.stats.skipped == 3
        with cam.stream(timeout=scaled(10), statistics=True) as frames:
            check_pattern(frames.read())
            board.inject_fault("statistics")
            deadline = time.monotonic() + scaled(20)
            formats = []
            while "statistics" not in formats and time.monotonic() < deadline:
                frame = frames.read()
                formats.append(frame.format)
            assert formats[-1] == "statistics" and set(formats[:-1]) <= {"raw"}
            assert frame.nbytes == 1024 and frame.array.shape == (1024,)
            assert frames.stats.skipped == 0
            check_pattern(frames.read())  # the image frames go on after it


@pytest.mark.parametrize("end", ["stop", "close"])
def test_a_stop_or_close_from_another_thread_ends_a_waiting_read(lentix_testbed, no_thread_left,
                                                                 end):
    # The read waits in the library for a frame that does not come (the board
    # paused); the stream's stop, or the camera's close, from another thread
    # ends that wait at once, and the camera closes only once the reader has
    # left the library.
    board = lentix_testbed.add(kind="usb2", width=W, height=H, fps=200)
    cam = lentix.open(serial=board.serial_hex, width=W, height=H)
    frames = cam.stream()
    frames.start()
    check_pattern(frames.read(timeout=scaled(10)))
    board.inject_fault("pause", 60000)
    for _ in range(6):  # the frames in flight before the pause
        try:
            frames.read(timeout=0.2)
        except lentix.FrameTimeoutError:
            break
    outcome = []

    def read():
        try:
            frames.read()
            outcome.append("a frame")
        except lentix.CaptureStoppedError as e:
            outcome.append(e)

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    while frames._inside == 0 and reader.is_alive():
        time.sleep(0.01)  # until the reader waits in the library
    (frames.stop if end == "stop" else cam.close)()
    reader.join(scaled(10))
    assert not reader.is_alive(), "the waiting read was not ended"
    assert len(outcome) == 1 and isinstance(outcome[0], lentix.CaptureStoppedError)
    assert "stopped" in str(outcome[0]) and not frames.running
    cam.close()
