#include "views/archive/ArchiveTopStatus.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "theme/ZV.h"
#include "views/archive/ArchiveProgress.h"

namespace {

const QString kTitle = QStringLiteral("Archivo");

// The fractional advance rounded up, and a pixel more: a text given this width is never elided.
int textWidth(const QFont& font, const QString& text) {
  return text.isEmpty() ? 0 : int(std::ceil(QFontMetricsF(font).horizontalAdvance(text))) + 1;
}

}  // namespace

ArchiveTopStatus::ArchiveTopStatus(ArchiveModel& ar, QWidget* parent)
    : QWidget(parent), ar_(ar), spinner_(new ArchiveSpinner(this)) {
  setObjectName("estadoArchivo");
  const int h = QFontMetrics(ZV::label()).height() + 1 + QFontMetrics(ZV::caption()).height();
  setFixedHeight(h);
  for (const auto signal : {&ArchiveModel::volumesChanged, &ArchiveModel::onlineChanged,
                            &ArchiveModel::busyChanged, &ArchiveModel::progressChanged}) {
    connect(&ar_, signal, this, &ArchiveTopStatus::follow);
  }
  follow();
}

void ArchiveTopStatus::follow() {
  summary_ = ar_.summary();
  busy_ = ar_.busy();
  // The bar shows only while something runs, whatever progress is left over.
  progress_ = busy_ ? ar_.progress() : std::nullopt;
  place();
  updateGeometry();
  update();
  emit changed();
}

int ArchiveTopStatus::textBlockWidth() const {
  return std::max(textWidth(ZV::label(), kTitle), textWidth(ZV::caption(), summary_));
}

int ArchiveTopStatus::leastBusyWidth() const {
  if (!busy_) return 0;
  return kSpacing + (progress_ ? kBar : ArchiveSpinner::kSize) + kBusySpacing +
         std::min(kLeastBusyText, textWidth(ZV::caption(), *busy_));
}

int ArchiveTopStatus::keptBusyWidth() const {
  if (!busy_) return 0;
  return std::max(leastBusyWidth(), kSpacing + (progress_ ? kBar : ArchiveSpinner::kSize) +
                                        kBusySpacing +
                                        ArchiveProgress::keptWidth(*busy_, ZV::caption()));
}

int ArchiveTopStatus::leastBlockWidth() const {
  // The summary gives way only to what the busy text counts.
  if (busy_ && ArchiveProgress::keptWidth(*busy_, ZV::caption()) > 0) {
    return textWidth(ZV::label(), kTitle);
  }
  return textBlockWidth();
}

int ArchiveTopStatus::idealWidth() const {
  int w = textBlockWidth();
  if (busy_) {
    w += kSpacing + (progress_ ? kBar : ArchiveSpinner::kSize) + kBusySpacing +
         textWidth(ZV::caption(), *busy_);
  }
  return w;
}

int ArchiveTopStatus::leastWidth() const {
  return leastBlockWidth() + leastBusyWidth();
}

QSize ArchiveTopStatus::sizeHint() const {
  return {idealWidth(), height()};
}

QSize ArchiveTopStatus::minimumSizeHint() const {
  return {leastWidth(), height()};
}

int ArchiveTopStatus::blockWidth() const {
  // The summary keeps its width while the busy text has room for what it counts; below that
  // it gives way, down to its title. Narrower still, the busy text cuts what it says first.
  return std::max(
      0, std::min(textBlockWidth(), std::max(leastBlockWidth(), width() - keptBusyWidth())));
}

int ArchiveTopStatus::busyStart() const {
  return (heldBlock_ >= 0 ? std::min(heldBlock_, blockWidth()) : blockWidth()) + kSpacing;
}

int ArchiveTopStatus::busyTextStart() const {
  return busyStart() + (progress_ ? kBar : ArchiveSpinner::kSize) + kBusySpacing;
}

QRect ArchiveTopStatus::barRect() const {
  if (!busy_ || !progress_) return {};
  return {busyStart(), (height() - ArchiveProgress::kBarHeight) / 2, kBar,
          ArchiveProgress::kBarHeight};
}

QString ArchiveTopStatus::shownSummary() const {
  const int block = busy_ ? busyStart() - kSpacing : width();
  return QFontMetrics(ZV::caption()).elidedText(summary_, Qt::ElideRight, block);
}

QString ArchiveTopStatus::shownBusy() const {
  if (!busy_) return {};
  const int room = std::max(0, width() - busyTextStart());
  return QFontMetrics(ZV::caption())
      .elidedText(ArchiveProgress::fitted(*busy_, ZV::caption(), room, 1), Qt::ElideRight, room);
}

void ArchiveTopStatus::place() {
  // While one operation runs the bar never moves back and forth as its counts change width:
  // the summary only gives way, until the operation ends or the width changes.
  heldBlock_ = !busy_ ? -1 : heldBlock_ >= 0 ? std::min(heldBlock_, blockWidth()) : blockWidth();
  spinner_->setVisible(busy_ && !progress_);
  spinner_->move(busyStart(), (height() - ArchiveSpinner::kSize) / 2);
  // What is cut is read whole in the tooltip.
  const bool cut = shownSummary() != summary_ || (busy_ && shownBusy() != *busy_);
  ArchiveProgress::setLiveToolTip(*this, !cut    ? QString()
                                         : busy_ ? summary_ + "\n" + *busy_
                                                 : summary_);
}

void ArchiveTopStatus::resizeEvent(QResizeEvent*) {
  heldBlock_ = -1;
  place();
}

void ArchiveTopStatus::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QFontMetrics label(ZV::label());
  const QFontMetrics caption(ZV::caption());
  const int block = busy_ ? busyStart() - kSpacing : width();
  p.setFont(ZV::label());
  p.setPen(ZV::inkStrong());
  p.drawText(QRect(0, 0, block, label.height()), Qt::AlignLeft | Qt::AlignVCenter,
             label.elidedText(kTitle, Qt::ElideRight, block));
  p.setFont(ZV::caption());
  p.setPen(ZV::inkMuted());
  p.drawText(QRect(0, label.height() + 1, block, caption.height()),
             Qt::AlignLeft | Qt::AlignVCenter, shownSummary());
  if (!busy_) return;
  if (progress_) {
    ArchiveProgress::drawBar(p, QRectF(barRect()), progress_->done, progress_->total, ZV::accent());
  }
  const int x = busyTextStart();
  p.setPen(ZV::inkMuted());
  p.drawText(QRect(x, 0, std::max(0, width() - x), height()), Qt::AlignLeft | Qt::AlignVCenter,
             shownBusy());
}
