#pragma once

#include <cmath>
#include <cstdint>

#include "render/DevParams.h"
#include "render/ToneConstants.h"
#include "render/device/Sampler.h"
#include "render/device/Texture.h"
#include "render/device/Vector.h"
#include "render/kernels/FastMath.h"

// The colour functions of the develop kernel: HSV for the camera profile's tables, the sRGB
// transfer curve, OKLab, the creative look's RGB table, and the colour stages that work in
// OKLab (saturation and vibrance, the colour editor and colour balance, skin, and the
// previews that grey out what is not selected). All pure functions of their arguments, in
// single precision, written as a shading language would write them.
namespace ZunCore::Compute {

// float3 arithmetic, component by component (a scalar applies to all three).
inline float3 operator+(float3 a, float3 b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline float3 operator-(float3 a, float3 b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline float3 operator*(float3 a, float3 b) {
  return {a.x * b.x, a.y * b.y, a.z * b.z};
}
inline float3 operator/(float3 a, float3 b) {
  return {a.x / b.x, a.y / b.y, a.z / b.z};
}
inline float3 operator+(float3 a, float k) {
  return {a.x + k, a.y + k, a.z + k};
}
inline float3 operator-(float3 a, float k) {
  return {a.x - k, a.y - k, a.z - k};
}
inline float3 operator*(float3 a, float k) {
  return {a.x * k, a.y * k, a.z * k};
}
inline float3 operator*(float k, float3 a) {
  return a * k;
}
inline float3 operator/(float3 a, float k) {
  return {a.x / k, a.y / k, a.z / k};
}
inline bool operator==(float3 a, float3 b) {
  return a.x == b.x && a.y == b.y && a.z == b.z;
}

}  // namespace ZunCore::Compute

namespace ZunCore::Kernels {

using Compute::float2;
using Compute::float3;
using Compute::float4;

// --- Shading-language helpers ---

// max and min written as comparisons, so they compile to single instructions (the library's
// fmaxf and fminf are calls); a NaN in the first argument gives the second, as fmax does.
inline float maxf(float x, float k) {
  return x > k ? x : k;
}
inline float minf(float x, float k) {
  return x < k ? x : k;
}
// min(max(x, lo), hi); a NaN comes out as lo, so no NaN reaches a texture coordinate.
inline float clampf(float x, float lo, float hi) {
  return minf(maxf(x, lo), hi);
}
inline float3 clamp3(float3 c, float lo, float hi) {
  return {clampf(c.x, lo, hi), clampf(c.y, lo, hi), clampf(c.z, lo, hi)};
}
inline float3 max3(float3 c, float k) {
  return {maxf(c.x, k), maxf(c.y, k), maxf(c.z, k)};
}
inline float3 min3(float3 c, float k) {
  return {minf(c.x, k), minf(c.y, k), minf(c.z, k)};
}
inline float3 mix3(float3 a, float3 b, float t) {
  return a + (b - a) * t;
}
inline float dot3(float3 a, float3 b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline float3 rgb(float4 c) {
  return {c.x, c.y, c.z};
}
inline float fract(float x) {
  return x - std::floor(x);
}
// The cubic step: 0 at or below a, 1 at or above b. With b ≤ a the step is hard (0 below a,
// 1 from a on) instead of a division by zero.
inline float smoothstep(float a, float b, float t) {
  if (!(b > a)) return t < a ? 0.0f : 1.0f;
  const float s = clampf((t - a) / (b - a), 0, 1);
  return s * s * (3 - 2 * s);
}

// x^e per channel, the three in one vector call (FastMath); 0 for channels at or below 0.
ZUN_FORCE_INLINE float3 pow3(float3 c, float e) {
  return Fast::pow3(c, e);
}

// --- Sampling ---

// With the engine's samplers (linear filtering, normalised coordinates, level 0) these read
// the same texels with the same weights as Compute::sample, without its mip and filter
// dispatch, which costs more than the reads in the per-pixel code. Any other sampler goes
// through Compute::sample.
namespace detail {

struct Tap {
  uint32_t i0, i1;
  float t;
};

ZUN_FORCE_INLINE Tap linearTap(float coord, uint32_t n) {
  float x = coord * float(n);
  x = clampf(x, -1.0f, float(n) + 1.0f) - 0.5f;  // bounded as the sampler bounds it
  int32_t i = int32_t(x);
  if (float(i) > x) --i;  // floor
  const int32_t last = int32_t(n) - 1;
  const int32_t a = i < 0 ? 0 : (i > last ? last : i);
  const int32_t b = i + 1 < 0 ? 0 : (i + 1 > last ? last : i + 1);
  return {uint32_t(a), uint32_t(b), x - float(i)};
}

inline bool plainLinear(const Compute::Sampler& s) {
  return s.magFilter == Compute::SamplerFilter::linear && s.normalizedCoordinates;
}

// Bilinear and trilinear reads through Texture::fetch, the format fixed at compile time.
template <Compute::PixelFormat F>
ZUN_FORCE_INLINE float4 linear1D(const Compute::Texture& tex, Tap a) {
  return Compute::mix(tex.fetch<F>(a.i0), tex.fetch<F>(a.i1), a.t);
}
template <Compute::PixelFormat F>
ZUN_FORCE_INLINE float4 linear2D(const Compute::Texture& tex, Tap a, Tap b, uint32_t z = 0) {
  const float4 top = Compute::mix(tex.fetch<F>(a.i0, b.i0, z), tex.fetch<F>(a.i1, b.i0, z), a.t);
  const float4 bottom = Compute::mix(tex.fetch<F>(a.i0, b.i1, z), tex.fetch<F>(a.i1, b.i1, z), a.t);
  return Compute::mix(top, bottom, b.t);
}

// Any other format: one switch per texel.
inline float4 linear2DAny(const Compute::Texture& tex, Tap a, Tap b, uint32_t z = 0) {
  const float4 top = Compute::mix(tex.read(a.i0, b.i0, z), tex.read(a.i1, b.i0, z), a.t);
  const float4 bottom = Compute::mix(tex.read(a.i0, b.i1, z), tex.read(a.i1, b.i1, z), a.t);
  return Compute::mix(top, bottom, b.t);
}

}  // namespace detail

// The formats the develop kernel reads (the tables r32Float and rgba32Float, the camera image
// rgba16Float, the blurs r16Float, the masks r8Unorm) take the inline path; others read
// through Texture::read.
ZUN_FORCE_INLINE float4 tex1D(const Compute::Texture& tex, const Compute::Sampler& s, float u) {
  if (!detail::plainLinear(s)) return sample(tex, s, u);
  const detail::Tap a = detail::linearTap(u, tex.width());
  if (tex.pixelFormat() == Compute::PixelFormat::r32Float) {
    return detail::linear1D<Compute::PixelFormat::r32Float>(tex, a);
  }
  return Compute::mix(tex.read(a.i0), tex.read(a.i1), a.t);
}

ZUN_FORCE_INLINE float4 tex2D(const Compute::Texture& tex, const Compute::Sampler& s, float2 uv) {
  using Compute::PixelFormat;
  if (!detail::plainLinear(s)) return sample(tex, s, uv);
  const detail::Tap a = detail::linearTap(uv.x, tex.width());
  const detail::Tap b = detail::linearTap(uv.y, tex.height());
  switch (tex.pixelFormat()) {
    case PixelFormat::rgba16Float:
      return detail::linear2D<PixelFormat::rgba16Float>(tex, a, b);
    case PixelFormat::r16Float:
      return detail::linear2D<PixelFormat::r16Float>(tex, a, b);
    case PixelFormat::r8Unorm:
      return detail::linear2D<PixelFormat::r8Unorm>(tex, a, b);
    default:
      return detail::linear2DAny(tex, a, b);
  }
}

inline float4 tex3D(const Compute::Texture& tex, const Compute::Sampler& s, float3 p) {
  using Compute::PixelFormat;
  if (!detail::plainLinear(s)) return sample(tex, s, p);
  const detail::Tap a = detail::linearTap(p.x, tex.width());
  const detail::Tap b = detail::linearTap(p.y, tex.height());
  const detail::Tap c = detail::linearTap(p.z, tex.depth());
  if (tex.pixelFormat() == PixelFormat::rgba32Float) {
    return Compute::mix(detail::linear2D<PixelFormat::rgba32Float>(tex, a, b, c.i0),
                        detail::linear2D<PixelFormat::rgba32Float>(tex, a, b, c.i1), c.t);
  }
  return Compute::mix(detail::linear2DAny(tex, a, b, c.i0), detail::linear2DAny(tex, a, b, c.i1),
                      c.t);
}

// Display luminance (Rec. 709 weights), "luma".
inline float luma(float3 c) {
  return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z;
}
// Luminance of the unbalanced camera RGB, as the blurred images hold it (log2 of it).
inline float cameraLogLuminance(float3 k) {
  return Fast::log2(Fast::splat(maxf(0.25f * k.x + 0.6f * k.y + 0.15f * k.z, 0.00001f)))[0];
}

// A float3x3 of a parameter block: three columns of four floats, m[col·4 + row].
inline float3 mul(const float (&m)[12], float3 v) {
  return {m[0] * v.x + m[4] * v.y + m[8] * v.z,  //
          m[1] * v.x + m[5] * v.y + m[9] * v.z,  //
          m[2] * v.x + m[6] * v.y + m[10] * v.z};
}

// --- HSV ---

// (h, s, v) with h in 0…1.
inline float3 rgb2hsv(float3 c) {
  const float mx = maxf(c.x, maxf(c.y, c.z));
  const float mn = minf(c.x, minf(c.y, c.z));
  const float d = mx - mn;
  float h = 0;
  if (d > 0.000001f) {
    if (mx == c.x) {
      h = std::fmod((c.y - c.z) / d, 6.0f);
    } else if (mx == c.y) {
      h = (c.z - c.x) / d + 2;
    } else {
      h = (c.x - c.y) / d + 4;
    }
    if (h < 0) h += 6;
  }
  return {h / 6, mx > 0.000001f ? d / mx : 0.0f, mx};
}

inline float3 hsv2rgb(float3 hsv) {
  const float v = hsv.z, s = hsv.y;
  float H = 6 * hsv.x;
  // A hue that is not a number, or far outside any turn, must not reach the integer
  // conversion below.
  if (!(std::fabs(H) < 1e6f)) H = 0;
  const float i = std::floor(H);
  const float f = H - i;
  const float p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  switch (int(i) % 6) {
    case 0:
      return {v, t, p};
    case 1:
      return {q, v, p};
    case 2:
      return {p, v, t};
    case 3:
      return {p, q, v};
    case 4:
      return {t, p, v};
    default:
      return {v, p, q};
  }
}

// --- sRGB transfer ---

inline float srgb_enc(float v) {
  return v <= 0.0031308f ? 12.92f * v : 1.055f * Fast::enc24(v) - 0.055f;
}

inline float3 oetf(float3 c) {
  const float3 p = Fast::enc24(max3(c, 0.0f));
  auto enc = [](float x, float px) { return x <= 0.0031308f ? 12.92f * x : 1.055f * px - 0.055f; };
  return {enc(c.x, p.x), enc(c.y, p.y), enc(c.z, p.z)};
}

inline float srgb_dec(float x) {
  return x <= 0.04045f ? x / 12.92f : Fast::pow1((x + 0.055f) / 1.055f, 2.4f);
}

// --- Camera-profile tables ---

// A hue/saturation map or look table of a camera profile (width hue, height saturation, depth
// value divisions; texels (hue shift in degrees, saturation scale, value scale)). enc 1: the
// value axis is in sRGB encoding.
inline float3 apply_table(float3 c, const Compute::Texture& tab, const Compute::Sampler& ls,
                          int32_t enc) {
  const float3 hsv = rgb2hsv(max3(c, 0));
  float h = hsv.x, s = hsv.y, v = hsv.z;
  float vq = clampf(v, 0, 1);
  if (enc == 1) vq = srgb_enc(vq);
  const int32_t nh = int32_t(tab.width()), ns = int32_t(tab.height()), nv = int32_t(tab.depth());
  // Hue is cyclic: division nh is division 0.
  const float x = h * float(nh);
  const float h0 = std::floor(x);
  const float hf = x - h0;
  const int32_t i0 = ((int32_t(h0) % nh) + nh) % nh;
  const int32_t i1 = (i0 + 1) % nh;
  const float y = (s * float(ns - 1) + 0.5f) / float(ns);
  const float z = nv > 1 ? (vq * float(nv - 1) + 0.5f) / float(nv) : 0.5f;
  const float4 a = tex3D(tab, ls, float3{(float(i0) + 0.5f) / float(nh), y, z});
  const float4 b = tex3D(tab, ls, float3{(float(i1) + 0.5f) / float(nh), y, z});
  const float4 d = Compute::mix(a, b, hf);
  h = fract(h + d.x / 360);
  s = clampf(s * d.y, 0, 1);
  v = v * d.z;
  return hsv2rgb({h, s, v});
}

// --- OKLab ---

// Linear sRGB to OKLab (L, a, b). Negative cone responses are clamped to 0 before the cube
// root, so out-of-gamut colours cannot turn into NaN.
inline float3 lin_to_oklab(float3 c) {
  const float l = 0.4122214708f * c.x + 0.5363325363f * c.y + 0.0514459929f * c.z;
  const float m = 0.2119034982f * c.x + 0.6806995451f * c.y + 0.1073969566f * c.z;
  const float s = 0.0883024619f * c.x + 0.2817188376f * c.y + 0.6299787005f * c.z;
  const float3 r = Fast::cbrt(max3({l, m, s}, 0.0f));
  const float l_ = r.x, m_ = r.y, s_ = r.z;
  return {0.2104542553f * l_ + 0.7936177850f * m_ - 0.0040720468f * s_,
          1.9779984951f * l_ - 2.4285922050f * m_ + 0.4505937099f * s_,
          0.0259040371f * l_ + 0.7827717662f * m_ - 0.8086757660f * s_};
}

inline float3 oklab_to_lin(float3 lab) {
  const float l_ = lab.x + 0.3963377774f * lab.y + 0.2158037573f * lab.z;
  const float m_ = lab.x - 0.1055613458f * lab.y - 0.0638541728f * lab.z;
  const float s_ = lab.x - 0.0894841775f * lab.y - 1.2914855480f * lab.z;
  const float l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
  return {4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s,
          -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s,
          -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s};
}

inline float chroma(float3 lab) {
  return std::sqrt(lab.y * lab.y + lab.z * lab.z);
}
// OKLab hue in degrees, −180…180.
inline float hueDegrees(float3 lab) {
  return std::atan2(lab.z, lab.y) * 57.29578f;
}
// d − 360·(the whole number nearest d / 360): a signed hue distance in −180…180.
inline float wrapDegrees(float d) {
  return d - 360 * std::rint(d / 360);
}
// Lab with the given hue (degrees) and chroma, lightness kept.
inline float3 withHueChroma(float3 lab, float hue, float c) {
  const float r = hue * 0.017453292f;
  return {lab.x, std::cos(r) * c, std::sin(r) * c};
}

// --- Creative look ---

// The creative look's RGB table, applied in the look's primaries and encoding; `lookRGB` is
// N × N × N deltas.
inline float3 apply_rgbtable(float3 c, const DevParams& p, const Compute::Texture& lookRGB,
                             const Compute::Sampler& ls) {
  const float3 a = mul(p.toAdobe, c);
  float3 e;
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
      e = Fast::enc22(clamp3(a, 0, 1));
      break;
  }
  const float n = float(lookRGB.width());
  const float3 t = (clamp3(e, 0, 1) * (n - 1) + 0.5f) / n;
  const float3 at = p.lookOrder == 1 ? t : float3{t.z, t.y, t.x};
  const float3 delta = rgb(tex3D(lookRGB, ls, at));
  const float3 e2 = clamp3(e + delta * p.lookAmount, 0, 1);
  float3 d;
  switch (p.lookGamma) {
    case 0:
      d = e2;
      break;
    case 1:
      d = {srgb_dec(e2.x), srgb_dec(e2.y), srgb_dec(e2.z)};
      break;
    case 2:
      d = pow3(e2, 1.8f);
      break;
    default:
      d = Fast::dec22(e2);
      break;
  }
  return mul(p.fromAdobe, d);
}

// --- Colour stages in linear sRGB ---

// Saturation and vibrance (sliders −1…1): chroma scaled in OKLab, positive values under a
// soft ceiling that never lowers a colour.
inline float3 saturation_vibrance(float3 c, float saturation, float vibrance,
                                  const ToneConstants& T) {
  float3 lab = lin_to_oklab(max3(c, 0));
  const float C = chroma(lab);
  float f = saturation > 0 ? 1 + saturation * T.SATP : 1 + saturation;
  if (vibrance > 0) {
    f *= 1 + std::pow(vibrance, 1.8f) * (1 - clampf(C / 0.25f, 0, 1));
  } else {
    f *= 1 + 0.8f * vibrance;
  }
  float Cn = C * f;
  if (f > 1) Cn = maxf(C, T.SATLIM * std::tanh(Cn / T.SATLIM));
  const float k = Cn / maxf(C, 0.000001f);
  lab.y *= k;
  lab.z *= k;
  return oklab_to_lin(lab);
}

// The colour editor's hue ranges and the four colour-balance wheels, in OKLab. `showR` gets
// the weight of the previewed range (vector 0's z), or stays −1.
inline float3 color_editor(float3 c, const ColorParams& cp, float& showR) {
  showR = -1;
  float3 lab = lin_to_oklab(max3(c, 0));
  const float n0 = cp.v[0][0];
  // At most eight ranges fit the 22 vectors.
  const int32_t n = n0 > 0 ? int32_t(minf(n0, 8.0f)) : 0;
  const float sel = cp.v[0][2];
  const int32_t shown = std::fabs(sel) < 64 ? int32_t(sel) : -1;
  for (int32_t i = 0; i < n; ++i) {
    const float* A = cp.v[6 + 2 * i];
    const float* B = cp.v[7 + 2 * i];
    const float C = chroma(lab);
    const float h = hueDegrees(lab);
    const float d = wrapDegrees(h - A[0]);
    const float w =
        (1 - smoothstep(A[1], A[1] + A[2], std::fabs(d))) * smoothstep(0.5f * A[3], A[3], C);
    if (i == shown) showR = w;
    if (w <= 0.001f) continue;
    const float hue = h - d * B[3] * w + B[0] * w;
    const float Cn = C * maxf(1 + B[1] * w, 0.0f);
    lab.x *= Fast::exp2_1(0.5f * B[2] * w);
    lab = withHueChroma(lab, hue, Cn);
  }
  if (cp.v[5][0] > 0.5f) {
    const float Lg = clampf(lab.x, 0, 1);
    const float bal = 0.2f * cp.v[0][3];
    const float ws = 1 - smoothstep(0, 0.55f + bal, Lg);
    const float wh = smoothstep(0.45f + bal, 1, Lg);
    const float wm = maxf(1 - ws - wh, 0.0f);
    const float fade = smoothstep(0, 0.12f, Lg);
    const float* s = cp.v[1];
    const float* m = cp.v[2];
    const float* hi = cp.v[3];
    const float* g = cp.v[4];
    lab.y += s[0] * ws * fade + m[0] * wm + hi[0] * wh + g[0] * fade;
    lab.z += s[1] * ws * fade + m[1] * wm + hi[1] * wh + g[1] * fade;
    lab.x = maxf(lab.x + s[2] * ws + m[2] * wm + hi[2] * wh + g[2], 0.0f);
  }
  return oklab_to_lin(lab);
}

// The skin adjustment under mask value mk (hue toward the target, spread compressed, chroma
// scaled), then the isolation preview when `isolate` is on.
inline float3 skin_stage(float3 c, const DevParams& p, float mk) {
  if (p.skinAmount > 0 && mk > 0.01f) {
    float3 lab = lin_to_oklab(max3(c, 0));
    const float C = chroma(lab);
    const float h = hueDegrees(lab);
    const float target = p.skinMeanHue + p.skinHueDelta;
    float h2 = h + p.skinHueDelta * p.skinAmount * mk;
    const float diff = wrapDegrees(h2 - target);
    h2 -= diff * p.skinUniformity * p.skinAmount * mk;
    const float C2 = C * (1 + p.skinChroma * p.skinAmount * mk);
    c = oklab_to_lin(withHueChroma(lab, h2, C2));
  }
  if (p.isolate != 0) {
    float3 lab = lin_to_oklab(max3(c, 0));
    lab.y *= mk;
    lab.z *= mk;
    lab.x *= Compute::mix(0.55f, 1.0f, mk);
    c = oklab_to_lin(lab);
  }
  return c;
}

// The colour-range preview: colours outside the selection (weight w) turn grey and darker.
inline float3 range_preview(float3 c, float w) {
  float3 lab = lin_to_oklab(max3(c, 0));
  lab.y *= w;
  lab.z *= w;
  lab.x *= Compute::mix(0.5f, 1.0f, w);
  return oklab_to_lin(lab);
}

// The layer-mask view: the mask m in red over a darkened grey picture (at most 80 % red).
inline float3 mask_preview(float3 c, float m) {
  const float y = luma(clamp3(c, 0, 1));
  const float g = 0.6f * y;
  return mix3(float3{g, g, g}, float3{1.0f, 0.08f, 0.05f}, 0.8f * m);
}

}  // namespace ZunCore::Kernels
