// The develop kernel on vectors (see DevelopLanes.h), built by Highway for each instruction set
// this processor family has. Each function mirrors the per-pixel one of Develop.h, Colour.h,
// Tone.h or FastMath.h of the same name, lane by lane: the same formulas in the same order,
// the tables and polynomials of FastMath where the per-pixel code uses them, a branch on a
// pixel's value as a mask, a test on the parameter blocks as a test.

#undef HWY_TARGET_INCLUDE
// Highway includes this path again for each instruction set it generates, so the string must
// resolve to this very file from the include root. Moving or renaming the file means changing it
// here too.
#define HWY_TARGET_INCLUDE "render/kernels/DevelopLanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include "render/device/Lanes.h"
#include "render/kernels/DevelopLanes.h"

// From here to the matching HWY_AFTER_NAMESPACE the code is compiled once per target, in a
// namespace named after that target. Helpers that handle vectors must stay between the two, or
// they would be built without the target's instructions.
HWY_BEFORE_NAMESPACE();
namespace ZunCore::Kernels::HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;
using Compute::HWY_NAMESPACE::Lanes;
using Compute::HWY_NAMESPACE::sample1D;
using Compute::HWY_NAMESPACE::sample2D;
using Compute::HWY_NAMESPACE::sample3D;
using Compute::HWY_NAMESPACE::sampleColumns3D;
using Compute::HWY_NAMESPACE::table1D;
using Compute::HWY_NAMESPACE::lanes::clampk;
using Compute::HWY_NAMESPACE::lanes::maxk;
using Compute::HWY_NAMESPACE::lanes::mink;

using D = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<D>;
using V = hn::Vec<D>;
using VI = hn::Vec<DI>;
using M = hn::Mask<D>;

HWY_INLINE V set(float k) {
  return hn::Set(D(), k);
}
// Both arms are already computed when this runs, so the arm a lane rejects may hold an infinity or
// a NaN from a division. That does no harm, because the value is dropped here.
HWY_INLINE V sel(M m, V a, V b) {
  return hn::IfThenElse(m, a, b);
}

// Three channels of a colour, one vector each.
struct C3 {
  // Lane i of x, y and z together is one pixel.
  V x, y, z;
};
HWY_INLINE C3 sel3(M m, const C3& a, const C3& b) {
  return {sel(m, a.x, b.x), sel(m, a.y, b.y), sel(m, a.z, b.z)};
}
HWY_INLINE C3 add3(const C3& a, const C3& b) {
  return {hn::Add(a.x, b.x), hn::Add(a.y, b.y), hn::Add(a.z, b.z)};
}
HWY_INLINE C3 sub3(const C3& a, const C3& b) {
  return {hn::Sub(a.x, b.x), hn::Sub(a.y, b.y), hn::Sub(a.z, b.z)};
}
HWY_INLINE C3 mulk(const C3& a, V k) {
  return {hn::Mul(a.x, k), hn::Mul(a.y, k), hn::Mul(a.z, k)};
}
HWY_INLINE C3 addk(const C3& a, V k) {
  return {hn::Add(a.x, k), hn::Add(a.y, k), hn::Add(a.z, k)};
}
HWY_INLINE C3 max3(const C3& c, float k) {
  return {maxk(c.x, set(k)), maxk(c.y, set(k)), maxk(c.z, set(k))};
}
HWY_INLINE C3 min3(const C3& c, float k) {
  return {mink(c.x, set(k)), mink(c.y, set(k)), mink(c.z, set(k))};
}
HWY_INLINE C3 clamp3(const C3& c, float lo, float hi) {
  return {clampk(c.x, set(lo), set(hi)), clampk(c.y, set(lo), set(hi)),
          clampk(c.z, set(lo), set(hi))};
}
HWY_INLINE C3 rgb(const Lanes<D>& t) {
  return {t.r, t.g, t.b};
}
HWY_INLINE V mixv(V a, V b, V t) {
  return hn::Add(a, hn::Mul(hn::Sub(b, a), t));
}
HWY_INLINE C3 mix3(const C3& a, const C3& b, V t) {
  return {mixv(a.x, b.x, t), mixv(a.y, b.y, t), mixv(a.z, b.z, t)};
}
HWY_INLINE V luma(const C3& c) {
  return hn::Add(hn::Add(hn::Mul(set(0.2126f), c.x), hn::Mul(set(0.7152f), c.y)),
                 hn::Mul(set(0.0722f), c.z));
}
// The matrix is stored by columns with a stride of four: row 1 is m[1], m[5], m[9]. Elements 3, 7
// and 11 are not read.
HWY_INLINE C3 mul(const float (&m)[12], const C3& v) {
  const auto row = [&](int r) {
    return hn::Add(hn::Add(hn::Mul(set(m[r]), v.x), hn::Mul(set(m[4 + r]), v.y)),
                   hn::Mul(set(m[8 + r]), v.z));
  };
  return {row(0), row(1), row(2)};
}
// Floor rounds downward, so negatives wrap into 0…1 as well: −0.25 gives 0.75.
HWY_INLINE V fract(V x) {
  return hn::Sub(x, hn::Floor(x));
}
// The cubic step with fixed edges; with b ≤ a a hard step at a.
HWY_INLINE V smoothstep(float a, float b, V t) {
  // The edges are the same for all lanes, so this is a plain branch, and it also keeps b − a = 0
  // out of the division below. A radial mask with feather 0 has a = b = 1: radius 0.99 gives 0,
  // radius 1 gives 1.
  if (!(b > a)) return sel(hn::Lt(t, set(a)), set(0), set(1));
  const V s = clampk(hn::Div(hn::Sub(t, set(a)), set(b - a)), set(0), set(1));
  // s²(3 − 2s): a quarter of the way between the edges gives 0.0625 · 2.5 = 0.156.
  return hn::Mul(hn::Mul(s, s), hn::Sub(set(3), hn::Add(s, s)));
}

// --- FastMath ---

HWY_INLINE V exp2v(V x) {
  // Splits x into the nearest whole number n and a rest f in −0.5…0.5, takes 2^f from a polynomial
  // and 2^n from the exponent bits. For x = 2.75, n = 3 and f = −0.25, so the result is 0.841 · 8
  // = 6.73.
  const D d;
  const DI di;
  const V lo = set(-126.0f), hi = set(126.0f);
  // Both comparisons are false for a NaN, so it passes the clamp, stays in f and comes out as NaN.
  // Inputs above 126 saturate at 2^126.
  const V xc = sel(hn::Gt(x, hi), hi, x);
  const V xr = sel(hn::Lt(xc, lo), lo, xc);
  const V r = hn::Add(xr, set(0.5f));
  const VI n = hn::ConvertTo(di, hn::Floor(r));
  const V f = hn::Sub(xr, hn::ConvertTo(d, n));
  const V c1 = set(0.69314718056f), c2 = set(0.24022650695f), c3 = set(0.05550410866f),
          c4 = set(0.00961812911f), c5 = set(0.00133335581f), c6 = set(0.00015403530f),
          c7 = set(0.00001525273f);
  const V f2 = hn::Mul(f, f), f4 = hn::Mul(f2, f2);
  // The terms are grouped by f² and f⁴ so that the inner multiply-adds don't wait for each other.
  // Regrouping them changes the rounding.
  const V p = hn::MulAdd(f4, hn::MulAdd(f2, hn::MulAdd(c7, f, c6), hn::MulAdd(c5, f, c4)),
                         hn::MulAdd(f2, hn::MulAdd(c3, f, c2), hn::MulAdd(c1, f, set(1))));
  // n lies in −126…126, so n + 127 is 1…253, which is a valid exponent field of a normal float.
  // Widening the clamp above would break this shift.
  const V scale = hn::BitCast(d, hn::ShiftLeft<23>(hn::Add(n, hn::Set(di, 127))));
  // The test is on the original x, since xr has already been raised to the lower limit. Anything
  // under −126 becomes exactly 0.
  return sel(hn::Lt(x, lo), set(0), hn::Mul(p, scale));
}

// Writes x as m · 2^e with m between √½ and √2, and adds e to the logarithm of m. For x = 6, e = 3
// and m = 0.75, giving 3 − 0.415 = 2.585. The input must be a positive normal float. Nothing here
// checks that, so both callers raise their input to a positive floor first.
HWY_INLINE V log2v(V x) {
  const D d;
  const DI di;
  const VI bits = hn::BitCast(di, x);
  // Subtracting the bits of √½ before the shift moves the change of exponent from 1 to √½, which
  // keeps m centred around 1. The shift is arithmetic, so e comes out negative for small x.
  const VI e = hn::ShiftRight<23>(hn::Sub(bits, hn::Set(di, 0x3f3504f3)));
  const V m = hn::BitCast(d, hn::Sub(bits, hn::ShiftLeft<23>(e)));
  // With t = (m − 1)/(m + 1) the logarithm is an odd series in t. As |t| stays below 0.172, five
  // terms are enough. The leading factor 2.885 is 2/ln 2.
  const V t = hn::Div(hn::Sub(m, set(1)), hn::Add(m, set(1)));
  const V t2 = hn::Mul(t, t), t4 = hn::Mul(t2, t2);
  const V s = hn::MulAdd(
      t4,
      hn::MulAdd(t4, set(0.32059889797f), hn::MulAdd(set(0.41219858311f), t2, set(0.57707801636f))),
      hn::MulAdd(set(0.96179669393f), t2, set(2.88539008178f)));
  return hn::MulAdd(s, t, hn::ConvertTo(d, e));
}

