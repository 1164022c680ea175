/*
 * Turns one set of harmony results into a painted wheel. setValues replaces the four stored inputs
 * together and asks for a repaint; paintEvent then layers sectors, histogram bars, reference ring,
 * turn arrows and numbered dots from back to front. The static helpers supply the geometry from
 * their arguments alone, so the same radius R and hue angles line up across the layers. Hues and
 * other numbers may be non-finite: sectors, bars and arrows are then skipped, while a dot falls
 * back to default values and keeps its number.
 */
#include "views/develop/HarmonyWheel.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "edit/ColorNames.h"
#include "theme/ZV.h"
#include "views/kit/PanelSymbols.h"

using ZunCore::Harmony::Action;
using ZunCore::Harmony::Move;

namespace {

double finiteOr(double v, double fallback) {
  return std::isfinite(v) ? v : fallback;
}

// An empty list gives an empty path, so an arc refused for non-finite angles strokes nothing.
QPainterPath polyline(const std::vector<QPointF>& points) {
  QPainterPath path;
  if (points.empty()) return path;
  path.moveTo(points.front());
  for (size_t i = 1; i < points.size(); ++i) path.lineTo(points[i]);
  return path;
}

QColor withOpacity(QColor c, double opacity) {
  c.setAlphaF(float(opacity));
  return c;
}

}  // namespace

HarmonyWheel::HarmonyWheel(QWidget* parent) : QWidget(parent) {
  // Mouse events pass through to whatever lies beneath the wheel.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void HarmonyWheel::setValues(ZunCore::Harmony::Analysis analysis, ZunCore::Harmony::Fit fit,
                             std::vector<Move> moves, std::vector<double> locked) {
  analysis_ = std::move(analysis);
  fit_ = std::move(fit);
  moves_ = std::move(moves);
  locked_ = std::move(locked);
  update();
}

QSize HarmonyWheel::sizeHint() const {
  return {352, 330};
}

// --- Geometry ---

double HarmonyWheel::radius(QSizeF size) {
  return std::min(size.width(), size.height()) / 2 - 4;
}

// The sine is subtracted because widget y grows downwards: angle 90 lands straight above the
// centre.
QPointF HarmonyWheel::at(QPointF centre, double angle, double r) {
  const double a = angle * std::numbers::pi / 180;
  return {centre.x() + r * std::cos(a), centre.y() - r * std::sin(a)};
}

std::vector<QPointF> HarmonyWheel::arc(QPointF centre, double from, double to, double r) {
  // The difference is tested as well, since two huge finite angles can overflow to infinity when
  // subtracted.
  if (!std::isfinite(from) || !std::isfinite(to) || !std::isfinite(to - from)) return {};
  // Stored hues are outside input: the count is capped before it becomes an integer.
  const double span = std::min(std::abs(to - from) / 2, 360.0);
  // One step covers about two degrees, with at least two steps: a 3.4° arc has span 1.7, so n is 2
  // and three points come back.
  const int n = std::max(2, int(span));
  std::vector<QPointF> points;
  points.reserve(size_t(n) + 1);
  for (int i = 0; i <= n; ++i) points.push_back(at(centre, from + (to - from) * i / n, r));
  return points;
}

// The square root makes the added diameter grow quickly for small shares: 0.15 gives sqrt(0.25) =
// 0.5 and a diameter of 33. Negative or non-finite shares get the smallest dot, 22.
double HarmonyWheel::dotDiameter(double share) {
  const double s = std::isfinite(share) ? std::max(share, 0.0) : 0;
  return 22 + 22 * std::min(std::sqrt(s / 0.6), 1.0);
}

std::optional<double> HarmonyWheel::barEnd(double v, double R) {
  // Written as a negated comparison so that NaN also yields no bar.
  if (!(v > 0.01)) return std::nullopt;
  return 26 + (R - 110) * std::min(v, 1.0);
}

std::array<QPointF, 3> HarmonyWheel::arrowHead(QPointF centre, double hue, double degrees,
                                               double R) {
  const double e = hue + degrees;
  // The base of the head lies 7° behind the tip, on the side the turn comes from. Hue 30 turned by
  // 40 has its tip at 70 and its base at 63; turned by -40, the tip is at -10 and the base at -3.
  const double b = degrees > 0 ? e - 7 : e + 7;
  return {at(centre, b, R - 43), at(centre, e, R - 50), at(centre, b, R - 57)};
}

bool HarmonyWheel::lockedNear(double hue, const std::vector<double>& locked) {
  return std::any_of(locked.begin(), locked.end(), [&](double l) {
    // The difference is folded into -180 to 180 so that hues on either side of 0° count as
    // neighbours: locked 355 against hue 5 gives 350, then -10, which is near. A NaN fails the
    // last comparison and matches nothing.
    double e = std::fmod(l - hue, 360.0);
    if (e < 0) e += 360;
    if (e > 180) e -= 360;
    return std::abs(e) <= 14;
  });
}

// Skin is tested first, so a skin colour that is also locked shows the person symbol.
QString HarmonyWheel::marker(const ZunCore::Harmony::Swatch& swatch,
                             const std::vector<double>& locked) {
  if (swatch.isSkin) return "person.fill";
  return lockedNear(swatch.hue, locked) ? "lock.fill" : QString();
}

QRectF HarmonyWheel::markerBox(QPointF centre, double d) {
  return {centre.x() + d / 2 - 4, centre.y() - d / 2 - 8, 12, 13};
}

