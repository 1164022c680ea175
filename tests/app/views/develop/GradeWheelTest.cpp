// The grade wheels and the colour-balance section: what a press sets, the caption, stored
// values no wheel writes, the ring's colours, and the section's writes to the model.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <limits>
#include <numbers>

#include "AppTestSupport.h"
#include "develop/DevelopTestSupport.h"
#include "edit/ColorNames.h"
#include "model/AppModel.h"
#include "theme/ZV.h"
#include "views/develop/ColorBalancePanel.h"
#include "views/develop/DevelopPanel.h"
#include "views/develop/GradeWheel.h"
#include "views/kit/ZVButton.h"
#include "views/kit/ZVSection.h"
#include "views/kit/ZVSlider.h"

using ZunCore::Grade;

namespace {

// Stored hues and amounts can be non-finite, so the caption test and the picture test feed these
// in. NaN compares false with everything, itself included, so expectations on it go through the
// caption and the handle instead of comparing grades.
constexpr double kWheelNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kWheelInf = std::numeric_limits<double>::infinity();

// The point of the wheel frame `distance` points from the centre at `degrees` counted
// counter-clockwise from 3 o'clock.
QPointF wheelPoint(double distance, double degrees) {
  // std::cos and std::sin take radians.
  const double t = degrees * std::numbers::pi / 180;
  // Screen y grows downward, so the sine is subtracted to make angles run counter-clockwise. With
  // a radius of 48, 20 points out at 180° gives (28, 48), and 43 points at 90° gives (48, 5).
  return {GradeWheel::kRadius + distance * std::cos(t),
          GradeWheel::kRadius - distance * std::sin(t)};
}

// A wheel over a grade of its own, counting the writes.
struct WheelBench {
  // Declared before the wheel, because members are built in this order and the wheel's callbacks
  // read and write these two.
  Grade grade;
  int writes = 0;
  // Both callbacks capture the bench's own address, so a bench must stay where it was built: a
  // copy or a move would leave the wheel writing to the old one.
  GradeWheel wheel{"Medios", [this] { return grade; },
                   [this](const Grade& g) {
                     grade = g;
                     ++writes;
                   }};
  explicit WheelBench(Grade start) : grade(start) {
    wheel.resize(134, 200);
    // Pulls the starting grade through the getter. It must not write back, since the tests count
    // writes from zero.
    wheel.refresh();
  }
};

}  // namespace

// Checks the pure calculation first, then the same press through the widget, so the two cannot
// drift apart.
TEST(GradeWheelTest, APressSetsAmountThenHue) {
  struct Case {
    const char* name;
    QPointF at;
    double amount, hue;
    bool hueSet;
  };
  // The amount is the distance as a share of 43 points, rounded to a whole percent and capped at
  // 100: 20 / 43 is 46.5 and gives 47, 40 / 43 gives 93. The hue is rounded too, without wrapping,
  // so 359.6 stays 360. An amount that rounds to 0 has no usable angle, so the stored hue
  // survives.
  const Case cases[] = {
      {"the centre keeps the hue", {48, 48}, 0, 200, false},
      {"0.2 points out rounds to 0 and keeps the hue", {48.2, 48}, 0, 200, false},
      {"43 points out is full strength", wheelPoint(43, 0), 100, 0, true},
      {"beyond 43 points too", wheelPoint(47, 0), 100, 0, true},
      {"straight up", wheelPoint(45, 90), 100, 90, true},
      {"straight left, 20 points out", wheelPoint(20, 180), 47, 180, true},
      {"straight down", wheelPoint(43, 270), 100, 270, true},
      {"359.6 degrees rounds to 360", wheelPoint(40, 359.6), 93, 360, true},
      {"0.4 degrees rounds to 0", wheelPoint(40, 0.4), 93, 0, true},
      {"halfway up-left", wheelPoint(21.5, 135), 50, 135, true},
  };
  for (const Case& c : cases) {
    // None of the three values is zero, so a field that should be kept shows up at once if it is
    // cleared instead.
    const Grade start{200, 30, -40};
    const auto pressed = GradeWheel::press(start, c.at);
    EXPECT_EQ(pressed.amountOnly.amount, c.amount) << c.name;
    EXPECT_EQ(pressed.amountOnly.hue, 200) << c.name << ": the first write keeps the hue";
    EXPECT_EQ(pressed.grade.amount, c.amount) << c.name;
    EXPECT_EQ(pressed.grade.hue, c.hue) << c.name;
    EXPECT_EQ(pressed.grade.lum, -40) << c.name;
    EXPECT_EQ(pressed.hueSet, c.hueSet) << c.name;

    // The same press on the wheel: one write, or two when the hue is set.
    WheelBench bench(start);
    bench.wheel.dragTo(c.at);
    EXPECT_EQ(bench.grade, pressed.grade) << c.name;
    // The amount-only grade is written first and the full one after it. A press that leaves the
    // hue alone stops after the first write.
    EXPECT_EQ(bench.writes, c.hueSet ? 2 : 1) << c.name;
  }
}

