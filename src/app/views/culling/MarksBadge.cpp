/*
 * Reduces a catalog record and its analysis entry to a short list of marks and draws them on a
 * dark rounded badge. `warnings` feeds `content`, whose item list goes through `itemRects`; size,
 * painting and help text all start from those boxes, so a mark is hovered exactly where it is
 * drawn. The static functions keep no photo between calls, which lets a caller paint badges onto
 * its own surface. The widget form holds one record, works out its content anew when asked, and
 * resizes itself when the record or the model's analysis changes.
 */
#include "views/culling/MarksBadge.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainterPath>
#include <QToolTip>
#include <cmath>

#include "model/AppModel.h"
#include "theme/ZV.h"
#include "views/CellSymbols.h"

namespace {

// The symbols' boxes in points, as the glyphs of their font sizes are: eye and metering at
// 9, the flag at 8, the reject cross at 9 bold.
constexpr QSizeF kEyes(12, 9);
constexpr QSizeF kBlur(12, 9);
constexpr QSizeF kDot(7, 7);
constexpr QSizeF kFlag(8, 9);
constexpr QSizeF kCross(8, 8);

// The rating matters for the stars alone, whose box is measured from their text; the other items
// have fixed boxes.
QSizeF itemSize(MarksBadge::Item item, int64_t rating) {
  switch (item) {
    case MarksBadge::Item::eyes:
      return kEyes;
    case MarksBadge::Item::blur:
      return kBlur;
    case MarksBadge::Item::label:
      return kDot;
    case MarksBadge::Item::stars: {
      // The token never changes; measured once.
      static const QFontMetricsF metrics(ZV::tag());
      return {metrics.horizontalAdvance(MarksBadge::starsText(rating)), metrics.height()};
    }
    case MarksBadge::Item::pick:
      return kFlag;
    case MarksBadge::Item::reject:
      return kCross;
  }
  return {};
}

}  // namespace

// Blur needs all its conditions at once: sharpness 0.05 with a largest face of 0.10 warns, the
// same sharpness with a face of 0.04 does not, nor does an entry without a sharpness. That
// optional is tested before it is read.
MarksBadge::Warnings MarksBadge::warnings(
    const std::map<std::string, ZunCore::PhotoAnalysis>& analysis,
    const ZunCore::CatalogImage& image) {
  const auto it = analysis.find(image.path);
  if (it == analysis.end()) return {};
  const ZunCore::PhotoAnalysis& a = it->second;
  Warnings w;
  w.eyes = a.eyesClosed > 0;
  // Strict thresholds: a face of exactly 0.06 or a sharpness of exactly 0.08 passes.
  w.blur = a.faces >= 1 && a.faceSharpness && *a.faceSharpness < 0.08 && a.largestFace > 0.06;
  return w;
}

MarksBadge::Content MarksBadge::content(const ZunCore::CatalogImage& image, Warnings warnings) {
  Content c;
  c.rating = image.rating;
  // Decided from the record and not from the item list, so the two can differ: a label missing
  // from the colour table sets `exists` but adds no item.
  c.exists = image.label.has_value() || image.rating > 0 || image.pick.has_value() ||
             warnings.eyes || warnings.blur;
  if (!c.exists) return c;
  if (warnings.eyes) c.items.push_back(Item::eyes);
  if (warnings.blur) c.items.push_back(Item::blur);
  if (image.label) {
    const auto& colours = ZV::labelColors();
    if (const auto it = colours.find(*image.label); it != colours.end()) {
      c.items.push_back(Item::label);
      c.labelColour = it->second;
    }
  }
  if (image.rating > 0) c.items.push_back(Item::stars);
  // An empty optional compares unequal to a text, so a photo without a pick needs no check here.
  if (image.pick == "pick") c.items.push_back(Item::pick);
  if (image.pick == "reject") c.items.push_back(Item::reject);
  return c;
}

QString MarksBadge::starsText(int64_t rating) {
  return QStringLiteral("★") + QString::number(rating);
}

// Boxes match `content.items` index for index, which `paint` and `helpAt` rely on. Items are
// centred on the tallest one: for a label and a pick the tallest is 9, so the dot sits at x 4, y 3
// and the flag at x 14, y 2.
std::vector<QRectF> MarksBadge::itemRects(const Content& content) {
  std::vector<QRectF> rects;
  if (!content.exists) return rects;
  qreal tallest = 0;
  for (Item item : content.items)
    tallest = std::max(tallest, itemSize(item, content.rating).height());
  qreal x = kPadX;
  for (Item item : content.items) {
    const QSizeF size = itemSize(item, content.rating);
    rects.emplace_back(QPointF(x, kPadY + (tallest - size.height()) / 2), size);
    x += size.width() + kSpacing;
  }
  return rects;
}

