#include "views/kit/SectionTitle.h"

#include <QFontMetrics>
#include <QPainter>

#include "theme/ZV.h"

namespace {
// Room kept between the title and the trailing text when both are long.
constexpr int kGap = 8;
}  // namespace

SectionTitle::SectionTitle(const QString& text, const QString& trailing, QWidget* parent)
    : QWidget(parent), text_(text), trailing_(trailing) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SectionTitle::setTrailing(const QString& trailing) {
  if (trailing_ == trailing) return;
  trailing_ = trailing;
  updateGeometry();
  update();
}

QSize SectionTitle::sizeHint() const {
  const int title = QFontMetrics(ZV::heading()).horizontalAdvance(text_);
  const int trailing =
      trailing_.isEmpty() ? 0 : kGap + QFontMetrics(ZV::value()).horizontalAdvance(trailing_);
  return {2 * kPadding + title + trailing, kHeight};
}

QSize SectionTitle::minimumSizeHint() const {
  return {2 * kPadding, kHeight};
}

void SectionTitle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.fillRect(rect(), ZV::surface2());

  const QRect inner = rect().adjusted(kPadding, 0, -kPadding, 0);
  // The trailing text is drawn whole; the title gives way (elided) when the two meet.
  int trailingWidth = 0;
  if (!trailing_.isEmpty()) {
    const QFont font = ZV::value();
    trailingWidth = QFontMetrics(font).horizontalAdvance(trailing_);
    p.setFont(font);
    p.setPen(ZV::inkMuted());
    p.drawText(inner, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, trailing_);
  }
  const QFont font = ZV::heading();
  const int room = inner.width() - (trailingWidth > 0 ? trailingWidth + kGap : 0);
  p.setFont(font);
  p.setPen(ZV::inkStrong());
  p.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             QFontMetrics(font).elidedText(text_, Qt::ElideRight, std::max(room, 0)));

  // The rule goes over the top edge last, so nothing covers it.
  p.fillRect(QRect(0, 0, width(), 1), ZV::line());
}
