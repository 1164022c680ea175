// bench_merge make-bracket SRC DIR
// bench_merge make-pano [--scale K] SRC DIR
// bench_merge hdr|pano [--max-mp M] [-o OUT] [--runs N] FILE...
//
// The merges as the application runs them (Fusion::hdr, Fusion::panorama), on inputs cut out
// of one real camera mosaic: no bracket or panorama ships with the sample files.
//
// make-bracket decodes SRC and writes into DIR three DNGs of its mosaic at -2, 0 and +2 EV
// (the brighter ones clipped at white, each with its exposure time in the EXIF), the second
// and third moved by (8, 0) and (-12, 16) samples against the first, cut as large as those
// moves allow. make-pano writes three frames side by side with a third of each overlapping
// the next, the second a little lower, the third seen through a mild perspective (warped
// plane by plane of the colour pattern); --scale K first enlarges SRC K times by repeating
// each 2 x 2 colour block, for panoramas near the 60-megapixel budget.
//
// hdr and pano merge the FILEs into OUT (without -o beside the first FILE under a free name;
// with --runs N each run's output but the last is removed first; --max-mp M caps a panorama's
// canvas, 60 megapixels by default, and is ignored by hdr) and print every progress
// text with the milliseconds it lasted, each run's total, the process's peak resident memory
// (getrusage), the summary, and last one JSON line: {"url", "evOffset", "summary", "crop"
// (null or x, y, width, height), "width", "height" (the written DNG read back), "bestMs",
// "peakMiB"}. A refusal or an error prints its text to stderr and exits 1; bad arguments 2.
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "TestBrackets.h"
#include "TestPanoramas.h"
#include "merge/DNGWriter.h"
#include "merge/Fusion.h"
#include "raw/RawDecoder.h"
#include "raw/RawFile.h"
#include "support/Cpus.h"
#include "support/ErrorText.h"
#include "support/Json.h"
#include "support/Mat3.h"

using namespace ZunCore;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int usage() {
  std::fprintf(stderr,
               "uso: bench_merge make-bracket ORIGEN CARPETA\n"
               "     bench_merge make-pano [--scale K] ORIGEN CARPETA\n"
               "     bench_merge hdr|pano [--max-mp M] [-o SALIDA] [--runs N] ARCHIVO...\n");
  return 2;
}

double peakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

