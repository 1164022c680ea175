// The object-removal overlay: the brush's size on screen, which presses paint, the band and
// the circle it draws, and strokes painted on the develop screen at 1:1 and off the photo.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QTest>
#include <cmath>

#include "AppTestSupport.h"
#include "develop/DevelopTestSupport.h"
#include "theme/ZV.h"
#include "views/develop/DevelopView.h"
#include "views/develop/RetouchOverlay.h"

using namespace zuntest;

namespace {

bool retouchMouse(QWidget& w, QEvent::Type type, QPointF at,
                  Qt::MouseButton button = Qt::LeftButton) {
  const Qt::MouseButtons held =
      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  QMouseEvent e(type, at, w.mapToGlobal(at), button, held, Qt::NoModifier);
  QApplication::sendEvent(&w, &e);
  return e.isAccepted();
}

// An overlay over a 200 × 100 photo, without an engine.
struct EraseOverlayStage {
  DevelopDesk desk{false};
  DevelopModel& m = *desk.model;
  RetouchOverlay overlay{m};
  EraseOverlayStage() {
    const int margin = int(DevelopView::kOverlayMargin);
    overlay.resize(200 + 2 * margin, 100 + 2 * margin);
  }
};

// A develop screen with the overlay wired as the application wires it, over a rendered photo.
struct EraseScreen {
  DevelopDesk desk;
  DevelopView view{*desk.model};
  DevelopModel& m = *desk.model;
  explicit EraseScreen(QSize size = {600, 400}) {
    DevelopView::Overlays overlays;
    overlays.retouch = [this](QWidget* parent) { return new RetouchOverlay(m, parent); };
    view.setOverlays(std::move(overlays));
    view.resize(size);
    view.show();
  }
  RetouchOverlay* overlay() const { return qobject_cast<RetouchOverlay*>(view.overlay("retouch")); }
  // Presses at (u0, v0) of the shown picture, drags to (u1, v1), releases, and waits for the
  // model to make a spot or say why not.
  bool stroke(QPointF from, QPointF to) {
    RetouchOverlay* o = overlay();
    if (!o) return false;
    const size_t before = m.edit().retouch.size();
    m.setStatus({});
    if (!retouchMouse(*o, QEvent::MouseButtonPress, o->at(from.x(), from.y()))) return false;
    retouchMouse(*o, QEvent::MouseMove, o->at((from.x() + to.x()) / 2, (from.y() + to.y()) / 2));
    retouchMouse(*o, QEvent::MouseMove, o->at(to.x(), to.y()));
    retouchMouse(*o, QEvent::MouseButtonRelease, o->at(to.x(), to.y()));
    return waitUntil([&] { return m.edit().retouch.size() != before || !m.status().isEmpty(); });
  }
};

}  // namespace

TEST(RetouchOverlayTest, TheBrushFollowsTheWholePhotosScaleAndNeverShrinksUnderTwoPoints) {
  const struct {
    double radius;
    QSizeF shown, window;
    double points;
  } cases[] = {
      {0.008, {1000, 500}, {1, 1}, 8},
      {0.008, {1000, 500}, {0.25, 0.25}, 32},  // at 1:1 the photo is four times larger
      {0.01, {400, 800}, {1, 0.5}, 16},        // the longer side of the whole photo rules
      {0.008, {200, 100}, {1, 1}, 2},          // 1.6 points: the minimum
      {0.001, {1, 1}, {1, 1}, 2},
      {0.008, {1000, 500}, {0, -1}, 8},  // a window without a size counts as the whole photo
      {NAN, {1000, 500}, {1, 1}, 2},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(RetouchOverlay::brushRadius(c.radius, c.shown, c.window), c.points)
        << c.radius << " on " << c.shown.width() << " × " << c.shown.height();
  }
}

