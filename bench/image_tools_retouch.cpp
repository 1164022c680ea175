// bench_image_tools retouch FILE --spot U,V,R… [--zigzag N,R] [--blot] [--no-fill]
//                             [--max PIXELS] [-o OUT.jpg]
//
// Erased spots from decode to JPEG: the mosaic prepared with the spots (patches cached in
// .zunvera/retouch beside FILE, so a second run reads them back), then the default settings'
// export render. --blot first paints a white disc of each spot's radius into the mosaic, so the
// JPEG shows whether the fill removed it; --no-fill skips the preparation, the plain export to
// compare with. --zigzag adds one stroke of N points going back and forth across the whole
// frame at brush radius R, the worst stroke for the weighing of a spot. Without --spot or
// --zigzag, five spots spread over the frame.
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench_image_tools.h"
#include "edit/Edit.h"
#include "raw/ImageEncode.h"
#include "raw/RawDecoder.h"
#include "render/RenderEngine.h"
#include "render/device/Device.h"
#include "retouch/RawPrep.h"
#include "retouch/Retouch.h"

using namespace ZunCore;

namespace {

using Clock = std::chrono::steady_clock;

// Wall-clock milliseconds, so time spent waiting for disk or for other threads counts as well.
double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Linux gives ru_maxrss in kilobytes, so dividing by 1024 yields MiB. It is the high-water mark of
// the whole process and does not fall when memory is released.
double peakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

// The whole text has to be one finite number: "0.5x", the empty text, "inf" and "nan" all fail.
// from_chars ignores the locale, so the decimal mark is a point everywhere. A failing call may
// still have changed out ("0.5x" leaves 0.5 there), so callers look at out only after true.
bool parseNumber(std::string_view text, double& out) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(out);
}

// "U,V,R" with further triples after more commas.
bool parseSpots(std::string_view text, std::vector<std::array<double, 3>>& out) {
  std::vector<double> values;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    double v = 0;
    if (!parseNumber(text.substr(0, comma), v)) return false;
    values.push_back(v);
    // Without a further comma the rest becomes empty and the loop ends. A comma at the very end
    // does the same, so "0.5,0.5,0.01," reads as one triple, while an empty value between two
    // commas fails in parseNumber.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  // The count is checked before anything is appended, so a failing text leaves out as it was. Six
  // values add two spots, and a repeated --spot adds to those already read.
  if (values.empty() || values.size() % 3 != 0) return false;
  for (size_t i = 0; i < values.size(); i += 3)
    out.push_back({values[i], values[i + 1], values[i + 2]});
  return true;
}

// The same identity for the same place in the list on every run, so the cache is found again;
// a blotted mosaic gets identities of its own, its patches filling a different picture.
UUID idFor(size_t index, bool blot) {
  UUID id;
  // These two bytes carry the version (4) and variant bits of a standard random UUID, though
  // nothing here is random.
  id.bytes[6] = 0x40;
  id.bytes[8] = 0x80;
  id.bytes[9] = blot ? 0xB1 : 0x00;
  // The index goes in high byte first: 258 is stored as 1, 2. Two bytes keep identities distinct
  // for up to 65536 entries.
  id.bytes[14] = uint8_t(index >> 8);
  id.bytes[15] = uint8_t(index);
  return id;
}

const char* methodName(const Retouch::SpotReport& s) {
  // Checked before the cached flag, so a spot without a method is reported as skipped even if that
  // flag is set.
  if (s.method == Retouch::Method::none) return "omitido";
  const bool model = s.method == Retouch::Method::model;
  if (s.cached) return model ? "caché (modelo)" : "caché (clásico)";
  return model ? "modelo" : "clásico";
}

