// The tone-curve editor: what a drag grabs, adds and moves, where a new point lands in the
// list, what a double click removes, the reset button, damaged stored points, and the editor
// bound to the develop model.
#include <gtest/gtest.h>

#include <QDir>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <cmath>
#include <limits>

#include "AppTestSupport.h"
#include "develop/DevelopTestSupport.h"
#include "model/AppModel.h"
#include "theme/ZV.h"
#include "views/develop/CurveEditor.h"
#include "views/develop/DevelopPanel.h"
#include "views/kit/ZVSection.h"

using Curve = CurveEditor::Curve;

namespace {

// A NaN coordinate that slipped into a written curve would also fail EXPECT_NEAR, since no
// comparison with NaN holds.
constexpr double kCurveNaN = std::numeric_limits<double>::quiet_NaN();

// An editor 200 × 160 points over a curve of its own, counting the writes.
struct CurveBench {
  // Declared before the editor because members are built in this order and the editor's callbacks
  // read and write it. The callbacks hold this, so a bench has to stay where it was built.
  Curve curve;
  int writes = 0;
  CurveEditor editor{[this] { return curve; },
                     [this](const Curve& c) {
                       curve = c;
                       ++writes;
                     }};
  explicit CurveBench(Curve start) : curve(std::move(start)) { editor.resize(200, 160); }
};

// The size checks come first so the indexing below stays in range. A failed ASSERT leaves this
// helper but not the calling test, which goes on to its next check.
void expectCurve(const Curve& got, const Curve& want, const char* name) {
  ASSERT_EQ(got.size(), want.size()) << name;
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].size(), want[i].size()) << name << " point " << i;
    for (size_t j = 0; j < got[i].size(); ++j) {
      EXPECT_NEAR(got[i][j], want[i][j], 1e-9) << name << " point " << i;
    }
  }
}

}  // namespace

TEST(CurveEditorTest, DragGrabsAddsAndMovesPoints) {
  // On the 200 × 160 field a point [x, y] sits at (200·x, 160·(1 − y)).
  struct Case {
    const char* name;
    Curve start;
    // Both are in widget points. Equal values mean a press without movement; different ones add a
    // second call to the drag.
    QPointF from, to;
    Curve want;
    // Writes made by the first call alone: 1 when an existing point is grabbed, 3 when a point is
    // added. The further call, if the case has one, adds 1 in the check below.
    int writes;
    // Index of the held point in the curve as written, after damaged points are dropped. In the
    // last case [0.5, 0.5] is fourth in the stored list but is held as 1.
    size_t dragging;
  };
  // Two limits show in the numbers. An interior point keeps 0.01 from its neighbours: a drag to x
  // 250 asks for 250 / 200 = 1.25 and gets 0.99. Levels stay within 0 to 1: y 300 asks for 1 − 300
  // / 160, below zero, and gets 0. End points keep their side: the first goes to x 0 even when it
  // was stored at 0.5.
  const Case cases[] = {
      {"far from every point: one point added and held",
       {{0, 0}, {1, 1}},
       {100, 40},
       {100, 40},
       {{0, 0}, {0.5, 0.75}, {1, 1}},
       3,
       1},
      {"a new point sorts between its neighbours",
       {{0, 0}, {0.3, 0.2}, {1, 1}},
       {100, 80},
       {100, 80},
       {{0, 0}, {0.3, 0.2}, {0.5, 0.5}, {1, 1}},
       3,
       2},
      {"a new point of an existing x lands after it, then keeps 0.01 away",
       {{0, 0}, {0.5, 0.5}, {1, 1}},
       {100, 160},
       {100, 160},
       {{0, 0}, {0.5, 0.5}, {0.51, 0}, {1, 1}},
       3,
       2},
      {"the nearer of two points is grabbed",
       {{0, 0}, {0.5, 0.5}, {0.55, 0.5}, {1, 1}},
       {106, 80},
       {106, 80},
       {{0, 0}, {0.5, 0.5}, {0.53, 0.5}, {1, 1}},
       1,
       2},
      {"of two equally near points the earlier",
       {{0, 0}, {0.5, 0.5}, {0.55, 0.5}, {1, 1}},
       {105, 80},
       {105, 80},
       {{0, 0}, {0.525, 0.5}, {0.55, 0.5}, {1, 1}},
       1,
       1},
      {"an interior point stops short of its right neighbour",
       {{0, 0}, {0.5, 0.5}, {1, 1}},
       {100, 80},
       {250, 80},
       {{0, 0}, {0.99, 0.5}, {1, 1}},
       1,
       1},
      {"and of its left neighbour",
       {{0, 0}, {0.5, 0.5}, {1, 1}},
       {100, 80},
       {-50, 300},
       {{0, 0}, {0.01, 0}, {1, 1}},
       1,
       1},
      {"the first point only moves up and down",
       {{0, 0}, {1, 1}},
       {0, 160},
       {60, 120},
       {{0, 0.25}, {1, 1}},
       1,
       0},
      {"the last point too, its level clamped",
       {{0, 0}, {1, 1}},
       {200, 0},
       {150, -40},
       {{0, 0}, {1, 1}},
       1,
       1},
      {"left of a first point right of 0: added first, moved to 0",
       {{0.2, 0.1}, {1, 1}},
       {10, 150},
       {10, 150},
       {{0, 0.0625}, {0.2, 0.1}, {1, 1}},
       3,
       0},
      {"a single point is first and stays at 0",
       {{0.5, 0.5}},
       {100, 80},
       {150, 40},
       {{0, 0.75}},
       1,
       0},
      {"an empty curve takes a first point at 0", {}, {100, 80}, {100, 80}, {{0, 0.5}}, 3, 0},
      {"the grab is under 10 points: at 10 a point is added",
       {{0, 0}, {0.5, 0.5}, {1, 1}},
       {110, 80},
       {110, 80},
       {{0, 0}, {0.5, 0.5}, {0.55, 0.5}, {1, 1}},
       3,
       2},
      {"damaged stored points are left out of what is written",
       {{0, 0},
        {0.4},
        {kCurveNaN, 0.3},
        {0.5, 0.5},
        {0.7, std::numeric_limits<double>::infinity()},
        {1, 1}},
       {100, 80},
       {120, 80},
       {{0, 0}, {0.6, 0.5}, {1, 1}},
       1,
       1},
  };
  for (const Case& c : cases) {
    CurveBench bench(c.start);
    // The first call, with both positions equal, plays the press: it picks the point to hold or
    // adds one. The next call passes the same start and moves the point already held.
    bench.editor.dragChanged(c.from, c.from);
    if (c.to != c.from) bench.editor.dragChanged(c.from, c.to);
    expectCurve(bench.curve, c.want, c.name);
    EXPECT_EQ(bench.writes, c.writes + (c.to != c.from ? 1 : 0)) << c.name;
    EXPECT_EQ(bench.editor.dragging(), c.dragging) << c.name;
    bench.editor.dragEnded();
    EXPECT_FALSE(bench.editor.dragging()) << c.name;
  }
}

