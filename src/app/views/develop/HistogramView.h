#pragma once

#include <QColor>
#include <QPainterPath>
#include <QStringList>
#include <QWidget>
#include <array>
#include <span>

#include "render/Histogram.h"

// The head of the develop inspector: the RGB and luminance histogram of the latest render on
// a 96 px graph, a badge in each top corner telling how much of the picture is clipped to
// black and to white, and a row of short facts about the photo under the graph. It only
// draws what it is given.
class HistogramView : public QWidget {
  Q_OBJECT

 public:
  explicit HistogramView(QWidget* parent = nullptr);

  void setHistogram(const ZunCore::Histogram& hist);
  void setFacts(const QStringList& facts);
  const ZunCore::Histogram& histogram() const { return hist_; }
  const QStringList& facts() const { return facts_; }

  // The graph inside the view.
  QRectF graphRect() const;

  // The height of the graph and the padding around the whole column.
  static constexpr int kGraphHeight = 96;
  static constexpr int kPadding = 12;
  static constexpr int kSpacing = 4;

  // The scale of the graph: the fullest red, green or blue bin, at least 1 (luminance does not
  // count, so it may rise above the top and be cut off).
  static float scaleOf(const ZunCore::Histogram& hist);
  // The closed outline of `bins` on a w × h graph: bin i at x = w·i/(n − 1), its height the
  // square root of its share of `scale`. Fewer than two bins give no outline.
  static QPainterPath channelPath(std::span<const float> bins, float scale, qreal w, qreal h);

  // A clip badge's text for the red, green and blue fractions: the largest as a percentage
  // ("0 %" under 0.05 %, one decimal with a comma under 1 %), then the letters of the
  // channels above 0.05 % ("0,3 % RB").
  static QString badgeText(const std::array<float, 3>& fractions);
  // Whether the badge shows clipping at all (its swatch in colour, its text strong).
  static bool badgeLit(const std::array<float, 3>& fractions);
  // Whether a picture was counted at all: the badges show only then.
  static bool counted(const ZunCore::Histogram& hist);
  bool showsBadges() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeBadges();

  ZunCore::Histogram hist_;
  QStringList facts_;
  QWidget* low_ = nullptr;
  QWidget* high_ = nullptr;
};
