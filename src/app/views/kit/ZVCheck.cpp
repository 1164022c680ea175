#include "views/kit/ZVCheck.h"

#include <QPainter>
#include <QPainterPath>

#include "theme/ZV.h"
#include "views/kit/ZVButton.h"

ZVCheck::ZVCheck(bool on, QWidget* parent) : QAbstractButton(parent), on_(on) {
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ZVCheck::setOn(bool on) {
  if (on_ == on) return;
  on_ = on;
  update();
}

QRectF ZVCheck::boxRect() const {
  return {qreal(kReach), qreal(kReach), qreal(kBox), qreal(kBox)};
}

QSize ZVCheck::sizeHint() const {
  return {kBox + 2 * kReach, kBox + 2 * kReach};
}

QSize ZVCheck::minimumSizeHint() const {
  return sizeHint();
}

void ZVCheck::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A box that cannot be ticked is dimmed as the kit's buttons are.
  if (!isEnabled()) p.setOpacity(ZVButton::kDisabledOpacity);
  // The 1 px outline sits on the box's edge, half inside it.
  const QRectF box = boxRect();
  p.setPen(QPen(ZV::lineControl(), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
  if (on_) {
    QPainterPath mark;
    mark.addRoundedRect(box.adjusted(kInset, kInset, -kInset, -kInset), 2, 2);
    p.fillPath(mark, ZV::accent());
  }
}
