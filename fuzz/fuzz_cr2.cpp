// The CR2 and DNG reader over a whole file, read both ways: the format only picks which
// directories hold the JPEGs, so every input is worth reading as each.

#include <cstddef>
#include <cstdint>

#include "FuzzCommon.h"
#include "raw/CR2.h"

using namespace ZunCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes bytes(data, size);
  for (RawFormat format : {RawFormat::cr2, RawFormat::dng}) {
    if (const auto meta = TIFFRawReader::read(bytes, format)) {
      ZUN_FUZZ_CHECK(meta->format == format);
      if (format == RawFormat::dng) ZUN_FUZZ_CHECK(!meta->full);
      zunfuzz::exercise(*meta);
    }
  }
  return 0;
}
