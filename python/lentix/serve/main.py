"""lentix serve: the command line, start-up and shutdown (Ctrl-C).

Exit statuses as the lentix tool's: 0 after Ctrl-C or SIGTERM, 1 when the
board cannot be opened or the port cannot be bound, 2 for a usage error,
3 when there is no board (or none at the index or serial given).
"""
from __future__ import annotations

import argparse
import asyncio
import logging
import os
import signal
import socket
import sys
from typing import Optional, Sequence

from aiohttp import web

import lentix
from lentix import vocabulary

from .board import BoardSession, Settings
from .live import Encoder, Handoff, LiveFrames
from .security import Access, is_loopback, new_token
from .server import AccessLog, Server

EXIT_OK, EXIT_FAILED, EXIT_USAGE, EXIT_NO_BOARD = 0, 1, 2, 3
TOKEN_ENV = "LENTIX_SERVE_TOKEN"

DESCRIPTION = """\
Serves a live view of a camera board to web browsers: the image, frame rate
and errors, the board's facts, its configuration, controls and registers,
snapshots and trigger mode. Prints the URL, serves until Ctrl-C.

Bound to 127.0.0.1 unless --bind names another address; then every request
needs the access token: a random one, printed in the URL, unless --token
(or the environment variable LENTIX_SERVE_TOKEN, which other users cannot
read from the process list) gives one."""


def _number(text: str) -> int:
    try:
        return int(text, 0)
    except ValueError:
        raise argparse.ArgumentTypeError("not a number: %r" % text) from None


