// Texture reads and writes of the vector kernels: a run of texels of one row, or one texel per
// lane at per-lane coordinates, as one vector per channel (structure of arrays), in the same
// formats and with the same values as Texture's read and write and the Sampler's filtering.
// Included from code built once per instruction set (Highway's foreach_target), so it is
// guarded the way Highway's own per-target headers are, and compiled anew for each target.

#if defined(ZUN_RENDER_DEVICE_LANES_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ZUN_RENDER_DEVICE_LANES_H_
#undef ZUN_RENDER_DEVICE_LANES_H_
#else
#define ZUN_RENDER_DEVICE_LANES_H_
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <hwy/highway.h>

#include "render/device/Sampler.h"
#include "render/device/Texture.h"
#include "render/device/Vector.h"

HWY_BEFORE_NAMESPACE();
namespace ZunCore::Compute::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// The four channels of as many texels as D has lanes, one vector each. One-channel formats
// read as (r, 0, 0, 1), as Texture::read gives them.
template <class D>
struct Lanes {
  using V = hn::Vec<D>;
  V r, g, b, a;
};

namespace lanes {

template <class D>
using VI = hn::Vec<hn::RebindToSigned<D>>;

// maxf, minf and clampf of the per-pixel kernels, lane by lane with their NaN behaviour: a NaN
// in x gives k (and a clamp gives lo).
template <class V>
HWY_INLINE V maxk(V x, V k) {
  return hn::IfThenElse(hn::Gt(x, k), x, k);
}
template <class V>
HWY_INLINE V mink(V x, V k) {
  return hn::IfThenElse(hn::Lt(x, k), x, k);
}
template <class V>
HWY_INLINE V clampk(V x, V lo, V hi) {
  return mink(maxk(x, lo), hi);
}
// a + (b − a)·t.
template <class V>
HWY_INLINE V mix(V a, V b, V t) {
  return hn::MulAdd(hn::Sub(b, a), t, a);
}
template <class D>
HWY_INLINE Lanes<D> mix(const Lanes<D>& a, const Lanes<D>& b, hn::Vec<D> t) {
  return {mix(a.r, b.r, t), mix(a.g, b.g, t), mix(a.b, b.b, t), mix(a.a, b.a, t)};
}

// IEEE half floats held in the low 16 bits of each lane, to floats: exact for every half
// (subnormals become normal floats, infinities and NaN stay).
template <class D>
HWY_INLINE hn::Vec<D> halfToFloat(D d, VI<D> h) {
  const hn::RebindToSigned<D> di;
  const VI<D> mag = hn::And(h, hn::Set(di, 0x7fff));
  const VI<D> sign = hn::ShiftLeft<16>(hn::And(h, hn::Set(di, 0x8000)));
  const VI<D> bits = hn::ShiftLeft<13>(mag);
  // The half's exponent field read as a float's is 112 too small: a power-of-two product
  // moves it, and brings subnormal halves up to normal floats on the way.
  const hn::Vec<D> scaled = hn::Mul(hn::BitCast(d, bits), hn::Set(d, 5.192296858534828e33f));
  const auto special = hn::RebindMask(d, hn::Gt(mag, hn::Set(di, 0x7bff)));
  const hn::Vec<D> f =
      hn::IfThenElse(special, hn::BitCast(d, hn::Or(bits, hn::Set(di, 0x7f800000))), scaled);
  return hn::Or(f, hn::BitCast(d, sign));
}

HWY_INLINE const int32_t* words(const uint8_t* p) {
  return reinterpret_cast<const int32_t*>(p);
}

// The texels of format F at per-lane places `at` from `base` (4-byte aligned): byte offsets
// for the one- and two-byte formats (their texels are read out of the aligned word that holds
// them, which lies inside the texture's memory), word indices for the others. Within the
// device's texel cap both fit 32 bits.
template <PixelFormat F, class D>
HWY_INLINE Lanes<D> gatherTexels(D d, const uint8_t* base, VI<D> at) {
  const hn::RebindToSigned<D> di;
  const auto one = hn::Set(d, 1.0f);
  const auto zero = hn::Zero(d);
  const auto byteMask = hn::Set(di, 0xff);
  const auto unorm = [&](VI<D> v) { return hn::Div(hn::ConvertTo(d, v), hn::Set(d, 255.0f)); };
  if constexpr (F == PixelFormat::rgba32Float) {
    const float* p = reinterpret_cast<const float*>(base);
    return {hn::GatherIndex(d, p, at), hn::GatherIndex(d, p, hn::Add(at, hn::Set(di, 1))),
            hn::GatherIndex(d, p, hn::Add(at, hn::Set(di, 2))),
            hn::GatherIndex(d, p, hn::Add(at, hn::Set(di, 3)))};
  } else if constexpr (F == PixelFormat::r32Float) {
    return {hn::GatherIndex(d, reinterpret_cast<const float*>(base), at), zero, zero, one};
  } else if constexpr (F == PixelFormat::rgba16Float) {
    const VI<D> w0 = hn::GatherIndex(di, words(base), at);
    const VI<D> w1 = hn::GatherIndex(di, words(base), hn::Add(at, hn::Set(di, 1)));
    const auto lo = [&](VI<D> w) { return hn::And(w, hn::Set(di, 0xffff)); };
    const auto hi = [&](VI<D> w) { return hn::And(hn::ShiftRight<16>(w), hn::Set(di, 0xffff)); };
    return {halfToFloat(d, lo(w0)), halfToFloat(d, hi(w0)), halfToFloat(d, lo(w1)),
            halfToFloat(d, hi(w1))};
  } else if constexpr (F == PixelFormat::r16Float) {
    const VI<D> w = hn::GatherIndex(di, words(base), hn::ShiftRight<2>(at));
    const VI<D> shift = hn::ShiftLeft<3>(hn::And(at, hn::Set(di, 2)));
    return {halfToFloat(d, hn::And(hn::Shr(w, shift), hn::Set(di, 0xffff))), zero, zero, one};
  } else if constexpr (F == PixelFormat::r8Unorm) {
    const VI<D> w = hn::GatherIndex(di, words(base), hn::ShiftRight<2>(at));
    const VI<D> shift = hn::ShiftLeft<3>(hn::And(at, hn::Set(di, 3)));
    return {unorm(hn::And(hn::Shr(w, shift), byteMask)), zero, zero, one};
  } else {  // rgba8Unorm, bgra8Unorm
    const VI<D> w = hn::GatherIndex(di, words(base), at);
    const auto c0 = unorm(hn::And(w, byteMask));
    const auto c1 = unorm(hn::And(hn::ShiftRight<8>(w), byteMask));
    const auto c2 = unorm(hn::And(hn::ShiftRight<16>(w), byteMask));
    const auto c3 = unorm(hn::And(hn::ShiftRight<24>(w), byteMask));
    if constexpr (F == PixelFormat::bgra8Unorm) return {c2, c1, c0, c3};
    return {c0, c1, c2, c3};
  }
}

// Bytes per texel, and whether gathers address the format by bytes (else by 4-byte words).
template <PixelFormat F>
constexpr uint32_t kTexelBytes = F == PixelFormat::r8Unorm       ? 1
                                 : F == PixelFormat::r16Float    ? 2
                                 : F == PixelFormat::rgba16Float ? 8
                                 : F == PixelFormat::rgba32Float ? 16
                                                                 : 4;
template <PixelFormat F>
constexpr bool kByteAddressed = kTexelBytes<F> < 4;

// Where gathers of plane z (a 3D texture's depth or an array's slice) start: the plane's
// first byte rounded down to a word, and the bytes that rounding took off.
struct Plane {
  const uint8_t* base;
  int32_t skew;
};
inline Plane planeOf(const Texture& tex, uint32_t z) {
  const size_t off = size_t(z) * tex.imageStride0();
  return {tex.level0() + (off & ~size_t(3)), int32_t(off & 3)};
}

// The places of texels (x, y) of a plane for gatherTexels<F>.
template <PixelFormat F, class D>
HWY_INLINE VI<D> placeOf(D d, const Texture& tex, const Plane& pl, VI<D> x, VI<D> y) {
  const hn::RebindToSigned<D> di;
  (void)d;
  if constexpr (kByteAddressed<F>) {
    const VI<D> row = hn::Mul(y, hn::Set(di, int32_t(tex.rowStride0())));
    const VI<D> col = kTexelBytes<F> == 2 ? hn::Add(x, x) : x;
    return hn::Add(hn::Add(row, col), hn::Set(di, pl.skew));
  } else {
    const VI<D> row = hn::Mul(y, hn::Set(di, int32_t(tex.rowStride0() / 4)));
    return hn::Add(row, hn::Mul(x, hn::Set(di, int32_t(kTexelBytes<F> / 4))));
  }
}

}  // namespace lanes

