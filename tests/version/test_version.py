"""The project's version, configured into this test from CMake's
PROJECT_VERSION, is what every part reports: the lentix tool (each way of
asking), the Python package, and the GStreamer plugin (with its licence)."""

import os
import re
import subprocess

import pytest

PROJECT_VERSION = os.environ["LENTIX_PROJECT_VERSION"]
TOOL = os.environ["LENTIX_TOOL"]
GST_INSPECT = os.environ.get("LENTIX_GST_INSPECT")


def test_the_configured_version_is_a_release_number():
    assert re.fullmatch(r"\d+\.\d+\.\d+", PROJECT_VERSION)


@pytest.mark.parametrize("words", [["--version"], ["-V"], ["version"]])
def test_tool_reports_the_project_version(words):
    run = subprocess.run([TOOL, *words], capture_output=True, text=True)
    assert (run.returncode, run.stdout, run.stderr) == (0, f"lentix {PROJECT_VERSION}\n", "")


def test_tool_help_names_both_ways_of_asking():
    usage = subprocess.run([TOOL, "--help"], capture_output=True, text=True, check=True).stdout
    assert "lentix --version" in usage and "lentix version" in usage


def test_package_reports_the_project_version():
    import lentix
    assert lentix.__version__ == PROJECT_VERSION
    # The tool and the package agree with each other too, not only with CMake.
    tool = subprocess.run([TOOL, "--version"], capture_output=True, text=True, check=True)
    assert tool.stdout.split() == ["lentix", lentix.__version__]


def plugin_fields():
    if not GST_INSPECT:
        pytest.skip("no gst-inspect-1.0 for the plugin of this build")
    out = subprocess.run([GST_INSPECT, "lentix"], capture_output=True, text=True, check=True).stdout
    return dict(re.findall(r"^\s+(Version|License|Source module|Binary package)\s+(.+?)\s*$",
                           out, re.MULTILINE))


def test_plugin_reports_the_project_version_and_licence():
    fields = plugin_fields()
    assert fields.get("Version") == PROJECT_VERSION
    assert fields.get("License") == "MIT/X11"
