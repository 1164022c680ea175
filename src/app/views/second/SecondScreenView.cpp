/*
 * Shows the current photo over the whole view on the second display and keeps it in step with the
 * model. Model signals and showing lead to sync, which compares an identity string and, when it
 * differs, runs startTask. The pictures found or loaded go through setShown into cg_ and full_,
 * and refreshChildren hands them to the fitted or the 1:1 view, or hides both for the develop
 * mirror. The staged loads share task_ and can be cancelled, while the full-resolution one runs
 * apart and is checked by generation and path when it answers.
 */
#include "views/second/SecondScreenView.h"

#include <QPainter>
#include <QPointer>
#include <QShowEvent>
#include <QWindow>

#include "model/AppModel.h"
#include "model/LoupeZoom.h"
#include "views/Coalesced.h"
#include "views/culling/FitView.h"
#include "views/culling/ZoomView.h"
#include "views/second/SecondScreenDevelop.h"

using ZunCore::CatalogImage;

SecondScreenView::SecondScreenView(AppModel& model, int maxPixel, QWidget* parent)
    : SecondScreenView(model, maxPixel, ThumbnailService::shared(model), parent) {}

SecondScreenView::SecondScreenView(AppModel& model, int maxPixel,
                                   std::shared_ptr<ThumbnailService> thumbnails, QWidget* parent)
    : QWidget(parent), model_(model), maxPixel_(maxPixel), thumbnails_(std::move(thumbnails)) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  fit_ = new FitView(this);
  fit_->setMargin(0);
  fit_->setShowAF(false);
  fit_->setShowFaces(true);
  fit_->attachFaces(model_);
  fit_->setOnClick([this](QPointF at) {
    // 1:1 opens on the clicked spot: the centre belongs to this photo, so the 1:1 view keeps
    // it rather than going to the focus point.
    const CatalogImage* image = model_.currentImage();
    if (!image) return;
    LoupeZoom& zoom = model_.loupeZoom2();
    // Centre and path are in place before the flag changes, so whatever reacts to the flag already
    // finds them.
    zoom.center = at;
    zoom.path = image->path;
    model_.setZoom2(true);
  });
  fit_->hide();
  zoom_ = new ZoomView(model_.loupeZoom2(), this);
  zoom_->setInteractive(true);
  zoom_->setBlack(true);
  zoom_->setOnExit([this] { model_.setZoom2(false); });
  zoom_->hide();
  develop_ = new SecondScreenDevelop(model_.develop(), this);
  develop_->hide();

  for (const auto signal :
       {&AppModel::currentChanged, &AppModel::imagesChanged, &AppModel::zoom2Changed,
        &AppModel::thumbVersionChanged, &AppModel::modeChanged}) {
    connect(&model_, signal, this, &SecondScreenView::scheduleSync);
  }
}

SecondScreenView::~SecondScreenView() = default;

double SecondScreenView::scale() const {
  const QWindow* handle = window()->windowHandle();
  return handle && handle->screen() ? handle->devicePixelRatio() : 2.0;
}

// --- Staged loading ---------------------------------------------------------------------------

void SecondScreenView::scheduleSync() {
  runCoalesced(this, syncPending_, [this] { sync(); });
}

void SecondScreenView::sync() {
  // Nothing loads while hidden; showEvent schedules another sync, and the identity cleared by
  // hideEvent makes it start the task again.
  if (!isVisible()) return;
  const CatalogImage* image = model_.currentImage();
  // For example, /fotos/a.nef|3|false becomes /fotos/a.nef|4|false when the thumbnail version goes
  // up, and the task starts again.
  std::string identity = (image ? image->path : std::string()) + "|" +
                         std::to_string(model_.thumbVersion()) + "|" +
                         (model_.zoom2() ? "true" : "false");
  if (identity != identity_) {
    identity_ = std::move(identity);
    startTask();
  }
  // Runs even with the same identity, because a change of mode is not part of it.
  refreshChildren();
}

bool SecondScreenView::stillCurrent(const std::string& path) const {
  const CatalogImage* image = model_.currentImage();
  return image && image->path == path;
}

