/*
 * Fuses an exposure bracket of raw mosaics into one mosaic with more usable range. `merge` checks
 * the frames, takes the least exposed one as base, finds each other frame's offset, then averages
 * sample by sample at the base's brightness. Offsets come from `logPlane`, which shrinks a mosaic
 * to a gain-corrected log2 picture, and `search`, which slides one such picture over another,
 * first coarsely and then finely. No demosaic takes place, so a sample may only meet samples of
 * its own pattern position.
 */
#include "merge/HDRMerge.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

#include "merge/MosaicGeometry.h"
#include "support/Cpus.h"

namespace ZunCore::HDRMerge {
namespace {

// Black level of the merged mosaic. Sums are not clipped at zero, so noise below black survives as
// values under 256.
constexpr double kOutBlack = 256;
constexpr double kCeiling = 60000;
constexpr double kMaxScale = 4;
constexpr int64_t kMinPairs = 500;

// Must pass before `positionBlacks` or a pixel loop runs: they index `black` and `data` without
// bounds checks of their own.
bool geometryFits(const RawImage& raw) {
  return samplesFit(raw) && patternValid(raw);
}

// The black of each pattern position (top-left, top-right, bottom-left, bottom-right).
std::array<double, 4> positionBlacks(const RawImage& raw) {
  std::array<double, 4> b{};
  for (int i = 0; i < 4; ++i) b[i] = raw.black[raw.cfa[i]];
  return b;
}

double largest(const std::array<double, 4>& b) {
  return *std::max_element(b.begin(), b.end());
}

// The white must stand above every black a position uses, or the ranges the weights and the
// ghost test divide by are zero or negative.
bool hasRange(const RawImage& raw) {
  const double white = raw.white;
  for (double b : positionBlacks(raw)) {
    if (!std::isfinite(b) || !std::isfinite(white) || !(white > b)) return false;
  }
  return true;
}

using Shift = std::pair<int64_t, int64_t>;

// The candidate with the strictly smallest mean |difference| over more than kMinPairs pairs of
// usable cells, the first in scanning order on ties; `start` when none qualifies.
Shift search(const LogPlane& base, const LogPlane& frame, Shift centre, int64_t radius,
             int64_t rowFrom, int64_t rowTo, int64_t colFrom, int64_t colTo, int64_t stride,
             Shift start) {
  Shift best = start;
  double bestMean = INFINITY;
  for (int64_t dy = centre.second - radius; dy <= centre.second + radius; ++dy) {
    for (int64_t dx = centre.first - radius; dx <= centre.first + radius; ++dx) {
      double sum = 0;
      int64_t pairs = 0;
      for (int64_t r = rowFrom; r < rowTo; r += stride) {
        const int64_t fr = r + dy;
        if (fr < 0 || fr >= frame.h) continue;
        for (int64_t c = colFrom; c < colTo; c += stride) {
          const int64_t fc = c + dx;
          if (fc < 0 || fc >= frame.w) continue;
          const size_t bi = size_t(r * base.w + c), fi = size_t(fr * frame.w + fc);
          if (!base.ok[bi] || !frame.ok[fi]) continue;
          sum += std::fabs(double(base.v[bi]) - double(frame.v[fi]));
          ++pairs;
        }
      }
      // A candidate with little usable overlap could win by chance on a handful of cells.
      if (pairs <= kMinPairs) continue;
      const double mean = sum / double(pairs);
      if (mean < bestMean) {
        bestMean = mean;
        best = {dx, dy};
      }
    }
  }
  return best;
}

// Returns where the base's origin lies in `frame`, in samples. A plane cell spans 16 samples at k
// = 8 and 4 at k = 2, hence both factors of 4: coarse (3, -1) centres the fine search on (12, -4),
// and a fine result of (13, -4) gives (52, -16). Results are multiples of 4, which keeps the
// colour pattern in step.
Shift alignment(const RawImage& base, const RawImage& frame, double gain) {
  const LogPlane base8 = logPlane(base, 1, 8), frame8 = logPlane(frame, gain, 8);
  Shift coarse{0, 0};
  // The border of 12 exceeds the radius of 10, so shifted cells stay inside. Smaller planes skip
  // this pass and start from no shift.
  if (base8.w > 40 && base8.h > 40) {
    coarse = search(base8, frame8, {0, 0}, 10, 12, base8.h - 12, 12, base8.w - 12, 2, {0, 0});
  }
  const LogPlane base2 = logPlane(base, 1, 2), frame2 = logPlane(frame, gain, 2);
  const Shift centre{4 * coarse.first, 4 * coarse.second};
  // The largest shift tried is the centre plus 4, so this border keeps each lookup inside the
  // frame.
  const int64_t margin = std::max(std::abs(centre.first), std::abs(centre.second)) + 6;
  Shift fine = centre;
  if (2 * margin + 16 < std::min(base2.w, base2.h)) {
    fine = search(base2, frame2, centre, 4, margin, base2.h - margin, margin, base2.w - margin, 5,
                  centre);
  }
  return {4 * fine.first, 4 * fine.second};
}

}  // namespace

// Missing, non-finite or non-positive values fall back to 0.01 s, ISO 100 and f/1. For example,
// 0.01 s at ISO 400 and f/2 gives 0.01 × 4 / 4 = 0.01. Only ratios between frames matter to
// `merge`.
double relativeExposure(std::optional<double> exposureTime, std::optional<double> iso,
                        std::optional<double> fNumber) {
  const auto given = [](std::optional<double> v) { return v && std::isfinite(*v) && *v > 0; };
  const double t = given(exposureTime) ? *exposureTime : 0.01;
  const double s = given(iso) ? *iso : 100;
  const double n = given(fNumber) ? *fNumber : 1;
  return t * (s / 100) / (n * n);
}

LogPlane logPlane(const RawImage& raw, double gain, int64_t k) {
  LogPlane plane;
  if (k < 1 || !geometryFits(raw)) return plane;
  plane.w = raw.width / 2 / k;
  plane.h = raw.height / 2 / k;
  const size_t cells = size_t(plane.w) * size_t(plane.h);
  plane.v.resize(cells);
  plane.ok.resize(cells);
  const std::array<double, 4> black = positionBlacks(raw);
  // Taken from the highest black, so the limit holds for all four positions.
  const double limit = (double(raw.white) - largest(black)) * 0.9;
  const double count = 4.0 * double(k) * double(k);
#pragma omp parallel for schedule(static) num_threads(Cpus::workers())
  for (int64_t i = 0; i < plane.h; ++i) {
    for (int64_t o = 0; o < plane.w; ++o) {
      double sum = 0, peak = 0;
      for (int64_t j = 0; j < k; ++j) {
        const int64_t row = raw.top + 2 * (k * i + j);
        const uint16_t* r0 = raw.data.data() + row * raw.rawWidth + raw.left + 2 * k * o;
        const uint16_t* r1 = r0 + raw.rawWidth;
        for (int64_t m = 0; m < 2 * k; m += 2) {
          const double s[4] = {r0[m] - black[0], r0[m + 1] - black[1], r1[m] - black[2],
                               r1[m + 1] - black[3]};
          for (double x : s) {
            sum += x;
            peak = std::max(peak, x);
          }
        }
      }
      const double mean = sum / count;
      const size_t at = size_t(i * plane.w + o);
      // Dividing by the gain puts both frames on one brightness scale. The floor of 4 keeps the
      // logarithm defined when the mean is zero or negative.
      plane.v[at] = float(std::log2(std::max(mean, 4.0) / gain));
      // Cells near black are mostly noise, and a single sample near white spoils the mean, so
      // neither kind guides the alignment.
      plane.ok[at] = mean > 24 && peak < limit;
    }
  }
  return plane;
}

// Frames that do not belong together give nullopt; a frame without range, or a lack of memory,
// throws Failure.
std::optional<Result> merge(const std::vector<Frame>& frames, bool align) {
  if (frames.size() < 2) return std::nullopt;
  for (const Frame& f : frames) {
    if (!f.raw || !geometryFits(*f.raw) || !std::isfinite(f.exposure) || !(f.exposure > 0)) {
      return std::nullopt;
    }
  }
  const RawImage& first = *frames[0].raw;
  for (const Frame& f : frames) {
    if (f.raw->width != first.width || f.raw->height != first.height || f.raw->cfa != first.cfa) {
      return std::nullopt;
    }
  }
  // Rounded down to even so that the output holds whole 2×2 cells.
  const int64_t W = first.width / 2 * 2, H = first.height / 2 * 2;
  if (W < 2 || H < 2) return std::nullopt;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (!hasRange(*frames[i].raw)) {
      throw Fusion::Failure("La toma " + std::to_string(i + 1) +
                            " no sirve para un HDR: su nivel de blanco no supera al de negro");
    }
  }

