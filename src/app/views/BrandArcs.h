#pragma once

#include <QPointF>
#include <QWidget>
#include <array>

// The faint concentric half circles behind the top bar: one upper half circle per radius,
// all centred 184 px from the left edge and 2 px below the bottom edge, so in a 60 px bar the
// smallest shows as an arch and the larger ones only as their steep flanks. Draws nothing
// else (the bar's background shows through) and lets every click pass to what lies over it.
class BrandArcs : public QWidget {
  Q_OBJECT

 public:
  explicit BrandArcs(QWidget* parent = nullptr);

  static constexpr std::array<qreal, 6> kRadii{34, 110, 260, 540, 980, 1600};
  static constexpr qreal kCentreX = 184;
  static constexpr qreal kOpacity = 0.55;

  // The common centre for the current height.
  QPointF centre() const { return {kCentreX, height() + 2.0}; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};
