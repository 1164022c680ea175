// The "piel" section: the skin reading's words and colours, the switch between the reading and
// the message at the skin threshold, the sliders, and the header's two buttons.
#include <gtest/gtest.h>

#include <QLabel>
#include <QSettings>
#include <QTest>
#include <filesystem>

#include "AppTestSupport.h"
#include "develop/DevelopTestSupport.h"
#include "model/AppModel.h"
#include "theme/ZV.h"
#include "views/develop/DevelopPanel.h"
#include "views/develop/sections/SkinSection.h"
#include "views/kit/ZVIconButton.h"
#include "views/kit/ZVSection.h"
#include "views/kit/ZVSlider.h"

using SkinReading = ZunCore::Skin::Reading;

namespace {

// The fixed values are picked to show rounding in the rows: 6.4 reads as ±6° and 0.0812 as 0,081.
// The default coverage, 0.1, is far above the 0.002 at which the reading stays hidden.
SkinReading skinReadingOf(double hue, double coverage = 0.1) {
  SkinReading r;
  r.hue = hue;
  r.hueStd = 6.4;
  r.chroma = 0.0812;
  r.lightness = 0.7;
  r.coverage = coverage;
  return r;
}

}  // namespace

TEST(SkinSectionTest, DeviationWordsAndColours) {
  struct Case {
    double hue;
    const char* text;
    bool onTarget;
  };
  // Differences from the target, 55, wrap to the shorter way round: 260 is 205 ahead, so it reads
  // -155, and 422 is 367 ahead, so it reads +7. The words and the colour have separate limits:
  // 57.9 is 2.9 away, already "hacia amarillo" yet still on target, while 5 away is off it.
  const Case cases[] = {
      {260, "-155° hacia rojo/magenta", false}, {56.4, "+1° en la línea", true},
      {57.9, "+3° hacia amarillo", true},       {55, "+0° en la línea", true},
      {50, "-5° hacia rojo/magenta", false},    {55 + 360 + 7, "+7° hacia amarillo", false},
  };
  for (const Case& c : cases) {
    const auto d = SkinSection::deviation(c.hue, 55);
    EXPECT_EQ(d.text, QString::fromUtf8(c.text)) << c.hue;
    EXPECT_EQ(d.onTarget, c.onTarget) << c.hue;
    const auto rows = SkinSection::rows(skinReadingOf(c.hue), 55);
    // Row 1 is the deviation, the row whose colour tells whether the hue is on target.
    EXPECT_EQ(rows[1].colour, c.onTarget ? ZV::success() : ZV::warning()) << c.hue;
  }
  const auto rows = SkinSection::rows(skinReadingOf(56.4), 55);
  EXPECT_EQ(rows[0].value, "56°");
  EXPECT_EQ(rows[2].value, "±6°");
  EXPECT_EQ(rows[3].value, "0,081");
}

TEST(SkinSectionTest, TheReadingShowsOnlyAboveTheSkinThreshold) {
  zuntest::DevelopDesk desk(false);
  SkinSection section(*desk.model);
  // The section is never shown, so isVisible() would be false throughout; isVisibleTo() tells what
  // would be seen if the section were.
  section.resize(280, 300);
  // The model has no reading: the message.
  EXPECT_TRUE(section.message()->isVisibleTo(&section));
  EXPECT_FALSE(section.values()[0]->isVisibleTo(&section));

  // A coverage of exactly 0.002 still gives the message; the reading needs more than that, as
  // 0.0021 below has.
  section.showReading(skinReadingOf(260, 0.002), desk.model->edit());
  EXPECT_TRUE(section.message()->isVisibleTo(&section));
  EXPECT_FALSE(section.values()[0]->isVisibleTo(&section));

  section.showReading(skinReadingOf(260, 0.0021), desk.model->edit());
  EXPECT_FALSE(section.message()->isVisibleTo(&section));
  EXPECT_TRUE(section.values()[1]->isVisibleTo(&section));
  EXPECT_EQ(section.values()[1]->text(), "-155° hacia rojo/magenta");
  EXPECT_EQ(section.values()[1]->palette().color(QPalette::WindowText), ZV::warning());
}

