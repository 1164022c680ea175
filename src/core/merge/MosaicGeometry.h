#pragma once

#include <cstdint>

#include "raw/RawImage.h"

namespace ZunCore {

// Whether every sample a reader of the active area can touch lies inside `data`: the merges
// check a mosaic made elsewhere before they read it.
inline bool samplesFit(const RawImage& raw) {
  if (raw.rawWidth <= 0 || raw.rawHeight <= 0 || raw.left < 0 || raw.top < 0 || raw.width < 0 ||
      raw.height < 0) {
    return false;
  }
  // Each term is below 2^63 on its own; the sums are checked against values that are too.
  if (raw.width > raw.rawWidth - raw.left || raw.height > raw.rawHeight - raw.top) return false;
  const uint64_t w = uint64_t(raw.rawWidth), h = uint64_t(raw.rawHeight);
  return w <= uint64_t(INT64_MAX) / h && raw.data.size() >= w * h;
}

// Whether the colour pattern names only red, green, blue and the second green.
inline bool patternValid(const RawImage& raw) {
  for (int c : raw.cfa) {
    if (c < 0 || c > 3) return false;
  }
  return true;
}

}  // namespace ZunCore
