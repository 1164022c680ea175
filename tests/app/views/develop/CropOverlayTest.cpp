// The crop overlay: its move and resize rules, drags on its handles as the pointer makes
// them, and the presses it leaves to the develop screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include "develop/DevelopTestSupport.h"
#include "views/develop/CropOverlay.h"
#include "views/develop/DevelopView.h"

using namespace zuntest;
using Box = CropOverlay::Box;

namespace {

// Sends one left-button event; true when the widget took it.
bool cropMouse(QWidget& w, QEvent::Type type, QPointF at) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, at, w.mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
  QApplication::sendEvent(&w, &e);
  return e.isAccepted();
}

bool cropDrag(QWidget& w, QPointF from, QPointF to) {
  if (!cropMouse(w, QEvent::MouseButtonPress, from)) return false;
  cropMouse(w, QEvent::MouseMove, (from + to) / 2);
  cropMouse(w, QEvent::MouseMove, to);
  cropMouse(w, QEvent::MouseButtonRelease, to);
  return true;
}

void setCropBox(DevelopModel& m, Box b) {
  ZunCore::Edit e = m.edit();
  e.cropX = b.x;
  e.cropY = b.y;
  e.cropW = b.w;
  e.cropH = b.h;
  m.setEdit(e);
}

// An overlay over a 300 × 200 photo: its handles, in points, are easy to aim at.
struct CropStage {
  DevelopDesk desk;
  DevelopModel& m = *desk.model;
  CropOverlay overlay{m};
  explicit CropStage(bool withPhoto) : desk(withPhoto) {
    if (withPhoto) {
      EXPECT_TRUE(desk.open(desk.dng("IMG_0001.DNG", 192, 128)));
    }
    const int margin = int(DevelopView::kOverlayMargin);
    overlay.resize(300 + 2 * margin, 200 + 2 * margin);
  }
  QPointF point(double u, double v) const {
    const QRectF p = overlay.photoRect();
    return QPointF(p.left() + u * p.width(), p.top() + v * p.height());
  }
};

}  // namespace

TEST(CropOverlayTest, ResizeRulesKeepTheFrameTheMinimumAndTheLock) {
  const struct {
    const char* what;
    Box start;
    double fx, fy, dx, dy, aspect, frame;
    Box box;
    double aspectAfter;
  } cases[] = {
      // The lock turns portrait: 0.5 × 0.9 is nearer 2:3; the height it needs is more than
      // the frame, so the full height and the width of 2:3.
      {"esquina con 3:2", {0, 0, 1, 1}, 1, 1, -0.5, -0.1, 1.5, 1.5, {0, 0, 4.0 / 9, 1}, 2.0 / 3},
      {"esquina pasada", {0.2, 0.2, 0.5, 0.5}, 0, 0, 0.8, 0.8, 0, 1.5, {0.65, 0.65, 0.05, 0.05}, 0},
      // A side handle of a crop centred at 0.2: at most 0.4 high, the width shortened to match.
      {"lado a 0,2", {0.4, 0.1, 0.2, 0.2}, 1, 0.5, 0.3, 0, 1.5, 1.5, {0.4, 0, 0.4, 0.4}, 1.5},
      {"lado libre", {0.2, 0.2, 0.5, 0.5}, 0.5, 1, 0.1, 0.1, 0, 1.5, {0.2, 0.2, 0.5, 0.6}, 0},
      {"sin foto", {0, 0, 1, 1}, 1, 1, -0.5, -0.1, 1.5, 0, {0, 0, 0.5, 0.9}, 1.5},
  };
  for (const auto& c : cases) {
    const auto r = CropOverlay::resized(c.start, c.fx, c.fy, c.dx, c.dy, c.aspect, c.frame);
    EXPECT_NEAR(r.box.x, c.box.x, 1e-9) << c.what;
    EXPECT_NEAR(r.box.y, c.box.y, 1e-9) << c.what;
    EXPECT_NEAR(r.box.w, c.box.w, 1e-9) << c.what;
    EXPECT_NEAR(r.box.h, c.box.h, 1e-9) << c.what;
    EXPECT_NEAR(r.aspect, c.aspectAfter, 1e-9) << c.what;
  }
  const Box past = CropOverlay::moved({0.5, 0.5, 0.4, 0.3}, 0.5, -0.9);
  EXPECT_NEAR(past.x, 0.6, 1e-12);
  EXPECT_EQ(past.y, 0);
}

