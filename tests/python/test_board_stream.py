"""Streaming from virtual boards: a capture thread and a reader thread, frame
views over the frame store checked against the board's pattern, frame
dictionaries, view lengths by format, views kept past del, setCamCfg, close."""
import threading

import numpy
import pytest

import support

RAW_BOARDS = [0, 1]   # usb2 (marker-framed) and usb3 (header-framed), 160 x 120 raw
JPEG_BOARD = 2
FRAME_KEYS = support.OUTPUT_KEYS + ["u64Time"]


def address(view):
    return numpy.frombuffer(view, numpy.uint8).__array_interface__["data"][0]


def capture_until(sdk, handle, frames):
    """Captures on this thread until the store holds `frames` frames."""
    for _ in range(2000):
        if sdk.Py_Lentix_availableImage(handle) >= frames:
            return
        sdk.Py_Lentix_captureImage(handle)
    raise AssertionError("the store never held %d frames" % frames)


@pytest.fixture
def streaming(sdk, open_board):
    """streaming(board, **cfg): an open board whose capture has begun."""
    handles = []

    def begin(which, **overrides):
        handle, cfg = open_board(which, **overrides)
        assert sdk.Py_Lentix_beginCaptureImage(handle) == sdk.USB_CAMERA_NO_ERROR
        handles.append(handle)
        return handle

    yield begin
    for handle in handles:
        try:
            sdk.Py_Lentix_endCaptureImage(handle)
        except ValueError:
            pass  # closed by the test


def check_frame(view, frame, length):
    assert list(frame) == FRAME_KEYS
    assert len(view) == length and view.readonly and view.format == "B"
    n = support.frame_number(view)
    assert (numpy.frombuffer(view, numpy.uint8) == support.pattern(n, length)).all(), n
    return n


