/*
 * Measures and paints the pieces the detail column is stacked from: wrapped text, selectable
 * values, a thumbnail box and buttons. Height follows from width here: a layout grants a width,
 * heightForWidth answers with the room the text needs, and updateGeometry asks for a new round
 * whenever text, symbol, line limit or width changes that answer. WrapText uses one wrapping
 * routine for measuring, painting and listing its lines, so the three agree as long as they pass
 * it the same font and width. ValueText leaves wrapping to Qt and measures on a second document
 * set up like the shown one. Symbols of both text and buttons go through drawSymbol.
 */
#include "views/archive/ArchiveDetailParts.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QTextDocument>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "theme/ZV.h"
#include "views/kit/PanelSymbols.h"

namespace ArchiveDetailParts {

namespace {

constexpr int kSymbolGap = 5;

// The lines of `text` in `font` at `width`: where each starts and how long it is. A line breaks
// after a space or after a "/" of a path, never inside a name ("/media/USER/NADA-F" never
// leaves "F" alone on a line); a word longer than the line is broken inside, so no line is ever
// wider than `width`.
struct Lines {
  // Each pair is a start and a length, not a start and an end; together the spans cover the whole
  // text without gaps.
  std::vector<std::pair<int, int>> spans;
  qreal lineHeight = 0;
};

// Takes the longest stretch that fits, then moves its end back to a break. With
// "/media/USER/NADA-F" and room for 17 of its 18 characters, the stretch ends before "F", moves
// back to the "/" at index 11, and gives the spans (0, 12) and (12, 6). An empty text gives no
// spans at all, so callers that need a line must count one themselves.
Lines wrap(const QString& text, const QFont& font, qreal width) {
  Lines out;
  const QFontMetricsF metrics(font);
  out.lineHeight = metrics.lineSpacing();
  const int n = int(text.size());
  // Spaces at either end do not count, because the lines are trimmed again when they are drawn.
  const auto fits = [&](int start, int end) {
    return metrics.horizontalAdvance(text.mid(start, end - start).trimmed()) <= width;
  };
  for (int start = 0; start < n;) {
    // The longest stretch from `start` that fits, one character at least.
    int low = start + 1, high = n;
    // Halving works because a longer stretch is taken to be no narrower than a shorter one. The
    // middle is rounded up: with low 4 and high 5, rounding down would test 4 for ever. One
    // character is accepted untested, so even a zero or negative width moves the start on and the
    // loop ends.
    while (low < high) {
      const int mid = (low + high + 1) / 2;
      if (fits(start, mid)) {
        low = mid;
      } else {
        high = mid - 1;
      }
    }
    int end = low;
    if (end < n) {
      // Spaces after the stretch stay on its line, where they take no room.
      int after = end;
      while (after < n && text[after].isSpace()) ++after;
      if (after > end) {
        end = after;
      } else {
        // Back to the last place a line may end; without one, the word is cut where the width
        // ends.
        int at = end;
        while (at > start + 1 && !text[at - 1].isSpace() && text[at - 1] != '/') --at;
        // A break right after the first character does not count: for a path whose first name is
        // too long, the name is cut at the width instead of leaving its leading "/" alone on a
        // line.
        if (at > start + 1) end = at;
      }
    }
    out.spans.emplace_back(start, end - start);
    start = end;
  }
  return out;
}

// A disk seen from the front with a badge at its lower right: a check (reachable) or a cross.
void drive(QPainter& p, const QRectF& box, const QColor& colour, bool filled, bool check) {
  // All measures are fractions of the largest square centred in the box, so the symbol keeps its
  // shape at any size. The strokes alone have a floor: at a side of 12, 0.08 of it is 0.96 and is
  // raised to 1.
  const qreal side = std::min(box.width(), box.height());
  const QRectF s(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
  const qreal u = side;
  const QRectF body(s.left() + 0.04 * u, s.top() + 0.3 * u, 0.78 * u, 0.42 * u);
  QPen pen(colour, std::max<qreal>(1, 0.08 * u));
  pen.setJoinStyle(Qt::RoundJoin);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(filled ? QBrush(colour) : QBrush(Qt::NoBrush));
  p.drawRoundedRect(body, 0.1 * u, 0.1 * u);
  // The badge stands apart from the drive by a ring of the panel's colour.
  const QPointF centre(s.left() + 0.76 * u, s.top() + 0.72 * u);
  const qreal r = 0.24 * u;
  p.setPen(Qt::NoPen);
  // The ring is painted over the drive, not cut out of it, so it blends in where the symbol lies
  // on surface1 and shows as a ring on another fill.
  p.setBrush(ZV::surface1());
  p.drawEllipse(centre, r + 0.07 * u, r + 0.07 * u);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawEllipse(centre, r, r);
  QPen mark(ZV::surface1(), std::max<qreal>(1, 0.08 * u));
  mark.setCapStyle(Qt::RoundCap);
  mark.setJoinStyle(Qt::RoundJoin);
  p.setPen(mark);
  p.setBrush(Qt::NoBrush);
  const qreal k = r * 0.5;
  if (check) {
    QPainterPath tick;
    tick.moveTo(centre.x() - k, centre.y());
    tick.lineTo(centre.x() - k * 0.2, centre.y() + k * 0.75);
    tick.lineTo(centre.x() + k, centre.y() - k * 0.7);
    p.drawPath(tick);
  } else {
    p.drawLine(QPointF(centre.x() - k * 0.8, centre.y() - k * 0.8),
               QPointF(centre.x() + k * 0.8, centre.y() + k * 0.8));
    p.drawLine(QPointF(centre.x() + k * 0.8, centre.y() - k * 0.8),
               QPointF(centre.x() - k * 0.8, centre.y() + k * 0.8));
  }
}

}  // namespace

void drawSymbol(QPainter& p, const QString& name, const QRectF& box, const QColor& colour) {
  if (name == "externaldrive.badge.xmark" || name == "externaldrive.fill.badge.checkmark") {
    // The drive changes pen, brush and render hint; saving them lets the caller go on painting
    // with its own.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    drive(p, box, colour, name.contains("fill"), name.contains("checkmark"));
    p.restore();
    return;
  }
  PanelSymbols::draw(p, name, box, colour);
}

// --- WrapText ---------------------------------------------------------------------------

WrapText::WrapText(const QString& text, const QFont& font, const QColor& colour, QWidget* parent)
    : QWidget(parent), text_(text), colour_(colour) {
  setFont(font);
  // Ignored lets the layout give any width without regard to the text's length; the height is then
  // asked for at that width.
  QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setAccessibleName(text);
}

void WrapText::setText(const QString& text) {
  if (text_ == text) return;
  text_ = text;
  setAccessibleName(text);
  // The new text may wrap to another number of lines, so the layout has to ask for the height
  // again, not just repaint.
  updateGeometry();
  update();
}

void WrapText::setSymbol(const QString& name) {
  symbol_ = name;
  updateGeometry();
  update();
}

void WrapText::setMaxLines(int lines) {
  maxLines_ = lines;
  updateGeometry();
  update();
}

// The room is taken from every line, not just the first, so later lines start under the text and
// not under the symbol. At a font height of 15 it is 15 + 5 = 20.
int WrapText::symbolRoom() const {
  return symbol_.isEmpty() ? 0 : fontMetrics().height() + kSymbolGap;
}

// An empty text still takes one line. Three lines at a spacing of 14.5 with a top margin of 4 need
// 44 + 4 = 48; with a limit of two lines, 29 + 4 = 33.
int WrapText::heightForWidth(int width) const {
  const QMargins m = contentsMargins();
  const Lines lines = wrap(text_, font(), width - m.left() - m.right() - symbolRoom());
  int count = std::max<int>(1, int(lines.spans.size()));
  if (maxLines_ > 0) count = std::min(count, maxLines_);
  return int(std::ceil(count * lines.lineHeight)) + m.top() + m.bottom();
}

QSize WrapText::sizeHint() const {
  const QMargins m = contentsMargins();
  const int whole = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text_))) + symbolRoom() +
                    m.left() + m.right();
  // The height belongs to the present width; the natural width stands in while there is none.
  return {whole, heightForWidth(width() > 0 ? width() : whole)};
}

