"""lentix serve's page in headless Chromium against a virtual board: the
picture moves, the statistics move, a control slider runs its script on the
board, the register panel writes and reads, the snapshot is the frame shown,
triggered frames show one by one, an unplugged board shows a message.

Chromium and its driver are found on PATH or through LENTIX_CHROMIUM and
LENTIX_CHROMEDRIVER; without them the test fails (CI installs them)."""
import io
import os
import shutil
import tempfile
import time

import numpy
import pytest
from PIL import Image

from serving import Served, sensor_writes, vb, write_controls

SERIAL = "4c58425257530000000000000000b001"
WIDTH, HEIGHT = 320, 240
BOARD = "kind=usb2,serial=%s,width=%d,height=%d,fps=30" % (SERIAL, WIDTH, HEIGHT)
# A board that sends JPEG frames: a colour gradient with a grid.
JPEG_SERIAL = "4c58425257530000000000000000b002"
JPEG_BOARD = "kind=usb2,serial=%s,format=jpg,width=640,height=480,fps=30" % JPEG_SERIAL
# Served on every address, with a token.
REMOTE_SERIAL = "4c58425257530000000000000000b003"
REMOTE_BOARD = "kind=usb2,serial=%s,width=160,height=120,fps=30" % REMOTE_SERIAL

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError as e:  # a missing browser is a failure, not a skip
    pytest.fail("python3-selenium is needed: %s" % e, pytrace=False)


def find(setting, *names):
    path = os.environ.get(setting)
    if path:
        return path
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    pytest.fail("%s not found on PATH (install chromium and chromium-driver, or set %s)"
                % (" or ".join(names), setting), pytrace=False)


@pytest.fixture(scope="module")
def bed():
    with vb.Testbed() as tb:
        tb.add(BOARD)
        tb.add(JPEG_BOARD)
        tb.add(REMOTE_BOARD)
        yield tb


@pytest.fixture(scope="module")
def served(bed, tmp_path_factory):
    controls = write_controls(str(tmp_path_factory.mktemp("controls")))
    server = Served(bed, "--serial", SERIAL, "-W", str(WIDTH), "-H", str(HEIGHT),
                    "--controls", controls)
    yield server
    assert server.stop() == 0


@pytest.fixture(scope="module")
def downloads():
    with tempfile.TemporaryDirectory(prefix="lentix-serve-downloads-") as d:
        yield d


@pytest.fixture(scope="module")
def browser(served, downloads):
    chromium = find("LENTIX_CHROMIUM", "chromium", "chromium-browser")
    driver_path = find("LENTIX_CHROMEDRIVER", "chromedriver")
    profile = tempfile.mkdtemp(prefix="lentix-serve-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for argument in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--disable-dev-shm-usage", "--window-size=1280,1120",
                     "--user-data-dir=" + profile):
        options.add_argument(argument)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                              "download.prompt_for_download": False})
    # The browser runs without the test's preloads (AddressSanitizer's runtime).
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS")}
    driver = webdriver.Chrome(service=Service(driver_path, env=env), options=options)
    try:
        driver.execute_cdp_cmd("Page.setDownloadBehavior",
                               {"behavior": "allow", "downloadPath": downloads})
        driver.get(served.url)
        yield driver
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def until(driver, what, condition, limit=20):
    return WebDriverWait(driver, limit, poll_frequency=0.05).until(
        lambda d: condition(), message="waited for " + what)


def text(driver, element_id):
    return driver.find_element(By.ID, element_id).text


def shown_sequence(driver):
    value = driver.find_element(By.ID, "live").get_attribute("data-sequence")
    return int(value) if value else 0


def canvas_pixels(driver):
    png = driver.find_element(By.ID, "live").screenshot_as_png
    return numpy.asarray(Image.open(io.BytesIO(png)).convert("L"))


def test_the_picture_and_the_statistics_move(served, browser):
    first = until(browser, "a frame", lambda: shown_sequence(browser))
    frames_first = int(text(browser, "frames"))
    pixels_first = canvas_pixels(browser)
    until(browser, "a later frame", lambda: shown_sequence(browser) > first + 2)
    pixels_later = canvas_pixels(browser)
    assert pixels_first.shape == pixels_later.shape
    assert (pixels_first != pixels_later).mean() > 0.2   # the board's frames differ throughout
    until(browser, "the counters to move", lambda: int(text(browser, "frames")) > frames_first)
    until(browser, "a frame rate", lambda: float(text(browser, "fps")) > 1)
    assert float(text(browser, "mbps")) > 0
    assert text(browser, "lost") == "0" and text(browser, "errors") == "none"
    assert text(browser, "fact-serial") == SERIAL
    assert text(browser, "fact-usb-type") == "USB_2"
    assert browser.find_element(By.ID, "problem").is_displayed() is False