// These grades are stored directly and not produced by a press, so fractions, negative numbers and
// non-finite values all have to be displayed without failing.
TEST(GradeWheelTest, CaptionAndHandleOfStoredGrades) {
  const QString naranja = QString::fromUtf8("naranja 45° · 30 %");
  struct Case {
    const char* name;
    Grade grade;
    QString caption;
    QPointF handle;
  };
  // The caption truncates while the handle keeps the fraction: an amount of 30.7 reads 30 % but
  // stands 43 * 0.307 = 13.2 points out. An absurd amount such as 1e300 counts as no tint, whereas
  // 250 is still printed as it is and only its handle is held at 43 points. An unusable hue falls
  // back to 0.
  const Case cases[] = {
      {"a tint", {45, 30, 0}, naranja, wheelPoint(43 * 0.3, 45)},
      {"whole numbers by truncation", {45.9, 30.7, 0}, naranja, wheelPoint(43 * 0.307, 45.9)},
      {"no amount", {45, 0, 20}, "sin tinte", {48, 48}},
      {"an amount below zero", {45, -5, 0}, "sin tinte", {48, 48}},
      {"an amount that is not a number", {45, kWheelNaN, 0}, "sin tinte", {48, 48}},
      {"an infinite amount", {45, kWheelInf, 0}, "sin tinte", {48, 48}},
      {"a huge amount", {45, 1e300, 0}, "sin tinte", {48, 48}},
      {"a hue that is not a number",
       {kWheelNaN, 30, 0},
       QString::fromStdString(ZunCore::ColorNames::name(0)) + QString::fromUtf8(" 0° · 30 %"),
       wheelPoint(43 * 0.3, 0)},
      {"a huge hue",
       {-1e300, 30, 0},
       QString::fromStdString(ZunCore::ColorNames::name(0)) + QString::fromUtf8(" 0° · 30 %"),
       wheelPoint(43 * 0.3, 0)},
      {"past full strength the handle stays on the ring",
       {90, 250, 0},
       QString::fromUtf8("amarillo 90° · 250 %"),
       wheelPoint(43, 90)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GradeWheel::caption(c.grade), c.caption) << c.name;
    const QPointF at = GradeWheel::handleAt(c.grade);
    EXPECT_NEAR(at.x(), c.handle.x(), 1e-9) << c.name;
    EXPECT_NEAR(at.y(), c.handle.y(), 1e-9) << c.name;
    WheelBench bench(c.grade);
    EXPECT_EQ(bench.wheel.shownCaption(), c.caption) << c.name;
    // The faint ink belongs to the untinted caption alone, so the expected colour follows from the
    // expected text.
    EXPECT_EQ(bench.wheel.captionColour(),
              c.caption == "sin tinte" ? ZV::inkFaint() : ZV::inkStrong())
        << c.name;
  }
}

