// Half-float texels of the mosaic and filter kernels in vector lanes: runs of one row loaded
// into float vectors and stored back, with the values the per-pixel reads and writes give.
// Included from code built once per instruction set (Highway's foreach_target), so it is
// guarded the way Highway's own per-target headers are, and compiled anew for each target.

#if defined(ZUN_RENDER_KERNELS_HALF_LANES_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ZUN_RENDER_KERNELS_HALF_LANES_H_
#undef ZUN_RENDER_KERNELS_HALF_LANES_H_
#else
#define ZUN_RENDER_KERNELS_HALF_LANES_H_
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <hwy/highway.h>

#include "render/device/Half.h"

HWY_BEFORE_NAMESPACE();
// The target pragma above puts back GCC's default of fusing multiplies and adds, whatever the
// command line said: the results must not depend on the optimisation level.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("fp-contract=off")
#endif
namespace ZunCore::Kernels::HWY_NAMESPACE::halfLanes {

namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using DU16 = hn::Rebind<uint16_t, DF>;
using VF = hn::Vec<DF>;
constexpr size_t kMaxLanes = hn::MaxLanes(DF());

// These instruction sets include F16C, whose conversions are exact one way and round to
// nearest even the other, as the per-pixel reads and writes do. Without it Highway's own
// conversions truncate and get infinities and NaNs wrong, and the layer's are used instead.
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
constexpr bool kHalvesInLanes = true;
#else
constexpr bool kHalvesInLanes = false;
#endif

// n ≤ Lanes(DF) half floats from p; a short run reads nothing past its own.
HWY_INLINE VF loadHalves(const uint16_t* p, size_t n) {
  const DF df;
  if constexpr (kHalvesInLanes) {
    const DU16 du16;
    const hn::Rebind<hwy::float16_t, DF> df16;
    if (n == hn::Lanes(df)) return hn::PromoteTo(df, hn::BitCast(df16, hn::LoadU(du16, p)));
    HWY_ALIGN uint16_t buf[kMaxLanes] = {};
    std::memcpy(buf, p, n * sizeof(uint16_t));
    return hn::PromoteTo(df, hn::BitCast(df16, hn::Load(du16, buf)));
  } else {
    HWY_ALIGN float buf[kMaxLanes] = {};
    Compute::Half::toFloats(p, buf, n);
    return hn::Load(df, buf);
  }
}

// n ≤ Lanes(DF) half floats to p; nothing past them is written.
HWY_INLINE void storeHalves(VF v, uint16_t* p, size_t n) {
  const DF df;
  if constexpr (kHalvesInLanes) {
    const DU16 du16;
    const hn::Rebind<hwy::float16_t, DF> df16;
    const auto h = hn::BitCast(du16, hn::DemoteTo(df16, v));
    if (n == hn::Lanes(df)) return hn::StoreU(h, du16, p);
    HWY_ALIGN uint16_t buf[kMaxLanes];
    hn::Store(h, du16, buf);
    std::memcpy(p, buf, n * sizeof(uint16_t));
  } else {
    HWY_ALIGN float buf[kMaxLanes];
    hn::Store(v, df, buf);
    Compute::Half::fromFloats(buf, p, n);
  }
}

// The colour channels of n ≤ Lanes(DF) rgba16Float texels from p; a short run reads nothing
// past its own.
HWY_INLINE void loadHalf3(const uint16_t* p, size_t n, VF& r, VF& g, VF& b) {
  const DF df;
  if constexpr (kHalvesInLanes) {
    const DU16 du16;
    const hn::Rebind<hwy::float16_t, DF> df16;
    hn::Vec<DU16> hr, hg, hb, ha;
    if (n == hn::Lanes(df)) {
      hn::LoadInterleaved4(du16, p, hr, hg, hb, ha);
    } else {
      HWY_ALIGN uint16_t buf[4 * kMaxLanes] = {};
      std::memcpy(buf, p, n * 4 * sizeof(uint16_t));
      hn::LoadInterleaved4(du16, buf, hr, hg, hb, ha);
    }
    r = hn::PromoteTo(df, hn::BitCast(df16, hr));
    g = hn::PromoteTo(df, hn::BitCast(df16, hg));
    b = hn::PromoteTo(df, hn::BitCast(df16, hb));
  } else {
    HWY_ALIGN float buf[4 * kMaxLanes] = {};
    Compute::Half::toFloats(p, buf, 4 * n);
    VF a;
    hn::LoadInterleaved4(df, buf, r, g, b, a);
  }
}

// n ≤ Lanes(DF) texels (r, g, b, 1) of an rgba16Float row from dst on; nothing past them is
// written.
HWY_INLINE void storeHalf4(VF r, VF g, VF b, uint16_t* dst, size_t n) {
  const DF df;
  if constexpr (kHalvesInLanes) {
    const DU16 du16;
    const hn::Rebind<hwy::float16_t, DF> df16;
    const auto half = [&](VF v) { return hn::BitCast(du16, hn::DemoteTo(df16, v)); };
    const auto one = hn::Set(du16, uint16_t(0x3C00));
    if (n == hn::Lanes(df)) return hn::StoreInterleaved4(half(r), half(g), half(b), one, du16, dst);
    HWY_ALIGN uint16_t buf[4 * kMaxLanes];
    hn::StoreInterleaved4(half(r), half(g), half(b), one, du16, buf);
    std::memcpy(dst, buf, n * 4 * sizeof(uint16_t));
  } else {
    HWY_ALIGN float buf[4 * kMaxLanes];
    hn::StoreInterleaved4(r, g, b, hn::Set(df, 1.0f), df, buf);
    Compute::Half::fromFloats(buf, dst, 4 * n);
  }
}

}  // namespace ZunCore::Kernels::HWY_NAMESPACE::halfLanes
HWY_AFTER_NAMESPACE();

#endif  // ZUN_RENDER_KERNELS_HALF_LANES_H_ toggle