// --- Runs of one row ---

// Texels x0 … x0 + n − 1 of row y (plane z) of level 0, n ≤ Lanes(d); lanes from n on are 0.
// The caller keeps the run inside the texture.
template <PixelFormat F, class D>
HWY_INLINE Lanes<D> loadRow(D d, const Texture& tex, uint32_t x0, uint32_t y, size_t n,
                            uint32_t z = 0) {
  const hn::RebindToSigned<D> di;
  const size_t N = hn::Lanes(d);
  if constexpr (F == PixelFormat::rgba32Float || F == PixelFormat::r32Float) {
    if (n >= N) {
      const uint8_t* row = tex.level0() + size_t(z) * tex.imageStride0() +
                           size_t(y) * tex.rowStride0() + size_t(x0) * lanes::kTexelBytes<F>;
      const float* f = reinterpret_cast<const float*>(row);
      if constexpr (F == PixelFormat::rgba32Float) {
        Lanes<D> c;
        hn::LoadInterleaved4(d, f, c.r, c.g, c.b, c.a);
        return c;
      } else {
        return {hn::LoadU(d, f), hn::Zero(d), hn::Zero(d), hn::Set(d, 1.0f)};
      }
    }
  }
  if constexpr (F == PixelFormat::rgba16Float || F == PixelFormat::r16Float) {
    // Whole runs of halves are read in one go and widened as the gathers below would be.
    if (n >= N) {
      const uint8_t* row = tex.level0() + size_t(z) * tex.imageStride0() +
                           size_t(y) * tex.rowStride0() + size_t(x0) * lanes::kTexelBytes<F>;
      if constexpr (F == PixelFormat::rgba16Float) {
        // A texel is two little-endian words: red and green, then blue and alpha.
        lanes::VI<D> rg, ba;
        hn::LoadInterleaved2(di, reinterpret_cast<const int32_t*>(row), rg, ba);
        return {lanes::halfToFloat(d, rg), lanes::halfToFloat(d, hn::ShiftRight<16>(rg)),
                lanes::halfToFloat(d, ba), lanes::halfToFloat(d, hn::ShiftRight<16>(ba))};
      } else {
        const hn::Rebind<uint16_t, D> du16;
        const hn::RebindToUnsigned<D> du;
        const auto h = hn::BitCast(
            di, hn::PromoteTo(du, hn::LoadU(du16, reinterpret_cast<const uint16_t*>(row))));
        return {lanes::halfToFloat(d, h), hn::Zero(d), hn::Zero(d), hn::Set(d, 1.0f)};
      }
    }
  }
  // Everything else, and the ragged end of a row: gathered, the lanes past the run reading
  // its last texel and then cleared.
  const lanes::Plane pl = lanes::planeOf(tex, z);
  const int32_t last = int32_t(x0 + (n > 0 ? n - 1 : 0));
  const auto x = hn::Min(hn::Iota(di, int32_t(x0)), hn::Set(di, last));
  Lanes<D> c =
      lanes::gatherTexels<F>(d, pl.base, lanes::placeOf<F>(d, tex, pl, x, hn::Set(di, int32_t(y))));
  if (n < N) {
    const auto m = hn::FirstN(d, n);
    c = {hn::IfThenElseZero(m, c.r), hn::IfThenElseZero(m, c.g), hn::IfThenElseZero(m, c.b),
         hn::IfThenElseZero(m, c.a)};
  }
  return c;
}

