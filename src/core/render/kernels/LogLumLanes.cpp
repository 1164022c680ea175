// `loglum`, `blur1d` and `bilat2d` across vector lanes, built once per instruction set.

#undef HWY_TARGET_INCLUDE
// Highway's foreach_target.h includes this path again for each instruction set it builds for, so
// the string must keep naming this very source. The kernels below are compiled on every pass, each
// in its own HWY_NAMESPACE; the block under HWY_ONCE is compiled a single time.
#define HWY_TARGET_INCLUDE "render/kernels/LogLumLanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
// After highway.h, and in a block of its own so that formatting keeps it there.
#include <hwy/contrib/math/math-inl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "render/device/Half.h"
#include "render/device/Sampler.h"
#include "render/kernels/HalfLanes.h"
#include "render/kernels/LogLumLanes.h"

// Code from here to HWY_AFTER_NAMESPACE is built for the current target's instructions, which is
// why the standard headers are included above it.
HWY_BEFORE_NAMESPACE();
// The target pragma above puts back GCC's default of fusing multiplies and adds, whatever the
// command line said: the results must not depend on the optimisation level.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("fp-contract=off")
#endif
namespace ZunCore::Kernels::HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

using namespace halfLanes;

// The row as 16-bit values. An index equals a column only in a one-channel image; an rgba row
// needs four values per texel, as in LoglumLanes.
const uint16_t* halfRow(const Compute::Texture& t, uint32_t y) {
  return reinterpret_cast<const uint16_t*>(t.texels(0, y));
}

// Columns from − reach to end + reach of row y as floats, each clamped to the row as the
// per-pixel kernels clamp: taps then read the buffer with no test.
void clampedRow(const Compute::Texture& src, uint32_t y, int64_t begin, int64_t end, int reach,
                float* buf) {
  const uint16_t* row = halfRow(src, y);
  // Signed 64-bit columns let begin − reach go below zero before the clamp. Column x lands at
  // buf[x − begin + reach], and end − begin + 2·reach floats are written: with begin 0 and reach
  // 3, the first three repeat column 0.
  for (int64_t x = begin - reach; x < end + reach; ++x) {
    *buf++ = Compute::Half::toFloat(row[Compute::clampIndex(x, src.width())]);
  }
}

}  // namespace

// Works on the half-open rectangle [x0, x1) × [y0, y1). It does no clipping or format test of its
// own: loglumLanes has to pass a non-empty rectangle inside the output, an rgba16Float source and
// an r16Float output.
void LoglumLanes(const Compute::Texture& src, Compute::Texture& out, const Compute::Sampler& s,
                 uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  const DF df;
  const size_t lanes = hn::Lanes(df);
  const uint32_t w = out.width(), h = out.height();
  // The sampler's taps along x are the same on every row: found once, as the sampler finds
  // them.
  const size_t count = x1 - x0;
  std::vector<Compute::detail::Taps> across(count);
  // The extra kMaxLanes entries keep the last vector load inside the allocation. With 10 columns
  // and 8 lanes the second run loads weight[8] to weight[15], though only two of them count.
  std::vector<float> weight(count + kMaxLanes, 0.0f);
  for (size_t i = 0; i < count; ++i) {
    across[i] = Compute::detail::taps((float(x0 + i) + 0.5f) / float(w), src.width(), true,
                                      s.normalizedCoordinates);
    weight[i] = across[i].t;
  }
  const VF least = hn::Set(df, 0.00001f);
  for (uint32_t y = y0; y < y1; ++y) {
    const Compute::detail::Taps down = Compute::detail::taps(
        (float(y) + 0.5f) / float(h), src.height(), true, s.normalizedCoordinates);
    const uint16_t* top = reinterpret_cast<const uint16_t*>(src.texels(0, down.i0));
    const uint16_t* bottom = reinterpret_cast<const uint16_t*>(src.texels(0, down.i1));
    uint16_t* dst = reinterpret_cast<uint16_t*>(out.texels(0, y));
    for (uint32_t x = x0; x < x1; x += uint32_t(lanes)) {
      const size_t n = std::min<size_t>(lanes, x1 - x);
      // The four texels of each lane, channel by channel: a gather, done a texel at a time.
      HWY_ALIGN float texel[4][3][kMaxLanes] = {};
      // Corners are numbered top left, top right, bottom left, bottom right, the order the mixes
      // below rely on. Lanes from n on keep their zeros; they are computed like the rest but never
      // stored.
      for (size_t i = 0; i < n; ++i) {
        const Compute::detail::Taps& a = across[x - x0 + i];
        const Compute::float4 c[4] = {Compute::Half::load4(top + 4 * size_t(a.i0)),
                                      Compute::Half::load4(top + 4 * size_t(a.i1)),
                                      Compute::Half::load4(bottom + 4 * size_t(a.i0)),
                                      Compute::Half::load4(bottom + 4 * size_t(a.i1))};
        for (int k = 0; k < 4; ++k) {
          texel[k][0][i] = c[k].x;
          texel[k][1][i] = c[k].y;
          texel[k][2][i] = c[k].z;
        }
      }
      const VF tx = hn::LoadU(df, &weight[x - x0]), ty = hn::Set(df, down.t);
      auto mix = [](VF a, VF b, VF t) { return hn::Add(a, hn::Mul(hn::Sub(b, a), t)); };
      VF c[3];
      for (int ch = 0; ch < 3; ++ch) {
        const VF upper = mix(hn::Load(df, texel[0][ch]), hn::Load(df, texel[1][ch]), tx);
        const VF lower = mix(hn::Load(df, texel[2][ch]), hn::Load(df, texel[3][ch]), tx);
        c[ch] = mix(upper, lower, ty);
      }
      const VF lum =
          hn::Add(hn::Add(hn::Mul(hn::Set(df, 0.25f), c[0]), hn::Mul(hn::Set(df, 0.6f), c[1])),
                  hn::Mul(hn::Set(df, 0.15f), c[2]));
      // fmax: a NaN luminance gives the floor.
      const VF l = hn::IfThenElse(hn::Gt(lum, least), lum, least);
      // Infinity bypasses the vector logarithm and is stored as it is, which is also its
      // logarithm. The floor above keeps zero and negative luminance out of Log2, so the lowest
      // result is about −16.6.
      storeHalves(hn::IfThenElse(hn::IsInf(l), l, hn::Log2(df, l)), dst + x, n);
    }
  }
}

