"""The HTTP server: the page, the JSON API that reads and changes the board,
the snapshot and the live WebSocket that carries frames and statistics.

Routes (every one behind the access rules of security.py):

    GET  /                   the page            GET  /app.js, /app.css
    GET  /api/state          board, settings, controls, mode, problem
    GET  /api/stats          counters and rates
    GET  /api/boards         the attached boards (listed again)
    GET  /api/snapshot       the frame shown, as a download
    GET  /api/live           WebSocket: frames, statistics, state
    POST /api/board          {"index": n} or {"serial": hex}: open another board
    POST /api/config         {"width": .., ...}: open the board with a new configuration
    POST /api/control        {"name": .., "value": ..}
    POST /api/register/read  {"address": ..}
    POST /api/register/write {"address": .., "value": ..}
    POST /api/trigger        {"enabled": true|false}
    POST /api/trigger/soft   {}
    POST /api/stream         {"run": true|false}

The WebSocket sends text messages {"type": "state", ...} and
{"type": "stats", ...}, and binary messages that are one frame each: a
4-byte big-endian length, that many bytes of JSON about the frame, then
the JPEG. The page asks for each next frame with {"type": "next"} once it
has drawn the last one; that is all the flow control there is.
"""
from __future__ import annotations

import asyncio
import json
import logging
import os
import socket
import struct
import time
from collections import deque
from concurrent.futures import ThreadPoolExecutor
from dataclasses import asdict
from typing import Any, Awaitable, Callable, Optional

import numpy
from aiohttp import WSMsgType, web
from aiohttp.abc import AbstractAccessLogger

import lentix
from lentix import vocabulary

from . import arguments as args
from . import pictures
from .board import BoardError, BoardSession
from .live import EncodedFrame, Handoff, LiveFrames
from .security import TOKEN_HEADER, Access

log = logging.getLogger("lentix.serve")

STATIC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "static")
# The page's files: the only files a request reaches, read once at start.
ASSETS = {"/": ("index.html", "text/html; charset=utf-8"),
          "/app.js": ("app.js", "text/javascript; charset=utf-8"),
          "/app.css": ("app.css", "text/css; charset=utf-8")}
STATS_INTERVAL = 0.5
# The kernel's send buffer of a browser's WebSocket: enough for a couple of
# large pictures; a browser that stops reading fills it soon and is dropped
# after the client time-out, rather than having megabytes queued for it.
SEND_BUFFER = 512 * 1024
RATE_WINDOW = 4  # samples of STATS_INTERVAL over which rates are taken

SECURITY_HEADERS = {
    "X-Content-Type-Options": "nosniff",
    "X-Frame-Options": "DENY",
    "Referrer-Policy": "no-referrer",
    "Cache-Control": "no-store",
    "Content-Security-Policy": ("default-src 'self'; img-src 'self' blob: data:; "
                                "connect-src 'self'; style-src 'self'; script-src 'self'; "
                                "frame-ancestors 'none'; form-action 'self'; base-uri 'none'"),
}

CONFIG_FIELDS = [
    args.Int("width", 1, 65535, required=False),
    args.Int("height", 1, 65535, required=False),
    args.Choice("pixel_bytes", (1, 2), required=False),
    args.Int("pixel_bits", 1, 16, required=False),
    args.Word("format", vocabulary.FORMATS, required=False),
    args.Int("level", 0, 128, required=False),
    args.Int("i2c_address", 0, 0xFF, required=False),
    args.Word("i2c_mode", vocabulary.I2C_MODES, required=False),
    args.Word("bayer", vocabulary.BAYER_ORDERS, required=False),
]
BOARD_FIELDS = [args.Int("index", 0, 255, required=False),
                args.Text("serial", 32, r"[0-9a-fA-F]{2,32}", required=False)]
CONTROL_FIELDS = [args.Text("name", 127), args.Given("value")]


Handler = Callable[[web.Request], Awaitable[web.StreamResponse]]


