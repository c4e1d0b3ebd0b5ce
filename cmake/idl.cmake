# innkeep_idl(<name> <file.idl> [TLB <file.tlb>] [IMPORTS <names>...])
#
# Compiles an interface-definition file with tools/idl into
#   ${CMAKE_BINARY_DIR}/contracts/include/<stem>.h   (interfaces, IIDs, CLSIDs, LIBID)
#   ${CMAKE_BINARY_DIR}/bin/<file.tlb>                (when TLB is given: the file's library)
# and makes <name> an INTERFACE library that exposes the header folder. IMPORTS names other
# innkeep_idl targets whose header this file imports or whose library it importlib's, so they
# are built first; imported definition files are tracked through a depfile.
function(innkeep_idl name source)
  cmake_parse_arguments(I "" "TLB" "IMPORTS" ${ARGN})
  get_filename_component(input ${source} ABSOLUTE)
  get_filename_component(stem ${source} NAME_WE)
  set(include_dir ${CMAKE_BINARY_DIR}/contracts/include)
  set(header ${include_dir}/${stem}.h)
  set(outputs ${header})
  set(arguments --header ${header})
  if(I_TLB)
    set(tlb ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${I_TLB})
    list(APPEND outputs ${tlb})
    list(APPEND arguments --tlb ${tlb})
  endif()
  set(imported_outputs)
  foreach(import ${I_IMPORTS})
    get_target_property(more ${import} INNKEEP_IDL_OUTPUTS)
    list(APPEND imported_outputs ${more})
  endforeach()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND idl -I ${CMAKE_CURRENT_SOURCE_DIR} -L ${CMAKE_RUNTIME_OUTPUT_DIRECTORY} ${arguments}
            --depfile ${CMAKE_CURRENT_BINARY_DIR}/${name}.d ${input}
    DEPENDS idl ${input} ${imported_outputs}
    DEPFILE ${CMAKE_CURRENT_BINARY_DIR}/${name}.d
    COMMENT "Compiling ${source}"
    VERBATIM)
  add_custom_target(${name}_generate ALL DEPENDS ${outputs})
  foreach(import ${I_IMPORTS})
    add_dependencies(${name}_generate ${import}_generate)
  endforeach()
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE ${include_dir})
  target_link_libraries(${name} INTERFACE platform_headers ${I_IMPORTS})
  add_dependencies(${name} ${name}_generate)
  set_target_properties(${name} PROPERTIES INNKEEP_IDL_OUTPUTS "${outputs}" INNKEEP_IDL_HEADER ${header})
  if(I_TLB)
    set_target_properties(${name} PROPERTIES INNKEEP_IDL_TLB ${tlb})
  endif()
endfunction()
