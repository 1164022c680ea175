/*
 * Shows the marks of the model's current photo in one row and lets a click on a star set its
 * rating. `parts` computes the layout from the current photo on each call, and size, painting, hit
 * tests and help text all use it, so they cannot drift apart. No photo is stored here: the model's
 * signals lead to a new layout and repaint, and a click goes back to the model through `rate`. The
 * one thing remembered between events is the star a press began on. The glyph functions at the top
 * draw into a given box and leave the painter as they found it.
 */
#include "views/culling/MarksStrip.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QtMath>
#include <algorithm>

#include "model/AppModel.h"
#include "theme/ZV.h"
#include "views/kit/Stars.h"

// --- Glyphs -------------------------------------------------------------------------------------

namespace MarkGlyphs {

// The shorter side sets the radius, so the star is not stretched in an oblong box. A box of 12 by
// 12 gives radius 6 and a centre lowered by 0.36.
QPainterPath star(const QRectF& box) {
  const qreal outer = std::min(box.width(), box.height()) / 2;
  // Lowered a little: a star's points leave more room above its centre than below.
  return Stars::outline(QPointF(box.center().x(), box.center().y() + outer * 0.06), outer, 0.47);
}

void drawStar(QPainter& p, const QRectF& box, bool filled, const QColor& colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The outline thickens with the box but never drops below 1.1: a box 22 wide gets a stroke of 2
  // and an inset of 1, half the stroke. The filled star's thin pen of 0.5 needs just 0.25.
  const qreal stroke = std::max<qreal>(1.1, box.width() / 11);
  // The outline stays inside the box; round joins soften the points as a type glyph does.
  const qreal inset = filled ? 0.25 : stroke / 2;
  p.setPen(filled ? QPen(colour, 0.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin)
                  : QPen(colour, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(filled ? QBrush(colour) : QBrush(Qt::NoBrush));
  p.drawPath(star(box.adjusted(inset, inset, -inset, -inset)));
  p.restore();
}

void drawFlag(QPainter& p, const QRectF& box, const QColor& colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const qreal w = box.width(), h = box.height();
  // In a box of 10 by 10 the pole starts 1 from the left and is 1.3 wide. The cloth begins at
  // 1.65, the middle of the pole, so no seam shows between them, and it ends at about 6.2 down,
  // leaving the lower pole bare.
  const qreal poleX = box.left() + w * 0.1, poleW = std::max<qreal>(1.2, w * 0.13);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawRoundedRect(QRectF(poleX, box.top(), poleW, h), poleW / 2, poleW / 2);
  // The cloth waves once along its top and bottom edges.
  const qreal left = poleX + poleW * 0.5, right = box.right();
  const qreal top = box.top() + h * 0.04, bottom = box.top() + h * 0.62;
  const qreal mid = (left + right) / 2, wave = h * 0.08;
  QPainterPath cloth;
  cloth.moveTo(left, top);
  cloth.cubicTo(mid - w * 0.1, top - wave, mid + w * 0.05, top + wave * 1.6, right, top + wave);
  cloth.lineTo(right, bottom + wave * 0.4);
  cloth.cubicTo(mid + w * 0.05, bottom + wave * 1.2, mid - w * 0.1, bottom - wave * 1.2, left,
                bottom);
  cloth.closeSubpath();
  p.drawPath(cloth);
  p.restore();
}

void drawCross(QPainter& p, const QRectF& box, const QColor& colour, qreal width) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
  // Round caps reach half the stroke width beyond the ends of a line; pulling the ends in by that
  // much keeps the cross inside its box.
  const QRectF r = box.adjusted(width / 2, width / 2, -width / 2, -width / 2);
  p.drawLine(r.topLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomLeft());
  p.restore();
}

// `cut` is painted over the disc and is no hole, so it has to be the colour of the background for
// the cross to look cut out. On a disc 20 wide the cross fills a centred square of 9.2 with a
// stroke of 2.
void drawCrossedDisc(QPainter& p, const QRectF& box, const QColor& colour, const QColor& cut) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawEllipse(box);
  const qreal side = box.width() * 0.46;
  const QRectF inner(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
  p.restore();
  drawCross(p, inner, cut, std::max<qreal>(1.1, box.width() * 0.1));
}

void drawChevronUp(QPainter& p, const QRectF& box, const QColor& colour, qreal width) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  // The tip lies a quarter of the height above the centre and the ends a quarter below, so the
  // chevron spans half the box: 6 of 12.
  const qreal half = box.height() / 4;
  const QPointF c = box.center();
  const QPointF points[] = {{box.left() + width / 2, c.y() + half},
                            {c.x(), c.y() - half},
                            {box.right() - width / 2, c.y() + half}};
  p.drawPolyline(points, 3);
  p.restore();
}

}  // namespace MarkGlyphs