// Removal uses the same reach as a grab: (103, 83) is about 4.2 points from the middle point at
// (100, 80) and removes it, while (110, 80) is exactly 10 away and does not. A click right on an
// end point is within reach, yet ends stay.
TEST(CurveEditorTest, DoubleClickRemovesOnlyInteriorPoints) {
  struct Case {
    const char* name;
    Curve start;
    QPointF at;
    Curve want;
  };
  const Case cases[] = {
      {"an interior point", {{0, 0}, {0.5, 0.5}, {1, 1}}, {103, 83}, {{0, 0}, {1, 1}}},
      {"the first point stays",
       {{0, 0}, {0.5, 0.5}, {1, 1}},
       {0, 160},
       {{0, 0}, {0.5, 0.5}, {1, 1}}},
      {"the last point stays",
       {{0, 0}, {0.5, 0.5}, {1, 1}},
       {200, 0},
       {{0, 0}, {0.5, 0.5}, {1, 1}}},
      {"10 points away removes nothing",
       {{0, 0}, {0.5, 0.5}, {1, 1}},
       {110, 80},
       {{0, 0}, {0.5, 0.5}, {1, 1}}},
      {"a single point stays", {{0.5, 0.5}}, {100, 80}, {{0.5, 0.5}}},
      {"of two near points the earlier goes",
       {{0, 0}, {0.5, 0.5}, {0.52, 0.5}, {1, 1}},
       {102, 80},
       {{0, 0}, {0.52, 0.5}, {1, 1}}},
  };
  for (const Case& c : cases) {
    CurveBench bench(c.start);
    bench.editor.doubleClicked(c.at);
    expectCurve(bench.curve, c.want, c.name);
    // A click that removes nothing must not write the unchanged curve back either, hence 0 writes
    // and not 1.
    EXPECT_EQ(bench.writes, c.want == c.start ? 0 : 1) << c.name;
  }
}

