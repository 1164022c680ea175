// The develop kernel on vectors held against the per-pixel kernel, its reference: on hand-made
// bindings whose camera image holds NaN, infinite, negative and saturated samples, every stage
// switched on in turn and all at once, and through the engine on the 30D CR2; in every
// instruction set the vector kernel was built for that this processor runs. Widths are not
// multiples of the lane count, and a run that ends inside a row leaves the rest of it alone.
//
// Tolerance: one 8-bit output step per channel (the two kernels do the same arithmetic,
// but where the processor has fused multiply-adds the vector kernel uses them, and its sine,
// cosine, arctangent and tanh are Highway's polynomials, not the C library's: a difference
// of a few units in the last place, which moves a rounded 8-bit value by at most one step).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "RenderTestSupport.h"
#include "render/EditedRender.h"
#include "render/RenderEngine.h"
#include "render/kernels/Develop.h"
#include "render/kernels/DevelopLanes.h"
#include "support/Fixtures.h"

using namespace ZunCore;
using Compute::float4;
using PF = Compute::PixelFormat;
using Compute::TextureDescriptor;
using Compute::TexturePtr;

namespace {

// laneDiff rounds a difference to whole steps before it is held against this, so what passes is
// anything below one and a half steps: a difference of 1.4 / 255 counts as 1, one of 1.6 / 255 as
// 2 and fails.
constexpr int kLaneTolerance = 1;  // 8-bit steps

// Every vector build this processor runs, each in turn; the best again afterwards.
void forEachLaneTarget(const std::function<void(const std::string&)>& body) {
  // The body runs once per target with the target's name in the trace. A failed ASSERT inside the
  // body leaves only that call of the body, so the remaining targets still run and the reset after
  // the loop is still reached.
  const auto targets = Compute::vectorTargets();
  ASSERT_FALSE(targets.empty());
  for (const auto& [target, name] : targets) {
    Compute::useVectorTarget(target);
    SCOPED_TRACE(name);
    body(name);
  }
  Compute::useVectorTarget(0);
}

// A small deterministic noise in [0, 1).
float laneNoise(uint32_t x, uint32_t y, uint32_t z, uint32_t salt) {
  // Unsigned arithmetic wraps, so the hash is the same on every platform and each run sees the
  // same pictures. The salt is mixed in like a coordinate, which lets one texel position give
  // unrelated values for different tables.
  uint32_t h = x * 73856093u ^ y * 19349663u ^ z * 83492791u ^ salt * 2654435761u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  // The low 24 bits fit a float's significand exactly, so the quotient is exact too. The largest
  // value is 16777215 / 16777216, still below 1.
  return float(h & 0xffffff) / float(1 << 24);
}

TexturePtr laneTexture(const TextureDescriptor& d) {
  return Compute::Texture::make(d, int64_t(1) << 24);
}

// Bindings for the kernel with every input filled: a camera image (rgba16Float, as the engine
// makes it) with NaN, infinite, negative and saturated samples among ordinary ones, blurs,
// profile and look tables, tone and edit curves (as textures and as copied values), a skin
// mask and two layer-mask slices.
struct LaneRig {
  uint32_t w, h;
  TexturePtr cam, out, toneLUT, look, hueSat, blurS, blurL, curve, skin, lookRGB, blurB, lmask;
  Compute::Sampler s, ls;
  DevParams p;
  // The kernels get a bare pointer to this vector, so it has to hold at least p.layerCount
  // entries. A setter that replaces the list brings it back to kMaxLayers.
  std::vector<LayerParams> layers = std::vector<LayerParams>(kMaxLayers);
  ColorParams cp;
  ToneConstants T;
  std::vector<float> toneValues, curveValues;
  // When false, bindings() leaves out the copied curve values, and the kernels have only the two
  // curve textures to read from.
  bool useValues = true;
  static constexpr size_t kMaxLayers = 8;

