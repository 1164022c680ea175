/*
 * Paints a fixed-size dot from a single flag, repainting only when setOn() changes it.
 */
#include "views/archive/OnlineDot.h"

#include <QPainter>

#include "theme/ZV.h"

OnlineDot::OnlineDot(bool on, QWidget* parent) : QWidget(parent), on_(on) {
  setFixedSize(kSize, kSize);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void OnlineDot::setOn(bool on) {
  if (on_ == on) return;
  on_ = on;
  update();
}

void OnlineDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half a pixel in on each side: the circle spans 0.5 to 7.5 of 8, so the ring's 1-pixel stroke
  // ends at the edge, unclipped.
  const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(Qt::NoPen);
  p.setBrush(on_ ? ZV::success() : ZV::surface3());
  p.drawEllipse(circle);
  if (!on_) {
    QColor ring = ZV::lineControl();
    ring.setAlphaF(ring.alphaF() * 0.5);
    p.setPen(QPen(ring, 1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(circle);
  }
}
