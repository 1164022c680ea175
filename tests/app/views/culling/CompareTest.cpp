// Compare: the grid of panes, the current photo's frame, clicks that choose the current
// photo, the shared centre that pans every pane at 1:1, and the hint with fewer than two.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ThumbTestSupport.h"
#include "model/ThumbnailService.h"
#include "theme/ZV.h"
#include "views/culling/AFMapper.h"
#include "views/culling/ComparePane.h"
#include "views/culling/CompareView.h"
#include "views/culling/FitView.h"
#include "views/culling/ZoomView.h"

namespace fs = std::filesystem;
using thumbtest::near;

namespace {

struct Compare {
  zuntest::AppHome home;
  zuntest::TempDir dir;
  std::unique_ptr<AppModel> model;
  std::unique_ptr<CompareView> view;

  void photos(int count, int width = 600, int height = 400) {
    thumbtest::jpegSession(dir.path(), count, width, height);
  }
  void start() {
    AppModel::Hooks hooks;
    hooks.runAnalysis = [] {};
    hooks.prefetch = [] {};
    model = zuntest::startModel({QString::fromStdString(dir.path().string())}, std::move(hooks));
    ASSERT_TRUE(zuntest::settle(*model));
    view = std::make_unique<CompareView>(*model);
  }
  void show(QSize size) {
    thumbtest::showExposed(*view, size);
    zuntest::processEvents();
  }
  int at(int position) const { return model->visible()[size_t(position)]; }
  ComparePane* pane(int index) const {
    const auto it = view->panes().find(index);
    return it == view->panes().end() ? nullptr : it->second;
  }
  // Every pane shows a picture.
  bool loaded() {
    return zuntest::waitUntil([&] {
      for (const auto& [index, pane] : view->panes()) {
        if (pane->shownImage().isNull()) return false;
      }
      return true;
    });
  }
  // The pane's rectangle in the view's pixels.
  QRect rectOf(int index) const { return pane(index)->geometry(); }
};

void press(QWidget* w, QPointF at) {
  QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, at.toPoint());
}
void moveTo(QWidget* w, QPointF at) {
  QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(w, &move);
}
void release(QWidget* w, QPointF at) {
  QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, at.toPoint());
}

}  // namespace

TEST(CompareView, PaneRectanglesForTwoToFourPhotos) {
  const QSizeF area(1000, 600);
  using Rects = std::vector<QRectF>;
  EXPECT_EQ(CompareView::paneRects(0, area), Rects{});
  EXPECT_EQ(CompareView::paneRects(1, area), (Rects{{1, 1, 998, 598}}));
  EXPECT_EQ(CompareView::paneRects(2, area), (Rects{{1, 1, 498, 598}, {501, 1, 498, 598}}));
  EXPECT_EQ(CompareView::paneRects(3, area),
            (Rects{{1, 1, 498, 298}, {501, 1, 498, 298}, {1, 301, 498, 298}}));
  EXPECT_EQ(CompareView::paneRects(4, area).back(), QRectF(501, 301, 498, 298));
}

TEST(ComparePane, PhotoAt11IsPlacedByTheSharedCentre) {
  // A 6000 × 4000 photo at k = 2 is 3000 × 2000 points; in a 500 × 400 pane the centre
  // (0.5, 0.5) puts its middle in the pane's middle, (0, 0) its top left corner.
  EXPECT_EQ(ComparePane::zoomedRect({500, 400}, {6000, 4000}, 2, {0.5, 0.5}),
            QRectF(-1250, -800, 3000, 2000));
  EXPECT_EQ(ComparePane::zoomedRect({500, 400}, {6000, 4000}, 2, {0, 0}),
            QRectF(250, 200, 3000, 2000));
  EXPECT_EQ(ComparePane::zoomedRect({500, 400}, {6000, 4000}, 2, {1, 1}),
            QRectF(-2750, -1800, 3000, 2000));
}

