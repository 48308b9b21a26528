# The project's libraries as shared libraries in the sanitizer tree.
#
# A normal build links the project's libraries statically: the deliverables
# carry what they use. In a sanitizer build that made every test program a
# full copy of the instrumented stack (80 to 110 MB each, some 12 GB for the
# tree's programs) and every link a link of the whole stack. With
# TV_SHARED_LIBS (on by default in a sanitizer or fuzzing build) the
# libraries declared with tv_add_library(<name> STATIC ...) are built as
# shared libraries instead; the programs find them in the build tree by their
# run path.
#
# What stays as it was:
# - The compiles: a library's objects are built with the same command in
#   either form (no export macro is defined), so the compiler cache serves
#   both trees.
# - The link lines: a library's private dependencies still reach the link of
#   every program that uses it, as they do for a static library.
# - The self-contained modules (a shared library or module that keeps the
#   libraries inside it to itself with --exclude-libs: the extension library
#   and the sign-on library): they get private static archives of the same
#   objects, so they keep their own copies of the state inside, apart from
#   the loading program's.
# - The installed programs (scripts/run's install tree): the libraries they
#   need are installed into lib/ beside bin/, which the programs' install run
#   path names.
# The shell extension's own libraries (shell/core, items, ext, nse) stay
# static: their code finds the files it ships with from its own module file,
# which must be the extension library it is linked into (or the test program).
# A static library linked into one of the shared ones would put its objects
# (and globals) into two modules, which the address sanitizer reports as a
# violation of the one-definition rule: configuring fails instead.
if(TV_SANITIZE OR TV_FUZZ)
  set(_tv_shared_libs_default ON)
else()
  set(_tv_shared_libs_default OFF)
endif()
option(TV_SHARED_LIBS "Build the project's static libraries as shared libraries"
  ${_tv_shared_libs_default})

# The private archives below are made in the top folder, where the imported
# targets their libraries link must be known too.
if(TV_SHARED_LIBS)
  find_package(ZLIB REQUIRED)
endif()

# The libraries are compiled as unity builds (TV_LIB_UNITY): up to
# TV_LIB_UNITY_BATCH of a library's sources are compiled as one, since each
# file parsed the same headers and generated the same inline and template
# code again, which the linker then threw away. A larger batch shares more
# but leaves a large library's compile on one core while the others
# wait. Two files of one library therefore must not define the same name at
# file scope (in C, two files' "static int n;" would even become one variable
# without a word): a helper they both need goes into a header of the library, a
# name each defines its own way gets the file's prefix, and a file that
# cannot share its compile is left out with SKIP_UNITY_BUILD_INCLUSION and
# the reason beside it. A library listed here is compiled file by file all
# the same (the last resort; none today).
set(TV_LIB_UNITY_CLASHES)
option(TV_LIB_UNITY "Compile the project's libraries as unity builds" ON)
set(TV_LIB_UNITY_BATCH 8 CACHE STRING "Most library sources compiled as one")

# tv_self_contained(<target> [<version script>]): a library loaded into other
# programs (the extension, its loader, the sign-on library, the browser
# module) that keeps what it links to itself: hidden symbols but those the
# version script exports, the libraries inside it unexported and bound to
# their own copies (--exclude-libs, -Bsymbolic-functions), and never unmapped
# once loaded (-z nodelete), so nothing that points into it outlives it. The
# private archives of tv_apply_shared_libs recognise such a target by its
# --exclude-libs.
function(tv_self_contained target)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(ARGC GREATER 1)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ARGV1})
    target_link_options(${target} PRIVATE -Wl,--version-script=${ARGV1})
  endif()
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL -Wl,-Bsymbolic-functions -Wl,-z,nodelete)
endfunction()

