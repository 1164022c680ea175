// bench_grid [--size WxH] [--thumb S] [--runs N] FOLDER
//
// How long the grid takes to show its first screenful, against the time the thumbnails of that
// screenful take to decode alone. Opens FOLDER as a session (importing it the first time, into
// its own data folder, untimed), with the user defaults in a temporary home so the machine's
// are not touched. Then, N times (3 by default), on a fresh loader each time:
//
//   grid:   a GridView of W × H points (1440 × 900 by default) at thumbnail size S (200) is
//           shown on the offscreen platform; timed from just before it is shown until every
//           cell on screen holds its thumbnail and the screen has been painted;
//   decode: the same photos' thumbnails, at the same decode size, asked of a fresh loader on
//           one thread per processor the process may run on, timed until the last one is made.
//
// Each run prints both times and their ratio; the last line gives the medians. One decode
// pass runs first, untimed, so both start with the files in the page cache.

#include <QApplication>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "StartupReport.h"
#include "model/AppModel.h"
#include "model/ThumbnailService.h"
#include "support/Cpus.h"
#include "views/culling/GridView.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ZunCore::CatalogImage;
using ZunCore::ThumbnailLoader;
namespace Cpus = ZunCore::Cpus;

namespace {

int usage() {
  std::fprintf(stderr, "usage: bench_grid [--size WxH] [--thumb S] [--runs N] FOLDER\n");
  return 2;
}

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Runs the event loop until `done` holds.
template <typename Done>
void spin(Done done) {
  while (!done()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!done()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Decodes the photos' grid thumbnails on a fresh loader, one thread per processor the process
// may run on (as many as the grid's pool has).
double decodeAlone(const std::vector<CatalogImage>& photos, int maxPixel, int* made) {
  ThumbnailLoader loader;
  const int threads = Cpus::usable();
  std::atomic<size_t> next{0};
  std::atomic<int> count{0};
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (size_t k = next++; k < photos.size(); k = next++) {
        if (loader.load(photos[k], ThumbnailLoader::Kind::grid(maxPixel))) ++count;
      }
    });
  }
  for (std::thread& w : workers) w.join();
  const double elapsed = seconds(start);
  *made = count.load();
  return elapsed;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int width = 1440, height = 900, runs = 3;
  double thumb = 200;
  std::string folder;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "--size" && k + 1 < argc) {
      if (std::sscanf(argv[++k], "%dx%d", &width, &height) != 2) return usage();
    } else if (arg == "--thumb" && k + 1 < argc) {
      thumb = std::atof(argv[++k]);
    } else if (arg == "--runs" && k + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++k]));
    } else if (folder.empty() && arg.rfind("--", 0) != 0) {
      folder = arg;
    } else {
      return usage();
    }
  }
  if (folder.empty() || !fs::is_directory(folder)) return usage();
  folder = fs::absolute(folder).string();

  // A home of its own: the model stores its defaults (the last folder, the thumbnail size).
  QTemporaryDir home;
  for (const char* name :
       {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
    ::setenv(name, home.path().toLocal8Bit().constData(), 1);
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);

  AppModel::Hooks hooks;
  hooks.runAnalysis = [] {};  // the background passes would compete for the cores
  hooks.prefetch = [] {};
  AppModel model({"zunvera", QString::fromStdString(folder)}, std::move(hooks));
  const Clock::time_point importStart = Clock::now();
  // The import (or the re-read of a known folder) runs on the global pool; it has ended when
  // the pool is idle with the photos published.
  spin([&] {
    QThreadPool::globalInstance()->waitForDone(5);
    return model.session() && !model.importing() && !model.images().empty() &&
           QThreadPool::globalInstance()->activeThreadCount() == 0;
  });
  model.setThumbSize(thumb);
  std::printf("%zu photos, import or re-read %.2f s; grid %d × %d at %.0f points, decode size %d\n",
              model.images().size(), seconds(importStart), width, height, thumb,
              model.gridMaxPixel());

  std::vector<double> grids, decodes;
  std::vector<CatalogImage> photos;
  for (int run = 0; run <= runs; ++run) {
    // Run 0 only learns which photos are on screen and warms the page cache.
    ThumbnailLoader loader;
    auto service = std::make_shared<ThumbnailService>(loader);
    double gridTime = 0;
    size_t cells = 0;
    {
      GridView grid(model, service);
      grid.resize(width, height);
      const Clock::time_point start = Clock::now();
      grid.show();
      spin([&] {
        for (int i : StartupReport::cellsOnScreen(model, grid)) {
          if (grid.lookOf(i).image.isNull()) return false;
        }
        return true;
      });
      grid.viewport()->repaint();
      gridTime = seconds(start);
      const std::vector<int> shown = StartupReport::cellsOnScreen(model, grid);
      cells = shown.size();
      if (photos.empty()) {
        for (int i : shown) photos.push_back(model.images()[size_t(i)]);
      }
    }
    service.reset();
    int made = 0;
    const double decodeTime = decodeAlone(photos, model.gridMaxPixel(), &made);
    if (run == 0) continue;
    grids.push_back(gridTime);
    decodes.push_back(decodeTime);
    std::printf(
        "run %d: %zu cells on screen shown in %.3f s; %d thumbnails decoded alone in "
        "%.3f s; ratio %.2f; %d threads\n",
        run, cells, gridTime, made, decodeTime, gridTime / decodeTime, Cpus::usable());
  }
  std::printf("median: grid %.3f s, decode %.3f s, ratio %.2f; %d threads\n", median(grids),
              median(decodes), median(grids) / median(decodes), Cpus::usable());
  return 0;
}
