/*
 * Provides the rounded background of a list row and the flat title button placed on it. The two
 * are independent: each takes its look from its creation arguments.
 */
#include "views/kit/RowFrame.h"

#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "theme/ZV.h"

RowFrame::RowFrame(int height, qreal radius, QColor fill, QWidget* parent)
    : QWidget(parent), radius_(radius), fill_(fill) {
  setFixedHeight(height);
}

void RowFrame::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), radius_, radius_);
  p.fillPath(shape, fill_);
}

QPushButton* rowTitleButton(const QString& title, bool selected, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setFlat(true);
  button->setFont(ZV::label());
  button->setCursor(Qt::PointingHandCursor);
  // Clicking a title leaves the keyboard focus where it was.
  button->setFocusPolicy(Qt::NoFocus);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // The colour is written into the style sheet once, so a later change of selection does not reach
  // this button.
  button->setStyleSheet(QString("QPushButton { border: none; background: transparent; "
                                "text-align: left; padding: 0; color: %1; }")
                            .arg((selected ? ZV::inkStrong() : ZV::ink()).name()));
  return button;
}
