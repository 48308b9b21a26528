# Precompiled headers for every C++ target, applied once from the top-level
# CMakeLists.txt after all folders are configured (tv_apply_pch), so no
# folder's CMakeLists.txt has to know about them.
#
# Each C++ target falls in one class by what it links (directly or through a
# usage requirement): plain, Qt Core, or Qt Widgets, each with or without
# GoogleTest. Per class, two small carrier targets compile the class's headers
# (cmake/pch/) once: one position-independent as libraries are built, one as
# executables are, since a precompiled header is refused by a compile whose
# -fPIC/-fPIE differs. Every target of the class reuses its carrier's header
# (REUSE_FROM), which takes the carrier's compile flags as they are: the
# carrier links only what defines the class's macros, so a target's own
# additions are extra macros the headers never test, and GCC (with
# -Winvalid-pch, an error under TV_WERROR) and clang both refuse a header
# that would not match.
#
# A target that sets its own compile definitions or options, or that has C
# sources as well, cannot reuse: its
# macros may change what the headers declare (QT_MESSAGELOGCONTEXT does). It
# compiles the class's headers for itself when it has enough sources to pay
# for that, and goes without otherwise.
#
# Off unless asked for (-DTV_PCH=ON), for GCC and clang alike: measured per
# file, a shared header saved nothing on a library file at -O2, where code
# generation takes most of the time, and each header costs 1.5 to 4 s to load;
# and GCC 12 then inlines differently enough to warn falsely
# (-Wstringop-overread in std::u16string's copy, an error under TV_WERROR).

option(TV_PCH "Precompiled headers for the C++ targets" OFF)

set(TV_PCH_DIR ${CMAKE_CURRENT_LIST_DIR}/pch)
# A target with its own macros gets its own precompiled header from this many
# C++ sources on (below it, compiling the header costs more than it saves).
set(TV_PCH_OWN_MIN_SOURCES 6)

