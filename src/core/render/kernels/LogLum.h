#pragma once

#include <cmath>
#include <cstdint>

#include "render/device/Sampler.h"
#include "render/device/Texture.h"
#include "render/device/Vector.h"

// The kernels behind the blurred log-luminance images that the local tone tools compare a
// pixel with: `loglum` takes the camera image's log2 luminance at a smaller size, `blur1d`
// is one direction of a Gaussian, `bilat2d` an edge-preserving (bilateral) blur that reads
// every other pixel. Luminance is 0.25 R + 0.6 G + 0.15 B of the unbalanced camera RGB.
namespace ZunCore::Kernels {

// The widest reach any blur kernel takes, whatever sigma it is given: a bound on the work of
// one thread. The engine's largest is 20.
constexpr int kMaxBlurRadius = 255;

inline float cameraLuminance(Compute::float4 c) {
  return 0.25f * c.x + 0.6f * c.y + 0.15f * c.z;
}

// texture 0 the camera image, texture 1 the output, sampler 0 linear and clamped.
inline void loglum(const Compute::Texture& src, Compute::Texture& out, const Compute::Sampler& s,
                   Compute::uint2 gid) {
  const uint32_t w = out.width(), h = out.height();
  if (gid.x >= w || gid.y >= h) return;
  const Compute::float4 c = sample(
      src, s, Compute::float2{(float(gid.x) + 0.5f) / float(w), (float(gid.y) + 0.5f) / float(h)});
  const float l = std::fmax(cameraLuminance(c), 0.00001f);
  out.write({std::log2(l), 0, 0, 1}, gid.x, gid.y);
}

namespace detail {

// ceil(k·sigma) as a loop bound: 0 for a sigma that is not positive (or NaN), at most
// kMaxBlurRadius.
inline int blurRadius(float sigma, float k) {
  if (!(sigma > 0)) return 0;
  return int(std::fmin(std::ceil(k * sigma), float(kMaxBlurRadius)));
}

}  // namespace detail

// params: (sigma in pixels, direction: below 0.5 horizontal, else vertical). Weights
// exp(−k² / 2σ²) over k = −⌈3σ⌉…⌈3σ⌉, coordinates clamped; a sigma of 0 copies.
inline void blur1d(const Compute::Texture& src, Compute::Texture& out, Compute::float2 params,
                   Compute::uint2 gid) {
  const uint32_t w = out.width(), h = out.height();
  if (gid.x >= w || gid.y >= h) return;
  const float sigma = params.x;
  const bool vertical = params.y >= 0.5f;
  const int r = detail::blurRadius(sigma, 3);
  if (r == 0) {
    out.write(src.read(gid.x, gid.y), gid.x, gid.y);
    return;
  }
  auto at = [&](int k) {
    const int64_t x = vertical ? gid.x : Compute::clampIndex(int64_t(gid.x) + k, src.width());
    const int64_t y = vertical ? Compute::clampIndex(int64_t(gid.y) + k, src.height()) : gid.y;
    return src.read(uint32_t(x), uint32_t(y)).x;
  };
  // exp(−k²a) by recurrence: each weight is the last times q, and q shrinks by exp(−2a); two
  // exponentials per pixel instead of one per tap.
  const float a = 0.5f / (sigma * sigma);
  const float c = std::exp(-2 * a);
  float q = std::exp(-a), wk = 1;
  float sum = at(0), weights = 1;
  for (int k = 1; k <= r; ++k) {
    wk *= q;
    q *= c;
    sum += wk * (at(-k) + at(k));
    weights += 2 * wk;
  }
  out.write({sum / weights, 0, 0, 1}, gid.x, gid.y);
}

// params: (spatial sigma in pixels, range sigma in log2 units). Offsets −r…r in steps of 2
// on both axes with r = ⌈2σ⌉, coordinates clamped; weight exp(−(dx² + dy²)/2σ² − d²/2ρ²)
// with d the difference from the centre value.
inline void bilat2d(const Compute::Texture& src, Compute::Texture& out, Compute::float2 params,
                    Compute::uint2 gid) {
  const uint32_t w = out.width(), h = out.height();
  if (gid.x >= w || gid.y >= h) return;
  const float sigma = params.x, range = params.y;
  const float centre = src.read(gid.x, gid.y).x;
  const int r = detail::blurRadius(sigma, 2);
  if (r == 0 || !(range > 0)) {
    out.write({centre, 0, 0, 1}, gid.x, gid.y);
    return;
  }
  // The spatial weight is a product of one factor per axis; the offsets −r, −r + 2, … r are
  // the same on both.
  const float ks = -0.5f / (sigma * sigma), kr = -0.5f / (range * range);
  float axis[kMaxBlurRadius + 1];
  for (int i = 0, d = -r; d <= r; ++i, d += 2) axis[i] = std::exp(float(d * d) * ks);
  float sum = 0, weights = 0;
  for (int iy = 0, dy = -r; dy <= r; ++iy, dy += 2) {
    const uint32_t y = uint32_t(Compute::clampIndex(int64_t(gid.y) + dy, src.height()));
    for (int ix = 0, dx = -r; dx <= r; ++ix, dx += 2) {
      const uint32_t x = uint32_t(Compute::clampIndex(int64_t(gid.x) + dx, src.width()));
      const float v = src.read(x, y).x;
      const float d = v - centre;
      const float wk = axis[ix] * axis[iy] * std::exp(d * d * kr);
      sum += v * wk;
      weights += wk;
    }
  }
  out.write({weights > 0 ? sum / weights : centre, 0, 0, 1}, gid.x, gid.y);
}

}  // namespace ZunCore::Kernels