@pytest.mark.parametrize("which", RAW_BOARDS, ids=["usb2", "usb3"])
def test_capture_thread_and_reader_thread(sdk, vboards, streaming, which):
    board = vboards[which]
    handle = streaming(which)
    length = board["width"] * board["height"] * board["bpp"]
    wanted = 24
    stop = threading.Event()
    captured = []
    seen = []
    failures = []

    def capture():
        while not stop.is_set():
            captured.append(sdk.Py_Lentix_captureImage(handle))

    def read():
        try:
            while len(seen) < wanted:
                if sdk.Py_Lentix_availableImage(handle) == 0:
                    stop.wait(0.0005)
                    continue
                code, view, frame = sdk.Py_Lentix_readImage(handle)
                assert code == sdk.USB_CAMERA_NO_ERROR
                seen.append((check_frame(view, frame, length), frame["u64Time"], frame))
                assert sdk.Py_Lentix_del(handle) == sdk.USB_CAMERA_NO_ERROR
        except AssertionError as e:
            failures.append(e)
        finally:
            stop.set()

    threads = [threading.Thread(target=capture), threading.Thread(target=read)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures, failures[0]
    numbers = [n for n, _, _ in seen]
    assert numbers == sorted(set(numbers))          # oldest first, none twice
    times = [t for _, t, _ in seen]
    assert times == sorted(times) and times[0] > 0
    # captureImage gives the number of frames that ended in its call
    assert sum(code for code in captured if code < 0x100) >= wanted
    frame = seen[-1][2]
    assert (frame["u32Width"], frame["u32Height"], frame["u32Size"]) == \
        (board["width"], board["height"], length)


def test_reading_twice_gives_the_same_memory(sdk, streaming):
    handle = streaming(0)
    capture_until(sdk, handle, 2)
    code1, view1, frame1 = sdk.Py_Lentix_readImage(handle)
    code2, view2, frame2 = sdk.Py_Lentix_readImage(handle)
    assert code1 == code2 == sdk.USB_CAMERA_NO_ERROR
    assert address(view1) == address(view2) and frame1 == frame2
    sdk.Py_Lentix_del(handle)
    code3, view3, frame3 = sdk.Py_Lentix_readImage(handle)
    assert address(view3) != address(view1)
    assert support.frame_number(view3) > support.frame_number(view1)


def test_a_view_does_not_hold_its_frame_in_the_store(sdk, streaming):
    handle = streaming(0)
    capture_until(sdk, handle, 1)
    held = sdk.Py_Lentix_availableImage(handle)
    code, view, frame = sdk.Py_Lentix_readImage(handle)
    assert sdk.Py_Lentix_del(handle) == sdk.USB_CAMERA_NO_ERROR
    assert sdk.Py_Lentix_availableImage(handle) == held - 1
    assert sdk.Py_Lentix_flush(handle) == sdk.USB_CAMERA_NO_ERROR
    assert sdk.Py_Lentix_availableImage(handle) == 0
    assert len(view) == frame["u32Size"]


# The usb2 board sends 160 x 120 x 1 = 19200 bytes per frame; each
# configuration below expects frames of that length. (format, W, H, B, view)
VIEW_LENGTHS = [
    ("FORMAT_MODE_RAW", 160, 120, 1, 19200),
    ("FORMAT_MODE_MON", 160, 120, 1, 19200),
    ("FORMAT_MODE_RAW", 80, 120, 2, 19200),
    ("FORMAT_MODE_RAW_D", 80, 120, 1, 19200),
    ("FORMAT_MODE_RAW_D", 40, 120, 2, 19200),
    ("FORMAT_MODE_MON_D", 80, 120, 1, 19200),
    ("FORMAT_MODE_YUV", 80, 120, 1, 19200),
    # W x H x 2 x B would be 38400, twice the slot: the view stops at the
    # slot's end (19200 rounded up to a multiple of 1024)
    ("FORMAT_MODE_RGB", 80, 120, 2, 19456),
    ("FORMAT_MODE_YUV", 80, 120, 2, 19456),
]


@pytest.mark.parametrize("fmt,width,height,pixel_bytes,length", VIEW_LENGTHS)
def test_view_length_by_format(sdk, streaming, fmt, width, height, pixel_bytes, length):
    handle = streaming(0, emImageFmtMode=getattr(sdk, fmt), u32Width=width, u32Height=height,
                       u8PixelBytes=pixel_bytes)
    capture_until(sdk, handle, 1)
    code, view, frame = sdk.Py_Lentix_readImage(handle)
    assert code == sdk.USB_CAMERA_NO_ERROR
    assert len(view) == length
    assert frame["u32Size"] == 19200 and frame["emImageFmtMode"] == getattr(sdk, fmt)
    n = support.frame_number(view)
    assert (numpy.frombuffer(view, numpy.uint8)[:19200] == support.pattern(n, 19200)).all()


def test_jpeg_view_is_exactly_the_frame(sdk, streaming):
    handle = streaming(JPEG_BOARD, emImageFmtMode=sdk.FORMAT_MODE_JPG)
    capture_until(sdk, handle, 2)
    sizes = set()
    for _ in range(2):
        code, view, frame = sdk.Py_Lentix_readImage(handle)
        assert code == sdk.USB_CAMERA_NO_ERROR
        assert len(view) == frame["u32Size"]
        data = bytes(view)
        assert data[:2] == b"\xff\xd8" and data[-2:] == b"\xff\xd9"
        assert data[2:8] == b"\xff\xfe\x00\x08vb"
        sizes.add(len(data))
        sdk.Py_Lentix_del(handle)
    assert min(sizes) < 160 * 120  # compressed, not the slot's length


@pytest.mark.parametrize("pixel_bytes,dtype", [(1, numpy.uint8), (2, numpy.dtype("<u2"))])
def test_numpy_image_without_a_copy(sdk, streaming, pixel_bytes, dtype):
    width = 160 // pixel_bytes
    handle = streaming(0, u32Width=width, u8PixelBytes=pixel_bytes)
    capture_until(sdk, handle, 1)
    code, view, frame = sdk.Py_Lentix_readImage(handle)
    image = numpy.frombuffer(view, dtype).reshape(frame["u32Height"], frame["u32Width"])
    assert image.__array_interface__["data"][0] == address(view)
    assert not image.flags.writeable
    n = support.frame_number(view)
    expected = support.pattern(n, 19200).view(dtype).reshape(120, width)
    assert (image == expected).all()


@pytest.mark.parametrize("release", ["setCamCfg", "close"])
def test_views_stay_readable_after_the_store_lets_go(sdk, streaming, release):
    handle = streaming(1)
    capture_until(sdk, handle, 2)
    views = []
    for _ in range(2):
        code, view, frame = sdk.Py_Lentix_readImage(handle)
        views.append((view, bytes(view)))
        sdk.Py_Lentix_del(handle)
    image = numpy.frombuffer(views[0][0], numpy.uint8)
    sdk.Py_Lentix_endCaptureImage(handle)
    if release == "setCamCfg":
        # new, larger buffers: the old ones are given back by the store
        assert sdk.Py_Lentix_setCamCfg(handle, support.config(u32Width=320, u32Height=240)) == 0
    else:
        sdk.Py_Lentix_close(handle)
    for view, copy in views:
        assert bytes(view) == copy
    assert image.sum() == numpy.frombuffer(views[0][1], numpy.uint8).sum()
