// The ways a develop pass comes out of the engine: pictures and export sizes, the display and
// full-resolution pools, drawing with the clipping warning, pixel and geometry queries, and
// whole renders of real and synthetic camera files.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <thread>
#include <vector>

#include "RenderTestSupport.h"
#include "merge/DNGWriter.h"
#include "raw/RawDecoder.h"
#include "render/RenderEngine.h"
#include "render/device/Memory.h"
#include "support/Fixtures.h"

using namespace ZunCore;
using Image = RenderEngine::Image;
using zuntest::flatMosaic;
using zuntest::framed;

namespace {

// A fresh engine per test, so a view flag set by one test never leaks into another.
class OutputFixture : public ::testing::Test {
 protected:
  RenderEngine engine{std::make_shared<Compute::Device>()};

  // A neutral photo: every camera channel balanced to `linear` under the as-shot multipliers
  // of the 30D data the test mosaics carry, so with no profile and default settings the
  // develop kernel gives sRGB of `linear` everywhere.
  std::shared_ptr<RenderEngine::Loaded> grey(int64_t w, int64_t h, float linear = 0.18f) {
    const auto s = framed(w, h);
    const float r = s.camMul[1] / s.camMul[0], b = s.camMul[1] / s.camMul[2];
    return engine.load(flatMosaic(s, {linear * r, linear, linear * b, linear}));
  }
};

Image picture(int64_t w, int64_t h,
              const std::function<std::array<uint8_t, 3>(int64_t, int64_t)>& f,
              Image::Order order = Image::Order::rgbx) {
  Image image{w, h, order, std::vector<uint8_t>(size_t(w * h * 4), 0)};
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      const auto c = f(x, y);
      uint8_t* p = image.bytes.data() + (y * w + x) * 4;
      p[0] = order == Image::Order::rgbx ? c[0] : c[2];
      p[1] = c[1];
      p[2] = order == Image::Order::rgbx ? c[2] : c[0];
      p[3] = 255;
    }
  }
  return image;
}

std::array<uint8_t, 3> pixelOf(const Image& image, int64_t x, int64_t y) {
  const uint8_t* p = image.bytes.data() + (y * image.width + x) * 4;
  if (image.order == Image::Order::bgrx) return {p[2], p[1], p[0]};
  return {p[0], p[1], p[2]};
}

