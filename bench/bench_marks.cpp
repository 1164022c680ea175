// bench_marks [--photos N] [--per-photo] [SOURCE]
//
// How long one key press takes that marks every photo of a large selection, with the filter
// off and with a filter on. A session of N photos (2000 by default) is made in a temporary
// folder of symbolic links to the photo files of SOURCE (the sample files of
// ../shared/fixtures by default), cycled, so neither SOURCE nor its sidecars are touched. It
// is opened and imported untimed, shown in a grid on the offscreen platform as the window
// shows it, every photo selected, and then, once with no filter and once with "sin
// rechazadas" (every photo still passes, as with most filters while culling):
//
//   mark:  the key 3 (rate 3 on every target) until the event loop has run the group's
//          closing and the views' reactions;
//   undo:  Ctrl+Z of that group;
//   redo:  Ctrl+Shift+Z.
//
// With --per-photo the same marks are also made one update per photo, as every action did
// before the filter ran once per action: each photo then sorts the list again.
//
// Each line prints the photos marked, the photos visible after it and the sum of their
// ratings, for checking.

#include <QApplication>
#include <QTemporaryDir>
#include <QThreadPool>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_loop.h"
#include "model/AppModel.h"
#include "model/ThumbnailService.h"
#include "support/SerialQueue.h"
#include "views/culling/GridView.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int usage() {
  std::fprintf(stderr, "usage: bench_marks [--photos N] [--per-photo] [SOURCE]\n");
  return 2;
}

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

template <typename Done>
void spin(Done done) {
  while (!done()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!done()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// The photo files below `source` that a session takes as photos of their own, whatever
// their neighbours: camera raw files, JPEG, HEIC and TIFF (PNG counts only without raws).
std::vector<fs::path> sourcePhotos(const fs::path& source) {
  static const std::set<std::string> kinds = {".cr2",  ".cr3",  ".dng", ".jpg",
                                              ".jpeg", ".heic", ".tif", ".tiff"};
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    if (path.find("/hostile/") != std::string::npos || path.find("truncated") != std::string::npos)
      continue;
    std::string ext = entry.path().extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (kinds.count(ext)) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

struct Figures {
  double seconds = 0;
  size_t visible = 0;
  int64_t ratingSum = 0;
};

Figures timed(AppModel& model, const std::function<void()>& action) {
  const Clock::time_point start = Clock::now();
  action();
  // The group closes on the event loop, and the views react to the change there too.
  QCoreApplication::processEvents();
  Figures f;
  f.seconds = seconds(start);
  f.visible = model.visible().size();
  for (const auto& image : model.images()) f.ratingSum += image.rating;
  // The writes run on their own queue; they land before the next action is timed.
  AppModel::persistQueue().drain();
  return f;
}

void print(const char* label, size_t marked, const Figures& f) {
  // The marks change on the GUI thread; their writes queue on one thread of their own.
  std::printf("  %-6s %5zu photos in %8.4f s; %zu visible, ratings sum %lld; 1 thread\n", label,
              marked, f.seconds, f.visible, static_cast<long long>(f.ratingSum));
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = 2000;
  bool perPhoto = false;
  fs::path source = ZUN_FIXTURES_DIR;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "--photos" && k + 1 < argc) {
      count = std::stoul(argv[++k]);
    } else if (arg == "--per-photo") {
      perPhoto = true;
    } else if (arg.rfind("--", 0) != 0) {
      source = arg;
    } else {
      return usage();
    }
  }
  if (!fs::is_directory(source)) return usage();
  const std::vector<fs::path> files = sourcePhotos(source);
  if (files.empty()) return usage();

  QTemporaryDir home;
  benchloop::isolateHome(home);
  const fs::path folder = fs::path(home.path().toStdString()) / "sesion";
  fs::create_directories(folder);
  for (size_t i = 0; i < count; ++i) {
    const fs::path& file = files[i % files.size()];
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "%05zu-", i);
    fs::create_symlink(file, folder / (prefix + file.filename().string()));
  }
  QApplication app(argc, argv);

  AppModel::Hooks hooks;
  hooks.runAnalysis = [] {};  // the background passes would compete for the cores
  hooks.prefetch = [] {};
  AppModel model({"zunvera", QString::fromStdString(folder.string())}, std::move(hooks));
  spin([&] {
    QThreadPool::globalInstance()->waitForDone(5);
    return model.session() && !model.importing() && !model.images().empty() &&
           QThreadPool::globalInstance()->activeThreadCount() == 0;
  });
  std::printf("%zu photos from %zu files of %s\n", model.images().size(), files.size(),
              source.c_str());

  ZunCore::ThumbnailLoader loader;
  auto service = std::make_shared<ThumbnailService>(loader);
  GridView grid(model, service);
  grid.resize(1440, 900);
  grid.show();
  // The screenful's thumbnails arrive first, so their decoding is not in the figures.
  spin([&] {
    QThreadPool::globalInstance()->waitForDone(5);
    return QThreadPool::globalInstance()->activeThreadCount() == 0;
  });
  QCoreApplication::processEvents();

  const auto selectAll = [&] {
    std::set<int> all(model.visible().begin(), model.visible().end());
    model.setSelection(all);
    model.setCurrent(model.visible().front());
    return all.size();
  };
  const auto rateEach = [&](int stars) {
    for (int i : model.targets()) {
      model.update(i, [stars](ZunCore::CatalogImage& r) { r.rating = stars; });
    }
  };

  struct Pass {
    const char* label;
    bool filtered;
  };
  for (const Pass pass : {Pass{"filter off", false}, Pass{"filter on (sin rechazadas)", true}}) {
    Filter filter;
    filter.hideRejected = pass.filtered;
    model.setFilter(filter);
    const size_t marked = selectAll();
    std::printf("%s:\n", pass.label);
    print("mark", marked, timed(model, [&] { model.rate(3); }));
    print("undo", marked, timed(model, [&] { model.undoMarks(); }));
    print("redo", marked, timed(model, [&] { model.redoMarks(); }));
    if (perPhoto) {
      print("each", marked, timed(model, [&] { rateEach(4); }));
    }
  }
  return 0;
}
