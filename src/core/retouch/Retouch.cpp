#include "retouch/Retouch.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/xphoto.hpp>

#include "models/NeuralDenoise.h"
#include "support/AtomicFile.h"
#include "support/Fnv1a.h"
#include "support/InputFile.h"

namespace ZunCore::Retouch {

namespace fs = std::filesystem;

ModelRunner& runner() {
  static ModelRunner one({"LaMa768.onnx",
                          "ZUN_LAMA_MODEL",
                          "assets/LaMa768.onnx",
                          "LaMa768-",
                          "no encuentro LaMa768.onnx",
                          {{"image", {1, 3, kModelSide, kModelSide}, {}},
                           {"mask", {1, 1, kModelSide, kModelSide}, {}}},
                          {"output"},
                          {{1, 3, kModelSide, kModelSide}}});
  return one;
}

namespace {

constexpr int64_t kSide = kModelSide;
constexpr int64_t kPlane = kSide * kSide;
// The classical fill works on at most this many pixels a side: its cost grows with the area,
// and a hole that large has no detail worth the full resolution.
constexpr int64_t kClassicalSide = 256;

// A stroke in active-area samples, with the sizes its weights are measured with.
struct Stroke {
  std::vector<std::array<double, 2>> points;
  double r = 0;  // full weight up to here
  double f = 0;  // then fading over this much
  double m = 0;  // the box's margin around the points
};

std::optional<Stroke> strokeOf(const RawImage& raw, const RetouchSpot& spot) {
  if (raw.width < 1 || raw.height < 1) return std::nullopt;
  const double width = double(raw.width), height = double(raw.height);
  const double radius = std::isfinite(spot.radius) ? std::clamp(spot.radius, 0.0, 1.0) : 0.0;
  const double r0 = radius * std::max(width, height);
  Stroke s;
  s.r = std::max(r0, 2.0);
  s.f = std::max(0.3 * r0, 3.0);
  s.m = s.r + s.f + 2;
  std::vector<const std::vector<double>*> usable;
  for (const auto& p : spot.points) {
    if (p.size() == 2 && std::isfinite(p[0]) && std::isfinite(p[1])) usable.push_back(&p);
  }
  if (usable.empty()) return std::nullopt;
  // A point far outside the photo touches nothing; keeping it within reach keeps the sums
  // finite and the box arithmetic in range.
  const size_t step = (usable.size() + kMaxPoints - 1) / kMaxPoints;
  for (size_t i = 0; i < usable.size(); i += step) {
    const auto& p = *usable[i];
    s.points.push_back({std::clamp(p[0], -2.0, 3.0) * width, std::clamp(p[1], -2.0, 3.0) * height});
  }
  return s;
}

struct Box {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int64_t w() const { return x1 - x0; }
  int64_t h() const { return y1 - y0; }
};

// The smallest rectangle holding every point of `s` (it has at least one), as
// {minX, minY, maxX, maxY}.
std::array<double, 4> pointExtent(const Stroke& s) {
  std::array<double, 4> e = {s.points[0][0], s.points[0][1], s.points[0][0], s.points[0][1]};
  for (const auto& p : s.points) {
    e[0] = std::min(e[0], p[0]);
    e[1] = std::min(e[1], p[1]);
    e[2] = std::max(e[2], p[0]);
    e[3] = std::max(e[3], p[1]);
  }
  return e;
}

Box boxOf(const RawImage& raw, const Stroke& s) {
  const auto [minX, minY, maxX, maxY] = pointExtent(s);
  const double w = double(raw.width), h = double(raw.height);
  Box b;
  b.x0 = int64_t(std::clamp(std::floor(minX - s.m), 0.0, w));
  b.y0 = int64_t(std::clamp(std::floor(minY - s.m), 0.0, h));
  b.x1 = int64_t(std::clamp(std::ceil(maxX + s.m), 0.0, w));
  b.y1 = int64_t(std::clamp(std::ceil(maxY + s.m), 0.0, h));
  return b;
}

// The exact field visits, for every segment, the samples of the box within the margin of it:
// fine for a stroke drawn over a spot, but a long zig-zag of thousands of points across the
// photo would visit the whole photo once per segment (minutes of work at every preparation).
// Above this many visits per sample of the box, plus a floor every ordinary stroke stays
// under, the field is measured on a drawn copy of the stroke instead.
constexpr double kExactVisitsPerSample = 8;
constexpr double kExactVisitsFloor = double(1 << 24);
// The drawn copy's canvas holds at most about this many cells; a larger reach is drawn on
// coarser cells, where an error of a cell is small beside the brush.
constexpr double kCanvasCells = double(1 << 24);

// The samples of the box a segment's neighbourhood covers, as half-open ranges.
std::pair<int64_t, int64_t> rangeOf(const Stroke& s, double a, double b, int64_t lo, int64_t hi) {
  const double from = std::clamp(std::trunc(std::min(a, b) - s.m), double(lo), double(hi));
  const double to = std::clamp(std::trunc(std::max(a, b) + s.m) + 1, double(lo), double(hi));
  return {int64_t(from), int64_t(to)};
}

size_t segmentCount(const Stroke& s) {
  return s.points.size() == 1 ? 1 : s.points.size() - 1;
}

// How many samples the exact field would visit.
double exactVisits(const Stroke& s, const Box& box) {
  double visits = 0;
  for (size_t k = 0; k < segmentCount(s); ++k) {
    const auto& a = s.points[k];
    const auto& b = s.points[std::min(k + 1, s.points.size() - 1)];
    const auto [xa, xb] = rangeOf(s, a[0], b[0], box.x0, box.x1);
    const auto [ya, yb] = rangeOf(s, a[1], b[1], box.y0, box.y1);
    visits += double(xb - xa) * double(yb - ya);
  }
  return visits;
}

// Distance from each sample's centre of the box to the stroke; each segment visits only its
// own neighbourhood, the rest stays at the largest float.
std::vector<float> exactField(const Stroke& s, const Box& box) {
  std::vector<float> field(size_t(box.w() * box.h()), std::numeric_limits<float>::max());
  for (size_t k = 0; k < segmentCount(s); ++k) {
    const auto& a = s.points[k];
    const auto& b = s.points[std::min(k + 1, s.points.size() - 1)];
    const double dx = b[0] - a[0], dy = b[1] - a[1];
    const double len2 = dx * dx + dy * dy;
    const auto [xa, xb] = rangeOf(s, a[0], b[0], box.x0, box.x1);
    const auto [ya, yb] = rangeOf(s, a[1], b[1], box.y0, box.y1);
    for (int64_t y = ya; y < yb; ++y) {
      float* row = field.data() + (y - box.y0) * box.w() - box.x0;
      const double py = double(y) + 0.5 - a[1];
      for (int64_t x = xa; x < xb; ++x) {
        const double px = double(x) + 0.5 - a[0];
        const double t = len2 > 0 ? std::clamp((px * dx + py * dy) / len2, 0.0, 1.0) : 0.0;
        const double ex = px - t * dx, ey = py - t * dy;
        const float d = float(std::sqrt(ex * ex + ey * ey));
        if (d < row[x]) row[x] = d;
      }
    }
  }
  return field;
}

// The same distances, measured on the stroke drawn into a canvas: the box and the margin
// around it (where a segment outside the box still reaches in), cut to the stroke's own
// neighbourhood, in cells of one sample or more. Each cell's distance to the nearest drawn
// cell is exact; a drawn cell lies within one cell of the stroke, so the field is within about
// a cell of the true one, whatever the number of points. The work is the canvas, the box and
// the drawn length.
std::vector<float> drawnField(const Stroke& s, const Box& box) {
  const auto [minX, minY, maxX, maxY] = pointExtent(s);
  const double x0 = std::max(double(box.x0) - s.m, std::floor(minX - s.m));
  const double y0 = std::max(double(box.y0) - s.m, std::floor(minY - s.m));
  const double x1 = std::max(x0 + 1, std::min(double(box.x1) + s.m, std::ceil(maxX + s.m)));
  const double y1 = std::max(y0 + 1, std::min(double(box.y1) + s.m, std::ceil(maxY + s.m)));
  const double cell = std::max(1.0, std::ceil(std::sqrt((x1 - x0) * (y1 - y0) / kCanvasCells)));
  const int cols = int(std::ceil((x1 - x0) / cell)) + 1;
  const int rows = int(std::ceil((y1 - y0) / cell)) + 1;

  // Cell (i, j) is centred on (x0 + (i + 0.5)·cell, y0 + (j + 0.5)·cell); the stroke is drawn
  // through those centres at a sixteenth of a cell.
  constexpr int kShift = 4;
  const auto toCanvas = [&](const std::array<double, 2>& p) {
    const double limit = 1 << 26;
    const double u = std::clamp(((p[0] - x0) / cell - 0.5) * (1 << kShift), -limit, limit);
    const double v = std::clamp(((p[1] - y0) / cell - 0.5) * (1 << kShift), -limit, limit);
    return cv::Point(int(std::lround(u)), int(std::lround(v)));
  };
  cv::Mat canvas(rows, cols, CV_8UC1, cv::Scalar(255));
  for (size_t k = 0; k < segmentCount(s); ++k) {
    const cv::Point a = toCanvas(s.points[k]);
    const cv::Point b = toCanvas(s.points[std::min(k + 1, s.points.size() - 1)]);
    cv::line(canvas, a, b, cv::Scalar(0), 1, cv::LINE_8, kShift);
  }
  std::vector<float> field(size_t(box.w() * box.h()), std::numeric_limits<float>::max());
  // A stroke wholly outside the canvas reaches no sample of the box.
  if (size_t(cv::countNonZero(canvas)) == canvas.total()) return field;
  cv::Mat distance;
  cv::distanceTransform(canvas, distance, cv::DIST_L2, cv::DIST_MASK_PRECISE, CV_32F);

  for (int64_t y = box.y0; y < box.y1; ++y) {
    const double v = std::clamp((double(y) + 0.5 - y0) / cell - 0.5, 0.0, double(rows - 1));
    const int j0 = std::min(int(v), rows - 1), j1 = std::min(j0 + 1, rows - 1);
    const double fy = v - double(j0);
    const float* top = distance.ptr<float>(j0);
    const float* bottom = distance.ptr<float>(j1);
    float* out = field.data() + (y - box.y0) * box.w() - box.x0;
    for (int64_t x = box.x0; x < box.x1; ++x) {
      const double u = std::clamp((double(x) + 0.5 - x0) / cell - 0.5, 0.0, double(cols - 1));
      const int i0 = std::min(int(u), cols - 1), i1 = std::min(i0 + 1, cols - 1);
      const double fx = u - double(i0);
      const double d = (1 - fy) * ((1 - fx) * top[i0] + fx * top[i1]) +
                       fy * ((1 - fx) * bottom[i0] + fx * bottom[i1]);
      out[x] = float(d * cell);
    }
  }
  return field;
}

std::vector<float> distanceField(const Stroke& s, const Box& box) {
  const double samples = double(box.w()) * double(box.h());
  if (exactVisits(s, box) <= kExactVisitsPerSample * samples + kExactVisitsFloor) {
    return exactField(s, box);
  }
  return drawnField(s, box);
}

double weightAt(const Stroke& s, float d) {
  if (d <= s.r) return 1;
  if (d >= s.r + s.f) return 0;
  const double t = 1 - (double(d) - s.r) / s.f;
  return t * t * (3 - 2 * t);
}

bool geometryFits(const RawImage& raw, size_t samples) {
  const int64_t limit = int64_t(1) << 31;
  return raw.rawWidth > 0 && raw.rawHeight > 0 && raw.rawWidth < limit && raw.rawHeight < limit &&
         uint64_t(raw.rawWidth) * uint64_t(raw.rawHeight) == samples && raw.left >= 0 &&
         raw.top >= 0 && raw.width >= 1 && raw.height >= 1 && raw.width <= raw.rawWidth &&
         raw.height <= raw.rawHeight && raw.left <= raw.rawWidth - raw.width &&
         raw.top <= raw.rawHeight - raw.height;
}

int32_t readInt32(const uint8_t* p) {
  uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  int32_t out;
  std::memcpy(&out, &v, 4);
  return out;
}

void putInt32(std::vector<uint8_t>& out, int64_t value) {
  const auto v = uint32_t(int32_t(value));
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

struct PatchRect {
  int64_t x = 0, y = 0, w = 0, h = 0;
};

std::optional<PatchRect> patchRect(std::span<const uint8_t> patch, const RawImage& raw,
                                   size_t mosaicSize) {
  if (patch.size() < 16) return std::nullopt;
  if (uint64_t(raw.rawWidth) * uint64_t(std::max<int64_t>(raw.rawHeight, 0)) != mosaicSize ||
      raw.rawWidth <= 0) {
    return std::nullopt;
  }
  PatchRect r{readInt32(patch.data()), readInt32(patch.data() + 4), readInt32(patch.data() + 8),
              readInt32(patch.data() + 12)};
  if (r.w < 1 || r.h < 1 || r.x < 0 || r.y < 0 || r.x + r.w > raw.rawWidth ||
      r.y + r.h > raw.rawHeight || uint64_t(patch.size()) != 16 + 2 * uint64_t(r.w * r.h)) {
    return std::nullopt;
  }
  return r;
}

uint16_t sampleAt(std::span<const uint8_t> patch, int64_t index) {
  const uint8_t* p = patch.data() + 16 + 2 * index;
  return uint16_t(p[0] | p[1] << 8);
}

constexpr uint64_t kGamma = 0x9E3779B97F4A7C15ull;

double mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return double(z >> 40) * (1.0 / 16777216.0);
}

double gaussOf(uint64_t z) {
  const double u1 = mix(z + kGamma), u2 = mix(z + 2 * kGamma);
  return std::sqrt(-2 * std::log(std::max(u1, 0.0000001))) * std::cos(6.283185 * u2);
}

float encodeSRGB(float y) {
  return y <= 0.0031308f ? 12.92f * y : 1.055f * std::pow(y, 1 / 2.4f) - 0.055f;
}

float decodeSRGB(float y) {
  return y <= 0.04045f ? y / 12.92f : std::pow((y + 0.055f) / 1.055f, 2.4f);
}

bool finite(const Mat3& m) {
  for (const auto& row : m.m) {
    for (float v : row) {
      if (!std::isfinite(v)) return false;
    }
  }
  return true;
}

// The prediction without the network: the hole's neighbourhood of the model picture, at most
// kClassicalSide a side, filled by frequency-selective reconstruction. Pixels outside the hole
// keep the picture's own values.
bool classicalFill(const std::vector<float>& image, const std::vector<float>& mask,
                   std::vector<float>& out) {
  out = image;
  int64_t i0 = kSide, j0 = kSide, i1 = -1, j1 = -1;
  for (int64_t j = 0; j < kSide; ++j) {
    for (int64_t i = 0; i < kSide; ++i) {
      if (mask[size_t(j * kSide + i)] > 0) {
        i0 = std::min(i0, i);
        i1 = std::max(i1, i);
        j0 = std::min(j0, j);
        j1 = std::max(j1, j);
      }
    }
  }
  if (i1 < 0) return true;
  // Enough surroundings for the reconstruction to find the texture it continues.
  const int64_t margin = std::max<int64_t>(16, std::max(i1 - i0, j1 - j0) / 2);
  const int64_t ra = std::max<int64_t>(i0 - margin, 0), rb = std::min(i1 + margin + 1, kSide);
  const int64_t ca = std::max<int64_t>(j0 - margin, 0), cb = std::min(j1 + margin + 1, kSide);
  const int rw = int(rb - ra), rh = int(cb - ca);
  cv::Mat picture(rh, rw, CV_8UC3), hole(rh, rw, CV_8UC1);
  for (int y = 0; y < rh; ++y) {
    for (int x = 0; x < rw; ++x) {
      const size_t at = size_t((ca + y) * kSide + ra + x);
      auto& px = picture.at<cv::Vec3b>(y, x);
      for (int c = 0; c < 3; ++c) {
        px[2 - c] = cv::saturate_cast<uint8_t>(image[size_t(c) * kPlane + at] * 255.0f);
      }
      hole.at<uint8_t>(y, x) = mask[at] > 0 ? 255 : 0;
    }
  }
  const double scale = std::min(1.0, double(kClassicalSide) / double(std::max(rw, rh)));
  cv::Mat small = picture, smallHole = hole;
  if (scale < 1) {
    const cv::Size size(std::max(1, int(std::lround(rw * scale))),
                        std::max(1, int(std::lround(rh * scale))));
    cv::resize(picture, small, size, 0, 0, cv::INTER_AREA);
    cv::resize(hole, smallHole, size, 0, 0, cv::INTER_AREA);
  }
  // The reconstruction's mask marks the known pixels; a pixel touched by the hole is unknown.
  cv::Mat known = smallHole == 0;
  if (cv::countNonZero(known) == 0) return false;
  cv::Mat filled;
  cv::xphoto::inpaint(small, known, filled, cv::xphoto::INPAINT_FSR_FAST);
  if (scale < 1) {
    cv::Mat full;
    cv::resize(filled, full, cv::Size(rw, rh), 0, 0, cv::INTER_LINEAR);
    filled = full;
  }
  for (int y = 0; y < rh; ++y) {
    for (int x = 0; x < rw; ++x) {
      const size_t at = size_t((ca + y) * kSide + ra + x);
      if (mask[at] <= 0) continue;
      const auto& px = filled.at<cv::Vec3b>(y, x);
      for (int c = 0; c < 3; ++c) out[size_t(c) * kPlane + at] = float(px[2 - c]) / 255.0f;
    }
  }
  return true;
}

bool tagIsPlain(const std::string& tag) {
  if (tag.empty() || tag.size() > 32) return false;
  return std::all_of(tag.begin(), tag.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace

std::optional<Mat3> camToSRGB(const RawImage& raw) {
  const Mat3 p =
      Mat3::rows({0.4124f, 0.3576f, 0.1805f, 0.2126f, 0.7152f, 0.0722f, 0.0193f, 0.1192f, 0.9505f});
  Mat3 a;
  a.m = raw.camXYZ;
  Mat3 c = a * p;
  for (auto& row : c.m) {
    const float sum = row[0] + row[1] + row[2];
    if (!std::isfinite(sum) || std::fabs(sum) < 1e-12f) return std::nullopt;
    for (float& v : row) v /= sum;
  }
  const float det = c.determinant();
  if (!std::isfinite(det) || std::fabs(det) < 1e-6f) return std::nullopt;
  const Mat3 inverse = c.inverse();
  if (!finite(inverse)) return std::nullopt;
  return inverse;
}

std::optional<std::vector<uint8_t>> generate(const RawImage& raw, std::span<const uint16_t> data,
                                             const RetouchSpot& spot, int64_t iso,
                                             double noiseScale, bool neutralGrain, Method* method,
                                             bool* settled) {
  if (method) *method = Method::none;
  if (settled) *settled = false;
  if (!geometryFits(raw, data.size())) return std::nullopt;
  // A model file that does not load is no model: the classical fill takes its place (load
  // leaves its reason in lastError).
  const bool useModel = available() && runner().load();
  // From here on, a spot left without a patch is left so by this spot on this mosaic: the
  // same work would give the same nothing.
  if (settled) *settled = true;

  const auto stroke = strokeOf(raw, spot);
  if (!stroke) return std::nullopt;
  const Box box = boxOf(raw, *stroke);
  if (box.w() < 1 || box.h() < 1) return std::nullopt;
  const std::vector<float> field = distanceField(*stroke, box);

  const int64_t width = raw.width, height = raw.height;
  const int64_t wanted =
      std::max<int64_t>(kSide, int64_t(2.5 * double(std::max(box.w(), box.h()))));
  const int64_t side = std::min(wanted, std::min(width, height)) / 2 * 2;
  if (side < 2) {
    runner().setLastError("la foto mide menos de 2 muestras de lado: no se puede borrar");
    return std::nullopt;
  }
  const int64_t cx =
      std::min(width - side, std::max<int64_t>((box.x0 + box.x1) / 2 - side / 2, 0)) / 2 * 2;
  const int64_t cy =
      std::min(height - side, std::max<int64_t>((box.y0 + box.y1) / 2 - side / 2, 0)) / 2 * 2;
  const double sigma = double(side) / double(kSide);

  const auto toSRGB = camToSRGB(raw);
  if (!toSRGB) {
    runner().setLastError("la matriz de color de la cámara no se puede invertir");
    return std::nullopt;
  }
  const Mat3 m = *toSRGB;
  const Mat3 toCamera = m.inverse();
  if (!finite(toCamera)) {
    runner().setLastError("la matriz de color de la cámara no se puede invertir");
    return std::nullopt;
  }

  const float g = raw.camMul[1] > 0 ? raw.camMul[1] : 1.0f;
  const std::array<float, 3> gains{raw.camMul[0] > 0 ? raw.camMul[0] / g : 1.0f, 1.0f,
                                   raw.camMul[2] > 0 ? raw.camMul[2] / g : 1.0f};
  std::array<float, 4> black{}, range{};
  std::array<int, 4> channel{};
  for (int k = 0; k < 4; ++k) {
    const int colour = std::clamp(raw.cfa[size_t(k)], 0, 3);
    channel[size_t(k)] = colour == 3 ? 1 : colour;
    black[size_t(k)] = raw.black[size_t(colour)];
    const float r = raw.white - black[size_t(k)];
    range[size_t(k)] = std::isfinite(r) && r > 0 ? r : 1.0f;
  }
  const auto indexOf = [&](int64_t x, int64_t y) {
    return size_t((raw.top + y) * raw.rawWidth + raw.left + x);
  };

  // The model picture, linear sRGB.
  std::vector<float> linear(size_t(3 * kPlane));
  const int64_t half = std::max<int64_t>(1, int64_t(std::ceil(sigma / 2)));
  for (int64_t j = 0; j < kSide; ++j) {
    const int64_t sy = cy + int64_t(sigma * (double(j) + 0.5));
    for (int64_t i = 0; i < kSide; ++i) {
      const int64_t sx = cx + int64_t(sigma * (double(i) + 0.5));
      std::array<double, 3> sum{};
      std::array<int, 3> count{};
      for (int64_t y = std::max<int64_t>(sy - half, 0); y <= std::min(sy + half, height - 1); ++y) {
        for (int64_t x = std::max<int64_t>(sx - half, 0); x <= std::min(sx + half, width - 1);
             ++x) {
          const int k = int(2 * (y % 2) + (x % 2));
          sum[size_t(channel[size_t(k)])] +=
              (double(data[indexOf(x, y)]) - black[size_t(k)]) / range[size_t(k)];
          ++count[size_t(channel[size_t(k)])];
        }
      }
      Vec3 cam;
      for (int c = 0; c < 3; ++c) {
        cam[size_t(c)] = float(sum[size_t(c)] / std::max(count[size_t(c)], 1)) * gains[size_t(c)];
      }
      const Vec3 rgb = m * cam;
      for (int c = 0; c < 3; ++c) linear[size_t(c * kPlane + j * kSide + i)] = rgb[size_t(c)];
    }
  }

  // Brought to a brightness the network was trained on.
  std::vector<float> brightest;
  brightest.reserve(size_t(kPlane / 11 + 1));
  for (int64_t at = 0; at < kPlane; at += 11) {
    const float v = std::max(
        {linear[size_t(at)], linear[size_t(kPlane + at)], linear[size_t(2 * kPlane + at)]});
    brightest.push_back(std::isfinite(v) ? v : 0.0f);
  }
  const size_t pick = std::min(brightest.size() - 1, size_t(0.995 * double(brightest.size())));
  std::nth_element(brightest.begin(), brightest.begin() + ptrdiff_t(pick), brightest.end());
  const float level = brightest[pick];
  const float gain = level <= 0.0001f ? 64.0f : std::min(0.9f / level, 64.0f);

  ModelRunner::Tensor image{"image", {1, 3, kSide, kSide}, std::vector<float>(size_t(3 * kPlane))};
  for (size_t at = 0; at < image.data.size(); ++at) {
    const float v = linear[at] * gain;
    image.data[at] = encodeSRGB(std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f);
  }
  ModelRunner::Tensor mask{"mask", {1, 1, kSide, kSide}, std::vector<float>(size_t(kPlane))};
  const double reach = stroke->r + 1.5 * sigma;
  for (int64_t j = 0; j < kSide; ++j) {
    const int64_t y = cy + int64_t(sigma * (double(j) + 0.5));
    if (y < box.y0 || y >= box.y1) continue;
    for (int64_t i = 0; i < kSide; ++i) {
      const int64_t x = cx + int64_t(sigma * (double(i) + 0.5));
      if (x < box.x0 || x >= box.x1) continue;
      if (field[size_t((y - box.y0) * box.w() + x - box.x0)] <= reach) {
        mask.data[size_t(j * kSide + i)] = 1;
      }
    }
  }

  std::vector<float> predicted;
  if (useModel) {
    // A failed run or an odd output says nothing lasting about the spot.
    if (settled) *settled = false;
    auto result = runner().run({image, mask});
    if (!result) {
      const std::string why = runner().lastError();
      if (why.rfind("predecir: ", 0) != 0) runner().setLastError("predecir: " + why);
      return std::nullopt;
    }
    const auto found =
        std::find_if(result->begin(), result->end(),
                     [](const ModelRunner::Tensor& t) { return t.name == "output"; });
    if (found == result->end() || found->shape != std::vector<int64_t>{1, 3, kSide, kSide} ||
        int64_t(found->data.size()) != 3 * kPlane) {
      runner().setLastError("salida inesperada");
      return std::nullopt;
    }
    predicted = std::move(found->data);
  } else {
    try {
      if (!classicalFill(image.data, mask.data, predicted)) {
        runner().setLastError("el trazo tapa toda la zona: no queda de dónde rellenar");
        return std::nullopt;
      }
    } catch (const cv::Exception& error) {
      // Most likely memory: another preparation may succeed.
      if (settled) *settled = false;
      runner().setLastError("relleno: " + error.msg);
      return std::nullopt;
    }
  }
  // Back to linear light at the photo's own brightness; anything not a number reads as 0.
  for (float& v : predicted) {
    v = decodeSRGB(std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f) / gain;
  }

  double shot = 0, readVariance = 0;
  if (noiseScale > 0 && std::isfinite(noiseScale)) {
    if (auto camera = NeuralDenoise::camera(raw.model)) {
      shot = double(camera->shotGain(iso)) * double(iso);
      const double rn = NeuralDenoise::readNoise(raw, iso);
      readVariance = rn * rn;
    }
  }
  const std::string idText = spot.id.text();
  const uint64_t seed = Fnv1a::bytes(idText.data(), idText.size()) | 1;
  uint64_t state = seed;

  std::vector<uint8_t> patch;
  patch.reserve(size_t(16 + 2 * box.w() * box.h()));
  putInt32(patch, raw.left + box.x0);
  putInt32(patch, raw.top + box.y0);
  putInt32(patch, box.w());
  putInt32(patch, box.h());
  for (int64_t y = box.y0; y < box.y1; ++y) {
    const double v = (double(y - cy) + 0.5) / sigma - 0.5;
    const int64_t j0 = std::clamp<int64_t>(int64_t(std::floor(v)), 0, kSide - 1);
    const int64_t j1 = std::min<int64_t>(j0, kSide - 2) + 1;
    const double fy = std::clamp(v - double(j0), 0.0, 1.0);
    for (int64_t x = box.x0; x < box.x1; ++x) {
      const double w = weightAt(*stroke, field[size_t((y - box.y0) * box.w() + x - box.x0)]);
      const uint16_t original = data[indexOf(x, y)];
      uint16_t out = original;
      if (w > 0) {
        const double u = (double(x - cx) + 0.5) / sigma - 0.5;
        const int64_t i0 = std::clamp<int64_t>(int64_t(std::floor(u)), 0, kSide - 1);
        const int64_t i1 = std::min<int64_t>(i0, kSide - 2) + 1;
        const double fx = std::clamp(u - double(i0), 0.0, 1.0);
        Vec3 rgb;
        for (int c = 0; c < 3; ++c) {
          const float* plane = predicted.data() + c * kPlane;
          rgb[size_t(c)] =
              float((1 - fx) * (1 - fy) * plane[j0 * kSide + i0] +
                    fx * (1 - fy) * plane[j0 * kSide + i1] +
                    (1 - fx) * fy * plane[j1 * kSide + i0] + fx * fy * plane[j1 * kSide + i1]);
        }
        Vec3 q = toCamera * rgb;
        q[0] /= gains[0];
        q[2] /= gains[2];
        const int k = int(2 * (y % 2) + (x % 2));
        const int c = channel[size_t(k)];
        double val = double(q[size_t(c)]) * range[size_t(k)];
        if (!std::isfinite(val)) val = 0;
        if (shot > 0) {
          if (neutralGrain) {
            const double gc = gains[size_t(c)];
            const uint64_t z =
                uint64_t(x / 2) * kGamma ^ uint64_t(y / 2) * 0xC2B2AE3D27D4EB4Full ^ seed;
            val += noiseScale * std::sqrt(readVariance + shot * std::max(gc * val, 0.0)) *
                   gaussOf(z) / gc;
          } else {
            val +=
                noiseScale * std::sqrt(readVariance + shot * std::max(val, 0.0)) * gaussOf(state);
            state += 2 * kGamma;
          }
        }
        const double mixed = (1 - w) * double(original) + w * (val + black[size_t(k)]);
        out = uint16_t(std::clamp(std::round(std::isfinite(mixed) ? mixed : 0.0), 0.0, 65535.0));
      }
      patch.push_back(uint8_t(out & 0xFF));
      patch.push_back(uint8_t(out >> 8));
    }
  }
  if (method) *method = useModel ? Method::model : Method::classical;
  if (settled) *settled = false;
  return patch;
}

bool blit(std::span<const uint8_t> patch, std::vector<uint16_t>& mosaic, const RawImage& raw) {
  const auto r = patchRect(patch, raw, mosaic.size());
  if (!r) return false;
  for (int64_t i = 0; i < r->h; ++i) {
    uint16_t* row = mosaic.data() + (r->y + i) * raw.rawWidth + r->x;
    for (int64_t k = 0; k < r->w; ++k) row[k] = sampleAt(patch, i * r->w + k);
  }
  return true;
}

bool blit(std::span<const uint8_t> patch, std::vector<uint16_t>& mosaic, const RawImage& raw,
          const RetouchSpot& spot) {
  const auto r = patchRect(patch, raw, mosaic.size());
  if (!r) return false;
  const auto stroke = strokeOf(raw, spot);
  if (!stroke) return true;
  // The weights over the patch's rectangle, in active-area positions.
  const Box box{r->x - raw.left, r->y - raw.top, r->x - raw.left + r->w, r->y - raw.top + r->h};
  const std::vector<float> field = distanceField(*stroke, box);
  for (int64_t i = 0; i < r->h; ++i) {
    uint16_t* row = mosaic.data() + (r->y + i) * raw.rawWidth + r->x;
    for (int64_t k = 0; k < r->w; ++k) {
      if (weightAt(*stroke, field[size_t(i * r->w + k)]) > 0) {
        row[k] = sampleAt(patch, i * r->w + k);
      }
    }
  }
  return true;
}

fs::path patchFile(const fs::path& folder, const RetouchSpot& spot, const std::string& tag,
                   bool classical) {
  if (!tagIsPlain(tag)) return {};
  return folder / (spot.id.text() + "-" + tag + (classical ? "-c" : "") + ".u16");
}

fs::path noPatchFile(const fs::path& folder, const RetouchSpot& spot, const std::string& tag,
                     bool classical) {
  fs::path file = patchFile(folder, spot, tag, classical);
  if (!file.empty()) file.replace_extension(".none");
  return file;
}

std::optional<std::vector<uint8_t>> readPatch(const fs::path& file, const RawImage& raw) {
  if (file.empty() || raw.rawWidth < 1 || raw.rawHeight < 1) return std::nullopt;
  try {
    const InputFile input(file);
    // The header says how long the file must be; anything else is refused before the samples
    // are read (a patch being written by another preparation, a damaged disk).
    if (input.size() < 16) return std::nullopt;
    const std::vector<uint8_t> head = input.readAt(0, 16);
    const int64_t w = readInt32(head.data() + 8), h = readInt32(head.data() + 12);
    if (w < 1 || h < 1 || w > raw.rawWidth || h > raw.rawHeight) return std::nullopt;
    const uint64_t length = 16 + 2 * uint64_t(w) * uint64_t(h);
    if (input.size() != length) return std::nullopt;
    return input.readAll(length);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void writePatch(const fs::path& file, std::span<const uint8_t> patch) {
  if (file.empty()) return;
  try {
    writeFileAtomically(
        file, std::string_view(reinterpret_cast<const char*>(patch.data()), patch.size()));
  } catch (const std::exception&) {
    // Made again by the next preparation.
  }
}

bool fillSpots(const RawImage& raw, std::vector<uint16_t>& working,
               const std::vector<RetouchSpot>& spots, int64_t iso, double noiseScale,
               bool neutralGrain, const std::optional<fs::path>& cacheDir,
               const std::string& cacheTag, const std::function<bool()>& stop,
               std::vector<SpotReport>* report, const std::function<bool()>& mayWrite) {
  // Asked at each write, not once before the spots: the folder is made only then too.
  const auto keep = [&](const fs::path& file, std::span<const uint8_t> patch) {
    if (!cacheDir || (mayWrite && !mayWrite())) return;
    std::error_code ignored;
    fs::create_directories(*cacheDir, ignored);
    writePatch(file, patch);
  };
  for (const RetouchSpot& spot : spots) {
    if (stop && stop()) return false;
    if (spot.points.empty()) continue;
    const auto start = std::chrono::steady_clock::now();
    SpotReport entry{spot.id, 0, 0, Method::none, false};
    const bool classical = !available();
    const fs::path file = cacheDir ? patchFile(*cacheDir, spot, cacheTag, classical) : fs::path();
    const fs::path none = cacheDir ? noPatchFile(*cacheDir, spot, cacheTag, classical) : fs::path();
    std::error_code unknown;
    if (auto cached = readPatch(file, raw); cached && blit(*cached, working, raw, spot)) {
      entry.bytes = cached->size();
      entry.method = classical ? Method::classical : Method::model;
      entry.cached = true;
    } else if (!none.empty() && fs::is_regular_file(none, unknown)) {
      entry.cached = true;
    } else {
      Method method = Method::none;
      bool settled = false;
      auto patch = generate(raw, working, spot, iso, noiseScale, neutralGrain, &method, &settled);
      if (patch && blit(*patch, working, raw, spot)) {
        entry.bytes = patch->size();
        entry.method = method;
        if (cacheDir) {
          keep(patchFile(*cacheDir, spot, cacheTag, method == Method::classical), *patch);
        }
      } else if (!patch && settled && cacheDir) {
        // Asked again for the same spot on the same mosaic, the answer is the same: recorded,
        // so the next opening or export does not repeat the work. A model that failed to load
        // meanwhile made this a classical attempt.
        keep(noPatchFile(*cacheDir, spot, cacheTag, !available()), {});
      }
    }
    entry.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (report) report->push_back(entry);
  }
  return true;
}

RawImage apply(const RawImage& raw, const std::vector<RetouchSpot>& spots, int64_t iso,
               double noiseScale, bool neutralGrain, const std::optional<fs::path>& cacheDir,
               const std::string& cacheTag) {
  RawImage out = raw;
  fillSpots(raw, out.data, spots, iso, noiseScale, neutralGrain, cacheDir, cacheTag);
  return out;
}

}  // namespace ZunCore::Retouch
