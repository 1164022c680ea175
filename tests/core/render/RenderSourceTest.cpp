// The develop kernel's source images: the full-size demosaic, the denoise kernel and the
// cache of sourceTexture; and one real photo end to end.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>

#include "Fixtures.h"
#include "RenderTestSupport.h"
#include "raw/RawDecoder.h"
#include "render/RenderEngine.h"

using namespace ZunCore;
using Compute::float4;
using zuntest::flatMosaic;
using zuntest::framed;
using zuntest::MosaicShape;
using zuntest::ScopedEnv;

namespace {

RenderEngine& engine() {
  return RenderEngine::shared();
}

// --- Full-size demosaic ---

TEST(DemosaicTest, FlatColourComesBackExactlyToTheBorder) {
  struct Case {
    std::array<int, 4> cfa;
    int64_t left, top;
  };
  // Odd margins: a pattern counted from the frame's corner would swap the colours.
  const Case cases[] = {{{0, 1, 3, 2}, 3, 1}, {{2, 3, 1, 0}, 1, 2}, {{1, 0, 2, 3}, 0, 1}};
  const float r = 0.25f, g = 0.5f, b = 0.75f;
  for (const Case& c : cases) {
    MosaicShape s = framed(12, 10, c.left, c.top, 2);
    s.cfa = c.cfa;
    auto loaded = engine().load(flatMosaic(s, {r, g, b, g}));
    const auto full = engine().fullResolution(*loaded);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->width(), 12u);
    EXPECT_EQ(full->height(), 10u);
    EXPECT_EQ(engine().fullResolution(*loaded), full) << "made once";
    // The border too: neighbours beyond it are mirrored with the pattern's colours.
    for (uint32_t y = 0; y < 10; ++y) {
      for (uint32_t x = 0; x < 12; ++x) {
        EXPECT_EQ(full->read(x, y), (float4{r, g, b, 1})) << x << "," << y;
      }
    }
    // Every pixel keeps its own sample exactly.
    for (uint32_t y = 0; y < 10; ++y) {
      for (uint32_t x = 0; x < 12; ++x) {
        const int colour = s.cfa[2 * (y & 1) + (x & 1)];
        const float4 t = full->read(x, y);
        const float own = colour == 0 ? t.x : colour == 2 ? t.z : t.y;
        EXPECT_EQ(own, colour == 0 ? r : colour == 2 ? b : g);
      }
    }
  }
  // A mosaic narrower than the stencil still decodes (its edge repeats).
  MosaicShape s = framed(2, 2, 3, 1, 2);
  auto loaded = engine().load(flatMosaic(s, {r, g, b, g}));
  ASSERT_TRUE(engine().fullResolution(*loaded));
}

TEST(DemosaicTest, ReleaseDropsTheFullSizeImagesOnly) {
  auto loaded = engine().load(flatMosaic(framed(16, 12), {0.3f, 0.3f, 0.3f, 0.3f}));
  Edit edit;  // colour noise reduction 25 by default
  const auto fullSource = engine().sourceTexture(*loaded, edit, true);
  const auto halfSource = engine().sourceTexture(*loaded, edit, false);
  const auto full = loaded->fullTex;
  ASSERT_TRUE(full && loaded->denFullTex && loaded->denTex);
  EXPECT_EQ(fullSource->width(), 16u);
  EXPECT_EQ(halfSource->width(), 8u);

  engine().releaseFullResolution(*loaded);
  EXPECT_FALSE(loaded->fullTex);
  EXPECT_FALSE(loaded->denFullTex);
  EXPECT_EQ(loaded->denFullKey, RenderEngine::noNoiseKey);
  EXPECT_EQ(loaded->denTex, halfSource);
  EXPECT_EQ(loaded->denKey, (RenderEngine::NoiseKey{0, 25}));

  ScopedEnv debug("ZUN_DEBUG", "1");
  testing::internal::CaptureStderr();
  const auto again = engine().sourceTexture(*loaded, edit, true);
  EXPECT_EQ(engine().sourceTexture(*loaded, edit, false), halfSource);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[denoise] fullRes=true L=0.0 C=25.0 iso=100 cacheHit=false\n"
            "[denoise] fullRes=false L=0.0 C=25.0 iso=100 cacheHit=true\n");
  EXPECT_TRUE(loaded->fullTex);
  EXPECT_NE(loaded->fullTex, full) << "demosaiced again";
  EXPECT_EQ(again->width(), 16u);
}

