# Cross-build for 32-bit ARM hard-float Linux (Debian armhf) with Debian's
# arm-linux-gnueabihf toolchain against an armhf root file system of Debian as the
# sysroot (toolchain-debian-cross.cmake).
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake \
#         -DLENTIX_CROSS_SYSROOT=/path/to/armhf-root
set(CMAKE_SYSTEM_PROCESSOR arm)
set(LENTIX_CROSS_ARCH armhf)
set(LENTIX_CROSS_TRIPLET arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-debian-cross.cmake)
