#include "views/archive/DiskSymbols.h"

#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace {

// Every symbol is drawn in a unit square (0…1 each way); `draw` scales it to the box.
using Glyph = std::function<void(QPainter&, const QColor&)>;

constexpr qreal kLine = 0.09;

QPen symbolStroke(const QColor& colour, qreal width = kLine) {
  QPen pen(colour, width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

// A stroke turned into an area, to cut out of a filled shape.
QPainterPath outline(const QPainterPath& path, qreal width) {
  QPainterPathStroker stroker;
  stroker.setWidth(width);
  stroker.setCapStyle(Qt::RoundCap);
  stroker.setJoinStyle(Qt::RoundJoin);
  return stroker.createStroke(path);
}

QPainterPath circle(QPointF centre, qreal r) {
  QPainterPath path;
  path.addEllipse(centre, r, r);
  return path;
}

// The exclamation mark standing in a shape: its stroke from `top` to `bottom`, its dot below.
QPainterPath exclamation(qreal x, qreal top, qreal bottom, qreal dotY, qreal width) {
  QPainterPath bar;
  bar.moveTo(x, top);
  bar.lineTo(x, bottom);
  QPainterPath mark = outline(bar, width);
  mark.addPath(circle({x, dotY}, width * 0.62));
  return mark.simplified();
}

QPainterPath tick(QPointF a, QPointF b, QPointF c, qreal width) {
  QPainterPath path;
  path.moveTo(a);
  path.lineTo(b);
  path.lineTo(c);
  return outline(path, width);
}

void fillPath(QPainter& p, const QPainterPath& path, const QColor& c) {
  p.fillPath(path, c);
}

// A rounded triangle with the exclamation mark cut out of it.
void triangleFill(QPainter& p, const QColor& c) {
  QPainterPath tri;
  tri.moveTo(0.5, 0.08);
  tri.lineTo(0.95, 0.88);
  tri.lineTo(0.05, 0.88);
  tri.closeSubpath();
  const QPainterPath body = tri.united(outline(tri, 0.1));
  fillPath(p, body.subtracted(exclamation(0.5, 0.38, 0.6, 0.75, 0.1)), c);
}

// A ring around an exclamation mark.
void exclamationCircle(QPainter& p, const QColor& c) {
  p.setPen(symbolStroke(c));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(0.5, 0.5), 0.43, 0.43);
  fillPath(p, exclamation(0.5, 0.27, 0.55, 0.72, 0.1), c);
}

// Two squares, one over the other's corner: a mirror of the disk.
void squareOnSquare(QPainter& p, const QColor& c) {
  p.setPen(symbolStroke(c));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(0.3, 0.06, 0.62, 0.62), 0.1, 0.1);
  const QRectF front(0.08, 0.3, 0.62, 0.62);
  p.drawRoundedRect(front, 0.1, 0.1);
}

// A seal (a circle with twelve bumps) with a tick cut out: freed after two verified copies.
void checkmarkSeal(QPainter& p, const QColor& c) {
  QPainterPath seal;
  constexpr int kPoints = 24;
  for (int k = 0; k <= kPoints; ++k) {
    const double a = k * 2 * M_PI / kPoints - M_PI / 2;
    const double r = (k % 2 == 0) ? 0.48 : 0.41;
    const QPointF pt(0.5 + r * std::cos(a), 0.5 + r * std::sin(a));
    if (k == 0) {
      seal.moveTo(pt);
    } else {
      seal.lineTo(pt);
    }
  }
  seal.closeSubpath();
  const QPainterPath mark = tick({0.32, 0.51}, {0.45, 0.64}, {0.69, 0.38}, 0.1);
  fillPath(p, seal.subtracted(mark), c);
}

// A filled circle with a tick cut out: verified twice, ready to free.
void checkmarkCircle(QPainter& p, const QColor& c) {
  const QPainterPath mark = tick({0.3, 0.51}, {0.44, 0.65}, {0.7, 0.37}, 0.1);
  fillPath(p, circle({0.5, 0.5}, 0.46).subtracted(mark), c);
}

// A box with its lid: archive a job.
void archiveBox(QPainter& p, const QColor& c) {
  p.setPen(symbolStroke(c));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(0.06, 0.14, 0.88, 0.24), 0.06, 0.06);
  p.drawRoundedRect(QRectF(0.13, 0.38, 0.74, 0.5), 0.06, 0.06);
  p.drawLine(QPointF(0.39, 0.56), QPointF(0.61, 0.56));
}

