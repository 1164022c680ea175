#include "views/kit/ZVToggle.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "theme/ZV.h"

ZVToggle::ZVToggle(const QString& text, QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setText(text);
  setFont(ZV::label());
  setFocusPolicy(Qt::NoFocus);
  // Never wider than its one-line label; narrower, the label wraps and the toggle grows taller.
  QSizePolicy policy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

QRect ZVToggle::boxRect() const {
  // Beside the label's first line.
  return {0, (kHeight - kBox) / 2, kBox, kBox};
}

int ZVToggle::labelLeft() {
  return kBox + kSpacing;
}

QSize ZVToggle::sizeHint() const {
  // The text's advance is fractional; an integer one can be a pixel short and get the label
  // elided in a toggle of exactly its hint.
  const int label =
      text().isEmpty()
          ? 0
          : kSpacing + int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + 1;
  return {kBox + label, kHeight};
}

QSize ZVToggle::minimumSizeHint() const {
  // The longest word: the label wraps between words, never inside one.
  double widest = 0;
  const QFontMetricsF metrics(font());
  for (const QString& word : text().split(' ', Qt::SkipEmptyParts)) {
    widest = std::max(widest, metrics.horizontalAdvance(word));
  }
  if (widest == 0) return {kBox, kHeight};
  return {labelLeft() + int(std::ceil(widest)) + 1, kHeight};
}

bool ZVToggle::hasHeightForWidth() const {
  return !text().isEmpty();
}

int ZVToggle::heightForWidth(int width) const {
  const QStringList lines = labelLines(width - labelLeft());
  if (lines.size() <= 1) return kHeight;
  // The first line stays centred on the box; each further line adds its own height.
  return kHeight + int(lines.size() - 1) * fontMetrics().lineSpacing();
}

QStringList ZVToggle::labelLines(int width) const {
  if (text().isEmpty()) return {};
  const QFontMetrics metrics(font());
  if (metrics.horizontalAdvance(text()) <= width) return {text()};
  // Words go on a line while they fit; a word longer than the line has one of its own.
  QStringList lines;
  QString line;
  for (const QString& word : text().split(' ', Qt::SkipEmptyParts)) {
    const QString longer = line.isEmpty() ? word : line + ' ' + word;
    if (!line.isEmpty() && metrics.horizontalAdvance(longer) > width) {
      lines << line;
      line = word;
    } else {
      line = longer;
    }
  }
  if (!line.isEmpty()) lines << line;
  return lines;
}

void ZVToggle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);

  // The 1 px outline is stroked on the half-pixel line so it lies on whole pixels, inside
  // the 14 px box.
  const QRectF box = QRectF(boxRect());
  p.setPen(QPen(ZV::lineControl(), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);

  if (isChecked()) {
    QPainterPath mark;
    mark.addRoundedRect(box.adjusted(kInset, kInset, -kInset, -kInset), 2, 2);
    p.fillPath(mark, ZV::accent());
  }

  if (text().isEmpty()) return;
  p.setFont(font());
  p.setPen(ZV::ink());
  const QFontMetrics metrics(font());
  const int width = this->width() - labelLeft();
  const QStringList lines = labelLines(width);
  // The first line centred in the box's row, the others under it.
  int top = (kHeight - metrics.height()) / 2;
  for (const QString& line : lines) {
    // Only a word longer than the whole label is cut, with an ellipsis.
    p.drawText(QRect(labelLeft(), top, width, metrics.height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               metrics.elidedText(line, Qt::ElideRight, width));
    top += metrics.lineSpacing();
  }
}
