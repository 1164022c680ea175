// Develop settings from one photo to others through the application model: copy and paste
// into the catalog or into the photo open in develop, sync of a selection, presets.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QImage>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "AppTestSupport.h"
#include "StoreConnection.h"
#include "develop/DevelopModel.h"
#include "develop/DevelopTestSupport.h"
#include "edit/Presets.h"
#include "support/Log.h"
#include "support/Sqlite.h"

using namespace zuntest;
using ZunCore::Edit;
using ZunCore::EditGroups;
namespace fs = std::filesystem;

namespace {

// A small camera file that decodes, so develop loads it and takes settings live.
void writeHandoffDng(const fs::path& path) {
  const int64_t w = 96, h = 64;
  std::vector<uint16_t> mosaic(size_t(w * h));
  for (int64_t y = 0; y < h; ++y) {
    // A diagonal gradient. The brightest value, at x 95 and y 63, is 1000 + 60 * 158 = 10480, well
    // inside 16 bits, so the cast never wraps.
    for (int64_t x = 0; x < w; ++x) mosaic[size_t(y * w + x)] = uint16_t(1000 + 60 * (x + y));
  }
  writeTestDng(path, mosaic, w, h);
}

// Three photos in a fresh folder with a model opened on it. Member order matters: `folder` is
// built from `dir`, and `model`, declared last, is destroyed first, while the directories it works
// in still exist.
struct HandoffShoot {
  AppHome home;
  TempDir dir;
  fs::path folder = dir / "sesion";
  std::unique_ptr<AppModel> model;

