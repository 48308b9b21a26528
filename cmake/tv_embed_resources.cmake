# Writes a resource table source (see TavelaResources.cmake). Arguments:
# OUT, FUNCTION, STRINGS and FILES ("|" between list entries).
string(REPLACE "|" ";" strings_files "${STRINGS}")
string(REPLACE "|" ";" entries "${FILES}")

set(arrays "")
set(rows "")
set(n 0)

macro(add_bytes type id hex)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  if(size EQUAL 0)
    set(body "0")
  else()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
  endif()
  string(APPEND arrays "const unsigned char r${n}[] = {${body}};\n")
  string(APPEND rows "    {\"${type}\", ${id}u, r${n}, ${size}u},\n")
  math(EXPR n "${n} + 1")
endmacro()

foreach(file IN LISTS strings_files)
  file(STRINGS "${file}" lines ENCODING UTF-8)
  foreach(line IN LISTS lines)
    if(line MATCHES "^#" OR line STREQUAL "")
      continue()
    endif()
    if(NOT line MATCHES "^([0-9]+)[ \t]+(.*)$")
      message(FATAL_ERROR "${file}: not a \"<number> <text>\" line: ${line}")
    endif()
    set(id ${CMAKE_MATCH_1})
    string(REPLACE "\\n" "\n" text "${CMAKE_MATCH_2}")
    string(HEX "${text}" hex)
    add_bytes(STRING ${id} "${hex}")
  endforeach()
endforeach()

foreach(entry IN LISTS entries)
  if(NOT entry MATCHES "^([^:]+):([0-9]+):(.*)$")
    message(FATAL_ERROR "not a TYPE:number:file entry: ${entry}")
  endif()
  set(type ${CMAKE_MATCH_1})
  set(id ${CMAKE_MATCH_2})
  file(READ "${CMAKE_MATCH_3}" hex HEX)
  add_bytes(${type} ${id} "${hex}")
endforeach()

file(WRITE "${OUT}.tmp" "// Made by tv_embed_resources.cmake from the resource files; do not edit.
#include \"os_resources.h\"

namespace {
${arrays}
const tvos::ResourceEntry entries[] = {
${rows}};
}  // namespace

namespace tvos {
const ResourceTable& ${FUNCTION}() {
    static const ResourceTable table{entries, sizeof entries / sizeof entries[0]};
    return table;
}
}  // namespace tvos
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
