// Changes of the develop settings and the work they start: render, save, history step,
// re-preparation of the RAW, quarter turns; the before view.
#include <QCoreApplication>
#include <QMetaObject>
#include <chrono>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "develop/DevelopModel.h"
#include "develop/DevelopText.h"
#include "edit/EditLimits.h"
#include "masks/Masks.h"
#include "models/NeuralDenoise.h"
#include "raw/ImageDecode.h"
#include "retouch/RawPrep.h"
#include "retouch/Retouch.h"
#include "support/ErrorText.h"
#include "support/Log.h"

using namespace ZunCore;

namespace {

constexpr double kSaveDelay = 0.4;
constexpr double kAIDelay = 0.35;

}  // namespace

// A save with what it saves, taken when it was asked for: it never reads the model.
struct DevelopModel::SaveJob {
  std::shared_ptr<Catalog> catalog;
  std::string path;
  Edit edit;
  std::string profile;
  SavedCallback onSaved;
  QPointer<DevelopModel> model;
  // The stored settings the change was made on.
  std::optional<std::pair<Edit, std::string>> base;
};

// --- The settings ---

void DevelopModel::setEdit(const Edit& edit) {
  const Edit before = edit_;
  edit_ = edit;
  // Whatever built the settings (a panel, a paste, a preset, a proposal), the photo holds no
  // more than a stored edit keeps: what is past the bound would be gone on the next opening.
  const EditLimits::Dropped dropped = EditLimits::trim(edit_);
  if (edit_ != before) emit editChanged();
  if (harmonyApplied(before) != harmonyApplied(edit_)) emit harmonyAppliedChanged();
  editDidChange(before);
  if (dropped.any()) setStatus(QString::fromStdString(EditLimits::note(dropped)));
}

void DevelopModel::editDidChange(const Edit& before) {
  const Edit& now = edit_;
  // 1. The upright tool's automatic crop follows the geometry it depends on.
  if (now.uprightAutoCrop && !suppress_ &&
      (now.uprightLines != before.uprightLines || now.uprightAmount != before.uprightAmount ||
       now.uprightAspect != before.uprightAspect || now.rotation != before.rotation ||
       !before.uprightAutoCrop)) {
    QMetaObject::invokeMethod(
        this, [this] { cropToContent(); }, Qt::QueuedConnection);
  }
  // 2. Harmony and the RAW preparation.
  if (!suppress_) {
    if (harmonyOn_) analyzeHarmony(false);
    if (now.noiseAI != before.noiseAI ||
        (now.noiseAI && before.noiseAI && now.noiseGrain != before.noiseGrain) ||
        now.retouch != before.retouch) {
      scheduleAI();
    }
  }
  // 3. Turns, even while a photo opens (nothing is loaded then, so nothing turns).
  if (now.quarterTurns != before.quarterTurns) syncTurns();
  // 4.
  scheduleRender(false);
  scheduleSave();
  scheduleHistoryCommit();
}

// --- Saving ---

void DevelopModel::scheduleSave() {
  if (suppress_ || !catalog_ || path_.empty()) return;
  if (!unreadable_.isEmpty()) {
    // The change shows but is not kept, and the photographer is told why each time.
    setStatus(unreadableStatus());
    return;
  }
  auto job = std::make_shared<SaveJob>(SaveJob{catalog_, path_, edit_, profileName_, onSaved_,
                                               QPointer<DevelopModel>(this), savedBase_});
  pendingSave_ = job;
  // The timer holds the job weakly: a timer outlives its run until it is deleted, and the
  // catalog the job holds must go with the session.
  saveWork_ = clock_->after(kSaveDelay, [this, weak = std::weak_ptr<SaveJob>(job)] {
    const std::shared_ptr<SaveJob> due = weak.lock();
    if (!due || pendingSave_ != due) return;
    pendingSave_.reset();
    saveWork_.reset();
    startSave(due);
  });
}

void DevelopModel::startSave(std::shared_ptr<SaveJob> job) {
  // An earlier change of the photo held back is superseded by this one, which holds it.
  std::erase_if(heldSaves_, [&](const auto& held) { return held->path == job->path; });
  if (holding_) {
    if (!holdNote_.isEmpty()) setStatus(holdNote_);
    heldSaves_.push_back(std::move(job));
    return;
  }
  // What the catalog holds from now on, and what the next change is made on.
  if (job->path == path_) savedBase_ = std::make_pair(job->edit, job->profile);
  saveQueue_.async([job] { runSave(*job); });
}

