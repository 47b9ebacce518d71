"""LentixEngine on virtual boards: frames of the library's stream as records
whose views are shaped by the format and laid over the frame store, one
configuration mapping for a stream, tickets released in any order or by the
last view's end, views kept past release and close, stats, reason, facts."""
import gc

import numpy
import pytest

import support

USB2, USB3_WORDS, JPEG = 0, 1, 2
TIMEOUT = 10


@pytest.fixture
def stream(engine, open_board):
    """stream(board, **cfg): an open board with the library's stream
    started, its length reports off."""
    handles = []

    def start(which, **overrides):
        handle, cfg = open_board(which, **overrides)
        assert engine.Py_Lentix_setLengthReports(handle, 0) == 0
        assert engine.Py_Lentix_streamStart(handle) == 0
        handles.append(handle)
        return handle

    yield start
    for handle in handles:
        try:
            engine.Py_Lentix_streamStop(handle)
        except ValueError:
            pass  # closed by the test


def take(engine, handle):
    result, frame = engine.Py_Lentix_streamNext(handle, TIMEOUT)
    assert result == engine.LENTIX_WAIT_FRAME and frame is not None
    return frame


# (board, the view's shape and item, whether the stream carries the board's counter)
SHAPED = [(USB2, (120, 160), "B", True), (USB3_WORDS, (120, 160), "H", False)]


@pytest.mark.parametrize("which,shape,item,counted", SHAPED, ids=["usb2-bytes", "usb3-words"])
def test_a_frame_is_a_shaped_read_only_view_over_the_store(engine, sdk, vboards, stream, which,
                                                           shape, item, counted):
    board = vboards[which]
    handle = stream(which)
    frame = take(engine, handle)
    view = frame.data
    assert view.readonly and view.shape == shape and view.format == item
    assert view.nbytes == board["width"] * board["height"] * board["bpp"]
    flat = view.cast("B")
    n = support.frame_number(flat)
    assert (numpy.frombuffer(flat, numpy.uint8) == support.pattern(n, view.nbytes)).all()
    array = numpy.asarray(view)
    assert array.shape == shape and array.dtype == numpy.dtype(item) and not array.flags.writeable
    assert bytes(memoryview(bytes(view))) == bytes(flat)  # plain bytes for a plain consumer
    assert list(frame.config) == support.OUTPUT_KEYS
    assert frame.config["u32Width"] == board["width"] and frame.config["u8PixelBytes"] == board["bpp"]
    with pytest.raises(TypeError):
        frame.config["u32Width"] = 1  # one mapping serves the stream's frames: read-only
    assert frame.time_source in (engine.LENTIX_TIME_HOST, engine.LENTIX_TIME_BOARD)
    assert (frame.counter is not None) == counted and frame.lost == 0
    assert engine.Py_Lentix_streamRelease(handle, frame.ticket) == 0
    following = take(engine, handle)
    assert following.config is frame.config
    assert following.ticket > frame.ticket and following.sequence > frame.sequence
    assert following.time_ns >= frame.time_ns and following.monotonic_ns >= frame.monotonic_ns
    assert engine.Py_Lentix_streamRelease(handle, following.ticket) == 0


def test_jpeg_frames_are_plain_bytes(engine, stream):
    handle = stream(JPEG, emImageFmtMode=3)
    frame = take(engine, handle)
    view = frame.data
    assert view.ndim == 1 and view.format == "B" and view.nbytes == frame.config["u32Size"]
    assert bytes(view[:2]) == b"\xff\xd8"
    engine.Py_Lentix_streamRelease(handle, frame.ticket)


