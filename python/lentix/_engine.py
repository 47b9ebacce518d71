"""The module LentixEngine: the library's stream engine and board facts.

It lives in the library's own file beside LentixSDK (which keeps exactly the
functions it has always had) and is loaded from that file under its own
name, once; LentixEngine.pyi beside the module types it.
"""
from __future__ import annotations

import importlib.machinery
import importlib.util
import sys
from types import ModuleType
from typing import TYPE_CHECKING

import LentixSDK as sdk

NAME = "LentixEngine"


def _load() -> ModuleType:
    loaded = sys.modules.get(NAME)
    if loaded is not None:
        return loaded
    loader = importlib.machinery.ExtensionFileLoader(NAME, sdk.__file__)
    spec = importlib.util.spec_from_file_location(NAME, sdk.__file__, loader=loader)
    assert spec is not None
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    sys.modules[NAME] = module
    return module


if TYPE_CHECKING:
    import LentixEngine as engine
else:
    engine = _load()

__all__ = ["engine"]
