// The Canon maker note over a TIFF block laid out as a CR3's CMT3 box: a TIFF header whose
// first directory is the maker note. Applied twice to the same record, so the second pass
// meets the fields the first one set (a focal length, a lens range, a serial).

#include <cstddef>
#include <cstdint>

#include "FuzzCommon.h"
#include "raw/CanonMakerNote.h"
#include "raw/TIFF.h"

using namespace ZunCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes bytes(data, size);
  const auto tiff = TIFF::make(bytes, 0);
  if (!tiff) return 0;
  const auto first = bytes.u32(4, tiff->le());
  if (!first) return 0;

  RawMeta meta;
  CanonMakerNote::apply(*tiff, *first, meta);
  if (meta.af) {
    ZUN_FUZZ_CHECK(meta.af->imageWidth > 0 && meta.af->imageHeight > 0);
    ZUN_FUZZ_CHECK(meta.af->points.size() < 5000);
  }
  zunfuzz::exercise(meta);
  CanonMakerNote::apply(*tiff, *first, meta);
  zunfuzz::exercise(meta);
  return 0;
}
