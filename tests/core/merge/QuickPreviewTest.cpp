/*
 * Checks how DNGWriter::quickPreview turns a raw mosaic into a small bitmap of four bytes per
 * pixel, or into no picture at all. The tests on made-up data start from previewMosaic, an even
 * grey frame that is accepted as it stands, and change just the fields under study. They cover the
 * output size, the black and white ends of the scale, the turn by flip and the refusal of
 * inconsistent input. The last test runs a real mosaic and can only ask for a plausible size and
 * brightness.
 */
#include <gtest/gtest.h>

#include <optional>

#include "merge/DNGWriter.h"
#include "support/Fixtures.h"
#include "support/TestBrackets.h"

using namespace ZunCore;

namespace {

// A mosaic whose camera matrix is the XYZ-to-sRGB one, so its camera RGB is sRGB already.
RawImage previewMosaic(int64_t width, int64_t height, uint16_t level = 1000) {
  RawImage r;
  r.rawWidth = r.width = width;
  r.rawHeight = r.height = height;
  r.data.assign(size_t(width * height), level);
  r.black = {0, 0, 0, 0};
  r.white = 4000;
  r.camMul = {1, 1, 1, 0};
  r.camXYZ = {
      {{3.2406f, -1.5372f, -0.4986f}, {-0.9689f, 1.8758f, 0.0415f}, {0.0557f, -0.2040f, 1.0570f}}};
  // The four entries cover one 2 × 2 cell row by row. The two greens have indices of their own, 1
  // and 3, so the valid range is 0 to 3.
  r.cfa = {0, 1, 3, 2};
  return r;
}

std::array<uint8_t, 4> previewPixel(const Bitmap& b, int x, int y) {
  const uint8_t* p = b.pixel(x, y);
  return {p[0], p[1], p[2], p[3]};
}

TEST(QuickPreview, SizeFollowsTheCellStep) {
  struct Case {
    int64_t width, height, maxSide;
    int outW, outH;  // 0: no picture
  };
  // One output pixel stands for a whole number of 2 × 2 cells each way. 6000 samples are 3000
  // cells; at most 1620 needs a step of 2, which gives 1500, while a limit of 4000 keeps step 1
  // and gives 3000. The height follows the same step, so 40 × 400 at 100 becomes 10 × 100.
  const Case cases[] = {
      {6000, 4000, 1620, 1500, 1000}, {6000, 4000, 4000, 3000, 2000}, {36, 400, 1620, 18, 200},
      {16, 400, 1620, 0, 0},          {40, 400, 100, 10, 100},        {40, 40, 0, 0, 0},
  };
  RawImage mosaic;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "×" << c.height << "@" << c.maxSide);
    // Cases of equal size that follow each other share one mosaic, which spares filling 24 million
    // samples twice.
    if (mosaic.width != c.width || mosaic.height != c.height)
      mosaic = previewMosaic(c.width, c.height);
    const auto b = DNGWriter::quickPreview(mosaic, c.maxSide);
    if (c.outW == 0) {
      EXPECT_FALSE(b);
      continue;
    }
    ASSERT_TRUE(b);
    EXPECT_EQ(b->width, c.outW);
    EXPECT_EQ(b->height, c.outH);
  }
}

TEST(QuickPreview, BlackFrameIsLiftedToNothing) {
  RawImage r = previewMosaic(64, 48, 256);
  r.black = {256, 256, 256, 256};
  const auto b = DNGWriter::quickPreview(r, 1620);
  ASSERT_TRUE(b);
  // Level and black are both 256, so colour is exactly 0 after subtraction. The fourth byte of a
  // pixel is alpha and stays 255.
  for (size_t i = 0; i < b->pixels.size(); ++i) ASSERT_EQ(b->pixels[i], i % 4 == 3 ? 255 : 0) << i;
}

TEST(QuickPreview, ClippedCellsStayNeutralWhite) {
  RawImage r = previewMosaic(64, 48, 4000);
  // With all samples at white, these gains alone would give 2.1 : 1 : 1.6, a magenta cast. Equal
  // channels show that clipped cells are held to a common ceiling.
  r.camMul = {2.1f, 1, 1.6f, 0};
  const auto b = DNGWriter::quickPreview(r, 1620);
  ASSERT_TRUE(b);
  const auto p = previewPixel(*b, 5, 7);
  EXPECT_EQ(p[0], p[1]);
  EXPECT_EQ(p[2], p[1]);
  EXPECT_GT(p[1], 200);
}

