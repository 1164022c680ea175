// Developed thumbnails and developed copies: renders of photos with their saved settings, made
// in the background on one lane of the model's own and handed back to the GUI thread.
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <functional>
#include <thread>
#include <utility>

#include "archive/WriteGuard.h"
#include "catalog/Catalog.h"
#include "develop/EngineImage.h"
#include "model/AppModel.h"
#include "model/OnModel.h"
#include "raw/RawFile.h"
#include "render/DevelopedCopy.h"
#include "render/PreviewCache.h"
#include "render/RenderEngine.h"
#include "render/device/Device.h"
#include "support/Cpus.h"
#include "support/Fmt.h"
#include "support/SerialQueue.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

// Progress and a refresh of the views every this many photos while a pass only finds
// previews that exist.
constexpr size_t kRefreshEvery = 25;

// A background render beside the develop screen's keeps to this share of the processor: the
// screen's frames are what the photographer is waiting for.
int reducedThreads() {
  return std::max(1, Cpus::usable() / 8);
}

bool fileExists(const fs::path& file) {
  std::error_code ec;
  return fs::exists(file, ec);
}

// The developed copy for the settings stored now. Settings that do not decode leave the
// copy as it is: removing it, as for a photo never developed, would lose it.
void reveladoFromCatalog(const CatalogImage& image, Catalog& catalog,
                         const std::function<bool()>& mayWrite) {
  std::optional<std::pair<Edit, std::string>> stored;
  try {
    stored = catalog.edit(image.path);
  } catch (const UnreadableSettings& e) {
    AppModel::log(std::string("revelado: ") + e.what());
    return;
  }
  AppModel::writeRevelado(image, stored, RenderEngine::shared(), mayWrite);
}

}  // namespace

// --- The lane ---------------------------------------------------------------------------------

struct AppModel::Lane {
  // Jobs queued and not finished; read on the GUI thread to tell when the lane is idle.
  std::atomic<int> jobs{0};
  std::atomic<bool> stopping{false};
  // Declared last: its thread is joined first, while everything above is still there.
  SerialQueue queue{"zunvera.background"};

  explicit Lane(const std::atomic<int>* threads) {
    queue.async([threads] { Compute::setThreadCap(threads); });
  }
  // The queue runs what is left, and each job returns at once.
  ~Lane() { stopping = true; }

  void async(std::function<void()> job) {
    ++jobs;
    queue.async([this, job = std::move(job)] {
      if (!stopping) job();
      --jobs;
    });
  }
};

void AppModel::LaneDeleter::operator()(Lane* lane) const {
  delete lane;
}

AppModel::Lane& AppModel::lane() {
  if (!lane_) lane_.reset(new Lane(&laneThreads_));
  return *lane_;
}

void AppModel::setDevelopRendering(bool on) {
  laneThreads_.store(on ? reducedThreads() : 0);
}

bool AppModel::backgroundRendersBusy() const {
  return (lane_ && lane_->jobs.load() > 0) || pendingCopies() > 0;
}

// --- Developed thumbnails ---------------------------------------------------------------------

std::optional<fs::path> AppModel::findOrMakePreview(const CatalogImage& image, Catalog& catalog,
                                                    bool readOnly,
                                                    const std::function<bool()>& mayWrite,
                                                    bool& rendered, bool& unreadable) {
  rendered = false;
  unreadable = false;
  std::optional<std::pair<Edit, std::string>> stored;
  try {
    stored = catalog.edit(image.path);
  } catch (const UnreadableSettings&) {
    unreadable = true;
    return std::nullopt;
  }
  const Edit edit = stored ? stored->first : Edit();
  const std::string profile = stored ? stored->second : std::string();
  const auto url = PreviewCache::url(image.path, edit, profile);
  if (!url) return std::nullopt;  // settings that cannot be encoded get no preview
  if (!readOnly && !fileExists(*url) && mayWrite()) {
    const QImage picture = renderEdited(image, edit, profile, RenderEngine::shared(),
                                        int(PreviewCache::kMaxPixel), mayWrite);
    if (!picture.isNull() && mayWrite()) {
      rendered = PreviewCache::write(EngineImage::fromQImage(picture), *url,
                                     fs::path(image.path).filename().string());
    }
  }
  if (!fileExists(*url)) return std::nullopt;
  return url;
}

