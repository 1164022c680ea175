// The colour editor: the rows' titles and dots, the empty line, selecting, switching and
// removing ranges, the selected range's sliders, a selection that names no range, and stored
// values no slider writes.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <limits>

#include "AppTestSupport.h"
#include "develop/DevelopTestSupport.h"
#include "edit/ColorNames.h"
#include "model/AppModel.h"
#include "theme/ZV.h"
#include "views/develop/ColorEditorPanel.h"
#include "views/develop/DevelopPanel.h"
#include "views/kit/PanelText.h"
#include "views/kit/ZVCheck.h"
#include "views/kit/ZVIconButton.h"
#include "views/kit/ZVSection.h"
#include "views/kit/ZVSlider.h"
#include "views/kit/ZVToggle.h"

using ZunCore::ColorRange;

namespace {

// NaN is unequal even to itself, so the tests that store these values check titles, dots and
// slider readings instead of comparing whole edits.
constexpr double kRangeNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kRangeInf = std::numeric_limits<double>::infinity();

// Tests tell ranges apart by the id each one carries, not by hue, so two calls have to yield
// different ids.
ColorRange rangeAt(double hue) {
  return ColorRange(hue);
}

// The model holding `ranges`, as one change.
void putRanges(DevelopModel& m, std::vector<ColorRange> ranges) {
  // Works on a copy and replaces the whole list, so earlier ranges go while the edit's other
  // settings stay as they were.
  ZunCore::Edit e = m.edit();
  e.colorRanges = std::move(ranges);
  m.setEdit(e);
  // Runs pending events, so anything the panel put off is done before the caller looks at its
  // rows.
  zuntest::processEvents();
}

// The index must name an existing row, since the row is used unchecked. Tests look the button up
// afresh for each click instead of holding a pointer while the list changes.
QPushButton* rangeRowButton(const ColorEditorPanel& panel, int index) {
  return panel.row(index)->findChild<QPushButton*>();
}

}  // namespace

TEST(ColorEditorPanelTest, RowTitles) {
  struct Case {
    double hue;
    const char* title;
  };
  // Degrees are cut, not rounded: 42.9 reads 42° and 350.5 reads 350°. NaN, the infinities and
  // magnitudes such as 1e300 all fall back to hue 0, which is named "Rosa".
  const Case cases[] = {
      {42, "Naranja 42°"},     {42.9, "Naranja 42°"},  {170, "Verde Azulado 170°"},
      {350.5, "Rosa 350°"},    {kRangeNaN, "Rosa 0°"}, {kRangeInf, "Rosa 0°"},
      {-kRangeInf, "Rosa 0°"}, {1e300, "Rosa 0°"},     {-1e300, "Rosa 0°"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hueTitle(c.hue), QString::fromUtf8(c.title)) << c.hue;
  }
}

TEST(ColorEditorPanelTest, TheDotShowsACorrection) {
  struct Case {
    const char* name;
    double ColorRange::*field;
    double value;
    bool dot;
  };
  // Each case moves a single field. Shift, saturation, lightness and uniformity light the dot
  // whatever their sign; width and softness do not, even away from the 20 and 15 that a double
  // click restores.
  const Case cases[] = {
      {"nothing changed", &ColorRange::hue, 42, false},
      {"hue shift", &ColorRange::dHue, 12, true},
      {"saturation", &ColorRange::sat, -5, true},
      {"lightness", &ColorRange::lum, 3, true},
      {"uniformity alone", &ColorRange::uniformity, 20, true},
      {"width alone", &ColorRange::width, 40, false},
      {"softness alone", &ColorRange::soft, 30, false},
  };
  zuntest::DevelopDesk desk(false);
  // Declared after the desk, so it is destroyed before the desk whose model it was built on.
  ColorEditorPanel panel(*desk.model);
  for (const Case& c : cases) {
    // A new range for each case, so no field set by an earlier one can light the dot.
    ColorRange r = rangeAt(42);
    r.*c.field = c.value;
    EXPECT_EQ(ColorEditorPanel::showsDot(r), c.dot) << c.name;
    putRanges(*desk.model, {r});
    // The rule was checked on its own above; this checks that the row follows it once the range
    // has gone through the model.
    EXPECT_EQ(panel.rowDot(0), c.dot) << c.name;
  }
}

