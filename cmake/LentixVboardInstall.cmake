# Install-time step of the virtual board's installation (component vboard),
# run inside `cmake --install` like cmake/LentixInstall.cmake: the pkg-config
# file lentix-vboard.pc with the prefix of this install, written straight to
# its place.
function(lentix_install_vboard_pkgconfig template libdir includedir version)
  set(VBOARD_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  foreach(kind libdir includedir)
    if(IS_ABSOLUTE "${${kind}}")
      set(VBOARD_PC_${kind} "${${kind}}")
    else()
      set(VBOARD_PC_${kind} "\${prefix}/${${kind}}")
    endif()
  endforeach()
  set(VBOARD_PC_VERSION "${version}")
  if(IS_ABSOLUTE "${libdir}")
    set(dir "$ENV{DESTDIR}${libdir}/pkgconfig")
  else()
    set(dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${libdir}/pkgconfig")
  endif()
  message(STATUS "Installing: ${dir}/lentix-vboard.pc")
  configure_file("${template}" "${dir}/lentix-vboard.pc" @ONLY)
  set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES} "${dir}/lentix-vboard.pc" PARENT_SCOPE)
endfunction()
