#include "views/kit/Stars.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include "theme/ZV.h"

namespace {

// The star in `box` as this control draws it: outer points on a circle that fills the box
// less `inset`, inner corners at 0.45 of that radius, slightly lowered so it looks centred.
QPainterPath starPath(const QRectF& box, qreal inset) {
  const qreal outer = box.width() / 2 - inset;
  return Stars::outline(QPointF(box.center().x(), box.center().y() + outer * 0.08), outer, 0.45);
}

}  // namespace

QPainterPath Stars::outline(QPointF centre, qreal outer, qreal innerRatio) {
  const qreal inner = outer * innerRatio;
  QPainterPath path;
  for (int k = 0; k < 10; ++k) {
    const qreal r = (k % 2 == 0) ? outer : inner;
    const qreal angle = -M_PI / 2 + k * M_PI / 5;
    const QPointF point(centre.x() + r * qCos(angle), centre.y() + r * qSin(angle));
    if (k == 0) {
      path.moveTo(point);
    } else {
      path.lineTo(point);
    }
  }
  path.closeSubpath();
  return path;
}

Stars::Stars(int value, int size, OnSet onSet, QWidget* parent)
    : QWidget(parent), value_(value), size_(std::max(size, 1)), onSet_(std::move(onSet)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Stars::setValue(int value) {
  if (value_ == value) return;
  value_ = value;
  update();
}

QRect Stars::starRect(int rating) const {
  const int y = (height() - size_) / 2;
  return {(rating - 1) * (size_ + kSpacing), y, size_, size_};
}

int Stars::starAt(QPoint point) const {
  for (int rating = 1; rating <= 5; ++rating) {
    if (starRect(rating).contains(point)) return rating;
  }
  return 0;
}

QSize Stars::sizeHint() const {
  return {5 * size_ + 4 * kSpacing, size_};
}

QSize Stars::minimumSizeHint() const {
  return sizeHint();
}

void Stars::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Round joins soften the points the way a type glyph does; the stroke is kept inside the
  // star's square.
  const qreal stroke = std::max<qreal>(1.0, size_ / 12.0);
  for (int rating = 1; rating <= 5; ++rating) {
    const bool filled = rating <= value_;
    const QColor colour = filled ? ZV::inkStrong() : ZV::inkFaint();
    const QPainterPath star = starPath(QRectF(starRect(rating)), stroke / 2 + 0.5);
    p.setPen(QPen(colour, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(filled ? QBrush(colour) : QBrush(Qt::NoBrush));
    p.drawPath(star);
  }
}

void Stars::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton ? starAt(event->position().toPoint()) : 0;
  event->accept();
}

void Stars::mouseReleaseEvent(QMouseEvent* event) {
  const int star = event->button() == Qt::LeftButton ? starAt(event->position().toPoint()) : 0;
  const int began = pressed_;
  pressed_ = 0;
  event->accept();
  // A tap is a press and a release on the same star.
  if (star == 0 || star != began || !onSet_) return;
  onSet_(star == value_ ? 0 : star);
}
