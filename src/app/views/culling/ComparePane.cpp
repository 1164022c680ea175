#include "views/culling/ComparePane.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>

#include "model/AppModel.h"
#include "theme/ZV.h"
#include "views/Coalesced.h"
#include "views/culling/AFMapper.h"
#include "views/culling/FitView.h"
#include "views/culling/MarksBadge.h"
#include "views/culling/ZoomView.h"

using ZunCore::CatalogImage;

namespace {

constexpr double kChipInset = 6;  // outside the chip
constexpr double kChipPad = 6;    // inside it
constexpr double kChipSpacing = 6;
constexpr double kChipRadius = 2;

}  // namespace

// The photo's file name and marks on a dark chip. Clicks go through it to the pane.
class PaneChip : public QWidget {
 public:
  PaneChip(AppModel& model, QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NoSystemBackground);
    badge_ = new MarksBadge(model, this);
  }

  void setImage(const CatalogImage& image) {
    name_ = QString::fromStdString(image.name);
    badge_->setImage(image);
    relayout();
  }

  // Sizes itself to its name and badge.
  void relayout() {
    const QFontMetricsF metrics(ZV::caption());
    const double nameW = std::ceil(metrics.horizontalAdvance(name_));
    const double nameH = std::ceil(metrics.height());
    const QSize badge = badge_->sizeHint();
    const bool hasBadge = !badge.isEmpty();
    badge_->setVisible(hasBadge);
    const double h = std::max(nameH, hasBadge ? double(badge.height()) : 0.0);
    const double w = nameW + (hasBadge ? kChipSpacing + badge.width() : 0);
    nameRect_ = QRectF(kChipPad, kChipPad + (h - nameH) / 2, nameW, nameH);
    if (hasBadge) {
      badge_->move(int(kChipPad + nameW + kChipSpacing),
                   int(std::round(kChipPad + (h - badge.height()) / 2)));
    }
    setFixedSize(int(w + 2 * kChipPad), int(h + 2 * kChipPad));
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor shade = ZV::canvasBlack();
    shade.setAlphaF(0.35f);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kChipRadius, kChipRadius);
    p.fillPath(shape, shade);
    p.setFont(ZV::caption());
    p.setPen(ZV::ink());
    p.drawText(nameRect_, Qt::AlignLeft | Qt::AlignVCenter, name_);
  }

 private:
  QString name_;
  QRectF nameRect_;
  MarksBadge* badge_;
};

// The pane's outline, over everything else: the accent for the current photo.
class PaneFrame : public QWidget {
 public:
  explicit PaneFrame(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }
  bool current = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const double w = current ? 2 : 1;
    p.setPen(
        QPen(current ? ZV::accent() : ZV::line(), w, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    // The stroke lies inside the pane.
    p.drawRect(QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2));
  }
};

QRectF ComparePane::zoomedRect(QSizeF pane, QSizeF upright, double k, QPointF center) {
  if (!(k > 0)) k = 2;
  const double pw = upright.width() / k;
  const double ph = upright.height() / k;
  return QRectF(pane.width() / 2 - pw * center.x(), pane.height() / 2 - ph * center.y(), pw, ph);
}

ComparePane::ComparePane(AppModel& model, std::shared_ptr<ThumbnailService> thumbnails, int index,
                         QWidget* parent)
    : QWidget(parent), model_(model), thumbnails_(std::move(thumbnails)), index_(index) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  fit_ = new FitView(this);
  fit_->setMargin(kFitMargin);
  fit_->setShowFaces(true);
  fit_->attachFaces(model_);
  chip_ = new PaneChip(model_, this);
  frame_ = new PaneFrame(this);
  connect(&model_, &AppModel::zoom11Changed, this, &ComparePane::scheduleSync);
  connect(&model_, &AppModel::showAFChanged, this, &ComparePane::refresh);
  connect(&model_, &AppModel::compareCenterChanged, this, [this] {
    if (model_.zoom11()) update();
  });
  connect(&model_, &AppModel::analysisChanged, this, [this] { chip_->relayout(); });
}

void ComparePane::setPhoto(const CatalogImage& image, bool isCurrent) {
  if (image.path != image_.path) {
    // Another photo in this place: nothing of the previous one may stand in for it.
    task_.cancel();
    identity_.clear();
    cg_ = QImage();
    full_ = QImage();
  }
  image_ = image;
  isCurrent_ = isCurrent;
  chip_->setImage(image_);
  frame_->current = isCurrent_;
  frame_->update();
  sync();
}

QRect ComparePane::chipRect() const {
  return chip_->geometry();
}

QSizeF ComparePane::uprightSize() const {
  const QSizeF s = AFMapper::orientedSize(image_.meta);
  return QSizeF(std::max(s.width(), 1.0), std::max(s.height(), 1.0));
}

// --- Staged loading ---------------------------------------------------------------------------

void ComparePane::sync() {
  std::string identity = image_.path + "|" + (model_.zoom11() ? "true" : "false");
  if (identity != identity_) {
    identity_ = std::move(identity);
    startTask();
  }
  refresh();
}