// An external disk: a flat case with its light; the badge sits at its lower right.
void drive(QPainter& p, const QColor& c) {
  p.setPen(symbolStroke(c));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(0.05, 0.3, 0.72, 0.36), 0.1, 0.1);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawEllipse(QPointF(0.6, 0.48), 0.05, 0.05);
}

// The badge of a disk: a filled circle at the lower right with a plus or a cross cut out.
void driveBadge(QPainter& p, const QColor& c, bool plus) {
  const QPointF centre(0.76, 0.74);
  const qreal r = 0.22;
  // A gap around the badge keeps the case's outline from touching it.
  p.save();
  QPainterPath clip;
  clip.addRect(QRectF(0, 0, 1, 1));
  clip = clip.subtracted(circle(centre, r + 0.07));
  p.setClipPath(clip);
  drive(p, c);
  p.restore();
  QPainterPath mark;
  const qreal a = 0.1;
  if (plus) {
    mark.moveTo(centre.x() - a, centre.y());
    mark.lineTo(centre.x() + a, centre.y());
    mark.moveTo(centre.x(), centre.y() - a);
    mark.lineTo(centre.x(), centre.y() + a);
  } else {
    const qreal d = a * 0.8;
    mark.moveTo(centre.x() - d, centre.y() - d);
    mark.lineTo(centre.x() + d, centre.y() + d);
    mark.moveTo(centre.x() + d, centre.y() - d);
    mark.lineTo(centre.x() - d, centre.y() + d);
  }
  fillPath(p, circle(centre, r).subtracted(outline(mark, 0.07)), c);
}

// A lens with its handle: search.
void magnifier(QPainter& p, const QColor& c) {
  p.setPen(symbolStroke(c, 0.11));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(0.42, 0.42), 0.3, 0.3);
  p.drawLine(QPointF(0.64, 0.64), QPointF(0.9, 0.9));
}

// A filled circle with a cross cut out: clear the field.
void xmarkCircle(QPainter& p, const QColor& c) {
  QPainterPath cross;
  cross.moveTo(0.35, 0.35);
  cross.lineTo(0.65, 0.65);
  cross.moveTo(0.65, 0.35);
  cross.lineTo(0.35, 0.65);
  fillPath(p, circle({0.5, 0.5}, 0.47).subtracted(outline(cross, 0.1)), c);
}

// A bold bar, and a bold cross: smaller and larger.
void minusSign(QPainter& p, const QColor& c) {
  p.setPen(symbolStroke(c, 0.17));
  p.drawLine(QPointF(0.16, 0.5), QPointF(0.84, 0.5));
}

void plusSign(QPainter& p, const QColor& c) {
  minusSign(p, c);
  p.drawLine(QPointF(0.5, 0.16), QPointF(0.5, 0.84));
}

const std::map<QString, Glyph>& glyphs() {
  static const std::map<QString, Glyph> table = {
      {"exclamationmark.triangle.fill", triangleFill},
      {"exclamationmark.circle", exclamationCircle},
      {"square.on.square", squareOnSquare},
      {"checkmark.seal.fill", checkmarkSeal},
      {"checkmark.circle.fill", checkmarkCircle},
      {"archivebox", archiveBox},
      {"externaldrive.badge.plus", [](QPainter& p, const QColor& c) { driveBadge(p, c, true); }},
      {"externaldrive.badge.xmark", [](QPainter& p, const QColor& c) { driveBadge(p, c, false); }},
      {"magnifyingglass", magnifier},
      {"xmark.circle.fill", xmarkCircle},
      {"minus", minusSign},
      {"plus", plusSign},
  };
  return table;
}

}  // namespace

namespace DiskSymbols {

bool known(const QString& name) {
  return glyphs().contains(name);
}

void draw(QPainter& p, const QString& name, const QRectF& box, const QColor& colour) {
  const auto it = glyphs().find(name);
  if (it == glyphs().end() || box.width() <= 0 || box.height() <= 0) return;
  const qreal side = std::min(box.width(), box.height());
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(box.center().x() - side / 2, box.center().y() - side / 2);
  p.scale(side, side);
  it->second(p, colour);
  p.restore();
}

}  // namespace DiskSymbols