double srgbToLinear(double v) {
  v /= 255;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

uint8_t srgbByte(double linear) {
  const double e = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
  return uint8_t(std::lround(std::clamp(e, 0.0, 1.0) * 255));
}

// Mean of each channel over a box of a picture.
std::array<double, 3> meanOf(const Image& image, int64_t x0, int64_t y0, int64_t w, int64_t h) {
  std::array<double, 3> sum{};
  for (int64_t y = y0; y < y0 + h; ++y) {
    for (int64_t x = x0; x < x0 + w; ++x) {
      const auto c = pixelOf(image, x, y);
      for (int i = 0; i < 3; ++i) sum[i] += c[i];
    }
  }
  for (double& v : sum) v /= double(w * h);
  return sum;
}

float sampleCount(const Histogram& h) {
  return std::accumulate(h.r.begin(), h.r.end(), 0.0f);
}

// --- Export sizes ---

TEST(ExportPlanTest, SizesWindowAndSource) {
  struct Case {
    const char* what;
    std::pair<int64_t, int64_t> full, half;
    double cropX, cropY, cropW, cropH, rotation;
    int64_t maxPixel;
    int64_t w, h;
    bool window, fullRes;
  };
  const Case cases[] = {
      {"full size, uncropped",
       {6000, 4000},
       {3000, 2000},
       0,
       0,
       1,
       1,
       0,
       0,
       6000,
       4000,
       false,
       true},
      {"2048 on 6000 x 4000",
       {6000, 4000},
       {3000, 2000},
       0,
       0,
       1,
       1,
       0,
       2048,
       2048,
       1365,
       false,
       false},
      {"larger than the half image",
       {6000, 4000},
       {3000, 2000},
       0,
       0,
       1,
       1,
       0,
       4000,
       4000,
       2666,
       false,
       true},
      {"maxPixel above the size is full size",
       {6000, 4000},
       {3000, 2000},
       0,
       0,
       1,
       1,
       0,
       9000,
       6000,
       4000,
       false,
       true},
      {"negative maxPixel is full size",
       {600, 400},
       {300, 200},
       0,
       0,
       1,
       1,
       0,
       -1,
       600,
       400,
       false,
       true},
      {"portrait", {4000, 6000}, {2000, 3000}, 0, 0, 1, 1, 0, 2048, 1365, 2048, false, false},
      // 512 / 561 × 561 is a hair below 512 in doubles: the long side still comes out at 512.
      {"long side exactly maxPixel",
       {561, 400},
       {280, 200},
       0,
       0,
       1,
       1,
       0,
       512,
       512,
       365,
       false,
       true},
      {"a crop", {6000, 4000}, {3000, 2000}, 0.1, 0.2, 0.5, 0.5, 0, 0, 3000, 2000, true, true},
      {"a crop below the half image",
       {6000, 4000},
       {3000, 2000},
       0.1,
       0.2,
       0.5,
       0.5,
       0,
       1000,
       1000,
       666,
       true,
       false},
      {"straightened, uncropped",
       {6000, 4000},
       {3000, 2000},
       0,
       0,
       1,
       1,
       2.5,
       2048,
       2048,
       1365,
       true,
       false},
      {"never below 16", {6000, 4000}, {3000, 2000}, 0, 0, 1, 1, 0, 8, 16, 16, false, false},
      {"a sliver", {6000, 4000}, {3000, 2000}, 0.5, 0, 0.001, 1, 0, 0, 16, 4000, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Edit e;
    e.cropX = c.cropX;
    e.cropY = c.cropY;
    e.cropW = c.cropW;
    e.cropH = c.cropH;
    e.rotation = c.rotation;
    const auto plan = RenderEngine::exportPlan(c.full, c.half, e, c.maxPixel);
    EXPECT_EQ(plan.width, c.w);
    EXPECT_EQ(plan.height, c.h);
    EXPECT_EQ(plan.fullRes, c.fullRes);
    ASSERT_EQ(plan.window.has_value(), c.window);
    if (plan.window) {
      EXPECT_FLOAT_EQ(plan.window->origin.x, float(c.cropX));
      EXPECT_FLOAT_EQ(plan.window->origin.y, float(c.cropY));
      EXPECT_FLOAT_EQ(plan.window->size.x, float(c.cropW));
      EXPECT_FLOAT_EQ(plan.window->size.y, float(c.cropH));
    }
  }
}

TEST_F(OutputFixture, RendersAreRgbxPicturesOfTheAskedSize) {
  auto photo = grey(96, 64);
  const uint8_t g = srgbByte(0.18);
  struct Case {
    int64_t turns, maxPixel, w, h;
  };
  const Case cases[] = {{0, 0, 96, 64}, {1, 0, 64, 96}, {0, 32, 32, 21}, {0, 4, 16, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "turns " << c.turns << " maxPixel " << c.maxPixel);
    photo->turns = c.turns;
    auto image = engine.renderForExport(*photo, Edit(), c.maxPixel);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, c.w);
    EXPECT_EQ(image->height, c.h);
    EXPECT_EQ(image->order, Image::Order::rgbx);
    ASSERT_EQ(image->bytes.size(), size_t(c.w * c.h * 4));
    // The inside: the outer two pixels of the full-size demosaic repeat the mosaic's edge,
    // which mixes its colours.
    const auto m = meanOf(*image, 3, 3, c.w - 6, c.h - 6);
    for (double v : m) EXPECT_NEAR(v, g, 0.5);
  }
  photo->turns = 0;
  auto withHist = engine.renderWithHistogram(*photo, Edit(), 40, 30, std::nullopt, false);
  ASSERT_TRUE(withHist);
  EXPECT_EQ(sampleCount(withHist->histogram), 1200);
  EXPECT_EQ(withHist->histogram.r[g / 4], 1200);
  // Sizes no texture can have give nothing.
  EXPECT_FALSE(engine.render(*photo, Edit(), 0, 30, std::nullopt, false));
  EXPECT_FALSE(engine.renderWithHistogram(*photo, Edit(), 30, -1, std::nullopt, false));
  EXPECT_FALSE(engine.renderTexture(*photo, Edit(), 0, 0, std::nullopt, false));
}

// --- The display pool ---

TEST_F(OutputFixture, DisplayRendersAlternateBetweenTwoTextures) {
  auto photo = grey(64, 48);
  auto texOf = [&](int64_t w, int64_t h, double exposure = 0) {
    Edit e;
    e.exposure = exposure;
    auto r = engine.renderTexture(*photo, e, w, h, std::nullopt, false);
    EXPECT_TRUE(r);
    return r ? r->texture : nullptr;
  };
  const auto a = texOf(40, 30);
  const auto b = texOf(40, 30, 1);
  const auto a2 = texOf(40, 30);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, a2);
  // The texture the previous call returned is never written by the next one.
  const auto beforeA = zuntest::texels(*a);
  EXPECT_EQ(texOf(40, 30, -1), b);
  EXPECT_EQ(zuntest::texels(*a), beforeA);
  EXPECT_NE(zuntest::texels(*b), beforeA);

  // A new size makes a new pair and starts again at its first texture, whatever the index
  // of the old pair was.
  texOf(40, 30);  // the next one would be b
  const auto c = texOf(20, 10);
  const auto d = texOf(20, 10);
  const auto c2 = texOf(20, 10);
  EXPECT_EQ(c->width(), 20u);
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  EXPECT_NE(c, d);
  EXPECT_EQ(c, c2);
  EXPECT_EQ(c->pixelFormat(), Compute::PixelFormat::rgba8Unorm);
}

