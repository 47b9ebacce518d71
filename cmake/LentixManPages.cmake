# lentix_install_man_page(PAGE COMPONENT): installs the manual page PAGE
# (name.section) into <mandir>/man<section>. The build of the Debian packages
# installs it compressed, as Debian's policy asks (gzip -9n: no name, no time
# stamp, so that the package is reproducible).
include(GNUInstallDirs)
function(lentix_install_man_page page component)
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE "^.*\\.([0-9])[a-z]*$" "\\1" section ${name})
  if(LENTIX_DEB_PACKAGES)
    set(compressed ${PROJECT_BINARY_DIR}/man/${name}.gz)
    add_custom_command(OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND gzip -9n -c ${page} > ${compressed}
      DEPENDS ${page})
    add_custom_target(man_${name} ALL DEPENDS ${compressed})
    set(page ${compressed})
  endif()
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()
