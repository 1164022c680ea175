/*
 * Draws a caption over a track and turns pointer positions on that track into values. A press
 * records the value and x it began with, and each move goes through dragTo, which picks the coarse
 * or fine rule, then snap, then set; set stores the value, repaints and emits edited. The setters
 * called from outside only store and repaint, so handing a value back cannot loop. The arithmetic
 * that divides by the range or the step relies on usable being checked first.
 */
#include "views/kit/ZVSlider.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "theme/ZV.h"
#include "views/kit/PanelText.h"

namespace {

// Snapped values carry rounding noise: 3 × 0.1 is not exactly 0.3. Differences up to this size
// still count as neutral in changed.
constexpr double kSame = 1e-9;
constexpr qreal kRail = 2;
constexpr qreal kTickWidth = 1;
constexpr qreal kTickHeight = 8;
constexpr qreal kThumb = 10;

bool fine(Qt::KeyboardModifiers modifiers) {
  return modifiers & (Qt::AltModifier | Qt::ShiftModifier);
}

// The radius is half the shorter side, so a fill narrower than the rail's height stays rounded.
void capsule(QPainter& p, const QRectF& r, const QColor& colour) {
  if (r.width() <= 0) return;
  QPainterPath path;
  const qreal radius = std::min(r.height(), r.width()) / 2;
  path.addRoundedRect(r, radius, radius);
  p.fillPath(path, colour);
}

}  // namespace

ZVSlider::ZVSlider(const QString& label, double value, double lo, double hi, double step,
                   std::optional<double> origin, bool reversed, Format format, QWidget* parent)
    : QWidget(parent),
      label_(label),
      value_(value),
      lo_(lo),
      hi_(hi),
      step_(step),
      origin_(origin),
      reversed_(reversed),
      format_(std::move(format)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFocusPolicy(Qt::NoFocus);
}

void ZVSlider::setValue(double value) {
  if (value_ == value) return;
  value_ = value;
  update();
}

void ZVSlider::setLabel(const QString& label) {
  if (label_ == label) return;
  label_ = label;
  update();
}

void ZVSlider::setOrigin(std::optional<double> origin) {
  if (origin_ == origin) return;
  origin_ = origin;
  update();
}

double ZVSlider::neutral() const {
  if (origin_) return *origin_;
  if (lo_ > 0) return lo_;
  if (hi_ >= 0) return 0;
  return lo_;
}

bool ZVSlider::usable() const {
  return std::isfinite(lo_) && std::isfinite(hi_) && hi_ > lo_ && std::isfinite(step_) &&
         step_ > 0 && std::isfinite(value_) && std::isfinite(neutral());
}

QString ZVSlider::defaultText(double value) {
  if (!std::isfinite(value)) return {};
  const QString whole = formatValue("%.0f", std::abs(value));
  if (value > 0) return "+" + whole;
  if (value < 0) return QString(QChar(0x2212)) + whole;
  return whole;
}

QString ZVSlider::text() const {
  return format_ ? format_(value_) : defaultText(value_);
}

bool ZVSlider::changed() const {
  return std::abs(value_ - neutral()) > kSame;
}

// Multiples count from zero, not from lo, and clamping comes last so that rounding cannot leave
// the range: with 0 to 14 in steps of 5, 7 gives 5 and 13 rounds to 15, then becomes 14.
double ZVSlider::snap(double v) const {
  if (!usable() || !std::isfinite(v)) return value_;
  return std::clamp(step_ * std::round(v / step_), lo_, hi_);
}

// With -100 to 100 on 200 px, 50 lies at x = 150, or at 50 when reversed; a value outside the
// range lands off the track.
double ZVSlider::xOf(double v, double width) const {
  const double t = (v - lo_) / (hi_ - lo_);
  return width * (reversed_ ? 1 - t : t);
}

double ZVSlider::valueAt(double x, double width) const {
  const double s = x / width;
  return lo_ + (hi_ - lo_) * (reversed_ ? 1 - s : s);
}

QRect ZVSlider::trackRect() const {
  return {0, height() - kTrackHeight, width(), kTrackHeight};
}