TEST_F(OutputFixture, DisplayHistogramIsCountedOnTheTextureWithASquareStep) {
  // A gradient, so the bins and cells differ from pixel to pixel.
  const auto s = framed(128, 96);
  auto photo = engine.load(zuntest::mosaic(s, [&](int c, int64_t x, int64_t y) {
    const float v = float(x) / 128 * (c == 0 ? 1.0f : c == 2 ? float(y) / 96 : 0.5f);
    return zuntest::sampleFor(s, c, v);
  }));

  // At 120 × 80 every pixel is a sample: the counts equal the CPU's on the texture's bytes.
  auto small = engine.renderTexture(*photo, Edit(), 120, 80, std::nullopt, false);
  ASSERT_TRUE(small);
  std::vector<uint8_t> bytes(120 * 80 * 4);
  ASSERT_TRUE(small->texture->getBytes(bytes.data(), 120 * 4, small->texture->bounds()));
  const Histogram cpu = RenderEngine::histogram(bytes, 120, 80);
  EXPECT_EQ(small->histogram.r, cpu.r);
  EXPECT_EQ(small->histogram.g, cpu.g);
  EXPECT_EQ(small->histogram.b, cpu.b);
  EXPECT_EQ(small->histogram.l, cpu.l);
  EXPECT_EQ(small->histogram.clipLow, cpu.clipLow);
  EXPECT_EQ(small->histogram.clipHigh, cpu.clipHigh);
  EXPECT_EQ(small->histogram.vector, cpu.vector);
  EXPECT_GT(std::count_if(cpu.vector.begin(), cpu.vector.end(), [](float v) { return v > 0; }), 10);

  struct Case {
    int64_t w, h;
    float samples;
  };
  const Case cases[] = {
      {1200, 800, 960000},      // 960,000 / 300,000 = 3, √3 → step 1
      {2400, 1600, 800 * 534},  // 12 → step 3: ⌈2400 / 3⌉ × ⌈1600 / 3⌉
      {1000, 600, 600000},      // √2 → step 1 (the CPU takes every second pixel)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h);
    auto r = engine.renderTexture(*photo, Edit(), c.w, c.h, std::nullopt, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(sampleCount(r->histogram), c.samples);
    EXPECT_EQ(sampleCount(r->histogram),
              std::accumulate(r->histogram.vector.begin(), r->histogram.vector.end(), 0.0f));
  }
  auto cpuSampled = engine.renderWithHistogram(*photo, Edit(), 1000, 600, std::nullopt, false);
  ASSERT_TRUE(cpuSampled);
  EXPECT_EQ(sampleCount(cpuSampled->histogram), 300000);
}

TEST(OutputLimitsTest, OutputsThatCannotBeMadeGiveNothingAndChangeNothing) {
  // A device that refuses textures above 40,000 texels.
  RenderEngine small(std::make_shared<Compute::Device>(Compute::DeviceLimits{.maxTexels = 40000}));
  const auto s = framed(64, 48);
  auto photo = small.load(flatMosaic(s, {0.1f, 0.2f, 0.15f, 0.2f}));
  auto first = small.renderTexture(*photo, Edit(), 100, 100, std::nullopt, false);
  ASSERT_TRUE(first);
  EXPECT_FALSE(small.renderTexture(*photo, Edit(), 400, 300, std::nullopt, false));
  // The old pool stays, and so does its place in the alternation.
  auto second = small.renderTexture(*photo, Edit(), 100, 100, std::nullopt, false);
  ASSERT_TRUE(second);
  EXPECT_NE(second->texture, first->texture);
  EXPECT_EQ(second->texture->width(), 100u);

  EXPECT_FALSE(small.render(*photo, Edit(), 400, 300, std::nullopt, false));
  EXPECT_FALSE(small.drawOffscreen(first->texture, 400, 300, std::nullopt));
  EXPECT_FALSE(
      small.texture(Image{400, 300, Image::Order::rgbx, std::vector<uint8_t>(400 * 300 * 4)}));
}

// --- The full-resolution pool ---

TEST_F(OutputFixture, FullTexturesAreMipmappedAtTheOrientedFullSize) {
  auto photo = grey(64, 40, 0.05f);
  photo->turns = 1;
  const auto a = engine.renderFullTexture(*photo, Edit());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->width(), 40u);
  EXPECT_EQ(a->height(), 64u);
  EXPECT_EQ(a->mipmapLevelCount(), 7u);  // 64 → 32 → … → 1
  EXPECT_EQ(a->pixelFormat(), Compute::PixelFormat::rgba8Unorm);
  const float g = float(srgbByte(0.05)) / 255;
  EXPECT_NEAR(a->read(20, 30).x, g, 1.5f / 255);
  EXPECT_NEAR(a->read(3, 4, 0, 3).x, g, 1.5f / 255) << "the smaller levels are filled";

  const auto b = engine.renderFullTexture(*photo, Edit());
  EXPECT_NE(a, b);
  EXPECT_EQ(engine.renderFullTexture(*photo, Edit()), a);
  engine.releaseFullTextures();
  const auto c = engine.renderFullTexture(*photo, Edit());
  ASSERT_TRUE(c);
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  // A turn changes the size: a new pair.
  photo->turns = 0;
  const auto d = engine.renderFullTexture(*photo, Edit());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->width(), 64u);
  EXPECT_NE(d, c);
}

TEST_F(OutputFixture, CancelledFullTextureGivesNothingAndTheNextRenderIsWhole) {
  auto photo = grey(96, 64, 0.05f);
  std::atomic<bool> cancelled{true};
  EXPECT_FALSE(engine.renderFullTexture(*photo, Edit(), &cancelled));

  // The pass reads the flag as it runs, not when it is encoded: raised in between, no
  // threadgroup writes.
  std::atomic<bool> raised{false};
  auto d = Compute::TextureDescriptor::texture2D(Compute::PixelFormat::rgba8Unorm, 96, 64);
  d.usage = Compute::shaderRead | Compute::shaderWrite;
  const auto out = engine.device()->makeTexture(d);
  ASSERT_TRUE(out);
  auto commands = engine.queue()->commandBuffer();
  engine.encodeDevelop(*commands, *photo, Edit(), out, std::nullopt, true, true, &raised);
  raised = true;
  commands->commit();
  EXPECT_EQ(out->read(50, 30).x, 0.0f);
  EXPECT_EQ(out->read(95, 63).w, 0.0f);

  cancelled = false;
  const auto whole = engine.renderFullTexture(*photo, Edit(), &cancelled);
  ASSERT_TRUE(whole);
  const float g = float(srgbByte(0.05)) / 255;
  EXPECT_NEAR(whole->read(95, 63).x, g, 1.5f / 255);
  EXPECT_NEAR(whole->read(1, 1, 0, 4).x, g, 1.5f / 255) << "mipmapped";
}

// --- Pictures and textures ---

