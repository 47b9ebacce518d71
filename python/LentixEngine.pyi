"""Type stub of the extension module LentixEngine (pyLentix3x.cpp): the
library's stream engine (lentix_stream.h) and board facts
(lentix_board_facts.h), in the same file as LentixSDK, whose handles it takes.

Py_Lentix_streamNext is the one call per frame: it waits with the
interpreter lock released (Ctrl-C ends the wait) and returns the frame's
bytes (a read-only memoryview over its slot in the frame store, shaped by the
format: (rows, columns) or (rows, columns, 2) of 1- or 2-byte items; plain
bytes for JPEG and statistics frames), its configuration, times and ticket.
"""
from typing import Any, Mapping, Optional, TypeAlias, Union

Handle: TypeAlias = Any
"""A capsule named "AnyNameUWant" around a LentixHandle (LentixSDK's)."""

LENTIX_STREAM_IDLE: int
LENTIX_STREAM_RUNNING: int
LENTIX_STREAM_STOPPED: int
LENTIX_STREAM_UNPLUGGED: int
LENTIX_STREAM_USB_MEMORY: int
LENTIX_STREAM_FAILED: int
LENTIX_STREAM_WRONG_LENGTH: int
LENTIX_STREAM_NOT_STARTED: int
LENTIX_WAIT_FRAME: int
LENTIX_WAIT_TIMEOUT: int
LENTIX_WAIT_INTERRUPTED: int
LENTIX_WAIT_ENDED: int
LENTIX_WAIT_INVALID: int
LENTIX_STREAM_DEFAULT_IDLE_MS: int
LENTIX_STREAM_NO_IDLE: int
LENTIX_STREAM_STATISTICS_FRAMES: int
LENTIX_TIME_NONE: int
LENTIX_TIME_HOST: int
LENTIX_TIME_BOARD: int
FORMAT_MODE_STATS: int


class StreamFrame(tuple[Any, ...]):
    """One frame handed out; valid until Py_Lentix_streamRelease(handle,
    ticket), or until its last view is gone."""
    @property
    def data(self) -> memoryview: ...
    @property
    def config(self) -> Mapping[str, int]: ...
    @property
    def raw_time(self) -> int: ...
    @property
    def time_ns(self) -> int: ...
    @property
    def monotonic_ns(self) -> int: ...
    @property
    def time_source(self) -> int: ...
    @property
    def counter(self) -> Optional[int]: ...
    @property
    def lost(self) -> int: ...
    @property
    def sequence(self) -> int: ...
    @property
    def ticket(self) -> int: ...


def Py_Lentix_streamStart(handle: Handle, idle_ms: int = 0, flags: int = 0) -> int: ...
def Py_Lentix_streamNext(handle: Handle, timeout: Union[float, int, None] = None) -> Union[tuple[int, StreamFrame], tuple[int, None]]: ...
def Py_Lentix_streamRelease(handle: Handle, ticket: int) -> int: ...
def Py_Lentix_streamInterrupt(handle: Handle, on: int) -> int: ...
def Py_Lentix_streamStop(handle: Handle) -> int: ...
def Py_Lentix_streamStats(handle: Handle) -> tuple[int, dict[str, Any]]: ...
def Py_Lentix_streamReason(handle: Handle) -> str: ...
def Py_Lentix_setLengthReports(handle: Handle, on: int) -> int: ...
def Py_Lentix_getBoardFacts(handle: Handle) -> tuple[int, dict[str, int]]: ...
