/*
 * Shows a tone curve as a graph and lets the mouse add, move and remove its points. Each step of a
 * gesture reads the list through read_, drops unusable points, changes the rest and passes the
 * whole list to write_. forModel ties both functions to the develop model, whose signals bring the
 * repaint. Between events only the press position and the index of the held point are remembered,
 * and that index counts the usable points. The mouse handlers just translate events into
 * dragChanged, dragEnded and doubleClicked.
 */
#include "views/develop/CurveEditor.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <numeric>

#include "develop/DevelopModel.h"
#include "edit/Edit.h"
#include "theme/ZV.h"
#include "views/develop/sections/SectionRows.h"

namespace {

const CurveEditor::Curve kStraight{{0, 0}, {1, 1}};

// Levels far outside the field are drawn at a margin instead: the stroke leaves the field the
// same way, and the painter never meets coordinates it cannot rasterise.
constexpr double kDrawnLevelLimit = 64;

// A level of 200 is drawn at 65 and one of -200 at -64.
double drawnLevel(double v) {
  return std::clamp(v, -kDrawnLevelLimit, 1 + kDrawnLevelLimit);
}

bool usablePoint(const std::vector<double>& p) {
  return p.size() >= 2 && std::isfinite(p[0]) && std::isfinite(p[1]);
}

}  // namespace

// read must work from the start, because the closing refresh calls it to decide whether the button
// shows.
CurveEditor::CurveEditor(Read read, Write write, QWidget* parent)
    : QWidget(parent), read_(std::move(read)), write_(std::move(write)) {
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  quit_ = new QPushButton("quitar", this);
  quit_->setFlat(true);
  quit_->setFont(ZV::caption());
  quit_->setCursor(Qt::PointingHandCursor);
  quit_->setFocusPolicy(Qt::NoFocus);
  quit_->setStyleSheet(QString("QPushButton { border: none; background: transparent; "
                               "padding: 4px; color: %1; }")
                           .arg(ZV::inkMuted().name()));
  quit_->adjustSize();
  // The editor is not refreshed here; with forModel, the model's editChanged does it.
  connect(quit_, &QPushButton::clicked, this, [this] { write_(kStraight); });
  refresh();
}

// Both functions hold dev by reference, so the model must outlive the editor. The connections have
// the editor as receiver or context and end with it.
CurveEditor* CurveEditor::forModel(DevelopModel& dev, QWidget* parent) {
  auto* editor = new CurveEditor([&dev] { return dev.edit().curve; },
                                 [&dev](const Curve& curve) {
                                   SectionRows::writeEdit(
                                       dev, [&](ZunCore::Edit& edit) { edit.curve = curve; });
                                 },
                                 parent);
  // The signal reports only later changes, so the present histogram is fetched once here.
  editor->setHistogram(dev.histogram());
  connect(&dev, &DevelopModel::histogramChanged, editor,
          [editor, &dev] { editor->setHistogram(dev.histogram()); });
  connect(&dev, &DevelopModel::editChanged, editor, &CurveEditor::refresh);
  return editor;
}

void CurveEditor::setHistogram(const ZunCore::Histogram& hist) {
  hist_ = hist;
  update();
}

void CurveEditor::refresh() {
  quit_->setVisible(!isStraight(read_()));
  update();
}

// Indexes into the result can differ from the stored ones: if the second of three points is
// dropped, the third becomes index 1.
CurveEditor::Curve CurveEditor::usable(const Curve& curve) {
  Curve out;
  out.reserve(curve.size());
  for (const auto& p : curve) {
    if (usablePoint(p)) out.push_back(p);
  }
  return out;
}

// The comparison is exact: a curve with an extra point at [0.5, 0.5] draws the same line but is
// not straight, so the button stays visible.
bool CurveEditor::isStraight(const Curve& curve) {
  return curve == kStraight;
}

