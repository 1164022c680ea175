#include "views/archive/ArchiveProgress.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>

#include "theme/ZV.h"
#include "views/CellSymbols.h"

namespace ArchiveProgress {

double fraction(int64_t done, int64_t total) {
  const double whole = double(std::max<int64_t>(total, 1));
  return std::clamp(double(done) / whole, 0.0, 1.0);
}

void drawBar(QPainter& p, const QRectF& track, int64_t done, int64_t total, const QColor& tint) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const qreal r = track.height() / 2;
  QPainterPath back;
  back.addRoundedRect(track, r, r);
  p.fillPath(back, ZV::surface3());
  const double part = fraction(done, total);
  if (part > 0) {
    QRectF filled = track;
    filled.setWidth(std::max(track.height(), track.width() * part));
    QPainterPath front;
    front.addRoundedRect(filled, r, r);
    p.fillPath(front, tint);
  }
  p.restore();
}

QStringList wrapped(const QString& text, const QFont& font, int width, int maxLines) {
  QStringList lines;
  if (text.isEmpty() || width <= 0 || maxLines < 1) return lines;
  const QFontMetrics fm(font);
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    if (int(lines.size()) == maxLines - 1) {
      // The last line takes the rest, cut where the width ends.
      const QString rest = text.mid(line.textStart()).simplified();
      lines << fm.elidedText(rest, Qt::ElideRight, width);
      break;
    }
    lines << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return lines;
}

}  // namespace ArchiveProgress

ArchiveSpinner::ArchiveSpinner(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
  setFixedSize(kSize, kSize);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  timer_->setInterval(80);
  connect(timer_, &QTimer::timeout, this, [this] {
    step_ = (step_ + 1) % 12;
    update();
  });
}

void ArchiveSpinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  CellSymbols::spinner(p, QRectF(rect()).center(), kSize - 2, ZV::accent(), step_ / 12.0);
}

void ArchiveSpinner::showEvent(QShowEvent*) {
  timer_->start();
}

void ArchiveSpinner::hideEvent(QHideEvent*) {
  timer_->stop();
}
