#include "views/culling/LoupeView.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include "model/AppModel.h"
#include "model/LoupeDetail.h"
#include "model/LoupeZoom.h"
#include "theme/ZV.h"
#include "views/Coalesced.h"
#include "views/culling/FitView.h"
#include "views/culling/InspectorTexts.h"
#include "views/culling/ZoomView.h"
#include "views/kit/Pill.h"

using ZunCore::CatalogImage;
using ZunCore::RawMeta;

namespace {

constexpr double kFitMargin = 64;
constexpr double kHudInset = 12;  // from the view's top and right edges
constexpr double kHudPadX = 10;
constexpr double kHudSpacing = 8;
constexpr double kHudHeight = Pill::kHeight;

}  // namespace

// The badge in the top right corner. It takes no clicks: the photo under it stays clickable.
class LoupeHud : public QWidget {
 public:
  explicit LoupeHud(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }

  QString info, mode;
  QColor modeColour;

  // The badge's own size, without its shadow.
  QSizeF badgeSize() const {
    const double w1 = QFontMetricsF(ZV::value()).horizontalAdvance(info);
    const double w2 = QFontMetricsF(ZV::tag()).horizontalAdvance(mode);
    return QSizeF(std::ceil(kHudPadX + w1 + kHudSpacing + w2 + kHudPadX), kHudHeight);
  }
  // The room the shadow takes around the badge.
  static QMarginsF shadow() { return Pill::shadowMargins(); }
  QRectF badgeRect() const {
    const QMarginsF m = shadow();
    return QRectF(QPointF(m.left(), m.top()), badgeSize());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF badge = badgeRect();
    Pill::paint(p, badge, true);

    const QFontMetricsF infoMetrics(ZV::value());
    double x = badge.left() + kHudPadX;
    p.setFont(ZV::value());
    p.setPen(ZV::ink());
    const double w1 = infoMetrics.horizontalAdvance(info);
    p.drawText(QRectF(x, badge.top(), w1 + 1, badge.height()), Qt::AlignLeft | Qt::AlignVCenter,
               info);
    x += w1 + kHudSpacing;
    p.setFont(ZV::tag());
    p.setPen(modeColour);
    p.drawText(QRectF(x, badge.top(), badge.right() - x, badge.height()),
               Qt::AlignLeft | Qt::AlignVCenter, mode);
  }
};

LoupeView::LoupeView(AppModel& model, QWidget* parent)
    : LoupeView(model, ThumbnailService::shared(model), parent) {}

LoupeView::LoupeView(AppModel& model, std::shared_ptr<ThumbnailService> thumbnails, QWidget* parent)
    : QWidget(parent), model_(model), thumbnails_(std::move(thumbnails)) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  fit_ = new FitView(this);
  fit_->setMargin(kFitMargin);
  fit_->setShowFaces(true);
  fit_->attachFaces(model_);
  fit_->setOnClick([this](QPointF at) {
    // Into 1:1 centred on the clicked spot: the centre is chosen for this photo, so the 1:1
    // view keeps it instead of going to the focus point.
    const CatalogImage* image = model_.currentImage();
    if (!image) return;
    LoupeZoom& zoom = model_.loupeZoom();
    zoom.center = at;
    zoom.path = image->path;
    model_.setZoom11(true);
  });
  fit_->hide();
  zoom_ = new ZoomView(model_.loupeZoom(), this);
  zoom_->setInteractive(true);
  zoom_->setBlack(false);
  zoom_->setOnExit([this] { model_.setZoom11(false); });
  zoom_->hide();
  hud_ = new LoupeHud(this);
  hud_->hide();
  detail_ = std::make_unique<LoupeDetail>(model_.loupeZoom());
  // Panning may leave the part rendered from the RAW data; once per event, however many
  // moves a drag makes.
  connect(&model_.loupeZoom(), &LoupeZoom::changed, this, [this] {
    runCoalesced(this, panPending_, [this] {
      followDetail();
      refreshHud();
    });
  });
  connect(detail_.get(), &LoupeDetail::stateChanged, this, &LoupeView::refreshHud);

  for (const auto signal : {&AppModel::currentChanged, &AppModel::imagesChanged,
                            &AppModel::zoom11Changed, &AppModel::thumbVersionChanged}) {
    connect(&model_, signal, this, &LoupeView::scheduleSync);
  }
  connect(&model_, &AppModel::showAFChanged, this, &LoupeView::refreshChildren);
}