class AccessLog(AbstractAccessLogger):
    """One line per request that changes the board or fails: method, path
    without its query (which may carry the token), status. No headers, no
    cookies."""

    def log(self, request: web.BaseRequest, response: web.StreamResponse, time: float) -> None:
        if request.method == "GET" and response.status < 400:
            return
        self.logger.info("%s %s %s %d", request.remote, request.method, request.path,
                         response.status)


class Client:
    """One browser on the live WebSocket."""

    def __init__(self, ws: web.WebSocketResponse, request: web.Request) -> None:
        self.ws = ws
        self.request = request
        self.wants = asyncio.Event()
        self.sending = asyncio.Lock()

    def queued(self) -> int:
        """Bytes waiting in the server for this browser (beyond the kernel's)."""
        transport = self.request.transport
        return transport.get_write_buffer_size() if transport is not None else 0

    def drop(self) -> None:
        transport = self.request.transport
        if transport is not None:
            transport.abort()


class Server:
    def __init__(self, session: BoardSession, access: Access, handoff: Handoff,
                 live: LiveFrames, client_timeout: float) -> None:
        self.session = session
        self.access = access
        self.handoff = handoff
        self.live = live
        self.client_timeout = client_timeout
        self.board = ThreadPoolExecutor(max_workers=1, thread_name_prefix="lentix-serve-board")
        self.pictures = ThreadPoolExecutor(max_workers=1, thread_name_prefix="lentix-serve-png")
        self.clients: set[Client] = set()
        self.samples: deque[tuple[float, int, int]] = deque(maxlen=RATE_WINDOW + 1)
        self.assets = {path: (_read_asset(name), kind) for path, (name, kind) in ASSETS.items()}
        self.loop: Optional[asyncio.AbstractEventLoop] = None
        self._state_pending = False
        self._ticker: Optional[asyncio.Task[None]] = None
        self.dropped_clients = 0

    # --- set-up ----------------------------------------------------------------
    def app(self) -> web.Application:
        app = web.Application(middlewares=[self._guard, self._errors],
                              client_max_size=args.MAX_BODY)
        app.router.add_get("/", self._asset)
        app.router.add_get("/app.js", self._asset)
        app.router.add_get("/app.css", self._asset)
        app.router.add_get("/api/state", self._get_state)
        app.router.add_get("/api/stats", self._get_stats)
        app.router.add_get("/api/boards", self._get_boards)
        app.router.add_get("/api/snapshot", self._snapshot)
        app.router.add_get("/api/live", self._live)
        app.router.add_post("/api/board", self._pick_board)
        app.router.add_post("/api/config", self._configure)
        app.router.add_post("/api/control", self._set_control)
        app.router.add_post("/api/register/read", self._read_register)
        app.router.add_post("/api/register/write", self._write_register)
        app.router.add_post("/api/trigger", self._set_trigger)
        app.router.add_post("/api/trigger/soft", self._soft_trigger)
        app.router.add_post("/api/stream", self._set_stream)
        app.on_startup.append(self._started)
        app.on_shutdown.append(self._shutdown)
        return app

    async def _started(self, app: web.Application) -> None:
        self.loop = asyncio.get_running_loop()
        self.live.on_want = lambda: self.handoff.wake()
        self._ticker = asyncio.create_task(self._tick())

    async def _shutdown(self, app: web.Application) -> None:
        if self._ticker is not None:
            self._ticker.cancel()
        for client in list(self.clients):
            client.drop()

    def changed(self) -> None:
        """The session's state changed (called from any thread): every
        browser gets the new state."""
        loop = self.loop
        if loop is None or loop.is_closed():
            return
        try:
            loop.call_soon_threadsafe(self._schedule_state)
        except RuntimeError:  # the loop closed meanwhile
            pass

    def _schedule_state(self) -> None:
        if not self._state_pending:
            self._state_pending = True
            asyncio.ensure_future(self._broadcast_state())

    # --- access rules and errors ---------------------------------------------------
    @web.middleware
    async def _guard(self, request: web.Request, handler: Handler) -> web.StreamResponse:
        headers = request.headers
        if not self.access.host_allowed(headers.get("Host")):
            return _refuse("this server answers requests to the loopback address only")
        authorised, by_query = self.access.presented_token(headers, request.cookies, request.query)
        if not authorised:
            return _refuse("an access token is needed: open the URL that lentix serve printed")
        if request.method == "POST":
            if not self.access.may_change(headers):
                return _refuse("a request from another site; changes come from the page itself "
                               "or carry the token in %s" % TOKEN_HEADER)
        if by_query and request.path == "/" and request.method == "GET":
            # The token moves from the URL into a cookie, out of the address bar.
            moved = web.Response(status=303, headers={"Location": "/"})
            moved.set_cookie(self.access.cookie, request.query["token"], httponly=True,
                             samesite="Strict", path="/")
            _secure(moved)
            return moved
        response = await handler(request)
        _secure(response)
        return response

    @web.middleware
    async def _errors(self, request: web.Request, handler: Handler) -> web.StreamResponse:
        try:
            return await handler(request)
        except args.BadRequest as e:
            return _json({"ok": False, "error": str(e)}, 400)
        except BoardError as e:
            return _json({"ok": False, "error": str(e)}, 409)
        except lentix.LentixError as e:
            return _json({"ok": False, "error": str(e), "code": e.code, "name": e.name}, 502)

    # --- the worker thread ------------------------------------------------------------
    async def call(self, function: Callable[..., Any], *a: Any) -> Any:
        """Runs a camera operation on the board's worker thread."""
        return await asyncio.get_running_loop().run_in_executor(self.board, function, *a)

    async def _body(self, request: web.Request, wanted: list[args.Field]) -> dict[str, Any]:
        if request.content_type != "application/json":
            raise args.BadRequest("the body must be JSON (Content-Type application/json)")
        length = request.content_length
        if length is not None and length > args.MAX_BODY:
            raise args.BadRequest("the request body is larger than %d bytes" % args.MAX_BODY)
        raw = bytearray()
        while len(raw) <= args.MAX_BODY:
            chunk = await request.content.read(args.MAX_BODY + 1 - len(raw))
            if not chunk:
                break
            raw += chunk
        return args.fields(args.parse_body(bytes(raw)), wanted)

    # --- pages and state -----------------------------------------------------------------
    async def _asset(self, request: web.Request) -> web.Response:
        body, kind = self.assets[request.path]
        return web.Response(body=body, headers={"Content-Type": kind})

    async def _get_state(self, request: web.Request) -> web.Response:
        return _json(await self.call(self.session.state))

    async def _get_stats(self, request: web.Request) -> web.Response:
        return _json(self.stats())

    async def _get_boards(self, request: web.Request) -> web.Response:
        return _json(await self.call(self.session.list_boards))

    def stats(self) -> dict[str, Any]:
        c = self.session.counters
        fps = mbps = 0.0
        if len(self.samples) >= 2:
            (t0, f0, b0), (t1, f1, b1) = self.samples[0], self.samples[-1]
            if t1 > t0 and f1 >= f0:
                fps = (f1 - f0) / (t1 - t0)
                mbps = (b1 - b0) / (t1 - t0) / 1e6
        latest = self.live.latest
        return {"type": "stats", "frames": c.frames, "bytes": c.bytes, "fps": round(fps, 2),
                "mbps": round(mbps, 3), "lost": c.lost, "errors": dict(c.errors),
                "reason": c.reason if self.session.streaming else "",
                "frame_time_ns": c.last_time_ns, "counter": c.last_counter,
                "streaming": self.session.streaming, "clients": len(self.clients),
                "queued": sum(client.queued() for client in self.clients),
                "dropped_clients": self.dropped_clients,
                "shown": latest.info.sequence if latest is not None else None}

    async def _tick(self) -> None:
        while True:
            c = self.session.counters
            if self.samples and c.frames < self.samples[-1][1]:
                self.samples.clear()  # counters began anew
            self.samples.append((time.monotonic(), c.frames, c.bytes))
            message = json.dumps(self.stats())
            for client in list(self.clients):
                if not client.sending.locked():  # a busy browser skips a round
                    asyncio.ensure_future(self._send(client, client.ws.send_str(message)))
            await asyncio.sleep(STATS_INTERVAL)

    async def _broadcast_state(self) -> None:
        self._state_pending = False
        state = await self.call(self.session.state)
        message = json.dumps(dict(state, type="state"))
        for client in list(self.clients):
            asyncio.ensure_future(self._send(client, client.ws.send_str(message)))

    # --- the live WebSocket -----------------------------------------------------------
    async def _live(self, request: web.Request) -> web.StreamResponse:
        origin = request.headers.get("Origin")
        if origin is not None and not self.access.same_origin(origin, request.headers.get("Host")):
            return _refuse("a WebSocket from another site")
        ws = web.WebSocketResponse(heartbeat=self.client_timeout, max_msg_size=1024)
        await ws.prepare(request)
        sock = request.transport.get_extra_info("socket") if request.transport else None
        if sock is not None:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, SEND_BUFFER)
        client = Client(ws, request)
        self.clients.add(client)
        self.handoff.watchers(+1)
        frames = asyncio.ensure_future(self._send_frames(client))
        try:
            state = await self.call(self.session.state)
            await self._send(client, ws.send_str(json.dumps(dict(state, type="state"))))
            async for message in ws:
                if message.type != WSMsgType.TEXT:
                    break
                try:
                    kind = json.loads(message.data).get("type")
                except (ValueError, AttributeError):
                    break
                if kind == "next":
                    client.wants.set()
        finally:
            frames.cancel()
            self.clients.discard(client)
            self.handoff.watchers(-1)
        return ws

    async def _send_frames(self, client: Client) -> None:
        shown = 0
        while True:
            await client.wants.wait()
            client.wants.clear()
            frame = await self.live.newer_than(shown)
            shown = frame.info.sequence
            await self._send(client, client.ws.send_bytes(_pack(frame)))

    async def _send(self, client: Client, sending: Awaitable[None]) -> None:
        """One message to one browser; a browser that takes longer than the
        client time-out to take it is dropped."""
        try:
            async with client.sending:
                await asyncio.wait_for(sending, self.client_timeout)
        except asyncio.TimeoutError:
            self.dropped_clients += 1
            log.info("dropped a browser that did not take its data within %g s",
                     self.client_timeout)
            client.drop()
        except (ConnectionError, RuntimeError):
            client.drop()

    # --- the snapshot -------------------------------------------------------------------
    async def _snapshot(self, request: web.Request) -> web.Response:
        shown = self.handoff.shown()
        if shown is None:
            raise BoardError("no frame has been shown yet")
        info, data = shown
        loop = asyncio.get_running_loop()
        kind, body, ext = await loop.run_in_executor(
            self.pictures, pictures.snapshot, numpy.frombuffer(data, numpy.uint8), info.geometry)
        serial = (self.session.facts.get("serial") or "board")[:32]
        name = "lentix-%s-%d.%s" % (serial, info.sequence, ext)
        return web.Response(body=body, headers={
            "Content-Type": kind, "Content-Disposition": 'attachment; filename="%s"' % name,
            "X-Lentix-Frame": str(info.sequence)})

    # --- requests that change the board ---------------------------------------------------
    async def _pick_board(self, request: web.Request) -> web.Response:
        body = await self._body(request, BOARD_FIELDS)
        if ("index" in body) == ("serial" in body):
            raise args.BadRequest("give index or serial, one of them")
        self.live.forget()
        await self.call(self._open_and_start, body.get("index"), body.get("serial"))
        return _json({"ok": True})

    def _open_and_start(self, index: Optional[int], serial: Optional[str]) -> None:
        try:
            self.session.open(index, serial.lower() if serial else None)
        except (lentix.LentixError, ValueError) as e:
            self.session.problem = str(e)
            self.session.close()
            self.changed()
            raise
        self.session.start()

    async def _configure(self, request: web.Request) -> web.Response:
        changes = await self._body(request, CONFIG_FIELDS)
        if not changes:
            raise args.BadRequest("no field given; the fields are: %s"
                                  % ", ".join(f.name for f in CONFIG_FIELDS))
        merged = dict(asdict(self.session.settings), **changes)
        if merged["pixel_bits"] > 8 * merged["pixel_bytes"]:
            raise args.BadRequest("pixel_bits: %d do not fit in %d byte(s)"
                                  % (merged["pixel_bits"], merged["pixel_bytes"]))
        if merged["format"] in ("rgb", "yuv") and merged["pixel_bytes"] != 1:
            raise args.BadRequest("pixel_bytes: 1 for rgb and yuv (their 2 bytes per pixel "
                                  "come with the format)")
        if merged["bayer"] != pictures.NO_BAYER and merged["format"] != "raw":
            raise args.BadRequest("bayer: a colour-filter order is for the raw format only")
        self.live.forget()
        await self.call(self.session.configure, changes)
        return _json({"ok": True})

    async def _set_control(self, request: web.Request) -> web.Response:
        body = await self._body(request, CONTROL_FIELDS)
        name = body["name"]
        control = await self.call(self.session.control_info, name)
        if control is None:
            raise args.BadRequest("name: no control %s" % json.dumps(name)[:140])
        value = args.Int("value", control.minimum, control.maximum).convert(body["value"])
        if control.step > 1 and (value - control.minimum) % control.step:
            raise args.BadRequest("value: %d is not on a step of %d from %d"
                                  % (value, control.step, control.minimum))
        await self.call(self.session.set_control, name, value)
        return _json({"ok": True, "name": name, "value": value})

    async def _register_fields(self, request: web.Request, write: bool) -> dict[str, Any]:
        address_bits, value_bits = await self.call(self.session.register_widths)
        wanted: list[args.Field] = [args.Int("address", 0, (1 << address_bits) - 1)]
        if write:
            wanted.append(args.Int("value", 0, (1 << value_bits) - 1))
        return await self._body(request, wanted)

    async def _read_register(self, request: web.Request) -> web.Response:
        body = await self._register_fields(request, write=False)
        value = await self.call(self.session.read_register, body["address"])
        return _json({"ok": True, "address": body["address"], "value": value, "code": 0,
                      "name": "USB_CAMERA_NO_ERROR"})

    async def _write_register(self, request: web.Request) -> web.Response:
        body = await self._register_fields(request, write=True)
        await self.call(self.session.write_register, body["address"], body["value"])
        return _json({"ok": True, "address": body["address"], "value": body["value"], "code": 0,
                      "name": "USB_CAMERA_NO_ERROR"})

    async def _set_trigger(self, request: web.Request) -> web.Response:
        body = await self._body(request, [args.Bool("enabled")])
        self.live.forget()
        await self.call(self.session.set_trigger, body["enabled"])
        return _json({"ok": True})

    async def _soft_trigger(self, request: web.Request) -> web.Response:
        await self._body(request, [])
        await self.call(self.session.soft_trigger)
        return _json({"ok": True})

    async def _set_stream(self, request: web.Request) -> web.Response:
        body = await self._body(request, [args.Bool("run")])
        await self.call(self.session.start if body["run"] else self.session.stop)
        return _json({"ok": True})


def _pack(frame: EncodedFrame) -> bytes:
    info = frame.info
    g = info.geometry
    header = json.dumps({"sequence": info.sequence, "counter": info.counter,
                         "time_ns": info.time_ns, "length": info.length, "width": g.width,
                         "height": g.height, "format": pictures.FORMAT_NAMES.get(g.format, "?"),
                         "bayer": g.bayer}).encode()
    return struct.pack(">I", len(header)) + header + frame.jpeg


def _json(body: Any, status: int = 200) -> web.Response:
    return web.json_response(body, status=status)


def _refuse(message: str) -> web.Response:
    response = web.json_response({"ok": False, "error": message}, status=403)
    _secure(response)
    return response


def _secure(response: web.StreamResponse) -> None:
    for name, value in SECURITY_HEADERS.items():
        if name not in response.headers:
            response.headers[name] = value


def _read_asset(name: str) -> bytes:
    with open(os.path.join(STATIC, name), "rb") as f:
        return f.read()
