// The develop kernel: its tone and colour functions called directly, the kernel on hand-made
// bindings (layers, lens, previews, tables), and whole develop passes encoded by the engine
// on synthetic photos (the all-off formula, exposure, window, straightening and upright, the
// edit's curve, and the overlays that only screens see).

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "RenderTestSupport.h"
#include "render/RenderEngine.h"
#include "render/kernels/Develop.h"

using namespace ZunCore;
using Compute::float2;
using Compute::float3;
using Compute::float4;
using Compute::PixelFormat;
using Compute::TextureDescriptor;
using Compute::TexturePtr;
using zuntest::framed;
using zuntest::mosaic;
using zuntest::MosaicShape;

namespace {

const ToneConstants T{};

float srgbDecode(float e) {
  return e <= 0.04045f ? e / 12.92f : std::pow((e + 0.055f) / 1.055f, 2.4f);
}
float srgbEncode(float x) {
  return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1 / 2.4f) - 0.055f;
}
float smooth(float a, float b, float t) {
  const float s = std::clamp((t - a) / (b - a), 0.0f, 1.0f);
  return s * s * (3 - 2 * s);
}

void expectNear3(float3 a, float3 b, float tolerance, const std::string& what = "") {
  EXPECT_NEAR(a.x, b.x, tolerance) << what;
  EXPECT_NEAR(a.y, b.y, tolerance) << what;
  EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

// (x, y, z) of a texel.
float3 rig3(float4 t) {
  return {t.x, t.y, t.z};
}

float luma(float3 e) {  // of encoded values: only to compare brightness
  return 0.2126f * e.x + 0.7152f * e.y + 0.0722f * e.z;
}

bool finite3(float3 c) {
  return std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z);
}

// --- Tone functions ---

TEST(ToneFunctionTest, WhitesGainAtBothEndsOfTheSlider) {
  struct Case {
    float w, Ld, expected;
  };
  const float negShadows = std::exp2(-T.WNEG * T.WNLO);  // Ld below WNA
  const float negLights = std::exp2(-T.WNEG);            // Ld above WNB
  const Case cases[] = {
      {-1, 0.0f, negShadows},
      {-1, 1.0f, negLights},
      {-1, 0.55f, std::exp2(-T.WNEG * (T.WNLO + (1 - T.WNLO) * smooth(T.WNA, T.WNB, 0.55f)))},
      // Half way down: 1 − (1 − t)² = 0.75 of the full strength.
      {-0.5f, 1.0f, std::exp2(-T.WNEG * 0.75f)},
      {1, 0.0f, std::exp2(T.WPOS * T.WLO)},
      {1, 1.0f, std::exp2(T.WPOS * T.WHI)},
      {0.5f, 1.0f, std::exp2(T.WPOS * std::pow(0.5f, T.WEXP) * T.WHI)},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(Kernels::whites_gain(c.w, c.Ld, T), c.expected, 1e-5f) << c.w << " at " << c.Ld;
  }
  // Positive whites lift the lights more than the shadows; negative ones lower them more.
  EXPECT_GT(Kernels::whites_gain(0.7f, 0.9f, T), Kernels::whites_gain(0.7f, 0.1f, T));
  EXPECT_LT(Kernels::whites_gain(-0.7f, 0.9f, T), Kernels::whites_gain(-0.7f, 0.1f, T));
}

TEST(ToneFunctionTest, ContrastKeepsBlackWhiteAndThePivot) {
  const float pivot = std::pow(T.CPIV, 2.2f);
  for (float w : {-1.0f, -0.4f, 0.3f, 1.0f}) {
    const float3 ends = Kernels::contrast_s({0, 1, 3}, w, T);
    EXPECT_EQ(ends.x, 0) << w;
    EXPECT_EQ(ends.y, 1) << w;
    EXPECT_EQ(ends.z, 3) << "over white keeps its value at " << w;
    EXPECT_NEAR(Kernels::contrast_s({pivot, pivot, pivot}, w, T).x, pivot, 1e-5f) << w;
    // Positive contrast darkens below the pivot and brightens above it; negative the reverse.
    const float3 s = Kernels::contrast_s({0.02f, 0.5f, 0.5f}, w, T);
    EXPECT_EQ(s.x<0.02f, w> 0) << w;
    EXPECT_EQ(s.y > 0.5f, w > 0) << w;
  }
  // Below the pivot with k = 1 + CPOS: o = CPIV·(d / CPIV)^k in gamma 2.2.
  const float d = std::pow(0.02f, 1 / 2.2f);
  const float o = T.CPIV * std::pow(d / T.CPIV, 1 + T.CPOS);
  EXPECT_NEAR(Kernels::contrast_s({0.02f, 0, 0}, 1, T).x, std::pow(o, 2.2f), 1e-6f);
  // Negative inputs count as black.
  EXPECT_EQ(Kernels::contrast_s({-0.5f, 0, 0}, 1, T).x, 0);
}

TEST(ToneFunctionTest, BlacksShiftInGamma22) {
  for (float v : {0.0f, 0.01f, 0.2f, 0.9f, 1.0f}) {
    EXPECT_NEAR(Kernels::blacks_shift({v, v, v}, 0, T).x, v, 1e-6f) << "w = 0 is the identity";
  }
  // Negative: the point BNEG (gamma 2.2) becomes the new black, white stays.
  const float3 neg = Kernels::blacks_shift({std::pow(T.BNEG, 2.2f), 1, 0.001f}, -1, T);
  EXPECT_NEAR(neg.x, 0, 1e-6f);
  EXPECT_NEAR(neg.y, 1, 1e-6f);
  EXPECT_EQ(neg.z, 0) << "below the new black clips to 0";
  // Positive: black lifts to BPOS / (1 + BPOS) in gamma 2.2, linear in w.
  EXPECT_NEAR(Kernels::blacks_shift({0, 0, 0}, 1, T).x, std::pow(T.BPOS / (1 + T.BPOS), 2.2f),
              1e-6f);
  EXPECT_NEAR(Kernels::blacks_shift({0, 0, 0}, 0.5f, T).x,
              std::pow(0.5f * T.BPOS / (1 + 0.5f * T.BPOS), 2.2f), 1e-6f);
}

TEST(ToneFunctionTest, BlacksThenContrastInOneTripIsTheComposition) {
  const float3 colours[] = {{0, 0.001f, 0.02f}, {0.1f, 0.3f, 0.6f}, {0.9f, 1.0f, 1.4f}};
  for (const float3& c : colours) {
    for (float wb : {-1.0f, -0.3f, 0.6f}) {
      for (float wc : {-0.8f, 0.5f, 1.0f}) {
        expectNear3(Kernels::blacks_contrast(c, wb, wc, T),
                    Kernels::contrast_s(Kernels::blacks_shift(c, wb, T), wc, T), 5e-5f);
      }
    }
  }
}

TEST(ToneFunctionTest, DehazeTransmissionAndVeil) {
  const float A = 0.4f;
  // A grey as bright as the airlight with flat surroundings: the dark channel is A itself,
  // so t = 1 − amount·DHZ.
  const float3 grey{0.5f, 0.5f, 0.5f};
  const float dc = 0.5f;  // mix(lum·1, lum, 0.3)·(min / lum)
  const float t1 = 1 - 1 * T.DHZ * std::min(dc / A, 1.0f);
  expectNear3(Kernels::dehaze_apply(grey, 1, A, 1, T), (grey - A) / t1 + A, 1e-6f, "amount 1");
  // The transmission never drops below 0.15, whatever the strength constant.
  ToneConstants strong = T;
  strong.DHZ = 3;
  expectNear3(Kernels::dehaze_apply(grey, 1, A, 1, strong), (grey - A) / 0.15f + A, 1e-5f, "floor");
  // A fully saturated pixel (no dark channel) is untouched; amount 0 too.
  expectNear3(Kernels::dehaze_apply({0.6f, 0.3f, 0}, 1, A, 4, T), {0.6f, 0.3f, 0}, 1e-6f);
  EXPECT_TRUE(Kernels::dehaze_apply(grey, 0, A, 1, T) == grey);
  // Adding haze lifts black to A·veil^2.2 and leaves the airlight where it is.
  const float veil = T.DHN;  // tn = 1
  expectNear3(Kernels::dehaze_apply({0, 0, 0}, -1, A, 1, T),
              float3{1, 1, 1} * (A * std::pow(veil, 2.2f)), 1e-7f, "veil");
  expectNear3(Kernels::dehaze_apply({A, A, A}, -1, A, 1, T), {A, A, A}, 1e-6f);
  // It never darkens.
  const float3 lifted = Kernels::dehaze_apply({0.1f, 0.02f, 0.3f}, -0.6f, A, 1, T);
  EXPECT_GE(lifted.x, 0.1f);
  EXPECT_GE(lifted.y, 0.02f);
  EXPECT_GE(lifted.z, 0.3f);
}