def test_frames_are_released_in_any_order_each_once(engine, sdk, stream):
    handle = stream(USB2)
    frames = [take(engine, handle) for _ in range(4)]
    assert engine.Py_Lentix_streamStats(handle)[1]["held"] == 4
    for frame in (frames[2], frames[0], frames[3], frames[1]):
        assert engine.Py_Lentix_streamRelease(handle, frame.ticket) == 0
        assert engine.Py_Lentix_streamRelease(handle, frame.ticket) == sdk.USB_CAMERA_DEL_EMPTY_ERROR
    assert engine.Py_Lentix_streamStats(handle)[1]["held"] == 0
    following = take(engine, handle)
    assert following.sequence > frames[3].sequence
    engine.Py_Lentix_streamRelease(handle, following.ticket)


def test_a_frame_whose_views_are_gone_is_released_then(engine, stream):
    handle = stream(USB2)
    frame = take(engine, handle)
    array = numpy.asarray(frame.data)
    del frame
    gc.collect()
    assert engine.Py_Lentix_streamStats(handle)[1]["held"] == 1  # the array keeps its view
    del array
    assert engine.Py_Lentix_streamStats(handle)[1]["held"] == 0


def test_views_stay_readable_past_release_stop_and_close(engine, sdk, stream):
    handle = stream(USB2)
    frame = take(engine, handle)
    n = support.frame_number(frame.data.cast("B"))
    kept = frame.data
    engine.Py_Lentix_streamStop(handle)
    assert support.frame_number(kept.cast("B")) == n  # held: unchanged after the stop
    engine.Py_Lentix_streamRelease(handle, frame.ticket)
    sdk.Py_Lentix_close(handle)
    assert numpy.asarray(kept).sum() >= 0  # live (if stale) memory
    del frame, kept  # the ticket of a closed handle is not given back to freed memory


def test_stats_reason_and_facts_of_a_stream(engine, vboards, stream):
    board = vboards[USB2]
    handle = stream(USB2)
    frames = [take(engine, handle) for _ in range(3)]
    for frame in frames:
        engine.Py_Lentix_streamRelease(handle, frame.ticket)
    code, stats = engine.Py_Lentix_streamStats(handle)
    assert code == 0 and stats["state"] == engine.LENTIX_STREAM_RUNNING
    assert stats["frames"] == 3 and stats["bytes"] == 3 * board["width"] * board["height"]
    assert stats["expected_length"] == board["width"] * board["height"] and stats["held"] == 0
    assert engine.Py_Lentix_streamReason(handle) == ""
    engine.Py_Lentix_streamStop(handle)
    assert engine.Py_Lentix_streamStats(handle)[1]["state"] == engine.LENTIX_STREAM_STOPPED
    assert engine.Py_Lentix_streamReason(handle) == "the stream was stopped"
    assert engine.Py_Lentix_streamNext(handle, 0) == (engine.LENTIX_WAIT_ENDED, None)
    code, facts = engine.Py_Lentix_getBoardFacts(handle)
    assert code == 0 and facts["firmware_version"] == 0x0314
    assert facts["vendor_id"] == support.VENDOR_IDS["usb2"] and facts["link_usb_type"] == 2


def test_only_wrong_lengths_end_the_stream_with_the_geometry_that_fits(engine, open_board):
    handle, _ = open_board(USB2, u32Width=64, u32Height=48)
    engine.Py_Lentix_setLengthReports(handle, 0)
    assert engine.Py_Lentix_streamStart(handle, 200) == 0
    try:
        assert engine.Py_Lentix_streamNext(handle, None) == (engine.LENTIX_WAIT_ENDED, None)
        stats = engine.Py_Lentix_streamStats(handle)[1]
        assert stats["state"] == engine.LENTIX_STREAM_WRONG_LENGTH and stats["frames"] == 0
        assert (stats["fit_width"], stats["fit_height"], stats["fit_pixel_bytes"]) == (160, 120, 1)
        reason = engine.Py_Lentix_streamReason(handle)
        assert "19200 bytes arrived where 64x48 at 1 byte a pixel expects 3072" in reason
        assert reason.endswith("160x120 at 1 byte a pixel fits")
    finally:
        engine.Py_Lentix_streamStop(handle)
