#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "raw/RawImage.h"
#include "render/device/Texture.h"

namespace zuntest {

// The geometry and levels of a synthetic mosaic. The colour matrix and multipliers are a
// Canon EOS 30D's, so the colour maths sees a real camera.
struct MosaicShape {
  int64_t rawWidth = 0;
  int64_t rawHeight = 0;
  int64_t left = 0;
  int64_t top = 0;
  int64_t width = 0;
  int64_t height = 0;
  std::array<int, 4> cfa{0, 1, 3, 2};
  std::array<float, 4> black{0, 0, 0, 0};
  float white = 4096;
  std::array<float, 4> camMul{2226, 1024, 1485, 1024};
};

// Active size w × h with a margin of `margin` samples on every side.
inline MosaicShape framed(int64_t w, int64_t h, int64_t left = 0, int64_t top = 0,
                          int64_t margin = 0) {
  MosaicShape s;
  s.left = left;
  s.top = top;
  s.width = w;
  s.height = h;
  s.rawWidth = left + w + margin;
  s.rawHeight = top + h + margin;
  return s;
}

// Every active sample is value(colour, x, y) with x, y frame coordinates; the margins hold
// `marginValue`, which a correct kernel never reads.
inline std::shared_ptr<ZunCore::RawImage> mosaic(
    const MosaicShape& s, const std::function<uint16_t(int colour, int64_t x, int64_t y)>& value,
    uint16_t marginValue = 65535) {
  auto raw = std::make_shared<ZunCore::RawImage>();
  raw->rawWidth = s.rawWidth;
  raw->rawHeight = s.rawHeight;
  raw->left = s.left;
  raw->top = s.top;
  raw->width = s.width;
  raw->height = s.height;
  raw->cfa = s.cfa;
  raw->black = s.black;
  raw->white = s.white;
  raw->camMul = s.camMul;
  raw->camXYZ = {
      {{0.6257f, -0.0303f, -0.1000f}, {-0.7880f, 1.5621f, 0.2396f}, {-0.1714f, 0.1904f, 0.7046f}}};
  raw->model = "EOS 30D";
  raw->data.assign(size_t(s.rawWidth * s.rawHeight), marginValue);
  for (int64_t y = s.top; y < s.top + s.height; ++y) {
    for (int64_t x = s.left; x < s.left + s.width; ++x) {
      raw->data[size_t(y * s.rawWidth + x)] = value(raw->colorAt(x, y), x, y);
    }
  }
  return raw;
}

// The sample that reads as `normalised` under the colour's black level and the white level.
inline uint16_t sampleFor(const MosaicShape& s, int colour, float normalised) {
  return uint16_t(std::lround(s.black[colour] + normalised * (s.white - s.black[colour])));
}

// One colour per colour index (red, green, blue, second green), the same everywhere.
inline std::shared_ptr<ZunCore::RawImage> flatMosaic(const MosaicShape& s,
                                                     const std::array<float, 4>& normalised) {
  return mosaic(s, [&](int c, int64_t, int64_t) { return sampleFor(s, c, normalised[c]); });
}

// Level 0 of a 2D texture, row by row.
inline std::vector<ZunCore::Compute::float4> texels(const ZunCore::Compute::Texture& t) {
  std::vector<ZunCore::Compute::float4> out;
  out.reserve(size_t(t.width()) * t.height());
  for (uint32_t y = 0; y < t.height(); ++y) {
    for (uint32_t x = 0; x < t.width(); ++x) out.push_back(t.read(x, y));
  }
  return out;
}

}  // namespace zuntest