TEST(CompareView, ThreePhotosTheCurrentFramedAClickMovesTheFrame) {
  Compare c;
  c.photos(3);
  c.start();
  c.model->setSelection({c.at(0), c.at(1), c.at(2)});
  c.model->setCurrent(c.at(0));
  c.model->enterCompare();
  ASSERT_EQ(c.model->mode(), AppModel::Mode::compare);
  c.show({1000, 600});
  ASSERT_EQ(c.view->panes().size(), 3u);
  EXPECT_FALSE(c.view->hintShown());
  EXPECT_EQ(c.rectOf(c.at(0)), QRect(1, 1, 498, 298));
  EXPECT_EQ(c.rectOf(c.at(1)), QRect(501, 1, 498, 298));
  EXPECT_EQ(c.rectOf(c.at(2)), QRect(1, 301, 498, 298));
  ASSERT_TRUE(c.loaded());
  QImage shot = thumbtest::shot(*c.view, "compare-three");
  // The current photo's pane has a 2-point accent frame, the others a 1-point line.
  EXPECT_TRUE(near(shot.pixelColor(1, 150), ZV::accent(), 2));
  EXPECT_TRUE(near(shot.pixelColor(2, 150), ZV::accent(), 2));
  EXPECT_TRUE(near(shot.pixelColor(501, 150), ZV::line(), 2));
  EXPECT_FALSE(near(shot.pixelColor(502, 150), ZV::line(), 2));
  // Between the panes and in the empty fourth cell: the background.
  EXPECT_TRUE(near(shot.pixelColor(500, 150), ZV::canvasIron(), 1));
  EXPECT_TRUE(near(shot.pixelColor(750, 450), ZV::canvasIron(), 1));
  // The name chip in the top left corner of each pane.
  EXPECT_EQ(c.pane(c.at(1))->chipRect().topLeft(), QPoint(6, 6));

  // A click on another pane (through its fitted photo) makes its photo current.
  QWidget* target = c.pane(c.at(1))->fitView();
  QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, {250, 150});
  EXPECT_EQ(c.model->current(), c.at(1));
  zuntest::processEvents();
  EXPECT_TRUE(c.pane(c.at(1))->isCurrent());
  EXPECT_FALSE(c.pane(c.at(0))->isCurrent());
  shot = thumbtest::shot(*c.view, "compare-three-second");
  EXPECT_TRUE(near(shot.pixelColor(501, 150), ZV::accent(), 2));
  EXPECT_TRUE(near(shot.pixelColor(1, 150), ZV::line(), 2));
}

TEST(CompareView, At11TheDraggedCentrePansEveryPane) {
  Compare c;
  c.photos(2);
  c.start();
  c.model->setSelection({c.at(0), c.at(1)});
  c.model->setCurrent(c.at(0));
  c.model->enterCompare();
  // No AF data: the middle.
  EXPECT_EQ(c.model->compareCenter(), QPointF(0.5, 0.5));
  c.show({1200, 600});
  c.model->setZoom11(true);
  ASSERT_TRUE(c.loaded());
  ASSERT_TRUE(zuntest::waitUntil([&] {
    return !c.pane(c.at(0))->fullImage().isNull() && !c.pane(c.at(1))->fullImage().isNull();
  }));
  EXPECT_FALSE(c.pane(c.at(0))->fitView()->isVisible());
  thumbtest::shot(*c.view, "compare-11-middle");

  // Half the photo's width in points to the right: from 0.5 to 0; further stays at 0.
  const double pw = 600 / ZoomView::mainScreenScale();
  ComparePane* first = c.pane(c.at(0));
  press(first, {100, 300});
  moveTo(first, {105, 300});  // under 10 points: not yet a drag
  EXPECT_EQ(c.model->compareCenter(), QPointF(0.5, 0.5));
  moveTo(first, {100 + pw / 2, 300});
  EXPECT_DOUBLE_EQ(c.model->compareCenter().x(), 0);
  EXPECT_DOUBLE_EQ(c.model->compareCenter().y(), 0.5);
  moveTo(first, {100 + pw, 300});
  EXPECT_DOUBLE_EQ(c.model->compareCenter().x(), 0);
  release(first, {100 + pw, 300});
  // A drag is not a click: the current photo stays.
  EXPECT_EQ(c.model->current(), c.at(0));

  // Every pane shows its photo's left edge in the middle: background left of it, the photo's
  // top left quadrant (red) right of it, just above the middle.
  const QImage shot = thumbtest::shot(*c.view, "compare-11-left-edge");
  const QRect second = c.rectOf(c.at(1));
  const QPoint mid = second.center();
  EXPECT_TRUE(near(shot.pixelColor(mid.x() - 3, mid.y() - 20), ZV::canvasIron(), 1));
  EXPECT_TRUE(near(shot.pixelColor(mid.x() + 3, mid.y() - 20), Qt::red, 20));

  // A click without a drag makes the other photo current.
  QTest::mouseClick(c.pane(c.at(1)), Qt::LeftButton, Qt::NoModifier, {100, 100});
  EXPECT_EQ(c.model->current(), c.at(1));
}

