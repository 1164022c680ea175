#pragma once

#include <cmath>
#include <cstdint>

#include "render/DevParams.h"
#include "render/ToneConstants.h"
#include "render/device/Sampler.h"
#include "render/device/Texture.h"
#include "render/device/Vector.h"
#include "render/kernels/Colour.h"
#include "render/kernels/Tone.h"

// `develop`: the whole develop pipeline for one output pixel, in one pass with no intermediate
// images. Geometry (window, upright, straightening, orientation, lens), white balance, the
// camera matrix and profile tables, exposure, dehaze, local contrast, the tone sliders, the
// local layers, the creative look, the profile tone curve, the colour stages, the previews
// and the output encoding. Each stage whose parameter is 0 (or whose table is absent) is
// skipped by a test, so an untouched photo costs little more than its colour matrices.
namespace ZunCore::Kernels {

// The longest layer list a pass takes.
constexpr int32_t kMaxLayerEntries = 32;

// The textures and samplers of `develop`, by binding index. Absent inputs are bound to the
// engine's placeholders, never left empty.
struct DevelopTextures {
  const Compute::Texture* cam = nullptr;      // 0: linear camera RGB, not white-balanced
  Compute::Texture* o = nullptr;              // 1: the output
  const Compute::Sampler* s = nullptr;        // sampler 0: the images
  const Compute::Texture* toneLUT = nullptr;  // 2: profile tone curve
  const Compute::Texture* look = nullptr;     // 3: profile look table
  const Compute::Texture* hueSat = nullptr;   // 4: profile hue/saturation map
  const Compute::Sampler* ls = nullptr;       // sampler 1: tables and masks
  const Compute::Texture* blurS = nullptr;    // 5: log2 luminance, small radius
  const Compute::Texture* blurL = nullptr;    // 6: log2 luminance, large radius
  const Compute::Texture* curve = nullptr;    // 7: the edit's tone curve
  const Compute::Texture* skin = nullptr;     // 8: skin mask
  const Compute::Texture* lookRGB = nullptr;  // 9: creative-look table
  const Compute::Texture* blurB = nullptr;    // 10: log2 luminance, edge-preserving
  const Compute::Texture* lmask = nullptr;    // 11: layer masks (2D array)
  // The tone curve tables (2 and 7) as plain floats, when the host has copied them out; they
  // are then read instead of the textures, with the same texels and weights.
  const float* toneValues = nullptr;
  uint32_t toneCount = 0;
  const float* curveValues = nullptr;
  uint32_t curveCount = 0;
};

// A 1D table read like a 1D r32Float texture through a linear, clamped sampler.
inline float table1D(const float* values, uint32_t n, float u) {
  const detail::Tap a = detail::linearTap(u, n);
  const float v0 = values[a.i0];
  return v0 + (values[a.i1] - v0) * a.t;
}

// The mask of one layer entry at a pixel: `uvw` its place in the straightened picture (where
// radial and linear masks are drawn), `uvm` its place in the oriented photo (where texture
// masks were made), `c` its working colour before this layer. Inversion applied; 0…1.
inline float layer_mask(const LayerParams& L, float2 uvw, float2 uvm, float3 c, const DevParams& p,
                        const Compute::Texture& lmask, const Compute::Sampler& ls) {
  float m = 0;
  switch (L.kind) {
    case 0: {  // radial: full inside radius 1 − feather, nothing from radius 1 on
      const float dx = (uvw.x - L.cx) / L.rx, dy = (uvw.y - L.cy) / L.ry;
      const float r = std::sqrt(dx * dx + dy * dy);
      m = 1 - smoothstep(1 - L.feather, 1, r);
      break;
    }
    case 1: {  // linear: full on the start side, the transition centred half-way
      const float A = p.aspect;
      const float ax = L.x0 * A, ay = L.y0, dx = L.x1 * A - ax, dy = L.y1 - ay;
      const float qx = uvw.x * A - ax, qy = uvw.y - ay;
      const float t = (qx * dx + qy * dy) / maxf(dx * dx + dy * dy, 0.000001f);
      const float f = L.feather * 0.5f;
      m = 1 - smoothstep(0.5f - f - 0.0001f, 0.5f + f + 0.0001f, t);
      break;
    }
    case 4: {  // luminance, display-encoded
      const float Lc = Fast::enc22(clampf(maxf(luma(c), 0.0f), 0, 1));
      m = smoothstep(L.lumLo - L.lumSoft, L.lumLo, Lc) *
          (1 - smoothstep(L.lumHi, L.lumHi + L.lumSoft, Lc));
      break;
    }
    case 7: {  // colour range in OKLCh; near-greys are outside whatever their hue
      const float3 lab = lin_to_oklab(max3(mul(p.outM, c), 0));
      const float dh = wrapDegrees(hueDegrees(lab) - L.hue);
      m = (1 - smoothstep(L.hueWidth, L.hueWidth + L.hueSoft, std::fabs(dh))) *
          smoothstep(0.01f, 0.03f, chroma(lab));
      break;
    }
    default:  // persons, subject, skin, brush: a slice of the mask array, none while absent
      if (L.slice >= 0) m = sample(lmask, ls, uvm, uint32_t(L.slice)).x;
      break;
  }
  return L.invert != 0 ? 1 - m : m;
}

namespace detail {

// What several stages read at the pixel's sensor position, fetched on first use.
struct SensorReads {
  const DevelopTextures& t;
  float2 suv;
  float3 camK;  // the camera value at suv, unbalanced
  float camLog = NAN, blurB = NAN, blurL = NAN, blurS = NAN;

