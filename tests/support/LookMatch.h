#pragma once

// How close one rendering of a photo comes to another (the camera's own JPEG, a peer's
// output): both are brought to one small size in linear light, a border is trimmed (the
// renderings crop the sensor a little differently), and the pixels are compared one by one in
// CIELAB (D65, the sRGB white) with CIEDE2000. At 240 rows the small shifts between two
// crops of a sensor are below a pixel, and what is left is tone and colour.
//
// Shared by the render tests and bench_look. No test framework here and nothing of the
// engine: pictures come in as 8-bit sRGB or 16-bit linear samples.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace zuntest::LookMatch {

// A picture in linear sRGB, three floats a pixel, rows top first.
struct Linear {
  int width = 0;
  int height = 0;
  std::vector<float> rgb;
  const float* at(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

inline double srgbDecode(double c) {
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
inline double srgbEncode(double x) {
  x = std::clamp(x, 0.0, 1.0);
  return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
}

// 8-bit sRGB pixels of `channels` bytes (3 or 4, the first three red, green, blue).
inline Linear fromSRGB8(const uint8_t* pixels, int width, int height, size_t stride, int channels) {
  std::array<float, 256> table{};
  for (int i = 0; i < 256; ++i) table[size_t(i)] = float(srgbDecode(i / 255.0));
  Linear out{width, height, std::vector<float>(size_t(width) * size_t(height) * 3)};
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = pixels + size_t(y) * stride;
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        out.rgb[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(c)] =
            table[row[size_t(x) * size_t(channels) + size_t(c)]];
      }
    }
  }
  return out;
}

// 16-bit linear samples of four channels (red, green, blue, alpha).
inline Linear fromLinear16(const uint16_t* rgba, int width, int height) {
  Linear out{width, height, std::vector<float>(size_t(width) * size_t(height) * 3)};
  for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
    for (size_t c = 0; c < 3; ++c) out.rgb[i * 3 + c] = float(rgba[i * 4 + c] / 65535.0);
  }
  return out;
}

// A part of a picture: origin and size as fractions of its width and height.
struct Window {
  double x = 0, y = 0, w = 1, h = 1;
};

// Area averaging of the part `from` to width × height: each output pixel is the mean of the
// input it covers, partly covered input pixels weighted by the part. Light adds linearly, so
// this is what a smaller sensor would have seen.
inline Linear resized(const Linear& in, int width, int height, const Window& from = {}) {
  // One axis at a time: the weights of the input pixels under output pixel i.
  struct Tap {
    int index;
    float weight;
  };
  auto taps = [](int size, double start, double length, int to) {
    std::vector<std::vector<Tap>> all(static_cast<size_t>(to));
    const double scale = length / to;
    for (int i = 0; i < to; ++i) {
      const double a = start + i * scale, b = a + scale;
      double sum = 0;
      for (int k = std::max(0, int(std::floor(a))); k < int(std::ceil(b)) && k < size; ++k) {
        const double w = std::min(b, k + 1.0) - std::max(a, double(k));
        if (w > 0) {
          all[size_t(i)].push_back({k, float(w)});
          sum += w;
        }
      }
      for (Tap& t : all[size_t(i)]) t.weight = float(t.weight / sum);
    }
    return all;
  };
  const auto tx = taps(in.width, from.x * in.width, from.w * in.width, width);
  const auto ty = taps(in.height, from.y * in.height, from.h * in.height, height);
  Linear rows{width, in.height, std::vector<float>(size_t(width) * size_t(in.height) * 3, 0)};
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < width; ++x) {
      float* o = &rows.rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
      for (const Tap& t : tx[size_t(x)]) {
        const float* p = in.at(t.index, y);
        for (int c = 0; c < 3; ++c) o[c] += t.weight * p[c];
      }
    }
  }
  Linear out{width, height, std::vector<float>(size_t(width) * size_t(height) * 3, 0)};
  for (int y = 0; y < height; ++y) {
    for (const Tap& t : ty[size_t(y)]) {
      for (int x = 0; x < width; ++x) {
        float* o = &out.rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
        const float* p = rows.at(x, t.index);
        for (int c = 0; c < 3; ++c) o[c] += t.weight * p[c];
      }
    }
  }
  return out;
}

