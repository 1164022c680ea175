// bench_image_tools masks IMAGE
//
// The texture masks of develop's layers on one photo: the skin mask, the people and the
// subject found by the application's segmenter. IMAGE is a rendered file (JPEG, PNG, TIFF,
// HEIC), drawn at the develop screen's mask-preview size, or a camera RAW, rendered at that
// size with default settings as the develop screen does. The subject and the skin mask's own
// work run three times and the fastest is printed; people are found once, as the segmenter
// keeps the last picture's people (the develop screen asks twice when it opens a photo).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_image_tools.h"
#include "masks/BrushMask.h"
#include "masks/Masks.h"
#include "masks/Skin.h"
#include "raw/ImageDecode.h"
#include "raw/RawDecoder.h"
#include "render/RenderEngine.h"
#include "render/device/Device.h"
#include "support/InputFile.h"

using namespace ZunCore;

namespace {

constexpr int kPreviewSide = 1620;  // the develop screen's mask preview
constexpr int kRuns = 3;

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

template <typename F>
double fastest(F&& work) {
  double best = 1e300;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, msSince(start));
  }
  return best;
}

std::optional<Bitmap> previewOf(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  if (ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".tif" || ext == ".tiff" ||
      ext == ".heic") {
    const std::vector<uint8_t> bytes = InputFile::read(file, ImageDecode::kMaxFileBytes);
    return ImageDecode::cgImage(bytes, kPreviewSide, 1);
  }
  auto raw = RawDecoder::decode(file);
  if (!raw) return std::nullopt;
  RenderEngine& engine = RenderEngine::shared();
  auto loaded = engine.load(raw);
  const auto [w, h] = RenderEngine::orientedSize(*loaded);
  const double s = std::min(double(kPreviewSide) / double(std::max(w, h)), 1.0);
  const int64_t outW = std::max<int64_t>(16, int64_t(s * double(w)));
  const int64_t outH = std::max<int64_t>(16, int64_t(s * double(h)));
  const auto image = engine.render(*loaded, Edit(), outW, outH, std::nullopt, false);
  if (!image) return std::nullopt;
  Bitmap b = Bitmap::rgba8(int(outW), int(outH));
  b.pixels = RenderEngine::bytes(*image);
  return b;
}

double coverage(const MaskRaster& m) {
  double sum = 0;
  for (uint8_t b : m.bytes) sum += b;
  return m.bytes.empty() ? 0 : sum / 255.0 / double(m.bytes.size());
}

}  // namespace

int runMasks(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_image_tools masks IMAGE\n");
    return 2;
  }
  const std::filesystem::path file = argv[1];
  std::optional<Bitmap> preview;
  const auto decodeStart = std::chrono::steady_clock::now();
  try {
    preview = previewOf(file);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", file.c_str(), e.what());
    return 1;
  }
  if (!preview) {
    std::fprintf(stderr, "%s: no se pudo leer la imagen\n", file.c_str());
    return 1;
  }
  std::printf("preview: %d x %d in %.1f ms\n", preview->width, preview->height,
              msSince(decodeStart));
  const Segmenter& segmenter = *Segmenter::standard();

  std::vector<MaskRaster> people;
  const auto personsStart = std::chrono::steady_clock::now();
  people = Masks::persons(*preview, Masks::kSegmentSide, segmenter);
  const double personsMs = msSince(personsStart);
  const auto all = Masks::unionOf(people);
  std::printf("persons: %zu found, union %lld x %lld coverage %.3f, %.1f ms\n", people.size(),
              all ? (long long)all->width : 0LL, all ? (long long)all->height : 0LL,
              all ? coverage(*all) : 0.0, personsMs);

  std::optional<MaskRaster> subject;
  const double subjectMs =
      fastest([&] { subject = Masks::subject(*preview, Masks::kSegmentSide, segmenter); });
  std::printf("subject: %s %lld x %lld coverage %.3f, %.1f ms\n", subject ? "found" : "none",
              subject ? (long long)subject->width : 0LL, subject ? (long long)subject->height : 0LL,
              subject ? coverage(*subject) : 0.0, subjectMs);

  // The people found above (a cache hit), so the skin mask's own work is timed.
  std::optional<MaskRaster> skin;
  const double skinMs = fastest([&] { skin = Skin::mask(*preview, Masks::kSkinSide, segmenter); });
  uint64_t sum = 0;
  if (skin) {
    for (uint8_t b : skin->bytes) sum += b;
  }
  std::printf("skin: %lld x %lld coverage %.3f sum %llu, %.1f ms (with people found %.1f ms)\n",
              skin ? (long long)skin->width : 0LL, skin ? (long long)skin->height : 0LL,
              skin ? coverage(*skin) : 0.0, (unsigned long long)sum, skinMs, skinMs + personsMs);
  std::printf("persons + subject: %.1f ms; %d threads\n", personsMs + subjectMs,
              Compute::dispatchThreads());

  // A brush stroke painted move by move at the develop screen's mask size: the first and the
  // last ten of 400 moves cost the same when each move stamps only its own dabs.
  const MaskRaster shape = BrushMask::rasterize({}, preview->width, preview->height, 1024);
  std::vector<float> live(size_t(shape.width * shape.height), 0.0f);
  Stroke stroke;
  BrushMask::Painter painter(stroke, shape.width, shape.height);
  std::vector<double> moveMs;
  for (int k = 0; k < 400; ++k) {
    const double t = double(k) / 399;
    const std::vector<double> point{0.05 + 0.9 * t, 0.5 + 0.3 * std::sin(t * 12)};
    const auto start = std::chrono::steady_clock::now();
    painter.add(point, live);
    moveMs.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  const auto tenAt = [&](size_t from) {
    double sum = 0;
    for (size_t i = from; i < from + 10; ++i) sum += moveMs[i];
    return sum / 10;
  };
  double painted = 0;
  for (float v : live) painted += v;
  std::printf("brush: %lld x %lld, 400 moves, first ten %.3f ms, last ten %.3f ms each, sum %.1f\n",
              (long long)shape.width, (long long)shape.height, tenAt(1), tenAt(390), painted);
  return 0;
}
