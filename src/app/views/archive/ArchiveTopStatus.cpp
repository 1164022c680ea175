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
  setAttribute(Qt::WA_TransparentForMouseEvents);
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

int ArchiveTopStatus::idealWidth() const {
  int w = textBlockWidth();
  if (busy_) {
    w += kSpacing + (progress_ ? kBar : ArchiveSpinner::kSize) + kBusySpacing +
         textWidth(ZV::caption(), *busy_);
  }
  return w;
}

int ArchiveTopStatus::leastWidth() const {
  int w = textBlockWidth();
  if (busy_) {
    w += kSpacing + (progress_ ? kBar : ArchiveSpinner::kSize) + kBusySpacing +
         std::min(kLeastBusyText, textWidth(ZV::caption(), *busy_));
  }
  return w;
}

QSize ArchiveTopStatus::sizeHint() const {
  return {idealWidth(), height()};
}

QSize ArchiveTopStatus::minimumSizeHint() const {
  return {leastWidth(), height()};
}

int ArchiveTopStatus::busyStart() const {
  // The summary keeps its width unless the bar is narrower than even the least.
  return std::min(textBlockWidth(), std::max(0, width() - (leastWidth() - textBlockWidth()))) +
         kSpacing;
}

QRect ArchiveTopStatus::barRect() const {
  if (!busy_ || !progress_) return {};
  return {busyStart(), (height() - ArchiveProgress::kBarHeight) / 2, kBar,
          ArchiveProgress::kBarHeight};
}

void ArchiveTopStatus::place() {
  spinner_->setVisible(busy_ && !progress_);
  spinner_->move(busyStart(), (height() - ArchiveSpinner::kSize) / 2);
}

void ArchiveTopStatus::resizeEvent(QResizeEvent*) {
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
             Qt::AlignLeft | Qt::AlignVCenter, caption.elidedText(summary_, Qt::ElideRight, block));
  if (!busy_) return;
  int x = busyStart();
  if (progress_) {
    ArchiveProgress::drawBar(p, QRectF(barRect()), progress_->done, progress_->total, ZV::accent());
    x += kBar;
  } else {
    x += ArchiveSpinner::kSize;
  }
  x += kBusySpacing;
  const int room = std::max(0, width() - x);
  p.setPen(ZV::inkMuted());
  p.drawText(QRect(x, 0, room, height()), Qt::AlignLeft | Qt::AlignVCenter,
             caption.elidedText(*busy_, Qt::ElideRight, room));
}
