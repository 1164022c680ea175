// Changes of the develop settings: the debounced save and what happens when it fails, the
// flush on closing, the re-preparation of the RAW, and the turn of a mask with the photo.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QSignalSpy>
#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

#include "StoreConnection.h"
#include "develop/DevelopTestSupport.h"
#include "support/Log.h"
#include "support/Sqlite.h"

using namespace zuntest;
using ZunCore::Edit;
using ZunCore::MaskRaster;
namespace fs = std::filesystem;

namespace {

// What reached onSaved, from the save queue.
struct SavedPaths {
  // The callback writes `paths` from the save queue while the test's thread counts them, so both
  // take this lock.
  std::mutex mutex;
  std::vector<std::string> paths;
  DevelopModel::SavedCallback callback() {
    return [this](const std::string& path) {
      std::lock_guard lock(mutex);
      paths.push_back(path);
    };
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return paths.size();
  }
};

// From now on the catalog refuses every write of settings, as SQLite does on a disk that went
// read-only under an open session.
void refuseSettingsWrites(const ZunCore::Catalog& catalog, bool refuse) {
  // Triggers are stored in the database file, so the ones created over this second connection also
  // stop the catalog's own, already open one. Without SQLITE_OPEN_CREATE a wrong path fails
  // instead of making an empty database.
  StoreConnection db(catalog.url().string(), SQLITE_OPEN_READWRITE);
  if (refuse) {
    // Inserts and updates are both covered, since a save may be either, depending on whether the
    // photo already has a row.
    db.exec(
        "CREATE TRIGGER refuse_insert BEFORE INSERT ON edits BEGIN SELECT RAISE(ABORT, 'attempt "
        "to write a readonly database'); END;"
        "CREATE TRIGGER refuse_update BEFORE UPDATE ON edits BEGIN SELECT RAISE(ABORT, 'attempt "
        "to write a readonly database'); END;");
  } else {
    // DROP TRIGGER without IF EXISTS fails when there is no trigger, so this call has to follow
    // one that refused.
    db.exec("DROP TRIGGER refuse_insert; DROP TRIGGER refuse_update;");
  }
}

// A log that does not exist yet reads as empty text.
std::string logText() {
  std::ifstream in(ZunCore::Log::file());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TEST(DevelopEdit, TwentyQuickChangesSaveOnceWithTheLastValues) {
  DevelopDesk desk(false);
  SavedPaths saved;
  desk.model->setOnSaved(saved.callback());
  const auto photo = desk.dng("IMG_0001.DNG", 64, 48);
  desk.model->open(photo, desk.catalog);
  for (int i = 1; i <= 20; ++i) {
    // The 19 steps add up to 0.3 s, each about 0.016 s, so no pause between changes is long enough
    // to let a save out.
    if (i > 1) desk.clock->advance(0.3 / 19);
    Edit e = desk.model->edit();
    e.exposure = i * 0.05;
    desk.model->setEdit(e);
  }
  // 0.4 s after the last change, not before.
  desk.clock->advance(0.39);
  // By now 0.69 s have passed since the first change: the save is still pending only because each
  // change starts the 0.4 s delay again.
  EXPECT_TRUE(desk.model->savePending());
  processEvents();
  EXPECT_FALSE(desk.stored(photo));
  desk.clock->advance(0.02);
  EXPECT_FALSE(desk.model->savePending());
  // The clock only hands the save over; it is written on the save queue, so the test waits for the
  // callback before reading the catalog.
  ASSERT_TRUE(waitUntil([&] { return saved.count() == 1; }));
  ASSERT_TRUE(desk.stored(photo));
  // The last of the twenty values, 20 × 0.05.
  EXPECT_DOUBLE_EQ(desk.stored(photo)->first.exposure, 1.0);
  EXPECT_EQ(saved.paths[0], photo.path);
  // Neither more time nor a flush may save again when nothing has changed since.
  desk.clock->advance(5);
  desk.model->flushPendingWork();
  EXPECT_EQ(saved.count(), 1u);
}

TEST(DevelopEdit, AFailedSaveIsSaidAndLoggedAndTheNextChangeSavesAgain) {
  DevelopDesk desk(false);
  SavedPaths saved;
  desk.model->setOnSaved(saved.callback());
  const auto photo = desk.dng("IMG_0007.DNG", 64, 48);
  desk.model->open(photo, desk.catalog);
  refuseSettingsWrites(*desk.catalog, true);

  Edit e = desk.model->edit();
  e.contrast = 20;
  desk.model->setEdit(e);
  desk.clock->advance(0.4);
  desk.model->flushPendingWork();
  // The failure happens on the save queue and its message reaches the status through the event
  // loop, hence a wait that processes events.
  ASSERT_TRUE(waitUntil([&] { return desk.model->status().startsWith("No se pudo guardar"); }));
  EXPECT_EQ(desk.model->status().toStdString(),
            "No se pudo guardar el ajuste de IMG_0007.DNG: la base de datos es de solo lectura");
  EXPECT_EQ(saved.count(), 0u) << "no one hears of a save that did not happen";
  EXPECT_NE(logText().find("No se pudo guardar el ajuste de IMG_0007.DNG"), std::string::npos);
  EXPECT_FALSE(desk.stored(photo));

  refuseSettingsWrites(*desk.catalog, false);
  // A value other than the refused 20, so the stored 25 can only come from this second save.
  e.contrast = 25;
  desk.model->setEdit(e);
  desk.clock->advance(0.4);
  desk.model->flushPendingWork();
  // Read without waiting: flushPendingWork has to return with the save written and its callback
  // run.
  EXPECT_EQ(saved.count(), 1u);
  ASSERT_TRUE(desk.stored(photo));
  EXPECT_EQ(desk.stored(photo)->first.contrast, 25);
}

TEST(DevelopEdit, FlushingRunsThePendingSaveAndHistoryStepAtOnce) {
  DevelopDesk desk(false);
  const auto photo = desk.dng("IMG_0001.DNG", 64, 48);
  desk.model->open(photo, desk.catalog);
  Edit e = desk.model->edit();
  e.shadows = 40;
  desk.model->setEdit(e);
  // Well short of the 0.4 s delay, so what is stored below comes from the flush and not from the
  // timer.
  desk.clock->advance(0.1);
  desk.model->flushPendingWork();
  ASSERT_TRUE(desk.stored(photo));
  EXPECT_EQ(desk.stored(photo)->first.shadows, 40);
  const auto history = desk.catalog->history(photo.path);
  ASSERT_TRUE(history);
  EXPECT_EQ(history->first.size(), 2u);
  EXPECT_EQ(desk.clock->pending(), 0) << "nothing left to run later";
}

TEST(DevelopEdit, QuittingKeepsAPendingSave) {
  DevelopDesk desk(false);
  const auto photo = desk.dng("IMG_0001.DNG", 64, 48);
  desk.model->open(photo, desk.catalog);
  Edit e = desk.model->edit();
  e.whites = -15;
  desk.model->setEdit(e);
  // The clock is never advanced here, so only the destruction of the model can start the save. The
  // catalog belongs to the desk and outlives it.
  desk.model.reset();  // the model goes with its save still waiting for its delay
  ASSERT_TRUE(waitUntil([&] { return desk.stored(photo).has_value(); }));
  EXPECT_EQ(desk.stored(photo)->first.whites, -15);
}

TEST(DevelopEdit, OnlyChangesOfTheMosaicSettingsPrepareTheRawAgain) {
  struct Case {
    const char* what;
    std::function<void(Edit&)> before;  // the state changed from
    std::function<void(Edit&)> change;
    bool prepares;
  };
  // Grain appears twice because its effect depends on the state it starts from: it calls for a new
  // preparation only while the denoiser is on.
  const Case cases[] = {
      {"grain with the denoiser off", [](Edit&) {}, [](Edit& e) { e.noiseGrain = 50; }, false},
      {"grain with the denoiser on", [](Edit& e) { e.noiseAI = true; },
       [](Edit& e) { e.noiseGrain = 50; }, true},
      {"the denoiser switched on", [](Edit&) {}, [](Edit& e) { e.noiseAI = true; }, true},
      {"a spot erased", [](Edit&) {}, [](Edit& e) { e.retouch.push_back(ZunCore::RetouchSpot()); },
       true},
      {"exposure", [](Edit&) {}, [](Edit& e) { e.exposure = 1; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DevelopDesk desk(false);
    const auto photo = desk.dng("IMG_0001.DNG", 64, 48);
    Edit start;
    c.before(start);
    // The starting state goes through the catalog, so opening loads it as the baseline and setEdit
    // below differs from it by the one change under test.
    desk.catalog->saveEdit(photo.path, start, "");
    desk.model->open(photo, desk.catalog);
    Edit e = desk.model->edit();
    c.change(e);
    desk.model->setEdit(e);
    // Read before the clock moves: the preparation is scheduled by setEdit itself and then waits
    // for its delay.
    EXPECT_EQ(desk.model->aiPending(), c.prepares);
    // 0.35 s later it has run (with nothing loaded, it does nothing).
    desk.clock->advance(0.35);
    EXPECT_FALSE(desk.model->aiPending());
  }
}

TEST(DevelopEdit, AMaskTurnsWithThePhoto) {
  // 3 × 2:  a b c        one clockwise turn, 2 × 3:  d a
  //         d e f                                    e b
  //                                                  f c
  const MaskRaster mask{3, 2, {1, 2, 3, 4, 5, 6}};
  // The sides swap, and each new row is an old column read from the bottom up: the first column, 1
  // over 4, becomes the row 4, 1.
  const MaskRaster once{2, 3, {4, 1, 5, 2, 6, 3}};
  const MaskRaster back{2, 3, {3, 6, 2, 5, 1, 4}};  // a counter-clockwise turn
  // Turns are counted modulo 4: from 3 to 0 is -3, which is 1 clockwise turn, and from 0 to 3 is 3
  // clockwise turns, the same as one back.
  EXPECT_EQ(DevelopModel::rotateMask(mask, 3, 0), once) << "3 → 0 is one turn on, not three back";
  EXPECT_EQ(DevelopModel::rotateMask(mask, 0, 1), once);
  EXPECT_EQ(DevelopModel::rotateMask(mask, 0, 3), back);
  EXPECT_EQ(DevelopModel::rotateMask(mask, 2, 2), mask);
  EXPECT_EQ(DevelopModel::rotateMask(DevelopModel::rotateMask(mask, 0, 2), 2, 0), mask);
  // Two values where 3 × 2 needs six: such a mask comes back unchanged, sides included, as turning
  // it would read past its end.
  const MaskRaster damaged{3, 2, {1, 2}};
  EXPECT_EQ(DevelopModel::rotateMask(damaged, 0, 1), damaged);
}

TEST(DevelopEdit, ResetKeepsOnlyTheQuarterTurns) {
  DevelopDesk desk(false);
  const auto photo = desk.dng("IMG_0001.DNG", 64, 48);
  Edit stored;
  stored.quarterTurns = 1;
  stored.exposure = 2;
  stored.cropW = 0.5;
  desk.catalog->saveEdit(photo.path, stored, "");
  desk.model->open(photo, desk.catalog);
  desk.model->reset();
  // Built from defaults, so the comparison covers every setting and not just the exposure and crop
  // stored above.
  Edit want;
  want.quarterTurns = 1;
  EXPECT_EQ(desk.model->edit(), want);
  // A reset is a change like any other and goes through the delayed save.
  EXPECT_TRUE(desk.model->savePending());
}

TEST(DevelopEdit, ErasedSpotsPrepareTheRawAgainAndSayHowLongItTook) {
  DevelopDesk desk;
  const auto photo = desk.dng("IMG_0001.DNG");
  ASSERT_TRUE(desk.open(photo));
  DevelopModel& m = *desk.model;
  const auto before = m.loaded();
  Edit e = m.edit();
  e.retouch.push_back(ZunCore::RetouchSpot({{0.5, 0.5}}, 0.01));
  m.setEdit(e);
  // Exactly the delay of the preparation; the busy flag and its message are expected at once,
  // before the worker's result arrives.
  desk.clock->advance(0.35);
  EXPECT_TRUE(m.aiBusy());
  EXPECT_EQ(m.status().toStdString(), "Borrando…");
  ASSERT_TRUE(waitUntil([&] { return !m.aiBusy(); }));
  ASSERT_TRUE(desk.settled());
  const std::string status = m.status().toStdString();
  // rfind with position 0 can only match at the start, so this checks the prefix; the seconds that
  // follow vary from run to run and are checked only for their form.
  EXPECT_EQ(status.rfind("1 borrado · ", 0), 0u) << status;
  EXPECT_EQ(status.substr(status.size() - 2), " s") << status;
  EXPECT_NE(status.find(','), std::string::npos) << "a decimal comma: " << status;
  ASSERT_TRUE(m.loaded());
  EXPECT_NE(m.loaded(), before) << "the photo's state is rebuilt from the prepared mosaic";
  EXPECT_FALSE(m.isPlaceholder());
}

TEST(DevelopEdit, AForgottenPhotoSavesNothingAndOpensAfresh) {
  DevelopDesk desk(false);
  const auto photo = desk.dng("IMG_0001.DNG", 64, 48);
  desk.model->open(photo, desk.catalog);
  Edit e = desk.model->edit();
  e.exposure = 2;
  desk.model->setEdit(e);
  // Forgetting has to drop the save already waiting for its delay, or it would later write
  // exposure 2 over whatever was stored meanwhile.
  desk.model->forgetPhoto();
  // Both ways a leftover save could run are tried: its delay passing and a flush.
  desk.clock->advance(1);
  desk.model->flushPendingWork();
  EXPECT_FALSE(desk.stored(photo));
  EXPECT_TRUE(desk.model->path().empty());
  // Stored elsewhere meanwhile (a turn from the grid): the next open reads it.
  Edit turned;
  turned.quarterTurns = 1;
  desk.catalog->saveEdit(photo.path, turned, "");
  // The same photo again: the settings must come from the catalog, with the quarter turn and
  // without the exposure of 2 set before.
  desk.model->open(photo, desk.catalog);
  EXPECT_EQ(desk.model->edit(), turned);
}
