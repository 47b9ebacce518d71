"""Fixtures of the Python tests. LentixSDK is found through PYTHONPATH (the
build directory of LentixSDK.so), which the ctest registration sets."""
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))

import LentixSDK  # noqa: E402
import support  # noqa: E402


@pytest.fixture
def sdk():
    return LentixSDK


@pytest.fixture
def unopened():
    """A handle whose open failed: a live camera object without a board."""
    code, handle, _ = LentixSDK.Py_Lentix_open(support.config(), 200)
    assert code != LentixSDK.USB_CAMERA_NO_ERROR
    yield handle
    try:
        LentixSDK.Py_Lentix_close(handle)
    except ValueError:
        pass  # the test closed it