// Thirteen stops close the circle in steps of 30°, from 360 down to 0. The first and last are the
// same colour, so the ring has no seam.
TEST(GradeWheelTest, StopsRunFromHue360DownTo0) {
  const auto& stops = GradeWheel::stops();
  ASSERT_EQ(stops.size(), 13u);
  EXPECT_EQ(stops.front(), stops.back());
  for (size_t i = 0; i < stops.size(); ++i) {
    // Stop 3, for example, has to be hue 360 - 90 = 270.
    const auto rgb = ZunCore::ColorNames::srgb(0.7, 0.13, 360 - 30.0 * double(i));
    EXPECT_NEAR(stops[i].redF(), rgb.r, 1e-3) << i;
    EXPECT_NEAR(stops[i].greenF(), rgb.g, 1e-3) << i;
    EXPECT_NEAR(stops[i].blueF(), rgb.b, 1e-3) << i;
    EXPECT_EQ(stops[i].alpha(), 255) << i;
  }
}

TEST(GradeWheelTest, PointerOnTheWheel) {
  WheelBench bench({200, 30, -40});
  bench.wheel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bench.wheel));
  QWidget* disc = bench.wheel.wheel();
  EXPECT_EQ(disc->size(), QSize(96, 96));

  // Outside the circle the wheel takes nothing.
  QTest::mousePress(disc, Qt::LeftButton, {}, QPoint(2, 2));
  // The corner point (2, 2) is about 65 points from the centre, past the radius of 48, although it
  // lies inside the square widget.
  QTest::mouseRelease(disc, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(bench.writes, 0);

  // A double click at the centre clears amount and lightness and keeps the hue.
  QTest::mouseDClick(disc, Qt::LeftButton, {}, QPoint(48, 48));
  EXPECT_EQ(bench.grade, (Grade{200, 0, 0}));
  EXPECT_EQ(bench.wheel.shownCaption(), "sin tinte");

  // Elsewhere it first turns the hue to the clicked angle.
  bench.grade = {200, 30, -40};
  QTest::mouseDClick(disc, Qt::LeftButton, {}, QPoint(48, 10));
  // The point (48, 10) is straight above the centre, hence hue 90. The clear that follows takes
  // amount and lightness to zero but leaves that new hue.
  EXPECT_EQ(bench.grade, (Grade{90, 0, 0}));

  // A press then a held move: the handle follows the pointer.
  QTest::mousePress(disc, Qt::LeftButton, {}, QPoint(48, 20));
  EXPECT_EQ(bench.grade.hue, 90);
  // Built by hand so that the left button is in the held buttons while the event's own button is
  // none, which is how Qt describes a move during a drag.
  QMouseEvent move(QEvent::MouseMove, QPointF(20, 48), disc->mapToGlobal(QPointF(20, 48)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(disc, &move);
  QTest::mouseRelease(disc, Qt::LeftButton, {}, QPoint(20, 48));
  // The pointer is 28 points left of the centre: 28 / 43 rounds to 65 %, at 180°. The lightness is
  // still 0 from the double click, as a drag does not touch it.
  EXPECT_EQ(bench.grade, (Grade{180, 65, 0}));
  EXPECT_EQ(bench.wheel.shownCaption(), QString::fromUtf8("verde azulado 180° · 65 %"));
}

TEST(GradeWheelTest, BalanceSectionWritesTheModel) {
  zuntest::DevelopDesk desk(false);
  DevelopModel& m = *desk.model;
  ColorBalancePanel panel(m);
  panel.resize(280, 500);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  const char* titles[] = {"Sombras", "Medios", "Luces", "Global"};
  // Member pointers in the same order as the titles and as the panel's wheels. The index ties all
  // three together, so a new or moved wheel has to change in each list.
  Grade ZunCore::Edit::*fields[] = {&ZunCore::Edit::gradeShadows, &ZunCore::Edit::gradeMids,
                                    &ZunCore::Edit::gradeHighs, &ZunCore::Edit::gradeGlobal};
  for (size_t i = 0; i < 4; ++i) {
    GradeWheel* wheel = panel.wheels()[i];
    EXPECT_NE(wheel->findChild<QLabel*>(), nullptr);
    EXPECT_EQ(wheel->findChild<QLabel*>()->text(), titles[i]);
    // A press writes this wheel's grade and nothing else.
    const ZunCore::Edit before = m.edit();
    QSignalSpy changes(&m, &DevelopModel::editChanged);
    QTest::mousePress(wheel->wheel(), Qt::LeftButton, {}, QPoint(48, 5));
    QTest::mouseRelease(wheel->wheel(), Qt::LeftButton, {}, QPoint(48, 5));
    // Starting from the edit as it was just before this press keeps the grades written by earlier
    // turns of the loop and exposes a write to any other field. The point (48, 5) is 43 points up,
    // so it means hue 90 at full strength.
    ZunCore::Edit expected = before;
    expected.*fields[i] = Grade{90, 100, 0};
    EXPECT_EQ(m.edit(), expected) << titles[i];
    EXPECT_EQ(changes.count(), 2) << titles[i] << ": the amount, then the hue";
    EXPECT_EQ(wheel->lightSlider()->label(), "Luz");
  }
  EXPECT_EQ(panel.balanceSlider()->label(), "Equilibrio sombras / luces");

  // "Luz" writes its wheel's lightness; a change elsewhere shows on the wheel.
  ZunCore::Edit e = m.edit();
  e.gradeHighs.lum = -35;
  e.gradeBalance = 25;
  m.setEdit(e);
  // The panel has to pick this up from the model by itself; nothing here refreshes it.
  EXPECT_EQ(panel.wheels()[2]->lightSlider()->value(), -35);
  EXPECT_EQ(panel.balanceSlider()->value(), 25);
  ZVSlider* light = panel.wheels()[1]->lightSlider();
  QTest::mouseDClick(light, Qt::LeftButton, {}, light->trackRect().center());
  EXPECT_EQ(m.edit().gradeMids.lum, 0);

  // "Restablecer ruedas": five changes, every field back to zero, hues too.
  QSignalSpy changes(&m, &DevelopModel::editChanged);
  QTest::mouseClick(panel.resetButton(), Qt::LeftButton);
  // One change for each of the four grades and one for the balance. The spy is new, so the earlier
  // presses are not counted.
  EXPECT_EQ(changes.count(), 5);
  // Unlike a double click on a wheel, which keeps the hue, the reset returns the whole grade to
  // its default.
  for (auto field : fields) EXPECT_EQ(m.edit().*field, Grade{});
  EXPECT_EQ(m.edit().gradeBalance, 0);
  for (GradeWheel* wheel : panel.wheels()) EXPECT_EQ(wheel->shownCaption(), "sin tinte");
}

TEST(GradeWheelTest, PictureOfTheSection) {
  zuntest::PanelDesk desk;
  auto& app = desk.app;
  ZunCore::Edit e = app->develop().edit();
  e.gradeShadows = {230, 40, -10};
  e.gradeMids = {0, 0, 0};
  e.gradeHighs = {60, 100, 15};
  // Values a wheel cannot produce, to see that the whole section still draws with them and
  // captions that wheel as untinted.
  e.gradeGlobal = {kWheelNaN, 1e300, 0};
  e.gradeBalance = -20;
  // Set before the panel is shown, so the wheels have to read the model when they appear.
  app->develop().setEdit(e);
  const auto shown = desk.shownPanel();
  ASSERT_TRUE(shown);
  DevelopPanel& panel = *shown;
  ZVSection* section = panel.section("colorbalance");
  ASSERT_NE(section, nullptr);
  auto* body = section->findChild<ColorBalancePanel*>();
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->wheels()[3]->shownCaption(), "sin tinte");
  zuntest::processEvents();
  zuntest::keepCapture(panel.grab(section->geometry()), "editors-colorbalance");
  // One wheel large, to look at the ring's hues: 90° up is yellow, 180° left cyan.
  GradeWheel* wheel = body->wheels()[2];
  // Three times the wheel's 96 points.
  zuntest::keepCapture(wheel->wheel()->grab().scaled(288, 288), "editors-wheel");
}