std::string fixed(double v, int decimals) {
  if (!std::isfinite(v)) v = 0;
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

// Shortest text that reads back as the same double.
std::string exact(double v) {
  if (!std::isfinite(v)) v = 0;
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string integer(int64_t v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string jsonString(const std::string& s) {
  return json(s).dump();
}

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

template <typename T>
bool parseNumber(const std::string& text, T& out) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

std::shared_ptr<const RawImage> decodeSource(const fs::path& src) {
  std::shared_ptr<const RawImage> raw = RawDecoder::decode(src);
  if (!raw || raw->isRendered || raw->width < 64 || raw->height < 64) {
    throw std::runtime_error("«" + src.filename().string() + "» no es un RAW con mosaico");
  }
  return raw;
}

void printWritten(const fs::path& file, const RawImage& raw, const std::string& note) {
  std::error_code ec;
  const auto bytes = fs::file_size(file, ec);
  std::printf("%s  %s×%s  %s bytes  %s\n", file.string().c_str(), integer(raw.width).c_str(),
              integer(raw.height).c_str(), integer(ec ? -1 : int64_t(bytes)).c_str(), note.c_str());
}

int makeBracket(const fs::path& src, const fs::path& dir) {
  const auto source = decodeSource(src);
  const std::vector<double> evs{-2, 0, 2};
  // Against the darkest frame, which the merge takes as its base.
  const std::vector<std::pair<int64_t, int64_t>> shifts{{0, 0}, {8, 0}, {-12, 16}};
  int64_t left = 0, right = 0, top = 0, bottom = 0;
  for (const auto& [dx, dy] : shifts) {
    left = std::max(left, dx);
    right = std::max(right, -dx);
    top = std::max(top, dy);
    bottom = std::max(bottom, -dy);
  }
  const int64_t w = (source->width - left - right) & ~int64_t(1);
  const int64_t h = (source->height - top - bottom) & ~int64_t(1);
  const auto shots = zuntest::makeBracket(*source, left, top, w, h, evs, shifts);
  fs::create_directories(dir);
  for (size_t i = 0; i < shots.size(); ++i) {
    const fs::path file = dir / ("bracket_" + integer(int64_t(i + 1)) + ".dng");
    zuntest::writeShotDng(file, shots[i].raw, shots[i].exposureTime);
    printWritten(file, shots[i].raw,
                 fixed(evs[i], 0) + " EV, " + exact(shots[i].exposureTime) + " s, movida (" +
                     integer(shifts[i].first) + ", " + integer(shifts[i].second) + ")");
  }
  return 0;
}

Mat3 translation(double x, double y) {
  return Mat3::rows({1, 0, float(x), 0, 1, float(y), 0, 0, 1});
}

bool inside(const Mat3& m, double w, double h, double limitW, double limitH) {
  for (const auto& [u, v] :
       std::array<std::pair<double, double>, 4>{{{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}}}) {
    const double z = m[2][0] * u + m[2][1] * v + m[2][2];
    const double x = (m[0][0] * u + m[0][1] * v + m[0][2]) / z;
    const double y = (m[1][0] * u + m[1][1] * v + m[1][2]) / z;
    if (!(x >= 0 && y >= 0 && x <= limitW - 2 && y <= limitH - 2)) return false;
  }
  return true;
}

int makePano(const fs::path& src, const fs::path& dir, int64_t scale) {
  const auto decoded = decodeSource(src);
  std::shared_ptr<const RawImage> source = decoded;
  if (scale > 1) source = std::make_shared<RawImage>(zuntest::blockEnlarged(*decoded, scale));
  // All geometry in 2 x 2 blocks of the source.
  const double sbw = double(source->width / 2), sbh = double(source->height / 2);
  const double k = double(scale);
  const double margin = 4 * k, dropB = 5 * k, liftC = 4 * k;
  // The frames step by 65 % of their width (35 % overlap); the third one's tilt lifts its
  // right edge by about 1 % of its width, which the rows above must leave room for.
  int64_t fw = int64_t((sbw - 2 * margin) / 2.3);
  int64_t fh = 0;
  int64_t step = 0;
  double oy = 0;
  Mat3 toSourceC;
  for (;; fw -= std::max<int64_t>(1, fw / 100)) {
    oy = std::ceil(margin + liftC + 0.012 * double(fw));
    fh = int64_t(sbh - oy - dropB - margin);
    if (fw < 64 || fh < 64) throw std::runtime_error("el origen es demasiado chico");
    step = int64_t(std::lround(0.65 * double(fw)));
    const Mat3 perspective = Mat3::rows({1.02f, 0.01f, 0, -0.01f, 0.99f, 0,
                                         float(0.02 / double(fw)), float(-0.01 / double(fh)), 1});
    toSourceC = translation(margin + 2 * double(step), oy - liftC) * perspective;
    if (inside(toSourceC, double(fw), double(fh), sbw, sbh)) break;
  }
  const int64_t ox = int64_t(margin), y0 = int64_t(oy);
  std::vector<RawImage> frames;
  frames.push_back(zuntest::cropMosaic(*source, 2 * ox, 2 * y0, 2 * fw, 2 * fh));
  frames.push_back(
      zuntest::cropMosaic(*source, 2 * (ox + step), 2 * (y0 + int64_t(dropB)), 2 * fw, 2 * fh));
  frames.push_back(zuntest::panoramaWarp(*source, toSourceC, 2 * fw, 2 * fh));
  fs::create_directories(dir);
  const char* notes[] = {"recorte", "recorte más abajo", "en perspectiva"};
  for (size_t i = 0; i < frames.size(); ++i) {
    const fs::path file = dir / ("pano_" + integer(int64_t(i + 1)) + ".dng");
    zuntest::writeShotDng(file, frames[i], 0.01);
    printWritten(file, frames[i], notes[i]);
  }
  return 0;
}

struct Job {
  bool panorama = false;
  double maxMegapixels = 60;
  std::optional<fs::path> out;
  int runs = 1;
  std::vector<fs::path> files;
};

int runJob(const Job& job) {
  Fusion::Output result;
  double best = INFINITY;
  for (int run = 1; run <= job.runs; ++run) {
    if (job.runs > 1) std::printf("ejecución %d de %d\n", run, job.runs);
    const Clock::time_point start = Clock::now();
    Clock::time_point mark = start;
    std::string stage;
    const auto finishStage = [&] {
      if (stage.empty()) return;
      std::printf("%10s ms  %s\n", fixed(msSince(mark), 1).c_str(), stage.c_str());
      std::fflush(stdout);
      mark = Clock::now();
    };
    const Fusion::Progress progress = [&](const std::string& text) {
      finishStage();
      stage = text;
    };
    try {
      result = job.panorama ? Fusion::panorama(job.files, job.out, job.maxMegapixels, progress)
                            : Fusion::hdr(job.files, job.out, progress);
    } catch (...) {
      // The stage that failed, with the time it took to fail.
      finishStage();
      throw;
    }
    finishStage();
    const double total = msSince(start);
    best = std::min(best, total);
    std::printf("%10s ms  total · pico %s MiB · %d hilos\n", fixed(total, 1).c_str(),
                fixed(peakMiB(), 1).c_str(), Cpus::workers());
    if (run < job.runs && !job.out) fs::remove(result.url);
  }
  const RawMeta written = RawFile::readMeta(result.url);
  std::printf("%s\n", result.summary.c_str());
  std::string crop = "null";
  if (result.crop) {
    crop = "[";
    for (size_t i = 0; i < 4; ++i) crop += (i ? "," : "") + exact((*result.crop)[i]);
    crop += "]";
  }
  std::printf(
      "{\"url\":%s,\"evOffset\":%s,\"summary\":%s,\"crop\":%s,\"width\":%s,\"height\":%s,"
      "\"bestMs\":%s,\"peakMiB\":%s,\"threads\":%d}\n",
      jsonString(result.url.string()).c_str(), exact(result.evOffset).c_str(),
      jsonString(result.summary).c_str(), crop.c_str(), integer(written.width).c_str(),
      integer(written.height).c_str(), fixed(best, 1).c_str(), fixed(peakMiB(), 1).c_str(),
      Cpus::workers());
  return 0;
}

int run(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  if (mode == "make-bracket" || mode == "make-pano") {
    int64_t scale = 1;
    std::vector<fs::path> paths;
    for (int i = 2; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--scale" && mode == "make-pano" && i + 1 < argc) {
        if (!parseNumber(std::string(argv[++i]), scale) || scale < 1 || scale > 8) return usage();
      } else if (!arg.empty() && arg[0] == '-') {
        return usage();
      } else {
        paths.push_back(arg);
      }
    }
    if (paths.size() != 2) return usage();
    return mode == "make-bracket" ? makeBracket(paths[0], paths[1])
                                  : makePano(paths[0], paths[1], scale);
  }
  if (mode != "hdr" && mode != "pano") return usage();
  Job job;
  job.panorama = mode == "pano";
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--max-mp" && hasValue) {
      if (!parseNumber(std::string(argv[++i]), job.maxMegapixels) || !(job.maxMegapixels > 0)) {
        return usage();
      }
    } else if (arg == "-o" && hasValue) {
      job.out = fs::path(argv[++i]);
    } else if (arg == "--runs" && hasValue) {
      if (!parseNumber(std::string(argv[++i]), job.runs) || job.runs < 1) return usage();
    } else if (!arg.empty() && arg[0] == '-') {
      return usage();
    } else {
      job.files.push_back(arg);
    }
  }
  if (job.files.empty()) return usage();
  return runJob(job);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const Fusion::Failure& e) {
    std::fprintf(stderr, "%s\n", e.message().c_str());
  } catch (const DNGWriter::Error& e) {
    std::fprintf(stderr, "%s\n", e.message().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", ErrorText::describe(e).c_str());
  }
  return 1;
}
