/*
 * Paints a round colour scope from the histogram last given to setHistogram, which stores it and
 * schedules a repaint. Painting runs from back to front: the disc, the grid's cells, the
 * cross-hair, the dashed skin line and the target labels, in coordinates shifted to the top left
 * of scopeRect. One scale is taken for the whole grid and each cell's opacity is worked out
 * against it, so brightness is relative to the fullest cell.
 */
#include "views/develop/VectorscopeView.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "theme/ZV.h"

namespace {

// Lifts sparse colours; the floor keeps every occupied cell visible.
constexpr float kLift = 0.35f;
constexpr double kFloor = 0.08;
// The extra half point closes the seams between cells.
constexpr qreal kSeam = 0.5;
constexpr qreal kLabelRadius = 0.9;

struct Target {
  const char* label;
  double angle;
  QColor colour;
};

const Target kTargets[] = {
    {"R", 103, QColor(224, 80, 74)},  {"Yl", 167, QColor(233, 201, 68)},
    {"G", 241, QColor(75, 179, 110)}, {"Cy", 283, QColor(74, 132, 224)},
    {"B", 347, QColor(60, 141, 218)}, {"Mg", 61, QColor(211, 87, 184)},
};

// The point at `angle` degrees (counter-clockwise from 3 o'clock, y up) and `radius` from
// the centre, in the drawing's y-down coordinates.
QPointF polar(QPointF centre, qreal radius, double angle) {
  const double a = angle * std::numbers::pi / 180;
  return {centre.x() + radius * std::cos(a), centre.y() - radius * std::sin(a)};
}

}  // namespace

VectorscopeView::VectorscopeView(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void VectorscopeView::setHistogram(const ZunCore::Histogram& hist) {
  hist_ = hist;
  update();
}

QRectF VectorscopeView::scopeRect() const {
  return {(width() - kSide) / 2.0, 0, qreal(kSide), qreal(kSide)};
}

QSize VectorscopeView::sizeHint() const {
  return {kSide, kSide};
}

QSize VectorscopeView::minimumSizeHint() const {
  return sizeHint();
}

float VectorscopeView::scaleOf(std::span<const float> grid) {
  // Starting at 1 keeps the divisor positive for an all-zero grid. NaN and infinite cells are
  // skipped below, so one of them cannot dim or blank all the others.
  float m = 1;
  for (float v : grid) {
    if (std::isfinite(v)) m = std::max(m, v);
  }
  return m;
}

double VectorscopeView::cellOpacity(float v, float m) {
  // Written as !(v > 0) because a NaN fails every comparison and so lands here too.
  if (!(v > 0) || !std::isfinite(v) || !(m > 0) || !std::isfinite(m)) return 0;
  // With m = 100, a cell of 1 gives 0.01^0.35 ≈ 0.20 and, with the floor, about 0.28, where a
  // linear scale would give 0.01.
  const float a = std::pow(v / m, kLift);
  return std::min(double(a) + kFloor, 1.0);
}

void VectorscopeView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QRectF scope = scopeRect();
  p.translate(scope.topLeft());
  const qreal w = scope.width();
  const qreal h = scope.height();
  const QPointF centre(w / 2, h / 2);
  const qreal r = w / 2;

  p.setPen(Qt::NoPen);
  p.setBrush(ZV::surface0());
  p.drawEllipse(QRectF(0, 0, w, h));

  constexpr int n = ZunCore::Histogram::vecN;
  const std::vector<float>& grid = hist_.vector;
  // The loops index up to n * n - 1, so the size has to match before any cell is read.
  if (grid.size() == size_t(n) * n) {
    const float m = scaleOf(grid);
    const qreal s = w / n;
    const QColor ink = ZV::inkStrong();
    // The cells are squares on a square grid; antialiasing would only show their seams.
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int f = 0; f < n; ++f) {
      for (int i = 0; i < n; ++i) {
        const double a = cellOpacity(grid[size_t(f) * n + i], m);
        if (a <= 0) continue;
        p.setOpacity(a);
        p.fillRect(QRectF(i * s, f * s, s + kSeam, s + kSeam), ink);
      }
    }
    // Opacity is painter state: left as it is, the lines and labels would take on the last cell's
    // value.
    p.setOpacity(1);
    p.setRenderHint(QPainter::Antialiasing, true);
  }

  p.setPen(QPen(ZV::lineSoft(), 1));
  p.drawLine(QPointF(centre.x(), 0), QPointF(centre.x(), h));
  p.drawLine(QPointF(0, centre.y()), QPointF(w, centre.y()));

  QColor skin = ZV::accent();
  skin.setAlphaF(0.8f);
  QPen dashed(skin, 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
  dashed.setMiterLimit(10);
  // Dash lengths count in pen widths; with a width of 1 they are 4 points drawn and 3 left open.
  dashed.setDashPattern({4, 3});
  dashed.setDashOffset(0);
  p.setPen(dashed);
  // With r = 90, 123 degrees ends near (41, 14.5), left of and above the centre at (90, 90).
  p.drawLine(centre, polar(centre, r, kSkinAngle));

  p.setFont(ZV::tag());
  const QFontMetricsF metrics(ZV::tag());
  for (const Target& t : kTargets) {
    const QPointF at = polar(centre, kLabelRadius * r, t.angle);
    const QString label = QString::fromLatin1(t.label);
    const QSizeF size(metrics.horizontalAdvance(label), metrics.height());
    p.setPen(t.colour);
    p.drawText(
        QRectF(at.x() - size.width() / 2, at.y() - size.height() / 2, size.width(), size.height()),
        Qt::AlignCenter | Qt::TextSingleLine, label);
  }
}
