#pragma once

#include <QColor>
#include <QWidget>

// A 14 px rounded square of one OKLCH hue, always at the same lightness and chroma, so a
// colour range reads the same whatever the photo holds.
class HueSwatch : public QWidget {
  Q_OBJECT

 public:
  explicit HueSwatch(double hue = 0, QWidget* parent = nullptr);

  double hue() const { return hue_; }
  void setHue(double hue);

  // The opaque fill of `hue` (degrees, any angle); a hue that is not a number has none.
  static QColor colour(double hue);

  static constexpr int kSide = 14;
  static constexpr double kLightness = 0.72;
  static constexpr double kChroma = 0.14;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double hue_ = 0;
};
