# tv_resource_library(<target> FUNCTION <name> [STRINGS <file>...] [FILES <TYPE>:<id>:<file>...])
#
# Builds a static, position-independent library holding one resource table
# (os_resources.h) and the function tvos::<name>() that answers it. A strings
# file holds one "<number> <text>" a line ("#" lines skipped, "\n" in a text
# is a line break); every other resource is a file's bytes under a type and
# a number. The table is made again when a file changes.
set(TV_RESOURCE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/tv_embed_resources.cmake)

function(tv_resource_library target)
  cmake_parse_arguments(R "" "FUNCTION" "STRINGS;FILES" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_table.cpp)
  set(inputs ${R_STRINGS})
  foreach(entry IN LISTS R_FILES)
    string(REGEX REPLACE "^[^:]+:[0-9]+:" "" file "${entry}")
    list(APPEND inputs ${file})
  endforeach()
  string(REPLACE ";" "|" strings_arg "${R_STRINGS}")
  string(REPLACE ";" "|" files_arg "${R_FILES}")
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DFUNCTION=${R_FUNCTION} "-DSTRINGS=${strings_arg}" "-DFILES=${files_arg}"
            -P ${TV_RESOURCE_SCRIPT}
    DEPENDS ${inputs} ${TV_RESOURCE_SCRIPT}
    COMMENT "Resource table ${target}"
    VERBATIM)
  tv_add_library(${target} STATIC ${out})
  target_link_libraries(${target} PUBLIC tvos)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()