QSize WrapText::minimumSizeHint() const {
  const QMargins m = contentsMargins();
  return {0, fontMetrics().height() + m.top() + m.bottom()};
}

QStringList WrapText::shownLines() const {
  QStringList shown;
  const Lines lines = wrap(text_, font(), contentsRect().width() - symbolRoom());
  for (const auto& [start, length] : lines.spans) shown << text_.mid(start, length).trimmed();
  return shown;
}

void WrapText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QRect box = contentsRect();
  p.translate(box.topLeft());
  const int left = symbolRoom();
  if (!symbol_.isEmpty()) {
    const int side = fontMetrics().height();
    drawSymbol(p, symbol_, QRectF(0, 0, side, side), colour_);
  }
  p.setFont(font());
  p.setPen(colour_);
  const qreal room = box.width() - left;
  const Lines lines = wrap(text_, font(), room);
  const QFontMetricsF metrics(font());
  const size_t shown =
      maxLines_ > 0 ? std::min(lines.spans.size(), size_t(maxLines_)) : lines.spans.size();
  for (size_t i = 0; i < shown; ++i) {
    QString line = text_.mid(lines.spans[i].first, lines.spans[i].second);
    // The cut line is elided from its start to the end of the whole text. Its own span already
    // fits the room, so eliding that alone would add no "…".
    if (i + 1 == shown && shown < lines.spans.size()) {
      line = metrics.elidedText(text_.mid(lines.spans[i].first), Qt::ElideRight, room);
    }
    // The point given to drawText is the baseline, hence the ascent added to the top of the line.
    p.drawText(QPointF(left, i * lines.lineHeight + metrics.ascent()), line.trimmed());
  }
}

// --- ValueText --------------------------------------------------------------------------

