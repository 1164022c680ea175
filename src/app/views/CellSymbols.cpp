/*
 * Draws the symbols as strokes and fills, most of them on a small design grid that `Design` scales
 * into the caller's box. Its constructor saves the painter and its destructor restores it, so the
 * object has to live until the symbol's last stroke. `xmark` and `spinner` work in the painter's
 * own units instead and pair save and restore themselves. `noPreview` measures its wrapped words
 * first, then places `photoSlash` above them if both fit.
 */
#include "views/CellSymbols.h"

#include <QFontMetricsF>
#include <QPainterPath>
#include <QtMath>
#include <cmath>

namespace CellSymbols {

namespace {

// Maps a design drawn on a w × h grid into `box`, as large as fits, centred; restores the
// painter's state when it goes.
class Design {
 public:
  // One scale for both axes keeps the shape: a 14 × 10 design in a 28 × 28 box gets scale 2 and
  // covers 28 × 20, starting 4 below the top. The translation comes before the scaling because its
  // offsets are in the caller's units.
  Design(QPainter& p, const QRectF& box, qreal w, qreal h) : p_(p) {
    p_.save();
    p_.setRenderHint(QPainter::Antialiasing);
    scale_ = std::min(box.width() / w, box.height() / h);
    p_.translate(box.center().x() - w * scale_ / 2, box.center().y() - h * scale_ / 2);
    p_.scale(scale_, scale_);
  }
  ~Design() { p_.restore(); }
  Design(const Design&) = delete;
  Design& operator=(const Design&) = delete;

  // `width` is in grid units and grows with the design: 1.3 at scale 2 is drawn 2.6 wide.
  QPen pen(const QColor& colour, qreal width) const {
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  }

 private:
  QPainter& p_;
  qreal scale_ = 1;
};

}  // namespace

void eyeSlash(QPainter& p, const QRectF& box, const QColor& colour) {
  Design d(p, box, 14, 10);
  QPainterPath eye;
  eye.moveTo(1, 5);
  // The control points lie outside the eye: the upper lid, pulled from y = 5 towards -1, turns
  // back at y = 2, and the lower one at y = 8.
  eye.quadTo(7, -1, 13, 5);
  eye.quadTo(7, 11, 1, 5);
  p.setPen(d.pen(colour, 1.3));
  p.setBrush(Qt::NoBrush);
  p.drawPath(eye);
  p.setBrush(colour);
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(7, 5), 1.9, 1.9);
  p.setPen(d.pen(colour, 1.4));
  p.drawLine(QPointF(2.2, 0.6), QPointF(11.8, 9.4));
}

