/*
 * Fits one photo into a widget, draws it or a placeholder, lays focus boxes over it and turns a
 * click into a position on the photo. The static layout() decides the frame, and painting, face
 * placement, spinner repaints and hit tests all derive from it, so they agree on where the photo
 * lies. Setters store a changed value, then bring whatever depends on it up to date: the face
 * overlay, the spinner timer, the painting. A click runs from press through move to release, with
 * pressAt_ set while one is in progress.
 */
#include "views/culling/FitView.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QTimerEvent>
#include <algorithm>
#include <cmath>

#include "theme/ZV.h"
#include "views/CellSymbols.h"
#include "views/culling/AFMapper.h"
#include "views/culling/FaceOverlay.h"

using ZunCore::RawMeta;

namespace {

// Relative, not absolute: for a 3:2 photo a 160 × 107 bitmap gives 0.997 and passes, while 160 ×
// 120 gives 0.889 and does not.
constexpr double kAspectTolerance = 0.01;
constexpr double kSpinner = 24;    // the busy indicator's diameter
constexpr int kSpinInterval = 83;  // ms per spoke: one turn a second
constexpr double kClickSlop = 4;   // points a click may wander and still be a click

}  // namespace

// The margin is the total per axis, half of it on each side. A 6000 × 4000 photo in a 1000 × 700
// area with margin 40 has 960 × 660 of room, so the scale is min(0.16, 0.165) = 0.16 and the frame
// 960 × 640 at (20, 30).
FitView::Layout FitView::layout(const RawMeta& meta, QSize bitmap, QSizeF area, double margin) {
  Layout l;
  QSizeF size = AFMapper::orientedSize(meta);
  const bool sized = size.width() >= 1 && size.height() >= 1;
  const bool hasBitmap = bitmap.width() > 0 && bitmap.height() > 0;
  const double roomW = std::max(area.width() - margin, 0.0);
  const double roomH = std::max(area.height() - margin, 0.0);
  if (hasBitmap) {
    const double ratio = (double(bitmap.width()) / double(bitmap.height())) /
                         (sized ? size.width() / size.height() : 1.0);
    // A bitmap of another shape, or one with no known size to check against, is shown at its own
    // aspect; positions taken from the metadata would not line up with it, so overlays go off.
    if (!sized || std::abs(ratio - 1) > kAspectTolerance) {
      size = QSizeF(bitmap);
      l.overlays = false;
    }
  } else if (!sized) {
    // Nothing tells the photo's shape: the placeholder takes the room there is.
    l.size = QSizeF(roomW, roomH);
    l.frame = QRectF((area.width() - roomW) / 2, (area.height() - roomH) / 2, roomW, roomH);
    l.overlays = false;
    return l;
  }
  l.size = size;
  l.scale = std::min(roomW / size.width(), roomH / size.height());
  const double fw = size.width() * l.scale;
  const double fh = size.height() * l.scale;
  l.frame = QRectF((area.width() - fw) / 2, (area.height() - fh) / 2, fw, fh);
  return l;
}

// Boxes are relative to the frame's corner, in widget points. Size and scale must come from the
// same Layout, or the boxes drift off the picture.
std::vector<FitView::AFBox> FitView::afBoxes(const RawMeta& meta, QSizeF size, double scale) {
  std::vector<AFBox> boxes;
  if (!meta.af) return boxes;
  for (const ZunCore::AFPoint& point : meta.af->points) {
    const auto r =
        AFMapper::uprightRect(point, double(meta.af->imageWidth), double(meta.af->imageHeight),
                              size.width(), size.height(), meta.orientation);
    // One point that cannot be mapped discards all the boxes, including those already built.
    if (!r) return {};
    // Tiny areas grow to kMinBox around their own centre, so the box still marks the right spot.
    const double w = std::max(scale * r->width(), kMinBox);
    const double h = std::max(scale * r->height(), kMinBox);
    const QPointF c = r->center() * scale;
    boxes.push_back({QRectF(c.x() - w / 2, c.y() - h / 2, w, h), point.inFocus});
  }
  return boxes;
}

FitView::FitView(QWidget* parent) : QWidget(parent) {}

void FitView::setImage(const ZunCore::CatalogImage& image) {
  if (image == image_) return;
  image_ = image;
  placeFaces();
  update();
}

void FitView::setBitmap(const QImage& cg) {
  // The cache key identifies the image data without comparing pixels; a separate image with equal
  // pixels still counts as new.
  if (cg.cacheKey() == cg_.cacheKey()) return;
  cg_ = cg;
  updateSpinner();
  placeFaces();
  update();
}

void FitView::setNoPreview(bool on) {
  if (on == noPreview_) return;
  noPreview_ = on;
  updateSpinner();
  update();
}

