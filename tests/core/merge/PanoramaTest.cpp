#include "merge/Panorama.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "support/Fixtures.h"
#include "support/TestBrackets.h"
#include "support/TestPanoramas.h"

using namespace ZunCore;
namespace P = ZunCore::Panorama;

namespace {

// A smooth, textured gray with no two offsets alike: sums of incommensurate waves.
P::Gray panoWaves(int w, int h, int shiftX = 0, int shiftY = 0) {
  P::Gray g;
  g.w = w;
  g.h = h;
  g.v.resize(size_t(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double u = x + shiftX, v = y + shiftY;
      g.v[size_t(y) * w + x] =
          float(128 + 50 * std::sin(u * 0.37 + v * 0.11) + 40 * std::cos(v * 0.29 - u * 0.07) +
                20 * std::sin(u * v * 0.003));
    }
  }
  return g;
}

P::Gray panoFlatGray(int w, int h, float value) {
  P::Gray g;
  g.w = w;
  g.h = h;
  g.v.assign(size_t(w) * h, value);
  return g;
}

Mat3 panoTranslation(float a, float b) {
  Mat3 t = Mat3::identity();
  t[0][2] = a;
  t[1][2] = b;
  return t;
}

std::pair<double, double> panoApply(const Mat3& m, double x, double y) {
  const Vec3 p = m * Vec3{float(x), float(y), 1};
  return {p[0] / p[2], p[1] / p[2]};
}

// The largest distance, over a grid of points of the floating frame's overlap, between where
// two transforms put them.
double panoLargestGap(const Mat3& got, const Mat3& want, double x0, double x1, double y0,
                      double y1) {
  double worst = 0;
  for (int i = 0; i <= 8; ++i) {
    for (int j = 0; j <= 8; ++j) {
      const double x = x0 + (x1 - x0) * j / 8, y = y0 + (y1 - y0) * i / 8;
      const auto [gx, gy] = panoApply(got, x, y);
      const auto [wx, wy] = panoApply(want, x, y);
      worst = std::max(worst, std::hypot(gx - wx, gy - wy));
    }
  }
  return worst;
}

Bitmap panoUniform(int w, int h, uint8_t level) {
  Bitmap b = Bitmap::rgba8(w, h);
  for (size_t i = 0; i < b.pixels.size(); ++i) b.pixels[i] = i % 4 == 3 ? 255 : level;
  return b;
}

// Gray noise from a fixed linear congruential sequence.
Bitmap panoNoise(int w, int h) {
  Bitmap b = Bitmap::rgba8(w, h);
  uint32_t state = 12345;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      state = state * 1664525u + 1013904223u;
      uint8_t* p = b.row(y) + 4 * x;
      p[0] = p[1] = p[2] = uint8_t(state >> 24);
      p[3] = 255;
    }
  }
  return b;
}

}  // namespace

TEST(PanoramaGray, SizeFollowsTheLongerSideAndNeverGrows) {
  struct Case {
    int width, height, maxSide, w, h;
  };
  const Case cases[] = {
      {1400, 933, 64, 64, 42},                                // integer part, not rounded
      {933, 1400, 256, 170, 256}, {300, 200, 400, 300, 200},  // already small: kept as it is
      {640, 20, 64, 64, 8},                                   // a sliver is still 8 high
      {5, 3, 64, 8, 8},
  };
  for (const Case& c : cases) {
    const P::Gray g = P::gray(panoUniform(c.width, c.height, 77), c.maxSide);
    EXPECT_EQ(g.w, c.w) << c.width << "×" << c.height << " at " << c.maxSide;
    EXPECT_EQ(g.h, c.h) << c.width << "×" << c.height << " at " << c.maxSide;
    ASSERT_EQ(g.v.size(), size_t(c.w) * c.h);
  }
  // A gray level goes through unchanged; an image whose buffer lies about its size stays zero.
  EXPECT_EQ(P::gray(panoUniform(300, 200, 77), 64).v[100], 77.0f);
  Bitmap lying = panoUniform(300, 200, 77);
  lying.pixels.resize(lying.pixels.size() / 2);
  const P::Gray zero = P::gray(lying, 64);
  EXPECT_EQ(zero.w, 64);
  EXPECT_EQ(zero.h, 42);
  EXPECT_EQ(*std::max_element(zero.v.begin(), zero.v.end()), 0.0f);
}

