#include "views/kit/ZVButton.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "theme/ZV.h"

namespace {
constexpr qreal kRadius = 4;
}

ZVButton::ZVButton(const QString& text, bool primary, QWidget* parent)
    : QPushButton(text, parent), primary_(primary) {
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  setAutoDefault(false);
}

void ZVButton::setPrimary(bool primary) {
  if (primary_ == primary) return;
  primary_ = primary;
  update();
}

QSize ZVButton::sizeHint() const {
  // The width follows the label; the height never does.
  const int text = fontMetrics().horizontalAdvance(this->text());
  return {text + 2 * kPadding, kHeight};
}

QSize ZVButton::minimumSizeHint() const {
  // A layout that lets the button shrink takes its padding first, never its label.
  return {fontMetrics().horizontalAdvance(text()) + 2 * kMinPadding, kHeight};
}

void ZVButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  // A disabled button never wears the accent: it shows the ordinary look, dimmed, so a start
  // that cannot start does not look like one.
  const bool accent = primary_ && isEnabled();
  if (!isEnabled()) {
    p.setOpacity(kDisabledOpacity);
  } else if (isDown()) {
    p.setOpacity(kPressedOpacity);
  }

  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  p.fillPath(shape, accent ? ZV::accent() : ZV::surface2());

  p.setClipPath(shape);
  p.setFont(font());
  p.setPen(accent ? ZV::onAccent() : ZV::ink());
  const int room = (width() - fontMetrics().horizontalAdvance(text())) / 2;
  const int padding = std::clamp(room, 0, kPadding);
  p.drawText(rect().adjusted(padding, 0, -padding, 0), Qt::AlignCenter | Qt::TextSingleLine,
             text());
}
