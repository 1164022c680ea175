/*
 * Strokes one half circle per radius around a common centre just below the widget's bottom edge.
 */
#include "views/BrandArcs.h"

#include <QPainter>
#include <QPainterPath>

#include "theme/ZV.h"

BrandArcs::BrandArcs(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QSize BrandArcs::sizeHint() const {
  return {400, 60};
}

void BrandArcs::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(ZV::surface2(), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  pen.setMiterLimit(10);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.setOpacity(kOpacity);
  const QPointF c = centre();
  // At height 60 the centre is at y = 62, so radius 34 peaks at y = 28, while radius 110 would
  // peak at -48 and is cut off by the top edge.
  for (const qreal r : kRadii) {
    // From the point left of the centre over the top to the point right of it.
    const QRectF circle(c.x() - r, c.y() - r, 2 * r, 2 * r);
    QPainterPath arc;
    arc.arcMoveTo(circle, 180);
    arc.arcTo(circle, 180, -180);
    p.drawPath(arc);
  }
}
