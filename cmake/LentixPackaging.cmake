# Debian packages of the installation components, built by CPack's DEB
# generator (`cpack -G DEB` in a build configured with
# packaging/debian-build.cmake; `./run package` does both).
#
# Each component goes into one package; a package is made only from the
# components that this build installs, so a component that another part of
# the tree adds later needs only its install() rules and a line in the table
# below.
#
#   component   package               holds
#   runtime     liblentix1            the library (/usr/lib/<triplet>/liblentix.so.1.x.y,
#                                     its soname link liblentix.so.1 and the
#                                     name LentixSDK.so)
#   udev        liblentix1            the udev rule for the boards
#   c           liblentix-dev         headers, link names, pkg-config file, CMake package
#   python      python3-lentix        the module LentixSDK and the lentix package
#   tools       lentix-tools          the lentix command (and its manual pages, examples)
#   vboard      lentix-vboard         lentix-vboard and the virtual board's APIs
#   gstreamer   gstreamer1.0-lentix   the GStreamer source element lentixsrc
#
# Package names follow Debian's: the runtime package is named after the
# library's soname liblentix.so.<major> (the ABI generation, which is the
# project's major version); development files go to liblentix-dev, Python
# modules to python3-*, GStreamer plugins to gstreamer1.0-*.
#
# Versions come from project(VERSION): every package is
# <version>-<LENTIX_DEB_RELEASE>, and the packages that use the library ask
# for that exact version of liblentix1. Other dependencies come from the
# shared libraries through dpkg-shlibdeps. liblentix1 carries a shlibs file,
# so that the programs of other packages linked against the library depend
# on liblentix1 (>= <version>) through their own dpkg-shlibdeps.
#
# Every package holds /usr/share/doc/<package>/copyright (the project's
# licence, packaging/debian/copyright) and changelog.Debian.gz (from
# packaging/debian/changelog.in, with this version, dated SOURCE_DATE_EPOCH
# or the last commit). Every ELF file is stripped as Debian's packages are
# (packaging/deb-strip.cmake, with the target's strip).

set(LENTIX_DEB_RELEASE 1 CACHE STRING "Debian revision of the packages (the part after the version)")
set(_lentix_deb_maintainer "Lentix developers <packages@lentix.org>")
set(_lentix_deb_maintainer_doc "Maintainer field of the Debian packages (also the changelog's signature)")
set(LENTIX_DEB_MAINTAINER "${_lentix_deb_maintainer}" CACHE STRING "${_lentix_deb_maintainer_doc}")
# Build trees configured before the project had an address keep the old
# placeholder in their cache, which no mail reaches (lintian's bogus-mail-host).
if(LENTIX_DEB_MAINTAINER STREQUAL "Lentix developers <lentix@localhost>")
  set(LENTIX_DEB_MAINTAINER "${_lentix_deb_maintainer}" CACHE STRING "${_lentix_deb_maintainer_doc}" FORCE)
endif()

set(LENTIX_DEB_ABI ${PROJECT_VERSION_MAJOR})
set(LENTIX_DEB_RUNTIME liblentix${LENTIX_DEB_ABI})
set(LENTIX_DEB_VERSION ${PROJECT_VERSION}-${LENTIX_DEB_RELEASE})
# The source package that the changelog is of.
set(LENTIX_DEB_SOURCE lentix)

# Debian's architecture name, from the multiarch triplet of the compiler's
# target (the cross toolchain files set it).
set(_lentix_deb_arch_amd64 x86_64-linux-gnu)
set(_lentix_deb_arch_armhf arm-linux-gnueabihf)
set(_lentix_deb_arch_arm64 aarch64-linux-gnu)
set(_lentix_deb_arch_i386 i386-linux-gnu)
set(LENTIX_DEB_ARCH "")
foreach(arch amd64 armhf arm64 i386)
  if(CMAKE_LIBRARY_ARCHITECTURE STREQUAL _lentix_deb_arch_${arch})
    set(LENTIX_DEB_ARCH ${arch})
  endif()
endforeach()
if(NOT LENTIX_DEB_ARCH)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE LENTIX_DEB_ARCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()

# component -> package group; the group's name is the package's.
set(_lentix_deb_group_runtime runtime)
set(_lentix_deb_group_udev runtime)
set(_lentix_deb_group_c dev)
set(_lentix_deb_group_python python)
set(_lentix_deb_group_tools tools)
set(_lentix_deb_group_vboard vboard)
set(_lentix_deb_group_gstreamer gstreamer)

set(_lentix_deb_name_runtime ${LENTIX_DEB_RUNTIME})
set(_lentix_deb_name_dev liblentix-dev)
set(_lentix_deb_name_python python3-lentix)
set(_lentix_deb_name_tools lentix-tools)
set(_lentix_deb_name_vboard lentix-vboard)
set(_lentix_deb_name_gstreamer gstreamer1.0-lentix)

