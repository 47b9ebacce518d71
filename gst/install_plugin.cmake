# Install step of the plugin, run inside `cmake --install` (component
# gstreamer), where CMAKE_INSTALL_PREFIX is the prefix given there.
#
# Prefixes /usr and /usr/local: into GStreamer's own plugin directory, where
# every GStreamer program finds it; the library is found by the loader's
# search path (run ldconfig after installing into /usr/local). Any other
# prefix: into <prefix>/<libdir>/gstreamer-1.0, finding the library in
# <prefix>/<libdir> by its run path; GST_PLUGIN_PATH must name that
# directory. A configured LENTIX_GST_PLUGIN_INSTALL_DIR overrides both.
function(lentix_install_gst_plugin plugin gst_plugins_dir libdir configured)
  string(REGEX REPLACE "(.)/+$" "\\1" prefix "${CMAKE_INSTALL_PREFIX}")
  if(NOT configured STREQUAL "")
    set(dest "${configured}")
    if(NOT IS_ABSOLUTE "${dest}")
      set(dest "${prefix}/${dest}")
    endif()
  elseif(prefix STREQUAL "/usr" OR prefix STREQUAL "/usr/local")
    set(dest "${gst_plugins_dir}")
  else()
    set(dest "${prefix}/${libdir}/gstreamer-1.0")
  endif()
  file(INSTALL "${plugin}" DESTINATION "${dest}" TYPE SHARED_LIBRARY)
  get_filename_component(name "${plugin}" NAME)
  set(installed "$ENV{DESTDIR}${dest}/${name}")
  if(NOT prefix STREQUAL "/usr" AND NOT prefix STREQUAL "/usr/local")
    # The library of this installation, wherever the plugin went.
    file(RELATIVE_PATH up "${dest}" "${prefix}/${libdir}")
    file(RPATH_SET FILE "${installed}" NEW_RPATH "\$ORIGIN/${up}")
  else()
    file(RPATH_REMOVE FILE "${installed}")
  endif()
  set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES} "${installed}" PARENT_SCOPE)
endfunction()