// x^k as 2^(k · log2 x). The logarithm is taken of a value raised to the smallest normal float, so
// zero, negative and denormal lanes don't feed it bits it can't split.
HWY_INLINE V powv(V x, float k) {
  const V tiny = set(1.17549435e-38f);
  const V xs = sel(hn::Lt(x, tiny), tiny, x);
  const V y = exp2v(hn::Mul(log2v(xs), set(k)));
  // Zero and negative inputs give 0 whatever the exponent, and a NaN is handed back as it came,
  // since it fails both x > 0 and x = x.
  return sel(hn::Gt(x, set(0)), y, sel(hn::Eq(x, x), set(0), x));
}
HWY_INLINE C3 pow3(const C3& c, float k) {
  return {powv(c.x, k), powv(c.y, k), powv(c.z, k)};
}

// The rare lanes outside a PowTable's range, out of line.
HWY_NOINLINE V powOutside(V x, float k) {
  return powv(x, k);
}

// A PowTable read per lane; lanes outside its range take the polynomial.
HWY_INLINE V table(const Fast::PowTable& tab, V x) {
  // The segment number is the top 16 bits of the float: sign, exponent and seven mantissa bits, so
  // each power of two is cut into 128 segments. Inside a segment the power is approximated by the
  // line a + b·x.
  const D d;
  const DI di;
  // The shift copies the sign bit downward. The mask removes the copies, so a negative x gets a
  // number from 0x8000 up instead of a negative integer.
  const VI i = hn::Sub(hn::And(hn::ShiftRight<16>(hn::BitCast(di, x)), hn::Set(di, 0xffff)),
                       hn::Set(di, int32_t(Fast::PowTable::kFirst)));
  const auto in = hn::And(hn::Gt(i, hn::Set(di, -1)),
                          hn::Lt(i, hn::Set(di, int32_t(Fast::PowTable::kSegments))));
  // Lanes out of range are pointed at segment 0 so that the gathers stay inside the table; what
  // they read is replaced below. The doubling is there because a segment is a pair of floats, a
  // then b.
  const VI at = hn::ShiftLeft<1>(hn::IfThenElseZero(in, i));
  const float* seg = tab.segments();
  const V a = hn::GatherIndex(d, seg, at);
  const V b = hn::GatherIndex(d, seg, hn::Add(at, hn::Set(di, 1)));
  const V y = hn::MulAdd(b, x, a);
  const M inF = hn::RebindMask(d, in);
  // One lane out of range sends the whole vector through the slower polynomial, so this early
  // return carries the common case.
  if (hn::AllTrue(d, inF)) return y;
  return sel(inF, y, powOutside(x, tab.exponent()));
}
HWY_INLINE C3 table3(const Fast::PowTable& tab, const C3& c) {
  return {table(tab, c.x), table(tab, c.y), table(tab, c.z)};
}
HWY_INLINE V enc22(V x) {
  return table(Fast::enc22, x);
}
HWY_INLINE C3 enc22(const C3& c) {
  return table3(Fast::enc22, c);
}
HWY_INLINE C3 dec22(const C3& c) {
  return table3(Fast::dec22, c);
}

// --- Colour ---

HWY_NOINLINE C3 rgb2hsv(const C3& c) {
  // Hue comes out as 0…1 around the circle, value as the largest channel, which may exceed 1. For
  // (0.8, 0.4, 0.2) the spread is 0.6, so hue is 0.333/6 = 0.056, saturation 0.75 and value 0.8.
  const V mx = maxk(c.x, maxk(c.y, c.z));
  const V mn = mink(c.x, mink(c.y, c.z));
  const V dd = hn::Sub(mx, mn);
  // With mx the red channel |g − b| ≤ d, so the per-pixel fmod by 6 leaves its quotient be.
  const V hr = hn::Div(hn::Sub(c.y, c.z), dd);
  const V hg = hn::Add(hn::Div(hn::Sub(c.z, c.x), dd), set(2));
  const V hb = hn::Add(hn::Div(hn::Sub(c.x, c.y), dd), set(4));
  // When two channels share the maximum, red wins over green and green over blue. For greys the
  // three quotients divide by zero; whatever is picked here is set to 0 two lines below.
  V h = sel(hn::Eq(mx, c.x), hr, sel(hn::Eq(mx, c.y), hg, hb));
  // Reds that lean toward blue come out negative: (0.8, 0.2, 0.4) gives −0.333, which becomes
  // 5.667, or 340°.
  h = sel(hn::Lt(h, set(0)), hn::Add(h, set(6)), h);
  h = hn::IfThenElseZero(hn::Gt(dd, set(0.000001f)), h);
  // Black has no saturation; the test discards the 0/0 that the division yields there.
  const V s = hn::IfThenElseZero(hn::Gt(mx, set(0.000001f)), hn::Div(dd, mx));
  return {hn::Div(h, set(6)), s, mx};
}

// The inverse of rgb2hsv: hue 0.056, saturation 0.75 and value 0.8 fall in sector 0 with f =
// 0.333, so p = 0.2 and t = 0.4, and the colour is (v, t, p) = (0.8, 0.4, 0.2) again.
HWY_NOINLINE C3 hsv2rgb(const C3& hsv) {
  const V v = hsv.z, s = hsv.y;
  V H = hn::Mul(set(6), hsv.x);
  // A NaN fails the comparison too, so it is read as hue 0 and the sector arithmetic below always
  // works on a finite number of modest size.
  H = hn::IfThenElseZero(hn::Lt(hn::Abs(H), set(1e6f)), H);
  const V i = hn::Floor(H);
  const V f = hn::Sub(H, i);
  const V one = set(1);
  const V p = hn::Mul(v, hn::Sub(one, s));
  const V q = hn::Mul(v, hn::Sub(one, hn::Mul(s, f)));
  const V t = hn::Mul(v, hn::Sub(one, hn::Mul(s, hn::Sub(one, f))));
  // int(i) % 6 as C++ takes it: the sign of i, so negative sectors fall to the default.
  const V sector = hn::Sub(i, hn::Mul(set(6), hn::Trunc(hn::Div(i, set(6)))));
  const M s0 = hn::Eq(sector, set(0)), s1 = hn::Eq(sector, set(1)), s2 = hn::Eq(sector, set(2)),
          s3 = hn::Eq(sector, set(3)), s4 = hn::Eq(sector, set(4));
  const auto pick = [&](V a0, V a1, V a2, V a3, V a4, V a5) {
    return sel(s0, a0, sel(s1, a1, sel(s2, a2, sel(s3, a3, sel(s4, a4, a5)))));
  };
  return {pick(v, q, p, p, t, v), pick(t, v, v, q, p, p), pick(p, p, t, v, v, q)};
}

HWY_INLINE V srgb_enc(V v) {
  return sel(hn::Le(v, set(0.0031308f)), hn::Mul(set(12.92f), v),
             hn::Sub(hn::Mul(set(1.055f), table(Fast::enc24, v)), set(0.055f)));
}
// The floor at 0 applies only to the table's input. The linear arm reads the original channel, so
// a negative would come out negative; both callers clamp to 0…1 beforehand.
HWY_NOINLINE C3 oetf(const C3& c) {
  const C3 p = table3(Fast::enc24, max3(c, 0));
  const auto enc = [](V x, V px) {
    return sel(hn::Le(x, set(0.0031308f)), hn::Mul(set(12.92f), x),
               hn::Sub(hn::Mul(set(1.055f), px), set(0.055f)));
  };
  return {enc(c.x, p.x), enc(c.y, p.y), enc(c.z, p.z)};
}
HWY_NOINLINE V srgb_dec(V x) {
  return sel(hn::Le(x, set(0.04045f)), hn::Div(x, set(12.92f)),
             powv(hn::Div(hn::Add(x, set(0.055f)), set(1.055f)), 2.4f));
}