TEST(ToneFunctionTest, NegativeAndOverRangeColoursStayFinite) {
  const float3 inputs[] = {{-0.3f, 0.2f, 1.7f}, {0, 0, 0}, {-1, -1, -1}, {40, 0.5f, -2}};
  for (const float3& c : inputs) {
    for (float w : {-1.0f, -0.5f, 0.5f, 1.0f}) {
      EXPECT_TRUE(finite3(Kernels::contrast_s(c, w, T)));
      EXPECT_TRUE(finite3(Kernels::blacks_shift(c, w, T)));
      EXPECT_TRUE(finite3(Kernels::dehaze_apply(c, w, 0.001f, 8, T)));
      EXPECT_TRUE(finite3(Kernels::saturation_vibrance(c, w, -w, T)));
      EXPECT_TRUE(std::isfinite(Kernels::whites_gain(w, c.x, T)));
    }
    EXPECT_TRUE(finite3(Kernels::oklab_to_lin(Kernels::lin_to_oklab(c))));
    EXPECT_TRUE(finite3(Kernels::hsv2rgb(Kernels::rgb2hsv(c))));
  }
  // A hue that is no number does not reach the integer sector.
  EXPECT_TRUE(finite3(Kernels::hsv2rgb({NAN, 0.5f, 0.5f})));
}

// --- Colour functions ---

TEST(ColourFunctionTest, HsvOfGreysPrimariesAndBack) {
  struct Case {
    float3 rgb, hsv;
  };
  const Case cases[] = {
      {{0, 0, 0}, {0, 0, 0}},
      {{0.4f, 0.4f, 0.4f}, {0, 0, 0.4f}},
      {{0.4f, 0.4f, 0.4000005f}, {0, 0.0000012f, 0.4000005f}},  // d ≤ 0.000001: no hue
      {{1, 0, 0}, {0, 1, 1}},
      {{0, 0.5f, 0}, {1.0f / 3, 1, 0.5f}},
      {{0, 0, 1}, {2.0f / 3, 1, 1}},
      {{1, 1, 0}, {1.0f / 6, 1, 1}},
      {{1, 0, 0.5f}, {11.0f / 12, 1, 1}},  // red on top, blue above green: the sector wraps
  };
  for (const Case& c : cases) {
    expectNear3(Kernels::rgb2hsv(c.rgb), c.hsv, 1e-6f);
    expectNear3(Kernels::hsv2rgb(Kernels::rgb2hsv(c.rgb)), c.rgb, 1e-6f);
  }
  for (float s : {0.0f, 0.3f, 1.0f}) {
    expectNear3(Kernels::hsv2rgb({1, s, 0.7f}), Kernels::hsv2rgb({0, s, 0.7f}), 1e-7f, "h = 1");
  }
}

TEST(ColourFunctionTest, SrgbEncodingAroundItsKnee) {
  struct Case {
    float x, e;
  };
  const Case cases[] = {{0, 0},
                        {0.0031308f, 12.92f * 0.0031308f},
                        {0.0031309f, 1.055f * std::pow(0.0031309f, 1 / 2.4f) - 0.055f},
                        {0.18f, 0.46135613f},
                        {1, 1}};
  for (const Case& c : cases) {
    EXPECT_NEAR(Kernels::srgb_enc(c.x), c.e, 1e-6f) << c.x;
    EXPECT_NEAR(Kernels::oetf({c.x, c.x, c.x}).y, c.e, 1e-6f) << c.x;
  }
  // Below the knee the line goes on below zero.
  EXPECT_FLOAT_EQ(Kernels::oetf({-0.1f, 0, 0}).x, -1.292f);
}

TEST(ColourFunctionTest, OklabOfWhiteGreyAndRoundTrips) {
  const float3 white = Kernels::lin_to_oklab({1, 1, 1});
  EXPECT_NEAR(white.x, 1, 1e-4f);
  EXPECT_NEAR(Kernels::chroma(white), 0, 1e-4f);
  // Published value: sRGB red is L 0.628, C 0.2577, h 29.2°.
  const float3 red = Kernels::lin_to_oklab({1, 0, 0});
  EXPECT_NEAR(red.x, 0.62796f, 1e-4f);
  EXPECT_NEAR(Kernels::chroma(red), 0.25768f, 1e-4f);
  EXPECT_NEAR(Kernels::hueDegrees(red), 29.23f, 0.05f);
  for (const float3& c : {float3{0.2f, 0.5f, 0.8f}, float3{0.9f, 0.1f, 0.05f}, float3{0, 0, 0}}) {
    expectNear3(Kernels::oklab_to_lin(Kernels::lin_to_oklab(c)), c, 1e-5f);
  }
  // A negative cone response counts as none rather than becoming NaN.
  EXPECT_TRUE(finite3(Kernels::lin_to_oklab({-1, 0.01f, 0.01f})));
}

// A 3D rgba32Float texture with texel(x, y, z) (x fastest).
TexturePtr table3D(uint32_t w, uint32_t h, uint32_t d,
                   const std::function<float4(uint32_t, uint32_t, uint32_t)>& texel) {
  TexturePtr t = Compute::Texture::make(
      TextureDescriptor::texture3D(PixelFormat::rgba32Float, w, h, d), int64_t(1) << 20);
  for (uint32_t z = 0; z < d; ++z) {
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) t->write(texel(x, y, z), x, y, z);
    }
  }
  return t;
}

// Small 1D and 2D r32Float/rgba16Float tables with distinct texels.
struct SmallTables {
  static TexturePtr line(uint32_t n) {
    TexturePtr t = Compute::Texture::make(TextureDescriptor::texture1D(PixelFormat::r32Float, n),
                                          int64_t(1) << 20);
    for (uint32_t i = 0; i < n; ++i) t->write({float(i * i) * 0.1f - 0.5f, 0, 0, 1}, i);
    return t;
  }
  static TexturePtr plane(uint32_t w, uint32_t h) {
    TexturePtr t = Compute::Texture::make(
        TextureDescriptor::texture2D(PixelFormat::rgba16Float, w, h), int64_t(1) << 20);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        t->write({float(x) * 0.25f, float(y) * 0.5f, float(x * y) * 0.125f, 1}, x, y);
      }
    }
    return t;
  }
};

Compute::Sampler linearSampler() {
  Compute::Sampler s;
  s.minFilter = s.magFilter = Compute::SamplerFilter::linear;
  return s;
}

TEST(ColourFunctionTest, KernelSamplingReadsWhatTheSamplerReads) {
  // The kernel's own linear lookups must give exactly what Compute::sample gives, inside,
  // at and beyond the edges, and for coordinates that are not numbers.
  const Compute::Sampler ls = linearSampler();
  auto t1 = SmallTables::line(7);
  auto t2 = SmallTables::plane(5, 3);
  auto t3 = table3D(3, 4, 2, [](uint32_t x, uint32_t y, uint32_t z) {
    return float4{float(x) * 0.3f, float(y) * 0.1f - 0.2f, float(z) + 0.5f, 1};
  });
  std::vector<float> values(7);
  for (uint32_t i = 0; i < 7; ++i) values[i] = t1->read(i).x;
  const float coords[] = {-3, -0.01f, 0, 0.07f, 0.5f, 0.71f, 0.999f, 1, 1.2f, 1e9f, NAN};
  for (float a : coords) {
    EXPECT_EQ(Kernels::tex1D(*t1, ls, a), sample(*t1, ls, a)) << a;
    EXPECT_EQ(Kernels::table1D(values.data(), 7, a), sample(*t1, ls, a).x) << a;
    for (float b : coords) {
      EXPECT_EQ(Kernels::tex2D(*t2, ls, {a, b}), sample(*t2, ls, float2{a, b})) << a << "," << b;
      EXPECT_EQ(Kernels::tex3D(*t3, ls, {b, a, 0.3f}), sample(*t3, ls, float3{b, a, 0.3f}));
    }
  }
}

