/*
 * Translates a frame's flip code to EXIF and averages a patch of its mosaic into one camera
 * colour, without demosaicing.
 */
#include "raw/RawImage.h"

#include <algorithm>

namespace ZunCore {

int64_t RawImage::orientation() const {
  switch (flip) {
    case 3: return 3;
    case 5: return 8;
    case 6: return 6;
    default: return 1;
  }
}

RawMeta RawImage::metaPlaceholder() const {
  RawMeta m;
  m.model = model;
  return m;
}

std::array<float, 3> RawImage::cameraRGB(double u, double v, int radius) const {
  const int64_t cx = left + static_cast<int64_t>(u * static_cast<double>(width));
  const int64_t cy = top + static_cast<int64_t>(v * static_cast<double>(height));
  // Doubled to count in 2×2 colour blocks: radius 1 spans 5 × 5 samples before the clamp to the
  // active area, which also keeps the masked margins out.
  const int64_t r = 2 * static_cast<int64_t>(radius);
  const int64_t x0 = std::max(cx - r, left), x1 = std::min(cx + r, left + width - 1);
  const int64_t y0 = std::max(cy - r, top), y1 = std::min(cy + r, top + height - 1);
  double sum[4] = {0, 0, 0, 0};
  int64_t count[4] = {0, 0, 0, 0};
  for (int64_t y = y0; y <= y1; ++y) {
    for (int64_t x = x0; x <= x1; ++x) {
      const int c = colorAt(x, y);
      const float range = white - black[c];
      sum[c] += (data[static_cast<size_t>(y * rawWidth + x)] - black[c]) / range;
      ++count[c];
    }
  }
  // A colour with no sample in the window, as happens with radius 0, comes out as 0 instead of a
  // division by zero.
  const float red = count[0] ? float(sum[0] / count[0]) : 0;
  const float blue = count[2] ? float(sum[2] / count[2]) : 0;
  const float green = float((sum[1] + sum[3]) / std::max<int64_t>(count[1] + count[3], 1));
  return {red, green, blue};
}

}  // namespace ZunCore