  LaneRig(uint32_t w, uint32_t h, PF outFormat) : w(w), h(h) {
    s.minFilter = s.magFilter = Compute::SamplerFilter::linear;
    ls = s;
    // The camera image has another size than the outputs (37 × 19 and 40 × 5), so output pixels do
    // not fall one to one on its texels and the samplers' linear filter has work to do.
    const uint32_t cw = 29, ch = 23;
    cam = laneTexture(TextureDescriptor::texture2D(PF::rgba16Float, cw, ch));
    for (uint32_t y = 0; y < ch; ++y) {
      for (uint32_t x = 0; x < cw; ++x) {
        float4 c{0.5f * laneNoise(x, y, 0, 1), 0.6f * laneNoise(x, y, 1, 1),
                 0.7f * laneNoise(x, y, 2, 1), 1};
        // Six of the 23 remainders give a special sample. Since 7 and 23 share no factor and a row
        // has 29 texels, every row holds all six: in row 0, x = 0 gives remainder 0 and a NaN red,
        // x = 10 gives 70 % 23 = 1 and an infinite green.
        switch ((x * 7 + y * 3) % 23) {
          case 0:
            c.x = NAN;
            break;
          case 1:
            c.y = INFINITY;
            break;
          case 2:
            c.z = -INFINITY;
            break;
          case 3:
            c = {-0.3f, 0.2f, -0.05f, 1};
            break;
          case 4:
            c = {65504, 65504, 65504, 1};  // the largest half
            break;
          case 5:
            c = {1, 1, 1, 1};
            break;
          default:
            break;
        }
        cam->write(c, x, y);
      }
    }
    out = laneTexture(TextureDescriptor::texture2D(outFormat, w, h));
    const auto blur = [](uint32_t salt) {
      TexturePtr t = laneTexture(TextureDescriptor::texture2D(PF::r16Float, 8, 6));
      for (uint32_t y = 0; y < 6; ++y) {
        for (uint32_t x = 0; x < 8; ++x) t->write({-6 * laneNoise(x, y, 0, salt), 0, 0, 1}, x, y);
      }
      return t;
    };
    blurS = blur(2);
    blurL = blur(3);
    blurB = blur(4);
    // Builds a small table whose three channels lie in −20 to 20, 0.8 to 1.2 and 0.9 to 1.1, so
    // the entries vary around a neutral one. It uses up three salts, the one given and the next
    // two.
    const auto profileTable = [](uint32_t salt) {
      TexturePtr t = laneTexture(TextureDescriptor::texture3D(PF::rgba32Float, 6, 4, 3));
      for (uint32_t z = 0; z < 3; ++z) {
        for (uint32_t y = 0; y < 4; ++y) {
          for (uint32_t x = 0; x < 6; ++x) {
            t->write(
                {40 * laneNoise(x, y, z, salt) - 20, 0.8f + 0.4f * laneNoise(x, y, z, salt + 1),
                 0.9f + 0.2f * laneNoise(x, y, z, salt + 2), 1},
                x, y, z);
          }
        }
      }
      return t;
    };
    // The salts are spaced so that no two tables share their noise: 5 to 7 here, 8 to 10 for the
    // next table, 11 to 13 for lookRGB. Equal tables would hide a kernel that read one in place of
    // the other.
    hueSat = profileTable(5);
    look = profileTable(8);
    lookRGB = laneTexture(TextureDescriptor::texture3D(PF::rgba32Float, 5, 5, 5));
    for (uint32_t z = 0; z < 5; ++z) {
      for (uint32_t y = 0; y < 5; ++y) {
        for (uint32_t x = 0; x < 5; ++x) {
          // The entries are offsets centred on zero, from −0.05 to 0.05, not colours, and the
          // fourth channel stays 0.
          lookRGB->write(
              {0.1f * laneNoise(x, y, z, 11) - 0.05f, 0.1f * laneNoise(x, y, z, 12) - 0.05f,
               0.1f * laneNoise(x, y, z, 13) - 0.05f, 0},
              x, y, z);
        }
      }
    }
    // Fills a texture and a plain array with the same power curve, so reading either gives the
    // same entries; r32Float stores them unrounded. The ends are exactly 0 and 1. With 33 entries
    // and gamma 1.3, entry 16 is 0.5 to the power 1.3, about 0.406.
    const auto curveOf = [](uint32_t n, float gamma, std::vector<float>& values) {
      TexturePtr t = laneTexture(TextureDescriptor::texture1D(PF::r32Float, n));
      values.resize(n);
      for (uint32_t i = 0; i < n; ++i) {
        values[i] = std::pow(float(i) / float(n - 1), gamma);
        t->write({values[i], 0, 0, 1}, i);
      }
      return t;
    };
    toneLUT = curveOf(64, 0.8f, toneValues);
    curve = curveOf(33, 1.3f, curveValues);
    skin = laneTexture(TextureDescriptor::texture2D(PF::r8Unorm, 7, 5));
    for (uint32_t y = 0; y < 5; ++y) {
      for (uint32_t x = 0; x < 7; ++x) skin->write({laneNoise(x, y, 0, 14), 0, 0, 1}, x, y);
    }
    // Both slices are filled with different noise, because z goes into the hash. laneLayers uses
    // slice 0 for one layer and slice 1 for another, so a mix-up of slices changes the picture.
    lmask = laneTexture(TextureDescriptor::texture2DArray(PF::r8Unorm, 9, 7, 2));
    for (uint32_t z = 0; z < 2; ++z) {
      for (uint32_t y = 0; y < 7; ++y) {
        for (uint32_t x = 0; x < 9; ++x) lmask->write({laneNoise(x, y, z, 15), 0, 0, 1}, x, y, z);
      }
    }
    p.aspect = float(w) / float(h);
    // The 30D's matrices, roughly: the working space is not the camera's.
    const float m[12] = {1.6f, -0.2f, 0.05f, 0, -0.5f, 1.4f, -0.3f, 0, -0.1f, -0.2f, 1.25f, 0};
    // Across the three groups of four, each position adds up to 1: 1.6 − 0.5 − 0.1, −0.2 + 1.4 −
    // 0.2 and 0.05 − 0.3 + 1.25. Taken as columns, they turn equal red, green and blue into equal
    // values again.
    std::copy(std::begin(m), std::end(m), p.m);
    p.wb[0] = 1.6f;
    p.wb[2] = 1.45f;
  }