# add_library, except that a STATIC library is built SHARED under
# TV_SHARED_LIBS, and compiled as a unity build under TV_LIB_UNITY.
function(tv_add_library name type)
  if(type STREQUAL "STATIC" AND TV_SHARED_LIBS)
    add_library(${name} SHARED ${ARGN})
    set_target_properties(${name} PROPERTIES DEFINE_SYMBOL "")
    set_property(GLOBAL APPEND PROPERTY TV_SHARED_FROM_STATIC ${name})
  else()
    add_library(${name} ${type} ${ARGN})
  endif()
  tv_library_unity(${name})
endfunction()

# Compiles a library as a unity build under TV_LIB_UNITY, as tv_add_library
# does; for a library declared with plain add_library because it must stay
# static in every tree.
function(tv_library_unity name)
  if(TV_LIB_UNITY AND NOT name IN_LIST TV_LIB_UNITY_CLASHES)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TV_LIB_UNITY_BATCH})
    # Most C files ask for the GNU feature set before their first system
    # header, which in a unity source another file has included already:
    # every file of the library gets it there first, as C++ files always
    # have it.
    set_target_properties(${name} PROPERTIES UNITY_BUILD_CODE_BEFORE_INCLUDE
      "#ifndef _GNU_SOURCE\n#define _GNU_SOURCE\n#endif")
    # A class in an anonymous namespace used by another file's class is what
    # GCC warns about once both are in one unity source.
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:$<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>>)
  endif()
endfunction()

# The private static archive of a converted library, made on first use, with
# the library's usage requirements and its dependencies mapped the same way.
function(_tv_private_archive item out)
  get_property(converted GLOBAL PROPERTY TV_SHARED_FROM_STATIC)
  if(item MATCHES "^\\$<LINK_ONLY:(.*)>$")
    _tv_private_archive(${CMAKE_MATCH_1} inner)
    set(${out} "$<LINK_ONLY:${inner}>" PARENT_SCOPE)
    return()
  endif()
  if(NOT item IN_LIST converted)
    set(${out} ${item} PARENT_SCOPE)
    return()
  endif()
  set(copy ${item}_private)
  if(NOT TARGET ${copy})
    add_library(${copy} STATIC $<TARGET_OBJECTS:${item}>)
    foreach(prop INCLUDE_DIRECTORIES SYSTEM_INCLUDE_DIRECTORIES COMPILE_DEFINITIONS
                 COMPILE_OPTIONS COMPILE_FEATURES LINK_OPTIONS LINK_DIRECTORIES)
      get_target_property(value ${item} INTERFACE_${prop})
      if(value)
        set_property(TARGET ${copy} PROPERTY INTERFACE_${prop} "${value}")
      endif()
    endforeach()
    get_target_property(deps ${item} INTERFACE_LINK_LIBRARIES)
    set(mapped "")
    if(deps)
      foreach(dep IN LISTS deps)
        _tv_private_archive(${dep} m)
        list(APPEND mapped ${m})
      endforeach()
    endif()
    set_property(TARGET ${copy} PROPERTY INTERFACE_LINK_LIBRARIES "${mapped}")
  endif()
  set(${out} ${copy} PARENT_SCOPE)
endfunction()

# Every target reachable from the link libraries of one target or a list of
# them (those included), imported ones and what they link among them; a
# private link ($<LINK_ONLY:...>) is followed like any other.
function(_tv_link_closure target out)
  set(seen "")
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" t "${t}")
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(type ${t} TYPE)
    foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      if(prop STREQUAL "LINK_LIBRARIES" AND type STREQUAL "INTERFACE_LIBRARY")
        continue()
      endif()
      get_target_property(deps ${t} ${prop})
      if(deps)
        list(APPEND todo ${deps})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# The tree's own targets among those (imported ones link none of ours).
function(_tv_project_closure target out)
  _tv_link_closure("${target}" reached)
  set(own "")
  foreach(t IN LISTS reached)
    get_target_property(imported ${t} IMPORTED)
    if(NOT imported)
      list(APPEND own ${t})
    endif()
  endforeach()
  set(${out} ${own} PARENT_SCOPE)
endfunction()

