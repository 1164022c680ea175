#include "edit/ColorNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace ColorNames = ZunCore::ColorNames;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Just below an edge: bands start closed and end open. Not the next double down: adding the
// full turn while normalising would round that back up onto the edge.
double below(double edge) {
  return edge - 1e-9;
}

TEST(ColorNames, NameOfEachBandAndItsEdges) {
  struct Case {
    double hue;
    const char* word;
  };
  for (Case c :
       {Case{0, "rosa"},           Case{below(15), "rosa"},      Case{15, "rojo"},
        Case{below(38), "rojo"},   Case{38, "naranja"},          Case{below(75), "naranja"},
        Case{75, "amarillo"},      Case{below(118), "amarillo"}, Case{118, "verde"},
        Case{below(155), "verde"}, Case{155, "verde azulado"},   Case{170, "verde azulado"},
        Case{185, "cian"},         Case{below(225), "cian"},     Case{225, "azul"},
        Case{below(280), "azul"},  Case{280, "violeta"},         Case{below(312), "violeta"},
        Case{312, "magenta"},      Case{below(345), "magenta"},  Case{345, "rosa"},
        Case{359.9, "rosa"}}) {
    SCOPED_TRACE(c.hue);
    EXPECT_EQ(ColorNames::name(c.hue), c.word);
  }
}

TEST(ColorNames, NameTakesAnyAngle) {
  struct Case {
    double hue;
    const char* word;
  };
  for (Case c : {Case{360, "rosa"}, Case{400, "naranja"}, Case{-20, "magenta"}, Case{-345, "rojo"},
                 Case{-360, "rosa"}, Case{-0.5, "rosa"}, Case{820, "amarillo"},
                 Case{1e9, "violeta"},  // 1e9 is 280 past whole turns
                 Case{kNaN, "rosa"}, Case{kInf, "rosa"}, Case{-kInf, "rosa"}}) {
    SCOPED_TRACE(c.hue);
    EXPECT_EQ(ColorNames::name(c.hue), c.word);
  }
}

TEST(ColorNames, DescribeWeighsChromaAndLightness) {
  struct Case {
    double hue, chroma, lightness;
    const char* word;
  };
  for (Case c : {
           Case{60, 0.05, 0.8, "beige"},
           Case{60, 0.05, 0.5, "marrón"},
           Case{60, 0.05, 0.68, "marrón"},  // beige only above 0.68
           Case{60, 0.05, 0.69, "beige"},
           Case{60, 0.084, 0.5, "marrón"},
           Case{60, 0.085, 0.5, "naranja"},  // strong enough to keep its hue, not faded
           Case{60, 0.09, 0.5, "naranja"},
           Case{20, 0.05, 0.5, "marrón"},
           Case{below(20), 0.05, 0.5, "rojo apagado"},
           Case{below(95), 0.05, 0.8, "beige"},
           Case{95, 0.05, 0.5, "amarillo apagado"},
           Case{200, 0.05, 0.5, "cian apagado"},
           Case{200, 0.06, 0.5, "cian"},
           Case{200, below(0.06), 0.5, "cian apagado"},
           Case{250, 0.2, 0.5, "azul"},
           Case{10, 0.01, 0.9, "rosa apagado"},
           Case{-300, 0.05, 0.8, "beige"},  // 60 after normalising
           Case{420, 0.05, 0.5, "marrón"},
           Case{kNaN, 0.05, 0.5, "rosa apagado"},
           Case{kNaN, 0.2, 0.5, "rosa"},
       }) {
    SCOPED_TRACE(testing::Message() << c.hue << " " << c.chroma << " " << c.lightness);
    EXPECT_EQ(ColorNames::describe(c.hue, c.chroma, c.lightness), c.word);
  }
}

