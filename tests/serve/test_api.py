"""lentix serve's HTTP API without a browser: argument checks, the access
rules, a browser that stops reading, an unplugged board."""
import asyncio
import base64
import json
import os
import socket
import struct
import threading

import pytest

from serving import TOOL, Served, rss_kib, run, sensor_writes, vb, write_controls

BOARD = "kind=usb2,serial=4c58415049000000000000000000a001,width=160,height=120,fps=60"
# For the server bound to every address.
OTHER = "kind=usb2,serial=4c58415049000000000000000000a002,width=160,height=120,fps=60"
# Larger frames (pictures of noise, some 200 KB each) for the stalled browser.
LARGE = "kind=usb2,serial=4c58415049000000000000000000a003,width=640,height=480,fps=30"
# For the picker: the same geometry, which the server keeps when it opens another board.
SPARE = "kind=usb3,speed=super,serial=4c58415049000000000000000000a004,width=160,height=120,fps=60"
# Firmware before 3.20: no 32-bit registers.
OLD_FIRMWARE = "kind=usb2,serial=4c58415049000000000000000000a005,fw=0x0313,width=160,height=120"


@pytest.fixture(scope="module")
def bed():
    with vb.Testbed() as tb:
        tb.add(BOARD)
        tb.add(OTHER)
        tb.add(LARGE)
        tb.add(SPARE)
        tb.add(OLD_FIRMWARE)
        yield tb


@pytest.fixture(scope="module")
def served(bed, tmp_path_factory):
    controls = write_controls(str(tmp_path_factory.mktemp("controls")))
    server = Served(bed, "--serial", "4c58415049000000000000000000a001", "-W", "160", "-H", "120",
                    "--controls", controls, "--client-timeout", "2")
    yield server
    assert server.stop() == 0


@pytest.fixture
def stopped(served):
    """The server with its stream stopped, so that the board's record of
    control transfers only grows by what a request sends."""
    assert served.json("/api/stream", {"run": False})[0] == 200
    return served


@pytest.fixture
def streaming(served):
    assert served.json("/api/stream", {"run": True})[0] == 200
    served.wait("streaming", lambda: served.stats()["streaming"])
    return served


# ------------------------------------------------------------ the command

def test_lentix_serve_runs_the_server_until_ctrl_c(bed):
    server = Served(bed, "--serial", "4c58415049000000000000000000a002", "-W", "160", "-H", "120",
                    program=[TOOL, "serve"])
    try:
        assert server.url == server.base + "/" and server.base.startswith("http://127.0.0.1:")
        assert server.state()["board"]["serial"] == "4c58415049000000000000000000a002"
    finally:
        assert server.stop() == 0


@pytest.mark.parametrize("args, status, words", [
    (["--serial", "4c58ffff"], 3, "no board with serial"),
    (["--board", "7"], 3, "no board at index 7"),
    (["--board", "0", "--serial", "4c58"], 2, "not allowed with"),
    (["--port", "70000"], 2, "--port"),
    (["--format", "png"], 2, "invalid choice"),
    (["--controls", "/nonexistent/controls.json"], 1, "No such file"),
])
def test_lentix_serve_refuses_what_it_cannot_serve(bed, args, status, words):
    code, out, err = run(bed, *args, program=[TOOL, "serve"])
    assert (code, out) == (status, "") and words in err, err


# ------------------------------------------------------------ bad inputs

BIG = {"address": 1, "value": 1, "pad": "x" * 5000}