set(_lentix_deb_section_runtime libs)
set(_lentix_deb_section_dev libdevel)
set(_lentix_deb_section_python python)
set(_lentix_deb_section_tools utils)
set(_lentix_deb_section_vboard devel)
set(_lentix_deb_section_gstreamer video)

set(_lentix_deb_summary_runtime "host library of the Lentix USB camera boards")
set(_lentix_deb_text_runtime "The shared library liblentix.so.1 (also named LentixSDK.so): the C\ninterface Lentix_*, the C++ camera class VxUsbCameraLib and the CPython\n3.11 extension module LentixSDK in one file. It lists Lentix boards, configures them, reaches\ntheir registers and streams every frame into a zero-copy frame store.\nThe udev rule lets the user at the seat and the members of the plugdev\ngroup open the boards without root.")
set(_lentix_deb_summary_dev "host library of the Lentix USB camera boards - development files")
set(_lentix_deb_text_dev "Headers of the C interface and of the C++ camera class, the pkg-config\nmodule LentixSDK and the CMake package LentixSDK (target\nLentix::LentixSDK).")
set(_lentix_deb_summary_python "host library of the Lentix USB camera boards - Python 3")
set(_lentix_deb_text_python "The extension module LentixSDK and the lentix package for Debian's\npython3: frames come as memory views over the library's frame store,\nwithout copies.")
set(_lentix_deb_summary_tools "command-line tools for the Lentix USB camera boards")
set(_lentix_deb_text_tools "lentix lists the boards, shows their facts, streams, takes single and\ntriggered frames and reads and writes sensor registers.")
set(_lentix_deb_summary_vboard "virtual Lentix USB camera boards for tests")
set(_lentix_deb_text_vboard "lentix-vboard runs a program against emulated Lentix boards served\nthrough umockdev, so that programs using the real library on the real\nlibusb are tested without hardware. Also the virtual board's C interface\n(libvboard_c.so, lentix-vboard.pc) and its Python wrapper lentix_vboard.")
set(_lentix_deb_summary_gstreamer "GStreamer source element for the Lentix USB camera boards")
set(_lentix_deb_text_gstreamer "The GStreamer 1.0 plugin with the source element lentixsrc, which\nstreams a Lentix board's frames into a pipeline.")

# Dependencies that no shared library names: the exact library for whatever
# uses it, the interpreter for the modules, addgroup for the plugdev group,
# umockdev's preload for the virtual board.
set(_lentix_deb_depends_runtime "adduser")
set(_lentix_deb_depends_dev "${LENTIX_DEB_RUNTIME} (= ${LENTIX_DEB_VERSION})")
set(_lentix_deb_depends_python "${LENTIX_DEB_RUNTIME} (= ${LENTIX_DEB_VERSION}), python3 (>= 3.11~), python3 (<< 3.12), python3-numpy")
# lentix serve, the live view in a browser, needs its web server and its
# picture encoder; the rest of the package runs without them.
set(_lentix_deb_recommends_python "python3-aiohttp, python3-pil")
set(_lentix_deb_depends_tools "${LENTIX_DEB_RUNTIME} (= ${LENTIX_DEB_VERSION})")
# lentix serve is the Python package's server: it runs with python3-lentix of
# the same version and what the server needs (python3-lentix's own
# recommendations); the other commands need none of them. Without them the
# command names the package to install.
set(_lentix_deb_recommends_tools "python3-lentix (= ${LENTIX_DEB_VERSION}), python3-aiohttp, python3-pil")
# umockdev's preload serves the emulated boards (the programs run on them
# bring the library they use).
set(_lentix_deb_depends_vboard "umockdev, python3")
set(_lentix_deb_depends_gstreamer "${LENTIX_DEB_RUNTIME} (= ${LENTIX_DEB_VERSION})")

# Maintainer scripts and triggers (packaging/debian/<group>.<script>,
# @PACKAGE@ replaced). The packages with shared libraries in the loader's
# directories refresh its cache through the ldconfig trigger.
set(_lentix_deb_scripts_runtime postinst postrm triggers)
set(_lentix_deb_scripts_python postinst prerm)
# The virtual board's Python wrapper is byte-compiled as python3-lentix's
# files are (python.postinst, python.prerm).
set(_lentix_deb_scripts_vboard postinst prerm postrm triggers)

get_cmake_property(_lentix_components COMPONENTS)
set(_lentix_deb_components "")
set(_lentix_deb_groups "")
foreach(component IN LISTS _lentix_components)
  if(NOT DEFINED _lentix_deb_group_${component})
    # Checked in the package build only, so that other builds never stop on it.
    if(LENTIX_DEB_PACKAGES)
      message(FATAL_ERROR "install component '${component}' has no Debian package: add it to cmake/LentixPackaging.cmake")
    endif()
    continue()
  endif()
  list(APPEND _lentix_deb_components ${component})
  list(APPEND _lentix_deb_groups ${_lentix_deb_group_${component}})