  // Collects raw pointers into this rig, so the result is good only while the rig lives and its
  // curve vectors are not resized. It is built anew for each pass, which is how a case's change of
  // useValues takes effect.
  Kernels::DevelopTextures bindings() const {
    Kernels::DevelopTextures t;
    t.cam = cam.get();
    t.o = out.get();
    t.s = &s;
    t.toneLUT = toneLUT.get();
    t.look = look.get();
    t.hueSat = hueSat.get();
    t.ls = &ls;
    t.blurS = blurS.get();
    t.blurL = blurL.get();
    t.curve = curve.get();
    t.skin = skin.get();
    t.lookRGB = lookRGB.get();
    t.blurB = blurB.get();
    t.lmask = lmask.get();
    if (useValues) {
      t.toneValues = toneValues.data();
      t.toneCount = uint32_t(toneValues.size());
      t.curveValues = curveValues.data();
      t.curveCount = uint32_t(curveValues.size());
    }
    return t;
  }

  // Runs the per-pixel kernel over the whole picture and returns the texels. It draws into the
  // same output texture as lanes(), so a caller has to hold on to the returned vector before the
  // next pass overwrites the texture.
  std::vector<float4> reference() {
    const Kernels::DevelopTextures t = bindings();
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) Kernels::develop(t, p, layers.data(), cp, T, {x, y});
    }
    return zuntest::texels(*out);
  }
  // In 16 × 16 threadgroups, as the engine dispatches it; reading and keeping what `kept`
  // says.
  std::vector<float4> lanes(const Kernels::DevelopKept* kept = nullptr) {
    const Kernels::DevelopTextures t = bindings();
    const Kernels::DevelopArgs a{&t, &p, layers.data(), &cp, &T, kept};
    // Groups at the right and bottom edges are passed at full size. At 37 × 19 the third group of
    // a row starts at column 32 with only 5 columns inside the picture, and the second row of
    // groups has 3 rows, so the kernel itself has to stop at the edge.
    for (uint32_t y = 0; y < h; y += 16) {
      for (uint32_t x = 0; x < w; x += 16) Kernels::developLanes(a, x, y, 16, 16);
    }
    return zuntest::texels(*out);
  }
};

// The largest difference of two pictures in 8-bit steps, and where it is.
struct LaneDiff {
  int steps = 0;
  size_t at = 0;
  float4 a, b;
};
LaneDiff laneDiff(const std::vector<float4>& a, const std::vector<float4>& b) {
  LaneDiff d;
  const auto step = [](float x, float y) {
    // Two NaNs count as equal, since a bad camera sample may come through both kernels. A NaN on
    // one side only scores 1000, far above any tolerance; without this test it would reach lround,
    // whose result for NaN is unspecified.
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y) ? 0 : 1000;
    return int(std::lround(std::fabs(double(x) - double(y)) * 255));
  };
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const int s = std::max(
        {step(a[i].x, b[i].x), step(a[i].y, b[i].y), step(a[i].z, b[i].z), step(a[i].w, b[i].w)});
    // The comparison is strict, so among equally large differences the first pixel is kept. If
    // nothing differs, steps and at stay 0 and the two colours keep their defaults.
    if (s > d.steps) d = {s, i, a[i], b[i]};
  }
  return d;
}

// Every layer gets an exposure and a saturation change, so its mask leaves a trace in the picture
// even where the caller sets no other slider.
LayerParams laneLayer(int32_t kind) {
  LayerParams l;
  l.kind = kind;
  l.exposure = 0.3f;
  l.saturation = -0.4f;
  return l;
}

// One setting of the table: what it switches on.
struct LaneCase {
  const char* what;
  std::function<void(LaneRig&)> set;
};

