// bench_look [--rows N] [--keep F] [--max PIXELS] [--full] [--reference IMAGE] [--save DIR]
//            FILE [IMAGE...]
// bench_look --fit [--curve FILE.json] FILE...
//
// How close the default development of a camera file comes to the camera's own rendering.
// FILE is developed as a default export or the develop screen would develop it with nothing
// installed but the program: default settings, no camera-profile file, so the generic profile
// of the camera's matrix with the approximate default curve (EditedRender::render, from the
// half-size camera image, or with --full the full-size demosaic; --max limits the longer side).
// The reference is FILE's largest embedded JPEG, or IMAGE with --reference. Each further IMAGE
// (a peer's rendering of FILE: darktable-cli, rawtherapee-cli) is scored against the same
// reference with the same code.
//
// Scoring (tests/support/LookMatch.h, shared with the render test DefaultLook): both pictures
// area-averaged in linear light to N rows (240 by default) on the reference's proportions, cut
// to their central F (0.9) of each side, then the mean CIEDE2000 per pixel, the mean L*
// difference (candidate minus reference), and the mean sRGB-encoded channels and mean L*a*b*
// of each. Then the same in the registered frame: the part of the candidate the reference
// shows (two renderings of a sensor are rarely cropped alike, and a frame a pixel off at this
// size makes every edge a difference). With --save the pictures at the scoring size go side by
// side into DIR/STEM.png: the reference, ours, then each IMAGE.
//
// One JSON object a line: {"file": F, "candidate": "zunvera" or IMAGE, "reference": R,
// "rows": N, "deltaE2000": E, "deltaL": L, "meanRGB": [..], "refRGB": [..], "meanLab": [..],
// "refLab": [..], "registered": {"deltaE2000": E, "deltaL": L, "frame": [x, y, w, h]},
// "ms": T} (ms: the decode and development of FILE, zunvera only).
//
// --fit: how the approximate default curve was fitted (see the fit's own comment below).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "LookMatch.h"
#include "raw/ImageDecode.h"
#include "raw/RawDecoder.h"
#include "raw/RawFile.h"
#include "render/EditedRender.h"
#include "render/RenderEngine.h"
#include "render/kernels/Develop.h"

using namespace ZunCore;
namespace fs = std::filesystem;
namespace LookMatch = zuntest::LookMatch;

namespace {

struct Options {
  int rows = 240;
  double keep = 0.9;
  int64_t maxPixel = 0;
  bool full = false;
  std::optional<fs::path> reference;
  std::optional<fs::path> save;
  fs::path file;
  std::vector<fs::path> images;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: bench_look [--rows N] [--keep F] [--max PIXELS] [--full] "
               "[--reference IMAGE] [--save DIR] FILE [IMAGE...]\n");
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  std::vector<fs::path> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (a == "--rows") {
      o.rows = std::atoi(next().c_str());
    } else if (a == "--keep") {
      o.keep = std::atof(next().c_str());
    } else if (a == "--max") {
      o.maxPixel = std::atoll(next().c_str());
    } else if (a == "--full") {
      o.full = true;
    } else if (a == "--reference") {
      o.reference = next();
    } else if (a == "--save") {
      o.save = next();
    } else if (a.starts_with("--")) {
      usage();
    } else {
      positional.push_back(a);
    }
  }
  if (positional.empty() || o.rows < 8 || !(o.keep > 0 && o.keep <= 1)) usage();
  o.file = positional.front();
  o.images.assign(positional.begin() + 1, positional.end());
  return o;
}

// The largest JPEG the camera file carries, upright.
std::optional<LookMatch::Linear> embedded(const fs::path& file, const RawMeta& meta,
                                          std::string& name) {
  std::optional<JPEGLocation> best;
  for (const auto& at : {meta.thumb, meta.preview, meta.full}) {
    if (at && (!best || at->width * at->height > best->width * best->height)) best = at;
  }
  if (!best) return std::nullopt;
  const auto bitmap = ImageDecode::cgImage(RawFile::jpegData(file, *best), 0, meta.orientation);
  if (!bitmap) return std::nullopt;
  name = "embedded " + std::to_string(bitmap->width) + "x" + std::to_string(bitmap->height);
  return LookMatch::fromSRGB8(bitmap->pixels.data(), bitmap->width, bitmap->height, bitmap->stride,
                              4);
}

std::optional<LookMatch::Linear> imageFile(const fs::path& file) {
  const auto linear = ImageDecode::linear(file);
  if (!linear) return std::nullopt;
  return LookMatch::fromLinear16(linear->rgba.data(), linear->width, linear->height);
}

