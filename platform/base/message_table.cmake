# The system message table's rows are data (message_table.tsv), turned into C++ at build time.
# Sets message_table_source to the generated file for the base layer.
set(message_table_source ${CMAKE_CURRENT_BINARY_DIR}/message_table_data.cpp)
add_custom_command(
  OUTPUT ${message_table_source}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/message_table.tsv
          -DOUTPUT=${message_table_source} -P ${CMAKE_CURRENT_SOURCE_DIR}/message_table_generate.cmake
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/message_table.tsv ${CMAKE_CURRENT_SOURCE_DIR}/message_table_generate.cmake
  COMMENT "Generating the system message table"
  VERBATIM)
set_source_files_properties(${message_table_source} PROPERTIES INCLUDE_DIRECTORIES ${CMAKE_CURRENT_SOURCE_DIR})
