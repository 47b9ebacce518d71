# Cross-build for 64-bit ARM Linux (Debian arm64) with Debian's
# aarch64-linux-gnu toolchain against an arm64 root file system of Debian as the
# sysroot (toolchain-debian-cross.cmake).
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm64.cmake \
#         -DLENTIX_CROSS_SYSROOT=/path/to/arm64-root
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(LENTIX_CROSS_ARCH arm64)
set(LENTIX_CROSS_TRIPLET aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-debian-cross.cmake)
