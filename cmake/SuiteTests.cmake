# zun_add_suite_tests(TARGET [EXTRA_ARGS arg...] [TEST_FILTER -negative:filter] [PROPERTIES ...])
#
# One CTest test per GoogleTest suite of TARGET, each running the suite's cases in one process.
# A test program under the sanitizers spends about half a second starting and ending (loading
# Qt and OpenCV, the sanitizers' tables, the leak check at exit), which over two thousand cases
# was half of a test run's CPU time; cases of one suite share their set-up anyway.
# The suites are listed after each build of TARGET, as gtest_discover_tests lists cases.
# TEST_FILTER may only leave cases out (a filter starting with "-"); they get tests of their own.
set(ZUN_SUITE_TESTS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/SuiteTestsList.cmake)

function(zun_add_suite_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TEST_FILTER" "EXTRA_ARGS;PROPERTIES")
  if(arg_TEST_FILTER AND NOT arg_TEST_FILTER MATCHES "^-")
    message(FATAL_ERROR "zun_add_suite_tests: TEST_FILTER may only leave cases out")
  endif()
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites")
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS "${base}_tests.cmake"
    COMMAND "${CMAKE_COMMAND}"
      -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
      -D "TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}"
      -D "TEST_EXTRA_ARGS=${arg_EXTRA_ARGS}"
      -D "TEST_FILTER=${arg_TEST_FILTER}"
      -D "TEST_PROPERTIES=${arg_PROPERTIES}"
      -D "CTEST_FILE=${base}_tests.cmake"
      -P "${ZUN_SUITE_TESTS_SCRIPT}"
    VERBATIM)
  file(WRITE "${base}_include.cmake"
    "if(EXISTS \"${base}_tests.cmake\")\n"
    "  include(\"${base}_tests.cmake\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
