// bench_meta [--json] [--threads N] [--min-time S] PATH...
//
// Reads every photo file's metadata record, then the grid thumbnail path: cut out the
// largest embedded JPEG and decode it upright at no more than 512 pixels. Prints files per
// second for (a) metadata only and (b) metadata plus thumbnail, and, beside (b), TurboJPEG's
// own scaled decode of the same JPEG bytes at the same DCT scale, so the overhead of our
// path can be read off directly. With --json it prints one line per file instead: the record
// in its stored JSON form, or the error's text form.

#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "raw/ImageDecode.h"
#include "raw/RawFile.h"
#include "support/Fnv1a.h"

namespace fs = std::filesystem;
using namespace ZunCore;

namespace {

constexpr int kThumbPixels = 512;

bool isPhoto(const fs::path& p) {
  const std::string ext = RawFile::lowerExtension(p);
  return RawFile::extensions.count(ext) || RawFile::renderedExtensions.count(ext);
}

std::vector<fs::path> collect(const std::vector<std::string>& args) {
  std::vector<fs::path> files;
  for (const auto& a : args) {
    std::error_code ec;
    if (fs::is_directory(a, ec)) {
      for (auto it = fs::recursive_directory_iterator(a, ec);
           it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->is_regular_file(ec) && isPhoto(it->path())) files.push_back(it->path());
      }
    } else {
      files.push_back(a);  // named explicitly: read whatever it is
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::optional<JPEGLocation> largest(const RawMeta& m) {
  std::optional<JPEGLocation> best;
  for (const auto& l : {m.thumb, m.preview, m.full}) {
    if (!l) continue;
    if (!best || l->width * l->height > best->width * best->height ||
        (l->width * l->height == best->width * best->height && l->size > best->size)) {
      best = l;
    }
  }
  return best;
}

struct Result {
  size_t files = 0;
  double seconds = 0;
  uint64_t checksum = Fnv1a::kOffsetBasis;
};

// Runs `work` over every file, on `threads` threads, again and again until minTime passed.
template <typename Work>
Result timed(const std::vector<fs::path>& files, int threads, double minTime, Work work) {
  Result r;
  const auto start = std::chrono::steady_clock::now();
  do {
    std::atomic<size_t> next{0};
    std::vector<uint64_t> sums(threads, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        for (size_t i; (i = next++) < files.size();) sums[t] += work(files[i]);
      });
    }
    for (auto& th : pool) th.join();
    for (uint64_t s : sums) r.checksum = Fnv1a::bytes(&s, sizeof s, r.checksum);
    r.files += files.size();
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (r.seconds < minTime);
  return r;
}

uint64_t metaOnly(const fs::path& f) {
  try {
    const RawMeta m = RawFile::readMeta(f);
    return uint64_t(m.width * 31 + m.height) ^ uint64_t(m.preview ? m.preview->offset : 0);
  } catch (const std::exception&) {
    return 7;
  }
}

uint64_t thumbnail(const fs::path& f) {
  try {
    const RawMeta m = RawFile::readMeta(f);
    const auto at = largest(m);
    if (!at) return 11;
    const auto bytes = RawFile::jpegData(f, *at);
    const auto image = ImageDecode::cgImage(bytes, kThumbPixels, m.orientation);
    if (!image) return 13;
    return Fnv1a::bytes(image->pixels.data(), image->pixels.size(),
                        uint64_t(image->width) << 32 | uint64_t(image->height));
  } catch (const std::exception&) {
    return 17;
  }
}

// The JPEG bytes of every file's largest embedded JPEG, read once for the decode-only runs.
std::vector<std::pair<std::vector<uint8_t>, int64_t>> embedded(const std::vector<fs::path>& files) {
  std::vector<std::pair<std::vector<uint8_t>, int64_t>> out;
  for (const auto& f : files) {
    try {
      const RawMeta m = RawFile::readMeta(f);
      const auto at = largest(m);
      auto bytes = at ? RawFile::jpegData(f, *at) : std::vector<uint8_t>{};
      if (bytes.size() > 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
        out.emplace_back(std::move(bytes), m.orientation);
      }
    } catch (const std::exception&) {
    }
  }
  return out;
}

template <typename Decode>
double decodeRate(const std::vector<std::pair<std::vector<uint8_t>, int64_t>>& jpegs,
                  double minTime, Decode decode) {
  if (jpegs.empty()) return 0;
  size_t n = 0;
  const auto start = std::chrono::steady_clock::now();
  double seconds = 0;
  do {
    for (const auto& j : jpegs) decode(j.first, j.second);
    n += jpegs.size();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (seconds < minTime);
  return n / seconds;
}

// TurboJPEG alone: the same DCT scale ImageDecode chooses for 512 pixels, into RGBA.
void turboOnly(const std::vector<uint8_t>& jpeg, int64_t) {
  thread_local tjhandle tj = tjInitDecompress();
  int w, h, ss, cs;
  if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &ss, &cs) != 0) return;
  int denom = 1;
  while (denom < 8 && std::max(w, h) / (denom * 2) >= kThumbPixels) denom *= 2;
  const int sw = (w + denom - 1) / denom, sh = (h + denom - 1) / denom;
  thread_local std::vector<uint8_t> out;
  out.resize(size_t(sw) * sh * 4);
  tjDecompress2(tj, jpeg.data(), jpeg.size(), out.data(), sw, sw * 4, sh, TJPF_RGBA, 0);
}

int usage() {
  std::cerr << "uso: bench_meta [--json] [--threads N] [--min-time S] RUTA...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  int threads = 1;
  double minTime = 1.0;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--json")
      json = true;
    else if (a == "--threads" && i + 1 < argc)
      threads = std::max(1, std::atoi(argv[++i]));
    else if (a == "--min-time" && i + 1 < argc)
      minTime = std::atof(argv[++i]);
    else if (a.starts_with("--"))
      return usage();
    else
      paths.push_back(a);
  }
  if (paths.empty()) return usage();
  const auto files = collect(paths);

