// The denoise passes across vector lanes, built once per instruction set.

#undef HWY_TARGET_INCLUDE
// Smooths noise in rectangles of an image, several pixels at a time, either with the joint
// luminance and colour filter or with the two colour passes that meet in a float band.
// foreach_target.h includes this file again for each instruction set, so the lane functions are
// compiled several times in separate namespaces, while the part under HWY_ONCE is compiled once.
// The entry points there clip the rectangle, send unsupported formats to the per-pixel kernels and
// dispatch the rest. The row pass must have filled the band rows before the column pass reads
// them.
#define HWY_TARGET_INCLUDE "render/kernels/DenoiseLanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
// After highway.h, and in a block of its own so that formatting keeps it there.
#include <hwy/contrib/math/math-inl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "render/device/Half.h"
#include "render/kernels/DenoiseLanes.h"
#include "render/kernels/HalfLanes.h"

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

// The cast holds for rgba16Float only, which the entry points check first. A texel is four halves,
// so callers add 4 * x to reach column x.
const uint16_t* imageRow(const Compute::Texture& t, uint32_t y) {
  return reinterpret_cast<const uint16_t*>(t.texels(0, y));
}

// Luminance as the per-pixel kernels take it.
VF luminance(VF r, VF g, VF b) {
  const DF df;
  // The sums are grouped as (R + G) + B, the order of the scalar expression; another grouping
  // could round differently and break the bit-for-bit match.
  return hn::Add(hn::Add(hn::Mul(hn::Set(df, 0.25f), r), hn::Mul(hn::Set(df, 0.6f), g)),
                 hn::Mul(hn::Set(df, 0.15f), b));
}

VF mix(VF a, VF b, VF t) {
  // t is not clamped: 0 gives a, and a = 0.1, b = 0.3, t = 0.5 gives about 0.2.
  return hn::Add(a, hn::Mul(hn::Sub(b, a), t));
}

// A row's texels from columns begin − reach to end + reach, clamped to the row as the per-pixel
// kernels clamp, split into planes: luminance and the colour left after it (R, G, B less
// luminance). Taps then read the planes with no test.
struct Planes {
  // Element i holds column begin − reach + i, so the taps of column x start at x − begin and its
  // own value lies reach further on.
  std::vector<float> l, r, g, b;
  void resize(size_t n) {
    // The extra floats let an unaligned load of a full vector start near the end. With 10 columns,
    // reach 3 and 8 lanes, the group at column 8 reads elements 14 to 21 at its last tap, though
    // only 16 are filled.
    l.assign(n + kMaxLanes, 0.0f);
    r.assign(n + kMaxLanes, 0.0f);
    g.assign(n + kMaxLanes, 0.0f);
    b.assign(n + kMaxLanes, 0.0f);
  }
  void fill(const Compute::Texture& src, uint32_t y, int64_t begin, int64_t end, int reach) {
    const DF df;
    const size_t lanes = hn::Lanes(df);
    const uint16_t* row = imageRow(src, y);
    // For begin 0, end 10 and reach 3, first is −3 and count is 16.
    const int64_t first = begin - reach, count = end - begin + 2 * reach;
    size_t i = 0;
    // The run inside the row converts straight from it; the clamped ends a texel at a time.
    while (i < size_t(count)) {
      const int64_t x = first + int64_t(i);
      VF cr, cg, cb;
      size_t n;
      // A full group must lie inside the image and inside the requested run. In a 10-texel row
      // with 8 lanes and reach 3, columns −3 to −1 go singly, 0 to 7 together, and 8 to 12 singly,
      // the last three repeating column 9.
      if (x >= 0 && x + int64_t(lanes) <= int64_t(src.width()) && i + lanes <= size_t(count)) {
        n = lanes;
        loadHalf3(row + 4 * x, n, cr, cg, cb);
      } else {
        n = 1;
        // A vector load needs a full aligned array, so the single texel sits in lane 0 with zeros
        // after it, and both paths share the arithmetic below.
        HWY_ALIGN float one[3][kMaxLanes] = {};
        const Compute::float4 c =
            Compute::Half::load4(row + 4 * Compute::clampIndex(x, src.width()));
        one[0][0] = c.x;
        one[1][0] = c.y;
        one[2][0] = c.z;
        cr = hn::Load(df, one[0]);
        cg = hn::Load(df, one[1]);
        cb = hn::Load(df, one[2]);
      }
      const VF lum = luminance(cr, cg, cb);
      HWY_ALIGN float out[4][kMaxLanes];
      hn::Store(lum, df, out[0]);
      hn::Store(hn::Sub(cr, lum), df, out[1]);
      hn::Store(hn::Sub(cg, lum), df, out[2]);
      hn::Store(hn::Sub(cb, lum), df, out[3]);
      // Only n values are copied, since after a single texel the other lanes hold no image data.
      std::memcpy(&l[i], out[0], n * sizeof(float));
      std::memcpy(&r[i], out[1], n * sizeof(float));
      std::memcpy(&g[i], out[2], n * sizeof(float));
      std::memcpy(&b[i], out[3], n * sizeof(float));
      i += n;
    }
  }
};

}  // namespace

