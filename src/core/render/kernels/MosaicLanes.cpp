// `superpixel` and `demosaic` across vector lanes, built once per instruction set.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "render/kernels/MosaicLanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cstring>

#include "render/device/Half.h"
#include "render/kernels/HalfLanes.h"
#include "render/kernels/MosaicLanes.h"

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
using DI32 = hn::Rebind<int32_t, DF>;

VF samplesToFloat(hn::Vec<DU16> v) {
  return hn::ConvertTo(DF(), hn::PromoteTo(DI32(), v));
}

// n ≤ Lanes(DF) consecutive samples; a short run reads no sample past its own.
VF loadSamples(const uint16_t* p, size_t n) {
  const DU16 du16;
  if (n == hn::Lanes(DF())) return samplesToFloat(hn::LoadU(du16, p));
  HWY_ALIGN uint16_t buf[kMaxLanes] = {};
  std::memcpy(buf, p, n * sizeof(uint16_t));
  return samplesToFloat(hn::Load(du16, buf));
}

// n ≤ Lanes(DF) pairs of samples: the first and the second of each.
void loadSamplePairs(const uint16_t* p, size_t n, VF& first, VF& second) {
  const DU16 du16;
  hn::Vec<DU16> a, b;
  if (n == hn::Lanes(DF())) {
    hn::LoadInterleaved2(du16, p, a, b);
  } else {
    HWY_ALIGN uint16_t buf[2 * kMaxLanes] = {};
    std::memcpy(buf, p, 2 * n * sizeof(uint16_t));
    hn::LoadInterleaved2(du16, buf, a, b);
  }
  first = samplesToFloat(a);
  second = samplesToFloat(b);
}

uint16_t* halfRow(Compute::Texture& out, uint32_t x, uint32_t y) {
  return reinterpret_cast<uint16_t*>(out.texels(x, y));
}

// Lanes alternate between two columns' parities: `even` for the lanes at the run's own
// parity, `odd` for the others (a run's length in lanes is even, so every run of a row
// starts on the same parity).
VF alternate(float even, float odd) {
  const DF df;
  const hn::RebindToSigned<DF> di;
  const auto oddLane =
      hn::RebindMask(df, hn::Eq(hn::And(hn::Iota(di, 0), hn::Set(di, 1)), hn::Set(di, 1)));
  return hn::IfThenElse(oddLane, hn::Set(df, odd), hn::Set(df, even));
}

}  // namespace

void SuperpixelLanes(const uint16_t* raw, const SPParams& p, Compute::Texture& out, uint32_t x0,
                     uint32_t y0, uint32_t width, uint32_t height) {
  const DF df;
  const size_t lanes = hn::Lanes(df);
  const uint32_t x1 = uint32_t(std::min<int64_t>(int64_t(x0) + width, p.outW));
  const uint32_t y1 = uint32_t(std::min<int64_t>(int64_t(y0) + height, p.outH));
  int colour[4];
  VF black[4], range[4];
  for (int i = 0; i < 4; ++i) {
    colour[i] = p.cfa[i] & 3;
    black[i] = hn::Set(df, p.black[colour[i]]);
    range[i] = hn::Set(df, p.white - p.black[colour[i]]);
  }
  for (uint32_t y = y0; y < y1; ++y) {
    const uint16_t* row0 = raw + (p.top + 2 * int64_t(y)) * p.rawWidth + p.left;
    const uint16_t* row1 = row0 + p.rawWidth;
    for (uint32_t x = x0; x < x1; x += uint32_t(lanes)) {
      const size_t n = std::min<size_t>(lanes, x1 - x);
      VF s[4];
      loadSamplePairs(row0 + 2 * int64_t(x), n, s[0], s[1]);
      loadSamplePairs(row1 + 2 * int64_t(x), n, s[2], s[3]);
      VF r = hn::Zero(df), g = hn::Zero(df), b = hn::Zero(df);
      int greens = 0;
      for (int i = 0; i < 4; ++i) {
        const VF v = hn::Div(hn::Sub(s[i], black[i]), range[i]);
        if (colour[i] == 0) {
          r = v;
        } else if (colour[i] == 2) {
          b = v;
        } else {
          g = hn::Add(g, v);
          ++greens;
        }
      }
      if (greens > 1) g = hn::Div(g, hn::Set(df, float(greens)));
      storeHalf4(r, g, b, halfRow(out, x, y), n);
    }
  }
}