void DevelopModel::holdSaves(bool on, const QString& note) {
  holding_ = on;
  const QString said = holdNote_;
  holdNote_ = on ? note : QString();
  if (!holdNote_.isEmpty()) {
    setStatus(holdNote_);
  } else if (!said.isEmpty() && status_ == said) {
    setStatus(toolInstruction());
  }
}

void DevelopModel::showHeld(std::optional<std::pair<Edit, std::string>>& stored) {
  // A change of the photo still held back is the photo's newest settings: shown, and the
  // next change is made on what it was made on.
  for (const std::shared_ptr<SaveJob>& held : heldSaves_) {
    if (held->path != path_) continue;
    savedBase_ = held->base;
    stored = std::make_pair(held->edit, held->profile);
  }
}

std::vector<std::string> DevelopModel::heldNames() const {
  std::vector<std::string> names;
  for (const std::shared_ptr<SaveJob>& job : heldSaves_) {
    names.push_back(std::filesystem::path(job->path).filename().string());
  }
  return names;
}

std::optional<std::string> DevelopModel::keep(const HeldChange& change, Catalog& catalog,
                                              bool sameBase) {
  try {
    if (sameBase) {
      std::optional<std::pair<Edit, std::string>> stored;
      try {
        stored = catalog.edit(change.path);
      } catch (const UnreadableSettings&) {
        // Settings that do not decode are no longer the ones the change was made on either.
        return std::string(newerTakenIn);
      }
      if (stored != change.base) return std::string(newerTakenIn);
    }
    catalog.saveEdit(change.path, change.edit, change.profile);
  } catch (const std::exception& error) {
    return ErrorText::describe(error);
  }
  return std::nullopt;
}

std::vector<std::string> DevelopModel::saveHeld() {
  holdSaves(false);
  std::vector<std::shared_ptr<SaveJob>> held;
  held.swap(heldSaves_);
  std::vector<std::string> dropped;
  for (std::shared_ptr<SaveJob>& job : held) {
    // Read here, on the window's thread, so the next change of the photo is made on the
    // outcome; the save itself goes to the queue as any other.
    std::optional<std::pair<Edit, std::string>> stored;
    bool newer = false;
    try {
      stored = job->catalog->edit(job->path);
      newer = stored != job->base;
    } catch (const UnreadableSettings&) {
      newer = true;
    } catch (const std::exception&) {
      // Not read: the save says what fails.
    }
    if (newer) {
      const std::string name = std::filesystem::path(job->path).filename().string();
      Log::append("No se guardó el cambio de " + name +
                  " hecho mientras se abría la carpeta: " + newerTakenIn);
      dropped.push_back(name);
      if (job->path == path_) savedBase_ = stored;
      continue;
    }
    startSave(std::move(job));
  }
  return dropped;
}

void DevelopModel::moveHeld(const std::shared_ptr<Catalog>& catalog,
                            const std::function<bool(const std::string&)>& belongs) {
  for (const std::shared_ptr<SaveJob>& job : heldSaves_) {
    if (!belongs(job->path)) continue;
    job->catalog = catalog;
    try {
      job->base = catalog->edit(job->path);
    } catch (const std::exception&) {
      // Settings there that do not decode are replaced by the change, as reset() does.
      job->base.reset();
    }
  }
}

std::vector<DevelopModel::HeldChange> DevelopModel::takeHeld(
    const std::shared_ptr<Catalog>& staying) {
  std::vector<HeldChange> changes;
  std::erase_if(heldSaves_, [&](const std::shared_ptr<SaveJob>& job) {
    if (staying && job->catalog == staying) return false;
    changes.push_back({job->catalog, job->path, job->edit, job->profile, job->base});
    return true;
  });
  return changes;
}

void DevelopModel::runSave(const SaveJob& job) {
  std::string reason;
  try {
    job.catalog->saveEdit(job.path, job.edit, job.profile);
  } catch (const std::exception& error) {
    reason = ErrorText::describe(error);
  } catch (...) {
    reason = "error desconocido";
  }
  if (reason.empty()) {
    if (job.onSaved) job.onSaved(job.path);
    return;
  }
  // Not saved: said, logged, and tried again with the next change; no one hears of a save.
  const std::string name = std::filesystem::path(job.path).filename().string();
  const std::string text = "No se pudo guardar el ajuste de " + name + ": " + reason;
  Log::append(text);
  QMetaObject::invokeMethod(
      qApp,
      [model = job.model, text = QString::fromStdString(text)] {
        if (model) model->setStatus(text);
      },
      Qt::QueuedConnection);
}

