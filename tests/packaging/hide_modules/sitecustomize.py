"""Hides the top-level modules named in LENTIX_HIDDEN_MODULES (commas) from
the interpreter, as if they were not installed: importing one of them, or
anything inside it, raises ModuleNotFoundError naming it."""
import os
import sys

HIDDEN = frozenset(filter(None, os.environ.get("LENTIX_HIDDEN_MODULES", "").split(",")))


class HiddenModules:
    @staticmethod
    def find_spec(name, path=None, target=None):
        if name.partition(".")[0] in HIDDEN:
            raise ModuleNotFoundError("No module named %r" % name, name=name)
        return None


if HIDDEN:
    sys.meta_path.insert(0, HiddenModules())
