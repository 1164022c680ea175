/*
 * Turns a raw mosaic into a small sRGB bitmap without full demosaicing: each output pixel comes
 * from one 2 × 2 sensor block, and the blocks between are skipped. A first pass subtracts black,
 * applies white balance and the colour matrix, and stores linear RGB. A high percentile of that
 * buffer then sets one gain for the whole picture, so the second pass, which encodes and rotates,
 * cannot start until the first is complete. Input that cannot be shown gives nullopt.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <vector>

#include "merge/DNGWriter.h"
#include "merge/MosaicGeometry.h"
#include "retouch/Retouch.h"

namespace ZunCore::DNGWriter {
namespace {

constexpr int64_t kMinSide = 9;
constexpr int kSampleEvery = 7;  // only one pixel in seven enters the percentile sort
constexpr float kTarget = 0.85f;
constexpr float kMaxGain = 32;

// The clamp keeps the result within 0…1, so the caller's × 255 + 0.5 cannot overflow a byte.
float srgbCurve(float x) {
  const float y = std::clamp(x, 0.0f, 1.0f);
  const float c = y <= 0.0031308f ? 12.92f * y : 1.055f * std::pow(y, 1 / 2.4f) - 0.055f;
  return c;
}

}  // namespace

std::optional<Bitmap> quickPreview(const RawImage& raw, int64_t maxSide, bool oriented) {
  if (maxSide < 1 || !samplesFit(raw)) return std::nullopt;
  const int64_t hw = raw.width / 2, hh = raw.height / 2;
  const int64_t longest = std::max(hw, hh);
  // Division rounded up, so the longer side never exceeds maxSide: 4000 blocks at 1400 give step 3
  // and 1333 pixels.
  const int64_t step = std::max<int64_t>(1, longest / maxSide + (longest % maxSide != 0));
  const int64_t ow = hw / step, oh = hh / step;
  if (ow < kMinSide || oh < kMinSide || ow > INT_MAX / 4 || oh > INT_MAX / 4) return std::nullopt;

  const auto toSRGB = Retouch::camToSRGB(raw);
  if (!toSRGB) return std::nullopt;
  const float g1 = raw.camMul[1] > 0 ? raw.camMul[1] : 1;
  const float redGain = raw.camMul[0] > 0 ? raw.camMul[0] / g1 : 1;
  const float blueGain = raw.camMul[2] > 0 ? raw.camMul[2] / g1 : 1;
  std::array<int, 4> channel{};
  std::array<float, 4> black{}, range{};
  for (int i = 0; i < 4; ++i) {
    const int c = raw.cfa[i];
    if (c < 0 || c > 3) return std::nullopt;
    // Colour 3 is averaged into green, but its black level is still read from its own entry.
    channel[i] = c == 3 ? 1 : c;
    black[i] = raw.black[c];
    range[i] = raw.white - black[i];
    // A white at or below a black would divide by zero or turn every level upside down.
    if (!std::isfinite(range[i]) || !(range[i] > 0)) return std::nullopt;
  }

  std::vector<float> linear;
  std::optional<Bitmap> out;
  try {
    linear.resize(size_t(ow) * size_t(oh) * 3);
    const bool turned = oriented && (raw.flip == 5 || raw.flip == 6);
    out = Bitmap::rgba8(int(turned ? oh : ow), int(turned ? ow : oh));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }

  const Mat3& m = *toSRGB;
  for (int64_t j = 0; j < oh; ++j) {
    // Offsets are multiples of 2 × step, so every block starts on the same colour of the pattern
    // and channel[] holds throughout.
    const uint16_t* row0 = raw.data.data() + (raw.top + 2 * step * j) * raw.rawWidth + raw.left;
    const uint16_t* row1 = row0 + raw.rawWidth;
    for (int64_t k = 0; k < ow; ++k) {
      const int64_t col = 2 * step * k;
      const float v[4] = {float(row0[col]), float(row0[col + 1]), float(row1[col]),
                          float(row1[col + 1])};
      float sum[3] = {0, 0, 0};
      int count[3] = {0, 0, 0};
      for (int i = 0; i < 4; ++i) {
        sum[channel[i]] += (v[i] - black[i]) / range[i];
        ++count[channel[i]];
      }
      Vec3 cam;
      for (int c = 0; c < 3; ++c) cam[c] = sum[c] / float(std::max(count[c], 1));
      // Clipping after the gains and before the matrix keeps a channel raised past white from
      // tinting highlights: 0.6 × 2 becomes 1, not 1.2.
      cam[0] = std::min(cam[0] * redGain, 1.0f);
      cam[1] = std::min(cam[1], 1.0f);
      cam[2] = std::min(cam[2] * blueGain, 1.0f);
      const Vec3 rgb = m * cam;
      float* at = linear.data() + 3 * (j * ow + k);
      at[0] = rgb[0];
      at[1] = rgb[1];
      at[2] = rgb[2];
    }
  }

  std::vector<float> peaks;
  const size_t pixels = size_t(ow) * size_t(oh);
  peaks.reserve(pixels / kSampleEvery + 1);
  for (size_t i = 0; i < pixels; i += kSampleEvery) {
    const float* at = linear.data() + 3 * i;
    peaks.push_back(std::max({at[0], at[1], at[2]}));
  }
  std::sort(peaks.begin(), peaks.end());
  // The index stays below the size: 81 pixels give 12 samples and index 11, the last.
  const float p = peaks[size_t(std::floor(0.99 * double(peaks.size())))];
  // A peak of 0.17 gives gain 5; one of 0.01 would give 85 and is held to 32.
  const float gain = p > 0.0001f ? std::min(kTarget / p, kMaxGain) : kMaxGain;

  Bitmap& bitmap = *out;
  // Sets alpha to opaque, since the loop below writes only three bytes per pixel.
  std::fill(bitmap.pixels.begin(), bitmap.pixels.end(), uint8_t(255));
  const int flip = oriented ? raw.flip : 0;
  for (int64_t j = 0; j < oh; ++j) {
    for (int64_t k = 0; k < ow; ++k) {
      int64_t x = k, y = j;
      if (flip == 3) {
        x = ow - 1 - k;
        y = oh - 1 - j;
      } else if (flip == 5) {
        // A quarter turn anticlockwise: the source's top-right pixel lands at the top left.
        x = j;
        y = ow - 1 - k;
      } else if (flip == 6) {
        x = oh - 1 - j;
        y = k;
      }
      const float* at = linear.data() + 3 * (j * ow + k);
      uint8_t* to = bitmap.row(int(y)) + 4 * x;
      for (int c = 0; c < 3; ++c) to[c] = uint8_t(srgbCurve(gain * at[c]) * 255 + 0.5f);
    }
  }
  return out;
}

}  // namespace ZunCore::DNGWriter