// The same with the format looked at at run time.
template <class D>
HWY_INLINE Lanes<D> loadRow(D d, const Texture& tex, uint32_t x0, uint32_t y, size_t n,
                            uint32_t z = 0) {
  switch (tex.pixelFormat()) {
    case PixelFormat::r8Unorm:
      return loadRow<PixelFormat::r8Unorm>(d, tex, x0, y, n, z);
    case PixelFormat::r16Float:
      return loadRow<PixelFormat::r16Float>(d, tex, x0, y, n, z);
    case PixelFormat::r32Float:
      return loadRow<PixelFormat::r32Float>(d, tex, x0, y, n, z);
    case PixelFormat::rgba8Unorm:
      return loadRow<PixelFormat::rgba8Unorm>(d, tex, x0, y, n, z);
    case PixelFormat::bgra8Unorm:
      return loadRow<PixelFormat::bgra8Unorm>(d, tex, x0, y, n, z);
    case PixelFormat::rgba16Float:
      return loadRow<PixelFormat::rgba16Float>(d, tex, x0, y, n, z);
    case PixelFormat::rgba32Float:
      return loadRow<PixelFormat::rgba32Float>(d, tex, x0, y, n, z);
  }
  return {hn::Zero(d), hn::Zero(d), hn::Zero(d), hn::Zero(d)};
}

