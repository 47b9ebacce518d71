"""The module LentixEngine: the library's stream engine and board facts.

It lives in the library's own file beside LentixSDK (which keeps exactly the
functions it has always had) and is loaded from that file under its own
name, once; LentixEngine.pyi beside the module types it.
"""
from __future__ import annotations

import importlib.machinery
import sys
from types import ModuleType, SimpleNamespace
from typing import TYPE_CHECKING

import LentixSDK as sdk

NAME = "LentixEngine"


def _load() -> ModuleType:
    loaded = sys.modules.get(NAME)
    if loaded is not None:
        return loaded
    path = sdk.__file__
    assert path is not None
    # The extension loader takes the module's name and file from a record
    # with the two (the import system's own record of a module has more).
    loader = importlib.machinery.ExtensionFileLoader(NAME, path)
    module = loader.create_module(SimpleNamespace(name=NAME, origin=path))  # type: ignore[arg-type]
    module.__file__ = path
    module.__loader__ = loader
    loader.exec_module(module)
    sys.modules[NAME] = module
    return module


if TYPE_CHECKING:
    import LentixEngine as engine
else:
    engine = _load()

__all__ = ["engine"]
