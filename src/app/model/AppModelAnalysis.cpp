// The background analysis pass and the loupe's prefetch. Both run on a low-priority pool of
// their own, so the thumbnails on screen (asked for on the global pool) come first; every
// published value is written back on the GUI thread.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <utility>

#include "catalog/Analyzer.h"
#include "model/AppModel.h"

using namespace ZunCore;

namespace {

using Cancel = std::shared_ptr<std::atomic<bool>>;

// The catalog setting naming the rules the stored analyses were made with.
const char* const kVersionKey = "analysis_version";

std::string versionText() {
  return std::to_string(Analyzer::version);
}

// Stacks are regrouped after this many photos of a pass, not after each one.
constexpr int64_t kStacksEvery = 20;

// The neighbours warmed for the loupe: cheap previews first, nearest first with a bias
// forwards (the usual direction of culling), then the loupe size for the three nearest.
constexpr int kPreviewOffsets[] = {1, -1, 2, 3, -2, 4, 5};
constexpr int kLoupeOffsets[] = {1, -1, 2};

// Analysis and prefetch each use one thread at a time; the rest is room for a cancelled job
// still finishing the photo it had begun.
constexpr int kThreads = 4;

}  // namespace

struct AppModel::Background {
  QThreadPool pool;

  // The running pass. A result or the end of a pass counts only while its number is still
  // `pass` and its session is still the open one; cancelling raises the number.
  int pass = 0;
  bool passRunning = false;
  std::shared_ptr<Session> passSession;
  Cancel passCancel;
  Cancel prefetchCancel;

  // Jobs started and not yet reported back (cancelled ones included); GUI thread only.
  int analysisWorkers = 0;
  int prefetchWorkers = 0;

  Background() {
    pool.setMaxThreadCount(kThreads);
    pool.setThreadPriority(QThread::LowPriority);
  }

  ~Background() {
    if (passCancel) *passCancel = true;
    if (prefetchCancel) *prefetchCancel = true;
    // The jobs use the model's loader, which goes after this.
    pool.waitForDone();
  }

  void cancelPass() {
    if (passCancel) *passCancel = true;
    ++pass;
    passRunning = false;
    passSession.reset();
  }
};

void AppModel::BackgroundDeleter::operator()(Background* background) const {
  delete background;
}

AppModel::Background& AppModel::background() {
  if (!background_) {
    background_.reset(new Background);
    // Opening another folder or closing this one ends the pass at once: its results belong
    // to a session no longer shown.
    connect(this, &AppModel::imagesChanged, this, [this] {
      Background& b = *background_;
      if (b.passRunning && session_ != b.passSession) {
        b.cancelPass();
        setAnalyzing(std::nullopt);
      }
    });
  }
  return *background_;
}

// --- Analysis ---------------------------------------------------------------------------------

void AppModel::runAnalysis() {
  if (!session_) return;
  Background& b = background();
  if (b.passRunning) {
    b.cancelPass();
    // Its progress is nobody's any more, also when this call finds nothing left to do.
    setAnalyzing(std::nullopt);
  }

  const std::shared_ptr<Session> session = session_;
  const std::shared_ptr<Catalog> catalog = session->catalog();
  // Analyses made by other rules count as none.
  if (catalog->setting(kVersionKey) != versionText()) setAnalysis({});

  std::vector<CatalogImage> todo;
  for (const CatalogImage& image : images_) {
    if (!analysis_.contains(image.path)) todo.push_back(image);
  }
  if (todo.empty()) {
    computeStacks();
    return;
  }

  const int64_t total = int64_t(todo.size());
  const int pass = ++b.pass;
  b.passRunning = true;
  b.passSession = session;
  b.passCancel = std::make_shared<std::atomic<bool>>(false);
  setAnalyzing(Progress{0, total});

  ++b.analysisWorkers;
  QPointer<AppModel> weak(this);
  ThumbnailLoader* loader = thumbs_.get();
  b.pool.start([weak, loader, catalog, todo = std::move(todo), cancel = b.passCancel, pass, total] {
    for (size_t k = 0; k < todo.size() && !*cancel; ++k) {
      const CatalogImage& image = todo[k];
      const ThumbnailLoader::Image picture =
          loader->load(image, ThumbnailLoader::Kind::preview(), cancel.get());
      // No picture to look at: the photo stays unanalysed and the next pass tries again.
      if (!picture) continue;
      PhotoAnalysis result = Analyzer::analyze(*picture);
      if (*cancel) break;
      try {
        catalog->saveAnalysis(image.path, result);
      } catch (...) {
        // Kept in memory all the same; a later session analyses it again.
      }
      QMetaObject::invokeMethod(
          qApp,
          [weak, pass, done = int64_t(k) + 1, total, path = image.path,
           result = std::move(result)]() mutable {
            if (!weak || !weak->background_) return;
            AppModel& model = *weak;
            Background& b = *model.background_;
            if (pass != b.pass || !b.passRunning) return;
            if (model.session_ != b.passSession) {
              b.cancelPass();
              model.setAnalyzing(std::nullopt);
              return;
            }
            // One entry at a time: copying the whole map per photo would grow with the square
            // of the session.
            model.analysis_[path] = std::move(result);
            emit model.analysisChanged();
            model.setAnalyzing(Progress{done, total});
            if (done % kStacksEvery == 0) model.computeStacks();
          },
          Qt::QueuedConnection);
    }
    const bool complete = !*cancel;
    QMetaObject::invokeMethod(
        qApp,
        [weak, pass, complete, catalog] {
          if (!weak || !weak->background_) return;
          AppModel& model = *weak;
          Background& b = *model.background_;
          --b.analysisWorkers;
          if (!complete || pass != b.pass || !b.passRunning) return;
          if (model.session_ != b.passSession) {
            b.cancelPass();
            model.setAnalyzing(std::nullopt);
            return;
          }
          b.passRunning = false;
          b.passSession.reset();
          model.setAnalyzing(std::nullopt);
          model.computeStacks();
          // Only a pass that went through all its photos marks the stored analyses current:
          // one stopped halfway leaves the old version, so the next session does them all.
          ++b.analysisWorkers;
          b.pool.start([weak, catalog] {
            catalog->setSetting(kVersionKey, versionText());
            QMetaObject::invokeMethod(
                qApp,
                [weak] {
                  if (weak && weak->background_) --weak->background_->analysisWorkers;
                },
                Qt::QueuedConnection);
          });
        },
        Qt::QueuedConnection);
  });
}