BAD = [
    # path, body (dict, or raw bytes), words the message has
    ("/api/register/write", {}, "address is missing"),
    ("/api/register/write", {"address": 1}, "value is missing"),
    ("/api/register/write", {"address": "zero", "value": 1}, "address"),
    ("/api/register/write", {"address": "0x10000", "value": 1}, "outside"),
    ("/api/register/write", {"address": -1, "value": 1}, "outside"),
    ("/api/register/write", {"address": 1, "value": 65536}, "outside"),
    ("/api/register/write", {"address": 1, "value": 1.5}, "whole number"),
    ("/api/register/write", {"address": True, "value": 1}, "number"),
    ("/api/register/write", {"address": 1, "value": [1]}, "whole number"),
    ("/api/register/write", {"address": 1, "value": 1, "width": 8}, "unknown field"),
    ("/api/register/write", b"address=1&value=2", "not JSON"),
    ("/api/register/write", b"[1, 2]", "JSON object"),
    ("/api/register/write", json.dumps(BIG).encode(), "larger than"),
    ("/api/register/read", {"address": "0x1FFFF"}, "outside"),
    ("/api/register/read", {}, "address is missing"),
    ("/api/control", {"name": "focus", "value": 1}, "no control"),
    ("/api/control", {"name": "exposure", "value": 1001}, "outside"),
    ("/api/control", {"name": "exposure", "value": -10}, "outside"),
    ("/api/control", {"name": "exposure", "value": 15}, "step"),
    ("/api/control", {"name": "exposure", "value": "much"}, "whole number"),
    ("/api/control", {"name": "exposure"}, "value is missing"),
    ("/api/control", {"value": 100}, "name is missing"),
    ("/api/control", {"name": "", "value": 100}, "name"),
    ("/api/config", {}, "no field"),
    ("/api/config", {"width": 0}, "outside"),
    ("/api/config", {"height": 65536}, "outside"),
    ("/api/config", {"format": "png"}, "not one of"),
    ("/api/config", {"pixel_bytes": 3}, "not one of"),
    ("/api/config", {"pixel_bits": 12}, "do not fit"),
    ("/api/config", {"level": 129}, "outside"),
    ("/api/config", {"i2c_mode": "9_9"}, "not one of"),
    ("/api/config", {"i2c_address": 256}, "outside"),
    ("/api/config", {"bayer": "XY"}, "not one of"),
    ("/api/config", {"format": "yuv", "pixel_bytes": 2}, "pixel_bytes"),
    ("/api/config", {"exposure": 1}, "unknown field"),
    ("/api/trigger", {}, "enabled is missing"),
    ("/api/trigger", {"enabled": "yes"}, "true or false"),
    ("/api/trigger/soft", {"now": True}, "unknown field"),
    ("/api/stream", {"run": 1}, "true or false"),
    ("/api/board", {}, "index or serial"),
    ("/api/board", {"index": 256}, "outside"),
    ("/api/board", {"serial": "not-hex"}, "form"),
    ("/api/board", {"index": 0, "serial": "4c58"}, "one of them"),
]


@pytest.mark.parametrize("path, body, words", BAD,
                         ids=["%s %s" % (p, (b if isinstance(b, dict) else "raw")) for p, b, _ in BAD])
def test_a_bad_argument_is_refused_before_the_board_is_touched(bed, stopped, path, body, words):
    board = bed.boards[0]
    before = board.controls()
    registers = (board.sensor_reg(0x3012), board.sensor_reg(1))
    if isinstance(body, dict):
        status, reply = stopped.json(path, body)
    else:
        status, reply = stopped.json(path, raw=body)
    assert status == 400, reply
    assert reply["ok"] is False and words in reply["error"], reply
    assert board.controls() == before
    assert (board.sensor_reg(0x3012), board.sensor_reg(1)) == registers


def test_a_body_that_is_not_json_typed_is_refused(bed, stopped):
    board = bed.boards[0]
    before = board.controls()
    status, reply = stopped.json("/api/register/write", raw=b'{"address": 1, "value": 2}',
                                 headers={"Content-Type": "text/plain"})
    assert status == 400 and "JSON" in reply["error"]
    assert board.controls() == before


def test_good_arguments_reach_the_board(bed, stopped):
    board = bed.boards[0]
    board.clear_controls()
    status, reply = stopped.json("/api/register/write", {"address": "0x3000", "value": 0x5A})
    assert (status, reply["name"]) == (200, "USB_CAMERA_NO_ERROR")
    assert board.sensor_reg(0x3000) == 0x5A
    assert sensor_writes(board) == [(0x3000, 0x5A)]
    board.set_sensor_reg(0x3002, 0xBEEF)
    status, reply = stopped.json("/api/register/read", {"address": 0x3002})
    assert (status, reply["value"], reply["name"]) == (200, 0xBEEF, "USB_CAMERA_NO_ERROR")
    status, reply = stopped.json("/api/control", {"name": "exposure", "value": 250})
    assert status == 200 and board.sensor_reg(0x3012) == 250
    assert [c["value"] for c in stopped.state()["controls"] if c["name"] == "exposure"] == [250]