// --- The strip ----------------------------------------------------------------------------------

namespace {
const char* const kStarsHelp = "Estrellas de esta foto (teclas 1 a 5; 0 las quita)";

// The colour of a label that has one; invalid otherwise.
QColor labelColour(const std::optional<std::string>& label) {
  if (!label) return {};
  const auto& colours = ZV::labelColors();
  const auto it = colours.find(*label);
  return it == colours.end() ? QColor() : it->second;
}
}  // namespace

MarksStrip::MarksStrip(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Clicking a star leaves the keyboard focus where it was.
  setFocusPolicy(Qt::NoFocus);
  connect(&model_, &AppModel::imagesChanged, this, &MarksStrip::refresh);
  connect(&model_, &AppModel::currentChanged, this, &MarksStrip::refresh);
  refresh();
}

void MarksStrip::refresh() {
  // A pick, reject or coloured label changes the width, so the layout must ask for the size again;
  // a new rating changes just the drawing, which the repaint covers.
  updateGeometry();
  update();
}

// Places the marks from left to right. One that is absent takes neither width nor spacing, and its
// rectangle stays null, which contains no point and counts as empty; callers test for that instead
// of looking at the photo again. The stars keep their room even without a photo.
MarksStrip::Parts MarksStrip::parts() const {
  Parts parts;
  const ZunCore::CatalogImage* image = model_.currentImage();
  int x = kPadding;
  const int starsWidth = 5 * kStarWidth + 4 * kStarGap;
  parts.stars = QRect(x, (kHeight - kStarHeight) / 2, starsWidth, kStarHeight);
  x += starsWidth;
  if (image && image->pick == "pick") {
    x += kSpacing;
    parts.pick = QRect(x, (kHeight - kFlag) / 2, kFlag, kFlag);
    x += kFlag;
  } else if (image && image->pick == "reject") {
    x += kSpacing;
    parts.reject = QRect(x, (kHeight - kReject) / 2, kReject, kReject);
    x += kReject;
  }
  // A label without a colour gets no dot, so a dot's rectangle also guarantees that the photo has
  // a label to read.
  if (image && labelColour(image->label).isValid()) {
    x += kSpacing;
    parts.dot = QRect(x, (kHeight - kDot) / 2, kDot, kDot);
    x += kDot;
  }
  parts.width = x + kPadding;
  return parts;
}

QRect MarksStrip::starRect(int n) const {
  // A number outside 1 to 5 gives a null rectangle. Star 3 starts two star widths and two gaps
  // after the first.
  if (n < 1 || n > 5) return {};
  const QRect stars = parts().stars;
  return {stars.left() + (n - 1) * (kStarWidth + kStarGap), stars.top(), kStarWidth, kStarHeight};
}

QRect MarksStrip::pickRect() const {
  return parts().pick;
}

QRect MarksStrip::rejectRect() const {
  return parts().reject;
}

QRect MarksStrip::dotRect() const {
  return parts().dot;
}