// The central `keep` of each side.
inline Linear central(const Linear& in, double keep) {
  const int w = std::max(1, int(std::lround(in.width * keep)));
  const int h = std::max(1, int(std::lround(in.height * keep)));
  const int x0 = (in.width - w) / 2, y0 = (in.height - h) / 2;
  Linear out{w, h, std::vector<float>(size_t(w) * size_t(h) * 3)};
  for (int y = 0; y < h; ++y) {
    std::copy_n(in.at(x0, y0 + y), size_t(w) * 3, &out.rgb[size_t(y) * size_t(w) * 3]);
  }
  return out;
}

// The scoring size of a reference: `rows` rows on its proportions.
inline int columnsFor(const Linear& reference, int rows) {
  return std::max(1, int(std::lround(double(reference.width) * rows / reference.height)));
}

// Where the reference's frame lies in the candidate. Two renderings of one sensor rarely crop
// it alike (a camera's JPEG leaves out a few columns its raw file keeps), and at the scoring
// size a frame half a pixel off turns every edge into a difference that is neither tone nor
// colour. The frame is taken to be the candidate at a scale from 0.98 to 1 (a candidate cropped
// a hair differently stretched onto the reference's proportions, as score does), placed where
// the cube roots of the two luminances differ least: a pattern search on the candidate at
// twice the scoring size, sampled between its pixels.
inline Window registered(const Linear& candidate, const Linear& reference, int rows) {
  const int h = rows, w = columnsFor(reference, rows);
  auto lightness = [](const Linear& p) {
    std::vector<float> y(size_t(p.width) * size_t(p.height));
    for (size_t i = 0; i < y.size(); ++i) {
      const float* c = &p.rgb[i * 3];
      y[i] = std::cbrt(std::max(0.0f, 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]));
    }
    return y;
  };
  const std::vector<float> ref = lightness(resized(reference, w, h));
  const int bw = 2 * w, bh = 2 * h;
  const std::vector<float> big = lightness(resized(candidate, bw, bh));
  auto sample = [&](double px, double py) {
    px = std::clamp(px, 0.0, bw - 1.0);
    py = std::clamp(py, 0.0, bh - 1.0);
    const int x0 = std::min(int(px), bw - 2), y0 = std::min(int(py), bh - 2);
    const double fx = px - x0, fy = py - y0;
    const float* r0 = &big[size_t(y0) * size_t(bw) + size_t(x0)];
    const float* r1 = r0 + bw;
    return (r0[0] * (1 - fx) + r0[1] * fx) * (1 - fy) + (r1[0] * (1 - fx) + r1[1] * fx) * fy;
  };
  auto cost = [&](const Window& f) {
    double sum = 0;
    for (int y = 0; y < h; ++y) {
      const double py = (f.y + f.h * (y + 0.5) / h) * bh - 0.5;
      for (int x = 0; x < w; ++x) {
        const double d = sample((f.x + f.w * (x + 0.5) / w) * bw - 0.5, py) -
                         ref[size_t(y) * size_t(w) + size_t(x)];
        sum += d * d;
      }
    }
    return sum;
  };
  auto feasible = [](double s, double x, double y) {
    s = std::clamp(s, 0.95, 1.0);
    return Window{std::clamp(x, 0.0, 1 - s), std::clamp(y, 0.0, 1 - s), s, s};
  };
  Window best = feasible(0.99, 0.005, 0.005);
  double bestCost = cost(best);
  double step = 1.0 / bw;  // one pixel of the search image
  while (step > 1.0 / (16 * bw)) {
    bool moved = false;
    for (int axis = 0; axis < 3; ++axis) {
      for (const double sign : {-1.0, 1.0}) {
        Window t = best;
        if (axis == 0)
          t = feasible(best.w + 2 * sign * step, best.x - sign * step, best.y - sign * step);
        if (axis == 1) t = feasible(best.w, best.x + sign * step, best.y);
        if (axis == 2) t = feasible(best.w, best.x, best.y + sign * step);
        const double c = cost(t);
        if (c < bestCost) {
          best = t;
          bestCost = c;
          moved = true;
        }
      }
    }
    if (!moved) step /= 2;
  }
  return best;
}

