// The hand-offs to the develop model: opening the current photo with a placeholder, and live
// sync of saved settings to the other selected photos.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdio>
#include <functional>
#include <utility>

#include "AppTestSupport.h"
#include "TestPhotos.h"
#include "develop/DevelopModel.h"

using namespace zuntest;
using ZunCore::CatalogImage;
using ZunCore::Edit;
namespace fs = std::filesystem;

namespace {

// Three small camera files opened as a session (their RAW data does not decode: develop
// shows them by their placeholder, and saves their settings all the same).
struct DevelopShoot {
  AppHome home;
  TempDir dir;
  fs::path folder = dir / "sesion";
  std::unique_ptr<AppModel> model;

  DevelopShoot() {
    fs::create_directories(folder);
    for (int i = 0; i < 3; ++i) {
      TestCr2 camera;
      char date[48];
      std::snprintf(date, sizeof date, "2024:03:09 10:%02d:00", i);
      camera.date = date;
      camera.write(folder / name(i));
    }
    model = startWithoutPasses(folder);
  }
  static std::string name(int i) { return "IMG_000" + std::to_string(i + 1) + ".CR2"; }
  int index(int i) const { return indexOf(*model, name(i)); }
  const CatalogImage& photo(int i) const { return model->images()[size_t(index(i))]; }
  std::optional<std::pair<Edit, std::string>> stored(int i) const {
    return model->session()->catalog()->edit(photo(i).path);
  }
  // Develop opened on photo 0 with `selected` selected.
  void develop(const std::set<int>& selected) {
    std::set<int> indices;
    for (int i : selected) indices.insert(index(i));
    model->setCurrent(index(0));
    model->setSelection(indices);
    model->enterDevelop();
    ASSERT_EQ(model->develop().path(), photo(0).path);
  }
  // A change of exposure and crop in develop, and the wait for its save and what follows it.
  void changeAndSave() {
    Edit e = model->develop().edit();
    e.exposure = 0.7;
    e.cropX = 0.2;
    model->develop().setEdit(e);
    ASSERT_TRUE(waitUntil([&] {
      const auto s = stored(0);
      return s && s->first.exposure == 0.7;
    }));
    model->flushDevelop();
    processEvents();
  }
};

}  // namespace

// What a photographer met: "Rehecho: marcas de 1 foto" from the grid stayed on the bar
// through develop, as if develop had redone something.
TEST(AppModelDevelop, EnteringDevelopLeavesTheCullingStatusBehind) {
  DevelopShoot shoot;
  AppModel& model = *shoot.model;
  for (const QString& status : {QString::fromUtf8("Rehecho: marcas de 1 foto"),
                                QString::fromUtf8("3 fotos marcadas · Ctrl+Z para deshacer")}) {
    model.setMode(AppModel::Mode::grid);
    model.setStatus(status);
    shoot.develop({0});
    EXPECT_EQ(model.mode(), AppModel::Mode::develop);
    EXPECT_EQ(model.status(), "") << status.toStdString();
  }
  // What develop says itself stays.
  model.setStatus("Ajustes copiados de IMG_0001.CR2");
  model.enterDevelop();
  EXPECT_EQ(model.status(), "Ajustes copiados de IMG_0001.CR2");
}

// What a photographer met: "Ajustes copiados de IMG_0001.CR2" stayed on the bar after Escape
// back to the grid, whichever way develop is left.
TEST(AppModelDevelop, LeavingDevelopLeavesItsStatusBehind) {
  const std::pair<const char*, std::function<void(AppModel&)>> ways[] = {
      {"Escape", [](AppModel& m) { m.handleKey({.code = KeyCode::escape, .chars = {}}); }},
      {"the loupe", [](AppModel& m) { m.setMode(AppModel::Mode::loupe); }},
      {"the archive", [](AppModel& m) { m.setMode(AppModel::Mode::archive); }},
  };
  DevelopShoot shoot;
  AppModel& model = *shoot.model;
  for (const auto& [way, leave] : ways) {
    SCOPED_TRACE(way);
    shoot.develop({0});
    model.keyHooks().copyEdit();
    const QString said = model.status();
    ASSERT_TRUE(said.startsWith("IMG_0001.CR2") || said.startsWith("Ajustes copiados"))
        << said.toStdString();
    leave(model);
    EXPECT_NE(model.mode(), AppModel::Mode::develop);
    EXPECT_EQ(model.status().toStdString(), "");
  }
  // Culling's own status stays where it was said.
  model.setStatus("3 fotos marcadas · Ctrl+Z para deshacer");
  model.setMode(AppModel::Mode::grid);
  EXPECT_EQ(model.status().toStdString(), "3 fotos marcadas · Ctrl+Z para deshacer");
}

