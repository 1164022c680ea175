#include "views/culling/ZoomView.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "model/LoupeZoom.h"
#include "theme/ZV.h"
#include "views/CellSymbols.h"
#include "views/culling/AFMapper.h"

namespace {

// How far the pointer must travel, in points, before a press becomes a drag.
constexpr double kMinDrag = 2;

}  // namespace

ZoomView::Geometry ZoomView::geometry(QPointF center, double dw, double dh, double imgW,
                                      double imgH) {
  imgW = std::max(imgW, 1.0);
  imgH = std::max(imgH, 1.0);
  // The fractions of the photo that fit across and down.
  const double fx = std::min(dw / imgW, 1.0);
  const double fy = std::min(dh / imgH, 1.0);
  // Keep the window inside the photo, honouring the centre as far as the edges allow.
  const auto origin = [](double c, double f) {
    const double o = c - f / 2;
    return o <= 0 ? 0.0 : std::min(o, 1 - f);
  };
  Geometry g;
  g.origin = QPointF(origin(center.x(), fx), origin(center.y(), fy));
  g.size = QSizeF(fx, fy);
  // A photo smaller than the drawable keeps its own pixel size, in the middle.
  g.viewport = QRectF((dw - imgW * fx) / 2, (dh - imgH * fy) / 2, imgW * fx, imgH * fy);
  return g;
}

double ZoomView::mainScreenScale() {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) return screen->devicePixelRatio();
  }
  return 2;
}

ZoomView::ZoomView(LoupeZoom& zoom, QWidget* parent) : QWidget(parent), zoom_(zoom) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(false);
  connect(&zoom_, &LoupeZoom::changed, this, qOverload<>(&QWidget::update));
}

QSizeF ZoomView::imageSize() const {
  // The sensor image's own size can differ a little from the metadata's (the camera's JPEG
  // leaves a few edge pixels out); 1:1 is by the pixels actually drawn.
  const QSizeF s = hasDetail() ? QSizeF(zoom_.detail().frame) : AFMapper::orientedSize(image_.meta);
  return QSizeF(std::max(s.width(), 1.0), std::max(s.height(), 1.0));
}

bool ZoomView::hasDetail() const {
  const LoupeZoom::Detail& d = zoom_.detail();
  return !image_.path.empty() && d.path == image_.path && !d.image.isNull() && !d.frame.isEmpty();
}

ZoomView::Geometry ZoomView::currentGeometry() const {
  const double dpr = devicePixelRatioF();
  const QSizeF img = imageSize();
  return geometry(zoom_.center, width() * dpr, height() * dpr, img.width(), img.height());
}

QPointF ZoomView::detailOrigin() const {
  // At 1:1 a pixel of the frame is a device pixel: the detail keeps its own size, placed by
  // its offset from the window's origin.
  const Geometry g = currentGeometry();
  const QSizeF img = imageSize();
  const QRect& r = zoom_.detail().rect;
  return QPointF(g.viewport.x() + r.x() - g.origin.x() * img.width(),
                 g.viewport.y() + r.y() - g.origin.y() * img.height());
}

QRectF ZoomView::detailTarget() const {
  if (!hasDetail()) return {};
  const double dpr = devicePixelRatioF();
  const QRectF shown = QRectF(detailOrigin(), QSizeF(zoom_.detail().rect.size()))
                           .intersected(currentGeometry().viewport);
  return QRectF(shown.topLeft() / dpr, shown.size() / dpr);
}

bool ZoomView::detailCoversView() const {
  if (!hasDetail()) return false;
  const QSizeF img = imageSize();
  const Geometry g = currentGeometry();
  const QRectF window(g.origin.x() * img.width(), g.origin.y() * img.height(),
                      g.size.width() * img.width(), g.size.height() * img.height());
  // A hair of rounding at the edges is no gap.
  return QRectF(zoom_.detail().rect).adjusted(-0.01, -0.01, 0.01, 0.01).contains(window);
}

void ZoomView::setNoPreview(bool on) {
  if (on == noPreview_) return;
  noPreview_ = on;
  update();
}

void ZoomView::setPhoto(const ZunCore::CatalogImage& image, const QImage& cg, bool isFull) {
  const bool another = image.path != image_.path;
  image_ = image;
  cg_ = cg;
  isFull_ = isFull;
  zoom_.setImage(cg_, image_.path, isFull_);
  if (another && isVisible()) centre();
  update();
}

