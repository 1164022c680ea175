// A photo's stored settings that do not decode, met by every reader of them: develop, live
// sync, a paste, exposure matching, developed thumbnails and export. None of them takes the
// photo for never developed: the row keeps its bytes and the status names the photo, while
// readable rows (with keys of more or of fewer) and absent ones go on as before.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "StoredSettings.h"
#include "TestDng.h"
#include "catalog/Catalog.h"
#include "develop/DevelopModel.h"
#include "edit/EditGroups.h"

using namespace zuntest;
using ZunCore::Edit;
using ZunCore::EditGroups;
using ZunCore::ExportRecipe;
using State = StoredRow::State;
namespace fs = std::filesystem;

namespace {

// Two flat photos of the test camera: A, the one settings come from, and B, whose stored
// row is the case at hand.
struct StoredShoot {
  AppHome home;
  TempDir dir;
  fs::path folder = dir / "sesion";
  fs::path out = dir / "salida";
  std::unique_ptr<AppModel> model;

  explicit StoredShoot(const StoredRow& row, const std::string& planted = "B.dng") {
    fs::create_directories(folder);
    writeFlat(folder / "A.dng", 0.2);
    writeFlat(folder / "B.dng", 0.1);
    model = startWithoutPasses(folder);
    writeStoredRow(catalogFile(), path(planted), row);
  }
  static void writeFlat(const fs::path& file, double level) {
    const int64_t w = 96, h = 64;
    const auto value = uint16_t(std::lround(512 + level * (15000 - 512)));
    writeTestDng(file, std::vector<uint16_t>(size_t(w * h), value), w, h);
  }
  fs::path catalogFile() const { return model->session()->catalog()->url(); }
  int index(const std::string& name) const { return indexOf(*model, name); }
  std::string path(const std::string& name) const {
    return model->images()[size_t(index(name))].path;
  }
  std::string bytes(const std::string& name = "B.dng") const {
    return storedRowBytes(catalogFile(), path(name));
  }
  // The stored settings of a photo whose row decodes (or is absent).
  std::optional<std::pair<Edit, std::string>> stored(const std::string& name) const {
    return model->session()->catalog()->edit(path(name));
  }
  void choose(const std::string& current, const std::set<std::string>& selected) {
    model->setCurrent(index(current));
    std::set<int> indices;
    for (const std::string& name : selected) indices.insert(index(name));
    model->setSelection(indices);
  }
  std::string status() const { return model->status().toStdString(); }
};

const std::string kUnreadableB = "No se pueden leer los ajustes guardados de B.dng";

Edit withExposure(double exposure) {
  Edit edit;
  edit.exposure = exposure;
  return edit;
}

bool backgroundPassesIdle(AppModel& model) {
  const bool done = waitUntil([&] { return !model.backgroundRendersBusy(); });
  processEvents();
  return done;
}

std::set<std::string> filesWritten(const fs::path& folder) {
  std::set<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

}  // namespace

TEST(AppModelStoredSettings, DevelopShowsUnreadableSettingsAndStoresNothingOverThemUntilReset) {
  for (const StoredRow& row : storedRows()) {
    SCOPED_TRACE(row.label);
    StoredShoot shoot(row);
    AppModel& model = *shoot.model;
    DevelopModel& d = model.develop();
    const std::string before = shoot.bytes();
    shoot.model->session()->catalog()->saveEdit(shoot.path("A.dng"), withExposure(-0.3), "");
    shoot.choose("A.dng", {"A.dng"});
    model.copyEdit();

    shoot.choose("B.dng", {"B.dng"});
    model.enterDevelop();
    ASSERT_TRUE(waitUntil([&] { return d.loaded() != nullptr; }));
    processEvents();
    const bool unreadable = row.state == State::unreadable;
    EXPECT_EQ(d.unreadableSettings().toStdString(), unreadable ? kUnreadableB : "");
    EXPECT_EQ(d.edit(), row.state == State::readable ? storedEdit() : Edit());
    if (unreadable) {
      EXPECT_EQ(d.status().toStdString(),
                kUnreadableB + " · los cambios no se guardan; Restablecer los reemplaza");
      EXPECT_EQ(model.status(), d.status());
    }

    // A paste, a slider touched and a turn, each kept or refused.
    model.pasteEdit(EditGroups::defaultGroups);
    EXPECT_EQ(d.edit().exposure, unreadable ? 0 : -0.3);
    Edit touched = d.edit();
    touched.exposure = 0.7;
    d.setEdit(touched);
    d.turn(true);
    model.flushDevelop();
    processEvents();

    if (unreadable) {
      EXPECT_EQ(shoot.bytes(), before);
      EXPECT_FALSE(model.session()->catalog()->history(shoot.path("B.dng")));
      EXPECT_EQ(d.status(), d.unreadableStatus()) << "the status stays";
      EXPECT_EQ(d.edit().quarterTurns, 0);

      // Restablecer is the photographer's choice to replace them.
      d.reset();
      model.flushDevelop();
      processEvents();
      EXPECT_TRUE(d.unreadableSettings().isEmpty());
      EXPECT_TRUE(d.status().isEmpty());
      EXPECT_EQ(model.status(), "");
      const auto replaced = shoot.stored("B.dng");
      ASSERT_TRUE(replaced);
      EXPECT_EQ(replaced->first, Edit());
      continue;
    }
    const auto saved = shoot.stored("B.dng");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->first.exposure, 0.7);
    EXPECT_EQ(saved->first.quarterTurns, 1);
    EXPECT_EQ(saved->first.cropW, row.state == State::readable ? 0.5 : 1.0);
    EXPECT_TRUE(model.session()->catalog()->history(shoot.path("B.dng")));
  }
}