TEST(AppModelDevelop, LiveSyncGivesTheOthersTheSettingsAndKeepsTheirOwnCrop) {
  DevelopShoot shoot;
  Edit own;
  own.cropY = 0.3;
  own.contrast = 20;
  shoot.model->session()->catalog()->saveEdit(shoot.photo(1).path, own, "Propio.dcp");
  shoot.model->setLiveSync(true);
  shoot.develop({0, 1, 2});
  shoot.changeAndSave();

  ASSERT_TRUE(waitUntil([&] { return shoot.stored(2).has_value(); }));
  for (int i : {1, 2}) {
    const auto s = shoot.stored(i);
    ASSERT_TRUE(s) << i;
    EXPECT_EQ(s->first.exposure, 0.7) << i;
    EXPECT_EQ(s->first.contrast, 0) << i << ": every setting of the groups is the live one";
    EXPECT_EQ(s->first.cropX, 0) << i << ": the crop stays the photo's own";
  }
  EXPECT_EQ(shoot.stored(1)->first.cropY, 0.3);
  EXPECT_EQ(shoot.stored(1)->second, "Propio.dcp") << "the live profile name is empty";
}

TEST(AppModelDevelop, LiveSyncWritesNothingOffOrForOneSelectedPhoto) {
  struct Case {
    bool liveSync;
    std::set<int> selected;
  };
  for (const Case& c : {Case{false, {0, 1, 2}}, Case{true, {0}}}) {
    DevelopShoot shoot;
    shoot.model->setLiveSync(c.liveSync);
    shoot.develop(c.selected);
    shoot.changeAndSave();
    EXPECT_FALSE(shoot.stored(1)) << c.liveSync;
    EXPECT_FALSE(shoot.stored(2)) << c.liveSync;
  }
}

TEST(AppModelDevelop, ARegisteredDevelopedPreviewIsThePlaceholder) {
  DevelopShoot shoot;
  const fs::path preview = shoot.dir / "revelada.jpg";
  QImage picture(300, 200, QImage::Format_RGB32);
  picture.fill(qRgb(200, 40, 40));
  ASSERT_TRUE(picture.save(QString::fromStdString(preview.string()), "JPEG"));
  shoot.model->thumbs().setRendered(shoot.photo(0).path, preview);

  shoot.develop({0});
  EXPECT_EQ(shoot.model->mode(), AppModel::Mode::develop);
  const QImage shown = shoot.model->develop().image();
  ASSERT_FALSE(shown.isNull());
  EXPECT_EQ(shown.size(), QSize(300, 200));
  EXPECT_GT(qRed(shown.pixel(150, 100)), 150);
}

TEST(AppModelDevelop, ClosingTheSessionSavesWhatIsPending) {
  DevelopShoot shoot;
  shoot.develop({0});
  Edit e = shoot.model->develop().edit();
  e.exposure = -0.4;
  shoot.model->develop().setEdit(e);
  const auto catalog = shoot.model->session()->catalog();
  const std::string path = shoot.photo(0).path;
  shoot.model->closeSession();  // at once, well inside the save's delay
  const auto s = catalog->edit(path);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->first.exposure, -0.4);
}

TEST(AppModelDevelop, QuittingKeepsThePendingSaveAndHistoryStep) {
  DevelopShoot shoot;
  shoot.develop({0});
  Edit e = shoot.model->develop().edit();
  e.exposure = 0.9;
  shoot.model->develop().setEdit(e);
  const auto catalog = shoot.model->session()->catalog();
  const std::string path = shoot.photo(0).path;
  shoot.model.reset();  // at once, well inside both delays
  const auto s = catalog->edit(path);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->first.exposure, 0.9);
  const auto history = catalog->history(path);
  ASSERT_TRUE(history);
  EXPECT_EQ(history->first.back().edit.exposure, 0.9);
}