// A table texel holds a hue shift in degrees, a saturation factor and a value factor. Saturation
// and value are placed on the table's axes for the sampler, while the blend along hue is done by
// hand, because it has to wrap from the last column to the first.
HWY_NOINLINE C3 apply_table(const C3& c, const Compute::Texture& tab, const Compute::Sampler& ls,
                            int32_t enc) {
  const D d;
  C3 hsv = rgb2hsv(max3(c, 0));
  V h = hsv.x, s = hsv.y, v = hsv.z;
  V vq = clampk(v, set(0), set(1));
  // Only the lookup position is clamped and encoded. The value that gets scaled at the end is
  // still the linear v, so highlights above 1 keep their excess.
  if (enc == 1) vq = srgb_enc(vq);
  const int32_t nh = int32_t(tab.width()), ns = int32_t(tab.height()), nv = int32_t(tab.depth());
  // Columns sit at whole steps of the circle, with no half-texel offset. With 90 columns, 359° is
  // x = 89.75: column 89 blended three quarters of the way to column 0.
  const V x = hn::Mul(h, set(float(nh)));
  const V h0 = hn::Floor(x);
  const V hf = hn::Sub(x, h0);
  // The division of the hue circle, wrapped; a hue that is no number takes the division the
  // per-pixel kernel's integer conversion gives it.
  const float fnh = float(nh);
  V i0 = hn::Sub(h0, hn::Mul(set(fnh), hn::Floor(hn::Div(h0, set(fnh)))));
  // C++ takes the remainder with the sign of the dividend, hence the added nh. With 90 columns
  // INT32_MIN leaves −38, which becomes column 52.
  const int32_t odd = ((INT32_MIN % nh) + nh) % nh;
  i0 = sel(hn::Lt(hn::Abs(h0), set(16777216.0f)), i0, set(float(odd)));
  const V i1 = sel(hn::Ge(hn::Add(i0, set(1)), set(fnh)), set(0), hn::Add(i0, set(1)));
  // Puts 0 and 1 on the centres of the first and last texel: with 30 rows, s = 1 reads 29.5/30.
  // Without this the ends would not land on the stored entries.
  const V y = hn::Div(hn::Add(hn::Mul(s, set(float(ns - 1))), set(0.5f)), set(float(ns)));
  // A table with a single layer does not depend on value, so its centre is read.
  const V z = nv > 1 ? hn::Div(hn::Add(hn::Mul(vq, set(float(nv - 1))), set(0.5f)), set(float(nv)))
                     : set(0.5f);
  const hn::RebindToSigned<D> di;
  const Lanes<D> a = sampleColumns3D(d, tab, ls, hn::ConvertTo(di, i0), y, z);
  const Lanes<D> b = sampleColumns3D(d, tab, ls, hn::ConvertTo(di, i1), y, z);
  // Degrees become turns, and fract closes the circle: hue 0.05 shifted by −30° is −0.033, then
  // 0.967.
  h = fract(hn::Add(h, hn::Div(mixv(a.r, b.r, hf), set(360))));
  s = clampk(hn::Mul(s, mixv(a.g, b.g, hf)), set(0), set(1));
  v = hn::Mul(v, mixv(a.b, b.b, hf));
  return hsv2rgb({h, s, v});
}

HWY_NOINLINE C3 lin_to_oklab(const C3& c) {
  const auto dot = [&](float a, float b, float k) {
    return hn::Add(hn::Add(hn::Mul(set(a), c.x), hn::Mul(set(b), c.y)), hn::Mul(set(k), c.z));
  };
  // Each row sums to 1, so a grey gives three equal responses. The last two rows of the second
  // matrix sum to 0, which leaves that grey without chroma: linear 0.125 becomes L = 0.5.
  const C3 lms{dot(0.4122214708f, 0.5363325363f, 0.0514459929f),
               dot(0.2119034982f, 0.6806995451f, 0.1073969566f),
               dot(0.0883024619f, 0.2817188376f, 0.6299787005f)};
  const C3 r = table3(Fast::cbrt, max3(lms, 0));
  const auto dot2 = [&](float a, float b, float k) {
    return hn::Add(hn::Add(hn::Mul(set(a), r.x), hn::Mul(set(b), r.y)), hn::Mul(set(k), r.z));
  };
  return {dot2(0.2104542553f, 0.7936177850f, -0.0040720468f),
          dot2(1.9779984951f, -2.4285922050f, 0.4505937099f),
          dot2(0.0259040371f, 0.7827717662f, -0.8086757660f)};
}

HWY_NOINLINE C3 oklab_to_lin(const C3& lab) {
  const auto dot = [&](float a, float b) {
    return hn::Add(hn::Add(lab.x, hn::Mul(set(a), lab.y)), hn::Mul(set(b), lab.z));
  };
  const V l_ = dot(0.3963377774f, 0.2158037573f);
  const V m_ = dot(-0.1055613458f, -0.0638541728f);
  const V s_ = dot(-0.0894841775f, -1.2914855480f);
  // Cubing keeps the sign, so a colour pushed outside the sRGB gamut returns with negative
  // channels. They remain until a later clamp removes them.
  const V l = hn::Mul(hn::Mul(l_, l_), l_), m = hn::Mul(hn::Mul(m_, m_), m_),
          s = hn::Mul(hn::Mul(s_, s_), s_);
  const auto dot2 = [&](float a, float b, float k) {
    return hn::Add(hn::Add(hn::Mul(set(a), l), hn::Mul(set(b), m)), hn::Mul(set(k), s));
  };
  return {dot2(4.0767416621f, -3.3077115913f, 0.2309699292f),
          dot2(-1.2684380046f, 2.6097574011f, -0.3413193965f),
          dot2(-0.0041960863f, -0.7034186147f, 1.7076147010f)};
}

HWY_INLINE V chroma(const C3& lab) {
  return hn::Sqrt(hn::Add(hn::Mul(lab.y, lab.y), hn::Mul(lab.z, lab.z)));
}
// atan2 from Highway's arctangent of the smaller over the larger magnitude, put in its octant.
HWY_NOINLINE V atan2v(V y, V x) {
  // Dividing the smaller magnitude by the larger keeps the arctangent's argument in 0…1. For y =
  // 0.1, x = −0.05 the axes are swapped and t = 0.5 gives 0.464; undoing the swap gives 1.107 and
  // the negative x gives 2.034, or 116.6°.
  const D d;
  const V ax = hn::Abs(x), ay = hn::Abs(y);
  const M swap = hn::Gt(ay, ax);
  const V num = sel(swap, ax, ay), den = sel(swap, ay, ax);
  // With both inputs zero the angle is 0 instead of a NaN, so a pure grey has a usable hue.
  const V t = hn::IfThenElseZero(hn::Gt(den, set(0)), hn::Div(num, den));
  V a = hn::Atan(d, t);
  // The corrections must run in this order, swap, then sign of x, then sign of y, because the
  // first two assume an angle that is not negative yet.
  a = sel(swap, hn::Sub(set(1.5707963267948966f), a), a);
  a = sel(hn::Lt(x, set(0)), hn::Sub(set(3.141592653589793f), a), a);
  return hn::CopySign(a, y);
}
HWY_INLINE V hueDegrees(const C3& lab) {
  return hn::Mul(atan2v(lab.z, lab.y), set(57.29578f));
}
// Brings a difference of hues to the short way round: 350 becomes −10 and −200 becomes 160.
// Without it, hues on either side of the ±180° seam would seem far apart.
HWY_INLINE V wrapDegrees(V dg) {
  return hn::Sub(dg, hn::Mul(set(360), hn::Round(hn::Div(dg, set(360)))));
}
HWY_NOINLINE C3 withHueChroma(const C3& lab, V hue, V c) {
  const D d;
  const V r = hn::Mul(hue, set(0.017453292f));
  return {lab.x, hn::Mul(hn::Cos(d, r), c), hn::Mul(hn::Sin(d, r), c)};
}

// The table holds offsets, not colours: each is scaled by lookAmount and added to the encoded
// colour. The result is clamped to 0…1 before decoding, so anything brighter than 1 is cut off
// here, for all four encodings.
HWY_NOINLINE C3 apply_rgbtable(const C3& c, const DevParams& p, const Compute::Texture& lookRGB,
                               const Compute::Sampler& ls) {
  const D d;
  const C3 a = mul(p.toAdobe, c);
  C3 e;
  switch (p.lookGamma) {
    case 0:
      e = a;
      break;
    case 1:
      e = oetf(clamp3(a, 0, 1));
      break;
    case 2:
      e = pow3(clamp3(a, 0, 1), 1.0f / 1.8f);
      break;
    default:
      e = table3(Fast::enc22, clamp3(a, 0, 1));
      break;
  }
  // The width is used for all three axes, so the table has to be a cube.
  const float n = float(lookRGB.width());
  const C3 ec = clamp3(e, 0, 1);
  const auto axis = [&](V v) {
    return hn::Div(hn::Add(hn::Mul(v, set(n - 1)), set(0.5f)), set(n));
  };
  const C3 t{axis(ec.x), axis(ec.y), axis(ec.z)};
  // lookOrder says which channel runs along the texture's x axis: red for 1, blue otherwise. Green
  // is the middle axis in both cases.
  const C3 at = p.lookOrder == 1 ? t : C3{t.z, t.y, t.x};
  const C3 delta = rgb(sample3D(d, lookRGB, ls, at.x, at.y, at.z));
  const C3 e2 = clamp3(add3(e, mulk(delta, set(p.lookAmount))), 0, 1);
  C3 dd;
  // This switch must undo the encoding chosen by the one above. A new lookGamma value needs a case
  // in both.
  switch (p.lookGamma) {
    case 0:
      dd = e2;
      break;
    case 1:
      dd = {srgb_dec(e2.x), srgb_dec(e2.y), srgb_dec(e2.z)};
      break;
    case 2:
      dd = pow3(e2, 1.8f);
      break;
    default:
      dd = dec22(e2);
      break;
  }
  return mul(p.fromAdobe, dd);
}