void laneSixSliders(LaneRig& r) {
  r.p.contrast = 0.3f;
  r.p.highlights = -0.4f;
  r.p.shadows = 0.4f;
  r.p.whites = 0.2f;
  r.p.blacks = -0.1f;
  r.p.clarity = 0.2f;
}
void laneColourRanges(LaneRig& r) {
  // The first number is the count of ranges, two here, and the third is negative while no range is
  // being previewed. The case that shows a range overwrites it with 1 after calling this function.
  r.cp.v[0][0] = 2;
  r.cp.v[0][2] = -1;
  const float ranges[2][2][4] = {{{30, 25, 15, 0.02f}, {12, 0.4f, -0.3f, 0.5f}},
                                 {{200, 40, 20, 0.01f}, {-20, -0.5f, 0.2f, 0.2f}}};
  for (int i = 0; i < 2; ++i) {
    // Each range takes two rows of the table from row 6 on: rows 6 and 7 for the first, 8 and 9
    // for the second. Rows 1 to 5 are left to laneGrading.
    std::copy(ranges[i][0], ranges[i][0] + 4, r.cp.v[6 + 2 * i]);
    std::copy(ranges[i][1], ranges[i][1] + 4, r.cp.v[7 + 2 * i]);
  }
}
void laneGrading(LaneRig& r) {
  // Grading writes rows 1 to 5 and the last number of row 0, none of which laneColourRanges
  // touches, so the two can be combined in either order.
  r.cp.v[5][0] = 1;
  r.cp.v[0][3] = 0.3f;
  const float wheels[4][3] = {
      {0.02f, -0.01f, 0.03f}, {-0.01f, 0.02f, 0}, {0.01f, 0.01f, -0.02f}, {0.005f, -0.005f, 0.01f}};
  for (int i = 0; i < 4; ++i) std::copy(wheels[i], wheels[i] + 3, r.cp.v[1 + i]);
}
void laneLayers(LaneRig& r) {
  LayerParams radial = laneLayer(0);
  radial.whites = 0.3f;
  radial.clarity = 0.4f;
  LayerParams linear = laneLayer(1);
  linear.x0 = 0.1f;
  linear.x1 = 0.8f;
  linear.contrast = 0.5f;
  linear.blacks = 0.2f;
  linear.temperature = 0.4f;
  LayerParams luminance = laneLayer(4);
  luminance.lumLo = 0.2f;
  luminance.lumHi = 0.7f;
  luminance.highlights = -0.5f;
  luminance.shadows = 0.5f;
  luminance.padH = 0.4f;
  LayerParams colour = laneLayer(7);
  colour.hue = 40;
  colour.hueWidth = 60;
  colour.invert = 1;
  colour.tint = -0.3f;
  colour.padH = -0.3f;
  // This entry and the next are not layers of their own but parts of the colour layer's mask, told
  // apart by pad0: 1 adds, 2 takes away. Their place in the list behind the colour layer therefore
  // matters.
  LayerParams part = laneLayer(2);  // a texture mask added to the colour layer
  part.slice = 1;
  part.pad0 = 1;
  LayerParams cut = laneLayer(0);  // and a circle taken out of it
  cut.pad0 = 2;
  LayerParams masked = laneLayer(6);
  masked.slice = 0;
  masked.opacity = 0.6f;
  masked.blacks = -0.3f;
  r.layers = {radial, linear, luminance, colour, part, cut, masked};
  // The list above has seven entries. Growing it to kMaxLayers again keeps the size the rig
  // started with, while layerCount tells the kernels to use seven.
  r.layers.resize(LaneRig::kMaxLayers);
  r.p.layerCount = 7;
}
void laneLens(LaneRig& r) {
  r.p.lensOn = 1;
  r.p.caOn = 1;
  r.p.distAmt = 1;
  r.p.k[0] = -0.08f;
  r.p.k[1] = 0.02f;
  r.p.k[2] = -0.004f;
  // Red and blue get coefficients at different places and with opposite signs, so a kernel that
  // swapped the two channels or took the wrong coefficient would give a different picture.
  r.p.caR[0] = 0.002f;
  r.p.caB[1] = -0.003f;
  r.p.vig[0] = -0.3f;
  r.p.vig[1] = 0.05f;
  r.p.vigAmt = 0.8f;
  r.p.gainLimit = 1.5f;
  r.p.sensorW = 1.5f;
  r.p.padL = 1.02f;
}
// The gamma numbers are 0 for linear, 1 for sRGB, 2 for 1.8 and 3 for 2.2, as the cases that call
// this name them.
void laneCreativeLook(LaneRig& r, int32_t gamma, int32_t order, int32_t before) {
  r.p.hasLookRGB = 1;
  r.p.lookGamma = gamma;
  r.p.lookOrder = order;
  r.p.lookBefore = before;
  r.p.lookAmount = 0.8f;
  const float toA[12] = {0.9f, 0.05f, 0.02f, 0, 0.08f, 0.9f, 0.03f, 0, 0.02f, 0.05f, 0.95f, 0};
  const float fromA[12] = {1.12f,  -0.06f, -0.02f, 0,      -0.1f, 1.12f,
                           -0.04f, 0,      -0.02f, -0.06f, 1.06f, 0};
  // The two matrices undo each other only roughly: the first diagonal entry of their product is
  // 0.9 · 1.12 − 0.08 · 0.06 − 0.02 · 0.02 = 1.0028. That is enough here, since both kernels are
  // given the same numbers.
  std::copy(std::begin(toA), std::end(toA), r.p.toAdobe);
  std::copy(std::begin(fromA), std::end(fromA), r.p.fromAdobe);
}
void laneSkin(LaneRig& r) {
  r.p.hasSkin = 1;
  r.p.skinAmount = 0.8f;
  r.p.skinHueDelta = 6;
  r.p.skinUniformity = 0.5f;
  r.p.skinChroma = -0.3f;
}
void laneUpright(LaneRig& r) {
  // A mild keystone with its far edge behind the centre of projection.
  const float h[12] = {1, 0.05f, 0, 0, 0.1f, 1, 0.9f, 0, 0, 0, 1, 0};
  std::copy(std::begin(h), std::end(h), r.p.hinv);
  r.p.uprightOn = 1;
}

