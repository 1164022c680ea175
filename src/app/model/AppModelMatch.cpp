// Exposure matching: the selected photos get the brightness of the photo open as reference.
// Each photo is rendered small with exposure 0 and measured; the difference to the reference
// becomes its new exposure in the catalog. The renders and writes run one after another on a
// thread of their own; every published value goes back to the GUI thread.
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <exception>
#include <memory>
#include <span>

#include "archive/WriteGuard.h"
#include "catalog/Catalog.h"
#include "develop/DevelopModel.h"
#include "model/AppModel.h"
#include "model/OnModel.h"
#include "render/ExposureMatch.h"
#include "render/RenderEngine.h"
#include "render/device/Device.h"
#include "support/ErrorText.h"
#include "support/Fmt.h"
#include "support/SerialQueue.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

// The measure of a photo rendered small with `edit` at exposure 0; none when it does not
// render.
std::optional<double> measureAtZero(const CatalogImage& image, Edit edit,
                                    const std::string& profile,
                                    const std::function<bool()>& mayCachePatches) {
  edit.exposure = 0;
  const QImage picture = AppModel::renderEdited(image, edit, profile, RenderEngine::shared(),
                                                ExposureMatch::kMaxPixel, mayCachePatches);
  if (picture.isNull()) return std::nullopt;
  return ExposureMatch::meanL(std::span(picture.constBits(), size_t(picture.sizeInBytes())),
                              picture.width(), picture.height(), size_t(picture.bytesPerLine()));
}

}  // namespace

// What a matching works on, fixed when it is asked for.
struct AppModel::MatchJob {
  CatalogImage reference;
  Edit referenceEdit;
  std::string referenceProfile;
  std::vector<CatalogImage> targets;
  std::shared_ptr<Catalog> catalog;
  bool readOnly = false;  // a read-only session's: nothing cached beside its photos
  // Asked as each of a photo's filled spots is about to be cached beside it: not on an archive
  // disk.
  std::shared_ptr<WriteGuard> guard;
  bool caches(const CatalogImage& photo) const {
    return !readOnly && keptBeside(*guard, photo.path).isEmpty();
  }
  // Its results are told only while this is still the open session.
  std::weak_ptr<Session> session;
  // A target the develop model held when the matching began: it lets go of it once its new
  // settings are written, so its next save cannot undo them.
  std::string heldTarget;
};

void AppModel::matchExposure() {
  // A caller's hook takes the place of the model's own, as for the background passes.
  if (hooks_.matchExposure) {
    hooks_.matchExposure();
    return;
  }
  if (refuseWhileChecking()) return;
  const CatalogImage* current = currentImage();
  if (!session_ || !current || selection_.size() < 2 || matching_) {
    setStatus("Seleccioná varias fotos y abrí la de referencia en Revelar");
    return;
  }

  auto job = std::make_shared<MatchJob>();
  job->reference = *current;
  job->catalog = session_->catalog();
  job->session = session_;
  job->readOnly = session_->readOnly();
  job->guard = writeGuard_;
  for (int i : selection_) {
    if (i < 0 || size_t(i) >= images_.size()) continue;
    if (images_[size_t(i)].path == job->reference.path) continue;
    job->targets.push_back(images_[size_t(i)]);
  }

  // A save develop still owes lands first: the reference's stored settings, and a target's,
  // are then the ones the photographer last saw.
  const std::string held = hooks_.developPath ? hooks_.developPath() : std::string();
  const bool live = mode_ == Mode::develop && !held.empty() && held == job->reference.path;
  if (!held.empty()) {
    for (const CatalogImage& target : job->targets) {
      if (target.path == held) job->heldTarget = held;
    }
    if (!live && (held == job->reference.path || !job->heldTarget.empty())) {
      develop_->flushPendingWork();
    }
  }
  if (live) {
    if (developSettingsUnreadable()) return;
    job->referenceEdit = develop_->edit();
    job->referenceProfile = develop_->profileName();
  } else {
    try {
      if (const auto stored = job->catalog->edit(job->reference.path)) {
        job->referenceEdit = stored->first;
        job->referenceProfile = stored->second;
      }
    } catch (const UnreadableSettings& e) {
      setStatus(QString::fromStdString(e.what()));
      return;
    } catch (const std::exception& e) {
      // Matching to settings that could not be read would match to the wrong picture.
      const std::string text =
          "No se pudo leer el ajuste de " + job->reference.name + ": " + ErrorText::describe(e);
      log(text);
      setStatus(QString::fromStdString(text));
      return;
    }
  }

  const int64_t total = int64_t(job->targets.size()) + 1;
  setMatching(Progress{0, total});
  if (!matchQueue_) {
    matchQueue_ = std::make_unique<SerialQueue>("zunvera.matching");
    // Beside the develop screen's renders it keeps to the background renders' share.
    matchQueue_->async([cap = &laneThreads_] { Compute::setThreadCap(cap); });
  }
  matchQueue_->async(
      [job, total, weak = QPointer<AppModel>(this)] { runMatching(*job, total, weak); });
}

