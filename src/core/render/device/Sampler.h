#pragma once

#include <cmath>
#include <cstdint>

#include "render/device/Texture.h"
#include "render/device/Vector.h"

// Samplers with a GPU's semantics. With normalised coordinates texel i of a level n texels
// wide has its centre at (i + 0.5) / n; with pixel coordinates at i + 0.5. Nearest filtering
// takes the texel the coordinate falls in; linear filtering weighs the two texels whose
// centres surround it on each axis (four in 2D, eight in 3D). Clamp to edge: positions
// beyond the first or last centre take the edge texel's value. A level of detail above 0
// minifies (minFilter), otherwise magnifies (magFilter); with a mip filter the level is
// chosen (nearest) or blended between the two nearest (linear), clamped to the chain.
namespace ZunCore::Compute {

enum class SamplerFilter { nearest, linear };
enum class SamplerMipFilter { notMipmapped, nearest, linear };
// The engine only clamps; other modes would be added here.
enum class SamplerAddressMode { clampToEdge };

struct Sampler {
  SamplerFilter minFilter = SamplerFilter::nearest;
  SamplerFilter magFilter = SamplerFilter::nearest;
  SamplerMipFilter mipFilter = SamplerMipFilter::notMipmapped;
  SamplerAddressMode sAddressMode = SamplerAddressMode::clampToEdge;
  SamplerAddressMode tAddressMode = SamplerAddressMode::clampToEdge;
  SamplerAddressMode rAddressMode = SamplerAddressMode::clampToEdge;
  bool normalizedCoordinates = true;
};

namespace detail {

// The texels one axis reads and the weight of the second.
struct Taps {
  uint32_t i0 = 0, i1 = 0;
  float t = 0;
};

inline Taps taps(float coord, uint32_t n, bool linear, bool normalized) {
  float x = normalized ? coord * float(n) : coord;
  // Bounded before floor so that huge, infinite or NaN coordinates never reach an integer
  // conversion; the clamp below gives the same texels for them. Written as comparisons (the
  // library's fmax and fmin are calls): a NaN fails the first and becomes −1, as with fmax.
  x = x > -1.0f ? x : -1.0f;
  x = x < float(n) + 1.0f ? x : float(n) + 1.0f;
  if (!linear) {
    const int64_t i = clampIndex(int64_t(std::floor(x)), n);
    return {uint32_t(i), uint32_t(i), 0};
  }
  x -= 0.5f;
  const float f = std::floor(x);
  const int64_t i = int64_t(f);
  return {uint32_t(clampIndex(i, n)), uint32_t(clampIndex(i + 1, n)), x - f};
}

// The levels a sample reads and the weight of the second.
struct Lod {
  uint32_t l0 = 0, l1 = 0;
  float t = 0;
  bool minify = false;
};

inline Lod lodOf(const Texture& tex, const Sampler& s, float lod) {
  Lod r;
  r.minify = lod > 0;
  const uint32_t levels = tex.mipmapLevelCount();
  if (s.mipFilter == SamplerMipFilter::notMipmapped || levels == 1 || !(lod > 0)) return r;
  const float top = float(levels - 1);
  const float l = lod < top ? lod : top;  // lod > 0 here, never NaN
  if (s.mipFilter == SamplerMipFilter::nearest) {
    r.l0 = r.l1 = uint32_t(std::floor(l + 0.5f));
    return r;
  }
  r.l0 = uint32_t(std::floor(l));
  r.l1 = std::min(r.l0 + 1, levels - 1);
  r.t = l - float(r.l0);
  return r;
}

inline float4 fetch1D(const Texture& tex, const Sampler& s, float u, bool linear, uint32_t level) {
  const Taps a = taps(u, tex.width(level), linear, s.normalizedCoordinates);
  return mix(tex.read(a.i0, 0, 0, level), tex.read(a.i1, 0, 0, level), a.t);
}

inline float4 fetch2D(const Texture& tex, const Sampler& s, float2 uv, uint32_t slice, bool linear,
                      uint32_t level) {
  const Taps a = taps(uv.x, tex.width(level), linear, s.normalizedCoordinates);
  const Taps b = taps(uv.y, tex.height(level), linear, s.normalizedCoordinates);
  const float4 top =
      mix(tex.read(a.i0, b.i0, slice, level), tex.read(a.i1, b.i0, slice, level), a.t);
  const float4 bottom =
      mix(tex.read(a.i0, b.i1, slice, level), tex.read(a.i1, b.i1, slice, level), a.t);
  return mix(top, bottom, b.t);
}

inline float4 fetch3D(const Texture& tex, const Sampler& s, float3 p, bool linear, uint32_t level) {
  const Taps a = taps(p.x, tex.width(level), linear, s.normalizedCoordinates);
  const Taps b = taps(p.y, tex.height(level), linear, s.normalizedCoordinates);
  const Taps c = taps(p.z, tex.depth(level), linear, s.normalizedCoordinates);
  auto plane = [&](uint32_t z) {
    const float4 top = mix(tex.read(a.i0, b.i0, z, level), tex.read(a.i1, b.i0, z, level), a.t);
    const float4 bottom = mix(tex.read(a.i0, b.i1, z, level), tex.read(a.i1, b.i1, z, level), a.t);
    return mix(top, bottom, b.t);
  };
  return mix(plane(c.i0), plane(c.i1), c.t);
}

template <class Fetch>
float4 filtered(const Texture& tex, const Sampler& s, float lod, const Fetch& fetch) {
  const Lod l = lodOf(tex, s, lod);
  const bool linear = (l.minify ? s.minFilter : s.magFilter) == SamplerFilter::linear;
  const float4 a = fetch(linear, l.l0);
  if (l.l1 == l.l0 || l.t == 0) return a;
  return mix(a, fetch(linear, l.l1), l.t);
}

}  // namespace detail

// 1D texture at u.
inline float4 sample(const Texture& tex, const Sampler& s, float u, float lod = 0) {
  return detail::filtered(tex, s, lod, [&](bool linear, uint32_t level) {
    return detail::fetch1D(tex, s, u, linear, level);
  });
}

// 2D texture at uv.
inline float4 sample(const Texture& tex, const Sampler& s, float2 uv, float lod = 0) {
  return detail::filtered(tex, s, lod, [&](bool linear, uint32_t level) {
    return detail::fetch2D(tex, s, uv, 0, linear, level);
  });
}

// One slice of a 2D array at uv (a slice beyond the last reads the last).
inline float4 sample(const Texture& tex, const Sampler& s, float2 uv, uint32_t slice,
                     float lod = 0) {
  const uint32_t z = std::min(slice, tex.arrayLength() - 1);
  return detail::filtered(tex, s, lod, [&](bool linear, uint32_t level) {
    return detail::fetch2D(tex, s, uv, z, linear, level);
  });
}

// 3D texture at p.
inline float4 sample(const Texture& tex, const Sampler& s, float3 p, float lod = 0) {
  return detail::filtered(tex, s, lod, [&](bool linear, uint32_t level) {
    return detail::fetch3D(tex, s, p, linear, level);
  });
}

}  // namespace ZunCore::Compute
