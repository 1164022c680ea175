// The CR2 and DNG reader over a whole file, read both ways: the format only picks which
// directories hold the JPEGs, so every input is worth reading as each. Then the check of the
// file's image data made before LibRaw sees it, which walks a lossy DNG's JPEG tiles, and that
// walk over the whole input.

#include <cstddef>
#include <cstdint>

#include "FuzzCommon.h"
#include "raw/CR2.h"
#include "raw/JpegStructure.h"
#include "raw/TIFF.h"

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
  const bool intact = TIFFRawReader::imageDataInFile(bytes);
  // LibRaw reads a file that starts with a byte order as TIFF: unless it is TIFF to us too, and
  // so walked, it never passes.
  const auto order = bytes.u16(0, true);
  if ((order == 0x4949 || order == 0x4D4D) && !TIFF::make(bytes, 0)) ZUN_FUZZ_CHECK(!intact);
  if (const auto frame = JpegStructure::wellFormed(bytes.data())) {
    ZUN_FUZZ_CHECK(frame->width >= 1 && frame->height >= 1 && frame->components >= 1);
    ZUN_FUZZ_CHECK(frame->width <= 65500 && frame->height <= 65500 && frame->components <= 4);
  }
  return 0;
}