// --- Denoise ---

TEST(DenoiseTest, ParametersFollowTheAmountsAndTheISO) {
  struct Case {
    double luma, color;
    int64_t iso;
    float sigmaL, chroma;
    int radius;
  };
  const float atBase = float(0.036 * std::sqrt(100.0 / 20000) + 0.00001);  // about 0.00256
  const Case cases[] = {
      {100, 0, 100, atBase, 0, 4},
      {100, 0, 50, atBase, 0, 4},  // below ISO 100 counts as 100
      {100, 0, 0, atBase, 0, 4},
      {100, 25, 12800, float(0.036 * 0.8 + 0.00001), 0.25f, 4},  // about 0.0288
      {60, 100, 100, float(0.6 * 0.036 * std::sqrt(0.005) + 0.00001), 1, 3},
      {61, 0, 100, float(0.61 * 0.036 * std::sqrt(0.005) + 0.00001), 0, 4},
      {0, 40, 100, 0.00001f, 0.4f, 3},
  };
  for (const Case& c : cases) {
    const auto p = RenderEngine::denoiseParams(c.luma, c.color, c.iso);
    EXPECT_FLOAT_EQ(p.sigmaL, c.sigmaL) << c.luma << " " << c.iso;
    EXPECT_FLOAT_EQ(p.chroma, c.chroma);
    EXPECT_EQ(p.radius, c.radius);
    EXPECT_EQ(p.pad, 0);
  }
}

// A 16 × 16 image of luminance `lum(x, y)` carrying a colour offset k(x, y)·(0.6, −0.25, 0),
// which has no luminance of its own.
Compute::TexturePtr colourNoise(const std::function<float(uint32_t, uint32_t)>& lum,
                                const std::function<float(uint32_t, uint32_t)>& k) {
  auto t = engine().device()->makeTexture(
      Compute::TextureDescriptor::texture2D(Compute::PixelFormat::rgba32Float, 16, 16));
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      const float l = lum(x, y), o = k(x, y);
      t->write({l + 0.6f * o, l - 0.25f * o, l, 1}, x, y);
    }
  }
  return t;
}

float luminance(float4 c) {
  return 0.25f * c.x + 0.6f * c.y + 0.15f * c.z;
}

TEST(DenoiseTest, LumaZeroSmoothsOnlyColour) {
  auto blocks = [](uint32_t x, uint32_t y) { return ((x / 4 + y / 4) % 2) ? 0.5f : 0.2f; };
  auto checker = [](uint32_t x, uint32_t y) { return ((x + y) % 2) ? 0.05f : -0.05f; };
  const auto src = colourNoise(blocks, checker);
  const auto out = engine().denoised(src, 0, 100, 100);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->pixelFormat(), Compute::PixelFormat::rgba16Float);
  double before = 0, after = 0;
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      const float4 o = out->read(x, y);
      EXPECT_NEAR(luminance(o), blocks(x, y), 1e-3f) << "luminance edges stay where they were";
      before += std::fabs(0.6f * checker(x, y));
      after += std::fabs(o.x - luminance(o));
    }
  }
  EXPECT_LT(after, before * 0.2) << "colour noise is smoothed";
  EXPECT_FALSE(engine().denoised(src, 0, 0, 100));
  EXPECT_FALSE(engine().denoised(src, -5, -1, 100));
  EXPECT_FALSE(engine().denoised(nullptr, 50, 50, 100));
}

TEST(DenoiseTest, LumaSmoothsNoiseBelowItsSigmaAndKeepsEdgesAboveIt) {
  // At ISO 12,800 a full amount has sigma 0.0288: noise of ±0.01 goes, a step of 0.5 stays.
  auto noisyStep = [](uint32_t x, uint32_t y) {
    return (x < 8 ? 0.3f : 0.8f) + (((x * 7 + y * 3) % 4) < 2 ? 0.01f : -0.01f);
  };
  const auto src = colourNoise(noisyStep, [](uint32_t, uint32_t) { return 0.0f; });
  const auto out = engine().denoised(src, 100, 0, 12800);
  ASSERT_TRUE(out);
  double noise = 0;
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      const float flat = x < 8 ? 0.3f : 0.8f;
      const float l = luminance(out->read(x, y));
      EXPECT_NEAR(l, flat, 0.012f) << x << "," << y << ": the step keeps its sides";
      noise += std::fabs(l - flat);
    }
  }
  EXPECT_LT(noise / 256, 0.005) << "half the noise at least is gone";
}