// On the matching's own thread. With the model gone, the remaining targets are still matched
// and nothing is told.
void AppModel::runMatching(const MatchJob& job, int64_t total, const QPointer<AppModel>& weak) {
  const auto finish = [&job, weak](QString text) {
    onModel(weak, [session = job.session, text](AppModel& model) {
      model.setMatching(std::nullopt);
      if (model.session_ && model.session_ == session.lock()) model.setStatus(text);
    });
  };

  const std::optional<double> reference =
      measureAtZero(job.reference, job.referenceEdit, job.referenceProfile,
                    [&job] { return job.caches(job.reference); });
  if (!reference) {
    finish("No pude revelar la referencia");
    return;
  }
  // A black or clipped reference gives nothing to match to; no target is touched.
  if (!ExposureMatch::measured(*reference)) {
    finish("No pude medir la referencia");
    return;
  }
  onModel(weak, [total](AppModel& model) { model.setMatching(Progress{1, total}); });

  int64_t finished = 0;
  std::vector<std::string> unreadable;
  for (const CatalogImage& target : job.targets) {
    bool saved = false;
    try {
      const auto stored = job.catalog->edit(target.path);
      Edit edit = stored ? stored->first : Edit();
      const std::string profile = stored ? stored->second : std::string();
      const std::optional<double> measure =
          measureAtZero(target, edit, profile, [&job, &target] { return job.caches(target); });
      // A target that does not render, or renders black or clipped, keeps its settings.
      const std::optional<double> exposure =
          measure ? ExposureMatch::newExposure(job.referenceEdit.exposure, *reference, *measure)
                  : std::nullopt;
      if (exposure) {
        edit.exposure = *exposure;
        job.catalog->saveEdit(target.path, edit, profile);
        saved = true;
      }
    } catch (const UnreadableSettings&) {
      // Its exposure set over defaults would lose the rest of its settings: left as it is.
      unreadable.push_back(target.name);
    } catch (const std::exception& e) {
      log("No se pudo igualar la exposición de " + target.name + ": " + ErrorText::describe(e));
    }
    ++finished;
    onModel(weak, [held = job.heldTarget, session = job.session, path = target.path, saved,
                   done = finished + 1, total](AppModel& model) {
      model.setMatching(Progress{done, total});
      if (!saved || !model.session_ || model.session_ != session.lock()) return;
      if (path == held && model.hooks_.developPath && model.hooks_.developPath() == path &&
          model.hooks_.developForgetPhoto) {
        model.hooks_.developForgetPhoto();
      }
      if (model.renderedThumbsOn_ && model.hooks_.thumbnailAfterSave) {
        model.hooks_.thumbnailAfterSave(path);
      }
    });
  }
  const int64_t matched = int64_t(job.targets.size() - unreadable.size());
  QString text = "Exposición igualada en " + QString::number(matched) + " " +
                 QString::fromUtf8(Fmt::plural(matched, "foto", "fotos")) + " a " +
                 QString::fromStdString(job.reference.name);
  if (!unreadable.empty())
    text += " · " + QString::fromStdString(UnreadableSettings::text(unreadable));
  finish(text);
}