HWY_NOINLINE C3 saturation_vibrance(const C3& c, float saturation, float vibrance,
                                    const ToneConstants& T) {
  const D d;
  C3 lab = lin_to_oklab(max3(c, 0));
  const V C = chroma(lab);
  // Raising saturation is scaled by SATP. Lowering it is not, so −1 gives a factor of 0 and a grey
  // picture.
  const float f0 = saturation > 0 ? 1 + saturation * T.SATP : 1 + saturation;
  V f;
  if (vibrance > 0) {
    // Positive vibrance favours muted colours, its effect fading to nothing at chroma 0.25. At
    // vibrance 0.5 and chroma 0.05 the factor is 1 + 0.287 · 0.8 = 1.23. The negative side below
    // treats all chromas alike.
    const float pv = std::pow(vibrance, 1.8f);
    f = hn::Mul(
        set(f0),
        hn::Add(set(1),
                hn::Mul(set(pv), hn::Sub(set(1), clampk(hn::Div(C, set(0.25f)), set(0), set(1))))));
  } else {
    f = set(f0 * (1 + 0.8f * vibrance));
  }
  V Cn = hn::Mul(C, f);
  const M up = hn::Gt(f, set(1));
  if (!hn::AllFalse(d, up)) {
    // Boosted chroma bends toward SATLIM instead of growing without end. The maximum with C keeps
    // a colour that was already beyond that limit from losing chroma when the slider goes up.
    const V soft = hn::Mul(set(T.SATLIM), hn::Tanh(d, hn::Div(Cn, set(T.SATLIM))));
    Cn = sel(up, maxk(C, soft), Cn);
  }
  // Both components are scaled by the same ratio, which leaves the hue alone. The floor keeps
  // greys from dividing by zero.
  const V k = hn::Div(Cn, maxk(C, set(0.000001f)));
  lab.y = hn::Mul(lab.y, k);
  lab.z = hn::Mul(lab.z, k);
  return oklab_to_lin(lab);
}

// The colour editor in two halves: its ranges, which give the colour in OKLab, and the
// grading wheels, which give it back in linear sRGB.
HWY_NOINLINE C3 color_ranges(const C3& c, const ColorParams& cp, V& showR, bool& shown) {
  const D d;
  shown = false;
  showR = set(-1);
  C3 lab = lin_to_oklab(max3(c, 0));
  const float n0 = cp.v[0][0];
  // The count is limited to 8 before the conversion, since turning an oversized float into an
  // integer is undefined. A NaN fails the first comparison and means no ranges.
  const int32_t n = n0 > 0 ? int32_t(n0 < 8.0f ? n0 : 8.0f) : 0;
  const float selIdx = cp.v[0][2];
  // The magnitude test also rejects NaN, and −1 matches no range.
  const int32_t shownRange = std::fabs(selIdx) < 64 ? int32_t(selIdx) : -1;
  // Ranges act one after another: hue and chroma are measured afresh from what the previous range
  // left, so their order changes the result. Range i takes rows 6 + 2i and 7 + 2i, up to rows 20
  // and 21 for the eighth.
  for (int32_t i = 0; i < n; ++i) {
    const float* A = cp.v[6 + 2 * i];
    const float* B = cp.v[7 + 2 * i];
    const V C = chroma(lab);
    const V h = hueDegrees(lab);
    const V dh = wrapDegrees(hn::Sub(h, set(A[0])));
    // Full weight within A[1] degrees of the centre A[0], none beyond A[1] + A[2], and fading out
    // below chroma A[3] so greys are left alone. With centre 30, width 20 and softness 10, hue 55
    // is 25 away and gets 0.5.
    const V w = hn::Mul(hn::Sub(set(1), smoothstep(A[1], A[1] + A[2], hn::Abs(dh))),
                        smoothstep(0.5f * A[3], A[3], C));
    // Recorded before the skip below, so the preview also gets the zero weights of pixels outside
    // the range.
    if (i == shownRange) {
      showR = w;
      shown = true;
    }
    const M on = hn::Gt(w, set(0.001f));
    if (hn::AllFalse(d, on)) continue;
    // B[3] pulls the hue toward the centre and B[0] shifts it. With hue 55, centre 30, weight 0.5
    // and B[3] = 1 the pull is 12.5 degrees, giving 42.5.
    const V hue = hn::Add(hn::Sub(h, hn::Mul(hn::Mul(dh, set(B[3])), w)), hn::Mul(set(B[0]), w));
    // The floor matters: a negative chroma would turn the colour to the opposite hue.
    const V Cn = hn::Mul(C, maxk(hn::Add(set(1), hn::Mul(set(B[1]), w)), set(0)));
    C3 next = lab;
    next.x = hn::Mul(next.x, exp2v(hn::Mul(hn::Mul(set(0.5f), set(B[2])), w)));
    next = withHueChroma(next, hue, Cn);
    lab = sel3(on, next, lab);
  }
  return lab;
}

HWY_NOINLINE C3 color_grading(C3 lab, const ColorParams& cp) {
  if (cp.v[5][0] > 0.5f) {
    const V Lg = clampk(lab.x, set(0), set(1));
    const float bal = 0.2f * cp.v[0][3];
    // Shadows fall off up to 0.55 and highlights rise from 0.45, both moved by the balance, and
    // the midtones take what those two leave. At lightness 0.5 and balance 0 that is about 0.02,
    // 0.02 and 0.95.
    const V ws = hn::Sub(set(1), smoothstep(0, 0.55f + bal, Lg));
    const V wh = smoothstep(0.45f + bal, 1, Lg);
    const V wm = maxk(hn::Sub(hn::Sub(set(1), ws), wh), set(0));
    // The colour offsets for shadows and for the whole picture fade out toward black, so that
    // black is not tinted: at lightness 0.06 half of them is left. Lightness offsets (index 2) are
    // applied without this fade.
    const V fade = smoothstep(0, 0.12f, Lg);
    const float* s = cp.v[1];
    const float* m = cp.v[2];
    const float* hi = cp.v[3];
    const float* g = cp.v[4];
    const auto wsum = [&](int k, bool fadeS, bool fadeG) {
      V r = hn::Mul(hn::Mul(set(s[k]), ws), fadeS ? fade : set(1));
      r = hn::Add(r, hn::Mul(set(m[k]), wm));
      r = hn::Add(r, hn::Mul(set(hi[k]), wh));
      return hn::Add(r, fadeG ? hn::Mul(set(g[k]), fade) : set(g[k]));
    };
    lab.y = hn::Add(lab.y, wsum(0, true, true));
    lab.z = hn::Add(lab.z, wsum(1, true, true));
    lab.x = maxk(hn::Add(lab.x, wsum(2, false, false)), set(0));
  }
  return oklab_to_lin(lab);
}

HWY_NOINLINE C3 skin_stage(C3 c, const DevParams& p, V mk) {
  const D d;
  if (p.skinAmount > 0) {
    const M on = hn::Gt(mk, set(0.01f));
    if (!hn::AllFalse(d, on)) {
      const C3 lab = lin_to_oklab(max3(c, 0));
      const V C = chroma(lab);
      const V h = hueDegrees(lab);
      // The hue is shifted first and then drawn toward the shifted mean, so the target must
      // include the shift. With mean 50, delta 10, amount 1, uniformity 0.5 and full mask, hue 40
      // moves to 50 and then halfway to 60, ending at 55.
      const float target = p.skinMeanHue + p.skinHueDelta;
      V h2 = hn::Add(h, hn::Mul(set(p.skinHueDelta * p.skinAmount), mk));
      const V diff = wrapDegrees(hn::Sub(h2, set(target)));
      h2 = hn::Sub(h2, hn::Mul(hn::Mul(diff, set(p.skinUniformity * p.skinAmount)), mk));
      const V C2 = hn::Mul(C, hn::Add(set(1), hn::Mul(set(p.skinChroma * p.skinAmount), mk)));
      c = sel3(on, oklab_to_lin(withHueChroma(lab, h2, C2)), c);
    }
  }
  // Runs on the adjusted colour, and also when skinAmount is 0. Where the mask is 0 the pixel
  // turns grey at 55 % of its lightness; where it is 1 nothing changes.
  if (p.isolate != 0) {
    C3 lab = lin_to_oklab(max3(c, 0));
    lab.y = hn::Mul(lab.y, mk);
    lab.z = hn::Mul(lab.z, mk);
    lab.x = hn::Mul(lab.x, mixv(set(0.55f), set(1.0f), mk));
    c = oklab_to_lin(lab);
  }
  return c;
}

// Weight 1 shows the colour as it is, weight 0 a grey of half the lightness.
HWY_NOINLINE C3 range_preview(const C3& c, V w) {
  C3 lab = lin_to_oklab(max3(c, 0));
  lab.y = hn::Mul(lab.y, w);
  lab.z = hn::Mul(lab.z, w);
  lab.x = hn::Mul(lab.x, mixv(set(0.5f), set(1.0f), w));
  return oklab_to_lin(lab);
}

HWY_NOINLINE C3 mask_preview(const C3& c, V m) {
  // Only the brightness of the picture survives, dimmed to 60 %, with up to 80 % red laid over it.
  // A luminance of 0.5 under a full mask gives (0.86, 0.124, 0.1).
  const V g = hn::Mul(set(0.6f), luma(clamp3(c, 0, 1)));
  const V t = hn::Mul(set(0.8f), m);
  return mix3({g, g, g}, {set(1.0f), set(0.08f), set(0.05f)}, t);
}

// --- Tone ---

HWY_NOINLINE V whites_gain(float w, V Ld, const ToneConstants& T) {
  if (w > 0) {
    const float k = T.WPOS * std::pow(w, T.WEXP);
    return exp2v(hn::Mul(set(k), mixv(set(T.WLO), set(T.WHI), smoothstep(T.WA, T.WB, Ld))));
  }
  const float t = -w;
  const float u = 1 - t;
  // Eases out toward the end of the slider: w = −0.5 already reaches 0.75 of WNEG, w = −1 all of
  // it.
  const float k = -T.WNEG * (1 - u * u);
  return exp2v(hn::Mul(set(k), mixv(set(T.WNLO), set(1.0f), smoothstep(T.WNA, T.WNB, Ld))));
}