  HandoffShoot() {
    fs::create_directories(folder);
    for (int i = 0; i < 3; ++i) writeHandoffDng(folder / name(i));
    model = startWithoutPasses(folder);
  }
  // Photos are numbered from 0 in the tests but from 1 on disk and in status texts: photo 0 is
  // foto1.dng.
  static std::string name(int i) { return "foto" + std::to_string(i + 1) + ".dng"; }
  int index(int i) const { return indexOf(*model, name(i)); }
  // The photo has to be listed by the model, since its index is used unchecked.
  std::string path(int i) const { return model->images()[size_t(index(i))].path; }
  DevelopModel& dev() { return model->develop(); }
  // Reads the catalog itself, not the develop model, so a change still waiting to be saved in
  // develop does not show here.
  std::optional<std::pair<Edit, std::string>> stored(int i) const {
    return model->session()->catalog()->edit(path(i));
  }
  // Writes straight to the catalog, past the develop model. The tests call it before the photo is
  // opened in develop, so that loading picks the settings up.
  void store(int i, const Edit& edit, const std::string& profile) {
    model->session()->catalog()->saveEdit(path(i), edit, profile);
  }
  // Photo `i` open in develop, decoded and loaded.
  bool develop(int i) {
    // The photo has to be current before develop is entered, as that is the one it opens. Waiting
    // for the rendering as well keeps later steps from running against a half-finished load.
    model->setCurrent(index(i));
    model->enterDevelop();
    return waitUntil([&] { return dev().loaded() && !dev().loading() && !dev().rendering(); });
  }
  // Turns the tests' photo numbers into the model's indices, so no test depends on the order of
  // the list.
  void select(const std::set<int>& photos) {
    std::set<int> indices;
    for (int i : photos) indices.insert(index(i));
    model->setSelection(indices);
  }
  std::string status() const { return model->status().toStdString(); }
};

// The whole log as text. A log that cannot be opened gives an empty string, so a search in it
// finds nothing and the expectation fails.
std::string handoffLogText() {
  std::ifstream in(ZunCore::Log::file());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TEST(AppModelHandoff, CopyingAPhotoWithoutSettingsResetsOnlyTheChosenGroups) {
  HandoffShoot shoot;
  AppModel& model = *shoot.model;
  Edit own;
  own.exposure = 1.2;
  own.contrast = 25;
  own.temperature = 4100;
  own.cropX = 0.2;
  shoot.store(1, own, "Propio.dcp");

  model.setCurrent(shoot.index(0));
  model.copyEdit();
  EXPECT_EQ(shoot.status(), "foto1.dng no tiene ajustes: se copió «sin ajustes»");
  ASSERT_TRUE(model.editClipboard());
  // Copying from a photo without settings still fills the clipboard, with a default edit. That is
  // what lets the paste below act as a reset.
  EXPECT_TRUE(model.editClipboard()->first.isDefault());

  model.setCurrent(shoot.index(1));
  model.setSelection({});
  // With an empty selection the paste goes to the current photo alone. Exposure 1.2 and contrast
  // 25 go back to 0, while temperature 4100 and the crop lie outside the chosen groups and stay.
  model.pasteEdit(EditGroups{EditGroups::tone, EditGroups::profile});
  const auto after = shoot.stored(1);
  ASSERT_TRUE(after);
  Edit expected = own;
  expected.exposure = 0;
  expected.contrast = 0;
  EXPECT_EQ(after->first, expected);
  // No profile travelled with the copy: the photo keeps its own.
  EXPECT_EQ(after->second, "Propio.dcp");
  EXPECT_EQ(shoot.status(), "Ajustes pegados en 1 foto");
  // Nothing else was written.
  EXPECT_FALSE(shoot.stored(2));
}

TEST(AppModelHandoff, APasteThatTakesInTheDevelopedPhotoKeepsItsLastChange) {
  HandoffShoot shoot;
  AppModel& model = *shoot.model;
  Edit source;
  source.contrast = 30;
  source.exposure = -1;
  shoot.store(2, source, "");
  model.setCurrent(shoot.index(2));
  model.copyEdit();

  ASSERT_TRUE(shoot.develop(0));
  Edit changed = shoot.dev().edit();
  changed.saturation = 17;
  changed.exposure = 0.5;
  shoot.dev().setEdit(changed);
  // The change must still be unsaved here. Had it already reached the catalog, the saturation
  // found later would prove nothing about the flush.
  ASSERT_TRUE(shoot.dev().savePending());

  // Back to the grid, the develop model still holding the photo with its save pending.
  model.setMode(AppModel::Mode::grid);
  model.setCurrent(shoot.index(0));
  shoot.select({0, 1});
  // Three values tell the two edits apart: exposure 0.5 gives way to the pasted -1, contrast
  // becomes 30, and saturation 17, outside the tone group, survives from develop.
  model.pasteEdit(EditGroups::tone);

  const auto stored = shoot.stored(0);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->first.saturation, 17);  // the last change, flushed before the paste
  EXPECT_EQ(stored->first.contrast, 30);
  EXPECT_EQ(stored->first.exposure, -1);
  // The paste makes develop let go of the photo. A model still holding the old edit could save it
  // later over the pasted one.
  EXPECT_EQ(shoot.dev().path(), "");
  EXPECT_FALSE(shoot.dev().loaded());
  EXPECT_EQ(shoot.status(), "Ajustes pegados en 2 fotos");

  // Opened again, it shows what the catalog now holds, and nothing overwrites it later.
  ASSERT_TRUE(shoot.develop(0));
  EXPECT_EQ(shoot.dev().edit().saturation, 17);
  EXPECT_EQ(shoot.dev().edit().contrast, 30);
}

TEST(AppModelHandoff, APasteIntoTheOpenPhotoGoesThroughDevelop) {
  HandoffShoot shoot;
  AppModel& model = *shoot.model;
  Edit source;
  source.contrast = 40;
  source.temperature = 3800;
  shoot.store(1, source, "");
  model.setCurrent(shoot.index(1));
  model.copyEdit();
  EXPECT_EQ(shoot.status(), "Ajustes copiados de foto2.dng");

  ASSERT_TRUE(shoot.develop(0));
  const std::string profile = shoot.dev().profileName();
  model.pasteEdit(EditGroups::whiteBalance);
  EXPECT_EQ(shoot.dev().edit().temperature, 3800);
  // The clipboard also carries contrast 40, but only white balance was asked for.
  EXPECT_EQ(shoot.dev().edit().contrast, 0);
  EXPECT_EQ(shoot.dev().profileName(), profile);
  EXPECT_EQ(shoot.status(), "Ajustes pegados (por grupos)");
  // Undone like any change made in develop.
  ASSERT_TRUE(waitUntil([&] { return !shoot.dev().historyPending(); }));
  // The change enters the history with a delay, hence the wait before undoing. The temperature
  // then goes from 3800 back to 0, the value of a photo without one.
  shoot.dev().undo();
  EXPECT_EQ(shoot.dev().edit().temperature, 0);

  model.resetCurrent();
  EXPECT_TRUE(shoot.dev().edit().isDefault());
  EXPECT_EQ(shoot.status(), "Ajustes restaurados (Ctrl+Z para deshacer)");
}

TEST(AppModelHandoff, SyncOfThreeCopiesTheFirstToTheOtherTwo) {
  HandoffShoot shoot;
  AppModel& model = *shoot.model;
  Edit reference;
  reference.exposure = 0.8;
  reference.cropX = 0.1;  // not among the default groups
  shoot.store(0, reference, "Ref.dcp");

  // One selected photo leaves nothing to copy to, so the sync only explains itself and writes
  // nothing.
  shoot.select({0});
  model.syncSettings();
  EXPECT_EQ(shoot.status(), "Sincronizar: seleccioná dos o más fotos (Ctrl+clic o ⇧ clic)");
  EXPECT_FALSE(shoot.stored(1));

  shoot.select({0, 1, 2});
  model.syncSettings();
  EXPECT_EQ(shoot.status(), "Ajustes de foto1.dng copiados a 2 fotos");
  EXPECT_EQ(shoot.stored(0)->first, reference);
  // The targets had no settings, so their crop stays 0 although the reference has 0.1. The profile
  // does travel with the default groups.
  for (int i : {1, 2}) {
    const auto stored = shoot.stored(i);
    ASSERT_TRUE(stored) << i;
    EXPECT_EQ(stored->first.exposure, 0.8) << i;
    EXPECT_EQ(stored->first.cropX, 0) << i;
    EXPECT_EQ(stored->second, "Ref.dcp") << i;
  }
}

TEST(AppModelHandoff, AFailedWriteIsCountedNamedAndLogged) {
  HandoffShoot shoot;
  AppModel& model = *shoot.model;
  {
    // A second connection plants the trigger and closes at the end of the block, before the model
    // writes anything. The trigger aborts just the insert for foto2, so the other photos can still
    // be saved.
    StoreConnection db(model.session()->catalog()->url().string(), SQLITE_OPEN_READWRITE);
    db.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON edits WHEN NEW.path LIKE '%foto2%' BEGIN "
        "SELECT RAISE(ABORT, 'disco lleno'); END;");
  }
  Edit source;
  source.exposure = 0.3;
  shoot.store(0, source, "");
  model.setCurrent(shoot.index(0));
  model.copyEdit();
  shoot.select({0, 1, 2});
  model.pasteEdit(EditGroups::all);
  // The source is in the selection and counts as a target: of three photos, foto1 and foto3 are
  // written and foto2 fails.
  EXPECT_EQ(shoot.status(), "Ajustes pegados en 2 fotos; 1 no se pudo guardar: foto2.dng");
  EXPECT_EQ(shoot.stored(2)->first.exposure, 0.3);
  EXPECT_NE(handoffLogText().find("No se pudo guardar el ajuste de foto2.dng: "),
            std::string::npos);

