#include "catalog/Analyzer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <string>

namespace ZunCore::Analyzer {
namespace {

// --- Images ------------------------------------------------------------------------------

// A bitmap whose buffer cannot hold the rows it claims is treated as empty rather than read
// past its end.
bool usable(const Bitmap& b) {
  if (b.empty() || b.format != PixelFormat::rgba8) return false;
  const size_t rowBytes = size_t(b.width) * 4;
  return b.stride >= rowBytes && b.pixels.size() >= b.stride * size_t(b.height - 1) + rowBytes;
}

// OpenCV only reads through this header.
cv::Mat wrap(const Bitmap& b) {
  return cv::Mat(b.height, b.width, CV_8UC4, const_cast<uint8_t*>(b.pixels.data()), b.stride);
}

// Area averaging when shrinking (no aliasing, whatever the factor); cubic when enlarging,
// where area sampling degenerates to blocky nearest-neighbour steps that would read as edges.
int interpolationFor(cv::Size from, cv::Size to) {
  return to.width <= from.width && to.height <= from.height ? cv::INTER_AREA : cv::INTER_CUBIC;
}

cv::Mat resized(const cv::Mat& src, cv::Size to) {
  if (src.size() == to) return src;
  cv::Mat out;
  cv::resize(src, out, to, 0, 0, interpolationFor(src.size(), to));
  return out;
}

// --- Sharpness ---------------------------------------------------------------------------

constexpr int kGreyWidth = 160;
constexpr int kGreyMinRows = 16;
// A crop this much taller than wide would need a grey copy of gigabytes; no face is shaped
// like that, and such an image gets the measure of one that cannot be drawn: 0.
constexpr int64_t kGreyMaxRows = 16 * 1024;

double laplacianVarianceOf(const cv::Mat& rgba) {
  if (rgba.empty()) return 0;
  const GreySize size = laplacianSize(rgba.cols, rgba.rows);
  if (size.height > kGreyMaxRows) return 0;
  cv::Mat grey;
  cv::cvtColor(rgba, grey, cv::COLOR_RGBA2GRAY);
  grey = resized(grey, {size.width, size.height});
  double sum = 0, sumSquares = 0;
  for (int y = 1; y + 1 < grey.rows; ++y) {
    const uint8_t* above = grey.ptr<uint8_t>(y - 1);
    const uint8_t* row = grey.ptr<uint8_t>(y);
    const uint8_t* below = grey.ptr<uint8_t>(y + 1);
    for (int x = 1; x + 1 < grey.cols; ++x) {
      const int l = 4 * row[x] - row[x - 1] - row[x + 1] - above[x] - below[x];
      sum += l;
      sumSquares += double(l) * l;
    }
  }
  const double n = double(grey.rows - 2) * (grey.cols - 2);
  const double mean = sum / n;
  return (sumSquares / n - mean * mean) / 255;
}

// The pixel rectangle of a face box (origin bottom left) widened to whole pixels and kept
// inside the image; empty when nothing of it lies inside.
cv::Rect faceCrop(const DetectedFace& face, int width, int height) {
  const double w = width, h = height;
  const double x0 = std::floor(w * face.x);
  const double y0 = std::floor(h * (1 - (face.y + face.height)));
  const double x1 = std::ceil(w * face.x + w * face.width);
  const double y1 = std::ceil(h * (1 - (face.y + face.height)) + h * face.height);
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) {
    return {};
  }
  const int left = int(std::clamp(x0, 0.0, w)), right = int(std::clamp(x1, 0.0, w));
  const int top = int(std::clamp(y0, 0.0, h)), bottom = int(std::clamp(y1, 0.0, h));
  if (right <= left || bottom <= top) return {};
  return {left, top, right - left, bottom - top};
}

// --- Faces -------------------------------------------------------------------------------

constexpr double kMinFaceWidth = 0.03;      // narrower faces are not counted at all
constexpr double kMinEyesFaceWidth = 0.05;  // narrower faces never count as eyes closed

// Faces are looked for in a copy at most this wide: a face of the smallest counted width
// (0.03) is then still about 30 pixels, above the cascade's 20-pixel window, and the search
// costs the same for every preview size.
constexpr int kDetectWidth = 1024;
// The eye cascade needs eyes of about 20 pixels; eyes are roughly a fifth of a face's width,
// so smaller faces are not searched and get no eye regions.
constexpr int kMinEyeSearchFace = 80;
// Faces are brought to this width for the eye search, so big faces cost no more than small.
constexpr int kEyeSearchWidth = 160;
// Eyes sit in this band of the face rectangle, measured from its top. Hits elsewhere
// (nostrils, mouth corners, eyebrows seen as eyes) are ignored.
constexpr double kEyeBandTop = 0.12, kEyeBandBottom = 0.62;

const char* const kCascadeFolders[] = {"/usr/share/opencv4/haarcascades",
                                       "/usr/share/opencv/haarcascades"};
// alt2 gives markedly fewer false faces on foliage and rock than the default cascade.
const char* const kFaceCascade = "haarcascade_frontalface_alt2.xml";
const char* const kEyeCascade = "haarcascade_eye.xml";

// A classifier keeps scratch state while it detects, so every thread owns its pair; loading
// costs tens of milliseconds, too much to repeat for every photo.
struct Cascades {
  cv::CascadeClassifier face;
  cv::CascadeClassifier eye;
  bool loaded = false;

