#pragma once

#include <cmath>

#include "render/ToneConstants.h"
#include "render/kernels/Colour.h"

// The tone functions of the develop kernel, shared by the global sliders and the local
// layers. Each is a pure function of its arguments and the tone constants (ToneConstants: the
// built-in values with the ZUN_TONE overrides); slider values arrive as −1…1. The callers skip
// a function whose slider is 0.
namespace ZunCore::Kernels {

// The gain of the whites slider w at display luminance Ld. Positive whites lift the whole
// scale, gently up to half way and strongly at the end; negative whites lower mostly the
// lights.
inline float whites_gain(float w, float Ld, const ToneConstants& T) {
  if (w > 0) {
    return Fast::exp2_1(T.WPOS * std::pow(w, T.WEXP) *
                        Compute::mix(T.WLO, T.WHI, smoothstep(T.WA, T.WB, Ld)));
  }
  const float t = -w;
  const float u = 1 - t;
  return Fast::exp2_1(-T.WNEG * (1 - u * u) *
                      Compute::mix(T.WNLO, 1.0f, smoothstep(T.WNA, T.WNB, Ld)));
}

// Blacks and contrast both work on gamma-2.2 values (d = c^(1/2.2)). Their gamma-space halves
// are separate so that a pixel going through both (the usual case when either is set with the
// other) is raised to 1/2.2 once and back once, instead of twice each way.

// The blacks shift of gamma values: black moves to b, progressively for negative w, linearly
// for positive w.
inline float blacksPoint(float w, const ToneConstants& T) {
  return w < 0 ? T.BNEG * std::pow(-w, T.BEXP) : -T.BPOS * w;
}
inline float3 blacksGamma(float3 d, float b) {
  return max3((d - b) / (1 - b), 0);
}

// The contrast S curve on gamma values, about the fixed pivot CPIV: below it
// o = CPIV·(d / CPIV)^k, above it o = 1 − (1 − CPIV)·((1 − d) / (1 − CPIV))^k, and from 1 on d
// stays. k = 1 + CPOS·w for positive w, 1 + CNEG·w otherwise.
inline float contrastSlope(float w, const ToneConstants& T) {
  return w > 0 ? 1 + T.CPOS * w : 1 + T.CNEG * w;
}
inline float3 contrastGamma(float3 d, float k, const ToneConstants& T) {
  auto base = [&](float di) {
    return di < T.CPIV ? di / T.CPIV : maxf(1 - di, 0.0f) / (1 - T.CPIV);
  };
  const float3 pk = pow3({base(d.x), base(d.y), base(d.z)}, k);
  auto curve = [&](float di, float pi) {
    return di >= 1 ? di : (di < T.CPIV ? T.CPIV * pi : 1 - (1 - T.CPIV) * pi);
  };
  return {curve(d.x, pk.x), curve(d.y, pk.y), curve(d.z, pk.z)};
}

// A black-point shift in gamma-2.2 space: progressive for negative w, linear for positive.
inline float3 blacks_shift(float3 c, float w, const ToneConstants& T) {
  const float3 d = Fast::enc22(max3(c, 0));
  return Fast::dec22(blacksGamma(d, blacksPoint(w, T)));
}

// An S curve in gamma 2.2 with a fixed pivot whose ends stay put: black stays black and a
// channel at or above white keeps its value.
inline float3 contrast_s(float3 c, float w, const ToneConstants& T) {
  const float3 d = Fast::enc22(max3(c, 0));
  const float3 o = Fast::dec22(max3(contrastGamma(d, contrastSlope(w, T), T), 0));
  return {d.x >= 1 ? c.x : o.x, d.y >= 1 ? c.y : o.y, d.z >= 1 ? c.z : o.z};
}

// blacks_shift(c, wb) followed by contrast_s(·, wc), with one trip into gamma space.
inline float3 blacks_contrast(float3 c, float wb, float wc, const ToneConstants& T) {
  const float3 d = blacksGamma(Fast::enc22(max3(c, 0)), blacksPoint(wb, T));
  return Fast::dec22(max3(contrastGamma(d, contrastSlope(wc, T), T), 0));
}

// Dehaze by the scattering model I = J·t + A·(1 − t) with airlight A. Positive amounts remove
// haze: the transmission comes from a dark channel built from the surroundings' luminance
// (locRatio: surroundings over pixel) times how grey the pixel is, so saturated or dark areas
// are barely touched, and it never drops below 0.15. Negative amounts add a veil that lifts
// the blacks and lightens everything toward A.
inline float3 dehaze_apply(float3 c, float amount, float A, float locRatio,
                           const ToneConstants& T) {
  if (amount > 0) {
    const float lum0 = maxf(luma(c), 0.000001f);
    const float mn = maxf(minf(c.x, minf(c.y, c.z)), 0.0f);
    const float dc = Compute::mix(lum0 * locRatio, lum0, 0.3f) * (mn / lum0);
    const float t = maxf(1 - amount * T.DHZ * clampf(dc / A, 0, 1), 0.15f);
    return max3((c - A) / t + A, 0);
  }
  if (amount < 0) {
    const float tn = -amount;
    const float veil = T.DHN * std::pow(tn, 1.25f);
    const float g = 1 + T.DHNE * std::pow(tn, 1.3f);
    const float3 d = Fast::enc22(clamp3(c / A, 0, 1));
    const float3 rest = pow3(max3(float3{1, 1, 1} - d, 0), g);
    const float3 v = Fast::dec22(max3(float3{1, 1, 1} - rest * (1 - veil), 0)) * A;
    return {maxf(c.x, v.x), maxf(c.y, v.y), maxf(c.z, v.z)};
  }
  return c;
}

}  // namespace ZunCore::Kernels
