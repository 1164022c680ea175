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

#include "merge/MosaicGeometry.h"
#include "support/Cpus.h"
#include "support/Fmt.h"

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
// clearly away from zero relative to the size of the entries. The translation and the
// perspective row are left out of that size: they are in pixels and per pixel, so measuring
// against them would call a plain shift of a thousand blocks or more singular (two frames of
// almost any camera side by side) while the same shift on a preview passes.
bool invertible(const Mat3& m) {
  if (!finite(m)) return false;
  double scale = std::fabs(double(m[2][2]));
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) scale = std::max(scale, double(std::fabs(m[r][c])));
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

// The share of a 100 × 100 grid of points over a fromW × fromH frame that m puts inside a
// toW × toH frame: each point stands for a hundredth of a side, so a frame laid a quarter of
// its width onto another gives exactly 0.25.
float landsInside(const Mat3& m, int fromW, int fromH, int toW, int toH) {
  constexpr int kSide = 100;
  int inside = 0;
  for (int i = 0; i < kSide; ++i) {
    const double y = (i + 0.5) / kSide * fromH;
    for (int j = 0; j < kSide; ++j) {
      const double x = (j + 0.5) / kSide * fromW;
      const double z = m[2][0] * x + m[2][1] * y + m[2][2];
      if (!(z > 1e-9)) continue;
      const double u = (m[0][0] * x + m[0][1] * y + m[0][2]) / z;
      const double v = (m[1][0] * x + m[1][1] * y + m[1][2]) / z;
      if (u >= 0 && v >= 0 && u < toW && v < toH) ++inside;
    }
  }
  return float(inside) / float(kSide * kSide);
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
  // Both ways, in the previews' own pixels: a transform that shrinks one frame into a corner
  // of the other covers all of the small one and little of the large one.
  if (best) {
    best->overlap = std::min(landsInside(best->m, fw, fh, rw, rh),
                             landsInside(best->m.inverse(), rw, rh, fw, fh));
  }
  return best;
}

namespace {

constexpr float kOutBlack = 256;
// The least share of each other two neighbouring frames must show, as the refusal asks the
// photographer for.
constexpr float kLeastOverlap = 0.25f;
// The most two neighbours may share: a frame that lies almost wholly on the previous one,
// and it on this one, brings nothing to stitch (the same shot picked twice, a frame taken
// again in place). A panorama shot with generous overlap still moves each frame by a tenth.
constexpr float kMostOverlap = 0.95f;
// The largest registration error a pair may keep. Frames that do not overlap but share a
// smooth sky line up along it and score about 0.3 however wide their common part claims to
// be; true neighbours score a few hundredths, and stay under 0.24 through a stop and a half
// of vignetting at the corners, lens distortion, noise or a third of the frame in motion.
constexpr float kWorstSeam = 0.26f;
constexpr float kOutWhite = 60000;

// Whether the frame's samples are all where its fields say they are, with a usable range.
bool wellFormed(const RawImage& f) {
  if (f.width < 2 || f.height < 2 || !samplesFit(f) || !patternValid(f)) return false;
  for (int p = 0; p < 4; ++p) {
    if (!(f.white - f.black[size_t(f.cfa[size_t(p)])] > 0)) return false;
  }
  return true;
}

struct Corners {
  std::array<Vec3, 4> p;
};

Corners cornersOf(const Mat3& m, float bw, float bh) {
  return {{m * Vec3{0, 0, 1}, m * Vec3{bw, 0, 1}, m * Vec3{0, bh, 1}, m * Vec3{bw, bh, 1}}};
}

// One frame as bw × bh linear RGB blocks, scaled to the reference exposure, into `out`.
void blockImage(const RawImage& f, int64_t bw, int64_t bh, float gain, std::vector<float>& out) {
  std::array<int, 4> code{};
  std::array<float, 4> black{}, range{};
  for (int p = 0; p < 4; ++p) {
    const int c = f.cfa[size_t(p)];
    code[size_t(p)] = c == 3 ? 1 : c;
    black[size_t(p)] = f.black[size_t(c)];
    range[size_t(p)] = f.white - black[size_t(p)];
  }
  const float g = f.camMul[1] > 0 ? f.camMul[1] : 1;
  const std::array<float, 3> neutral{f.camMul[0] > 0 ? g / f.camMul[0] : 1, 1,
                                     f.camMul[2] > 0 ? g / f.camMul[2] : 1};
#pragma omp parallel for schedule(static) num_threads(Cpus::workers())
  for (int64_t by = 0; by < bh; ++by) {
    for (int64_t bx = 0; bx < bw; ++bx) {
      std::array<float, 3> sum{};
      for (int p = 0; p < 4; ++p) {
        const int64_t x = f.left + 2 * bx + p % 2, y = f.top + 2 * by + p / 2;
        const float v = float(f.data[size_t(y * f.rawWidth + x)]);
        sum[size_t(code[size_t(p)])] += (v - black[size_t(p)]) / range[size_t(p)];
      }
      const auto rgb = easeHighlight({sum[0], 0.5f * sum[1], sum[2]}, neutral);
      float* o = &out[size_t((by * bw + bx) * 3)];
      for (int c = 0; c < 3; ++c) o[c] = rgb[size_t(c)] * gain;
    }
  }
}

}  // namespace

