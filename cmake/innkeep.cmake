# Build helpers shared by every folder: warnings, platform layers, tests, fuzz targets.

option(INNKEEP_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
set(INNKEEP_FUZZ_SECONDS 10 CACHE STRING "How long each fuzz target runs under ctest")

# Not the vptr check: an interface proxy's vtable is made at run time from type information
# (the automation marshaler's), so no C++ class describes it, and every call through it would
# be refused as a call on an object of the wrong type.
if(INNKEEP_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
# Nor, under clang, the function-type check: a proxy/stub library's user-marshal table holds each
# user type's routines under the one signature the table declares (a BSTR* taken as a void*).
if(INNKEEP_FUZZ)
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize=vptr,function -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# The project's own code builds warning-free; generated and third-party code does not use this.
# Interfaces have no virtual destructor by design, and C++20 has no trigraphs to warn about.
# g++ 12 reports overlaps inside std::string's own copies at -O2 (-Wrestrict false positives in
# libstdc++), and writes past a region of size 0 when a small vector<uint8_t> grows at -O2
# (-Wstringop-overflow false positives in vector::insert and resize), so those warnings stay off.
function(innkeep_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
    -Wno-missing-field-initializers -Wno-trigraphs)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-restrict -Wno-stringop-overflow)
  endif()
  if(NOT INNKEEP_FUZZ)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# One layer of the platform library: an object library whose objects go into innkeep_platform.
# DEPENDS names lower layers (without the platform_ prefix): every layer whose headers it
# includes, which the layer check holds it to; LIBS are outside libraries.
function(innkeep_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPENDS;LIBS" ${ARGN})
  set(target platform_${name})
  if(NOT L_SOURCES)
    return()  # a layer whose code has not arrived yet
  endif()
  get_property(order GLOBAL PROPERTY INNKEEP_LAYER_ORDER)
  list(FIND order ${name} position)
  foreach(dep ${L_DEPENDS})
    list(FIND order ${dep} dep_position)
    if(dep_position LESS 0 OR NOT dep_position LESS position)
      message(FATAL_ERROR "the layer ${name} depends on ${dep}, which is not below it in platform/layers.txt")
    endif()
  endforeach()
  string(JOIN "," dep_list ${L_DEPENDS})
  set_property(GLOBAL APPEND PROPERTY INNKEEP_LAYER_DEPENDS "${name}=${dep_list}")
  add_library(${target} OBJECT ${L_SOURCES})
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_compile_definitions(${target} PRIVATE INNKEEP_BUILDING_PLATFORM)
  target_link_libraries(${target} PUBLIC platform_headers)
  foreach(dep ${L_DEPENDS})
    target_link_libraries(${target} PUBLIC platform_${dep})
  endforeach()
  if(L_LIBS)
    target_link_libraries(${target} PUBLIC ${L_LIBS})
  endif()
  innkeep_warnings(${target})
  set_property(GLOBAL APPEND PROPERTY INNKEEP_LAYERS ${target})
endfunction()

function(innkeep_target_extras target definitions depends includes)
  if(definitions)
    target_compile_definitions(${target} PRIVATE ${definitions})
  endif()
  if(depends)
    add_dependencies(${target} ${depends})
  endif()
  if(includes)
    target_include_directories(${target} PRIVATE ${includes})
  endif()
endfunction()

# A GoogleTest program registered with CTest, one CTest test per test case, each in its own
# process with its own temporary root (tests/support/test_main.cpp).
# DEFINITIONS are compile definitions (paths of built files, say), DEPENDS targets built first.
function(innkeep_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;DEFINITIONS;DEPENDS;INCLUDES" ${ARGN})
  if(INNKEEP_FUZZ)
    return()
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE innkeep_test_support innkeep_platform GTest::gtest GTest::gmock ${T_LIBS})
  innkeep_target_extras(${name} "${T_DEFINITIONS}" "${T_DEPENDS}" "${T_INCLUDES}")
  innkeep_warnings(${name})
  # A parameterised test is named by its suite's name generator alone: CMake 3.25 appends the
  # parameter's printed value ("# GetParam() = 40-byte object <...>", addresses included) to
  # every name that is not a bare index, which made names change from build to build.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${T_LABELS}"
    DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
endfunction()

# A decoder's fuzz target: SOURCE defines LLVMFuzzerTestOneInput; CORPUS is a folder of seeds.
# Under the fuzz preset it becomes a libFuzzer program run for INNKEEP_FUZZ_SECONDS; in the other
# builds it becomes a replay program that feeds every seed through the same function.
if(NOT TARGET fuzzers)
  add_custom_target(fuzzers)
endif()
function(innkeep_fuzz name)
  cmake_parse_arguments(F "" "SOURCE;CORPUS" "LIBS;DEFINITIONS;DEPENDS" ${ARGN})
  add_executable(${name} ${F_SOURCE})
  add_dependencies(fuzzers ${name})
  target_link_libraries(${name} PRIVATE innkeep_platform ${F_LIBS})
  innkeep_target_extras(${name} "${F_DEFINITIONS}" "${F_DEPENDS}" "")
  innkeep_warnings(${name})
  if(INNKEEP_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(work ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
    add_test(NAME ${name}
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
        $<TARGET_FILE:${name}> -max_total_time=${INNKEEP_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
        ${work} ${F_CORPUS})
    set_tests_properties(${name} PROPERTIES LABELS fuzz FIXTURES_REQUIRED ${name}_corpus)
    add_test(NAME ${name}_corpus COMMAND ${CMAKE_COMMAND} -E make_directory ${work})
    set_tests_properties(${name}_corpus PROPERTIES FIXTURES_SETUP ${name}_corpus LABELS fuzz)
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/fuzz_replay.cpp)
    add_test(NAME ${name} COMMAND ${name} ${F_CORPUS})
    set_tests_properties(${name} PROPERTIES LABELS "unit;fuzz-replay")
  endif()
endfunction()

# A command-line tool of the platform (reg, rc, idl, regsvr, desktop, ...). Every tool answers its
# command line alike (tools/support/tool_usage.h); INNKEEP_TOOLS lists them for the test of that.
function(innkeep_tool name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE innkeep_platform tools_support ${T_LIBS})
  innkeep_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY INNKEEP_TOOLS ${name})
endfunction()

include(resources)
include(idl)
include(component)