void Blur1dLanes(const Compute::Texture& src, Compute::Texture& out, Compute::float2 params,
                 uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  const DF df;
  const size_t lanes = hn::Lanes(df);
  const float sigma = params.x;
  const bool vertical = params.y >= 0.5f;
  const int r = detail::blurRadius(sigma, 3);
  // The weights exactly as the per-pixel kernel makes them, once for the rectangle.
  float weight[kMaxBlurRadius + 1];
  // Starts at 1 for the centre tap, which is added unweighted, so weight[0] is never set or read.
  // With sigma 2, r is 6 and a is 0.125: weight[1] is exp(−0.125) ≈ 0.882, q becomes exp(−0.375),
  // and weight[2] is their product exp(−0.5) ≈ 0.607.
  float weights = 1;
  if (r > 0) {
    const float a = 0.5f / (sigma * sigma);
    const float c = std::exp(-2 * a);
    float q = std::exp(-a), wk = 1;
    for (int k = 1; k <= r; ++k) {
      wk *= q;
      q *= c;
      weight[k] = wk;
      weights += 2 * wk;
    }
  }
  const VF total = hn::Set(df, weights);
  // Room for 16 columns, the widest reach on both sides and one vector of slack, since a load near
  // the right end runs past the columns that were filled. The limit of 16 in the next line and
  // this size must change together.
  float row[16 + 2 * kMaxBlurRadius + kMaxLanes] = {};
  const bool buffered = !vertical && x1 - x0 <= 16;
  for (uint32_t y = y0; y < y1; ++y) {
    uint16_t* dst = reinterpret_cast<uint16_t*>(out.texels(0, y));
    if (buffered) clampedRow(src, y, x0, x1, r, row);
    for (uint32_t x = x0; x < x1; x += uint32_t(lanes)) {
      const size_t n = std::min<size_t>(lanes, x1 - x);
      if (r == 0) {
        storeHalves(loadHalves(halfRow(src, y) + x, n), dst + x, n);
        continue;
      }
      // The run of n source values k texels away from the output run. Vertically that is the same
      // columns of another row, so one clamp of the row serves all lanes; horizontally each lane
      // may clamp differently.
      auto at = [&](int k) -> VF {
        if (vertical) {
          const int64_t yy = Compute::clampIndex(int64_t(y) + k, src.height());
          return loadHalves(halfRow(src, uint32_t(yy)) + x, n);
        }
        // Column x + k sits at (x − x0) + r + k. With x0 = 100, r = 6, x = 108 and k = −6 the
        // index is 8, and as the buffer starts at column 94 that is column 102.
        if (buffered) return hn::LoadU(df, row + (x - x0) + r + k);
        HWY_ALIGN float taps[kMaxLanes] = {};
        for (size_t i = 0; i < n; ++i) {
          taps[i] = Compute::Half::toFloat(
              halfRow(src, y)[Compute::clampIndex(int64_t(x) + int64_t(i) + k, src.width())]);
        }
        return hn::Load(df, taps);
      };
      VF sum = at(0);
      for (int k = 1; k <= r; ++k) {
        // The two taps are added before weighting, in the order blur1d uses; regrouping would
        // round differently and part the lanes from the per-pixel results.
        sum = hn::Add(sum, hn::Mul(hn::Set(df, weight[k]), hn::Add(at(-k), at(k))));
      }
      storeHalves(hn::Div(sum, total), dst + x, n);
    }
  }
}