// Expects a clipped, non-empty rectangle, an rgba16Float source, an rgba32Float band at least as
// wide, and a radius within the weight table. x0 and x1 are image columns; y0 and y1 are band
// rows.
void DenoiseColourRowsLanes(const Compute::Texture& src, Compute::Texture& rows,
                            const DenoiseTaps& t, int64_t top, uint32_t x0, uint32_t y0,
                            uint32_t x1, uint32_t y1) {
  const DF df;
  const size_t lanes = hn::Lanes(df);
  const int r = t.radius;
  Planes planes;
  planes.resize(size_t(x1 - x0) + 2 * size_t(r));
  const VF sum = hn::Set(df, t.sum), zero = hn::Zero(df);
  for (uint32_t j = y0; j < y1; ++j) {
    // top may be negative: with top = −3, band rows 0 to 3 all take source row 0. The edge rows
    // are thus repeated in the band, and the column pass needs no clamp.
    const uint32_t y = uint32_t(Compute::clampIndex(top + j, src.height()));
    planes.fill(src, y, x0, x1, r);
    float* dst = reinterpret_cast<float*>(rows.texels(0, j));
    for (uint32_t x = x0; x < x1; x += uint32_t(lanes)) {
      const size_t n = std::min<size_t>(lanes, x1 - x);
      const size_t at = x - x0;
      VF sumR = zero, sumG = zero, sumB = zero;
      for (int k = 0; k <= 2 * r; ++k) {
        const VF ws = hn::Set(df, t.weight[k]);
        // For x = x0 + 5 and radius 3, k = 0 reads element 5, which is column x − 3. Taps run from
        // left to right as in the scalar loop, because float sums depend on order.
        sumR = hn::Add(sumR, hn::Mul(hn::LoadU(df, &planes.r[at + size_t(k)]), ws));
        sumG = hn::Add(sumG, hn::Mul(hn::LoadU(df, &planes.g[at + size_t(k)]), ws));
        sumB = hn::Add(sumB, hn::Mul(hn::LoadU(df, &planes.b[at + size_t(k)]), ws));
      }
      // Multiplying by a reciprocal instead would round differently from the scalar division.
      const VF cr = hn::Div(sumR, sum), cg = hn::Div(sumG, sum), cb = hn::Div(sumB, sum);
      if (n == lanes) {
        hn::StoreInterleaved4(cr, cg, cb, zero, df, dst + 4 * x);
      } else {
        // A whole-vector store would write past x1, into texels outside the rectangle or past the
        // row's end, so the last group goes through a buffer.
        HWY_ALIGN float buf[4 * kMaxLanes];
        hn::StoreInterleaved4(cr, cg, cb, zero, df, buf);
        std::memcpy(dst + 4 * x, buf, n * 4 * sizeof(float));
      }
    }
  }
}