TEST(CropOverlayTest, DraggingTheCornerAtALockedRatioTurnsItPortrait) {
  CropStage s(true);
  s.m.setCropAspect(1.5);
  ASSERT_EQ(s.m.edit().cropW, 1);
  ASSERT_TRUE(cropDrag(s.overlay, s.point(1, 1), s.point(0.5, 0.9)));
  EXPECT_NEAR(s.m.cropAspect(), 2.0 / 3, 1e-9);
  EXPECT_NEAR(s.m.edit().cropW, 4.0 / 9, 1e-9);
  EXPECT_NEAR(s.m.edit().cropH, 1, 1e-9);
  EXPECT_EQ(s.m.edit().cropX, 0);
}

TEST(CropOverlayTest, AHandleDraggedPastTheOppositeCornerLeavesTheSmallestCrop) {
  CropStage s(false);
  setCropBox(s.m, {0.2, 0.2, 0.5, 0.5});
  ASSERT_TRUE(cropDrag(s.overlay, s.point(0.2, 0.2), s.point(1, 1)));
  const ZunCore::Edit& e = s.m.edit();
  EXPECT_NEAR(e.cropW, 0.05, 1e-9);
  EXPECT_NEAR(e.cropH, 0.05, 1e-9);
  EXPECT_NEAR(e.cropX + e.cropW, 0.7, 1e-9) << "the right edge stayed";
  EXPECT_NEAR(e.cropY + e.cropH, 0.7, 1e-9) << "the bottom edge stayed";
}

TEST(CropOverlayTest, ASideHandleOfACropNearTheTopGrowsAtMostTwiceItsCentre) {
  CropStage s(true);
  setCropBox(s.m, {0.4, 0.1, 0.2, 0.2});
  s.m.lockCropAspect(1.5);
  ASSERT_TRUE(cropDrag(s.overlay, s.point(0.6, 0.2), s.point(0.95, 0.2)));
  EXPECT_LE(s.m.edit().cropH, 0.4 + 1e-9);
  EXPECT_NEAR(s.m.edit().cropW, 0.4, 1e-9);
  EXPECT_NEAR(s.m.edit().cropY, 0, 1e-9);
}

TEST(CropOverlayTest, InsideMovesWithinTheFrameAndOutsideIsLeftToTheScreen) {
  CropStage s(false);
  setCropBox(s.m, {0.2, 0.2, 0.4, 0.4});
  ASSERT_TRUE(cropDrag(s.overlay, s.point(0.4, 0.4), s.point(0.95, 0.1)));
  EXPECT_NEAR(s.m.edit().cropX, 0.6, 1e-9);
  EXPECT_EQ(s.m.edit().cropY, 0);
  EXPECT_NEAR(s.m.edit().cropW, 0.4, 1e-12);

  const ZunCore::Edit before = s.m.edit();
  EXPECT_FALSE(cropMouse(s.overlay, QEvent::MouseButtonPress, s.point(0.1, 0.9)));
  EXPECT_EQ(s.m.edit(), before);
}

TEST(CropOverlayTest, APhotoUnderAPointTakesNoDrag) {
  CropStage s(false);
  const int margin = int(DevelopView::kOverlayMargin);
  s.overlay.resize(2 * margin, 2 * margin + 100);  // no width left for the photo
  const ZunCore::Edit before = s.m.edit();
  EXPECT_FALSE(cropDrag(s.overlay, s.point(1, 1), s.point(1, 0.5)));
  EXPECT_EQ(s.m.edit(), before);
}
