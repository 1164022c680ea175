# Under ZUN_UNITY_BUILD (test.sh) the sanitized build compiles a few files at a time as one: the
# templates they share (the standard library's, Qt's, JSON's) are then instantiated and
# instrumented once per batch instead of once per file, which is most of a file's compile time
# under the sanitizers. Every header is still parsed on its own by the header check.

# zun_src_unity(TARGET [FILE...])
# TARGET's files in batches of eight; the FILEs listed stay on their own (a vector kernel
# includes itself once per instruction set; a file whose local helper shares a name with another
# file's would clash, or worse, overload it). The test rooms have their own grouping
# (tests/CMakeLists.txt).
function(zun_src_unity target)
  if(ZUN_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    if(ARGN)
      set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
endfunction()