  float cameraLog() {
    if (std::isnan(camLog)) camLog = cameraLogLuminance(camK);
    return camLog;
  }
  ZUN_FORCE_INLINE static float read(float& cache, const Compute::Texture& tex,
                                     const Compute::Sampler& s, float2 uv) {
    if (std::isnan(cache)) cache = tex2D(tex, s, uv).x;
    return cache;
  }
  float local() { return read(blurB, *t.blurB, *t.s, suv); }
  float large() { return read(blurL, *t.blurL, *t.s, suv); }
  float small() { return read(blurS, *t.blurS, *t.s, suv); }
};

// The local layers: each layer's mask combined with its parts, its adjustments blended in by
// that mask, one layer after another. Returns the mask of layer `showMask` (or −1) in showM.
inline float3 layer_loop(float3 c, float2 uvw, float2 uvm, float mh, float ms, float Ld,
                         SensorReads& sr, const DevelopTextures& t, const DevParams& p,
                         const LayerParams* layers, const ToneConstants& T, float& showM) {
  showM = -1;
  const int32_t count = p.layerCount < kMaxLayerEntries ? p.layerCount : kMaxLayerEntries;
  int32_t i = 0, n = 0;
  while (i < count) {
    const LayerParams& L = layers[i];
    float m = layer_mask(L, uvw, uvm, c, p, *t.lmask, *t.ls);
    ++i;
    while (i < count && layers[i].pad0 != 0) {
      const float m2 = layer_mask(layers[i], uvw, uvm, c, p, *t.lmask, *t.ls);
      if (layers[i].pad0 == 1) {
        m = maxf(m, m2);
      } else if (layers[i].pad0 == 2) {
        m = m * (1 - m2);
      } else {
        m = m * m2;
      }
      ++i;
    }
    m *= L.opacity;
    if (n == p.showMask) showM = m;
    ++n;
    if (m <= 0.001f) continue;

    float3 lc = c;
    if (L.exposure != 0) lc = lc * Fast::exp2_1(L.exposure);
    if (L.temperature != 0 || L.tint != 0) {
      lc.x *= Fast::exp2_1(L.temperature * 0.5f);
      lc.z *= Fast::exp2_1(-L.temperature * 0.5f);
      lc.y *= Fast::exp2_1(-L.tint * 0.3f);
    }
    if (L.highlights != 0 || L.shadows != 0) {
      lc = lc * Fast::exp2_1(L.highlights * mh + L.shadows * T.SHAD * ms);
    }
    if (L.whites != 0) lc = lc * whites_gain(L.whites, Ld, T);
    if (L.blacks != 0 && L.contrast != 0) {
      lc = blacks_contrast(lc, L.blacks, L.contrast, T);
    } else if (L.blacks != 0) {
      lc = blacks_shift(lc, L.blacks, T);
    } else if (L.contrast != 0) {
      lc = contrast_s(lc, L.contrast, T);
    }
    if (L.padH != 0) {
      const float ratio = Fast::exp2_1(clampf(sr.local() - sr.cameraLog(), -3, 3));
      lc = dehaze_apply(lc, L.padH, maxf(p.airA, 0.001f), ratio, T);
    }
    if (L.clarity != 0) {
      const float d = clampf(sr.cameraLog() - sr.large(), -2, 2);
      lc = lc * Fast::exp2_1(L.clarity * (L.clarity > 0 ? 0.8f : 0.8f * T.CLNEG) * d);
    }
    if (L.saturation != 0) {
      const float y = luma(lc);
      lc = (lc - y) * (1 + L.saturation) + y;
    }
    c = c + (lc - c) * m;
  }
  return c;
}

inline void writePixel(Compute::Texture& o, float3 c, Compute::uint2 gid) {
  // The engine's output is rgba8Unorm; its store skips the format switch.
  if (o.pixelFormat() == Compute::PixelFormat::rgba8Unorm) {
    return o.store<Compute::PixelFormat::rgba8Unorm>({c.x, c.y, c.z, 1}, gid.x, gid.y);
  }
  o.write({c.x, c.y, c.z, 1}, gid.x, gid.y);
}

}  // namespace detail

// The kernel. p: buffer 0; layers: buffer 1 (p.layerCount entries); cp: buffer 2; T: the tone
// constants the source is compiled with.
inline void develop(const DevelopTextures& t, const DevParams& p, const LayerParams* layers,
                    const ColorParams& cp, const ToneConstants& T, Compute::uint2 gid) {
  Compute::Texture& o = *t.o;
  const uint32_t W = o.width(), H = o.height();
  if (gid.x >= W || gid.y >= H) return;
  const float3 black{0, 0, 0};

  // 1. Window: the place in the straightened picture.
  float u = p.uvOrigin[0] + p.uvScale[0] * (float(gid.x) + 0.5f) / float(W);
  float v = p.uvOrigin[1] + p.uvScale[1] * (float(gid.y) + 0.5f) / float(H);
  const float2 uvw{u, v};
  auto outside = [](float a, float b) { return !(a >= 0 && a <= 1 && b >= 0 && b <= 1); };

  // 2. Upright: back through the inverse homography; behind the centre of projection or off
  // the photo is black.
  if (p.uprightOn != 0) {
    const float3 q = mul(p.hinv, float3{(u - 0.5f) * p.aspect, v - 0.5f, 1});
    if (!(q.z > 0.00001f)) return detail::writePixel(o, black, gid);
    u = q.x / q.z / p.aspect + 0.5f;
    v = q.y / q.z + 0.5f;
    if (outside(u, v)) return detail::writePixel(o, black, gid);
  }
  // 3. Straightening.
  if (p.rotation != 0) {
    const float dx = (u - 0.5f) * p.aspect, dy = v - 0.5f;
    const float cs = std::cos(p.rotation), sn = std::sin(p.rotation);
    u = 0.5f + (dx * cs - dy * sn) / p.aspect;
    v = 0.5f + (dx * sn + dy * cs);
    if (outside(u, v)) return detail::writePixel(o, black, gid);
  }
  const float2 uvm{u, v};

  // 4. Oriented photo to sensor.
  float2 uv;
  switch (p.orientation) {
    case 8:
      uv = {1 - v, u};
      break;
    case 6:
      uv = {v, 1 - u};
      break;
    case 3:
      uv = {1 - u, 1 - v};
      break;
    default:
      uv = {u, v};
      break;
  }

  // 5. Lens geometry, chromatic aberration and vignette.
  const Compute::Texture& cam = *t.cam;
  const Compute::Sampler& s = *t.s;
  float3 c;
  detail::SensorReads sr{t, uv, {}};
  if (p.lensOn != 0) {
    const float D = maxf(p.sensorW, p.sensorH);
    const float S = p.padL > 0 ? p.padL : 1;
    const float xn = (uv.x - p.cx) * p.sensorW / (p.fx * D) * S;
    const float yn = (uv.y - p.cy) * p.sensorH / (p.fy * D) * S;
    const float r2 = xn * xn + yn * yn, r4 = r2 * r2, r6 = r4 * r2;
    const float f = 1 + p.distAmt * (p.k[0] * r2 + p.k[1] * r4 + p.k[2] * r6);
    auto source = [&](float ff) {
      return float2{p.cx + xn * ff * p.fx * D / p.sensorW, p.cy + yn * ff * p.fy * D / p.sensorH};
    };
    const float2 src = source(f);
    sr.suv = src;
    sr.camK = rgb(tex2D(cam, s, src));
    c = sr.camK;
    if (p.caOn != 0) {
      const float fr = 1 + (p.caR[0] * r2 + p.caR[1] * r4 + p.caR[2] * r6) * p.caR[3];
      const float fb = 1 + (p.caB[0] * r2 + p.caB[1] * r4 + p.caB[2] * r6) * p.caB[3];
      c.x = tex2D(cam, s, source(f * fr)).x;
      c.z = tex2D(cam, s, source(f * fb)).z;
    }
    const float rs2 = r2 * f * f, rs4 = rs2 * rs2, rs6 = rs4 * rs2;
    const float V = 1 + p.vig[0] * rs2 + p.vig[1] * rs4 + p.vig[2] * rs6;
    const float gain = minf(1 / maxf(V, 0.05f), Fast::exp2_1(p.gainLimit));
    c = c * (1 + p.vigAmt * (gain - 1));
  } else {
    sr.camK = rgb(tex2D(cam, s, uv));
    c = sr.camK;
  }

  // 6, 7. White balance, clipped so blown highlights stay neutral; camera to working space.
  c = min3(c * float3{p.wb[0], p.wb[1], p.wb[2]}, 1);
  c = mul(p.m, c);
  // 8. Profile hue/saturation map.
  if (p.hasHueSat != 0) c = apply_table(c, *t.hueSat, *t.ls, p.hueSatEnc);
  // 9, 10. Exposure and pedestal.
  if (p.exposure != 0) c = c * Fast::exp2_1(p.exposure);
  if (p.pedestal != 0) c = c + p.pedestal;
  // 11. Dehaze.
  if (p.dehaze != 0) {
    const float ratio = Fast::exp2_1(clampf(sr.local() - sr.cameraLog(), -3, 3));
    c = dehaze_apply(c, p.dehaze, maxf(p.airA, 0.001f), ratio, T);
  }
  // 12. Local contrast: clarity and texture, easing off toward white.
  if (p.clarity != 0 || p.texture != 0) {
    const float l = sr.cameraLog();
    // The display-encoded luminance, for the lift and the guard alike (below 1e-6 the lift's
    // step is 0 either way).
    const float Lq = Fast::enc22(clampf(maxf(luma(c), 0.000001f), 0, 1));
    float ge = 0;  // log2 of the gain
    if (p.clarity != 0) {
      const float d = clampf(l - sr.large(), -2, 2);
      ge += p.clarity * (p.clarity > 0 ? 0.8f : 0.8f * T.CLNEG) * d;
      if (p.clarity > 0) {
        ge +=
            p.clarity * T.CLLIFT * smoothstep(0.02f, 0.2f, Lq) * (1 - smoothstep(T.CLA, T.CLB, Lq));
      }
    }
    if (p.texture != 0) {
      const float d = clampf(l - sr.small(), -1, 1);
      ge += p.texture * 1.2f * d;
    }
    const float g = Fast::exp2_1(ge);
    const float guard = 1 - 0.7f * smoothstep(0.85f, 1.0f, Lq);
    c = c * Compute::mix(1.0f, g, guard);
  }
  // 13. Tone masks, only when a tone slider or a layer reads them.
  const bool localTone = p.highlights != 0 || p.shadows != 0;
  float Ld = 0, mh = 0, ms = 0;
  if (localTone || p.whites != 0 || p.layerCount > 0) {
    const float L = maxf(luma(c), 0.000001f);
    float Lm;
    if (localTone) {
      const float dloc = clampf(sr.local() - sr.cameraLog(), -4, 4);
      Ld = Fast::enc22(clampf(L, 0, 1));
      Lm = Compute::mix(Fast::enc22(clampf(L * Fast::exp2_1(dloc), 0, 1)), Ld, 0.3f);
    } else {
      Ld = Fast::enc22(clampf(L, 0, 1));
      Lm = Ld;
    }
    mh = smoothstep(0.45f, 1.0f, Lm);
    ms = 1 - smoothstep(0, 0.55f, Lm);
  }
  // 14. Global tone.
  if (localTone) c = c * Fast::exp2_1(p.highlights * mh + p.shadows * T.SHAD * ms);
  if (p.whites != 0) c = c * whites_gain(p.whites, Ld, T);
  if (p.blacks != 0 && p.contrast != 0) {
    c = blacks_contrast(c, p.blacks, p.contrast, T);
  } else if (p.blacks != 0) {
    c = blacks_shift(c, p.blacks, T);
  } else if (p.contrast != 0) {
    c = contrast_s(c, p.contrast, T);
  }
  // 15. Local layers.
  float showM = -1;
  if (p.layerCount > 0) c = detail::layer_loop(c, uvw, uvm, mh, ms, Ld, sr, t, p, layers, T, showM);
  // 16–19. Creative look (before or after), profile look table, profile tone curve.
  if (p.hasLookRGB != 0 && p.lookBefore != 0) c = apply_rgbtable(c, p, *t.lookRGB, *t.ls);
  if (p.hasLook != 0) c = apply_table(c, *t.look, *t.ls, p.lookEnc);
  if (p.hasTone != 0) {
    const float3 cc = clamp3(c, 0, 1);
    if (t.toneValues) {
      c = {table1D(t.toneValues, t.toneCount, cc.x), table1D(t.toneValues, t.toneCount, cc.y),
           table1D(t.toneValues, t.toneCount, cc.z)};
    } else {
      const Compute::Texture& tone = *t.toneLUT;
      c = {tex1D(tone, *t.ls, cc.x).x, tex1D(tone, *t.ls, cc.y).x, tex1D(tone, *t.ls, cc.z).x};
    }
  }
  if (p.hasLookRGB != 0 && p.lookBefore == 0) c = apply_rgbtable(c, p, *t.lookRGB, *t.ls);
  // 20. Working space to linear sRGB.
  c = mul(p.outM, c);
  // 21–25. Colour stages and previews.
  if (p.saturation != 0 || p.vibrance != 0) c = saturation_vibrance(c, p.saturation, p.vibrance, T);
  float showR = -1;
  if (cp.v[0][0] > 0 || cp.v[5][0] > 0.5f) c = color_editor(c, cp, showR);
  if (p.hasSkin != 0 && (p.skinAmount > 0 || p.isolate != 0)) {
    c = skin_stage(c, p, tex2D(*t.skin, *t.ls, uvm).x);
  }
  if (showR >= 0) c = range_preview(c, showR);
  if (showM >= 0) c = mask_preview(c, showM);
  // 26, 27. sRGB encoding, then the edit's curve on the encoded values.
  float3 e = oetf(clamp3(c, 0, 1));
  if (p.hasCurve != 0) {
    if (t.curveValues) {
      e = {table1D(t.curveValues, t.curveCount, e.x), table1D(t.curveValues, t.curveCount, e.y),
           table1D(t.curveValues, t.curveCount, e.z)};
    } else {
      const Compute::Texture& curve = *t.curve;
      e = {tex1D(curve, *t.ls, e.x).x, tex1D(curve, *t.ls, e.y).x, tex1D(curve, *t.ls, e.z).x};
    }
  }
  detail::writePixel(o, e, gid);
}

}  // namespace ZunCore::Kernels