  Cascades() {
    for (const char* folder : kCascadeFolders) {
      const std::filesystem::path dir(folder);
      std::error_code ec;
      if (!std::filesystem::is_regular_file(dir / kFaceCascade, ec) ||
          !std::filesystem::is_regular_file(dir / kEyeCascade, ec)) {
        continue;
      }
      try {
        loaded = face.load((dir / kFaceCascade).string()) && eye.load((dir / kEyeCascade).string());
      } catch (const cv::Exception&) {
        loaded = false;
      }
      if (loaded) return;
    }
  }
};

Cascades& cascades() {
  thread_local Cascades c;
  return c;
}

// The stand-in for a closed eye: a flat line of points across where the eye sits in a face
// box (normalised to the box, origin bottom left). Height 0, width 0.24.
std::vector<Point> closedEyeLine(bool left) {
  const double x0 = left ? 0.18 : 0.58, y = 0.62;
  return {{x0, y}, {x0 + 0.08, y}, {x0 + 0.16, y}, {x0 + 0.24, y}};
}

std::vector<DetectedFace> detect(const cv::Mat& rgba) {
  Cascades& c = cascades();
  if (!c.loaded || rgba.empty()) return {};
  cv::Mat grey;
  cv::cvtColor(rgba, grey, cv::COLOR_RGBA2GRAY);
  const double scale = std::min(1.0, double(kDetectWidth) / grey.cols);
  cv::Mat small = resized(grey, {std::max(1, int(std::lround(grey.cols * scale))),
                                 std::max(1, int(std::lround(grey.rows * scale)))});
  cv::equalizeHist(small, small);
  const int minFace = std::max(1, int(std::floor(kMinFaceWidth * small.cols)));
  std::vector<cv::Rect> hits;
  c.face.detectMultiScale(small, hits, 1.1, 6, 0, {minFace, minFace});

  std::vector<DetectedFace> faces;
  for (const cv::Rect& hit : hits) {
    const double sx = double(grey.cols) / small.cols, sy = double(grey.rows) / small.rows;
    cv::Rect r(int(std::lround(hit.x * sx)), int(std::lround(hit.y * sy)),
               int(std::lround(hit.width * sx)), int(std::lround(hit.height * sy)));
    r &= cv::Rect(0, 0, grey.cols, grey.rows);
    if (r.empty()) continue;
    const PixelRect face{r.x, r.y, r.width, r.height};
    std::vector<PixelRect> eyes;
    const bool searched = r.width >= kMinEyeSearchFace;
    if (searched) {
      const int bandTop = int(r.height * kEyeBandTop);
      const int bandBottom = int(std::ceil(r.height * kEyeBandBottom));
      const cv::Rect band(r.x, r.y + bandTop, r.width, bandBottom - bandTop);
      const double f = double(kEyeSearchWidth) / r.width;
      cv::Mat region = resized(grey(band), {kEyeSearchWidth, std::max(1, int(band.height * f))});
      cv::equalizeHist(region, region);
      const int minEye = int(0.12 * kEyeSearchWidth), maxEye = int(0.45 * kEyeSearchWidth);
      std::vector<cv::Rect> eyeHits;
      c.eye.detectMultiScale(region, eyeHits, 1.1, 3, 0, {minEye, minEye}, {maxEye, maxEye});
      for (const cv::Rect& e : eyeHits) {
        eyes.push_back({int(std::lround(e.x / f)), bandTop + int(std::lround(e.y / f)),
                        int(std::lround(e.width / f)), int(std::lround(e.height / f))});
      }
    }
    faces.push_back(faceFromCascade(face, eyes, searched, grey.cols, grey.rows));
  }
  return faces;
}

// --- Feature print -----------------------------------------------------------------------
//
// Revision 1 describes a picture by five blocks, all computed on a 64 × 64 copy in CIELAB
// (the aspect is not kept: frames of one burst share it, and it costs nothing to ignore):
//   - layout (64): lightness at 8 × 8 after a wide blur, mean removed, scaled to unit length,
//     so a brighter or darker frame of the same scene keeps its numbers;
//   - edges (128): a histogram of gradient orientation (8 bins over 180°, magnitude-weighted,
//     square-rooted) in each cell of a 4 × 4 grid, every pixel shared bilinearly between the
//     four nearest cells so that a small shift moves weight gradually; unit length;
//   - orientation (8): the same histogram over the whole picture, blind to position; unit;
//   - colour layout (32): mean a* and b* of a blurred copy in each cell of a 4 × 4 grid;
//   - hues (16): chroma-weighted histogram of hue angle over the whole picture, blind to
//     position; each bin the square root of its share of the mean chroma.
// The colour blocks are absolute (a grey picture and a colourful one must differ), measured
// in units of kChromaUnit. Each block has a weight; the distance is kDistanceScale times the
// Euclidean distance of two prints.
//
// Calibration. Eight real photos (the previews of a Canon 30D CR2, a 6D DNG and an R6 CR3,
// two camera JPEGs, an iPhone HEIC, and a PNG that is the same picture as a TIFF) were decoded
// at 1024 pixels, and synthetic burst frames made from each: a central window of 90 % moved
// by 1–5 % horizontally and by 1–5 % on both axes, zoomed in by 2–5 %, ±1/3 EV in linear
// light, Gaussian noise of σ 4 and 8 levels, a patch of 15 % moved by 5 %, and two
// combinations of shift, exposure, patch and noise. Weights and blurs were chosen for the
// widest ratio between the smallest distance of two different photos and the largest within
// a burst; the scale then puts the burst threshold of 12 near the geometric middle of that
// gap. With the constants below:
//   - within a burst: 0.05 to 7.2, the largest a colour checker moved 5 % on both axes
//     (horizontal shifts 0.5 to 5.3, zooms 0.6 to 3.0, ±1/3 EV 0.9 to 4.3, noise 0.1 to 4.8
//     (the most on a 100-pixel image), patch motion 0.3 to 1.0, combinations 2.0 to 5.1);
//   - between different photos: 18.3 (two landscapes of sky, forest and hills) to 76.6.
// Recomposing splits where it should: a 60 % window moved by a fifth of the picture's width
// gives 6.5 on a wide uniform landscape, 9 to 10.5 on two small images and 14.6 to 26 on the
// other four.
// The test AnalyzerCalibration repeats a small version of this on the fixtures.

constexpr int kWork = 64;
constexpr int kLayout = 8;
constexpr int kGrid = 4;
constexpr int kBins = 8;
constexpr int kHues = 16;
constexpr size_t kLayoutSize = kLayout * kLayout;
constexpr size_t kEdgeSize = kGrid * kGrid * kBins;
constexpr size_t kOrientationSize = kBins;
constexpr size_t kColourSize = kGrid * kGrid * 2;
constexpr size_t kHueSize = kHues;
static_assert(kLayoutSize + kEdgeSize + kOrientationSize + kColourSize + kHueSize ==
              featurePrintLength);

constexpr double kLayoutBlur = 4.0;  // in pixels of the 64 × 64 copy
constexpr double kEdgeBlur = 1.0;
constexpr double kColourBlur = 6.0;
constexpr float kChromaUnit = 40.0f;
// Below this chroma a pixel has no hue worth counting: it would only count noise.
constexpr float kMinChroma = 1.0f;

constexpr float kLayoutWeight = 0.3f;
constexpr float kEdgeWeight = 0.8f;
constexpr float kOrientationWeight = 0.5f;
constexpr float kColourWeight = 0.5f;
constexpr float kHueWeight = 1.0f;
constexpr double kDistanceScale = 20.0;

// Scales a block to unit length; a block without any signal (a flat picture) stays zero.
void normalise(std::span<float> block, double floor) {
  double sum = 0;
  for (float v : block) sum += double(v) * v;
  const double norm = std::sqrt(sum);
  for (float& v : block) v = norm > floor ? float(v / norm) : 0.0f;
}

// Adds `weight` to a circular histogram at a fractional bin position, shared linearly
// between the two nearest bins so that a slightly different angle moves weight gradually.
void addCircular(float* bins, int count, double position, double weight) {
  const double lower = std::floor(position);
  const double share = position - lower;
  const int b0 = (int(lower) % count + count) % count, b1 = (b0 + 1) % count;
  bins[b0] += float(weight * (1 - share));
  bins[b1] += float(weight * share);
}

cv::Mat blurred(const cv::Mat& channel, double sigma) {
  cv::Mat out;
  cv::GaussianBlur(channel, out, {0, 0}, sigma, sigma, cv::BORDER_REFLECT);
  return out;
}

// OpenCV builds its Lab conversion tables on first use without a lock: threads that meet them
// unbuilt each build them, and every copy but one leaks. The first caller builds them alone.
void buildLabTables() {
  static const bool built = [] {
    const cv::Mat rgb(1, 1, CV_32FC3, cv::Scalar(0.5, 0.5, 0.5));
    cv::Mat lab;
    cv::cvtColor(rgb, lab, cv::COLOR_RGB2Lab);
    return true;
  }();
  (void)built;
}

std::vector<float> describe(const cv::Mat& rgba) {
  buildLabTables();
  cv::Mat rgb, lab;
  cv::cvtColor(resized(rgba, {kWork, kWork}), rgb, cv::COLOR_RGBA2RGB);
  rgb.convertTo(rgb, CV_32FC3, 1.0 / 255);
  cv::cvtColor(rgb, lab, cv::COLOR_RGB2Lab);  // L* 0–100, a* and b* about ±100
  cv::Mat channels[3];
  cv::split(lab, channels);

  std::vector<float> print(featurePrintLength, 0.0f);
  float* next = print.data();
  auto block = [&next](size_t size) {
    std::span<float> b(next, size);
    next += size;
    return b;
  };
  const std::span<float> layout = block(kLayoutSize), edges = block(kEdgeSize),
                         orientation = block(kOrientationSize), colour = block(kColourSize),
                         hues = block(kHueSize);

  // Layout.
  cv::Mat coarse;
  cv::resize(blurred(channels[0], kLayoutBlur), coarse, {kLayout, kLayout}, 0, 0, cv::INTER_AREA);
  const double mean = cv::mean(coarse)[0];
  for (int y = 0; y < kLayout; ++y) {
    for (int x = 0; x < kLayout; ++x) {
      layout[size_t(y * kLayout + x)] = float(coarse.at<float>(y, x) - mean);
    }
  }
  // A picture whose coarse lightness varies by less than about one unit of L* has no layout
  // worth comparing.
  normalise(layout, 1.0 * kLayout);

  // Edges and orientation.
  const cv::Mat smooth = blurred(channels[0], kEdgeBlur);
  cv::Mat dx, dy;
  cv::Sobel(smooth, dx, CV_32F, 1, 0, 3, 1, 0, cv::BORDER_REFLECT);
  cv::Sobel(smooth, dy, CV_32F, 0, 1, 3, 1, 0, cv::BORDER_REFLECT);
  constexpr double cell = double(kWork) / kGrid;
  for (int y = 0; y < kWork; ++y) {
    for (int x = 0; x < kWork; ++x) {
      const float gx = dx.at<float>(y, x), gy = dy.at<float>(y, x);
      const double magnitude = std::sqrt(double(gx) * gx + double(gy) * gy);
      if (magnitude <= 0) continue;
      double angle = std::atan2(gy, gx);
      if (angle < 0) angle += std::numbers::pi;
      const double bin = angle / std::numbers::pi * kBins - 0.5;
      addCircular(orientation.data(), kBins, bin, magnitude);
      const double fx = (x + 0.5) / cell - 0.5, fy = (y + 0.5) / cell - 0.5;
      const int cx0 = int(std::floor(fx)), cy0 = int(std::floor(fy));
      const double tx = fx - cx0, ty = fy - cy0;
      for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
          const int cx = cx0 + i, cy = cy0 + j;
          if (cx < 0 || cy < 0 || cx >= kGrid || cy >= kGrid) continue;
          const double w = (i ? tx : 1 - tx) * (j ? ty : 1 - ty);
          addCircular(edges.data() + size_t((cy * kGrid + cx) * kBins), kBins, bin, w * magnitude);
        }
      }
    }
  }
  for (float& v : edges) v = std::sqrt(v);
  for (float& v : orientation) v = std::sqrt(v);
  normalise(edges, 1e-3);
  normalise(orientation, 1e-3);

  // Colour layout.
  for (int c = 0; c < 2; ++c) {
    cv::Mat cells;
    cv::resize(blurred(channels[1 + c], kColourBlur), cells, {kGrid, kGrid}, 0, 0,
               cv::INTER_AREA);
    for (int y = 0; y < kGrid; ++y) {
      for (int x = 0; x < kGrid; ++x) {
        colour[size_t((y * kGrid + x) * 2 + c)] = cells.at<float>(y, x) / kChromaUnit;
      }
    }
  }

  // Hues.
  for (int y = 0; y < kWork; ++y) {
    for (int x = 0; x < kWork; ++x) {
      const float a = channels[1].at<float>(y, x), b = channels[2].at<float>(y, x);
      const double chroma = std::sqrt(double(a) * a + double(b) * b);
      if (chroma < kMinChroma) continue;
      const double turn = (std::atan2(b, a) + std::numbers::pi) / (2 * std::numbers::pi);
      addCircular(hues.data(), kHues, turn * kHues - 0.5, chroma);
    }
  }
  for (float& v : hues) v = std::sqrt(v / (kWork * kWork * kChromaUnit));

  for (float& v : layout) v *= kLayoutWeight;
  for (float& v : edges) v *= kEdgeWeight;
  for (float& v : orientation) v *= kOrientationWeight;
  for (float& v : colour) v *= kColourWeight;
  for (float& v : hues) v *= kHueWeight;
  return print;
}

