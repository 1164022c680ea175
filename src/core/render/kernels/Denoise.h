#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "render/device/Texture.h"
#include "render/device/Vector.h"

// `denoise`: a bilateral filter on luminance and a Gaussian on colour, on a linear camera-RGB
// image. Luminance is 0.25 R + 0.6 G + 0.15 B; colour is what is left of a pixel after its
// luminance is taken from every channel, so smoothing it leaves brightness alone.
namespace ZunCore::Kernels {

// buffer 0 of `denoise` (16 bytes).
struct DenoiseParams {
  float sigmaL = 0;    // range sigma of the luminance filter, linear camera units
  float chroma = 0;    // 0…1: how far colour moves to its smoothed value
  int32_t radius = 3;  // pixels
  int32_t pad = 0;
};
static_assert(sizeof(DenoiseParams) == 16);
static_assert(offsetof(DenoiseParams, sigmaL) == 0 && offsetof(DenoiseParams, chroma) == 4 &&
              offsetof(DenoiseParams, radius) == 8 && offsetof(DenoiseParams, pad) == 12);

// The largest radius a thread accepts (the engine uses 3 and 4).
constexpr int kMaxDenoiseRadius = 8;

// texture 0 the source, texture 1 the output (the source's size).
inline void denoise(const Compute::Texture& src, Compute::Texture& out, const DenoiseParams& p,
                    Compute::uint2 gid) {
  const uint32_t w = src.width(), h = src.height();
  if (gid.x >= w || gid.y >= h) return;
  auto lum = [](Compute::float4 c) { return 0.25f * c.x + 0.6f * c.y + 0.15f * c.z; };
  const Compute::float4 c0 = src.read(gid.x, gid.y);
  const float l0 = lum(c0);
  const int r = p.radius < 1 ? 1 : (p.radius > kMaxDenoiseRadius ? kMaxDenoiseRadius : p.radius);
  // exp(−(dx² + dy²)/r²) = exp(−dx²/r²)·exp(−dy²/r²): one exponential per offset, not per tap.
  float spatial[2 * kMaxDenoiseRadius + 1];
  for (int k = -r; k <= r; ++k) spatial[k + r] = std::exp(-float(k * k) / float(r * r));
  const float kr = p.sigmaL > 0 ? -0.5f / (p.sigmaL * p.sigmaL) : -INFINITY;
  float sumL = 0, sumW = 0, sumS = 0;
  float sumR = 0, sumG = 0, sumB = 0;
  for (int dy = -r; dy <= r; ++dy) {
    const uint32_t y = uint32_t(Compute::clampIndex(int64_t(gid.y) + dy, h));
    for (int dx = -r; dx <= r; ++dx) {
      const uint32_t x = uint32_t(Compute::clampIndex(int64_t(gid.x) + dx, w));
      const Compute::float4 c = src.read(x, y);
      const float l = lum(c);
      const float ws = spatial[dx + r] * spatial[dy + r];
      const float d = l - l0;
      // With no range sigma only equal luminances weigh (exp(−∞) = 0, exp(−0·∞) avoided).
      const float wr = d == 0 ? 1.0f : std::exp(d * d * kr);
      sumL += l * ws * wr;
      sumW += ws * wr;
      sumR += (c.x - l) * ws;
      sumG += (c.y - l) * ws;
      sumB += (c.z - l) * ws;
      sumS += ws;
    }
  }
  const float ld = sumW > 0 ? sumL / sumW : l0;
  float cr = c0.x - l0, cg = c0.y - l0, cb = c0.z - l0;
  if (sumS > 0) {
    cr = Compute::mix(cr, sumR / sumS, p.chroma);
    cg = Compute::mix(cg, sumG / sumS, p.chroma);
    cb = Compute::mix(cb, sumB / sumS, p.chroma);
  }
  const float l = p.sigmaL > 0.00002f ? ld : l0;
  out.write({l + cr, l + cg, l + cb, 1}, gid.x, gid.y);
}

// Whether `denoise` keeps every pixel's luminance as it is (no range sigma worth filtering
// with): then only colour is smoothed, by a Gaussian whose weight exp(−dx²/r²)·exp(−dy²/r²)
// and clamped edges split by axis, and `denoiseColourRows` followed by
// `denoiseColourColumns` give its result in 2 (2r + 1) taps a pixel instead of (2r + 1)²
// taps and as many exponentials. The sums are taken in another order, so the two agree to
// float rounding before the output's half floats round.
inline bool denoiseKeepsLuminance(const DenoiseParams& p) {
  return !(p.sigmaL > 0.00002f);
}

// The 1D weights of the separable passes, made once per dispatch (a constant buffer on a GPU).
struct DenoiseTaps {
  int32_t radius = 1;
  float sum = 0;
  float weight[2 * kMaxDenoiseRadius + 1] = {};
};

inline DenoiseTaps denoiseTaps(const DenoiseParams& p) {
  DenoiseTaps t;
  const int r = p.radius < 1 ? 1 : (p.radius > kMaxDenoiseRadius ? kMaxDenoiseRadius : p.radius);
  t.radius = r;
  for (int k = -r; k <= r; ++k) {
    t.weight[k + r] = std::exp(-float(k * k) / float(r * r));
    t.sum += t.weight[k + r];
  }
  return t;
}

namespace detail {

// The two passes over texel accessors: read(x, y) of the source, readBand(x, j) and
// writeBand(value, x, j) of the band, write(value, x, y) of the output.
template <class Read, class WriteBand>
ZUN_FORCE_INLINE void colourRows(Read read, WriteBand writeBand, uint32_t w, const DenoiseTaps& t,
                                 uint32_t y, Compute::uint2 gid) {
  const int r = t.radius;
  float sumR = 0, sumG = 0, sumB = 0;
  for (int dx = -r; dx <= r; ++dx) {
    const uint32_t x = uint32_t(Compute::clampIndex(int64_t(gid.x) + dx, w));
    const Compute::float4 c = read(x, y);
    const float l = 0.25f * c.x + 0.6f * c.y + 0.15f * c.z;
    const float ws = t.weight[dx + r];
    sumR += (c.x - l) * ws;
    sumG += (c.y - l) * ws;
    sumB += (c.z - l) * ws;
  }
  writeBand(Compute::float4{sumR / t.sum, sumG / t.sum, sumB / t.sum, 0}, gid.x, gid.y);
}

template <class Read, class ReadBand, class Write>
ZUN_FORCE_INLINE void colourColumns(Read read, ReadBand readBand, Write write, const DenoiseTaps& t,
                                    float chroma, uint32_t y, Compute::uint2 gid) {
  const int r = t.radius;
  float sumR = 0, sumG = 0, sumB = 0;
  for (int dy = 0; dy <= 2 * r; ++dy) {
    const Compute::float4 c = readBand(gid.x, gid.y + uint32_t(dy));
    const float ws = t.weight[dy];
    sumR += c.x * ws;
    sumG += c.y * ws;
    sumB += c.z * ws;
  }
  const Compute::float4 c0 = read(gid.x, y);
  const float l0 = 0.25f * c0.x + 0.6f * c0.y + 0.15f * c0.z;
  const float cr = Compute::mix(c0.x - l0, sumR / t.sum, chroma);
  const float cg = Compute::mix(c0.y - l0, sumG / t.sum, chroma);
  const float cb = Compute::mix(c0.z - l0, sumB / t.sum, chroma);
  write(Compute::float4{l0 + cr, l0 + cg, l0 + cb, 1}, gid.x, y);
}

// The engine's images are rgba16Float and its band rgba32Float: those are read and written
// with the format fixed; anything else goes through the texture's format switch.
constexpr auto kImage = Compute::PixelFormat::rgba16Float;
constexpr auto kBand = Compute::PixelFormat::rgba32Float;

}  // namespace detail

// The passes work on a band of the image at a time, so the float image between them is a band
// (a few megabytes) and not a second copy of a 45-megapixel photo.
//
// Pass 1 of 2. texture 0 the source, texture 1 a float band as wide as the source: its row j
// gets the colour (camera RGB less luminance) of source row `top` + j, clamped to the image,
// averaged along the row, in x, y, z.
inline void denoiseColourRows(const Compute::Texture& src, Compute::Texture& rows,
                              const DenoiseTaps& t, int64_t top, Compute::uint2 gid) {
  const uint32_t w = src.width(), h = src.height();
  if (gid.x >= w || gid.y >= rows.height()) return;
  const uint32_t y = uint32_t(Compute::clampIndex(top + gid.y, h));
  if (src.pixelFormat() == detail::kImage && rows.pixelFormat() == detail::kBand) {
    return detail::colourRows(
        [&](uint32_t x, uint32_t yy) { return src.fetch<detail::kImage>(x, yy); },
        [&](Compute::float4 v, uint32_t x, uint32_t j) { rows.store<detail::kBand>(v, x, j); }, w,
        t, y, gid);
  }
  detail::colourRows([&](uint32_t x, uint32_t yy) { return src.read(x, yy); },
                     [&](Compute::float4 v, uint32_t x, uint32_t j) { rows.write(v, x, j); }, w, t,
                     y, gid);
}

// Pass 2 of 2. texture 0 the source, texture 1 the band of pass 1 made with `top` = y0 − r,
// texture 2 the output: for output row y0 + gid.y, the row averages averaged down the column,
// mixed into the pixel's own colour by `chroma`, on the pixel's own luminance.
inline void denoiseColourColumns(const Compute::Texture& src, const Compute::Texture& rows,
                                 Compute::Texture& out, const DenoiseTaps& t, float chroma,
                                 uint32_t y0, Compute::uint2 gid) {
  const uint32_t w = src.width(), h = src.height();
  const uint32_t y = y0 + gid.y;
  const int r = t.radius;
  if (gid.x >= w || y >= h || gid.y + 2 * uint32_t(r) >= rows.height()) return;
  if (src.pixelFormat() == detail::kImage && out.pixelFormat() == detail::kImage &&
      rows.pixelFormat() == detail::kBand) {
    return detail::colourColumns(
        [&](uint32_t x, uint32_t yy) { return src.fetch<detail::kImage>(x, yy); },
        [&](uint32_t x, uint32_t j) { return rows.fetch<detail::kBand>(x, j); },
        [&](Compute::float4 v, uint32_t x, uint32_t yy) { out.store<detail::kImage>(v, x, yy); }, t,
        chroma, y, gid);
  }
  detail::colourColumns([&](uint32_t x, uint32_t yy) { return src.read(x, yy); },
                        [&](uint32_t x, uint32_t j) { return rows.read(x, j); },
                        [&](Compute::float4 v, uint32_t x, uint32_t yy) { out.write(v, x, yy); }, t,
                        chroma, y, gid);
}

}  // namespace ZunCore::Kernels
