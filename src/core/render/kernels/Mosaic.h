#pragma once

#include <cstddef>
#include <cstdint>

#include "render/device/Texture.h"
#include "render/device/Vector.h"

// The kernels that read the sensor mosaic: `superpixel` bins each 2 × 2 block into one
// half-size camera-RGB pixel when a photo is loaded; `demosaic` interpolates the full-size
// image on demand. Both read samples as the decoder stores them (unsigned 16-bit, rows of
// `rawWidth`), black-subtract and scale each by its own colour's levels without clamping, so
// values below black stay negative and the develop kernel sees the sensor's noise floor.
//
// The colour of a sample is counted from the first active sample (`left`, `top`): the sample
// at active column i, row j has colour cfa[2·(j mod 2) + (i mod 2)] (0 red, 1 green, 2 blue,
// 3 second green).
namespace ZunCore::Kernels {

// The parameters of both kernels (80 bytes; buffer 1 of `superpixel` and `demosaic`).
struct SPParams {
  int32_t rawWidth = 0;  // row length of the mosaic, in samples
  int32_t left = 0;      // first active column
  int32_t top = 0;       // first active row
  int32_t outW = 0;      // output size
  int32_t outH = 0;
  int32_t pad0[3] = {0, 0, 0};
  int32_t cfa[4] = {0, 1, 3, 2};  // top-left, top-right, bottom-left, bottom-right
  float black[4] = {0, 0, 0, 0};  // per colour index
  float white = 1;
  float pad1[3] = {0, 0, 0};
};
static_assert(sizeof(SPParams) == 80);
static_assert(offsetof(SPParams, rawWidth) == 0 && offsetof(SPParams, left) == 4 &&
              offsetof(SPParams, top) == 8 && offsetof(SPParams, outW) == 12 &&
              offsetof(SPParams, outH) == 16 && offsetof(SPParams, cfa) == 32 &&
              offsetof(SPParams, black) == 48 && offsetof(SPParams, white) == 64);

namespace detail {

inline float normalised(const SPParams& p, int c, uint16_t sample) {
  return (float(sample) - p.black[c]) / (p.white - p.black[c]);
}

}  // namespace detail

// One output pixel from the 2 × 2 block whose top-left sample is at (left + 2x, top + 2y):
// red and blue from their samples, green the mean of the block's green samples.
inline void superpixel(const uint16_t* raw, const SPParams& p, Compute::Texture& out,
                       Compute::uint2 gid) {
  if (gid.x >= uint32_t(p.outW) || gid.y >= uint32_t(p.outH)) return;
  const int64_t x = p.left + 2 * int64_t(gid.x);
  const int64_t y = p.top + 2 * int64_t(gid.y);
  const uint16_t* row0 = raw + y * p.rawWidth + x;
  const uint16_t* row1 = row0 + p.rawWidth;
  const uint16_t samples[4] = {row0[0], row0[1], row1[0], row1[1]};
  float r = 0, g = 0, b = 0;
  int greens = 0;
  for (int i = 0; i < 4; ++i) {
    const int c = p.cfa[i] & 3;
    const float n = detail::normalised(p, c, samples[i]);
    if (c == 0) {
      r = n;
    } else if (c == 2) {
      b = n;
    } else {
      g += n;
      ++greens;
    }
  }
  if (greens > 1) g /= float(greens);
  out.write({r, g, b, 1}, gid.x, gid.y);
}

// The index of a neighbour beyond the active area, mirrored about the edge sample (−1 → 1,
// −2 → 2, n → n − 2): only active samples are read, and the mirror keeps each position's
// colour in the pattern, which the stencil's formulas rely on. Repeating the edge sample
// instead gave every full-size render a coloured fringe two pixels wide.
inline int64_t mirrorIndex(int64_t i, int64_t n) {
  if (n < 3) return Compute::clampIndex(i, n);
  if (i < 0) i = -i;
  if (i >= n) i = 2 * (n - 1) - i;
  return Compute::clampIndex(i, n);
}

// Malvar–He–Cutler 5 × 5 linear interpolation at active pixel (i, j), each neighbour scaled
// by the levels of its own colour.
inline void demosaic(const uint16_t* raw, const SPParams& p, Compute::Texture& out,
                     Compute::uint2 gid) {
  if (gid.x >= uint32_t(p.outW) || gid.y >= uint32_t(p.outH)) return;
  const int64_t i = gid.x, j = gid.y;
  // The five columns and rows the stencil reaches, mirrored once; and one reciprocal per
  // colour instead of a division per sample.
  int64_t cols[5], rows[5];
  for (int k = 0; k < 5; ++k) {
    cols[k] = mirrorIndex(i + k - 2, p.outW);
    rows[k] = mirrorIndex(j + k - 2, p.outH);
  }
  float scale[4];
  for (int c = 0; c < 4; ++c) scale[c] = 1.0f / (p.white - p.black[c]);
  auto colour = [&](int a, int b) { return p.cfa[2 * (rows[b] & 1) + (cols[a] & 1)] & 3; };
  auto v = [&](int a, int b) {
    const int c = colour(a, b);
    const uint16_t sample = raw[(p.top + rows[b]) * int64_t(p.rawWidth) + p.left + cols[a]];
    return (float(sample) - p.black[c]) * scale[c];
  };
  // (a, b) = (2, 2) is the centre; a runs along the row.
  const float C = v(2, 2);
  const float n = v(2, 1), s = v(2, 3), w = v(1, 2), e = v(3, 2);
  const float nn = v(2, 0), ss = v(2, 4), ww = v(0, 2), ee = v(4, 2);
  const float diagonals = v(1, 1) + v(3, 1) + v(1, 3) + v(3, 3);
  const int c0 = colour(2, 2);
  float r, g, b;
  if (c0 == 1 || c0 == 3) {
    const float hor = 0.5f * (w + e) + (5 * C - diagonals - (ww + ee) + 0.5f * (nn + ss)) / 8;
    const float ver = 0.5f * (n + s) + (5 * C - diagonals - (nn + ss) + 0.5f * (ww + ee)) / 8;
    g = C;
    // In a red row the horizontal neighbours are red.
    if (colour(3, 2) == 0) {
      r = hor;
      b = ver;
    } else {
      r = ver;
      b = hor;
    }
  } else {
    const float axes2 = nn + ss + ww + ee;
    const float G = (2 * (n + s + w + e) + 4 * C - axes2) / 8;
    const float X = (6 * C + 2 * diagonals - 1.5f * axes2) / 8;
    g = G;
    r = c0 == 0 ? C : X;
    b = c0 == 0 ? X : C;
  }
  out.write({r, g, b, 1}, gid.x, gid.y);
}

}  // namespace ZunCore::Kernels