// Each colour's black level and scale, lane by lane, for a row's parity and the parity of the
// column of the first lane: made once per call, not per row.
struct MosaicLevels {
  VF black[2][2], scale[2][2];
  MosaicLevels(const SPParams& p) {
    float scales[4];
    for (int c = 0; c < 4; ++c) scales[c] = 1.0f / (p.white - p.black[c]);
    for (int row = 0; row < 2; ++row) {
      for (int col = 0; col < 2; ++col) {
        const int ce = p.cfa[2 * row + col] & 3, co = p.cfa[2 * row + (col ^ 1)] & 3;
        black[row][col] = alternate(p.black[ce], p.black[co]);
        scale[row][col] = alternate(scales[ce], scales[co]);
      }
    }
  }
};

// The interior of the active area, where the 5 × 5 stencil needs no mirror: a run of row y
// from column xa to xb.
void demosaicRun(const uint16_t* raw, const SPParams& p, const MosaicLevels& levels,
                 Compute::Texture& out, uint32_t xa, uint32_t xb, uint32_t y) {
  const DF df;
  const size_t lanes = hn::Lanes(df);
  auto colourAt = [&](int64_t col, int64_t row) { return p.cfa[2 * (row & 1) + (col & 1)] & 3; };
  // Rows y − 2 … y + 2, and each one's levels for the columns xa − 2 + a, a = 0 … 4, lane by
  // lane.
  const uint16_t* rows[5];
  const VF* black[5][5];
  const VF* scales[5][5];
  for (int b = 0; b < 5; ++b) {
    const int64_t row = int64_t(y) + b - 2;
    rows[b] = raw + (p.top + row) * int64_t(p.rawWidth) + p.left;
    for (int a = 0; a < 5; ++a) {
      const int64_t col = int64_t(xa) + a - 2;
      black[a][b] = &levels.black[row & 1][col & 1];
      scales[a][b] = &levels.scale[row & 1][col & 1];
    }
  }
  // What each lane's centre is, and so where hor, ver, C, X and G go.
  enum Pick { kC, kHor, kVer, kX, kG };
  Pick pickR[2], pickG[2], pickB[2];
  for (int parity = 0; parity < 2; ++parity) {
    const int64_t col = int64_t(xa) + parity;
    const int c0 = colourAt(col, y);
    if (c0 == 1 || c0 == 3) {
      pickG[parity] = kC;
      // In a red row the horizontal neighbours are red.
      const bool redRow = colourAt(col + 1, y) == 0;
      pickR[parity] = redRow ? kHor : kVer;
      pickB[parity] = redRow ? kVer : kHor;
    } else {
      pickG[parity] = kG;
      pickR[parity] = c0 == 0 ? kC : kX;
      pickB[parity] = c0 == 0 ? kX : kC;
    }
  }
  const bool anyGreen = pickG[0] == kC || pickG[1] == kC;
  const bool anyOther = pickG[0] == kG || pickG[1] == kG;
  const hn::RebindToSigned<DF> di;
  const auto oddLane =
      hn::RebindMask(df, hn::Eq(hn::And(hn::Iota(di, 0), hn::Set(di, 1)), hn::Set(di, 1)));
  const VF half = hn::Set(df, 0.5f), eighth = hn::Set(df, 0.125f);

  for (uint32_t x = xa; x < xb; x += uint32_t(lanes)) {
    const size_t n = std::min<size_t>(lanes, xb - x);
    auto v = [&](int a, int b) {
      const VF s = loadSamples(rows[b] + int64_t(x) + a - 2, n);
      return hn::Mul(hn::Sub(s, *black[a][b]), *scales[a][b]);
    };
    // (a, b) = (2, 2) is the centre; a runs along the row. Every sum in the order of the
    // per-pixel kernel.
    const VF C = v(2, 2);
    const VF nv = v(2, 1), sv = v(2, 3), wv = v(1, 2), ev = v(3, 2);
    const VF nn = v(2, 0), ss = v(2, 4), ww = v(0, 2), ee = v(4, 2);
    const VF diagonals = hn::Add(hn::Add(hn::Add(v(1, 1), v(3, 1)), v(1, 3)), v(3, 3));
    VF picks[5];
    picks[kC] = C;
    if (anyGreen) {
      const VF c5 = hn::Sub(hn::Mul(hn::Set(df, 5.0f), C), diagonals);
      picks[kHor] = hn::Add(
          hn::Mul(half, hn::Add(wv, ev)),
          hn::Mul(hn::Add(hn::Sub(c5, hn::Add(ww, ee)), hn::Mul(half, hn::Add(nn, ss))), eighth));
      picks[kVer] = hn::Add(
          hn::Mul(half, hn::Add(nv, sv)),
          hn::Mul(hn::Add(hn::Sub(c5, hn::Add(nn, ss)), hn::Mul(half, hn::Add(ww, ee))), eighth));
    }
    if (anyOther) {
      const VF axes2 = hn::Add(hn::Add(hn::Add(nn, ss), ww), ee);
      const VF cross = hn::Add(hn::Add(hn::Add(nv, sv), wv), ev);
      picks[kG] = hn::Mul(
          hn::Sub(hn::Add(hn::Mul(hn::Set(df, 2.0f), cross), hn::Mul(hn::Set(df, 4.0f), C)), axes2),
          eighth);
      picks[kX] = hn::Mul(
          hn::Sub(hn::Add(hn::Mul(hn::Set(df, 6.0f), C), hn::Mul(hn::Set(df, 2.0f), diagonals)),
                  hn::Mul(hn::Set(df, 1.5f), axes2)),
          eighth);
    }
    const VF r = hn::IfThenElse(oddLane, picks[pickR[1]], picks[pickR[0]]);
    const VF g = hn::IfThenElse(oddLane, picks[pickG[1]], picks[pickG[0]]);
    const VF b = hn::IfThenElse(oddLane, picks[pickB[1]], picks[pickB[0]]);
    storeHalf4(r, g, b, halfRow(out, x, y), n);
  }
}