void SecondScreenView::startTask() {
  task_.cancel();
  const CatalogImage* image = model_.currentImage();
  if (!image) {
    setShown({}, {});
    return;
  }
  photo_ = *image;
  const Kind loupe = Kind::loupe(maxPixel_);
  // Starts from what is on screen, so the same photo keeps its picture until another one is found
  // or loaded.
  QImage cg = cg_;
  // Another photo: its own full-resolution image, when 1:1 asks for one.
  const bool another = loadedFor_ != photo_.path;
  if (another) {
    full_ = QImage();
    // From here an answer to an earlier full-resolution request no longer matches and is dropped.
    ++photoGeneration_;
    fullAsked_.reset();
  }
  // Asked for once while a load is under way: leaving 1:1 and coming back meanwhile finds the
  // generation in fullAsked_ and sends no second request.
  if (model_.zoom2() && full_.isNull() && fullAsked_ != photoGeneration_) startFull();
  // Whatever of it is in memory, best first; a developed rendering may have just replaced
  // the picture of the same photo.
  if (another || thumbnails_->loader().hasRendered(photo_.path)) {
    loadedFor_ = photo_.path;
    cg = thumbnails_->cached(photo_, loupe);
    if (cg.isNull()) cg = thumbnails_->cached(photo_, Kind::preview());
    if (cg.isNull()) cg = thumbnails_->cached(photo_, Kind::grid(360));
  }
  if (QImage hit = thumbnails_->cached(photo_, loupe); !hit.isNull()) {
    setShown(hit, full_);
    return;
  }
  setShown(cg, full_);
  // The preview first when it has to be decoded, then the loupe size.
  if (thumbnails_->cached(photo_, Kind::preview()).isNull()) {
    const std::string path = photo_.path;
    task_.request(photo_, Kind::preview(), [this, path](const QImage& preview) {
      if (!preview.isNull() && stillCurrent(path)) setShown(preview, full_);
      stepLoupe();
    });
  } else {
    stepLoupe();
  }
}

void SecondScreenView::stepLoupe() {
  const std::string path = photo_.path;
  task_.request(photo_, Kind::loupe(maxPixel_), [this, path](const QImage& loupe) {
    if (!loupe.isNull() && stillCurrent(path)) setShown(loupe, full_);
  });
}

void SecondScreenView::startFull() {
  const uint64_t generation = photoGeneration_;
  const std::string path = photo_.path;
  fullAsked_ = generation;
  // Not part of the task: a change of photo or of 1:1 lets it finish, and the loader keeps
  // the image. The view may be gone by then, with its window.
  QPointer<SecondScreenView> self(this);
  thumbnails_->request(photo_, Kind::full(), ThumbnailService::Priority::onScreen, this,
                       [self, generation, path](const QImage& full) {
                         if (!self || self->photoGeneration_ != generation) return;
                         // Cleared whatever the answer holds, so after a failed load the next task
                         // at 1:1 asks again.
                         self->fullAsked_.reset();
                         if (!self->stillCurrent(path)) return;
                         self->setShown(self->cg_, full);
                       });
}

void SecondScreenView::setShown(QImage cg, QImage full) {
  // Copies of one QImage share their cache key, so handing over the same pictures again neither
  // refreshes the children nor emits the signal.
  if (cg.cacheKey() == cg_.cacheKey() && full.cacheKey() == full_.cacheKey()) return;
  cg_ = std::move(cg);
  full_ = std::move(full);
  refreshChildren();
  emit shownChanged();
}

// --- Children ---------------------------------------------------------------------------------

void SecondScreenView::refreshChildren() {
  const bool develop = model_.mode() == AppModel::Mode::develop;
  // The mirror tells the develop model it is on screen, or no longer, as it shows and hides.
  develop_->setVisible(develop && isVisible());
  // A null image stands for develop mode and a hidden view too, so both photo views go away in
  // these cases.
  const CatalogImage* image = develop || !isVisible() ? nullptr : model_.currentImage();
  if (!image) {
    fit_->hide();
    zoom_->hide();
    update();
    return;
  }
  if (model_.zoom2()) {
    fit_->hide();
    zoom_->setScale(scale());
    // Until the full resolution arrives the 1:1 view gets the smaller picture, and the last
    // argument tells it which of the two it has.
    zoom_->setPhoto(*image, full_.isNull() ? cg_ : full_, !full_.isNull());
    zoom_->show();
  } else {
    zoom_->hide();
    fit_->setImage(*image);
    fit_->setBitmap(cg_);
    fit_->show();
  }
}

// --- Events -----------------------------------------------------------------------------------

void SecondScreenView::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), Qt::black);
}

void SecondScreenView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fit_->setGeometry(rect());
  zoom_->setGeometry(rect());
  develop_->setGeometry(rect());
}

void SecondScreenView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) scheduleSync();
}

void SecondScreenView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A spontaneous hide comes from the window system, such as minimising; the load goes on then.
  if (event->spontaneous()) return;
  task_.cancel();
  identity_.reset();
}
