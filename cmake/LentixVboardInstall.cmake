# Install-time step of the virtual board's installation (component vboard),
# run inside `cmake --install` with the steps of cmake/LentixInstall.cmake: the
# pkg-config file lentix-vboard.pc with the prefix of this install, written
# straight to its place.
include("${CMAKE_CURRENT_LIST_DIR}/LentixInstall.cmake")

function(lentix_install_vboard_pkgconfig template libdir includedir version)
  _lentix_install_pc_file("${template}" lentix-vboard.pc "${libdir}" "${includedir}" "${version}")
  set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES} PARENT_SCOPE)
endfunction()
