#include "raw/HotPixels.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "support/Cpus.h"

namespace ZunCore::HotPixels {
namespace {

std::atomic<int> state{-1};  // -1 not read yet, 0 off, 1 on

using Ring = std::array<int, 8>;

// The eight same-colour samples of the 5×5 window around index i, ascending.
Ring ring(const uint16_t* m, int64_t i, int64_t w) {
  Ring r = {m[i - 2 * w - 2], m[i - 2 * w], m[i - 2 * w + 2], m[i - 2],
            m[i + 2],         m[i + 2 * w - 2], m[i + 2 * w], m[i + 2 * w + 2]};
  std::sort(r.begin(), r.end());
  return r;
}

struct Scan {
  const uint16_t* m;
  int64_t w;
  int b;
  int t;

  // A direct neighbour is bright when it stands well above the middle of its own ring.
  bool bright(int64_t j) const {
    const Ring s = ring(m, j, w);
    return 2 * (m[j] - b) > 3 * (std::max((s[3] + s[4]) / 2, b) - b) + t;
  }

  // The replacement of the sample at i, or -1 when it is no outlier.
  int test(int64_t i) const {
    const int d = m[i] - b;
    const int n[4] = {m[i - 2], m[i + 2], m[i - 2 * w], m[i + 2 * w]};
    const int maxN = std::max({n[0], n[1], n[2], n[3]});
    const int minN = std::min({n[0], n[1], n[2], n[3]});
    if (d > 2 * (maxN - b) + t) {
      const Ring r = ring(m, i, w);
      if (!(d > 2 * (std::max(r[7], b) - b) + t)) return -1;
      const int lit = bright(i - 1) + bright(i + 1) + bright(i - w) + bright(i + w);
      if (lit >= 2) return -1;  // a real feature: a star or a specular highlight
      return (r[2] + r[3] + r[4] + r[5]) / 4;
    }
    if (5 * d < 2 * (minN - b) - 5 * t) {
      const Ring r = ring(m, i, w);
      if (!(5 * d < 2 * (r[0] - b) - 5 * t)) return -1;
      return (r[2] + r[3] + r[4] + r[5]) / 4;
    }
    return -1;
  }
};

}  // namespace

bool enabled() {
  int s = state.load(std::memory_order_relaxed);
  if (s < 0) {
    const char* v = std::getenv("ZUN_HOT");
    s = v && std::strcmp(v, "0") == 0 ? 0 : 1;
    int expected = -1;
    state.compare_exchange_strong(expected, s);
    s = state.load();
  }
  return s == 1;
}

void setEnabled(bool on) { state.store(on ? 1 : 0); }

std::vector<Found> clean(std::span<uint16_t> data, int64_t width, int64_t height, float black,
                         float white) {
  if (width <= 16 || height <= 16 || !(black < white)) return {};
  if (static_cast<int64_t>(data.size()) < width * height) return {};
  // The levels may lie beyond what a sample holds (a white level of 2^32 - 1): the range is
  // reckoned in double, and a threshold above any sample's reach is as good as that sample's.
  const int b = static_cast<int>(std::clamp(black, 0.0f, 65535.0f));
  const double range = double(white) - double(black);
  const int t = range < 800 ? 8 : static_cast<int>(std::min(range / 100, 65536.0));
  const Scan scan{data.data(), width, b, t};

  constexpr int kBands = 16;
  std::array<std::vector<Found>, kBands> bands;
  // The mosaic is only read here; replacements are written afterwards, so no test sees
  // another's result.
#pragma omp parallel for schedule(dynamic) num_threads(Cpus::workers())
  for (int k = 0; k < kBands; ++k) {
    const int64_t y0 = 4 + k * (height - 8) / kBands, y1 = 4 + (k + 1) * (height - 8) / kBands;
    for (int64_t y = y0; y < y1; ++y) {
      for (int64_t x = 4; x <= width - 5; ++x) {
        const int64_t i = y * width + x;
        const int r = scan.test(i);
        if (r >= 0) bands[k].push_back({x, y, data[i], static_cast<uint16_t>(r)});
      }
    }
  }
  std::vector<Found> found;
  for (auto& band : bands) found.insert(found.end(), band.begin(), band.end());
  for (const Found& f : found) data[f.y * width + f.x] = f.replaced;
  return found;
}

}  // namespace ZunCore::HotPixels