// Band row j + dy holds source row y0 + j + dy − r. With y0 = 64 and r = 3 the band starts at row
// 61, and output row 64 averages band rows 0 to 6, its own being row 3. The rows gy0 to gy1 count
// from y0.
void DenoiseColourColumnsLanes(const Compute::Texture& src, const Compute::Texture& rows,
                               Compute::Texture& out, const DenoiseTaps& t, float chroma,
                               uint32_t y0, uint32_t gx0, uint32_t gy0, uint32_t gx1,
                               uint32_t gy1) {
  const DF df;
  const size_t lanes = hn::Lanes(df);
  const int r = t.radius;
  const VF sum = hn::Set(df, t.sum), amount = hn::Set(df, chroma), zero = hn::Zero(df);
  for (uint32_t j = gy0; j < gy1; ++j) {
    const uint32_t y = y0 + j;
    uint16_t* dst = reinterpret_cast<uint16_t*>(out.texels(0, y));
    for (uint32_t x = gx0; x < gx1; x += uint32_t(lanes)) {
      const size_t n = std::min<size_t>(lanes, gx1 - x);
      VF sumR = zero, sumG = zero, sumB = zero;
      for (int dy = 0; dy <= 2 * r; ++dy) {
        // Stays inside the band because the caller limits gy1 to the band's height less 2r.
        const float* band = reinterpret_cast<const float*>(rows.texels(x, j + uint32_t(dy)));
        VF cr, cg, cb, ca;
        if (n == lanes) {
          hn::LoadInterleaved4(df, band, cr, cg, cb, ca);
        } else {
          // Reads just the n texels left; the zeroed lanes take part in the sums but are not
          // stored.
          HWY_ALIGN float buf[4 * kMaxLanes] = {};
          std::memcpy(buf, band, n * 4 * sizeof(float));
          hn::LoadInterleaved4(df, buf, cr, cg, cb, ca);
        }
        const VF ws = hn::Set(df, t.weight[dy]);
        sumR = hn::Add(sumR, hn::Mul(cr, ws));
        sumG = hn::Add(sumG, hn::Mul(cg, ws));
        sumB = hn::Add(sumB, hn::Mul(cb, ws));
      }
      VF c0r, c0g, c0b;
      // The band carries no luminance, so the pixel's own is taken from the source and put back
      // unchanged under the mixed colour.
      loadHalf3(imageRow(src, y) + 4 * size_t(x), n, c0r, c0g, c0b);
      const VF l0 = luminance(c0r, c0g, c0b);
      const VF cr = mix(hn::Sub(c0r, l0), hn::Div(sumR, sum), amount);
      const VF cg = mix(hn::Sub(c0g, l0), hn::Div(sumG, sum), amount);
      const VF cb = mix(hn::Sub(c0b, l0), hn::Div(sumB, sum), amount);
      storeHalf4(hn::Add(l0, cr), hn::Add(l0, cg), hn::Add(l0, cb), dst + 4 * size_t(x), n);
    }
  }
}