TEST(ColourFunctionTest, KernelSamplingMatchesTheSamplerInEveryFormat) {
  // tex2D reads the camera image, the blurs and the masks through typed fetches: each format
  // must still give exactly what Compute::sample gives, edges and NaN included.
  const Compute::Sampler ls = linearSampler();
  const PixelFormat formats[] = {PixelFormat::r8Unorm,    PixelFormat::r16Float,
                                 PixelFormat::r32Float,   PixelFormat::rgba8Unorm,
                                 PixelFormat::bgra8Unorm, PixelFormat::rgba16Float,
                                 PixelFormat::rgba32Float};
  const float coords[] = {-3, -0.01f, 0, 0.07f, 0.33f, 0.5f, 0.71f, 0.999f, 1, 1.2f, 1e9f, NAN};
  for (PixelFormat f : formats) {
    auto t = Compute::Texture::make(Compute::TextureDescriptor::texture2D(f, 5, 3), 100);
    ASSERT_TRUE(t);
    for (uint32_t y = 0; y < 3; ++y) {
      for (uint32_t x = 0; x < 5; ++x) {
        t->write({float(x) * 0.21f + 0.03f, float(y) * 0.3f, 0.9f - float(x * y) * 0.07f,
                  0.5f + float(x) * 0.1f},
                 x, y);
      }
    }
    for (float a : coords) {
      for (float b : coords) {
        EXPECT_EQ(Kernels::tex2D(*t, ls, {a, b}), sample(*t, ls, float2{a, b}))
            << int(f) << " at " << a << "," << b;
      }
    }
  }
}

TEST(ColourFunctionTest, ProfileTableShiftsHueScalesSaturationAndValue) {
  const Compute::Sampler ls = linearSampler();
  const float3 c{0.6f, 0.3f, 0.2f};
  const float3 hsv = Kernels::rgb2hsv(c);
  // Identity table: the colour comes back.
  auto identity = table3D(6, 3, 4, [](auto, auto, auto) { return float4{0, 1, 1, 0}; });
  expectNear3(Kernels::apply_table(c, *identity, ls, 0), c, 1e-5f, "identity");
  expectNear3(Kernels::apply_table(c, *identity, ls, 1), c, 1e-5f, "identity, sRGB values");
  // A constant table: +36° of hue, half the saturation, 1.5 × the value (not clamped).
  auto shift = table3D(6, 3, 4, [](auto, auto, auto) { return float4{36, 0.5f, 1.5f, 0}; });
  const float3 shifted = Kernels::rgb2hsv(Kernels::apply_table(c, *shift, ls, 0));
  expectNear3(shifted, {hsv.x + 0.1f, hsv.y * 0.5f, hsv.z * 1.5f}, 1e-5f, "shift");

  // One value division: its middle is read, whatever the value.
  auto flat = table3D(6, 2, 1, [](auto, auto, auto) { return float4{0, 1, 0.5f, 0}; });
  EXPECT_NEAR(Kernels::rgb2hsv(Kernels::apply_table({0.9f, 0.1f, 0.1f}, *flat, ls, 0)).z, 0.45f,
              1e-6f);

  // Hue is cyclic: a hue in the last division mixes it with division 0. Division 0 shifts by
  // 12°, the others by 0; a hue three quarters into division 5 of 6 gets 0.75·12°.
  auto cyclic = table3D(6, 2, 2, [](uint32_t x, auto, auto) {
    return float4{x == 0 ? 12.0f : 0.0f, 1, 1, 0};
  });
  const float h = (5 + 0.75f) / 6;
  const float3 in = Kernels::hsv2rgb({h, 0.8f, 0.5f});
  EXPECT_NEAR(Kernels::rgb2hsv(Kernels::apply_table(in, *cyclic, ls, 0)).x, h + 0.75f * 12 / 360,
              1e-5f);
}

TEST(ColourFunctionTest, CreativeLookTableAmountGammaAndAxisOrder) {
  const Compute::Sampler ls = linearSampler();
  DevParams p;  // identity matrices
  // Deltas that depend on the first axis only: +0.2 red at its far end.
  auto firstAxis = table3D(2, 2, 2, [](uint32_t x, auto, auto) {
    return float4{x == 1 ? 0.2f : 0.0f, 0, 0, 0};
  });
  auto zero = table3D(2, 2, 2, [](auto, auto, auto) { return float4{}; });

  // Linear encoding: the colour is clamped into 0…1 and nothing else happens with no deltas.
  p.lookGamma = 0;
  expectNear3(Kernels::apply_rgbtable({1.5f, 0.5f, -0.2f}, p, *zero, ls), {1, 0.5f, 0}, 1e-7f);
  // Amount 0 only clamps in the encoded space (sRGB curve here).
  p.lookGamma = 1;
  p.lookAmount = 0;
  expectNear3(Kernels::apply_rgbtable({0.2f, 0.5f, 0.8f}, p, *firstAxis, ls), {0.2f, 0.5f, 0.8f},
              1e-5f);
  expectNear3(Kernels::apply_rgbtable({1.2f, 0.5f, -0.1f}, p, *firstAxis, ls), {1, 0.5f, 0}, 1e-5f);

  // By default blue runs along the first axis: a blue colour gets the delta, a red one not.
  p.lookGamma = 0;
  p.lookAmount = 1;
  expectNear3(Kernels::apply_rgbtable({0, 0, 1}, p, *firstAxis, ls), {0.2f, 0, 1}, 1e-6f);
  expectNear3(Kernels::apply_rgbtable({0.5f, 0, 0}, p, *firstAxis, ls), {0.5f, 0, 0}, 1e-6f);
  p.lookOrder = 1;  // red first
  // Red 0.5 lies half way between the two entries: half the delta.
  expectNear3(Kernels::apply_rgbtable({0.5f, 0, 0}, p, *firstAxis, ls), {0.6f, 0, 0}, 1e-6f);
  // Half the amount, half of that; the sum is clamped.
  p.lookAmount = 0.5f;
  expectNear3(Kernels::apply_rgbtable({0.5f, 0, 0}, p, *firstAxis, ls), {0.55f, 0, 0}, 1e-6f);
  p.lookAmount = 1;
  expectNear3(Kernels::apply_rgbtable({0.95f, 0, 0}, p, *firstAxis, ls), {1, 0, 0}, 1e-6f);
}

TEST(ColourFunctionTest, SaturationAndVibrance) {
  const float3 muted{0.30f, 0.25f, 0.22f};
  const float C = Kernels::chroma(Kernels::lin_to_oklab(muted));
  // −1 removes all chroma.
  const float3 grey = Kernels::saturation_vibrance(muted, -1, 0, T);
  EXPECT_NEAR(Kernels::chroma(Kernels::lin_to_oklab(grey)), 0, 1e-5f);
  // +1: f = 1 + SATP under the soft ceiling.
  const float expected = std::max(C, T.SATLIM * std::tanh(C * (1 + T.SATP) / T.SATLIM));
  const float3 sat = Kernels::saturation_vibrance(muted, 1, 0, T);
  EXPECT_NEAR(Kernels::chroma(Kernels::lin_to_oklab(sat)), expected, 1e-4f);
  EXPECT_NEAR(Kernels::lin_to_oklab(sat).x, Kernels::lin_to_oklab(muted).x, 1e-4f)
      << "lightness kept";
  // A colour stronger than the ceiling is not pushed further (and never lowered).
  const float3 strong{0.9f, 0.05f, 0.02f};
  expectNear3(Kernels::saturation_vibrance(strong, 1, 0, T), strong, 1e-4f);
  // Vibrance spares strong colours and lifts muted ones; negative vibrance lowers evenly.
  EXPECT_GT(Kernels::chroma(Kernels::lin_to_oklab(Kernels::saturation_vibrance(muted, 0, 1, T))),
            C * 1.5f);
  EXPECT_NEAR(
      Kernels::chroma(Kernels::lin_to_oklab(Kernels::saturation_vibrance(muted, 0, -0.5f, T))),
      C * 0.6f, 1e-4f);
}

// The colour parameters of one range at hue h (degrees) with the given width and minimum chroma.
ColorParams oneRange(float hue, float width, float chromaMin, float dHue, float sat, float lum,
                     int32_t shown) {
  ColorParams cp;
  cp.v[0][0] = 1;
  cp.v[0][2] = float(shown);
  const float a[4] = {hue, width, 15, chromaMin}, b[4] = {dHue, sat, lum, 0};
  std::copy(a, a + 4, cp.v[6]);
  std::copy(b, b + 4, cp.v[7]);
  return cp;
}