def _positive(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("not a number: %r" % text) from None
    if not value > 0:
        raise argparse.ArgumentTypeError("must be above 0: %r" % text)
    return value


def parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(prog="lentix serve", description=DESCRIPTION,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    which = p.add_mutually_exclusive_group()
    which.add_argument("-i", "--board", type=_number, metavar="N",
                       help="the board at index N of 'lentix list' (default: the first)")
    which.add_argument("--serial", metavar="HEX", help="the board with this serial number")
    p.add_argument("--port", type=_number, default=8080,
                   help="TCP port (default 8080; 0 picks a free one)")
    p.add_argument("--bind", default="127.0.0.1", metavar="ADDRESS",
                   help="address to listen on (default 127.0.0.1; another one needs the token)")
    p.add_argument("--token", help="the access token (default: a random one when --bind is "
                                   "not a loopback address)")
    g = p.add_argument_group("the board's configuration (the page can change it)")
    g.add_argument("-W", "--width", type=_number, default=640)
    g.add_argument("-H", "--height", type=_number, default=480)
    g.add_argument("-b", "--bytes", type=_number, default=1, choices=(1, 2), dest="pixel_bytes",
                   help="bytes per pixel")
    g.add_argument("--bits", type=_number, dest="pixel_bits",
                   help="significant bits per pixel (default 8 x bytes)")
    # The settings' words (lentix.vocabulary): any spelling, kept as the
    # canonical word, which the choices name.
    g.add_argument("-f", "--format", default="raw", type=vocabulary.FORMATS.canonical_or_given,
                   choices=vocabulary.FORMATS.names)
    g.add_argument("-l", "--level", type=_number, default=0, help="USB transfer level 0..128")
    g.add_argument("-S", "--i2c-address", type=_number, default=0x30,
                   help="the sensor's I2C address")
    g.add_argument("-m", "--i2c-mode", default="16_16",
                   type=vocabulary.I2C_MODES.canonical_or_given, choices=vocabulary.I2C_MODES.names,
                   help="the sensor's register widths, address_value bits")
    g.add_argument("--bayer", default="none", type=vocabulary.BAYER_ORDERS.canonical_or_given,
                   choices=vocabulary.BAYER_ORDERS.names,
                   help="colour-filter order of a raw sensor, for a colour picture")
    g.add_argument("--controls", metavar="FILE.json",
                   help="controls to register: a JSON list of {name, min, max, step, default, "
                        "code}")
    v = p.add_argument_group("what the browsers get")
    v.add_argument("--preview-width", type=_number, default=960,
                   help="largest width of the picture sent to browsers (default 960)")
    v.add_argument("--max-fps", type=_positive, default=15.0,
                   help="most pictures per second sent to browsers (default 15)")
    v.add_argument("--client-timeout", type=_positive, default=10.0,
                   help="seconds after which a browser that takes nothing is dropped (default 10)")
    return p


def settings_of(options: argparse.Namespace) -> Settings:
    bits = options.pixel_bits if options.pixel_bits is not None else 8 * options.pixel_bytes
    return Settings(width=options.width, height=options.height, pixel_bytes=options.pixel_bytes,
                    pixel_bits=bits, format=options.format, level=options.level,
                    i2c_address=options.i2c_address, i2c_mode=options.i2c_mode,
                    bayer=options.bayer)


def url_of(bind: str, port: int, token: Optional[str], token_given: bool) -> str:
    host = bind
    if bind in ("0.0.0.0", "::", ""):
        host = socket.gethostname()
    elif ":" in bind:
        host = "[%s]" % bind
    url = "http://%s:%d/" % (host, port)
    if token is not None and not token_given:
        url += "?token=" + token
    return url


async def serve(options: argparse.Namespace, token: Optional[str], token_given: bool) -> int:
    loop = asyncio.get_running_loop()
    handoff = Handoff(options.max_fps)
    live = LiveFrames()
    server: Optional[Server] = None

    def changed() -> None:
        if server is not None:
            server.changed()

    session = BoardSession(settings_of(options), options.controls, handoff, changed)
    access = Access(token, options.port)
    server = Server(session, access, handoff, live, options.client_timeout)
    try:
        await server.call(session.list_boards)
        await server.call(lambda: session.open(options.board, options.serial))
    except lentix.BoardNotFoundError as e:
        print("lentix serve: %s" % e, file=sys.stderr)
        return EXIT_NO_BOARD
    except (lentix.LentixError, ValueError, OSError) as e:
        print("lentix serve: %s" % e, file=sys.stderr)
        return EXIT_FAILED
    encoder = Encoder(handoff, live, loop, options.preview_width, options.max_fps)
    runner = web.AppRunner(server.app(), access_log_class=AccessLog,
                           access_log=logging.getLogger("lentix.serve.access"),
                           handle_signals=False)
    await runner.setup()
    site = web.TCPSite(runner, options.bind, options.port, reuse_address=True)
    try:
        await site.start()
    except OSError as e:
        print("lentix serve: cannot listen on %s port %d: %s" % (options.bind, options.port,
                                                                 e.strerror or e),
              file=sys.stderr)
        await runner.cleanup()
        await server.call(session.close)
        return EXIT_FAILED
    port = runner.addresses[0][1] if runner.addresses else options.port
    access.listening_on(port)
    encoder.start()
    await server.call(session.start)
    facts = session.facts
    print("lentix serve: board %d (serial %s) at %s" % (facts.get("index", -1),
                                                       facts.get("serial"),
                                                       url_of(options.bind, port, token,
                                                              token_given)), flush=True)
    if token is not None and token_given:
        print("lentix serve: the access token is the one given", flush=True)
    print("lentix serve: Ctrl-C stops", flush=True)

    stop = asyncio.Event()
    for sig in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(sig, stop.set)
    try:
        await stop.wait()
    finally:
        for sig in (signal.SIGINT, signal.SIGTERM):
            loop.remove_signal_handler(sig)
        await runner.cleanup()
        encoder.stop()
        await server.call(session.close)
        server.board.shutdown()
        server.pictures.shutdown()
    return EXIT_OK


def main(argv: Optional[Sequence[str]] = None) -> int:
    p = parser()
    try:
        options = p.parse_args(argv)
    except SystemExit as e:
        return EXIT_OK if e.code == 0 else EXIT_USAGE
    if not 0 <= options.port <= 65535:
        p.print_usage(sys.stderr)
        print("lentix serve: --port: 0 to 65535, not %d" % options.port, file=sys.stderr)
        return EXIT_USAGE
    token = options.token or os.environ.get(TOKEN_ENV) or None
    token_given = token is not None
    if token is None and not is_loopback(options.bind):
        token = new_token()
    logging.basicConfig(level=logging.INFO, format="lentix serve: %(message)s", stream=sys.stderr)
    try:
        return asyncio.run(serve(options, token, token_given))
    except KeyboardInterrupt:
        return EXIT_OK