// The table is built once and shared by two tests, so a case added here is checked against the
// reference and also at every place the pass can stop. Each setter gets a fresh rig and starts
// from the default parameters; nothing carries over from the case before.
const std::vector<LaneCase>& laneCases() {
  static const std::vector<LaneCase> cases = {
      {"every stage off", [](LaneRig&) {}},
      {"exposure and pedestal",
       [](LaneRig& r) {
         r.p.exposure = 0.8f;
         r.p.pedestal = 0.0045f;
       }},
      {"six tone sliders", laneSixSliders},
      {"whites down, blacks up",
       [](LaneRig& r) {
         r.p.whites = -0.7f;
         r.p.blacks = 0.4f;
       }},
      {"contrast alone, negative", [](LaneRig& r) { r.p.contrast = -0.6f; }},
      {"highlights alone", [](LaneRig& r) { r.p.highlights = 0.8f; }},
      {"clarity down, texture up",
       [](LaneRig& r) {
         r.p.clarity = -0.6f;
         r.p.texture = 0.7f;
       }},
      {"texture alone", [](LaneRig& r) { r.p.texture = -0.5f; }},
      {"dehaze", [](LaneRig& r) { r.p.dehaze = 0.6f, r.p.airA = 0.8f; }},
      {"negative dehaze", [](LaneRig& r) { r.p.dehaze = -0.5f, r.p.airA = 0.7f; }},
      {"profile hue/saturation map",
       [](LaneRig& r) {
         r.p.hasHueSat = 1;
         r.p.hueSatEnc = 0;
       }},
      {"profile look table in sRGB encoding",
       [](LaneRig& r) {
         r.p.hasLook = 1;
         r.p.lookEnc = 1;
       }},
      {"profile tone curve", [](LaneRig& r) { r.p.hasTone = 1; }},
      {"profile tone curve and edit curve from their textures",
       [](LaneRig& r) {
         r.p.hasTone = 1;
         r.p.hasCurve = 1;
         // The only case that takes the curves from their textures. All others hand over the
         // copied values as well.
         r.useValues = false;
       }},
      {"edit curve", [](LaneRig& r) { r.p.hasCurve = 1; }},
      {"creative look, linear, RGB order", [](LaneRig& r) { laneCreativeLook(r, 0, 1, 0); }},
      {"creative look, sRGB, before the curve", [](LaneRig& r) { laneCreativeLook(r, 1, 0, 1); }},
      {"creative look, gamma 1.8", [](LaneRig& r) { laneCreativeLook(r, 2, 0, 0); }},
      {"creative look, gamma 2.2", [](LaneRig& r) { laneCreativeLook(r, 3, 1, 0); }},
      {"saturation and vibrance up",
       [](LaneRig& r) {
         r.p.saturation = 0.5f;
         r.p.vibrance = 0.6f;
       }},
      {"saturation and vibrance down",
       [](LaneRig& r) {
         r.p.saturation = -0.5f;
         r.p.vibrance = -0.6f;
       }},
      {"colour editor ranges", laneColourRanges},
      {"colour editor range shown",
       [](LaneRig& r) {
         laneColourRanges(r);
         r.cp.v[0][2] = 1;
       }},
      {"laneGrading", laneGrading},
      {"skin", laneSkin},
      {"skin isolated",
       [](LaneRig& r) {
         laneSkin(r);
         r.p.isolate = 1;
       }},
      {"radial, linear, luminance, colour and texture-mask layers", laneLayers},
      {"layer mask shown",
       [](LaneRig& r) {
         laneLayers(r);
         // Counted from 0, this is the luminance layer in the list laneLayers builds.
         r.p.showMask = 2;
       }},
      {"upright", laneUpright},
      {"straightening", [](LaneRig& r) { r.p.rotation = 0.2f; }},
      {"lens geometry, chromatic aberration and vignette", laneLens},
      {"turned 90", [](LaneRig& r) { r.p.orientation = 6; }},
      {"turned 180", [](LaneRig& r) { r.p.orientation = 3; }},
      {"turned 270 in a window",
       [](LaneRig& r) {
         r.p.orientation = 8;
         // The window differs between the two axes in origin and in scale, so a quarter turn that
         // exchanged them would show.
         r.p.uvOrigin[0] = 0.2f;
         r.p.uvOrigin[1] = 0.1f;
         r.p.uvScale[0] = 0.5f;
         r.p.uvScale[1] = 0.6f;
       }},
      {"everything at once",
       [](LaneRig& r) {
         // The helpers write separate fields and can be called in any order. The previews
         // (isolate, showMask, a shown range) stay off, because they would replace the picture
         // that all the stages together produce.
         r.p.exposure = 0.3f;
         r.p.pedestal = 0.0045f;
         laneSixSliders(r);
         r.p.texture = 0.3f;
         r.p.dehaze = 0.3f;
         r.p.airA = 0.8f;
         r.p.hasHueSat = r.p.hasLook = r.p.hasTone = r.p.hasCurve = 1;
         laneCreativeLook(r, 3, 0, 0);
         r.p.saturation = 0.2f;
         r.p.vibrance = 0.3f;
         laneColourRanges(r);
         laneGrading(r);
         laneSkin(r);
         laneLayers(r);
         laneLens(r);
         laneUpright(r);
         r.p.rotation = -0.05f;
         r.p.orientation = 6;
       }},
  };
  return cases;
}

