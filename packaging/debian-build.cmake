# Initial cache of the build that makes the Debian packages:
#   cmake -C packaging/debian-build.cmake -S . -B <dir> [-DCMAKE_TOOLCHAIN_FILE=...]
#   cpack -G DEB --config <dir>/CPackConfig.cmake
# Debian's layout: prefix /usr, the library in /usr/lib/<triplet> (GNUInstallDirs
# picks the multiarch directory for /usr), the module in Debian's python3
# directory, the udev rule where packages put theirs, no run paths (the
# library is in the loader's own directories).
set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "")
set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "")
set(CMAKE_SKIP_INSTALL_RPATH ON CACHE BOOL "")
set(LENTIX_DEB_PACKAGES ON CACHE BOOL "")
set(LENTIX_SANITIZE "" CACHE STRING "")
set(LENTIX_BUILD_TESTS OFF CACHE BOOL "")
set(LENTIX_BUILD_BENCHMARKS OFF CACHE BOOL "")
set(LENTIX_PYTHON_INSTALL_DIR lib/python3/dist-packages CACHE STRING "")
set(LENTIX_UDEV_RULES_DIR /usr/lib/udev/rules.d CACHE PATH "")