TEST(ColorEditorPanelTest, TextsOfTheEmptyListAndTheShift) {
  // The argument is the model's colour pick value: 1 asks for a click on the photo, while 0 and 2
  // give the resting text.
  EXPECT_EQ(ColorEditorPanel::emptyText(0),
            QString::fromUtf8("Sin rangos. Tocá el gotero y después un color de la foto."));
  EXPECT_EQ(ColorEditorPanel::emptyText(1), QString::fromUtf8("Tocá un color en la foto…"));
  EXPECT_EQ(ColorEditorPanel::emptyText(2), ColorEditorPanel::emptyText(0));
  // The name is that of the hue after the shift: 30 + 12 = 42 is naranja, 200 - 7 = 193 is cian,
  // and 350 + 20 = 370 wraps round to 10.
  EXPECT_EQ(ColorEditorPanel::shiftText(30, 12), QString::fromUtf8("+12° → naranja"));
  EXPECT_EQ(ColorEditorPanel::shiftText(350, 20),
            QString::fromUtf8("+20° → ") + QString::fromStdString(ZunCore::ColorNames::name(10)));
  EXPECT_EQ(ColorEditorPanel::shiftText(200, -7), QString::fromUtf8("-7° → cian"));

  zuntest::DevelopDesk desk(false);
  DevelopModel& m = *desk.model;
  ColorEditorPanel panel(m);
  panel.resize(280, 400);
  // isVisible() is true only when the parents are shown too, so the checks on the empty line need
  // the panel on screen.
  panel.show();
  EXPECT_TRUE(panel.empty()->isVisible());
  EXPECT_EQ(panel.empty()->text(), ColorEditorPanel::emptyText(0));
  // No events are processed before the next check, so the text has to change inside this call.
  m.setColorPick(1);
  EXPECT_EQ(panel.empty()->text(), ColorEditorPanel::emptyText(1));
  putRanges(m, {rangeAt(42)});
  EXPECT_FALSE(panel.empty()->isVisible());
  EXPECT_EQ(panel.rowCount(), 1);
  EXPECT_EQ(panel.rowTitle(0), QString::fromUtf8("Naranja 42°"));
}