// A w × h half-float image of strong grain in every channel, some of it above 1 as linear
// highlights are, the same on every run.
Compute::TexturePtr grain(uint32_t w, uint32_t h) {
  auto t = engine().device()->makeTexture(
      Compute::TextureDescriptor::texture2D(Compute::PixelFormat::rgba16Float, w, h));
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return float(state >> 8) / float(1 << 24);
  };
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const float base = (x * 3 + y) % 17 < 8 ? 0.1f : 0.9f;
      t->write({base * (0.5f + next()) * 1.4f, base * (0.5f + next()), base * (0.5f + next()), 1},
               x, y);
    }
  }
  return t;
}

// The one-pass kernel, which takes every tap of the square (the luminance filter's path).
Compute::TexturePtr denoisedInOnePass(const Compute::TexturePtr& src,
                                      const Kernels::DenoiseParams& p) {
  auto out = engine().device()->makeTexture(Compute::TextureDescriptor::texture2D(
      Compute::PixelFormat::rgba16Float, src->width(), src->height()));
  Compute::dispatch2D(src->width(), src->height(),
                      [&](Compute::uint2 gid) { Kernels::denoise(*src, *out, p, gid); });
  return out;
}

// Two results that differ only by float rounding: at most one half-float step apart (2⁻¹⁰ of
// the value, or of 2⁻¹⁴ near zero), the order of the sums being the only difference.
void expectWithinAHalfStep(const Compute::Texture& a, const Compute::Texture& b,
                           const std::string& what) {
  ASSERT_EQ(a.width(), b.width());
  ASSERT_EQ(a.height(), b.height());
  int differing = 0;
  for (uint32_t y = 0; y < a.height(); ++y) {
    for (uint32_t x = 0; x < a.width(); ++x) {
      const float4 u = a.read(x, y), v = b.read(x, y);
      const float pu[] = {u.x, u.y, u.z, u.w}, pv[] = {v.x, v.y, v.z, v.w};
      for (int c = 0; c < 4; ++c) {
        const float step = std::ldexp(std::max(std::fabs(pu[c]), 1.0f / 16384), -10);
        ASSERT_LE(std::fabs(pu[c] - pv[c]), step * 1.001f)
            << what << " at " << x << "," << y << " channel " << c;
        differing += pu[c] != pv[c];
      }
    }
  }
  EXPECT_LE(differing * 20, int(a.width() * a.height() * 4)) << what << ": rare, not systematic";
}

// The separable colour passes, `band` output rows at a time.
Compute::TexturePtr denoisedInBands(const Compute::TexturePtr& src, const Kernels::DenoiseParams& p,
                                    uint32_t band) {
  const uint32_t w = src->width(), h = src->height();
  const auto taps = Kernels::denoiseTaps(p);
  auto rows = engine().device()->makeTexture(Compute::TextureDescriptor::texture2D(
      Compute::PixelFormat::rgba32Float, w, band + 2 * taps.radius));
  auto out = engine().device()->makeTexture(
      Compute::TextureDescriptor::texture2D(Compute::PixelFormat::rgba16Float, w, h));
  for (uint32_t y0 = 0; y0 < h; y0 += band) {
    Compute::dispatch2D(w, rows->height(), [&](Compute::uint2 gid) {
      Kernels::denoiseColourRows(*src, *rows, taps, int64_t(y0) - taps.radius, gid);
    });
    Compute::dispatch2D(w, band, [&](Compute::uint2 gid) {
      Kernels::denoiseColourColumns(*src, *rows, *out, taps, p.chroma, y0, gid);
    });
  }
  return out;
}

