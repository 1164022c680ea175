// The upright overlay: drawing guides with the pointer, moving their ends, and what it makes
// of guides a damaged settings file holds.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <cmath>
#include <limits>

#include "develop/DevelopTestSupport.h"
#include "views/develop/DevelopView.h"
#include "views/develop/UprightOverlay.h"

using namespace zuntest;

namespace {

// Drives an UprightOverlay with synthetic pointer events and reads the outcome back from the
// develop model. GuideStage joins the two: setLines() puts guides into the edit directly, past any
// check the overlay makes, while uprightDrag() goes through the widget as a pointer would. Guides
// are four fractions of the photo, x and y of one end and then of the other, and overlay.at()
// turns such fractions into widget points. What a press returns tells whether the overlay took it
// or left it for whatever lies beneath.
bool uprightMouse(QWidget& w, QEvent::Type type, QPointF at) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, at, w.mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
  QApplication::sendEvent(&w, &e);
  return e.isAccepted();
}

// A refused press ends the drag there, so false means that no move or release was sent.
bool uprightDrag(QWidget& w, QPointF from, QPointF to) {
  if (!uprightMouse(w, QEvent::MouseButtonPress, from)) return false;
  uprightMouse(w, QEvent::MouseMove, to);
  uprightMouse(w, QEvent::MouseButtonRelease, to);
  return true;
}

// An overlay over a 200 × 100 photo, without an engine.
struct GuideStage {
  DevelopDesk desk{false};
  DevelopModel& m = *desk.model;
  UprightOverlay overlay{m};
  GuideStage() {
    const int margin = int(DevelopView::kOverlayMargin);
    overlay.resize(200 + 2 * margin, 100 + 2 * margin);
  }
  // Works on a copy of the whole edit and sets it back, so the other settings stay as they were.
  void setLines(std::vector<std::vector<double>> lines) {
    ZunCore::Edit e = m.edit();
    e.uprightLines = std::move(lines);
    m.setEdit(e);
  }
};

}  // namespace

TEST(UprightOverlayTest, GuidesAreReadOnlyAsFourFiniteNumbersAndNamedByTheirSpan) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(UprightOverlay::guide({0.1, 0.2, 0.3, 0.4}));
  EXPECT_FALSE(UprightOverlay::guide({0.1, 0.2, 0.3}));
  EXPECT_FALSE(UprightOverlay::guide({0.1, 0.2, 0.3, 0.4, 0.5}));
  EXPECT_FALSE(UprightOverlay::guide({0.1, nan, 0.3, 0.4}));
  EXPECT_FALSE(UprightOverlay::guide({0.1, 0.2, INFINITY, 0.4}));
  // The longer span decides: 0.05 across against 0.8 down gives V. On the diagonal both spans are
  // 0.4, and the tie goes to H.
  EXPECT_EQ(UprightOverlay::kind({0.2, 0.1, 0.25, 0.9}), "V");
  EXPECT_EQ(UprightOverlay::kind({0.1, 0.5, 0.9, 0.55}), "H");
  EXPECT_EQ(UprightOverlay::kind({0.1, 0.1, 0.5, 0.5}), "H") << "a diagonal is horizontal";
}

TEST(UprightOverlayTest, ADragDrawsAGuideAndTheFifthIsIgnored) {
  GuideStage s;
  const QPointF a = s.overlay.at(0.1, 0.2), b = s.overlay.at(0.15, 0.9);
  ASSERT_TRUE(uprightDrag(s.overlay, a, b));
  ASSERT_EQ(s.m.edit().uprightLines.size(), 1u);
  const auto& line = s.m.edit().uprightLines[0];
  EXPECT_NEAR(line[0], 0.1, 1e-9);
  EXPECT_NEAR(line[3], 0.9, 1e-9);

  // Under 3 points draws nothing.
  uprightDrag(s.overlay, s.overlay.at(0.5, 0.5), s.overlay.at(0.5, 0.5) + QPointF(2, 0));
  EXPECT_EQ(s.m.edit().uprightLines.size(), 1u);

  s.setLines(
      {{0.1, 0.1, 0.1, 0.9}, {0.9, 0.1, 0.9, 0.9}, {0.1, 0.1, 0.9, 0.1}, {0.1, 0.9, 0.9, 0.9}});
  // Starts well away from the ends of all four guides, so it can't count as moving one. The press
  // is still accepted; only the guide is not added.
  ASSERT_TRUE(uprightDrag(s.overlay, s.overlay.at(0.4, 0.3), s.overlay.at(0.6, 0.7)));
  EXPECT_EQ(s.m.edit().uprightLines.size(), 4u);
}

TEST(UprightOverlayTest, AnEndMovesByTheDragAndAGoneGuideTakesNothing) {
  GuideStage s;
  s.setLines({{0.2, 0.1, 0.25, 0.9}});
  const QPointF end = s.overlay.at(0.25, 0.9);
  ASSERT_TRUE(uprightMouse(s.overlay, QEvent::MouseButtonPress, end));
  // On a 200 × 100 photo, 20 points right is 0.1 and 10 points up is 0.1, so the end goes from
  // (0.25, 0.9) to (0.35, 0.8).
  uprightMouse(s.overlay, QEvent::MouseMove, end + QPointF(20, -10));
  const auto& line = s.m.edit().uprightLines.at(0);
  EXPECT_NEAR(line[2], 0.35, 1e-9);
  EXPECT_NEAR(line[3], 0.8, 1e-9);
  EXPECT_NEAR(line[0], 0.2, 1e-12) << "the other end stays";
  ASSERT_EQ(s.m.edit().uprightLines.size(), 1u) << "a drag on an end draws no guide";

  // The guides cleared under the drag: its next moves write nothing.
  s.m.clearUpright();
  uprightMouse(s.overlay, QEvent::MouseMove, end + QPointF(40, 0));
  uprightMouse(s.overlay, QEvent::MouseButtonRelease, end + QPointF(40, 0));
  EXPECT_TRUE(s.m.edit().uprightLines.empty());
}

TEST(UprightOverlayTest, ADamagedGuideIsSkippedAndOutsideThePhotoIsLeftToTheScreen) {
  GuideStage s;
  // The first guide has only two numbers, so reading a second end from it would run past its
  // vector.
  s.setLines({{0.5, 0.5}, {0.2, 0.1, 0.25, 0.9}});
  QImage picture(s.overlay.size(), QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::black);
  s.overlay.render(&picture);  // reads no guide past its end
  // A press on the short guide's "end" draws a guide rather than moving anything.
  ASSERT_TRUE(uprightDrag(s.overlay, s.overlay.at(0.5, 0.5), s.overlay.at(0.7, 0.5)));
  // The damaged guide is skipped but not removed: it keeps its place and its two numbers, and the
  // new one makes three.
  EXPECT_EQ(s.m.edit().uprightLines.size(), 3u);
  EXPECT_EQ(s.m.edit().uprightLines[0].size(), 2u);

  EXPECT_FALSE(uprightMouse(s.overlay, QEvent::MouseButtonPress, QPointF(2, 2)));

  const int margin = int(DevelopView::kOverlayMargin);
  s.overlay.resize(2 * margin + 100, 2 * margin);  // no height left for the photo
  // With a height of zero no vertical fraction can be worked out, so the press has to be refused.
  EXPECT_FALSE(uprightDrag(s.overlay, QPointF(margin + 10, margin), QPointF(margin + 60, margin)));
  EXPECT_EQ(s.m.edit().uprightLines.size(), 3u);
}
