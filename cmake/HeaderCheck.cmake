# Every header must compile on its own: a file that includes only it, built for each header of
# a folder, so a header that leans on what another header or a precompiled header happened to
# bring in breaks here and not in someone's build without the unity files. The files are only
# parsed and checked (-fsyntax-only, through syntax-only.sh): no code, no sanitizers, no
# precompiled header (it would bring in what the header forgot), and nothing links them.

# zun_check_headers(NAME FOLDER LIBRARIES... [EXCLUDE file...])
# One target NAME holding a file per header under FOLDER (recursively), built against the
# usage requirements (include folders, definitions) of LIBRARIES; headers whose path relative to
# FOLDER is given after EXCLUDE are left out.
function(zun_check_headers name folder)
  cmake_parse_arguments(PARSE_ARGV 2 check "" "" "EXCLUDE")
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${folder} ${folder}/*.h)
  list(SORT headers)
  set(sources "")
  foreach(header IN LISTS headers)
    if(header IN_LIST check_EXCLUDE)
      continue()
    endif()
    set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}/${header}.cpp)
    # Written only when its text changes, so configuring again rebuilds nothing.
    file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${folder}/${header}\"\n")
    list(APPEND sources ${source})
  endforeach()
  add_library(${name} OBJECT ${sources})
  target_link_libraries(${name} PRIVATE ${check_UNPARSED_ARGUMENTS})
  # The folder's own options (warnings, sanitizers) replaced: the check needs the warnings only.
  # A parse alone is not cached, and needs no cache: only a changed header parses again.
  set_target_properties(${name} PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra"
    CXX_COMPILER_LAUNCHER ${CMAKE_SOURCE_DIR}/cmake/syntax-only.sh AUTOMOC OFF UNITY_BUILD OFF)
endfunction()
