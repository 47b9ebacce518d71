"""A Python program run against an installed lentix package: it streams a
few frames from the first board, tells its version, names a code from the library's table and
tells how many library files the process has mapped (one: the package reads
the table through ctypes from the module's own library file)."""
import os
import sys

import lentix
from consumer import mapped_library_files


def main():
    print("package", os.path.dirname(lentix.__file__))
    print("version", lentix.__version__)
    with lentix.open(width=160, height=120) as cam:
        with cam.stream(timeout=10) as frames:
            for frame in frames:
                shape = frame.array.shape
                if frames.stats.received == 3:
                    break
        print("frames", frames.stats.received, shape)
    print("code", lentix.code_name(0xFF20))
    print("mapped", mapped_library_files())
    return 0


if __name__ == "__main__":
    sys.exit(main())