// The gaps between stars belong to none of them and give 0, as does any point off the row.
int MarksStrip::starAt(QPoint point) const {
  for (int n = 1; n <= 5; ++n) {
    if (starRect(n).contains(point)) return n;
  }
  return 0;
}

QString MarksStrip::helpAt(QPoint point) const {
  const ZunCore::CatalogImage* image = model_.currentImage();
  if (!image) return {};
  const Parts p = parts();
  // The whole row counts here, gaps included, unlike in `starAt`.
  if (p.stars.contains(point)) return kStarsHelp;
  if (p.pick.contains(point)) return "Elegida (P)";
  if (p.reject.contains(point)) return "Rechazada (X)";
  if (p.dot.contains(point)) {
    const auto& names = ZV::labelNames();
    // Reading the label is valid because the dot exists for a labelled photo alone. A label
    // without a display name shows its stored text.
    const auto it = names.find(*image->label);
    return "Etiqueta: " + (it == names.end() ? QString::fromStdString(*image->label) : it->second);
  }
  return {};
}

QSize MarksStrip::sizeHint() const {
  return {parts().width, kHeight};
}

QSize MarksStrip::minimumSizeHint() const {
  return sizeHint();
}

bool MarksStrip::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString text = helpAt(help->pos());
    if (text.isEmpty()) {
      QToolTip::hideText();
      // Lets the parent widget answer for a point that has no text here.
      event->ignore();
    } else {
      QToolTip::showText(help->globalPos(), text, this);
    }
    return true;
  }
  return QWidget::event(event);
}

void MarksStrip::paintEvent(QPaintEvent*) {
  const ZunCore::CatalogImage* image = model_.currentImage();
  // Without a photo not even the background is drawn, though the widget keeps its width.
  if (!image) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  p.fillPath(shape, ZV::surface2());

  for (int n = 1; n <= 5; ++n) {
    const QRectF frame(starRect(n));
    // The glyph is centred in its star's frame, while clicks count over the whole frame.
    const QRectF glyph(frame.center().x() - kStarGlyph / 2.0, frame.center().y() - kStarGlyph / 2.0,
                       kStarGlyph, kStarGlyph);
    // A rating of 3 fills stars 1 to 3 and leaves 4 and 5 as faint outlines.
    const bool lit = n <= image->rating;
    MarkGlyphs::drawStar(p, glyph, lit, lit ? ZV::accent() : ZV::inkFaint());
  }
  const Parts parts = this->parts();
  if (!parts.pick.isEmpty()) MarkGlyphs::drawFlag(p, QRectF(parts.pick), ZV::inkStrong());
  if (!parts.reject.isEmpty()) {
    MarkGlyphs::drawCrossedDisc(p, QRectF(parts.reject), ZV::danger(), ZV::surface2());
  }
  if (!parts.dot.isEmpty()) {
    p.setPen(Qt::NoPen);
    p.setBrush(labelColour(image->label));
    p.drawEllipse(QRectF(parts.dot));
  }
}

void MarksStrip::mousePressEvent(QMouseEvent* event) {
  // 0 stands for no star, so a press with another button or beside the stars cannot begin a click.
  pressed_ = event->button() == Qt::LeftButton ? starAt(event->position().toPoint()) : 0;
  event->accept();
}

void MarksStrip::mouseReleaseEvent(QMouseEvent* event) {
  const int star = event->button() == Qt::LeftButton ? starAt(event->position().toPoint()) : 0;
  const int began = pressed_;
  // Forgotten before the early return below, so a release that misses its star leaves nothing for
  // the next one to match.
  pressed_ = 0;
  event->accept();
  const ZunCore::CatalogImage* image = model_.currentImage();
  // A click is a press and a release on the same star; the star of the rating clears it.
  if (star == 0 || star != began || !image) return;
  // With a rating of 3, clicking star 3 sends 0 and clicking star 2 sends 2. The strip does not
  // repaint itself here; it follows the model's signals.
  model_.rate(star == image->rating ? 0 : star);
}