TEST(CompareView, FewerThanTwoPhotosShowTheHint) {
  Compare c;
  c.photos(1);
  c.start();
  c.model->setMode(AppModel::Mode::compare);
  c.show({800, 500});
  // One photo: it fills the area, with the hint over its middle.
  ASSERT_EQ(c.view->panes().size(), 1u);
  EXPECT_EQ(c.rectOf(c.at(0)), QRect(1, 1, 798, 498));
  EXPECT_TRUE(c.view->hintShown());
  EXPECT_EQ(CompareView::hintText(),
            QString::fromUtf8("Seleccioná 2 a 4 fotos (Ctrl-clic) y apretá C"));
  ASSERT_TRUE(c.loaded());
  thumbtest::shot(*c.view, "compare-one");

  // No photo at all: only the hint.
  c.model->setCurrent(std::nullopt);
  zuntest::processEvents();
  EXPECT_TRUE(c.view->panes().empty());
  EXPECT_TRUE(c.view->hintShown());
  thumbtest::shot(*c.view, "compare-none");

  // Leaving compare drops the panes.
  c.model->setCurrent(c.at(0));
  zuntest::processEvents();
  EXPECT_EQ(c.view->panes().size(), 1u);
  c.view->hide();
  EXPECT_TRUE(c.view->panes().empty());
}

TEST(CompareView, ARealCameraFileStartsOnItsFocusPoint) {
  ZUN_REQUIRE_FIXTURES();
  Compare c;
  for (const char* name : {"A.CR2", "B.CR2"}) {
    std::error_code error;
    fs::create_hard_link(zuntest::fixture("raw/canon-eos-30d_IMG_5952.CR2"), c.dir / name, error);
    if (error) fs::copy_file(zuntest::fixture("raw/canon-eos-30d_IMG_5952.CR2"), c.dir / name);
  }
  c.start();
  c.model->setCurrent(c.at(0));
  c.model->enterCompare();
  ASSERT_EQ(c.model->mode(), AppModel::Mode::compare);
  // The model's own focus point: the AF point in focus, as a fraction of the upright photo.
  const ZunCore::RawMeta& meta = c.model->currentImage()->meta;
  const QSizeF size = AFMapper::orientedSize(meta);
  const QPointF focus = AFMapper::focusCenter(meta, size.width(), size.height());
  EXPECT_NEAR(c.model->compareCenter().x(), focus.x() / size.width(), 1e-12);
  EXPECT_NEAR(c.model->compareCenter().y(), focus.y() / size.height(), 1e-12);
  c.show({1200, 600});
  ASSERT_TRUE(c.loaded());
  thumbtest::shot(*c.view, "compare-cr2-fitted");
  c.model->setZoom11(true);
  ASSERT_TRUE(zuntest::waitUntil([&] {
    for (const auto& [index, pane] : c.view->panes()) {
      if (pane->fullImage().isNull()) return false;
    }
    return true;
  }));
  thumbtest::shot(*c.view, "compare-cr2-11");
}