// For each output row, splits the 2r + 1 source rows around it into planes, then gathers luminance
// and colour in one walk over the window. out must not share texels with src, because later rows
// read source rows above them again.
void DenoiseLanes(const Compute::Texture& src, Compute::Texture& out, const DenoiseParams& p,
                  uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  const DF df;
  const size_t lanes = hn::Lanes(df);
  const int r = p.radius < 1 ? 1 : (p.radius > kMaxDenoiseRadius ? kMaxDenoiseRadius : p.radius);
  float spatial[2 * kMaxDenoiseRadius + 1];
  for (int k = -r; k <= r; ++k) spatial[k + r] = std::exp(-float(k * k) / float(r * r));
  // For sigmaL = 0.01 this is −5000, so a luminance difference of 0.02 gives exp(−2), a weight of
  // about 0.135.
  const float kr = p.sigmaL > 0 ? -0.5f / (p.sigmaL * p.sigmaL) : -INFINITY;
  // The spatial weights' sum is the same for every pixel: taken once, in the reference's order.
  float sumS = 0;
  for (int dy = -r; dy <= r; ++dy) {
    for (int dx = -r; dx <= r; ++dx) sumS += spatial[dx + r] * spatial[dy + r];
  }
  // This decides only which luminance is written; colour is smoothed either way.
  const bool filterLuminance = p.sigmaL > 0.00002f;
  std::vector<Planes> planes(size_t(2 * r + 1));
  for (Planes& row : planes) row.resize(size_t(x1 - x0) + 2 * size_t(r));
  const VF zero = hn::Zero(df), one = hn::Set(df, 1.0f), krv = hn::Set(df, kr);
  // Below this exp underflows to 0 in float; the vector exponential is not asked there.
  const VF underflow = hn::Set(df, -104.0f);
  const VF amount = hn::Set(df, p.chroma), sumSv = hn::Set(df, sumS);
  for (uint32_t y = y0; y < y1; ++y) {
    for (int dy = -r; dy <= r; ++dy) {
      const int64_t yy = Compute::clampIndex(int64_t(y) + dy, src.height());
      // Clamping repeats rows at the edges: for y = 0 and r = 3 the planes hold rows 0, 0, 0, 0,
      // 1, 2, 3.
      planes[size_t(dy + r)].fill(src, uint32_t(yy), x0, x1, r);
    }
    uint16_t* dst = reinterpret_cast<uint16_t*>(out.texels(0, y));
    for (uint32_t x = x0; x < x1; x += uint32_t(lanes)) {
      const size_t n = std::min<size_t>(lanes, x1 - x);
      const size_t at = x - x0;
      VF c0r, c0g, c0b;
      loadHalf3(imageRow(src, y) + 4 * size_t(x), n, c0r, c0g, c0b);
      const VF l0 = luminance(c0r, c0g, c0b);
      VF sumL = zero, sumW = zero, sumR = zero, sumG = zero, sumB = zero;
      for (int dy = -r; dy <= r; ++dy) {
        const Planes& row = planes[size_t(dy + r)];
        for (int dx = -r; dx <= r; ++dx) {
          const size_t i = at + size_t(dx + r);
          const VF l = hn::LoadU(df, &row.l[i]);
          const VF ws = hn::Set(df, spatial[dx + r] * spatial[dy + r]);
          const VF d = hn::Sub(l, l0);
          // Where d is 0 and krv is −∞ this product is NaN, which is why the test for equal
          // luminance comes first in the choice of weight.
          const VF e = hn::Mul(hn::Mul(d, d), krv);
          // With no range sigma only equal luminances weigh; exp(NaN) stays NaN, as the
          // library's does.
          const VF wr =
              hn::IfThenElse(hn::Eq(d, zero), one,
                             hn::IfThenElse(hn::Lt(e, underflow), zero,
                                            hn::IfThenElse(hn::IsNaN(e), e, hn::Exp(df, e))));
          sumL = hn::Add(sumL, hn::Mul(hn::Mul(l, ws), wr));
          sumW = hn::Add(sumW, hn::Mul(ws, wr));
          // The colour sums leave out wr: colour is averaged by distance alone, so sumS divides
          // them and sumW divides only the luminance.
          sumR = hn::Add(sumR, hn::Mul(hn::LoadU(df, &row.r[i]), ws));
          sumG = hn::Add(sumG, hn::Mul(hn::LoadU(df, &row.g[i]), ws));
          sumB = hn::Add(sumB, hn::Mul(hn::LoadU(df, &row.b[i]), ws));
        }
      }
      VF cr = hn::Sub(c0r, l0), cg = hn::Sub(c0g, l0), cb = hn::Sub(c0b, l0);
      if (sumS > 0) {
        cr = mix(cr, hn::Div(sumR, sumSv), amount);
        cg = mix(cg, hn::Div(sumG, sumSv), amount);
        cb = mix(cb, hn::Div(sumB, sumSv), amount);
      }
      // The centre tap weighs 1, so sumW is normally positive. A NaN luminance among the taps
      // makes sumW NaN, the comparison fails, and the pixel keeps its own luminance.
      const VF l =
          filterLuminance ? hn::IfThenElse(hn::Gt(sumW, zero), hn::Div(sumL, sumW), l0) : l0;
      storeHalf4(hn::Add(l, cr), hn::Add(l, cg), hn::Add(l, cb), dst + 4 * size_t(x), n);
    }
  }
}

}  // namespace ZunCore::Kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace ZunCore::Kernels {

// Makes the table of per-instruction-set versions that HWY_DYNAMIC_DISPATCH picks from, so it must
// come before the entry points that use it.
HWY_EXPORT(DenoiseLanes);
HWY_EXPORT(DenoiseColourRowsLanes);
HWY_EXPORT(DenoiseColourColumnsLanes);

