# Helpers for registering tests.
#
# lentix_add_gtest(<target> [VBOARD] [THREADED] SOURCES ... [LIBS ...])
#   VBOARD:   the test talks to virtual boards: it runs under umockdev's preload
#             (and the virtual board's) and links the virtual board's library.
#   THREADED: the test exercises cross-thread state; the ThreadSanitizer build
#             runs only these.
#   Every case of the program is a ctest test of its own, named
#   <target>.<Suite>.<Case>, so that ctest runs the cases in parallel. The
#   cases are listed (--gtest_list_tests) when ctest starts, not when the
#   program is built: a cross build's programs run only inside the target's
#   root file system, where ctest runs them.
#
# lentix_gtest_properties(<target> [APPEND] <PROPERTY> <value>...)
#   Sets (or appends to) a test property of every case of <target>: what
#   set_tests_properties / set_property(TEST ...) would do on a test of one
#   program. Lists (ENVIRONMENT, LABELS) keep their items.
#
# Every wall-clock bound of the tests is multiplied by one factor: the build's
# own (LENTIX_TEST_BUILD_TIME_SCALE below: the sanitizers and qemu-user run the
# programs several times slower) times LENTIX_TEST_TIME_SCALE from the
# environment ctest runs in (default 1; larger on a slow or loaded machine).
# tests/support/time_scale.hpp reads it in C++, tests/support/time_scale.py in
# Python.
include(GoogleTest)

find_library(UMOCKDEV_PRELOAD_LIB NAMES libumockdev-preload.so.0 umockdev-preload
  PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} REQUIRED)

if(LENTIX_SANITIZE STREQUAL "thread")
  set(LENTIX_TEST_BUILD_TIME_SCALE 4)
elseif(LENTIX_SANITIZE STREQUAL "address")
  set(LENTIX_TEST_BUILD_TIME_SCALE 2)
elseif(CMAKE_CROSSCOMPILING)
  # The tests of a cross build run under qemu-user.
  set(LENTIX_TEST_BUILD_TIME_SCALE 4)
else()
  set(LENTIX_TEST_BUILD_TIME_SCALE 1)
endif()

function(lentix_gtest_properties target)
  set(values ${ARGN})
  list(POP_FRONT values name)
  set(append FALSE)
  if(name STREQUAL "APPEND")
    set(append TRUE)
    list(POP_FRONT values name)
  endif()
  get_property(names TARGET ${target} PROPERTY LENTIX_CASE_PROPERTY_NAMES)
  if(NOT name IN_LIST names)
    set_property(TARGET ${target} APPEND PROPERTY LENTIX_CASE_PROPERTY_NAMES ${name})
  endif()
  if(append)
    set_property(TARGET ${target} APPEND PROPERTY LENTIX_CASE_PROPERTY_${name} ${values})
  else()
    set_property(TARGET ${target} PROPERTY LENTIX_CASE_PROPERTY_${name} ${values})
  endif()
endfunction()

# Called at the end of the target's directory, once every property is known:
# a file that ctest includes after the cases are listed and that sets the
# properties on all of them.
function(_lentix_write_case_properties target)
  get_property(names TARGET ${target} PROPERTY LENTIX_CASE_PROPERTY_NAMES)
  set(content "# The test properties of every case of ${target}.\n")
  string(APPEND content "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES")
  foreach(name ${names})
    get_property(value TARGET ${target} PROPERTY LENTIX_CASE_PROPERTY_${name})
    string(APPEND content "\n    ${name} [==[${value}]==]")
  endforeach()
  string(APPEND content ")\nendif()\n")
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${target}_case_properties.cmake")
  file(GENERATE OUTPUT "${file}" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()

function(lentix_add_gtest target)
  cmake_parse_arguments(ARG "VBOARD;THREADED" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE LentixSDK GTest::gtest GTest::gtest_main ${ARG_LIBS})
  if(ARG_VBOARD)
    target_link_libraries(${target} PRIVATE vboard)
  endif()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/c_source
                                                ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(${target} PRIVATE
    LENTIX_TEST_BUILD_TIME_SCALE=${LENTIX_TEST_BUILD_TIME_SCALE})
  # Listing the cases starts the program once: a minute leaves room for
  # qemu-user on a loaded machine. A parameterised case keeps the name its
  # suite gives it, without GoogleTest's print of the parameter (bytes that
  # hold addresses, different at every run).
  gtest_discover_tests(${target} TEST_PREFIX "${target}." DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60 TEST_LIST ${target}_TESTS NO_PRETTY_VALUES NO_PRETTY_TYPES)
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
    # ThreadSanitizer lets the threads run on for a while when the program
    # ends, a second by default: each case is a program of its own, so a
    # tenth of a second, in which threads left running still race with the
    # exit where they would.
    list(APPEND env "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan-suppressions.txt:halt_on_error=0:atexit_sleep_ms=100")
  endif()
  if(LENTIX_SANITIZE STREQUAL "address")
    list(APPEND env "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1" "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  if(env)
    lentix_gtest_properties(${target} ENVIRONMENT ${env})
  endif()
  if(labels)
    lentix_gtest_properties(${target} LABELS ${labels})
  endif()
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _lentix_write_case_properties [==[${target}]==])")
endfunction()

# lentix_time_scale_tests(): gives every test of the current directory that
# is not a GoogleTest case (pytest, shell) the build's time factor, and
# tests/support on Python's path for its helper. Called at the end of a test
# area's CMakeLists.txt (a test's properties are set in its own directory).
function(lentix_time_scale_tests)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(t ${tests})
    set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT_MODIFICATION
      "LENTIX_TEST_BUILD_TIME_SCALE=set:${LENTIX_TEST_BUILD_TIME_SCALE}"
      "PYTHONPATH=path_list_append:${PROJECT_SOURCE_DIR}/tests/support")
  endforeach()
endfunction()