TEST(DevelopLanesTest, EveryStageMatchesThePerPixelKernel) {
  // 37 × 19: neither side a multiple of any lane count, so every row ends in a ragged run.
  for (const PF format : {PF::rgba8Unorm, PF::rgba32Float}) {
    for (const LaneCase& c : laneCases()) {
      SCOPED_TRACE(c.what);
      LaneRig rig(37, 19, format);
      c.set(rig);
      // Worked out once per case, before the loop over the targets, because the per-pixel result
      // does not depend on the vector build.
      const std::vector<float4> ref = rig.reference();
      // A picture, not a flat field: the case has something to get wrong.
      std::set<float> reds;
      for (const float4& t : ref) reds.insert(t.x);
      EXPECT_GT(reds.size(), 20u);
      forEachLaneTarget([&](const std::string&) {
        // The output still holds the reference or the last target's picture. Without clearing it,
        // texels the kernel failed to write would compare as equal. The buffer has 16 bytes per
        // pixel, enough for rgba32Float; rgba8Unorm reads only the first 4 · 37 · 19 bytes of it.
        rig.out->replaceRegion(rig.out->bounds(), 0,
                               std::vector<uint8_t>(size_t(37) * 19 * 16, 0).data(),
                               37 * Compute::bytesPerPixel(format));
        const LaneDiff d = laneDiff(ref, rig.lanes());
        EXPECT_LE(d.steps, kLaneTolerance)
            << "at " << d.at % 37 << "," << d.at / 37 << ": " << d.a.x << " " << d.a.y << " "
            << d.a.z << " against " << d.b.x << " " << d.b.y << " " << d.b.z;
      });
    }
  }
}

TEST(DevelopLanesTest, ARunWritesItsOwnTexelsAndNoOthers) {
  // Runs of every length from 1 to 21 starting at column 3 of row 2, in a picture filled
  // with a mark: inside the run the reference's values, everywhere else the mark.
  LaneRig rig(40, 5, PF::rgba8Unorm);
  laneSixSliders(rig);
  rig.p.hasCurve = 1;
  const std::vector<float4> ref = rig.reference();
  const float4 mark{0.2f, 0.4f, 0.6f, 0.8f};
  forEachLaneTarget([&](const std::string&) {
    for (uint32_t n = 1; n <= 21; ++n) {
      // The mark is painted again for every length, since the run before has written over part of
      // row 2.
      for (uint32_t y = 0; y < 5; ++y) {
        for (uint32_t x = 0; x < 40; ++x) rig.out->write(mark, x, y);
      }
      const Kernels::DevelopTextures t = rig.bindings();
      const Kernels::DevelopArgs a{&t, &rig.p, rig.layers.data(), &rig.cp, &rig.T};
      // One row high, from column 3. The longest run ends before column 24, well inside the 40
      // columns, so it is the run's own length that has to stop the kernel and not the picture's
      // edge.
      Kernels::developLanes(a, 3, 2, n, 1);
      const std::vector<float4> got = zuntest::texels(*rig.out);
      for (uint32_t y = 0; y < 5; ++y) {
        for (uint32_t x = 0; x < 40; ++x) {
          const size_t i = size_t(y) * 40 + x;
          if (y == 2 && x >= 3 && x < 3 + n) {
            EXPECT_LE(laneDiff({ref[i]}, {got[i]}).steps, kLaneTolerance) << n << ": " << x;
          } else {
            // The mark's channels are whole 8-bit steps (0.2 is 51, 0.8 is 204), so a limit of
            // half a step lets rounding through but catches a change of a single step.
            ASSERT_NEAR(got[i].x, 0.2f, 0.5f / 255) << n << ": " << x << "," << y;
            ASSERT_NEAR(got[i].w, 0.8f, 0.5f / 255) << n << ": " << x << "," << y;
          }
        }
      }
    }
  });
}

