/*
 * Draws the crop rectangle over the photo and turns mouse drags into crop edits. A press picks a
 * grip, and each move works out a new rectangle from the crop as it stood when the drag began,
 * then writes it to the develop model, whose editChanged signal repaints the widget. moved and
 * resized hold the geometry in photo fractions and touch no state. The widget's own fields
 * describe only the drag under way; the crop and the lock ratio live in the model.
 */
#include "views/develop/CropOverlay.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <array>
#include <cmath>

#include "develop/DevelopModel.h"
#include "theme/ZV.h"
#include "views/develop/DevelopView.h"

namespace {

// A fraction of the photo's side, applied to the dragged edges before the ratio lock works out the
// other side.
constexpr double kMinSize = 0.05;
// Handles by index: the corners and the middles of the edges, left to right, top to bottom.
constexpr std::array<std::array<double, 2>, 8> kHandleAt{
    {{0, 0}, {0.5, 0}, {1, 0}, {0, 0.5}, {1, 0.5}, {0, 1}, {0.5, 1}, {1, 1}}};
// Points a press travels before it counts as a drag.
constexpr double kDragStart = 1;

}  // namespace

CropOverlay::CropOverlay(DevelopModel& dev, QWidget* parent) : QWidget(parent), dev_(dev) {
  setAttribute(Qt::WA_TranslucentBackground);
  // Moves then arrive only while a button is held, which is all a drag needs.
  setMouseTracking(false);
  connect(&dev_, &DevelopModel::editChanged, this, qOverload<>(&QWidget::update));
  connect(&dev_, &DevelopModel::cropAspectChanged, this, qOverload<>(&QWidget::update));
}

// --- Rules ---

CropOverlay::Box CropOverlay::moved(Box s, double dx, double dy) {
  // The size never changes, only the position gives way: x 0.7 with w 0.2 moved by 0.3 would reach
  // 1.0 and stops at 0.8.
  s.x = std::min(1 - s.w, std::max(0.0, s.x + dx));
  s.y = std::min(1 - s.h, std::max(0.0, s.y + dy));
  return s;
}

// Works on the four edges, so the ones opposite the handle stay put. fx and fy are compared
// exactly: 0 is the left or top edge, 1 the right or bottom, 0.5 an axis the handle does not drag.
CropOverlay::Resized CropOverlay::resized(Box s, double fx, double fy, double dx, double dy,
                                          double aspect, double A) {
  double minX = s.x, minY = s.y, maxX = s.x + s.w, maxY = s.y + s.h;
  // The limit against the opposite edge is applied last, so a handle dragged past it stops
  // kMinSize short and the rectangle never flips.
  if (fx == 0) minX = std::min(maxX - kMinSize, std::max(0.0, s.x + dx));
  if (fx == 1) maxX = std::max(minX + kMinSize, std::min(1.0, maxX + dx));
  if (fy == 0) minY = std::min(maxY - kMinSize, std::max(0.0, s.y + dy));
  if (fy == 1) maxY = std::max(minY + kMinSize, std::min(1.0, maxY + dy));

  Resized out;
  out.aspect = aspect;
  if (aspect > 0 && A > 0 && std::isfinite(aspect) && std::isfinite(A)) {
    // Fractions of width and height are different lengths; times A they compare. With A 1.5, a
    // crop of 0.6 by 0.6 is 0.9 by 0.6, a ratio of 1.5.
    const double wA = (maxX - minX) * A;  // in units of the photo's height
    const double hP = maxY - minY;
    // The nearer of the ratio and its inverse, on a logarithmic scale: a drag across the
    // square turns the lock between landscape and portrait.
    const double q = wA / std::max(hP, 0.000001);
    // With a lock of 1.5 and a drag shaped 0.8, the distances are about 0.63 to 1.5 and 0.18 to
    // its inverse, so the lock turns to 0.667. A tie keeps the ratio given.
    const double r =
        std::abs(std::log(q / aspect)) <= std::abs(std::log(q * aspect)) ? aspect : 1 / aspect;
    out.aspect = r;
    const bool cornerX = fx != 0.5, cornerY = fy != 0.5;
    if (cornerX && cornerY) {
      // At a corner the width leads and the height follows. If the frame has no room for that
      // height, the height takes the room and the width shrinks towards the fixed edge: A and r
      // 1.5, width 0.8, top at 0.4 gives need 0.8, room 0.6, and a box of 0.6 by 0.6.
      const double need = wA / r;
      const double room = fy == 0 ? maxY : 1 - minY;
      double height = need;
      if (room < need) {
        height = room;
        const double width = room * r / A;
        if (fx == 0) {
          minX = maxX - width;
        } else {
          maxX = minX + width;
        }
      }
      if (fy == 0) {
        minY = maxY - height;
      } else {
        maxY = minY + height;
      }
    } else if (cornerX) {
      // A side handle has no fixed top or bottom, so the height spreads evenly about the middle.
      // It can reach twice the distance to the nearer frame edge: a middle at 0.3 allows 0.6, and
      // past that the width gives way.
      const double cy = (minY + maxY) / 2;
      double height = wA / r;
      const double most = 2 * std::min(cy, 1 - cy);
      if (height > most) {
        height = most;
        const double width = height * r / A;
        if (fx == 0) {
          minX = maxX - width;
        } else {
          maxX = minX + width;
        }
      }
      minY = cy - height / 2;
      maxY = cy + height / 2;
    } else if (cornerY) {
      // The same with the axes exchanged: the height leads and the width spreads about its middle.
      const double cx = (minX + maxX) / 2;
      double width = hP * r / A;
      const double most = 2 * std::min(cx, 1 - cx);
      if (width > most) {
        width = most;
        const double height = width * A / r;
        if (fy == 0) {
          minY = maxY - height;
        } else {
          maxY = minY + height;
        }
      }
      minX = cx - width / 2;
      maxX = cx + width / 2;
    }
  }
  out.box = {minX, minY, maxX - minX, maxY - minY};
  return out;
}