// A session pass. The lane advances it one photo per turn; the GUI thread cancels it.
struct AppModel::ThumbsPass {
  std::atomic<bool> cancelled{false};
  std::vector<CatalogImage> photos;
  std::shared_ptr<Catalog> catalog;
  bool readOnly = false;
  std::shared_ptr<WriteGuard> guard;  // asked before each preview is written
  bool quiet = false;
  int generation = 0;
  // Lane only.
  size_t next = 0;
  int64_t rendered = 0;
  std::vector<std::string> unreadable;  // file names
};

void AppModel::cancelThumbsPass() {
  if (thumbsPass_) thumbsPass_->cancelled = true;
  thumbsPass_.reset();
}

// One photo of a pass, then the next one queued behind whatever was asked meanwhile.
void AppModel::thumbsStep(Lane& lane, std::shared_ptr<ThumbsPass> pass, QPointer<AppModel> weak,
                          AppModel* model) {
  if (pass->cancelled) return;
  const size_t total = pass->photos.size();
  const size_t n = ++pass->next;
  const CatalogImage& image = pass->photos[n - 1];
  bool rendered = false;
  bool unreadable = false;
  // A photo on an archive disk only finds its preview: asked as it would be written.
  const auto url = findOrMakePreview(
      image, *pass->catalog, pass->readOnly,
      [&] { return keptBeside(*pass->guard, image.path).isEmpty(); }, rendered, unreadable);
  if (pass->cancelled) return;
  if (unreadable) pass->unreadable.push_back(image.name);
  if (url && !model->registerPreview(image.path, url, pass->generation)) return;
  if (rendered) ++pass->rendered;

  const int64_t renderedSoFar = pass->rendered;
  if (n % kRefreshEvery == 0 || renderedSoFar > 0 || n == total) {
    onModel(weak, [pass, n, total, renderedSoFar](AppModel& model) {
      if (pass->cancelled) return;
      model.setRenderingThumbs(renderedSoFar > 0 && n < total
                                   ? std::optional(AppModel::Progress{int64_t(n), int64_t(total)})
                                   : std::nullopt);
      model.bumpThumbVersion();
    });
  }
  if (n < total) {
    lane.async([&lane, pass, weak, model] { thumbsStep(lane, pass, weak, model); });
    return;
  }
  onModel(weak, [pass, total, renderedSoFar,
                 unreadable = UnreadableSettings::text(pass->unreadable)](AppModel& model) {
    if (pass->cancelled) return;
    model.setRenderingThumbs(std::nullopt);
    if (!pass->quiet || renderedSoFar > 0 || !unreadable.empty()) {
      model.setStatus(
          "Miniaturas con revelado: " + QString::fromStdString(Fmt::count(int64_t(total))) +
          (unreadable.empty() ? QString() : " · " + QString::fromStdString(unreadable)));
    }
  });
}

void AppModel::renderThumbnails(bool quiet) {
  if (!session_) return;
  cancelThumbsPass();
  setRenderingThumbs(std::nullopt);
  setRenderedThumbsOn(true);
  settings().setValue("renderedThumbs", true);

  const std::shared_ptr<Catalog> catalog = session_->catalog();
  const std::set<std::string> edited = catalog->editedPaths();
  std::vector<CatalogImage> photos;
  for (const CatalogImage& image : images_) {
    if (edited.contains(image.path)) photos.push_back(image);
  }
  if (photos.empty()) {
    if (!quiet) {
      setStatus(
          "Miniaturas con revelado activas: todavía no hay fotos con ajustes en esta carpeta");
    }
    return;
  }

  auto pass = std::make_shared<ThumbsPass>();
  pass->photos = std::move(photos);
  pass->catalog = catalog;
  pass->readOnly = session_->readOnly();
  pass->guard = writeGuard_;
  pass->quiet = quiet;
  pass->generation = renderedGeneration_;  // written on this thread only
  thumbsPass_ = pass;
  Lane& l = lane();
  QPointer<AppModel> weak(this);
  l.async([&l, pass, weak, model = this] { thumbsStep(l, pass, weak, model); });
}

void AppModel::thumbnailAfterSave(const std::string& path) {
  if (!renderedThumbsOn_ || !session_) return;
  const auto at = std::find_if(images_.begin(), images_.end(),
                               [&](const CatalogImage& image) { return image.path == path; });
  if (at == images_.end()) return;

  QPointer<AppModel> weak(this);
  lane().async([image = *at, catalog = session_->catalog(), readOnly = session_->readOnly(), weak,
                model = this, generation = renderedGeneration_, guard = writeGuard_] {
    bool rendered = false;
    bool unreadable = false;
    const auto url = findOrMakePreview(
        image, *catalog, readOnly, [&] { return keptBeside(*guard, image.path).isEmpty(); },
        rendered, unreadable);
    // Developed thumbnails turned off (or another folder opened) meanwhile: nothing to show.
    if (!model->registerPreview(image.path, url, generation)) return;
    onModel(weak, [](AppModel& m) { m.bumpThumbVersion(); });
  });
}

