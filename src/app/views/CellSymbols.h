#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRectF>
#include <QString>

// The small symbols of the thumbnail cells and their badges, drawn as paths of our own so
// they stay sharp at every size. Each fills the box it is given (keeping its own shape
// centred in it) in one colour.
namespace CellSymbols {

// An eye with a slash across it: closed eyes.
void eyeSlash(QPainter& p, const QRectF& box, const QColor& colour);
// A metering frame around a question mark: an unsharp face.
void meteringUnknown(QPainter& p, const QRectF& box, const QColor& colour);
// A filled flag on its pole: a pick.
void flagFill(QPainter& p, const QRectF& box, const QColor& colour);
// A cross of two strokes `weight` wide: a reject.
void xmark(QPainter& p, const QRectF& box, const QColor& colour, qreal weight);
// A frame with a curved arrow over it, turning left (counter-clockwise) or right.
void rotate(QPainter& p, const QRectF& box, const QColor& colour, bool clockwise);
// The small busy indicator: twelve spokes fading around the circle, the brightest at
// `phase` (0 to 1 of a turn).
void spinner(QPainter& p, const QPointF& centre, qreal diameter, const QColor& colour, qreal phase);
// A picture (a hill and a sun in a frame) with a slash across it: no picture.
void photoSlash(QPainter& p, const QRectF& box, const QColor& colour);

// The words of the still placeholder of a photo that has no picture at all.
inline const QString kNoPreview = QString::fromUtf8("Sin vista previa");
// That placeholder: photoSlash over kNoPreview in `font`, wrapped to the width and centred in
// `area`; the symbol is left out where there is no room for it. Never moves: a photo that
// cannot be shown must not look like one still loading.
void noPreview(QPainter& p, const QRectF& area, const QColor& colour, const QFont& font);

}  // namespace CellSymbols
