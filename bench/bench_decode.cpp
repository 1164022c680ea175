// bench_decode [--summary] FILE...
//
// Decodes each file into its sensor mosaic and prints the time per file, split into the
// decoder library's unpacking, the copy into the mosaic record and hot-pixel cleaning. With
// --summary it prints one JSON line per file instead: the mosaic's geometry, levels, white
// balance, pattern, turn and model, and "fnv1a64", the FNV-1a 64-bit hash of the whole
// frame's samples as little-endian 16-bit values in row order, to compare with the samples
// another tool (LibRaw's unprocessed_raw) writes for the same frame.

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "raw/RawDecoder.h"
#include "support/Cpus.h"
#include "support/Fnv1a.h"

using namespace ZunCore;

int main(int argc, char** argv) {
  bool summary = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--summary")
      summary = true;
    else if (a.starts_with("--")) {
      std::cerr << "uso: bench_decode [--summary] ARCHIVO...\n";
      return 2;
    } else
      files.push_back(a);
  }
  if (files.empty()) {
    std::cerr << "uso: bench_decode [--summary] ARCHIVO...\n";
    return 2;
  }
  int failures = 0;
  for (const auto& f : files) {
    RawDecoder::Timing t;
    const auto start = std::chrono::steady_clock::now();
    std::shared_ptr<RawImage> image;
    try {
      image = RawDecoder::decode(f, &t);
    } catch (const RawDecodeError& e) {
      ++failures;
      if (summary)
        std::cout << nlohmann::json{{"path", f}, {"error", e.text()}}.dump() << '\n';
      else
        std::printf("%s: %s\n", f.c_str(), e.text().c_str());
      continue;
    }
    const double total =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016" PRIx64, Fnv1a::samples16(image->data));
    if (summary) {
      nlohmann::json j = {{"path", f},
                          {"rawWidth", image->rawWidth},
                          {"rawHeight", image->rawHeight},
                          {"left", image->left},
                          {"top", image->top},
                          {"width", image->width},
                          {"height", image->height},
                          {"black", image->black},
                          {"white", image->white},
                          {"camMul", image->camMul},
                          {"cfa", image->cfa},
                          {"flip", image->flip},
                          {"model", image->model},
                          {"fnv1a64", hash}};
      std::cout << j.dump() << '\n';
    } else {
      std::printf(
          "%s: %lldx%lld  total %.1f ms = unpack %.1f + copy %.1f + hot pixels %.1f ms  "
          "threads %d\n",
          f.c_str(), static_cast<long long>(image->rawWidth),
          static_cast<long long>(image->rawHeight), total * 1e3, t.unpack * 1e3, t.copy * 1e3,
          t.hotPixels * 1e3, Cpus::workers());
    }
  }
  return failures ? 1 : 0;
}
