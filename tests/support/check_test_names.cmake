# Fails when a CTest name of the build carries a parameter's printed value or a bare index, so
# that every name stays the same from build to build and can be filtered on: a parameterised
# suite names its cases with a name generator.
# Usage: cmake -DBUILD_DIR=<build folder> -P check_test_names.cmake
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${BUILD_DIR} -N
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest -N failed:\n${listing}")
endif()
string(REGEX MATCHALL "Test +#[0-9]+: [^\n]*" tests "${listing}")
set(bad)
foreach(test ${tests})
  string(REGEX REPLACE "^Test +#[0-9]+: " "" name "${test}")
  if(name MATCHES "#|GetParam|TypeParam|/[0-9]+$|/[0-9]+\\.")
    string(APPEND bad "\n  ${name}")
  endif()
endforeach()
if(NOT tests)
  message(FATAL_ERROR "ctest -N listed no tests:\n${listing}")
endif()
if(bad)
  message(FATAL_ERROR "test names that change from build to build or say nothing (give the suite a name generator):${bad}")
endif()
