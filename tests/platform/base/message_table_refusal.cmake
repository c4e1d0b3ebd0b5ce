# Runs the message table's generator on a malformed file: it must fail, name the line and the
# reason, and write nothing. Run as: cmake -DGENERATOR=<script> -DINPUT=<tsv> -DOUTPUT=<cpp>
# -DEXPECTED=<regex> -P message_table_refusal.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE "${OUTPUT}")
execute_process(COMMAND "${CMAKE_COMMAND}" -DINPUT=${INPUT} -DOUTPUT=${OUTPUT} -P "${GENERATOR}"
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(result EQUAL 0)
  message(FATAL_ERROR "the generator accepted ${INPUT}")
endif()
if(NOT "${out}${err}" MATCHES "${EXPECTED}")
  message(FATAL_ERROR "the generator's message does not match '${EXPECTED}':\n${out}${err}")
endif()
if(EXISTS "${OUTPUT}")
  message(FATAL_ERROR "the generator wrote ${OUTPUT} for a file it refused")
endif()