TEST(DevelopLanesTest, EveryStageTakesUpWhatItKept) {
  // Each place the pass can stop, for every case of the table: a pass that keeps the stage
  // gives the picture of the whole pass, and a pass that takes it up again (the blurs kept in
  // half floats) gives it within the tolerance.
  const std::vector<std::pair<int32_t, const char*>> cuts = {
      {Kernels::kCutHead, "head"},
      {Kernels::kCutTone, "after the tone sliders and layers"},
      {Kernels::kCutColour, "before the colour editor"},
      {Kernels::kCutGrade, "between the colour ranges and grading"},
      {Kernels::kCutCurve, "before the curve"}};
  for (const PF format : {PF::rgba8Unorm, PF::rgba32Float}) {
    for (const LaneCase& c : laneCases()) {
      SCOPED_TRACE(c.what);
      LaneRig rig(37, 19, format);
      c.set(rig);
      const auto image = [&](PF f) {
        return laneTexture(TextureDescriptor::texture2D(f, rig.w, rig.h));
      };
      // These images are shared by all targets and cuts of a case. That works because every cut
      // first makes a pass that writes them and only then one that reads them.
      TexturePtr head = image(PF::rgba32Float), large = image(PF::r16Float),
                 small = image(PF::r16Float), late = image(PF::rgba32Float);
      forEachLaneTarget([&](const std::string&) {
        // The yardstick here is the whole pass of the same vector build, not the per-pixel kernel,
        // which is why the keeping pass below is held to a difference of 0 steps.
        const std::vector<float4> whole = rig.lanes();
        for (const auto& [cut, where] : cuts) {
          SCOPED_TRACE(where);
          // Kept between ranges and grading only with ranges and no preview.
          if (cut == Kernels::kCutGrade &&
              !(rig.cp.v[0][0] > 0 && rig.cp.v[0][2] < 0 && rig.p.showMask < 0)) {
            continue;
          }
          Kernels::DevelopKept kept;
          // The head is kept in three images, the colour and two single-channel blurs. The later
          // cuts all share one image, and lateCut and keepCut tell the kernel which of them it
          // belongs to.
          if (cut == Kernels::kCutHead) {
            kept.head = head.get();
            kept.headLarge = large.get();
            kept.headSmall = small.get();
            kept.sensors = Kernels::developSensorReads(rig.p, rig.layers.data());
            kept.headWrite = true;
          } else {
            kept.late = late.get();
            kept.lateCut = kept.keepCut = cut;
            kept.lateWrite = true;
          }
          LaneDiff d = laneDiff(whole, rig.lanes(&kept));
          EXPECT_EQ(d.steps, 0) << "keeping, at " << d.at % 37 << "," << d.at / 37;
          // The same record now turns from writing to reading: exactly one of headRead and
          // lateRead is set, matching what the pass before has filled.
          kept.headWrite = kept.lateWrite = false;
          kept.headRead = cut == Kernels::kCutHead;
          kept.lateRead = !kept.headRead;
          // The keeping pass has just left the right picture in the output, so it has to be wiped
          // before the reading pass can prove anything.
          rig.out->replaceRegion(rig.out->bounds(), 0,
                                 std::vector<uint8_t>(size_t(37) * 19 * 16, 0).data(),
                                 37 * Compute::bytesPerPixel(format));
          d = laneDiff(whole, rig.lanes(&kept));
          EXPECT_LE(d.steps, kLaneTolerance)
              << "taking up, at " << d.at % 37 << "," << d.at / 37 << ": " << d.a.x << " " << d.a.y
              << " " << d.a.z << " against " << d.b.x << " " << d.b.y << " " << d.b.z;
        }
      });
    }
  }
}

