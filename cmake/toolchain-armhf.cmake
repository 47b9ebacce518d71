# Cross-build for 32-bit ARM hard-float Linux (Debian armhf) with Debian's
# arm-linux-gnueabihf toolchain and the armhf -dev packages installed side by
# side through multiarch (/usr/lib/arm-linux-gnueabihf).
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# gcc notes, at every std::vector growth, that GCC 7.1 changed how such
# arguments are passed on ARM; everything here is built by one compiler.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# pkg-config's cross wrapper reads only the armhf .pc files.
set(PKG_CONFIG_EXECUTABLE /usr/bin/arm-linux-gnueabihf-pkg-config CACHE FILEPATH "")

# The armhf Python library; the headers are shared (pyconfig.h picks the
# armhf one by the compiler's macros). The host interpreter still answers the
# build's questions about install paths, which are the same on both.
set(Python3_LIBRARY /usr/lib/arm-linux-gnueabihf/libpython3.11.so CACHE FILEPATH "")
set(Python3_INCLUDE_DIR /usr/include/python3.11 CACHE PATH "")

# No CMAKE_CROSSCOMPILING_EMULATOR: the tests run inside an armhf root file
# system where binfmt_misc hands every armhf program to qemu-user, so test
# commands stay plain paths there.

# Libraries and headers come only from the armhf multiarch directories and the
# shared include tree; programs (python3, pkg-config) from the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# umockdev's preload ships in the umockdev package itself, which cannot be
# installed beside the host's: the tests run inside an armhf root file system
# that has it at this path.
set(LENTIX_ARMHF_UMOCKDEV_PRELOAD /usr/lib/arm-linux-gnueabihf/libumockdev-preload.so.0)
set(VBOARD_UMOCKDEV_PRELOAD ${LENTIX_ARMHF_UMOCKDEV_PRELOAD} CACHE FILEPATH "")
set(UMOCKDEV_PRELOAD_LIB ${LENTIX_ARMHF_UMOCKDEV_PRELOAD} CACHE FILEPATH "")
set(LENTIX_BENCH_UMOCKDEV_PRELOAD ${LENTIX_ARMHF_UMOCKDEV_PRELOAD} CACHE FILEPATH "")

# umockdev's -dev package cannot be installed for two architectures at once.
# Its headers do not depend on the architecture, so the build takes the
# host's headers and the armhf runtime library (libumockdev0:armhf, which
# installs beside the host's), described by a pkg-config file of its own.
# Our programs record only the library's soname, which the armhf root file
# system provides.
# (Test projects that CMake compiles while probing the compiler read this file
# too; they must not point the process-wide PKG_CONFIG_PATH at their own
# short-lived directories.)
get_property(LENTIX_IN_TRY_COMPILE GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT LENTIX_IN_TRY_COMPILE)
  execute_process(COMMAND /usr/bin/pkg-config --modversion umockdev-1.0
                  OUTPUT_VARIABLE LENTIX_UMOCKDEV_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(LENTIX_ARMHF_PC_DIR ${CMAKE_BINARY_DIR}/armhf-pkgconfig)
  # The link name the -dev package would have given.
  file(MAKE_DIRECTORY ${LENTIX_ARMHF_PC_DIR}/lib)
  file(CREATE_LINK /usr/lib/arm-linux-gnueabihf/libumockdev.so.0
       ${LENTIX_ARMHF_PC_DIR}/lib/libumockdev.so SYMBOLIC)
  file(WRITE ${LENTIX_ARMHF_PC_DIR}/umockdev-1.0.pc "prefix=/usr
includedir=\${prefix}/include

Name: umockdev
Description: umockdev: host headers, armhf library
Version: ${LENTIX_UMOCKDEV_VERSION}
Requires: glib-2.0, gobject-2.0
Libs: -L${LENTIX_ARMHF_PC_DIR}/lib -lumockdev
Cflags: -I\${includedir}/umockdev-1.0
")
  set(ENV{PKG_CONFIG_PATH} ${LENTIX_ARMHF_PC_DIR})
endif()
