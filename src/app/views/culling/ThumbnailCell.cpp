/*
 * Computes the layout of one thumbnail cell from its side `s`, paints the cell, and tells which
 * button or help text lies under a point. The rectangle functions are shared by painting and hit
 * testing, so what is drawn and what reacts to the pointer stay in the same place. Their
 * coordinates start at the cell's top left corner; paint moves the painter by `origin`, while the
 * hit tests expect a point already relative to the cell. An empty rectangle means that the part is
 * not there.
 */
#include "views/culling/ThumbnailCell.h"

#include <QFontMetricsF>
#include <QPainterPath>

#include "theme/ZV.h"
#include "views/CellSymbols.h"

namespace {

// The large reject cross: the 22-point symbol at semibold weight.
constexpr qreal kCrossSide = 17;
constexpr qreal kCrossWeight = 2.4;
// The turn buttons' symbol at 11 points.
constexpr qreal kTurnSymbol = 12;
// Padding of the stack count inside its badge.
constexpr qreal kStackPadX = 4, kStackPadY = 2;

QColor black(float opacity) {
  QColor c = ZV::canvasBlack();
  c.setAlphaF(opacity);
  return c;
}

// Built on the first call and then kept, so the font is first asked for when a cell needs it and
// not at program start.
const QFontMetricsF& tagMetrics() {
  static const QFontMetricsF metrics(ZV::tag());
  return metrics;
}

}  // namespace

// The margin surrounds a 3:2 box. If kMargin were 6, an `s` of 162 would give a box of 150 by 100
// and a cell of 162 by 112. box repeats this formula, so the two must change together.
QSizeF ThumbnailCell::size(qreal s) {
  return {s, (s - 2 * kMargin) * 2 / 3 + 2 * kMargin};
}

QRectF ThumbnailCell::box(qreal s) {
  return {kMargin, kMargin, s - 2 * kMargin, (s - 2 * kMargin) * 2 / 3};
}

bool ThumbnailCell::showTurnAlways() {
  // Read once per run; the variable counts as set even when its value is empty.
  static const bool always = qEnvironmentVariableIsSet("ZUN_SHOT_HOVER");
  return always;
}

QRectF ThumbnailCell::imageRect(qreal s, QSize image) {
  const QRectF b = box(s);
  // Keeps the divisions below from meeting a width or height of 0.
  if (image.isEmpty()) return {};
  // The smaller ratio makes the whole image fit. In a box of 150 by 100, an image of 2000 by 3000
  // gets min(0.075, 0.033) and ends up about 67 by 100, centred. The ratio has no upper limit, so
  // a small image is enlarged.
  const qreal scale = std::min(b.width() / image.width(), b.height() / image.height());
  const QSizeF fitted(image.width() * scale, image.height() * scale);
  return {b.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted};
}

// The buttons sit in the two bottom corners of the box. `none` gives an empty rectangle, which
// contains no point.
QRectF ThumbnailCell::buttonRect(qreal s, Button button) {
  const QRectF b = box(s);
  const qreal y = b.bottom() - kMargin - kButton.height();
  switch (button) {
    case Button::turnLeft:
      return {QPointF(b.left() + kMargin, y), kButton};
    case Button::turnRight:
      return {QPointF(b.right() - kMargin - kButton.width(), y), kButton};
    case Button::none:
      break;
  }
  return {};
}

QRectF ThumbnailCell::badgeRect(qreal s, const Look& look) {
  const QSizeF size = MarksBadge::sizeOf(look.badge);
  if (size.isEmpty()) return {};
  const QRectF b = box(s);
  // The badge and the left turn button start from the same corner, so the badge moves right while
  // the buttons are shown.
  const qreal left = b.left() + kMargin + (look.turns ? kBadgeShift : 0);
  return {QPointF(left, b.bottom() - kMargin - size.height()), size};
}

// A single photo has no count badge. The right edge is fixed, so a count with more digits grows to
// the left.
QRectF ThumbnailCell::stackRect(qreal s, int stack) {
  if (stack < 2) return {};
  const QRectF b = box(s);
  const QSizeF size(tagMetrics().horizontalAdvance(QString::number(stack)) + 2 * kStackPadX,
                    tagMetrics().height() + 2 * kStackPadY);
  return {QPointF(b.right() - kMargin - size.width(), b.top() + kMargin), size};
}

QString ThumbnailCell::turnHelp(Button button) {
  switch (button) {
    case Button::turnLeft:
      return "Girar 90° a la izquierda (Ctrl+[)";
    case Button::turnRight:
      return "Girar 90° a la derecha (Ctrl+])";
    case Button::none:
      break;
  }
  return {};
}

