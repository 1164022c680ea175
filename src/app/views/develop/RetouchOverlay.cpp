#include "views/develop/RetouchOverlay.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "develop/DevelopModel.h"
#include "theme/ZV.h"
#include "views/develop/DevelopView.h"

namespace {

bool retouchPositive(double v) {
  return std::isfinite(v) && v > 0;
}

}  // namespace

RetouchOverlay::RetouchOverlay(DevelopModel& dev, QWidget* parent) : QWidget(parent), dev_(dev) {
  setAttribute(Qt::WA_TranslucentBackground);
  setMouseTracking(true);
  for (auto signal : {&DevelopModel::retouchStrokeChanged, &DevelopModel::retouchRadiusChanged,
                      &DevelopModel::textureChanged, &DevelopModel::imageChanged}) {
    connect(&dev_, signal, this, qOverload<>(&QWidget::update));
  }
}

// --- Rules ---

double RetouchOverlay::brushRadius(double radius, QSizeF shown, QSizeF window) {
  const double ww = retouchPositive(window.width()) ? window.width() : 1;
  const double wh = retouchPositive(window.height()) ? window.height() : 1;
  const double r = radius * std::max(shown.width() / ww, shown.height() / wh);
  return std::isfinite(r) ? std::max(r, kMinRadius) : kMinRadius;
}

QRectF RetouchOverlay::photoRect() const {
  const double m = DevelopView::kOverlayMargin;
  return QRectF(rect()).adjusted(m, m, -m, -m);
}

QPointF RetouchOverlay::at(double u, double v) const {
  const QRectF p = photoRect();
  return QPointF(p.left() + u * p.width(), p.top() + v * p.height());
}

double RetouchOverlay::radiusNow() const {
  const auto& window = dev_.lastWindow();
  const QSizeF size = window ? QSizeF(window->size.x, window->size.y) : QSizeF(1, 1);
  return brushRadius(dev_.retouchRadius(), photoRect().size(), size);
}

// --- Drawing ---

void RetouchOverlay::paintEvent(QPaintEvent*) {
  const QRectF photo = photoRect();
  if (photo.width() <= 0 || photo.height() <= 0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setClipRect(photo);
  const double r = radiusNow();

  const std::vector<QPointF>& stroke = dev_.retouchStroke();
  if (!stroke.empty()) {
    QColor colour = ZV::accent();
    colour.setAlphaF(kBandOpacity);
    if (stroke.size() == 1) {
      // A click: the brush's disc (a line of no length draws nothing here).
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
      p.drawEllipse(at(stroke[0].x(), stroke[0].y()), r, r);
    } else {
      QPainterPath band(at(stroke[0].x(), stroke[0].y()));
      for (size_t i = 1; i < stroke.size(); ++i) band.lineTo(at(stroke[i].x(), stroke[i].y()));
      p.setPen(QPen(colour, 2 * r, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(Qt::NoBrush);
      p.drawPath(band);
    }
  }

  if (hover_) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(ZV::guide(), 1));
    p.drawEllipse(*hover_, r, r);
    p.setPen(QPen(QColor(0, 0, 0, 128), 1));
    p.drawEllipse(*hover_, r + 1, r + 1);
  }
}

// --- Painting ---

void RetouchOverlay::addPoint(QPointF p) {
  const QRectF photo = photoRect();
  std::vector<QPointF> stroke = dev_.retouchStroke();
  stroke.emplace_back((p.x() - photo.left()) / photo.width(),
                      (p.y() - photo.top()) / photo.height());
  dev_.setRetouchStroke(std::move(stroke));
  setHover(p);
}

void RetouchOverlay::setHover(std::optional<QPointF> p) {
  if (hover_ == p) return;
  hover_ = p;
  update();
}

void RetouchOverlay::mousePressEvent(QMouseEvent* event) {
  const QRectF photo = photoRect();
  const QPointF p = event->position();
  // Under a point wide a stroke's fractions would be meaningless: nothing is painted.
  if (event->button() != Qt::LeftButton || photo.width() < 1 || photo.height() < 1 ||
      !photo.contains(p)) {
    event->ignore();
    return;
  }
  event->accept();
  painting_ = true;
  // A stroke left by a view that went mid-drag is not this one's.
  dev_.setRetouchStroke({});
  addPoint(p);
}

void RetouchOverlay::mouseMoveEvent(QMouseEvent* event) {
  const QPointF p = event->position();
  if (!painting_) {
    // Hovering: the circle follows the pointer over the photo; the screen still reads the
    // colour under it.
    setHover(photoRect().contains(p) ? std::optional<QPointF>(p) : std::nullopt);
    event->ignore();
    return;
  }
  event->accept();
  // Points off the photo are kept here; the model drops what does not fall on it.
  addPoint(p);
}

void RetouchOverlay::mouseReleaseEvent(QMouseEvent* event) {
  if (!painting_ || event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  event->accept();
  painting_ = false;
  dev_.retouchEnd();
}

void RetouchOverlay::leaveEvent(QEvent*) {
  // The circle goes; a band being painted stays until the release.
  setHover(std::nullopt);
}
