// The "recorte" and "upright" sections of the develop inspector: the ratio chips and the flip,
// the dimmed header buttons, the slider texts, and what their clicks change.
#include <gtest/gtest.h>

#include <QLabel>
#include <QSettings>
#include <QTest>
#include <cmath>

#include "develop/DevelopTestSupport.h"
#include "model/AppModel.h"
#include "views/develop/DevelopPanel.h"
#include "views/develop/sections/CropSection.h"
#include "views/develop/sections/UprightSection.h"
#include "views/kit/ZVIconButton.h"
#include "views/kit/ZVSlider.h"
#include "views/kit/ZVToggle.h"

using namespace zuntest;
using ZunCore::Edit;

namespace {

// Returns null when the row has no ZVIconButton of that object name, so callers check the pointer
// before using it.
ZVIconButton* sectionButton(QWidget* row, const char* name) {
  return row->findChild<ZVIconButton*>(name);
}

}  // namespace

// A chip matches its ratio or the reciprocal: the 1.25 chip is marked for 0.8, which is 1 / 1.25,
// and 16:9 for 9:16. Zero stands for no lock and matches nothing but zero, so 16:9 against 0 stays
// unmarked.
TEST(CropSectionTest, ARatioMarksItsChipInEitherOrientation) {
  const struct {
    double choice, aspect;
    bool selected;
  } cases[] = {
      {0, 0, true},       {0, 1.5, false},      {1.5, 1.5, true},  {1.5, 2.0 / 3, true},
      {1, 1, true},       {1, 1.5, false},      {1.25, 0.8, true}, {16.0 / 9, 9.0 / 16, true},
      {1.5, 1.25, false}, {16.0 / 9, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CropSection::chipSelected(c.choice, c.aspect), c.selected)
        << c.choice << " / " << c.aspect;
  }
  // The boundary sits at 1: a square takes the landscape icon, while a ratio below 1 takes the
  // portrait one. Zero, no lock at all, falls on the portrait side too.
  const struct {
    double aspect;
    const char* icon;
  } icons[] = {{0, "rectangle.portrait"},
               {2.0 / 3, "rectangle.portrait"},
               {1, "rectangle"},
               {1.5, "rectangle"}};
  for (const auto& c : icons) EXPECT_EQ(CropSection::flipIcon(c.aspect), c.icon) << c.aspect;
}

TEST(CropSectionTest, ButtonsDimWhenTheyHaveNothingToDo) {
  Edit whole;
  EXPECT_TRUE(CropSection::uncropped(whole));
  // The crop box is still whole here; a tilt of 0.1 is enough to count as a crop that can be
  // cleared.
  Edit tilted;
  tilted.rotation = 0.1;
  EXPECT_FALSE(CropSection::uncropped(tilted));

  // Cropping to the content needs something that leaves empty borders: two guides with an amount
  // above zero, or a rotation. One guide at 100 corrects nothing, two guides at amount 0 are
  // switched off, and a rotation of -2 is enough with no guides.
  const struct {
    const char* what;
    std::vector<std::vector<double>> lines;
    double amount, rotation;
    bool dim;
  } cases[] = {
      {"una guía", {{0.2, 0.1, 0.2, 0.9}}, 100, 0, true},
      {"dos guías", {{0.2, 0.1, 0.2, 0.9}, {0.8, 0.1, 0.8, 0.9}}, 100, 0, false},
      {"dos guías sin cantidad", {{0.2, 0.1, 0.2, 0.9}, {0.8, 0.1, 0.8, 0.9}}, 0, 0, true},
      {"enderezada", {}, 100, -2, false},
  };
  for (const auto& c : cases) {
    Edit e;
    e.uprightLines = c.lines;
    e.uprightAmount = c.amount;
    e.rotation = c.rotation;
    EXPECT_EQ(UprightSection::contentDim(e), c.dim) << c.what;
  }
}

// The sign is written even for zero, and the decimal mark is a comma: 2.5 becomes "+2,5°" and 0
// becomes "+0,0°".
TEST(CropSectionTest, SliderTextsAndNeutralValues) {
  const struct {
    double degrees;
    const char* text;
  } angles[] = {{2.5, "+2,5°"}, {-0.3, "-0,3°"}, {0, "+0,0°"}, {-12.3, "-12,3°"}};
  for (const auto& c : angles) EXPECT_EQ(CropSection::angleText(c.degrees), c.text);

  AppHome home;
  DevelopModel dev(nullptr);
  CropSection crop(dev);
  EXPECT_EQ(crop.straighten()->neutral(), 0);
  UprightSection upright(dev);
  EXPECT_EQ(upright.amount()->text(), "100 %");
  // The amount starts at 100 but its neutral value is 0, so the starting value and the reset value
  // differ on this slider.
  EXPECT_EQ(upright.amount()->neutral(), 0) << "a reset takes the correction away";
  EXPECT_EQ(upright.aspect()->neutral(), 0);

  // The wrapped label flips the box as the box does, and the box follows the settings.
  upright.show();
  QTest::mouseClick(upright.autoCropText(), Qt::LeftButton);
  EXPECT_TRUE(dev.edit().uprightAutoCrop);
  EXPECT_TRUE(upright.autoCrop()->isChecked());
  // Starts from the current edit, so the switch is the one setting that differs when the box is
  // expected to clear.
  Edit off = dev.edit();
  off.uprightAutoCrop = false;
  dev.setEdit(off);
  EXPECT_FALSE(upright.autoCrop()->isChecked());
}