// Writes lanes 0 … n − 1 to texels x0 … of row y (plane z), n ≤ Lanes(d); no other byte of
// the texture is touched (neighbouring runs belong to other threads). rgba8Unorm is packed in
// the vector with store<rgba8Unorm>'s clamp and nearest-even rounding; other formats go
// through Texture::encode lane by lane.
template <PixelFormat F, class D>
HWY_INLINE void storeRow(D d, Texture& tex, const Lanes<D>& c, uint32_t x0, uint32_t y, size_t n,
                         uint32_t z = 0) {
  const size_t N = hn::Lanes(d);
  n = std::min(n, N);
  uint8_t* row = tex.level0() + size_t(z) * tex.imageStride0() + size_t(y) * tex.rowStride0() +
                 size_t(x0) * lanes::kTexelBytes<F>;
  if constexpr (F == PixelFormat::rgba32Float) {
    if (n == N) return hn::StoreInterleaved4(c.r, c.g, c.b, c.a, d, reinterpret_cast<float*>(row));
  }
  if constexpr (F == PixelFormat::rgba8Unorm || F == PixelFormat::bgra8Unorm) {
    const hn::RebindToSigned<D> di;
    const auto zero = hn::Zero(d), one = hn::Set(d, 1.0f), k = hn::Set(d, 255.0f);
    const auto q = [&](hn::Vec<D> v) {
      // 0 for NaN, as toUnorm8 gives it.
      const auto cl = hn::IfThenElse(hn::Gt(v, zero), hn::IfThenElse(hn::Lt(v, one), v, one), zero);
      return hn::NearestInt(hn::Mul(cl, k));
    };
    const bool bgra = F == PixelFormat::bgra8Unorm;
    const auto packed =
        hn::Or(hn::Or(q(bgra ? c.b : c.r), hn::ShiftLeft<8>(q(c.g))),
               hn::Or(hn::ShiftLeft<16>(q(bgra ? c.r : c.b)), hn::ShiftLeft<24>(q(c.a))));
    if (n == N) return hn::StoreU(packed, di, reinterpret_cast<int32_t*>(row));
    HWY_ALIGN int32_t tmp[hn::MaxLanes(di)];
    hn::Store(packed, di, tmp);
    std::memcpy(row, tmp, n * 4);
  } else {
    HWY_ALIGN float r[hn::MaxLanes(d)], g[hn::MaxLanes(d)], b[hn::MaxLanes(d)], a[hn::MaxLanes(d)];
    hn::Store(c.r, d, r);
    hn::Store(c.g, d, g);
    hn::Store(c.b, d, b);
    hn::Store(c.a, d, a);
    for (size_t i = 0; i < n; ++i) {
      Texture::encode<F>(row + i * lanes::kTexelBytes<F>, float4{r[i], g[i], b[i], a[i]});
    }
  }
}

