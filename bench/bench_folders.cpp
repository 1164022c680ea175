// bench_folders [--rounds N] DISK
//
// Reads the folder tree of DISK as the sidebar reads a disk that is not catalogued: the walk
// six levels deep (one listing per folder, hidden names, recycle bins and the session data
// folder left out, links never followed, photos counted by name) and the tree built from it
// (totals rolled up, empty branches dropped, siblings in the file manager's order). Each
// round prints one line:
//
//   folders: walked W folders, kept K, P photos, T ms (walk A ms, tree B ms)
//
// W is the folders the walk recorded, K those kept in the tree (a photo somewhere below
// them), P the disk's total. Compare with `find DISK -maxdepth 6 -type d` on a warm cache.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "model/DiskFoldersModel.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

int usage() {
  std::fprintf(stderr, "usage: bench_folders [--rounds N] DISK\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 1;
  std::string disk;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      const char* text = argv[++i];
      if (std::from_chars(text, text + std::strlen(text), rounds).ec != std::errc{} || rounds < 1)
        return usage();
    } else if (disk.empty()) {
      disk = argv[i];
    } else {
      return usage();
    }
  }
  if (disk.empty()) return usage();
  while (disk.size() > 1 && disk.back() == '/') disk.pop_back();

  for (int r = 0; r < rounds; ++r) {
    const Clock::time_point start = Clock::now();
    const auto entries = DiskFoldersModel::walk(disk, DiskFoldersModel::kWalkDepth);
    const Clock::time_point walked = Clock::now();
    const DiskFoldersModel::Tree tree = DiskFoldersModel::build(disk, entries);
    const Clock::time_point built = Clock::now();
    size_t kept = 0;
    for (const auto& [parent, list] : tree.children) kept += list.size();
    std::printf(
        "folders: walked %zu folders, kept %zu, %lld photos, %.1f ms (walk %.1f ms, tree %.1f "
        "ms)\n",
        entries.size(), kept, static_cast<long long>(tree.total), ms(start, built),
        ms(start, walked), ms(walked, built));
    std::fflush(stdout);
  }
  return 0;
}