// Levels grow upward and widget coordinates downward, hence the flip: [0.25, 0.75] on 280 × 160
// sits at (70, 40). The point needs two elements, which usable guarantees.
QPointF CurveEditor::position(const std::vector<double>& point, double w, double h) {
  return {w * point[0], h * (1 - point[1])};
}

// --- Gestures ---

void CurveEditor::dragChanged(QPointF start, QPointF current) {
  const double w = width(), h = height();
  if (!(w > 0 && h > 0)) return;
  // Only the first call of a gesture chooses a point. Later calls keep it, even when the pointer
  // passes closer to another.
  if (!dragging_) {
    const Curve points = usable(read_());
    std::optional<size_t> nearest;
    double best = 0;
    for (size_t i = 0; i < points.size(); ++i) {
      const QPointF d = position(points[i], w, h) - start;
      const double distance = std::hypot(d.x(), d.y());
      // On equal distances the earlier point wins.
      if (!nearest || distance < best) {
        nearest = i;
        best = distance;
      }
    }
    if (nearest && best < kGrab) {
      dragging_ = nearest;
    } else {
      // A press at (140, 40) on a 280 × 160 field adds [0.5, 0.75].
      Curve added = points;
      added.push_back({start.x() / w, 1 - start.y() / h});
      write_(added);
      // Sorted as read back; the new point goes behind those of its x that were there.
      const Curve back = usable(read_());
      std::vector<size_t> order(back.size());
      std::iota(order.begin(), order.end(), size_t(0));
      // Sorting indexes instead of points shows where the appended one, the last read back, ends
      // up. With x values 0, 1 and a new 0.5 the order is 0, 2, 1, so the drag holds index 1.
      std::stable_sort(order.begin(), order.end(),
                       [&](size_t a, size_t b) { return back[a][0] < back[b][0]; });
      Curve sorted;
      sorted.reserve(back.size());
      for (size_t i : order) sorted.push_back(back[i]);
      write_(sorted);
      const auto at = std::find(order.begin(), order.end(), back.size() - 1);
      if (back.empty() || at == order.end()) return;
      dragging_ = size_t(at - order.begin());
    }
  }

  // Read again, since adding has just changed the list and other code may change it between moves.
  Curve points = usable(read_());
  const size_t n = points.size();
  const size_t k = *dragging_;
  // The list may have become shorter during the drag; the held index must not reach past its end.
  if (k >= n) return;
  // An inner point stays kGap away from its neighbours, so between 0.4 and 0.6 it can travel from
  // 0.41 to 0.59. The first and last points are pinned to x 0 and 1 and move only vertically.
  const double lo = k == 0 ? 0 : points[k - 1][0] + kGap;
  const double hi = k == n - 1 ? 1 : points[k + 1][0] - kGap;
  double x;
  if (k == 0) {
    x = 0;
  } else if (k == n - 1) {
    x = 1;
  } else {
    // Neighbours closer than two gaps make lo exceed hi, where std::clamp is undefined; this form
    // then yields hi.
    x = std::min(std::max(current.x() / w, lo), hi);
  }
  const double y = std::clamp(1 - current.y() / h, 0.0, 1.0);
  points[k] = {x, y};
  write_(points);
}

void CurveEditor::dragEnded() {
  dragging_.reset();
}

void CurveEditor::doubleClicked(QPointF at) {
  const double w = width(), h = height();
  Curve points = usable(read_());
  for (size_t i = 0; i < points.size(); ++i) {
    const QPointF d = position(points[i], w, h) - at;
    // Takes the first point in stored order within reach, not the nearest. If that is an end
    // point, the click does nothing.
    if (std::hypot(d.x(), d.y()) < kGrab) {
      if (i == 0 || i + 1 == points.size()) return;
      points.erase(points.begin() + std::ptrdiff_t(i));
      write_(points);
      return;
    }
  }
}

void CurveEditor::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressAt_ = event->position();
  // Pressing already acts: it adds a point or takes the one in reach, and places it under the
  // pointer before any move.
  dragChanged(*pressAt_, *pressAt_);
}

