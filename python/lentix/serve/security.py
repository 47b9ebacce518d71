"""Who may use the server: the access token, the host check that keeps DNS
rebinding out of a server bound to the loopback address, and the
same-origin check that every request changing the board passes.

The token travels in the query of the first URL (``?token=...``), after
which the page holds it in a cookie; programs send it in the header
``X-Lentix-Token``. It is compared in constant time and never logged.
"""
from __future__ import annotations

import hmac
import ipaddress
import secrets
from typing import Mapping, Optional
from urllib.parse import urlsplit

TOKEN_HEADER = "X-Lentix-Token"
TOKEN_QUERY = "token"
# Names the loopback interface has in a Host header.
LOOPBACK_NAMES = ("localhost", "127.0.0.1", "::1")


def new_token() -> str:
    """A random token of 192 bits, URL-safe."""
    return secrets.token_urlsafe(24)


def is_loopback(address: str) -> bool:
    """True for an address (or name) of the loopback interface only."""
    if address == "localhost":
        return True
    try:
        return ipaddress.ip_address(address).is_loopback
    except ValueError:
        return False


def split_host(host: str) -> tuple[str, Optional[int]]:
    """("name", port) of a Host header value or an origin's netloc; port is
    None when absent, -1 when unreadable."""
    host = host.strip().lower()
    if host.startswith("["):
        end = host.find("]")
        if end < 0:
            return host, -1
        name, rest = host[1:end], host[end + 1:]
    else:
        name, _, rest = host.partition(":")
        rest = ":" + rest if rest else ""
    if not rest:
        return name, None
    if not rest.startswith(":") or not rest[1:].isdigit():
        return name, -1
    return name, int(rest[1:])


class Access:
    """The access rules of one server.

    token: the access token, or None for a server that only the loopback
    interface reaches (then the Host header must name the loopback
    interface, so that a page of another site whose name was rebound to
    127.0.0.1 gets nothing). port: the port the server listens on."""

    def __init__(self, token: Optional[str], port: int) -> None:
        self.token = token
        self._token_bytes = token.encode() if token is not None else b""
        self.listening_on(port)

    def listening_on(self, port: int) -> None:
        """The port the server listens on (known after binding port 0)."""
        self.port = port
        # Cookie names are per host, not per port: one per server.
        self.cookie = "lentix_token_%d" % port

    def token_matches(self, given: Optional[str]) -> bool:
        """Constant-time comparison of a presented token with ours."""
        if self.token is None or given is None:
            return False
        return hmac.compare_digest(given.encode("utf-8", "surrogateescape"), self._token_bytes)

    def host_allowed(self, host: Optional[str]) -> bool:
        """A server without a token answers only requests addressed to the
        loopback interface at its own port."""
        if self.token is not None:
            return True
        if not host:
            return False
        name, port = split_host(host)
        return name in LOOPBACK_NAMES and port in (None, self.port)

    def presented_token(self, headers: Mapping[str, str], cookies: Mapping[str, str],
                        query: Mapping[str, str]) -> tuple[bool, bool]:
        """(authorised, by_query): whether the request carries our token
        (header, cookie or query), and whether only the query carried it."""
        if self.token is None:
            return True, False
        if self.token_matches(headers.get(TOKEN_HEADER)):
            return True, False
        if self.token_matches(cookies.get(self.cookie)):
            return True, False
        if self.token_matches(query.get(TOKEN_QUERY)):
            return True, True
        return False, False

    def same_origin(self, origin: Optional[str], host: Optional[str]) -> bool:
        """True when the Origin header names this server as the request's
        Host header does (scheme http, same name and port)."""
        if not origin or not host or origin == "null":
            return False
        parts = urlsplit(origin)
        if parts.scheme != "http" or parts.path not in ("", "/"):
            return False
        return _normal(parts.netloc) == _normal(host)

    def may_change(self, headers: Mapping[str, str]) -> bool:
        """A request that changes the board comes from our own page (same
        origin), or carries the token in its header, which no page of
        another site can add. Browsers send Origin with every POST they
        make; one without it comes from a program, which a server without a
        token lets through when it posts JSON (a body type that no page of
        another site can post here without a CORS grant, which this server
        never gives)."""
        if self.token is not None and self.token_matches(headers.get(TOKEN_HEADER)):
            return True
        origin = headers.get("Origin")
        if origin is None:
            kind = headers.get("Content-Type", "").split(";")[0].strip().lower()
            return self.token is None and kind == "application/json"
        return self.same_origin(origin, headers.get("Host"))

def _normal(netloc: str) -> tuple[str, Optional[int]]:
    name, port = split_host(netloc)
    return name, 80 if port is None else port
