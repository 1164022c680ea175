#pragma once

#include <QWidget>
#include <functional>

// A small continuous slider, 80 × 20: a thin track filled up to the knob in the muted ink. A
// press anywhere on it moves the knob there and dragging follows the pointer; the value never
// leaves its range. The size controls of the thumbnail grids use it between their minus and
// plus.
class MiniSlider : public QWidget {
  Q_OBJECT

 public:
  MiniSlider(double low, double high, QWidget* parent = nullptr);

  static constexpr qreal kKnob = 10;

  // Called with every value the pointer sets, never for setValue().
  std::function<void(double)> onChange;

  void setValue(double v);
  double value() const { return value_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void follow(qreal x);

  double low_;
  double high_;
  double value_ = 0;
};