TEST(ColorEditorPanelTest, SelectingSwitchingAndRemovingRanges) {
  zuntest::DevelopDesk desk(false);
  DevelopModel& m = *desk.model;
  ColorEditorPanel panel(m);
  panel.resize(280, 800);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  const ColorRange a = rangeAt(42), b = rangeAt(220), c = rangeAt(300);
  putRanges(m, {a, b, c});
  ASSERT_EQ(panel.rowCount(), 3);
  EXPECT_EQ(panel.block(), nullptr);

  // A selection naming no range of the list opens nothing.
  m.setSelectedRange(ZunCore::UUID::random());
  zuntest::processEvents();
  EXPECT_EQ(panel.block(), nullptr);
  EXPECT_EQ(panel.rowCount(), 3);

  // The row's button selects; pressed again it closes the block; another moves it.
  QTest::mouseClick(rangeRowButton(panel, 1), Qt::LeftButton);
  zuntest::processEvents();
  EXPECT_EQ(m.selectedRange(), b.id);
  ASSERT_NE(panel.block(), nullptr);
  // geometry() is in the parent's coordinates, so these comparisons hold only while rows and block
  // share a parent. The block must sit between its own row and the next.
  EXPECT_TRUE(panel.row(1)->geometry().bottom() < panel.block()->geometry().top());
  EXPECT_TRUE(panel.block()->geometry().bottom() < panel.row(2)->geometry().top());
  QTest::mouseClick(rangeRowButton(panel, 1), Qt::LeftButton);
  zuntest::processEvents();
  EXPECT_EQ(m.selectedRange(), std::nullopt);
  EXPECT_EQ(panel.block(), nullptr);
  // Opens the block under row 1 again, so the click on row 0 tests moving an open block and not
  // opening a closed one.
  QTest::mouseClick(rangeRowButton(panel, 1), Qt::LeftButton);
  zuntest::processEvents();
  QTest::mouseClick(rangeRowButton(panel, 0), Qt::LeftButton);
  zuntest::processEvents();
  EXPECT_EQ(m.selectedRange(), a.id);
  ASSERT_NE(panel.block(), nullptr);

  // The six sliders in order, each writing only its field of this range.
  const char* labels[] = {"Matiz",       "Saturación",      "Luminosidad",
                          "Uniformidad", "Ancho del rango", "Suavidad del borde"};
  for (const char* label : labels) EXPECT_NE(panel.slider(QString::fromUtf8(label)), nullptr);
  // These pointers are used across several edits below, so a change of values alone must not make
  // the panel rebuild its sliders.
  ZVSlider* width = panel.slider("Ancho del rango");
  ZVSlider* soft = panel.slider("Suavidad del borde");
  ZVSlider* uniformity = panel.slider("Uniformidad");
  const ZunCore::Edit before = m.edit();
  // Created after the ranges are in place, so it counts only what the click causes: one change,
  // not several.
  QSignalSpy changes(&m, &DevelopModel::editChanged);
  QTest::mouseClick(width, Qt::LeftButton, {},
                    QPoint(width->trackRect().right(), width->trackRect().center().y()));
  EXPECT_EQ(changes.count(), 1);
  // Comparing whole edits proves that the click at the track's right end wrote width 90 and
  // touched no other field or range.
  ZunCore::Edit expected = before;
  expected.colorRanges[0].width = 90;
  EXPECT_EQ(m.edit(), expected);
  EXPECT_EQ(width->text(), QString::fromUtf8("±90°"));
  // Double clicks restore each slider's neutral value.
  QTest::mouseDClick(width, Qt::LeftButton, {}, width->trackRect().center());
  EXPECT_EQ(m.edit().colorRanges[0].width, 20);
  QTest::mouseDClick(soft, Qt::LeftButton, {}, soft->trackRect().center());
  EXPECT_EQ(m.edit().colorRanges[0].soft, 15);
  // The middle of the track gives something over 40. The double click at the same point then gives
  // 0, so the reset comes from the gesture and not from the position.
  QTest::mouseClick(uniformity, Qt::LeftButton, {}, uniformity->trackRect().center());
  EXPECT_GT(m.edit().colorRanges[0].uniformity, 40);
  EXPECT_TRUE(panel.rowDot(0));
  QTest::mouseDClick(uniformity, Qt::LeftButton, {}, uniformity->trackRect().center());
  EXPECT_EQ(m.edit().colorRanges[0].uniformity, 0);
  EXPECT_FALSE(panel.rowDot(0));

  // "Matiz" names where the shift lands, and follows the range.
  ZunCore::Edit e = m.edit();
  // Set through the model and not the slider, to check that the text follows edits made elsewhere.
  e.colorRanges[0].dHue = 12;
  m.setEdit(e);
  EXPECT_EQ(panel.slider("Matiz")->text(), ColorEditorPanel::shiftText(42, 12));

  // The toggle shows the range alone.
  QTest::mouseClick(panel.showToggle(), Qt::LeftButton);
  EXPECT_TRUE(m.showRange());

  // Switching a range off keeps its row and block.
  QTest::mouseClick(panel.row(0)->findChild<ZVCheck*>(), Qt::LeftButton);
  EXPECT_FALSE(m.edit().colorRanges[0].enabled);
  EXPECT_EQ(panel.rowCount(), 3);
  EXPECT_NE(panel.block(), nullptr);
  EXPECT_FALSE(panel.row(0)->findChild<ZVCheck*>()->on());

  // Removing another range keeps the selection; removing the selected one clears it.
  QTest::mouseClick(panel.row(2)->findChild<ZVIconButton*>(), Qt::LeftButton);
  EXPECT_EQ(m.edit().colorRanges.size(), 2u);
  EXPECT_EQ(m.selectedRange(), a.id);
  // Row 0 is still the selected range, as the one just removed came after it. Only b is left.
  QTest::mouseClick(panel.row(0)->findChild<ZVIconButton*>(), Qt::LeftButton);
  zuntest::processEvents();
  ASSERT_EQ(m.edit().colorRanges.size(), 1u);
  EXPECT_EQ(m.edit().colorRanges[0].id, b.id);
  EXPECT_EQ(m.selectedRange(), std::nullopt);
  EXPECT_EQ(panel.block(), nullptr);
  EXPECT_EQ(panel.rowCount(), 1);
}