endforeach()
list(REMOVE_DUPLICATES _lentix_deb_groups)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lentix)
set(CPACK_PACKAGE_VENDOR Lentix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${LENTIX_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_COMPONENTS_ALL ${_lentix_deb_components})
# Install with DESTDIR and the real prefix, so that what the install steps
# write (the pkg-config file's prefix, the udev directory chosen by the prefix)
# names /usr, not the staging directory.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# Stripped by packaging/deb-strip.cmake, which also reaches the files that
# install(CODE) puts in place (the plugin).
set(CPACK_STRIP_FILES OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/deb-strip.cmake)
set(CPACK_LENTIX_STRIP ${CMAKE_STRIP})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${LENTIX_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${LENTIX_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds the library that the tools and the plugin link in the
# build tree; its own package's dependency is the exact one set above.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/c_source)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The shlibs file of the runtime package: liblentix.so.<major> is liblentix1,
# at least of this version.
get_target_property(_lentix_deb_lib_name LentixSDK OUTPUT_NAME)
get_target_property(_lentix_deb_soversion LentixSDK SOVERSION)
set(_lentix_deb_shlibs ${PROJECT_BINARY_DIR}/debian/${LENTIX_DEB_RUNTIME}/shlibs)
file(WRITE ${_lentix_deb_shlibs}
     "lib${_lentix_deb_lib_name} ${_lentix_deb_soversion} ${LENTIX_DEB_RUNTIME} (>= ${PROJECT_VERSION})\n")

# The changelog, compressed as Debian's are (gzip -9n: no name, no time stamp).
# Its date: SOURCE_DATE_EPOCH when set, else the time of the source tree's
# last commit, so that packages made twice of one commit are the same; the
# time of this configure only outside a git checkout.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  find_program(LENTIX_GIT git)
  if(LENTIX_GIT)
    execute_process(COMMAND ${LENTIX_GIT} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                    OUTPUT_VARIABLE _lentix_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE _lentix_git_result ERROR_QUIET)
  endif()
  if(LENTIX_GIT AND _lentix_git_result EQUAL 0 AND _lentix_commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${_lentix_commit_time})
    set(_lentix_commit_epoch TRUE)
  endif()
endif()
string(TIMESTAMP LENTIX_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
if(_lentix_commit_epoch)
  unset(ENV{SOURCE_DATE_EPOCH})
endif()
set(_lentix_deb_doc ${PROJECT_BINARY_DIR}/debian/doc)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${_lentix_deb_doc}/changelog.Debian @ONLY)
if(LENTIX_DEB_PACKAGES)
  find_program(LENTIX_GZIP gzip REQUIRED)
  execute_process(COMMAND ${LENTIX_GZIP} -9nf ${_lentix_deb_doc}/changelog.Debian
                  RESULT_VARIABLE _lentix_gzip_result)
  if(NOT _lentix_gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${_lentix_deb_doc}/changelog.Debian: ${_lentix_gzip_result}")
  endif()
endif()

include(GNUInstallDirs)
include(CPackComponent)
foreach(group IN LISTS _lentix_deb_groups)
  string(TOUPPER ${group} upper)
  set(name ${_lentix_deb_name_${group}})
  cpack_add_component_group(${group} DESCRIPTION "${_lentix_deb_summary_${group}}")
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${name})
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${_lentix_deb_section_${group}})
  set(CPACK_DEBIAN_${upper}_DESCRIPTION "${_lentix_deb_summary_${group}}\n${_lentix_deb_text_${group}}")
  set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${_lentix_deb_depends_${group}}")
  if(DEFINED _lentix_deb_recommends_${group})
    set(CPACK_DEBIAN_${upper}_PACKAGE_RECOMMENDS "${_lentix_deb_recommends_${group}}")
  endif()
  set(extra "")
  foreach(script IN LISTS _lentix_deb_scripts_${group})
    set(PACKAGE ${name})
    set(template ${PROJECT_SOURCE_DIR}/packaging/debian/${group}.${script})
    if(NOT EXISTS ${template})
      # Python files in another package: python3-lentix's scripts serve.
      set(template ${PROJECT_SOURCE_DIR}/packaging/debian/python.${script})
    endif()
    configure_file(${template} ${PROJECT_BINARY_DIR}/debian/${name}/${script} @ONLY)
    list(APPEND extra ${PROJECT_BINARY_DIR}/debian/${name}/${script})
  endforeach()
  if(group STREQUAL runtime)
    list(APPEND extra ${_lentix_deb_shlibs})
  endif()
  set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA "${extra}")
  # The documentation of the package goes with the first of its components.
  if(LENTIX_DEB_PACKAGES)
    foreach(component IN LISTS _lentix_deb_components)
      if(_lentix_deb_group_${component} STREQUAL group)
        install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${_lentix_deb_doc}/changelog.Debian.gz
                DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${name} COMPONENT ${component})
        break()
      endif()
    endforeach()
  endif()
endforeach()
foreach(component IN LISTS _lentix_deb_components)
  cpack_add_component(${component} GROUP ${_lentix_deb_group_${component}})
endforeach()

include(CPack)
