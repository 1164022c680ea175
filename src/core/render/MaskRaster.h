#pragma once

#include <cstdint>
#include <vector>

namespace ZunCore {

// An 8-bit mask of a whole photo in display orientation, one byte per pixel, rows top first
// (255 = fully inside).
struct MaskRaster {
  int64_t width = 0;
  int64_t height = 0;
  std::vector<uint8_t> bytes;

  bool operator==(const MaskRaster&) const = default;
};

}  // namespace ZunCore