def test_a_failed_register_read_is_named(bed, stopped):
    board = bed.boards[0]
    board.stall_request(0xE2)
    try:
        status, reply = stopped.json("/api/register/read", {"address": 0x3000})
    finally:
        board.clear_faults()
    assert status == 502
    assert reply["name"] == "USB_CAMERA_VR_COMMAND_ERROR" and reply["code"] == 0xFF03


def test_soft_trigger_outside_trigger_mode_is_refused(bed, stopped):
    board = bed.boards[0]
    before = board.controls()
    status, reply = stopped.json("/api/trigger/soft", {})
    assert status == 409 and "trigger mode" in reply["error"]
    assert board.controls() == before


# ------------------------------------------------------------ access rules

def test_changes_from_another_site_are_refused(bed, stopped):
    board = bed.boards[0]
    before = board.controls()
    for headers in ({"Origin": "http://evil.example"}, {"Origin": "null"},
                    {"Origin": stopped.base.replace("http:", "https:")}):
        status, reply = stopped.json("/api/register/write", {"address": 1, "value": 2},
                                     headers=headers)
        assert status == 403, headers
    # A form of another site cannot post JSON: without Origin, only JSON passes.
    status, _ = stopped.json("/api/register/write", raw=b"address=1&value=2",
                             headers={"Origin": "http://evil.example",
                                      "Content-Type": "application/x-www-form-urlencoded"})
    assert status == 403
    assert board.controls() == before


def test_a_loopback_server_answers_only_requests_addressed_to_loopback(served):
    port = served.base.rsplit(":", 1)[1]
    for host in ("evil.example:" + port, "192.168.1.20:" + port, "localhost.evil.example",
                 "127.0.0.1:1"):
        status, _, _ = served.request("/api/state", headers={"Host": host})
        assert status == 403, host
    for host in ("127.0.0.1:" + port, "localhost:" + port):
        status, _, _ = served.request("/api/state", headers={"Host": host})
        assert status == 200, host


@pytest.mark.parametrize("path", ["/../../../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd",
                                  "/static/../server.py", "/app.js/../../board.py",
                                  "/index.html", "/server.py", "/static/app.js",
                                  "/api/../../etc/passwd"])
def test_no_path_reaches_the_file_system(served, path):
    status, _, body = served.request(path)
    assert status == 404, path
    assert b"root:" not in body and b"import" not in body


def test_the_page_and_its_files_come_with_safe_headers(served):
    for path, kind in (("/", "text/html"), ("/app.js", "text/javascript"),
                       ("/app.css", "text/css")):
        status, headers, body = served.request(path)
        assert status == 200 and headers["Content-Type"].startswith(kind) and body
        assert headers["X-Content-Type-Options"] == "nosniff"
        assert "default-src 'self'" in headers["Content-Security-Policy"]


