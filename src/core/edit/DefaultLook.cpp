#include "edit/DefaultLook.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace ZunCore::DefaultLook {

namespace {

// The curve as the render engine reads its table, a texture of n texels whose centres lie at
// (i + 0.5) / n, linear between them and held beyond the first and the last.
struct Tone {
  const std::vector<float>& lut;
  float operator()(float x) const {
    const float last = float(lut.size() - 1);
    const float at = std::clamp(std::clamp(x, 0.0f, 1.0f) * float(lut.size()) - 0.5f, 0.0f, last);
    const size_t i = std::min(size_t(at), lut.size() - 2);
    const float t = at - float(i);
    return lut[i] + t * (lut[i + 1] - lut[i]);
  }
  // An input in [lo, hi] that the curve takes to y; the curve only rises, so halving finds it
  // (the lowest such input where the curve is flat).
  float inverse(float y, float lo, float hi) const {
    for (int i = 0; i < 32; ++i) {
      const float mid = 0.5f * (lo + hi);
      if ((*this)(mid) < y) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    return 0.5f * (lo + hi);
  }
};

float srgbDecode(float e) {
  return e <= 0.04045f ? e / 12.92f : std::pow((e + 0.055f) / 1.055f, 2.4f);
}

// The scale of HSV saturation s at value v before the curve that leaves it s after the curve,
// where the curve's largest channel v and smallest v·(1 − s) come out. Its toe (steeper than
// proportion) needs less than 1, its shoulder more. A grey's limit is taken just beside it.
float keepingScale(const Tone& tone, float s, float v) {
  s = std::max(s, 0.01f);
  const float top = tone(v);
  if (!(top > 1e-6f)) return 1;
  const float low = tone.inverse((1 - s) * top, 0, v);
  return (1 - low / v) / s;
}

// One entry: the colour of hue h (0…1), saturation s and value v before the curve.
std::array<float, 3> entry(const Tone& tone, const Params& params, float h, float s, float v) {
  const float scale = params.saturation * std::pow(keepingScale(tone, s, v), params.evenness);
  const float s2 = std::min(s * scale, 1.0f);
  const float lo = v * (1 - s2), hi = v;
  // HSV's hue runs through six sextants; in each the middle channel's place between the
  // smallest and the largest (r) rises with the hue in even ones and falls in odd ones.
  const float x = h * 6;
  const int sextant = std::min(int(x), 5);
  const float f = x - float(sextant);
  const bool rising = sextant % 2 == 0;
  const float r = rising ? f : 1 - f;
  float shift = 0;
  const float toneLo = tone(lo), toneHi = tone(hi);
  if (hi - lo > 1e-6f && toneHi > toneLo) {
    // Where the middle channel must be before the curve so that the curve puts it at its place
    // between the other two.
    const float middle = tone.inverse(toneLo + (toneHi - toneLo) * r, lo, hi);
    const float r2 = std::clamp((middle - lo) / (hi - lo), 0.0f, 1.0f);
    shift = ((rising ? r2 : 1 - r2) - f) * 60;
  }
  return {shift, scale, 1};
}

}  // namespace

std::vector<float> table(const std::vector<float>& tone, const Params& params) {
  const auto [hues, sats, vals] = kDivisions;
  std::vector<float> data;
  if (tone.size() < 2) return data;
  data.reserve(size_t(3 * hues * sats * vals));
  const Tone curve{tone};
  for (int64_t k = 0; k < vals; ++k) {
    const float v = srgbDecode(float(k) / float(vals - 1));
    for (int64_t i = 0; i < hues; ++i) {
      for (int64_t j = 0; j < sats; ++j) {
        const auto e = entry(curve, params, float(i) / float(hues), float(j) / float(sats - 1), v);
        data.insert(data.end(), e.begin(), e.end());
      }
    }
  }
  return data;
}

void give(DCPProfile& profile, const DCPProfile::Curve& curve, const Params& params) {
  // Every photo without a profile file of its own is given the same look: the table is made
  // once for the curve and the numbers, not for each photo.
  static std::mutex mutex;
  static DCPProfile::Curve madeFor;
  static Params madeWith;
  static std::vector<float> made;
  profile.toneCurve = curve;
  std::lock_guard lock(mutex);
  if (made.empty() || madeFor != curve || madeWith != params) {
    made = table(profile.toneLUT(1024), params);
    madeFor = curve;
    madeWith = params;
  }
  profile.lookDims = made.empty() ? std::array<int64_t, 3>{} : kDivisions;
  profile.look = made;
  profile.lookEncoding = 1;
}

}  // namespace ZunCore::DefaultLook