// The pictures of a comparison side by side at the scoring size, as one PNG.
void saveStrip(const fs::path& path, const std::vector<LookMatch::Linear>& pictures, int rows,
               int columns) {
  cv::Mat strip(rows, columns * int(pictures.size()), CV_8UC3);
  for (size_t p = 0; p < pictures.size(); ++p) {
    const LookMatch::Linear small = LookMatch::resized(pictures[p], columns, rows);
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < columns; ++x) {
        const float* v = small.at(x, y);
        auto& out = strip.at<cv::Vec3b>(y, int(p) * columns + x);
        for (int c = 0; c < 3; ++c) {
          out[2 - c] = uint8_t(std::lround(255 * LookMatch::srgbEncode(v[c])));  // BGR
        }
      }
    }
  }
  cv::imwrite(path.string(), strip);
}

// The plain score and the score of the registered frame, as one JSON line.
void print(const Options& o, const std::string& candidate, const std::string& reference,
           const LookMatch::Linear& picture, const LookMatch::Linear& ref, double ms) {
  const LookMatch::Score s = LookMatch::score(picture, ref, o.rows, o.keep);
  const LookMatch::Window frame = LookMatch::registered(picture, ref, o.rows);
  const LookMatch::Score r = LookMatch::score(picture, ref, o.rows, o.keep, frame);
  auto triple = [](const std::array<double, 3>& v) {
    char text[96];
    std::snprintf(text, sizeof text, "[%.2f, %.2f, %.2f]", v[0], v[1], v[2]);
    return std::string(text);
  };
  std::printf(
      "{\"file\": \"%s\", \"candidate\": \"%s\", \"reference\": \"%s\", \"rows\": %d, "
      "\"deltaE2000\": %.3f, \"deltaL\": %.3f, \"meanRGB\": %s, \"refRGB\": %s, "
      "\"meanLab\": %s, \"refLab\": %s, \"registered\": {\"deltaE2000\": %.3f, "
      "\"deltaL\": %.3f, \"frame\": [%.4f, %.4f, %.4f, %.4f]}",
      o.file.filename().c_str(), candidate.c_str(), reference.c_str(), o.rows, s.deltaE, s.deltaL,
      triple(s.mean).c_str(), triple(s.refMean).c_str(), triple(s.meanLab).c_str(),
      triple(s.refLab).c_str(), r.deltaE, r.deltaL, frame.x, frame.y, frame.w, frame.h);
  if (ms >= 0) std::printf(", \"ms\": %.0f", ms);
  std::printf("}\n");
  std::fflush(stdout);
}

// --- The fit (--fit [--curve FILE.json] FILE...) ---
//
// What the generic profile's default curve was fitted with. At default settings the develop
// pass of the generic profile is, per pixel: camera RGB times the as-shot multipliers (clipped
// at 1), the camera matrix to linear ProPhoto, times 2 to the body's baseline plus the generic
// baseline, plus the shadow pedestal, the tone curve on each channel (clamped to 0…1), linear
// sRGB, the sRGB encoding in 8 bits. What comes before the exposure is the photo's own: the fit
// keeps it for every pixel of the half-size camera image and runs the rest with candidate
// curves. Each candidate is scored against the photo's embedded JPEG in the frame that JPEG
// shows (registered once, with the starting curve), so that the fit follows tone and colour
// and not the framing; the cost is the sum of the photos' mean CIEDE2000. Prints the family's
// parameters, each photo's plain and registered scores, and the curve file. --curve scores a
// given curve file instead (to check that this emulation agrees with the engine's own render).

struct FitPhoto {
  std::string name;
  int width = 0, height = 0;   // upright
  std::vector<float> working;  // linear ProPhoto before the exposure, 3 floats a pixel
  float bodyEV = 0;            // the body's baseline the engine adds (the generic one apart)
  float pedestal = 0;
  Mat3 outM;
  LookMatch::Linear reference;  // the embedded JPEG
  LookMatch::Window frame;      // the part of the picture the JPEG shows
};

Mat3 matrixOf(const float* columns) {
  Mat3 m;
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) m[row][col] = columns[col * 4 + row];
  }
  return m;
}