LoupeView::~LoupeView() = default;

// --- The badge's texts ------------------------------------------------------------------------

QString LoupeView::apertureText(double fNumber) {
  return InspectorTexts::fNumber(fNumber);
}

QString LoupeView::hudInfo(const RawMeta& meta) {
  // The inspector's "Toma" parts, so both leave out the same unknown values.
  return InspectorTexts::shotParts(meta).join("  ");
}

std::pair<QString, QString> LoupeView::hudTexts() const {
  if (hud_->isHidden()) return {};
  return {hud_->info, hud_->mode};
}

QRect LoupeView::hudRect() const {
  return hud_->badgeRect().translated(hud_->pos()).toAlignedRect();
}

// --- Staged loading ---------------------------------------------------------------------------

void LoupeView::sync() {
  // Hidden (another mode on screen), the loupe loads nothing.
  if (!isVisible()) return;
  const CatalogImage* image = model_.currentImage();
  std::string identity = (image ? image->path : std::string()) + "|" +
                         (model_.zoom11() ? "true" : "false") + "|" +
                         std::to_string(model_.thumbVersion());
  if (identity != identity_) {
    identity_ = std::move(identity);
    startTask();
  }
  refreshChildren();
}

void LoupeView::scheduleSync() {
  runCoalesced(this, syncPending_, [this] { sync(); });
}

bool LoupeView::stillCurrent() const {
  const CatalogImage* image = model_.currentImage();
  return image && image->path == photo_.path;
}

void LoupeView::request(const Kind& kind, std::function<void(const QImage&)> then) {
  task_.request(photo_, kind, std::move(then));
}

void LoupeView::startTask() {
  task_.cancel();
  const CatalogImage* image = model_.currentImage();
  // 1. No photo: nothing to show (the last photo's path stays remembered).
  if (!image) {
    none_ = false;
    setShown({}, {});
    return;
  }
  photo_ = *image;
  maxPixel_ = model_.loupeMaxPixel();
  const Kind loupe = Kind::loupe(maxPixel_);
  QImage cg = cg_, full = full_;
  // 3. Another photo: whatever of it is in memory, best first, else nothing.
  if (loadedFor_ != photo_.path) {
    full = QImage();
    fullDone_ = false;
    none_ = false;
    loadedFor_ = photo_.path;
    cg = thumbnails_->cached(photo_, loupe);
    if (cg.isNull()) cg = thumbnails_->cached(photo_, Kind::preview());
    if (cg.isNull()) cg = thumbnails_->cached(photo_, Kind::grid(360));
  }
  // 4. The loupe-size image in memory (a developed render that just appeared, for one).
  if (QImage hit = thumbnails_->cached(photo_, loupe); !hit.isNull()) {
    setShown(hit, full);
    stepFull();
    return;
  }
  setShown(cg, full);
  // 5. The preview first when it has to be decoded, then the loupe size.
  if (thumbnails_->cached(photo_, Kind::preview()).isNull()) {
    request(Kind::preview(), [this](const QImage& preview) {
      if (!preview.isNull() && stillCurrent()) setShown(preview, full_);
      stepLoupe();
    });
  } else {
    stepLoupe();
  }
}

void LoupeView::stepLoupe() {
  request(Kind::loupe(maxPixel_), [this](const QImage& loupe) {
    if (!loupe.isNull() && stillCurrent()) setShown(loupe, full_);
    // Neither the preview nor the loupe size, from the embedded JPEGs or the RAW data: the
    // photo has no picture.
    if (loupe.isNull() && cg_.isNull() && stillCurrent()) setNone();
    stepFull();
  });
}

void LoupeView::stepFull() {
  // 6. At 1:1 the full-resolution image, once per visit of the photo.
  if (!model_.zoom11() || !full_.isNull()) return;
  request(Kind::full(), [this](const QImage& full) {
    if (!stillCurrent()) return;
    fullDone_ = true;
    setShown(cg_, full);
    if (full.isNull() && cg_.isNull()) setNone();
    // An answer without a picture changes nothing shown, yet it settles whether the RAW data
    // is wanted at 1:1 (the JPEG the record listed is not there), and the badge stops saying
    // it is loading.
    followDetail();
    refreshHud();
  });
}

void LoupeView::setNone() {
  if (none_) return;
  none_ = true;
  refreshChildren();
  emit shownChanged();
}

