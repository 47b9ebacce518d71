"""The factor by which the Python tests stretch their wall-clock bounds.

A limit that catches a hang, or a wait that must end soon, holds on a slow or
loaded machine when it is multiplied by this factor: the build's own
(LENTIX_TEST_BUILD_TIME_SCALE, which cmake/LentixTesting.cmake gives every
test: the sanitizers and qemu-user run the programs several times slower)
times LENTIX_TEST_TIME_SCALE from the environment, a positive number (default
1). Bounds that a result must not fall below, and durations a test asks for,
are not scaled. tests/support/time_scale.hpp is the same for C++.
"""

import math
import os
import time
from typing import Callable, Optional, TypeVar

T = TypeVar("T")


def _factor(name: str) -> float:
    text = os.environ.get(name, "")
    try:
        value = float(text)
    except ValueError:
        return 1.0
    return value if value > 0 and math.isfinite(value) else 1.0


def time_scale() -> float:
    return _factor("LENTIX_TEST_BUILD_TIME_SCALE") * _factor("LENTIX_TEST_TIME_SCALE")


def scaled(seconds: float) -> float:
    """A bound in seconds, times the time scale."""
    return seconds * time_scale()


def wait_for(condition: Callable[[], Optional[T]], limit: float,
             poll: float = 0.01) -> Optional[T]:
    """Polls condition until it gives a true value, which is returned, or until
    the limit (seconds, scaled) has passed: then its last value."""
    deadline = time.monotonic() + scaled(limit)
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(poll)
