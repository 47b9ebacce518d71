# The part of the cross toolchain files (toolchain-armhf.cmake,
# toolchain-arm64.cmake) that is the same for every Debian architecture: they
# set LENTIX_CROSS_ARCH (Debian's name) and LENTIX_CROSS_TRIPLET (the GNU
# triplet, also the multiarch directory) and include this file.
#
# The compiler is Debian's cross compiler (g++-<triplet>, a package of this
# machine's own architecture). Everything of the target (the C library's and
# the C++ library's development files and the -dev packages of what the
# project links) comes from a Debian root file system of the target, the
# sysroot LENTIX_CROSS_SYSROOT, and from nowhere else: this machine needs no
# foreign architecture, and its own multiarch directories (/usr/lib/<triplet>,
# /usr/include/<triplet>), should earlier runs have filled them, are never
# searched. armhf/cross-test and packaging/build-packages make that root
# (armhf/cross-common.sh) and pass it:
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake \
#         -DLENTIX_CROSS_SYSROOT=/path/to/armhf-root
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_LIBRARY_ARCHITECTURE ${LENTIX_CROSS_TRIPLET})

# Test projects that CMake compiles while probing the compiler read this file
# too, with only the variables named here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LENTIX_CROSS_SYSROOT)
if(NOT LENTIX_CROSS_SYSROOT)
  message(FATAL_ERROR "LENTIX_CROSS_SYSROOT: the ${LENTIX_CROSS_ARCH} root file system to build against "
                      "(armhf/cross-test and packaging/build-packages make one)")
endif()
if(NOT EXISTS ${LENTIX_CROSS_SYSROOT}/usr/include/${LENTIX_CROSS_TRIPLET}/bits)
  message(FATAL_ERROR "LENTIX_CROSS_SYSROOT=${LENTIX_CROSS_SYSROOT} has no ${LENTIX_CROSS_ARCH} C library "
                      "headers (libc6-dev)")
endif()
set(LENTIX_CROSS_SYSROOT ${LENTIX_CROSS_SYSROOT} CACHE PATH
    "Root file system of the target: the cross build's sysroot")
set(CMAKE_SYSROOT ${LENTIX_CROSS_SYSROOT})

set(CMAKE_C_COMPILER ${LENTIX_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${LENTIX_CROSS_TRIPLET}-g++)
# gcc notes, at every std::vector growth, that GCC 7.1 (armhf) or 9.1 (arm64)
# changed how such arguments are passed on ARM; everything here is built by
# one compiler.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# Libraries, headers and CMake packages (GoogleTest's) only under the
# sysroot; programs (python3, pkg-config, strip's cross variant) from this
# machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the root's .pc files only, and puts the root in front of
# the paths they name.
set(PKG_CONFIG_EXECUTABLE /usr/bin/pkg-config CACHE FILEPATH "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${LENTIX_CROSS_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR}
    "${LENTIX_CROSS_SYSROOT}/usr/lib/${LENTIX_CROSS_TRIPLET}/pkgconfig:${LENTIX_CROSS_SYSROOT}/usr/share/pkgconfig:${LENTIX_CROSS_SYSROOT}/usr/lib/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})

# The target's Python library and headers, from the root. This machine's
# interpreter still answers the build's questions about install paths, which
# are the same on both.
set(Python3_LIBRARY ${LENTIX_CROSS_SYSROOT}/usr/lib/${LENTIX_CROSS_TRIPLET}/libpython3.11.so CACHE FILEPATH "")
set(Python3_INCLUDE_DIR ${LENTIX_CROSS_SYSROOT}/usr/include/python3.11 CACHE PATH "")

# No CMAKE_CROSSCOMPILING_EMULATOR: the tests run inside the target root file
# system, where binfmt_misc hands every target program to qemu-user, so test
# commands stay plain paths there.

# umockdev's preload as the tests see it: inside the root, at the target's
# own path.
set(LENTIX_CROSS_UMOCKDEV_PRELOAD /usr/lib/${LENTIX_CROSS_TRIPLET}/libumockdev-preload.so.0)
set(VBOARD_UMOCKDEV_PRELOAD ${LENTIX_CROSS_UMOCKDEV_PRELOAD} CACHE FILEPATH "")
set(UMOCKDEV_PRELOAD_LIB ${LENTIX_CROSS_UMOCKDEV_PRELOAD} CACHE FILEPATH "")
set(LENTIX_BENCH_UMOCKDEV_PRELOAD ${LENTIX_CROSS_UMOCKDEV_PRELOAD} CACHE FILEPATH "")
