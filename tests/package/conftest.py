"""Fixtures of the package's tests: the package through PYTHONPATH (the
build directory of LentixSDK.so), virtual boards through lentix.testing."""
import glob
import os
import threading

import pytest

pytest_plugins = ["lentix.testing"]


def task_names():
    """The names of this process's threads as the system lists them
    (/proc/self/task/*/comm): the library's own threads among them."""
    names = []
    for comm in glob.glob("/proc/self/task/*/comm"):
        try:
            with open(comm) as f:
                names.append(f.read().strip())
        except FileNotFoundError:  # the thread ended meanwhile
            pass
    return names


def capture_threads():
    """Capture threads left running: Python threads named lentix-capture and
    the library's own capture threads (named so for the system)."""
    python = [t.name for t in threading.enumerate() if t.name == "lentix-capture"]
    return python + [name for name in task_names() if name == "lentix-capture"]


@pytest.fixture
def no_thread_left():
    """Fails a test that leaves a capture thread running."""
    yield
    assert capture_threads() == []


def common_codes():
    """(name, value) of every result code that common.h defines."""
    import re
    with open(os.environ["LENTIX_COMMON_H"]) as f:
        text = f.read()
    return [(name, int(value, 16)) for name, value in
            re.findall(r"^#define ((?:USB_CAMERA|USB_USERDATA|USB_BOARD)_\w+) (0x[0-9A-Fa-f]+)",
                       text, re.M)]
