# Run after each build of a test executable (cmake -P): lists its test cases and writes a CTest
# file with one test per GoogleTest suite. A suite runs in one process, so the start-up of a
# sanitized or emulated binary is paid once per suite instead of once per case.
#
# Variables:
#   TEST_EXECUTABLE  the test program
#   TEST_EMULATOR    runs it when cross-compiled (empty otherwise)
#   TEST_LABEL       label of every test, and the prefix of its name: <label>.<suite>
#   TEST_TIMEOUT     time bound of one suite, in seconds
#   TEST_LONG        suites that wait a minute or more by design, separated by commas; they are
#                    started first so that the rest runs beside them
#   TEST_DIRECTORY   working directory of the tests
#   OUTPUT           the CTest file to write
#
# Test names look like "config.Load" and "app.Cases/StartupOutcome"; the suites' cases are named
# in the output on failure, and `scripts/test-cases` tells what passed and what was skipped.
cmake_minimum_required(VERSION 3.25)

set(listing "${OUTPUT}.listing")
execute_process(
  COMMAND ${TEST_EMULATOR} "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_DIRECTORY}"
  OUTPUT_FILE "${listing}"
  ERROR_VARIABLE errors
  RESULT_VARIABLE status
  # a sanitized or emulated start-up on a busy machine can take seconds
  TIMEOUT 120)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "listing the tests of ${TEST_EXECUTABLE} failed (${status}):\n${errors}")
endif()

# A suite's line is its name and a dot, then for a typed suite a comment ("  # TypeParam = ...");
# the cases below it are indented.
file(STRINGS "${listing}" suite_lines REGEX "^[A-Za-z0-9_/]+\\.( |$)")
file(REMOVE "${listing}")
if(NOT suite_lines)
  message(FATAL_ERROR "${TEST_EXECUTABLE} lists no test suite")
endif()
string(REPLACE "," ";" long_suites "${TEST_LONG}")

set(content "# Written by DiscoverTestSuites.cmake after the build of ${TEST_EXECUTABLE}\n")
foreach(line IN LISTS suite_lines)
  string(REGEX REPLACE "\\..*$" "" suite "${line}")
  set(name "${TEST_LABEL}.${suite}")
  # Without timings from an earlier run CTest starts the costliest first.
  set(cost 1)
  if(suite IN_LIST long_suites)
    set(cost 1000)
  endif()
  string(APPEND content
    "add_test([==[${name}]==] ${TEST_EMULATOR} [==[${TEST_EXECUTABLE}]==] "
    "[==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${TEST_LABEL}]==] "
    "TIMEOUT ${TEST_TIMEOUT} COST ${cost} WORKING_DIRECTORY [==[${TEST_DIRECTORY}]==])\n")
endforeach()
file(WRITE "${OUTPUT}" "${content}")
