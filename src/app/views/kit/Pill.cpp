/*
 * Paints a rounded badge and, on request, a soft shadow built from stacked translucent layers. The
 * painter's state is saved and restored around the work, so callers find it unchanged.
 */
#include "views/kit/Pill.h"

#include <QPainterPath>

#include "theme/ZV.h"

namespace Pill {

namespace {
constexpr int kShadowSteps = 8;
}

QMarginsF shadowMargins() {
  // Left 8, top 4, right 8, bottom 12: the downward shift takes from the top what it adds below.
  return QMarginsF(kShadowRadius, kShadowRadius - kShadowDrop, kShadowRadius,
                   kShadowRadius + kShadowDrop);
}

void paint(QPainter& p, const QRectF& pill, bool shadow) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  if (shadow) {
    // Stacked translucent rounded rectangles, widest and faintest outside.
    for (int k = kShadowSteps; k >= 1; --k) {
      // Grows from 8 down to 1, and the corner radius grows equally to keep the curves concentric.
      const double grow = kShadowRadius * k / kShadowSteps;
      QColor c = ZV::canvasBlack();
      c.setAlphaF(float(0.5 / kShadowSteps));
      p.setBrush(c);
      p.drawRoundedRect(pill.translated(0, kShadowDrop).adjusted(-grow, -grow, grow, grow),
                        kRadius + grow, kRadius + grow);
    }
  }
  QPainterPath shape;
  shape.addRoundedRect(pill, kRadius, kRadius);
  p.fillPath(shape, ZV::surface3());
  p.restore();
}

}  // namespace Pill