template <class D>
HWY_INLINE void storeRow(D d, Texture& tex, const Lanes<D>& c, uint32_t x0, uint32_t y, size_t n,
                         uint32_t z = 0) {
  switch (tex.pixelFormat()) {
    case PixelFormat::r8Unorm:
      return storeRow<PixelFormat::r8Unorm>(d, tex, c, x0, y, n, z);
    case PixelFormat::r16Float:
      return storeRow<PixelFormat::r16Float>(d, tex, c, x0, y, n, z);
    case PixelFormat::r32Float:
      return storeRow<PixelFormat::r32Float>(d, tex, c, x0, y, n, z);
    case PixelFormat::rgba8Unorm:
      return storeRow<PixelFormat::rgba8Unorm>(d, tex, c, x0, y, n, z);
    case PixelFormat::bgra8Unorm:
      return storeRow<PixelFormat::bgra8Unorm>(d, tex, c, x0, y, n, z);
    case PixelFormat::rgba16Float:
      return storeRow<PixelFormat::rgba16Float>(d, tex, c, x0, y, n, z);
    case PixelFormat::rgba32Float:
      return storeRow<PixelFormat::rgba32Float>(d, tex, c, x0, y, n, z);
  }
}

// --- Per-lane sampling ---

// The two texels one axis of a linear sample reads and the second one's weight, per lane:
// detail::linearTap (and the Sampler's taps) lane by lane, NaN and far-off coordinates
// bounded the same way.
template <class D>
struct Taps {
  lanes::VI<D> i0, i1;
  hn::Vec<D> t;
};

template <class D>
HWY_INLINE Taps<D> linearTaps(D d, hn::Vec<D> coord, uint32_t n) {
  const hn::RebindToSigned<D> di;
  const float fn = float(n);
  auto x = hn::Mul(coord, hn::Set(d, fn));
  x = hn::Sub(lanes::clampk(x, hn::Set(d, -1.0f), hn::Set(d, fn + 1.0f)), hn::Set(d, 0.5f));
  const auto f = hn::Floor(x);
  const auto i = hn::ConvertTo(di, f);
  const auto last = hn::Set(di, int32_t(n) - 1), zero = hn::Zero(di);
  const auto i1 = hn::Add(i, hn::Set(di, 1));
  return {hn::Min(hn::Max(i, zero), last), hn::Min(hn::Max(i1, zero), last), hn::Sub(x, f)};
}

namespace lanes {

template <PixelFormat F, class D>
HWY_INLINE Lanes<D> bilinear(D d, const Texture& tex, const Plane& pl, const Taps<D>& a,
                             const Taps<D>& b) {
  const auto at = [&](VI<D> x, VI<D> y) {
    return gatherTexels<F>(d, pl.base, placeOf<F>(d, tex, pl, x, y));
  };
  const Lanes<D> top = mix(at(a.i0, b.i0), at(a.i1, b.i0), a.t);
  const Lanes<D> bottom = mix(at(a.i0, b.i1), at(a.i1, b.i1), a.t);
  return mix(top, bottom, b.t);
}

// Any sampler other than linear with normalised coordinates: Compute::sample lane by lane.
template <class D, class One>
HWY_INLINE Lanes<D> eachLane(D d, const One& one) {
  HWY_ALIGN float r[hn::MaxLanes(d)], g[hn::MaxLanes(d)], b[hn::MaxLanes(d)], a[hn::MaxLanes(d)];
  for (size_t i = 0; i < hn::Lanes(d); ++i) {
    const float4 t = one(i);
    r[i] = t.x;
    g[i] = t.y;
    b[i] = t.z;
    a[i] = t.w;
  }
  return {hn::Load(d, r), hn::Load(d, g), hn::Load(d, b), hn::Load(d, a)};
}

inline bool plainLinear(const Sampler& s) {
  return s.magFilter == SamplerFilter::linear && s.normalizedCoordinates;
}

}  // namespace lanes

