# One fuzz target over its inputs, as a test (see CMakeLists.txt): the target gets a fresh
# temporary folder (TMPDIR) of its own, so whatever a crash leaves there goes with it, and
# it must finish within CAP seconds and leave that folder empty.
# In: TARGET (the program), SEEDS (its seed folder), REGRESSIONS (its past findings, a folder
# a target may not have), TMP (its temporary folder), CAP (seconds).
cmake_minimum_required(VERSION 3.25)
get_filename_component(name "${TARGET}" NAME)

set(inputs "${SEEDS}")
if(IS_DIRECTORY "${REGRESSIONS}")
  list(APPEND inputs "${REGRESSIONS}")
endif()

file(REMOVE_RECURSE "${TMP}")
file(MAKE_DIRECTORY "${TMP}")
set(ENV{TMPDIR} "${TMP}")
execute_process(COMMAND "${TARGET}" ${inputs} TIMEOUT ${CAP} RESULT_VARIABLE status)
file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE "${TMP}" "${TMP}/*")
file(REMOVE_RECURSE "${TMP}")

if(status MATCHES "timeout")
  message(FATAL_ERROR "${name} ran longer than its cap of ${CAP} seconds; the last \"Running:\" "
    "line above names the input it was on")
elseif(NOT status EQUAL 0)
  message(FATAL_ERROR "${name} failed (${status}); the last \"Running:\" line above names "
    "the input that failed it")
elseif(left)
  message(FATAL_ERROR "${name} left files in its temporary folder: ${left}")
endif()