std::optional<FitPhoto> fitPhoto(const fs::path& file) {
  const RawMeta meta = RawFile::readMeta(file);
  std::string referenceName;
  auto reference = embedded(file, meta, referenceName);
  if (!reference) return std::nullopt;
  RenderEngine& engine = RenderEngine::shared();
  const auto loaded = engine.load(RawDecoder::decode(file));
  EditedRender::installProfile(engine, *loaded, std::nullopt,
                               EditedRender::profileModel(meta.model));
  const DevParams p = engine.params(*loaded, Edit());
  FitPhoto f;
  f.name = file.filename().string();
  f.bodyEV = p.exposure - DCPProfile::genericBaseline();
  f.pedestal = engine.shadowPedestal.load();
  f.outM = matrixOf(p.outM);
  const Mat3 m = matrixOf(p.m);
  const Compute::Texture& cam = *loaded->camTex;
  const int camW = int(cam.width()), camH = int(cam.height());
  const int64_t orientation = loaded->orientation();
  const bool turned = orientation == 6 || orientation == 8;
  f.width = turned ? camH : camW;
  f.height = turned ? camW : camH;
  f.working.resize(size_t(f.width) * size_t(f.height) * 3);
  for (int oy = 0; oy < f.height; ++oy) {
    for (int ox = 0; ox < f.width; ++ox) {
      int sx = ox, sy = oy;  // the kernel's turn from the upright picture to the sensor
      if (orientation == 3) {
        sx = camW - 1 - ox;
        sy = camH - 1 - oy;
      } else if (orientation == 6) {
        sx = oy;
        sy = camH - 1 - ox;
      } else if (orientation == 8) {
        sx = camW - 1 - oy;
        sy = ox;
      }
      const auto c = cam.read(uint32_t(sx), uint32_t(sy));
      const Vec3 balanced{std::min(c.x * p.wb[0], 1.0f), std::min(c.y * p.wb[1], 1.0f),
                          std::min(c.z * p.wb[2], 1.0f)};
      const Vec3 w = m * balanced;
      std::copy(w.begin(), w.end(), &f.working[(size_t(oy) * size_t(f.width) + size_t(ox)) * 3]);
    }
  }
  f.reference = std::move(*reference);
  return f;
}

// The picture the engine would make of `f` with this tone table, generic baseline and
// saturation scale of the generic profile's look table.
LookMatch::Linear developed(const FitPhoto& f, const std::vector<float>& tone, float genericEV,
                            float saturation) {
  static const std::vector<float> decode8 = [] {
    std::vector<float> t(256);
    for (int i = 0; i < 256; ++i) t[size_t(i)] = float(LookMatch::srgbDecode(i / 255.0));
    return t;
  }();
  // 8-bit codes of linear values on a fine grid: the encoding's step near black is far
  // smaller than a code.
  static const std::vector<uint8_t> encode8 = [] {
    std::vector<uint8_t> t(1 << 16);
    for (size_t i = 0; i < t.size(); ++i) {
      t[i] = uint8_t(std::lround(255 * LookMatch::srgbEncode(double(i) / double(t.size() - 1))));
    }
    return t;
  }();
  const float gain = std::exp2(f.bodyEV + genericEV);
  LookMatch::Linear out{f.width, f.height, std::vector<float>(f.working.size())};
  for (size_t i = 0; i < f.working.size(); i += 3) {
    Vec3 in;
    for (size_t k = 0; k < 3; ++k) in[k] = std::max(0.0f, f.working[i + k] * gain + f.pedestal);
    // The look table's one entry scales the HSV saturation and keeps the value: each channel
    // moves towards the largest by the scale.
    const float top = std::max({in[0], in[1], in[2]});
    Vec3 c;
    for (size_t k = 0; k < 3; ++k) {
      const float v = std::clamp(top - (top - in[k]) * saturation, 0.0f, 1.0f);
      c[k] = Kernels::table1D(tone.data(), uint32_t(tone.size()), v);
    }
    const Vec3 s = f.outM * c;
    for (size_t k = 0; k < 3; ++k) {
      const float v = std::clamp(s[k], 0.0f, 1.0f);
      out.rgb[i + k] = decode8[encode8[size_t(std::lround(v * 65535.0f))]];
    }
  }
  return out;
}