bool AppModel::registerPreview(const std::string& path, const std::optional<fs::path>& file,
                               int generation) {
  std::lock_guard lock(registering_);
  if (generation != renderedGeneration_) return false;
  thumbs_->setRendered(path, file);
  return true;
}

void AppModel::clearRenderedThumbnails() {
  cancelThumbsPass();
  setRenderingThumbs(std::nullopt);
  {
    std::lock_guard lock(registering_);
    ++renderedGeneration_;
    thumbs_->clearRendered();
  }
  setRenderedThumbsOn(false);
  settings().setValue("renderedThumbs", false);
  bumpThumbVersion();
}

// --- Developed copies -------------------------------------------------------------------------

// A copy asked for after a save: waiting for its moment, then on the lane.
struct AppModel::CopyTask {
  std::atomic<bool> cancelled{false};
  std::atomic<bool> done{false};
};

void AppModel::writeRevelado(const CatalogImage& image,
                             const std::optional<std::pair<Edit, std::string>>& edit,
                             RenderEngine& engine, const std::function<bool()>& mayWrite) {
  const auto may = [&] { return mayWrite && mayWrite(); };
  if (!edit || edit->first == Edit()) {
    if (may()) DevelopedCopy::remove(image.path);
    return;
  }
  if (!may()) return;
  // The photo's own size: the render gives what its source allows, never more.
  const int64_t longer = std::max(image.meta.width, image.meta.height);
  const QImage picture = renderEdited(image, edit->first, edit->second, engine,
                                      int(std::clamp<int64_t>(longer, 0, INT_MAX)), may);
  if (picture.isNull()) {
    log("revelado: no se pudo revelar " + fs::path(image.path).filename().string());
    return;
  }
  // Asked again as it is written: the render took its time.
  if (!may()) return;
  DevelopedCopy::write(image.path, {picture.constBits(), picture.width(), picture.height(),
                                    size_t(picture.bytesPerLine()), ImageEncode::Order::rgbx,
                                    size_t(picture.sizeInBytes())});
}

void AppModel::syncRevelados() {
  // The copies are written beside the photos.
  if (!session_ || session_->readOnly()) return;
  const std::shared_ptr<Catalog> catalog = session_->catalog();
  const std::set<std::string> edited = catalog->editedPaths();
  // Copies that exist are left as they are, also when older than the settings: the next
  // save of the photo rewrites them.
  for (const CatalogImage& image : images_) {
    if (!edited.contains(image.path) || !RawFile::isRendered(image.path) ||
        fileExists(DevelopedCopy::url(image.path))) {
      continue;
    }
    // Asked as it is written: the photo's disk may have become an archive disk.
    lane().async([image, catalog, guard = writeGuard_] {
      reveladoFromCatalog(image, *catalog,
                          [&] { return keptBeside(*guard, image.path).isEmpty(); });
    });
  }
}

void AppModel::reveladoAfterSave(const std::string& path) {
  if (!session_ || session_->readOnly()) return;
  const auto at = std::find_if(images_.begin(), images_.end(),
                               [&](const CatalogImage& image) { return image.path == path; });
  if (at == images_.end() || !RawFile::isRendered(path)) return;

  if (const auto old = reveladoTasks_.find(path); old != reveladoTasks_.end()) {
    old->second->cancelled = true;
  }
  auto task = std::make_shared<CopyTask>();
  reveladoTasks_[path] = task;
  QTimer::singleShot(
      reveladoDelay_, this, [this, task, image = *at, catalog = session_->catalog()] {
        if (task->cancelled) return;
        lane().async([task, image, catalog, guard = writeGuard_] {
          // A later save cancels a copy until it begins rendering; a photo
          // on an archive disk is asked about as it would be written.
          if (!task->cancelled) {
            reveladoFromCatalog(image, *catalog,
                                [&] { return keptBeside(*guard, image.path).isEmpty(); });
          }
          task->done = true;
        });
      });
}

int AppModel::pendingCopies() const {
  return int(std::count_if(reveladoTasks_.begin(), reveladoTasks_.end(), [](const auto& entry) {
    return !entry.second->cancelled && !entry.second->done;
  }));
}