void meteringUnknown(QPainter& p, const QRectF& box, const QColor& colour) {
  Design d(p, box, 12, 10);
  p.setPen(d.pen(colour, 1.1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(0.6, 0.6, 10.8, 8.8), 2, 2);
  QPainterPath question;
  question.moveTo(4.5, 3.7);
  // The negative sweep runs clockwise from the hook's left end over its top to about (6.5, 5.0);
  // the next line leads from there into the stem.
  question.arcTo(QRectF(4.5, 2.1, 3.0, 3.0), 180, -250);
  question.lineTo(6.0, 6.0);
  p.drawPath(question);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawEllipse(QPointF(6.0, 7.7), 0.65, 0.65);
}

void flagFill(QPainter& p, const QRectF& box, const QColor& colour) {
  Design d(p, box, 8, 9);
  p.setPen(d.pen(colour, 1.2));
  p.drawLine(QPointF(1.2, 0.8), QPointF(1.2, 8.4));
  QPainterPath flag;
  flag.moveTo(1.2, 0.7);
  flag.lineTo(7.4, 0.7);
  flag.lineTo(5.9, 2.9);
  flag.lineTo(7.4, 5.1);
  flag.lineTo(1.2, 5.1);
  flag.closeSubpath();
  p.setPen(d.pen(colour, 0.6));
  p.setBrush(colour);
  p.drawPath(flag);
}

void xmark(QPainter& p, const QRectF& box, const QColor& colour, qreal weight) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // Less one stroke width, because the round caps reach half of it past each end: a box of 10 with
  // weight 2 gets a cross of side 8.
  const qreal side = std::min(box.width(), box.height()) - weight;
  const QRectF square(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
  p.setPen(QPen(colour, weight, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(square.topLeft(), square.bottomRight());
  p.drawLine(square.topRight(), square.bottomLeft());
  p.restore();
}

void rotate(QPainter& p, const QRectF& box, const QColor& colour, bool clockwise) {
  Design d(p, box, 12, 12);
  if (clockwise) {
    // The right turn is the left one seen in a mirror.
    p.translate(12, 0);
    // With the shift above, x becomes 12 - x: the arrow's start at 9.6 lands at 2.4.
    p.scale(-1, 1);
  }
  p.setPen(d.pen(colour, 1.2));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(4.6, 5.6, 6.6, 5.8), 1.4, 1.4);
  QPainterPath arrow;
  arrow.moveTo(9.6, 2.4);
  arrow.quadTo(3.0, 0.4, 2.2, 6.0);
  p.drawPath(arrow);
  QPainterPath head;
  head.moveTo(0.6, 4.4);
  head.lineTo(2.2, 6.4);
  head.lineTo(3.9, 4.6);
  p.drawPath(head);
}

void spinner(QPainter& p, const QPointF& centre, qreal diameter, const QColor& colour,
             qreal phase) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const qreal outer = diameter / 2;
  const qreal inner = outer * 0.48;
  const qreal width = std::max<qreal>(1.2, diameter / 9);
  // Phase 0.5 gives spoke 6; phase 1 wraps round to spoke 0.
  const int lead = int(std::floor(phase * 12)) % 12;
  for (int k = 0; k < 12; ++k) {
    // The spoke `lead` is brightest; those behind it fade.
    const int behind = (lead - k + 12) % 12;
    QColor c = colour;
    // The faintest spoke, 11 behind, keeps 1 - 0.715 = 0.285 of the colour's alpha.
    c.setAlphaF(float(colour.alphaF() * (1.0 - behind * 0.065)));
    // Spoke 0 points up, and since y grows downwards the numbers run clockwise.
    const qreal angle = -M_PI / 2 + k * M_PI / 6;
    const QPointF dir(std::cos(angle), std::sin(angle));
    p.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap));
    // Both ends are drawn in by half the width to leave room for the round caps.
    p.drawLine(centre + dir * (inner + width / 2), centre + dir * (outer - width / 2));
  }
  p.restore();
}

void photoSlash(QPainter& p, const QRectF& box, const QColor& colour) {
  Design d(p, box, 16, 13);
  p.setPen(d.pen(colour, 1.2));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(1, 1.5, 14, 10), 1.5, 1.5);
  QPainterPath hill;
  hill.moveTo(3, 9.5);
  hill.lineTo(6.5, 6);
  hill.lineTo(9, 8.5);
  hill.lineTo(10.5, 7);
  hill.lineTo(13, 9.5);
  p.drawPath(hill);
  p.drawEllipse(QPointF(11, 4.5), 1.1, 1.1);
  p.drawLine(QPointF(1.5, 0.5), QPointF(14.5, 12.5));
}

void noPreview(QPainter& p, const QRectF& area, const QColor& colour, const QFont& font) {
  constexpr qreal kInset = 4, kGap = 6, kLargest = 32, kSmallest = 12;
  if (area.width() <= 2 * kInset || area.height() <= 0) return;
  const QFontMetricsF metrics(font);
  const QRectF words = metrics.boundingRect(QRectF(0, 0, area.width() - 2 * kInset, area.height()),
                                            Qt::AlignHCenter | Qt::TextWordWrap, kNoPreview);
  // A height of 100 gives 22; a height of 50 gives 11, under `kSmallest`, so the words stand
  // alone. From here on 0 means no symbol.
  qreal symbol = std::min(kLargest, area.height() * 0.22);
  if (symbol < kSmallest || words.height() + kGap + symbol > area.height() - 2 * kInset) symbol = 0;
  const qreal total = words.height() + (symbol > 0 ? kGap + symbol : 0);
  qreal y = area.center().y() - total / 2;
  if (symbol > 0) {
    photoSlash(p, QRectF(area.center().x() - symbol / 2, y, symbol, symbol), colour);
    y += symbol + kGap;
  }
  p.save();
  p.setFont(font);
  p.setPen(colour);
  // The width and wrap flags match the measurement above, so the lines break where they were
  // measured.
  p.drawText(QRectF(area.left() + kInset, y, area.width() - 2 * kInset, words.height()),
             Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, kNoPreview);
  p.restore();
}

}  // namespace CellSymbols