// Overwrites the samples within the spot's radius with the white level. The centre is a fraction
// of the active width and height, the radius a fraction of the longer side. On 6000 x 4000 active
// pixels, the spot 0.5, 0.5, 0.01 has its centre at 3000, 2000 and a radius of 60, so the columns
// visited are 2940 to 3060.
void blot(RawImage& raw, const std::array<double, 3>& spot) {
  const double longer = double(std::max(raw.width, raw.height));
  const double r = std::clamp(spot[2], 0.0, 1.0) * longer;
  const double cx = spot[0] * double(raw.width), cy = spot[1] * double(raw.height);
  const int64_t y0 = std::max<int64_t>(0, int64_t(std::floor(cy - r)));
  // The end is exclusive, hence the added one; clipping to the active area keeps a disc at the
  // edge from spilling into the margins.
  const int64_t y1 = std::min<int64_t>(raw.height, int64_t(std::ceil(cy + r)) + 1);
  const int64_t x0 = std::max<int64_t>(0, int64_t(std::floor(cx - r)));
  const int64_t x1 = std::min<int64_t>(raw.width, int64_t(std::ceil(cx + r)) + 1);
  const auto white = uint16_t(std::clamp(raw.white, 0.0f, 65535.0f));
  for (int64_t y = y0; y < y1; ++y) {
    for (int64_t x = x0; x < x1; ++x) {
      // Distances are taken from the middle of each pixel, hence the half.
      if (std::hypot(double(x) + 0.5 - cx, double(y) + 0.5 - cy) > r) continue;
      // The data holds full sensor rows, margins included, so the active area's top and left
      // offsets are added and rows are rawWidth apart.
      raw.data[size_t((raw.top + y) * raw.rawWidth + raw.left + x)] = white;
    }
  }
}

}  // namespace