TEST(ColourFunctionTest, ColourEditorRangesAndTheirPreviewWeight) {
  const float3 orange{0.8f, 0.3f, 0.1f};
  const float3 lab = Kernels::lin_to_oklab(orange);
  const float h = Kernels::hueDegrees(lab);
  float showR = 0;
  // A range centred on the colour turns its hue by 20° and keeps its chroma.
  const float3 turned = Kernels::color_editor(orange, oneRange(h, 20, 0.02f, 20, 0, 0, 0), showR);
  EXPECT_NEAR(showR, 1, 1e-6f);
  const float3 tl = Kernels::lin_to_oklab(turned);
  EXPECT_NEAR(Kernels::hueDegrees(tl), h + 20, 1e-2f);
  EXPECT_NEAR(Kernels::chroma(tl), Kernels::chroma(lab), 1e-4f);
  // A band that does not reach the hue, or a pixel below half the minimum chroma, is
  // untouched; the previewed range still reports its weight 0.
  struct Case {
    ColorParams cp;
    const char* what;
  };
  const Case cases[] = {
      {oneRange(h + 90, 20, 0.02f, 40, 1, 1, 0), "hue outside the band"},
      {oneRange(h, 20, 2 * Kernels::chroma(lab) + 0.01f, 40, 1, 1, 0), "chroma too low"},
  };
  for (const Case& c : cases) {
    expectNear3(Kernels::color_editor(orange, c.cp, showR), orange, 1e-5f, c.what);
    EXPECT_EQ(showR, 0) << c.what;
  }
  // No preview asked: showR stays −1.
  Kernels::color_editor(orange, oneRange(h, 20, 0.02f, 0, 0, 0, -1), showR);
  EXPECT_EQ(showR, -1);
  // Colour balance: a global wheel tints even black-adjacent greys except pure black.
  ColorParams wheels;
  wheels.v[4][0] = 0.03f;
  wheels.v[5][0] = 1;
  EXPECT_GT(Kernels::color_editor({0.3f, 0.3f, 0.3f}, wheels, showR).x, 0.31f);
  expectNear3(Kernels::color_editor({0, 0, 0}, wheels, showR), {0, 0, 0}, 1e-6f);
}

TEST(ColourFunctionTest, PreviewsGreyOutWhatIsNotSelected) {
  const float3 c{0.6f, 0.2f, 0.1f};
  const float L = Kernels::lin_to_oklab(c).x;
  auto greyAt = [](float lightness) { return Kernels::oklab_to_lin({lightness, 0, 0}); };
  // Skin isolation: outside the mask a neutral grey at 55 % lightness; inside unchanged.
  DevParams p;
  p.isolate = 1;
  expectNear3(Kernels::skin_stage(c, p, 0), greyAt(0.55f * L), 1e-5f, "mk 0");
  expectNear3(Kernels::skin_stage(c, p, 1), c, 1e-5f, "mk 1");
  // Colour-range preview: weight 0 is grey at half the lightness.
  expectNear3(Kernels::range_preview(c, 0), greyAt(0.5f * L), 1e-5f);
  expectNear3(Kernels::range_preview(c, 1), c, 1e-5f);
  // Mask view at full mask: 0.2 of the darkened grey plus 0.8 of the red.
  const float y = 0.2126f * 0.6f + 0.7152f * 0.2f + 0.0722f * 0.1f;
  expectNear3(Kernels::mask_preview(c, 1),
              {0.2f * 0.6f * y + 0.8f, 0.2f * 0.6f * y + 0.064f, 0.2f * 0.6f * y + 0.04f}, 1e-6f);
  expectNear3(Kernels::mask_preview(c, 0), {0.6f * y, 0.6f * y, 0.6f * y}, 1e-6f);
}

TEST(ColourFunctionTest, SkinTurnsTowardTheTargetHue) {
  const float3 skin{0.7f, 0.45f, 0.35f};
  const float h = Kernels::hueDegrees(Kernels::lin_to_oklab(skin));
  DevParams p;
  p.skinMeanHue = h;
  p.skinHueDelta = 10;
  p.skinAmount = 1;
  // Full mask: the hue moves by the whole delta.
  EXPECT_NEAR(Kernels::hueDegrees(Kernels::lin_to_oklab(Kernels::skin_stage(skin, p, 1))), h + 10,
              1e-2f);
  // Uniformity 1 pulls it to the target exactly, from any start.
  p.skinUniformity = 1;
  p.skinHueDelta = 0;
  const float3 off = Kernels::oklab_to_lin(Kernels::withHueChroma(
      Kernels::lin_to_oklab(skin), h + 15, Kernels::chroma(Kernels::lin_to_oklab(skin))));
  EXPECT_NEAR(Kernels::hueDegrees(Kernels::lin_to_oklab(Kernels::skin_stage(off, p, 1))), h, 1e-2f);
  // No mask (mk ≤ 0.01): untouched.
  EXPECT_TRUE(Kernels::skin_stage(off, p, 0.01f) == off);
}

// --- The kernel on hand-made bindings ---

// A w × h camera image of one colour (rgba32Float), identity colour matrices and white
// balance, no tables: with every stage off the output is the sRGB encoding of the camera
// value, so a stage's effect can be read back in linear light.
struct KernelRig {
  uint32_t w, h;
  TexturePtr cam, out, dummy1D, dummy2D, dummy3D, skin, lmask, toneLUT, blurS, blurL, blurB;
  Compute::Sampler s = linearSampler(), ls = linearSampler();
  DevParams p;
  std::vector<LayerParams> layers = std::vector<LayerParams>(40);
  ColorParams cp;

  static TexturePtr make(const TextureDescriptor& d) {
    return Compute::Texture::make(d, int64_t(1) << 24);
  }

  KernelRig(uint32_t w, uint32_t h, const std::function<float3(uint32_t, uint32_t)>& colour)
      : w(w), h(h) {
    cam = make(TextureDescriptor::texture2D(PixelFormat::rgba32Float, w, h));
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const float3 c = colour(x, y);
        cam->write({c.x, c.y, c.z, 1}, x, y);
      }
    }
    out = make(TextureDescriptor::texture2D(PixelFormat::rgba32Float, w, h));
    dummy1D = make(TextureDescriptor::texture1D(PixelFormat::r32Float, 2));
    dummy2D = make(TextureDescriptor::texture2D(PixelFormat::r16Float, 2, 2));
    dummy3D = make(TextureDescriptor::texture3D(PixelFormat::rgba32Float, 2, 2, 2));
    skin = make(TextureDescriptor::texture2D(PixelFormat::r8Unorm, 2, 2));
    setMasks({0});
    p.aspect = float(w) / float(h);
  }
  KernelRig(uint32_t w, uint32_t h, float3 colour)
      : KernelRig(w, h, [colour](uint32_t, uint32_t) { return colour; }) {}

  // One constant slice per value.
  // Flat blurred images (r32Float): log2 luminance `value` everywhere.
  static TexturePtr flatBlur(float value) {
    TexturePtr t = make(TextureDescriptor::texture2D(PixelFormat::r32Float, 2, 2));
    for (uint32_t y = 0; y < 2; ++y) {
      for (uint32_t x = 0; x < 2; ++x) t->write({value, 0, 0, 1}, x, y);
    }
    return t;
  }

  void setMasks(const std::vector<float>& values) {
    lmask = make(
        TextureDescriptor::texture2DArray(PixelFormat::r32Float, 2, 2, int64_t(values.size())));
    for (uint32_t z = 0; z < values.size(); ++z) {
      for (uint32_t y = 0; y < 2; ++y) {
        for (uint32_t x = 0; x < 2; ++x) lmask->write({values[z], 0, 0, 1}, x, y, z);
      }
    }
  }

  void run() {
    Kernels::DevelopTextures t;
    t.cam = cam.get();
    t.o = out.get();
    t.s = &s;
    t.toneLUT = toneLUT ? toneLUT.get() : dummy1D.get();
    t.look = t.hueSat = t.lookRGB = dummy3D.get();
    t.ls = &ls;
    t.blurS = blurS ? blurS.get() : dummy2D.get();
    t.blurL = blurL ? blurL.get() : dummy2D.get();
    t.blurB = blurB ? blurB.get() : dummy2D.get();
    t.curve = dummy1D.get();
    t.skin = skin.get();
    t.lmask = lmask.get();
    for (uint32_t y = 0; y < h + 3; ++y) {  // the padding threads of a threadgroup return
      for (uint32_t x = 0; x < w + 3; ++x) {
        Kernels::develop(t, p, layers.data(), cp, T, {x, y});
      }
    }
  }
  float4 encoded(uint32_t x, uint32_t y) const { return out->read(x, y); }
  float3 linear(uint32_t x, uint32_t y) const {
    const float4 e = out->read(x, y);
    return {srgbDecode(e.x), srgbDecode(e.y), srgbDecode(e.z)};
  }
};

