# tv_uac_generate_options(<target> <datafile>): generates the tables of one
# option class from its data file (format at the top of tv_uac_optgen.py)
# into the build tree, adds the generated source to <target> and puts the
# generated header on the target's public include path. A data file named
# tv_uac_user_options.opts gives tv_uac_user_options_gen.h and .c.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(TV_UAC_OPTGEN ${CMAKE_CURRENT_LIST_DIR}/tv_uac_optgen.py)
set(TV_UAC_OPTGEN_VOCAB ${CMAKE_CURRENT_LIST_DIR}/../../conf/tv_uac_vocab_table.c)
# Where the generated headers go (on the public include path of the target
# they are added to; a target that includes tv_uac.h without linking uac
# adds this folder itself).
set(TV_UAC_OPTIONS_GEN_DIR ${CMAKE_BINARY_DIR}/frameworks/uac/options_gen)

function(tv_uac_generate_options target datafile)
  get_filename_component(data ${datafile} ABSOLUTE)
  get_filename_component(stem ${datafile} NAME_WE)
  set(out ${TV_UAC_OPTIONS_GEN_DIR})
  add_custom_command(
    OUTPUT ${out}/${stem}_gen.h ${out}/${stem}_gen.c
    COMMAND Python3::Interpreter ${TV_UAC_OPTGEN} --vocab ${TV_UAC_OPTGEN_VOCAB} --out-dir ${out} ${data}
    DEPENDS ${TV_UAC_OPTGEN} ${TV_UAC_OPTGEN_VOCAB} ${data}
    COMMENT "Generating the option tables of ${stem}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out}/${stem}_gen.c ${out}/${stem}_gen.h)
  # Every class's tables use the same file-scope names.
  set_source_files_properties(${out}/${stem}_gen.c PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_include_directories(${target} PUBLIC ${out})
endfunction()