TEST(CropSectionTest, FreeReleasesTheLockAndKeepsTheCrop) {
  AppHome home;
  DevelopModel dev(nullptr);
  Edit e;
  e.cropX = 0.1;
  e.cropW = 0.6;
  dev.setEdit(e);
  // With no photo loaded the lock is stored and the crop box is left alone, which lets the test
  // compare the whole edit with e further down.
  dev.setCropAspect(16.0 / 9);
  CropSection crop(dev);
  crop.show();
  // Chips are addressed by position: 0 is free, 1 is 3:2 and 4 is 16:9. Reordering them in the
  // section breaks these indexes.
  EXPECT_TRUE(crop.chips()[4]->selected());
  EXPECT_EQ(crop.flip()->icon(), "rectangle");
  EXPECT_FALSE(crop.flip()->dim());
  QTest::mouseClick(crop.chips()[0], Qt::LeftButton);
  EXPECT_EQ(dev.cropAspect(), 0);
  // Comparing the whole edit shows that neither setting the lock nor releasing it touched cropX
  // 0.1 or cropW 0.6.
  EXPECT_EQ(dev.edit(), e);
  EXPECT_TRUE(crop.chips()[0]->selected());
  EXPECT_FALSE(crop.chips()[4]->selected());
  EXPECT_EQ(crop.flip()->icon(), "rectangle.portrait");
  // With no ratio locked there is nothing to turn, so the flip dims.
  EXPECT_TRUE(crop.flip()->dim());

  QTest::mouseClick(crop.chips()[1], Qt::LeftButton);
  EXPECT_EQ(dev.cropAspect(), 1.5) << "without a photo the ratio is only stored";
  EXPECT_EQ(dev.edit(), e);
}

TEST(CropSectionTest, HeaderRowsFollowTheModel) {
  AppHome home;
  DevelopModel dev(nullptr);
  // The test owns both rows. They are declared after the model and so are destroyed before it,
  // which matters because they follow its changes.
  std::unique_ptr<QWidget> cropRow(CropSection::accessory(dev));
  std::unique_ptr<QWidget> guideRow(UprightSection::accessory(dev));
  cropRow->show();
  guideRow->show();
  ZVIconButton* clearCrop = sectionButton(cropRow.get(), "quitarRecorte");
  ZVIconButton* content = sectionButton(guideRow.get(), "recortarAlContenido");
  ZVIconButton* clearGuides = sectionButton(guideRow.get(), "quitarGuias");
  ZVIconButton* guides = sectionButton(guideRow.get(), "guias");
  // Stops here if a name no longer matches, because the lines below dereference all four pointers.
  ASSERT_TRUE(clearCrop && content && clearGuides && guides);
  EXPECT_TRUE(clearCrop->dim());
  EXPECT_TRUE(content->dim());
  EXPECT_TRUE(clearGuides->dim());

  // One edit wakes three buttons for different reasons: the rotation of 0.1 wakes the crop and
  // content buttons, and the single guide wakes the guide remover. That guide alone would leave
  // the content button dim.
  Edit e;
  e.rotation = 0.1;
  e.uprightLines = {{0.2, 0.1, 0.2, 0.9}};
  dev.setEdit(e);
  EXPECT_FALSE(clearCrop->dim());
  EXPECT_FALSE(content->dim());
  EXPECT_FALSE(clearGuides->dim()) << "one guide is something to remove";

  QTest::mouseClick(clearCrop, Qt::LeftButton);
  EXPECT_EQ(dev.edit().rotation, 0);
  EXPECT_TRUE(clearCrop->dim());
  QTest::mouseClick(guides, Qt::LeftButton);
  EXPECT_TRUE(dev.uprightMode());
  EXPECT_TRUE(guides->active());
  QTest::mouseClick(clearGuides, Qt::LeftButton);
  EXPECT_TRUE(dev.edit().uprightLines.empty());
  EXPECT_TRUE(clearGuides->dim());
}

TEST(CropSectionTest, ThePanelCarriesBothBodiesAndTheirRows) {
  AppHome home;
  AppModel::Hooks hooks;
  hooks.runAnalysis = [] {};
  hooks.prefetch = [] {};
  auto app = startModel({"--none"}, std::move(hooks));
  // The panel gets an INI file under the test's home instead of the default settings store.
  QSettings defaults(QString::fromStdString((home / "recorte.conf").string()),
                     QSettings::IniFormat);
  DevelopPanel panel(*app, app->develop(), defaults);
  EXPECT_TRUE(panel.findChild<CropSection*>());
  EXPECT_TRUE(panel.findChild<UprightSection*>());
  // Searches the whole panel by object name, so this also proves that the section's header row was
  // put into it.
  ZVIconButton* crop = panel.findChild<ZVIconButton*>("recortar");
  ASSERT_TRUE(crop);
  panel.show();
  QTest::mouseClick(crop, Qt::LeftButton);
  EXPECT_TRUE(app->develop().cropMode());
  EXPECT_TRUE(crop->active());
}
