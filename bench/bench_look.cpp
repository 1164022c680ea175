// bench_look [--rows N] [--keep F] [--max PIXELS] [--full] [--reference IMAGE] [--save DIR]
//            FILE [IMAGE...]
// bench_look --charts DIR [--dcp DIR] [--camconst FILE] [--peer SUFFIX]... [BODY...]
// bench_look --fit [--chart-weight W] FILE...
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
// --charts: the default look on synthetic colour charts of several bodies, beside the peers'
// renderings of the same files; --fit: how the default curve and the look's numbers were
// fitted (see their own comments below).
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <stdlib.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "ColorChart.h"
#include "LookMatch.h"
#include "edit/DCPProfile.h"
#include "edit/DefaultLook.h"
#include "raw/ImageDecode.h"
#include "raw/RawDecoder.h"
#include "raw/RawFile.h"
#include "render/EditedRender.h"
#include "render/RenderEngine.h"
#include "support/InputFile.h"
#include "support/Json.h"

using namespace ZunCore;
namespace fs = std::filesystem;
namespace LookMatch = zuntest::LookMatch;
namespace ColorChart = zuntest::ColorChart;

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
               "[--reference IMAGE] [--save DIR] FILE [IMAGE...]\n"
               "       bench_look --charts DIR [--dcp DIR] [--camconst FILE] [--peer SUFFIX]... "
               "[BODY...]\n"
               "       bench_look --fit [--chart-weight W] FILE...\n");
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

// --- Colour charts (--charts DIR [--dcp DIR] [--camconst FILE] [--peer SUFFIX]... [BODY...]) ---
//
// A synthetic chart photo of each body (tests/support/ColorChart.h says how it is made and
// scored) at every exposure of the ladder, written to DIR/BODY/ev±E.dng and developed by the
// default look; each --peer SUFFIX scores the peer's rendering DIR/BODY/ev±E.dng.SUFFIX of the
// same file when it is there (run darktable-cli or rawtherapee-cli over the folder first).
// The body's matrix for daylight comes from its camera-profile file (RawTherapee's, the
// calibration nearest daylight); the file carries the matrix dcraw and LibRaw use for it
// (RawTherapee's camconst.json), or the same one when that list has none. One JSON line per
// body and candidate: the exposure whose greys come closest, the mean and largest CIEDE2000
// of the colour patches there, and the greys' own.

struct Body {
  std::string name;
  ColorChart::Matrix sensor{};
  ColorChart::Matrix file{};
  bool sameMatrix = true;
};

const std::vector<std::string> kChartBodies = {
    "Canon EOS 5D Mark II", "Canon EOS R", "Canon EOS 7D", "Canon PowerShot G12", "NIKON D750",
};

// The bodies of the fit: three not among kChartBodies' first two, which stay out of it.
const std::vector<std::string> kFitBodies = {"Canon EOS 7D", "Canon PowerShot G12", "NIKON D750"};

ColorChart::Matrix matrixRows(const Mat3& m) {
  return m.m;
}

// The dcraw matrices of camconst.json by lower-case model name (XYZ to camera × 10,000).
std::map<std::string, ColorChart::Matrix> camconst(const fs::path& file) {
  std::map<std::string, ColorChart::Matrix> out;
  std::string text;
  try {
    text = InputFile::readText(file, 16 << 20);
  } catch (const std::exception&) {
    return out;
  }
  const json doc = json::parse(text, nullptr, false, /*ignore_comments=*/true);
  if (!doc.is_object() || !doc.contains("camera_constants")) return out;
  for (const json& c : doc["camera_constants"]) {
    if (!c.is_object() || !c.contains("dcraw_matrix") || !c.contains("make_model")) continue;
    const json& m = c["dcraw_matrix"];
    if (!m.is_array() || m.size() != 9) continue;
    ColorChart::Matrix rows{};
    for (size_t k = 0; k < 9; ++k) rows[k / 3][k % 3] = m[k].get<float>() / 10000;
    const json& names = c["make_model"];
    for (const json& n : names.is_array() ? names : json::array({names})) {
      std::string lower = n.get<std::string>();
      for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      out[lower] = rows;
    }
  }
  return out;
}

