// The histogram header's graph and the vectorscope, offscreen: badge texts and cell
// opacities as values, the drawing by its pixels.
#include <gtest/gtest.h>

#include <QTest>
#include <cmath>
#include <filesystem>
#include <vector>

#include "AppTestSupport.h"
#include "theme/ZV.h"
#include "views/develop/HistogramView.h"
#include "views/develop/VectorscopeView.h"

namespace {

QImage scopeShot(QWidget& widget, const char* name) {
  const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
  zuntest::keepCapture(image, QString("%1").arg(name));
  return image;
}

// The pixel under the logical point `at`, at whatever device pixel ratio the image has.
QColor scopePixel(const QImage& image, QPointF at) {
  const qreal b = image.devicePixelRatio();
  return image.pixelColor(int(std::floor(at.x() * b)), int(std::floor(at.y() * b)));
}

int scopeDistance(const QColor& a, const QColor& b) {
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                   std::abs(a.blue() - b.blue())});
}

TEST(HistogramViewTest, BadgesReadThePercentageAndTheClippedChannels) {
  struct Case {
    std::array<float, 3> fractions;
    const char* text;
    bool lit;
  };
  const Case cases[] = {
      {{0.003f, 0, 0.003f}, "0,3 % RB", true},  {{0, 0.124f, 0}, "12 % G", true},
      {{0.0004f, 0, 0}, "0 %", false},          {{0, 0, 0}, "0 %", false},
      {{0.0005f, 0.0006f, 0}, "0,1 % G", true},  // exactly 0.05 % gives no letter
      {{1, 1, 1}, "100 % RGB", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HistogramView::badgeText(c.fractions), QString::fromUtf8(c.text)) << c.text;
    EXPECT_EQ(HistogramView::badgeLit(c.fractions), c.lit) << c.text;
  }
}

TEST(HistogramViewTest, ChannelPathSpansTheGraphAndNeedsTwoBins) {
  std::vector<float> bins(64, 0.0f);
  bins[0] = 100;
  bins[63] = 25;
  const QPainterPath path = HistogramView::channelPath(bins, 100, 630, 96);
  // Start, 64 bins, the bottom right corner, the closing point.
  ASSERT_GE(path.elementCount(), 66);
  EXPECT_EQ(QPointF(path.elementAt(1)), QPointF(0, 0));      // the fullest bin touches the top
  EXPECT_EQ(QPointF(path.elementAt(2)).x(), 10);             // bin 1 at w·1/63
  EXPECT_EQ(QPointF(path.elementAt(64)), QPointF(630, 48));  // √(25/100) of the height
  for (const std::vector<float>& few : {std::vector<float>{}, std::vector<float>{5}}) {
    EXPECT_TRUE(HistogramView::channelPath(few, 1, 630, 96).isEmpty());
  }
  std::vector<float> hostile = {std::nanf(""), -5, INFINITY};
  const QPainterPath tame = HistogramView::channelPath(hostile, 1, 100, 96);
  for (int i = 0; i < tame.elementCount(); ++i) {
    EXPECT_TRUE(std::isfinite(tame.elementAt(i).y));
    EXPECT_LE(tame.elementAt(i).y, 96);
  }
}

TEST(HistogramViewTest, ScaleIgnoresLuminance) {
  ZunCore::Histogram h;
  EXPECT_EQ(HistogramView::scaleOf(h), 1);
  h.g[10] = 40;
  h.l[5] = 400;
  EXPECT_EQ(HistogramView::scaleOf(h), 40);
}

TEST(HistogramViewTest, DrawsColouredFillsAndBadges) {
  ZunCore::Histogram h;
  for (int i = 0; i < ZunCore::Histogram::bins; ++i) h.r[i] = h.g[i] = h.b[i] = 100;
  for (int i = 0; i < 32; ++i) h.g[i] = h.b[i] = 0;  // the left half red only
  h.clipHigh = {0.003f, 0, 0.003f};
  HistogramView view;
  view.resize(300, view.sizeHint().height());
  view.setHistogram(h);
  view.setFacts({"ISO 800", "1/250 s", QString::fromUtf8("ƒ/8"), "35 mm"});
  const QImage image = scopeShot(view, "histogram");
  const QRectF g = view.graphRect();
  const QColor left = scopePixel(image, {g.left() + g.width() * 0.25, g.bottom() - 10});
  const QColor right = scopePixel(image, {g.left() + g.width() * 0.75, g.bottom() - 10});
  EXPECT_GT(left.red(), left.green() + 60);  // red alone
  EXPECT_GT(right.red(), 200);               // the three screened toward white
  EXPECT_GT(right.green(), 200);
  EXPECT_GT(right.blue(), 200);
}

TEST(VectorscopeViewTest, CellOpacityLiftsSparseColours) {
  EXPECT_DOUBLE_EQ(VectorscopeView::cellOpacity(7, 7), 1);  // a single cell: min(1.08, 1)
  EXPECT_NEAR(VectorscopeView::cellOpacity(1, 100), 0.28, 0.005);
  EXPECT_EQ(VectorscopeView::cellOpacity(0, 100), 0);
  EXPECT_EQ(VectorscopeView::cellOpacity(std::nanf(""), 100), 0);
}

TEST(VectorscopeViewTest, DrawsCellsOnlyFromAWholeGrid) {
  constexpr int n = ZunCore::Histogram::vecN;
  VectorscopeView view;
  view.resize(240, VectorscopeView::kSide);
  const QImage empty = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
  // Pure red counts into the top row, column 31, outside the disc: drawn all the same.
  ZunCore::Histogram h;
  h.vector[size_t(0) * n + 31] = 50;
  // A cell in the middle of the disc, at 1 % of the fullest.
  h.vector[size_t(60) * n + 60] = 0.5f;
  view.setHistogram(h);
  const QImage image = scopeShot(view, "vectorscope");
  const QRectF scope = view.scopeRect();
  const qreal s = scope.width() / n;
  const QPointF red(scope.left() + 31.5 * s, 0.5 * s);
  const QPointF faint(scope.left() + 60.5 * s, 60.5 * s);
  EXPECT_LE(scopeDistance(scopePixel(image, red), ZV::inkStrong()), 3);
  const QColor disc = scopePixel(empty, faint);
  const QColor expected =
      QColor::fromRgbF(disc.redF() + (ZV::inkStrong().redF() - disc.redF()) * 0.28f,
                       disc.greenF() + (ZV::inkStrong().greenF() - disc.greenF()) * 0.28f,
                       disc.blueF() + (ZV::inkStrong().blueF() - disc.blueF()) * 0.28f);
  EXPECT_LE(scopeDistance(scopePixel(image, faint), expected), 4);

  for (size_t size : {size_t(0), size_t(95 * 96), size_t(97 * 96)}) {
    ZunCore::Histogram odd;
    odd.vector.assign(size, 50.0f);
    view.setHistogram(odd);
    EXPECT_EQ(view.grab().toImage().convertToFormat(QImage::Format_RGB32), empty) << size;
  }
}

}  // namespace