// --- Stored form -------------------------------------------------------------------------

constexpr std::array<uint8_t, 4> kMagic{'Z', 'n', 'F', 'P'};
constexpr size_t kHeader = 12;

void putU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t getU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

// --- Public operations -------------------------------------------------------------------

bool eyeClosed(std::span<const Point> points) {
  if (points.size() < 4) return false;
  auto [minX, maxX] = std::minmax_element(points.begin(), points.end(),
                                          [](const Point& a, const Point& b) { return a.x < b.x; });
  auto [minY, maxY] = std::minmax_element(points.begin(), points.end(),
                                          [](const Point& a, const Point& b) { return a.y < b.y; });
  const double w = maxX->x - minX->x, h = maxY->y - minY->y;
  return w > 0 && h / w < 0.15;
}

GreySize laplacianSize(int width, int height) {
  const int64_t rows = int64_t(std::max(height, 0)) * kGreyWidth / std::max(width, 1);
  return {kGreyWidth, int(std::clamp<int64_t>(rows, kGreyMinRows, INT32_MAX))};
}

double laplacianVariance(const Bitmap& image) {
  return usable(image) ? laplacianVarianceOf(wrap(image)) : 0;
}

DetectedFace faceFromCascade(const PixelRect& face, std::span<const PixelRect> eyes,
                             bool searchedEyes, int imageWidth, int imageHeight) {
  DetectedFace f;
  const double w = std::max(imageWidth, 1), h = std::max(imageHeight, 1);
  f.x = face.x / w;
  f.y = 1 - (face.y + face.height) / h;
  f.width = face.width / w;
  f.height = face.height / h;
  // Eye regions exist only where the eye cascade could have looked; otherwise the face has no
  // landmarks and can never count as eyes closed.
  if (!searchedEyes || face.width <= 0 || face.height <= 0) return f;
  // The eye cascade was trained on open eyes and hardly ever fires on a closed lid. So an eye
  // it finds is open, and is given the outline of its hit, about as high as wide; a side of
  // the face where it finds nothing is taken as a closed eye, a flat line of points. A face
  // with neither eye found thus counts as eyes closed; dark glasses or deep shadow can do the
  // same, which is the price of a detector that sees no eyelids.
  const PixelRect* found[2] = {nullptr, nullptr};
  for (const PixelRect& e : eyes) {
    const double cx = e.x + e.width / 2.0, cy = e.y + e.height / 2.0;
    if (e.width <= 0 || e.height <= 0 || cy < face.height * kEyeBandTop ||
        cy > face.height * kEyeBandBottom || cx < 0 || cx > face.width) {
      continue;
    }
    const PixelRect*& slot = found[cx < face.width / 2.0 ? 0 : 1];
    if (!slot || int64_t(e.width) * e.height > int64_t(slot->width) * slot->height) slot = &e;
  }
  auto region = [&](const PixelRect* e, bool left) {
    if (!e) return closedEyeLine(left);
    const double x0 = e->x / double(face.width), x1 = (e->x + e->width) / double(face.width);
    const double y0 = 1 - (e->y + e->height) / double(face.height);
    const double y1 = 1 - e->y / double(face.height);
    return std::vector<Point>{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  };
  f.leftEye = region(found[0], true);
  f.rightEye = region(found[1], false);
  return f;
}

bool cascadesAvailable() { return cascades().loaded; }

std::vector<DetectedFace> detectFaces(const Bitmap& image) {
  if (!usable(image)) return {};
  try {
    return detect(wrap(image));
  } catch (const cv::Exception&) {
    return {};
  }
}

std::optional<std::vector<float>> featurePrint(const Bitmap& image) {
  if (!usable(image)) return std::nullopt;
  try {
    return describe(wrap(image));
  } catch (const cv::Exception&) {
    return std::nullopt;
  }
}

std::vector<uint8_t> archivePrint(std::span<const float> print) {
  std::vector<uint8_t> out(kMagic.begin(), kMagic.end());
  out.reserve(kHeader + print.size() * 4);
  putU32(out, uint32_t(featurePrintRevision));
  putU32(out, uint32_t(print.size()));
  for (float v : print) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    putU32(out, bits);
  }
  return out;
}

