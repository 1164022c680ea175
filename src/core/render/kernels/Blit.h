#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "render/device/Sampler.h"
#include "render/device/Texture.h"
#include "render/device/Vector.h"

// Presentation: a rendered texture, or a window of it, drawn into a picture of 8-bit pixels,
// with the clipping warning on request. On a GPU this is a render pass of one triangle that
// covers the target (`blit_vs`) and a fragment function that samples the texture
// (`blit_fs`); here the triangle's rasterisation is done by hand, one thread per pixel of
// the target, with the same coordinates.
namespace ZunCore::Kernels {

// buffer 0 of `blit_fs`.
struct BlitParams {
  Compute::float4 options{0, 0, 0, 0};  // x = 1: draw the clipping patterns
  Compute::float4 window{0, 0, 1, 1};   // origin x, origin y, width, height in the texture
};
static_assert(sizeof(BlitParams) == 32);

// What `blit_vs` hands on: a clip-space position and the texture coordinate.
struct VOut {
  Compute::float4 position;
  Compute::float2 uv;
};

// Vertices 0, 1, 2 at (−1, −1), (3, −1), (−1, 3): one triangle over the whole target, with
// (0, 0) of the texture coordinate at its top left.
inline VOut blit_vs(uint32_t vid) {
  const float x = vid == 1 ? 3.0f : -1.0f;
  const float y = vid == 2 ? 3.0f : -1.0f;
  return {{x, y, 0, 1}, {(x + 1) / 2, 1 - (y + 1) / 2}};
}

// The colour of target pixel `pixel` at texture coordinate `uv` (0…1 across the viewport),
// sampled at level of detail `lod`. The patterns belong to the target's pixels, not to the
// photo: diagonal stripes 5 pixels wide where the brightest channel is blown, 3 × 3 grey dots
// every 10 pixels where it is black.
inline Compute::float4 blit_fs(const Compute::Texture& tex, const Compute::Sampler& s,
                               const BlitParams& p, Compute::float2 uv, Compute::uint2 pixel,
                               float lod) {
  const Compute::float2 at{p.window.x + uv.x * p.window.z, p.window.y + uv.y * p.window.w};
  Compute::float4 c = sample(tex, s, at, lod);
  if (p.options.x > 0.5f) {
    const float m = c.x > c.y ? (c.x > c.z ? c.x : c.z) : (c.y > c.z ? c.y : c.z);
    if (m >= 0.996f) {
      const float v = ((pixel.x + pixel.y) / 5) % 2 == 0 ? 0.0f : 1.0f;
      c = {v, v, v, 1};
    } else if (m <= 0.008f && pixel.x % 10 < 3 && pixel.y % 10 < 3) {
      c = {0.8f, 0.8f, 0.8f, 1};
    }
  }
  c.w = 1;
  return c;
}

// A picture of 4-byte pixels in host memory: red first, or blue first (bgra).
struct BlitTarget {
  uint8_t* pixels = nullptr;
  size_t bytesPerRow = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool bgra = false;
};

// Where the triangle lands: the viewport in target pixels, the target pixels whose centres it
// covers ([x0, x1) × [y0, y1)), the level of detail of the whole draw (the mapping is
// affine, so one value serves every pixel), and the colour of the pixels outside it.
struct BlitRaster {
  float vx = 0, vy = 0, vw = 1, vh = 1;
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float lod = 0;
  Compute::float4 clear{0, 0, 0, 1};
};

inline void storePixel(const BlitTarget& t, Compute::uint2 gid, Compute::float4 c) {
  uint8_t* q = t.pixels + size_t(gid.y) * t.bytesPerRow + size_t(gid.x) * 4;
  const uint8_t r = Compute::detail::toUnorm8(c.x), g = Compute::detail::toUnorm8(c.y),
                b = Compute::detail::toUnorm8(c.z);
  q[0] = t.bgra ? b : r;
  q[1] = g;
  q[2] = t.bgra ? r : b;
  q[3] = 255;
}

// One thread per target pixel: the clear colour outside the covered pixels, the blit inside.
inline void blit(const Compute::Texture& tex, const Compute::Sampler& s, const BlitParams& p,
                 const BlitTarget& t, const BlitRaster& r, Compute::uint2 gid) {
  if (gid.x >= t.width || gid.y >= t.height) return;
  if (gid.x < r.x0 || gid.x >= r.x1 || gid.y < r.y0 || gid.y >= r.y1) {
    storePixel(t, gid, r.clear);
    return;
  }
  const Compute::float2 uv{(float(gid.x) + 0.5f - r.vx) / r.vw,
                           (float(gid.y) + 0.5f - r.vy) / r.vh};
  storePixel(t, gid, blit_fs(tex, s, p, uv, gid, r.lod));
}

}  // namespace ZunCore::Kernels
