// The "retoque" section of the develop inspector: its texts, the warning without the model,
// the brush slider that is not a setting, the buttons that remove spots, and the header
// button of the erase mode.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "develop/DevelopTestSupport.h"
#include "retouch/Retouch.h"
#include "theme/ZV.h"
#include "views/develop/sections/RetouchSection.h"
#include "views/kit/ZVButton.h"
#include "views/kit/ZVIconButton.h"
#include "views/kit/ZVSlider.h"

using namespace zuntest;

namespace {

ZunCore::Edit retouchSpots(ZunCore::Edit e, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    e.retouch.emplace_back(std::vector<std::vector<double>>{{0.1 * double(i + 1), 0.5}}, 0.008);
  }
  return e;
}

}  // namespace

TEST(RetouchSectionTest, TextsOfTheCountTheBrushAndTheWarning) {
  const struct {
    size_t spots;
    const char* text;
  } counts[] = {{0, "sin borrados"}, {1, "1 borrado"}, {2, "2 borrados"}, {13, "13 borrados"}};
  for (const auto& c : counts) EXPECT_EQ(RetouchSection::countText(c.spots), c.text);

  const struct {
    double percent;
    const char* text;
  } sizes[] = {{0.1, "0,10 %"}, {0.8, "0,80 %"}, {5, "5,00 %"}, {1.25, "1,25 %"}};
  for (const auto& c : sizes) EXPECT_EQ(RetouchSection::sizeText(c.percent), c.text);

  EXPECT_EQ(RetouchSection::warningText(false),
            "Falta el modelo de borrado en esta instalación: se rellena con un método clásico.");
  EXPECT_TRUE(RetouchSection::warningText(true).isEmpty());
}

// A model file that is there but does not load is as good as missing: once it has failed,
// the next refresh shows the warning.
TEST(RetouchSectionTest, TheWarningShowsOnceTheModelFailsToLoad) {
  TempDir dir;
  const auto model = dir / "LaMa768.onnx";
  writeFile(model, std::vector<uint8_t>(512, 0x5A));
  const QByteArray savedData = qgetenv("XDG_DATA_HOME"), savedModel = qgetenv("ZUN_LAMA_MODEL");
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString((dir / "data").string()));
  qputenv("ZUN_LAMA_MODEL", QByteArray::fromStdString(model.string()));

  DevelopDesk desk(false);
  DevelopModel& m = *desk.model;
  RetouchSection section(m);
  EXPECT_TRUE(section.warning()->isHidden()) << "found, not yet tried";
  EXPECT_FALSE(ZunCore::Retouch::runner().load());
  m.setEdit(retouchSpots(m.edit(), 1));
  EXPECT_FALSE(section.warning()->isHidden());
  EXPECT_EQ(section.warning()->text(), RetouchSection::warningText(false));

  for (const auto& [name, saved] :
       {std::pair{"XDG_DATA_HOME", savedData}, std::pair{"ZUN_LAMA_MODEL", savedModel}}) {
    if (saved.isNull()) {
      qunsetenv(name);
    } else {
      qputenv(name, saved);
    }
  }
}

// As a photographer meets it: the model file is there, the first stroke finds it broken, and
// the warning shows after that stroke, not once another photo opens.
TEST(RetouchSectionTest, TheWarningShowsAfterTheStrokeThatFoundTheModelBroken) {
  TempDir dir;
  const auto model = dir / "LaMa768.onnx";
  writeFile(model, std::vector<uint8_t>(512, 0x5A));
  ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
  ScopedEnv lama("ZUN_LAMA_MODEL", model.string());

  DevelopDesk desk;
  DevelopModel& m = *desk.model;
  ASSERT_TRUE(desk.open(desk.dng("IMG_0100.DNG")));
  RetouchSection section(m);
  EXPECT_TRUE(section.warning()->isHidden()) << "found, not yet tried";
  m.setRetouchMode(true);
  m.setRetouchStroke({{0.5, 0.5}});
  m.retouchEnd();
  ASSERT_TRUE(waitUntil([&] { return m.edit().retouch.size() == 1; }));
  ASSERT_TRUE(desk.advance(0.35));
  ASSERT_TRUE(waitUntil([&] { return !m.aiBusy(); }));
  ASSERT_TRUE(desk.settled());
  EXPECT_FALSE(ZunCore::Retouch::available());
  EXPECT_FALSE(section.warning()->isHidden());
}