void LoupeView::setShown(QImage cg, QImage full) {
  if (cg.cacheKey() == cg_.cacheKey() && full.cacheKey() == full_.cacheKey()) return;
  cg_ = std::move(cg);
  full_ = std::move(full);
  refreshChildren();
  emit shownChanged();
}

// --- Children ---------------------------------------------------------------------------------

void LoupeView::refreshChildren() {
  const CatalogImage* image = isVisible() ? model_.currentImage() : nullptr;
  if (!image) {
    fit_->hide();
    zoom_->hide();
    hud_->hide();
    detail_->stop();
    update();
    return;
  }
  const bool at11 = model_.zoom11();
  if (at11) {
    fit_->hide();
    zoom_->setScale(ZoomView::mainScreenScale());
    zoom_->setNoPreview(none_);
    zoom_->setPhoto(*image, full_.isNull() ? cg_ : full_, !full_.isNull());
    zoom_->show();
  } else {
    zoom_->hide();
    fit_->setImage(*image);
    fit_->setBitmap(cg_);
    fit_->setNoPreview(none_);
    fit_->setShowAF(model_.showAF());
    fit_->show();
  }
  followDetail();
  hud_->info = hudInfo(image->meta);
  refreshHud();
  hud_->show();
  hud_->raise();
}

bool LoupeView::fullShown() const {
  const CatalogImage* image = model_.currentImage();
  // The full-resolution load answered (with nothing, for a file whose largest JPEG cannot be
  // read: the best image there is stands for it).
  if (!image || !fullDone_) return false;
  const QImage& best = full_.isNull() ? cg_ : full_;
  // A JPEG smaller than the sensor image is not 1:1 until the RAW data covers the view,
  // unless the RAW data gives no picture: then the JPEG is as far as it goes.
  return !LoupeDetail::wanted(*image, best.size(), fullDone_) || detail_->covering() ||
         detail_->gaveNothing();
}

void LoupeView::refreshHud() {
  if (!model_.currentImage()) return;
  if (model_.zoom11()) {
    // A photo without any picture is not loading anything.
    hud_->mode = fullShown() || none_ ? QString("1:1") : QString::fromUtf8("1:1 cargando…");
    hud_->modeColour = ZV::accent();
  } else {
    hud_->mode = "Ajustar";
    hud_->modeColour = ZV::inkMuted();
  }
  placeHud();
  hud_->update();
}

void LoupeView::followDetail() {
  const CatalogImage* image = isVisible() ? model_.currentImage() : nullptr;
  const QImage& best = full_.isNull() ? cg_ : full_;
  if (!image || !model_.zoom11() || none_ || !LoupeDetail::wanted(*image, best.size(), fullDone_)) {
    detail_->stop();
    return;
  }
  const double dpr = zoom_->devicePixelRatioF();
  detail_->follow(
      *image, QSize(int(std::ceil(zoom_->width() * dpr)), int(std::ceil(zoom_->height() * dpr))));
}

void LoupeView::placeHud() {
  const QSizeF badge = hud_->badgeSize();
  const QMarginsF m = LoupeHud::shadow();
  const QRectF box(width() - kHudInset - badge.width(), kHudInset, badge.width(), badge.height());
  hud_->setGeometry(box.marginsAdded(m).toAlignedRect());
}

// --- Events -----------------------------------------------------------------------------------

void LoupeView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ZV::canvasIron());
  if (model_.currentImage()) return;
  p.setFont(ZV::display());
  p.setPen(ZV::inkMuted());
  p.drawText(rect(), Qt::AlignCenter, "Ninguna foto");
}

void LoupeView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fit_->setGeometry(rect());
  zoom_->setGeometry(rect());
  placeHud();
  // A larger view may reach beyond the part rendered from the RAW data.
  if (model_.zoom11()) {
    runCoalesced(this, panPending_, [this] {
      followDetail();
      refreshHud();
    });
  }
}

void LoupeView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) scheduleSync();
}

void LoupeView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;
  // Leaving the loupe lets go of its images; coming back starts from what the loader holds.
  task_.cancel();
  identity_.reset();
  cg_ = QImage();
  full_ = QImage();
  loadedFor_.clear();
  fullDone_ = false;
  none_ = false;
  fit_->setBitmap({});
  fit_->setNoPreview(false);
  detail_->stop();
}
