// The hand-offs between the culling side and the develop model: opening the current photo in
// develop with the best picture already at hand, the chain that runs after every save of
// develop settings, and live sync of those settings to the other selected photos.
#include <QMetaObject>
#include <QPointer>
#include <exception>

#include "develop/DevelopModel.h"
#include "model/AppModel.h"
#include "model/ThumbnailService.h"
#include "render/RenderEngine.h"
#include "support/ErrorText.h"
#include "support/SerialQueue.h"

using namespace ZunCore;

void AppModel::setUpDevelop() {
  develop_ = new DevelopModel(&RenderEngine::shared(), this);
  syncQueue_ = std::make_unique<SerialQueue>("zunvera.sync");
  QPointer<AppModel> self(this);
  // Called on the save's own thread, after a save that reached the catalog.
  develop_->setOnSaved([self](const std::string& path) {
    QMetaObject::invokeMethod(
        self.data(),
        [self, path] {
          if (self) self->afterDevelopSave(path);
        },
        Qt::QueuedConnection);
  });

  // Runs on the render queue, which the develop model empties before it goes, and it goes
  // first in this model's destructor: `this` is whole whenever this runs.
  develop_->setOnRenderBusy([this](bool busy) { setDevelopRendering(busy); });

  // The status line says it too while the open photo's settings do not decode, and lets go of
  // it when they are replaced or another photo opens.
  connect(develop_, &DevelopModel::unreadableSettingsChanged, this,
          [this, shown = QString()]() mutable {
            if (!develop_->unreadableSettings().isEmpty()) {
              shown = develop_->unreadableStatus();
              setStatus(shown);
            } else if (!shown.isEmpty() && said_ == shown) {
              setStatus({});
            }
          });

  // A caller's hook takes the place of the model's own, as for the background passes.
  DevelopModel* d = develop_;
  if (!hooks_.developPath) hooks_.developPath = [d] { return d->path(); };
  if (!hooks_.developEditIsDefault)
    hooks_.developEditIsDefault = [d] { return d->edit().isDefault(); };
  if (!hooks_.enterDevelop) hooks_.enterDevelop = [this] { enterDevelop(); };
  if (!hooks_.developTurn) hooks_.developTurn = [d](bool clockwise) { d->turn(clockwise); };
  if (!hooks_.developForgetPhoto) hooks_.developForgetPhoto = [d] { d->forgetPhoto(); };

  KeyHooks& k = keyHooks_;
  if (!k.developTool) {
    k.developTool = [d](DevelopTool tool) -> int {
      switch (tool) {
        case DevelopTool::harmonyOn:
          return d->harmonyOn();
        case DevelopTool::cropMode:
          return d->cropMode();
        case DevelopTool::uprightMode:
          return d->uprightMode();
        case DevelopTool::retouchMode:
          return d->retouchMode();
        case DevelopTool::colorPick:
          return d->colorPick();
        case DevelopTool::normalizeMode:
          return d->normalizeMode();
        case DevelopTool::eyedropper:
          return d->eyedropper();
        case DevelopTool::zoom11:
          return d->zoom11();
        case DevelopTool::isolateSkin:
          return d->isolateSkin();
        case DevelopTool::showMask:
          return d->showMask();
        case DevelopTool::clipWarning:
          return d->clipWarning();
        case DevelopTool::showBefore:
          return d->showBefore();
      }
      return 0;
    };
  }
  if (!k.setDevelopTool) {
    k.setDevelopTool = [d](DevelopTool tool, int value) {
      const bool on = value != 0;
      switch (tool) {
        case DevelopTool::harmonyOn:
          return d->setHarmonyOn(on);
        case DevelopTool::cropMode:
          return d->setCropMode(on);
        case DevelopTool::uprightMode:
          return d->setUprightMode(on);
        case DevelopTool::retouchMode:
          return d->setRetouchMode(on);
        case DevelopTool::colorPick:
          return d->setColorPick(value);
        case DevelopTool::normalizeMode:
          return d->setNormalizeMode(value);
        case DevelopTool::eyedropper:
          return d->setEyedropper(on);
        case DevelopTool::zoom11:
          return d->setZoom11(on);
        case DevelopTool::isolateSkin:
          return d->setIsolateSkin(on);
        case DevelopTool::showMask:
          return d->setShowMask(on);
        case DevelopTool::clipWarning:
          return d->setClipWarning(on);
        case DevelopTool::showBefore:
          return d->setShowBefore(on);
      }
    };
  }
  if (!k.developUndo) k.developUndo = [d] { d->undo(); };
  if (!k.developCanRedo) k.developCanRedo = [d] { return d->canRedo(); };
  if (!k.developHistoryIndex) k.developHistoryIndex = [d] { return d->historyIndex(); };
  if (!k.developJump) k.developJump = [d](int index) { d->jump(index); };
  if (!k.normalizeToggle) k.normalizeToggle = [d] { d->normalizeToggle(); };
  // Settings hand-off.
  if (!k.copyEdit) k.copyEdit = [this] { copyEdit(); };
  if (!k.pasteEdit) k.pasteEdit = [this](EditGroups groups) { pasteEdit(groups); };
  if (!k.sameAsPrevious) k.sameAsPrevious = [this] { sameAsPrevious(); };
  if (!k.exportSelected) k.exportSelected = [this] { exportSelected(); };
  if (!k.toggleSecondScreen) k.toggleSecondScreen = [this] { toggleSecondScreen(); };
  if (!k.acceptCrop) k.acceptCrop = [d] { d->acceptCrop(); };
  if (!k.cancelCrop) k.cancelCrop = [d] { d->cancelCrop(); };
  if (!k.scrollPan) {
    k.scrollPan = [d](double dx, double dy, double scale, bool second) {
      return d->scrollPan(dx, dy, scale, second);
    };
  }
}

