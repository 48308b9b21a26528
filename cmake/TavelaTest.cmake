# tv_add_gtest(NAME <exe> LABEL <label> SOURCES <files...> [LIBS <targets...>]
#              [PROCESS_PER_CASE] [SHARDS <n>])
#
# Builds one GoogleTest executable and registers it with CTest under the given
# label, so `ctest -L <label>` runs a folder's tests alone. A folder's tests
# are one program where they can share it (each program compiles GoogleTest's
# and our headers again, and links the whole stack again); SHARDS says into
# how many parts such a program is cut when it is registered as whole
# programs (below), so those still run side by side. PROCESS_PER_CASE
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
# TV_GTEST_PER_PROGRAM above); per case in every build when the third argument
# is true (PROCESS_PER_CASE). As whole programs, a program of <shards> parts
# (the fourth argument, 1 when empty) is registered as <name>_shard<i>, for i
# from 0, each running every <shards>-th case through GoogleTest's own
# sharding.
function(_tv_register_gtest name label per_case shards)
  if(NOT shards)
    set(shards 1)
  endif()
  if(TV_GTEST_PER_PROGRAM AND NOT per_case)
    # One test per part; a program in one part runs whole under its own name.
    math(EXPR last "${shards} - 1")
    foreach(i RANGE ${last})
      if(shards EQUAL 1)
        set(test ${name})
        set(env "")
      else()
        set(test ${name}_shard${i})
        set(env "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}")
      endif()
      add_test(NAME ${test} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      set_tests_properties(${test} PROPERTIES
        LABELS ${label}
        TIMEOUT ${TV_GTEST_PROGRAM_TIMEOUT})
      if(env)
        set_tests_properties(${test} PROPERTIES ENVIRONMENT "${env}")
      endif()
    endforeach()
  else()
    gtest_discover_tests(${name}
      PROPERTIES LABELS ${label}
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

function(tv_add_gtest)
  cmake_parse_arguments(T "PROCESS_PER_CASE" "NAME;LABEL;SHARDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} testsupport GTest::gtest GTest::gtest_main Threads::Threads)
  _tv_register_gtest(${T_NAME} ${T_LABEL} "${T_PROCESS_PER_CASE}" "${T_SHARDS}")
endfunction()

# tv_add_gui_test(NAME <exe> LABEL <label> SOURCES <files...> [LIBS <targets...>]
#                 [SHARDS <n>])
#
# A GoogleTest program of real windows: like tv_add_gtest, but its main is
# the window tests' frame (testing/gui, library guitest), which starts a
# private X server for each run, sets the xcb platform, the C locale and a
# temporary home, and makes the Qt application only then, so listing the
# tests at build time needs no display.
function(tv_add_gui_test)
  cmake_parse_arguments(T "" "NAME;LABEL;SHARDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} guitest testsupport GTest::gtest Threads::Threads)
  set_target_properties(${T_NAME} PROPERTIES AUTOMOC ON)
  _tv_register_gtest(${T_NAME} ${T_LABEL} FALSE "${T_SHARDS}")
endfunction()

# tv_add_display_test(NAME <test> [TARGET <exe>] LABELS <labels...>
#                     [TIMEOUT <seconds>])
#
# A test program that needs a real X display, registered as one CTest test
# (TARGET defaults to NAME) that tv_display_run (testing/gui) starts: an X
# server of the program's own (Xvfb, 1280x1024x24) whose display number the
# server picks itself, so two programs started at once never share one; its
# own authority file; never reset while the program runs. The program gets
# DISPLAY and XAUTHORITY and passes both on to the children it starts. The
# test carries the label "display" beside its own, so `ctest -L display`
# runs every display test. A GoogleTest program of windows whose main is
# the window tests' frame (tv_add_gui_test) starts the same server itself.
function(tv_add_display_test)
  cmake_parse_arguments(T "" "NAME;TARGET;TIMEOUT" "LABELS" ${ARGN})
  if(NOT T_TARGET)
    set(T_TARGET ${T_NAME})
  endif()
  add_test(NAME ${T_NAME} COMMAND tv_display_run $<TARGET_FILE:${T_TARGET}>
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS};display")
  if(T_TIMEOUT)
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
endfunction()

# The test programs' own code is compiled for a quick build rather than for
# speed (TV_TEST_OPT_FLAGS, -O0 unless set): the tests spend their time in the
# libraries under test, which keep the build type's flags, while generating
# optimised code for the test bodies was about a third of a test file's
# compile. Test code is every target defined in a tests/ folder (the test
# programs and the helper programs and libraries beside them). Benchmarks,
# fuzz targets and the stand-ins under testing/ keep the build type's flags.
# An empty value compiles the tests like the libraries.
#
# Test code is also built as a unity build (TV_TEST_UNITY): a test program's
# files are compiled as one, since most of each file's compile went on
# instantiating the same templates (GoogleTest's, the foundation's records)
# once per file. A file that cannot share a compile with the others (a name
# its neighbour also defines at file scope) is renamed, or left out with
# SKIP_UNITY_BUILD_INCLUSION and the reason beside it.
# Test targets compiled file by file all the same: none today. A helper
# several files of one folder copy belongs in a header of that folder, and a
# name two files define differently gets the file's prefix; a target listed
# here is the last resort while that is done.
set(TV_TEST_UNITY_CLASHES)
set(TV_TEST_OPT_FLAGS "-O0" CACHE STRING "Compile options of the test programs' own sources (added after the build type's)")
option(TV_TEST_UNITY "Compile each test target's sources as one (unity build)" ON)
set(TV_TEST_UNITY_BATCH 16 CACHE STRING "Most test sources compiled as one")

# Whether a target is test code in the sense above.
function(tv_is_test_code target out)
  get_target_property(dir ${target} SOURCE_DIR)
  if(dir MATCHES "/tests(/|$)")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Adds TV_TEST_OPT_FLAGS to every test target; applied once from the
# top-level CMakeLists.txt after all folders are configured, before the
# precompiled headers (which are built with the same flags as their users).
function(tv_apply_test_opt)
  tv_compiled_targets(${PROJECT_SOURCE_DIR} targets)
  set(n 0)
  foreach(t IN LISTS targets)
    tv_is_test_code(${t} test)
    if(NOT test)
      continue()
    endif()
    math(EXPR n "${n} + 1")
    set(opts ${TV_TEST_OPT_FLAGS})
    if(TV_TEST_UNITY AND NOT t IN_LIST TV_TEST_UNITY_CLASHES)
      set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TV_TEST_UNITY_BATCH})
      # A fixture in an anonymous namespace is what GCC warns about once
      # its file is included in another (the unity source).
      list(APPEND opts $<$<CXX_COMPILER_ID:GNU>:$<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>>)
    endif()
    if(opts)
      target_compile_options(${t} PRIVATE ${opts})
    endif()
    # What tv_apply_pch expects beyond the common options.
    set_target_properties(${t} PROPERTIES TV_TEST_OPTS "${opts}")
  endforeach()
  message(STATUS "Test code: ${n} targets, compiled with '${TV_TEST_OPT_FLAGS}', unity build ${TV_TEST_UNITY}")
endfunction()
