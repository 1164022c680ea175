# Run after a test program is built (see SuiteTests.cmake): lists its GoogleTest suites and
# writes a CTest file with one test per suite.
# In: TEST_EXECUTABLE, TEST_WORKING_DIR, TEST_EXTRA_ARGS, TEST_FILTER, TEST_PROPERTIES, CTEST_FILE.
cmake_minimum_required(VERSION 3.25)
set(filter_args "")
if(TEST_FILTER)
  set(filter_args "--gtest_filter=${TEST_FILTER}")
endif()
execute_process(
  COMMAND "${TEST_EXECUTABLE}" ${TEST_EXTRA_ARGS} --gtest_list_tests ${filter_args}
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${CTEST_FILE}")
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${status}):\n"
    "${listing}\n${listing_errors}")
endif()

# Arguments are written in bracket quotes, which no test name or path of ours contains.
set(args "")
foreach(arg IN LISTS TEST_EXTRA_ARGS)
  string(APPEND args " [==[${arg}]==]")
endforeach()
set(properties "")
foreach(property IN LISTS TEST_PROPERTIES)
  string(APPEND properties " [==[${property}]==]")
endforeach()

set(content "")
set(suites "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # A suite's line starts at the first column ("Suite." or "Prefix/Suite.  # TypeParam = …");
  # its cases are indented below it.
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    if(suite IN_LIST suites)
      continue()
    endif()
    list(APPEND suites "${suite}")
    string(APPEND content
      "add_test([==[${suite}]==] [==[${TEST_EXECUTABLE}]==]${args} "
      "[==[--gtest_filter=${suite}.*${TEST_FILTER}]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY "
      "[==[${TEST_WORKING_DIR}]==]"
      # Every case skipped (a sample file missing outside CI) is a skipped suite: the test
      # mains say so by their exit code (zuntest::suiteExitCode), as a suite whose every case
      # failed prints the same "0 tests" passed.
      " SKIP_RETURN_CODE 77${properties})\n")
  endif()
endforeach()
if(NOT suites)
  message(FATAL_ERROR "${TEST_EXECUTABLE} lists no test")
endif()
file(WRITE "${CTEST_FILE}" "${content}")