// Stretches encoded values so that b lands on 0 while 1 stays put: with b = 0.1, 0.55 becomes 0.5.
// A negative b lifts the blacks instead. b must stay below 1, or the divisor is zero or negative.
HWY_INLINE C3 blacksGamma(const C3& dd, float b) {
  const V k = set(1 - b), bb = set(b);
  const auto f = [&](V v) { return maxk(hn::Div(hn::Sub(v, bb), k), set(0)); };
  return {f(dd.x), f(dd.y), f(dd.z)};
}

// Two power curves that meet at the pivot CPIV, which stays fixed, both with slope k there. A k of
// 1 changes nothing; a larger one darkens below the pivot and brightens above it. Values of 1 and
// more pass through unchanged.
HWY_NOINLINE C3 contrastGamma(const C3& dd, float k, const ToneConstants& T) {
  const V piv = set(T.CPIV);
  const auto base = [&](V di) {
    // The power is taken of the distance from black or from white, each relative to the pivot. The
    // side test here and the one in curve below must agree, or a lane would get the power of the
    // wrong arc.
    return sel(hn::Lt(di, piv), hn::Div(di, piv),
               hn::Div(maxk(hn::Sub(set(1), di), set(0)), set(1 - T.CPIV)));
  };
  const C3 pk = pow3({base(dd.x), base(dd.y), base(dd.z)}, k);
  const auto curve = [&](V di, V pi) {
    return sel(
        hn::Ge(di, set(1)), di,
        sel(hn::Lt(di, piv), hn::Mul(piv, pi), hn::Sub(set(1), hn::Mul(set(1 - T.CPIV), pi))));
  };
  return {curve(dd.x, pk.x), curve(dd.y, pk.y), curve(dd.z, pk.z)};
}

HWY_NOINLINE C3 blacks_shift(const C3& c, float w, const ToneConstants& T) {
  return dec22(blacksGamma(enc22(max3(c, 0)), blacksPoint(w, T)));
}
HWY_NOINLINE C3 contrast_s(const C3& c, float w, const ToneConstants& T) {
  const C3 dd = enc22(max3(c, 0));
  const C3 o = dec22(max3(contrastGamma(dd, contrastSlope(w, T), T), 0));
  const V one = set(1);
  // Channels at or above white take the original linear value, not one that went through the
  // encode and decode tables, so highlights are kept exactly.
  return {sel(hn::Ge(dd.x, one), c.x, o.x), sel(hn::Ge(dd.y, one), c.y, o.y),
          sel(hn::Ge(dd.z, one), c.z, o.z)};
}
HWY_NOINLINE C3 blacks_contrast(const C3& c, float wb, float wc, const ToneConstants& T) {
  // Blacks come before contrast, and both share one encode and decode. Values above white are
  // decoded rather than restored from c, because the blacks step has moved them.
  const C3 dd = blacksGamma(enc22(max3(c, 0)), blacksPoint(wb, T));
  return dec22(max3(contrastGamma(dd, contrastSlope(wc, T), T), 0));
}

HWY_NOINLINE C3 dehaze_apply(const C3& c, float amount, float A, V locRatio,
                             const ToneConstants& T) {
  // Positive amounts remove haze by dividing the distance from the airlight A by an estimated
  // transmission t. A must be above 0; both callers pass at least 0.001.
  if (amount > 0) {
    const V lum0 = maxk(luma(c), set(0.000001f));
    const V mn = maxk(mink(c.x, mink(c.y, c.z)), set(0));
    // The haze estimate is the smallest channel's share of the luminance, times a brightness that
    // is 70 % surroundings and 30 % the pixel itself. With luminance 0.5, locRatio 1 and smallest
    // channel 0.4 it is 0.4.
    const V dc = hn::Mul(mixv(hn::Mul(lum0, locRatio), lum0, set(0.3f)), hn::Div(mn, lum0));
    // The floor of 0.15 limits the division below to about 6.7 times, so dense haze does not blow
    // up noise.
    const V t = maxk(
        hn::Sub(set(1), hn::Mul(set(amount * T.DHZ), clampk(hn::Div(dc, set(A)), set(0), set(1)))),
        set(0.15f));
    const auto f = [&](V v) {
      return maxk(hn::Add(hn::Div(hn::Sub(v, set(A)), t), set(A)), set(0));
    };
    return {f(c.x), f(c.y), f(c.z)};
  }
  if (amount < 0) {
    // Negative amounts add haze: in encoded values relative to A, the distance from white is
    // raised to g and cut by the veil, so black rises to the veil's level.
    const float tn = -amount;
    const float veil = T.DHN * std::pow(tn, 1.25f);
    const float g = 1 + T.DHNE * std::pow(tn, 1.3f);
    const C3 q{hn::Div(c.x, set(A)), hn::Div(c.y, set(A)), hn::Div(c.z, set(A))};
    const C3 e = enc22(clamp3(q, 0, 1));
    const C3 rest = pow3(max3(sub3({set(1), set(1), set(1)}, e), 0), g);
    const C3 v =
        mulk(dec22(max3(sub3({set(1), set(1), set(1)}, mulk(rest, set(1 - veil))), 0)), set(A));
    // The veil can only lighten. Channels above A were clamped for the calculation and get their
    // own value back here.
    return {maxk(c.x, v.x), maxk(c.y, v.y), maxk(c.z, v.z)};
  }
  return c;
}

// --- The kernel ---

// What several stages read at the pixels' sensor positions, fetched on first use.
struct SensorLanes {
  explicit SensorLanes(const DevelopTextures& textures) : t(textures) {}

  const DevelopTextures& t;
  // The position and camK must be set before the first read: once a flag is up, the cached vector
  // is returned even if they change.
  V su, sv;
  C3 camK;
  V camLog, blurB, blurL, blurS;
  bool hasLog = false, hasB = false, hasL = false, hasS = false;

  // The luminance comes from the camera colour before white balance. The floor keeps black out of
  // log2v, which can't take 0; it corresponds to about −16.6.
  V cameraLog() {
    if (!hasLog) {
      const V y = hn::Add(hn::Add(hn::Mul(set(0.25f), camK.x), hn::Mul(set(0.6f), camK.y)),
                          hn::Mul(set(0.15f), camK.z));
      camLog = log2v(maxk(y, set(0.00001f)));
      hasLog = true;
    }
    return camLog;
  }
  V read(V& cache, bool& has, const Compute::Texture& tex) {
    if (!has) {
      cache = sample2D(D(), tex, *t.s, su, sv).r;
      has = true;
    }
    return cache;
  }
  V local() { return read(blurB, hasB, *t.blurB); }
  V large() { return read(blurL, hasL, *t.blurL); }
  V small() { return read(blurS, hasS, *t.blurS); }

  // What the stages take of them: each blur against the camera's own log luminance. A pass
  // that takes up a kept head has these and nothing else.
  bool kept = false;
  V keptLocal, keptLarge, keptSmall;
  // The signs differ: dLocal is surroundings minus pixel, which brings a pixel to its
  // neighbourhood's brightness, while dLarge and dSmall are pixel minus surroundings, which gives
  // the detail to amplify.
  V dLocal() { return kept ? keptLocal : hn::Sub(local(), cameraLog()); }
  V dLarge() { return kept ? keptLarge : hn::Sub(cameraLog(), large()); }
  V dSmall() { return kept ? keptSmall : hn::Sub(cameraLog(), small()); }
};

HWY_NOINLINE V layer_mask(const LayerParams& L, V u, V v, V um, V vm, const C3& c,
                          const DevParams& p, const Compute::Texture& lmask,
                          const Compute::Sampler& ls) {
  const D d;
  V m = set(0);
  switch (L.kind) {
    case 0: {
      const V dx = hn::Div(hn::Sub(u, set(L.cx)), set(L.rx));
      const V dy = hn::Div(hn::Sub(v, set(L.cy)), set(L.ry));
      const V r = hn::Sqrt(hn::Add(hn::Mul(dx, dx), hn::Mul(dy, dy)));
      // With feather 0.4 the edge runs from radius 0.6 to 1, so radius 0.8 gives 0.5.
      m = hn::Sub(set(1), smoothstep(1 - L.feather, 1, r));
      break;
    }
    case 1: {
      const float A = p.aspect;
      const float ax = L.x0 * A, ay = L.y0, dx = L.x1 * A - ax, dy = L.y1 - ay;
      const V qx = hn::Sub(hn::Mul(u, set(A)), set(ax)), qy = hn::Sub(v, set(ay));
      const float len = dx * dx + dy * dy;
      // t is the position along the line, 0 at its start and 1 at its end, with x scaled by the
      // aspect so that the transition is perpendicular to the line in the picture. The floor
      // covers a line whose two ends coincide.
      const V t = hn::Div(hn::Add(hn::Mul(qx, set(dx)), hn::Mul(qy, set(dy))),
                          set(len > 0.000001f ? len : 0.000001f));
      const float f = L.feather * 0.5f;
      m = hn::Sub(set(1), smoothstep(0.5f - f - 0.0001f, 0.5f + f + 0.0001f, t));
      break;
    }
    case 4: {
      const V Lc = enc22(clampk(maxk(luma(c), set(0)), set(0), set(1)));
      m = hn::Mul(smoothstep(L.lumLo - L.lumSoft, L.lumLo, Lc),
                  hn::Sub(set(1), smoothstep(L.lumHi, L.lumHi + L.lumSoft, Lc)));
      break;
    }
    case 7: {
      const C3 lab = lin_to_oklab(max3(mul(p.outM, c), 0));
      const V dh = wrapDegrees(hn::Sub(hueDegrees(lab), set(L.hue)));
      m = hn::Mul(hn::Sub(set(1), smoothstep(L.hueWidth, L.hueWidth + L.hueSoft, hn::Abs(dh))),
                  smoothstep(0.01f, 0.03f, chroma(lab)));
      break;
    }
    default:
      // Without a slice the mask stays 0, which an inverted layer turns into full coverage.
      if (L.slice >= 0) m = sample2D(d, lmask, ls, um, vm, uint32_t(L.slice)).r;
      break;
  }
  return L.invert != 0 ? hn::Sub(set(1), m) : m;
}

