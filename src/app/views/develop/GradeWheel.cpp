/*
 * Draws a hue disc with a handle and turns pointer presses on it into changes of a grade's hue and
 * amount, with a slider for its lum. The disc tests where a press lands and passes the position to
 * dragTo or doubleClick, which save through write_ and then call refresh. The grade lives outside:
 * each change reads it anew with read_, alters one field and writes it back. handleAt and press
 * map in opposite directions over the same kRadius and kTravel, so a change to one needs the same
 * change in the other.
 */
#include "views/develop/GradeWheel.h"

#include <QConicalGradient>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "edit/ColorNames.h"
#include "theme/ZV.h"
#include "views/kit/PanelText.h"
#include "views/kit/ZVSlider.h"

using ZunCore::Grade;

namespace {

// Beyond this a stored number has no whole-number reading: a hand-written preset can hold
// anything, and converting such a double to an integer is undefined.
constexpr double kWholeLimit = 1e15;

// Turns away NaN and both infinities as well as huge numbers. Whatever passes also fits a
// qlonglong, which whole() relies on.
bool readable(double v) {
  return std::isfinite(v) && std::abs(v) < kWholeLimit;
}

// The hue and amount a wheel shows of a stored grade: what cannot be read is 0.
double shownHue(const Grade& g) {
  return readable(g.hue) ? g.hue : 0;
}
double shownAmount(const Grade& g) {
  return readable(g.amount) ? g.amount : 0;
}

// Cuts the fraction instead of rounding, so 45.9 reads 45. Pass only values that went through
// readable().
QString whole(double v) {
  return QString::number(qlonglong(std::trunc(v)));
}

}  // namespace

// The caption under a wheel: one line that shrinks to 0.8 of its size before it is cut.
class GradeWheelCaption : public QWidget {
 public:
  explicit GradeWheelCaption(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(QFontMetrics(ZV::caption()).height());
  }
  void set(const QString& text, const QColor& colour) {
    // refresh() comes here on every drag step, so an unchanged caption must not cost a repaint.
    if (text == text_ && colour == colour_) return;
    text_ = text;
    colour_ = colour;
    update();
  }
  const QString& text() const { return text_; }
  const QColor& colour() const { return colour_; }

  static constexpr double kSmallest = 0.8;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QFont font = ZV::caption();
    const double natural = QFontMetricsF(font).horizontalAdvance(text_);
    if (natural > width() && natural > 0) {
      // Text 100 wide in a width of 90 is drawn at 0.9. Text 150 wide would need 0.6, is held at
      // 0.8 and so still measures about 120, which leaves the rest to the elision below.
      const double scale = std::max(kSmallest, double(width()) / natural);
      font.setPointSizeF(font.pointSizeF() * scale);
    }
    p.setFont(font);
    p.setPen(colour_);
    const QString shown = QFontMetricsF(font).elidedText(text_, Qt::ElideRight, width());
    p.drawText(rect(), Qt::AlignCenter, shown);
  }

 private:
  QString text_;
  QColor colour_;
};