// A 2D texture (or slice `slice` of a 2D array, the last for any beyond it) at (u, v) per
// lane, level 0, as Compute::sample reads it.
template <class D>
HWY_NOINLINE Lanes<D> sample2D(D d, const Texture& tex, const Sampler& s, hn::Vec<D> u,
                               hn::Vec<D> v, uint32_t slice = 0) {
  const uint32_t z = std::min(slice, std::max(tex.arrayLength(), 1u) - 1);
  if (!lanes::plainLinear(s)) {
    HWY_ALIGN float us[hn::MaxLanes(d)], vs[hn::MaxLanes(d)];
    hn::Store(u, d, us);
    hn::Store(v, d, vs);
    return lanes::eachLane(d, [&](size_t i) { return sample(tex, s, float2{us[i], vs[i]}, z); });
  }
  const Taps<D> a = linearTaps(d, u, tex.width());
  const Taps<D> b = linearTaps(d, v, tex.height());
  const lanes::Plane pl = lanes::planeOf(tex, z);
  switch (tex.pixelFormat()) {
    case PixelFormat::r8Unorm:
      return lanes::bilinear<PixelFormat::r8Unorm>(d, tex, pl, a, b);
    case PixelFormat::r16Float:
      return lanes::bilinear<PixelFormat::r16Float>(d, tex, pl, a, b);
    case PixelFormat::r32Float:
      return lanes::bilinear<PixelFormat::r32Float>(d, tex, pl, a, b);
    case PixelFormat::rgba8Unorm:
      return lanes::bilinear<PixelFormat::rgba8Unorm>(d, tex, pl, a, b);
    case PixelFormat::bgra8Unorm:
      return lanes::bilinear<PixelFormat::bgra8Unorm>(d, tex, pl, a, b);
    case PixelFormat::rgba16Float:
      return lanes::bilinear<PixelFormat::rgba16Float>(d, tex, pl, a, b);
    case PixelFormat::rgba32Float:
      return lanes::bilinear<PixelFormat::rgba32Float>(d, tex, pl, a, b);
  }
  return {hn::Zero(d), hn::Zero(d), hn::Zero(d), hn::Zero(d)};
}

// A 3D rgba32Float texture (the colour tables) at p per lane, trilinear: red, green and blue,
// alpha 1 (colour tables carry none, and its reads would be a quarter of the work); other
// formats and samplers through Compute::sample lane by lane.
template <class D>
HWY_NOINLINE Lanes<D> sample3D(D d, const Texture& tex, const Sampler& s, hn::Vec<D> x,
                               hn::Vec<D> y, hn::Vec<D> z) {
  if (!lanes::plainLinear(s) || tex.pixelFormat() != PixelFormat::rgba32Float) {
    HWY_ALIGN float xs[hn::MaxLanes(d)], ys[hn::MaxLanes(d)], zs[hn::MaxLanes(d)];
    hn::Store(x, d, xs);
    hn::Store(y, d, ys);
    hn::Store(z, d, zs);
    return lanes::eachLane(d, [&](size_t i) {
      return sample(tex, s, float3{xs[i], ys[i], zs[i]});
    });
  }
  const hn::RebindToSigned<D> di;
  const Taps<D> a = linearTaps(d, x, tex.width());
  const Taps<D> b = linearTaps(d, y, tex.height());
  const Taps<D> c = linearTaps(d, z, tex.depth());
  const lanes::Plane pl{tex.level0(), 0};
  const auto image = hn::Set(di, int32_t(tex.imageStride0() / 4));
  const auto plane = [&](lanes::VI<D> zi) {
    const auto zoff = hn::Mul(zi, image);
    const auto at = [&](lanes::VI<D> xi, lanes::VI<D> yi) {
      const auto i = hn::Add(lanes::placeOf<PixelFormat::rgba32Float>(d, tex, pl, xi, yi), zoff);
      const float* p = reinterpret_cast<const float*>(pl.base);
      return Lanes<D>{hn::GatherIndex(d, p, i), hn::GatherIndex(d, p, hn::Add(i, hn::Set(di, 1))),
                      hn::GatherIndex(d, p, hn::Add(i, hn::Set(di, 2))), hn::Set(d, 1.0f)};
    };
    const Lanes<D> top = lanes::mix(at(a.i0, b.i0), at(a.i1, b.i0), a.t);
    const Lanes<D> bottom = lanes::mix(at(a.i0, b.i1), at(a.i1, b.i1), a.t);
    return lanes::mix(top, bottom, b.t);
  };
  return lanes::mix(plane(c.i0), plane(c.i1), c.t);
}