namespace {

constexpr auto kImage = Compute::PixelFormat::rgba16Float;
constexpr auto kBand = Compute::PixelFormat::rgba32Float;

// Adds in 64 bits so that a huge size cannot wrap: start 10 with size 4294967295 gives the limit,
// not 9. The result is below start when start lies past the limit, which callers treat as empty.
uint32_t clipEnd(uint32_t start, uint32_t size, uint32_t limit) {
  return uint32_t(std::min<uint64_t>(uint64_t(start) + size, limit));
}

}  // namespace

void denoiseLanes(const Compute::Texture& src, Compute::Texture& out, const DenoiseParams& p,
                  uint32_t x0, uint32_t y0, uint32_t width, uint32_t height) {
  const uint32_t x1 = clipEnd(x0, width, src.width()), y1 = clipEnd(y0, height, src.height());
  if (x0 >= x1 || y0 >= y1) return;
  // The lane code writes rows through raw pointers, so the output must cover the source's size as
  // well as have the expected format.
  if (src.pixelFormat() != kImage || out.pixelFormat() != kImage || out.width() < src.width() ||
      out.height() < src.height()) {
    for (uint32_t y = y0; y < y1; ++y) {
      for (uint32_t x = x0; x < x1; ++x) denoise(src, out, p, {x, y});
    }
    return;
  }
  HWY_DYNAMIC_DISPATCH(DenoiseLanes)(src, out, p, x0, y0, x1, y1);
}

void denoiseColourRowsLanes(const Compute::Texture& src, Compute::Texture& rows,
                            const DenoiseTaps& t, int64_t top, uint32_t x0, uint32_t y0,
                            uint32_t width, uint32_t height) {
  // Rows are limited by the band, not by the source's height, since source rows are clamped and
  // may repeat.
  const uint32_t x1 = clipEnd(x0, width, src.width()), y1 = clipEnd(y0, height, rows.height());
  if (x0 >= x1 || y0 >= y1) return;
  if (src.pixelFormat() != kImage || rows.pixelFormat() != kBand || rows.width() < src.width() ||
      t.radius < 1 || t.radius > kMaxDenoiseRadius) {
    for (uint32_t y = y0; y < y1; ++y) {
      for (uint32_t x = x0; x < x1; ++x) denoiseColourRows(src, rows, t, top, {x, y});
    }
    return;
  }
  HWY_DYNAMIC_DISPATCH(DenoiseColourRowsLanes)(src, rows, t, top, x0, y0, x1, y1);
}

void denoiseColourColumnsLanes(const Compute::Texture& src, const Compute::Texture& rows,
                               Compute::Texture& out, const DenoiseTaps& t, float chroma,
                               uint32_t y0, uint32_t gx0, uint32_t gy0, uint32_t width,
                               uint32_t height) {
  // The per-pixel kernel's bounds: columns of the source, rows of the source below y0, and
  // rows whose 2r + 1 band rows the band holds.
  const int64_t r = t.radius;
  // Signed 64-bit values let a y0 below the image or a band shorter than 2r rows give a negative
  // count, which becomes an empty range. For height 100, y0 = 90, a band of 70 rows and r = 3,
  // this is min(10, 64) = 10.
  const int64_t rowsLeft =
      std::min<int64_t>(int64_t(src.height()) - int64_t(y0), int64_t(rows.height()) - 2 * r);
  const uint32_t gx1 = clipEnd(gx0, width, src.width());
  const uint32_t gy1 = clipEnd(gy0, height, uint32_t(std::max<int64_t>(rowsLeft, 0)));
  if (gx0 >= gx1 || gy0 >= gy1) return;
  if (src.pixelFormat() != kImage || out.pixelFormat() != kImage || rows.pixelFormat() != kBand ||
      rows.width() < src.width() || out.width() < src.width() || out.height() < src.height() ||
      t.radius < 1 || t.radius > kMaxDenoiseRadius) {
    for (uint32_t y = gy0; y < gy1; ++y) {
      for (uint32_t x = gx0; x < gx1; ++x) {
        denoiseColourColumns(src, rows, out, t, chroma, y0, {x, y});
      }
    }
    return;
  }
  // The rows passed on stay relative to y0, and the last two arguments are exclusive ends, not
  // sizes.
  HWY_DYNAMIC_DISPATCH(DenoiseColourColumnsLanes)
  (src, rows, out, t, chroma, y0, gx0, gy0, gx1, gy1);
}

}  // namespace ZunCore::Kernels
#endif  // HWY_ONCE