DevelopModel& AppModel::develop() const {
  return *develop_;
}

void AppModel::flushDevelop() {
  if (develop_) develop_->flushPendingWork();
  // Live sync's writes were asked for before the flush; they land before the session goes.
  if (syncQueue_) syncQueue_->drain();
}

void AppModel::enterDevelop() {
  const CatalogImage* image = currentImage();
  if (!image || !session_) return;
  // What culling said ("Rehecho: marcas de 1 foto") is not develop's to show.
  if (mode_ != Mode::develop) setStatus("");
  setMode(Mode::develop);
  setZoom11(false);

  // Only pictures already at hand: the photo's own file is decoded by the develop model.
  ThumbnailLoader& loader = *thumbs_;
  const int loupe = loupeMaxPixel();
  using Kind = ThumbnailLoader::Kind;
  ThumbnailLoader::Image placeholder = loader.rendered(image->path, 1600);
  if (!placeholder) placeholder = loader.cached(*image, Kind::loupe(loupe));
  if (!placeholder) placeholder = loader.cached(*image, Kind::preview());
  if (!placeholder) placeholder = loader.rendered(image->path, 360);
  if (!placeholder) placeholder = loader.cached(*image, Kind::grid(360));
  const bool developed = loader.hasRendered(image->path);
  const QImage picture = placeholder ? ThumbnailService::toImage(placeholder).copy() : QImage();
  develop_->open(*image, session_->catalog(), picture, developed, !session_->readOnly());
}

void AppModel::afterDevelopSave(const std::string& path) {
  if (session_) {
    try {
      if (const auto saved = session_->catalog()->edit(path))
        applyTurns(path, saved->first.quarterTurns);
    } catch (const std::exception& e) {
      log("No se pudo leer el ajuste de " + path + ": " + ErrorText::describe(e));
    }
  }
  if (hooks_.thumbnailAfterSave) hooks_.thumbnailAfterSave(path);
  liveSyncAfterSave(path);
  reveladoAfterSave(path);
}

void AppModel::liveSyncAfterSave(const std::string& path) {
  if (!liveSync_ || mode_ != Mode::develop || !session_ || selection_.size() < 2) return;
  if (develop_->path() != path) return;
  const Edit live = develop_->edit();
  const std::string liveProfile = develop_->profileName();
  std::vector<std::string> targets;
  for (int i : selection_) {
    if (i >= 0 && size_t(i) < images_.size() && images_[size_t(i)].path != path) {
      targets.push_back(images_[size_t(i)].path);
    }
  }
  if (targets.empty()) return;
  // The catalog work runs off the GUI thread; each target's thumbnail is refreshed back here.
  const std::shared_ptr<Catalog> catalog = session_->catalog();
  QPointer<AppModel> self(this);
  syncQueue_->async([self, catalog, live, liveProfile, targets] {
    std::vector<std::string> unreadable;
    for (const std::string& target : targets) {
      std::string failure;
      try {
        const auto stored = catalog->edit(target);
        const Edit own = stored ? stored->first : Edit();
        const std::string ownProfile = stored ? stored->second : std::string();
        const Edit merged = own.merging(live, EditGroups::defaultGroups);
        catalog->saveEdit(target, merged, liveProfile.empty() ? ownProfile : liveProfile);
      } catch (const UnreadableSettings&) {
        // Merged over defaults it would lose the photo's own crop, layers and spots: skipped.
        unreadable.push_back(std::filesystem::path(target).filename().string());
        continue;
      } catch (const std::exception& e) {
        failure = ErrorText::describe(e);
      }
      QMetaObject::invokeMethod(
          self.data(),
          [self, target, failure] {
            if (!self) return;
            if (!failure.empty()) {
              const std::string name = std::filesystem::path(target).filename().string();
              log("No se pudo guardar el ajuste de " + name + ": " + failure);
              self->setStatus(QString::fromStdString("No se pudo guardar el ajuste de " + name +
                                                     ": " + failure));
              return;
            }
            if (self->renderedThumbsOn_ && self->hooks_.thumbnailAfterSave) {
              self->hooks_.thumbnailAfterSave(target);
            }
          },
          Qt::QueuedConnection);
    }
    if (unreadable.empty()) return;
    const std::string text = UnreadableSettings::text(unreadable);
    QMetaObject::invokeMethod(
        self.data(),
        [self, text] {
          if (!self) return;
          log(text);
          self->setStatus(QString::fromStdString(text));
        },
        Qt::QueuedConnection);
  });
}
