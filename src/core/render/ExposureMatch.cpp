#include "render/ExposureMatch.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "support/SRGB.h"

namespace ZunCore::ExposureMatch {

namespace {

// Linear value of every 8-bit sRGB code.
const std::array<double, 256>& linearOfByte() {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = SRGB::decode(double(i) / 255);
    return t;
  }();
  return table;
}

constexpr double kDarkest = 0.002;
constexpr double kBrightest = 0.9;
// Stored exposures move in twentieths of a stop: finer steps are noise of the measure.
constexpr double kSteps = 20;

}  // namespace

bool measured(double measure) {
  // No kept pixel averages this low (the darkest kept one reads −8.97), and NaN is no reading.
  return measure > kUnmeasured;
}

double meanL(std::span<const uint8_t> pixels, int64_t width, int64_t height, size_t stride) {
  if (width <= 0 || height <= 0) return kUnmeasured;
  const uint64_t w = uint64_t(width), h = uint64_t(height);
  // Sizes past these could not describe a picture in memory; checked before any product.
  if (w > (uint64_t(1) << 31) || h > (uint64_t(1) << 31)) return kUnmeasured;
  if (uint64_t(stride) < 4 * w) return kUnmeasured;
  if (uint64_t(stride) > UINT64_MAX / h) return kUnmeasured;
  if (uint64_t(pixels.size()) < uint64_t(stride) * (h - 1) + 4 * w) return kUnmeasured;

  const std::array<double, 256>& linear = linearOfByte();
  const uint64_t x0 = w / 5, x1 = 4 * w / 5, y0 = h / 5, y1 = 4 * h / 5;
  double sum = 0;
  uint64_t kept = 0;
  for (uint64_t y = y0; y < y1; y += 2) {
    const uint8_t* row = pixels.data() + y * uint64_t(stride);
    for (uint64_t x = x0; x < x1; x += 2) {
      const uint8_t* p = row + 4 * x;
      const double luminance =
          0.2126 * linear[p[0]] + 0.7152 * linear[p[1]] + 0.0722 * linear[p[2]];
      if (luminance > kDarkest && luminance < kBrightest) {
        sum += std::log2(luminance);
        ++kept;
      }
    }
  }
  return kept == 0 ? kUnmeasured : sum / double(kept);
}

std::optional<double> newExposure(double referenceExposure, double reference, double target) {
  if (!measured(reference) || !measured(target) || !std::isfinite(referenceExposure)) {
    return std::nullopt;
  }
  const double raw = referenceExposure + (reference - target);
  double value = std::clamp(std::round(raw * kSteps) / kSteps, -kLimit, kLimit);
  // A difference rounding to nothing is stored as 0, never as −0.
  if (value == 0) value = 0;
  return value;
}

}  // namespace ZunCore::ExposureMatch
