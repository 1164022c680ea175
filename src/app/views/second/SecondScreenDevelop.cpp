/*
 * Mirrors the develop canvas on the second display and turns mouse input into zoom and pan of the
 * model's second view. The model's picture signals choose between the Metal canvas, a child that
 * fills the widget, and a plain image painted here. Press, move and release share pressAt_,
 * dragging_ and dragStart_: a release without a drag goes to tap, a drag at 1:1 moves center2.
 * Showing and hiding reach the model through setActive.
 */
#include "views/second/SecondScreenDevelop.h"

#include <QMouseEvent>
#include <QPainter>
#include <QShowEvent>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "views/develop/MetalCanvas.h"

SecondScreenDevelop::SecondScreenDevelop(DevelopModel& dev, QWidget* parent)
    : QWidget(parent), dev_(&dev) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  canvas_ = new MetalCanvas(&dev, MetalCanvas::Role::second, this);
  for (const auto signal : {&DevelopModel::textureChanged, &DevelopModel::isPlaceholderChanged,
                            &DevelopModel::imageChanged}) {
    connect(&dev, signal, this, &SecondScreenDevelop::pictureChanged);
  }
  pictureChanged();
}

SecondScreenDevelop::~SecondScreenDevelop() {
  setActive(false);
}

// A drag to the right moves the centre left, since the photo follows the pointer. With scale 2 and
// a photo 6000 pixels wide, 300 points from x 0.5 give 0.5 - 600/6000 = 0.4. A size of zero counts
// as 1, so the division holds.
QPointF SecondScreenDevelop::dragged(QPointF start, QPointF translation, double scale,
                                     std::pair<int64_t, int64_t> full) {
  const double w = double(std::max<int64_t>(full.first, 1));
  const double h = double(std::max<int64_t>(full.second, 1));
  return {std::clamp(start.x() - scale * translation.x() / w, 0.0, 1.0),
          std::clamp(start.y() - scale * translation.y() / h, 0.0, 1.0)};
}

double SecondScreenDevelop::scale() const {
  const QWindow* handle = window()->windowHandle();
  return handle && handle->screen() ? handle->devicePixelRatio() : 2.0;
}

void SecondScreenDevelop::setActive(bool on) {
  // Show, hide and destruction may report the same state twice; the model hears only of a change.
  if (active_ == on) return;
  active_ = on;
  if (dev_) dev_->setSecondScreenActive(on);
}

void SecondScreenDevelop::pictureChanged() {
  canvas_->setVisible(dev_ && dev_->texture() && !dev_->isPlaceholder());
  update();
}

void SecondScreenDevelop::tap(QPointF at) {
  if (!dev_) return;
  if (dev_->zoom2()) {
    dev_->setZoom2(false);
  } else {
    const std::optional<QPointF> point = dev_->secondImagePoint(at, QSizeF(size()));
    // Outside the picture, or nothing loaded: the click does nothing at all.
    if (!point) return;
    dev_->setCenter2(*point);
    dev_->setZoom2(true);
  }
  dev_->redrawCanvases();
}

// --- Events -----------------------------------------------------------------------------------

void SecondScreenDevelop::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  if (!dev_ || canvas_->isVisible()) return;
  const QImage& image = dev_->image();
  if (image.isNull() || image.width() < 1 || image.height() < 1) return;
  const QSizeF fitted = QSizeF(image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
  const QRectF frame(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2),
                     fitted);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(frame, image);
}

void SecondScreenDevelop::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  canvas_->setGeometry(rect());
}

void SecondScreenDevelop::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) setActive(true);
}

void SecondScreenDevelop::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!event->spontaneous()) setActive(false);
}

void SecondScreenDevelop::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressAt_ = event->position();
  dragging_ = false;
  dragStart_.reset();
}

void SecondScreenDevelop::mouseMoveEvent(QMouseEvent* event) {
  if (!pressAt_ || !dev_) return;
  const QPointF t = event->position() - *pressAt_;
  // The threshold counts only until the drag starts; coming back close to the press point
  // afterwards still pans and does not turn into a click.
  if (!dragging_ && std::hypot(t.x(), t.y()) < kMinDrag) return;
  dragging_ = true;
  const auto full = dev_->fullPixelSize();
  if (!dev_->zoom2() || !full) return;
  // Taken once per drag: the translation is measured from the press, so adding it to a moving
  // centre would count earlier moves again.
  if (!dragStart_) dragStart_ = dev_->center2();
  dev_->setCenter2(dragged(*dragStart_, t, scale(), *full));
  dev_->redrawCanvases();
}

void SecondScreenDevelop::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressAt_) return;
  const bool click = !dragging_;
  pressAt_.reset();
  dragging_ = false;
  dragStart_.reset();
  if (click) tap(event->position());
}