// CIELAB of linear sRGB, D65 white.
inline std::array<double, 3> lab(const float* rgb) {
  const double r = rgb[0], g = rgb[1], b = rgb[2];
  const double X = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
  const double Y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  const double Z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
  auto f = [](double t) {
    return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
  };
  const double fx = f(X / 0.95047), fy = f(Y), fz = f(Z / 1.08883);
  return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

// CIEDE2000 (Sharma, Wu and Dalal's formulation), kL = kC = kH = 1.
inline double deltaE2000(const std::array<double, 3>& p, const std::array<double, 3>& q) {
  constexpr double pi = std::numbers::pi;
  const double deg = pi / 180;
  const double c1 = std::hypot(p[1], p[2]), c2 = std::hypot(q[1], q[2]);
  const double cm = (c1 + c2) / 2, cm7 = std::pow(cm, 7);
  const double g = 0.5 * (1 - std::sqrt(cm7 / (cm7 + std::pow(25.0, 7))));
  const double a1 = (1 + g) * p[1], a2 = (1 + g) * q[1];
  const double C1 = std::hypot(a1, p[2]), C2 = std::hypot(a2, q[2]);
  auto hue = [&](double a, double b) {
    if (a == 0 && b == 0) return 0.0;
    const double h = std::atan2(b, a);
    return h < 0 ? h + 2 * pi : h;
  };
  const double h1 = hue(a1, p[2]), h2 = hue(a2, q[2]);
  const double dL = q[0] - p[0], dC = C2 - C1;
  double dh = 0;
  if (C1 * C2 != 0) {
    dh = h2 - h1;
    if (dh > pi) dh -= 2 * pi;
    if (dh < -pi) dh += 2 * pi;
  }
  const double dH = 2 * std::sqrt(C1 * C2) * std::sin(dh / 2);
  const double Lm = (p[0] + q[0]) / 2, Cm = (C1 + C2) / 2;
  double hm = h1 + h2;
  if (C1 * C2 != 0) {
    if (std::abs(h1 - h2) > pi) hm += hm < 2 * pi ? 2 * pi : -2 * pi;
    hm /= 2;
  }
  const double T = 1 - 0.17 * std::cos(hm - 30 * deg) + 0.24 * std::cos(2 * hm) +
                   0.32 * std::cos(3 * hm + 6 * deg) - 0.20 * std::cos(4 * hm - 63 * deg);
  const double dTheta = 30 * deg * std::exp(-std::pow((hm / deg - 275) / 25, 2));
  const double Cm7 = std::pow(Cm, 7);
  const double Rc = 2 * std::sqrt(Cm7 / (Cm7 + std::pow(25.0, 7)));
  const double Lm50 = (Lm - 50) * (Lm - 50);
  const double Sl = 1 + 0.015 * Lm50 / std::sqrt(20 + Lm50);
  const double Sc = 1 + 0.045 * Cm, Sh = 1 + 0.015 * Cm * T;
  const double Rt = -std::sin(2 * dTheta) * Rc;
  const double l = dL / Sl, c = dC / Sc, h = dH / Sh;
  return std::sqrt(l * l + c * c + h * h + Rt * c * h);
}

struct Score {
  double deltaE = 0;                // mean CIEDE2000 per pixel
  double deltaL = 0;                // mean of L* of the candidate minus L* of the reference
  std::array<double, 3> mean{};     // the candidate's mean sRGB-encoded red, green, blue, 0…255
  std::array<double, 3> refMean{};  // the reference's
  std::array<double, 3> meanLab{};  // the candidate's mean L*, a*, b*
  std::array<double, 3> refLab{};   // the reference's
};

// The candidate (or its part `frame`) against the reference, both at `rows` rows (the
// reference's proportions; a candidate cropped a hair differently is stretched onto them) and
// cut to their central `keep`.
inline Score score(const Linear& candidate, const Linear& reference, int rows = 240,
                   double keep = 0.9, const Window& frame = {}) {
  const int h = rows, w = columnsFor(reference, rows);
  const Linear a = central(resized(candidate, w, h, frame), keep);
  const Linear b = central(resized(reference, w, h), keep);
  Score s;
  const size_t n = size_t(a.width) * size_t(a.height);
  for (size_t i = 0; i < n; ++i) {
    const auto la = lab(&a.rgb[i * 3]), lb = lab(&b.rgb[i * 3]);
    s.deltaE += deltaE2000(la, lb);
    s.deltaL += la[0] - lb[0];
    for (size_t c = 0; c < 3; ++c) {
      s.mean[c] += 255 * srgbEncode(a.rgb[i * 3 + c]);
      s.refMean[c] += 255 * srgbEncode(b.rgb[i * 3 + c]);
      s.meanLab[c] += la[c];
      s.refLab[c] += lb[c];
    }
  }
  const double count = double(std::max<size_t>(n, 1));
  s.deltaE /= count;
  s.deltaL /= count;
  for (size_t c = 0; c < 3; ++c) {
    s.mean[c] /= count;
    s.refMean[c] /= count;
    s.meanLab[c] /= count;
    s.refLab[c] /= count;
  }
  return s;
}

}  // namespace zuntest::LookMatch
