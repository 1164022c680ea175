// The develop mirror of the second screen: its pan clamped to the photo, its clicks in and out
// of 1:1, and the full-size render it asks for only while it is on screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <cmath>

#include "develop/DevelopTestSupport.h"
#include "views/develop/MetalCanvas.h"
#include "views/second/SecondScreenDevelop.h"
#include "views/second/SecondScreenView.h"
#include "views/second/SecondWindow.h"

namespace {

// A drag as a pointer makes it: press, moves with the button held, release.
void dragBy(QWidget* w, QPointF from, QPointF by) {
  QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, from.toPoint());
  for (int k = 1; k <= 4; ++k) {
    const QPointF at = from + by * (k / 4.0);
    QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(w, &move);
  }
  QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, (from + by).toPoint());
}

}  // namespace

TEST(SecondScreenDevelop, ADragMovesTheCentreByScreenPixelsWithinThePhoto) {
  struct Case {
    QPointF start, translation;
    double scale;
    QPointF centre;
  };
  const std::pair<int64_t, int64_t> full{1000, 500};
  for (const Case& c :
       {Case{{0.5, 0.5}, {10, 0}, 2, {0.48, 0.5}}, Case{{0.5, 0.5}, {0, -25}, 1, {0.5, 0.55}},
        Case{{0.5, 0.5}, {-1000, 0}, 2, {1, 0.5}}, Case{{0.5, 0.5}, {0, 400}, 2, {0.5, 0}},
        Case{{0.1, 0.9}, {300, -300}, 2, {0, 1}}}) {
    const QPointF got = SecondScreenDevelop::dragged(c.start, c.translation, c.scale, full);
    EXPECT_NEAR(got.x(), c.centre.x(), 1e-12) << c.translation.x() << " " << c.translation.y();
    EXPECT_NEAR(got.y(), c.centre.y(), 1e-12) << c.translation.x() << " " << c.translation.y();
  }
  // A photo of no size moves nothing off the edges either.
  const QPointF none = SecondScreenDevelop::dragged({0.5, 0.5}, {1, 1}, 2, {0, 0});
  EXPECT_TRUE(none.x() >= 0 && none.x() <= 1 && none.y() >= 0 && none.y() <= 1);
}

TEST(SecondScreenDevelop, TapsAndDragsOnTheMirrorOfARenderedPhoto) {
  zuntest::DevelopDesk desk;
  ASSERT_TRUE(desk.open(desk.dng("espejo.dng", 192, 128)));
  DevelopModel& dev = *desk.model;
  ASSERT_TRUE(dev.texture());
  ASSERT_TRUE(dev.fullPixelSize());
  const auto [fw, fh] = *dev.fullPixelSize();

  SecondScreenDevelop mirror(dev);
  mirror.resize(800, 400);  // the 3:2 picture: 600 × 400 from x = 100
  mirror.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&mirror));
  EXPECT_TRUE(dev.secondScreenActive());
  EXPECT_TRUE(mirror.canvas()->isVisible());
  EXPECT_TRUE(dev.canvases().contains(mirror.canvas()));
  const double s = mirror.devicePixelRatioF();

  // Fitted, a drag does nothing.
  dragBy(&mirror, {400, 200}, {60, 30});
  EXPECT_FALSE(dev.zoom2());
  EXPECT_EQ(dev.center2(), QPointF(0.5, 0.5));
  // A click beside the picture does nothing at all.
  QTest::mouseClick(&mirror, Qt::LeftButton, Qt::NoModifier, {40, 200});
  EXPECT_FALSE(dev.zoom2());
  EXPECT_EQ(dev.center2(), QPointF(0.5, 0.5));
  // A click on it opens 1:1 there.
  QTest::mouseClick(&mirror, Qt::LeftButton, Qt::NoModifier, {250, 100});
  EXPECT_TRUE(dev.zoom2());
  EXPECT_NEAR(dev.center2().x(), 0.25, 1e-9);
  EXPECT_NEAR(dev.center2().y(), 0.25, 1e-9);

  // At 1:1 a drag follows the pointer, one screen pixel per photo pixel…
  dragBy(&mirror, {400, 200}, {-10, 0});
  EXPECT_NEAR(dev.center2().x(), 0.25 + 10 * s / double(fw), 1e-9);
  EXPECT_NEAR(dev.center2().y(), 0.25, 1e-9);
  // …and stops at the photo's edges.
  dragBy(&mirror, {400, 200}, {300, 300});
  EXPECT_EQ(dev.center2(), QPointF(0, 0));
  dragBy(&mirror, {400, 200}, {-700, -380});
  EXPECT_EQ(dev.center2(), QPointF(1, 1));
  EXPECT_GT(double(fh), 0);
  // A click goes back to fitted.
  QTest::mouseClick(&mirror, Qt::LeftButton, Qt::NoModifier, {400, 200});
  EXPECT_FALSE(dev.zoom2());

  mirror.hide();
  EXPECT_FALSE(dev.secondScreenActive());
}

TEST(SecondScreenDevelop, InDevelopTheSecondScreenMirrorsTheDevelopModel) {
  zuntest::AppHome home;
  auto model = zuntest::startModel();
  model->setMode(AppModel::Mode::develop);
  model->toggleSecondScreen();
  auto* second = qobject_cast<SecondWindow*>(model->secondWindow());
  ASSERT_TRUE(second);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(second));
  zuntest::processEvents();
  EXPECT_TRUE(second->view()->developMirror()->isVisible());
  EXPECT_TRUE(model->develop().secondScreenActive());
  // Back in culling the mirror goes, and with it the need for full-size renders.
  model->setMode(AppModel::Mode::grid);
  zuntest::processEvents();
  EXPECT_FALSE(second->view()->developMirror()->isVisible());
  EXPECT_FALSE(model->develop().secondScreenActive());
  model->setMode(AppModel::Mode::develop);
  zuntest::processEvents();
  EXPECT_TRUE(model->develop().secondScreenActive());
  // Closing the window ends it too, by the toggle or by the window's close button.
  model->toggleSecondScreen();
  EXPECT_FALSE(model->develop().secondScreenActive());
  model->toggleSecondScreen();
  ASSERT_TRUE(model->secondWindow());
  zuntest::processEvents();
  EXPECT_TRUE(model->develop().secondScreenActive());
  model->secondWindow()->close();
  EXPECT_FALSE(model->develop().secondScreenActive());
  EXPECT_FALSE(model->secondScreenOn());
}