// A layer entry whose mask is slice `slice` of the rig's mask array (a persons mask).
LayerParams textureEntry(int32_t slice, int32_t op = 0) {
  LayerParams l;
  l.kind = 2;
  l.slice = slice;
  l.pad0 = op;
  return l;
}

TEST(DevelopKernelTest, PartsCombineWithTheLayersMaskByTheirOperation) {
  // Masks 0.3 (the layer) and 0.6 (its part); the layer doubles the colour (exposure 1), so the
  // output is 0.1·(1 + m) and gives the combined mask back.
  struct Case {
    int32_t op;
    bool invertPart;
    float layerOpacity;
    float expected;
  };
  const Case cases[] = {
      {1, false, 1, 0.6f},         // add: the larger
      {2, false, 1, 0.3f * 0.4f},  // subtract
      {3, false, 1, 0.3f * 0.6f},  // intersect
      {1, true, 1, 0.4f},          // the part's inversion comes before it combines
      {2, true, 1, 0.3f * 0.6f},  {3, true, 1, 0.3f * 0.4f},
      {1, false, 0.5f, 0.3f},  // the layer's opacity scales the combined mask
  };
  for (const Case& c : cases) {
    KernelRig rig(4, 4, float3{0.1f, 0.1f, 0.1f});
    rig.setMasks({0.3f, 0.6f});
    rig.layers[0] = textureEntry(0);
    rig.layers[0].exposure = 1;
    rig.layers[0].opacity = c.layerOpacity;
    rig.layers[1] = textureEntry(1, c.op);
    rig.layers[1].invert = c.invertPart;
    // A part's own opacity and sliders are not read.
    rig.layers[1].opacity = 0;
    rig.layers[1].exposure = 5;
    rig.layers[1].saturation = -1;
    rig.p.layerCount = 2;
    rig.run();
    const float3 out = rig.linear(1, 2);
    EXPECT_NEAR(out.x / 0.1f - 1, c.expected, 1e-4f) << "op " << c.op << " inv " << c.invertPart;
    EXPECT_NEAR(out.y, out.x, 1e-6f);
  }
}

TEST(DevelopKernelTest, LayersApplyInTurnAndTheListStopsAt32) {
  // Two layers each doubling under a full mask: four times.
  KernelRig rig(2, 2, float3{0.05f, 0.05f, 0.05f});
  LayerParams full = textureEntry(-1);
  full.invert = 1;  // a texture mask without a slice is 0, inverted it covers everything
  full.exposure = 1;
  rig.layers[0] = rig.layers[1] = full;
  rig.p.layerCount = 2;
  rig.run();
  EXPECT_NEAR(rig.linear(0, 0).x, 0.2f, 1e-5f);

  // 32 entries: the 32nd counts; a 33rd has no effect.
  LayerParams none = textureEntry(-1);  // mask 0
  none.exposure = 3;
  for (int i = 0; i < 33; ++i) rig.layers[size_t(i)] = none;
  rig.layers[31] = full;
  rig.p.layerCount = 32;
  rig.run();
  EXPECT_NEAR(rig.linear(0, 0).x, 0.1f, 1e-5f);
  rig.layers[31] = none;
  rig.layers[32] = full;
  rig.p.layerCount = 33;
  rig.run();
  EXPECT_NEAR(rig.linear(0, 0).x, 0.05f, 1e-6f);
}

TEST(DevelopKernelTest, LayerAdjustmentsUnderAFullMask) {
  struct Case {
    const char* what;
    std::function<void(LayerParams&)> set;
    std::function<float3(float3)> expected;
  };
  const float3 c0{0.1f, 0.2f, 0.3f};
  const float y0 = 0.2126f * 0.1f + 0.7152f * 0.2f + 0.0722f * 0.3f;
  const Case cases[] = {
      {"exposure in stops", [](LayerParams& l) { l.exposure = -1; },
       [](float3 c) { return c * 0.5f; }},
      {"temperature and tint",
       [](LayerParams& l) {
         l.temperature = 1;
         l.tint = 1;
       },
       [](float3 c) {
         return float3{c.x * std::exp2(0.5f), c.y * std::exp2(-0.3f), c.z * std::exp2(-0.5f)};
       }},
      {"saturation about luma", [](LayerParams& l) { l.saturation = -1; },
       [y0](float3) {
         return float3{y0, y0, y0};
       }},
      {"contrast", [](LayerParams& l) { l.contrast = 0.5f; },
       [](float3 c) { return Kernels::contrast_s(c, 0.5f, T); }},
      {"blacks", [](LayerParams& l) { l.blacks = -0.5f; },
       [](float3 c) { return Kernels::blacks_shift(c, -0.5f, T); }},
  };
  for (const Case& c : cases) {
    KernelRig rig(2, 2, c0);
    LayerParams l = textureEntry(-1);
    l.invert = 1;
    c.set(l);
    rig.layers[0] = l;
    rig.p.layerCount = 1;
    rig.run();
    expectNear3(rig.linear(0, 0), c.expected(c0), 2e-5f, c.what);
  }
}

TEST(DevelopKernelTest, GeometricAndColourMasks) {
  const DevParams p;  // aspect 1.5
  const Compute::Sampler ls = linearSampler();
  auto arr = KernelRig::make(TextureDescriptor::texture2DArray(PixelFormat::r8Unorm, 2, 2, 1));
  struct Case {
    const char* what;
    LayerParams l;
    float2 uvw;
    float3 c;
    float expected;
  };
  LayerParams hard;  // radial, centre (0.5, 0.5), radii 0.3 × 0.25
  hard.feather = 0;
  LayerParams soft = hard;
  soft.feather = 1;
  LayerParams linear;  // from (0.5, 0.1) to (0.5, 0.6), feather 0.5
  linear.kind = 1;
  LayerParams same = linear;
  same.x1 = same.x0;
  same.y1 = same.y0;
  LayerParams lum;
  lum.kind = 4;
  lum.lumLo = 0.2f;
  lum.lumHi = 0.5f;
  lum.lumSoft = 0.1f;
  LayerParams red;
  red.kind = 7;
  red.hue = 29;
  LayerParams green = red;
  green.hue = 142;
  LayerParams absent = textureEntry(-1);
  LayerParams absentInverted = absent;
  absentInverted.invert = 1;
  const float3 grey{0.2f, 0.2f, 0.2f};
  const float3 lumAt03 = float3{1, 1, 1} * std::pow(0.3f, 2.2f);  // display luminance 0.3
  const Case cases[] = {
      {"radial feather 0, just inside", hard, {0.5f + 0.3f * 0.999f, 0.5f}, grey, 1},
      {"radial feather 0, just outside", hard, {0.5f + 0.3f * 1.001f, 0.5f}, grey, 0},
      {"radial feather 0, inside vertically", hard, {0.5f, 0.5f + 0.25f * 0.99f}, grey, 1},
      {"radial feather 1, centre", soft, {0.5f, 0.5f}, grey, 1},
      {"radial feather 1, half radius", soft, {0.5f + 0.15f, 0.5f}, grey, 0.5f},
      {"linear, start point", linear, {0.5f, 0.1f}, grey, 1},
      {"linear, half way", linear, {0.8f, 0.35f}, grey, 0.5f},
      {"linear, end point", linear, {0.5f, 0.6f}, grey, 0},
      {"linear, before the start", linear, {0.2f, 0.0f}, grey, 1},
      {"linear, equal points", same, {0.9f, 0.95f}, grey, 1},
      {"luminance inside", lum, {0, 0}, lumAt03, 1},
      {"luminance soft low edge", lum, {0, 0}, float3{1, 1, 1} * std::pow(0.15f, 2.2f), 0.5f},
      {"luminance above", lum, {0, 0}, float3{1, 1, 1} * std::pow(0.65f, 2.2f), 0},
      {"colour inside", red, {0, 0}, {0.8f, 0.05f, 0.05f}, 1},
      {"colour other hue", green, {0, 0}, {0.8f, 0.05f, 0.05f}, 0},
      {"colour, near grey", red, {0, 0}, {0.2f, 0.199f, 0.199f}, 0},
      {"texture mask without slice", absent, {0.5f, 0.5f}, grey, 0},
      {"texture mask without slice, inverted", absentInverted, {0.5f, 0.5f}, grey, 1},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(Kernels::layer_mask(c.l, c.uvw, c.uvw, c.c, p, *arr, ls), c.expected, 1e-4f)
        << c.what;
  }
}

