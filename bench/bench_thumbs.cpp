// bench_thumbs [--threads N] [--max-pixel P] FOLDER
//
// The grid's thumbnails of a folder through the thumbnail loader. Lists the folder's photo
// files (the camera raw and rendered extensions, not recursively), reads every file's
// metadata record (timed and printed on its own line), then asks a fresh loader for the grid
// thumbnail of every photo at P pixels (360 by default): once on one thread, then on N
// threads (by default as many as the processors the process may run on), each time on a fresh
// loader so every photo is decoded. Each run has two passes, as the grid sees them: "first", what a
// cell shows at once (a HEIF's thumbnail item when it is smaller than P, else the image), and
// "images", the images themselves (decoded now for the photos that had a stand-in, from memory for
// the others). Each pass prints the photos, threads, thumbnails made, thumbnails per second, the
// process's processor time per photo, its peak resident memory so far and a checksum of the
// thumbnails (sizes and first rows), which must be the same for both runs. Nothing is
// written.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "catalog/CatalogImage.h"
#include "catalog/ThumbnailLoader.h"
#include "raw/RawFile.h"
#include "support/Cpus.h"
#include "support/Fnv1a.h"

namespace fs = std::filesystem;
using namespace ZunCore;

namespace {

bool isPhoto(const fs::path& p) {
  const std::string ext = RawFile::lowerExtension(p);
  return RawFile::extensions.count(ext) || RawFile::renderedExtensions.count(ext);
}

// One thumbnail's contribution: its size and its first row. Summed, so the order in which
// threads finish does not matter.
uint64_t digest(const Bitmap& b) {
  const uint64_t size = uint64_t(b.width) << 32 | uint64_t(b.height);
  return Fnv1a::bytes(b.row(0), size_t(b.width) * 4, Fnv1a::bytes(&size, sizeof size));
}

double peakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;  // kilobytes on Linux
}

// The process's processor time so far, user and system: on a machine shared with other work
// the rate depends on how many cores the others leave, the time per thumbnail much less.
double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto s = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

// One pass over every photo on `threads` threads: `get` makes a photo's bitmap.
template <typename Get>
void pass(const char* what, const std::vector<CatalogImage>& photos, int threads, Get get) {
  std::atomic<size_t> next{0};
  std::atomic<size_t> made{0};
  std::atomic<uint64_t> checksum{0};
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = cpuSeconds();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      size_t mine = 0;
      uint64_t sum = 0;
      for (size_t i; (i = next++) < photos.size();) {
        if (const auto image = get(photos[i])) {
          ++mine;
          sum += digest(*image);
        }
      }
      made += mine;
      checksum += sum;
    });
  }
  for (auto& th : pool) th.join();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpuSeconds() - cpuStart;
  std::printf(
      "photos %zu, threads %2d, %-6s: %zu thumbnails in %7.3f s: %8.0f thumbnails/s, "
      "cpu %6.2f ms a photo, peak memory %6.0f MiB, checksum %016llx\n",
      photos.size(), threads, what, made.load(), s, photos.size() / s, cpu * 1000 / photos.size(),
      peakMiB(), static_cast<unsigned long long>(checksum.load()));
}

// What a grid shows: first what can be had at once (a HEIF's thumbnail item standing in for
// its image, else the image), then the images behind the stand-ins, on the same loader.
void run(const std::vector<CatalogImage>& photos, int threads, int maxPixel) {
  ThumbnailLoader loader;
  const ThumbnailLoader::Kind kind = ThumbnailLoader::Kind::grid(maxPixel);
  pass("first", photos, threads, [&](const CatalogImage& photo) {
    if (auto standIn = loader.standIn(photo, kind)) return standIn;
    return loader.load(photo, kind);
  });
  pass("images", photos, threads,
       [&](const CatalogImage& photo) { return loader.load(photo, kind); });
}

int usage() {
  std::fprintf(stderr, "uso: bench_thumbs [--threads N] [--max-pixel P] CARPETA\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = Cpus::usable();
  int maxPixel = 360;
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--threads" && i + 1 < argc)
      threads = std::max(1, std::atoi(argv[++i]));
    else if (a == "--max-pixel" && i + 1 < argc)
      maxPixel = std::max(1, std::atoi(argv[++i]));
    else if (a.starts_with("--") || !folder.empty())
      return usage();
    else
      folder = a;
  }
  if (folder.empty()) return usage();

  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec) && isPhoto(it->path())) files.push_back(it->path());
  }
  if (ec) {
    std::fprintf(stderr, "bench_thumbs: %s: %s\n", folder.c_str(), ec.message().c_str());
    return 1;
  }
  std::sort(files.begin(), files.end());

  // The records the session's catalog would hold; files the reader refuses are no photos.
  std::vector<CatalogImage> photos;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& f : files) {
    try {
      CatalogImage image;
      image.meta = RawFile::readMeta(f);
      image.path = fs::absolute(f).string();
      image.name = f.filename().string();
      photos.push_back(std::move(image));
    } catch (const std::exception&) {
    }
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "files %zu, photos %zu, metadata in %.3f s (one thread, not counted below); "
      "grid thumbnails at %d pixels\n",
      files.size(), photos.size(), s, maxPixel);
  if (photos.empty()) return 0;

  run(photos, 1, maxPixel);
  if (threads > 1) run(photos, threads, maxPixel);
  return 0;
}