TEST(RetouchOverlayTest, APressOnThePhotoPaintsAndTheRestIsLeftToTheScreen) {
  EraseOverlayStage s;
  const int margin = int(DevelopView::kOverlayMargin);
  // The margin round the photo, another button, a photo too small to paint on: ignored.
  EXPECT_FALSE(retouchMouse(s.overlay, QEvent::MouseButtonPress, QPointF(margin - 4, 50)));
  EXPECT_FALSE(
      retouchMouse(s.overlay, QEvent::MouseButtonPress, s.overlay.at(0.5, 0.5), Qt::RightButton));
  EXPECT_FALSE(retouchMouse(s.overlay, QEvent::MouseMove, s.overlay.at(0.6, 0.5)));
  EXPECT_FALSE(retouchMouse(s.overlay, QEvent::MouseButtonRelease, s.overlay.at(0.6, 0.5)));
  EXPECT_TRUE(s.m.retouchStroke().empty());

  // Every move adds a point, as fractions of the photo, even off it.
  ASSERT_TRUE(retouchMouse(s.overlay, QEvent::MouseButtonPress, s.overlay.at(0.25, 0.5)));
  EXPECT_TRUE(retouchMouse(s.overlay, QEvent::MouseMove, s.overlay.at(0.25, 0.5)));
  EXPECT_TRUE(retouchMouse(s.overlay, QEvent::MouseMove, s.overlay.at(1.5, 0.5)));
  const std::vector<QPointF> stroke = s.m.retouchStroke();
  ASSERT_EQ(stroke.size(), 3u);
  EXPECT_NEAR(stroke[0].x(), 0.25, 1e-9);
  EXPECT_NEAR(stroke[0].y(), 0.5, 1e-9);
  EXPECT_NEAR(stroke[2].x(), 1.5, 1e-9);

  // Leaving takes the circle, not the band.
  ASSERT_TRUE(s.overlay.hover());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&s.overlay, &leave);
  EXPECT_FALSE(s.overlay.hover());
  EXPECT_EQ(s.m.retouchStroke().size(), 3u);

  // The release hands the stroke over; without a photo it is dropped.
  EXPECT_TRUE(retouchMouse(s.overlay, QEvent::MouseButtonRelease, s.overlay.at(1.5, 0.5)));
  EXPECT_TRUE(s.m.retouchStroke().empty());

  s.overlay.resize(2 * margin, 2 * margin + 100);  // no width left for the photo
  EXPECT_FALSE(retouchMouse(s.overlay, QEvent::MouseButtonPress, QPointF(margin, margin + 50)));
  EXPECT_TRUE(s.m.retouchStroke().empty());
}

TEST(RetouchOverlayTest, DrawsTheBandAtTheBrushWidthAndTheCircleUnderThePointer) {
  EraseOverlayStage s;
  s.m.setRetouchRadius(0.05);  // 10 points on a 200-point photo
  s.m.setRetouchStroke({{0.2, 0.5}, {0.6, 0.5}});
  const auto shot = [&] {
    QImage picture(s.overlay.size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::black);
    s.overlay.render(&picture);
    return picture;
  };
  QImage band = shot();
  zuntest::keepCapture(band, "retouch-overlay-band");
  const auto lit = [](QRgb c) { return qRed(c) + qGreen(c) + qBlue(c) > 60; };
  EXPECT_TRUE(lit(band.pixelColor(s.overlay.at(0.4, 0.5).toPoint()).rgb()));
  EXPECT_TRUE(lit(band.pixel(s.overlay.at(0.4, 0.5).toPoint() + QPoint(0, 8))));
  EXPECT_FALSE(lit(band.pixel(s.overlay.at(0.4, 0.5).toPoint() + QPoint(0, 13))));
  EXPECT_FALSE(lit(band.pixel(s.overlay.at(0.8, 0.5).toPoint())));

  // A single point is a disc of the brush's diameter; the circle rings the pointer.
  s.m.setRetouchStroke({{0.5, 0.5}});
  retouchMouse(s.overlay, QEvent::MouseMove, s.overlay.at(0.2, 0.3));
  ASSERT_TRUE(s.overlay.hover());
  QImage dot = shot();
  zuntest::keepCapture(dot, "retouch-overlay-dot");
  const QPoint c = s.overlay.at(0.5, 0.5).toPoint();
  EXPECT_TRUE(lit(dot.pixel(c)));
  EXPECT_TRUE(lit(dot.pixel(c + QPoint(8, 0))));
  EXPECT_FALSE(lit(dot.pixel(c + QPoint(13, 0))));
  const QPoint h = s.overlay.at(0.2, 0.3).toPoint();
  EXPECT_FALSE(lit(dot.pixel(h))) << "the circle is an outline";
  EXPECT_TRUE(lit(dot.pixel(h + QPoint(10, 0))) || lit(dot.pixel(h + QPoint(9, 0))));
}