HWY_NOINLINE C3 layer_loop(C3 c, V u, V v, V um, V vm, V mh, V ms, V Ld, SensorLanes& sr,
                           const DevelopTextures& t, const DevParams& p, const LayerParams* layers,
                           const ToneConstants& T, V& showM, bool& shown) {
  const D d;
  shown = false;
  showM = set(-1);
  const int32_t count = p.layerCount < kMaxLayerEntries ? p.layerCount : kMaxLayerEntries;
  int32_t i = 0, n = 0;
  while (i < count) {
    // L stays on the first entry of a group and its adjustments are the ones used. The following
    // entries with a non-zero pad0 add only their masks: pad0 values 0, 1, 2, 0 make two layers,
    // the first masked by max(m0, m1) · (1 − m2).
    const LayerParams& L = layers[i];
    // The mask is measured on c as earlier layers left it, so luminance and colour-range masks
    // depend on the order of the layers.
    V m = layer_mask(L, u, v, um, vm, c, p, *t.lmask, *t.ls);
    ++i;
    while (i < count && layers[i].pad0 != 0) {
      const V m2 = layer_mask(layers[i], u, v, um, vm, c, p, *t.lmask, *t.ls);
      if (layers[i].pad0 == 1) {
        m = maxk(m, m2);
      } else if (layers[i].pad0 == 2) {
        m = hn::Mul(m, hn::Sub(set(1), m2));
      } else {
        m = hn::Mul(m, m2);
      }
      ++i;
    }
    m = hn::Mul(m, set(L.opacity));
    // showMask counts layers, not entries. The mask is taken with opacity included, and before the
    // skip, so a layer with no effect here can still be previewed.
    if (n == p.showMask) {
      showM = m;
      shown = true;
    }
    ++n;
    const M on = hn::Gt(m, set(0.001f));
    if (hn::AllFalse(d, on)) continue;

    C3 lc = c;
    if (L.exposure != 0) lc = mulk(lc, set(Fast::exp2_1(L.exposure)));
    if (L.temperature != 0 || L.tint != 0) {
      // Temperature 1 multiplies red by 1.41 and blue by 0.71; tint 1 multiplies green by 0.81.
      lc.x = hn::Mul(lc.x, set(Fast::exp2_1(L.temperature * 0.5f)));
      lc.z = hn::Mul(lc.z, set(Fast::exp2_1(-L.temperature * 0.5f)));
      lc.y = hn::Mul(lc.y, set(Fast::exp2_1(-L.tint * 0.3f)));
    }
    if (L.highlights != 0 || L.shadows != 0) {
      // mh, ms and Ld were measured once before the first layer, so tone changes made by one layer
      // don't move the tonal zones of the next.
      lc = mulk(
          lc, exp2v(hn::Add(hn::Mul(set(L.highlights), mh), hn::Mul(set(L.shadows * T.SHAD), ms))));
    }
    if (L.whites != 0) lc = mulk(lc, whites_gain(L.whites, Ld, T));
    if (L.blacks != 0 && L.contrast != 0) {
      lc = blacks_contrast(lc, L.blacks, L.contrast, T);
    } else if (L.blacks != 0) {
      lc = blacks_shift(lc, L.blacks, T);
    } else if (L.contrast != 0) {
      lc = contrast_s(lc, L.contrast, T);
    }
    if (L.padH != 0) {
      const V ratio = exp2v(clampk(sr.dLocal(), set(-3), set(3)));
      lc = dehaze_apply(lc, L.padH, p.airA > 0.001f ? p.airA : 0.001f, ratio, T);
    }
    if (L.clarity != 0) {
      const V dd = clampk(sr.dLarge(), set(-2), set(2));
      lc = mulk(lc, exp2v(hn::Mul(set(L.clarity * (L.clarity > 0 ? 0.8f : 0.8f * T.CLNEG)), dd)));
    }
    if (L.saturation != 0) {
      const V y = luma(lc);
      lc = addk(mulk(sub3(lc, {y, y, y}), set(1 + L.saturation)), y);
    }
    // Lanes below the threshold keep their colour bit for bit; a layer that was computed only for
    // a neighbour's sake doesn't reach them.
    c = sel3(on, add3(c, mulk(sub3(lc, c), m)), c);
  }
  return c;
}