TEST(DevelopLanesTest, ThirtyDThroughTheEngine) {
  // The engine's own bindings for a real photo: its camera image, blurs and profile, every
  // global stage and layer kind it takes from an edit, at a width that is no multiple of 16.
  ZUN_REQUIRE_FIXTURES();
  RenderEngine& engine = RenderEngine::shared();
  EditedRender::Photo photo;
  photo.path = zuntest::fixture("raw/canon-eos-30d_IMG_5952.CR2");
  photo.meta.model = "Canon EOS 30D";
  photo.meta.iso = 640;
  EditedRender::Request request;
  request.maxPixel = 300;
  EditedRender::Opened kept;
  // Opens the photo once and leaves it in kept.loaded. Every case below develops from that, so
  // only the edit and the kernel change between renders.
  ASSERT_TRUE(EditedRender::render(engine, photo, request, &kept));
  ASSERT_TRUE(kept.loaded);

  struct EngineCase {
    const char* what;
    std::function<void(Edit&)> set;
  };
  const auto layers = [](Edit& e) {
    Layer radial(Layer::Kind::radial);
    radial.exposure = 0.8;
    radial.clarity = 30;
    Layer linear(Layer::Kind::linear);
    linear.contrast = 40;
    linear.temperature = 20;
    Layer luminance(Layer::Kind::luminance);
    luminance.lumLo = 0.1;
    luminance.lumHi = 0.6;
    luminance.shadows = 50;
    Layer colour(Layer::Kind::color);
    colour.hue = 230;
    colour.hueWidth = 40;
    colour.saturation = -50;
    colour.dehaze = 30;
    e.layers = {radial, linear, luminance, colour};
  };
  const std::vector<EngineCase> cases = {
      {"default settings", [](Edit&) {}},
      {"six tone sliders",
       [](Edit& e) {
         e.contrast = 30;
         e.highlights = -40;
         e.shadows = 40;
         e.whites = 20;
         e.blacks = -10;
         e.clarity = 20;
       }},
      {"texture and dehaze",
       [](Edit& e) {
         e.texture = 40;
         e.dehaze = 35;
       }},
      {"negative dehaze, vibrance and saturation",
       [](Edit& e) {
         e.dehaze = -30;
         e.vibrance = 40;
         e.saturation = -20;
       }},
      {"tone curve",
       [](Edit& e) {
         e.curve = {{0, 0}, {0.25, 0.3}, {0.75, 0.7}, {1, 1}};
       }},
      {"colour ranges and laneGrading",
       [](Edit& e) {
         ColorRange sky(220);
         sky.dHue = 10;
         sky.sat = 30;
         ColorRange green(130);
         green.lum = -20;
         e.colorRanges = {sky, green};
         e.gradeShadows = {210, 20, 0};
         e.gradeHighs = {40, 15, 5};
       }},
      {"radial, linear, luminance and colour layers", layers},
      {"straightened and upright",
       [](Edit& e) {
         e.rotation = 4;
         e.uprightLines = {{0.2, 0.1, 0.25, 0.9}, {0.8, 0.1, 0.74, 0.9}};
       }},
      {"everything at once",
       [&](Edit& e) {
         e.exposure = 0.4;
         e.contrast = 30;
         e.highlights = -40;
         e.shadows = 40;
         e.whites = 20;
         e.blacks = -10;
         e.clarity = 20;
         e.texture = 20;
         e.dehaze = 15;
         e.vibrance = 20;
         e.curve = {{0, 0}, {0.3, 0.33}, {1, 1}};
         e.colorRanges = {ColorRange(220)};
         e.colorRanges[0].sat = 20;
         e.gradeMids = {30, 10, 0};
         // Replaces the whole layer list of the edit, so layers set before this call would be
         // lost. The lambda is held by reference, which is good because the table lives in the
         // same test body.
         layers(e);
         e.rotation = -2;
       }},
  };
  for (const EngineCase& c : cases) {
    SCOPED_TRACE(c.what);
    Edit edit;
    c.set(edit);
    const auto render = [&] {
      // Every render gets a new texture, so no picture of an earlier pass can stand in for this
      // one. 301 is 18 · 16 + 13 and 203 is 12 · 16 + 11, so the last groups are cut short both
      // ways.
      TexturePtr out =
          engine.device()->makeTexture(TextureDescriptor::texture2D(PF::rgba8Unorm, 301, 203));
      auto cb = engine.queue()->commandBuffer();
      engine.encodeDevelop(*cb, *kept.loaded, edit, out, std::nullopt, false, true);
      cb->commit();
      return zuntest::texels(*out);
    };
    // The switch sits on the shared engine. It has to be off again before the targets run, or the
    // per-pixel kernel would be compared with itself, and later users of the engine would get it
    // too.
    engine.perPixelDevelop = true;
    const std::vector<float4> ref = render();
    engine.perPixelDevelop = false;
    forEachLaneTarget([&](const std::string&) {
      const LaneDiff d = laneDiff(ref, render());
      EXPECT_LE(d.steps, kLaneTolerance) << "at " << d.at % 301 << "," << d.at / 301;
    });
  }
}

}  // namespace
