// HDR and panorama merges: the selected frames, in the order they were shot, become one new
// DNG beside the first. The merge, the import of the new file and its first settings run on a
// thread of their own; every published value goes back to the GUI thread, and only into the
// session the merge began in.
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <string>

#include "archive/WriteGuard.h"
#include "catalog/Catalog.h"
#include "merge/Fusion.h"
#include "model/AppModel.h"
#include "model/OnModel.h"
#include "support/ErrorText.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

// A canvas of this many megapixels at most: about a gigabyte of sums.
constexpr double kPanoramaMegapixels = 60;

// Thrown from the progress callback when the model goes: the merge stops before it writes.
struct FusionStopped {};
// Thrown from it when the place of the merged file may no longer be written: why, in Spanish.
struct FusionRefused {
  std::string why;
};

QString kindPrefix(AppModel::FusionKind kind) {
  return kind == AppModel::FusionKind::hdr ? "HDR: " : "Panorámica: ";
}

}  // namespace

// What a merge works on, fixed when it is asked for.
struct AppModel::FuseJob {
  FusionKind kind = FusionKind::hdr;
  std::vector<fs::path> files;
  std::shared_ptr<Session> session;
  std::shared_ptr<std::atomic<bool>> stop;
  // Where the merged file goes, asked of `guard` at every step of the merge.
  fs::path beside;
  std::shared_ptr<WriteGuard> guard;
};

bool AppModel::shotBefore(const CatalogImage& a, const CatalogImage& b) {
  if (a.meta.dateTimeOriginal != b.meta.dateTimeOriginal) {
    return a.meta.dateTimeOriginal < b.meta.dateTimeOriginal;
  }
  if (a.meta.subSec != b.meta.subSec) return a.meta.subSec < b.meta.subSec;
  return a.name < b.name;
}

std::vector<CatalogImage> AppModel::fusionFrames() const {
  std::vector<CatalogImage> frames;
  for (int i : selection_) {  // ascending: the stable sort keeps the list's order on ties
    if (i >= 0 && size_t(i) < images_.size()) frames.push_back(images_[size_t(i)]);
  }
  std::stable_sort(frames.begin(), frames.end(), shotBefore);
  return frames;
}

std::optional<Edit> AppModel::fusionStartEdit(FusionKind kind, const Fusion::Output& output) {
  if (output.crop) {
    Edit edit;
    edit.cropX = (*output.crop)[0];
    edit.cropY = (*output.crop)[1];
    edit.cropW = (*output.crop)[2];
    edit.cropH = (*output.crop)[3];
    return edit;
  }
  if (kind == FusionKind::hdr && std::abs(output.evOffset) > 0.01) {
    Edit edit;
    edit.exposure = std::round(output.evOffset * 20) / 20;  // halves away from zero
    // An offset that rounds to nothing would store the default settings as if edited.
    if (edit.exposure != 0) return edit;
  }
  return std::nullopt;
}

void AppModel::fuse(FusionKind kind) {
  if (fusing_ || !session_) return;
  // The merged file is written beside its first frame: never into a copy on an archive disk,
  // whatever session shows it, nor beside the photos of a read-only session.
  const std::vector<CatalogImage> frames = fusionFrames();
  const fs::path beside = frames.empty() ? session_->folder() : frames.front().url().parent_path();
  if (const QString refused = archiveDiskText(archiveDiskAt(beside)); !refused.isEmpty()) {
    setStatus(kindPrefix(kind) + refused);
    return;
  }
  if (refuseReadOnly()) return;
  if (frames.size() < 2) {
    setStatus(kind == FusionKind::hdr
                  ? "HDR: seleccioná en la grilla las tomas del bracket (Ctrl+clic o ⇧ clic)"
                  : "Panorámica: seleccioná en la grilla las tomas, en orden y solapadas");
    return;
  }
  auto job = std::make_shared<FuseJob>();
  job->kind = kind;
  for (const CatalogImage& frame : frames) job->files.push_back(frame.url());
  job->session = session_;
  job->stop = fuseStop_;
  job->beside = beside;
  job->guard = writeGuard_;

  setFusing(true);
  setStatus(kindPrefix(kind) + "empezando…");
  // The previous merge's thread has told its end (fusing was false), so this only lets it go.
  if (fuseThread_.joinable()) fuseThread_.join();
  fuseThread_ = std::thread([job, weak = QPointer<AppModel>(this)] { runFusion(*job, weak); });
}