// The red, green and blue of a 3D rgba32Float table at whole columns `col` per lane (texel
// indices: no filtering along x) and linear along y and z as sample3D reads them. Colour
// tables looked up at whole hue divisions take a quarter of a trilinear read's texels this way
// (an eighth when the table is one plane deep); what sample3D gives at those columns' centres
// differs only by its rounding of the centre. Other formats and samplers go through sample3D.
template <class D>
HWY_NOINLINE Lanes<D> sampleColumns3D(D d, const Texture& tex, const Sampler& s, lanes::VI<D> col,
                                      hn::Vec<D> y, hn::Vec<D> z) {
  if (!lanes::plainLinear(s) || tex.pixelFormat() != PixelFormat::rgba32Float) {
    const hn::Vec<D> x =
        hn::Div(hn::Add(hn::ConvertTo(d, col), hn::Set(d, 0.5f)), hn::Set(d, float(tex.width())));
    return sample3D(d, tex, s, x, y, z);
  }
  const hn::RebindToSigned<D> di;
  const Taps<D> b = linearTaps(d, y, tex.height());
  const float* base = reinterpret_cast<const float*>(tex.level0());
  const auto column = hn::Mul(
      hn::Min(hn::Max(col, hn::Zero(di)), hn::Set(di, int32_t(tex.width()) - 1)), hn::Set(di, 4));
  const auto row = hn::Set(di, int32_t(tex.rowStride0() / 4));
  const auto at = [&](lanes::VI<D> yi, lanes::VI<D> zoff) {
    const auto i = hn::Add(hn::Add(hn::Mul(yi, row), column), zoff);
    return Lanes<D>{hn::GatherIndex(d, base, i),
                    hn::GatherIndex(d, base, hn::Add(i, hn::Set(di, 1))),
                    hn::GatherIndex(d, base, hn::Add(i, hn::Set(di, 2))), hn::Set(d, 1.0f)};
  };
  const auto plane = [&](lanes::VI<D> zoff) {
    return lanes::mix(at(b.i0, zoff), at(b.i1, zoff), b.t);
  };
  if (tex.depth() <= 1) return plane(hn::Zero(di));
  const Taps<D> c = linearTaps(d, z, tex.depth());
  const auto image = hn::Set(di, int32_t(tex.imageStride0() / 4));
  return lanes::mix(plane(hn::Mul(c.i0, image)), plane(hn::Mul(c.i1, image)), c.t);
}

// A 1D table of floats read like a 1D r32Float texture through a linear, clamped sampler, at
// u per lane.
template <class D>
HWY_INLINE hn::Vec<D> table1D(D d, const float* values, uint32_t n, hn::Vec<D> u) {
  const Taps<D> a = linearTaps(d, u, n);
  const auto v0 = hn::GatherIndex(d, values, a.i0);
  return lanes::mix(v0, hn::GatherIndex(d, values, a.i1), a.t);
}

// A 1D texture at u per lane, as Compute::sample reads it.
template <class D>
HWY_NOINLINE Lanes<D> sample1D(D d, const Texture& tex, const Sampler& s, hn::Vec<D> u) {
  if (!lanes::plainLinear(s) || tex.pixelFormat() != PixelFormat::r32Float) {
    HWY_ALIGN float us[hn::MaxLanes(d)];
    hn::Store(u, d, us);
    return lanes::eachLane(d, [&](size_t i) { return sample(tex, s, us[i]); });
  }
  const auto v = table1D(d, reinterpret_cast<const float*>(tex.level0()), tex.width(), u);
  return {v, hn::Zero(d), hn::Zero(d), hn::Set(d, 1.0f)};
}

}  // namespace ZunCore::Compute::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // ZUN_RENDER_DEVICE_LANES_H_