def test_the_reason_stands_in_place_of_the_rate_and_the_picture_greys(bed, served, browser):
    # The board sends another geometry than the server was opened with: the
    # page shows the library's sentence where the frame rate was, greys the
    # last picture, and shows the rate again once the right frames come.
    board = bed.boards[0]
    rate, reason = browser.find_element(By.ID, "rate"), browser.find_element(By.ID, "reason")
    frame = browser.find_element(By.ID, "frame")
    until(browser, "a frame rate", lambda: rate.is_displayed() and float(text(browser, "fps")) > 1)
    assert not reason.is_displayed() and "stale" not in frame.get_attribute("class")
    board.set_stream(160, 120, fps=30)
    try:
        until(browser, "the reason", lambda: reason.is_displayed() and "fits" in reason.text)
        assert "where 320x240 at 1 byte a pixel expects 76800" in reason.text
        assert reason.text.endswith("160x120 at 1 byte a pixel fits")
        assert not rate.is_displayed()
        assert "stale" in frame.get_attribute("class")
    finally:
        board.set_stream(WIDTH, HEIGHT, fps=30)
    until(browser, "the rate again", lambda: rate.is_displayed() and not reason.is_displayed())
    until(browser, "the picture in colour again", lambda: "stale" not in frame.get_attribute("class"))


def test_a_control_slider_runs_the_control_script(bed, served, browser):
    board = bed.boards[0]
    board.clear_controls()
    slider = browser.find_element(By.CSS_SELECTOR, 'input[type=range][data-control="exposure"]')
    assert (slider.get_attribute("min"), slider.get_attribute("max"),
            slider.get_attribute("step"), slider.get_attribute("value")) == ("0", "1000", "10",
                                                                             "100")
    slider.click()               # the middle of the slider: 500
    slider.send_keys(Keys.ARROW_RIGHT, Keys.ARROW_RIGHT)
    until(browser, "the script's write of 520", lambda: board.sensor_reg(0x3012) == 520)
    writes = sensor_writes(board, 0x3012)
    assert writes[-1] == (0x3012, 520)
    # Every value sent was a step of the control, each written by its script.
    assert all(value % 10 == 0 for _, value in writes) and len(writes) >= 2
    number = browser.find_element(By.CSS_SELECTOR, 'input[type=number][data-control="exposure"]')
    assert number.get_attribute("value") == "520"
    until(browser, "the result line", lambda: "exposure = 520" in text(browser, "control-result"))


def test_the_register_panel_writes_and_reads(bed, served, browser):
    board = bed.boards[0]
    board.clear_controls()
    address = browser.find_element(By.ID, "reg-address")
    value = browser.find_element(By.ID, "reg-value")
    address.clear()
    address.send_keys("0x3000")
    value.clear()
    value.send_keys("0x5A")
    browser.find_element(By.ID, "reg-write").click()
    until(browser, "the write's result", lambda: "USB_CAMERA_NO_ERROR" in text(browser, "reg-result"))
    assert board.sensor_reg(0x3000) == 0x5A
    assert sensor_writes(board) == [(0x3000, 0x5A)]
    board.set_sensor_reg(0x3000, 0x1234)
    browser.find_element(By.ID, "reg-read").click()
    until(browser, "the read's result", lambda: text(browser, "reg-result").startswith("read 0x1234"))
    assert "USB_CAMERA_NO_ERROR" in text(browser, "reg-result")
    assert value.get_attribute("value") == "0x1234"
    # A value beyond the 16-bit registers never leaves the page's server.
    value.clear()
    value.send_keys("0x10000")
    board.clear_controls()
    browser.find_element(By.ID, "reg-write").click()
    until(browser, "the refusal", lambda: "outside" in text(browser, "reg-result"))
    assert sensor_writes(board) == []


def test_the_snapshot_is_the_frame_shown_as_png(served, browser, downloads):
    # Stopped, the frame shown stays the frame shown.
    browser.find_element(By.ID, "start-stop").click()
    until(browser, "the stream to stop", lambda: text(browser, "start-stop") == "Start")
    shown = shown_sequence(browser)
    browser.find_element(By.ID, "snapshot").click()
    path = until(browser, "the download", lambda: next(
        (os.path.join(downloads, f) for f in os.listdir(downloads) if f.endswith(".png")), None))
    assert os.path.basename(path) == "lentix-%s-%d.png" % (SERIAL, shown)
    image = numpy.asarray(Image.open(path))
    assert image.shape == (HEIGHT, WIDTH) and image.dtype == numpy.uint8
    number = int.from_bytes(image.reshape(-1)[:4].tobytes(), "little")
    expected = numpy.frombuffer(vb.pattern_frame(number, WIDTH * HEIGHT), numpy.uint8)
    assert (image.reshape(-1) == expected).all()
    browser.find_element(By.ID, "start-stop").click()
    until(browser, "the stream to run", lambda: text(browser, "start-stop") == "Stop")