namespace {

// The 96 × 96 disc: the hue ring, paled toward the centre, with its handle. Only presses
// inside the circle start a drag.
class WheelDisc : public QWidget {
 public:
  WheelDisc(GradeWheel& owner, QWidget* parent) : QWidget(parent), owner_(owner) {
    const int side = int(2 * GradeWheel::kRadius);
    setFixedSize(side, side);
  }
  void setHandle(QPointF at) {
    if (at == handle_) return;
    handle_ = at;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    constexpr double R = GradeWheel::kRadius;
    const QPointF centre(R, R);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    // Qt's conical gradient runs counter-clockwise from its angle; the stops are listed for a
    // clockwise run from 3 o'clock, so they go in from the far end.
    QConicalGradient ring(centre, 0);
    const auto& stops = GradeWheel::stops();
    for (size_t i = 0; i < stops.size(); ++i) {
      // Stop 3 of 0 to 12 lands at 0.75, three quarters of a turn counter-clockwise, which is 6
      // o'clock. Its colour is hue 270, the same place where handleAt puts a hue of 270.
      ring.setColorAt(1 - double(i) / double(stops.size() - 1), stops[i]);
    }
    p.setPen(Qt::NoPen);
    p.setOpacity(0.55);
    p.setBrush(ring);
    p.drawEllipse(centre, R, R);
    p.setOpacity(1);

    QRadialGradient pale(centre, R);
    QColor clear = ZV::surface1();
    clear.setAlpha(0);
    // The surface colour covers the centre and fades to the same colour at alpha 0, so the hues
    // show at full strength only at the rim.
    pale.setColorAt(0, ZV::surface1());
    pale.setColorAt(1, clear);
    p.setBrush(pale);
    p.drawEllipse(centre, R, R);

    QColor outline = ZV::lineControl();
    outline.setAlphaF(outline.alphaF() * 0.6f);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(outline, 1));
    // Half a point inside the radius, so that the 1-point pen is not cut off at the widget's edge.
    p.drawEllipse(centre, R - 0.5, R - 0.5);

    p.setPen(QPen(ZV::inkFaint(), 1));
    p.drawLine(QPointF(R - 4, R), QPointF(R + 4, R));
    p.drawLine(QPointF(R, R - 4), QPointF(R, R + 4));

    p.setPen(QPen(ZV::line(), 1.5));
    p.setBrush(ZV::inkStrong());
    p.drawEllipse(handle_, GradeWheel::kHandle / 2, GradeWheel::kHandle / 2);
  }

  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return event->ignore();
    const QPointF d = event->position() - QPointF(GradeWheel::kRadius, GradeWheel::kRadius);
    // The widget is square: its corners lie about 68 points from the centre, outside the 48-point
    // circle, and a press there goes on to the parent.
    if (std::hypot(d.x(), d.y()) > GradeWheel::kRadius) return event->ignore();
    dragging_ = true;
    owner_.dragTo(event->position());
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    // Only the press has to be inside. A drag that leaves the circle goes on, with press() holding
    // the amount at 100 while the hue still follows the angle.
    if (dragging_ && (event->buttons() & Qt::LeftButton)) owner_.dragTo(event->position());
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) dragging_ = false;
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return event->ignore();
    const QPointF d = event->position() - QPointF(GradeWheel::kRadius, GradeWheel::kRadius);
    if (std::hypot(d.x(), d.y()) > GradeWheel::kRadius) return event->ignore();
    // The second press of a double click: held like a press until its release.
    dragging_ = true;
    owner_.doubleClick(event->position());
  }

 private:
  GradeWheel& owner_;
  QPointF handle_{GradeWheel::kRadius, GradeWheel::kRadius};
  bool dragging_ = false;
};

}  // namespace

GradeWheel::GradeWheel(const QString& title, Read read, Write write, QWidget* parent)
    : QWidget(parent), read_(std::move(read)), write_(std::move(write)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  column->addWidget(plainLabel(title, ZV::label(), ZV::ink(), this), 0, Qt::AlignHCenter);
  wheel_ = new WheelDisc(*this, this);
  column->addWidget(wheel_, 0, Qt::AlignHCenter);
  caption_ = new GradeWheelCaption(this);
  column->addWidget(caption_);
  // read_ is called during construction, so the caller must pass one that already works. The
  // parameter `read` has been moved from by now.
  light_ = new ZVSlider("Luz", read_().lum, -100, 100, 1, std::nullopt, false, {}, this);
  connect(light_, &ZVSlider::edited, this, [this](double value) {
    // Starting from a fresh read keeps a hue or amount that changed since the slider was built.
    Grade g = read_();
    g.lum = value;
    write_(g);
  });
  column->addWidget(light_);
  refresh();
}

