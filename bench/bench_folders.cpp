// bench_folders [--rounds N] DISK
// bench_folders --expand [--rounds N] [--open ROWS] DISK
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
//
// With --expand, DISK is plugged in as a test disk (ZUN_DISCOS is DISK's parent folder, so
// keep it in a folder of its own) and shown in the sidebar of a 249 × 900 column on the
// offscreen platform, in a home of its own. Folders are opened breadth first until at least
// ROWS rows show (all of them without --open); then each round times, from the click to the
// column painted again, closing and opening the disk's header and closing and opening the
// folder with the most rows below it:
//
//   expand: R rows of F folders: disk close C ms, open O ms; folder (S rows) close c ms, open o ms
//
// The last line gives the medians of the rounds.
#include <QApplication>
#include <QScrollArea>
#include <QTemporaryDir>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "model/AppModel.h"
#include "model/DiskFoldersModel.h"
#include "views/culling/LeftPanel.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

int usage() {
  std::fprintf(stderr,
               "usage: bench_folders [--rounds N] DISK\n"
               "       bench_folders --expand [--rounds N] [--open ROWS] DISK\n");
  return 1;
}

bool number(const char* text, int& out) {
  return std::from_chars(text, text + std::strlen(text), out).ec == std::errc{} && out >= 1;
}

// The processor time this thread has used, in milliseconds.
double threadMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int walkRounds(const std::string& disk, int rounds) {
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

// Runs the event loop until `done` holds.
template <typename Done>
void spin(Done done) {
  while (!done()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The paths opened breadth first, the disk first, until at least `rows` rows show.
std::set<std::string> openedFor(const DiskFoldersModel::Disk& disk, size_t rows) {
  std::set<std::string> open = {disk.mount.string()};
  size_t shown = 0;
  std::deque<std::string> queue = {disk.mount.string()};
  while (!queue.empty() && shown < rows) {
    const std::string path = queue.front();
    queue.pop_front();
    const auto it = disk.children.find(path);
    if (it == disk.children.end()) continue;
    open.insert(path);
    shown += it->second.size();
    for (const DiskFoldersModel::Folder& f : it->second) queue.push_back(f.url.string());
  }
  return open;
}

// The top-level folder with the most rows below it while everything in `open` is open.
std::string busiestFolder(const DiskFoldersModel& folders, const DiskFoldersModel::Disk& disk,
                          size_t* below) {
  std::string best;
  *below = 0;
  const std::vector<DiskFoldersModel::Row> rows = folders.rows(disk);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].depth != 0) continue;
    size_t n = 0;
    while (i + 1 + n < rows.size() && rows[i + 1 + n].depth > 0) ++n;
    if (n >= *below) {
      *below = n;
      best = rows[i].folder.url.string();
    }
  }
  return best;
}

int expandRounds(const std::string& disk, int rounds, size_t wanted) {
  const fs::path mount = fs::absolute(disk).lexically_normal();
  // A home of its own: the model keeps its defaults (the open folders) there.
  QTemporaryDir home;
  for (const char* name :
       {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
    ::setenv(name, home.path().toLocal8Bit().constData(), 1);
  }
  ::setenv("ZUN_DISCOS", mount.parent_path().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int argc = 1;
  char program[] = "bench_folders";
  char* argv[] = {program, nullptr};
  QApplication app(argc, argv);

  AppModel::Hooks hooks;
  hooks.runAnalysis = [] {};
  hooks.prefetch = [] {};
  hooks.referenceLibrary = [] { return nullptr; };
  AppModel model({"zunvera"}, std::move(hooks));
  DiskFoldersModel& folders = model.diskFolders();
  const Clock::time_point loadStart = Clock::now();
  const auto ours = [&]() -> const DiskFoldersModel::Disk* {
    for (const DiskFoldersModel::Disk& d : folders.disks()) {
      if (d.mount == mount) return &d;
    }
    return nullptr;
  };
  spin([&] { return ours() && !ours()->loading; });
  const double loadMs = ms(loadStart, Clock::now());

  folders.setExpanded(openedFor(*ours(), wanted));
  size_t folderCount = 0;
  for (const auto& [parent, list] : ours()->children) folderCount += list.size();
  const size_t rowCount = folders.rows(*ours()).size();
  size_t below = 0;
  const std::string busiest = busiestFolder(folders, *ours(), &below);

  LeftPanel panel(model);
  panel.resize(249, 900);
  panel.show();
  QWidget* viewport = panel.scrollArea()->viewport();
  // One toggle as the user makes it: the click, the event loop until it has nothing left,
  // and the column painted. Wall time, and the processor time of this (the GUI) thread, which
  // a loaded machine does not inflate.
  std::vector<double> cpu;
  const auto toggle = [&](const std::string& path) {
    const Clock::time_point start = Clock::now();
    const double cpuStart = threadMs();
    folders.toggle(path);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    viewport->repaint();
    cpu.push_back(threadMs() - cpuStart);
    return ms(start, Clock::now());
  };
  const Clock::time_point firstShow = Clock::now();
  QCoreApplication::processEvents();
  viewport->repaint();
  std::printf("tree loaded in %.0f ms; %zu folders, %zu rows open; first drawing %.1f ms\n", loadMs,
              folderCount, rowCount, ms(firstShow, Clock::now()));

  std::vector<double> diskClose, diskOpen, folderClose, folderOpen;
  for (int r = 0; r < rounds; ++r) {
    diskClose.push_back(toggle(mount.string()));
    diskOpen.push_back(toggle(mount.string()));
    if (!busiest.empty()) {
      folderClose.push_back(toggle(busiest));
      folderOpen.push_back(toggle(busiest));
    }
    std::printf(
        "expand: %zu rows of %zu folders: disk close %.1f ms, open %.1f ms; folder (%zu rows) "
        "close %.1f ms, open %.1f ms\n",
        rowCount, folderCount, diskClose.back(), diskOpen.back(), below,
        folderClose.empty() ? 0.0 : folderClose.back(),
        folderOpen.empty() ? 0.0 : folderOpen.back());
    std::fflush(stdout);
  }
  std::printf("median: disk close %.1f ms, open %.1f ms; folder close %.1f ms, open %.1f ms\n",
              median(diskClose), median(diskOpen), median(folderClose), median(folderOpen));
  std::sort(cpu.begin(), cpu.end());
  std::printf("GUI thread's processor time per toggle: median %.1f ms, most %.1f ms\n",
              median(cpu), cpu.empty() ? 0.0 : cpu.back());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 1;
  int open = 0;
  bool expand = false;
  std::string disk;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      if (!number(argv[++i], rounds)) return usage();
    } else if (std::strcmp(argv[i], "--open") == 0 && i + 1 < argc) {
      if (!number(argv[++i], open)) return usage();
    } else if (std::strcmp(argv[i], "--expand") == 0) {
      expand = true;
    } else if (disk.empty()) {
      disk = argv[i];
    } else {
      return usage();
    }
  }
  if (disk.empty()) return usage();
  while (disk.size() > 1 && disk.back() == '/') disk.pop_back();
  if (!expand) return walkRounds(disk, rounds);
  return expandRounds(disk, rounds, open > 0 ? size_t(open) : SIZE_MAX);
}