ValueText::ValueText(const QString& text, const QFont& font, const QColor& colour, QWidget* parent)
    : QTextEdit(parent), text_(text) {
  setFont(font);
  document()->setDefaultFont(font);
  // Font, margin and wrap mode must match those heightForWidth gives its measuring document, or
  // the row would be too short or too tall for its text.
  document()->setDocumentMargin(0);
  setFrameShape(QFrame::NoFrame);
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // Only a click puts the keyboard here (to copy what was selected): a Tab never does.
  setFocusPolicy(Qt::ClickFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setContextMenuPolicy(Qt::DefaultContextMenu);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Text, colour);
  palette.setColor(QPalette::Highlight, ZV::accent());
  palette.setColor(QPalette::HighlightedText, ZV::onAccent());
  setPalette(palette);
  viewport()->setAutoFillBackground(false);
  setPlainText(text);
  QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setAccessibleName(text);
}

int ValueText::heightForWidth(int width) const {
  // Measured on a copy: the shown document keeps the width it is laid out at.
  QTextDocument measure;
  measure.setDefaultFont(font());
  measure.setDocumentMargin(0);
  QTextOption option = document()->defaultTextOption();
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  measure.setDefaultTextOption(option);
  measure.setPlainText(text_);
  // QTextDocument takes a negative width as no limit and would measure a single long line, so the
  // width is kept at 1 or more.
  measure.setTextWidth(std::max(1, width));
  return std::max(fontMetrics().height(), int(std::ceil(measure.size().height())));
}

QSize ValueText::sizeHint() const {
  return {0, heightForWidth(width() > 0 ? width() : 200)};
}

QSize ValueText::minimumSizeHint() const {
  return {0, fontMetrics().height()};
}

void ValueText::resizeEvent(QResizeEvent* event) {
  // A change of height alone asks for nothing below; otherwise the height the layout grants in
  // answer would start another round.
  QTextEdit::resizeEvent(event);
  // The row takes the height its value needs at this width.
  if (event->oldSize().width() != event->size().width()) updateGeometry();
}

void ValueText::wheelEvent(QWheelEvent* event) {
  // An ignored event passes on to the parent widgets.
  event->ignore();
}

// --- ThumbBox ---------------------------------------------------------------------------

ThumbBox::ThumbBox(QWidget* parent) : QWidget(parent) {
  // The height is the same with and without an image, so the lines below stay in place when one
  // arrives.
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ThumbBox::setImage(const QImage& image) {
  image_ = image;
  update();
}

void ThumbBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 4, 4);
  p.fillPath(shape, ZV::canvasDark());
  if (image_.isNull()) return;
  p.setClipPath(shape);
  // An image of 1600 x 800 in a box of 300 x 200 becomes 300 x 150 and starts 25 px down. Images
  // smaller than the box are enlarged to it.
  const QSizeF fitted = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
  const QRectF target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2,
                      fitted.width(), fitted.height());
  p.drawImage(target, image_);
}

// --- WideButton -------------------------------------------------------------------------

WideButton::WideButton(const QString& text, Look look, QWidget* parent)
    : QAbstractButton(parent), look_(std::move(look)) {
  setText(text);
  setFont(look_.font);
  setFocusPolicy(Qt::NoFocus);
  setFixedHeight(look_.height);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
}

void WideButton::setLook(Look look) {
  // The widget keeps its own font and fixed height, so both have to follow the look; elision and
  // sizeHint measure with that font.
  look_ = std::move(look);
  setFont(look_.font);
  setFixedHeight(look_.height);
  update();
}

QSize WideButton::sizeHint() const {
  return {fontMetrics().horizontalAdvance(text()) + 24, look_.height};
}

QSize WideButton::minimumSizeHint() const {
  return {0, look_.height};
}

void WideButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  if (!isEnabled() && look_.dims) p.setOpacity(kDisabledOpacity);
  if (isDown()) p.setOpacity(0.8);
  // The accent calls to act: a control that cannot act is never in it, whatever its look.
  QColor fill = look_.fill;
  QColor ink = look_.ink;
  if (!isEnabled() && fill == ZV::accent()) {
    fill = ZV::surface2();
    ink = ZV::inkMuted();
  }
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), look_.radius, look_.radius);
  p.fillPath(shape, fill);
  p.setClipPath(shape);

  constexpr int kGap = 6;
  const qreal symbol = look_.symbol.isEmpty() ? 0 : look_.symbolSize;
  // The 12 px are the margin of both sides together. At a width of 200 with a symbol of 12, the
  // label has 200 - 12 - 12 - 6 = 170; a label of 100 makes 118 in all, so the symbol starts at 41
  // and the text at 59.
  const int room = width() - 12 - int(symbol) - (symbol > 0 ? kGap : 0);
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, room));
  const qreal textWidth = fontMetrics().horizontalAdvance(shown);
  const qreal whole = symbol + (symbol > 0 ? kGap : 0) + textWidth;
  qreal x = (width() - whole) / 2;
  if (symbol > 0) {
    drawSymbol(p, look_.symbol, QRectF(x, (height() - symbol) / 2, symbol, symbol), ink);
    x += symbol + kGap;
  }
  p.setFont(font());
  p.setPen(ink);
  // The label's width is a rounded whole number, so one spare pixel keeps its end from being
  // clipped.
  p.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

}  // namespace ArchiveDetailParts