void DemosaicLanes(const uint16_t* raw, const SPParams& p, Compute::Texture& out, uint32_t x0,
                   uint32_t y0, uint32_t width, uint32_t height) {
  const uint32_t x1 = uint32_t(std::min<int64_t>(int64_t(x0) + width, p.outW));
  const uint32_t y1 = uint32_t(std::min<int64_t>(int64_t(y0) + height, p.outH));
  auto perPixel = [&](uint32_t xa, uint32_t xb, uint32_t y) {
    for (uint32_t x = xa; x < xb; ++x) demosaic(raw, p, out, Compute::uint2{x, y});
  };
  if (x0 >= x1) return;
  const MosaicLevels levels(p);
  for (uint32_t y = y0; y < y1; ++y) {
    if (p.outW < 5 || y < 2 || int64_t(y) + 2 >= p.outH) {
      perPixel(x0, x1, y);
      continue;
    }
    // The lanes' colours alternate with their columns only while every run of the row starts
    // on the same parity, which a single lane (the portable build) does not keep.
    if (hn::Lanes(DF()) % 2 != 0) {
      perPixel(x0, x1, y);
      continue;
    }
    const uint32_t xa = std::clamp<uint32_t>(2, x0, x1);
    const uint32_t xb = std::clamp<uint32_t>(uint32_t(p.outW - 2), xa, x1);
    perPixel(x0, xa, y);
    demosaicRun(raw, p, levels, out, xa, xb, y);
    perPixel(xb, x1, y);
  }
}

}  // namespace ZunCore::Kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace ZunCore::Kernels {

HWY_EXPORT(SuperpixelLanes);
HWY_EXPORT(DemosaicLanes);

void superpixelLanes(const uint16_t* raw, const SPParams& p, Compute::Texture& out, uint32_t x0,
                     uint32_t y0, uint32_t width, uint32_t height) {
  if (out.pixelFormat() != Compute::PixelFormat::rgba16Float) {
    for (uint32_t j = 0; j < height; ++j) {
      for (uint32_t i = 0; i < width; ++i) superpixel(raw, p, out, {x0 + i, y0 + j});
    }
    return;
  }
  HWY_DYNAMIC_DISPATCH(SuperpixelLanes)(raw, p, out, x0, y0, width, height);
}

void demosaicLanes(const uint16_t* raw, const SPParams& p, Compute::Texture& out, uint32_t x0,
                   uint32_t y0, uint32_t width, uint32_t height) {
  if (out.pixelFormat() != Compute::PixelFormat::rgba16Float) {
    for (uint32_t j = 0; j < height; ++j) {
      for (uint32_t i = 0; i < width; ++i) demosaic(raw, p, out, {x0 + i, y0 + j});
    }
    return;
  }
  HWY_DYNAMIC_DISPATCH(DemosaicLanes)(raw, p, out, x0, y0, width, height);
}

}  // namespace ZunCore::Kernels
#endif  // HWY_ONCE
