// Micro benchmarks of the camera-file readers and the thumbnail decode on the shared
// sample files. Each prints the record it read (size and preview location) as counters.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "raw/ImageDecode.h"
#include "raw/RawFile.h"

using namespace ZunCore;

namespace {

std::filesystem::path fixture(const char* name) {
  return std::filesystem::path(ZUN_FIXTURES_DIR) / name;
}

void readMeta(benchmark::State& state, const char* name) {
  const auto path = fixture(name);
  RawMeta m;
  for (auto _ : state) {
    m = RawFile::readMeta(path);
    benchmark::DoNotOptimize(m);
  }
  state.counters["width"] = double(m.width);
  state.counters["height"] = double(m.height);
  state.counters["previewOffset"] = m.preview ? double(m.preview->offset) : -1;
}

void thumbnail(benchmark::State& state, const char* name) {
  const auto path = fixture(name);
  const RawMeta m = RawFile::readMeta(path);
  const auto bytes = RawFile::jpegData(path, *m.preview);
  std::optional<Bitmap> image;
  for (auto _ : state) {
    image = ImageDecode::cgImage(bytes, int(state.range(0)), m.orientation);
    benchmark::DoNotOptimize(image);
  }
  state.counters["outWidth"] = image ? image->width : 0;
  state.counters["outHeight"] = image ? image->height : 0;
  state.counters["jpegBytes"] = double(bytes.size());
}

}  // namespace

BENCHMARK_CAPTURE(readMeta, cr2, "raw/canon-eos-30d_IMG_5952.CR2");
BENCHMARK_CAPTURE(readMeta, cr3, "raw-stripped/exiv2_canon-eos-r6_pruned.CR3");
BENCHMARK_CAPTURE(readMeta, dng, "raw/canon-eos-6d_acr-lossy-linear.dng");
BENCHMARK_CAPTURE(readMeta, jpeg, "jpeg/canon-powershot-sx60hs_hdr_NO.jpg");
BENCHMARK_CAPTURE(readMeta, heic, "heif/iphone-xr_IMG_3578.heic");
BENCHMARK_CAPTURE(thumbnail, cr2Preview, "raw/canon-eos-30d_IMG_5952.CR2")->Arg(160)->Arg(512)->Arg(1024);
BENCHMARK_CAPTURE(thumbnail, cr3Preview, "raw-stripped/exiv2_canon-eos-r6_pruned.CR3")->Arg(512);

BENCHMARK_MAIN();
