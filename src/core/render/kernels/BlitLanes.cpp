// The blit across vector lanes, built once per instruction set.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "render/kernels/BlitLanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cstring>

#include "render/device/Lanes.h"
#include "render/kernels/BlitLanes.h"

HWY_BEFORE_NAMESPACE();
// The target pragma above puts back GCC's default of fusing multiplies and adds, whatever the
// command line said: the texture coordinates must be the per-pixel kernel's to the last bit.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("fp-contract=off")
#endif
namespace ZunCore::Kernels::HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;
using Compute::HWY_NAMESPACE::Lanes;
using Compute::HWY_NAMESPACE::linearTaps;
using Compute::HWY_NAMESPACE::sample2D;
using Compute::HWY_NAMESPACE::lanes::mix;

using D = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<D>;
constexpr size_t kMax = hn::MaxLanes(D());

// Four-byte texels held in lanes as words, to floats, as the gathers of sample2D give them.
HWY_INLINE Lanes<D> unpack(D d, hn::Vec<DI> w, bool bgra) {
  const DI di;
  const auto byteMask = hn::Set(di, 0xff);
  const auto unorm = [&](hn::Vec<DI> v) {
    return hn::Div(hn::ConvertTo(d, v), hn::Set(d, 255.0f));
  };
  const auto c0 = unorm(hn::And(w, byteMask));
  const auto c1 = unorm(hn::And(hn::ShiftRight<8>(w), byteMask));
  const auto c2 = unorm(hn::And(hn::ShiftRight<16>(w), byteMask));
  const auto c3 = unorm(hn::And(hn::ShiftRight<24>(w), byteMask));
  if (bgra) return {c2, c1, c0, c3};
  return {c0, c1, c2, c3};
}

// sample2D's bilinear read where the lanes' texels are neighbours in the texture (a draw at
// about one texel per pixel): the four taps are runs of the two rows, loaded whole rather
// than gathered. False, with nothing read, when they are not, or the format has other texels.
HWY_INLINE bool bilinearRun(D d, const Compute::Texture& tex, hn::Vec<D> u, float v,
                            Lanes<D>& out) {
  const DI di;
  const auto format = tex.pixelFormat();
  if (format != Compute::PixelFormat::rgba8Unorm && format != Compute::PixelFormat::bgra8Unorm)
    return false;
  const auto a = linearTaps(d, u, tex.width());
  const int32_t first = hn::GetLane(a.i0);
  if (!hn::AllTrue(di, hn::Eq(a.i0, hn::Iota(di, first))) ||
      !hn::AllTrue(di, hn::Eq(a.i1, hn::Iota(di, first + 1)))) {
    return false;
  }
  const auto b = linearTaps(d, hn::Set(d, v), tex.height());
  const int32_t y0 = hn::GetLane(b.i0), y1 = hn::GetLane(b.i1);
  const auto row = [&](int32_t y) {
    return reinterpret_cast<const int32_t*>(tex.level0() + size_t(y) * tex.rowStride0()) + first;
  };
  const bool bgra = format == Compute::PixelFormat::bgra8Unorm;
  const Lanes<D> top = mix(unpack(d, hn::LoadU(di, row(y0)), bgra),
                           unpack(d, hn::LoadU(di, row(y0) + 1), bgra), a.t);
  const Lanes<D> bottom = mix(unpack(d, hn::LoadU(di, row(y1)), bgra),
                              unpack(d, hn::LoadU(di, row(y1) + 1), bgra), a.t);
  out = mix(top, bottom, b.t);
  return true;
}