void ZoomView::setBlack(bool on) {
  if (black_ == on) return;
  black_ = on;
  update();
}

void ZoomView::centre() {
  if (!interactive_ || zoom_.path == image_.path) return;
  // The unguarded size here: a photo without a size has no focus point and opens in the middle.
  const QSizeF size = AFMapper::orientedSize(image_.meta);
  const double w = size.width(), h = size.height();
  const QPointF c = AFMapper::focusCenter(image_.meta, w, h);
  zoom_.center = QPointF(w > 0 ? c.x() / w : 0.5, h > 0 ? c.y() / h : 0.5);
  zoom_.path = image_.path;
  zoom_.redraw();
}

void ZoomView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) centre();
}

void ZoomView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // The next 1:1 view of any photo opens on its focus point again, unless a click chooses.
  if (!event->spontaneous() && interactive_) zoom_.path.clear();
  pressAt_.reset();
  dragging_ = false;
  dragStart_.reset();
}

void ZoomView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), black_ ? ZV::canvasBlack() : ZV::surface0());
  const QImage& texture = zoom_.texture();
  if (texture.isNull()) {
    if (hasDetail()) {
      paintDetail(p);
    } else if (noPreview_) {
      CellSymbols::noPreview(p, QRectF(rect()), ZV::inkFaint(), ZV::body());
    }
    return;
  }
  const double dpr = devicePixelRatioF();
  const QSizeF img = imageSize();
  const Geometry g =
      geometry(zoom_.center, width() * dpr, height() * dpr, img.width(), img.height());
  const QRectF source(g.origin.x() * texture.width(), g.origin.y() * texture.height(),
                      g.size.width() * texture.width(), g.size.height() * texture.height());
  const QRectF target(g.viewport.x() / dpr, g.viewport.y() / dpr, g.viewport.width() / dpr,
                      g.viewport.height() / dpr);
  // A smaller image is magnified to the full geometry: smoothly, so its pixels don't show as
  // blocks. The full image goes pixel for pixel.
  p.setRenderHint(QPainter::SmoothPixmapTransform, texture.width() < img.width());
  p.drawImage(target, texture, source);
  if (hasDetail()) paintDetail(p);
}

void ZoomView::paintDetail(QPainter& p) {
  const QRectF target = detailTarget();
  if (target.isEmpty()) return;
  const double dpr = devicePixelRatioF();
  // The shown part of the detail, in its own pixels: pixel for pixel, never smoothed.
  const QPointF at = detailOrigin();
  const QRectF source(target.x() * dpr - at.x(), target.y() * dpr - at.y(), target.width() * dpr,
                      target.height() * dpr);
  p.setRenderHint(QPainter::SmoothPixmapTransform, false);
  p.drawImage(target, zoom_.detail().image, source);
}

void ZoomView::mousePressEvent(QMouseEvent* event) {
  if (!interactive_ || event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  pressAt_ = event->position();
  dragging_ = false;
  dragStart_.reset();
}

void ZoomView::mouseMoveEvent(QMouseEvent* event) {
  if (!interactive_ || !pressAt_ || !(event->buttons() & Qt::LeftButton)) {
    event->ignore();
    return;
  }
  const QPointF t = event->position() - *pressAt_;
  if (!dragging_ && std::hypot(t.x(), t.y()) < kMinDrag) return;
  dragging_ = true;
  if (!dragStart_) dragStart_ = zoom_.center;
  // The photo follows the pointer: one point of travel is `scale` photo pixels.
  const QSizeF img = imageSize();
  zoom_.center = QPointF(std::clamp(dragStart_->x() - t.x() * scale_ / img.width(), 0.0, 1.0),
                         std::clamp(dragStart_->y() - t.y() * scale_ / img.height(), 0.0, 1.0));
  zoom_.redraw();
}

void ZoomView::mouseReleaseEvent(QMouseEvent* event) {
  if (!interactive_ || !pressAt_ || event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  const bool tap = !dragging_;
  pressAt_.reset();
  dragging_ = false;
  dragStart_.reset();
  if (tap && onExit_) onExit_();
}
