#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QString>

// The small symbols of the archive's disk column, search bar and banner, drawn as paths of our
// own: disks, the state of an archived job, the warning of a flagged catalogue, the mirror mark,
// the search glass and its clear button. Each fills the largest square centred in the box it is
// given, in one colour; the marks inside a filled symbol are holes, so whatever lies under it
// shows through.
namespace DiskSymbols {

// "exclamationmark.triangle.fill", "exclamationmark.circle", "square.on.square",
// "checkmark.seal.fill", "checkmark.circle.fill", "archivebox", "externaldrive.badge.plus",
// "externaldrive.badge.xmark", "magnifyingglass", "xmark.circle.fill", "minus", "plus".
bool known(const QString& name);
// Draws the symbol `name` in `box`; a name without a drawing draws nothing.
void draw(QPainter& p, const QString& name, const QRectF& box, const QColor& colour);

}  // namespace DiskSymbols