QSize ZVSlider::sizeHint() const {
  return {160, kHeight};
}

QSize ZVSlider::minimumSizeHint() const {
  return {40, kHeight};
}

// Pointer moves that stay within one step stop here, so edited is emitted only for a new value.
// The value is stored before the signal, so a slot that hands it back through setValue finds
// nothing to change.
void ZVSlider::set(double value) {
  if (value == value_) return;
  value_ = value;
  update();
  emit edited(value_);
}

void ZVSlider::dragTo(double x, Qt::KeyboardModifiers modifiers) {
  const double w = width();
  if (fine(modifiers)) {
    // Fine moves are measured from the press, not from the last event, so movements smaller than a
    // step add up: with -100 to 100 on 200 px, 50 px from a start of 20 gives 20 + 0.1 × 200 ×
    // 0.25 = 25.
    const double dx = reversed_ ? startX_ - x : x - startX_;
    set(snap(*dragStart_ + kFine * (hi_ - lo_) * (dx / w)));
  } else {
    set(snap(valueAt(x, w)));
  }
}

void ZVSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !usable() || width() <= 0 ||
      !trackRect().contains(event->position().toPoint())) {
    QWidget::mousePressEvent(event);
    return;
  }
  // Both must be set before dragTo, whose fine branch reads them.
  dragStart_ = value_;
  startX_ = event->position().x();
  dragTo(startX_, event->modifiers());
  update();
}

void ZVSlider::mouseMoveEvent(QMouseEvent* event) {
  if (!dragStart_ || !usable()) return;
  dragTo(event->position().x(), event->modifiers());
}

void ZVSlider::mouseReleaseEvent(QMouseEvent* event) {
  if (!dragStart_) return;
  if (event->button() != Qt::LeftButton) return;
  dragStart_.reset();
  update();
}

void ZVSlider::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !usable() ||
      !trackRect().contains(event->position().toPoint())) {
    return;
  }
  // No snapping: the neutral value need not be a multiple of the step.
  set(neutral());
  // The second press of a double click starts no drag, so the value stays put.
  dragStart_.reset();
  update();
}

void ZVSlider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);

  const int captionHeight = kHeight - kTrackHeight - kSpacing;
  const QRect caption(0, height() - kHeight, width(), captionHeight);
  const QString value = text();
  const QFont valueFont = ZV::value();
  const int valueWidth = QFontMetrics(valueFont).horizontalAdvance(value);
  p.setFont(valueFont);
  p.setPen(changed() ? ZV::inkStrong() : ZV::inkMuted());
  p.drawText(caption, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, value);
  const QFont labelFont = ZV::label();
  p.setFont(labelFont);
  p.setPen(ZV::ink());
  p.drawText(caption.adjusted(0, 0, -(valueWidth + 6), 0),
             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             QFontMetrics(labelFont).elidedText(label_, Qt::ElideRight,
                                                std::max(caption.width() - valueWidth - 6, 0)));

  // QRectF gives the exact middle, y = 26 at the normal height, where QRect's integer centre would
  // be a pixel higher.
  const QRectF track(trackRect());
  const qreal mid = track.center().y();
  const qreal w = track.width();
  capsule(p, QRectF(0, mid - kRail / 2, w, kRail), ZV::surface3());
  // Without a usable range no position means anything: the rail alone.
  if (!usable() || w <= 0) return;
  const qreal xv = xOf(value_, w);
  const qreal xn = xOf(neutral(), w);
  const bool active = dragging();
  capsule(p, QRectF(std::min(xv, xn), mid - kRail / 2, std::abs(xv - xn), kRail),
          active ? ZV::accent() : ZV::inkMuted());
  p.fillRect(QRectF(xn, mid - kTickHeight / 2, kTickWidth, kTickHeight), ZV::inkFaint());
  p.setPen(Qt::NoPen);
  p.setBrush(active ? ZV::accent() : ZV::inkStrong());
  p.drawEllipse(QRectF(xv - kThumb / 2, mid - kThumb / 2, kThumb, kThumb));
}