// Some L, C, h combinations fall outside sRGB, so each channel is clamped to the 0 to 1 range that
// setRgbF accepts.
QColor HarmonyWheel::hueColour(double L, double C, double h, double opacity) {
  const ZunCore::ColorNames::RGB c = ZunCore::ColorNames::srgb(L, C, finiteOr(h, 0));
  QColor colour;
  colour.setRgbF(float(std::clamp(finiteOr(c.r, 0), 0.0, 1.0)),
                 float(std::clamp(finiteOr(c.g, 0), 0.0, 1.0)),
                 float(std::clamp(finiteOr(c.b, 0), 0.0, 1.0)), float(opacity));
  return colour;
}

// --- Drawing ---

void HarmonyWheel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QSizeF size = this->size();
  const QPointF c(size.width() / 2, size.height() / 2);
  const double R = radius(size);
  if (R <= 30) return;

  // 1. The scheme's sectors.
  for (const std::vector<double>& sector : fit_.sectors) {
    if (sector.size() < 2 || !std::isfinite(sector[0]) || !std::isfinite(sector[1])) continue;
    // A sector is a middle angle and a half width, so 180 already fills the whole disc. Middle 30
    // with half width 15 runs from 15° to 45° in 24 steps of 1.25°.
    const double m = sector[0], w = std::clamp(sector[1], 0.0, 180.0);
    QPainterPath path;
    path.moveTo(c);
    for (int j = 0; j <= 24; ++j) path.lineTo(at(c, m - w + 2 * w * j / 24, R - 28));
    path.closeSubpath();
    p.fillPath(path, withOpacity(ZV::accent(), 0.16));
    p.strokePath(path, QPen(withOpacity(ZV::accent(), 0.7), 1.5));
  }

  // 2. The hue histogram.
  const double barWidth = std::max(0.07 * (R - 28), 3.0);
  // Each of the 72 bins spans 5° and its bar stands at the middle of the bin: bin 0 at 2.5°, bin
  // 71 at 357.5°.
  for (size_t i = 0; i < analysis_.histogram.size() && i < 72; ++i) {
    const std::optional<double> end = barEnd(analysis_.histogram[i], R);
    if (!end) continue;
    const double angle = 5.0 * double(i) + 2.5;
    QPen pen(hueColour(0.7, 0.13, angle, 0.85), barWidth, Qt::SolidLine, Qt::FlatCap,
             Qt::MiterJoin);
    p.setPen(pen);
    p.drawLine(at(c, angle, 26), at(c, angle, *end));
  }

  // 3. The ring of reference hues.
  for (int i = 0; i < 120; ++i) {
    QPen pen(hueColour(0.72, 0.14, 3.0 * i), 20, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    pen.setCapStyle(Qt::FlatCap);
    // Segments start every 3° but run 3.4°, and the overlap hides antialiased seams between them.
    // The 20 wide pen centred on R - 10 fills the band from R - 20 to R.
    p.strokePath(polyline(arc(c, 3.0 * i, 3.0 * i + 3.4, R - 10)), pen);
  }

  // 4. The proposed turns.
  for (const Move& move : moves_) {
    if (move.action.kind != Action::Kind::rotate) continue;
    const double h = move.swatch.hue, d = move.action.degrees;
    if (!std::isfinite(h) || !std::isfinite(d)) continue;
    // The arc follows the same radius, R - 50, as the dot centres. Dots are painted later and
    // cover the arrow's start.
    p.strokePath(polyline(arc(c, h, h + d, R - 50)),
                 QPen(ZV::inkStrong(), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
    const auto head = arrowHead(c, h, d, R);
    p.strokePath(polyline({head[0], head[1], head[2]}),
                 QPen(ZV::inkStrong(), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  }

  // 5. The colours, numbered as the panel's rows.
  QFont number = ZV::value();
  number.setPixelSize(14);
  number.setBold(true);
  // Numbers come from the position in moves_, so reordering that list renumbers the dots. Later
  // dots paint over earlier ones where they overlap.
  for (size_t k = 0; k < moves_.size(); ++k) {
    const ZunCore::Harmony::Swatch& s = moves_[k].swatch;
    const double hue = finiteOr(s.hue, 0);
    const QPointF centre = at(c, hue, R - 50);
    const double D = dotDiameter(s.share);
    const QRectF dot(centre.x() - D / 2, centre.y() - D / 2, D, D);
    p.setPen(Qt::NoPen);
    // Lightness is held between 0.4 and 0.82 and chroma at 0.05 or more, so a very dark colour
    // still contrasts with the dark digit and a near grey keeps a trace of its hue.
    p.setBrush(hueColour(std::clamp(finiteOr(s.lightness, 0.6), 0.4, 0.82),
                         std::max(finiteOr(s.chroma, 0), 0.05), hue));
    p.drawEllipse(dot);
    const bool fits = moves_[k].action.kind == Action::Kind::fits;
    QPen outline(fits ? ZV::line() : ZV::inkStrong(), fits ? 1.5 : 2.5, Qt::SolidLine, Qt::FlatCap,
                 Qt::MiterJoin);
    outline.setMiterLimit(10);
    if (moves_[k].action.kind == Action::Kind::mute) {
      // Qt counts dashes in pen widths.
      outline.setDashPattern({4 / 2.5, 3 / 2.5});
    }
    p.setPen(outline);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(dot);
    p.setFont(number);
    p.setPen(QColor::fromRgbF(0, 0, 0, 0.85f));
    p.drawText(dot, Qt::AlignCenter, QString::number(k + 1));
    const QString symbol = marker(s, locked_);
    if (!symbol.isEmpty()) {
      PanelSymbols::draw(p, symbol, markerBox(centre, D), palette().color(QPalette::WindowText));
    }
  }
}