// --- Geometry ---

QRectF CropOverlay::photoRect() const {
  // The inset can leave an empty or negative rectangle in a tiny widget, so painting and pressing
  // check its size first.
  const double m = DevelopView::kOverlayMargin;
  return QRectF(rect()).adjusted(m, m, -m, -m);
}

QRectF CropOverlay::cropRect() const {
  const QRectF p = photoRect();
  const ZunCore::Edit& e = dev_.edit();
  return QRectF(p.left() + e.cropX * p.width(), p.top() + e.cropY * p.height(), e.cropW * p.width(),
                e.cropH * p.height());
}

QPointF CropOverlay::handleCentre(int index) const {
  const QRectF r = cropRect();
  const auto& f = kHandleAt[size_t(std::clamp(index, 0, 7))];
  return QPointF(r.left() + f[0] * r.width(), r.top() + f[1] * r.height());
}

std::optional<int> CropOverlay::gripAt(QPointF p) const {
  // Half of 10 plus 8 makes 13 points each way from the handle's centre.
  const double half = kHandle / 2 + kHandleGrip;
  // The last drawn is on top: the bottom-right corner wins where small handles overlap.
  for (int i = 7; i >= 0; --i) {
    const QPointF c = handleCentre(i);
    if (std::abs(p.x() - c.x()) <= half && std::abs(p.y() - c.y()) <= half) return i;
  }
  // Tested after the handles, whose hit areas reach into the crop and would otherwise start a
  // move.
  if (cropRect().contains(p)) return -1;
  return std::nullopt;
}

// --- Drawing ---

