# GStreamer's development files, for the plugin (gst/) and its tests
# (tests/gst/).
#
# A native build finds them through pkg-config as everything else. A cross
# build takes them from a root file system of the target architecture with
# GStreamer's -dev packages: LENTIX_GST_SYSROOT, by default the toolchain's
# sysroot (cmake/toolchain-debian-cross.cmake sets the target's root). From
# there GStreamer, with what its pkg-config files require (GLib), is taken:
# headers and libraries under the root, its own system include directories
# kept out of the flags, the libraries that GStreamer's own libraries need
# found through -rpath-link, and its variables (the plugin directory) as the
# target sees them.
#
#   lentix_gst_pkg_check_modules(PREFIX [REQUIRED] MODULE...)
#       pkg_check_modules(PREFIX [REQUIRED] IMPORTED_TARGET MODULE...) against
#       the root when there is one; PkgConfig::PREFIX links there.
#   lentix_gst_pkg_get_variable(VAR MODULE NAME)
#       pkg_get_variable, the path as seen on the target (without the root).
include_guard(GLOBAL)

set(LENTIX_GST_SYSROOT "" CACHE PATH
    "Root file system of the target that holds GStreamer's development files (cross builds); empty: the toolchain's sysroot, or this machine's")
if(NOT LENTIX_GST_SYSROOT AND CMAKE_CROSSCOMPILING AND CMAKE_SYSROOT)
  set(LENTIX_GST_SYSROOT ${CMAKE_SYSROOT})
endif()

if(LENTIX_GST_SYSROOT)
  if(NOT CMAKE_LIBRARY_ARCHITECTURE)
    message(FATAL_ERROR "LENTIX_GST_SYSROOT needs the target's multiarch triplet (CMAKE_LIBRARY_ARCHITECTURE; the cross toolchain files set it)")
  endif()
  set(LENTIX_GST_SYSROOT_LIBDIR ${LENTIX_GST_SYSROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
  if(NOT EXISTS ${LENTIX_GST_SYSROOT_LIBDIR}/pkgconfig/gstreamer-1.0.pc)
    message(STATUS "GStreamer: no ${LENTIX_GST_SYSROOT_LIBDIR}/pkgconfig/gstreamer-1.0.pc in LENTIX_GST_SYSROOT")
  endif()
endif()

# Points pkg-config at the root only (its own .pc directories; the host's and
# the multiarch ones would mix two copies of GLib's flags), or puts back what
# was there before.
set(_LENTIX_GST_PKG_CONFIG_VARS PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_LIBDIR PKG_CONFIG_PATH
                                PKG_CONFIG_SYSTEM_INCLUDE_PATH)
macro(_lentix_gst_pkg_config_env mode)
  if(LENTIX_GST_SYSROOT)
    if("${mode}" STREQUAL "restore")
      foreach(_lentix_gst_var IN LISTS _LENTIX_GST_PKG_CONFIG_VARS)
        if(DEFINED _lentix_gst_saved_${_lentix_gst_var})
          set(ENV{${_lentix_gst_var}} "${_lentix_gst_saved_${_lentix_gst_var}}")
        else()
          unset(ENV{${_lentix_gst_var}})
        endif()
        unset(_lentix_gst_saved_${_lentix_gst_var})
      endforeach()
    else()
      foreach(_lentix_gst_var IN LISTS _LENTIX_GST_PKG_CONFIG_VARS)
        if(DEFINED ENV{${_lentix_gst_var}})
          set(_lentix_gst_saved_${_lentix_gst_var} "$ENV{${_lentix_gst_var}}")
        endif()
      endforeach()
      # "flags": -I and -L prefixed with the root; "paths": variables as the
      # target sees them.
      if("${mode}" STREQUAL "flags")
        set(ENV{PKG_CONFIG_SYSROOT_DIR} ${LENTIX_GST_SYSROOT})
        # The root's own system directories (libunwind names the multiarch
        # one) stay out of the flags: its C library headers are not the
        # cross compiler's.
        set(ENV{PKG_CONFIG_SYSTEM_INCLUDE_PATH}
            "${LENTIX_GST_SYSROOT}/usr/include:${LENTIX_GST_SYSROOT}/usr/include/${CMAKE_LIBRARY_ARCHITECTURE}")
      else()
        unset(ENV{PKG_CONFIG_SYSROOT_DIR})
        unset(ENV{PKG_CONFIG_SYSTEM_INCLUDE_PATH})
      endif()
      set(ENV{PKG_CONFIG_LIBDIR} "${LENTIX_GST_SYSROOT_LIBDIR}/pkgconfig:${LENTIX_GST_SYSROOT}/usr/share/pkgconfig")
      unset(ENV{PKG_CONFIG_PATH})
    endif()
  endif()
endmacro()

# A macro: pkg_check_modules sets its results in the caller's scope.
macro(lentix_gst_pkg_check_modules prefix)
  # pkg_check_modules keeps what it found while its arguments stay the same;
  # another root is another search.
  if(NOT "${LENTIX_GST_SYSROOT}" STREQUAL "${_LENTIX_GST_CHECKED_ROOT_${prefix}}")
    unset(__pkg_config_checked_${prefix} CACHE)
  endif()
  _lentix_gst_pkg_config_env(flags)
  pkg_check_modules(${prefix} IMPORTED_TARGET ${ARGN})
  _lentix_gst_pkg_config_env(restore)
  set(_LENTIX_GST_CHECKED_ROOT_${prefix} "${LENTIX_GST_SYSROOT}" CACHE INTERNAL "")
  if(LENTIX_GST_SYSROOT AND TARGET PkgConfig::${prefix})
    # GStreamer's libraries need libraries (libunwind, libdw, ...) that only
    # the root has; the linker looks them up there. The programs record
    # sonames only and run where the root's libraries are the system's.
    set_property(TARGET PkgConfig::${prefix} APPEND PROPERTY INTERFACE_LINK_OPTIONS
                 "LINKER:-rpath-link,${LENTIX_GST_SYSROOT_LIBDIR}")
  endif()
endmacro()

macro(lentix_gst_pkg_get_variable out module name)
  _lentix_gst_pkg_config_env(paths)
  pkg_get_variable(${out} ${module} ${name})
  _lentix_gst_pkg_config_env(restore)
endmacro()

# The root's library directory is the target system's own: no build-tree run
# path into it (the programs run inside that root, or one like it).
if(LENTIX_GST_SYSROOT)
  foreach(_lentix_gst_lang C CXX)
    list(APPEND CMAKE_${_lentix_gst_lang}_IMPLICIT_LINK_DIRECTORIES ${LENTIX_GST_SYSROOT_LIBDIR})
  endforeach()
endif()
