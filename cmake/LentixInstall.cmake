# Install-time steps of the library's installation, included by the code that
# c_source/CMakeLists.txt hands to install(CODE). They run inside
# `cmake --install`, where CMAKE_INSTALL_PREFIX is the prefix given there
# (--prefix) and DESTDIR, when set, stages the whole tree.
#
# Paths named relative are relative to the install prefix.

# Where a path relative to the prefix (or an absolute one) lands, and the same
# path with DESTDIR in front, for the commands that do not add it themselves.
function(_lentix_install_path out_path out_staged path)
  if(IS_ABSOLUTE "${path}")
    set(full "${path}")
  else()
    set(full "${CMAKE_INSTALL_PREFIX}/${path}")
  endif()
  set(${out_path} "${full}" PARENT_SCOPE)
  set(${out_staged} "$ENV{DESTDIR}${full}" PARENT_SCOPE)
endfunction()

# A symbolic link <dir>/<name> -> <target> (target as written, usually
# relative), replacing a file or link of that name, recorded in the manifest.
function(_lentix_install_symlink dir name target)
  _lentix_install_path(full staged "${dir}")
  file(MAKE_DIRECTORY "${staged}")
  file(REMOVE "${staged}/${name}")
  message(STATUS "Installing: ${staged}/${name} -> ${target}")
  file(CREATE_LINK "${target}" "${staged}/${name}" SYMBOLIC)
  set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES} "${staged}/${name}" PARENT_SCOPE)
endfunction()

# <name> -> <soname> next to the library: LentixSDK.so, the name that
# programs load the library by and that the module entry links to (runtime
# component), and libLentixSDK.so for -lLentixSDK (c component; programs
# linked so record the soname).
function(lentix_install_library_link libdir name soname)
  _lentix_install_symlink("${libdir}" "${name}" "${soname}")
  set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES} PARENT_SCOPE)
endfunction()

# A pkg-config file <name> from its template (which names
# @LENTIX_PC_PREFIX@, @LENTIX_PC_libdir@, @LENTIX_PC_includedir@ and
# @LENTIX_PC_VERSION@), with the prefix of this install, written straight to
# its place (nothing is left in the build tree, which an install through sudo
# would leave owned by root).
function(_lentix_install_pc_file template name libdir includedir version)
  set(LENTIX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  foreach(kind libdir includedir)
    if(IS_ABSOLUTE "${${kind}}")
      set(LENTIX_PC_${kind} "${${kind}}")
    else()
      set(LENTIX_PC_${kind} "\${prefix}/${${kind}}")
    endif()
  endforeach()
  set(LENTIX_PC_VERSION "${version}")
  _lentix_install_path(full staged "${libdir}/pkgconfig")
  message(STATUS "Installing: ${staged}/${name}")
  configure_file("${template}" "${staged}/${name}" @ONLY)
  set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES} "${staged}/${name}" PARENT_SCOPE)
endfunction()

# The library's pkg-config file, LentixSDK.pc.
function(lentix_install_pkgconfig template libdir includedir version)
  _lentix_install_pc_file("${template}" LentixSDK.pc "${libdir}" "${includedir}" "${version}")
  set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES} PARENT_SCOPE)
endfunction()

# The Python module. Installed together with the library, the module entry is
# a relative link to LentixSDK.so in libdir (itself a link to the library): a
# program that imports the module and also loads the library through ctypes
# then holds one library, not two copies with two sets of state. Installed
# alone (--component python), it is a copy of the library named LentixSDK.so,
# unless always_link is true (the Debian packages, where the package with the
# module depends on the one with the library).
function(lentix_install_python_module library pydir libdir always_link)
  _lentix_install_path(py_full py_staged "${pydir}")
  _lentix_install_path(lib_full lib_staged "${libdir}")
  if(NOT CMAKE_INSTALL_COMPONENT OR always_link)
    if(NOT py_full STREQUAL lib_full)
      file(RELATIVE_PATH target "${py_full}" "${lib_full}/LentixSDK.so")
      _lentix_install_symlink("${pydir}" LentixSDK.so "${target}")
    endif()
  else()
    # Copying over a link would write through it into the library in libdir.
    if(IS_SYMLINK "${py_staged}/LentixSDK.so")
      file(REMOVE "${py_staged}/LentixSDK.so")
    endif()
    file(INSTALL "${library}" DESTINATION "${py_full}" TYPE FILE RENAME LentixSDK.so
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                          WORLD_READ WORLD_EXECUTE)
  endif()
  set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES} PARENT_SCOPE)
endfunction()

# The udev rule. With no directory configured, the prefix decides: /usr ->
# /usr/lib/udev/rules.d; /usr/local -> /etc/udev/rules.d (udev does not read
# /usr/local); any other prefix -> <prefix>/lib/udev/rules.d, so that an
# install into a scratch prefix never touches /etc.
function(lentix_install_udev_rules rules rules_dir)
  if(rules_dir STREQUAL "")
    string(REGEX REPLACE "(.)/+$" "\\1" prefix "${CMAKE_INSTALL_PREFIX}")
    if(prefix STREQUAL "/usr")
      set(rules_dir /usr/lib/udev/rules.d)
    elseif(prefix STREQUAL "/usr/local")
      set(rules_dir /etc/udev/rules.d)
    else()
      set(rules_dir lib/udev/rules.d)
    endif()
  endif()
  _lentix_install_path(full staged "${rules_dir}")
  file(INSTALL "${rules}" DESTINATION "${full}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES} PARENT_SCOPE)
endfunction()
