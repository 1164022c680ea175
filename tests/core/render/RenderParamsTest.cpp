// What the engine computes on the processor for a develop pass: the parameter block with its
// white balance, matrices, lens correction and look, the automatic lens scale, the colour
// editor's list and the layer list.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>

#include "RenderTestSupport.h"
#include "render/RenderEngine.h"

using namespace ZunCore;
using zuntest::flatMosaic;
using zuntest::framed;

namespace {

// A fresh engine per test, so view flags set by one test never leak into another.
class ParamsFixture : public ::testing::Test {
 protected:
  RenderEngine engine{std::make_shared<Compute::Device>()};

  std::shared_ptr<RenderEngine::Loaded> photo(int flip = 0) {
    auto raw = flatMosaic(framed(64, 48), {0.2f, 0.4f, 0.3f, 0.4f});
    raw->flip = flip;
    return engine.load(raw);
  }
};

// The block's float3x3 is three columns of four floats, the fourth zero.
void expectMatrix(const float* block, const Mat3& m, const char* what) {
  for (int col = 0; col < 3; ++col) {
    for (int row = 0; row < 3; ++row) {
      EXPECT_EQ(block[col * 4 + row], m[row][col]) << what << " row " << row << " col " << col;
    }
    EXPECT_EQ(block[col * 4 + 3], 0.0f) << what << " col " << col;
  }
}

// A profile unlike the camera's own matrix, so a test can tell which one was used.
DCPProfile testProfile(const RawImage& raw) {
  DCPProfile p = DCPProfile::fromLibRaw(raw.camXYZ);
  Mat3 warmer = *p.colorMatrix1;
  for (float& v : warmer[0]) v *= 1.2f;
  p.colorMatrix2 = warmer;
  p.forwardMatrix1 = Mat3::rows({0.70f, 0.15f, 0.10f, 0.30f, 0.65f, 0.05f, 0.0f, 0.05f, 0.78f});
  p.baselineExposureOffset = 0.25f;
  p.toneCurve = {{0, 0}, {0.5f, 0.6f}, {1, 1}};
  p.lookDims = {2, 2, 2};
  p.look.assign(24, 1.0f);
  p.hueSatDims = {2, 2, 2};
  p.hueSat1.assign(24, 1.0f);
  p.lookEncoding = 1;
  p.hueSatEncoding = 1;
  return p;
}

LookProfile smallLook(int64_t primaries, int64_t gamma) {
  LookProfile look;
  look.divisions = 2;
  look.deltas.assign(24, 0.0f);
  look.primaries = primaries;
  look.gamma = gamma;
  return look;
}

Vec3 expectedMultipliers(const DCPProfile& profile, float kelvin, float tint) {
  const Vec3 n = profile.cameraNeutral(kelvin, tint);
  return {1 / std::max(n[0], 0.0001f), 1 / std::max(n[1], 0.0001f), 1 / std::max(n[2], 0.0001f)};
}

// --- White balance ---

TEST_F(ParamsFixture, WhiteBalanceIsAsShotUnlessTemperatureOrTintMoves) {
  for (bool withProfile : {false, true}) {
    SCOPED_TRACE(withProfile ? "profile" : "camera matrix");
    auto loaded = photo();
    const DCPProfile profile =
        withProfile ? testProfile(*loaded->raw) : DCPProfile::fromLibRaw(loaded->raw->camXYZ);
    if (withProfile) engine.setProfile(*loaded, profile, true);

    const DevParams asShot = engine.params(*loaded, Edit());
    EXPECT_EQ(engine.whiteBalance(*loaded, Edit()), loaded->wbAsShot);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(asShot.wb[i], loaded->wbAsShot[i]);
    EXPECT_EQ(asShot.wb[3], 1.0f);

    // Temperature 0 keeps the as-shot temperature; the tint is an offset on the as-shot tint.
    struct Case {
      double temperature, tint;
      float kelvin, tintUsed;
    };
    const Case cases[] = {
        {0, 10, loaded->asShotKelvin, loaded->asShotTint + 10},
        {4000, 0, 4000, loaded->asShotTint},
        {6500, -20, 6500, loaded->asShotTint - 20},
    };
    for (const Case& c : cases) {
      Edit edit;
      edit.temperature = c.temperature;
      edit.tint = c.tint;
      const Vec3 expected = expectedMultipliers(profile, c.kelvin, c.tintUsed);
      EXPECT_EQ(engine.whiteBalance(*loaded, edit), expected) << c.temperature << " " << c.tint;
      const DevParams p = engine.params(*loaded, edit);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(p.wb[i], expected[i]);
      EXPECT_EQ(p.wb[3], 1.0f);
    }

    // Asking for the as-shot temperature by value lands (nearly) on the as-shot balance.
    Edit same;
    same.temperature = loaded->asShotKelvin;
    const Vec3 wb = engine.whiteBalance(*loaded, same);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(wb[i], loaded->wbAsShot[i], 0.01 * wb[i]);
  }
}

TEST_F(ParamsFixture, ANeutralWithoutAComponentGetsTheFloorMultiplier) {
  auto loaded = photo();
  DCPProfile p = DCPProfile::fromLibRaw(loaded->raw->camXYZ);
  (*p.colorMatrix1)[0] = {0, 0, 0};                         // no red response
  for (float& v : (*p.colorMatrix1)[2]) v = -std::fabs(v);  // negative blue
  p.colorMatrix2 = p.colorMatrix1;
  engine.setProfile(*loaded, p, false);
  Edit edit;
  edit.temperature = 5000;
  const Vec3 wb = engine.whiteBalance(*loaded, edit);
  EXPECT_EQ(wb[0], 1.0f / 0.0001f);
  EXPECT_EQ(wb[2], 1.0f / 0.0001f);
  EXPECT_EQ(wb[1], 1.0f);
}

// --- The parameter block ---

TEST_F(ParamsFixture, WithoutAProfileTheCameraMatrixGoesStraightToSRGB) {
  auto loaded = photo();
  engine.setLook(*loaded, smallLook(2, 0));
  ASSERT_TRUE(loaded->lookRGBTex);
  // Flags that belong to the pass's encoding, not to params.
  engine.lookOrderRGBFast = true;
  engine.lookBeforeCurve = true;
  engine.showMaskIndex = 0;
  engine.shadowPedestal = 0.01f;
  Edit edit;
  edit.exposure = 0.7;
  edit.dehaze = 40;
  edit.rotation = 3;
  edit.uprightLines = {{0.1, 0.1, 0.12, 0.9}, {0.9, 0.1, 0.88, 0.9}};
  edit.layers.push_back(Layer(Layer::Kind::radial));

  const DevParams p = engine.params(*loaded, edit);
  expectMatrix(p.m, loaded->camToRGB, "m");
  expectMatrix(p.outM, Mat3::identity(), "outM");
  EXPECT_EQ(p.exposure, 0.7f) << "no baseline without a profile";
  EXPECT_EQ(p.hasTone + p.hasLook + p.hasHueSat + p.lookEnc + p.hueSatEnc, 0);
  EXPECT_EQ(p.hasLookRGB, 0) << "a look needs a camera profile";
  EXPECT_EQ(p.lookGamma, 3);
  EXPECT_EQ(p.lookAmount, 1.0f);
  expectMatrix(p.toAdobe, Mat3::identity(), "toAdobe");
  expectMatrix(p.fromAdobe, Mat3::identity(), "fromAdobe");

  // What encodeDevelop fills keeps its defaults here.
  const DevParams d;
  EXPECT_EQ(p.rotation, 0.0f);
  EXPECT_EQ(p.aspect, 1.5f);
  EXPECT_EQ(p.dehaze, 0.0f);
  EXPECT_EQ(p.airA, 0.0f);
  EXPECT_EQ(p.layerCount, 0);
  EXPECT_EQ(p.showMask, -1);
  EXPECT_EQ(std::memcmp(p.hinv, d.hinv, sizeof d.hinv), 0);
  EXPECT_EQ(p.uprightOn, 0);
  EXPECT_EQ(p.lookOrder, 0);
  EXPECT_EQ(p.pedestal, 0.0f);
  EXPECT_EQ(p.lookBefore, 0);
  EXPECT_EQ(p.uvOrigin[0] + p.uvOrigin[1], 0.0f);
  EXPECT_EQ(p.uvScale[0] * p.uvScale[1], 1.0f);

  // The alignment gaps a GPU would skip stay zero.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&p);
  const std::pair<size_t, size_t> gaps[] = {{208, 224}, {276, 288}, {376, 384}, {504, 512},
                                            {564, 592}, {596, 624}, {628, 656}, {660, 688}};
  for (const auto& [from, to] : gaps) {
    for (size_t i = from; i < to; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
  }
}

TEST_F(ParamsFixture, WithAProfileTheWorkingSpaceIsProPhotoWithBaselineAndTables) {
  auto loaded = photo();
  const DCPProfile profile = testProfile(*loaded->raw);
  Edit edit;
  edit.exposure = 0.5;
  edit.temperature = 4500;
  Mat3 forwardM, colourM;
  for (bool useForward : {true, false}) {
    engine.setProfile(*loaded, profile, useForward);
    const DevParams p = engine.params(*loaded, edit);
    const Vec3 wb = engine.whiteBalance(*loaded, edit);
    const Mat3 expected = profile.cameraToProPhoto({1 / wb[0], 1 / wb[1], 1 / wb[2]}, useForward);
    expectMatrix(p.m, expected, useForward ? "forward" : "colour");
    (useForward ? forwardM : colourM) = expected;
    expectMatrix(p.outM, DCPProfile::proPhotoToSRGB(), "outM");
    // The profile's offset plus the body's baseline (an EOS 30D: 0.45).
    EXPECT_FLOAT_EQ(p.exposure, 0.5f + 0.25f + 0.45f);
    EXPECT_EQ(p.hasTone, 1);
    EXPECT_EQ(p.hasLook, 1);
    EXPECT_EQ(p.hasHueSat, 1);
    EXPECT_EQ(p.lookEnc, 1);
    EXPECT_EQ(p.hueSatEnc, 1);
  }
  EXPECT_NE(forwardM, colourM) << "the forward flag must reach the matrix";
}

TEST_F(ParamsFixture, SlidersReachTheKernelInHundredthsAndSkinFollowsTheEngine) {
  struct Slider {
    double Edit::*edit;
    float DevParams::*block;
    const char* name;
  };
  const Slider sliders[] = {
      {&Edit::contrast, &DevParams::contrast, "contrast"},
      {&Edit::highlights, &DevParams::highlights, "highlights"},
      {&Edit::shadows, &DevParams::shadows, "shadows"},
      {&Edit::whites, &DevParams::whites, "whites"},
      {&Edit::blacks, &DevParams::blacks, "blacks"},
      {&Edit::saturation, &DevParams::saturation, "saturation"},
      {&Edit::vibrance, &DevParams::vibrance, "vibrance"},
      {&Edit::clarity, &DevParams::clarity, "clarity"},
      {&Edit::texture, &DevParams::texture, "texture"},
      {&Edit::skinAmount, &DevParams::skinAmount, "skinAmount"},
      {&Edit::skinUniformity, &DevParams::skinUniformity, "skinUniformity"},
      {&Edit::skinChroma, &DevParams::skinChroma, "skinChroma"},
  };
  auto loaded = photo();
  Edit edit;
  double value = -83;
  for (const Slider& s : sliders) {
    edit.*s.edit = value;
    value += 13;
  }
  edit.exposure = 1.5;
  edit.skinTarget = 70;
  engine.skinMeanHue = 40;
  engine.isolateSkin = true;

  DevParams p = engine.params(*loaded, edit);
  for (const Slider& s : sliders) EXPECT_EQ(p.*s.block, float(edit.*s.edit / 100)) << s.name;
  EXPECT_EQ(p.exposure, 1.5f) << "exposure is in stops";
  EXPECT_EQ(p.skinHueDelta, 30.0f);
  EXPECT_EQ(p.skinMeanHue, 40.0f);
  EXPECT_EQ(p.isolate, 1);
  EXPECT_EQ(p.hasSkin, 0);
  loaded->skinTex = engine.dummySkin();
  EXPECT_EQ(engine.params(*loaded, edit).hasSkin, 1);
}

TEST_F(ParamsFixture, CurveFlagIsOffOnlyForTheExactIdentityList) {
  const std::pair<std::vector<std::vector<double>>, int> cases[] = {
      {{{0, 0}, {1, 1}}, 0},
      {{{0, 0}, {0.5, 0.5}, {1, 1}}, 1},
      {{{0, 0}, {1, 0.9}}, 1},
      {{{0, 0.1}, {1, 1}}, 1},
  };
  auto loaded = photo();
  for (const auto& [curve, flag] : cases) {
    Edit edit;
    edit.curve = curve;
    EXPECT_EQ(engine.params(*loaded, edit).hasCurve, flag) << curve.size() << " points";
    // The flag and the texture the pass binds agree.
    EXPECT_EQ(bool(engine.curveTexture(edit, *loaded)), flag == 1);
  }
}

TEST_F(ParamsFixture, OrientationIsTheMosaicsTurnedByTheQuarterTurns) {
  struct Case {
    int flip;
    int64_t turns;
    int32_t orientation;
  };
  const Case cases[] = {{0, 0, 1}, {6, 0, 6}, {6, 1, 3}, {3, 1, 8}, {5, 2, 6}, {0, -1, 8}};
  for (const Case& c : cases) {
    auto loaded = photo(c.flip);
    loaded->turns = c.turns;
    EXPECT_EQ(engine.params(*loaded, Edit()).orientation, c.orientation)
        << "flip " << c.flip << " turns " << c.turns;
  }
}

// --- Lens correction in the block ---

LCPProfile::Sub testLens() {
  LCPProfile::Sub s;
  s.fx = 0.9f;
  s.fy = 0;  // absent: takes fx
  s.cx = 0.52f;
  s.cy = 0.47f;
  s.k1 = -0.08f;
  s.k2 = 0.02f;
  s.k3 = -0.001f;
  s.v1 = -0.3f;
  s.v2 = 0.1f;
  s.v3 = -0.02f;
  s.caR = {0.001f, 0.0f, 0.0f, 1.0f};
  s.caB = {-0.001f, 0.0f, 0.0f, 1.0f};
  s.hasDistortion = s.hasVignette = s.hasCA = true;
  return s;
}

TEST_F(ParamsFixture, LensFieldsStayOffWithoutAnEntryOrWhenDisabled) {
  for (bool withEntry : {false, true}) {
    auto loaded = photo();
    if (withEntry) loaded->lens = testLens();
    Edit edit;
    edit.lensEnabled = !withEntry;  // no entry while enabled; an entry while disabled
    const DevParams p = engine.params(*loaded, edit);
    const DevParams d;
    EXPECT_EQ(std::memcmp(&p.lensOn, &d.lensOn,
                          offsetof(DevParams, hasLookRGB) - offsetof(DevParams, lensOn)),
              0)
        << (withEntry ? "disabled" : "no entry");
    EXPECT_EQ(p.padL, 0.0f);
  }
}

TEST_F(ParamsFixture, ALensEntryFillsTheBlock) {
  auto loaded = photo();
  loaded->lens = testLens();
  loaded->lensName = "EF24-70mm f/2.8L II USM";
  Edit edit;
  edit.lensVignette = 80;
  const DevParams p = engine.params(*loaded, edit);
  EXPECT_EQ(p.lensOn, 1);
  EXPECT_EQ(p.caOn, 1);
  EXPECT_EQ(p.distAmt, 1.0f) << "automatic distortion is 100 %";
  EXPECT_EQ(p.vigAmt, 0.8f);
  EXPECT_EQ(p.gainLimit, 3.0f) << "automatic limit at ISO 100";
  EXPECT_EQ(p.fx, 0.9f);
  EXPECT_EQ(p.fy, 0.9f);
  EXPECT_EQ(p.cx, 0.52f);
  EXPECT_EQ(p.cy, 0.47f);
  EXPECT_EQ(std::vector<float>(p.k, p.k + 4), (std::vector<float>{-0.08f, 0.02f, -0.001f, 0}));
  EXPECT_EQ(std::vector<float>(p.vig, p.vig + 4), (std::vector<float>{-0.3f, 0.1f, -0.02f, 0}));
  EXPECT_EQ(std::vector<float>(p.caR, p.caR + 4), (std::vector<float>{0.001f, 0, 0, 1}));
  EXPECT_EQ(std::vector<float>(p.caB, p.caB + 4), (std::vector<float>{-0.001f, 0, 0, 1}));
  EXPECT_EQ(p.sensorW, 64.0f);
  EXPECT_EQ(p.sensorH, 48.0f);
  EXPECT_EQ(p.padL, RenderEngine::lensAutoScale(p));
  EXPECT_GE(p.padL, 0.7f);

  // What each switch of the entry and the settings turns off.
  struct Case {
    const char* name;
    std::function<void(LCPProfile::Sub&, Edit&, RenderEngine::Loaded&)> change;
    std::function<void(const DevParams&)> check;
  };
  const Case cases[] = {
      {"no distortion data", [](auto& s, auto&, auto&) { s.hasDistortion = false; },
       [](const DevParams& q) { EXPECT_EQ(q.distAmt, 0.0f); }},
      {"no vignette data", [](auto& s, auto&, auto&) { s.hasVignette = false; },
       [](const DevParams& q) { EXPECT_EQ(q.vigAmt, 0.0f); }},
      {"no CA data", [](auto& s, auto&, auto&) { s.hasCA = false; },
       [](const DevParams& q) { EXPECT_EQ(q.caOn, 0); }},
      {"CA switched off", [](auto&, Edit& e, auto&) { e.lensCA = false; },
       [](const DevParams& q) { EXPECT_EQ(q.caOn, 0); }},
      {"no focal length", [](auto& s, auto&, auto&) { s.fx = 0; },
       [](const DevParams& q) {
         EXPECT_EQ(q.fx, 1.0f);
         EXPECT_EQ(q.fy, 1.0f);
       }},
      {"own fy", [](auto& s, auto&, auto&) { s.fy = 0.95f; },
       [](const DevParams& q) { EXPECT_EQ(q.fy, 0.95f); }},
      {"stored amounts",
       [](auto&, Edit& e, auto&) {
         e.lensDistortion = 50;
         e.lensGainLimit = 1.5;
       },
       [](const DevParams& q) {
         EXPECT_EQ(q.distAmt, 0.5f);
         EXPECT_EQ(q.gainLimit, 1.5f);
       }},
      {"sigma 35 at ISO 3200",
       [](auto&, auto&, RenderEngine::Loaded& l) {
         l.lensName = "SIGMA 35mm F1.4 DG HSM | A";
         l.iso = 3200;
       },
       [](const DevParams& q) {
         EXPECT_EQ(q.distAmt, 0.0f);
         EXPECT_EQ(q.gainLimit, 2.0f);
       }},
  };
  for (const Case& c : cases) {
    auto l = photo();
    LCPProfile::Sub sub = testLens();
    Edit e;
    c.change(sub, e, *l);
    l->lens = sub;
    SCOPED_TRACE(c.name);
    c.check(engine.params(*l, e));
  }
}

TEST(LensDefaultsTest, AutomaticValuesFollowLensAndISO) {
  struct Case {
    const char* lens;
    int64_t iso;
    double distortion, gainLimit;  // stored values, negative: automatic
    double expectedDistortion, expectedGain;
  };
  const Case cases[] = {
      {"Sigma 35mm F1.4 DG HSM", 3200, -1, -1, 0, 2},
      {"sigma 35mm f1.4", 3199, -1, -1, 100, 2},
      {"SIGMA 35MM", 6400, -1, -1, 0, 1},
      {"EF50mm f/1.8", 12800, -1, -1, 100, 1},
      {"Sigma 50mm", 3200, -1, -1, 100, 2},
      {"", 1599, -1, -1, 100, 3},
      {"", 1600, -1, -1, 100, 2},
      {"", 6399, -1, -1, 100, 2},
      {"Sigma 35mm", 6400, 40, 2.5, 40, 2.5},  // stored values win, 0 included
      {"", 100, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Edit edit;
    edit.lensDistortion = c.distortion;
    edit.lensGainLimit = c.gainLimit;
    const auto [d, g] = RenderEngine::lensDefaults(edit, c.lens, c.iso);
    EXPECT_EQ(d, c.expectedDistortion) << c.lens << " ISO " << c.iso;
    EXPECT_EQ(g, c.expectedGain) << c.lens << " ISO " << c.iso;
  }
}

TEST(CameraBaselineTest, TheFirstContainedNameDecides) {
  const std::pair<const char*, float> cases[] = {
      {"Canon EOS R5 Mark II", 0.4f},  // before the shorter "eos r5"
      {"canon eos r5m2", 0.4f},
      {"Canon EOS R6 Mark II", 0.5f},
      {"EOS R6M2", 0.5f},
      {"Canon EOS R5", 0.5f},
      {"Canon EOS 5D Mark IV", 0.5f},
      {"Canon EOS 5D Mark III", 0.45f},
      {"Canon EOS R6", 0.45f},
      {"EOS 30D", 0.45f},
      {"", 0.45f},
  };
  for (const auto& [model, ev] : cases) EXPECT_EQ(RenderEngine::cameraBaseline(model), ev) << model;
}

// --- The automatic lens scale ---

// A lens block on a square sensor centred on the optical axis, focal length one sensor side.
DevParams squareLens() {
  DevParams p;
  p.lensOn = 1;
  p.distAmt = 1;
  p.sensorW = p.sensorH = 1000;
  return p;
}

// The root in [0, 1] of an increasing function, to double precision.
double root(const std::function<double(double)>& f) {
  double lo = 0, hi = 1;
  for (int i = 0; i < 60; ++i) (f((lo + hi) / 2) > 0 ? hi : lo) = (lo + hi) / 2;
  return lo;
}

TEST(LensAutoScaleTest, FramesThatStayOnTheSensorKeepScaleOne) {
  DevParams none = squareLens();
  DevParams barrel = squareLens();  // pulls the border inwards
  barrel.k[0] = -0.2f;
  DevParams amountZero = squareLens();  // a strong lens at 0 % does nothing
  amountZero.k[0] = 5;
  amountZero.distAmt = 0;
  DevParams caOff = squareLens();  // CA data without CA correction is not read
  caOff.caR[0] = 0.5f;
  DevParams wide = squareLens();  // a 6000 × 4000 sensor, off-centre axis, no distortion
  wide.sensorW = 6000;
  wide.sensorH = 4000;
  wide.cx = 0.53f;
  wide.cy = 0.46f;
  wide.fx = wide.fy = 0.8f;
  for (const DevParams& p : {none, barrel, amountZero, caOff, wide}) {
    EXPECT_EQ(RenderEngine::lensAutoScale(p), 1.0f);
  }
}

TEST(LensAutoScaleTest, TheLargestScaleWhoseCornersStayInside) {
  // At the corner (1, 1): xn = yn = s / 2, r² = s² / 2, and the source x is
  // 0.5 + s / 2 · f; it stays inside while s · f ≤ 1.
  DevParams pincushion = squareLens();
  pincushion.k[0] = 0.5f;
  const double s1 = root([](double s) { return s * (1 + 0.5 * s * s / 2) - 1; });
  // The red channel magnified by its own polynomial, with no distortion at all.
  DevParams ca = squareLens();
  ca.distAmt = 0;
  ca.caOn = 1;
  ca.caR[0] = 0.4f;
  ca.caR[3] = 1;
  const double s2 = root([](double s) { return s * (1 + 0.4 * s * s / 2) - 1; });
  for (const auto& [p, expected] : {std::pair{pincushion, s1}, std::pair{ca, s2}}) {
    const float scale = RenderEngine::lensAutoScale(p);
    // Sixteen halvings of 0.3 leave an interval under 5e-6; the answer is its inside end.
    EXPECT_LE(scale, expected + 1e-6);
    EXPECT_GT(scale, expected - 1e-5);
    EXPECT_GT(scale, 0.7f);
    EXPECT_LT(scale, 1.0f);
  }
}

TEST(LensAutoScaleTest, NeverBelowSevenTenths) {
  DevParams strong = squareLens();
  strong.k[0] = 100;
  DevParams broken = squareLens();  // a damaged entry reads nothing inside
  broken.k[0] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(RenderEngine::lensAutoScale(strong), 0.7f);
  EXPECT_EQ(RenderEngine::lensAutoScale(broken), 0.7f);
}

// --- The creative look ---

TEST_F(ParamsFixture, TheLookTakesItsTransferAndPrimariesFromTheOverridesOrTheFile) {
  const Mat3 identity = Mat3::identity();
  struct Case {
    std::optional<int32_t> gammaOverride, primariesOverride;
    int64_t filePrimaries, fileGamma;
    int32_t lookGamma;
    Mat3 toAdobe, fromAdobe;
  };
  const Mat3& srgb = DCPProfile::proPhotoToSRGB();
  const Mat3& adobe = LookProfile::proPhotoToAdobe();
  const Mat3& adobeBack = LookProfile::adobeToProPhoto();
  const Case cases[] = {
      // The engine's defaults: sRGB primaries through the sRGB curve, whatever the file says.
      {1, 0, 2, 0, 1, srgb, srgb.inverse()},
      {std::nullopt, std::nullopt, 1, 2, 2, adobe, adobeBack},
      {std::nullopt, std::nullopt, 2, 0, 0, identity, identity},
      {std::nullopt, std::nullopt, 0, 3, 3, srgb, srgb.inverse()},
      {std::nullopt, std::nullopt, 7, 9, 3, adobe, adobeBack},  // unknown codes: Adobe, 2.2
      {5, 2, 0, 1, 5, identity, identity},
  };
  for (const Case& c : cases) {
    auto loaded = photo();
    engine.setProfile(*loaded, testProfile(*loaded->raw), true);
    engine.setLook(*loaded, smallLook(c.filePrimaries, c.fileGamma));
    engine.lookGammaOverride.store(c.gammaOverride);
    engine.lookPrimariesOverride.store(c.primariesOverride);
    Edit edit;
    edit.lookAmount = 65;
    const DevParams p = engine.params(*loaded, edit);
    SCOPED_TRACE(::testing::Message()
                 << "file primaries " << c.filePrimaries << " gamma " << c.fileGamma);
    EXPECT_EQ(p.hasLookRGB, 1);
    EXPECT_EQ(p.lookGamma, c.lookGamma);
    EXPECT_EQ(p.lookAmount, 0.65f);
    expectMatrix(p.toAdobe, c.toAdobe, "toAdobe");
    expectMatrix(p.fromAdobe, c.fromAdobe, "fromAdobe");
  }
}

// --- Colour parameters ---

TEST_F(ParamsFixture, ColourParametersOfAnUneditedPhotoAreEmpty) {
  engine.showColorRange = 0;
  const ColorParams cp = engine.colorParams(Edit(), true);
  for (int i = 0; i < 22; ++i) {
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(cp.v[i][j], i == 0 && j == 2 ? -1.0f : 0.0f) << i << "," << j;
    }
  }
}

TEST_F(ParamsFixture, WheelsAreOffsetsInTheirHueDirection) {
  Edit edit;
  edit.gradeShadows = {90, 50, 20};
  edit.gradeMids = {200, -40, 0};
  edit.gradeHighs = {30, 0, 0};
  edit.gradeGlobal = {270, 100, -30};
  edit.gradeBalance = -25;
  const ColorParams cp = engine.colorParams(edit, false);
  auto wheel = [](const Grade& g, double scale) {
    const float h = float(g.hue * std::numbers::pi / 180);
    const float a = float(scale * g.amount / 100);
    return std::array<float, 4>{a * std::cos(h), a * std::sin(h), float(0.1 * g.lum / 100), 0};
  };
  const std::array<float, 4> expected[] = {
      wheel(edit.gradeShadows, 0.08), wheel(edit.gradeMids, 0.08), wheel(edit.gradeHighs, 0.08),
      wheel(edit.gradeGlobal, 0.06)};
  for (int w = 0; w < 4; ++w) {
    for (int j = 0; j < 4; ++j) EXPECT_EQ(cp.v[1 + w][j], expected[w][j]) << w << "," << j;
  }
  EXPECT_NEAR(cp.v[1][1], 0.04f, 1e-7f);  // 0.08 · 50 % towards 90°
  EXPECT_NEAR(cp.v[4][1], -0.06f, 1e-7f);
  EXPECT_EQ(cp.v[0][3], -0.25f);
  EXPECT_EQ(cp.v[5][0], 1.0f);

  // Hues alone move nothing, and switch nothing on.
  Edit huesOnly;
  huesOnly.gradeShadows.hue = 10;
  huesOnly.gradeMids.hue = 100;
  huesOnly.gradeHighs.hue = 200;
  huesOnly.gradeGlobal.hue = 300;
  const ColorParams none = engine.colorParams(huesOnly, false);
  for (int i = 1; i <= 5; ++i) {
    for (int j = 0; j < 4; ++j) EXPECT_EQ(none.v[i][j], 0.0f) << i << "," << j;
  }
  // A wheel with only a lightness change counts.
  Edit lumOnly;
  lumOnly.gradeHighs.lum = 10;
  EXPECT_EQ(engine.colorParams(lumOnly, false).v[5][0], 1.0f);
}

TEST_F(ParamsFixture, AtMostEightEnabledRangesWithTheirFloors) {
  Edit edit;
  for (int i = 0; i < 11; ++i) {
    ColorRange r(i * 30.0);
    r.dHue = i;
    r.sat = 10 * i;
    r.lum = -5 * i;
    r.uniformity = 3 * i;
    edit.colorRanges.push_back(r);
  }
  edit.colorRanges[3].enabled = false;
  edit.colorRanges[1].width = 0;
  edit.colorRanges[1].soft = 0;
  edit.colorRanges[1].chromaMin = 0;
  const ColorParams cp = engine.colorParams(edit, false);
  EXPECT_EQ(cp.v[0][0], 8.0f);
  const int passed[] = {0, 1, 2, 4, 5, 6, 7, 8};  // ten enabled, the first eight go
  for (int n = 0; n < 8; ++n) {
    const ColorRange& r = edit.colorRanges[size_t(passed[n])];
    SCOPED_TRACE(n);
    EXPECT_EQ(cp.v[6 + 2 * n][0], float(r.hue));
    EXPECT_EQ(cp.v[6 + 2 * n][1], n == 1 ? 1.0f : 20.0f);
    EXPECT_EQ(cp.v[6 + 2 * n][2], n == 1 ? 0.5f : 15.0f);
    EXPECT_EQ(cp.v[6 + 2 * n][3], n == 1 ? 0.002f : 0.02f);
    EXPECT_EQ(cp.v[7 + 2 * n][0], float(r.dHue));
    EXPECT_EQ(cp.v[7 + 2 * n][1], float(r.sat / 100));
    EXPECT_EQ(cp.v[7 + 2 * n][2], float(r.lum / 100));
    EXPECT_EQ(cp.v[7 + 2 * n][3], float(r.uniformity / 100));
  }
}

TEST_F(ParamsFixture, ThePreviewedRangeCountsEnabledRangesOnlyAndNeedsOverlays) {
  Edit edit;
  for (bool enabled : {true, false, true, true}) {
    ColorRange r(10);
    r.enabled = enabled;
    edit.colorRanges.push_back(r);
  }
  struct Case {
    int32_t index;
    bool overlays;
    float s;
  };
  const Case cases[] = {{0, true, 0},  {2, true, 1},   {3, true, 2},  {1, true, -1},
                        {4, true, -1}, {-1, true, -1}, {2, false, -1}};
  for (const Case& c : cases) {
    engine.showColorRange = c.index;
    const ColorParams cp = engine.colorParams(edit, c.overlays);
    EXPECT_EQ(cp.v[0][2], c.s) << c.index << (c.overlays ? " overlays" : "");
    EXPECT_EQ(cp.v[0][0], 3.0f);
  }
}

// --- The layer list ---

TEST_F(ParamsFixture, AnEntryCarriesTheLayersFieldsInKernelUnits) {
  auto loaded = photo();
  Layer l(Layer::Kind::luminance);
  l.invert = true;
  l.opacity = 60;
  l.feather = 30;
  l.cx = 0.4, l.cy = 0.6, l.rx = 0.2, l.ry = 0.1;
  l.x0 = 0.1, l.y0 = 0.2, l.x1 = 0.3, l.y1 = 0.9;
  l.lumLo = 0.2, l.lumHi = 0.7, l.lumSoft = 0.1;
  l.hue = 120, l.hueWidth = 25, l.hueSoft = 12;
  l.exposure = 1.5;
  l.contrast = 10, l.highlights = -20, l.shadows = 30, l.whites = -40, l.blacks = 50;
  l.temperature = -60, l.tint = 70, l.saturation = -80, l.clarity = 90, l.dehaze = -35;
  Edit edit;
  edit.layers = {l};
  const std::vector<LayerParams> list = engine.layerParams(*loaded, edit);
  ASSERT_EQ(list.size(), 1u);
  const LayerParams& e = list[0];
  EXPECT_EQ(e.kind, 4);
  EXPECT_EQ(e.invert, 1);
  EXPECT_EQ(e.slice, -1);
  EXPECT_EQ(e.pad0, 0);
  EXPECT_EQ(e.opacity, 0.6f);
  EXPECT_EQ(e.feather, 0.3f);
  const float geometry[] = {e.cx, e.cy,    e.rx,    e.ry,      e.x0,  e.y0,       e.x1,
                            e.y1, e.lumLo, e.lumHi, e.lumSoft, e.hue, e.hueWidth, e.hueSoft};
  const float expectedGeometry[] = {0.4f, 0.6f, 0.2f, 0.1f, 0.1f, 0.2f, 0.3f,
                                    0.9f, 0.2f, 0.7f, 0.1f, 120,  25,   12};
  for (int i = 0; i < 14; ++i) EXPECT_EQ(geometry[i], expectedGeometry[i]) << "field " << i;
  EXPECT_EQ(e.exposure, 1.5f) << "stops, not hundredths";
  const float sliders[] = {e.contrast,    e.highlights, e.shadows,    e.whites,  e.blacks,
                           e.temperature, e.tint,       e.saturation, e.clarity, e.padH};
  const float expectedSliders[] = {0.1f,  -0.2f, 0.3f,  -0.4f, 0.5f,
                                   -0.6f, 0.7f,  -0.8f, 0.9f,  -0.35f};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(sliders[i], expectedSliders[i]) << "slider " << i;

  // Every kind by its position, and the floors of sizes that would divide by zero.
  Layer zero(Layer::Kind::radial);
  zero.rx = zero.ry = zero.lumSoft = zero.hueWidth = zero.hueSoft = 0;
  edit.layers = {zero};
  const LayerParams z = engine.layerParams(*loaded, edit)[0];
  EXPECT_EQ(z.rx, 0.005f);
  EXPECT_EQ(z.ry, 0.005f);
  EXPECT_EQ(z.lumSoft, 0.005f);
  EXPECT_EQ(z.hueWidth, 1.0f);
  EXPECT_EQ(z.hueSoft, 0.5f);
  edit.layers.clear();
  for (Layer::Kind k : Layer::allKinds) edit.layers.push_back(Layer(k));
  const std::vector<LayerParams> kinds = engine.layerParams(*loaded, edit);
  ASSERT_EQ(kinds.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(kinds[size_t(i)].kind, i);
}

TEST_F(ParamsFixture, EnabledLayersComeEachFollowedByItsEnabledParts) {
  auto loaded = photo();
  auto marked = [](double cx, Layer::MaskOp op = Layer::MaskOp::add, bool enabled = true) {
    Layer l(Layer::Kind::radial);
    l.cx = cx;
    l.op = op;
    l.enabled = enabled;
    return l;
  };
  Layer first = marked(0.1);
  first.parts = {marked(0.11, Layer::MaskOp::add), marked(0.12, Layer::MaskOp::subtract, false),
                 marked(0.13, Layer::MaskOp::intersect), marked(0.14, Layer::MaskOp::subtract)};
  first.op = Layer::MaskOp::intersect;  // a layer's own op is not read
  Layer off = marked(0.2, Layer::MaskOp::add, false);
  off.parts = {marked(0.21)};
  Layer third = marked(0.3);
  Edit edit;
  edit.layers = {first, off, third};

  const std::vector<LayerParams> list = engine.layerParams(*loaded, edit);
  const std::vector<std::pair<float, int32_t>> expected = {
      {0.1f, 0}, {0.11f, 1}, {0.13f, 3}, {0.14f, 2}, {0.3f, 0}};
  ASSERT_EQ(list.size(), expected.size());
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].cx, expected[i].first) << i;
    EXPECT_EQ(list[i].pad0, expected[i].second) << i;
  }
  EXPECT_TRUE(engine.layerParams(*loaded, Edit()).empty());
}