void Bilat2dLanes(const Compute::Texture& src, Compute::Texture& out, Compute::float2 params,
                  uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  const DF df;
  const size_t lanes = hn::Lanes(df);
  const float sigma = params.x, range = params.y;
  const int r = detail::blurRadius(sigma, 2);
  // Nothing to blur: the half floats are copied bit for bit, at the same columns in source and
  // output.
  if (r == 0 || !(range > 0)) {
    for (uint32_t y = y0; y < y1; ++y) {
      uint16_t* dst = reinterpret_cast<uint16_t*>(out.texels(0, y));
      std::memcpy(dst + x0, halfRow(src, y) + x0, (x1 - x0) * sizeof(uint16_t));
    }
    return;
  }
  const float ks = -0.5f / (sigma * sigma), kr = -0.5f / (range * range);
  // Steps of 2 from −r to r make r + 1 offsets, at most 256. An even r includes the centre (r = 4:
  // −4, −2, 0, 2, 4), an odd one does not (r = 3: −3, −1, 1, 3).
  float axis[kMaxBlurRadius + 1];
  for (int i = 0, d = -r; d <= r; ++i, d += 2) axis[i] = std::exp(float(d * d) * ks);
  const VF krv = hn::Set(df, kr);
  // Below this exp underflows to 0 in float; the vector exponential is not asked there.
  const VF underflow = hn::Set(df, -104.0f);
  // One padded row per vertical offset, r + 1 in all. The row length is spelled out here and again
  // as the stride below; the two must stay equal or the last rows overrun the buffer.
  std::vector<float> rows(size_t(r + 1) * (x1 - x0 + 2 * size_t(r) + kMaxLanes));
  const size_t stride = x1 - x0 + 2 * size_t(r) + kMaxLanes;
  for (uint32_t y = y0; y < y1; ++y) {
    // Buffers are indexed by offset, not by image row, so they are all refilled for every output
    // row.
    for (int iy = 0, dy = -r; dy <= r; ++iy, dy += 2) {
      const int64_t yy = Compute::clampIndex(int64_t(y) + dy, src.height());
      clampedRow(src, uint32_t(yy), x0, x1, r, rows.data() + size_t(iy) * stride);
    }
    uint16_t* dst = reinterpret_cast<uint16_t*>(out.texels(0, y));
    for (uint32_t x = x0; x < x1; x += uint32_t(lanes)) {
      const size_t n = std::min<size_t>(lanes, x1 - x);
      const VF centre = loadHalves(halfRow(src, y) + x, n);
      VF sum = hn::Zero(df), weights = hn::Zero(df);
      for (int iy = 0, dy = -r; dy <= r; ++iy, dy += 2) {
        // Points at column x itself; the r floats stored before column x0 make the negative dx
        // offsets valid even for the first run.
        const float* row = rows.data() + size_t(iy) * stride + (x - x0) + r;
        for (int ix = 0, dx = -r; dx <= r; ++ix, dx += 2) {
          const VF v = hn::LoadU(df, row + dx);
          const VF d = hn::Sub(v, centre);
          // Never positive, since kr is negative. With a range sigma of 0.5, kr is −2, so a
          // difference of 1 gives exp(−2) ≈ 0.135, and one beyond about 7.2 falls under the cutoff
          // and weighs 0.
          const VF e = hn::Mul(hn::Mul(d, d), krv);
          // exp(NaN) stays NaN, as the library's does.
          const VF rangeWeight = hn::IfThenElse(hn::Lt(e, underflow), hn::Zero(df),
                                                hn::IfThenElse(hn::IsNaN(e), e, hn::Exp(df, e)));
          const VF wk = hn::Mul(hn::Set(df, axis[ix] * axis[iy]), rangeWeight);
          sum = hn::Add(sum, hn::Mul(v, wk));
          weights = hn::Add(weights, wk);
        }
      }
      // When every weight has underflowed, possible with an odd r because the centre is not among
      // the taps, the centre value stands in for 0/0. NaN weights fail the comparison too and give
      // the centre.
      const VF result =
          hn::IfThenElse(hn::Gt(weights, hn::Zero(df)), hn::Div(sum, weights), centre);
      storeHalves(result, dst + x, n);
    }
  }
}

}  // namespace ZunCore::Kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace ZunCore::Kernels {