void CurveEditor::mouseMoveEvent(QMouseEvent* event) {
  if (pressAt_ && (event->buttons() & Qt::LeftButton)) dragChanged(*pressAt_, event->position());
}

void CurveEditor::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressAt_.reset();
  dragEnded();
}

// Qt delivers the first press before the double click, so on a bare stretch that press has added a
// point and this removes it again. pressAt_ stays empty, so moving before the second release drags
// nothing.
void CurveEditor::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  doubleClicked(event->position());
}

// --- Drawing ---

void CurveEditor::paintEvent(QPaintEvent*) {
  const double w = width(), h = height();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath field;
  field.addRoundedRect(QRectF(rect()), 2, 2);
  p.setClipPath(field);
  p.fillRect(rect(), ZV::surface0());

  // The luminance backdrop: square roots lift the thin tails into view.
  float m = 1;
  // Starting from 1 keeps the division below away from zero. With a peak of 400, a bin of 100 is
  // drawn at the root of 0.25, half the height.
  for (float v : hist_.l) {
    if (std::isfinite(v)) m = std::max(m, v);
  }
  QPainterPath backdrop;
  backdrop.moveTo(0, h);
  for (size_t i = 0; i < hist_.l.size(); ++i) {
    const float v = std::isfinite(hist_.l[i]) ? std::clamp(hist_.l[i], 0.0f, m) : 0.0f;
    // Dividing by 63 puts the bin of that index on the right edge.
    backdrop.lineTo(w * double(i) / 63, h * (1 - double(std::sqrt(v / m))));
  }
  backdrop.lineTo(w, h);
  backdrop.closeSubpath();
  QColor faint = ZV::inkFaint();
  faint.setAlphaF(faint.alphaF() * 0.25f);
  p.fillPath(backdrop, faint);

  p.setPen(QPen(ZV::lineSoft(), 1));
  for (int i = 1; i <= 3; ++i) {
    p.drawLine(QPointF(w * i * 0.25, 0), QPointF(w * i * 0.25, h));
    p.drawLine(QPointF(0, h * i * 0.25), QPointF(w, h * i * 0.25));
  }

  // The engine samples the same table, so this is the curve applied to the photo.
  const Curve points = usable(read_());
  // A temporary edit carrying just the usable points, so the table matches the dots drawn below.
  ZunCore::Edit sampled;
  sampled.curve = points;
  const std::vector<float> lut = sampled.curveLUT(128);
  QPainterPath curve;
  bool open = false;
  for (size_t i = 0; i < lut.size(); ++i) {
    // A NaN entry breaks the stroke, and the next number starts a new piece instead of being
    // joined across the gap.
    if (std::isnan(lut[i])) {
      open = false;
      continue;
    }
    const QPointF at(w * double(i) / 127, h * (1 - drawnLevel(lut[i])));
    if (open) {
      curve.lineTo(at);
    } else {
      curve.moveTo(at);
      open = true;
    }
  }
  p.strokePath(curve, QPen(ZV::inkStrong(), 1.5));

  p.setPen(Qt::NoPen);
  p.setBrush(ZV::accent());
  for (const auto& point : points) {
    // Limited like the stroke, so a point far outside falls beyond the clip.
    const QPointF at(w * drawnLevel(point[0]), h * (1 - drawnLevel(point[1])));
    p.drawEllipse(at, kDot / 2, kDot / 2);
  }
}

void CurveEditor::resizeEvent(QResizeEvent*) {
  placeQuit();
}

void CurveEditor::placeQuit() {
  // Depends on the button's own width, which adjustSize set in the constructor.
  quit_->move(width() - quit_->width(), 0);
}

QSize CurveEditor::sizeHint() const {
  return {280, kHeight};
}

QSize CurveEditor::minimumSizeHint() const {
  return {40, kHeight};
}