TEST(PanoramaShift, FindsTheOffsetOfAMovedImage) {
  struct Case {
    int dx, dy;
  };
  const Case cases[] = {{0, 0}, {17, -5}, {-30, 12}, {50, 0}};
  const P::Gray a = panoWaves(64, 42);
  for (const Case& c : cases) {
    // b's pixel (u, v) shows a's pixel (u + dx, v + dy).
    const P::Gray b = panoWaves(64, 42, c.dx, c.dy);
    const P::Shift s = P::shift(a, b);
    EXPECT_EQ(s.dx, c.dx);
    EXPECT_EQ(s.dy, c.dy);
    EXPECT_NEAR(s.ncc, 1.0, 1e-6);
    // Searched around a wrong centre, a radius that reaches the truth still finds it.
    const P::Shift near = P::shift(a, b, std::pair{c.dx + 2, c.dy - 3}, 3);
    EXPECT_EQ(near.dx, c.dx);
    EXPECT_EQ(near.dy, c.dy);
  }
}

TEST(PanoramaShift, FlatImagesAndTooLittleOverlapFindNothing) {
  const P::Shift flat = P::shift(panoFlatGray(64, 42, 90), panoFlatGray(64, 42, 90));
  EXPECT_EQ(flat.ncc, -2);
  EXPECT_EQ(flat.dx, 0);
  EXPECT_EQ(flat.dy, 0);
  // Only offsets beyond the 90 % range would overlap: a window there yields nothing either.
  const P::Gray a = panoWaves(64, 42);
  const P::Shift outside = P::shift(a, a, std::pair{62, 0}, 1);
  EXPECT_EQ(outside.ncc, -2);
}

TEST(PanoramaError, ScoresIdentityTranslationAndDegenerateMatrices) {
  const P::Gray a = panoWaves(400, 266);
  const float worst = std::numeric_limits<float>::max();

  const P::Score same = P::error(a, a, Mat3::identity());
  EXPECT_NEAR(same.err, 0, 1e-5);
  EXPECT_NEAR(same.overlap, 1.0, 0.02);

  // A brighter, contrastier copy is still identical once standardised.
  P::Gray brighter = a;
  for (float& v : brighter.v) v = v * 0.5f + 60;
  EXPECT_NEAR(P::error(a, brighter, Mat3::identity()).err, 0, 1e-4);

  // b = a moved by (40, 10): the true matrix matches, a wrong one does not.
  const P::Gray b = panoWaves(400, 266, 40, 10);
  const P::Score right = P::error(a, b, panoTranslation(40, 10));
  EXPECT_LT(right.err, 0.01f);
  EXPECT_NEAR(right.overlap, (360.0 / 400) * (256.0 / 266), 0.03);
  EXPECT_GT(P::error(a, b, panoTranslation(0, 0)).err, 0.3f);

  // Mapped almost wholly outside b: too few samples.
  const P::Score outside = P::error(a, b, panoTranslation(395, 0));
  EXPECT_EQ(outside.err, worst);
  EXPECT_LT(outside.overlap, 0.08f);

  // Matrices that cannot be inverted are refused before any inverse is taken.
  Mat3 singular = Mat3::identity();
  singular[1] = singular[0];
  Mat3 notFinite = Mat3::identity();
  notFinite[2][0] = std::numeric_limits<float>::quiet_NaN();
  Mat3 tiny = Mat3::diag({1e-6f, 1e-6f, 1});
  tiny[0][2] = 10;
  for (const Mat3& m : {singular, notFinite, tiny, Mat3{}}) {
    const P::Score s = P::error(a, b, m);
    EXPECT_EQ(s.err, worst);
    EXPECT_EQ(s.overlap, 0);
  }
}

class PanoramaRegister : public ::testing::Test {
 protected:
  void SetUp() override {
    // The macro's early return would leave the body to run without a source: a fatal
    // failure or a skip here keeps it from running.
    if (!zuntest::fixturesAvailable()) {
      if (zuntest::fixturesRequired()) FAIL() << "no sample files";
      GTEST_SKIP() << "../shared/fixtures not present";
    }
    source_ = zuntest::source30D();
    ASSERT_TRUE(source_);
  }
  // A 640 × 427 preview of the source's blocks from block (bx, by).
  Bitmap previewAt(int bx, int by) const {
    return zuntest::panoramaBlockPreview(
        zuntest::cropMosaic(*source_, 2 * bx, 2 * by, 2 * 640, 2 * 427));
  }
  std::shared_ptr<const RawImage> source_;
};

