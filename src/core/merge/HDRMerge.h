#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "merge/FusionFailure.h"
#include "raw/RawImage.h"

// Fuses an exposure bracket on the undemosaiced mosaics: every frame is aligned to the least
// exposed one by a whole-cell translation found on log-brightness planes, then the samples are
// averaged in the base frame's exposure units, with values near clipping weighted out and
// values that disagree with the base beyond its noise (moving subjects) rejected. The result
// keeps the colour pattern and has a fixed black of 256. Stateless; any thread may call it.
namespace ZunCore::HDRMerge {

struct Frame {
  std::shared_ptr<const RawImage> raw;
  double exposure = 1;  // relative; only ratios matter
};

struct Result {
  std::shared_ptr<RawImage> raw;  // margin-free: data holds exactly width × height samples
  int64_t baseIndex = 0;
  std::vector<double> gains;  // exposure of each frame over the base's
  // Per frame, the offset against the base in samples, always multiples of 4: the frame's
  // sample at (x + dx, y + dy) shows what the base's sample at (x, y) shows.
  std::vector<std::pair<int64_t, int64_t>> shifts;
  double ghost = 0;     // share of (frame, sample) pairs the ghost test rejected
  double evOffset = 0;  // log2 of the median gain (the upper one for an even count)
};

// The relative exposure of a capture: t · (iso / 100) / N². An exposure time or ISO that is 0,
// negative or not finite counts as missing (1/100 s, ISO 100), as do f-numbers that are not
// above 0 (f/1): cameras often store 0 for what they did not record.
double relativeExposure(std::optional<double> exposureTime, std::optional<double> iso,
                        std::optional<double> fNumber);

// Nothing when the frames cannot be merged: fewer than two, an exposure that is not a finite
// number above 0, a visible area under 2 × 2, or a frame whose visible size or colour pattern
// differs from the first one's (or whose geometry does not fit its samples). Throws
// Fusion::Failure for a frame whose white is not above its blacks and when memory for the
// result cannot be had.
std::optional<Result> merge(const std::vector<Frame>& frames, bool align = true);

// Log-brightness cells of k × k blocks of 2 × 2 samples: v = log2(max(mean, 4) / gain) of the
// black-subtracted samples; ok marks cells bright enough to match (mean above 24) and with no
// sample at or above 90 % of the range. Empty for k < 1 or a geometry that does not fit.
struct LogPlane {
  int64_t w = 0;
  int64_t h = 0;
  std::vector<float> v;
  std::vector<uint8_t> ok;
};
LogPlane logPlane(const RawImage& raw, double gain, int64_t k);

}  // namespace ZunCore::HDRMerge