// blit_fs's clipping patterns and blit's store, lane by lane: pixels x … x + count − 1 of row
// y, coloured c.
HWY_INLINE void finish(D d, const BlitParams& p, const BlitTarget& t, uint32_t x, uint32_t y,
                       size_t count, hn::Vec<D> r, hn::Vec<D> g, hn::Vec<D> b) {
  const DI di;
  using V = hn::Vec<D>;
  if (p.options.x > 0.5f) {
    // The brightest channel, with the per-pixel kernel's comparisons (a NaN loses them).
    const V m = hn::IfThenElse(hn::Gt(r, g), hn::IfThenElse(hn::Gt(r, b), r, b),
                               hn::IfThenElse(hn::Gt(g, b), g, b));
    // Whole numbers below 2^24 in floats: a quotient by 5 or 10 rounds to a whole number only
    // when it is one, so its floor is the integer division's.
    const V px = hn::ConvertTo(d, hn::Add(hn::Iota(di, 0), hn::Set(di, int32_t(x))));
    const V py = hn::Set(d, float(y));
    const V q = hn::Floor(hn::Div(hn::Add(px, py), hn::Set(d, 5.0f)));
    const V odd = hn::Sub(q, hn::Mul(hn::Set(d, 2.0f), hn::Floor(hn::Mul(q, hn::Set(d, 0.5f)))));
    const auto tenth = [&](V v) {
      return hn::Sub(v, hn::Mul(hn::Set(d, 10.0f), hn::Floor(hn::Div(v, hn::Set(d, 10.0f)))));
    };
    const auto blown = hn::Ge(m, hn::Set(d, 0.996f));
    const auto dot =
        hn::And(hn::And(hn::Le(m, hn::Set(d, 0.008f)), hn::Lt(tenth(px), hn::Set(d, 3.0f))),
                hn::Lt(tenth(py), hn::Set(d, 3.0f)));
    const V grey = hn::Set(d, 0.8f);
    r = hn::IfThenElse(blown, odd, hn::IfThenElse(dot, grey, r));
    g = hn::IfThenElse(blown, odd, hn::IfThenElse(dot, grey, g));
    b = hn::IfThenElse(blown, odd, hn::IfThenElse(dot, grey, b));
  }
  // toUnorm8: NaN and below 0 to 0, above 1 to 1, then rounded to nearest even.
  const auto unorm = [&](V v) {
    const V c = hn::IfThenElse(hn::Gt(v, hn::Zero(d)),
                               hn::IfThenElse(hn::Lt(v, hn::Set(d, 1.0f)), v, hn::Set(d, 1.0f)),
                               hn::Zero(d));
    return hn::NearestInt(hn::Mul(c, hn::Set(d, 255.0f)));
  };
  const auto R = unorm(r), G = unorm(g), B = unorm(b);
  const auto first = t.bgra ? B : R;
  const auto third = t.bgra ? R : B;
  const auto word = hn::Or(hn::Or(first, hn::ShiftLeft<8>(G)),
                           hn::Or(hn::ShiftLeft<16>(third), hn::Set(di, int32_t(0xFF000000u))));
  uint8_t* q = t.pixels + size_t(y) * t.bytesPerRow + size_t(x) * 4;
  if (count == hn::Lanes(d)) {
    hn::StoreU(word, di, reinterpret_cast<int32_t*>(q));
  } else {
    HWY_ALIGN int32_t buf[kMax];
    hn::Store(word, di, buf);
    std::memcpy(q, buf, count * 4);
  }
}

}  // namespace

void BlitTile(const Compute::Texture& tex, const Compute::Sampler& s, const BlitParams& p,
              const BlitTarget& t, const BlitRaster& r, uint32_t x0, uint32_t y0, uint32_t x1,
              uint32_t y1) {
  const D d;
  const DI di;
  const size_t n = hn::Lanes(d);
  for (uint32_t y = y0; y < y1; ++y) {
    if (y < r.y0 || y >= r.y1) {
      for (uint32_t x = x0; x < x1; ++x) storePixel(t, Compute::uint2{x, y}, r.clear);
      continue;
    }
    const uint32_t a = std::max(x0, r.x0), b = std::min(x1, r.x1);
    for (uint32_t x = x0; x < std::min(x1, a); ++x) storePixel(t, Compute::uint2{x, y}, r.clear);
    for (uint32_t x = std::max(x0, b); x < x1; ++x) storePixel(t, Compute::uint2{x, y}, r.clear);
    // The texture coordinate as blit and blit_fs compute it, in the same order.
    const float uvy = (float(y) + 0.5f - r.vy) / r.vh;
    const float vy = p.window.y + uvy * p.window.w;
    const auto v = hn::Set(d, vy);
    for (uint32_t x = a; x < b; x += uint32_t(n)) {
      const size_t count = std::min<size_t>(n, b - x);
      const auto px = hn::ConvertTo(d, hn::Add(hn::Iota(di, 0), hn::Set(di, int32_t(x))));
      const auto uvx =
          hn::Div(hn::Sub(hn::Add(px, hn::Set(d, 0.5f)), hn::Set(d, r.vx)), hn::Set(d, r.vw));
      const auto u = hn::Add(hn::Set(d, p.window.x), hn::Mul(uvx, hn::Set(d, p.window.z)));
      Lanes<D> c;
      if (count < n || !bilinearRun(d, tex, u, vy, c)) c = sample2D(d, tex, s, u, v);
      finish(d, p, t, x, y, count, c.r, c.g, c.b);
    }
  }
}

}  // namespace ZunCore::Kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace ZunCore::Kernels {

HWY_EXPORT(BlitTile);

void blitLanes(const Compute::Texture& tex, const Compute::Sampler& s, const BlitParams& p,
               const BlitTarget& t, const BlitRaster& r, uint32_t x0, uint32_t y0, uint32_t width,
               uint32_t height) {
  const uint32_t x1 = uint32_t(std::min<uint64_t>(uint64_t(x0) + width, t.width));
  const uint32_t y1 = uint32_t(std::min<uint64_t>(uint64_t(y0) + height, t.height));
  if (x0 >= x1 || y0 >= y1) return;
  // Shrinking reads the mip levels, and other samplers filter otherwise: pixel by pixel.
  if (r.lod > 0 || s.magFilter != Compute::SamplerFilter::linear || !s.normalizedCoordinates ||
      tex.textureType() != Compute::TextureType::type2D) {
    for (uint32_t y = y0; y < y1; ++y) {
      for (uint32_t x = x0; x < x1; ++x) blit(tex, s, p, t, r, Compute::uint2{x, y});
    }
    return;
  }
  HWY_DYNAMIC_DISPATCH(BlitTile)(tex, s, p, t, r, x0, y0, x1, y1);
}

}  // namespace ZunCore::Kernels
#endif  // HWY_ONCE
