#pragma once

#include <QColor>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QWidget>
#include <array>
#include <optional>
#include <vector>

#include "harmony/Harmony.h"

// The colour wheel of the harmony panel: the photo's hue histogram as radial bars, the
// fitted scheme's sectors, a ring of reference hues, one numbered dot per analysed colour
// sized by its share, the proposed turns as arrows and markers for skin and locked colours.
// It draws what it is given and nothing else: no model, no input. Hue h lies at angle h,
// 0° at three o'clock, growing counter-clockwise.
class HarmonyWheel : public QWidget {
  Q_OBJECT

 public:
  explicit HarmonyWheel(QWidget* parent = nullptr);

  void setValues(ZunCore::Harmony::Analysis analysis, ZunCore::Harmony::Fit fit,
                 std::vector<ZunCore::Harmony::Move> moves, std::vector<double> locked);
  const std::vector<ZunCore::Harmony::Move>& moves() const { return moves_; }

  // --- Geometry, in the widget's points ---
  // The outer radius of a canvas of `size`.
  static double radius(QSizeF size);
  // The point at `angle` degrees and `r` from `centre`.
  static QPointF at(QPointF centre, double angle, double r);
  // The open polyline from angle `from` to `to` (either way round) at radius `r`: n + 1
  // points, n the whole part of |to − from| / 2 and at least 2. Nothing for angles that are
  // not numbers; very long arcs are capped at two turns' worth of points.
  static std::vector<QPointF> arc(QPointF centre, double from, double to, double r);
  // The diameter of a dot for a colour of `share`: 22 up to 44 from a share of 0.6.
  static double dotDiameter(double share);
  // Where a histogram bar of value `v` ends; none for a bar of 0.01 or less.
  static std::optional<double> barEnd(double v, double R);
  // The three points of the head of an arrow turning `degrees` from `hue`.
  static std::array<QPointF, 3> arrowHead(QPointF centre, double hue, double degrees, double R);
  // Whether a locked hue lies within 14° of `hue` around the circle.
  static bool lockedNear(double hue, const std::vector<double>& locked);
  // The marker symbol at a dot's upper right: "person.fill" for skin, "lock.fill" for a
  // locked colour, else none.
  static QString marker(const ZunCore::Harmony::Swatch& swatch, const std::vector<double>& locked);
  // The box of that marker for a dot at `centre` of diameter `d`.
  static QRectF markerBox(QPointF centre, double d);
  // The sRGB colour of OKLCH (L, C, h).
  static QColor hueColour(double L, double C, double h, double opacity = 1);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ZunCore::Harmony::Analysis analysis_;
  ZunCore::Harmony::Fit fit_;
  std::vector<ZunCore::Harmony::Move> moves_;
  std::vector<double> locked_;
};
