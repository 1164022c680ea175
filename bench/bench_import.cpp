// bench_import [--fresh] FOLDER
//
// Opens FOLDER as a session and imports it three times, printing the number of photos and,
// for each run, the files it imported, the time and the files per second: the first import
// (every photo new), a second one with nothing changed (one attribute read per photo), and a
// forced one (every photo read again). With --fresh the session's catalog file is deleted
// first so that the first run really starts from nothing; without it an existing catalog is
// used as it is. Nothing else in the folder is touched.

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "catalog/Session.h"
#include "support/Cpus.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

void run(Session& session, const char* label, bool force, size_t photos) {
  const auto start = std::chrono::steady_clock::now();
  const int64_t imported = session.importNew(force);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // An unchanged run reads no file; its rate is of the photos it checked.
  const double rate = double(imported > 0 ? size_t(imported) : photos) / s;
  std::printf("%-15s %6lld files in %8.4f s: %9.0f files/s  threads %d\n", label,
              static_cast<long long>(imported), s, rate, Cpus::workers());
}

}  // namespace

int main(int argc, char** argv) {
  auto usage = [] {
    std::fprintf(stderr, "uso: bench_import [--fresh] CARPETA\n");
    return 2;
  };
  bool fresh = false;
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--fresh")
      fresh = true;
    else if (a.starts_with("--") || !folder.empty())
      return usage();
    else
      folder = a;
  }
  if (folder.empty()) return usage();
  const fs::path catalogFile = fs::path(folder) / Session::dataDirName / "catalog.sqlite";
  if (fresh) {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(catalogFile.string() + suffix);
  } else if (fs::exists(catalogFile)) {
    std::printf("note: %s exists; the first run imports only new and changed files\n",
                catalogFile.c_str());
  }
  try {
    Session session(folder);
    const size_t photos = session.scanFiles().size();
    std::printf("photos: %zu\n", photos);
    run(session, "first import", false, photos);
    run(session, "unchanged", false, photos);
    run(session, "forced import", true, photos);
    std::printf("rows: %zu\n", session.catalog()->all().size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_import: %s\n", e.what());
    return 1;
  }
  return 0;
}
