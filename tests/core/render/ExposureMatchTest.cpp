// How bright a small render reads, and the exposure a photo gets to match a reference: the
// window and sampling of the measure, the pictures it cannot read, and the solve's steps,
// limits and refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "render/ExposureMatch.h"
#include "support/SRGB.h"

using namespace ZunCore;

namespace {

// The log2 luminance of a grey of sRGB code `v`, as the measure reads one pixel.
double log2OfGrey(int v) {
  return std::log2(SRGB::decode(v / 255.0));
}

// A w × h picture, rows `stride` bytes apart, whose pixel (x, y) has the grey `grey(x, y)`.
std::vector<uint8_t> matchPicture(int64_t w, int64_t h, size_t stride,
                                  const std::function<uint8_t(int64_t, int64_t)>& grey) {
  std::vector<uint8_t> bytes(stride * size_t(h), 0);
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      uint8_t* p = bytes.data() + size_t(y) * stride + size_t(x) * 4;
      p[0] = p[1] = p[2] = grey(x, y);
      p[3] = 255;
    }
  }
  return bytes;
}

}  // namespace

TEST(ExposureMatch, MeasureReadsTheSampledCentreOnly) {
  const int64_t w = 20, h = 10;
  // The window is columns 4…15 and rows 2…7; every second one of them, from the first, is
  // read. Every pixel the measure skips is a grey far from the ones it reads.
  const auto grey = [](int64_t x, int64_t y) -> uint8_t {
    const bool inWindow = x >= 4 && x < 16 && y >= 2 && y < 8;
    if (!inWindow || x % 2 != 0 || y % 2 != 0) return 230;
    return x < 10 ? 60 : 140;  // three columns of each
  };
  const std::vector<uint8_t> bytes = matchPicture(w, h, size_t(w) * 4, grey);
  EXPECT_NEAR(ExposureMatch::meanL(bytes, w, h, size_t(w) * 4),
              (log2OfGrey(60) + log2OfGrey(140)) / 2, 1e-12);

  // Rows with padding read the same.
  const size_t padded = size_t(w) * 4 + 12;
  EXPECT_NEAR(ExposureMatch::meanL(matchPicture(w, h, padded, grey), w, h, padded),
              (log2OfGrey(60) + log2OfGrey(140)) / 2, 1e-12);
}

TEST(ExposureMatch, DeepShadowsAndNearWhiteAreLeftOut) {
  const int64_t w = 40, h = 40;
  const size_t stride = size_t(w) * 4;
  struct Case {
    const char* name;
    std::function<uint8_t(int64_t, int64_t)> grey;
    double expected;
  };
  // Code 10 is a linear 0.003 (kept), code 5 is 0.0015 (a deep shadow); code 242 is 0.887
  // (kept), code 245 is 0.913 (near white).
  const Case cases[] = {
      {"half black, half grey", [](int64_t x, int64_t) { return x < 20 ? 0 : 118; },
       log2OfGrey(118)},
      {"half white, half grey", [](int64_t x, int64_t) { return x < 20 ? 255 : 90; },
       log2OfGrey(90)},
      {"darkest kept", [](int64_t, int64_t) { return 10; }, log2OfGrey(10)},
      {"brightest kept", [](int64_t, int64_t) { return 242; }, log2OfGrey(242)},
      {"all black", [](int64_t, int64_t) { return 0; }, ExposureMatch::kUnmeasured},
      {"all deep shadow", [](int64_t, int64_t) { return 5; }, ExposureMatch::kUnmeasured},
      {"all clipped", [](int64_t, int64_t) { return 255; }, ExposureMatch::kUnmeasured},
      {"all near white", [](int64_t, int64_t) { return 245; }, ExposureMatch::kUnmeasured},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(ExposureMatch::meanL(matchPicture(w, h, stride, c.grey), w, h, stride), c.expected,
                1e-12)
        << c.name;
  }
}

TEST(ExposureMatch, PicturesWithoutAWindowOrThatDoNotFitAreUnmeasured) {
  const std::vector<uint8_t> grey = matchPicture(8, 8, 32, [](int64_t, int64_t) { return 128; });
  ASSERT_GT(ExposureMatch::meanL(grey, 8, 8, 32), ExposureMatch::kUnmeasured);
  struct Case {
    const char* name;
    size_t bytes;
    int64_t w, h;
    size_t stride;
  };
  const Case cases[] = {
      {"empty", 0, 0, 0, 0},
      {"one pixel: no window", 4, 1, 1, 4},
      {"negative width", grey.size(), -8, 8, 32},
      {"rows shorter than a pixel row", grey.size(), 8, 8, 16},
      {"buffer a byte short", grey.size() - 1, 8, 8, 32},
      {"stride times height past 64 bits", grey.size(), 8, int64_t(1) << 31, SIZE_MAX / 2},
      {"huge width", grey.size(), int64_t(1) << 40, 8, 32},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExposureMatch::meanL(std::span(grey.data(), c.bytes), c.w, c.h, c.stride),
              ExposureMatch::kUnmeasured)
        << c.name;
  }
}

TEST(ExposureMatch, NewExposureStepsLimitsAndRefusals) {
  const double m = -2.5;  // any measure of the reference
  struct Case {
    const char* name;
    double referenceExposure;
    double reference;
    double target;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"one stop darker, reference at +0.3", 0.3, m, m - 1, 1.3},
      {"0.024 darker is no change", 0, m, m - 0.024, 0.0},
      {"0.024 brighter is no change", 0, m, m + 0.024, 0.0},
      {"a half step rounds away from zero", 0, 0, -0.375, 0.4},
      {"a half step down rounds away from zero", 0, 0, 0.375, -0.4},
      {"seven stops darker stops at +5", 0, m, m - 7, 5.0},
      {"seven stops brighter stops at -5", 0, m, m + 7, -5.0},
      {"the reference's own exposure is limited too", 4.8, m, m - 1, 5.0},
      {"black or clipped target", 0, m, ExposureMatch::kUnmeasured, std::nullopt},
      {"black or clipped reference", 0, ExposureMatch::kUnmeasured, m, std::nullopt},
      {"both unmeasured", 0.3, ExposureMatch::kUnmeasured, ExposureMatch::kUnmeasured,
       std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<double> got =
        ExposureMatch::newExposure(c.referenceExposure, c.reference, c.target);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (!got) continue;
    EXPECT_NEAR(*got, *c.expected, 1e-12) << c.name;
    // Exactly a whole number of twentieths, and a zero that is not negative.
    EXPECT_EQ(*got * 20, std::round(*got * 20)) << c.name;
    EXPECT_FALSE(*got == 0 && std::signbit(*got)) << c.name;
  }
}