  const size_t n = frames.size();
  Result result;
  try {
    // The strict comparison keeps the earlier frame on a tie. With the darkest frame as base, no
    // gain is below 1.
    for (size_t i = 1; i < n; ++i) {
      if (frames[i].exposure < frames[result.baseIndex].exposure) result.baseIndex = int64_t(i);
    }
    const Frame& baseFrame = frames[size_t(result.baseIndex)];
    const RawImage& base = *baseFrame.raw;
    for (const Frame& f : frames) result.gains.push_back(f.exposure / baseFrame.exposure);
    result.shifts.assign(n, {0, 0});
    if (align) {
      for (size_t i = 0; i < n; ++i) {
        if (int64_t(i) == result.baseIndex) continue;
        result.shifts[i] = alignment(base, *frames[i].raw, result.gains[i]);
      }
    }

    const std::array<double, 4> baseBlack = positionBlacks(base);
    // Sets the output scale: a range of 15871 gives floor(3.78) = 3, one of 3500 is held to 4, and
    // one above 60000 gets a fraction below 1.
    const double range = double(base.white) - largest(baseBlack);
    // A mosaic that already spans more than the ceiling is scaled down to it rather than
    // flattened by a whole-number scale of 0.
    const double scale = range > kCeiling
                             ? kCeiling / range
                             : std::min(std::floor(kCeiling / std::max(range, 1.0)), kMaxScale);

    struct Other {
      const RawImage* raw;
      std::array<double, 4> black;
      double white;
      double gain;
      int64_t dx, dy;
    };
    std::vector<Other> others;
    for (size_t i = 0; i < n; ++i) {
      if (int64_t(i) == result.baseIndex) continue;
      const RawImage& r = *frames[i].raw;
      others.push_back({&r, positionBlacks(r), double(r.white), result.gains[i],
                        result.shifts[i].first, result.shifts[i].second});
    }

    auto out = std::make_shared<RawImage>();
    out->data.resize(size_t(W) * size_t(H));
    // One counter per row, each written by a single thread, so the parallel loop needs no locking.
    std::vector<int64_t> ghosts(size_t(H), 0);
    uint16_t* outData = out->data.data();
    const double baseWhite = base.white;

#pragma omp parallel for schedule(static) num_threads(Cpus::workers())
    for (int64_t y = 0; y < H; ++y) {
      const uint16_t* baseRow = base.data.data() + (base.top + y) * base.rawWidth + base.left;
      uint16_t* outRow = outData + y * W;
      int64_t rowGhosts = 0;
      for (int64_t x = 0; x < W; ++x) {
        // Also indexes the other frames' blacks, which is right only because shifts are even.
        const int p = int(2 * (y & 1) + (x & 1));
        const double sb = double(baseRow[x]) - baseBlack[p];
        const double sbPos = std::max(sb, 0.0);
        const double vb = 16 + 0.5 * sbPos;
        const double tolerance = 0.1 * sbPos;
        // Near its white the base may be clipped and read too low, so a difference there does not
        // prove movement.
        const bool testGhosts = sb < 0.92 * (baseWhite - baseBlack[p]);
        double num = sb, den = 1;
        for (const Other& o : others) {
          const int64_t fx = x + o.dx, fy = y + o.dy;
          // Outside the other frame's area the base stands alone.
          if (fx < 0 || fx >= W || fy < 0 || fy >= H) continue;
          const RawImage& r = *o.raw;
          const double sk =
              double(r.data[size_t((r.top + fy) * r.rawWidth + r.left + fx)]) - o.black[p];
          // The weight falls smoothly from 1 at 70 % of the frame's range to 0 at 90 %; at 80 % it
          // is 0.5.
          const double t = std::clamp((sk / (o.white - o.black[p]) - 0.7) / 0.2, 0.0, 1.0);
          const double w = 1 - t * t * (3 - 2 * t);
          if (w <= 0) continue;
          if (testGhosts) {
            // Noise variance is modelled as 16 plus half the signal. With sb = 100 and gain 4, sk
            // = 408 differs by 2 against a limit near 54 and is kept; sk = 1000 differs by 150
            // against about 58 and is dropped.
            const double vk = 16 + 0.5 * std::max(sk, 0.0);
            if (std::fabs(sk / o.gain - sb) >
                tolerance + 4 * std::sqrt(vb + vk / (o.gain * o.gain)) + 8) {
              ++rowGhosts;
              continue;
            }
          }
          // Each estimate sk / gain is weighted by w × gain, so longer exposures count more. With
          // sb = 100, gain 4, sk = 408 and w = 1, the result is (100 + 408) / (1 + 4) = 101.6.
          num += w * ((sk / o.gain) * o.gain);
          den += w * o.gain;
        }
        const double v = std::round(kOutBlack + scale * num / den);
        outRow[x] = uint16_t(std::clamp(v, 0.0, 65535.0));
      }
      ghosts[size_t(y)] = rowGhosts;
    }

    out->rawWidth = out->width = W;
    out->rawHeight = out->height = H;
    out->left = out->top = 0;
    out->black = {float(kOutBlack), float(kOutBlack), float(kOutBlack), float(kOutBlack)};
    // White follows the same scale and offset as the samples: 15871 × 3 + 256 = 47869.
    out->white = float(range * scale + kOutBlack);
    out->camMul = base.camMul;
    out->camXYZ = base.camXYZ;
    out->cfa = base.cfa;
    out->flip = base.flip;
    out->model = base.model;
    out->isRendered = false;
    result.raw = std::move(out);

    int64_t rejected = 0;
    for (int64_t g : ghosts) rejected += g;
    // The divisor counts every sample of every other frame, including those skipped as outside or
    // too bright.
    result.ghost = double(rejected) / (double(n - 1) * double(W) * double(H));
    std::vector<double> sorted = result.gains;
    std::sort(sorted.begin(), sorted.end());
    // The median gain, the upper one for an even count: gains 1, 4 and 16 give 2 EV.
    result.evOffset = std::log2(sorted[n / 2]);
  } catch (const std::bad_alloc&) {
    // The parallel loops allocate nothing, so bad_alloc arises outside them and can reach this
    // handler; an exception may not leave an OpenMP region.
    throw Fusion::Failure("No hay memoria suficiente para fusionar las tomas");
  }
  return result;
}

}  // namespace ZunCore::HDRMerge