TEST(RetouchOverlayTest, AtOneToOneTheSpotLandsWhereItWasPainted) {
  // Smaller than the photo at 1:1, so the screen shows a window of it.
  EraseScreen s({280, 200});
  ASSERT_TRUE(s.desk.open(s.desk.dng("uno-a-uno.dng", 1200, 800)));
  s.m.setZoomCenter(QPointF(0.3, 0.6));
  s.m.setZoom11(true);
  ASSERT_TRUE(s.desk.advance(5));
  const auto window = s.m.lastWindow();
  ASSERT_TRUE(window);
  ASSERT_LT(window->size.x, 0.9);

  s.m.setRetouchMode(true);
  ASSERT_TRUE(s.overlay());
  ASSERT_TRUE(s.stroke({0.2, 0.5}, {0.6, 0.5}));
  ASSERT_EQ(s.m.edit().retouch.size(), 1u);
  const auto& points = s.m.edit().retouch[0].points;
  ASSERT_GE(points.size(), 2u);
  const QPointF first = DevelopView::toPhoto({0.2, 0.5}, window);
  const QPointF last = DevelopView::toPhoto({0.6, 0.5}, window);
  // Within a pixel of the picture the overlay was laid over.
  EXPECT_NEAR(points.front()[0], first.x(), 0.01);
  EXPECT_NEAR(points.front()[1], first.y(), 0.01);
  EXPECT_NEAR(points.back()[0], last.x(), 0.01);
  EXPECT_NEAR(points.back()[1], last.y(), 0.01);
  ASSERT_TRUE(s.desk.settled());
}

TEST(RetouchOverlayTest, OffThePhotoOnlyItsPointsOnThePhotoCount) {
  EraseScreen s;
  ASSERT_TRUE(s.desk.open(s.desk.dng("fuera.dng", 192, 128)));
  s.m.setRetouchMode(true);
  ASSERT_TRUE(s.overlay());
  EXPECT_EQ(s.overlay()->geometry(),
            s.view.photoFrame()
                .adjusted(-DevelopView::kOverlayMargin, -DevelopView::kOverlayMargin,
                          DevelopView::kOverlayMargin, DevelopView::kOverlayMargin)
                .toAlignedRect());

  // The band while painting, over the photo, for a look.
  RetouchOverlay& o = *s.overlay();
  ASSERT_TRUE(retouchMouse(o, QEvent::MouseButtonPress, o.at(0.3, 0.4)));
  retouchMouse(o, QEvent::MouseMove, o.at(0.5, 0.55));
  retouchMouse(o, QEvent::MouseMove, o.at(0.6, 0.5));
  zuntest::keepCapture(s.view.grab(), "retouch-screen");
  ASSERT_EQ(s.m.retouchStroke().size(), 3u);
  s.m.setRetouchStroke({});  // released elsewhere: the view went

  // Dragged from the photo out past its right edge: the spot keeps the part on the photo.
  ASSERT_TRUE(s.stroke({0.9, 0.5}, {1.5, 0.5}));
  ASSERT_EQ(s.m.edit().retouch.size(), 1u);
  for (const auto& p : s.m.edit().retouch[0].points) EXPECT_LE(p[0], 1.0);

  // Straightened, the corner of the shown frame lies outside the camera image: no spot.
  ZunCore::Edit turned = s.m.edit();
  turned.rotation = 10;
  s.m.setEdit(turned);
  ASSERT_TRUE(s.desk.settled());
  ASSERT_TRUE(s.stroke({0.005, 0.005}, {0.01, 0.01}));
  EXPECT_EQ(s.m.status(), "Esa pincelada cae fuera de la foto");
  EXPECT_EQ(s.m.edit().retouch.size(), 1u);
  EXPECT_TRUE(s.m.retouchStroke().empty());

  // Crop mode takes the brush away.
  s.m.setCropMode(true);
  EXPECT_FALSE(s.overlay());
  s.m.setCropMode(false);
  s.m.setRetouchMode(false);
  EXPECT_FALSE(s.overlay());
  ASSERT_TRUE(s.desk.settled());
}