// One run of at most Lanes(D) pixels of row y from x0: n of them inside the output.
HWY_INLINE void developRun(const DevelopArgs& a, uint32_t x0, uint32_t gy, size_t n) {
  const D d;
  const DI di;
  const DevelopTextures& t = *a.t;
  const DevParams& p = *a.p;
  const ColorParams& cp = *a.cp;
  const ToneConstants& T = *a.T;
  Compute::Texture& o = *t.o;
  const uint32_t W = o.width(), H = o.height();

  // 1. Window.
  const V gx = hn::ConvertTo(d, hn::Iota(di, int32_t(x0)));
  // The half step samples pixel centres: across a full window 100 pixels wide, the first pixel is
  // at 0.005.
  V u = hn::Add(set(p.uvOrigin[0]),
                hn::Div(hn::Mul(set(p.uvScale[0]), hn::Add(gx, set(0.5f))), set(float(W))));
  V v = set(p.uvOrigin[1] + p.uvScale[1] * (float(gy) + 0.5f) / float(H));
  const V uw = u, vw = v;
  // Comparing finite numbers with themselves gives an empty mask. Lanes added to it go on through
  // all the stages and are blackened only at the final store.
  M dead = hn::Ne(gx, gx);  // none
  const auto outside = [](V a1, V b1) {
    const M in = hn::And(hn::And(hn::Ge(a1, set(0)), hn::Le(a1, set(1))),
                         hn::And(hn::Ge(b1, set(0)), hn::Le(b1, set(1))));
    // Written as the negation of "inside", so that a NaN coordinate counts as outside; testing for
    // below 0 or above 1 would let it through.
    return hn::Not(in);
  };
  // 2. Upright.
  if (p.uprightOn != 0) {
    const C3 q = mul(
        p.hinv, C3{hn::Mul(hn::Sub(u, set(0.5f)), set(p.aspect)), hn::Sub(v, set(0.5f)), set(1)});
    dead = hn::Or(dead, hn::Not(hn::Gt(q.z, set(0.00001f))));
    u = hn::Add(hn::Div(hn::Div(q.x, q.z), set(p.aspect)), set(0.5f));
    v = hn::Add(hn::Div(q.y, q.z), set(0.5f));
    dead = hn::Or(dead, outside(u, v));
  }
  // 3. Straightening.
  if (p.rotation != 0) {
    const V dx = hn::Mul(hn::Sub(u, set(0.5f)), set(p.aspect)), dy = hn::Sub(v, set(0.5f));
    const float cs = std::cos(p.rotation), sn = std::sin(p.rotation);
    u = hn::Add(set(0.5f),
                hn::Div(hn::Sub(hn::Mul(dx, set(cs)), hn::Mul(dy, set(sn))), set(p.aspect)));
    v = hn::Add(set(0.5f), hn::Add(hn::Mul(dx, set(sn)), hn::Mul(dy, set(cs))));
    dead = hn::Or(dead, outside(u, v));
  }
  // Taken after the geometry but before orientation, because texture masks live in the oriented
  // photo. Radial and linear masks use uw and vw from before the upright step.
  const V um = u, vm = v;
  const Compute::HWY_NAMESPACE::Lanes<D> black{set(0), set(0), set(0), set(1)};
  const auto store = [&](const Lanes<D>& px) {
    if (o.pixelFormat() == Compute::PixelFormat::rgba8Unorm) {
      Compute::HWY_NAMESPACE::storeRow<Compute::PixelFormat::rgba8Unorm>(d, o, px, x0, gy, n);
    } else {
      Compute::HWY_NAMESPACE::storeRow(d, o, px, x0, gy, n);
    }
  };
  // This also skips the writes to the kept textures. A later render with the same geometry stops
  // here as well, before it would load them.
  if (hn::AllTrue(d, dead)) return store(black);

  // The late cut is preferred to the head since it skips more work. The comparisons of cuts below
  // rely on their values rising in pipeline order, with kCutNone lowest.
  const DevelopKept* k = a.kept;
  // Where this run starts: from the camera image, or from what an earlier render kept.
  const int32_t from = !k                       ? int32_t(kCutNone)
                       : k->lateRead && k->late ? k->lateCut
                       : k->headRead && k->head ? int32_t(kCutHead)
                                                : int32_t(kCutNone);
  // A cut is kept only downstream of where the run starts (never the one it reads).
  const int32_t keepLate =
      k && k->lateWrite && k->late && k->keepCut > from ? k->keepCut : int32_t(kCutNone);
  // The colour is kept in floats: past the tone stages, the colour editor's hue weights and a
  // strong saturation turn a half's rounding into more than an 8-bit step.
  const auto keep = [&](Compute::Texture& tex, const C3& c3, V w) {
    Compute::HWY_NAMESPACE::storeRow<Compute::PixelFormat::rgba32Float>(
        d, tex, {c3.x, c3.y, c3.z, w}, x0, gy, n);
  };
  const auto keepOne = [&](Compute::Texture& tex, V w) {
    const V zero = set(0);
    // Half floats do for the blur differences, which are clamped to a few stops when used.
    Compute::HWY_NAMESPACE::storeRow<Compute::PixelFormat::r16Float>(d, tex, {w, zero, zero, zero},
                                                                     x0, gy, n);
  };

  SensorLanes sr(t);
  C3 c;
  V showM = set(-1);
  bool maskShown = false;
  if (from == kCutNone) {
    // 4. Oriented photo to sensor.
    V su, sv;
    switch (p.orientation) {
      case 8:
        su = hn::Sub(set(1), v);
        sv = u;
        break;
      case 6:
        su = v;
        sv = hn::Sub(set(1), u);
        break;
      case 3:
        su = hn::Sub(set(1), u);
        sv = hn::Sub(set(1), v);
        break;
      default:
        su = u;
        sv = v;
        break;
    }
    sr.su = su;
    sr.sv = sv;

    // 5. Lens.
    const Compute::Texture& cam = *t.cam;
    const Compute::Sampler& s = *t.s;
    if (p.lensOn != 0) {
      const float Dm = p.sensorW > p.sensorH ? p.sensorW : p.sensorH;
      // source() does not divide S out again, so it acts as a zoom around the lens centre: with
      // centre 0.5, S = 0.95 and no distortion, position 0.9 reads from 0.88. A value of 0 or less
      // means no zoom.
      const float S = p.padL > 0 ? p.padL : 1;
      const V xn =
          hn::Mul(hn::Div(hn::Mul(hn::Sub(su, set(p.cx)), set(p.sensorW)), set(p.fx * Dm)), set(S));
      const V yn =
          hn::Mul(hn::Div(hn::Mul(hn::Sub(sv, set(p.cy)), set(p.sensorH)), set(p.fy * Dm)), set(S));
      const V r2 = hn::Add(hn::Mul(xn, xn), hn::Mul(yn, yn)), r4 = hn::Mul(r2, r2),
              r6 = hn::Mul(r4, r2);
      const auto poly = [&](const float* kk) {
        return hn::Add(hn::Add(hn::Mul(set(kk[0]), r2), hn::Mul(set(kk[1]), r4)),
                       hn::Mul(set(kk[2]), r6));
      };
      const V f = hn::Add(set(1), hn::Mul(set(p.distAmt), poly(p.k)));
      const auto source = [&](V ff, V& ou, V& ov) {
        ou = hn::Add(set(p.cx), hn::Div(hn::Mul(hn::Mul(hn::Mul(xn, ff), set(p.fx)), set(Dm)),
                                        set(p.sensorW)));
        ov = hn::Add(set(p.cy), hn::Div(hn::Mul(hn::Mul(hn::Mul(yn, ff), set(p.fy)), set(Dm)),
                                        set(p.sensorH)));
      };
      // The blurs and camK use the main distorted position, before red and blue are shifted and
      // before vignetting, so the local differences don't contain those corrections.
      source(f, sr.su, sr.sv);
      sr.camK = rgb(sample2D(d, cam, s, sr.su, sr.sv));
      c = sr.camK;
      if (p.caOn != 0) {
        const V fr = hn::Add(set(1), hn::Mul(poly(p.caR), set(p.caR[3])));
        const V fb = hn::Add(set(1), hn::Mul(poly(p.caB), set(p.caB[3])));
        V qu, qv;
        // The red and blue factors multiply the distortion rather than replace it. Green keeps the
        // value already sampled.
        source(hn::Mul(f, fr), qu, qv);
        c.x = sample2D(d, cam, s, qu, qv).r;
        source(hn::Mul(f, fb), qu, qv);
        c.z = sample2D(d, cam, s, qu, qv).b;
      }
      // Vignetting is evaluated at the radius after distortion, which is where the light was read
      // in the source picture.
      const V rs2 = hn::Mul(hn::Mul(r2, f), f), rs4 = hn::Mul(rs2, rs2), rs6 = hn::Mul(rs4, rs2);
      const V Vg = hn::Add(
          hn::Add(hn::Add(set(1), hn::Mul(set(p.vig[0]), rs2)), hn::Mul(set(p.vig[1]), rs4)),
          hn::Mul(set(p.vig[2]), rs6));
      // The gain is capped twice: the floor of 0.05 keeps it at 20 or below even when the
      // polynomial reaches zero, and gainLimit caps it in stops.
      const V gain = mink(hn::Div(set(1), maxk(Vg, set(0.05f))), set(Fast::exp2_1(p.gainLimit)));
      c = mulk(c, hn::Add(set(1), hn::Mul(set(p.vigAmt), hn::Sub(gain, set(1)))));
    } else {
      sr.camK = rgb(sample2D(d, cam, s, su, sv));
      c = sr.camK;
    }

    // 6, 7. White balance, camera to working space.
    c = min3(C3{hn::Mul(c.x, set(p.wb[0])), hn::Mul(c.y, set(p.wb[1])), hn::Mul(c.z, set(p.wb[2]))},
             1);
    c = mul(p.m, c);
    // 8. Profile hue/saturation map.
    if (p.hasHueSat != 0) c = apply_table(c, *t.hueSat, *t.ls, p.hueSatEnc);

    // Everything up to here is baked into the head: geometry, lens, white balance and the
    // hue/saturation map. The sliders that follow can change and still start from it.
    if (k && k->headWrite && k->head) {
      const V zero = set(0);
      // The alpha channel carries dLocal. It is fetched only if the sensors mask asks for it,
      // which spares the blur read.
      keep(*k->head, c, (k->sensors & kSensorLocal) ? sr.dLocal() : zero);
      if ((k->sensors & kSensorLarge) && k->headLarge) keepOne(*k->headLarge, sr.dLarge());
      if ((k->sensors & kSensorSmall) && k->headSmall) keepOne(*k->headSmall, sr.dSmall());
    }
  } else if (from == kCutHead) {
    const Lanes<D> h =
        Compute::HWY_NAMESPACE::loadRow<Compute::PixelFormat::rgba32Float>(d, *k->head, x0, gy, n);
    c = {h.r, h.g, h.b};
    // Must be set, because su, sv and camK stay unset on this path: calling local(), large() or
    // cameraLog() directly would read uninitialised vectors. Stages have to go through dLocal(),
    // dLarge() and dSmall().
    sr.kept = true;
    sr.keptLocal = h.a;
    const V zero = set(0);
    const auto one = [&](const Compute::Texture* tex) {
      return tex ? Compute::HWY_NAMESPACE::loadRow<Compute::PixelFormat::r16Float>(d, *tex, x0, gy,
                                                                                   n)
                       .r
                 : zero;
    };
    sr.keptLarge = (k->sensors & kSensorLarge) ? one(k->headLarge) : zero;
    sr.keptSmall = (k->sensors & kSensorSmall) ? one(k->headSmall) : zero;
  } else {
    const Lanes<D> l =
        Compute::HWY_NAMESPACE::loadRow<Compute::PixelFormat::rgba32Float>(d, *k->late, x0, gy, n);
    c = {l.r, l.g, l.b};
    // Only the cuts before kCutGrade store the layer mask in alpha; the later ones put a constant
    // there that must not be read as a mask. A value of −1 means no mask was selected.
    if (from < kCutGrade) {
      showM = l.a;
      maskShown = !hn::AllFalse(d, hn::Ge(showM, set(0)));
    }
  }

  if (from <= kCutHead) {
    // 9, 10. Exposure and pedestal.
    if (p.exposure != 0) c = mulk(c, set(Fast::exp2_1(p.exposure)));
    if (p.pedestal != 0) c = addk(c, set(p.pedestal));
    // 11. Dehaze.
    if (p.dehaze != 0) {
      const V ratio = exp2v(clampk(sr.dLocal(), set(-3), set(3)));
      c = dehaze_apply(c, p.dehaze, p.airA > 0.001f ? p.airA : 0.001f, ratio, T);
    }
    // 12. Clarity and texture.
    if (p.clarity != 0 || p.texture != 0) {
      const V Lq = enc22(clampk(maxk(luma(c), set(0.000001f)), set(0), set(1)));
      V ge = set(0);
      if (p.clarity != 0) {
        const V dd = clampk(sr.dLarge(), set(-2), set(2));
        ge = hn::Add(ge, hn::Mul(set(p.clarity * (p.clarity > 0 ? 0.8f : 0.8f * T.CLNEG)), dd));
        if (p.clarity > 0) {
          // A small extra lift for positive clarity, confined to the middle tones: it rises
          // between 0.02 and 0.2 and falls between CLA and CLB.
          ge = hn::Add(ge, hn::Mul(hn::Mul(set(p.clarity * T.CLLIFT), smoothstep(0.02f, 0.2f, Lq)),
                                   hn::Sub(set(1), smoothstep(T.CLA, T.CLB, Lq))));
        }
      }
      if (p.texture != 0) {
        const V dd = clampk(sr.dSmall(), set(-1), set(1));
        ge = hn::Add(ge, hn::Mul(set(p.texture * 1.2f), dd));
      }
      const V g = exp2v(ge);
      // Near white only 30 % of the gain is applied: at Lq = 1 a gain of 1.2 becomes 1.06, which
      // protects highlights from clipping.
      const V guard = hn::Sub(set(1), hn::Mul(set(0.7f), smoothstep(0.85f, 1.0f, Lq)));
      c = mulk(c, mixv(set(1), g, guard));
    }
    // 13. Tone masks.
    const bool localTone = p.highlights != 0 || p.shadows != 0;
    V Ld = set(0), mh = set(0), ms = set(0);
    if (localTone || p.whites != 0 || p.layerCount > 0) {
      const V L = maxk(luma(c), set(0.000001f));
      V Lm;
      Ld = enc22(clampk(L, set(0), set(1)));
      if (localTone) {
        const V dloc = clampk(sr.dLocal(), set(-4), set(4));
        // The zones follow 70 % the brightness of the surroundings and 30 % the pixel's own, so
        // detail inside a bright or dark area is moved together instead of being flattened.
        Lm = mixv(enc22(clampk(hn::Mul(L, exp2v(dloc)), set(0), set(1))), Ld, set(0.3f));
      } else {
        Lm = Ld;
      }
      mh = smoothstep(0.45f, 1.0f, Lm);
      ms = hn::Sub(set(1), smoothstep(0, 0.55f, Lm));
    }
    // 14. Global tone.
    if (localTone) {
      c = mulk(
          c, exp2v(hn::Add(hn::Mul(set(p.highlights), mh), hn::Mul(set(p.shadows * T.SHAD), ms))));
    }
    // Ld is still the luminance from before the highlights and shadows step.
    if (p.whites != 0) c = mulk(c, whites_gain(p.whites, Ld, T));
    if (p.blacks != 0 && p.contrast != 0) {
      c = blacks_contrast(c, p.blacks, p.contrast, T);
    } else if (p.blacks != 0) {
      c = blacks_shift(c, p.blacks, T);
    } else if (p.contrast != 0) {
      c = contrast_s(c, p.contrast, T);
    }
    // 15. Local layers.
    if (p.layerCount > 0) {
      c = layer_loop(c, uw, vw, um, vm, mh, ms, Ld, sr, t, p, a.layers, T, showM, maskShown);
    }
  }
  // Sits outside the block so that it runs between the stages. keepLate is always past the
  // starting point, so the colour has been computed in this run.
  if (keepLate == kCutTone) keep(*k->late, c, showM);

  if (from <= kCutTone) {
    // 16–19. Looks and the profile tone curve.
    if (p.hasLookRGB != 0 && p.lookBefore != 0) c = apply_rgbtable(c, p, *t.lookRGB, *t.ls);
    if (p.hasLook != 0) c = apply_table(c, *t.look, *t.ls, p.lookEnc);
    if (p.hasTone != 0) {
      const C3 cc = clamp3(c, 0, 1);
      if (t.toneValues) {
        c = {table1D(d, t.toneValues, t.toneCount, cc.x),
             table1D(d, t.toneValues, t.toneCount, cc.y),
             table1D(d, t.toneValues, t.toneCount, cc.z)};
      } else {
        c = {sample1D(d, *t.toneLUT, *t.ls, cc.x).r, sample1D(d, *t.toneLUT, *t.ls, cc.y).r,
             sample1D(d, *t.toneLUT, *t.ls, cc.z).r};
      }
    }
    if (p.hasLookRGB != 0 && p.lookBefore == 0) c = apply_rgbtable(c, p, *t.lookRGB, *t.ls);
    // 20. Working space to linear sRGB.
    c = mul(p.outM, c);
    // 21. Saturation and vibrance.
    if (p.saturation != 0 || p.vibrance != 0) {
      c = saturation_vibrance(c, p.saturation, p.vibrance, T);
    }
  }
  if (keepLate == kCutColour) keep(*k->late, c, showM);

  // 22. The colour editor: its ranges, then the grading wheels.
  const bool editor = cp.v[0][0] > 0 || cp.v[5][0] > 0.5f;
  V showR = set(-1);
  bool rangeShown = false;
  C3 lab = c;  // as taken up, when the run starts between the ranges and the wheels
  if (from <= kCutColour && editor) lab = color_ranges(c, cp, showR, rangeShown);
  // Only a pass that has the ranges' OKLab colour keeps it.
  if (keepLate == kCutGrade && editor) keep(*k->late, lab, set(0));

  // A run that starts at kCutCurve loaded a colour that is already encoded, so it goes straight to
  // the edit's curve.
  C3 e = c;
  if (from <= kCutGrade) {
    if (editor) c = color_grading(lab, cp);
    // 23–25. Skin and previews.
    if (p.hasSkin != 0 && (p.skinAmount > 0 || p.isolate != 0)) {
      c = skin_stage(c, p, sample2D(d, *t.skin, *t.ls, um, vm).r);
    }
    if (rangeShown) c = sel3(hn::Ge(showR, set(0)), range_preview(c, showR), c);
    // The mask preview comes last and rebuilds the pixel from its brightness, so it covers the
    // range preview where both are on.
    if (maskShown) c = sel3(hn::Ge(showM, set(0)), mask_preview(c, showM), c);
    // 26. sRGB encoding.
    e = oetf(clamp3(c, 0, 1));
  }
  if (keepLate == kCutCurve) keep(*k->late, e, set(1));

  // 27. The edit's curve.
  if (p.hasCurve != 0) {
    if (t.curveValues) {
      e = {table1D(d, t.curveValues, t.curveCount, e.x),
           table1D(d, t.curveValues, t.curveCount, e.y),
           table1D(d, t.curveValues, t.curveCount, e.z)};
    } else {
      e = {sample1D(d, *t.curve, *t.ls, e.x).r, sample1D(d, *t.curve, *t.ls, e.y).r,
           sample1D(d, *t.curve, *t.ls, e.z).r};
    }
  }
  const V zero = set(0);
  store({hn::IfThenElse(dead, zero, e.x), hn::IfThenElse(dead, zero, e.y),
         hn::IfThenElse(dead, zero, e.z), set(1)});
}

}  // namespace

