#include "masks/BrushMask.h"

#include <algorithm>
#include <cmath>

namespace ZunCore::BrushMask {

namespace {

// A stroke from a hostile settings file must not paint for minutes: past this many dabs the
// rest of the stroke is dropped (a real stroke across a 1024 mask at the smallest brush makes
// a few thousand).
constexpr int64_t kMaxDabs = 200000;
// The largest mask side, so that a hostile size cannot ask for a huge allocation.
constexpr int64_t kMaxSide = 16384;

int64_t sideOf(double s, int64_t side) {
  const double v = s * double(side);
  if (!(v >= 8)) return 8;
  return std::min<int64_t>(int64_t(v), kMaxSide);
}

}  // namespace

MaskRaster rasterize(const std::vector<Stroke>& strokes, int64_t imageW, int64_t imageH,
                     int64_t maxSide) {
  const double longer = double(std::max<int64_t>({imageW, imageH, 1}));
  const double s = double(std::clamp<int64_t>(maxSide, 0, kMaxSide)) / longer;
  MaskRaster r;
  r.width = sideOf(s, std::max<int64_t>(imageW, 0));
  r.height = sideOf(s, std::max<int64_t>(imageH, 0));
  std::vector<float> mask(size_t(r.width * r.height), 0.0f);
  for (const Stroke& stroke : strokes) stamp(stroke, mask, r.width, r.height);
  r.bytes.resize(mask.size());
  for (size_t i = 0; i < mask.size(); ++i) {
    const float v = mask[i];
    r.bytes[i] = v < 1 ? uint8_t(std::trunc(std::max(v, 0.0f) * 255.0f + 0.5f)) : 255;
  }
  return r;
}

void stamp(const Stroke& stroke, std::vector<float>& mask, int64_t w, int64_t h) {
  Painter painter(stroke, w, h);
  for (const auto& p : stroke.points) painter.add(p, mask);
}

Painter::Painter(const Stroke& stroke, int64_t w, int64_t h) : w_(w), h_(h) {
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) return;
  const double radius = std::isfinite(stroke.radius) ? std::clamp(stroke.radius, 0.0, 1.0) : 0.0;
  r_ = std::max(radius * double(std::max(w, h)), 1.0);
  const double feather = std::isfinite(stroke.feather) ? std::clamp(stroke.feather, 0.0, 1.0) : 0;
  const double flow = std::isfinite(stroke.flow) ? std::clamp(stroke.flow, 0.0, 1.0) : 0;
  inner_ = (1 - feather) * r_;
  band_ = std::max(r_ - inner_, 0.000001);
  a0_ = float(flow) * 0.35f;
  spacing_ = std::max(r_ * 0.25, 1.0);
  erase_ = stroke.erase;
  usable_ = a0_ > 0;
}

void Painter::add(const std::vector<double>& point, std::vector<float>& mask) {
  if (!usable_ || int64_t(mask.size()) < w_ * h_ || dabs_ >= kMaxDabs) return;
  // Points that cannot be placed (too short, not finite) are left out of the path.
  if (point.size() < 2 || !std::isfinite(point[0]) || !std::isfinite(point[1])) return;
  // Far outside the photo a point paints nothing; bounded so the path stays finite.
  const double x = std::clamp(point[0], -4.0, 5.0) * double(w_);
  const double y = std::clamp(point[1], -4.0, 5.0) * double(h_);
  if (!anchor_) {
    dab(x, y, mask);
    anchor_ = std::pair{x, y};
    return;
  }
  const auto [ax, ay] = *anchor_;
  const double d = std::hypot(x - ax, y - ay);
  // Short moves add up from the last dabbed point.
  if (d < spacing_) return;
  const int64_t n = int64_t(d / spacing_);
  for (int64_t m = 1; m <= n && dabs_ < kMaxDabs; ++m) {
    const double t = double(m) / double(n);
    dab(ax + (x - ax) * t, ay + (y - ay) * t, mask);
  }
  anchor_ = std::pair{x, y};
}

void Painter::dab(double a, double b, std::vector<float>& mask) {
  if (++dabs_ > kMaxDabs) return;
  const int64_t i0 = std::max<int64_t>(0, int64_t(std::max(a - r_, -1.0)));
  const int64_t i1 = std::min<int64_t>(w_ - 1, int64_t(std::min(a + r_, double(w_))));
  const int64_t j0 = std::max<int64_t>(0, int64_t(std::max(b - r_, -1.0)));
  const int64_t j1 = std::min<int64_t>(h_ - 1, int64_t(std::min(b + r_, double(h_))));
  for (int64_t j = j0; j <= j1; ++j) {
    float* row = mask.data() + j * w_;
    const double dy = double(j) + 0.5 - b;
    for (int64_t i = i0; i <= i1; ++i) {
      const double e = std::hypot(double(i) + 0.5 - a, dy);
      if (e > r_) continue;
      const double f = e <= inner_ ? 1.0 : 1.0 - (e - inner_) / band_;
      const float v = a0_ * float(f);
      row[i] = erase_ ? std::max(row[i] - v, 0.0f) : std::min(row[i] + v, 1.0f);
    }
  }
}

}  // namespace ZunCore::BrushMask