TEST(DevelopKernelTest, ShownMaskIsCountedInLayersAndDrawnInRed) {
  // Layer 0 (mask 0.3) with a part; layer 1 (mask 0.8). showMask 1 is layer 1.
  KernelRig rig(2, 2, float3{0.1f, 0.1f, 0.1f});
  rig.setMasks({0.3f, 0.6f, 0.8f});
  rig.layers[0] = textureEntry(0);
  rig.layers[1] = textureEntry(1, 1);
  rig.layers[2] = textureEntry(2);
  rig.p.layerCount = 3;
  rig.p.showMask = 1;
  rig.run();
  const float g = 0.6f * 0.1f;
  auto shown = [&](float m) {
    return float3{g + (1.0f - g) * 0.8f * m, g + (0.08f - g) * 0.8f * m,
                  g + (0.05f - g) * 0.8f * m};
  };
  expectNear3(rig.linear(1, 1), shown(0.8f), 1e-5f, "layer 1");
  rig.p.showMask = 0;
  rig.run();
  expectNear3(rig.linear(1, 1), shown(0.6f), 1e-5f, "layer 0 with its part");
  rig.p.showMask = 2;  // no such layer
  rig.run();
  expectNear3(rig.linear(1, 1), {0.1f, 0.1f, 0.1f}, 1e-5f);
}

TEST(DevelopKernelTest, LensScaleZeroIsOneAndVignetteGainIsCapped) {
  // A gradient, so that any shift of the sampling position shows.
  auto gradient = [](uint32_t x, uint32_t y) {
    return float3{0.02f + 0.01f * float(x), 0.03f + 0.02f * float(y), 0.1f};
  };
  KernelRig plain(16, 12, gradient);
  plain.run();
  KernelRig lens(16, 12, gradient);
  lens.p.lensOn = 1;
  lens.p.sensorW = 16;
  lens.p.sensorH = 12;
  lens.p.padL = 0;
  lens.run();
  for (uint32_t y = 0; y < 12; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      expectNear3(rig3(lens.encoded(x, y)), rig3(plain.encoded(x, y)), 1e-5f, "padL 0");
    }
  }
  // Scale 0.5 without distortion reads the central half: the same as a window on it.
  lens.p.padL = 0.5f;
  lens.run();
  plain.p.uvOrigin[0] = plain.p.uvOrigin[1] = 0.25f;
  plain.p.uvScale[0] = plain.p.uvScale[1] = 0.5f;
  plain.run();
  for (uint32_t y = 0; y < 12; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      expectNear3(rig3(lens.encoded(x, y)), rig3(plain.encoded(x, y)), 1e-5f, "padL 0.5");
    }
  }
  // A vignette that would need a gain of 100 at the corners is held to 2^gainLimit.
  KernelRig vig(16, 12, float3{0.05f, 0.05f, 0.05f});
  vig.p.lensOn = 1;
  vig.p.sensorW = 16;
  vig.p.sensorH = 12;
  vig.p.vigAmt = 1;
  vig.p.gainLimit = 1;
  vig.p.vig[0] = -3;  // V = 1 − 3·r² reaches 0.05 well inside the corners
  vig.run();
  EXPECT_NEAR(vig.linear(0, 0).x, 0.1f, 1e-5f);
  EXPECT_LT(vig.linear(8, 6).x, 0.06f);
}

TEST(DevelopKernelTest, GlobalToneStagesAgainstTheirSurroundings) {
  // A flat grey; the blurred images hold its own log2 luminance plus an offset, so each local
  // tool sees surroundings brighter (offset > 0) or darker than the pixel.
  const float3 c0{0.08f, 0.08f, 0.08f};
  const float l = std::log2(0.25f * 0.08f + 0.6f * 0.08f + 0.15f * 0.08f);
  const float Ld = std::pow(0.08f, 1 / 2.2f);
  struct Case {
    const char* what;
    float offS, offL, offB;
    std::function<void(DevParams&)> set;
    float3 expected;
  };
  auto lumAt = [](float lm) {  // the highlight and shadow weights at Lm
    return std::pair{smooth(0.45f, 1, lm), 1 - smooth(0, 0.55f, lm)};
  };
  const auto [mhFlat, msFlat] = lumAt(Ld);
  // Surroundings four times as bright: Lm = mix(Lloc, Ld, 0.3).
  const auto [mhBright, msBright] = lumAt(0.7f * std::pow(0.08f * 4, 1 / 2.2f) + 0.3f * Ld);
  const float q = Ld;  // clarity's lift reads the display luminance too
  const float lift = std::exp2(T.CLLIFT * smooth(0.02f, 0.2f, q) * (1 - smooth(T.CLA, T.CLB, q)));
  const Case cases[] = {
      {"shadows, flat", 0, 0, 0, [](DevParams& p) { p.shadows = 1; },
       c0 * std::exp2(T.SHAD * msFlat)},
      {"highlights and shadows, bright surroundings", 0, 0, 2,
       [](DevParams& p) {
         p.highlights = -0.5f;
         p.shadows = 0.5f;
       },
       c0 * (std::exp2(-0.5f * mhBright) * std::exp2(0.5f * T.SHAD * msBright))},
      {"clarity +1, flat: the midtone lift only", 0, 0, 0, [](DevParams& p) { p.clarity = 1; },
       c0 * lift},
      {"clarity −0.5, darker surroundings", 0, -1, 0, [](DevParams& p) { p.clarity = -0.5f; },
       c0 * std::exp2(-0.5f * 0.8f * T.CLNEG)},
      {"texture +1, brighter surroundings", 0.5f, 0, 0, [](DevParams& p) { p.texture = 1; },
       c0 * std::exp2(-0.6f)},
      {"texture −1, flat", 0, 0, 0, [](DevParams& p) { p.texture = -1; }, c0},
      {"dehaze, surroundings twice as bright", 0, 0, 1,
       [](DevParams& p) {
         p.dehaze = 1;
         p.airA = 0.1f;
       },
       Kernels::dehaze_apply(c0, 1, 0.1f, 2, T)},
      {"dehaze, airlight floor", 0, 0, 0,
       [](DevParams& p) {
         p.dehaze = -1;
         p.airA = 0;
       },
       Kernels::dehaze_apply(c0, -1, 0.001f, 1, T)},
      {"whites", 0, 0, 0, [](DevParams& p) { p.whites = 0.6f; },
       c0 * Kernels::whites_gain(0.6f, Ld, T)},
      {"blacks then contrast", 0, 0, 0,
       [](DevParams& p) {
         p.blacks = -0.3f;
         p.contrast = 0.4f;
       },
       Kernels::contrast_s(Kernels::blacks_shift(c0, -0.3f, T), 0.4f, T)},
      {"saturation −1", 0, 0, 0, [](DevParams& p) { p.saturation = -1; },
       Kernels::saturation_vibrance(c0, -1, 0, T)},
  };
  for (const Case& c : cases) {
    KernelRig rig(2, 2, c0);
    rig.blurS = KernelRig::flatBlur(l + c.offS);
    rig.blurL = KernelRig::flatBlur(l + c.offL);
    rig.blurB = KernelRig::flatBlur(l + c.offB);
    c.set(rig.p);
    rig.run();
    expectNear3(rig.linear(1, 1), c.expected, 2e-5f, c.what);
  }
}

TEST(DevelopKernelTest, ProfileToneTableMapsClampedChannels) {
  KernelRig rig(2, 2, float3{0.3f, 0.8f, 0.0f});
  rig.p.wb[0] = 4;  // 1.2 after the balance: limited to 1 before anything else
  rig.toneLUT = KernelRig::make(TextureDescriptor::texture1D(PixelFormat::r32Float, 2));
  rig.toneLUT->write({0, 0, 0, 1}, 0);
  rig.toneLUT->write({0.5f, 0, 0, 1}, 1);
  rig.p.hasTone = 1;
  rig.run();
  // Two entries sampled linearly at their centres: v ↦ 0.5·v over the table's middle.
  const auto table = [](float v) {
    const float x = v * 2 - 0.5f;
    return 0.5f * std::clamp(x, 0.0f, 1.0f);
  };
  expectNear3(rig.linear(0, 0), {table(1), table(0.8f), table(0)}, 1e-5f);
}

// --- Whole passes through the engine ---

RenderEngine& engine() {
  return RenderEngine::shared();
}

