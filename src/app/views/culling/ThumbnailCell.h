#pragma once

#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include "views/culling/MarksBadge.h"

// One cell of the thumbnail grid: the photo in a 3:2 box with its marks badge, a dimmed
// look and a large cross for a rejected photo, the size of its burst stack, and, under the
// pointer, two buttons that turn the photo a quarter turn.
//
// The grid draws its cells straight onto its viewport, and only those near the screen, so
// that a session of thousands of photos costs what is on screen; a cell is therefore its
// geometry, what it shows (`Look`) and a paint function, not a widget.
class ThumbnailCell {
 public:
  enum class Button { none, turnLeft, turnRight };

  static constexpr qreal kMargin = 4;  // around the image box, and of the items inside it
  static constexpr qreal kRadius = 2;
  static constexpr QSizeF kButton{22, 20};
  static constexpr qreal kButtonRadius = 3;
  static constexpr qreal kSpinner = 16;  // the small busy indicator's diameter
  // How far the marks badge moves right while the turn buttons show.
  static constexpr qreal kBadgeShift = 24;

  // The cell of width s: the box (s − 8) × (s − 8) · 2/3 with a margin of 4 around it.
  static QSizeF size(qreal s);
  static QRectF box(qreal s);  // in the cell's coordinates

  // True when the environment has ZUN_SHOT_HOVER (whatever its value): every cell shows its
  // turn buttons, for the screenshot tours. Read once per process.
  static bool showTurnAlways();

  struct Look {
    bool isCurrent = false;
    bool isSelected = false;
    bool rejected = false;   // the photo's pick is "reject"
    QImage image;            // null while there is none: the busy indicator shows
    bool noPreview = false;  // no picture can be made: a still placeholder, not the indicator
    bool turns = false;      // the turn buttons show
    Button over = Button::none;
    int stack = 0;  // the burst stack's size when it is shown (2 or more), else 0
    MarksBadge::Content badge;
    qreal spinnerPhase = 0;  // 0 to 1, the busy indicator's turn
  };

  // Rectangles in the cell's coordinates.
  static QRectF imageRect(qreal s, QSize image);  // fitted into the box, centred
  static QRectF buttonRect(qreal s, Button button);
  static QRectF badgeRect(qreal s, const Look& look);
  static QRectF stackRect(qreal s, int stack);  // empty without a stack count

  static QString turnHelp(Button button);
  static QString stackHelp(int stack);

  // Draws the cell of width s with its top-left corner at `origin`.
  static void paint(QPainter& p, const QPointF& origin, qreal s, const Look& look);
  // The turn button at a point of the cell (cell coordinates) while the buttons show.
  static Button buttonAt(qreal s, const QPointF& point, bool turns);
  // The help text at a point of the cell; empty for none.
  static QString helpAt(qreal s, const Look& look, const QPointF& point);
};