// Returns 2 for bad arguments, 1 when decoding, preparing, rendering or writing fails, and 0
// otherwise. Arguments are read from index 1.
int runRetouch(int argc, char** argv) {
  std::string file, out;
  std::vector<std::array<double, 3>> spots;
  std::vector<std::array<double, 2>> zigzag;  // points, radius
  bool withBlot = false, fill = true;
  double maxPixel = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--spot" && i + 1 < argc) {
      if (!parseSpots(argv[++i], spots)) {
        std::fprintf(stderr, "retouch: --spot takes U,V,R triples: %s\n", argv[i]);
        return 2;
      }
    } else if (arg == "--zigzag" && i + 1 < argc) {
      const std::string_view text = argv[++i];
      const size_t comma = text.find(',');
      double points = 0, radius = 0;
      if (comma == std::string_view::npos || !parseNumber(text.substr(0, comma), points) ||
          !parseNumber(text.substr(comma + 1), radius) || points < 1 || points > 1e6) {
        std::fprintf(stderr, "retouch: --zigzag takes N,R\n");
        return 2;
      }
      // At least one point is left after rounding down, since values below 1 were refused above.
      zigzag.push_back({std::floor(points), radius});
    } else if (arg == "--blot") {
      withBlot = true;
    } else if (arg == "--no-fill") {
      fill = false;
    } else if (arg == "--max" && i + 1 < argc) {
      if (!parseNumber(argv[++i], maxPixel) || maxPixel < 0) {
        std::fprintf(stderr, "retouch: --max takes a size in pixels\n");
        return 2;
      }
    } else if (arg == "-o" && i + 1 < argc) {
      out = argv[++i];
    } else if (file.empty() && !arg.starts_with("-")) {
      file = std::string(arg);
    } else {
      // A second file name ends here, and so does an option that lacks its value, such as a final
      // --spot.
      std::fprintf(stderr, "retouch: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (file.empty()) {
    std::fprintf(stderr,
                 "usage: bench_image_tools retouch FILE --spot U,V,R… [--zigzag N,R] [--blot] "
                 "[--no-fill] [--max PIXELS] [-o OUT.jpg]\n");
    return 2;
  }
  if (spots.empty() && zigzag.empty()) {
    spots = {{0.25, 0.3, 0.01},
             {0.7, 0.25, 0.015},
             {0.5, 0.5, 0.01},
             {0.3, 0.72, 0.02},
             {0.78, 0.7, 0.012}};
  }
  // Only the stem is kept, so "photos/a.dng" gives "a-retouch.jpg" in the current directory, not
  // beside the input.
  if (out.empty()) out = std::filesystem::path(file).stem().string() + "-retouch.jpg";

  const Clock::time_point start = Clock::now();
  std::shared_ptr<RawImage> raw;
  try {
    raw = RawDecoder::decode(file);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "no se pudo decodificar %s: %s\n", file.c_str(), e.what());
    return 1;
  }
  if (!raw) return 1;
  const double decodeMs = msSince(start);
  std::printf("%s: %lldx%lld active, %s\n", file.c_str(), (long long)raw->width,
              (long long)raw->height, raw->model.c_str());
  if (withBlot) {
    // The discs go into a separate RawImage that then replaces the decoded one, so both the fill
    // and the plain export start from the blotted mosaic. Zigzag strokes get no disc.
    auto blotted = std::make_shared<RawImage>(*raw);
    for (const auto& s : spots) blot(*blotted, s);
    raw = std::move(blotted);
  }

  Edit edit;
  for (size_t i = 0; i < spots.size(); ++i) {
    RetouchSpot spot({{spots[i][0], spots[i][1]}}, spots[i][2]);
    spot.id = idFor(i, withBlot);
    edit.retouch.push_back(std::move(spot));
  }
  for (size_t k = 0; k < zigzag.size(); ++k) {
    const auto n = size_t(zigzag[k][0]);
    std::vector<std::vector<double>> points;
    for (size_t i = 0; i < n; ++i) {
      // Even points lie near the left edge and odd ones near the right, while y moves down evenly.
      // Four points give (0.05, 0.05), (0.95, 0.275), (0.05, 0.5) and (0.95, 0.725).
      points.push_back({i % 2 == 0 ? 0.05 : 0.95, 0.05 + 0.9 * double(i) / double(n)});
    }
    RetouchSpot spot(std::move(points), zigzag[k][1]);
    // Numbering continues after the spots, so a stroke never shares an identity with one of them.
    spot.id = idFor(spots.size() + k, withBlot);
    edit.retouch.push_back(std::move(spot));
  }

  std::shared_ptr<RawImage> prepared = raw;
  double prepMs = 0;
  if (fill) {
    RawPrep::Report report;
    const Clock::time_point t = Clock::now();
    prepared = RawPrep::prepare(raw, edit, 100, std::filesystem::absolute(file), {}, &report);
    prepMs = msSince(t);
    if (!prepared) return 1;
    int hits = 0;
    for (size_t i = 0; i < report.spots.size(); ++i) {
      const auto& s = report.spots[i];
      std::printf("spot %zu: patch %zu bytes, %.1f ms, %s\n", i + 1, s.bytes, s.seconds * 1000,
                  methodName(s));
      if (s.cached) ++hits;
    }
    // A message here does not stop the run; the export goes on with the mosaic that was prepared.
    const std::string why = Retouch::lastError();
    if (!why.empty()) std::printf("lastError: %s\n", why.c_str());
    std::printf("preparation: %.1f ms, cache hits %d of %zu\n", prepMs, hits, report.spots.size());
  }

  RenderEngine& engine = RenderEngine::shared();
  Clock::time_point t = Clock::now();
  auto loaded = engine.load(prepared);
  // The mosaic the engine holds is the only one kept from here on.
  prepared.reset();
  // With --no-fill both pointers share one image, so resetting prepared alone would not let it go.
  raw.reset();
  const double loadMs = msSince(t);
  t = Clock::now();
  // The settings are default ones rather than edit, because the spots are already filled in the
  // mosaic itself.
  const auto picture = engine.renderForExport(*loaded, Edit{}, int64_t(maxPixel));
  const double renderMs = msSince(t);
  if (!picture) {
    std::fprintf(stderr, "no se pudo revelar %s\n", file.c_str());
    return 1;
  }
  t = Clock::now();
  // The encoder is given a view of picture's bytes, four per pixel with no padding between rows.
  // The channel order follows the picture's own, otherwise red and blue would be swapped.
  const std::vector<uint8_t> jpeg = ImageEncode::jpeg(
      {picture->bytes.data(), picture->width, picture->height, size_t(picture->width) * 4,
       picture->order == RenderEngine::Image::Order::bgrx ? ImageEncode::Order::bgrx
                                                          : ImageEncode::Order::rgbx,
       picture->bytes.size()},
      92);
  std::ofstream stream(out, std::ios::binary);
  stream.write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
  if (jpeg.empty() || !stream) {
    std::fprintf(stderr, "no se pudo escribir %s\n", out.c_str());
    return 1;
  }
  const double jpegMs = msSince(t);
  std::printf(
      "decode %.1f ms, load %.1f ms, export %.1f ms, jpeg %.1f ms: %s %lldx%lld, %zu bytes\n",
      decodeMs, loadMs, renderMs, jpegMs, out.c_str(), (long long)picture->width,
      (long long)picture->height, jpeg.size());
  // The total runs from before decoding and includes blotting and printing, so it can exceed the
  // sum of the stages.
  std::printf("total %.1f ms (preparation %.1f), peak memory %.0f MiB; %d threads\n",
              msSince(start), prepMs, peakMiB(), Compute::dispatchThreads());
  return 0;
}
