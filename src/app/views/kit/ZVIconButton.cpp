/*
 * Paints a fixed-size symbol button whose look depends on two flags, active and dim. A setter that
 * really changes a flag schedules a repaint, and painting reads the flags to choose the fill and
 * the symbol's colour. Clicks come from QAbstractButton and leave both flags as they are.
 */
#include "views/kit/ZVIconButton.h"

#include <QPainter>
#include <QPainterPath>

#include "theme/ZV.h"
#include "views/kit/PanelSymbols.h"

ZVIconButton::ZVIconButton(const QString& icon, const QString& help, bool active, bool dim,
                           QWidget* parent)
    : QAbstractButton(parent), icon_(icon), active_(active), dim_(dim) {
  setToolTip(help);
  // Keys keep reaching the model's keyboard map.
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ZVIconButton::setActive(bool active) {
  if (active_ == active) return;
  active_ = active;
  update();
}

void ZVIconButton::setDim(bool dim) {
  if (dim_ == dim) return;
  dim_ = dim;
  update();
}

QColor ZVIconButton::symbolColour(bool active, bool dim) {
  if (active) return ZV::onAccent();
  return dim ? ZV::inkFaint() : ZV::ink();
}

QSize ZVIconButton::sizeHint() const {
  return {kWidth, kHeight};
}

QSize ZVIconButton::minimumSizeHint() const {
  return sizeHint();
}

void ZVIconButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF frame(0, 0, kWidth, kHeight);
  if (active_) {
    QPainterPath shape;
    shape.addRoundedRect(frame, kRadius, kRadius);
    p.fillPath(shape, ZV::accent());
  }
  // The symbol is centred in the frame: the centre is (13, 11), so its 12 px box starts at (7, 5).
  const QRectF box(frame.center().x() - kSymbol / 2.0, frame.center().y() - kSymbol / 2.0, kSymbol,
                   kSymbol);
  PanelSymbols::draw(p, icon_, box, symbolColour(active_, dim_));
}
