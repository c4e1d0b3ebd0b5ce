# innkeep_resources(<target> <script.rc> [INCLUDES dirs...] [DEFINES NAME[=VALUE]...])
# Compiles a resource script with tools/rc and links the result into <target>'s resource
# section. Editing the script, a header it includes or a file it embeds rebuilds the target.
# Embedded files are found beside the script, then in INCLUDES (the build folder of generated
# files such as type libraries goes there).
function(innkeep_resources target script)
  cmake_parse_arguments(R "" "" "INCLUDES;DEFINES" ${ARGN})
  get_filename_component(script_path ${script} ABSOLUTE)
  get_filename_component(stem ${script} NAME_WE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.${stem}.rsrc)
  set(flags)
  foreach(dir ${R_INCLUDES})
    get_filename_component(dir ${dir} ABSOLUTE)
    list(APPEND flags -I ${dir})
  endforeach()
  foreach(define ${R_DEFINES})
    list(APPEND flags -D ${define})
  endforeach()
  add_custom_command(
    OUTPUT ${out} ${out}.cpp
    COMMAND rc ${flags} -o ${out} --embed ${out}.cpp --depfile ${out}.d ${script_path}
    DEPENDS rc ${script_path}
    DEPFILE ${out}.d
    COMMENT "Compiling resources ${script}"
    VERBATIM)
  # The section's bytes come in through .incbin, which the compiler's dependency scan cannot see.
  set_source_files_properties(${out}.cpp PROPERTIES GENERATED TRUE OBJECT_DEPENDS ${out})
  target_sources(${target} PRIVATE ${out}.cpp)
endfunction()
