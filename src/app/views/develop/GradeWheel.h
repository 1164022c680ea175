#pragma once

#include <QColor>
#include <QPointF>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>

#include "edit/Grade.h"

class GradeWheelCaption;
class ZVSlider;

// One colour wheel of the "colorbalance" section: the title, a hue ring on which a drag puts
// the handle (the angle, counted counter-clockwise from 3 o'clock, is the tint's hue; the
// distance from the centre its amount), a line naming the tint, and the zone's "Luz" slider.
//
// It keeps no copy of its grade: `read` gives the current one and every change goes to
// `write`, one field at a time as the gesture sets it.
class GradeWheel : public QWidget {
  Q_OBJECT

 public:
  using Read = std::function<ZunCore::Grade()>;
  using Write = std::function<void(const ZunCore::Grade&)>;

  GradeWheel(const QString& title, Read read, Write write, QWidget* parent = nullptr);

  // Shows the grade as it now is (after a change made elsewhere).
  void refresh();

  // The ring's colours, from 3 o'clock clockwise: OKLCH 0.7 / 0.13 at hues 360, 330, … 0.
  static const std::array<QColor, 13>& stops();

  // The caption under the wheel: "naranja 45° · 30 %", or "sin tinte".
  static QString caption(const ZunCore::Grade& grade);
  // The handle's centre in the wheel frame (y down).
  static QPointF handleAt(const ZunCore::Grade& grade);
  // The grade after a pointer change at `p` in the wheel frame, and whether the hue was set
  // (written as a second change).
  struct Pressed {
    ZunCore::Grade amountOnly;  // the first write: the amount, hue and lum as they were
    ZunCore::Grade grade;       // after the second write, or the same when there is none
    bool hueSet = false;
  };
  static Pressed press(const ZunCore::Grade& grade, QPointF p);

  // The pointer's path, in the wheel frame: each change of a drag, and a double click.
  void dragTo(QPointF p);
  void doubleClick(QPointF p);

  QWidget* wheel() const { return wheel_; }
  // The caption as shown, and its colour.
  QString shownCaption() const;
  QColor captionColour() const;
  ZVSlider* lightSlider() const { return light_; }

  static constexpr double kRadius = 48;
  static constexpr double kTravel = kRadius - 5;
  static constexpr double kHandle = 10;

 private:
  Read read_;
  Write write_;
  QWidget* wheel_ = nullptr;
  GradeWheelCaption* caption_ = nullptr;
  ZVSlider* light_ = nullptr;
};