TEST_F(OutputFixture, TexturesFromPicturesAndBytesOfPictures) {
  const auto colour = [](int64_t x, int64_t y) {
    return std::array<uint8_t, 3>{uint8_t(x * 40), uint8_t(y * 50), uint8_t(200 - x)};
  };
  for (const auto order : {Image::Order::rgbx, Image::Order::bgrx}) {
    SCOPED_TRACE(order == Image::Order::rgbx ? "rgbx" : "bgrx");
    const Image image = picture(5, 3, colour, order);
    const auto tex = engine.texture(image);
    ASSERT_TRUE(tex);
    EXPECT_EQ(tex->mipmapLevelCount(), 3u);  // 5 × 3 → 2 × 1 → 1 × 1
    for (int64_t y = 0; y < 3; ++y) {
      for (int64_t x = 0; x < 5; ++x) {
        EXPECT_EQ(RenderEngine::readPixel(tex, x, y), colour(x, y));
      }
    }
    const auto rgbx = RenderEngine::bytes(image);
    ASSERT_EQ(rgbx.size(), 60u);
    EXPECT_EQ(rgbx[4 * 7 + 0], colour(2, 1)[0]);
    EXPECT_EQ(rgbx[4 * 7 + 2], colour(2, 1)[2]);
  }
  // An rgbx picture's own bytes come back untouched, ignored byte included.
  Image odd{2, 1, Image::Order::rgbx, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(RenderEngine::bytes(odd), odd.bytes);
  // Bytes missing from a picture read as zeros.
  Image shortOne{2, 2, Image::Order::rgbx, {9, 9, 9, 9, 8, 8, 8, 8}};
  EXPECT_EQ(RenderEngine::bytes(shortOne),
            (std::vector<uint8_t>{9, 9, 9, 255, 8, 8, 8, 255, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(RenderEngine::bytes(Image{}).empty());
  EXPECT_FALSE(engine.texture(Image{}));
  EXPECT_FALSE(engine.texture(Image{0, 5, Image::Order::rgbx, {}}));
}

TEST_F(OutputFixture, ReadPixelClampsIntoTheTexture) {
  const auto tex = engine.texture(picture(4, 3, [](int64_t x, int64_t y) {
    return std::array<uint8_t, 3>{uint8_t(10 + x), uint8_t(20 + y), 7};
  }));
  ASSERT_TRUE(tex);
  struct Case {
    int64_t x, y;
    uint8_t r, g;
  };
  const Case cases[] = {
      {-5, 1000000, 10, 22},  // column 0 of the last row
      {2, 1, 12, 21},
      {1000, -1000, 13, 20},
      {INT64_MIN, INT64_MAX, 10, 22},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RenderEngine::readPixel(tex, c.x, c.y), (std::array<uint8_t, 3>{c.r, c.g, 7}))
        << c.x << ", " << c.y;
  }
  EXPECT_EQ(RenderEngine::readPixel(nullptr, 0, 0), (std::array<uint8_t, 3>{0, 0, 0}));
}

// --- Drawing ---

TEST_F(OutputFixture, ClippingPatternsFollowTheFlagsAndTheTargetsPixels) {
  const auto white = engine.texture(picture(32, 32, [](auto, auto) {
    return std::array<uint8_t, 3>{255, 255, 255};
  }));
  const auto black = engine.texture(picture(32, 32, [](auto, auto) {
    return std::array<uint8_t, 3>{0, 0, 0};
  }));
  const auto mid = engine.texture(picture(32, 32, [](auto, auto) {
    return std::array<uint8_t, 3>{120, 200, 60};
  }));
  auto stripes = [](int64_t x, int64_t y) -> uint8_t { return (x + y) / 5 % 2 == 0 ? 0 : 255; };
  auto dots = [](int64_t x, int64_t y) -> uint8_t { return x % 10 < 3 && y % 10 < 3 ? 204 : 0; };

  const int64_t W = 23, H = 17;
  std::vector<uint8_t> store(W * H * 4);
  const RenderEngine::DrawTarget target{store.data(), W, H, W * 4, Image::Order::rgbx};
  auto drawn = [&](const Compute::TexturePtr& t, bool overlays) {
    engine.draw(t, target, std::nullopt, std::nullopt, false, overlays);
    return Image{W, H, Image::Order::rgbx, store};
  };

  struct Case {
    bool clipWarning, overlays;
    bool drawShows, offscreenShows;
  };
  const Case cases[] = {
      {false, false, false, false},
      {false, true, false, false},
      {true, false, false, true},  // draw needs overlays as well; offscreen only the flag
      {true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "clipWarning " << c.clipWarning << " overlays " << c.overlays);
    engine.clipWarning = c.clipWarning;
    const Image onWhite = drawn(white, c.overlays);
    const Image onBlack = drawn(black, c.overlays);
    const Image offWhite = *engine.drawOffscreen(white, W, H, std::nullopt);
    const Image offBlack = *engine.drawOffscreen(black, W, H, std::nullopt);
    EXPECT_EQ(offWhite.order, Image::Order::bgrx);
    for (int64_t y = 0; y < H; ++y) {
      for (int64_t x = 0; x < W; ++x) {
        const uint8_t s = c.drawShows ? stripes(x, y) : 255, d = c.drawShows ? dots(x, y) : 0;
        ASSERT_EQ(pixelOf(onWhite, x, y), (std::array<uint8_t, 3>{s, s, s})) << x << "," << y;
        ASSERT_EQ(pixelOf(onBlack, x, y), (std::array<uint8_t, 3>{d, d, d})) << x << "," << y;
        const uint8_t so = c.offscreenShows ? stripes(x, y) : 255,
                      dof = c.offscreenShows ? dots(x, y) : 0;
        ASSERT_EQ(pixelOf(offWhite, x, y), (std::array<uint8_t, 3>{so, so, so})) << x << "," << y;
        ASSERT_EQ(pixelOf(offBlack, x, y), (std::array<uint8_t, 3>{dof, dof, dof}))
            << x << "," << y;
      }
    }
    // Neither blown nor black: no pattern whatever the flags.
    const Image onMid = drawn(mid, c.overlays);
    for (int64_t i = 0; i < W * H; ++i) {
      ASSERT_EQ(pixelOf(onMid, i % W, i / W), (std::array<uint8_t, 3>{120, 200, 60}));
    }
  }
}

TEST_F(OutputFixture, DrawFillsTheViewportWithTheWindowOverTheClearColour) {
  // Four texels: red, green / blue, white.
  const auto quad = engine.texture(picture(2, 2, [](int64_t x, int64_t y) {
    const std::array<std::array<uint8_t, 3>, 4> c{
        {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}};
    return c[size_t(y * 2 + x)];
  }));
  const int64_t W = 10, H = 8;
  const int64_t stride = W * 4 + 4;  // rows 4 bytes longer than the pixels
  std::vector<uint8_t> store(size_t(stride * H), 77);
  const RenderEngine::DrawTarget bgra{store.data(), W, H, size_t(stride), Image::Order::bgrx};
  engine.draw(quad, bgra, std::nullopt, RenderEngine::Viewport{2, 2, 4, 4}, false, false);
  auto at = [&](int64_t x, int64_t y) {
    const uint8_t* p = store.data() + y * stride + x * 4;
    return std::array<uint8_t, 4>{p[2], p[1], p[0], p[3]};  // back to r, g, b, a
  };
  const std::array<uint8_t, 4> canvas{36, 36, 34, 255};
  EXPECT_EQ(at(0, 0), canvas);
  EXPECT_EQ(at(9, 7), canvas);
  EXPECT_EQ(at(6, 3), canvas);
  EXPECT_EQ(at(2, 2), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(at(5, 2), (std::array<uint8_t, 4>{0, 255, 0, 255}));
  EXPECT_EQ(at(2, 5), (std::array<uint8_t, 4>{0, 0, 255, 255}));
  EXPECT_EQ(at(5, 5), (std::array<uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(store[W * 4], 77) << "the padding at a row's end is not the target's";

  // Black background; a fractional viewport covers the pixels whose centres it holds.
  const RenderEngine::DrawTarget rgba{store.data(), W, H, size_t(stride), Image::Order::rgbx};
  engine.draw(quad, rgba, std::nullopt, RenderEngine::Viewport{0.6, 0, 4, 8}, true, false);
  for (int64_t x = 0; x < W; ++x) {
    const bool inside = x >= 1 && x <= 4;
    EXPECT_EQ(store[x * 4 + 3], 255);
    EXPECT_EQ(store[x * 4] == 0 && store[x * 4 + 1] == 0 && store[x * 4 + 2] == 0, !inside) << x;
  }

  // A window picks a part of the texture: the right half of a red | blue picture.
  const auto halves = engine.texture(picture(8, 8, [](int64_t x, int64_t) {
    return x < 4 ? std::array<uint8_t, 3>{255, 0, 0} : std::array<uint8_t, 3>{0, 0, 255};
  }));
  const auto right =
      engine.drawOffscreen(halves, 4, 4, RenderEngine::Window{{0.5f, 0}, {0.5f, 0.5f}});
  ASSERT_TRUE(right);
  for (int64_t i = 0; i < 16; ++i) {
    EXPECT_EQ(pixelOf(*right, i % 4, i / 4), (std::array<uint8_t, 3>{0, 0, 255}));
  }
  // Without a texture only the clear colour is drawn; a target without pixels is left alone.
  engine.draw(nullptr, rgba, std::nullopt, std::nullopt, false, false);
  EXPECT_EQ(store[0], 36);
  engine.draw(quad, RenderEngine::DrawTarget{}, std::nullopt, std::nullopt, false, false);
  EXPECT_FALSE(engine.drawOffscreen(quad, 0, 4, std::nullopt));
}

TEST_F(OutputFixture, ScaledDownDrawsReadTheMipmaps) {
  // One white column in every eight: the mean is 1/8 white. Sampled at level 0 the columns
  // between the white ones read black; the level a scaled-down draw picks holds the mean.
  const auto lines = engine.texture(picture(64, 64, [](int64_t x, int64_t) {
    const uint8_t v = x % 8 == 0 ? 255 : 0;
    return std::array<uint8_t, 3>{v, v, v};
  }));
  const auto small = engine.drawOffscreen(lines, 8, 8, std::nullopt);
  ASSERT_TRUE(small);
  for (int64_t i = 0; i < 64; ++i) EXPECT_NEAR(pixelOf(*small, i % 8, i / 8)[0], 32, 2) << i;
}

// A rendered file or a linear DNG comes as a mosaic of twice its size whose 2×2 blocks repeat
// one pixel: its export is the photo's own size (the camera image's), never the mosaic's, and
// a recipe larger than the photo does not enlarge it.
TEST_F(OutputFixture, ASyntheticMosaicExportsAtThePhotosOwnSize) {
  const auto s = framed(96, 64);  // a photo of 48 × 32
  const float r = s.camMul[1] / s.camMul[0], b = s.camMul[1] / s.camMul[2];
  auto raw = flatMosaic(s, {0.18f * r, 0.18f, 0.18f * b, 0.18f});
  raw->fromPixels = true;
  auto photo = engine.load(raw);
  struct Case {
    int64_t turns, maxPixel, w, h;
  };
  const Case cases[] = {
      {0, 0, 48, 32},   // full size
      {0, 80, 48, 32},  // larger than the photo, within its mosaic
      {0, 500, 48, 32}, {0, 24, 24, 16}, {1, 0, 32, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "turns " << c.turns << " maxPixel " << c.maxPixel);
    photo->turns = c.turns;
    auto image = engine.renderForExport(*photo, Edit(), c.maxPixel);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, c.w);
    EXPECT_EQ(image->height, c.h);
  }
}

// --- Geometry ---

TEST_F(OutputFixture, OrientedSizesAndSensorPointsFollowTheOrientation) {
  auto photo = grey(80, 40);  // camera image 40 × 20
  struct Case {
    int64_t turns;
    std::pair<int64_t, int64_t> size, full;
    std::pair<double, double> point;
  };
  // The point (0.25, 0.1) of the displayed frame.
  const Case cases[] = {
      {0, {40, 20}, {80, 40}, {0.25, 0.1}},
      {1, {20, 40}, {40, 80}, {0.1, 0.75}},  // orientation 6: (y, 1 − x)
      {2, {40, 20}, {80, 40}, {0.75, 0.9}},  // 3: (1 − x, 1 − y)
      {3, {20, 40}, {40, 80}, {0.9, 0.25}},  // 8: (1 − y, x)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "turns " << c.turns);
    photo->turns = c.turns;
    EXPECT_EQ(RenderEngine::orientedSize(*photo), c.size);
    EXPECT_EQ(RenderEngine::orientedFullSize(*photo), c.full);
    const auto p = engine.sensorPoint(*photo, Edit(), {0.25, 0.1});
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->first, c.point.first, 1e-12);
    EXPECT_NEAR(p->second, c.point.second, 1e-12);
  }
  photo->turns = 0;
  EXPECT_TRUE(engine.sensorPoint(*photo, Edit(), {0, 1}));  // the edges are inside
  EXPECT_FALSE(engine.sensorPoint(*photo, Edit(), {1.01, 0.5}));
  Edit straightened;
  straightened.rotation = 10;
  EXPECT_FALSE(engine.sensorPoint(*photo, straightened, {0, 0})) << "a corner turns off the frame";
  const auto centre = engine.sensorPoint(*photo, straightened, {0.5, 0.5});
  ASSERT_TRUE(centre);
  EXPECT_NEAR(centre->first, 0.5, 1e-12);

  // Upright applies unless the upright tool shows the photo unwarped.
  Edit upright;
  upright.uprightLines = {{0.2, 0.1, 0.26, 0.9}, {0.8, 0.1, 0.74, 0.9}};
  const auto warped = engine.sensorPoint(*photo, upright, {0.3, 0.2});
  ASSERT_TRUE(warped);
  EXPECT_GT(std::hypot(warped->first - 0.3, warped->second - 0.2), 0.005);
  engine.uprightPreview = true;
  const auto unwarped = engine.sensorPoint(*photo, upright, {0.3, 0.2});
  ASSERT_TRUE(unwarped);
  EXPECT_DOUBLE_EQ(unwarped->first, 0.3);
  EXPECT_DOUBLE_EQ(unwarped->second, 0.2);
}

TEST_F(OutputFixture, SensorPointFindsWhatTheKernelShowsThere) {
  // A bright 2 × 2 block of the camera image on a dark ground, developed through upright,
  // straightening, a quarter turn and lens distortion: the bright spot of the picture maps
  // back onto the block.
  const auto s = framed(256, 192);  // camera image 128 × 96
  const int64_t bx = 70, by = 40;   // the block's camera pixels: [70, 72) × [40, 42)
  auto raw = zuntest::mosaic(s, [&](int c, int64_t x, int64_t y) {
    const bool bright = x / 2 >= bx && x / 2 < bx + 2 && y / 2 >= by && y / 2 < by + 2;
    return zuntest::sampleFor(s, c, bright ? 0.5f : 0.01f);
  });
  auto photo = engine.load(raw);
  photo->turns = 1;
  LCPProfile::Sub lens;
  lens.hasDistortion = true;
  lens.fx = lens.fy = 0.8f;
  lens.k1 = 0.12f;
  photo->lens = lens;
  photo->lensName = "prueba";
  Edit e;
  e.rotation = 6;
  e.uprightLines = {{0.2, 0.1, 0.25, 0.9}, {0.8, 0.1, 0.76, 0.9}};
  const int64_t W = 192, H = 256;
  auto image = engine.render(*photo, e, W, H, std::nullopt, false);
  ASSERT_TRUE(image);
  double sx = 0, sy = 0, sw = 0;
  for (int64_t y = 0; y < H; ++y) {
    for (int64_t x = 0; x < W; ++x) {
      const double v = pixelOf(*image, x, y)[1];
      if (v < 100) continue;
      sx += (x + 0.5) * v;
      sy += (y + 0.5) * v;
      sw += v;
    }
  }
  ASSERT_GT(sw, 0) << "the block is in the picture";
  const auto p = engine.sensorPoint(*photo, e, {sx / sw / W, sy / sw / H});
  ASSERT_TRUE(p);
  // Within a camera pixel of the block's centre.
  EXPECT_NEAR(p->first * 128, bx + 1, 1.0);
  EXPECT_NEAR(p->second * 96, by + 1, 1.0);
}

// --- Whole renders ---

TEST_F(OutputFixture, OneStopMoreDoublesLinearMidGrey) {
  auto photo = grey(64, 48, 0.18f);
  auto linearMean = [&](double exposure) {
    Edit e;
    e.exposure = exposure;
    auto image = engine.render(*photo, e, 32, 24, std::nullopt, false);
    EXPECT_TRUE(image);
    const auto m = meanOf(*image, 0, 0, 32, 24);
    EXPECT_NEAR(m[0], m[1], 0.5);
    EXPECT_NEAR(m[2], m[1], 0.5);
    return srgbToLinear(m[1]);
  };
  const double base = linearMean(0), up = linearMean(1), down = linearMean(-1);
  EXPECT_NEAR(base, 0.18, 0.003);
  // An 8-bit step near these values is under 1.5 % of them.
  EXPECT_NEAR(up / base, 2.0, 0.03);
  EXPECT_NEAR(base / down, 2.0, 0.03);
}

// CIE L*a*b* (D65) of linear sRGB.
std::array<double, 3> labOf(const std::array<double, 3>& rgb) {
  const double X = 0.4124 * rgb[0] + 0.3576 * rgb[1] + 0.1805 * rgb[2];
  const double Y = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
  const double Z = 0.0193 * rgb[0] + 0.1192 * rgb[1] + 0.9505 * rgb[2];
  auto f = [](double t) {
    return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
  };
  const double fx = f(X / 0.95047), fy = f(Y), fz = f(Z / 1.08883);
  return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

TEST_F(OutputFixture, ColourPatchesOfASyntheticDngComeOutAsTheirTargets) {
  // Targets: eight patches of the classic colour chart in 8-bit sRGB (skin tones, sky,
  // foliage, a grey and three primaries), all inside sRGB. The mosaic holds what the
  // camera described in the file would record for them: camera = XYZ→camera · sRGB→XYZ ·
  // linear target, over the camera's response to white in green, with the neutral of white
  // as the as-shot neutral. Developed without a profile at default settings, a correct
  // chain (white balance, camera matrix, sRGB encoding) gives the targets back. The file
  // goes through the DNG writer and the decoder, so the matrix and neutral also survive
  // their round trip.
  const std::array<std::array<int, 3>, 8> targets{{{115, 82, 68},
                                                   {194, 150, 130},
                                                   {98, 122, 157},
                                                   {87, 108, 67},
                                                   {122, 122, 121},
                                                   {175, 54, 60},
                                                   {70, 148, 73},
                                                   {56, 61, 150}}};
  const std::array<std::array<float, 3>, 3> camXYZ{
      {{0.6257f, -0.0303f, -0.1000f}, {-0.7880f, 1.5621f, 0.2396f}, {-0.1714f, 0.1904f, 0.7046f}}};
  const double srgbToXYZ[3][3] = {
      {0.4124, 0.3576, 0.1805}, {0.2126, 0.7152, 0.0722}, {0.0193, 0.1192, 0.9505}};
  double A[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      A[i][j] = 0;
      for (int k = 0; k < 3; ++k) A[i][j] += camXYZ[i][k] * srgbToXYZ[k][j];
    }
  }
  const std::array<double, 3> white{A[0][0] + A[0][1] + A[0][2], A[1][0] + A[1][1] + A[1][2],
                                    A[2][0] + A[2][1] + A[2][2]};
  const std::array<float, 3> neutral{float(white[0] / white[1]), 1.0f, float(white[2] / white[1])};

  const int64_t patch = 64, W = patch * 4, H = patch * 2;
  const float black = 512, whiteLevel = 15000;
  std::vector<uint16_t> mosaic(size_t(W * H));
  const std::array<int, 4> cfa{0, 1, 1, 2};
  for (int64_t y = 0; y < H; ++y) {
    for (int64_t x = 0; x < W; ++x) {
      const auto& t = targets[size_t((y / patch) * 4 + x / patch)];
      const std::array<double, 3> lin{srgbToLinear(t[0]), srgbToLinear(t[1]), srgbToLinear(t[2])};
      const int c = cfa[size_t((y % 2) * 2 + x % 2)];
      const double cam = (A[c][0] * lin[0] + A[c][1] * lin[1] + A[c][2] * lin[2]) / white[1];
      ASSERT_GT(cam, 0.005) << "every patch is seen by every channel";
      mosaic[size_t(y * W + x)] = uint16_t(std::lround(black + cam * (whiteLevel - black)));
    }
  }
  zuntest::TempDir dir;
  const auto path = dir / "parches.dng";
  const std::array<float, 4> blacks{black, black, black, black};
  // A camera the decoder has no table for: for a known model it takes its own built-in
  // matrix instead of the file's.
  DNGWriter::Info info;
  info.make = "Zunvera";
  info.model = "Cámara de prueba";
  DNGWriter::write(path, mosaic, W, H, cfa, blacks, whiteLevel, camXYZ, neutral, nullptr, info);
  auto raw = RawDecoder::decode(path);
  ASSERT_TRUE(raw);
  auto photo = engine.load(raw);
  for (const bool fullRes : {false, true}) {
    SCOPED_TRACE(fullRes ? "full-size demosaic" : "half-size image");
    const int64_t w = fullRes ? W : W / 2, h = fullRes ? H : H / 2, p = w / 4;
    auto image = engine.render(*photo, Edit(), w, h, std::nullopt, fullRes);
    ASSERT_TRUE(image);
    for (size_t i = 0; i < targets.size(); ++i) {
      const int64_t px = int64_t(i % 4) * p, py = int64_t(i / 4) * p;
      const auto m = meanOf(*image, px + p / 4, py + p / 4, p / 2, p / 2);
      const auto& t = targets[i];
      const auto got = labOf({srgbToLinear(m[0]), srgbToLinear(m[1]), srgbToLinear(m[2])});
      const auto want = labOf({srgbToLinear(t[0]), srgbToLinear(t[1]), srgbToLinear(t[2])});
      const double dE = std::hypot(got[0] - want[0], got[1] - want[1], got[2] - want[2]);
      // Rounding to 8 bits alone moves a colour by up to about 0.5; half floats, the
      // 14-bit samples and the file's rationals add far less.
      EXPECT_LT(dE, 1.0) << "patch " << i << ": " << m[0] << ", " << m[1] << ", " << m[2];
    }
  }
}

TEST_F(OutputFixture, CanonCR2DevelopsUprightNeutralAndWellExposed) {
  ZUN_REQUIRE_FIXTURES();
  auto raw = RawDecoder::decode(zuntest::fixture("raw/canon-eos-30d_IMG_5952.CR2"));
  ASSERT_TRUE(raw);
  auto photo = engine.load(raw);
  auto image = engine.renderForExport(*photo, Edit(), 512);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 512);
  EXPECT_EQ(image->height, 341);  // 3522 × 2348, landscape

  // Kept for a person to look at when ZUN_CAPTURAS names a folder.
  if (const auto jpeg = zuntest::capturePath("canon-30d-512.jpg")) {
    Bitmap bitmap = Bitmap::rgba8(int(image->width), int(image->height));
    bitmap.pixels = image->bytes;
    zuntest::writeFile(*jpeg, zuntest::encodeJpeg(bitmap));
  }
  if (const auto file = zuntest::capturePath("canon-30d-512.ppm")) {
    std::vector<uint8_t> ppm;
    const std::string header =
        "P6 " + std::to_string(image->width) + " " + std::to_string(image->height) + " 255\n";
    ppm.assign(header.begin(), header.end());
    for (size_t i = 0; i < image->bytes.size(); i += 4) {
      ppm.insert(ppm.end(), image->bytes.begin() + i, image->bytes.begin() + i + 3);
    }
    zuntest::writeFile(*file, ppm);
  }

  // Upright: the sky is at the top, the forest at the bottom.
  const int64_t w = image->width, h = image->height;
  auto luma = [](const std::array<double, 3>& c) {
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  };
  EXPECT_GT(luma(meanOf(*image, 0, 0, w, h / 3)), 2 * luma(meanOf(*image, 0, 2 * h / 3, w, h / 3)));

  // A cloud is neutral under the as-shot balance. Clouds lit by a blue sky are not exactly
  // grey, so the channels may part by a few codes (6 at this level is about 5 %).
  const auto cloud = meanOf(*image, w * 59 / 100, h * 10 / 100, w * 7 / 100, h * 5 / 100);
  EXPECT_GT(cloud[1], 80);
  EXPECT_NEAR(cloud[0], cloud[1], 6);
  EXPECT_NEAR(cloud[2], cloud[1], 6);

  // Exposed as the sensor saw it: the file is about 1.4 stops under (its brightest green
  // samples reach a quarter of the white level), and with no camera profile the picture's
  // highlights must sit where those samples say: the 99.5th percentile of green in the
  // picture against the same percentile of the green samples, sRGB-encoded. The picture is
  // scaled down, which pulls extremes in a little: 5 codes (half a stop is 20 here).
  std::vector<uint16_t> greens;
  for (int64_t y = raw->top; y < raw->top + raw->height; y += 2) {
    for (int64_t x = raw->left; x < raw->left + raw->width; ++x) {
      if (raw->colorAt(x, y) == 1) greens.push_back(raw->data[size_t(y * raw->rawWidth + x)]);
    }
  }
  std::vector<uint8_t> pictureGreens;
  for (size_t i = 1; i < image->bytes.size(); i += 4) pictureGreens.push_back(image->bytes[i]);
  auto percentile = [](auto v, double q) {
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(double(v.size() - 1) * q), v.end());
    return double(v[size_t(double(v.size() - 1) * q)]);
  };
  const double sensor = (percentile(greens, 0.995) - raw->black[1]) / (raw->white - raw->black[1]);
  EXPECT_NEAR(percentile(pictureGreens, 0.995), srgbByte(sensor), 5) << sensor;
  const auto all = meanOf(*image, 0, 0, w, h);
  EXPECT_GT(luma(all), 40);
  EXPECT_LT(luma(all), 120);
  const Histogram hist = RenderEngine::histogram(image->bytes, w, h);
  EXPECT_LT(hist.clipHigh[1], 0.005) << "nothing blown";
}

// Blocks faulted in ahead of a render (beside a one-thread decode) serve the allocations of
// their size, zeroed as fresh ones, and leave the picture as it was.
TEST_F(OutputFixture, StockedMemoryServesItsSizesAndChangesNoPicture) {
  using Compute::HostMemory;
  constexpr size_t kMiB = size_t(1) << 20;
  HostMemory::stock({16 * kMiB, 9 * kMiB, 4 * kMiB, 16 * kMiB - 100});
  EXPECT_EQ(HostMemory::stocked(), 3u) << "the 4 MiB block is below the mapped range";
  EXPECT_TRUE(HostMemory::allocate(12 * kMiB));  // no stocked block of that size
  EXPECT_EQ(HostMemory::stocked(), 3u);
  const auto taken = HostMemory::allocate(15 * kMiB + 1);  // rounds to 16 MiB as well
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->size(), 15 * kMiB + 1);
  EXPECT_EQ(HostMemory::stocked(), 2u);
  const uint8_t* bytes = taken->data();
  EXPECT_TRUE(std::all_of(bytes, bytes + taken->size(), [](uint8_t b) { return b == 0; }));
  HostMemory::stock({});
  EXPECT_EQ(HostMemory::stocked(), 0u);

  // A full-size export whose demosaic, denoised copy and picture (all above 8 MiB) come from
  // the stock gives the same bytes as one from fresh memory.
  const auto s = framed(1800, 1400);
  auto photo = engine.load(zuntest::mosaic(s, [](int c, int64_t x, int64_t y) {
    return uint16_t(200 + (x * 7 + y * 3 + c * 500) % 3800);
  }));
  const auto fresh = engine.renderForExport(*photo, Edit(), 0);
  ASSERT_TRUE(fresh);
  engine.releaseFullResolution(*photo);
  const size_t pixels = size_t(s.width * s.height);
  HostMemory::stock({pixels * 8, pixels * 8, pixels * 4});
  ASSERT_EQ(HostMemory::stocked(), 3u);
  const auto stocked = engine.renderForExport(*photo, Edit(), 0);
  ASSERT_TRUE(stocked);
  EXPECT_EQ(HostMemory::stocked(), 0u) << "every block taken";
  EXPECT_TRUE(stocked->bytes == fresh->bytes);
}

// A stock hands its blocks out while its threads still fault them in: what the owner of a
// block taken meanwhile writes survives the faulting, and a block its owner has let go of
// meanwhile is no harm to it.
TEST_F(OutputFixture, AStockedBlockTakenWhileFaultedInKeepsItsOwnersBytes) {
  using Compute::HostMemory;
  constexpr size_t kMiB = size_t(1) << 20;
  constexpr size_t kSize = 48 * kMiB;
  std::atomic<bool> done{false};
  std::thread stocker([&] {
    HostMemory::stock({kSize, kSize, kSize}, 2);
    done = true;
  });
  while (HostMemory::stocked() == 0 && !done) std::this_thread::yield();
  auto taken = HostMemory::allocate(kSize);
  auto dropped = HostMemory::allocate(kSize);
  ASSERT_TRUE(taken && dropped);
  dropped.reset();
  uint8_t* bytes = taken->data();
  for (size_t i = 0; i < kSize; ++i) bytes[i] = uint8_t(i * 31 + 7);
  stocker.join();
  size_t changed = 0;
  for (size_t i = 0; i < kSize; ++i) changed += bytes[i] != uint8_t(i * 31 + 7);
  EXPECT_EQ(changed, 0u);
  EXPECT_EQ(HostMemory::stocked(), 1u) << "the block nobody took is still there";
  HostMemory::stock({});
}

}  // namespace
