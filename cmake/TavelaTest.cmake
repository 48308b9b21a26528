# tv_add_gtest(NAME <exe> LABEL <label> SOURCES <files...> [LIBS <targets...>]
#              [PROCESS_PER_CASE])
#
# Builds one GoogleTest executable and registers it with CTest under the given
# label, so `ctest -L <label>` runs a folder's tests alone. PROCESS_PER_CASE
# registers each case on its own in every build: for a program whose code
# under test keeps state once per process on purpose (a module configured
# once, libcurl initialised once), so that each case needs a process of its
# own.
#
# A normal build registers each test case on its own (ctest -R picks one, and
# a failure names the case). A sanitizer build (TV_SANITIZE or TV_FUZZ)
# registers the program once and runs all its cases in one process: starting
# an instrumented process per case was most of that suite's time, and a
# report still names the case it came from. TV_GTEST_PER_PROGRAM=ON/OFF
# chooses either way by hand.
if(TV_SANITIZE OR TV_FUZZ)
  set(_tv_gtest_per_program_default ON)
else()
  set(_tv_gtest_per_program_default OFF)
endif()
option(TV_GTEST_PER_PROGRAM "Register each GoogleTest program as one CTest test"
  ${_tv_gtest_per_program_default})
# A whole program under the sanitizers can run for minutes; its limit is the
# sum of its cases' limits in practice, so it gets a wide one of its own.
set(TV_GTEST_PROGRAM_TIMEOUT 1800 CACHE STRING "Seconds a GoogleTest program registered as one test may run")

# Registers a GoogleTest program with CTest, per case or as one test (see
# TV_GTEST_PER_PROGRAM above); per case in every build when a third argument
# is true (PROCESS_PER_CASE).
function(_tv_register_gtest name label)
  # ARGV2 is read only when it was passed: an unset ARGVn resolves to the
  # caller's variable of that name, which is the caller's own argument.
  set(per_case FALSE)
  if(ARGC GREATER 2)
    set(per_case "${ARGV2}")
  endif()
  if(TV_GTEST_PER_PROGRAM AND NOT per_case)
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES
      LABELS ${label}
      TIMEOUT ${TV_GTEST_PROGRAM_TIMEOUT})
  else()
    gtest_discover_tests(${name}
      PROPERTIES LABELS ${label}
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

function(tv_add_gtest)
  cmake_parse_arguments(T "PROCESS_PER_CASE" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} testsupport GTest::gtest GTest::gtest_main Threads::Threads)
  _tv_register_gtest(${T_NAME} ${T_LABEL} "${T_PROCESS_PER_CASE}")
endfunction()

# tv_add_gui_test(NAME <exe> LABEL <label> SOURCES <files...> [LIBS <targets...>])
#
# A GoogleTest program of real windows: like tv_add_gtest, but its main is
# the window tests' frame (testing/gui, library guitest), which starts a
# private X server for each run, sets the xcb platform, the C locale and a
# temporary home, and makes the Qt application only then, so listing the
# tests at build time needs no display.
function(tv_add_gui_test)
  cmake_parse_arguments(T "" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} guitest testsupport GTest::gtest Threads::Threads)
  set_target_properties(${T_NAME} PROPERTIES AUTOMOC ON)
  _tv_register_gtest(${T_NAME} ${T_LABEL})
endfunction()