TEST_F(ParamsFixture, TextureMasksFindTheirSliceByKeyAtTheTimeOfThePass) {
  auto loaded = photo();
  Layer personOne(Layer::Kind::persons);
  personOne.person = 1;
  Layer personZero(Layer::Kind::persons);
  personZero.person = 0;  // still being computed: no slice yet
  Layer brush(Layer::Kind::brush);
  Layer radial(Layer::Kind::radial);
  Layer subjectPart(Layer::Kind::subject);
  radial.parts = {subjectPart};
  Edit edit;
  edit.layers = {personOne,
                 personZero,
                 brush,
                 radial,
                 Layer(Layer::Kind::skin),
                 Layer(Layer::Kind::luminance),
                 Layer(Layer::Kind::color)};
  // A key that happens to share a geometric kind's name gives that kind no slice.
  loaded->layerMasks = {{"persons:1", 2}, {"subject", 0}, {"brush:" + brush.id.text(), 3},
                        {"skin", 1},      {"radial", 4},  {"luminance", 5},
                        {"color", 6}};
  std::vector<int32_t> slices;
  for (const LayerParams& e : engine.layerParams(*loaded, edit)) slices.push_back(e.slice);
  EXPECT_EQ(slices, (std::vector<int32_t>{2, -1, 3, -1, 0, 1, -1, -1}));

  loaded->layerMasks["persons:0"] = 7;
  EXPECT_EQ(engine.layerParams(*loaded, edit)[1].slice, 7);
}

TEST_F(ParamsFixture, TheListIsCutAtThirtyTwoEntriesEvenWithinALayer) {
  auto loaded = photo();
  Edit edit;
  for (int i = 0; i < 11; ++i) {
    Layer l(Layer::Kind::radial);
    l.cx = i;
    for (int j = 1; j <= 2; ++j) {
      Layer part(Layer::Kind::linear);
      part.cx = i + j / 10.0;
      l.parts.push_back(part);
    }
    edit.layers.push_back(l);
  }
  const std::vector<LayerParams> list = engine.layerParams(*loaded, edit);  // 33 wanted
  ASSERT_EQ(list.size(), 32u);
  EXPECT_EQ(list[30].cx, 10.0f);
  EXPECT_EQ(list[30].pad0, 0);
  EXPECT_EQ(list[31].cx, 10.1f);
  EXPECT_EQ(list[31].pad0, 1);
}

}  // namespace