  // A sync leaves its reference out of the count, so the same selection now gives one written and
  // one failed.
  model.syncSettings();
  EXPECT_EQ(shoot.status(),
            "Ajustes de foto1.dng copiados a 1 foto; 1 no se pudo guardar: foto2.dng");
}

TEST(AppModelHandoff, APresetWithoutWhiteBalanceKeepsThePhotos) {
  HandoffShoot shoot;
  AppModel& model = *shoot.model;
  ZunCore::Preset preset;
  preset.name = "Suave";
  preset.edit.exposure = 0.4;
  preset.edit.tint = 30;  // with temperature 0 the tint is not the preset's either

  model.apply(preset);
  EXPECT_EQ(shoot.status(), "Abrí una foto en Revelar para aplicar el preset");

  ASSERT_TRUE(shoot.develop(0));
  Edit start = shoot.dev().edit();
  start.temperature = 4500;
  start.tint = 12;
  start.contrast = 50;
  shoot.dev().setEdit(start);
  // Temperature 0 means the preset brings no white balance, so 4500 and 12 stay and its tint of 30
  // is ignored. Everything else is replaced, contrast 50 included.
  model.apply(preset);
  EXPECT_EQ(shoot.dev().edit().temperature, 4500);
  EXPECT_EQ(shoot.dev().edit().tint, 12);
  EXPECT_EQ(shoot.dev().edit().exposure, 0.4);
  EXPECT_EQ(shoot.dev().edit().contrast, 0);  // a full replacement
  EXPECT_EQ(shoot.status(), "Preset: Suave");

  // With a temperature of its own the preset brings both values, and the tint of 30 now counts.
  preset.edit.temperature = 6000;
  model.apply(preset);
  EXPECT_EQ(shoot.dev().edit().temperature, 6000);
  EXPECT_EQ(shoot.dev().edit().tint, 30);
}