void DevelopTile(const DevelopArgs& a, uint32_t x0, uint32_t y0, uint32_t width, uint32_t rows) {
  const Compute::Texture& o = *a.t->o;
  const uint32_t W = o.width(), H = o.height();
  // Besides skipping empty tiles, this keeps the unsigned subtractions below from wrapping around.
  if (x0 >= W || y0 >= H) return;
  // Comparing the remaining width avoids computing x0 + width when that could overflow. For W =
  // 4000, x0 = 3840 and width 256, 160 remain, so x1 = 4000.
  const uint32_t x1 = W - x0 < width ? W : x0 + width;
  const uint32_t y1 = H - y0 < rows ? H : y0 + rows;
  const size_t N = hn::Lanes(D());
  for (uint32_t y = y0; y < y1; ++y) {
    for (uint32_t x = x0; x < x1; x += uint32_t(N)) {
      // The last run of a row may be shorter than a vector; n tells the loads and stores how many
      // lanes are real pixels.
      developRun(a, x, y, std::min<size_t>(N, x1 - x));
    }
  }
}

}  // namespace ZunCore::Kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace ZunCore::Kernels {

// Builds the table of one function pointer per target that the dispatch below chooses from, so it
// belongs in the part compiled only once.
HWY_EXPORT(DevelopTile);

// Has to agree with the stages that call dLocal, dLarge and dSmall: a stage that starts to use one
// must set its bit here, or a kept head would give it zeros. Layer highlights and shadows need no
// bit, as they reuse the masks computed before the layers.
uint32_t developSensorReads(const DevParams& p, const LayerParams* layers) {
  uint32_t reads = 0;
  if (p.dehaze != 0 || p.highlights != 0 || p.shadows != 0) reads |= kSensorLocal;
  if (p.clarity != 0) reads |= kSensorLarge;
  if (p.texture != 0) reads |= kSensorSmall;
  const int32_t count = std::min(p.layerCount, kMaxLayerEntries);
  // Uses the same limit as the layer loop, and a null list leaves just the global sliders. Entries
  // that only contribute a mask are counted too, which at worst asks for a blur that is not used.
  for (int32_t i = 0; layers && i < count; ++i) {
    if (layers[i].padH != 0) reads |= kSensorLocal;
    if (layers[i].clarity != 0) reads |= kSensorLarge;
  }
  return reads;
}

void developLanes(const DevelopArgs& args, uint32_t x0, uint32_t y0, uint32_t width,
                  uint32_t rows) {
  // Highway picks the best target that both the processor supports and the build contains.
  HWY_DYNAMIC_DISPATCH(DevelopTile)(args, x0, y0, width, rows);
}

}  // namespace ZunCore::Kernels

namespace ZunCore::Compute {

std::vector<std::pair<int64_t, std::string>> vectorTargets() {
  std::vector<std::pair<int64_t, std::string>> out;
  for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
    out.emplace_back(target, hwy::TargetName(target));
  }
  return out;
}

// Changes state shared by the whole process: later dispatches are limited to the given target.
// Passing 0 returns to normal detection.
void useVectorTarget(int64_t target) {
  hwy::SetSupportedTargetsForTest(target);
}

}  // namespace ZunCore::Compute
#endif  // HWY_ONCE