def ws_handshake(base, path="/api/live", headers=None):
    """A WebSocket opened by hand on a plain socket: (socket, first reply)."""
    host, port = base[len("http://"):].rsplit(":", 1)
    sock = socket.create_connection((host, int(port)), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    lines = ["GET %s HTTP/1.1" % path, "Host: %s:%s" % (host, port), "Upgrade: websocket",
             "Connection: Upgrade", "Sec-WebSocket-Key: " + key, "Sec-WebSocket-Version: 13"]
    lines += ["%s: %s" % item for item in (headers or {}).items()]
    sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
    reply = b""
    while b"\r\n\r\n" not in reply:
        chunk = sock.recv(1)
        if not chunk:
            break
        reply += chunk
    return sock, reply.decode(errors="replace")


def ws_text(sock, text):
    """One masked text frame (clients mask theirs)."""
    payload = text.encode()
    mask = os.urandom(4)
    masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    assert len(payload) < 126
    sock.sendall(struct.pack("!BB", 0x81, 0x80 | len(payload)) + mask + masked)


def test_a_websocket_from_another_site_is_refused(served):
    sock, reply = ws_handshake(served.base, headers={"Origin": "http://evil.example"})
    sock.close()
    assert reply.startswith("HTTP/1.1 403")
    sock, reply = ws_handshake(served.base, headers={"Origin": served.base})
    sock.close()
    assert reply.startswith("HTTP/1.1 101")


@pytest.fixture(scope="module")
def exposed(bed):
    """A server bound to every address, with its random token."""
    server = Served(bed, "--bind", "0.0.0.0", "--serial", "4c58415049000000000000000000a002",
                    "-W", "160", "-H", "120")
    yield server
    assert server.stop() == 0


def test_a_non_local_bind_needs_the_token(exposed):
    url = exposed.url
    assert "?token=" in url
    token = url.split("?token=", 1)[1]
    assert len(token) >= 32
    local = "http://127.0.0.1:" + exposed.base.rsplit(":", 1)[1]
    wrong = token[:-1] + ("y" if token.endswith("x") else "x")  # one character off
    for path in ("/", "/app.js", "/api/state", "/api/snapshot", "/api/live"):
        assert exposed.request(local + path)[0] == 403, path
        assert exposed.request(local + path + "?token=" + wrong)[0] == 403, path
        assert exposed.request(local + path, headers={"X-Lentix-Token": token.upper()})[0] == 403
    assert exposed.request(local + "/api/state", headers={"X-Lentix-Token": token})[0] == 200
    status, headers, _ = exposed.request(local + "/?token=" + token)
    assert status == 303 and headers["Location"] == "/"
    cookie = headers["Set-Cookie"].split(";")[0]
    assert "HttpOnly" in headers["Set-Cookie"] and "SameSite=Strict" in headers["Set-Cookie"]
    assert exposed.request(local + "/", headers={"Cookie": cookie})[0] == 200
    # Changes: the token header, or the cookie from the page's own origin.
    body = {"run": True}
    assert exposed.json(local + "/api/stream", body, headers={"Cookie": cookie,
                                                              "Origin": local})[0] == 200
    assert exposed.json(local + "/api/stream", body,
                        headers={"Cookie": cookie, "Origin": "http://evil.example"})[0] == 403
    assert exposed.json(local + "/api/stream", body, headers={"X-Lentix-Token": token,
                                                              "Origin": "http://x"})[0] == 200
    # Without Origin, a cookie alone is not enough on a server with a token.
    status, _, _ = exposed.request(local + "/api/stream", raw=b'{"run": true}',
                                   headers={"Cookie": cookie, "Origin": None})
    assert status == 403


def test_the_token_is_never_logged(exposed):
    token = exposed.url.split("?token=", 1)[1]
    local = "http://127.0.0.1:" + exposed.base.rsplit(":", 1)[1]
    logged = len(exposed.err)
    exposed.request(local + "/api/stream?token=" + token, {"run": True})
    exposed.request(local + "/api/nothing?token=" + token)
    exposed.request(local + "/api/state", headers={"X-Lentix-Token": token + "x"})
    # The server logs the refused request last, once the others are logged.
    exposed.wait("the requests to be logged",
                 lambda: any("GET /api/state" in line for line in exposed.err[logged:]))
    assert not [line for line in exposed.err if token in line]
    assert [line for line in exposed.out if token in line] == [
        line for line in exposed.out if "?token=" in line and "at http://" in line]


# ------------------------------------------------------------ configuration and picker

def frame_size(served, frames_past=3):
    """Bytes per frame over a few frames that came after now."""
    first = served.stats()
    later = served.wait("more frames", lambda: (lambda s: s if s["frames"] >= first["frames"]
                                                + frames_past else None)(served.stats()))
    return (later["bytes"] - first["bytes"]) // (later["frames"] - first["frames"])


def test_a_new_configuration_is_applied_and_wrong_lengths_are_named(bed, streaming):
    served = streaming
    board = bed.boards[0]
    assert served.json("/api/control", {"name": "gain", "value": 40})[0] == 200
    try:
        status, reply = served.json("/api/config", {"width": 80, "height": 60})
        assert status == 200, reply
        state = served.state()
        assert state["settings"]["width"] == 80
        # The control keeps the value last set, which the sensor still holds.
        assert [c["value"] for c in state["controls"] if c["name"] == "gain"] == [40]
        assert board.sensor_reg(0x305E) == 40
        # The board still sends 160 x 120: each frame has the wrong length.
        errors = served.wait("length errors", lambda: served.stats()["errors"].get(
            "USB_CAMERA_DATA_LEN_ERROR", 0) >= 3)
        assert errors and served.stats()["streaming"]
        board.set_stream(80, 60, fps=60)
        assert frame_size(served) == 80 * 60
    finally:
        board.set_stream(160, 120, fps=60)
        assert served.json("/api/config", {"width": 160, "height": 120})[0] == 200
    assert frame_size(served) == 160 * 120


def test_frames_of_another_geometry_give_the_librarys_reason_in_the_stats(bed, streaming):
    # The board sends 320 x 240 to a server opened at 160 x 120: no frame is
    # delivered, and the stats carry the library's sentence with the geometry
    # that fits; the stream goes on, and once the board sends the configured
    # geometry again the frames come and the reason is gone.
    served = streaming
    board = bed.boards[0]
    served.wait("frames", lambda: served.stats()["fps"] > 0)
    board.set_stream(320, 240, fps=60)
    try:
        stats = served.wait("the reason", lambda: (lambda s: s if s["reason"] else None)(
            served.stats()))
        reason = stats["reason"]
        assert "76800 bytes arrived where 160x120 at 1 byte a pixel expects 19200" in reason
        assert reason.endswith("320x240 at 1 byte a pixel fits")
        frames = stats["frames"]
        assert served.stats()["streaming"] and served.stats()["frames"] == frames
    finally:
        board.set_stream(160, 120, fps=60)
    served.wait("the reason to go", lambda: served.stats()["reason"] == "")
    assert frame_size(served) == 160 * 120


def test_trigger_mode_goes_on_under_a_new_configuration(bed, streaming):
    served = streaming
    assert served.json("/api/trigger", {"enabled": True})[0] == 200
    try:
        assert served.json("/api/config", {"level": 4})[0] == 200
        state = served.state()
        assert (state["trigger"], state["streaming"], state["settings"]["level"]) == (True, True, 4)
        before = served.stats()["frames"]
        assert served.json("/api/trigger/soft", {})[0] == 200
        served.wait("the triggered frame", lambda: served.stats()["frames"] == before + 1)
    finally:
        assert served.json("/api/trigger", {"enabled": False})[0] == 200
        assert served.json("/api/config", {"level": 0})[0] == 200


def test_settings_in_other_spellings_are_kept_in_their_canonical_words(bed, stopped):
    status, reply = stopped.json("/api/config", {"bayer": "RG", "i2c_mode": "16-16",
                                                 "format": "RAW"})
    try:
        assert status == 200, reply
        settings = stopped.state()["settings"]
        assert (settings["bayer"], settings["i2c_mode"], settings["format"]) == \
            ("rggb", "16_16", "raw")
    finally:
        assert stopped.json("/api/config", {"bayer": ""})[0] == 200
    assert stopped.state()["settings"]["bayer"] == "none"


def test_the_command_line_takes_the_settings_in_other_spellings(bed):
    server = Served(bed, "--serial", "4c58415049000000000000000000a005", "-W", "160", "-H", "120",
                    "--bayer", "GR", "--format", "RAW", "-m", "16-16", "-S", "0x30")
    try:
        settings = server.state()["settings"]
        assert (settings["bayer"], settings["format"], settings["i2c_mode"],
                settings["i2c_address"]) == ("grbg", "raw", "16_16", 0x30)
    finally:
        assert server.stop() == 0


def test_a_configuration_the_board_refuses_leaves_the_one_before(bed):
    server = Served(bed, "--serial", "4c58415049000000000000000000a005", "-W", "160", "-H", "120")
    try:
        status, reply = server.json("/api/config", {"i2c_mode": "16_32"})
        assert status == 502 and reply["name"] == "USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR"
        state = server.state()
        assert state["settings"]["i2c_mode"] == "16_16" and state["board"] is not None
        assert state["registers"]["value_bits"] == 16 and state["problem"] is None
        assert state["streaming"] is True
    finally:
        assert server.stop() == 0


def test_the_picker_opens_another_board(bed, streaming):
    served = streaming
    status, listed = served.json("/api/boards")
    assert status == 200
    serials = {b["serial"]: b["index"] for b in listed}
    assert {"4c58415049000000000000000000a001",
            "4c58415049000000000000000000a004"} <= set(serials)
    try:
        status, reply = served.json("/api/board", {"serial": "4C58415049000000000000000000A004",
                                                   })
        assert status == 200, reply
        state = served.state()
        assert state["board"]["serial"] == "4c58415049000000000000000000a004"
        assert state["board"]["usb_type"] == "USB_3" and state["streaming"]
        served.wait("frames of the other board", lambda: served.stats()["frames"] > 3)
    finally:
        index = serials["4c58415049000000000000000000a001"]
        assert served.json("/api/board", {"index": index})[0] == 200
    assert served.state()["board"]["serial"] == "4c58415049000000000000000000a001"


# ------------------------------------------------------------ several browsers

async def watch(url, pause, frames):
    """A browser: asks for a frame, takes it, waits `pause` s, asks again;
    the sequence numbers of the frames it got."""
    import aiohttp
    got = []
    async with aiohttp.ClientSession() as session:
        async with session.ws_connect(url) as ws:
            await ws.send_str('{"type": "next"}')
            async for message in ws:
                if message.type != aiohttp.WSMsgType.BINARY:
                    continue
                length = struct.unpack(">I", message.data[:4])[0]
                info = json.loads(message.data[4:4 + length])
                assert message.data[4 + length:4 + length + 2] == b"\xff\xd8"
                got.append(info["sequence"])
                if len(got) == frames:
                    return got
                await asyncio.sleep(pause)
                await ws.send_str('{"type": "next"}')
    return got


def test_several_browsers_watch_at_once_and_a_slow_one_gets_the_newest(streaming):
    url = streaming.base.replace("http:", "ws:") + "/api/live"

    async def both():
        return await asyncio.wait_for(asyncio.gather(watch(url, 0, 12), watch(url, 0.4, 4)), 60)

    fast, slow = asyncio.run(both())
    assert len(fast) == 12 and len(slow) == 4
    assert fast == sorted(set(fast)) and slow == sorted(set(slow))
    # The slow one gets the newest frame each time, not the next of a queue:
    # the capture (60 frames a second) has moved on by many meanwhile.
    assert min(b - a for a, b in zip(slow, slow[1:])) > 2


# ------------------------------------------------------------ a stalled browser

@pytest.fixture
def large(bed):
    server = Served(bed, "--serial", "4c58415049000000000000000000a003", "--client-timeout", "2")
    yield server
    assert server.stop() == 0


def test_a_browser_that_stops_reading_is_dropped_without_slowing_capture(bed, large):
    served = large
    board = bed.boards[2]
    served.wait("streaming", lambda: served.stats()["streaming"])
    sock, reply = ws_handshake(served.base)
    assert reply.startswith("HTTP/1.1 101")
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    stop = threading.Event()

    def ask_and_never_read():
        while not stop.is_set():
            try:
                ws_text(sock, '{"type":"next"}')
            except OSError:
                return
            stop.wait(0.02)

    asker = threading.Thread(target=ask_and_never_read, daemon=True)
    memory_before = rss_kib(served.pid)
    before, sent_before = served.stats()["frames"], board.frames_sent
    asker.start()
    queued = []

    def dropped():
        stats = served.stats()
        queued.append(stats["queued"])
        return stats["clients"] == 0 and board.frames_sent - sent_before > 60

    try:
        served.wait("the stalled browser to be dropped", dropped, limit=60)
        # Capture goes on after the drop: some frames more, each of them taken.
        sent_at_drop = board.frames_sent
        served.wait("frames after the drop", lambda: board.frames_sent - sent_at_drop >= 30)
        after, sent_after = served.stats()["frames"], board.frames_sent
    finally:
        stop.set()
        asker.join()
        sock.close()
    # Nothing piled up for it: at most a picture or two (some 200 KB each).
    assert max(queued) < 1024 * 1024
    # Every frame the board sent meanwhile was taken, give or take those in flight.
    assert after - before >= (sent_after - sent_before) - 8
    assert served.stats()["lost"] == 0
    assert rss_kib(served.pid) - memory_before < 30 * 1024
    assert served.alive()


# ------------------------------------------------------------ unplug (last: the board goes)

def test_unplug_is_shown_and_the_server_keeps_running(bed, streaming):
    served = streaming
    board = bed.boards[0]
    # The server's buffers got every bulk byte straight from the board where
    # the system lets the board reach them (not under qemu-user).
    assert board.direct_bytes_sent == (board.bytes_sent if vb.direct_bulk_available() else 0)
    board.unplug()
    state = served.wait("the unplug to show", lambda: (lambda s: s if s["problem"] else None)(
        served.state()))
    assert "unplugged" in state["problem"] and state["streaming"] is False
    assert served.alive()
    assert served.request("/")[0] == 200
    status, reply = served.json("/api/register/read", {"address": 1})
    assert status in (409, 502) and reply["error"]
