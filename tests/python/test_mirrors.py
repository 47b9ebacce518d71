"""Python mirrors of C facts: the Control record's layout (the lentix
package's mirror, which the tests use too, and the example's) and the virtual
board's pixel pattern, against what a C++ program prints of them."""
import ctypes
import json
import os
import subprocess

import pytest

import support


@pytest.fixture(scope="module")
def facts():
    return json.loads(subprocess.check_output([os.environ["LENTIX_TEST_FACTS"]]))


def example_control():
    import sys
    sys.path.insert(0, os.environ["LENTIX_EXAMPLES"])
    import controls
    return controls.Control


@pytest.mark.parametrize("record", [support.Control, example_control()],
                         ids=["tests", "controls-example"])
def test_control_layout_matches_the_c_record(facts, record):
    control = facts["control"]
    assert ctypes.sizeof(record) == control["size"]
    assert ctypes.alignment(record) == control["align"]
    assert {name: getattr(record, name).offset for name in control["offsets"]} == \
        control["offsets"]


def test_pattern_matches_the_board(facts):
    for n, offset, byte in facts["pattern"]:
        assert support.pattern(n, offset + 1)[offset] == byte, (n, offset)