void GradeWheel::refresh() {
  const Grade g = read_();
  // wheel_ is a plain QWidget pointer because WheelDisc is local to this file; the constructor
  // stores nothing else in it.
  static_cast<WheelDisc*>(wheel_)->setHandle(handleAt(g));
  caption_->set(caption(g), shownAmount(g) > 0 ? ZV::inkStrong() : ZV::inkFaint());
  // A slider in the user's hand is left alone, or the value read back could pull it away from the
  // pointer.
  if (!light_->dragging()) light_->setValue(g.lum);
}

QString GradeWheel::shownCaption() const {
  return caption_->text();
}

QColor GradeWheel::captionColour() const {
  return caption_->colour();
}

const std::array<QColor, 13>& GradeWheel::stops() {
  static const std::array<QColor, 13> list = [] {
    std::array<QColor, 13> out;
    for (size_t i = 0; i < out.size(); ++i) {
      // Runs from 0 to 360 over the 13 stops, so the first and last are the same hue and the ring
      // closes without a seam.
      const double e = 30.0 * double(i);
      const auto rgb = ZunCore::ColorNames::srgb(0.7, 0.13, 360 - e);
      out[i] =
          QColor::fromRgbF(float(std::clamp(rgb.r, 0.0, 1.0)), float(std::clamp(rgb.g, 0.0, 1.0)),
                           float(std::clamp(rgb.b, 0.0, 1.0)), 1.0f);
    }
    return out;
  }();
  return list;
}

QString GradeWheel::caption(const Grade& grade) {
  const double amount = shownAmount(grade);
  // A negative amount, or an unreadable one that shownAmount turned into 0, also counts as no
  // tint.
  if (!(amount > 0)) return "sin tinte";
  const double hue = shownHue(grade);
  return QString::fromStdString(ZunCore::ColorNames::name(hue)) + " " + whole(hue) +
         QString::fromUtf8("° · ") + whole(amount) + " %";
}

QPointF GradeWheel::handleAt(const Grade& grade) {
  // Past full strength (never from the wheel) the handle stays on the ring's edge.
  const double a = std::clamp(shownAmount(grade) / 100, 0.0, 1.0);
  const double theta = shownHue(grade) * std::numbers::pi / 180;
  // Hue 90 at amount 50 gives (48, 26.5): half of the 43-point travel, straight up. The sine is
  // subtracted because y grows downward.
  return {kRadius + kTravel * a * std::cos(theta), kRadius - kTravel * a * std::sin(theta)};
}

GradeWheel::Pressed GradeWheel::press(const Grade& grade, QPointF p) {
  const double dx = p.x() - kRadius, dy = kRadius - p.y();
  Pressed out;
  out.amountOnly = grade;
  // The distance counts against kTravel, not the radius: 21.5 points from the centre is 50, and
  // anything from 43 outward is 100.
  out.amountOnly.amount = std::round(std::min(std::hypot(dx, dy) / kTravel, 1.0) * 100);
  out.grade = out.amountOnly;
  // At the very centre the amount rounds to 0 and the angle means nothing, so the stored hue is
  // kept.
  if (out.amountOnly.amount > 0) {
    const double degrees = std::atan2(dy, dx) * 180 / std::numbers::pi;
    // atan2 gives -180 to 180. A point straight below the centre is -90, and adding 360 before
    // fmod makes it 270.
    out.grade.hue = std::round(std::fmod(degrees + 360, 360));
    out.hueSet = true;
  }
  return out;
}

void GradeWheel::dragTo(QPointF p) {
  const Pressed pressed = press(read_(), p);
  write_(pressed.amountOnly);
  if (pressed.hueSet) {
    // Read again: the first write may have come back changed.
    Grade g = read_();
    g.hue = pressed.grade.hue;
    write_(g);
  }
  refresh();
}

void GradeWheel::doubleClick(QPointF p) {
  dragTo(p);
  // dragTo has just stored the hue under the pointer, and that stays; only the amount and then lum
  // go to 0. Each write starts from a new read, so that it keeps what the one before left in the
  // grade.
  Grade g = read_();
  g.amount = 0;
  write_(g);
  g = read_();
  g.lum = 0;
  write_(g);
  refresh();
}
