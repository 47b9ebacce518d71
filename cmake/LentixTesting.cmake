# Helpers for registering tests.
#
# lentix_add_gtest(<target> [VBOARD] [THREADED] SOURCES ...)
#   VBOARD:   the test talks to virtual boards: it runs under umockdev's preload
#             (and the virtual board's) and links the virtual board's library.
#   THREADED: the test exercises cross-thread state; the ThreadSanitizer build
#             runs only these.
find_library(UMOCKDEV_PRELOAD_LIB NAMES libumockdev-preload.so.0 umockdev-preload
  PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} REQUIRED)

function(lentix_add_gtest target)
  cmake_parse_arguments(ARG "VBOARD;THREADED" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE LentixSDK GTest::gtest GTest::gtest_main ${ARG_LIBS})
  if(ARG_VBOARD)
    target_link_libraries(${target} PRIVATE vboard)
  endif()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/c_source)
  add_test(NAME ${target} COMMAND ${target})
  set(env "")
  set(labels "")
  if(ARG_VBOARD)
    # The virtual board's own preload goes first: it lets boards refuse to be
    # opened; umockdev's emulates the devices.
    list(APPEND env "LD_PRELOAD=$<TARGET_FILE:vboard_preload>:${UMOCKDEV_PRELOAD_LIB}")
    list(APPEND labels vboard)
  endif()
  if(ARG_THREADED)
    list(APPEND labels threaded)
  endif()
  if(LENTIX_SANITIZE STREQUAL "thread")
    list(APPEND env "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan-suppressions.txt:halt_on_error=0")
  endif()
  if(LENTIX_SANITIZE STREQUAL "address")
    list(APPEND env "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1" "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  if(env)
    set_tests_properties(${target} PROPERTIES ENVIRONMENT "${env}")
  endif()
  if(labels)
    set_tests_properties(${target} PROPERTIES LABELS "${labels}")
  endif()
endfunction()
