// bench_opening [--mb N] [--rounds R] [--cold] FOLDER
//
// Opening a subfolder below a large catalog, as the sidebar's click opens it. FOLDER (made when
// missing, and left for the next run) gets a catalog of about N MB (600 by default) of photo
// rows, as a folder of many shoots has: the rows of FOLDER/sesiones/…, and 100 of the subfolder
// FOLDER/sub, which is then opened R times (5 by default). Each round times, as the application
// does them on its window's thread, the opening (the catalog above found and judged, the
// session made on it) and the first listing of the subfolder's photos; then, as its background
// import does, the first import, which reads every page of the catalog above once when the
// opening left them (none of the subfolder's files are there, so it reads no photo).
//
//   round 1: opening 12.3 ms (list 1.2 ms), import 1834.0 ms · catalog of «FOLDER» (passed over: 0)
//
// The last line gives the medians, the catalog's size and rows, the threads the process may
// use and a checksum of the listed photos (their ids and names), the same for every round and
// every build. With --cold the catalog file is dropped from the page cache before each round
// (posix_fadvise; no root needed), so it is read from the disk again.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "catalog/Catalog.h"
#include "catalog/Session.h"
#include "raw/RawMeta.h"
#include "support/Cpus.h"
#include "support/Sqlite.h"

using namespace ZunCore;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int usage() {
  std::fprintf(stderr, "uso: bench_opening [--mb N] [--rounds R] [--cold] CARPETA\n");
  return 2;
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool number(const char* text, int64_t& out) {
  const char* end = text + std::char_traits<char>::length(text);
  const auto [ptr, ec] = std::from_chars(text, end, out);
  return ec == std::errc() && ptr == end && out > 0;
}

// About `mb` MB of rows below `folder`, some 1.6 KB of metadata each (a row fits in a page), in one
// transaction. The rows of the subfolder come first, as an early shoot's would; its files are
// there, empty, with the size and time their rows hold, so an import finds them unchanged and reads
// none.
void build(const fs::path& folder, int64_t mb) {
  const fs::path file = folder / Session::dataDirName / "catalog.sqlite";
  {
    Catalog made(file);
    made.setSetting("metadata_reader", std::to_string(Session::metadataReader));
  }
  SqliteDatabase db(file.string(), SQLITE_OPEN_READWRITE, "no abre " + file.string());
  db.exec("BEGIN");
  auto insert =
      db.prepare("INSERT INTO images(path,name,meta_json,ts,file_size,mtime) VALUES(?,?,?,?,?,?)");
  RawMeta meta;
  meta.format = RawFormat::cr3;
  meta.make = "Canon";
  meta.model = "Canon EOS R6";
  meta.lensModel = std::string(1000, 'x');
  meta.width = 6000;
  meta.height = 4000;
  const std::string metaJson = toJson(meta).dump();
  constexpr int64_t kMine = 100;
  constexpr double kTime = 1.7e9;
  // A row takes its metadata and some 150 bytes more (path, name, numbers, its place in the
  // table's pages and the path index).
  const int64_t rows = std::max<int64_t>(kMine, mb * 1024 * 1024 / int64_t(metaJson.size() + 150));
  for (int64_t i = 0; i < rows; ++i) {
    const std::string name = "IMG_" + std::to_string(i) + ".jpg";
    const fs::path path = i < kMine ? folder / "sub" / name
                                    : folder / "sesiones" / ("s" + std::to_string(i / 500)) / name;
    if (i < kMine) {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      if (f) std::fclose(f);
      const timespec times[2] = {{time_t(kTime), 0}, {time_t(kTime), 0}};
      ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    insert.reset();
    insert.bind(1, path.string()).bind(2, name).bind(3, metaJson);
    insert.bind(4, kTime + double(i)).bind(5, int64_t(0)).bind(6, kTime);
    insert.run();
  }
  db.exec("COMMIT");
}

void dropFromCache(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  int64_t mb = 600, rounds = 5;
  bool cold = false;
  std::string folderArg;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--mb" && i + 1 < argc) {
      if (!number(argv[++i], mb)) return usage();
    } else if (a == "--rounds" && i + 1 < argc) {
      if (!number(argv[++i], rounds)) return usage();
    } else if (a == "--cold") {
      cold = true;
    } else if (a.starts_with("--") || !folderArg.empty()) {
      return usage();
    } else {
      folderArg = a;
    }
  }
  if (folderArg.empty()) return usage();
  try {
    const fs::path folder = fs::absolute(folderArg).lexically_normal();
    const fs::path sub = folder / "sub";
    const fs::path file = folder / Session::dataDirName / "catalog.sqlite";
    fs::create_directories(sub);
    if (!fs::exists(file)) {
      const auto start = Clock::now();
      build(folder, mb);
      std::printf("built %s in %.1f s\n", file.c_str(), msSince(start) / 1000);
    }
    size_t rowCount = 0;
    std::vector<double> openings, imports;
    uint64_t checksum = 0;
    for (int64_t round = 1; round <= rounds; ++round) {
      if (cold) dropFromCache(file);
      const auto start = Clock::now();
      // The catalogs of other folders are taken in by the import, as the window's opening
      // leaves them to its background task.
      Session session(sub, Session::Adopt::later);
      const double made = msSince(start);
      const std::vector<CatalogImage> list = session.catalog()->all();
      const double opened = msSince(start);
      const auto importStart = Clock::now();
      std::string failure;
      try {
        session.importNew(false);
      } catch (const std::exception& e) {
        failure = std::string(" · import failed: ") + e.what();
      }
      const double imported = msSince(importStart);
      openings.push_back(opened);
      imports.push_back(imported);
      uint64_t sum = 1469598103934665603ull;
      for (const CatalogImage& image : list) {
        for (const char c : std::to_string(image.id) + image.name) {
          sum = (sum ^ uint64_t(uint8_t(c))) * 1099511628211ull;
        }
      }
      checksum = sum;
      rowCount = session.catalog()->existing().size();
      std::printf(
          "round %lld: opening %.1f ms (list %.1f ms), import %.1f ms · catalog of «%s» (passed "
          "over: %zu)%s\n",
          static_cast<long long>(round), opened, opened - made, imported,
          session.catalogFolder().filename().c_str(), session.passedOver().size(), failure.c_str());
    }
    std::printf(
        "median: opening %.1f ms, import %.1f ms · catalog %.0f MB, %zu rows · threads %d · "
        "checksum %016llx\n",
        median(openings), median(imports), double(fs::file_size(file)) / (1024 * 1024), rowCount,
        Cpus::workers(), static_cast<unsigned long long>(checksum));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_opening: %s\n", e.what());
    return 1;
  }
  return 0;
}