TEST(RetouchSectionTest, TheButtonsAndTheCountFollowTheSpots) {
  DevelopDesk desk(false);
  DevelopModel& m = *desk.model;
  RetouchSection section(m);
  section.resize(280, section.sizeHint().height());
  section.show();

  // The warning line is there exactly when the model is not.
  EXPECT_EQ(section.warning()->isHidden(), ZunCore::Retouch::available());
  EXPECT_FALSE(section.undoLast()->isEnabled());
  EXPECT_FALSE(section.clearAll()->isEnabled());
  EXPECT_EQ(section.count()->text(), "sin borrados");

  m.setEdit(retouchSpots(m.edit(), 3));
  EXPECT_TRUE(section.undoLast()->isEnabled());
  EXPECT_TRUE(section.clearAll()->isEnabled());
  EXPECT_EQ(section.count()->text(), "3 borrados");

  const auto three = m.edit().retouch;
  QTest::mouseClick(section.undoLast(), Qt::LeftButton);
  ASSERT_EQ(m.edit().retouch.size(), 2u);
  EXPECT_EQ(m.edit().retouch[1].id, three[1].id) << "the newest went";
  EXPECT_EQ(section.count()->text(), "2 borrados");

  // On the inspector's surface, 280 points wide as in its column, for a look.
  QPalette surface = section.palette();
  surface.setColor(QPalette::Window, ZV::surface1());
  section.setPalette(surface);
  section.setAutoFillBackground(true);
  section.resize(280, section.sizeHint().height());
  QDir().mkpath("/tmp/zun-views");
  section.grab().save("/tmp/zun-views/section-retoque.png");

  QTest::mouseClick(section.clearAll(), Qt::LeftButton);
  EXPECT_TRUE(m.edit().retouch.empty());
  EXPECT_EQ(section.count()->text(), "sin borrados");
  EXPECT_FALSE(section.undoLast()->isEnabled());
}

TEST(RetouchSectionTest, TheBrushSizeIsTheToolsNotThePhotos) {
  DevelopDesk desk(false);
  DevelopModel& m = *desk.model;
  RetouchSection section(m);
  ZVSlider* brush = section.brush();
  EXPECT_EQ(brush->label(), "Tamaño del pincel");
  EXPECT_EQ(brush->text(), "0,80 %");

  QSignalSpy edits(&m, &DevelopModel::editChanged);
  const struct {
    double slider;
    double radius;
    const char* text;
  } cases[] = {{0.1, 0.001, "0,10 %"}, {5, 0.05, "5,00 %"}, {1.5, 0.015, "1,50 %"}};
  for (const auto& c : cases) {
    emit brush->edited(c.slider);
    EXPECT_NEAR(m.retouchRadius(), c.radius, 1e-12);
    EXPECT_EQ(brush->text(), c.text);
  }
  // The neutral value is the default radius.
  emit brush->edited(brush->neutral());
  EXPECT_NEAR(m.retouchRadius(), 0.008, 1e-12);
  EXPECT_EQ(brush->text(), "0,80 %");
  // The model's radius set elsewhere shows too.
  m.setRetouchRadius(0.02);
  EXPECT_EQ(brush->text(), "2,00 %");
  EXPECT_EQ(edits.count(), 0);
  EXPECT_FALSE(m.savePending());
  EXPECT_FALSE(m.historyPending());
}

TEST(RetouchSectionTest, TheHeaderButtonSwitchesTheEraseMode) {
  DevelopDesk desk(false);
  DevelopModel& m = *desk.model;
  std::unique_ptr<QWidget> accessory(RetouchSection::accessory(m));
  auto* button = qobject_cast<ZVIconButton*>(accessory.get());
  ASSERT_TRUE(button);
  EXPECT_EQ(button->icon(), "bandage");
  EXPECT_EQ(button->toolTip(), "Borrar (B): pintá sobre lo que querés quitar");
  EXPECT_FALSE(button->active());
  EXPECT_FALSE(button->dim());

  m.setCropMode(true);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_TRUE(m.retouchMode());
  EXPECT_TRUE(button->active());
  EXPECT_FALSE(m.cropMode()) << "the mode's handler ran";
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_FALSE(m.retouchMode());
  EXPECT_FALSE(button->active());
  m.setRetouchMode(true);  // the key B, say
  EXPECT_TRUE(button->active());
}
