#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ZunCore {

// The histograms and vectorscope of a rendered 8-bit picture, as the develop screen draws
// them. Bins and cells hold counts (the views scale them by their largest value); the clip
// fractions are already divided by the number of samples.
//
// Binning of one sample (R, G, B in 0…255): channel bin value / 4; luminance bin
// (54 R + 183 G + 19 B) / 1,024, at most 63; vectorscope cell from Cb = −0.1687 R − 0.3313 G
// + 0.5 B and Cr = 0.5 R − 0.4187 G − 0.0813 B, column (Cb + 128) / 256 × 96 and row
// (128 − Cr) / 256 × 96, each truncated and clamped to 0…95: blue to the right, red toward
// the top.
struct Histogram {
  static constexpr int bins = 64;
  static constexpr int vecN = 96;

  std::array<float, bins> r{};
  std::array<float, bins> g{};
  std::array<float, bins> b{};
  std::array<float, bins> l{};
  std::array<float, 3> clipLow{};   // fraction of samples whose red, green, blue is 0
  std::array<float, 3> clipHigh{};  // … is 255
  std::vector<float> vector = std::vector<float>(size_t(vecN) * vecN, 0.0f);  // row-major

  // The histogram of a counter block of the `hist` kernel (kernels/Hist.h).
  static Histogram fromCounters(std::span<const uint32_t> counters);
};

// The histogram of `bytes`: w × h pixels of four bytes (red, green, blue, ignored), rows
// without padding. At most about 300,000 samples: from 300,000 pixels on, every
// (w·h / 300,000)-th pixel in row-major order. Nothing to count (or fewer bytes than pixels)
// counts only what is there; no pixels at all give the empty histogram.
Histogram histogramOf(std::span<const uint8_t> bytes, int64_t w, int64_t h);

}  // namespace ZunCore
