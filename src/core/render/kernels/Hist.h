#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "render/device/Texture.h"
#include "render/device/Vector.h"

// `hist`: the histogram and vectorscope counts of a rendered 8-bit picture. The counters are
// one block of 9,479 unsigned 32-bit values:
//   0…63 red bins, 64…127 green, 128…191 blue, 192…255 luminance,
//   256…258 samples whose red, green, blue is 0, 259…261 those at 255,
//   262…9,477 the 96 × 96 vectorscope cells (row-major), 9,478 the samples counted.
// A GPU adds into one block with relaxed atomics. Here every worker thread of the device
// counts into a block of its own with plain additions (a worker beyond the blocks, which only
// a thread count raised after they were made can give, adds atomically into one shared extra
// block), and a second pass (`histSum`) adds the blocks together: integer sums do not depend
// on their order, so the counts are the same.
namespace ZunCore::Kernels {

constexpr uint32_t kHistBins = 64;
constexpr uint32_t kVectorscopeSide = 96;
constexpr uint32_t kHistClipLow = 256;
constexpr uint32_t kHistClipHigh = 259;
constexpr uint32_t kHistVector = 262;
constexpr uint32_t kHistSamples = kHistVector + kVectorscopeSide * kVectorscopeSide;
constexpr uint32_t kHistCounters = kHistSamples + 1;
static_assert(kHistCounters == 9479);

// buffer 1 of `hist`: the sampling step in each direction.
struct HistStep {
  uint32_t x = 1;
  uint32_t y = 1;
};
static_assert(sizeof(HistStep) == 8);

// The vectorscope cell of one 8-bit colour: blue to the right, red toward the top.
inline uint32_t vectorscopeCell(uint32_t r, uint32_t g, uint32_t b) {
  const float R = float(r), G = float(g), B = float(b);
  const float cb = -0.1687f * R - 0.3313f * G + 0.5f * B;
  const float cr = 0.5f * R - 0.4187f * G - 0.0813f * B;
  const float n = float(kVectorscopeSide);
  const float maxCell = n - 1;
  // Clamped as floats first: the extremes of 8-bit input stay inside, but a conversion of an
  // out-of-range float to an integer would be undefined.
  const float col = std::fmin(std::fmax((cb + 128) / 256 * n, 0.0f), maxCell);
  const float row = std::fmin(std::fmax((128 - cr) / 256 * n, 0.0f), maxCell);
  return uint32_t(row) * kVectorscopeSide + uint32_t(col);
}

// The luminance bin of one 8-bit colour: (54 R + 183 G + 19 B) / 1,024, at most 63.
inline uint32_t luminanceBin(uint32_t r, uint32_t g, uint32_t b) {
  const uint32_t l = ((54 * r + 183 * g + 19 * b) >> 8) >> 2;
  return l < kHistBins - 1 ? l : kHistBins - 1;
}

// Counts one sample of 8-bit values: add(i) adds one to counter i (a plain increment on a
// worker's own block, an atomic one on a shared block). The CPU histogram uses it too, so
// both count alike.
template <class Add>
inline void countSample(const Add& add, uint32_t r, uint32_t g, uint32_t b) {
  add(r >> 2);
  add(kHistBins + (g >> 2));
  add(2 * kHistBins + (b >> 2));
  add(3 * kHistBins + luminanceBin(r, g, b));
  if (r == 0) add(kHistClipLow);
  if (g == 0) add(kHistClipLow + 1);
  if (b == 0) add(kHistClipLow + 2);
  if (r == 255) add(kHistClipHigh);
  if (g == 255) add(kHistClipHigh + 1);
  if (b == 255) add(kHistClipHigh + 2);
  add(kHistVector + vectorscopeCell(r, g, b));
  add(kHistSamples);
}

// An adder on a block only one thread writes.
struct PlainAdd {
  uint32_t* counters;
  void operator()(uint32_t i) const { counters[i] += 1; }
};

// An adder on a block several threads may write at once: relaxed atomic additions.
struct AtomicAdd {
  uint32_t* counters;
  void operator()(uint32_t i) const {
    std::atomic_ref<uint32_t>(counters[i]).fetch_add(1, std::memory_order_relaxed);
  }
};

inline uint32_t to8Bit(float v) {
  // The texture holds 0…1 already; the clamp only keeps the conversion defined.
  return uint32_t(std::lround(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f));
}

// One thread per sampled pixel: texture 0 the rendered picture (read as 0…1), `add` the
// counters (see countSample), buffer 1 the step. Reads pixel (gid.x·step.x, gid.y·step.y);
// threads beyond the picture return.
template <class Add>
inline void hist(const Compute::Texture& tex, const Add& add, HistStep step, Compute::uint2 gid) {
  const uint64_t x = uint64_t(gid.x) * step.x, y = uint64_t(gid.y) * step.y;
  if (x >= tex.width() || y >= tex.height()) return;
  const Compute::float4 c = tex.read(uint32_t(x), uint32_t(y));
  countSample(add, to8Bit(c.x), to8Bit(c.y), to8Bit(c.z));
}

// The second pass: thread gid.x adds counter gid.x of `lanes` blocks (kHistCounters apart)
// into `out`.
inline void histSum(const uint32_t* blocks, uint32_t lanes, uint32_t* out, Compute::uint2 gid) {
  if (gid.x >= kHistCounters || gid.y != 0) return;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < lanes; ++i) sum += blocks[size_t(i) * kHistCounters + gid.x];
  out[gid.x] = sum;
}

}  // namespace ZunCore::Kernels
