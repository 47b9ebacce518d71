"""The dynamic symbols of the shared objects the project ships: every one
that is exported is in the object's version node and matches an allowed
pattern, and every allowed pattern is exported (nothing of the surface is
lost). A symbol that starts to leak, or loses its version, fails here."""

import os
import re
import subprocess
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent

# (shared object, version node, file of allowed patterns)
OBJECTS = [
    pytest.param(os.environ["LENTIX_LIBRARY"], "LENTIX_1", HERE / "exported_symbols.txt", id="LentixSDK"),
]
if os.environ.get("LENTIX_GST_PLUGIN"):
    OBJECTS.append(pytest.param(os.environ["LENTIX_GST_PLUGIN"], "LENTIX_GST_1",
                                HERE / "plugin_symbols.txt", id="gstlentix"))


def allowed_patterns(path):
    lines = (line.strip() for line in path.read_text().splitlines())
    return [re.compile(line) for line in lines if line and not line.startswith("#")]


def exported_symbols(shared_object, node):
    """(demangled name, version) of each defined dynamic symbol; the
    version node's own absolute symbol is left out."""
    nm = os.environ.get("LENTIX_NM") or "nm"
    listing = subprocess.run([nm, "-D", "--defined-only", "-C", shared_object],
                             check=True, capture_output=True, text=True).stdout
    symbols = []
    for line in listing.splitlines():
        _address, kind, name = line.split(" ", 2)
        if kind == "A" and name == node:
            continue
        base, _, version = name.partition("@@")
        if not version:
            base, _, version = name.partition("@")
        symbols.append((base, version))
    return symbols


@pytest.mark.parametrize("shared_object,node,patterns", OBJECTS)
def test_every_export_is_allowed_and_versioned(shared_object, node, patterns):
    allowed = allowed_patterns(patterns)
    symbols = exported_symbols(shared_object, node)
    assert symbols, f"{shared_object} exports nothing"
    leaking = sorted({name for name, _ in symbols if not any(p.fullmatch(name) for p in allowed)})
    assert leaking == [], f"exported but not allowed by {patterns.name}"
    unversioned = sorted({name for name, version in symbols if version != node})
    assert unversioned == [], f"exported outside the version node {node}"


@pytest.mark.parametrize("shared_object,node,patterns", OBJECTS)
def test_every_allowed_pattern_is_exported(shared_object, node, patterns):
    names = [name for name, _ in exported_symbols(shared_object, node)]
    missing = [p.pattern for p in allowed_patterns(patterns)
               if not any(p.fullmatch(name) for name in names)]
    assert missing == [], "allowed but no longer exported"


def test_patterns_catch_the_library_internals():
    """The allowed patterns tell the surface from the insides: names that
    the library holds internally match none of them."""
    allowed = allowed_patterns(HERE / "exported_symbols.txt")
    internal = [
        "VxUsbCameraLib::setupDevice(libusb_device_handle*, unsigned char, unsigned char*)",
        "VxUsbCameraLib::read_callback(libusb_transfer*)",
        "VxUsbCameraLib::writeRegStub(unsigned int, unsigned int, void*)",
        "VxUsbCameraLib::readDeviceInfo()",
        "VxUsbCameraLib::getSingleFrame2(LentixOutData*&, int)",
        "lua_pcallk",
        "luaL_newstate",
        "std::vector<unsigned char, std::allocator<unsigned char> >::_M_default_append(unsigned long)",
        "vtable for FrameClock",
        "typeinfo for FrameClock",
    ]
    matched = [name for name in internal if any(p.fullmatch(name) for p in allowed)]
    assert matched == []