void ComparePane::scheduleSync() {
  // After the model's current operation, like the grid of panes.
  runCoalesced(this, syncPending_, [this] { sync(); });
}

void ComparePane::request(const Kind& kind, std::function<void(const QImage&)> then) {
  task_.request(image_, kind, [this, path = image_.path, then = std::move(then)](const QImage& r) {
    if (path == image_.path) then(r);  // only for the photo this pane still shows
  });
}

void ComparePane::startTask() {
  task_.cancel();
  const Kind loupe = Kind::loupe(kLoupePixels);
  // 1. What is in memory, the loupe size first. Restarted for the same photo (1:1 switched)
  // with nothing in memory any more, the pane keeps what it shows.
  QImage cg = thumbnails_->cached(image_, loupe);
  if (cg.isNull()) cg = thumbnails_->cached(image_, Kind::preview());
  if (!cg.isNull()) setShown(cg, full_);
  // 2. Nothing: the preview.
  if (cg_.isNull()) {
    request(Kind::preview(), [this](const QImage& preview) {
      if (!preview.isNull()) setShown(preview, full_);
      stepLoupe();
    });
  } else {
    stepLoupe();
  }
}

void ComparePane::stepLoupe() {
  // 3. The loupe size; held in memory, the loader answers at once.
  request(Kind::loupe(kLoupePixels), [this](const QImage& image) {
    if (!image.isNull()) setShown(image, full_);
    stepFull();
  });
}

void ComparePane::stepFull() {
  // 4. At 1:1 the full-resolution image, once for the life of the pane.
  if (!model_.zoom11() || !full_.isNull()) return;
  request(Kind::full(), [this](const QImage& full) { setShown(cg_, full); });
}

void ComparePane::setShown(QImage cg, QImage full) {
  if (cg.cacheKey() == cg_.cacheKey() && full.cacheKey() == full_.cacheKey()) return;
  cg_ = std::move(cg);
  full_ = std::move(full);
  refresh();
  emit shownChanged();
}

// --- Drawing ----------------------------------------------------------------------------------

void ComparePane::refresh() {
  const bool at11 = model_.zoom11();
  fit_->setVisible(!at11);
  if (!at11) {
    fit_->setImage(image_);
    fit_->setBitmap(cg_);
    fit_->setShowAF(model_.showAF());
  }
  chip_->raise();
  frame_->raise();
  update();
}

void ComparePane::relayout() {
  fit_->setGeometry(rect());
  frame_->setGeometry(rect());
  chip_->move(int(kChipInset), int(kChipInset));
}

void ComparePane::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void ComparePane::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ZV::canvasIron());
  if (!model_.zoom11()) return;
  const QRectF photo = zoomedRect(QSizeF(size()), uprightSize(), ZoomView::mainScreenScale(),
                                  model_.compareCenter());
  const QRectF shown = photo.intersected(QRectF(rect()));
  if (shown.isEmpty()) return;
  const QImage& image = full_.isNull() ? cg_ : full_;
  if (image.isNull()) {
    p.fillRect(shown, ZV::canvasDark());
    return;
  }
  // Only the part inside the pane is drawn: the photo at 1:1 is many times the pane's size.
  const double sx = image.width() / photo.width();
  const double sy = image.height() / photo.height();
  const QRectF source((shown.left() - photo.left()) * sx, (shown.top() - photo.top()) * sy,
                      shown.width() * sx, shown.height() * sy);
  // The full image goes pixel for pixel; a smaller one is magnified smoothly.
  p.setRenderHint(QPainter::SmoothPixmapTransform, full_.isNull());
  p.drawImage(shown, image, source);
}

// --- Pointer ----------------------------------------------------------------------------------

void ComparePane::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  pressAt_ = event->position();
  dragging_ = false;
  dragStart_.reset();
}

void ComparePane::mouseMoveEvent(QMouseEvent* event) {
  if (!pressAt_ || !(event->buttons() & Qt::LeftButton)) {
    event->ignore();
    return;
  }
  const QPointF t = event->position() - *pressAt_;
  if (!dragging_ && std::hypot(t.x(), t.y()) < kMinDrag) return;
  // Past the threshold it is a drag, never a click; only at 1:1 does it pan.
  dragging_ = true;
  if (!model_.zoom11()) return;
  if (!dragStart_) dragStart_ = model_.compareCenter();
  const double k = ZoomView::mainScreenScale();
  const QSizeF size = uprightSize();
  const double pw = size.width() / k;
  const double ph = size.height() / k;
  model_.setCompareCenter(QPointF(std::clamp(dragStart_->x() - t.x() / pw, 0.0, 1.0),
                                  std::clamp(dragStart_->y() - t.y() / ph, 0.0, 1.0)));
}

void ComparePane::mouseReleaseEvent(QMouseEvent* event) {
  if (!pressAt_ || event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  const bool click = !dragging_;
  pressAt_.reset();
  dragging_ = false;
  dragStart_.reset();
  if (click) model_.setCurrent(index_);
}
