#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QString>

// The symbols of the panels' headers and buttons, drawn as paths of our own by the names the
// panels give them ("chevron.down", "info.circle"). Each fills the box it is given, centred in
// it, in one colour.
namespace PanelSymbols {

// Whether `name` is a symbol this room can draw.
bool known(const QString& name);
// Draws the symbol `name` in `box`; a name without a drawing draws nothing.
void draw(QPainter& p, const QString& name, const QRectF& box, const QColor& colour);

}  // namespace PanelSymbols