void DevelopModel::flushPendingWork() {
  if (pendingSave_) {
    auto job = std::move(pendingSave_);
    saveWork_.reset();
    startSave(job);
  }
  if (historyWork_) {
    historyWork_.reset();
    commitHistory();
  }
  saveQueue_.drain();
}

void DevelopModel::leaveSession() {
  flushPendingWork();
  forgetPhoto();
  catalog_.reset();
  savedBase_.reset();
}

// --- Preparation of the RAW ---

void DevelopModel::scheduleAI() {
  aiWork_ = clock_->after(kAIDelay, [this] {
    aiWork_.reset();
    applyAI();
  });
}

void DevelopModel::applyAI() {
  if (!loaded_ || !rawOriginal_ || !engine_ || !sizes_) return;
  Edit copy = edit_;
  if (copy.noiseAI &&
      !(ZunCore::NeuralDenoise::available() && ZunCore::NeuralDenoise::supports(*rawOriginal_))) {
    // The spots are still erased from the mosaic without the denoiser.
    copy.noiseAI = false;
  }
  const int spots = int(copy.retouch.size());
  setAiBusy(true);
  if (spots > 0) setStatus("Borrando…");

  if (prepCancel_) *prepCancel_ = true;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  prepCancel_ = cancel;

  QPointer<DevelopModel> weak(this);
  const auto start = std::chrono::steady_clock::now();
  // The guard is asked by the worker as it keeps each filled spot, never here.
  const std::function<bool()> gate = cacheGate(path_);
  const std::filesystem::path file = keepCaches_ ? std::filesystem::path(path_) : "";
  tasks_.start([weak, raw = rawOriginal_, copy, iso = sizes_->iso, path = path_, spots, start,
                cancel, prepFile = file, mayWrite = gate] {
    std::shared_ptr<RawImage> prepared = ZunCore::RawPrep::prepare(
        raw, copy, iso, prepFile, [cancel] { return cancel->load(); }, nullptr, mayWrite);
    // Newer settings or another photo took over; whoever did owns the busy state now.
    if (!prepared || *cancel) return;
    QMetaObject::invokeMethod(
        qApp,
        [weak, prepared, path, spots, start] {
          if (!weak || weak->path_ != path) return;
          DevelopModel& model = *weak;
          if (!model.loaded_ || !model.engine_) {
            model.setAiBusy(false);
            return;
          }
          // The new state is built from the current one, which renders read: on the render
          // queue, after them.
          model.renderQueue_.async(
              [weak, engine = model.engine_, old = model.loaded_, prepared, path, spots, start] {
                LoadedPtr fresh;
                try {
                  fresh = engine->reload(*old, prepared);
                } catch (const std::exception&) {
                  // The previous state stays.
                }
                const std::pair<const char*, std::string> errors[] = {
                    {"El ruido IA", ZunCore::NeuralDenoise::lastError()},
                    {"El borrado", ZunCore::Retouch::lastError()}};
                for (const auto& [tool, error] : errors) {
                  if (!error.empty()) Log::append(modelFailureLine(tool, error));
                }
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                QMetaObject::invokeMethod(
                    qApp,
                    [weak, path, fresh, spots, seconds] {
                      if (weak) weak->reloaded(path, fresh, spots, seconds);
                    },
                    Qt::QueuedConnection);
              });
        },
        Qt::QueuedConnection);
  });
}

void DevelopModel::reloaded(const std::string& path, LoadedPtr fresh, int spots, double seconds) {
  if (path != path_) return;
  setAiBusy(false);
  if (spots > 0) {
    setStatus(QString::fromStdString(std::to_string(spots) + " " +
                                     (spots == 1 ? "borrado" : "borrados") + " · " +
                                     fixedText(seconds, 1) + " s")
                  .replace('.', ','));
  }
  if (!fresh || !loaded_) return;
  if (engine_) {
    renderQueue_.async([engine = engine_, old = loaded_] { engine->releaseFullResolution(*old); });
  }
  // The new state carried the turns the old one had when it was rebuilt.
  sizes_ = PhotoSizes::of(*fresh);
  setLoaded(std::move(fresh));
  syncTurns();
  scheduleRender(false);
}

// --- Quarter turns ---

MaskRaster DevelopModel::rotateMask(const MaskRaster& mask, int64_t fromTurns, int64_t toTurns) {
  // The difference in its low two bits: −3 is one clockwise turn.
  const int steps = int((toTurns - fromTurns) & 3);
  MaskRaster out = mask;
  if (out.width < 1 || out.height < 1 ||
      out.bytes.size() != size_t(out.width) * size_t(out.height)) {
    return out;
  }
  for (int s = 0; s < steps; ++s) {
    const int64_t w = out.width, h = out.height;
    std::vector<uint8_t> turned(out.bytes.size(), 0);
    // Column k, row j of the source becomes row k, column h − 1 − j.
    for (int64_t j = 0; j < h; ++j) {
      for (int64_t k = 0; k < w; ++k)
        turned[size_t(h * k + (h - 1 - j))] = out.bytes[size_t(j * w + k)];
    }
    out.bytes = std::move(turned);
    out.width = h;
    out.height = w;
  }
  return out;
}

