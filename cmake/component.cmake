# What every deliverable the frame houses shares: the frame and its contracts (whose headers are
# generated first) linked in, its resources in its resource section, the house warnings.
function(innkeep_housed name resources)
  target_link_libraries(${name} PRIVATE innkeep_frame ${ARGN})
  if(resources)
    innkeep_resources(${name} ${resources} INCLUDES ${CMAKE_BINARY_DIR}/bin)
  endif()
  innkeep_warnings(${name})
endfunction()

# innkeep_component(<Name> SOURCES ... [CONTRACTS <idl targets>] [RESOURCES <script.rc>])
# An in-process server deliverable: build/bin/<Name>.so, housed by the frame, exporting only its
# entry points, its own references bound inside itself (so two components' copies of the frame
# never meet), with its resources linked into its resource section.
set(INNKEEP_COMPONENT_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/component_exports.map)

function(innkeep_component name)
  cmake_parse_arguments(C "" "RESOURCES" "SOURCES;CONTRACTS" ${ARGN})
  add_library(${name} MODULE ${C_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic -Wl,--version-script=${INNKEEP_COMPONENT_EXPORTS})
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${INNKEEP_COMPONENT_EXPORTS})
  if(NOT INNKEEP_FUZZ)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  innkeep_housed(${name} "${C_RESOURCES}" ${C_CONTRACTS})
endfunction()

# innkeep_program(<Name> SOURCES ... [CONTRACTS <idl targets>] [RESOURCES <script.rc>])
# A local-server program deliverable: build/bin/<Name>, housed by the frame's program half, with
# its resources (type library, registry scripts) linked into its resource section.
function(innkeep_program name)
  cmake_parse_arguments(P "" "RESOURCES" "SOURCES;CONTRACTS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  innkeep_housed(${name} "${P_RESOURCES}" ${P_CONTRACTS})
endfunction()