TEST(DenoiseTest, ColourInTwoPassesMatchesTheSquareOfTaps) {
  struct Size {
    uint32_t w, h;
  };
  // Smaller than the radius (edges clamp on both sides of a tap), odd, and across tiles.
  const Size sizes[] = {{1, 1}, {2, 7}, {9, 3}, {37, 29}};
  const int radii[] = {1, 3, 4, 8};
  const float chromas[] = {0.25f, 1.0f};
  for (const Size& s : sizes) {
    const auto src = grain(s.w, s.h);
    for (int radius : radii) {
      for (float chroma : chromas) {
        const Kernels::DenoiseParams p{0.00001f, chroma, radius, 0};
        ASSERT_TRUE(Kernels::denoiseKeepsLuminance(p));
        const std::string what = std::to_string(s.w) + "x" + std::to_string(s.h) + " r" +
                                 std::to_string(radius) + " chroma " + std::to_string(chroma);
        const auto whole = denoisedInBands(src, p, s.h);
        expectWithinAHalfStep(*whole, *denoisedInOnePass(src, p), what);
        // Bands of one row and of a few (seams inside the image, a short last band): each row
        // sums the same rows in the same order as in one band, so bit for bit.
        for (uint32_t band : {1u, 4u}) {
          EXPECT_EQ(zuntest::texels(*denoisedInBands(src, p, band)), zuntest::texels(*whole))
              << what << " band " << band;
        }
      }
    }
  }
}

TEST(DenoiseTest, TheEngineTakesTwoPassesOnlyWhenLuminanceStays) {
  // Taller than the engine's band of rows, so its seams are crossed.
  const auto src = grain(45, 300);
  // Colour alone, at the default amount and at a high ISO: the two passes.
  for (int64_t iso : {100, 25600}) {
    const auto out = engine().denoised(src, 0, 25, iso);
    ASSERT_TRUE(out);
    expectWithinAHalfStep(*out, *denoisedInOnePass(src, RenderEngine::denoiseParams(0, 25, iso)),
                          "iso " + std::to_string(iso));
  }
  // A luminance amount needs the range filter: the one-pass kernel, bit for bit.
  const auto p = RenderEngine::denoiseParams(30, 25, 3200);
  ASSERT_FALSE(Kernels::denoiseKeepsLuminance(p));
  const auto out = engine().denoised(src, 30, 25, 3200);
  ASSERT_TRUE(out);
  EXPECT_EQ(zuntest::texels(*out), zuntest::texels(*denoisedInOnePass(src, p)));
}

// The engine's colour passes run a band of rows per task, each worker thread through a float
// band of its own: whatever the height (one short band, a whole one, bands with a short last
// one) and however many threads share the bands, the picture is the one of a single band, bit
// for bit.
TEST(DenoiseTest, BandsSharedOutAmongThreadsGiveTheOneBandPicture) {
  const auto p = RenderEngine::denoiseParams(0, 25, 3200);
  ASSERT_TRUE(Kernels::denoiseKeepsLuminance(p));
  const std::atomic<int> oneThread{1}, everyThread{0};
  for (uint32_t h : {1u, 63u, 64u, 65u, 700u}) {
    const auto src = grain(37, h);
    const auto whole = zuntest::texels(*denoisedInBands(src, p, h));
    for (const std::atomic<int>* cap : {&oneThread, &everyThread}) {
      Compute::setThreadCap(cap);
      const auto out = engine().denoised(src, 0, 25, 3200);
      Compute::setThreadCap(nullptr);
      ASSERT_TRUE(out);
      EXPECT_EQ(zuntest::texels(*out), whole) << h << " rows, thread cap " << cap->load();
    }
  }
}

// --- Choosing the source ---

