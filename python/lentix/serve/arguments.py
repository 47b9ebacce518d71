"""The arguments of the requests that change the board, checked before the
board is touched: a JSON object of a bounded size whose fields each have a
kind and a range. Anything else is a BadRequest (HTTP 400) with a message
that names the field."""
from __future__ import annotations

import json
import re
from typing import Any, Iterable, Mapping, Optional, Sequence

from .. import vocabulary

# Bodies are a few small fields; anything larger is refused unread.
MAX_BODY = 4096

_NUMBER = re.compile(r"(0[xX][0-9a-fA-F]{1,16}|[0-9]{1,20})")


class BadRequest(ValueError):
    """The request's arguments are wrong; the message says which and why."""


class Field:
    """One field of a request body: name, whether it must be given, and a
    check that turns the JSON value into the value used (or raises
    BadRequest)."""

    def __init__(self, name: str, required: bool = True) -> None:
        self.name = name
        self.required = required

    def convert(self, value: Any) -> Any:
        raise NotImplementedError


class Int(Field):
    """An integer from low to high: a JSON integer, or a string of decimal
    or 0x-prefixed hex digits (as the register panel is typed in)."""

    def __init__(self, name: str, low: int, high: int, required: bool = True) -> None:
        super().__init__(name, required)
        self.low, self.high = low, high

    def convert(self, value: Any) -> int:
        number = integer(value, self.name)
        if not self.low <= number <= self.high:
            raise BadRequest("%s: %d is outside %s..%s" % (self.name, number, _show(self.low),
                                                          _show(self.high)))
        return number


class Choice(Field):
    """One of a fixed set of values (strings or ints)."""

    def __init__(self, name: str, choices: Iterable[Any], required: bool = True) -> None:
        super().__init__(name, required)
        self.choices = tuple(choices)

    def convert(self, value: Any) -> Any:
        if isinstance(value, bool) or value not in self.choices:
            raise BadRequest("%s: %s is not one of %s" % (
                self.name, json.dumps(value)[:40], ", ".join(str(c) for c in self.choices)))
        return value


class Word(Field):
    """One of the words of a setting (lentix.vocabulary): any spelling of
    it, turned into its canonical word."""

    def __init__(self, name: str, words: vocabulary.Words, required: bool = True) -> None:
        super().__init__(name, required)
        self.words = words

    def convert(self, value: Any) -> str:
        if not isinstance(value, str) or value not in self.words:
            raise BadRequest("%s: %s is not one of %s" % (
                self.name, json.dumps(value)[:40], ", ".join(self.words.names)))
        return self.words.canonical(value)


class Given(Field):
    """A value of any kind, checked later (a control's value, whose range
    depends on the control named beside it)."""

    def convert(self, value: Any) -> Any:
        return value


class Bool(Field):
    def convert(self, value: Any) -> bool:
        if not isinstance(value, bool):
            raise BadRequest("%s: true or false, not %s" % (self.name, json.dumps(value)[:40]))
        return value


class Text(Field):
    """A string of 1 to max_length characters."""

    def __init__(self, name: str, max_length: int, pattern: Optional[str] = None,
                 required: bool = True) -> None:
        super().__init__(name, required)
        self.max_length = max_length
        self.pattern = re.compile(pattern) if pattern else None

    def convert(self, value: Any) -> str:
        if not isinstance(value, str) or not 1 <= len(value) <= self.max_length:
            raise BadRequest("%s: a string of 1 to %d characters" % (self.name, self.max_length))
        if self.pattern is not None and not self.pattern.fullmatch(value):
            raise BadRequest("%s: %s is not of the form %s" % (self.name, json.dumps(value)[:40],
                                                               self.pattern.pattern))
        return value


def integer(value: Any, name: str) -> int:
    """A JSON integer, or a decimal or hex string, as an int."""
    if isinstance(value, bool):
        raise BadRequest("%s: a number, not %s" % (name, json.dumps(value)))
    if isinstance(value, int):
        return value
    if isinstance(value, float) and value.is_integer() and abs(value) < 2 ** 53:
        return int(value)
    if isinstance(value, str) and _NUMBER.fullmatch(value.strip()):
        return int(value.strip(), 0) if value.strip()[:2].lower() == "0x" else int(value.strip())
    raise BadRequest("%s: a whole number (decimal or 0x hex), not %s"
                     % (name, json.dumps(value)[:40]))


def parse_body(raw: bytes) -> dict[str, Any]:
    """The JSON object of a request body (an empty body is an empty object)."""
    if len(raw) > MAX_BODY:
        raise BadRequest("the request body is larger than %d bytes" % MAX_BODY)
    if not raw.strip():
        return {}
    try:
        body = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        raise BadRequest("the request body is not JSON") from None
    if not isinstance(body, dict):
        raise BadRequest("the request body must be a JSON object")
    return body


def fields(body: Mapping[str, Any], wanted: Sequence[Field]) -> dict[str, Any]:
    """The body's fields checked against the wanted fields: every required field given,
    no field unknown, each value of its kind and range."""
    known = {f.name for f in wanted}
    unknown = sorted(set(body) - known)
    if unknown:
        raise BadRequest("unknown field %s; the fields are: %s"
                         % (", ".join(json.dumps(u)[:40] for u in unknown),
                            ", ".join(f.name for f in wanted) or "none"))
    out: dict[str, Any] = {}
    for field in wanted:
        if field.name not in body or body[field.name] is None:
            if field.required:
                raise BadRequest("%s is missing" % field.name)
            continue
        out[field.name] = field.convert(body[field.name])
    return out


def _show(n: int) -> str:
    return "0x%X" % n if n > 4095 else str(n)