bool AppModel::analysisBusy() const {
  return background_ && background_->analysisWorkers > 0;
}

// --- Prefetch ---------------------------------------------------------------------------------

void AppModel::prefetch() {
  if (mode_ != Mode::loupe || !current_) return;
  const auto at = std::find(visible_.begin(), visible_.end(), *current_);
  if (at == visible_.end()) return;

  Background& b = background();
  if (b.prefetchCancel) *b.prefetchCancel = true;

  const int p = int(at - visible_.begin());
  const int count = int(visible_.size());
  const int loupe = loupeMaxPixel();
  std::vector<std::pair<CatalogImage, ThumbnailLoader::Kind>> jobs;
  const auto add = [&](int offset, ThumbnailLoader::Kind kind) {
    const int position = p + offset;
    if (position < 0 || position >= count) return;
    const int index = visible_[size_t(position)];
    if (index < 0 || size_t(index) >= images_.size()) return;
    jobs.emplace_back(images_[size_t(index)], kind);
  };
  for (int offset : kPreviewOffsets) add(offset, ThumbnailLoader::Kind::preview());
  for (int offset : kLoupeOffsets) add(offset, ThumbnailLoader::Kind::loupe(loupe));

  const Cancel cancel = std::make_shared<std::atomic<bool>>(false);
  b.prefetchCancel = cancel;
  if (jobs.empty()) return;

  ++b.prefetchWorkers;
  QPointer<AppModel> weak(this);
  ThumbnailLoader* loader = thumbs_.get();
  b.pool.start([weak, loader, jobs = std::move(jobs), cancel] {
    for (const auto& [image, kind] : jobs) {
      if (*cancel) break;
      // The loader keeps what it decodes; that is all the prefetch is for.
      loader->load(image, kind, cancel.get());
    }
    QMetaObject::invokeMethod(
        qApp,
        [weak] {
          if (weak && weak->background_) --weak->background_->prefetchWorkers;
        },
        Qt::QueuedConnection);
  });
}

bool AppModel::prefetchBusy() const {
  return background_ && background_->prefetchWorkers > 0;
}

// --- Decode sizes -----------------------------------------------------------------------------

int AppModel::gridMaxPixelFor(double thumbSize) {
  if (thumbSize <= 190) return 360;
  if (thumbSize <= 420) return 810;
  return 1620;
}

int AppModel::gridMaxPixel() const {
  return gridMaxPixelFor(thumbSize_);
}

int AppModel::loupeMaxPixelFor(double screenWidth, double scale) {
  return screenWidth * scale > 2600 ? 4096 : 2048;
}

int AppModel::loupeMaxPixel() const {
  // Without a screen (or without a GUI at all) we assume a common high-density laptop.
  double width = 1500, scale = 2;
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      width = screen->geometry().width();
      scale = screen->devicePixelRatio();
    }
  }
  return loupeMaxPixelFor(width, scale);
}
