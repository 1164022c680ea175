#include "views/kit/PanelSymbols.h"

#include <QPainterPath>
#include <algorithm>

namespace {

// The square the symbol is drawn in: the largest one centred in `box`.
QRectF square(const QRectF& box) {
  const qreal side = std::min(box.width(), box.height());
  return {box.center().x() - side / 2, box.center().y() - side / 2, side, side};
}

QPen strokeOf(const QColor& colour, qreal width) {
  QPen pen(colour, width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

// A chevron pointing down (open section) or right (closed), a bold stroke.
void chevron(QPainter& p, const QRectF& box, const QColor& colour, bool down) {
  const QRectF s = square(box);
  const qreal u = s.width();
  QPainterPath path;
  if (down) {
    path.moveTo(s.left() + 0.2 * u, s.top() + 0.35 * u);
    path.lineTo(s.center().x(), s.top() + 0.68 * u);
    path.lineTo(s.right() - 0.2 * u, s.top() + 0.35 * u);
  } else {
    path.moveTo(s.left() + 0.35 * u, s.top() + 0.2 * u);
    path.lineTo(s.left() + 0.68 * u, s.center().y());
    path.lineTo(s.left() + 0.35 * u, s.bottom() - 0.2 * u);
  }
  p.strokePath(path, strokeOf(colour, std::max<qreal>(1.5, u * 0.18)));
}

// A ring with an "i" inside: the help of a section.
void infoCircle(QPainter& p, const QRectF& box, const QColor& colour) {
  const QRectF s = square(box);
  const qreal u = s.width();
  const qreal line = std::max<qreal>(1, u * 0.09);
  p.setPen(strokeOf(colour, line));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(s.adjusted(line / 2, line / 2, -line / 2, -line / 2));
  const qreal x = s.center().x();
  p.drawLine(QPointF(x, s.top() + 0.45 * u), QPointF(x, s.top() + 0.74 * u));
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawEllipse(QPointF(x, s.top() + 0.29 * u), line * 0.75, line * 0.75);
}

}  // namespace

namespace PanelSymbols {

bool known(const QString& name) {
  return name == "chevron.down" || name == "chevron.right" || name == "info.circle";
}

void draw(QPainter& p, const QString& name, const QRectF& box, const QColor& colour) {
  if (box.width() <= 0 || box.height() <= 0) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (name == "chevron.down") {
    chevron(p, box, colour, true);
  } else if (name == "chevron.right") {
    chevron(p, box, colour, false);
  } else if (name == "info.circle") {
    infoCircle(p, box, colour);
  }
  p.restore();
}

}  // namespace PanelSymbols
