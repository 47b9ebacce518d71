"""lentix serve without a Python module it needs: one line naming the module
and the Debian package that holds it, exit status 1, no traceback. A missing
module that no package of the table holds still ends in Python's own
traceback, so that nothing else is hidden behind a wrong advice."""
import os
import subprocess

import pytest

TOOL = os.environ["LENTIX_TOOL"]
HIDE_MODULES_DIR = os.environ["LENTIX_HIDE_MODULES_DIR"]


def serve_help(hidden):
    env = dict(os.environ, LENTIX_HIDDEN_MODULES=",".join(hidden))
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [HIDE_MODULES_DIR, env.get("PYTHONPATH")]))
    env.pop("LENTIX_PYTHON", None)
    return subprocess.run([TOOL, "serve", "--help"], env=env, capture_output=True, text=True,
                          timeout=120)


@pytest.mark.parametrize("hidden, module, package", [
    (["lentix"], "lentix", "python3-lentix"),
    (["LentixSDK"], "LentixSDK", "python3-lentix"),
    (["aiohttp"], "aiohttp", "python3-aiohttp"),
    (["PIL"], "PIL", "python3-pil"),
    (["numpy"], "numpy", "python3-numpy"),
    # The first one the server imports is named.
    (["aiohttp", "lentix"], "lentix", "python3-lentix"),
])
def test_a_missing_module_names_its_package(hidden, module, package):
    result = serve_help(hidden)
    assert result.returncode == 1, result
    assert result.stdout == ""
    assert result.stderr == ("lentix serve: the Python module %s is missing: install the package "
                             "%s (apt install %s)\n" % (module, package, package))


def test_a_module_outside_the_table_ends_in_its_traceback():
    result = serve_help(["asyncio"])
    assert result.returncode == 1, result
    assert "Traceback (most recent call last):" in result.stderr
    assert "ModuleNotFoundError: No module named 'asyncio'" in result.stderr
    assert "install the package" not in result.stderr


def test_with_every_module_the_server_starts():
    # The hiding itself changes nothing when no module is named.
    result = serve_help([])
    assert result.returncode == 0, result
    assert result.stdout.startswith("usage: lentix serve ")