QString ThumbnailCell::stackHelp(int stack) {
  return "Ráfaga de " + QString::number(stack) + " fotos";
}

void ThumbnailCell::paint(QPainter& p, const QPointF& origin, qreal s, const Look& look) {
  p.save();
  p.translate(origin);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QSizeF cell = size(s);
  p.fillRect(QRectF(QPointF(0, 0), cell),
             look.isCurrent || look.isSelected ? ZV::selected() : ZV::surface1());

  // The image box and everything in it, clipped to its rounded corners.
  const QRectF b = box(s);
  QPainterPath clip;
  clip.addRoundedRect(b, kRadius, kRadius);
  // This inner save limits the clip to the box. The matching restore comes before the accent
  // outline, which runs along the cell's edge and would be cut off otherwise.
  p.save();
  p.setClipPath(clip);
  p.fillRect(b, ZV::canvasDark());
  if (!look.image.isNull()) {
    p.setOpacity(look.rejected ? 0.35 : 1.0);
    p.drawImage(imageRect(s, look.image.size()), look.image);
    // Set back to full, so that just the image of a rejected photo is faded and the cross and
    // badges are not.
    p.setOpacity(1.0);
  } else if (look.noPreview) {
    CellSymbols::noPreview(p, b, ZV::inkFaint(), ZV::caption());
  } else {
    CellSymbols::spinner(p, b.center(), kSpinner, ZV::inkFaint(), look.spinnerPhase);
  }
  // Outside the image branches, so a rejected photo shows its cross also while loading or without
  // a preview.
  if (look.rejected) {
    const QRectF cross(b.center() - QPointF(kCrossSide / 2, kCrossSide / 2),
                       QSizeF(kCrossSide, kCrossSide));
    CellSymbols::xmark(p, cross, ZV::danger(), kCrossWeight);
  }
  if (const QRectF r = badgeRect(s, look); !r.isEmpty())
    MarksBadge::paint(p, r.topLeft(), look.badge);
  if (const QRectF r = stackRect(s, look.stack); !r.isEmpty()) {
    QPainterPath back;
    back.addRoundedRect(r, kRadius, kRadius);
    p.fillPath(back, black(0.45f));
    p.setFont(ZV::tag());
    p.setPen(ZV::inkStrong());
    p.drawText(r, Qt::AlignCenter, QString::number(look.stack));
  }
  if (look.turns) {
    for (const Button button : {Button::turnLeft, Button::turnRight}) {
      const bool over = look.over == button;
      const QRectF r = buttonRect(s, button);
      QPainterPath back;
      back.addRoundedRect(r, kButtonRadius, kButtonRadius);
      p.fillPath(back, black(over ? 0.7f : 0.5f));
      const QRectF symbol(r.center() - QPointF(kTurnSymbol / 2, kTurnSymbol / 2),
                          QSizeF(kTurnSymbol, kTurnSymbol));
      CellSymbols::rotate(p, symbol, over ? ZV::inkStrong() : ZV::inkMuted(),
                          button == Button::turnRight);
    }
  }
  p.restore();

  // The accent outline of the current photo, its 1-point line inside the cell.
  if (look.isCurrent) {
    p.setPen(QPen(ZV::accent(), 1));
    p.setBrush(Qt::NoBrush);
    // The pen is centred on its path, so moving the path in by 0.5 puts the line between 0 and 1
    // from the edge.
    p.drawRoundedRect(QRectF(QPointF(0, 0), cell).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
  }
  p.restore();
}

// While the buttons are not shown their areas do not react, so `turns` must be the value the cell
// was painted with.
ThumbnailCell::Button ThumbnailCell::buttonAt(qreal s, const QPointF& point, bool turns) {
  if (!turns) return Button::none;
  for (const Button button : {Button::turnLeft, Button::turnRight}) {
    if (buttonRect(s, button).contains(point)) return button;
  }
  return Button::none;
}

// Checks the turn buttons first, as they are painted last and lie on top, then the stack count,
// then the marks badge. The badge gets the point relative to its own corner.
QString ThumbnailCell::helpAt(qreal s, const Look& look, const QPointF& point) {
  if (const Button button = buttonAt(s, point, look.turns); button != Button::none) {
    return turnHelp(button);
  }
  if (stackRect(s, look.stack).contains(point)) return stackHelp(look.stack);
  const QRectF badge = badgeRect(s, look);
  if (badge.contains(point)) return MarksBadge::helpAt(look.badge, point - badge.topLeft());
  return {};
}