TEST(ColorNames, OklchOfWhiteBlackAndPrimaries) {
  const auto white = ColorNames::oklch(255, 255, 255);
  EXPECT_NEAR(white.L, 1, 1e-6);
  EXPECT_NEAR(white.C, 0, 1e-6);

  const auto black = ColorNames::oklch(0, 0, 0);
  EXPECT_EQ(black.L, 0);
  EXPECT_EQ(black.C, 0);
  EXPECT_EQ(black.h, 0);

  // Published OKLCH of the sRGB primaries; a wrong matrix entry moves them.
  struct Case {
    int r, g, b;
    double L, C, h;
  };
  for (Case c :
       {Case{255, 0, 0, 0.627955, 0.257683, 29.2339}, Case{0, 255, 0, 0.866440, 0.294827, 142.4953},
        Case{0, 0, 255, 0.452014, 0.313214, 264.0520}}) {
    SCOPED_TRACE(testing::Message() << c.r << "," << c.g << "," << c.b);
    const auto lch = ColorNames::oklch(c.r, c.g, c.b);
    EXPECT_NEAR(lch.L, c.L, 1e-5);
    EXPECT_NEAR(lch.C, c.C, 1e-5);
    EXPECT_NEAR(lch.h, c.h, 1e-3);
  }
}

TEST(ColorNames, OklchDoesNotClampOutOfRangeChannels) {
  // A grey's L is the cube root of its linear value (the matrix rows sum to one).
  const auto bright = ColorNames::oklch(510, 510, 510);
  EXPECT_NEAR(bright.L, std::cbrt(std::pow(2.055 / 1.055, 2.4)), 1e-6);
  EXPECT_NEAR(bright.C, 0, 1e-6);
  // Below zero the linear part of the curve applies and the cube root stays real.
  const auto dark = ColorNames::oklch(-255, -255, -255);
  EXPECT_NEAR(dark.L, std::cbrt(-1 / 12.92), 1e-6);
  EXPECT_NEAR(dark.C, 0, 1e-6);
  const auto mixed = ColorNames::oklch(-40, 300, 128);
  EXPECT_TRUE(std::isfinite(mixed.L) && std::isfinite(mixed.C));
  EXPECT_GE(mixed.h, 0);
  EXPECT_LT(mixed.h, 360);
}

// The published OKLab matrices are given to ten decimals and are not exact inverses of each
// other; that, not the arithmetic, limits the round trip to about 1e-6.
TEST(ColorNames, SrgbOfOklchGivesBackTheEightBitColour) {
  for (int r = 0; r <= 255; r += 17) {
    for (int g = 0; g <= 255; g += 17) {
      for (int b = 0; b <= 255; b += 17) {
        SCOPED_TRACE(testing::Message() << r << "," << g << "," << b);
        const auto lch = ColorNames::oklch(r, g, b);
        ASSERT_GE(lch.h, 0);
        ASSERT_LT(lch.h, 360);
        const auto rgb = ColorNames::srgb(lch.L, lch.C, lch.h);
        ASSERT_NEAR(rgb.r, r / 255.0, 2e-6);
        ASSERT_NEAR(rgb.g, g / 255.0, 2e-6);
        ASSERT_NEAR(rgb.b, b / 255.0, 2e-6);
      }
    }
  }
}

TEST(ColorNames, SrgbClipsEachChannel) {
  const auto white = ColorNames::srgb(1.2, 0, 0);
  EXPECT_DOUBLE_EQ(white.r, 1);
  EXPECT_DOUBLE_EQ(white.g, 1);
  EXPECT_DOUBLE_EQ(white.b, 1);
  const auto black = ColorNames::srgb(-0.5, 0, 0);
  EXPECT_EQ(black.r, 0);
  EXPECT_EQ(black.g, 0);
  EXPECT_EQ(black.b, 0);
  // Far outside the gamut: some channels clip at each end, none leaves 0…1.
  for (double h : {0.0, 90.0, 150.0, 270.0}) {
    SCOPED_TRACE(h);
    const auto rgb = ColorNames::srgb(0.7, 0.5, h);
    for (double v : {rgb.r, rgb.g, rgb.b}) {
      EXPECT_GE(v, 0);
      EXPECT_LE(v, 1);
    }
  }
}

}  // namespace
