# Cross-build for 32-bit ARM hard-float Linux (Debian armhf) with Debian's
# arm-linux-gnueabihf toolchain and the armhf -dev packages installed side by
# side through multiarch (/usr/lib/arm-linux-gnueabihf).
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(LENTIX_CROSS_ARCH armhf)
set(LENTIX_CROSS_TRIPLET arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-debian-cross.cmake)