// Cells of different brightness so that every turn can be told apart.
TEST(QuickPreview, OrientedTurnsByFlip) {
  RawImage r = previewMosaic(40, 24);
  // Halving the coordinates gives the four samples of a cell the same value, so one cell becomes
  // one even pixel. A cell to the right adds 40 and a cell down adds 300, which makes the two axes
  // differ.
  for (int64_t y = 0; y < r.height; ++y) {
    for (int64_t x = 0; x < r.width; ++x)
      r.data[size_t(y * r.width + x)] = uint16_t(40 * (x / 2) + 300 * (y / 2));
  }
  const auto flat = DNGWriter::quickPreview(r, 1620, false);
  ASSERT_TRUE(flat);
  ASSERT_EQ(flat->width, 20);
  ASSERT_EQ(flat->height, 12);
  const int ow = 20, oh = 12;
  for (const int flip : {0, 3, 5, 6}) {
    SCOPED_TRACE(flip);
    r.flip = flip;
    const auto turned = DNGWriter::quickPreview(r, 1620, true);
    ASSERT_TRUE(turned);
    const bool quarter = flip == 5 || flip == 6;
    ASSERT_EQ(turned->width, quarter ? oh : ow);
    ASSERT_EQ(turned->height, quarter ? ow : oh);
    for (int j = 0; j < oh; ++j) {
      for (int k = 0; k < ow; ++k) {
        // Flat pixel (k, j) is expected at (x, y) of the turned picture. Flip 3 is a half turn, 5
        // a quarter turn anticlockwise and 6 a quarter turn clockwise: the flat corner (0, 0)
        // lands at (19, 11), (0, 19) and (11, 0).
        int x = k, y = j;
        if (flip == 3) x = ow - 1 - k, y = oh - 1 - j;
        if (flip == 5) x = j, y = ow - 1 - k;
        if (flip == 6) x = oh - 1 - j, y = k;
        ASSERT_EQ(previewPixel(*turned, x, y), previewPixel(*flat, k, j)) << k << "," << j;
      }
    }
    // Without `oriented` the flip is ignored.
    EXPECT_EQ(DNGWriter::quickPreview(r, 1620, false)->pixels, flat->pixels);
  }
}

TEST(QuickPreview, RefusesMosaicsItCannotRead) {
  struct Case {
    const char* name;
    void (*spoil)(RawImage&);
  };
  // Each entry breaks one condition of a frame with white 4000 and no margins. A left margin of 2
  // is already too much, because 2 + 64 columns exceed the raw width of 64.
  const Case cases[] = {
      {"white at black",
       [](RawImage& r) {
         r.black = {4000, 4000, 4000, 4000};
       }},
      {"white below one black", [](RawImage& r) { r.black[2] = 4001; }},
      {"white not finite", [](RawImage& r) { r.white = NAN; }},
      {"short data", [](RawImage& r) { r.data.resize(r.data.size() - 1); }},
      {"margin past the frame", [](RawImage& r) { r.left = 2; }},
      {"negative top", [](RawImage& r) { r.top = -2; }},
      {"colour index 4", [](RawImage& r) { r.cfa[1] = 4; }},
      {"singular matrix", [](RawImage& r) { r.camXYZ = {}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh mosaic per case keeps one spoiled field from causing the refusal of the next.
    RawImage r = previewMosaic(64, 48);
    c.spoil(r);
    EXPECT_FALSE(DNGWriter::quickPreview(r, 1620));
  }
}

TEST(QuickPreview, RealMosaicGivesAPicture) {
  ZUN_REQUIRE_FIXTURES();
  const auto src = zuntest::source30D();
  ASSERT_TRUE(src);
  const auto b = DNGWriter::quickPreview(*src, 400);
  ASSERT_TRUE(b);
  EXPECT_LE(std::max(b->width, b->height), 400);
  // The smallest whole step that fits loses about half at worst: just over 400 cells at step 2
  // leave about 200 pixels.
  EXPECT_GT(std::max(b->width, b->height), 200);
  int64_t sum = 0;
  // Green alone serves as the brightness; the wide limits below catch a picture that is nearly
  // black or nearly white.
  for (size_t i = 0; i < b->pixels.size(); i += 4) sum += b->pixels[i + 1];
  const double mean = double(sum) / double(b->pixels.size() / 4);
  EXPECT_GT(mean, 20);
  EXPECT_LT(mean, 235);
}

}  // namespace