std::optional<std::vector<float>> unarchivePrint(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeader || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin()) ||
      getU32(bytes.data() + 4) != uint32_t(featurePrintRevision)) {
    return std::nullopt;
  }
  const uint32_t count = getU32(bytes.data() + 8);
  if (count != featurePrintLength || bytes.size() != kHeader + size_t(count) * 4) {
    return std::nullopt;
  }
  std::vector<float> print(count);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t bits = getU32(bytes.data() + kHeader + 4 * i);
    std::memcpy(&print[i], &bits, 4);
  }
  return print;
}

std::optional<float> distance(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const auto pa = unarchivePrint(a), pb = unarchivePrint(b);
  if (!pa || !pb) return std::nullopt;
  double sum = 0;
  for (size_t i = 0; i < pa->size(); ++i) {
    const double d = double((*pa)[i]) - (*pb)[i];
    sum += d * d;
  }
  // Checked after narrowing: a distance finite as a double can still overflow a float.
  const float result = float(kDistanceScale * std::sqrt(sum));
  return std::isfinite(result) ? result : 0.0f;
}

PhotoAnalysis analyze(const Bitmap& image, std::span<const DetectedFace> faces) {
  PhotoAnalysis result;
  if (auto print = featurePrint(image)) result.featurePrint = archivePrint(*print);
  const DetectedFace* widest = nullptr;
  for (const DetectedFace& face : faces) {
    // Written so that a NaN width is skipped like a narrow one.
    if (!(face.width >= kMinFaceWidth)) continue;
    ++result.faces;
    if (!widest || face.width > widest->width) widest = &face;
    // The right eye is only looked at when the left one is closed.
    if (face.width >= kMinEyesFaceWidth && face.leftEye && face.rightEye &&
        eyeClosed(*face.leftEye) && eyeClosed(*face.rightEye)) {
      ++result.eyesClosed;
    }
  }
  if (widest) {
    result.largestFace = widest->width;
    if (usable(image)) {
      const cv::Rect crop = faceCrop(*widest, image.width, image.height);
      if (!crop.empty()) {
        try {
          result.faceSharpness = laplacianVarianceOf(wrap(image)(crop));
        } catch (const cv::Exception&) {
        }
      }
    }
  }
  return result;
}

PhotoAnalysis analyze(const Bitmap& image) {
  const std::vector<DetectedFace> faces = detectFaces(image);
  return analyze(image, faces);
}

}  // namespace ZunCore::Analyzer