TEST(SkinSectionTest, SlidersWriteTheSkinSettings) {
  zuntest::DevelopDesk desk(false);
  DevelopModel& m = *desk.model;
  SkinSection section(m);
  section.resize(280, 300);
  section.show();
  ZVSlider* target = section.sliders()[0];
  EXPECT_EQ(target->label(), "Objetivo (matiz)");
  EXPECT_EQ(target->text(), "55°");
  // A double click puts back the lower bound, not the default.
  QTest::mouseDClick(target, Qt::LeftButton, {}, target->trackRect().center());
  // The double click must reach the model's edit, not just the slider's text.
  EXPECT_EQ(m.edit().skinTarget, 20);
  EXPECT_EQ(target->text(), "20°");

  // The edit is copied, changed and set as a whole, so the sliders must follow a change that
  // didn't come from them.
  ZunCore::Edit e = m.edit();
  e.skinAmount = 40;
  e.skinChroma = -15;
  m.setEdit(e);
  EXPECT_EQ(section.sliders()[1]->text(), "40 %");
  EXPECT_EQ(section.sliders()[3]->text(), ZVSlider::defaultText(-15));
  // The slider writes a true minus sign, U+2212, unlike the deviation text, which uses a plain
  // hyphen; the two strings are not interchangeable.
  EXPECT_EQ(section.sliders()[3]->text(), QString::fromUtf8("−15"));
}

TEST(SkinSectionTest, HeaderButtonsFollowTheModel) {
  zuntest::DevelopDesk desk(false);
  DevelopModel& m = *desk.model;
  // The test owns the box, and the buttons are its children, so they live only as long as it does.
  std::unique_ptr<QWidget> box(SkinSection::accessory(m));
  const auto buttons = box->findChildren<ZVIconButton*>();
  ASSERT_EQ(buttons.size(), 2);
  // The buttons are told apart by their order in the box; the icons checked below confirm it.
  ZVIconButton* isolate = buttons[0];
  ZVIconButton* balance = buttons[1];
  EXPECT_EQ(isolate->icon(), "eye");
  EXPECT_EQ(balance->icon(), "wand.and.stars");
  // No skin: both dimmed, and both still act.
  EXPECT_TRUE(isolate->dim());
  EXPECT_TRUE(balance->dim());
  box->show();
  QTest::mouseClick(isolate, Qt::LeftButton);
  EXPECT_TRUE(m.isolateSkin());
  EXPECT_TRUE(isolate->active());
  // Without skin the click still answers, with a status that says why nothing was balanced.
  QTest::mouseClick(balance, Qt::LeftButton);
  EXPECT_EQ(m.status(), "No hay piel detectada en la foto");
  QTest::mouseClick(isolate, Qt::LeftButton);
  EXPECT_FALSE(m.isolateSkin());
}

TEST(SkinSectionTest, PictureOfTheSection) {
  zuntest::PanelDesk desk;
  auto& app = desk.app;
  const auto shown = desk.shownPanel(2600);
  ASSERT_TRUE(shown);
  DevelopPanel& panel = *shown;
  ZVSection* section = panel.section("piel");
  ASSERT_NE(section, nullptr);
  auto* body = section->findChild<SkinSection*>();
  ASSERT_NE(body, nullptr);
  ASSERT_EQ(section->header()->findChildren<ZVIconButton*>().size(), 2);
  zuntest::keepCapture(panel.grab(section->geometry()), "skin-section-empty");
  // The reading is handed to the section directly, so the picture doesn't depend on skin being
  // found in a photo.
  body->showReading(skinReadingOf(57.9), app->develop().edit());
  // Swapping the message for the rows can change the section's height, so the layout runs before
  // the geometry is read again for the second picture.
  zuntest::processEvents();
  zuntest::keepCapture(panel.grab(section->geometry()), "skin-section");
}
