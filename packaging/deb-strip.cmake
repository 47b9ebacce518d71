# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) once the packages' files are staged
# in CPACK_TEMPORARY_INSTALL_DIRECTORY, before the .deb files are made:
# strips every ELF file there as Debian's packages are stripped (dh_strip's
# options: the symbols that relocation does not need, and the .comment and
# .note sections), with the target's strip (CPACK_LENTIX_STRIP, the build's
# CMAKE_STRIP). It reaches the files that install(TARGETS) puts in place and
# the ones that install steps copy themselves (the GStreamer plugin).
if(NOT CPACK_LENTIX_STRIP)
  message(FATAL_ERROR "deb-strip.cmake: no strip program (CMAKE_STRIP of the build)")
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
set(stripped 0)
foreach(file IN LISTS staged)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  execute_process(COMMAND "${CPACK_LENTIX_STRIP}" --strip-unneeded
                          --remove-section=.comment --remove-section=.note "${file}"
                  RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${CPACK_LENTIX_STRIP} ${file}: ${error}")
  endif()
  math(EXPR stripped "${stripped} + 1")
endforeach()
if(stripped EQUAL 0)
  message(FATAL_ERROR "deb-strip.cmake: no ELF file in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
message(STATUS "deb-strip.cmake: ${stripped} ELF files stripped with ${CPACK_LENTIX_STRIP}")
