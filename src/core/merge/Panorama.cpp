#include "merge/Panorama.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>

namespace ZunCore::Panorama {

namespace {

constexpr float kWorstError = std::numeric_limits<float>::max();

// The bitmap's pixels as an OpenCV header over the same memory, or nothing when the buffer
// is shorter than its stated size says.
std::optional<cv::Mat> rgbaView(const Bitmap& image) {
  if (image.width <= 0 || image.height <= 0) return std::nullopt;
  const uint64_t w = uint64_t(image.width), h = uint64_t(image.height);
  if (image.stride < w * 4 || image.pixels.size() / image.stride < h) return std::nullopt;
  if (w > uint64_t(std::numeric_limits<int>::max() / 4)) return std::nullopt;
  return cv::Mat(image.height, image.width, CV_8UC4, const_cast<uint8_t*>(image.pixels.data()),
                 image.stride);
}

// The whole image as 8-bit gray at its own size; empty when the bitmap is unusable.
cv::Mat fullGray(const Bitmap& image) {
  cv::Mat out;
  if (auto view = rgbaView(image)) cv::cvtColor(*view, out, cv::COLOR_RGBA2GRAY);
  return out;
}

Gray grayOf(const cv::Mat& gray8, int width, int height, int maxSide) {
  const double longer = std::max(width, height);
  const double s = longer > 0 ? std::min(double(maxSide) / longer, 1.0) : 1.0;
  Gray g;
  g.w = std::max(int(s * width), 8);
  g.h = std::max(int(s * height), 8);
  g.v.assign(size_t(g.w) * size_t(g.h), 0.0f);
  if (gray8.empty()) return g;
  cv::Mat small;
  if (g.w == gray8.cols && g.h == gray8.rows) {
    small = gray8;
  } else {
    cv::resize(gray8, small, cv::Size(g.w, g.h), 0, 0, cv::INTER_AREA);
  }
  for (int y = 0; y < g.h; ++y) {
    const uint8_t* row = small.ptr<uint8_t>(y);
    for (int x = 0; x < g.w; ++x) g.v[size_t(y) * g.w + x] = row[x];
  }
  return g;
}

Mat3 translation(float a, float b) {
  Mat3 t = Mat3::identity();
  t[0][2] = a;
  t[1][2] = b;
  return t;
}

bool finite(const Mat3& m) {
  for (const auto& row : m.m) {
    for (float x : row) {
      if (!std::isfinite(x)) return false;
    }
  }
  return true;
}

// Whether m can be inverted without the result blowing up: finite entries and a determinant
// clearly away from zero relative to the size of the entries.
bool invertible(const Mat3& m) {
  if (!finite(m)) return false;
  double scale = 0;
  for (const auto& row : m.m) {
    for (float x : row) scale = std::max(scale, double(std::fabs(x)));
  }
  if (scale == 0) return false;
  const double det = m.determinant();
  return std::isfinite(det) && std::fabs(det) > 1e-9 * scale * scale * scale;
}

float bilinear(const Gray& g, double x, double y) {
  const int x0 = int(x), y0 = int(y);
  const int x1 = std::min(x0 + 1, g.w - 1), y1 = std::min(y0 + 1, g.h - 1);
  const double fx = x - x0, fy = y - y0;
  const double top = g.at(x0, y0) * (1 - fx) + g.at(x1, y0) * fx;
  const double bottom = g.at(x0, y1) * (1 - fx) + g.at(x1, y1) * fx;
  return float(top * (1 - fy) + bottom * fy);
}

// The feature-matched transform from the floating crop to the reference crop, or nothing
// when too few matches agree on one.
std::optional<Mat3> featureHomography(const cv::Mat& referenceCrop, const cv::Mat& floatingCrop) {
  try {
    // A lower detector threshold than the default: previews of skies and foliage are soft,
    // and a dozen agreeing matches are needed.
    auto akaze = cv::AKAZE::create(cv::AKAZE::DESCRIPTOR_MLDB, 0, 3, 0.0001f);
    std::vector<cv::KeyPoint> refPoints, floatPoints;
    cv::Mat refDesc, floatDesc;
    akaze->detectAndCompute(referenceCrop, cv::noArray(), refPoints, refDesc);
    akaze->detectAndCompute(floatingCrop, cv::noArray(), floatPoints, floatDesc);
    if (refDesc.rows < 2 || floatDesc.rows < 2) return std::nullopt;
    cv::BFMatcher matcher(cv::NORM_HAMMING);
    std::vector<std::vector<cv::DMatch>> knn;
    matcher.knnMatch(floatDesc, refDesc, knn, 2);
    std::vector<cv::Point2f> from, to;
    for (const auto& pair : knn) {
      if (pair.size() < 2 || pair[0].distance >= 0.8f * pair[1].distance) continue;
      from.push_back(floatPoints[size_t(pair[0].queryIdx)].pt);
      to.push_back(refPoints[size_t(pair[0].trainIdx)].pt);
    }
    if (from.size() < 12) return std::nullopt;
    std::vector<uint8_t> inliers;
    const cv::Mat h = cv::findHomography(from, to, cv::RANSAC, 3.0, inliers);
    if (h.empty() || h.rows != 3 || h.cols != 3) return std::nullopt;
    if (std::count(inliers.begin(), inliers.end(), uint8_t(1)) < 12) return std::nullopt;
    Mat3 w;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) w[i][j] = float(h.at<double>(i, j));
    }
    return w;
  } catch (const cv::Exception& e) {
    return std::nullopt;
  }
}