TEST(AppModelHandoff, PresetNamesThatMakeNoVisibleFileAreRefused) {
  HandoffShoot shoot;
  AppModel& model = *shoot.model;
  ASSERT_TRUE(shoot.develop(0));
  QString answer;
  QStringList asked;
  // The prompter holds `answer` by reference, so each round below only has to change that
  // variable. Each call adds two entries to `asked`, the title and the suggested name.
  model.setPrompter([&](const QString& title, const QString&, const QString& initial) {
    asked << title << initial;
    return std::optional<QString>(answer);
  });
  // The last two names mark the length limit, which counts UTF-8 bytes: 201 letters x are 201
  // bytes, and 101 letters ñ, at two bytes each, are 202.
  const QString invalid[] = {".",
                             "..",
                             "...",
                             ".oculto",
                             QString("a") + QChar(0) + "b",
                             QString(201, 'x'),
                             QString(101, QChar(0x00F1))};
  for (const QString& name : invalid) {
    SCOPED_TRACE(name.toStdString());
    answer = name;
    // Cleared each round, so that the message left by the previous name cannot pass for this
    // one's.
    model.setStatus("");
    model.savePreset();
    EXPECT_EQ(shoot.status(), "No pude guardar el preset: nombre inválido");
  }
  EXPECT_FALSE(fs::exists(ZunCore::Presets::dir()) && !fs::is_empty(ZunCore::Presets::dir()));
  EXPECT_EQ(asked.mid(0, 2), (QStringList{"Guardar preset", "Mi preset"}));

  // An empty answer or a cancelled one does nothing.
  answer = "";
  model.setStatus("");
  model.savePreset();
  EXPECT_EQ(shoot.status(), "");
  model.setPrompter(
      [](const QString&, const QString&, const QString&) { return std::optional<QString>(); });
  model.savePreset();
  EXPECT_EQ(shoot.status(), "");

  // The longest name accepted, one byte under the refused 201.
  answer = QString(200, 'x');
  model.setPrompter([&](const QString&, const QString&, const QString&) {
    return std::optional<QString>(answer);
  });
  model.savePreset();
  EXPECT_EQ(shoot.status(), "Preset guardado: " + answer.toStdString());
  answer = "Retrato / luz";
  model.savePreset();
  EXPECT_EQ(shoot.status(), "Preset guardado: Retrato / luz");
  bool listed = false;
  // A slash cannot be part of a file name, so the preset is listed with a dash in its place, while
  // the status repeats the name as typed.
  for (const ZunCore::Preset& p : model.presets()) listed = listed || p.name == "Retrato - luz";
  EXPECT_TRUE(listed);
}

TEST(AppModelHandoff, TheKeysReachTheHandOff) {
  HandoffShoot shoot;
  AppModel& model = *shoot.model;
  Edit source;
  source.exposure = 0.6;
  shoot.store(0, source, "");
  model.setCurrent(shoot.index(0));
  KeyPress copy;
  copy.chars = "c";
  copy.command = true;
  EXPECT_TRUE(model.handleKey(copy));
  ASSERT_TRUE(model.editClipboard());
  EXPECT_EQ(model.editClipboard()->first.exposure, 0.6);

  model.setCurrent(shoot.index(1));
  // Without a selection the paste key acts on the current photo, here the second one.
  model.setSelection({});
  KeyPress paste;
  paste.chars = "v";
  paste.command = true;
  EXPECT_TRUE(model.handleKey(paste));
  EXPECT_EQ(shoot.stored(1)->first.exposure, 0.6);
}

TEST(AppModelHandoff, SameAsPreviousPastesTheLastDevelopedPhoto) {
  HandoffShoot shoot;
  AppModel& model = *shoot.model;
  model.sameAsPrevious();
  EXPECT_EQ(shoot.status(), "No hay una foto anterior editada");

  ASSERT_TRUE(shoot.develop(0));
  Edit changed = shoot.dev().edit();
  changed.exposure = 0.9;
  shoot.dev().setEdit(changed);
  model.flushDevelop();
  // Stepping on in develop leaves the edited photo behind as the previous one.
  model.step(1, false);
  ASSERT_TRUE(waitUntil([&] { return shoot.dev().loaded() && !shoot.dev().loading(); }));
  // Makes sure develop has moved on. On the first photo exposure 0.9 would already be there and
  // the check below would pass without any paste.
  ASSERT_NE(shoot.dev().path(), shoot.path(0));
  model.sameAsPrevious();
  EXPECT_EQ(shoot.dev().edit().exposure, 0.9);
  EXPECT_EQ(shoot.status(), "Igual que la anterior");
}
