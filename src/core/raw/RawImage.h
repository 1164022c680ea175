#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "raw/RawMeta.h"

namespace ZunCore {

// One decoded photo: the undemosaiced sensor mosaic as 16-bit samples, with what the
// develop pipeline and the merges need to read it. Shared between its users (hold it in a
// std::shared_ptr); all fields but `black` and `isRendered` are fixed once it is made.
//
// Colour codes: 0 red, 1 green, 2 blue, 3 second green. The pattern is counted from the
// first active sample (`left`, `top`), as LibRaw defines its filter word: the sample at
// column x, row y of the whole frame has colour cfa[((y - top) & 1) * 2 + ((x - left) & 1)].
// Counting from the frame's corner instead would swap colours whenever a margin is odd.
struct RawImage {
  int64_t rawWidth = 0;
  int64_t rawHeight = 0;
  int64_t left = 0;
  int64_t top = 0;
  int64_t width = 0;
  int64_t height = 0;
  std::vector<uint16_t> data;  // the whole frame, rawWidth × rawHeight, row by row
  std::array<float, 4> black{};
  float white = 0;
  std::array<float, 4> camMul{};
  std::array<std::array<float, 3>, 3> camXYZ{};  // XYZ to camera colour
  std::array<int, 4> cfa{0, 1, 1, 2};
  int flip = 0;  // LibRaw's code: 3 half turn, 5 counter-clockwise, 6 clockwise
  std::string model;
  bool isRendered = false;
  // Laid out from RGB pixels, each 2×2 block repeating one pixel (a rendered file, or a linear
  // DNG that has no mosaic left): not what a sensor recorded.
  bool fromPixels = false;

  int colorAt(int64_t x, int64_t y) const { return cfa[((y - top) & 1) * 2 + ((x - left) & 1)]; }

  // The EXIF orientation of `flip`: 3 → 3, 5 → 8, 6 → 6, anything else → 1.
  int64_t orientation() const;
  // An empty metadata record carrying only the camera model.
  RawMeta metaPlaceholder() const;
  // Mean camera RGB (greens pooled) of the active samples within ±2·radius of the point
  // (u, v) of the active area, each black-subtracted and scaled to its white.
  std::array<float, 3> cameraRGB(double u, double v, int radius) const;
};

}  // namespace ZunCore
