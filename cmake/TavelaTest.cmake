# tv_add_gtest(NAME <exe> LABEL <label> SOURCES <files...> [LIBS <targets...>])
#
# Builds one GoogleTest executable and registers each of its tests with CTest
# under the given label, so `ctest -L <label>` runs a folder's tests alone.
function(tv_add_gtest)
  cmake_parse_arguments(T "" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} testsupport GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS ${T_LABEL}
    DISCOVERY_TIMEOUT 60)
endfunction()