std::optional<Body> body(const std::string& name, const fs::path& dcpDir,
                         const std::map<std::string, ColorChart::Matrix>& known) {
  const auto profile = DCPProfile::load(dcpDir / (name + ".dcp"));
  if (!profile || !profile->colorMatrix1) return std::nullopt;
  Body b;
  b.name = name;
  const bool second = profile->colorMatrix2 && DCPProfile::illuminantCCT(profile->illuminant2) >
                                                   DCPProfile::illuminantCCT(profile->illuminant1);
  b.sensor = matrixRows(second ? *profile->colorMatrix2 : *profile->colorMatrix1);
  std::string lower = name;
  for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  const auto it = known.find(lower);
  b.file = it != known.end() ? it->second : b.sensor;
  b.sameMatrix = b.file == b.sensor;
  return b;
}

std::string evName(double ev) {
  char text[32];
  std::snprintf(text, sizeof text, "ev%+.2f.dng", ev);
  return text;
}

std::string folderName(std::string name) {
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
}

ColorChart::Score chartScore(const LookMatch::Linear& picture) {
  return ColorChart::score(ColorChart::patches(picture));
}

std::optional<LookMatch::Linear> developedChart(const fs::path& dng) {
  const RawMeta meta = RawFile::readMeta(dng);
  const auto rendered =
      EditedRender::render(RenderEngine::shared(), EditedRender::Photo{dng, meta, ""}, {});
  if (!rendered) return std::nullopt;
  const RenderEngine::Image& image = rendered->image;
  return LookMatch::fromSRGB8(image.bytes.data(), int(image.width), int(image.height),
                              size_t(image.width) * 4, 4);
}

void printChart(const Body& b, const std::string& candidate, double ev,
                const ColorChart::Score& s) {
  std::printf(
      "{\"chart\": \"%s\", \"sameMatrix\": %s, \"candidate\": \"%s\", \"ev\": %.2f, "
      "\"deltaE2000\": %.2f, \"max\": %.2f, \"greys\": %.2f, \"patches\": [",
      b.name.c_str(), b.sameMatrix ? "true" : "false", candidate.c_str(), ev, s.mean, s.max,
      s.greys);
  for (int i = 0; i < ColorChart::kColours; ++i) {
    std::printf("%s%.1f", i ? ", " : "", s.deltaE[size_t(i)]);
  }
  std::printf("]}\n");
  std::fflush(stdout);
}

// One candidate over a body's ladder: its best exposure, or nothing when no rung was scored.
void scoreLadder(const Body& b, const fs::path& folder, const std::string& candidate,
                 const std::function<std::optional<LookMatch::Linear>(const fs::path&)>& read) {
  std::vector<ColorChart::Score> scores;
  std::vector<double> evs;
  for (const double ev : ColorChart::ladder()) {
    if (const auto picture = read(folder / evName(ev))) {
      scores.push_back(chartScore(*picture));
      evs.push_back(ev);
    }
  }
  if (scores.empty()) return;
  const size_t best = ColorChart::bestExposure(scores);
  printChart(b, candidate, evs[best], scores[best]);
}

int charts(int argc, char** argv) {
  fs::path dcpDir = "/usr/share/rawtherapee/dcpprofiles";
  fs::path camconstFile = "/usr/share/rawtherapee/camconst.json";
  std::optional<fs::path> dir;
  std::vector<std::string> peers, names;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--dcp" && i + 1 < argc) {
      dcpDir = argv[++i];
    } else if (a == "--camconst" && i + 1 < argc) {
      camconstFile = argv[++i];
    } else if (a == "--peer" && i + 1 < argc) {
      peers.push_back(argv[++i]);
    } else if (!dir) {
      dir = a;
    } else {
      names.push_back(a);
    }
  }
  if (!dir) usage();
  if (names.empty()) names = kChartBodies;
  const auto known = camconst(camconstFile);
  for (const std::string& name : names) {
    const auto b = body(name, dcpDir, known);
    if (!b) {
      std::fprintf(stderr, "no profile for %s in %s\n", name.c_str(), dcpDir.c_str());
      return 1;
    }
    const fs::path folder = *dir / folderName(name);
    fs::create_directories(folder);
    for (const double ev : ColorChart::ladder()) {
      ColorChart::write(folder / evName(ev), b->sensor, b->file, ev, name);
    }
    scoreLadder(*b, folder, "zunvera", developedChart);
    for (const std::string& suffix : peers) {
      scoreLadder(*b, folder, suffix, [&](const fs::path& dng) -> std::optional<LookMatch::Linear> {
        const fs::path image = dng.string() + "." + suffix;
        if (!fs::exists(image)) return std::nullopt;
        return imageFile(image);
      });
    }
  }
  return 0;
}

