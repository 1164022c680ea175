#pragma once

#include <QWidget>
#include <span>

#include "render/Histogram.h"

// The round scope of the "vector" section: how the colours of the latest render spread over
// the chroma plane (blue to the right, red to the top), with a cross-hair, the skin-tone line
// and the six colour targets. It only draws the grid it is given; a grid that is not 96 × 96
// draws no cells.
class VectorscopeView : public QWidget {
  Q_OBJECT

 public:
  explicit VectorscopeView(QWidget* parent = nullptr);

  void setHistogram(const ZunCore::Histogram& hist);
  const ZunCore::Histogram& histogram() const { return hist_; }

  // The square the scope is drawn in, centred across the width.
  QRectF scopeRect() const;

  static constexpr int kSide = 180;
  static constexpr double kSkinAngle = 123;

  // The scale of the cells: the fullest cell, at least 1.
  static float scaleOf(std::span<const float> grid);
  // The opacity of a cell holding `v` of scale `m`: (v/m)^0.35 lifted by 0.08, at most 1;
  // 0 for an empty cell.
  static double cellOpacity(float v, float m);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ZunCore::Histogram hist_;
};
