// bench_image_tools upright IMAGE [--full] [-o OUT.png]
//
// Automatic upright on one picture: a rendered file (JPEG, PNG, TIFF, HEIF) decoded whole, or
// a camera file's largest embedded JPEG, as the loupe gets it. Prints what was found
// ("verticals V horizontals H tilt A B", then one guide per line in 0…1 of the picture) and the
// time of detection at a long side of 1024 pixels (the picture already decoded). With -o the
// picture is written with its guides drawn in red, to look at.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "bench_image_tools.h"
#include "catalog/CatalogImage.h"
#include "catalog/ThumbnailLoader.h"
#include "raw/RawFile.h"
#include "render/AutoUpright.h"
#include "render/device/Device.h"

using namespace ZunCore;

namespace {

constexpr int kMaxSide = 1024;
constexpr int kRuns = 30;

int uprightUsage() {
  std::fprintf(stderr, "uso: bench_image_tools upright IMAGEN [--full] [-o SALIDA.png]\n");
  return 2;
}

// A straight red stroke three pixels wide between two points in 0…1 of the picture.
void drawGuide(Bitmap& image, const std::vector<double>& g) {
  const double x0 = g[0] * image.width, y0 = g[1] * image.height;
  const double x1 = g[2] * image.width, y1 = g[3] * image.height;
  const int steps = int(std::ceil(std::max(std::abs(x1 - x0), std::abs(y1 - y0)))) + 1;
  for (int i = 0; i <= steps; ++i) {
    const double t = double(i) / steps;
    const int cx = int(std::lround(x0 + (x1 - x0) * t)), cy = int(std::lround(y0 + (y1 - y0) * t));
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const int x = cx + dx, y = cy + dy;
        if (x < 0 || y < 0 || x >= image.width || y >= image.height) continue;
        uint8_t* p = image.row(y) + 4 * size_t(x);
        p[0] = 255;
        p[1] = 0;
        p[2] = 0;
      }
    }
  }
}

uint32_t crc32Of(const uint8_t* p, size_t n, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void putBE32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

void putChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  putBE32(out, uint32_t(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  putBE32(out, crc32Of(&out[start], out.size() - start));
}

// An RGB PNG whose zlib stream holds stored (uncompressed) blocks: big, but it needs no
// library beyond what the benchmark links, and it is only for looking at.
std::vector<uint8_t> storedPNG(const Bitmap& image) {
  std::vector<uint8_t> raw;
  for (int y = 0; y < image.height; ++y) {
    raw.push_back(0);  // no filter
    const uint8_t* row = image.row(y);
    for (int x = 0; x < image.width; ++x) raw.insert(raw.end(), row + 4 * x, row + 4 * x + 3);
  }
  std::vector<uint8_t> z = {0x78, 0x01};
  for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    z.push_back(at + n == raw.size() ? 1 : 0);
    z.push_back(uint8_t(n));
    z.push_back(uint8_t(n >> 8));
    z.push_back(uint8_t(~n));
    z.push_back(uint8_t(~n >> 8));
    z.insert(z.end(), raw.begin() + long(at), raw.begin() + long(at + n));
    if (n == 0) break;
  }
  uint32_t a = 1, b = 0;
  for (uint8_t v : raw) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  putBE32(z, (b << 16) | a);
  std::vector<uint8_t> header;
  putBE32(header, uint32_t(image.width));
  putBE32(header, uint32_t(image.height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  putChunk(png, "IHDR", header);
  putChunk(png, "IDAT", z);
  putChunk(png, "IEND", {});
  return png;
}

bool writeWithGuides(Bitmap image, const AutoUpright::Result& result, const std::string& out) {
  for (const auto& g : result.lines) drawGuide(image, g);
  const std::vector<uint8_t> png = storedPNG(image);
  std::ofstream file(out, std::ios::binary);
  file.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  return bool(file);
}

}  // namespace

int runUpright(int argc, char** argv) {
  std::string path, out;
  bool full = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--full") {
      full = true;
    } else if (a == "-o" && i + 1 < argc) {
      out = argv[++i];
    } else if (a.starts_with("-") || !path.empty()) {
      return uprightUsage();
    } else {
      path = a;
    }
  }
  if (path.empty()) return uprightUsage();

  CatalogImage photo;
  photo.path = path;
  try {
    photo.meta = RawFile::readMeta(path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
    return 1;
  }
  ThumbnailLoader loader;
  const ThumbnailLoader::Image image = loader.load(photo, ThumbnailLoader::Kind::full());
  if (!image) {
    std::fprintf(stderr, "%s: no se pudo decodificar\n", path.c_str());
    return 1;
  }

  using Clock = std::chrono::steady_clock;
  AutoUpright::Result result;
  std::vector<double> times;
  for (int run = 0; run <= kRuns; ++run) {
    const Clock::time_point start = Clock::now();
    result = AutoUpright::detect(*image, full, kMaxSide);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (run > 0) times.push_back(ms);  // the first warms the caches and OpenCV's dispatch
  }
  std::sort(times.begin(), times.end());

  std::printf("%s: %d × %d\n", path.c_str(), image->width, image->height);
  std::printf("verticals %d horizontals %d tilt", result.verticals, result.horizontals);
  for (double t : result.tilt) std::printf(" %.1f", t);
  std::printf("\n");
  for (const auto& g : result.lines)
    std::printf("guide %.4f %.4f %.4f %.4f\n", g[0], g[1], g[2], g[3]);
  std::printf("detect at %d%s: median %.2f ms, fastest %.2f ms (%d runs); %d threads\n", kMaxSide,
              full ? ", full" : "", times[times.size() / 2], times.front(), kRuns,
              Compute::dispatchThreads());
  if (!out.empty() && !writeWithGuides(*image, result, out)) {
    std::fprintf(stderr, "%s: no se pudo escribir\n", out.c_str());
    return 1;
  }
  return 0;
}
