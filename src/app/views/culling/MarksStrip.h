#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRect>
#include <QString>
#include <QWidget>

class AppModel;
class QPainter;

// The small symbols of the culling views, drawn by us, each filling the square it is given.
namespace MarkGlyphs {
// A five-pointed star, point up.
QPainterPath star(const QRectF& box);
// A star filled with `colour`, or only its outline.
void drawStar(QPainter& p, const QRectF& box, bool filled, const QColor& colour);
// A flag on its pole, filled.
void drawFlag(QPainter& p, const QRectF& box, const QColor& colour);
// A diagonal cross of strokes `width` wide.
void drawCross(QPainter& p, const QRectF& box, const QColor& colour, qreal width);
// A filled disc with a cross cut out of it (the cross painted in `cut`, the colour beneath).
void drawCrossedDisc(QPainter& p, const QRectF& box, const QColor& colour, const QColor& cut);
// An upward chevron of strokes `width` wide.
void drawChevronUp(QPainter& p, const QRectF& box, const QColor& colour, qreal width);
}  // namespace MarkGlyphs

// The marks of the current photo in the top bar: five stars that rate the targets when
// clicked, a pick or reject sign and a dot in the colour of the label; the signs and the dot
// only show. It redraws from the model at every change of the photos or of the current one.
// Without a current photo it draws nothing and ignores clicks; whether it is shown at all is
// its holder's choice (the top bar leaves it out then).
class MarksStrip : public QWidget {
  Q_OBJECT

 public:
  explicit MarksStrip(AppModel& model, QWidget* parent = nullptr);

  static constexpr int kHeight = 28;
  static constexpr int kPadding = 8;
  static constexpr int kSpacing = 8;
  static constexpr int kStarWidth = 18;
  static constexpr int kStarHeight = 24;
  static constexpr int kStarGap = 1;
  static constexpr int kStarGlyph = 13;
  static constexpr int kFlag = 12;
  static constexpr int kReject = 13;
  static constexpr int kDot = 11;
  static constexpr qreal kRadius = 6;

  // Where the parts of the strip lie for the current photo; empty when a part is absent.
  QRect starRect(int n) const;  // the clickable frame of star n, 1 to 5
  QRect pickRect() const;
  QRect rejectRect() const;
  QRect dotRect() const;
  // The help text shown over a point, empty where there is none.
  QString helpAt(QPoint point) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  struct Parts {
    QRect stars, pick, reject, dot;
    int width = 0;
  };
  Parts parts() const;
  int starAt(QPoint point) const;
  void refresh();

  AppModel& model_;
  int pressed_ = 0;  // the star a click began on
};
