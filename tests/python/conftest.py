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


def load_engine():
    """The module LentixEngine, loaded as a program loads it: from
    LentixSDK's own file, under its own name."""
    import importlib.machinery
    import types
    if "LentixEngine" in sys.modules:
        return sys.modules["LentixEngine"]
    path = LentixSDK.__file__
    loader = importlib.machinery.ExtensionFileLoader("LentixEngine", path)
    module = loader.create_module(types.SimpleNamespace(name="LentixEngine", origin=path))
    module.__file__ = path
    loader.exec_module(module)
    sys.modules["LentixEngine"] = module
    return module


@pytest.fixture
def engine():
    return load_engine()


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


@pytest.fixture(scope="session")
def vboards():
    """The virtual boards that the launcher attached to this process."""
    described = support.boards()
    if not described:
        pytest.skip("runs under lentix-vboard with LENTIX_BOARDS set")
    return described


def board_index(board):
    """The index under which the scan lists a described board."""
    count, indexes, serials = LentixSDK.Py_Lentix_scan()
    return indexes[[bytes(s) for s in serials].index(board["serial_bytes"])]


@pytest.fixture
def open_board(vboards):
    """open_board(i, **cfg): the i-th described board opened (found by its
    serial) with a configuration matching its stream; closed after the test."""
    handles = []

    def open_(i=0, **overrides):
        board = vboards[i]
        code, handle, cfg = LentixSDK.Py_Lentix_open(support.board_config(board, **overrides),
                                                     board_index(board))
        handles.append(handle)
        assert code == LentixSDK.USB_CAMERA_NO_ERROR
        return handle, cfg

    yield open_
    for handle in handles:
        try:
            LentixSDK.Py_Lentix_close(handle)
        except ValueError:
            pass  # the test closed it


@pytest.fixture(scope="session")
def testbed():
    """This process's virtual boards, made through the virtual board's wrapper."""
    wrapper = os.environ.get("LENTIX_VBOARD_PYTHON")
    if not wrapper:
        pytest.skip("runs with in-process virtual boards (LENTIX_VBOARD_PYTHON)")
    sys.path.insert(0, wrapper)
    import lentix_vboard
    with lentix_vboard.Testbed() as bed:
        yield bed


@pytest.fixture
def open_vboard():
    """open_vboard(board, **cfg): a board of the testbed opened with a 64 x 48
    configuration (or cfg); closed after the test."""
    handles = []

    def open_(board, **overrides):
        count, indexes, serials = LentixSDK.Py_Lentix_scan()
        index = indexes[[bytes(s) for s in serials].index(board.serial)]
        code, handle, cfg = LentixSDK.Py_Lentix_open(support.config(**overrides), index)
        handles.append(handle)
        assert code == LentixSDK.USB_CAMERA_NO_ERROR
        board.clear_controls()
        return handle

    yield open_
    for handle in handles:
        try:
            LentixSDK.Py_Lentix_close(handle)
        except ValueError:
            pass
