"""Frames as pictures (lentix.serve.pictures), without a board: the
snapshot holds the frame's own values, colours come out as the formats
define them, pictures for the browser stay within their width."""
import io
import os
import sys

import numpy
import pytest
from PIL import Image

sys.path.insert(0, os.environ["LENTIX_SERVE_PYTHONPATH"])
from lentix.serve import pictures as p  # noqa: E402

RNG = numpy.random.default_rng(12)


def frame_bytes(g):
    return RNG.integers(0, 256, g.size, dtype=numpy.uint8)


def decoded(body):
    return numpy.asarray(Image.open(io.BytesIO(body)))


@pytest.mark.parametrize("fmt, pixel_bytes, rows", [
    (p.RAW, 1, 48), (p.RAW, 2, 48), (p.MON, 1, 48), (p.MON, 2, 48),
    (p.RAW_D, 1, 96), (p.MON_D, 2, 96),
])
def test_the_snapshot_of_raw_and_monochrome_frames_holds_their_values(fmt, pixel_bytes, rows):
    g = p.Geometry(fmt, 64, 48, pixel_bytes, 10 if pixel_bytes == 2 else 8)
    data = frame_bytes(g)
    kind, body, ext = p.snapshot(data, g)
    assert (kind, ext) == ("image/png", "png")
    samples = data.view(numpy.uint16 if pixel_bytes == 2 else numpy.uint8).reshape(rows, 64)
    image = decoded(body)
    assert image.shape == samples.shape
    assert (image.astype(numpy.uint32) == samples).all()


def test_rgb565_words_give_their_colours():
    words = numpy.array([0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0000, 0x8410], numpy.uint16)
    g = p.Geometry(p.RGB, len(words), 1, 1)
    image = decoded(p.snapshot(words.view(numpy.uint8), g)[1])
    assert image.reshape(-1, 3).tolist() == [[255, 0, 0], [0, 255, 0], [0, 0, 255],
                                             [255, 255, 255], [0, 0, 0], [132, 130, 132]]


def test_yuyv_without_colour_is_its_luma():
    width, height = 16, 2
    luma = numpy.arange(width * height, dtype=numpy.uint8).reshape(height, width) * 7
    data = numpy.empty((height, width * 2), numpy.uint8)
    data[:, 0::2] = luma
    data[:, 1::2] = 128                                     # U and V: no colour
    g = p.Geometry(p.YUV, width, height, 1)
    image = decoded(p.snapshot(data.reshape(-1), g)[1]).astype(int)
    for channel in range(3):
        assert numpy.abs(image[..., channel] - luma).max() <= 1


@pytest.mark.parametrize("order", p.BAYER)
@pytest.mark.parametrize("pixel_bytes, bits, scale", [(1, 8, 1), (2, 10, 4), (2, 12, 16)])
def test_a_mosaic_of_one_colour_gives_that_colour_for_each_filter_order(order, pixel_bytes, bits,
                                                                        scale):
    colour = {"R": 200, "G": 100, "B": 50}
    cell = p.BAYER_CELLS[order]
    mosaic = numpy.empty((8, 12), numpy.uint16)
    for (dy, dx), name in zip(((0, 0), (0, 1), (1, 0), (1, 1)), cell):
        mosaic[dy::2, dx::2] = colour[name] * scale
    dtype = numpy.uint16 if pixel_bytes == 2 else numpy.uint8
    g = p.Geometry(p.RAW, 12, 8, pixel_bytes, bits, order)
    image = numpy.asarray(p.preview_image(mosaic.astype(dtype).view(numpy.uint8).reshape(-1), g,
                                          960))
    assert image.shape == (4, 6, 3)
    assert (image.reshape(-1, 3) == [200, 100, 50]).all()


@pytest.mark.parametrize("width, max_width, expected", [
    (1920, 960, 960), (1000, 960, 500), (640, 960, 640), (4208, 960, 842), (7, 1, 1),
])
def test_pictures_for_the_browser_keep_within_their_width(width, max_width, expected):
    g = p.Geometry(p.MON, width, 4, 1)
    image = p.preview_image(frame_bytes(g), g, max_width)
    assert image.size[0] == expected <= max(max_width, 1)
    jpeg = p.preview_jpeg(frame_bytes(g), g, max_width)
    assert jpeg[:2] == b"\xff\xd8" and Image.open(io.BytesIO(jpeg)).size == image.size


def test_jpeg_frames_go_as_received():
    out = io.BytesIO()
    Image.new("RGB", (32, 16), (10, 200, 30)).save(out, "JPEG")
    data = numpy.frombuffer(out.getvalue(), numpy.uint8)
    g = p.Geometry(p.JPG, 32, 16, 1)
    assert p.preview_jpeg(data, g, 8) == out.getvalue()
    assert p.snapshot(data, g) == ("image/jpeg", out.getvalue(), "jpg")


@pytest.mark.parametrize("g, length", [
    (p.Geometry(p.RAW, 64, 48, 1), 64 * 48 - 1),        # a short frame
    (p.Geometry(p.YUV, 64, 48, 1), 64 * 48),             # half a YUV frame
    (p.Geometry(8, 64, 48, 1), 64 * 48),                 # a statistics frame
    (p.Geometry(p.RAW, 1, 1, 1, 8, "RG"), 1),            # a mosaic without a 2 x 2 cell
])
def test_what_is_not_a_whole_frame_is_no_picture(g, length):
    data = RNG.integers(0, 256, length, dtype=numpy.uint8)
    with pytest.raises(p.NotAPicture):
        p.preview_jpeg(data, g, 960)