TEST(ColorEditorPanelTest, StoredValuesNoSliderWrites) {
  zuntest::DevelopDesk desk(false);
  DevelopModel& m = *desk.model;
  ColorEditorPanel panel(m);
  panel.resize(280, 600);
  panel.show();
  // One range mixes NaN, infinity and a huge finite number; the other has a finite hue far outside
  // the circle. Both get the same title, so only the id tells which is selected.
  ColorRange odd = rangeAt(kRangeNaN);
  odd.dHue = kRangeInf;
  odd.sat = -1e300;
  odd.width = kRangeNaN;
  ColorRange huge = rangeAt(1e300);
  putRanges(m, {odd, huge});
  m.setSelectedRange(odd.id);
  zuntest::processEvents();
  ASSERT_NE(panel.block(), nullptr);
  EXPECT_EQ(panel.rowTitle(0), QString::fromUtf8("Rosa 0°"));
  EXPECT_EQ(panel.rowTitle(1), QString::fromUtf8("Rosa 0°"));
  EXPECT_TRUE(panel.rowDot(0));
  // Sliders show what they cannot read as 0, and stay usable.
  EXPECT_EQ(panel.slider("Matiz")->value(), 0);
  // -1e300 is finite, yet it also reads as 0 and is not clamped to the slider's lowest value.
  EXPECT_EQ(panel.slider("Saturación")->value(), 0);
  EXPECT_EQ(panel.slider("Ancho del rango")->value(), 0);
  EXPECT_EQ(panel.slider("Matiz")->text(), ColorEditorPanel::shiftText(0, 0));
  // The image is thrown away: the point is to run the painting code with these values.
  panel.grab();
  // Another value from the slider writes a number again.
  ZVSlider* width = panel.slider("Ancho del rango");
  QTest::mouseDClick(width, Qt::LeftButton, {}, width->trackRect().center());
  EXPECT_EQ(m.edit().colorRanges[0].width, 20);
}

TEST(ColorEditorPanelTest, PictureOfTheSection) {
  zuntest::PanelDesk desk;
  auto& app = desk.app;
  const auto shown = desk.shownPanel();
  ASSERT_TRUE(shown);
  DevelopPanel& panel = *shown;
  ZVSection* section = panel.section("coloreditor");
  ASSERT_NE(section, nullptr);
  auto* body = section->findChild<ColorEditorPanel*>();
  ASSERT_NE(body, nullptr);
  zuntest::keepCapture(panel.grab(section->geometry()), "editors-coloreditor-empty");

  // Gives the picture a corrected and selected range, one switched off, and one whose origin is a
  // harmony.
  ColorRange orange = rangeAt(42), sky = rangeAt(236.4), harmony = rangeAt(170);
  orange.dHue = 12;
  orange.sat = 20;
  harmony.origin = "armonia";
  harmony.dHue = -8;
  sky.enabled = false;
  putRanges(app->develop(), {orange, sky, harmony});
  app->develop().setSelectedRange(orange.id);
  zuntest::processEvents();
  EXPECT_EQ(body->rowCount(), 3);
  EXPECT_NE(body->block(), nullptr);
  // The section's geometry is read again because the rows and the block can change its height. The
  // pictures are kept for viewing and compared with nothing.
  zuntest::keepCapture(panel.grab(section->geometry()), "editors-coloreditor");
}
