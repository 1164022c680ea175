#pragma once

#include <QMarginsF>
#include <QPainter>
#include <QRectF>

// The small rounded badges laid over photos (the loupe's information, the develop screen's
// readout and status): a surface3 fill, and for those that float, a soft shadow of black at half
// opacity spread over 8 points, 4 points down.
namespace Pill {

constexpr double kHeight = 28;
constexpr double kRadius = 8;
constexpr double kShadowRadius = 8;
constexpr double kShadowDrop = 4;

// The room the shadow takes around a pill.
QMarginsF shadowMargins();
// Fills `pill`, with its shadow under it when `shadow`.
void paint(QPainter& p, const QRectF& pill, bool shadow);

}  // namespace Pill