# The targets a target's compile sees the usage requirements of: what it
# links, and what those pass on (never through $<LINK_ONLY:>, which a static
# library's private links are wrapped in and which carry no compile flags).
function(_tv_pch_closure target out)
  set(seen "")
  set(queue ${target})
  set(first TRUE)
  while(queue)
    list(POP_FRONT queue t)
    if(NOT TARGET ${t} OR t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(aliased ${t} ALIASED_TARGET)
    if(aliased)
      list(APPEND queue ${aliased})
      continue()
    endif()
    set(links "")
    if(first)
      get_target_property(links ${t} LINK_LIBRARIES)
      set(first FALSE)
    else()
      get_target_property(links ${t} INTERFACE_LINK_LIBRARIES)
    endif()
    foreach(l IN LISTS links)
      if(l MATCHES "^\\$<LINK_ONLY:" OR l MATCHES "^-" OR l STREQUAL "links-NOTFOUND")
        continue()
      endif()
      # Links added from another folder come between "::@(...)" markers,
      # which name no target.
      if(TARGET ${l})
        list(APPEND queue ${l})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(_tv_pch_headers class out)
  set(headers "")
  if(class MATCHES "^widgets")
    list(APPEND headers ${TV_PCH_DIR}/tv_pch_widgets.h)
  elseif(class MATCHES "^qt")
    list(APPEND headers ${TV_PCH_DIR}/tv_pch_qt.h)
  else()
    list(APPEND headers ${TV_PCH_DIR}/tv_pch_std.h)
  endif()
  if(class MATCHES "_gtest")
    list(APPEND headers ${TV_PCH_DIR}/tv_pch_gtest.h)
  endif()
  set(${out} ${headers} PARENT_SCOPE)
endfunction()

# The carrier of a class, made on first use: one empty C++ source compiled
# with the class's headers and linking only what defines the class's macros.
# A class ending in "_test" is test code's (see tv_apply_test_opt), and its
# carrier is compiled with the test code's flags: both compilers refuse a
# precompiled header built at another optimisation level.
function(_tv_pch_carrier class kind out)
  set(name tv_pch_${class}_${kind})
  if(NOT TARGET ${name})
    set(libs "")
    if(class MATCHES "^widgets")
      list(APPEND libs Qt5::Widgets)
    elseif(class MATCHES "^qt")
      list(APPEND libs Qt5::Core)
    endif()
    if(class MATCHES "_gtest")
      list(APPEND libs GTest::gtest)
    endif()
    set(src ${CMAKE_BINARY_DIR}/tv_pch/${name}.cpp)
    if(NOT EXISTS ${src})
      file(WRITE ${src} "// The carrier of a shared precompiled header; it holds no code.\n")
    endif()
    if(kind STREQUAL "exe")
      # An object library built like an executable's sources.
      add_library(${name} OBJECT ${src})
      set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
      target_compile_options(${name} PRIVATE $<$<BOOL:${CMAKE_POSITION_INDEPENDENT_CODE}>:-fPIE>)
    else()
      add_library(${name} OBJECT ${src})
    endif()
    if(class MATCHES "_test$")
      target_compile_options(${name} PRIVATE ${TV_TEST_OPT_FLAGS})
    endif()
    target_link_libraries(${name} PRIVATE ${libs})
    _tv_pch_headers(${class} headers)
    target_precompile_headers(${name} PRIVATE ${headers})
  endif()
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# Every target defined in a folder and the folders below it.
function(tv_all_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    tv_all_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The targets below a folder that compile sources (programs and libraries).
function(tv_compiled_targets dir out)
  tv_all_targets(${dir} targets)
  set(compiled "")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      list(APPEND compiled ${t})
    endif()
  endforeach()
  set(${out} ${compiled} PARENT_SCOPE)
endfunction()

function(tv_apply_pch)
  if(NOT TV_PCH)
    return()
  endif()
  tv_compiled_targets(${PROJECT_SOURCE_DIR} targets)
  # What every target starts with (add_compile_options); anything beyond is
  # the target's own.
  get_property(common_opts DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY COMPILE_OPTIONS)
  set(reused 0)
  set(own 0)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(t MATCHES "^tv_pch_")
      continue()
    endif()
    get_target_property(pch ${t} PRECOMPILE_HEADERS)
    get_target_property(reuse ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    if(pch OR reuse)
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    set(cxx 0)
    set(c 0)
    foreach(s IN LISTS sources)
      if(s MATCHES "\\.(cpp|cc|cxx)$")
        math(EXPR cxx "${cxx} + 1")
      elseif(s MATCHES "\\.c$")
        math(EXPR c "${c} + 1")
      endif()
    endforeach()
    if(cxx EQUAL 0)
      continue()
    endif()

    _tv_pch_closure(${t} closure)
    set(class std)
    if(Qt5::Widgets IN_LIST closure)
      set(class widgets)
    elseif(Qt5::Core IN_LIST closure)
      set(class qt)
    endif()
    if(GTest::gtest IN_LIST closure OR GTest::gtest_main IN_LIST closure)
      string(APPEND class _gtest)
    endif()

    # Test code is compiled with flags of its own (tv_apply_test_opt), and
    # shares headers built with the same flags.
    set(expected_opts ${common_opts})
    tv_is_test_code(${t} test)
    if(test)
      get_target_property(test_opts ${t} TV_TEST_OPTS)
      if(test_opts)
        list(APPEND expected_opts ${test_opts})
      endif()
      if(TV_TEST_OPT_FLAGS)
        string(APPEND class _test)
      endif()
    endif()

    get_target_property(defs ${t} COMPILE_DEFINITIONS)
    get_target_property(opts ${t} COMPILE_OPTIONS)
    if("${opts}" STREQUAL "${expected_opts}")
      set(opts "")
    endif()
    get_target_property(pic ${t} POSITION_INDEPENDENT_CODE)
    # A carrier holds a C++ header only, so a target with C sources as well
    # cannot reuse one.
    if(defs OR opts OR NOT pic OR c GREATER 0)
      if(cxx GREATER_EQUAL TV_PCH_OWN_MIN_SOURCES)
        _tv_pch_headers(${class} headers)
        foreach(h IN LISTS headers)
          target_precompile_headers(${t} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${h}>")
        endforeach()
        math(EXPR own "${own} + 1")
      endif()
      continue()
    endif()
    if(type STREQUAL "EXECUTABLE")
      set(kind exe)
    else()
      set(kind lib)
    endif()
    _tv_pch_carrier(${class} ${kind} carrier)
    set_target_properties(${t} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${carrier})
    math(EXPR reused "${reused} + 1")
  endforeach()
  message(STATUS "Precompiled headers: ${reused} targets share them, ${own} compile their own")
endfunction()