void CropOverlay::paintEvent(QPaintEvent*) {
  const QRectF photo = photoRect();
  if (photo.width() <= 0 || photo.height() <= 0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = cropRect();

  // With the odd-even rule the area inside both rectangles counts twice and stays unfilled,
  // leaving the crop clear.
  QPainterPath shade;
  shade.setFillRule(Qt::OddEvenFill);
  shade.addRect(photo);
  shade.addRect(r);
  QColor black(0, 0, 0);
  black.setAlphaF(kShade);
  p.fillPath(shade, black);

  QPen border(ZV::guide(), 1);
  border.setJoinStyle(Qt::MiterJoin);
  p.setPen(border);
  p.setBrush(Qt::NoBrush);
  p.drawRect(r);

  QColor thirdColour = ZV::guide();
  thirdColour.setAlphaF(thirdColour.alphaF() * 0.5);
  p.setPen(QPen(thirdColour, 0.5));
  for (double t : {1.0 / 3, 2.0 / 3}) {
    p.drawLine(QPointF(r.left() + t * r.width(), r.top()),
               QPointF(r.left() + t * r.width(), r.bottom()));
    p.drawLine(QPointF(r.left(), r.top() + t * r.height()),
               QPointF(r.right(), r.top() + t * r.height()));
  }

  p.setPen(Qt::NoPen);
  p.setBrush(ZV::inkStrong());
  for (int i = 0; i < 8; ++i) {
    const QPointF c = handleCentre(i);
    p.drawRect(QRectF(c.x() - kHandle / 2, c.y() - kHandle / 2, kHandle, kHandle));
  }
}

// --- Dragging ---

void CropOverlay::mousePressEvent(QMouseEvent* event) {
  const QRectF photo = photoRect();
  // A photo under a point wide turns the smallest drag into whole frames: no drag at all.
  const auto grip = event->button() == Qt::LeftButton && photo.width() >= 1 && photo.height() >= 1
                        ? gripAt(event->position())
                        : std::nullopt;
  if (!grip) {
    event->ignore();
    return;
  }
  grip_ = grip;
  pressAt_ = event->position();
  dragging_ = false;
  start_.reset();
  event->accept();
}

void CropOverlay::mouseMoveEvent(QMouseEvent* event) {
  if (!grip_) {
    event->ignore();
    return;
  }
  event->accept();
  const QPointF t = event->position() - pressAt_;
  // The threshold counts only until the drag starts; after that, coming back to the press point is
  // followed too.
  if (!dragging_ && std::hypot(t.x(), t.y()) < kDragStart) return;
  dragging_ = true;
  const ZunCore::Edit& e = dev_.edit();
  // Taken once per drag. Every move applies the whole offset to this box, so a pointer that
  // overshoots the frame and returns brings the crop back without drift.
  if (!start_) start_ = Box{e.cropX, e.cropY, e.cropW, e.cropH};
  const QRectF photo = photoRect();
  const double dx = t.x() / photo.width(), dy = t.y() / photo.height();
  if (*grip_ < 0) {
    writeBox(moved(*start_, dx, dy), true);
    return;
  }
  const auto& f = kHandleAt[size_t(*grip_)];
  double frameAspect = 0;
  // Without a photo size the ratio stays 0, which makes resized treat the rectangle as free.
  if (const auto size = dev_.orientedSize(); size && size->second > 0) {
    frameAspect = double(size->first) / double(size->second);
  }
  const Resized r = resized(*start_, f[0], f[1], dx, dy, dev_.cropAspect(), frameAspect);
  // resized hands back the lock itself or its inverse, so a difference means the drag has turned
  // it.
  if (dev_.cropAspect() > 0 && r.aspect != dev_.cropAspect()) dev_.lockCropAspect(r.aspect);
  writeBox(r.box, false);
}

void CropOverlay::mouseReleaseEvent(QMouseEvent* event) {
  if (!grip_) {
    event->ignore();
    return;
  }
  event->accept();
  // Nothing is written here: the last move already stored the crop.
  grip_.reset();
  dragging_ = false;
  start_.reset();
}

void CropOverlay::writeBox(const Box& box, bool moveOnly) {
  // Each field a change of its own, as the model's other crop tools write them.
  auto write = [this](double ZunCore::Edit::*field, double value) {
    // A fresh copy each time, so the fields written just before are kept.
    ZunCore::Edit e = dev_.edit();
    e.*field = value;
    dev_.setEdit(e);
  };
  write(&ZunCore::Edit::cropX, box.x);
  write(&ZunCore::Edit::cropY, box.y);
  // A move leaves the stored width and height untouched.
  if (moveOnly) return;
  write(&ZunCore::Edit::cropW, box.w);
  write(&ZunCore::Edit::cropH, box.h);
}