// --- The fit (--fit [--chart-weight W] FILE...) ---
//
// How the default curve and the look's numbers were fitted. Each camera file is loaded once,
// and for every candidate the engine develops it at default settings with the generic
// profile the candidate makes (its curve, its look table): the render engine's own pass, not
// an emulation. Each is scored against the file's embedded JPEG in the frame that JPEG shows
// (registered once, with the starting candidate), so that the fit follows tone and colour and
// not the framing. The charts of kFitBodies (ColorChart.h, at the ladder's exposures through
// the settings' exposure) add the mean CIEDE2000 of their colour patches at their best
// exposure, times W (1 by default). The cost is the sum. Prints the numbers, each photo's and
// chart's scores, and the curve file.

// The curve family: a black point d, then a log-logistic rise of contrast c through the
// half-way point k, scaled so that 1 stays 1:
//   u = max(0, x − d) / (1 − d),  y = (1 + kᶜ) · uᶜ / (uᶜ + kᶜ).
// Its slope in log–log terms is c in the deep shadows and falls towards the highlights, where
// it rolls off into white instead of clipping: the shape of a film's or a camera's rendering.
// With it, the look's saturation and evenness (DefaultLook).
struct Family {
  double d, k, c;
  DefaultLook::Params look;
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

struct FitPhoto {
  std::string name;
  std::shared_ptr<RenderEngine::Loaded> loaded;
  int64_t width = 0, height = 0;  // the size it is developed at
  LookMatch::Linear reference;    // the embedded JPEG
  LookMatch::Window frame;        // the part of the picture the JPEG shows
};

struct FitChart {
  std::string name;
  std::shared_ptr<RenderEngine::Loaded> loaded;
};

void giveLook(RenderEngine::Loaded& loaded, const DCPProfile::Curve& curve,
              const DefaultLook::Params& look) {
  DCPProfile p = DCPProfile::fromLibRaw(loaded.raw->camXYZ);
  p.baselineExposureOffset = DCPProfile::genericBaseline();
  DefaultLook::give(p, curve, look);
  RenderEngine::shared().setProfile(loaded, p, false);
}

LookMatch::Linear developedNow(RenderEngine::Loaded& loaded, const Edit& edit, int64_t w,
                               int64_t h) {
  const auto image = RenderEngine::shared().render(loaded, edit, w, h, std::nullopt, false);
  if (!image) return {};
  return LookMatch::fromSRGB8(image->bytes.data(), int(image->width), int(image->height),
                              size_t(image->width) * 4, 4);
}

std::optional<FitPhoto> fitPhoto(const fs::path& file) {
  const RawMeta meta = RawFile::readMeta(file);
  std::string referenceName;
  auto reference = embedded(file, meta, referenceName);
  if (!reference) return std::nullopt;
  FitPhoto f;
  f.name = file.filename().string();
  f.loaded = RenderEngine::shared().load(RawDecoder::decode(file));
  const auto [w, h] = RenderEngine::orientedSize(*f.loaded);
  // A third of the camera image's side is still twice the scoring size, and a render is nine
  // times faster.
  f.width = std::max<int64_t>(w / 3, 16);
  f.height = std::max<int64_t>(h / 3, 16);
  f.reference = std::move(*reference);
  return f;
}

struct Evaluated {
  std::vector<LookMatch::Score> plain, registered;
  std::vector<ColorChart::Score> charts;
  std::vector<double> chartEV;
  double cost = 0;
};

ColorChart::Score bestOnLadder(RenderEngine::Loaded& loaded, double& ev) {
  std::vector<ColorChart::Score> scores;
  const auto evs = ColorChart::ladder();
  const auto [w, h] = RenderEngine::orientedSize(loaded);
  for (const double e : evs) {
    Edit edit;
    edit.exposure = e;
    scores.push_back(chartScore(developedNow(loaded, edit, w, h)));
  }
  const size_t best = ColorChart::bestExposure(scores);
  ev = evs[best];
  return scores[best];
}

Evaluated evaluate(std::vector<FitPhoto>& photos, std::vector<FitChart>& charts, const Family& f,
                   double chartWeight, bool plain) {
  const DCPProfile::Curve curve = pointsOf(f);
  Evaluated r;
  for (FitPhoto& p : photos) {
    giveLook(*p.loaded, curve, f.look);
    const LookMatch::Linear picture = developedNow(*p.loaded, Edit(), p.width, p.height);
    r.registered.push_back(LookMatch::score(picture, p.reference, 240, 0.9, p.frame));
    r.cost += r.registered.back().deltaE;
    if (plain) r.plain.push_back(LookMatch::score(picture, p.reference));
  }
  for (FitChart& c : charts) {
    giveLook(*c.loaded, curve, f.look);
    double ev = 0;
    r.charts.push_back(bestOnLadder(*c.loaded, ev));
    r.chartEV.push_back(ev);
    r.cost += chartWeight * r.charts.back().mean / double(charts.size());
  }
  return r;
}

void report(const char* what, std::vector<FitPhoto>& photos, std::vector<FitChart>& charts,
            const Family& f, double chartWeight) {
  const Evaluated r = evaluate(photos, charts, f, chartWeight, true);
  for (size_t i = 0; i < photos.size(); ++i) {
    std::printf(
        "{\"fit\": \"%s\", \"file\": \"%s\", \"deltaE2000\": %.3f, \"deltaL\": %.3f, "
        "\"registered\": {\"deltaE2000\": %.3f, \"deltaL\": %.3f}}\n",
        what, photos[i].name.c_str(), r.plain[i].deltaE, r.plain[i].deltaL, r.registered[i].deltaE,
        r.registered[i].deltaL);
  }
  for (size_t i = 0; i < charts.size(); ++i) {
    std::printf(
        "{\"fit\": \"%s\", \"chart\": \"%s\", \"ev\": %.2f, \"deltaE2000\": %.3f, \"max\": "
        "%.3f}\n",
        what, charts[i].name.c_str(), r.chartEV[i], r.charts[i].mean, r.charts[i].max);
  }
  std::printf("{\"fit\": \"%s\", \"cost\": %.4f}\n", what, r.cost);
  std::fflush(stdout);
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

// A folder of its own under the system's temporary folder, removed with the object.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "bench_look.XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

int fit(int argc, char** argv) {
  double chartWeight = 1;
  fs::path dcpDir = "/usr/share/rawtherapee/dcpprofiles";
  fs::path camconstFile = "/usr/share/rawtherapee/camconst.json";
  Scratch scratch;
  std::vector<FitPhoto> photos;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--chart-weight" && i + 1 < argc) {
      chartWeight = std::atof(argv[++i]);
    } else if (auto f = fitPhoto(a)) {
      photos.push_back(std::move(*f));
    } else {
      std::fprintf(stderr, "cannot use %s\n", a.c_str());
      return 1;
    }
  }
  if (photos.empty()) usage();
  std::vector<FitChart> charts;
  const auto known = camconst(camconstFile);
  for (const std::string& name : chartWeight > 0 ? kFitBodies : std::vector<std::string>{}) {
    const auto b = body(name, dcpDir, known);
    if (!b) {
      std::fprintf(stderr, "no profile for %s in %s\n", name.c_str(), dcpDir.c_str());
      return 1;
    }
    const fs::path dng = scratch.path() / (folderName(name) + ".dng");
    ColorChart::write(dng, b->sensor, b->file, 0, name);
    charts.push_back({name, RenderEngine::shared().load(RawDecoder::decode(dng))});
  }
  // The frames are found once, on the pictures of the look as it was.
  const Family start{0.00582, 0.2819, 1.681, {1, 0}};
  for (FitPhoto& p : photos) {
    giveLook(*p.loaded, pointsOf(start), start.look);
    p.frame =
        LookMatch::registered(developedNow(*p.loaded, Edit(), p.width, p.height), p.reference, 240);
  }
  report("start", photos, charts, start, chartWeight);
  const auto cost = [&](const std::vector<double>& v) {
    const Family f{v[0], std::exp(v[1]), v[2], {float(v[3]), float(v[4])}};
    if (!(f.d >= 0 && f.d < 0.05 && f.c > 0.3 && f.c < 4 && f.k > 1e-3 && f.k < 10 &&
          f.look.saturation > 0.5f && f.look.saturation <= 1.5f && f.look.evenness >= 0 &&
          f.look.evenness <= 1.5f)) {
      return 1e9;
    }
    return evaluate(photos, charts, f, chartWeight, false).cost;
  };
  const auto best = minimise(cost, {start.d, std::log(start.k), start.c, 1, 0.5},
                             {0.004, 0.4, 0.3, 0.1, 0.4}, 300);
  const Family f{best[0], std::exp(best[1]), best[2], {float(best[3]), float(best[4])}};
  std::printf("{\"d\": %.5f, \"k\": %.5f, \"c\": %.5f, \"saturation\": %.4f, \"evenness\": %.4f}\n",
              f.d, f.k, f.c, f.look.saturation, f.look.evenness);
  report("family", photos, charts, f, chartWeight);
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
  if (argc > 1 && std::string(argv[1]) == "--charts") return charts(argc, argv);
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
