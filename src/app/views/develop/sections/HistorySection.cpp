/*
 * Draws the develop history as one widget of fixed-height rows inside a scroll frame of limited
 * height. HistoryList copies the model's labels into rows_ whenever the history or its current
 * index changes, and painting and clicks both work from that copy by dividing a y position by the
 * row height. A click asks the model to jump, and the rows change when the model's signals come
 * back. HistorySection sizes its frame from the list's rows, so the list has to be updated first.
 */
#include "views/develop/sections/HistorySection.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "develop/DevelopModel.h"
#include "theme/ZV.h"
#include "views/OverlayScrollBar.h"

// --- The rows -------------------------------------------------------------------------------

HistoryList::HistoryList(DevelopModel& dev, QWidget* parent) : QWidget(parent), dev_(dev) {
  setFont(ZV::label());
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
  connect(&dev_, &DevelopModel::historyChanged, this, &HistoryList::follow);
  connect(&dev_, &DevelopModel::historyIndexChanged, this, &HistoryList::follow);
  follow();
}

// Walks the history backwards, so the newest step gets position 0 while Row::index keeps the
// model's own index. Labels {A, B, C} with current 1 give C (index 2, undone), B (index 1,
// current) and A (index 0, done).
std::vector<HistoryList::Row> HistoryList::rowsOf(const std::vector<QString>& labels, int current) {
  std::vector<Row> rows;
  rows.reserve(labels.size());
  for (int i = int(labels.size()) - 1; i >= 0; --i) {
    const Step step = i == current ? Step::current : i > current ? Step::undone : Step::done;
    rows.push_back({i, labels[size_t(i)], step});
  }
  return rows;
}

QColor HistoryList::inkOf(Step step) {
  switch (step) {
    case Step::current:
      return ZV::inkStrong();
    case Step::undone:
      return ZV::inkFaint();
    case Step::done:
      break;
  }
  return ZV::ink();
}

void HistoryList::follow() {
  std::vector<QString> labels;
  labels.reserve(dev_.history().size());
  for (const auto& entry : dev_.history()) labels.push_back(QString::fromStdString(entry.label));
  rows_ = rowsOf(labels, dev_.historyIndex());
  // The fixed height is what gives the scroll area something to scroll: 10 steps make 220 pixels.
  setFixedHeight(int(rows_.size()) * kRowHeight);
  updateGeometry();
  update();
}

QRect HistoryList::rowRect(int position) const {
  return {0, position * kRowHeight, width(), kRowHeight};
}

QSize HistoryList::sizeHint() const {
  return {120, int(rows_.size()) * kRowHeight};
}

void HistoryList::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setFont(font());
  const QFontMetrics metrics(font());
  // Draws just the rows that the damaged area touches: a rect from y 50 to y 99 covers positions 2
  // to 4. Both ends are clamped, and an empty history gives last = -1, so the loop does not run.
  const int first = std::max(0, event->rect().top() / kRowHeight);
  const int last = std::min(int(rows_.size()) - 1, event->rect().bottom() / kRowHeight);
  for (int position = first; position <= last; ++position) {
    const Row& row = rows_[size_t(position)];
    const QRect r = rowRect(position);
    const bool current = row.step == Step::current;
    if (current) p.fillRect(r, ZV::surface3());
    QRect text = r.adjusted(kPadding, 0, -kPadding, 0);
    if (current) {
      // QRect::right() is the last pixel inside, hence the + 1. In a row 200 wide the text ends at
      // 191 and the dot runs from 186 to 192, leaving the 8 pixels of padding.
      const QRectF dot(text.right() - kDot + 1, r.center().y() - kDot / 2.0 + 0.5, kDot, kDot);
      p.setPen(Qt::NoPen);
      p.setBrush(ZV::accent());
      p.drawEllipse(dot);
      // The label gives up the dot's room here, before elidedText() measures the width.
      text.setRight(text.right() - kDot - kPadding);
    }
    p.setPen(inkOf(row.step));
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
               metrics.elidedText(row.label, Qt::ElideRight, text.width()));
  }
}

void HistoryList::mouseReleaseEvent(QMouseEvent* event) {
  // A release outside the widget cancels the click, as with an ordinary button.
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  const int position = int(event->position().y()) / kRowHeight;
  if (position < 0 || size_t(position) >= rows_.size()) return;
  // The position counts from the top and the model counts from the oldest step, so the row's
  // stored index is passed, not the position.
  dev_.jump(rows_[size_t(position)].index);
}

// --- The section body -------------------------------------------------------------------------

HistorySection::HistorySection(DevelopModel& dev, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setAutoFillBackground(true);
  QPalette back = scroll_->palette();
  back.setColor(QPalette::Window, ZV::surface0());
  back.setColor(QPalette::Base, ZV::surface0());
  scroll_->setPalette(back);
  scroll_->viewport()->setPalette(back);
  scroll_->viewport()->setAutoFillBackground(true);
  list_ = new HistoryList(dev, scroll_);
  scroll_->setWidget(list_);
  // The rows keep the frame's whole width; the indicator shows only while there is more.
  new OverlayScrollBar(scroll_, Qt::Vertical);
  column->addWidget(scroll_);
  // The list connected to this signal in its own constructor, above. Qt calls slots in the order
  // of connection, so list_->rows() is already new when fitHeight() reads it.
  connect(&dev, &DevelopModel::historyChanged, this, &HistorySection::fitHeight);
  fitHeight();
}

void HistorySection::fitHeight() {
  // Five steps give a frame of 110 pixels; ten would need 220 and stop at 176.
  const int rows = int(list_->rows().size()) * HistoryList::kRowHeight;
  scroll_->setFixedHeight(std::min(rows, kMaxHeight));
}

void HistorySection::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The frame's rounded corners, like the preset list's.
  QPainterPath shape;
  shape.addRoundedRect(QRectF(scroll_->rect()), kRadius, kRadius);
  // A mask is a fixed set of pixels, so it has to be cut again for the new size.
  scroll_->setMask(QRegion(shape.toFillPolygon().toPolygon()));
}