std::array<float, 3> easeHighlight(std::array<float, 3> rgb, const std::array<float, 3>& neutral) {
  const float m = std::max({rgb[0], rgb[1], rgb[2]});
  if (!(m > 0.9f)) return rgb;
  const float t = std::min((m - 0.9f) / 0.08f, 1.0f);
  const float k = t * t * (3 - 2 * t);
  for (int c = 0; c < 3; ++c) rgb[size_t(c)] += (neutral[size_t(c)] * m - rgb[size_t(c)]) * k;
  return rgb;
}

std::array<double, 4> coverRect(std::span<const Accumulator> acc, int64_t W, int64_t H) {
  const std::array<double, 4> whole{0, 0, 1, 1};
  if (W <= 0 || H <= 0 || uint64_t(W) * uint64_t(H) > acc.size()) return whole;
  const int64_t c = std::max(W, H) < 400 ? 1 : std::max(W, H) / 400;
  const int64_t columns = W / c, rows = H / c;
  if (columns < 5 || rows < 5) return whole;
  // A pixel is covered when a frame reaches it at all: the feather fades a frame's weight to
  // almost nothing towards its edges (about 1e-9 at the border), yet the picture is there.
  auto weighted = [&](int64_t x, int64_t y) { return acc[size_t(y * W + x)][3] > 0; };
  std::vector<int64_t> heights(size_t(columns), 0), stack;
  stack.reserve(size_t(columns) + 1);
  int64_t bestArea = 0, bestLeft = 0, bestWidth = 0, bestHeight = 0, bestTop = 0;
  for (int64_t i = 0; i < rows; ++i) {
    const int64_t ya = c * i, yb = std::min(c * i + c - 1, H - 1);
    for (int64_t j = 0; j < columns; ++j) {
      const int64_t xa = c * j, xb = std::min(c * j + c - 1, W - 1);
      const bool covered =
          weighted(xa, ya) && weighted(xb, ya) && weighted(xa, yb) && weighted(xb, yb);
      heights[size_t(j)] = covered ? heights[size_t(j)] + 1 : 0;
    }
    stack.clear();
    for (int64_t k = 0; k <= columns; ++k) {
      const int64_t hk = k == columns ? 0 : heights[size_t(k)];
      while (!stack.empty() && heights[size_t(stack.back())] >= hk) {
        const int64_t h = heights[size_t(stack.back())];
        stack.pop_back();
        const int64_t left = stack.empty() ? 0 : stack.back() + 1;
        const int64_t width = k - left;
        if (h * width > bestArea) {
          bestArea = h * width;
          bestLeft = left;
          bestWidth = width;
          bestHeight = h;
          bestTop = i - h + 1;
        }
      }
      stack.push_back(k);
    }
  }
  if (bestArea <= 0 || bestWidth < 3 || bestHeight < 3) return whole;
  return {double(bestLeft + 1) / double(columns), double(bestTop + 1) / double(rows),
          double(bestWidth - 2) / double(columns), double(bestHeight - 2) / double(rows)};
}

