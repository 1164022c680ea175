// Loading a photo: the half-size camera image, the camera's colour data, the blurred
// luminance images, the airlight, the profile, look and curve textures, and reload.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>

#include "RenderTestSupport.h"
#include "render/RenderEngine.h"

using namespace ZunCore;
using Compute::float4;
using zuntest::flatMosaic;
using zuntest::framed;
using zuntest::mosaic;
using zuntest::MosaicShape;

namespace {

RenderEngine& engine() {
  return RenderEngine::shared();
}

// Half precision keeps about three decimal digits.
void expectNear(float4 a, float4 b, float tolerance = 1e-3f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
  EXPECT_NEAR(a.w, b.w, tolerance);
}

// --- The camera image ---

TEST(LoadTest, SuperpixelBinsEachBlockWithItsOwnLevels) {
  // Odd margins, odd active size, each colour with its own black level; the margins and the
  // dropped last column and row hold values that would show if they were read.
  MosaicShape s = framed(7, 5, 3, 1, 2);
  s.black = {100, 200, 400, 300};
  s.white = 4100;
  auto raw = mosaic(s, [&](int c, int64_t x, int64_t y) -> uint16_t {
    if (x == s.left + 6 || y == s.top + 4) return 60000;
    switch (c) {
      case 0:
        return zuntest::sampleFor(s, 0, 0.25f);
      case 1:
        return zuntest::sampleFor(s, 1, 0.5f);
      case 3:
        return zuntest::sampleFor(s, 3, 0.75f);
      default:
        return 300;  // below blue's black level
    }
  });
  auto loaded = engine().load(raw);
  ASSERT_EQ(loaded->width(), 3);
  ASSERT_EQ(loaded->height(), 2);
  const float blue = (300.0f - 400) / (4100 - 400);
  for (const float4& t : zuntest::texels(*loaded->camTex)) {
    expectNear(t, {0.25f, 0.625f, blue, 1});
    EXPECT_LT(t.z, 0) << "below black stays negative";
  }
}

TEST(LoadTest, PatternIsCountedFromTheFirstActiveSample) {
  // Blue first (BGGR relative to left, top) on an odd margin.
  MosaicShape s = framed(4, 4, 1, 1, 1);
  s.cfa = {2, 3, 1, 0};
  auto loaded = engine().load(flatMosaic(s, {0.5f, 0.25f, 0.125f, 0.25f}));
  for (const float4& t : zuntest::texels(*loaded->camTex)) expectNear(t, {0.5f, 0.25f, 0.125f, 1});
}

TEST(LoadTest, CameraImageAndBlurSizes) {
  struct Case {
    int64_t activeW, activeH;
    int64_t camW, camH, smallW, smallH, largeW, largeH;
  };
  const Case cases[] = {
      // A tiny image: each side of each blur is at least 8 (20 / 2 = 10 stays 10).
      {40, 24, 20, 12, 10, 8, 8, 8},
      {161, 97, 80, 48, 40, 24, 10, 8},  // odd sizes round down
      {2, 2, 1, 1, 8, 8, 8, 8},
  };
  for (const Case& c : cases) {
    auto loaded = engine().load(flatMosaic(framed(c.activeW, c.activeH), {0.5f, 0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(loaded->width(), c.camW);
    EXPECT_EQ(loaded->height(), c.camH);
    ASSERT_TRUE(loaded->blurSmall && loaded->blurLarge && loaded->blurLocal);
    EXPECT_EQ(loaded->blurSmall->width(), c.smallW);
    EXPECT_EQ(loaded->blurSmall->height(), c.smallH);
    EXPECT_EQ(loaded->blurLarge->width(), c.largeW);
    EXPECT_EQ(loaded->blurLarge->height(), c.largeH);
    EXPECT_EQ(loaded->blurLocal->width(), c.largeW);
    EXPECT_EQ(loaded->blurLocal->height(), c.largeH);
    EXPECT_EQ(loaded->blurLocal->pixelFormat(), Compute::PixelFormat::r16Float);
  }
}

TEST(LoadTest, BlursHoldTheLogLuminanceOfTheCameraImage) {
  // A flat image blurs to itself; a step keeps its sides apart in the bilateral image
  // better than in the Gaussian one.
  auto flat = engine().load(flatMosaic(framed(48, 32), {0.2f, 0.4f, 0.1f, 0.4f}));
  const float l = std::log2(0.25f * 0.2f + 0.6f * 0.4f + 0.15f * 0.1f);
  for (const auto& blur : {flat->blurSmall, flat->blurLarge, flat->blurLocal}) {
    for (const float4& t : zuntest::texels(*blur)) EXPECT_NEAR(t.x, l, 2e-3f);
  }
  const MosaicShape s = framed(320, 160);
  auto step = engine().load(mosaic(s, [&](int c, int64_t x, int64_t) {
    return zuntest::sampleFor(s, c, x < 160 ? 0.02f : 0.8f);
  }));
  const auto& gauss = *step->blurLarge;  // 20 × 10, the step between columns 9 and 10
  const auto& local = *step->blurLocal;
  const float dark = std::log2(0.02f), bright = std::log2(0.8f);
  EXPECT_NEAR(local.read(8, 5).x, dark, 0.05f);
  EXPECT_NEAR(local.read(11, 5).x, bright, 0.05f);
  EXPECT_GT(gauss.read(8, 5).x, dark + 0.5f) << "the Gaussian spreads the bright side";
  EXPECT_LT(gauss.read(0, 5).x, gauss.read(8, 5).x) << "the far side of the dark half stays darker";
}

// A load makes its three blurs together, the threadgroups of all three sharing each
// dispatch: they come out as each made on its own, bit for bit, at sizes whose eighth is
// clamped to 8 × 8, whose images end inside a threadgroup, and larger, on one thread and all.
TEST(LoadTest, TheBlursMadeTogetherAreTheBlursMadeOneByOne) {
  struct Size {
    int64_t w, h;
  };
  const Size sizes[] = {{24, 18}, {150, 98}, {700, 530}};
  const std::atomic<int> oneThread{1}, everyThread{0};
  for (const Size& size : sizes) {
    const MosaicShape s = framed(size.w, size.h);
    auto raw = mosaic(s, [&](int c, int64_t x, int64_t y) {
      return zuntest::sampleFor(s, c, 0.02f + 0.9f * float((x * 7 + y * 13 + c * 5) % 97) / 97);
    });
    for (const std::atomic<int>* cap : {&oneThread, &everyThread}) {
      Compute::setThreadCap(cap);
      auto loaded = engine().load(raw);
      const std::string what = std::to_string(size.w) + "x" + std::to_string(size.h) +
                               ", thread cap " + std::to_string(cap->load());
      const auto alone = [&](int scale, float sigma, bool bilateral) {
        return zuntest::texels(*engine().blurredLogLum(loaded->camTex, scale, sigma, bilateral));
      };
      EXPECT_EQ(zuntest::texels(*loaded->blurSmall), alone(2, 2, false)) << what;
      EXPECT_EQ(zuntest::texels(*loaded->blurLarge), alone(8, 6, false)) << what;
      EXPECT_EQ(zuntest::texels(*loaded->blurLocal), alone(8, 10, true)) << what;
      Compute::setThreadCap(nullptr);
    }
  }
}

TEST(LoadTest, MosaicsThatCannotBeLoadedAreTextureErrors) {
  auto expectTextureError = [](RenderEngine& e, std::shared_ptr<RawImage> raw, const char* why) {
    try {
      e.load(std::move(raw));
      ADD_FAILURE() << why;
    } catch (const RenderEngine::RenderError& error) {
      EXPECT_EQ(error.kind(), RenderEngine::RenderError::Kind::texture) << why;
    }
  };
  // Over the device's texel cap: 40 × 24 active is a 20 × 12 camera image (240 texels).
  RenderEngine small(std::make_shared<Compute::Device>(Compute::DeviceLimits{.maxTexels = 200}));
  expectTextureError(small, flatMosaic(framed(40, 24), {}), "camera image over the cap");
  EXPECT_NO_THROW(small.load(flatMosaic(framed(30, 24), {})));

  expectTextureError(engine(), nullptr, "no mosaic");
  expectTextureError(engine(), flatMosaic(framed(1, 8), {}), "no camera image (width 0)");
  auto truncated = flatMosaic(framed(8, 8), {});
  truncated->data.resize(40);
  expectTextureError(engine(), truncated, "fewer samples than the frame");
  auto outside = flatMosaic(framed(8, 8), {});
  outside->left = 2;
  expectTextureError(engine(), outside, "active area beyond the frame");
  auto badPattern = flatMosaic(framed(8, 8), {});
  badPattern->cfa[2] = 7;
  expectTextureError(engine(), badPattern, "colour index out of range");
}

// --- Colour data ---

TEST(LoadTest, CameraMatrixMapsCameraWhiteToSRGBWhite) {
  auto raw = flatMosaic(framed(8, 8), {});
  auto loaded = engine().load(raw);
  const Vec3 white = loaded->camToRGB * Vec3{1, 1, 1};
  for (float v : white) EXPECT_NEAR(v, 1.0f, 1e-5f);
  EXPECT_GT(loaded->camToRGB[0][0], 1.2f) << "a camera needs real colour correction";

  // A rendered file carries the XYZ-to-sRGB matrix as its camera matrix: no correction.
  auto rendered = flatMosaic(framed(8, 8), {});
  rendered->camXYZ = DCPProfile::xyzD65ToSRGB().m;
  const Mat3 m = engine().load(rendered)->camToRGB;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(m[i][j], i == j ? 1.0f : 0.0f, 2e-3f);
  }
}

TEST(LoadTest, AsShotMultipliersAreNormalisedToGreen) {
  struct Case {
    std::array<float, 4> camMul;
    Vec3 wb;
  };
  const Case cases[] = {
      {{2226, 1024, 1485, 1024}, {2226.0f / 1024, 1, 1485.0f / 1024}},
      {{2, 0, 3, 0}, {2, 1, 3}},  // no green multiplier: taken as 1
      {{2, -1, 3, 1}, {2, 1, 3}},
  };
  for (const Case& c : cases) {
    MosaicShape s = framed(8, 8);
    s.camMul = c.camMul;
    auto loaded = engine().load(flatMosaic(s, {}));
    EXPECT_EQ(loaded->wbAsShot, c.wb);
    const auto [k, t] =
        DCPProfile::fromLibRaw(loaded->raw->camXYZ).kelvinTint({1 / c.wb[0], 1, 1 / c.wb[2]});
    EXPECT_EQ(loaded->asShotKelvin, k);
    EXPECT_EQ(loaded->asShotTint, t);
  }
}

TEST(LoadTest, OrientationFollowsTheMosaicAndTheTurns) {
  struct Case {
    int flip;
    int64_t turns;
    int64_t orientation;
  };
  const Case cases[] = {{0, 0, 1}, {3, 0, 3},  {5, 0, 8}, {6, 0, 6},
                        {6, 1, 3}, {0, -1, 8}, {2, 0, 1}};
  auto loaded = engine().load(flatMosaic(framed(8, 8), {}));
  for (const Case& c : cases) {
    loaded->raw->flip = c.flip;
    loaded->turns = c.turns;
    EXPECT_EQ(loaded->orientation(), c.orientation) << c.flip << " " << c.turns;
  }
}

// --- Airlight ---

TEST(AirlightTest, TheBrightEndOfTheGreenGrid) {
  // 400 × 400 active: a grid of 24 × 24 = 576 points, the first at (left + 8, top + 8). With
  // red first, the green read at a point is the one to its right.
  MosaicShape s = framed(400, 400, 2, 2);
  s.black = {50, 64, 50, 64};
  s.white = 64 + 255 * 4;  // bin = (sample − 64) / 4
  auto withHighPoints = [&](int highPoints) {
    return mosaic(s, [&](int c, int64_t x, int64_t y) -> uint16_t {
      if (c != 1 && c != 3) return 4000;  // red and blue are never read
      const int64_t gx = (x - 1 - s.left - 8), gy = (y - s.top - 8);
      const bool gridGreen = gx >= 0 && gy >= 0 && gx % 16 == 0 && gy % 16 == 0;
      // Mid-bin values, so that no rounding can move them to a neighbouring bin.
      if (gridGreen && gy == 0 && gx / 16 < highPoints) return uint16_t(64 + 4 * 250 + 2);
      return uint16_t(64 + 4 * 100 + 2);
    });
  };
  // 0.5 % of 576 is 2.88 points: three bright points make the bright end, two do not.
  EXPECT_FLOAT_EQ(RenderEngine::airlight(*withHighPoints(3)), 250.0f / 255);
  EXPECT_FLOAT_EQ(RenderEngine::airlight(*withHighPoints(2)), 100.0f / 255);
  auto loaded = engine().load(withHighPoints(3));
  EXPECT_FLOAT_EQ(loaded->airlight, 250.0f / 255);
}

TEST(AirlightTest, SmallGridsDarkAndBrightMosaics) {
  struct Case {
    int64_t side;
    float level;  // normalised green level
    float airlight;
  };
  const Case cases[] = {
      {176, 0.9f, 0.8f},   // 10 × 10 grid points: too few
      {192, 0.1f, 0.25f},  // dark: never below 0.25
      {192, 1.5f, 1.0f},   // beyond white: never above 1
  };
  for (const Case& c : cases) {
    MosaicShape s = framed(c.side, c.side);
    s.white = 30000;
    EXPECT_FLOAT_EQ(RenderEngine::airlight(*flatMosaic(s, {c.level, c.level, c.level, c.level})),
                    c.airlight)
        << c.side << " " << c.level;
  }
}

// --- Profile, look and curve ---

DCPProfile tableProfile() {
  DCPProfile p =
      DCPProfile::fromLibRaw({{{0.7f, -0.1f, -0.05f}, {-0.6f, 1.4f, 0.2f}, {-0.1f, 0.2f, 0.6f}}});
  p.toneCurve = {{0, 0}, {0.5f, 0.6f}, {1, 1}};
  // 3 hues × 2 saturations × 2 values; entry (h, s, v) holds 100v + 10h + s, then +0.1, +0.2.
  p.lookDims = {3, 2, 2};
  for (int v = 0; v < 2; ++v) {
    for (int h = 0; h < 3; ++h) {
      for (int sat = 0; sat < 2; ++sat) {
        const float base = float(100 * v + 10 * h + sat);
        p.look.insert(p.look.end(), {base, base + 0.1f, base + 0.2f});
      }
    }
  }
  p.hueSatDims = {3, 2, 2};
  p.hueSat2 = p.look;
  return p;
}

TEST(ProfileTest, TablesFollowTheProfile) {
  auto loaded = engine().load(flatMosaic(framed(8, 8), {}));
  DCPProfile p = tableProfile();
  engine().setProfile(*loaded, p, false);
  ASSERT_TRUE(loaded->profile);
  EXPECT_FALSE(loaded->useForward);
  ASSERT_TRUE(loaded->toneTex);
  EXPECT_EQ(loaded->toneTex->width(), 1024u);
  const auto lut = p.toneLUT(1024);
  EXPECT_EQ(loaded->toneTex->read(512).x, lut[512]);
  ASSERT_TRUE(loaded->lookTex);
  EXPECT_EQ(loaded->lookTex->width(), 3u);
  EXPECT_EQ(loaded->lookTex->height(), 2u);
  EXPECT_EQ(loaded->lookTex->depth(), 2u);
  // Texel (hue 2, saturation 1, value 1).
  expectNear(loaded->lookTex->read(2, 1, 1), {121, 121.1f, 121.2f, 0}, 1e-4f);
  expectNear(loaded->lookTex->read(1, 0, 1), {110, 110.1f, 110.2f, 0}, 1e-4f);
  // The first map is empty, so the second serves.
  ASSERT_TRUE(loaded->hueSatTex);
  expectNear(loaded->hueSatTex->read(2, 1, 0), {21, 21.1f, 21.2f, 0}, 1e-4f);
  const auto [k, t] = p.kelvinTint({1 / loaded->wbAsShot[0], 1, 1 / loaded->wbAsShot[2]});
  EXPECT_EQ(loaded->asShotKelvin, k);
  EXPECT_EQ(loaded->asShotTint, t);

  // A first map that is present wins; tables too short for their dimensions are dropped.
  p.hueSat1 = std::vector<float>(36, 7.0f);
  p.look.resize(35);
  p.toneCurve.clear();
  engine().setProfile(*loaded, p, true);
  EXPECT_FALSE(loaded->toneTex);
  EXPECT_FALSE(loaded->lookTex);
  ASSERT_TRUE(loaded->hueSatTex);
  EXPECT_EQ(loaded->hueSatTex->read(2, 1, 0).x, 7.0f);
  p.hueSatDims = {3, 0, 2};
  engine().setProfile(*loaded, p, true);
  EXPECT_FALSE(loaded->hueSatTex);

  // No profile: the tables go and the temperature comes from the camera's matrix.
  engine().setProfile(*loaded, std::nullopt, true);
  EXPECT_FALSE(loaded->profile);
  EXPECT_FALSE(loaded->hueSatTex);
  const auto [k0, t0] = DCPProfile::fromLibRaw(loaded->raw->camXYZ)
                            .kelvinTint({1 / loaded->wbAsShot[0], 1, 1 / loaded->wbAsShot[2]});
  EXPECT_EQ(loaded->asShotKelvin, k0);
  EXPECT_EQ(loaded->asShotTint, t0);
}

TEST(ProfileTest, RenderedFilesTakeNoProfile) {
  auto raw = flatMosaic(framed(8, 8), {});
  raw->isRendered = true;
  raw->camXYZ = DCPProfile::xyzD65ToSRGB().m;
  raw->camMul = {1, 1, 1, 1};
  auto loaded = engine().load(raw);
  const DCPProfile p = tableProfile();
  engine().setProfile(*loaded, p, true);
  EXPECT_FALSE(loaded->profile);
  EXPECT_FALSE(loaded->toneTex || loaded->lookTex || loaded->hueSatTex);
  const auto [k, t] = DCPProfile::fromLibRaw(raw->camXYZ).kelvinTint({1, 1, 1});
  EXPECT_EQ(loaded->asShotKelvin, k);
  EXPECT_EQ(loaded->asShotTint, t);
  EXPECT_NE(p.kelvinTint({1, 1, 1}).first, k) << "the profile would have said otherwise";
}

TEST(LookTest, TableOfTheLookWithTheFirstAxisFastest) {
  auto loaded = engine().load(flatMosaic(framed(8, 8), {}));
  LookProfile look;
  look.divisions = 2;
  for (int i = 0; i < 8; ++i) look.deltas.insert(look.deltas.end(), {float(i), -float(i), 0.5f});
  engine().setLook(*loaded, look);
  ASSERT_TRUE(loaded->lookRGBTex);
  EXPECT_EQ(loaded->lookRGBTex->depth(), 2u);
  // (x, y, z) = (1, 0, 1) is entry z·N² + y·N + x = 5.
  EXPECT_EQ(loaded->lookRGBTex->read(1, 0, 1), (float4{5, -5, 0.5f, 0}));
  EXPECT_EQ(loaded->lookRGBTex->read(0, 1, 0), (float4{2, -2, 0.5f, 0}));

  struct Case {
    int64_t divisions;
    size_t deltas;
    const char* why;
  };
  const Case cases[] = {{1, 3, "one division"}, {2, 23, "too few deltas"}, {0, 0, "empty"}};
  for (const Case& c : cases) {
    LookProfile bad;
    bad.divisions = c.divisions;
    bad.deltas.assign(c.deltas, 1.0f);
    engine().setLook(*loaded, bad);
    EXPECT_TRUE(loaded->look) << c.why;
    EXPECT_FALSE(loaded->lookRGBTex) << c.why;
  }
  engine().setLook(*loaded, look);
  engine().setLook(*loaded, std::nullopt);
  EXPECT_FALSE(loaded->look);
  EXPECT_FALSE(loaded->lookRGBTex);
}

TEST(CurveTest, MadeOncePerPointListAndNeverForTheIdentity) {
  auto loaded = engine().load(flatMosaic(framed(8, 8), {}));
  Edit edit;
  EXPECT_FALSE(engine().curveTexture(edit, *loaded));
  EXPECT_FALSE(loaded->curveTex);
  EXPECT_TRUE(loaded->curveKey.empty());

  edit.curve = {{0, 0}, {0.5, 0.6}, {1, 1}};
  const auto first = engine().curveTexture(edit, *loaded);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width(), 256u);
  EXPECT_EQ(first->pixelFormat(), Compute::PixelFormat::r32Float);
  EXPECT_EQ(first->read(255).x, edit.curveLUT(256)[255]);
  EXPECT_EQ(engine().curveTexture(edit, *loaded), first) << "same points: the cached texture";

  // The same curve written in another order is another point list.
  Edit reordered = edit;
  reordered.curve = {{0.5, 0.6}, {0, 0}, {1, 1}};
  const auto second = engine().curveTexture(reordered, *loaded);
  EXPECT_NE(second, first);
  EXPECT_EQ(engine().curveTexture(reordered, *loaded), second);

  // The identity after a curve leaves the cache alone.
  EXPECT_FALSE(engine().curveTexture(Edit(), *loaded));
  EXPECT_EQ(loaded->curveTex, second);
  EXPECT_EQ(loaded->curveKey, reordered.curve);
}

// --- Reload ---

TEST(ReloadTest, CarriesThePhotosStateButFollowsTheNewMosaic) {
  auto old = engine().load(flatMosaic(framed(16, 12), {0.3f, 0.3f, 0.3f, 0.3f}));
  engine().setProfile(*old, tableProfile(), false);
  LookProfile look;
  look.divisions = 2;
  look.deltas.assign(24, 0.1f);
  engine().setLook(*old, look);
  Edit edit;
  edit.curve = {{0, 0}, {0.4, 0.6}, {1, 1}};
  engine().curveTexture(edit, *old);
  old->iso = 3200;
  old->turns = 3;
  old->lensName = "EF 50mm f/1.8";
  old->personCount = 2;
  old->layerMasks["subject"] = 0;
  old->asShotKelvin = 4321;
  old->asShotTint = 7;
  engine().sourceTexture(*old, edit, true);  // full-size image and its denoised copy
  engine().sourceTexture(*old, edit, false);
  ASSERT_TRUE(old->fullTex && old->denTex && old->denFullTex);

  MosaicShape s = framed(16, 12);
  s.camMul = {1500, 1000, 2000, 1000};
  auto fresh = engine().reload(*old, flatMosaic(s, {0.6f, 0.6f, 0.6f, 0.6f}));

  EXPECT_EQ(fresh->asShotKelvin, 4321) << "the as-shot balance does not jump";
  EXPECT_EQ(fresh->asShotTint, 7);
  EXPECT_EQ(fresh->wbAsShot, (Vec3{1.5f, 1, 2}));
  EXPECT_EQ(fresh->profile, old->profile);
  EXPECT_FALSE(fresh->useForward);
  EXPECT_EQ(fresh->toneTex, old->toneTex);
  EXPECT_EQ(fresh->hueSatTex, old->hueSatTex);
  EXPECT_EQ(fresh->lookRGBTex, old->lookRGBTex);
  EXPECT_EQ(fresh->curveTex, old->curveTex);
  EXPECT_EQ(fresh->curveKey, edit.curve);
  EXPECT_EQ(fresh->iso, 3200);
  EXPECT_EQ(fresh->turns, 3);
  EXPECT_EQ(fresh->lensName, "EF 50mm f/1.8");
  EXPECT_EQ(fresh->personCount, 2);
  EXPECT_EQ(fresh->layerMasks, old->layerMasks);
  EXPECT_NE(fresh->camTex, old->camTex);
  EXPECT_NE(fresh->blurSmall, old->blurSmall);
  EXPECT_NEAR(fresh->camTex->read(0, 0).x, 0.6f, 1e-3f);
  EXPECT_FALSE(fresh->fullTex || fresh->denTex || fresh->denFullTex);
  EXPECT_EQ(fresh->denKey, RenderEngine::noNoiseKey);
  EXPECT_EQ(fresh->denFullKey, RenderEngine::noNoiseKey);
  // The old one is untouched.
  EXPECT_TRUE(old->fullTex && old->denTex);
  EXPECT_NEAR(old->camTex->read(0, 0).x, 0.3f, 1e-3f);
}

}  // namespace
