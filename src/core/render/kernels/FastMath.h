#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "render/device/Vector.h"

// Powers and exponentials for the per-pixel tone and colour stages, four lanes at a time.
//
// The library's powf and exp2f are exact to the last bit but are calls of 20 to 40 cycles
// each, and a develop pass with the tone sliders set makes about thirteen of them a pixel
// (every trip into gamma 2.2 and back is three). Here one call does all three channels in
// about the time of one powf, through the compiler's vector types (SSE on x86-64, NEON on
// ARM), with no table and no branch. Relative error is below 2e-7 for exp2 and, for pow,
// 2e-6 with exponents under 1 and 1e-5 with exponents up to 3 (a half float's step is 4.9e-4,
// an 8-bit output step 4e-3); the points the stages test for are exact: pow(1, e) = 1 and
// exp2(0) = 1.
namespace ZunCore::Kernels::Fast {

#if defined(__GNUC__)
using v4f = float __attribute__((vector_size(16)));
using v4i = int32_t __attribute__((vector_size(16)));

ZUN_FORCE_INLINE v4f splat(float k) {
  return v4f{k, k, k, k};
}
ZUN_FORCE_INLINE v4i asInt(v4f x) {
  v4i i;
  std::memcpy(&i, &x, sizeof i);
  return i;
}
ZUN_FORCE_INLINE v4f asFloat(v4i i) {
  v4f x;
  std::memcpy(&x, &i, sizeof x);
  return x;
}

// 2^x. Below −126 the result is 0 (the stages never need the subnormal range); above 126 it
// is 2^126; NaN stays NaN.
ZUN_FORCE_INLINE v4f exp2(v4f x) {
  const v4f lo = splat(-126.0f), hi = splat(126.0f);
  const v4f xc = x > hi ? hi : x;  // NaN compares false and stays
  const v4f xr = xc < lo ? lo : xc;
  // Nearest integer n and the rest f in [−0.5, 0.5].
  const v4f r = xr + 0.5f;
  v4i n = __builtin_convertvector(r, v4i);     // truncates toward zero
  n += (__builtin_convertvector(n, v4f) > r);  // true is −1: floor for negative r
  const v4f f = xr - __builtin_convertvector(n, v4f);
  // 2^f by its Taylor series to f^7 (relative error below 1e-8 on the interval).
  const float c1 = 0.69314718056f, c2 = 0.24022650695f, c3 = 0.05550410866f, c4 = 0.00961812911f,
              c5 = 0.00133335581f, c6 = 0.00015403530f, c7 = 0.00001525273f;
  // In pairs (Estrin's scheme): four dependent steps instead of seven.
  const v4f f2 = f * f, f4 = f2 * f2;
  const v4f p = ((c1 * f + 1.0f) + f2 * (c3 * f + c2)) + f4 * ((c5 * f + c4) + f2 * (c7 * f + c6));
  const v4f scale = asFloat((n + 127) << 23);
  const v4f y = p * scale;
  return x < lo ? splat(0.0f) : y;
}

// log2(x) for positive, normal x (callers keep x ≥ the smallest normal float).
ZUN_FORCE_INLINE v4f log2(v4f x) {
  // x = m · 2^e with m in [√½, √2): the exponent taken relative to √½'s bit pattern.
  const v4i bits = asInt(x);
  const v4i off = bits - 0x3f3504f3;
  const v4i e = off >> 23;  // arithmetic shift
  const v4f m = asFloat(bits - (e << 23));
  // log2(m) = 2/ln2 · atanh(t), t = (m − 1)/(m + 1), |t| ≤ 0.1716: the series to t^9.
  const v4f t = (m - 1.0f) / (m + 1.0f);
  const v4f t2 = t * t;
  const float k1 = 2.88539008178f, k3 = 0.96179669393f, k5 = 0.57707801636f, k7 = 0.41219858311f,
              k9 = 0.32059889797f;
  const v4f t4 = t2 * t2;
  const v4f s = (k3 * t2 + k1) + t4 * ((k7 * t2 + k5) + t4 * k9);
  return __builtin_convertvector(e, v4f) + s * t;
}

// x^k for each lane; 0 where x ≤ 0 (the stages only raise non-negative values to positive
// powers), NaN where x is NaN.
ZUN_FORCE_INLINE v4f pow(v4f x, float k) {
  const v4f tiny = splat(1.17549435e-38f);
  const v4f xs = x < tiny ? tiny : x;  // NaN stays
  const v4f y = exp2(log2(xs) * k);
  return x > 0.0f ? y : (x == x ? splat(0.0f) : x);
}

ZUN_FORCE_INLINE Compute::float3 pow3(Compute::float3 c, float k) {
  const v4f y = pow(v4f{c.x, c.y, c.z, c.z}, k);
  return {y[0], y[1], y[2]};
}
ZUN_FORCE_INLINE float pow1(float x, float k) {
  return pow(splat(x), k)[0];
}
ZUN_FORCE_INLINE float exp2_1(float x) {
  return exp2(splat(x))[0];
}
#else
#error "FastMath needs the GCC/Clang vector extensions"
#endif

// x^k for one fixed k (the gamma trips of the tone stages, the sRGB encoding, OKLab's cube
// root) as straight segments between exact values, 128 to an octave from 2^-24 to 2^8: a shift,
// two loads and a multiply-add, whose latency is a fifth of a polynomial's; the three
// channels of a pixel go in parallel. Each segment is the chord of the curve, so the values at
// its ends are exact (1 gives 1) and the error inside is at most k(k − 1)/8 · (1/128)²
// relatively: 2e-5 for k = 2.2, 2e-6 for the roots. Outside the range (0, negatives, NaN,
// the very small and the very large) the vector pow above answers.
class PowTable {
 public:
  explicit PowTable(double k) : k_(float(k)) {
    for (uint32_t i = 0; i < kSegments; ++i) {
      const double x0 = at(i), x1 = at(i + 1);
      const double y0 = std::pow(x0, k), y1 = std::pow(x1, k);
      const double b = (y1 - y0) / (x1 - x0);
      seg_[i] = {float(y0 - b * x0), float(b)};
    }
  }
  ZUN_FORCE_INLINE float operator()(float x) const {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const uint32_t i = (bits >> 16) - kFirst;  // negatives and NaN land far above the end
    if (i < kSegments) return seg_[i].a + seg_[i].b * x;
    return pow1(x, k_);
  }
  ZUN_FORCE_INLINE Compute::float3 operator()(Compute::float3 c) const {
    return {(*this)(c.x), (*this)(c.y), (*this)(c.z)};
  }

  // The same table for the vector kernels' gathers: segment i is (a, b) at 2i and 2i + 1.
  const float* segments() const { return &seg_[0].a; }
  float exponent() const { return k_; }
  // 2^-24 is 0x33800000: its top 16 bits index the first segment; 32 octaves of 128.
  static constexpr uint32_t kFirst = 0x3380;
  static constexpr uint32_t kSegments = 32 * 128;

 private:
  static double at(uint32_t i) {
    const uint32_t bits = (kFirst + i) << 16;
    float x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
  }
  struct Segment {
    float a, b;
  };
  float k_;
  Segment seg_[kSegments];
};

inline const PowTable enc22{1.0 / 2.2};  // linear to gamma 2.2
inline const PowTable dec22{2.2};        // and back
inline const PowTable enc24{1.0 / 2.4};  // the sRGB curve's power
inline const PowTable cbrt{1.0 / 3.0};

}  // namespace ZunCore::Kernels::Fast
