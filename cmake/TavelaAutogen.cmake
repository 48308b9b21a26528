# Qt's code generators only where they have something to do, applied once
# from the top-level CMakeLists.txt after all folders are configured.
#
# A folder that builds Qt code turns AUTOMOC (and in places AUTOUIC) on for
# every target it defines, and the GUI test programs get it from
# tv_add_gui_test. Most of those targets (tests and benchmarks of Qt code
# that the libraries they link already carry the meta-objects of) have no
# class to run moc on and no form to run uic on. Each still paid a
# generator step per build (listing the compiler's macros, scanning every
# source) and the compile of an empty mocs_compilation.cpp, and its compiles
# waited for its dependencies' generators. Those targets have the generators
# turned off here; the objects they build are the same.
#
# What the generators look at, and so what is scanned here: the target's
# listed sources and, beside each, the header of the same name (and its
# private "_p" header). moc is needed where one of them declares a
# meta-object or includes a moc output; uic where one of them is a form or
# includes a form's header.

set(_tv_moc_regex "Q_OBJECT|Q_GADGET|Q_NAMESPACE|Q_PLUGIN_METADATA|#[ \t]*include[ \t]+[\"<](moc_[^\">]*|[^\">]*\\.moc)[\">]")
set(_tv_uic_regex "#[ \t]*include[ \t]+[\"<]([^\">]*/)?ui_[^\">]*\\.h[\">]")

# The files a target's generators would read: its sources and the headers
# beside them (full paths, those that exist).
function(_tv_autogen_inputs target out)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(files "")
  foreach(s IN LISTS sources)
    if(s MATCHES "\\$<")
      # A generator expression names files only known at generation time:
      # treated as needing the generators.
      set(${out} "" PARENT_SCOPE)
      return()
    endif()
    if(NOT IS_ABSOLUTE "${s}")
      set(s ${dir}/${s})
    endif()
    list(APPEND files ${s})
    get_filename_component(base ${s} NAME_WE)
    get_filename_component(sdir ${s} DIRECTORY)
    foreach(h ${sdir}/${base}.h ${sdir}/${base}.hpp ${sdir}/${base}_p.h)
      if(EXISTS ${h})
        list(APPEND files ${h})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# Whether one of the files matches (a file not yet written, as a generated
# source, counts as a match).
function(_tv_any_matches files regex out)
  foreach(f IN LISTS files)
    if(NOT EXISTS ${f})
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    file(STRINGS ${f} hit REGEX "${regex}" LIMIT_COUNT 1)
    if(hit)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

function(tv_apply_autogen)
  tv_compiled_targets(${PROJECT_SOURCE_DIR} targets)
  set(moc_off 0)
  set(uic_off 0)
  foreach(t IN LISTS targets)
    get_target_property(moc ${t} AUTOMOC)
    get_target_property(uic ${t} AUTOUIC)
    if(NOT moc AND NOT uic)
      continue()
    endif()
    _tv_autogen_inputs(${t} files)
    if(NOT files)
      continue()
    endif()
    if(moc)
      _tv_any_matches("${files}" "${_tv_moc_regex}" needed)
      if(NOT needed)
        set_target_properties(${t} PROPERTIES AUTOMOC OFF)
        math(EXPR moc_off "${moc_off} + 1")
      endif()
    endif()
    if(uic)
      set(needed FALSE)
      foreach(f IN LISTS files)
        if(f MATCHES "\\.ui$")
          set(needed TRUE)
        endif()
      endforeach()
      if(NOT needed)
        _tv_any_matches("${files}" "${_tv_uic_regex}" needed)
      endif()
      if(NOT needed)
        set_target_properties(${t} PROPERTIES AUTOUIC OFF)
        math(EXPR uic_off "${uic_off} + 1")
      endif()
    endif()
  endforeach()
  message(STATUS "Qt generators: moc off for ${moc_off} targets, uic off for ${uic_off}, that have nothing for them")
endfunction()
