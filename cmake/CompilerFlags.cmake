# Warnings, sanitizers and the compiler cache. Never fast-math: the colour maths
# relies on IEEE behaviour.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # Without this sloppiness ccache refuses every file compiled with a precompiled header.
  set(ZUN_CCACHE ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros
      ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${ZUN_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ZUN_CCACHE})
endif()

add_compile_options(-Wall -Wextra -fno-fast-math)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "" FORCE)
endif()

if(ZUN_SANITIZE)
  # Under the sanitizers -O2 and full debug information take twice the compile time of -O1
  # -g1 and buy the tests nothing: -O1 keeps the instrumented code quick enough and -g1 keeps
  # file and line in every report.
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
  # At -O1 GCC no longer tracks the ranges that show a snprintf fits; the optimised builds
  # keep the warning.
  add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Wno-format-truncation>)
  set(ZUN_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer)
  add_compile_options(${ZUN_SANITIZER_FLAGS})
  add_link_options(${ZUN_SANITIZER_FLAGS})
endif()

if(ZUN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZUN_FUZZ needs clang (configure with CC=clang CXX=clang++)")
  endif()
  # Everything is instrumented for coverage; only the fuzz targets link the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# A program records only the shared libraries it uses, so each start loads no more than that
# (the sanitizers' link options turn this off for everything linked after them).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  add_link_options(-Wl,--as-needed)
endif()