# Static libraries among those (names only).
function(_tv_static_closure target out)
  _tv_link_closure("${target}" reached)
  set(found "")
  foreach(t IN LISTS reached)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND found ${t})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Applied once from the top-level CMakeLists.txt after all folders are
# configured.
function(tv_apply_shared_libs)
  if(NOT TV_SHARED_LIBS)
    return()
  endif()
  get_property(converted GLOBAL PROPERTY TV_SHARED_FROM_STATIC)
  tv_compiled_targets(${PROJECT_SOURCE_DIR} targets)

  # The self-contained modules link private archives. Done first, while the
  # converted libraries' link interfaces are still their own.
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(SHARED|MODULE)_LIBRARY$" OR t IN_LIST converted)
      continue()
    endif()
    get_target_property(opts ${t} LINK_OPTIONS)
    if(NOT opts MATCHES "--exclude-libs")
      continue()
    endif()
    # Every converted library the module reaches, through any library of
    # the tree, gets its private archive on the module's own link line,
    # after its own libraries and before every shared library they bring, so
    # the module's references bind to the archives; --as-needed leaves out
    # the shared ones it then does not use.
    _tv_project_closure(${t} reached)
    set(archives "")
    foreach(lib IN LISTS reached)
      if(lib IN_LIST converted)
        _tv_private_archive(${lib} copy)
        list(APPEND archives ${copy})
      endif()
    endforeach()
    get_target_property(deps ${t} LINK_LIBRARIES)
    set(own "")
    foreach(dep IN LISTS deps)
      _tv_private_archive(${dep} m)
      list(APPEND own ${m})
    endforeach()
    set(linked ${own} ${archives})
    list(REMOVE_DUPLICATES linked)
    set_property(TARGET ${t} PROPERTY LINK_LIBRARIES ${linked})
    target_link_options(${t} PRIVATE LINKER:--as-needed)
    list(APPEND self_contained ${t})
  endforeach()

  # A converted library's private dependencies reach its users' link lines,
  # as a static library's do.
  foreach(lib IN LISTS converted)
    get_target_property(deps ${lib} LINK_LIBRARIES)
    get_target_property(iface ${lib} INTERFACE_LINK_LIBRARIES)
    if(NOT deps)
      continue()
    endif()
    foreach(dep IN LISTS deps)
      if(NOT dep IN_LIST iface AND NOT dep MATCHES "^::@")
        set_property(TARGET ${lib} APPEND PROPERTY INTERFACE_LINK_LIBRARIES "$<LINK_ONLY:${dep}>")
      endif()
    endforeach()
  endforeach()

  # No static library inside a shared one other than the self-contained
  # modules' own. (A loadable module, made to be dlopened like the extension
  # library, carries what it needs.)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type STREQUAL "SHARED_LIBRARY" OR t IN_LIST self_contained)
      continue()
    endif()
    _tv_static_closure(${t} statics)
    if(statics)
      message(FATAL_ERROR "TV_SHARED_LIBS: ${t} would carry a copy of the static ${statics}")
    endif()
  endforeach()
  list(LENGTH converted n)
  message(STATUS "Shared libraries: ${n} of the project's static libraries built shared")
endfunction()

# The project's shared libraries an installed program or shipped library
# needs (the platform's stand-ins the extension links, and every library of
# a build with TV_SHARED_LIBS), installed into lib/ beside bin/, and the
# install run path of the programs and shipped libraries (which bin/ holds)
# naming that folder.
function(tv_install_shared_libs)
  _tv_project_closure("${ARGN}" reached)
  set(libs "")
  foreach(t IN LISTS reached)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "SHARED_LIBRARY" AND NOT t IN_LIST ARGN)
      list(APPEND libs ${t})
    endif()
  endforeach()
  if(NOT libs)
    return()
  endif()
  install(TARGETS ${libs} LIBRARY DESTINATION lib)
  set_target_properties(${libs} PROPERTIES INSTALL_RPATH "$ORIGIN")
  set_target_properties(${ARGN} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
endfunction()