TEST(AppModelStoredSettings, LiveSyncSkipsATargetWhoseSettingsDoNotDecode) {
  for (const StoredRow& row : storedRows()) {
    SCOPED_TRACE(row.label);
    StoredShoot shoot(row);
    AppModel& model = *shoot.model;
    const std::string before = shoot.bytes();
    model.setLiveSync(true);
    shoot.choose("A.dng", {"A.dng", "B.dng"});
    model.enterDevelop();
    Edit changed = model.develop().edit();
    changed.exposure = 0.7;
    model.develop().setEdit(changed);
    ASSERT_TRUE(waitUntil([&] {
      const auto s = shoot.stored("A.dng");
      return s && s->first.exposure == 0.7;
    }));
    // The save's hand-off reaches the GUI thread, which queues the sync; then the sync ends.
    model.flushDevelop();
    processEvents();
    model.flushDevelop();
    processEvents();

    if (row.state == State::unreadable) {
      EXPECT_EQ(shoot.bytes(), before);
      EXPECT_EQ(shoot.status(), kUnreadableB);
      continue;
    }
    const auto synced = shoot.stored("B.dng");
    ASSERT_TRUE(synced);
    EXPECT_EQ(synced->first.exposure, 0.7);
    EXPECT_EQ(synced->first.cropW, row.state == State::readable ? 0.5 : 1.0) << "its own crop";
  }
}

TEST(AppModelStoredSettings, APasteNeitherCopiesNorWritesSettingsThatDoNotDecode) {
  for (const StoredRow& row : storedRows()) {
    SCOPED_TRACE(row.label);
    StoredShoot shoot(row);
    AppModel& model = *shoot.model;
    const std::string before = shoot.bytes();
    const bool unreadable = row.state == State::unreadable;

    // Copied from: defaults are not copied in their place.
    shoot.choose("B.dng", {"B.dng"});
    model.copyEdit();
    EXPECT_EQ(model.editClipboard().has_value(), !unreadable);
    if (unreadable) {
      EXPECT_EQ(shoot.status(), kUnreadableB);
    }

    // Pasted on: left as they are.
    model.session()->catalog()->saveEdit(shoot.path("A.dng"), withExposure(-0.3), "");
    shoot.choose("A.dng", {"A.dng"});
    model.copyEdit();
    shoot.choose("B.dng", {"B.dng"});
    model.pasteEdit(EditGroups::defaultGroups);
    if (unreadable) {
      EXPECT_EQ(shoot.status(), "Ajustes pegados en 0 fotos · " + kUnreadableB);
      EXPECT_EQ(shoot.bytes(), before);
      continue;
    }
    EXPECT_EQ(shoot.status(), "Ajustes pegados en 1 foto");
    const auto pasted = shoot.stored("B.dng");
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->first.exposure, -0.3);
    EXPECT_EQ(pasted->first.cropW, row.state == State::readable ? 0.5 : 1.0);
  }
}

TEST(AppModelStoredSettings, ExposureMatchingNeitherWritesNorMatchesToSettingsThatDoNotDecode) {
  for (const StoredRow& row : storedRows()) {
    SCOPED_TRACE(row.label);
    const bool unreadable = row.state == State::unreadable;
    // As a target.
    {
      StoredShoot shoot(row);
      const std::string before = shoot.bytes();
      shoot.choose("A.dng", {"A.dng", "B.dng"});
      shoot.model->matchExposure();
      ASSERT_TRUE(waitUntil([&] { return !shoot.model->matching(); }));
      processEvents();
      if (unreadable) {
        EXPECT_EQ(shoot.bytes(), before);
        EXPECT_EQ(shoot.status(), "Exposición igualada en 0 fotos a A.dng · " + kUnreadableB);
      } else {
        EXPECT_EQ(shoot.status(), "Exposición igualada en 1 foto a A.dng");
        const auto matched = shoot.stored("B.dng");
        ASSERT_TRUE(matched);
        EXPECT_GT(matched->first.exposure, 0.5) << "the darker photo is brightened";
        EXPECT_EQ(matched->first.cropW, row.state == State::readable ? 0.5 : 1.0);
      }
    }
    // As the reference: no target is matched to a picture that is not the photo's.
    {
      StoredShoot shoot(row, "A.dng");
      const std::string before = shoot.bytes("A.dng");
      shoot.choose("A.dng", {"A.dng", "B.dng"});
      QSignalSpy started(shoot.model.get(), &AppModel::matchingChanged);
      shoot.model->matchExposure();
      ASSERT_TRUE(waitUntil([&] { return !shoot.model->matching(); }));
      processEvents();
      if (unreadable) {
        EXPECT_EQ(shoot.status(), "No se pueden leer los ajustes guardados de A.dng");
        EXPECT_EQ(started.count(), 0);
        EXPECT_EQ(shoot.bytes("B.dng"), "<ninguna>");
        EXPECT_EQ(shoot.bytes("A.dng"), before);
      } else {
        EXPECT_TRUE(shoot.stored("B.dng"));
      }
    }
  }
}

