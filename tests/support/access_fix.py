"""The words that the C and C++ code gives a user whose board refuses access:
the string literals of LENTIX_ACCESS_FIX_RULE and LENTIX_ACCESS_FIX_GROUP in
c_source/lentix_codes.h, read from the header itself, so that the Python
tests can check that the package and the tool say the same.
"""

import os
import re

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                      "c_source", "lentix_codes.h")


def _literals(text: str, name: str) -> str:
    body = re.search(r"^#define %s((?:.*\\\n)*.*)$" % name, text, re.M)
    if body is None:
        raise LookupError("%s is not defined in %s" % (name, HEADER))
    return "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', body.group(1)))


def c_access_fix() -> tuple[str, str]:
    """(the udev rule's fix, the group's fix), as the header gives them."""
    with open(HEADER) as f:
        text = f.read()
    return _literals(text, "LENTIX_ACCESS_FIX_RULE"), _literals(text, "LENTIX_ACCESS_FIX_GROUP")