// A photo whose camera values vary across the frame, with a corner bright enough in red to
// clip after the white balance (the 30D's red multiplier is 2.17).
std::shared_ptr<RawImage> gradientPhoto(int64_t w, int64_t h) {
  const MosaicShape s = framed(w, h, 2, 2, 2);
  return mosaic(s, [&](int colour, int64_t x, int64_t y) {
    const float fx = float(x - s.left) / float(w), fy = float(y - s.top) / float(h);
    const float v = colour == 0   ? 0.02f + 0.6f * fx
                    : colour == 2 ? 0.05f + 0.3f * fy
                                  : 0.04f + 0.2f * fx * fy + 0.1f * fy;
    return zuntest::sampleFor(s, colour, v);
  });
}

Edit plainEdit() {
  Edit e;
  e.noiseColor = 0;  // the camera image itself, not a denoised copy
  return e;
}

TexturePtr develop(RenderEngine::Loaded& loaded, const Edit& edit, int64_t w, int64_t h,
                   std::optional<RenderEngine::Window> window = std::nullopt,
                   bool display = false) {
  TexturePtr out =
      engine().device()->makeTexture(TextureDescriptor::texture2D(PixelFormat::rgba32Float, w, h));
  auto cb = engine().queue()->commandBuffer();
  engine().encodeDevelop(*cb, loaded, edit, out, window, false, display);
  EXPECT_EQ(cb->labels(), std::vector<std::string>{"develop"});
  cb->commit();
  return out;
}

float3 columnMul(const float (&m)[12], float3 v) {
  float3 r;
  r.x = m[0] * v.x + m[4] * v.y + m[8] * v.z;
  r.y = m[1] * v.x + m[5] * v.y + m[9] * v.z;
  r.z = m[2] * v.x + m[6] * v.y + m[10] * v.z;
  return r;
}

TEST(DevelopPassTest, EveryStageOffIsTheMatricesExposureAndEncoding) {
  // The last case adds the generic profile's look table (the hue shifts and saturation scales
  // made for its curve) and its tone curve, read from the tables the pass copies out.
  struct Case {
    const char* what;
    int profile;  // 0 none, 1 camera matrix only, 2 with the built-in tone curve
    double exposure;
  };
  const Case cases[] = {{"no profile", 0, 0},
                        {"no profile, −0.7 EV", 0, -0.7},
                        {"camera matrix profile", 1, 0.3},
                        {"profile tone curve", 2, 0}};
  for (const Case& c : cases) {
    auto raw = gradientPhoto(32, 24);
    auto loaded = engine().load(raw);
    if (c.profile == 1) engine().setProfile(*loaded, DCPProfile::fromLibRaw(raw->camXYZ), true);
    if (c.profile == 2) engine().setProfile(*loaded, DCPProfile::generic(raw->camXYZ), true);
    Edit edit = plainEdit();
    edit.exposure = c.exposure;
    const DevParams p = engine().params(*loaded, edit);
    ASSERT_EQ(p.hasHueSat + p.hasCurve + p.lensOn, 0) << c.what;
    ASSERT_EQ(p.hasLook, c.profile == 2 ? 1 : 0) << c.what;
    ASSERT_EQ(p.hasTone, c.profile == 2 ? 1 : 0) << c.what;
    auto tone = [&](float v) {
      return p.hasTone
                 ? sample(*loaded->toneTex, engine().lutSampler(), std::clamp(v, 0.0f, 1.0f)).x
                 : v;
    };
    const float pedestal = c.profile ? engine().shadowPedestal.load() : 0.0f;
    const TexturePtr out = develop(*loaded, edit, 16, 12);
    int clipped = 0;
    for (uint32_t y = 0; y < 12; ++y) {
      for (uint32_t x = 0; x < 16; ++x) {
        const float4 k = loaded->camTex->read(x, y);
        float3 b{k.x * p.wb[0], k.y * p.wb[1], k.z * p.wb[2]};
        clipped += b.x > 1;
        b = {std::min(b.x, 1.0f), std::min(b.y, 1.0f), std::min(b.z, 1.0f)};
        float3 w = columnMul(p.m, b) * std::exp2(p.exposure);
        w = w + float3{pedestal, pedestal, pedestal};
        if (p.hasLook) w = Kernels::apply_table(w, *loaded->lookTex, engine().lutSampler(), 1);
        w = {tone(w.x), tone(w.y), tone(w.z)};
        const float3 l = columnMul(p.outM, w);
        const float3 e{srgbEncode(std::clamp(l.x, 0.0f, 1.0f)),
                       srgbEncode(std::clamp(l.y, 0.0f, 1.0f)),
                       srgbEncode(std::clamp(l.z, 0.0f, 1.0f))};
        const float4 o = out->read(x, y);
        expectNear3(rig3(o), e, 2e-6f, c.what);
        EXPECT_EQ(o.w, 1);
      }
    }
    EXPECT_GT(clipped, 10) << "some red is limited to 1 before the matrix";
  }
}

TEST(DevelopPassTest, OneStopMoreDoublesLinearMidGrey) {
  const MosaicShape s = framed(16, 12);
  auto loaded = engine().load(zuntest::flatMosaic(s, {0.085f, 0.18f, 0.12f, 0.18f}));
  Edit edit = plainEdit();
  const TexturePtr base = develop(*loaded, edit, 8, 6);
  edit.exposure = 1;
  const TexturePtr brighter = develop(*loaded, edit, 8, 6);
  for (uint32_t i = 0; i < 3; ++i) {
    const float4 a = base->read(3, 3), b = brighter->read(3, 3);
    const float la[3] = {a.x, a.y, a.z}, lb[3] = {b.x, b.y, b.z};
    ASSERT_GT(srgbDecode(la[i]), 0.1f);
    EXPECT_NEAR(srgbDecode(lb[i]) / srgbDecode(la[i]), 2, 1e-4f) << "channel " << i;
  }
}

TEST(DevelopPassTest, WindowRendersItsPartAtFullOutputSize) {
  auto loaded = engine().load(gradientPhoto(32, 24));
  const Edit edit = plainEdit();
  // The whole frame at twice the camera image's size, and its central quarter at the camera
  // image's size: the pixel centres coincide.
  const TexturePtr whole = develop(*loaded, edit, 32, 24);
  const TexturePtr quarter =
      develop(*loaded, edit, 16, 12, RenderEngine::Window{{0.25f, 0.25f}, {0.5f, 0.5f}});
  for (uint32_t y = 0; y < 12; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      // The same positions up to the rounding of the two ways of computing them.
      expectNear3(rig3(quarter->read(x, y)), rig3(whole->read(x + 8, y + 6)), 1e-5f);
    }
  }
}

TEST(DevelopPassTest, QuarterTurnsReadTheSensorTurned) {
  auto loaded = engine().load(gradientPhoto(32, 24));  // camera image 16 × 12
  const Edit edit = plainEdit();
  const TexturePtr upright = develop(*loaded, edit, 16, 12);
  struct Case {
    int64_t turns;
    int64_t w, h;
    std::function<std::pair<uint32_t, uint32_t>(uint32_t, uint32_t)> sensor;
  };
  const Case cases[] = {
      {1, 12, 16,
       [](uint32_t x, uint32_t y) {
         return std::pair{y, 11 - x};
       }},  // orientation 6
      {2, 16, 12,
       [](uint32_t x, uint32_t y) {
         return std::pair{15 - x, 11 - y};
       }},  // 3
      {3, 12, 16,
       [](uint32_t x, uint32_t y) {
         return std::pair{15 - y, x};
       }},  // 8
  };
  for (const Case& c : cases) {
    loaded->turns = c.turns;
    const TexturePtr out = develop(*loaded, edit, c.w, c.h);
    for (uint32_t y = 0; y < uint32_t(c.h); ++y) {
      for (uint32_t x = 0; x < uint32_t(c.w); ++x) {
        const auto [sx, sy] = c.sensor(x, y);
        expectNear3(rig3(out->read(x, y)), rig3(upright->read(sx, sy)), 1e-4f,
                    "turns " + std::to_string(c.turns));
      }
    }
  }
}

bool isBlack(float4 t) {
  return t == float4{0, 0, 0, 1};
}