Result stitch(std::span<const RawImage* const> frames, std::span<const double> exposures,
              double maxMegapixels, const PreviewMaker& preview, const Progress& progress) {
  using Fusion::Failure;
  const size_t n = frames.size();
  auto report = [&](const std::string& text) {
    if (progress) progress(text);
  };
  if (n < 2) throw Failure("Para una panorámica hacen falta al menos dos tomas");
  if (exposures.size() != n) throw std::invalid_argument("one exposure per frame");
  for (const RawImage* f : frames) {
    if (!f) throw std::invalid_argument("missing frame");
  }
  const RawImage& first = *frames[0];
  for (const RawImage* f : frames) {
    if (f->width != first.width || f->height != first.height || f->cfa != first.cfa) {
      throw Failure("Las tomas no son de la misma cámara");
    }
  }
  std::vector<Bitmap> previews;
  for (const RawImage* f : frames) {
    std::optional<Bitmap> p = wellFormed(*f) && preview ? preview(*f) : std::nullopt;
    if (!p || p->empty()) throw Failure("No pude preparar las vistas previas");
    previews.push_back(std::move(*p));
  }

  const int64_t bw = first.width / 2, bh = first.height / 2;
  const float s = float(previews[0].width) / float(bw);
  const Mat3 sm = Mat3::diag({s, s, 1}), smInv = Mat3::diag({1 / s, 1 / s, 1});
  const std::string count = std::to_string(n);

  Result result;
  result.errors.assign(n, 0.0f);
  std::vector<Mat3> h(n, Mat3::identity());
  for (size_t l = 0; l + 1 < n; ++l) {
    const std::string number = std::to_string(l + 2);
    report("Alineando la toma " + number + " de " + count + "…");
    const auto r = registerPair(previews[l], previews[l + 1]);
    if (!r) throw Failure("No pude alinear la toma " + number + " con la anterior");
    // Frames that do not overlap can still correlate somewhere (sky on sky, grass on grass)
    // with a low error; what the found transform says they share is what gives them away.
    if (!(r->overlap >= kLeastOverlap)) {
      throw Failure("La toma " + number + " no se superpone bien con la anterior (solape " +
                    std::to_string(int(std::floor(r->overlap * 100))) +
                    " %): ¿están en orden y se pisan al menos un 25 %?");
    }
    if (!(r->err < kWorstSeam)) {
      throw Failure("La toma " + number + " no se superpone bien con la anterior (error " +
                    Fmt::decimal(r->err, 2) + "): ¿están en orden y se pisan al menos un 25 %?");
    }
    if (r->overlap >= kMostOverlap) {
      throw Failure("La toma " + number + " muestra lo mismo que la anterior (se pisan un " +
                    std::to_string(int(std::floor(r->overlap * 100))) +
                    " %): no hay nada que unir");
    }
    h[l + 1] = smInv * r->m * sm;
    result.errors[l + 1] = r->err;
  }
  previews.clear();

  const size_t ref = n / 2;
  result.refIndex = int(ref);
  const std::string wide =
      "El barrido es demasiado ancho para una proyección plana: probá con "
      "menos tomas";
  std::vector<Mat3> t(n, Mat3::identity());
  for (size_t i = ref + 1; i < n; ++i) t[i] = t[i - 1] * h[i];
  for (size_t i = ref; i-- > 0;) {
    if (!invertible(h[i + 1])) throw Failure(wide);
    t[i] = t[i + 1] * h[i + 1].inverse();
  }

  double minX = std::numeric_limits<double>::infinity(), minY = minX;
  double maxX = -minX, maxY = -minX;
  for (const Mat3& ti : t) {
    if (!finite(ti)) throw Failure(wide);
    for (const Vec3& p : cornersOf(ti, float(bw), float(bh)).p) {
      if (!(p[2] > 0.0001f)) throw Failure(wide);
      const double x = double(p[0]) / p[2], y = double(p[1]) / p[2];
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y);
    }
  }
  const double area = (maxX - minX) * (maxY - minY);
  // A sliver of a canvas can pass the area test with a side no integer holds.
  const bool sane = maxX - minX < 1e9 && maxY - minY < 1e9;
  if (!sane || !(area < 6.0 * double(n) * double(bw) * double(bh))) {
    throw Failure(
        "La alineación dio un lienzo absurdo (barrido demasiado ancho o tomas que no "
        "se pisan)");
  }
  const double q = std::min(std::sqrt(maxMegapixels * 1e6 / area), 1.0);
  if (!(q > 0)) throw Failure("Lienzo vacío");
  const int64_t W = int64_t(q * (maxX - minX)) / 2 * 2, H = int64_t(q * (maxY - minY)) / 2 * 2;
  if (W <= 64 || H <= 64) throw Failure("Lienzo vacío");
  const Mat3 c = Mat3::rows({float(1 / q), 0, float(minX), 0, float(1 / q), float(minY), 0, 0, 1});
  const Mat3 cInv = c.inverse();
  const double er = exposures[ref];

  // About 16 bytes a canvas pixel, a gigabyte at 60 megapixels: a machine that cannot give it
  // gets a refusal rather than a crash.
  std::vector<Accumulator> acc;
  std::vector<uint16_t> mosaic;
  std::vector<float> blocks;
  try {
    acc.assign(size_t(W) * size_t(H), Accumulator{});
    mosaic.assign(size_t(W) * size_t(H), uint16_t(kOutBlack));
    blocks.resize(size_t(bw * bh * 3));
  } catch (const std::bad_alloc&) {
    throw Failure("No hay memoria suficiente para un lienzo de " + std::to_string(W) + " × " +
                  std::to_string(H) + " píxeles");
  }

  for (size_t i = 0; i < n; ++i) {
    report("Proyectando la toma " + std::to_string(i + 1) + " de " + count + "…");
    const RawImage& f = *frames[i];
    const double ratio = er / std::max(exposures[i], 1e-12);
    const float gain = std::isfinite(ratio) ? float(ratio) : 1.0f;
    blockImage(f, bw, bh, gain, blocks);

    const Corners onCanvas = cornersOf(cInv * t[i], float(bw), float(bh));
    double lowX = double(W), highX = 0, lowY = double(H), highY = 0;
    for (const Vec3& p : onCanvas.p) {
      const double x = double(p[0]) / p[2], y = double(p[1]) / p[2];
      lowX = std::min(lowX, x);
      highX = std::max(highX, x);
      lowY = std::min(lowY, y);
      highY = std::max(highY, y);
    }
    auto clampInt = [](double v, int64_t hi) {
      return v >= double(hi) ? hi : v <= 0 ? int64_t(0) : int64_t(v);
    };
    const int64_t x0 = std::max<int64_t>(clampInt(lowX, W) - 1, 0);
    const int64_t x1 = std::min<int64_t>(clampInt(highX, W) + 2, W);
    const int64_t y0 = std::max<int64_t>(clampInt(lowY, H) - 1, 0);
    const int64_t y1 = std::min<int64_t>(clampInt(highY, H) + 2, H);
    if (x0 >= x1 || y0 >= y1) continue;

    const Mat3 toFrame = t[i].inverse() * c;
    const float fbw = float(bw), fbh = float(bh);
#pragma omp parallel for schedule(dynamic, 8) num_threads(Cpus::workers())
    for (int64_t y = y0; y < y1; ++y) {
      Accumulator* row = &acc[size_t(y * W)];
      for (int64_t x = x0; x < x1; ++x) {
        const Vec3 p = toFrame * Vec3{float(x) + 0.5f, float(y) + 0.5f, 1};
        if (!(p[2] > 0.00001f)) continue;
        const float u = p[0] / p[2] - 0.5f, v = p[1] / p[2] - 0.5f;
        if (!(u >= 0 && u < fbw - 1 && v >= 0 && v < fbh - 1)) continue;
        const float d = std::min(std::min(fbw - 1 - u, u) / fbw, std::min(fbh - 1 - v, v) / fbh);
        const float d2 = 2 * d, d4 = d2 * d2 * d2 * d2;
        const float w = d4 * d4 + 0.000000001f;
        const int64_t iu = int64_t(u), iv = int64_t(v);
        const float fu = u - float(iu), fv = v - float(iv);
        const float* b00 = &blocks[size_t((iv * bw + iu) * 3)];
        const float* b01 = b00 + 3;
        const float* b10 = b00 + bw * 3;
        const float* b11 = b10 + 3;
        Accumulator& a = row[x];
        for (int ch = 0; ch < 3; ++ch) {
          const float top = b00[ch] + (b01[ch] - b00[ch]) * fu;
          const float bottom = b10[ch] + (b11[ch] - b10[ch]) * fu;
          a[size_t(ch)] += (top + (bottom - top) * fv) * w;
        }
        a[3] += w;
      }
    }
  }

  report("Armando el RAW…");
  const RawImage& reference = *frames[ref];
  std::array<int, 4> code{};
  for (int p = 0; p < 4; ++p)
    code[size_t(p)] = reference.cfa[size_t(p)] == 3 ? 1 : reference.cfa[size_t(p)];