def test_trigger_mode_shows_each_triggered_frame(served, browser):
    trigger = browser.find_element(By.ID, "trigger")
    soft = browser.find_element(By.ID, "soft-trigger")
    trigger.click()
    until(browser, "trigger mode", lambda: soft.is_enabled())
    time.sleep(0.3)  # frames of the stream before trigger mode are behind us
    counters = []
    for _ in range(3):
        before_seq = shown_sequence(browser)
        before_frames = served.stats()["frames"]
        soft.click()
        until(browser, "the triggered frame", lambda: shown_sequence(browser) > before_seq)
        counters.append(served.stats()["frames"] - before_frames)
        assert "triggered" in text(browser, "action-result")
    assert counters == [1, 1, 1]   # one frame per trigger, each shown
    trigger.click()
    until(browser, "continuous mode", lambda: not soft.is_enabled())
    start = shown_sequence(browser)
    until(browser, "the stream again", lambda: shown_sequence(browser) > start + 2)


@pytest.fixture
def jpeg_served(bed, tmp_path):
    server = Served(bed, "--serial", JPEG_SERIAL, "-W", "640", "-H", "480", "-f", "jpg",
                    "--controls", write_controls(str(tmp_path)))
    yield server
    assert server.stop() == 0


def test_a_jpeg_board_shows_in_colour_and_snaps_as_received(served, jpeg_served, browser,
                                                          downloads):
    browser.get(jpeg_served.url)
    try:
        first = until(browser, "a frame", lambda: shown_sequence(browser))
        until(browser, "a later frame", lambda: shown_sequence(browser) > first)
        png = browser.find_element(By.ID, "live").screenshot_as_png
        rgb = numpy.asarray(Image.open(io.BytesIO(png)).convert("RGB")).astype(int)
        assert numpy.abs(rgb[..., 0] - rgb[..., 1]).mean() > 10    # colour, not gray
        assert "640\u00d7480 jpg" in text(browser, "frame-size")
        screenshot = os.environ.get("LENTIX_SERVE_SCREENSHOT")
        if screenshot:  # the README's picture of the page
            browser.save_screenshot(screenshot)
        browser.find_element(By.ID, "snapshot").click()
        path = until(browser, "the download", lambda: next(
            (os.path.join(downloads, f) for f in os.listdir(downloads) if f.endswith(".jpg")),
            None))
        until(browser, "the whole file", lambda: os.path.getsize(path) > 0 and not any(
            f.endswith(".crdownload") for f in os.listdir(downloads)))
        with open(path, "rb") as f:
            jpeg = f.read()
        assert jpeg[:2] == b"\xff\xd8" and jpeg[-2:] == b"\xff\xd9"
        assert Image.open(io.BytesIO(jpeg)).size == (640, 480)
    finally:
        browser.get(served.url)
        until(browser, "the first board's page", lambda: text(browser, "fact-serial") == SERIAL)


def test_the_page_of_a_server_with_a_token_works_through_its_cookie(bed, served, browser):
    remote = Served(bed, "--bind", "0.0.0.0", "--serial", REMOTE_SERIAL, "-W", "160", "-H", "120")
    board = bed.boards[2]
    try:
        token = remote.url.split("?token=", 1)[1]
        local = "http://127.0.0.1:" + remote.base.rsplit(":", 1)[1]
        browser.get(local + "/")
        assert "access token" in browser.find_element(By.TAG_NAME, "body").text
        browser.get(local + "/?token=" + token)
        assert browser.current_url == local + "/"       # the token left the address bar
        first = until(browser, "a frame", lambda: shown_sequence(browser))
        until(browser, "a later frame", lambda: shown_sequence(browser) > first)
        board.clear_controls()
        address = browser.find_element(By.ID, "reg-address")
        value = browser.find_element(By.ID, "reg-value")
        address.clear()
        address.send_keys("0x3010")
        value.clear()
        value.send_keys("77")
        browser.find_element(By.ID, "reg-write").click()
        until(browser, "the write", lambda: "USB_CAMERA_NO_ERROR" in text(browser, "reg-result"))
        assert sensor_writes(board) == [(0x3010, 77)]
    finally:
        browser.get(served.url)
        until(browser, "the first board's page", lambda: text(browser, "fact-serial") == SERIAL)
        assert remote.stop() == 0


def test_an_unplugged_board_is_shown_and_the_page_stays(bed, served, browser):
    bed.boards[0].unplug()
    problem = browser.find_element(By.ID, "problem")
    until(browser, "the message", lambda: problem.is_displayed() and "unplugged" in problem.text)
    assert served.alive()
    assert text(browser, "start-stop") == "Start"