TEST(CurveEditorTest, QuitarShowsForAnyOtherCurveAndStraightensIt) {
  // Just the two-point diagonal counts as straight. An empty curve shows the button as well, and
  // so does a last point lowered to 0.9.
  const std::pair<Curve, bool> cases[] = {
      {{{0, 0}, {1, 1}}, false},
      {{{0, 0}, {0.5, 0.5}, {1, 1}}, true},
      {{}, true},
      {{{0, 0}, {1, 0.9}}, true},
  };
  for (const auto& [curve, shown] : cases) {
    CurveBench bench(curve);
    // isVisible() is false for a child of a hidden widget, so without this the cases that expect
    // the button would fail.
    bench.editor.show();
    EXPECT_EQ(bench.editor.quitButton()->isVisible(), shown) << curve.size();
    if (!shown) continue;
    // It sits at the top-right corner and takes its own click.
    const QRect r = bench.editor.quitButton()->geometry();
    // QRect::right() is left + width − 1, so the last column of the editor is width() − 1.
    EXPECT_EQ(r.right(), bench.editor.width() - 1);
    EXPECT_EQ(r.top(), 0);
    QTest::mouseClick(bench.editor.quitButton(), Qt::LeftButton);
    expectCurve(bench.curve, {{0, 0}, {1, 1}}, "quitar");
    // The reset arrives as a single write. More than one would mean the click also reached the
    // editor underneath and started a drag.
    EXPECT_EQ(bench.writes, 1);
    // The bench has no model to report the change, so the test refreshes by hand. In the
    // model-bound test below, setEdit is enough.
    bench.editor.refresh();
    EXPECT_FALSE(bench.editor.quitButton()->isVisible());
  }
}

TEST(CurveEditorTest, TheModelsCurveFollowsThePointer) {
  zuntest::DevelopDesk desk(false);
  DevelopModel& m = *desk.model;
  std::unique_ptr<CurveEditor> editor(CurveEditor::forModel(m));
  // The same 200 × 160 field as the bench: the press at (100, 40) adds [0.5, 0.75] and the move to
  // (120, 80) takes it to [0.6, 0.5].
  editor->resize(200, 160);
  editor->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
  const ZunCore::Edit before = m.edit();

  QTest::mousePress(editor.get(), Qt::LeftButton, {}, QPoint(100, 40));
  // A move with the button held, as a drag sends it.
  QMouseEvent move(QEvent::MouseMove, QPointF(120, 80), editor->mapToGlobal(QPointF(120, 80)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(editor.get(), &move);
  QTest::mouseRelease(editor.get(), Qt::LeftButton, {}, QPoint(120, 80));
  expectCurve(m.edit().curve, {{0, 0}, {0.6, 0.5}, {1, 1}}, "drag");
  EXPECT_FALSE(editor->dragging());
  // The curve is the only setting that changed.
  ZunCore::Edit expected = before;
  expected.curve = m.edit().curve;
  EXPECT_EQ(m.edit(), expected);
  EXPECT_TRUE(editor->quitButton()->isVisible());

  // An undo or a paste elsewhere: the button follows.
  ZunCore::Edit straight = m.edit();
  straight.curve = {{0, 0}, {1, 1}};
  // No refresh() here: the button has to hide because the model changed.
  m.setEdit(straight);
  EXPECT_FALSE(editor->quitButton()->isVisible());
}

TEST(CurveEditorTest, PictureOfTheSection) {
  zuntest::PanelDesk desk;
  auto& app = desk.app;
  ZunCore::Edit e = app->develop().edit();
  // An S curve with a damaged point the drawing skips.
  e.curve = {{0, 0}, {0.25, 0.18}, {0.5}, {0.75, 0.84}, {1, 1}};
  app->develop().setEdit(e);
  const auto shown = desk.shownPanel();
  ASSERT_TRUE(shown);
  DevelopPanel& panel = *shown;
  ZVSection* section = panel.section("curva");
  ASSERT_NE(section, nullptr);
  auto* editor = section->findChild<CurveEditor*>();
  ASSERT_NE(editor, nullptr);
  ZunCore::Histogram hist;
  for (size_t i = 0; i < hist.l.size(); ++i) {
    // Over 64 bins i / 63 runs from 0 to 1. The result is a bell centred at 0.4 on a floor of 80:
    // about 87 at the left end and close to 1080 at the peak.
    const double t = double(i) / 63;
    hist.l[i] = float(1000 * std::exp(-std::pow((t - 0.4) / 0.18, 2)) + 80);
  }
  editor->setHistogram(hist);
  // Lets pending events run before the height is read and the picture taken.
  zuntest::processEvents();
  EXPECT_EQ(editor->height(), CurveEditor::kHeight);
  // The stored curve is not the plain diagonal, so the picture includes the button.
  EXPECT_TRUE(editor->quitButton()->isVisible());
  zuntest::keepCapture(panel.grab(section->geometry()), "editors-curve");
}
