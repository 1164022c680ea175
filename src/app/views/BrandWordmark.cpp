/*
 * Measures the name with `font_` and derives both the text's baseline and the accent square's
 * place from that one box, so they stay together whichever font was found.
 */
#include "views/BrandWordmark.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "theme/ZV.h"

namespace {
const QString kName = QStringLiteral("Zunvera");
}

BrandWordmark::BrandWordmark(QWidget* parent) : QWidget(parent), font_(nameFont()) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont BrandWordmark::nameFont() {
  QFont font = QFontDatabase::families().contains(QStringLiteral("Geist"))
                   ? QFont(QStringLiteral("Geist"))
                   : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPixelSize(19);
  font.setWeight(QFont::DemiBold);
  font.setLetterSpacing(QFont::AbsoluteSpacing, -0.3);
  return font;
}

// Computed on each call from the current height: a font 24 px high in a 60 px widget starts at y =
// 18.
QRectF BrandWordmark::nameRect() const {
  const QFontMetricsF metrics(font_);
  const qreal h = metrics.height();
  return {qreal(kLeading), (height() - h) / 2, metrics.horizontalAdvance(kName), h};
}

QRectF BrandWordmark::squareRect() const {
  // A 6 px square on the name's top right corner, moved 9 px right and 2 px down; put on
  // whole pixels so its edges stay crisp wherever the name ends.
  const QRectF name = nameRect();
  // The right edge moves by 9 px less the square's own 6, so by 3: a name ending at x = 150.4 puts
  // the square at 153.
  return {std::round(name.right() + 3), std::round(name.top() + 2), 6, 6};
}

QSize BrandWordmark::sizeHint() const {
  return {kWidth, kHeight};
}

QSize BrandWordmark::minimumSizeHint() const {
  return sizeHint();
}

void BrandWordmark::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QRectF name = nameRect();
  p.setFont(font_);
  p.setPen(ZV::inkStrong());
  // At a point, drawText expects the baseline, so the ascent is added to the box's top.
  p.drawText(QPointF(name.left(), name.top() + QFontMetricsF(font_).ascent()), kName);
  p.fillRect(squareRect(), ZV::accent());
}
