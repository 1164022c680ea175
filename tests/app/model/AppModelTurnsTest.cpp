/*
 * Turns photos by quarter turns in a real session and checks what is drawn, what the catalog
 * stores and what the status line says. A Shoot writes the camera files, opens their folder and
 * finds photos by name, so the tests do not depend on the list's order. A turn is saved in the
 * photo's edit and added to the camera's orientation in the model's list, while the orientation in
 * the catalog stays as it was. The later tests make the save fail, by a trigger or by an
 * unreadable row, and check that the photo is then left unturned on screen and on disk.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <map>
#include <set>

#include "AppTestSupport.h"
#include "StoreConnection.h"
#include "TestPhotos.h"
#include "support/Sqlite.h"

using namespace zuntest;
using ZunCore::CatalogImage;
using ZunCore::Edit;
namespace fs = std::filesystem;

namespace {

// A session of small camera files IMG_0001.CR2 … one a minute apart, opened and imported.
struct Shoot {
  // Members are destroyed in reverse order, so the model goes before the folder and the home it
  // works in. Keep the model last.
  AppHome home;
  TempDir dir;
  fs::path folder = dir / "sesion";
  std::unique_ptr<AppModel> model;

  // Takes the cameras by value because it sets their dates. The prepare step runs before the model
  // starts, so files it puts in the home are there from the beginning.
  explicit Shoot(std::vector<TestCr2> cameras, AppModel::Hooks hooks = {},
                 const std::function<void(const AppHome&)>& prepare = nullptr) {
    if (prepare) prepare(home);
    fs::create_directories(folder);
    for (size_t i = 0; i < cameras.size(); ++i) {
      char date[48];
      // The minute wraps at 60, so a 61st photo would share its time with the first.
      std::snprintf(date, sizeof date, "2024:03:09 10:%02zu:00", i % 60);
      cameras[i].date = date;
      cameras[i].write(folder / name(i));
    }
    open(std::move(hooks));
    EXPECT_EQ(model->images().size(), cameras.size());
  }
  // Counts from 0 where the file names count from 1: name(0) is IMG_0001.CR2.
  static std::string name(size_t i) {
    char text[48];
    std::snprintf(text, sizeof text, "IMG_%04zu.CR2", i + 1);
    return text;
  }
  void open(AppModel::Hooks hooks = {}) {
    // The old model is destroyed before the new one starts, so a reopened session shows only what
    // reached the disk. Hooks are not carried over: open() with no argument starts without them.
    model.reset();
    model = startModel({QString::fromStdString(folder.string())}, std::move(hooks));
    EXPECT_TRUE(settle(*model));
  }
  // Gives the position in the model's list, which is what turn and setSelection take, for the i-th
  // file written.
  int index(size_t i) const {
    const auto& images = model->images();
    for (size_t k = 0; k < images.size(); ++k) {
      if (images[k].name == name(i)) return int(k);
    }
    ADD_FAILURE() << name(i) << " not in the session";
    return -1;
  }
  const CatalogImage& photo(size_t i) const { return model->images()[size_t(index(i))]; }
  int64_t orientation(size_t i) const { return photo(i).meta.orientation; }
  // The edit and its profile name as the catalog holds them now, or empty when the photo has no
  // stored edit.
  std::optional<std::pair<Edit, std::string>> stored(size_t i) const {
    return model->session()->catalog()->edit(photo(i).path);
  }
};

}  // namespace

TEST(AppModelTurns, FourClockwiseTurnsComeFullCircle) {
  Shoot shoot(std::vector<TestCr2>(1));
  AppModel& model = *shoot.model;
  ASSERT_EQ(shoot.orientation(0), 1);
  const int version = model.thumbVersion();
  // EXIF orientations for successive clockwise quarter turns: 1 is upright, 6 a quarter, 3 a half,
  // 8 three quarters, then 1 again.
  const int64_t expected[] = {6, 3, 8, 1};
  for (int k = 0; k < 4; ++k) {
    EXPECT_TRUE(model.turn({shoot.index(0)}, true));
    EXPECT_EQ(shoot.orientation(0), expected[k]) << k;
    EXPECT_EQ(model.thumbVersion(), version + k + 1);
    EXPECT_EQ(model.status(), "IMG_0001.CR2 girada 90° a la derecha");
  }
  ASSERT_TRUE(shoot.stored(0));
  // After the full circle the edit is still stored, with 0 turns, but quarterTurns() leaves the
  // photo out.
  EXPECT_EQ(shoot.stored(0)->first.quarterTurns, 0);
  EXPECT_FALSE(model.session()->catalog()->quarterTurns().count(shoot.photo(0).path));
  // The catalog's own orientation was never touched.
  EXPECT_EQ(model.session()->catalog()->all().front().meta.orientation, 1);
}

TEST(AppModelTurns, TurnsSurviveAReopen) {
  Shoot shoot(std::vector<TestCr2>(2));
  // One turn to the left counts as three to the right, so orientation 1 becomes 8 and the applied
  // turns read 3 below.
  shoot.model->turn({shoot.index(1)}, false);
  EXPECT_EQ(shoot.orientation(1), 8);
  EXPECT_EQ(shoot.model->status(), "IMG_0002.CR2 girada 90° a la izquierda");
  shoot.open();
  EXPECT_EQ(shoot.orientation(1), 8);
  EXPECT_EQ(shoot.orientation(0), 1);
  EXPECT_EQ(shoot.model->appliedTurns(),
            (std::map<std::string, int64_t>{{shoot.photo(1).path, 3}}));
  // Applying what is already applied changes nothing and redraws nothing.
  const int version = shoot.model->thumbVersion();
  // Turns count modulo 4: 7 leaves 3, which is already applied. A path that is not in the session
  // is ignored too.
  shoot.model->applyTurns(shoot.photo(1).path, 3);
  shoot.model->applyTurns(shoot.photo(1).path, 7);
  EXPECT_EQ(shoot.orientation(1), 8);
  EXPECT_EQ(shoot.model->thumbVersion(), version);
  shoot.model->applyTurns("/ninguna/parte.CR2", 1);
  EXPECT_EQ(shoot.model->thumbVersion(), version);
  // A develop save that moved the turns on: only the difference is added.
  shoot.model->applyTurns(shoot.photo(1).path, 1);
  // Going from 3 turns to 1 adds two quarters modulo 4, so 8 passes through 1 and ends at 6.
  // Adding the new count to what is drawn would give 1.
  EXPECT_EQ(shoot.orientation(1), 6);
  EXPECT_EQ(shoot.model->thumbVersion(), version + 1);
}

TEST(AppModelTurns, StoredTurnsFoldIntoTheCameraOrientation) {
  Shoot shoot(std::vector<TestCr2>(1));
  AppModel& model = *shoot.model;
  const std::string path = shoot.photo(0).path;
  Edit edit;
  edit.turn(true);
  model.session()->catalog()->saveEdit(path, edit, "");
  struct Case {
    int64_t camera, drawn;
  };
  // One clockwise quarter is added to each camera orientation: 6 gives 3, and 8 comes round to 1.
  // The mirrored orientation 2 gives 6, the same as 1 does.
  for (const Case c : {Case{6, 3}, Case{1, 6}, Case{3, 8}, Case{8, 1}, Case{2, 6}}) {
    CatalogImage fresh = shoot.photo(0);
    fresh.meta.orientation = c.camera;
    CatalogImage other = fresh;
    // No edit is stored under this path, so the second copy must come back with the camera's own
    // orientation.
    other.path += ".otra";
    const auto list = model.withTurns({fresh, other});
    EXPECT_EQ(list[0].meta.orientation, c.drawn) << c.camera;
    EXPECT_EQ(list[1].meta.orientation, c.camera) << c.camera;
  }
  // Five passes over the same photo still leave one applied turn: withTurns sets the count and
  // does not add to it.
  EXPECT_EQ(model.appliedTurns(), (std::map<std::string, int64_t>{{path, 1}}));
}

TEST(AppModelTurns, ACellTurnsItsSelectionOnlyFromInsideIt) {
  Shoot shoot(std::vector<TestCr2>(4));
  AppModel& model = *shoot.model;
  auto orientations = [&] {
    std::vector<int64_t> out;
    for (size_t i = 0; i < 4; ++i) out.push_back(shoot.orientation(i));
    return out;
  };
  model.setSelection({shoot.index(0), shoot.index(1), shoot.index(2)});
  // Photo 1 is in the selection, so all three selected photos turn. Photo 3 below is outside it
  // and turns alone.
  model.turnCell(shoot.index(1), true);
  EXPECT_EQ(orientations(), (std::vector<int64_t>{6, 6, 6, 1}));
  EXPECT_EQ(model.status(), "3 fotos giradas 90° a la derecha");
  model.turnCell(shoot.index(3), false);
  EXPECT_EQ(orientations(), (std::vector<int64_t>{6, 6, 6, 8}));
  EXPECT_EQ(model.status(), "IMG_0004.CR2 girada 90° a la izquierda");
  model.setSelection({shoot.index(2)});
  model.turnCell(shoot.index(2), true);
  EXPECT_EQ(orientations(), (std::vector<int64_t>{6, 6, 3, 8}));
  // Indices past the list are dropped; with none left nothing is said.
  model.setStatus("");
  // The result is true because no save failed, even though there was nothing to turn.
  EXPECT_TRUE(model.turn({99}, true));
  EXPECT_EQ(model.status(), "");
}

TEST(AppModelTurns, TheTurnKeysFollowTheMode) {
  std::vector<bool> developTurns;
  AppModel::Hooks hooks;
  hooks.developTurn = [&](bool clockwise) { developTurns.push_back(clockwise); };
  Shoot shoot(std::vector<TestCr2>(3), hooks);
  AppModel& model = *shoot.model;
  // Photo 0 is selected and photo 2 is current: in the grid the key turns both, and photo 1 stays
  // as it was.
  model.setSelection({shoot.index(0)});
  model.setCurrent(shoot.index(2));
  model.turn(false);
  EXPECT_EQ(shoot.orientation(0), 8);
  EXPECT_EQ(shoot.orientation(1), 1);
  EXPECT_EQ(shoot.orientation(2), 8);
  EXPECT_EQ(model.status(), "2 fotos giradas 90° a la izquierda");

  model.setMode(AppModel::Mode::develop);
  model.turn(true);
  // In develop mode the key goes to the hook alone, so the list's orientation does not move.
  EXPECT_EQ(developTurns, std::vector<bool>{true});
  EXPECT_EQ(shoot.orientation(2), 8);
  // Without a develop screen the key does nothing.
  model.hooks().developTurn = nullptr;
  model.turn(true);
  EXPECT_EQ(shoot.orientation(2), 8);
}

TEST(AppModelTurns, TurningTellsDevelopAndTheDevelopedThumbnails) {
  std::vector<std::string> forgotten, rerendered;
  std::string developPath;
  AppModel::Hooks hooks;
  // The hooks capture by reference, so changing developPath later changes which photo the model
  // believes is being developed. These locals are declared before the Shoot and outlive its model.
  hooks.developPath = [&] { return developPath; };
  hooks.developForgetPhoto = [&] { forgotten.push_back(developPath); };
  hooks.thumbnailAfterSave = [&](const std::string& path) { rerendered.push_back(path); };
  Shoot shoot(std::vector<TestCr2>(2), hooks);
  AppModel& model = *shoot.model;
  const std::string a = shoot.photo(0).path, b = shoot.photo(1).path;
  developPath = b;
  model.setRenderedThumbsOn(false);  // opening the folder turned them on
  // Develop holds photo b, so turning a must not make it forget anything.
  model.turn({shoot.index(0)}, true);
  EXPECT_TRUE(forgotten.empty());
  EXPECT_TRUE(rerendered.empty());  // developed thumbnails are off
  model.setRenderedThumbsOn(true);
  model.turn({shoot.index(0), shoot.index(1)}, true);
  // Both photos turn, but develop is told once, for the photo it holds, while both thumbnails are
  // rendered again.
  EXPECT_EQ(forgotten, std::vector<std::string>{b});
  EXPECT_EQ(rerendered, (std::vector<std::string>{a, b}));
}

TEST(AppModelTurns, APhotoWithoutSettingsGetsDefaultsTheTurnAndItsCameraProfile) {
  auto install = [](const AppHome& home) {
    // Profiles are placed both in a Canon subfolder and directly in the folder; the names expected
    // below come from both places.
    const fs::path profiles = home / "data" / "Adobe" / "CameraRaw" / "CameraProfiles";
    fs::create_directories(profiles / "Canon");
    // Only the names matter for the choice; the sample profile gives them real bytes.
    std::vector<uint8_t> bytes{'I', 'I', 'R', 'C'};
    if (fixturesAvailable()) bytes = readFile(fixture("dcp/Canon_EOS_6D.dcp"));
    for (const char* name :
         {"Canon/Canon EOS 6D Adobe Standard.dcp", "Canon/Canon EOS 6D Camera Standard.dcp",
          "Canon EOS R5 Mark II Camera Neutral.dcp", "Canon EOS R5 Mark II Adobe Standard.dcp"}) {
      writeFile(profiles / name, bytes);
    }
  };
  std::vector<TestCr2> cameras(4);
  cameras[0].model = "Canon EOS 6D";
  // The camera writes R5m2 where the profile files say R5 Mark II, so the choice has to match the
  // two spellings. The 1000D has no profile here and gets an empty name.
  cameras[1].model = "Canon EOS R5m2";
  cameras[2].model = "Canon EOS 1000D";
  cameras[3].model = "Canon EOS 6D";
  Shoot shoot(cameras, {}, install);
  AppModel& model = *shoot.model;
  Edit mine;
  mine.exposure = 0.5;
  mine.cropW = 0.5;
  model.session()->catalog()->saveEdit(shoot.photo(3).path, mine, "Mi perfil.dcp");

  std::set<int> all;
  for (size_t i = 0; i < 4; ++i) all.insert(shoot.index(i));
  ASSERT_TRUE(model.turn(all, true));
  Edit turned;
  turned.turn(true);
  // Camera Standard wins over Adobe Standard for the 6D. The R5 has no Camera Standard, and Adobe
  // Standard is taken over Camera Neutral.
  const std::string expected[] = {"Canon EOS 6D Camera Standard.dcp",
                                  "Canon EOS R5 Mark II Adobe Standard.dcp", ""};
  for (size_t i = 0; i < 3; ++i) {
    const auto stored = shoot.stored(i);
    ASSERT_TRUE(stored) << i;
    EXPECT_EQ(stored->first, turned) << i;
    EXPECT_EQ(stored->second, expected[i]) << i;
  }
  // Stored settings turn with their crop and keep their profile.
  mine.turn(true);
  EXPECT_EQ(shoot.stored(3)->first, mine);
  EXPECT_EQ(shoot.stored(3)->second, "Mi perfil.dcp");
  EXPECT_EQ(model.status(), "4 fotos giradas 90° a la derecha");
}

TEST(AppModelTurns, ATurnTheCatalogRefusesIsNotShown) {
  Shoot shoot(std::vector<TestCr2>(3));
  AppModel& model = *shoot.model;
  // A second connection makes the catalog refuse the edits of two photos, as a full or
  // damaged disk would.
  {
    // The trigger is stored in the database file, so it also acts on the model's own connection
    // after this one closes at the end of the block.
    StoreConnection db(model.session()->catalog()->url().string(), SQLITE_OPEN_READWRITE);
    // ABORT undoes the insert, and its message is the reason the status line gives after the
    // colon.
    db.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON edits WHEN NEW.path LIKE '%IMG_0002%' OR "
        "NEW.path LIKE '%IMG_0003%' BEGIN SELECT RAISE(ABORT, 'disco lleno'); END;");
  }
  const int version = model.thumbVersion();
  // A refused save must leave everything alone: the orientation, the thumbnail version, the
  // applied turns and the stored edit.
  EXPECT_FALSE(model.turn({shoot.index(1)}, true));
  EXPECT_EQ(shoot.orientation(1), 1);
  EXPECT_EQ(model.thumbVersion(), version);
  EXPECT_TRUE(model.appliedTurns().empty());
  EXPECT_FALSE(shoot.stored(1));
  EXPECT_EQ(model.status().toStdString(), "No se pudo girar IMG_0002.CR2: disco lleno");

  // Of several, the saved ones turn and are counted; the others are reported together.
  EXPECT_FALSE(model.turn({shoot.index(0), shoot.index(1), shoot.index(2)}, false));
  // One photo turned, so the status names it; two failed, so they are counted and their shared
  // reason is given once.
  EXPECT_EQ(shoot.orientation(0), 8);
  EXPECT_EQ(shoot.orientation(1), 1);
  EXPECT_EQ(shoot.orientation(2), 1);
  EXPECT_EQ(model.status().toStdString(),
            "IMG_0001.CR2 girada 90° a la izquierda · No se pudieron girar 2 fotos: disco lleno");
}

TEST(AppModelTurns, StoredSettingsThatDoNotReadAreNeitherTurnedNorOverwritten) {
  // Written by a newer version, or damaged: the row is there and does not decode.
  for (const char* json : {"{ roto", "42", "\"texto\""}) {
    // The first text is broken JSON; the other two are valid JSON, but a number and a string, not
    // an object.
    SCOPED_TRACE(json);
    Shoot shoot(std::vector<TestCr2>(3));
    AppModel& model = *shoot.model;
    const std::string path = shoot.photo(1).path;
    const std::string url = model.session()->catalog()->url().string();
    {
      StoreConnection db(url, SQLITE_OPEN_READWRITE);
      // The row is inserted directly, since saveEdit takes an Edit and could not store such texts.
      // The fixed profile and time would show a rewrite even if the json came out the same.
      auto st = db.prepare(
          "INSERT INTO edits(path,json,profile,updated_at) VALUES(?,?,'Mi perfil.dcp',1)");
      st.bind(1, path).bind(2, json);
      st.run();
    }
    // Joins the three columns, as in 42|Mi perfil.dcp|1, so one comparison notices a change in any
    // of them. Each call opens a new connection and reads what is committed; a deleted row would
    // give <ninguna>.
    const auto storedRow = [&] {
      StoreConnection db(url, SQLITE_OPEN_READONLY);
      auto st = db.prepare(
          "SELECT json || '|' || profile || '|' || updated_at FROM edits "
          "WHERE path=?");
      st.bind(1, path);
      return st.step() == SQLITE_ROW ? st.text(0).value_or("") : std::string("<ninguna>");
    };
    const std::string before = storedRow();
    const int version = model.thumbVersion();

    EXPECT_FALSE(model.turn({shoot.index(1)}, true));
    EXPECT_EQ(model.status().toStdString(),
              "No se pudo girar IMG_0002.CR2: sus ajustes guardados no se pueden leer");
    EXPECT_EQ(storedRow(), before);
    EXPECT_EQ(shoot.orientation(1), 1);
    EXPECT_EQ(model.thumbVersion(), version);

    // Among others, the readable ones turn.
    EXPECT_FALSE(model.turn({shoot.index(0), shoot.index(1), shoot.index(2)}, false));
    EXPECT_EQ(model.status().toStdString(),
              "2 fotos giradas 90° a la izquierda · No se pudo girar IMG_0002.CR2: sus ajustes "
              "guardados no se pueden leer");
    // The group turn must pass over this row without touching it, though its neighbours on both
    // sides are saved.
    EXPECT_EQ(storedRow(), before);
    EXPECT_EQ(shoot.orientation(0), 8);
    EXPECT_EQ(shoot.orientation(1), 1);
    EXPECT_EQ(shoot.orientation(2), 8);
  }
}
