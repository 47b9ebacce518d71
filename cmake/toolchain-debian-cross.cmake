# The part of the cross toolchain files (toolchain-armhf.cmake,
# toolchain-arm64.cmake) that is the same for every Debian architecture: they
# set LENTIX_CROSS_ARCH (Debian's name) and LENTIX_CROSS_TRIPLET (the GNU
# triplet, also the multiarch directory) and include this file. The -dev
# packages of the architecture are installed side by side with the host's
# through multiarch (/usr/lib/<triplet>). GStreamer's cannot be (its
# plugins-base -dev package is not multiarch co-installable): the plugin
# lentixsrc is built when LENTIX_GST_SYSROOT names a root file system of the
# target that holds them (cmake/LentixGstreamer.cmake; armhf/cross-test and
# packaging/build-packages pass theirs).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_LIBRARY_ARCHITECTURE ${LENTIX_CROSS_TRIPLET})

set(CMAKE_C_COMPILER ${LENTIX_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${LENTIX_CROSS_TRIPLET}-g++)
# gcc notes, at every std::vector growth, that GCC 7.1 (armhf) or 9.1 (arm64)
# changed how such arguments are passed on ARM; everything here is built by
# one compiler.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# pkg-config's cross wrapper reads only the target's .pc files.
set(PKG_CONFIG_EXECUTABLE /usr/bin/${LENTIX_CROSS_TRIPLET}-pkg-config CACHE FILEPATH "")

# The target's Python library; the headers are shared (pyconfig.h picks the
# target's one by the compiler's macros). The host interpreter still answers
# the build's questions about install paths, which are the same on both.
set(Python3_LIBRARY /usr/lib/${LENTIX_CROSS_TRIPLET}/libpython3.11.so CACHE FILEPATH "")
set(Python3_INCLUDE_DIR /usr/include/python3.11 CACHE PATH "")

# No CMAKE_CROSSCOMPILING_EMULATOR: the tests run inside a target root file
# system where binfmt_misc hands every target program to qemu-user, so test
# commands stay plain paths there.

# Libraries and headers come only from the target's multiarch directories and the
# shared include tree (GStreamer's from LENTIX_GST_SYSROOT); programs
# (python3, pkg-config) from the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# umockdev's preload ships in the umockdev package itself, which cannot be
# installed beside the host's: the tests run inside a target root file system
# that has it at this path.
set(LENTIX_CROSS_UMOCKDEV_PRELOAD /usr/lib/${LENTIX_CROSS_TRIPLET}/libumockdev-preload.so.0)
set(VBOARD_UMOCKDEV_PRELOAD ${LENTIX_CROSS_UMOCKDEV_PRELOAD} CACHE FILEPATH "")
set(UMOCKDEV_PRELOAD_LIB ${LENTIX_CROSS_UMOCKDEV_PRELOAD} CACHE FILEPATH "")
set(LENTIX_BENCH_UMOCKDEV_PRELOAD ${LENTIX_CROSS_UMOCKDEV_PRELOAD} CACHE FILEPATH "")

# umockdev's -dev package cannot be installed for two architectures at once.
# Its headers do not depend on the architecture, so the build takes the
# host's headers and the target's runtime library (libumockdev0:<arch>, which
# installs beside the host's), described by a pkg-config file of its own.
# Our programs record only the library's soname, which the target's root file
# system provides.
# (Test projects that CMake compiles while probing the compiler read this file
# too; they must not point the process-wide PKG_CONFIG_PATH at their own
# short-lived directories.)
get_property(LENTIX_IN_TRY_COMPILE GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT LENTIX_IN_TRY_COMPILE)
  execute_process(COMMAND /usr/bin/pkg-config --modversion umockdev-1.0
                  OUTPUT_VARIABLE LENTIX_UMOCKDEV_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(LENTIX_CROSS_PC_DIR ${CMAKE_BINARY_DIR}/${LENTIX_CROSS_ARCH}-pkgconfig)
  # The link name the -dev package would have given.
  file(MAKE_DIRECTORY ${LENTIX_CROSS_PC_DIR}/lib)
  file(CREATE_LINK /usr/lib/${LENTIX_CROSS_TRIPLET}/libumockdev.so.0
       ${LENTIX_CROSS_PC_DIR}/lib/libumockdev.so SYMBOLIC)
  file(WRITE ${LENTIX_CROSS_PC_DIR}/umockdev-1.0.pc "prefix=/usr
includedir=\${prefix}/include

Name: umockdev
Description: umockdev: host headers, ${LENTIX_CROSS_ARCH} library
Version: ${LENTIX_UMOCKDEV_VERSION}
Requires: glib-2.0, gobject-2.0
Libs: -L${LENTIX_CROSS_PC_DIR}/lib -lumockdev
Cflags: -I\${includedir}/umockdev-1.0
")
  set(ENV{PKG_CONFIG_PATH} ${LENTIX_CROSS_PC_DIR})
endif()