// On the merge's own thread. The import and the first settings land even when the session
// was closed meanwhile: the file is there, and the catalog should know it next time.
void AppModel::runFusion(const FuseJob& job, const QPointer<AppModel>& weak) {
  const std::weak_ptr<Session> begun = job.session;
  const auto progress = [&job, weak, begun](const std::string& text) {
    if (job.stop->load()) throw FusionStopped{};
    // The last step comes just before the file is written: its disk may have taken an archive
    // copy since the merge began.
    if (const QString why = archiveDiskText(job.guard->at(job.beside.string())); !why.isEmpty()) {
      throw FusionRefused{why.toStdString()};
    }
    onModel(weak, [begun, text = QString::fromStdString(text)](AppModel& model) {
      if (model.fusing_ && model.session_ && model.session_ == begun.lock()) {
        model.setStatus(text);
      }
    });
  };

  std::optional<Fusion::Output> output;
  std::string failure;
  try {
    output = job.kind == FusionKind::hdr
                 ? Fusion::hdr(job.files, std::nullopt, progress)
                 : Fusion::panorama(job.files, std::nullopt, kPanoramaMegapixels, progress);
  } catch (const FusionStopped&) {
    return;
  } catch (const FusionRefused& refused) {
    failure = refused.why;
  } catch (const std::bad_alloc&) {
    failure = "no hay memoria suficiente";
  } catch (const std::exception& e) {
    failure = ErrorText::describe(e);
  }
  if (!output && failure.empty()) failure = "error desconocido";

  std::vector<CatalogImage> list;
  if (output) {
    try {
      job.session->importNew(false);
    } catch (...) {
      // The DNG stays on disk; the next reading of the folder brings it in.
    }
    const std::optional<Edit> start = fusionStartEdit(job.kind, *output);
    bool saved = false;
    if (start) {
      try {
        job.session->catalog()->saveEdit(output->url.string(), *start, "");
        saved = true;
      } catch (const std::exception& e) {
        log("fusión: no se pudo guardar el ajuste inicial de " + output->url.filename().string() +
            ": " + ErrorText::describe(e));
      }
    }
    log(std::string("fusión ") + (job.kind == FusionKind::hdr ? "HDR" : "panorámica") + ": " +
        output->url.filename().string() + " · " + output->summary);
    try {
      list = job.session->catalog()->all();
    } catch (...) {
      list.clear();
    }
    onModel(weak,
            [begun, output = *output, saved, list = std::move(list)](AppModel& model) mutable {
              model.setFusing(false);
              if (!model.session_ || model.session_ != begun.lock()) return;
              model.replaceImages(model.withTurns(std::move(list)));
              const std::string path = output.url.string();
              const auto at =
                  std::find_if(model.images_.begin(), model.images_.end(),
                               [&path](const CatalogImage& image) { return image.path == path; });
              if (at != model.images_.end()) {
                const int index = int(at - model.images_.begin());
                // A filter that would hide the new photo gives way, as when a photo is shown by
                // name.
                if (std::find(model.visible_.begin(), model.visible_.end(), index) ==
                    model.visible_.end()) {
                  model.setFilter(Filter{});
                }
                model.setCurrent(index);
                model.setSelection({index});
                if (saved && model.renderedThumbsOn_ && model.hooks_.thumbnailAfterSave) {
                  model.hooks_.thumbnailAfterSave(path);
                }
              }
              model.setStatus(
                  QString::fromStdString(output.url.filename().string() + " · " + output.summary));
            });
    return;
  }

  log("fusión falló: " + failure);
  onModel(weak, [begun, kind = job.kind, failure](AppModel& model) {
    model.setFusing(false);
    if (model.session_ && model.session_ == begun.lock()) {
      model.setStatus(kindPrefix(kind) + QString::fromStdString(failure));
    }
  });
}
