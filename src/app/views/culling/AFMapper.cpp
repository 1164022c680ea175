#include "views/culling/AFMapper.h"

using ZunCore::AFPoint;
using ZunCore::RawMeta;

namespace AFMapper {

namespace {

bool sideways(int64_t orientation) {
  return orientation == 6 || orientation == 8;
}

}  // namespace

QSizeF orientedSize(const RawMeta& meta) {
  if (sideways(meta.orientation)) return QSizeF(double(meta.height), double(meta.width));
  return QSizeF(double(meta.width), double(meta.height));
}

std::optional<QRectF> uprightRect(const AFPoint& point, double aw, double ah, double w, double h,
                                  int64_t orientation) {
  // Dividing by a zero AF size, or scaling to a photo of no size, gives no place at all.
  if (!(aw > 0) || !(ah > 0) || !(w > 0) || !(h > 0)) return std::nullopt;
  const bool turned = sideways(orientation);
  const double uw = turned ? h : w;
  const double uh = turned ? w : h;
  const double kx = uw / aw;
  const double ky = uh / ah;
  const QRectF r(point.x * kx, point.y * ky, point.w * kx, point.h * ky);
  switch (orientation) {
    case 6:  // turned clockwise to stand upright: the sensor's top is the photo's right side
      return QRectF(uh - r.bottom(), r.left(), r.height(), r.width());
    case 3:
      return QRectF(uw - r.right(), uh - r.bottom(), r.width(), r.height());
    case 8:  // the sensor's left end is the photo's bottom
      return QRectF(r.top(), uw - r.right(), r.height(), r.width());
    default:
      return r;
  }
}

QPointF focusCenter(const RawMeta& meta, double imageW, double imageH) {
  const QPointF middle(imageW / 2, imageH / 2);
  if (!meta.af || meta.af->points.empty()) return middle;
  const ZunCore::AFInfo& af = *meta.af;
  const AFPoint* chosen = &af.points.front();
  for (const AFPoint& p : af.points) {
    if (p.inFocus) {
      chosen = &p;
      break;
    }
  }
  const auto rect = uprightRect(*chosen, double(af.imageWidth), double(af.imageHeight), imageW,
                                imageH, meta.orientation);
  return rect ? rect->center() : middle;
}

}  // namespace AFMapper