TEST(AppModelStoredSettings, DevelopedThumbnailsKeepTheCameraPictureOfSettingsThatDoNotDecode) {
  for (const StoredRow& row : storedRows()) {
    SCOPED_TRACE(row.label);
    StoredShoot shoot(row);
    AppModel& model = *shoot.model;
    const std::string before = shoot.bytes();
    model.session()->catalog()->saveEdit(shoot.path("A.dng"), withExposure(0.5), "");
    model.renderThumbnails(false);
    ASSERT_TRUE(backgroundPassesIdle(model));

    EXPECT_TRUE(model.thumbs().hasRendered(shoot.path("A.dng")));
    EXPECT_EQ(model.thumbs().hasRendered(shoot.path("B.dng")), row.state == State::readable);
    switch (row.state) {
      case State::absent:
        EXPECT_EQ(shoot.status(), "Miniaturas con revelado: 1");
        break;
      case State::readable:
        EXPECT_EQ(shoot.status(), "Miniaturas con revelado: 2");
        break;
      case State::unreadable:
        EXPECT_EQ(shoot.status(), "Miniaturas con revelado: 2 · " + kUnreadableB);
        EXPECT_EQ(shoot.bytes(), before);
        break;
    }
  }
}

TEST(AppModelStoredSettings, ExportRefusesAPhotoWhoseSettingsDoNotDecode) {
  for (const StoredRow& row : storedRows()) {
    // From the grid, and from develop with B open and exported as it shows.
    for (const bool inDevelop : {false, true}) {
      SCOPED_TRACE(std::string(row.label) + (inDevelop ? " · en Revelar" : ""));
      StoredShoot shoot(row);
      AppModel& model = *shoot.model;
      const std::string before = shoot.bytes();
      model.setRecipes(
          {ExportRecipe("Receta", 64, 0.9, "", "", ExportRecipe::Destination::disk, true)});
      model.hooks().chooseFolderPanel = [&](const QString&, const QString&) {
        return std::optional<fs::path>(shoot.out);
      };
      shoot.choose("B.dng", {"A.dng", "B.dng"});
      if (inDevelop) {
        model.enterDevelop();
        ASSERT_TRUE(waitUntil([&] { return model.develop().loaded() != nullptr; }));
      }
      model.exportSelected();
      ASSERT_TRUE(waitUntil([&] { return shoot.status().rfind("Se export", 0) == 0; }));
      processEvents();

      if (row.state == State::unreadable) {
        EXPECT_EQ(filesWritten(shoot.out), std::set<std::string>{"A.jpg"});
        EXPECT_EQ(shoot.status(), "Se exportó 1 foto a salida · " + kUnreadableB);
        EXPECT_EQ(shoot.bytes(), before);
      } else {
        EXPECT_EQ(filesWritten(shoot.out), (std::set<std::string>{"A.jpg", "B.jpg"}));
        EXPECT_EQ(shoot.status(), "Se exportaron 2 fotos a salida");
      }
    }
  }
}

TEST(AppModelStoredSettings, AnExportOfOnlyUnreadablePhotosDoesNotStart) {
  const StoredRow broken{"roto", "{ roto", State::unreadable};
  StoredShoot shoot(broken);
  AppModel& model = *shoot.model;
  model.setRecipes(
      {ExportRecipe("Receta", 64, 0.9, "", "", ExportRecipe::Destination::disk, true)});
  model.hooks().chooseFolderPanel = [&](const QString&, const QString&) {
    return std::optional<fs::path>(shoot.out);
  };
  shoot.choose("B.dng", {"B.dng"});
  QSignalSpy exporting(&model, &AppModel::exportingChanged);
  model.exportSelected();
  EXPECT_EQ(shoot.status(), kUnreadableB);
  EXPECT_EQ(exporting.count(), 0);
  processEvents();
  EXPECT_TRUE(filesWritten(shoot.out).empty());
}