void appendFixed(std::string& out, double value, int decimals) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  out.append(buf, r.ec == std::errc() ? r.ptr : buf);
}

void debugLine(int index, long tx, long ty, double ncc, const Score& s) {
  std::string line = "[pano] candidato " + std::to_string(index) + " (0 = solo traslación " +
                     std::to_string(tx) + ", " + std::to_string(ty) + " · ncc ";
  appendFixed(line, ncc, 2);
  line += "): error ";
  appendFixed(line, s.err, 3);
  line += " solape ";
  appendFixed(line, s.overlap, 2);
  line += "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace

Gray gray(const Bitmap& image, int maxSide) {
  return grayOf(fullGray(image), std::max(image.width, 0), std::max(image.height, 0), maxSide);
}

Shift shift(const Gray& a, const Gray& b, std::optional<std::pair<int, int>> around, int radius) {
  Shift best;
  if (a.w <= 0 || a.h <= 0 || b.w <= 0 || b.h <= 0) return best;
  int dxLo, dxHi, dyLo, dyHi;
  if (around) {
    dxLo = around->first - radius;
    dxHi = around->first + radius;
    dyLo = around->second - radius;
    dyHi = around->second + radius;
  } else {
    dxHi = 9 * a.w / 10;
    dyHi = 9 * a.h / 10;
    dxLo = -dxHi;
    dyLo = -dyHi;
  }
  const int64_t minArea = std::max<int64_t>(int64_t(12) * a.w * a.h / 100, 64);
  for (int dy = dyLo; dy <= dyHi; ++dy) {
    const int y0 = std::max(dy, 0), y1 = std::min(b.h + dy, a.h);
    if (y1 - y0 <= 4) continue;
    for (int dx = dxLo; dx <= dxHi; ++dx) {
      const int x0 = std::max(dx, 0), x1 = std::min(b.w + dx, a.w);
      if (x1 - x0 <= 4 || int64_t(x1 - x0) * (y1 - y0) < minArea) continue;
      double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
      for (int y = y0; y < y1; ++y) {
        const float* pa = &a.v[size_t(y) * a.w];
        const float* pb = &b.v[size_t(y - dy) * b.w] - dx;
        for (int x = x0; x < x1; ++x) {
          const double va = pa[x], vb = pb[x];
          sa += va;
          sb += vb;
          saa += va * va;
          sbb += vb * vb;
          sab += va * vb;
        }
      }
      const double n = double(x1 - x0) * (y1 - y0);
      const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
      if (!(va > 0.001 && vb > 0.001)) continue;
      const double ncc = (sab - sa * sb / n) / std::sqrt(va * vb);
      if (ncc > best.ncc) best = {dx, dy, ncc};
    }
  }
  return best;
}

Score error(const Gray& a, const Gray& b, const Mat3& m) {
  constexpr int kRows = 64, kColumns = 96;
  Score worst{kWorstError, 0};
  if (a.w < 2 || a.h < 2 || b.w < 2 || b.h < 2 || !invertible(m)) return worst;
  const Mat3 inv = m.inverse();
  if (!finite(inv)) return worst;
  std::vector<float> va, vb;
  va.reserve(kRows * kColumns);
  vb.reserve(kRows * kColumns);
  for (int i = 0; i < kRows; ++i) {
    const double y = (i + 0.5) / kRows * (a.h - 1);
    for (int j = 0; j < kColumns; ++j) {
      const double x = (j + 0.5) / kColumns * (a.w - 1);
      const Vec3 p = inv * Vec3{float(x), float(y), 1.0f};
      if (!(std::fabs(p[2]) > 0.000001f)) continue;
      const double bx = double(p[0]) / p[2], by = double(p[1]) / p[2];
      if (!(bx >= 0 && by >= 0 && bx < b.w - 1 && by < b.h - 1)) continue;
      va.push_back(bilinear(a, x, y));
      vb.push_back(bilinear(b, bx, by));
    }
  }
  const size_t n = va.size();
  Score s;
  s.overlap = float(double(n) / (kRows * kColumns));
  if (n <= 200) {
    s.err = kWorstError;
    return s;
  }
  auto standardise = [n](const std::vector<float>& v) {
    double sum = 0, sq = 0;
    for (float x : v) sum += x;
    const double mean = sum / double(n);
    for (float x : v) sq += (x - mean) * (x - mean);
    return std::pair{mean, std::max(std::sqrt(sq / double(n)), 0.001)};
  };
  const auto [ma, sa] = standardise(va);
  const auto [mb, sb] = standardise(vb);
  double total = 0;
  for (size_t k = 0; k < n; ++k) total += std::fabs((va[k] - ma) / sa - (vb[k] - mb) / sb);
  s.err = float(total / double(n));
  return s;
}

std::optional<Registration> registerPair(const Bitmap& reference, const Bitmap& floating) {
  const cv::Mat ref8 = fullGray(reference), float8 = fullGray(floating);
  const int rw = std::max(reference.width, 0), rh = std::max(reference.height, 0);
  const int fw = std::max(floating.width, 0), fh = std::max(floating.height, 0);
  if (ref8.empty() || float8.empty()) return std::nullopt;

  const Gray ref64 = grayOf(ref8, rw, rh, 64), float64 = grayOf(float8, fw, fh, 64);
  const Shift coarse = shift(ref64, float64);
  if (!(coarse.ncc > 0.2)) return std::nullopt;

  const Gray ref256 = grayOf(ref8, rw, rh, 256), float256 = grayOf(float8, fw, fh, 256);
  const int k = ref256.w / ref64.w;
  const Shift fine = shift(ref256, float256, std::pair{k * coarse.dx, k * coarse.dy}, k + 2);

  const double sc = double(rw) / ref256.w;
  const long tx = std::lround(sc * fine.dx), ty = std::lround(sc * fine.dy);
  std::vector<Mat3> candidates{translation(float(tx), float(ty))};

  const long x0 = std::max(tx, 0L), x1 = std::min(tx + fw, long(rw));
  const long y0 = std::max(ty, 0L), y1 = std::min(ty + fh, long(rh));
  const long cw = x1 - x0, ch = y1 - y0;
  if (cw >= 65 && ch >= 65) {
    const cv::Rect refRect{int(x0), int(y0), int(cw), int(ch)};
    const cv::Rect floatRect{int(x0 - tx), int(y0 - ty), int(cw), int(ch)};
    const bool inside = refRect.x >= 0 && refRect.y >= 0 && refRect.x + refRect.width <= rw &&
                        refRect.y + refRect.height <= rh && floatRect.x >= 0 && floatRect.y >= 0 &&
                        floatRect.x + floatRect.width <= fw && floatRect.y + floatRect.height <= fh;
    if (inside) {
      if (auto w = featureHomography(ref8(refRect), float8(floatRect)); w && invertible(*w)) {
        const Mat3 wInv = w->inverse();
        const Mat3 t1 = translation(float(x0), float(y0));
        const Mat3 t2 = translation(float(-(x0 - tx)), float(-(y0 - ty)));
        Mat3 flip = Mat3::identity();
        flip[1][1] = -1;
        flip[1][2] = float(ch - 1);
        candidates.push_back(t1 * *w * t2);
        candidates.push_back(t1 * wInv * t2);
        candidates.push_back(t1 * flip * *w * flip * t2);
        candidates.push_back(t1 * flip * wInv * flip * t2);
      }
    }
  }

  const Gray ref400 = grayOf(ref8, rw, rh, 400), float400 = grayOf(float8, fw, fh, 400);
  // Below 400 pixels the gray keeps the preview's size, so the scale is the one it really has.
  const float o =
      std::max(rw, rh) >= 400 ? 400.0f / float(std::max(rw, rh)) : float(ref400.w) / float(rw);
  const Mat3 s = Mat3::diag({o, o, 1}), sInv = Mat3::diag({1 / o, 1 / o, 1});
  const bool debug = std::getenv("ZUN_DEBUG") != nullptr;

  std::optional<Registration> best;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Mat3& c = candidates[i];
    const Score score = finite(c) ? error(ref400, float400, s * c * sInv) : Score{kWorstError, 0};
    if (debug) debugLine(int(i), tx, ty, fine.ncc, score);
    if (!(score.overlap >= 0.08f)) continue;
    if (!best || score.err < best->err) best = Registration{c, score.err, score.overlap};
  }
  return best;
}

}  // namespace ZunCore::Panorama