// The curve family: a black point d, then a log-logistic rise of contrast c through the
// half-way point k, scaled so that 1 stays 1:
//   u = max(0, x − d) / (1 − d),  y = (1 + kᶜ) · uᶜ / (uᶜ + kᶜ).
// Its slope in log–log terms is c in the deep shadows and falls towards the highlights, where
// it rolls off into white instead of clipping: the shape of a film's or a camera's rendering.
// With it, s: the saturation scale of the generic profile's look table, which takes back what
// a contrasty curve applied to each channel in the wide working space adds to the colours.
struct Family {
  double d, k, c;
  double s = 1;
  double operator()(double x) const {
    const double u = std::max(0.0, x - d) / (1 - d);
    const double uc = std::pow(u, c), kc = std::pow(k, c);
    return (1 + kc) * uc / (uc + kc);
  }
};

// The points written to the curve file: dense where the shadows are (a linear input of 0.01
// is already a dark grey), 33 of them on x = (i/32)².
DCPProfile::Curve pointsOf(const Family& f) {
  DCPProfile::Curve curve;
  for (int i = 0; i <= 32; ++i) {
    const double x = double(i * i) / (32 * 32);
    curve.push_back({float(x), float(std::round(f(x) * 100000) / 100000)});
  }
  return curve;
}

std::vector<float> toneOf(const DCPProfile::Curve& curve) {
  DCPProfile p;
  p.toneCurve = curve;
  return p.toneLUT(1024);
}

struct Evaluated {
  std::vector<LookMatch::Score> plain, registered;
  double cost = 0;
};

Evaluated evaluate(const std::vector<FitPhoto>& photos, const DCPProfile::Curve& curve,
                   float saturation, int rows, double keep, bool plain) {
  const std::vector<float> tone = toneOf(curve);
  Evaluated r;
  for (const FitPhoto& f : photos) {
    const LookMatch::Linear picture = developed(f, tone, DCPProfile::genericBaseline(), saturation);
    r.registered.push_back(LookMatch::score(picture, f.reference, rows, keep, f.frame));
    r.cost += r.registered.back().deltaE;
    if (plain) r.plain.push_back(LookMatch::score(picture, f.reference, rows, keep));
  }
  return r;
}

// Nelder and Mead's simplex, enough for a few parameters.
std::vector<double> minimise(const std::function<double(const std::vector<double>&)>& cost,
                             const std::vector<double>& start, const std::vector<double>& step,
                             int evaluations) {
  const size_t n = start.size();
  std::vector<std::vector<double>> simplex{start};
  for (size_t i = 0; i < n; ++i) {
    simplex.push_back(start);
    simplex.back()[i] += step[i];
  }
  std::vector<double> values;
  for (const auto& v : simplex) values.push_back(cost(v));
  for (int used = int(n) + 1; used < evaluations;) {
    std::vector<size_t> order(n + 1);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return values[a] < values[b]; });
    const size_t best = order.front(), worst = order.back(), second = order[n - 1];
    std::vector<double> centre(n, 0);
    for (size_t i : order) {
      if (i == worst) continue;
      for (size_t j = 0; j < n; ++j) centre[j] += simplex[i][j] / double(n);
    }
    auto toward = [&](double t) {
      std::vector<double> v(n);
      for (size_t j = 0; j < n; ++j) v[j] = centre[j] + t * (simplex[worst][j] - centre[j]);
      return v;
    };
    const auto reflected = toward(-1);
    const double fr = cost(reflected);
    ++used;
    if (fr < values[best]) {
      const auto expanded = toward(-2);
      const double fe = cost(expanded);
      ++used;
      simplex[worst] = fe < fr ? expanded : reflected;
      values[worst] = std::min(fe, fr);
    } else if (fr < values[second]) {
      simplex[worst] = reflected;
      values[worst] = fr;
    } else {
      const auto contracted = toward(fr < values[worst] ? -0.5 : 0.5);
      const double fc = cost(contracted);
      ++used;
      if (fc < std::min(fr, values[worst])) {
        simplex[worst] = contracted;
        values[worst] = fc;
      } else {
        for (size_t i : order) {
          if (i == best) continue;
          for (size_t j = 0; j < n; ++j) {
            simplex[i][j] = simplex[best][j] + 0.5 * (simplex[i][j] - simplex[best][j]);
          }
          values[i] = cost(simplex[i]);
          ++used;
        }
      }
    }
  }
  return simplex[size_t(std::min_element(values.begin(), values.end()) - values.begin())];
}

