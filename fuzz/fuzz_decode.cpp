// The image decoder on outside bytes: embedded camera JPEGs and whole rendered files. The
// codecs themselves are not instrumented; this watches our side (the size checks before any
// allocation, the DCT scale, the CMYK and HEIF copies, the turn). The first byte picks the
// size limit and the orientation, so the decoder sees any JPEG at several scales.

#include <cstddef>
#include <cstdint>

#include "FuzzCommon.h"
#include "raw/ImageDecode.h"

using namespace ZunCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static constexpr int kLimits[4] = {64, 160, 512, 2048};
  const int maxPixel = kLimits[data[0] & 3];
  const int64_t orientation = (data[0] >> 2) & 15;
  const auto image = ImageDecode::cgImage({data + 1, size - 1}, maxPixel, orientation);
  if (!image) return 0;
  ZUN_FUZZ_CHECK(image->width > 0 && image->height > 0);
  ZUN_FUZZ_CHECK(image->width <= maxPixel && image->height <= maxPixel);
  ZUN_FUZZ_CHECK(image->pixels.size() == image->stride * size_t(image->height));
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) ZUN_FUZZ_CHECK(image->pixel(x, y)[3] == 255);
  }
  return 0;
}