  if (json) {
    for (const auto& f : files) {
      nlohmann::json line = {{"path", f.string()}};
      try {
        line["meta"] = toJson(RawFile::readMeta(f));
      } catch (const RawFileError& e) {
        line["error"] = e.text();
      } catch (const std::exception& e) {
        line["error"] = e.what();
      }
      std::cout << line.dump() << '\n';
    }
    return 0;
  }

  uintmax_t bytes = 0;
  for (const auto& f : files) {
    std::error_code ec;
    bytes += fs::file_size(f, ec);
  }
  std::printf("files: %zu (%.1f MB), threads: %d\n", files.size(), bytes / 1e6, threads);
  const Result a = timed(files, threads, minTime, metaOnly);
  std::printf("(a) metadata:             %10.0f files/s  checksum %016llx  threads %d\n",
              a.files / a.seconds, static_cast<unsigned long long>(a.checksum), threads);
  const Result b = timed(files, threads, minTime, thumbnail);
  std::printf("(b) metadata + thumbnail: %10.0f files/s  checksum %016llx  threads %d\n",
              b.files / b.seconds, static_cast<unsigned long long>(b.checksum), threads);

  const auto jpegs = embedded(files);
  const double ours = decodeRate(jpegs, minTime, [](const std::vector<uint8_t>& j, int64_t o) {
    ImageDecode::cgImage(j, kThumbPixels, o);
  });
  const double turbo = decodeRate(jpegs, minTime, turboOnly);
  std::printf(
      "embedded JPEGs: %zu; decode to <=%d px upright: %.0f/s; TurboJPEG scaled decode "
      "alone: %.0f/s; ratio %.2f; 1 thread\n",
      jpegs.size(), kThumbPixels, ours, turbo, ours > 0 ? turbo / ours : 0.0);
  return 0;
}