int fit(int argc, char** argv) {
  const int rows = 240;
  const double keep = 0.9;
  std::optional<fs::path> curveFile;
  std::vector<FitPhoto> photos;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--curve" && i + 1 < argc) {
      curveFile = argv[++i];
    } else if (auto f = fitPhoto(a)) {
      photos.push_back(std::move(*f));
    } else {
      std::fprintf(stderr, "cannot use %s\n", a.c_str());
      return 1;
    }
  }
  if (photos.empty()) usage();
  // The frames are found once, on the pictures of the starting curve.
  const Family start{0.005, 0.3, 1.6, 0.9};
  for (FitPhoto& f : photos) {
    f.frame = LookMatch::registered(developed(f, toneOf(pointsOf(start)), 0, float(start.s)),
                                    f.reference, rows);
  }
  auto report = [&](const char* what, const DCPProfile::Curve& curve, float saturation) {
    const Evaluated r = evaluate(photos, curve, saturation, rows, keep, true);
    for (size_t i = 0; i < photos.size(); ++i) {
      std::printf(
          "{\"fit\": \"%s\", \"file\": \"%s\", \"deltaE2000\": %.3f, \"deltaL\": %.3f, "
          "\"registered\": {\"deltaE2000\": %.3f, \"deltaL\": %.3f}}\n",
          what, photos[i].name.c_str(), r.plain[i].deltaE, r.plain[i].deltaL,
          r.registered[i].deltaE, r.registered[i].deltaL);
    }
  };
  if (curveFile) {
    const auto curve = DCPProfile::readCurve({*curveFile});
    if (!curve) return 1;
    report("file", *curve, DCPProfile::kGenericSaturation);
    return 0;
  }
  const auto cost = [&](const std::vector<double>& v) {
    const Family f{v[0], std::exp(v[1]), v[2], v[3]};
    if (!(f.d >= 0 && f.d < 0.05 && f.c > 0.3 && f.c < 4 && f.k > 1e-3 && f.k < 10 && f.s > 0.5 &&
          f.s <= 1.2)) {
      return 1e9;
    }
    return evaluate(photos, pointsOf(f), float(f.s), rows, keep, false).cost;
  };
  const auto best =
      minimise(cost, {start.d, std::log(start.k), start.c, start.s}, {0.004, 0.5, 0.3, 0.1}, 500);
  const Family f{best[0], std::exp(best[1]), best[2], best[3]};
  std::printf("{\"d\": %.5f, \"k\": %.5f, \"c\": %.5f, \"s\": %.4f}\n", f.d, f.k, f.c, f.s);
  report("family", pointsOf(f), float(f.s));
  const auto points = pointsOf(f);
  std::printf("[\n");
  for (size_t i = 0; i < points.size(); ++i) {
    std::printf("  [%.6g, %.5f]%s\n", points[i].x, points[i].y, i + 1 < points.size() ? "," : "");
  }
  std::printf("]\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--fit") return fit(argc, argv);
  const Options o = parse(argc, argv);
  const RawMeta meta = RawFile::readMeta(o.file);

  std::string referenceName;
  std::optional<LookMatch::Linear> reference;
  if (o.reference) {
    reference = imageFile(*o.reference);
    referenceName = o.reference->filename().string();
  } else {
    reference = embedded(o.file, meta, referenceName);
  }
  if (!reference) {
    std::fprintf(stderr, "no reference picture for %s\n", o.file.c_str());
    return 1;
  }
  const int columns = int(std::lround(double(reference->width) * o.rows / reference->height));
  std::vector<LookMatch::Linear> shown{*reference};

  EditedRender::Request request;  // default settings, no camera-profile file chosen
  request.maxPixel = o.maxPixel;
  request.fullRes = o.full;
  const auto start = std::chrono::steady_clock::now();
  const auto rendered =
      EditedRender::render(RenderEngine::shared(), EditedRender::Photo{o.file, meta, ""}, request);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!rendered) {
    std::fprintf(stderr, "%s did not develop\n", o.file.c_str());
    return 1;
  }
  const RenderEngine::Image& image = rendered->image;
  const LookMatch::Linear ours = LookMatch::fromSRGB8(
      image.bytes.data(), int(image.width), int(image.height), size_t(image.width) * 4, 4);
  print(o, "zunvera", referenceName, ours, *reference, ms);
  shown.push_back(ours);

  int failed = 0;
  for (const fs::path& path : o.images) {
    const auto picture = imageFile(path);
    if (!picture) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      ++failed;
      continue;
    }
    print(o, path.filename().string(), referenceName, *picture, *reference, -1);
    shown.push_back(*picture);
  }
  if (o.save) {
    fs::create_directories(*o.save);
    saveStrip(*o.save / (o.file.stem().string() + ".png"), shown, o.rows, columns);
  }
  return failed == 0 ? 0 : 1;
}