TEST(DevelopPassTest, StraighteningLeavesTheCornersBlack) {
  auto loaded = engine().load(zuntest::flatMosaic(framed(64, 48), {0.3f, 0.3f, 0.3f, 0.3f}));
  const std::pair<uint32_t, uint32_t> corners[] = {{0, 0}, {31, 0}, {0, 23}, {31, 23}};
  for (double degrees : {5.0, -10.0, 45.0}) {
    Edit edit = plainEdit();
    edit.rotation = degrees;
    const TexturePtr out = develop(*loaded, edit, 32, 24);
    for (auto [x, y] : corners) {
      EXPECT_TRUE(isBlack(out->read(x, y))) << degrees << "° at " << x << "," << y;
    }
    EXPECT_GT(out->read(16, 12).y, 0.3f) << degrees;
  }
}

TEST(DevelopPassTest, UprightWarpsUnlessOffOrPreviewed) {
  auto loaded = engine().load(zuntest::flatMosaic(framed(64, 48), {0.3f, 0.3f, 0.3f, 0.3f}));
  const std::vector<std::vector<double>> parallel = {{0.3, 0.1, 0.3, 0.9}, {0.7, 0.1, 0.7, 0.9}};
  const std::vector<std::vector<double>> converging = {{0.3, 0.9, 0.4, 0.1}, {0.7, 0.9, 0.6, 0.1}};
  struct Case {
    const char* what;
    std::vector<std::vector<double>> lines;
    double amount, aspect;
    bool preview;
    std::optional<bool> topBlack;
    bool bottomCornersBlack;
  };
  const Case cases[] = {
      // Parallel guides leave only the aspect stretch: twice as wide, half as high, so the top
      // and bottom quarters read outside the photo.
      {"stretch", parallel, 100, 100, false, true, true},
      {"upright tool active", parallel, 100, 100, true, false, false},
      {"one guide", {parallel[0]}, 100, 100, false, false, false},
      {"amount 0", parallel, 0, 100, false, false, false},
      // Lines converging upward: the corrected photo is wider at the top, so the bottom
      // corners of the frame lie outside it.
      {"converging", converging, 100, 0, false, std::nullopt, true},
  };
  for (const Case& c : cases) {
    engine().uprightPreview = c.preview;
    Edit edit = plainEdit();
    edit.uprightLines = c.lines;
    edit.uprightAmount = c.amount;
    edit.uprightAspect = c.aspect;
    const TexturePtr out = develop(*loaded, edit, 32, 24);
    engine().uprightPreview = false;
    if (c.topBlack) {
      EXPECT_EQ(isBlack(out->read(16, 0)), *c.topBlack) << c.what;
    }
    EXPECT_EQ(isBlack(out->read(0, 23)), c.bottomCornersBlack) << c.what;
    EXPECT_EQ(isBlack(out->read(31, 23)), c.bottomCornersBlack) << c.what;
    EXPECT_FALSE(isBlack(out->read(16, 12))) << c.what;
  }
}

TEST(DevelopPassTest, EditCurveActsOnEncodedValues) {
  auto loaded = engine().load(gradientPhoto(32, 24));
  Edit edit = plainEdit();
  const TexturePtr plain = develop(*loaded, edit, 16, 12);
  edit.curve = {{0, 0}, {0.5, 0.5}, {1, 1}};  // the identity through three points
  const TexturePtr identity = develop(*loaded, edit, 16, 12);
  edit.curve = {{0, 0}, {0.5, 0.6}, {1, 1}};
  const TexturePtr lifted = develop(*loaded, edit, 16, 12);
  const std::vector<float> lut = edit.curveLUT(256);
  auto through = [&](float e) {  // linear between the entries' centres, as the sampler reads
    const float x = std::clamp(e * 256 - 0.5f, 0.0f, 255.0f);
    const size_t i = std::min<size_t>(size_t(x), 254);
    return lut[i] + (lut[i + 1] - lut[i]) * (x - float(i));
  };
  for (uint32_t y = 0; y < 12; y += 3) {
    for (uint32_t x = 0; x < 16; x += 3) {
      const float4 e = plain->read(x, y);
      // The table's entries sit at i / 255 and the sampler's texel centres at (i + ½) / 256,
      // so a curve that is the identity through three points is off by at most half a step.
      expectNear3(rig3(identity->read(x, y)), rig3(e), 1.0f / 512, "identity curve");
      expectNear3(rig3(lifted->read(x, y)), {through(e.x), through(e.y), through(e.z)}, 1e-5f);
    }
  }
  // The sRGB middle grey 0.5 goes to 0.6.
  EXPECT_NEAR(through(0.5f), 0.6f, 2e-3f);
}

TEST(DevelopPassTest, OverlaysShowOnScreenOrWhenAskedFor) {
  auto loaded = engine().load(zuntest::flatMosaic(framed(32, 24), {0.04f, 0.2f, 0.05f, 0.2f}));
  // A skin mask that finds no skin, so isolation greys out everything.
  loaded->skinTex =
      engine().device()->makeTexture(TextureDescriptor::texture2D(PixelFormat::r8Unorm, 4, 4));
  Edit edit = plainEdit();
  Layer hidden(Layer::Kind::radial);
  hidden.enabled = false;
  Layer shown(Layer::Kind::radial);
  shown.feather = 0;
  edit.layers = {hidden, shown};
  ColorRange off(200);
  off.enabled = false;
  edit.colorRanges = {off, ColorRange(200)};  // a hue far from the photo's
  const TexturePtr plain = develop(*loaded, edit, 16, 12);
  ASSERT_GT(std::fabs(plain->read(8, 6).x - plain->read(8, 6).y), 0.1f) << "a green photo";
  enum class Shows { nothing, red, grey };
  struct Case {
    const char* what;
    std::function<void(RenderEngine&)> set;
    bool display, overlaysInCG;
    Shows shows;
  };
  auto mask = [](int32_t i) { return [i](RenderEngine& e) { e.showMaskIndex = i; }; };
  auto range = [](int32_t i) { return [i](RenderEngine& e) { e.showColorRange = i; }; };
  auto isolate = [](RenderEngine& e) { e.isolateSkin = true; };
  const Case cases[] = {
      {"layer 1 is the first enabled layer", mask(1), true, false, Shows::red},
      {"mask in images when asked for", mask(1), false, true, Shows::red},
      {"mask never in images otherwise", mask(1), false, false, Shows::nothing},
      {"a disabled layer shows nothing", mask(0), true, false, Shows::nothing},
      {"no layer", mask(-1), true, false, Shows::nothing},
      {"range preview: the photo is outside it", range(1), true, false, Shows::grey},
      {"range preview in images when asked for", range(1), false, true, Shows::grey},
      {"range preview never in images otherwise", range(1), false, false, Shows::nothing},
      {"a disabled range shows nothing", range(0), true, false, Shows::nothing},
      {"skin isolation", isolate, true, false, Shows::grey},
      {"skin isolation never in images otherwise", isolate, false, false, Shows::nothing},
  };
  for (const Case& c : cases) {
    c.set(engine());
    engine().overlaysInCG = c.overlaysInCG;
    const TexturePtr out = develop(*loaded, edit, 16, 12, std::nullopt, c.display);
    engine().showMaskIndex = -1;
    engine().showColorRange = -1;
    engine().isolateSkin = false;
    engine().overlaysInCG = false;
    const float4 centre = out->read(8, 6), corner = out->read(0, 0);
    switch (c.shows) {
      case Shows::red:
        // At most 80 % red over the darkened grey, in linear light.
        EXPECT_GT(srgbDecode(centre.x), 0.8f) << c.what;
        EXPECT_GT(srgbDecode(centre.x), 5 * srgbDecode(centre.y)) << c.what;
        EXPECT_NEAR(corner.x, corner.y, 1e-5f) << c.what << ": grey outside the mask";
        break;
      case Shows::grey:
        EXPECT_NEAR(centre.x, centre.y, 2e-3f) << c.what;
        EXPECT_NEAR(centre.z, centre.y, 2e-3f) << c.what;
        EXPECT_LT(luma(rig3(centre)), luma(rig3(plain->read(8, 6)))) << c.what << ": darker";
        break;
      case Shows::nothing:
        EXPECT_EQ(centre, plain->read(8, 6)) << c.what;
        EXPECT_EQ(corner, plain->read(0, 0)) << c.what;
        break;
    }
  }
}

TEST(DevelopPassTest, NoOutputEncodesNothing) {
  auto loaded = engine().load(gradientPhoto(32, 24));
  auto cb = engine().queue()->commandBuffer();
  engine().encodeDevelop(*cb, *loaded, plainEdit(), nullptr, std::nullopt, false, false);
  engine().encodeDevelop(*cb, *loaded, plainEdit(), engine().dummy3D(), std::nullopt, false, false);
  EXPECT_TRUE(cb->labels().empty());
}

}  // namespace
