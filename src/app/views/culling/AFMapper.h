#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <optional>

#include "raw/RawMeta.h"

// Where the camera's AF points fall on the upright photo. The camera measures them in the
// unturned sensor image, in a pixel grid of its own (the AF image size); the views draw and
// centre on the upright photo, so every point is scaled to the photo's pixels and turned by
// the EXIF orientation. Pure geometry: any thread.
namespace AFMapper {

// The photo's size turned by its EXIF orientation: width and height exchanged for 6 and 8.
QSizeF orientedSize(const ZunCore::RawMeta& meta);

// One AF point as a rectangle of the upright photo of size w × h (pixels, or any unit the
// caller scales by), for a photo with EXIF orientation `orientation` whose AF points are
// measured in an aw × ah image. Absent when any of the four sizes is not above zero: such
// data places nothing anywhere.
std::optional<QRectF> uprightRect(const ZunCore::AFPoint& point, double aw, double ah, double w,
                                  double h, int64_t orientation);

// The point the photographer focused on, in pixels of the upright W × H photo: the centre of
// the first AF point in focus, else of the first point; the middle (W ÷ 2, H ÷ 2) without AF
// data, without points, or when the AF image size or the photo size is not above zero.
QPointF focusCenter(const ZunCore::RawMeta& meta, double imageW, double imageH);

}  // namespace AFMapper