TEST(SourceTextureTest, CachedByTheAmountsAndReportedWithZunDebug) {
  auto loaded = engine().load(flatMosaic(framed(16, 12), {0.3f, 0.4f, 0.2f, 0.4f}));
  ScopedEnv debug("ZUN_DEBUG", "1");
  Edit edit;
  edit.noiseColor = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(engine().sourceTexture(*loaded, edit, false), loaded->camTex);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no noise reduction, no line";

  edit.noiseColor = 25;
  testing::internal::CaptureStderr();
  const auto first = engine().sourceTexture(*loaded, edit, false);
  const auto second = engine().sourceTexture(*loaded, edit, false);
  edit.noiseLuma = 12.5;
  edit.noiseColor = 30;
  loaded->iso = 6400;
  const auto third = engine().sourceTexture(*loaded, edit, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[denoise] fullRes=false L=0.0 C=25.0 iso=100 cacheHit=false\n"
            "[denoise] fullRes=false L=0.0 C=25.0 iso=100 cacheHit=true\n"
            "[denoise] fullRes=false L=12.5 C=30.0 iso=6400 cacheHit=false\n");
  EXPECT_NE(first, loaded->camTex);
  EXPECT_EQ(second, first);
  EXPECT_NE(third, first);
  EXPECT_EQ(loaded->denTex, third);
  EXPECT_EQ(loaded->denKey, (RenderEngine::NoiseKey{12.5, 30}));
  EXPECT_FALSE(loaded->denFullTex) << "the full-size slot is its own";

  ScopedEnv quiet("ZUN_DEBUG", std::nullopt);
  testing::internal::CaptureStderr();
  engine().sourceTexture(*loaded, edit, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(SourceTextureTest, WithoutRoomForTheFullSizeImageTheHalfSizeOneServes) {
  // 40 × 24 active: a 240-texel camera image fits under 500 texels, the 960-texel demosaic not.
  RenderEngine small(std::make_shared<Compute::Device>(Compute::DeviceLimits{.maxTexels = 500}));
  auto loaded = small.load(flatMosaic(framed(40, 24), {0.3f, 0.3f, 0.3f, 0.3f}));
  EXPECT_FALSE(small.fullResolution(*loaded));
  Edit edit;
  edit.noiseColor = 0;
  EXPECT_EQ(small.sourceTexture(*loaded, edit, true), loaded->camTex);
  edit.noiseColor = 25;
  const auto source = small.sourceTexture(*loaded, edit, true);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->width(), 20u) << "denoised from the half-size image";
  EXPECT_EQ(loaded->denFullTex, source) << "and kept in the full-size slot";
  EXPECT_EQ(loaded->denFullKey, (RenderEngine::NoiseKey{0, 25}));
  EXPECT_FALSE(loaded->denTex);
}

TEST(SourceTextureTest, ALoadedIsWorkedOnByOneThreadAtATime) {
  auto loaded = engine().load(flatMosaic(framed(64, 48), {0.3f, 0.3f, 0.3f, 0.3f}));
  Edit edit;
  edit.noiseLuma = 40;
  Compute::TexturePtr a, b;
  std::thread one([&] { a = engine().sourceTexture(*loaded, edit, true); });
  std::thread two([&] { b = engine().sourceTexture(*loaded, edit, true); });
  one.join();
  two.join();
  EXPECT_EQ(a, b) << "the second caller found the first one's result";
  EXPECT_EQ(loaded->denFullTex, a);
}

// --- A real photo ---

TEST(RenderEngineFixtureTest, CanonCR2LoadsAndDemosaics) {
  ZUN_REQUIRE_FIXTURES();
  auto raw = RawDecoder::decode(zuntest::fixture("raw/canon-eos-30d_IMG_5952.CR2"));
  auto loaded = engine().load(raw);
  EXPECT_EQ(loaded->width(), raw->width / 2);
  EXPECT_EQ(loaded->height(), raw->height / 2);
  int64_t positive = 0, count = 0;
  for (const float4& t : zuntest::texels(*loaded->camTex)) {
    ASSERT_TRUE(std::isfinite(t.x) && std::isfinite(t.y) && std::isfinite(t.z));
    positive += t.y > 0;
    ++count;
  }
  EXPECT_GT(positive, count * 9 / 10);
  EXPECT_GT(loaded->asShotKelvin, 2500);
  EXPECT_LT(loaded->asShotKelvin, 8000);
  EXPECT_GE(loaded->airlight, 0.25f);
  EXPECT_LE(loaded->airlight, 1.0f);
  ASSERT_TRUE(loaded->blurSmall && loaded->blurLarge && loaded->blurLocal);
  EXPECT_EQ(loaded->blurLarge->width(), uint32_t(loaded->width() / 8));

  const auto full = engine().fullResolution(*loaded);
  ASSERT_TRUE(full);
  EXPECT_EQ(int64_t(full->width()), raw->width);
  EXPECT_EQ(int64_t(full->height()), raw->height);
  // The full-size image and the half-size one agree on the picture (means of a central block).
  double fullMean = 0, halfMean = 0;
  for (uint32_t y = 0; y < 200; ++y) {
    for (uint32_t x = 0; x < 200; ++x) {
      fullMean += full->read(full->width() / 2 - 100 + x, full->height() / 2 - 100 + y).y;
    }
  }
  for (uint32_t y = 0; y < 100; ++y) {
    for (uint32_t x = 0; x < 100; ++x) {
      halfMean +=
          loaded->camTex
              ->read(loaded->camTex->width() / 2 - 50 + x, loaded->camTex->height() / 2 - 50 + y)
              .y;
    }
  }
  EXPECT_NEAR(fullMean / 40000, halfMean / 10000, 0.01);
}

}  // namespace