TEST_F(PanoramaRegister, IdenticalPreviewsGiveTheIdentity) {
  const Bitmap a = previewAt(200, 540);
  const auto r = P::registerPair(a, a);
  ASSERT_TRUE(r);
  EXPECT_LT(panoLargestGap(r->m, Mat3::identity(), 0, 639, 0, 426), 0.01);
  EXPECT_NEAR(r->err, 0, 1e-4);
  EXPECT_GT(r->overlap, 0.95f);
}

TEST_F(PanoramaRegister, FindsATranslationOfTheRealMosaic) {
  // The floating preview shows the reference's column x + 300 at its column x (53 % overlap),
  // and its row y + 12 at its row y.
  const Bitmap reference = previewAt(200, 540);
  const Bitmap floating = previewAt(500, 552);
  const auto r = P::registerPair(reference, floating);
  ASSERT_TRUE(r);
  EXPECT_LT(panoLargestGap(r->m, panoTranslation(300, 12), 0, 339, 0, 414), 1.0);
  EXPECT_LT(r->err, 0.2f);
}

TEST_F(PanoramaRegister, RecoversAKnownPerspectiveWarp) {
  // Frames of 640 × 427 blocks; the floating one is a perspective view starting about 416
  // blocks to the right of the reference: 35 % overlap.
  const int64_t originX = 200, originY = 540;
  const RawImage reference =
      zuntest::cropMosaic(*source_, 2 * originX, 2 * originY, 2 * 640, 2 * 427);
  const Mat3 perspective = Mat3::rows({1.03f, 0.02f, 0, -0.015f, 0.98f, 0, 4e-5f, -2e-5f, 1});
  // Floating block → reference block; the frame maker wants floating block → source block.
  const Mat3 truth = panoTranslation(416, 8) * perspective;
  const RawImage floating = zuntest::panoramaWarp(
      *source_, panoTranslation(float(originX), float(originY)) * truth, 2 * 640, 2 * 427);

  const Bitmap refPreview = zuntest::panoramaBlockPreview(reference);
  const Bitmap floatPreview = zuntest::panoramaBlockPreview(floating);
  const auto r = P::registerPair(refPreview, floatPreview);
  ASSERT_TRUE(r);
  // Over the part of the floating frame that lies on the reference, the found transform
  // puts points within a pixel of where the warp took them from.
  EXPECT_LT(panoLargestGap(r->m, truth, 0, 200, 0, 400), 1.0);
  EXPECT_LT(r->err, 0.25f);
  EXPECT_GT(r->overlap, 0.2f);
  EXPECT_LT(r->overlap, 0.45f);
  // A plain translation cannot match the tilt that well.
  const P::Gray g0 = P::gray(refPreview, 400), g1 = P::gray(floatPreview, 400);
  const float o = 400.0f / 640;
  const Mat3 s = Mat3::diag({o, o, 1}), sInv = Mat3::diag({1 / o, 1 / o, 1});
  const P::Score plain = P::error(g0, g1, s * panoTranslation(416, 8) * sInv);
  EXPECT_LT(r->err, plain.err);
}

TEST_F(PanoramaRegister, FlatAndDisjointPairsAreNotRegistered) {
  EXPECT_FALSE(P::registerPair(panoUniform(640, 427, 120), panoUniform(640, 427, 120)));
  EXPECT_FALSE(P::registerPair(previewAt(200, 540), panoUniform(640, 427, 120)));
  // Against noise nothing correlates clearly enough to be worth refining.
  EXPECT_FALSE(P::registerPair(previewAt(200, 540), panoNoise(640, 427)));
}

TEST(PanoramaRegisterInput, BrokenBitmapsAreNotRegistered) {
  Bitmap broken = panoUniform(640, 427, 10);
  broken.stride = 4;  // shorter than a row
  EXPECT_FALSE(P::registerPair(broken, broken));
  EXPECT_FALSE(P::registerPair(Bitmap{}, Bitmap{}));
}