#pragma omp parallel for schedule(static) num_threads(Cpus::workers())
  for (int64_t y = 0; y < H; ++y) {
    for (int64_t x = 0; x < W; ++x) {
      const Accumulator& a = acc[size_t(y * W + x)];
      if (!(a[3] > 0)) continue;
      const int ch = code[size_t(2 * (y % 2) + x % 2)];
      const double v = std::round(double(kOutBlack) +
                                  double(kOutWhite - kOutBlack) * double(a[size_t(ch)]) / a[3]);
      mosaic[size_t(y * W + x)] = uint16_t(std::clamp(std::isfinite(v) ? v : 0.0, 0.0, 65535.0));
    }
  }

  RawImage& out = result.raw;
  out.rawWidth = out.width = W;
  out.rawHeight = out.height = H;
  out.left = out.top = 0;
  out.data = std::move(mosaic);
  out.black = {kOutBlack, kOutBlack, kOutBlack, kOutBlack};
  out.white = kOutWhite;
  out.camMul = reference.camMul;
  out.camXYZ = reference.camXYZ;
  out.cfa = reference.cfa;
  out.flip = reference.flip;
  out.model = reference.model;
  out.isRendered = false;
  result.scale = q;
  result.cover = coverRect(acc, W, H);
  return result;
}

}  // namespace ZunCore::Panorama
