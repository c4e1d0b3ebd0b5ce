# Turns message_table.tsv (columns code, has_crlf, text) into the C++ rows of the system message
# table. Run as: cmake -DINPUT=<tsv> -DOUTPUT=<cpp> -P message_table_generate.cmake
#
# Each code is 0x and eight upper-case hex digits, in strictly ascending order so the table can
# be searched by halves. has_crlf is "yes" (the text ends in CR LF), "no", or "n/a" (a code that
# deliberately has no text: the row is kept as a record and emits nothing). A '%' in a text
# begins an insert, %1 to %99 (FormatMessage gives such a text back as written only when told to
# ignore inserts); any other '%' is refused rather than left for FormatMessage to misread.
cmake_minimum_required(VERSION 3.25)

function(reject line_number reason)
  # Indented, so CMake prints the line unwrapped.
  message(FATAL_ERROR " ${INPUT}:${line_number}: ${reason}")
endfunction()

file(READ "${INPUT}" content)
set(hex "[0-9A-F]")
set(code_pattern "0x${hex}${hex}${hex}${hex}${hex}${hex}${hex}${hex}")
set(rows "")
set(previous "")
set(line_number 0)
# Walk the lines by hand: a CMake list would split texts at ';' and bracket them at '['.
while(NOT content STREQUAL "")
  string(FIND "${content}" "\n" end)
  if(end EQUAL -1)
    set(line "${content}")
    set(content "")
  else()
    string(SUBSTRING "${content}" 0 ${end} line)
    math(EXPR next "${end} + 1")
    string(SUBSTRING "${content}" ${next} -1 content)
  endif()
  math(EXPR line_number "${line_number} + 1")
  if(line_number EQUAL 1)
    if(NOT line STREQUAL "code\thas_crlf\ttext")
      reject(1 "the first line must be the header: code, has_crlf, text")
    endif()
    continue()
  endif()
  if(NOT line MATCHES "^(${code_pattern})\t(yes|no|n/a)\t([^\t\r]*)$")
    reject(${line_number} "expected: 0xXXXXXXXX <tab> yes|no|n/a <tab> text")
  endif()
  set(code "${CMAKE_MATCH_1}")
  set(crlf "${CMAKE_MATCH_2}")
  set(text "${CMAKE_MATCH_3}")
  if(NOT previous STREQUAL "" AND NOT previous STRLESS code)
    reject(${line_number} "${code} is not above ${previous}")
  endif()
  set(previous "${code}")
  if(crlf STREQUAL "n/a")
    if(NOT text STREQUAL "")
      reject(${line_number} "a row without a message (n/a) has no text")
    endif()
    continue()
  endif()
  if(text STREQUAL "")
    reject(${line_number} "a message row needs its text")
  endif()
  string(REGEX REPLACE "%[1-9][0-9]?" "" without_inserts "${text}")
  if(without_inserts MATCHES "%")
    reject(${line_number} "a '%' in a message text begins an insert, %1 to %99")
  endif()
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  if(crlf STREQUAL "yes")
    string(APPEND text "\\r\\n")
  endif()
  string(APPEND rows "    {${code}u, \"${text}\"},\n")
endwhile()
if(previous STREQUAL "")
  reject(${line_number} "the table has no rows")
endif()

file(WRITE "${OUTPUT}"
  "// Generated from message_table.tsv by message_table_generate.cmake. Do not edit.\n"
  "#include \"message_table.h\"\n\n"
  "namespace innkeep {\n\n"
  "const SystemMessage system_messages[] = {\n${rows}};\n"
  "const size_t system_message_count = sizeof(system_messages) / sizeof(system_messages[0]);\n\n"
  "}  // namespace innkeep\n")
