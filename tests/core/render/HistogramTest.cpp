// The histograms and vectorscope of a rendered picture: the bins of known colours, the
// sampling of large pictures, and the hist kernel counting exactly as the CPU does.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <numeric>
#include <vector>

#include "render/Histogram.h"
#include "render/device/Device.h"
#include "render/kernels/Hist.h"

using namespace ZunCore;

namespace {

std::vector<uint8_t> solid(int64_t pixels, std::array<uint8_t, 3> rgb) {
  std::vector<uint8_t> bytes(size_t(pixels) * 4);
  for (size_t i = 0; i < bytes.size(); i += 4) {
    bytes[i] = rgb[0];
    bytes[i + 1] = rgb[1];
    bytes[i + 2] = rgb[2];
    bytes[i + 3] = 255;
  }
  return bytes;
}

float total(const std::array<float, 64>& bins) {
  return std::accumulate(bins.begin(), bins.end(), 0.0f);
}

void expectEmpty(const Histogram& h) {
  EXPECT_EQ(total(h.r) + total(h.g) + total(h.b) + total(h.l), 0);
  EXPECT_EQ(h.clipLow, (std::array<float, 3>{0, 0, 0}));
  EXPECT_EQ(h.clipHigh, (std::array<float, 3>{0, 0, 0}));
  ASSERT_EQ(h.vector.size(), 96u * 96u);
  for (float v : h.vector) ASSERT_EQ(v, 0);
}

TEST(HistogramTest, SolidColoursLandInTheirBinsAndCells) {
  struct Case {
    std::array<uint8_t, 3> rgb;
    int r, g, b, l;  // bins
    int col, row;    // vectorscope cell
    std::array<float, 3> low, high;
  };
  const Case cases[] = {
      // 255 / 4 = 63; luminance 65,280 / 1,024 = 63; no chroma: the centre of the scope.
      {{255, 255, 255}, 63, 63, 63, 63, 48, 48, {0, 0, 0}, {1, 1, 1}},
      {{0, 0, 0}, 0, 0, 0, 0, 48, 48, {1, 1, 1}, {0, 0, 0}},
      // Red toward the top, green to the lower left, blue to the right.
      {{255, 0, 0}, 63, 0, 0, 13, 31, 0, {0, 1, 1}, {1, 0, 0}},
      {{0, 255, 0}, 0, 63, 0, 45, 16, 88, {1, 0, 1}, {0, 1, 0}},
      {{0, 0, 255}, 0, 0, 63, 4, 95, 55, {1, 1, 0}, {0, 0, 1}},
      // Bin edges: 3 is still bin 0, 4 starts bin 1, 254 is bin 63.
      {{3, 4, 254}, 0, 1, 63, 5, 94, 55, {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << int(c.rgb[0]) << "," << int(c.rgb[1]) << "," << int(c.rgb[2]));
    const Histogram h = histogramOf(solid(40, c.rgb), 8, 5);
    EXPECT_EQ(h.r[c.r], 40);
    EXPECT_EQ(h.g[c.g], 40);
    EXPECT_EQ(h.b[c.b], 40);
    EXPECT_EQ(h.l[c.l], 40);
    EXPECT_EQ(total(h.r), 40);
    EXPECT_EQ(total(h.l), 40);
    EXPECT_EQ(h.vector[size_t(c.row * 96 + c.col)], 40);
    EXPECT_EQ(h.clipLow, c.low);
    EXPECT_EQ(h.clipHigh, c.high);
  }
}

TEST(HistogramTest, NothingToCountIsTheEmptyHistogram) {
  expectEmpty(Histogram());
  expectEmpty(histogramOf({}, 0, 0));
  expectEmpty(histogramOf(solid(4, {255, 255, 255}), 0, 4));
  expectEmpty(histogramOf(solid(4, {255, 255, 255}), -2, -2));
  // Fewer bytes than the size claims: only the pixels that are there are counted.
  const Histogram partial = histogramOf(solid(3, {255, 255, 255}), 4, 4);
  EXPECT_EQ(total(partial.r), 3);
  EXPECT_EQ(partial.clipHigh[0], 1);
}

TEST(HistogramTest, LargePicturesAreSampledEveryFthPixelInRowOrder) {
  // Even pixels white, odd ones black: a step of 2 sees only white.
  auto alternating = [](int64_t pixels) {
    std::vector<uint8_t> bytes = solid(pixels, {255, 255, 255});
    for (int64_t i = 1; i < pixels; i += 2) {
      bytes[size_t(i) * 4] = bytes[size_t(i) * 4 + 1] = bytes[size_t(i) * 4 + 2] = 0;
    }
    return bytes;
  };
  struct Case {
    int64_t w, h;
    float samples, white;
  };
  const Case cases[] = {
      {1000, 600, 300000, 300000},  // 600,000 pixels: step 2
      {1000, 299, 299000, 149500},  // below 300,000: every pixel
      {1000, 300, 300000, 150000},  // exactly 300,000: step 1
      {1001, 900, 300300, 150150},  // 900,900 pixels: step 3, odd and even indices alike
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h);
    const Histogram h = histogramOf(alternating(c.w * c.h), c.w, c.h);
    EXPECT_EQ(total(h.r), c.samples);
    EXPECT_EQ(h.r[63], c.white);
    EXPECT_FLOAT_EQ(h.clipHigh[1], c.white / c.samples);
  }
}

TEST(HistogramTest, CountersBecomeBinsAndFractions) {
  std::vector<uint32_t> counters(Kernels::kHistCounters, 0);
  counters[5] = 7;                    // red bin 5
  counters[64 + 63] = 9;              // green bin 63
  counters[192 + 10] = 4;             // luminance bin 10
  counters[256] = 2;                  // red zeros
  counters[261] = 5;                  // blue at 255
  counters[262 + 47 * 96 + 48] = 11;  // a vectorscope cell
  counters[Kernels::kHistSamples] = 10;
  const Histogram h = Histogram::fromCounters(counters);
  EXPECT_EQ(h.r[5], 7);
  EXPECT_EQ(h.g[63], 9);
  EXPECT_EQ(h.l[10], 4);
  EXPECT_FLOAT_EQ(h.clipLow[0], 0.2f);
  EXPECT_FLOAT_EQ(h.clipHigh[2], 0.5f);
  EXPECT_EQ(h.vector[47 * 96 + 48], 11);
  // No samples: the fractions divide by 1, not by 0.
  counters[Kernels::kHistSamples] = 0;
  EXPECT_FLOAT_EQ(Histogram::fromCounters(counters).clipLow[0], 2.0f);
  // A block too short to be one is no histogram at all.
  expectEmpty(Histogram::fromCounters(std::vector<uint32_t>(100, 1)));
}

TEST(HistogramTest, KernelCountsWhatTheCpuCounts) {
  // Every 8-bit value of every channel, in a picture small enough for the CPU to take every
  // pixel: the kernel at step 1 must give the same counts, cell by cell.
  const uint32_t w = 97, h = 61;
  auto tex = Compute::Texture::make(
      Compute::TextureDescriptor::texture2D(Compute::PixelFormat::rgba8Unorm, w, h), 1 << 20);
  ASSERT_TRUE(tex);
  std::vector<uint8_t> bytes(size_t(w) * h * 4);
  uint32_t state = 7;
  for (size_t i = 0; i < bytes.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    bytes[i] = i % 4 == 3 ? 255 : uint8_t(state >> 24);
  }
  bytes[0] = bytes[1] = bytes[2] = 0;  // one black and one white pixel for the clip counts
  bytes[4] = bytes[5] = bytes[6] = 255;
  ASSERT_TRUE(tex->replaceRegion(tex->bounds(), 0, bytes.data(), size_t(w) * 4));

  std::vector<uint32_t> counters(Kernels::kHistCounters, 0);
  Compute::dispatch2D(w, h, [&](Compute::uint2 gid) {
    Kernels::hist(*tex, Kernels::AtomicAdd{counters.data()}, Kernels::HistStep{1, 1}, gid);
  });
  const Histogram gpu = Histogram::fromCounters(counters);
  const Histogram cpu = histogramOf(bytes, w, h);
  EXPECT_EQ(counters[Kernels::kHistSamples], w * h);
  EXPECT_EQ(gpu.r, cpu.r);
  EXPECT_EQ(gpu.g, cpu.g);
  EXPECT_EQ(gpu.b, cpu.b);
  EXPECT_EQ(gpu.l, cpu.l);
  EXPECT_EQ(gpu.clipLow, cpu.clipLow);
  EXPECT_EQ(gpu.clipHigh, cpu.clipHigh);
  EXPECT_EQ(gpu.vector, cpu.vector);

  // With a step the kernel reads the grid (x·step, y·step) and nothing beyond the picture.
  std::fill(counters.begin(), counters.end(), 0);
  Compute::dispatch2D(33, 21, [&](Compute::uint2 gid) {
    Kernels::hist(*tex, Kernels::AtomicAdd{counters.data()}, Kernels::HistStep{3, 3}, gid);
  });
  EXPECT_EQ(counters[Kernels::kHistSamples], 33u * 21u);
}

TEST(HistogramTest, SumAddsEveryWorkersBlock) {
  const uint32_t lanes = 3;
  std::vector<uint32_t> blocks(size_t(lanes) * Kernels::kHistCounters);
  for (size_t i = 0; i < blocks.size(); ++i)
    blocks[i] = uint32_t(i % 5 + i / Kernels::kHistCounters);
  std::vector<uint32_t> out(Kernels::kHistCounters, 99);
  Compute::dispatch2D(Kernels::kHistCounters, 1, [&](Compute::uint2 gid) {
    Kernels::histSum(blocks.data(), lanes, out.data(), gid);
  });
  for (uint32_t c = 0; c < Kernels::kHistCounters; ++c) {
    uint32_t expected = 0;
    for (uint32_t l = 0; l < lanes; ++l) expected += blocks[l * Kernels::kHistCounters + c];
    ASSERT_EQ(out[c], expected) << c;
  }
}

}  // namespace