void FitView::setShowAF(bool on) {
  if (on == showAF_) return;
  showAF_ = on;
  update();
}

void FitView::setMargin(double margin) {
  if (margin == margin_) return;
  margin_ = margin;
  placeFaces();
  update();
}

void FitView::setShowFaces(bool on) {
  if (on == showFaces_) return;
  showFaces_ = on;
  placeFaces();
  update();
}

void FitView::attachFaces(AppModel& model) {
  // Later calls do nothing, even with another model.
  if (faces_) return;
  faces_ = new FaceOverlay(model, this);
  placeFaces();
  faces_->show();
}

// Must run after any change to the image, bitmap, margin, widget size or showFaces_, since the
// overlay holds what it was last given. It covers the whole widget, so the frame needs no
// translation.
void FitView::placeFaces() {
  if (!faces_) return;
  const Layout l = currentLayout();
  faces_->setGeometry(rect());
  faces_->setPath(image_.path);
  faces_->setFrame(l.frame);
  faces_->setApplies(showFaces_ && l.overlays);
}

FitView::Layout FitView::currentLayout() const {
  return layout(image_.meta, cg_.size(), QSizeF(size()), margin_);
}

bool FitView::afApplies() const {
  return showAF_ && currentLayout().overlays;
}

bool FitView::facesApply() const {
  return showFaces_ && currentLayout().overlays;
}

void FitView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const Layout l = currentLayout();
  if (!cg_.isNull()) {
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(l.frame, cg_);
  } else {
    p.fillRect(l.frame, ZV::canvasDark());
    if (noPreview_) {
      CellSymbols::noPreview(p, l.frame, ZV::inkFaint(), ZV::body());
    } else {
      CellSymbols::spinner(p, l.frame.center(), kSpinner, ZV::inkFaint(), spinPhase_);
    }
  }
  if (showAF_ && l.overlays) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    for (const AFBox& box : afBoxes(image_.meta, l.size, l.scale)) {
      p.setPen(QPen(box.inFocus ? ZV::success() : ZV::guide(), 1.5));
      p.drawRect(box.rect.translated(l.frame.topLeft()));
    }
  }
}

void FitView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeFaces();
}

void FitView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  updateSpinner();
}

void FitView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  updateSpinner();
}

void FitView::updateSpinner() {
  // Qt updates isVisible() before it delivers show and hide events, so both handlers can rely on
  // it here. A running timer is not restarted, which would put off its next tick.
  const bool spinning = isVisible() && cg_.isNull() && !noPreview_;
  if (spinning && !spin_.isActive()) {
    spin_.start(kSpinInterval, this);
  } else if (!spinning) {
    spin_.stop();
  }
}

void FitView::timerEvent(QTimerEvent* event) {
  if (event->timerId() != spin_.timerId()) return QWidget::timerEvent(event);
  // Twelve ticks of 83 ms make a turn of 996 ms; fmod keeps the phase below 1.
  spinPhase_ = std::fmod(spinPhase_ + 1.0 / 12, 1.0);
  const QPointF c = currentLayout().frame.center();
  const double r = kSpinner / 2 + 2;
  update(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r).toAlignedRect());
}

void FitView::mousePressEvent(QMouseEvent* event) {
  // Only the photo is clickable, and only when someone listens; anything else goes on to
  // the view below (a compare pane selects itself that way).
  if (!onClick_ || event->button() != Qt::LeftButton ||
      !currentLayout().frame.contains(event->position())) {
    event->ignore();
    return;
  }
  pressAt_ = event->position();
  moved_ = false;
}

void FitView::mouseMoveEvent(QMouseEvent* event) {
  if (!pressAt_) {
    event->ignore();
    return;
  }
  const QPointF d = event->position() - *pressAt_;
  // Sticky: wandering back to the start does not make it a click again.
  if (std::hypot(d.x(), d.y()) > kClickSlop) moved_ = true;
}

void FitView::mouseReleaseEvent(QMouseEvent* event) {
  if (!pressAt_ || event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  // Cleared before the checks below, so a drag ends the press too.
  pressAt_.reset();
  if (moved_ || !onClick_) return;
  const QRectF f = currentLayout().frame;
  if (f.width() <= 0 || f.height() <= 0) return;
  const QPointF at = event->position() - f.topLeft();
  // Fractions of the frame: with the frame 960 × 640 at (20, 30), a release at (500, 190) gives
  // (0.5, 0.25). A press near the edge may be released just outside, hence the clamp.
  onClick_(
      QPointF(std::clamp(at.x() / f.width(), 0.0, 1.0), std::clamp(at.y() / f.height(), 0.0, 1.0)));
}
