/*
 * Draws progress bars and a turning spinner, and makes status texts fit the room they have. The
 * text helpers share one measure: wrapped() breaks a text into lines, whole() checks that nothing
 * was cut from them, and fitted() searches for the longest shortening that whole() accepts. A text
 * is treated as "who: what", split at its first colon and space, and the who gives way before the
 * what.
 */
#include "views/archive/ArchiveProgress.h"

#include <QCursor>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <QWidget>
#include <algorithm>

#include "theme/ZV.h"
#include "views/CellSymbols.h"

namespace ArchiveProgress {

// A total of zero or less counts as 1, so nothing is divided by zero: 0 of 0 gives 0, and 5 of 0
// is clamped to 1.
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
    // Never narrower than the track is high, so the rounded ends keep their shape: 1 of 100 on a
    // track 200 by 6 would be 2 wide and is drawn 6 wide.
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
    // The line has no extent until its width is set; textLength() below depends on it.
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

bool whole(const QString& text, const QFont& font, int width, int maxLines) {
  if (text.isEmpty()) return true;
  if (maxLines <= 1) {
    return width > 0 && QFontMetrics(font).elidedText(text, Qt::ElideRight, width) == text;
  }
  // Lines are trimmed where they break: what is shown is whole when nothing but spaces is left
  // out.
  const auto bare = [](QString s) {
    s.removeIf([](QChar c) { return c.isSpace(); });
    return s;
  };
  // With no width wrapped() returns no lines, so a text with anything but spaces counts as cut.
  return bare(wrapped(text, font, width, maxLines).join(QString())) == bare(text);
}

namespace {

const QString kEllipsis = QStringLiteral("…");
const QString kWho = QStringLiteral(": ");

// Who, shortened in the middle to `room` pixels ("23_Gr…IVO-A"), never to nothing.
QString shortWho(const QString& who, const QFontMetrics& fm, int room) {
  const QString cut = fm.elidedText(who, Qt::ElideMiddle, std::max(0, room));
  return cut.isEmpty() ? kEllipsis : cut;
}

}  // namespace

// May return a text that still does not fit: without a who before the colon there is nothing to
// shorten, so the caller must still elide it.
QString fitted(const QString& text, const QFont& font, int width, int maxLines) {
  if (whole(text, font, width, maxLines)) return text;
  const qsizetype colon = text.indexOf(kWho);
  if (colon <= 0) return text;
  const QString who = text.left(colon);
  const QString rest = text.mid(colon);
  const QFontMetrics fm(font);
  // The widest who that leaves the rest whole.
  if (whole(kEllipsis + rest, font, width, maxLines)) {
    int low = 0, high = fm.horizontalAdvance(who);
    while (low < high) {
      // Rounded up, because low takes mid: with low 3 and high 4, rounding down would try 3
      // forever.
      const int mid = (low + high + 1) / 2;
      if (whole(shortWho(who, fm, mid) + rest, font, width, maxLines)) {
        low = mid;
      } else {
        high = mid - 1;
      }
    }
    return shortWho(who, fm, low) + rest;
  }
  // Not even the rest fits: as much of its end as does.
  const QString said = rest.mid(kWho.size());
  qsizetype low = 0, high = said.size();
  while (low < high) {
    // Rounded down, because here high takes mid. If no tail fits, low reaches the end and only the
    // ellipsis is left.
    const qsizetype mid = (low + high) / 2;
    if (whole(kEllipsis + said.mid(mid), font, width, maxLines)) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return kEllipsis + said.mid(low);
}

// The width to reserve for the line, 0 when it has no who. With a who of 200 pixels and a rest of
// 90, it is 110 + 90 + 1 = 201.
int keptWidth(const QString& text, const QFont& font) {
  // Enough of who to tell the job and the disk ("23_Gran…IVO-A"): the summary beside the line
  // gives way first.
  static constexpr int kLeastWho = 110;
  const QFontMetrics fm(font);
  const int all = fm.horizontalAdvance(text) + 1;
  const qsizetype colon = text.indexOf(kWho);
  if (colon <= 0) return 0;
  const int who = fm.horizontalAdvance(text.left(colon));
  return std::min(all, std::min(who, kLeastWho) + fm.horizontalAdvance(text.mid(colon)) + 1);
}

void setLiveToolTip(QWidget& widget, const QString& text) {
  const QString before = widget.toolTip();
  if (before == text) return;
  widget.setToolTip(text);
  // Only a tip on screen with the old text is replaced; otherwise a change here would pop one up
  // or overwrite another widget's.
  if (!QToolTip::isVisible() || QToolTip::text() != before || before.isEmpty()) return;
  if (text.isEmpty()) {
    QToolTip::hideText();
  } else {
    QToolTip::showText(QCursor::pos(), text, &widget);
  }
}

}  // namespace ArchiveProgress

// Twelve steps of 80 ms make a turn in just under a second. The mouse passes through to the widget
// beneath.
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

// The timer runs only between show and hide, so a hidden spinner causes no wakeups; step_ is kept,
// and the turn resumes where it stopped.
void ArchiveSpinner::showEvent(QShowEvent*) {
  timer_->start();
}

void ArchiveSpinner::hideEvent(QHideEvent*) {
  timer_->stop();
}