void DevelopModel::syncTurns() {
  if (!loaded_ || !engine_ || !sizes_) return;
  const int64_t from = sizes_->turns, to = edit_.quarterTurns;
  if (from == to) return;
  sizes_->turns = to;
  const int steps = int((to - from) & 3);
  if (previewCG_) previewCG_ = ImageDecode::rotate(*previewCG_, Edit::orientation(1, steps));
  QPointer<DevelopModel> weak(this);
  renderQueue_.async(
      [weak, engine = engine_, loaded = loaded_, before = beforeLoaded_, edit = edit_, from, to] {
        for (const LoadedPtr& l : {loaded, before}) {
          if (!l) continue;
          std::lock_guard lock(l->mutex());
          l->turns = to;
          if (l->skinMask) engine->setSkinMask(*l, rotateMask(*l->skinMask, from, to));
          l->layerMasks.clear();
        }
        // The brush masks at once, so no frame goes without them; the others are segmented
        // again in the background, asked for only now: asked before the clearing above, the
        // check of what is missing would still find them and start nothing.
        Masks::prepare(*engine, *loaded, edit, std::nullopt);
        QMetaObject::invokeMethod(
            qApp,
            [weak, loaded] {
              if (weak && weak->loaded_ == loaded) weak->ensureMasks();
            },
            Qt::QueuedConnection);
      });
  fullWork_.reset();
  if (fullCancel_) *fullCancel_ = true;
  fullTexture_ = nullptr;
  fullGen_ = -1;
}

void DevelopModel::turn(bool clockwise) {
  if (!loaded_) return;
  if (!unreadable_.isEmpty()) {
    // A turn that is not kept would come undone on the next opening.
    setStatus(unreadableStatus());
    return;
  }
  if (cropMode_) acceptCrop();
  setUprightMode(false);
  setZoom11(false);
  setZoomCenter(std::nullopt);
  Edit turned = edit_;
  turned.turn(clockwise);
  setEdit(turned);
  setStatus(QString("Girada 90° ") + (clockwise ? "a la derecha" : "a la izquierda"));
}

// --- The before view ---

void DevelopModel::setShowBefore(bool on) {
  assign(showBefore_, on, &DevelopModel::showBeforeChanged);
  if (on) {
    prepareBefore();
  } else {
    beforeLoaded_ = nullptr;
  }
  scheduleRender(false);
}

void DevelopModel::prepareBefore() {
  if (beforeLoaded_) return;
  // Without a prepared mosaic the before view is the loaded photo with default settings.
  if (!ZunCore::RawPrep::needed(edit_)) return;
  if (!loaded_ || !rawOriginal_ || !engine_) return;
  QPointer<DevelopModel> weak(this);
  renderQueue_.async([weak, engine = engine_, old = loaded_, raw = rawOriginal_, path = path_] {
    LoadedPtr before;
    try {
      before = engine->reload(*old, raw);
    } catch (const std::exception&) {
      // The before view shows the current state with default settings.
    }
    QMetaObject::invokeMethod(
        qApp,
        [weak, path, before] {
          if (!weak || weak->path_ != path || !weak->showBefore_) return;
          weak->beforeLoaded_ = before;
          weak->scheduleRender(false);
        },
        Qt::QueuedConnection);
  });
}

QString DevelopModel::aiLabel() const {
  // No model ships: without one the switch stays off whatever the camera, and says why. The
  // file is looked up afresh, so one installed while the program runs counts at once.
  if (!ZunCore::NeuralDenoise::available()) {
    return "Reducción con IA: el modelo no está instalado";
  }
  const bool supported = rawOriginal_ ? ZunCore::NeuralDenoise::supports(*rawOriginal_)
                                      : ZunCore::NeuralDenoise::supports(modelName_);
  if (supported) return "Reducción con IA";
  // Merged HDR and panorama files carry the camera's model but no sensor margin.
  if (rawOriginal_ && rawOriginal_->left == 0 && ZunCore::NeuralDenoise::supports(modelName_)) {
    return "Reducción con IA (no aplica a HDR ni panorámicas)";
  }
  return "Reducción con IA (solo R5 y R5 II por ahora)";
}