// Builds the table of per-target functions that HWY_DYNAMIC_DISPATCH picks from at run time,
// according to the processor. It must stand in the namespace that encloses HWY_NAMESPACE.
HWY_EXPORT(LoglumLanes);
HWY_EXPORT(Blur1dLanes);
HWY_EXPORT(Bilat2dLanes);

namespace {

// Equal sizes matter as much as the format: the lane kernels use output columns directly as source
// columns when they load a run, without clamping them.
bool halfImages(const Compute::Texture& src, const Compute::Texture& out) {
  return src.pixelFormat() == Compute::PixelFormat::r16Float &&
         out.pixelFormat() == Compute::PixelFormat::r16Float && src.width() == out.width() &&
         src.height() == out.height();
}

}  // namespace

void loglumLanes(const Compute::Texture& src, Compute::Texture& out, const Compute::Sampler& s,
                 uint32_t x0, uint32_t y0, uint32_t width, uint32_t height) {
  // Added in 64 bits so that x0 + width cannot wrap around before it is cut to the output's width.
  const uint32_t x1 = uint32_t(std::min<uint64_t>(uint64_t(x0) + width, out.width()));
  const uint32_t y1 = uint32_t(std::min<uint64_t>(uint64_t(y0) + height, out.height()));
  if (x0 >= x1 || y0 >= y1) return;
  // The engine's case: level 0 of a half-float image through a linear, normalised sampler.
  if (src.pixelFormat() != Compute::PixelFormat::rgba16Float ||
      out.pixelFormat() != Compute::PixelFormat::r16Float ||
      s.magFilter != Compute::SamplerFilter::linear || !s.normalizedCoordinates) {
    for (uint32_t y = y0; y < y1; ++y) {
      for (uint32_t x = x0; x < x1; ++x) loglum(src, out, s, {x, y});
    }
    return;
  }
  HWY_DYNAMIC_DISPATCH(LoglumLanes)(src, out, s, x0, y0, x1, y1);
}

void blur1dLanes(const Compute::Texture& src, Compute::Texture& out, Compute::float2 params,
                 uint32_t x0, uint32_t y0, uint32_t width, uint32_t height) {
  const uint32_t x1 = uint32_t(std::min<uint64_t>(uint64_t(x0) + width, out.width()));
  const uint32_t y1 = uint32_t(std::min<uint64_t>(uint64_t(y0) + height, out.height()));
  if (x0 >= x1 || y0 >= y1) return;
  // Other formats or unequal sizes go through blur1d a pixel at a time, which reads and writes
  // through the texture's own accessors.
  if (!halfImages(src, out)) {
    for (uint32_t y = y0; y < y1; ++y) {
      for (uint32_t x = x0; x < x1; ++x) blur1d(src, out, params, {x, y});
    }
    return;
  }
  HWY_DYNAMIC_DISPATCH(Blur1dLanes)(src, out, params, x0, y0, x1, y1);
}

void bilat2dLanes(const Compute::Texture& src, Compute::Texture& out, Compute::float2 params,
                  uint32_t x0, uint32_t y0, uint32_t width, uint32_t height) {
  const uint32_t x1 = uint32_t(std::min<uint64_t>(uint64_t(x0) + width, out.width()));
  const uint32_t y1 = uint32_t(std::min<uint64_t>(uint64_t(y0) + height, out.height()));
  if (x0 >= x1 || y0 >= y1) return;
  // The same test as for the blur, with bilat2d as the per-pixel fallback.
  if (!halfImages(src, out)) {
    for (uint32_t y = y0; y < y1; ++y) {
      for (uint32_t x = x0; x < x1; ++x) bilat2d(src, out, params, {x, y});
    }
    return;
  }
  HWY_DYNAMIC_DISPATCH(Bilat2dLanes)(src, out, params, x0, y0, x1, y1);
}

}  // namespace ZunCore::Kernels
#endif  // HWY_ONCE
