#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "raw/RawMeta.h"

// A broken invariant is a finding like any sanitizer report: print where and abort, so
// libFuzzer saves the input.
#define ZUN_FUZZ_CHECK(cond)                                                        \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace zunfuzz {

// What the rest of the program does with a record read from a file: the lens name,
// the capture time and exposure texts, and the catalog's JSON form, which must read back
// as the same record.
void exercise(const ZunCore::RawMeta& meta);

// A folder of this process's own under the temporary folder, created on first use and removed
// at exit; parallel fuzzing jobs are separate processes and never share one.
const std::filesystem::path& scratch();
// The input written to `name` inside scratch(), for readers that only take a path.
std::filesystem::path scratchFile(const std::string& name, const uint8_t* data, size_t size);

}  // namespace zunfuzz