// Measured to the right edge of the last box, so the gap after it does not count: label and pick
// end at 22 and give 26 by 13. Without items the result is 8 by 4.
QSizeF MarksBadge::sizeOf(const Content& content) {
  if (!content.exists) return {0, 0};
  const std::vector<QRectF> rects = itemRects(content);
  qreal width = 0, height = 0;
  for (const QRectF& r : rects) {
    width = std::max(width, r.right());
    height = std::max(height, r.height());
  }
  // An empty badge (a label without colour) is just its padding.
  if (rects.empty()) width = kPadX;
  return {width + kPadX, height + 2 * kPadY};
}

void MarksBadge::paint(QPainter& p, const QPointF& topLeft, const Content& content) {
  if (!content.exists) return;
  // The caller's painter gets its origin, pen, brush, font and hints back at the end, so several
  // badges can be drawn in a row.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(topLeft);
  QColor back = ZV::canvasBlack();
  back.setAlphaF(0.45f);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(QPointF(0, 0), sizeOf(content)), kRadius, kRadius);
  p.fillPath(shape, back);
  const std::vector<QRectF> rects = itemRects(content);
  for (size_t k = 0; k < rects.size(); ++k) {
    const QRectF& r = rects[k];
    switch (content.items[k]) {
      case Item::eyes:
        CellSymbols::eyeSlash(p, r, ZV::warning());
        break;
      case Item::blur:
        CellSymbols::meteringUnknown(p, r, ZV::warning());
        break;
      case Item::label:
        p.setPen(Qt::NoPen);
        p.setBrush(content.labelColour);
        p.drawEllipse(r);
        break;
      case Item::stars:
        p.setFont(ZV::tag());
        p.setPen(ZV::inkStrong());
        p.drawText(r, Qt::AlignCenter, starsText(content.rating));
        break;
      case Item::pick:
        CellSymbols::flagFill(p, r, ZV::inkStrong());
        break;
      case Item::reject:
        CellSymbols::xmark(p, r, ZV::danger(), 1.7);
        break;
    }
  }
  p.restore();
}

// Marks other than the two hints have no text and fall through to the empty result, as do the gaps
// and the padding.
QString MarksBadge::helpAt(const Content& content, const QPointF& point) {
  const std::vector<QRectF> rects = itemRects(content);
  for (size_t k = 0; k < rects.size(); ++k) {
    if (!rects[k].contains(point)) continue;
    if (content.items[k] == Item::eyes) return "Ojos cerrados (sugerencia)";
    if (content.items[k] == Item::blur) return "Cara poco nítida (sugerencia)";
  }
  return {};
}

// --- Widget ----------------------------------------------------------------------------------

MarksBadge::MarksBadge(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  // The rounded corners and the see-through fill need whatever lies behind the widget to show.
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(&model_, &AppModel::analysisChanged, this, &MarksBadge::refresh);
  refresh();
}

void MarksBadge::setImage(const ZunCore::CatalogImage& image) {
  if (image_ == image) return;
  image_ = image;
  refresh();
}

// Not cached: painting and help read the model's analysis as it is at that moment.
MarksBadge::Content MarksBadge::content() const {
  return content(image_, warnings(model_.analysis(), image_));
}

QSize MarksBadge::sizeHint() const {
  const QSizeF size = sizeOf(content());
  // Star text can have a fractional width; rounding down would cut off the badge's right edge.
  return {int(std::ceil(size.width())), int(std::ceil(size.height()))};
}

void MarksBadge::refresh() {
  // No badge takes no space.
  setFixedSize(sizeHint());
  updateGeometry();
  // Marks can change while the size stays the same, pick to reject beside a label for instance
  // only by a point, so the repaint is requested separately.
  update();
}

void MarksBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, {0, 0}, content());
}

bool MarksBadge::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString text = helpAt(content(), help->pos());
    if (text.isEmpty()) {
      QToolTip::hideText();
      // An ignored help event goes on to the parent widget, which may have a text of its own.
      event->ignore();
    } else {
      QToolTip::showText(help->globalPos(), text, this);
    }
    return true;
  }
  return QWidget::event(event);
}
