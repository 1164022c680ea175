/*
 * Keeps a styled scroll bar in step with a scroll area's own bar, which is switched off but still
 * holds the range and position. Signals carry values both ways, follow() copies the whole state
 * when the range changes, and place() lays the bar over the area's edge when an event filter sees
 * the area resize.
 */
#include "views/OverlayScrollBar.h"

#include <QAbstractScrollArea>
#include <QEvent>

#include "theme/ZV.h"

namespace {

// Builds a style sheet colour. The alpha is truncated to 0–255, so 0.7 gives 178, and the colour's
// own alpha is ignored.
QString rgba(QColor c, float opacity) {
  return QString("rgba(%1, %2, %3, %4)")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(int(opacity * 255));
}

}  // namespace

OverlayScrollBar::OverlayScrollBar(QAbstractScrollArea* area, Qt::Orientation orientation)
    : QScrollBar(orientation, area),
      area_(area),
      source_(orientation == Qt::Vertical ? area->verticalScrollBar()
                                          : area->horizontalScrollBar()) {
  if (orientation == Qt::Vertical) {
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  } else {
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_TranslucentBackground);
  const QString bar = orientation == Qt::Vertical ? "vertical" : "horizontal";
  const QString length = orientation == Qt::Vertical ? "min-height" : "min-width";
  const QString margin = orientation == Qt::Vertical ? "2px 1px" : "1px 2px";
  setStyleSheet(
      QString("QScrollBar:%1 { background: transparent; border: none; margin: %5; }"
              "QScrollBar::handle:%1 { background: %2; border-radius: 2px; %3: 24px; }"
              "QScrollBar::handle:%1:hover { background: %4; }"
              "QScrollBar::add-line:%1, QScrollBar::sub-line:%1 { width: 0; height: 0; "
              "border: none; background: none; }"
              "QScrollBar::add-page:%1, QScrollBar::sub-page:%1 { background: none; }")
          .arg(bar, rgba(ZV::inkFaint(), 0.7f), length, rgba(ZV::inkMuted(), 0.9f), margin));

  connect(source_, &QAbstractSlider::rangeChanged, this, &OverlayScrollBar::follow);
  // These two connections form a loop that ends by itself, since setValue emits valueChanged only
  // when the value really changes.
  connect(source_, &QAbstractSlider::valueChanged, this, &QAbstractSlider::setValue);
  connect(this, &QAbstractSlider::valueChanged, source_, &QAbstractSlider::setValue);
  area->installEventFilter(this);
  follow();
  place();
}

void OverlayScrollBar::follow() {
  // The range goes first because setValue clamps to it; a value set earlier could be cut to the
  // old maximum.
  setRange(source_->minimum(), source_->maximum());
  setPageStep(source_->pageStep());
  setSingleStep(source_->singleStep());
  setValue(source_->value());
  setVisible(source_->maximum() > source_->minimum());
  raise();
}

void OverlayScrollBar::place() {
  const QRect r = area_->rect();
  if (orientation() == Qt::Vertical) {
    // QRect::right() is left + width - 1, hence the + 1: in an area 300 wide the bar starts at 293
    // and covers the last 7 pixels.
    setGeometry(r.right() + 1 - kThickness, r.top(), kThickness, r.height());
  } else {
    setGeometry(r.left(), r.bottom() + 1 - kThickness, r.width(), kThickness);
  }
  raise();
}

bool OverlayScrollBar::eventFilter(QObject* watched, QEvent* event) {
  // The resize is only observed; the event still reaches the area.
  if (watched == area_ && event->type() == QEvent::Resize) place();
  return QScrollBar::eventFilter(watched, event);
}
