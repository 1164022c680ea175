// The develop model before and while a photo opens, without an engine: its first state, what
// it shows at once, the stored settings and profile it takes, and the machine without an
// engine.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "develop/DevelopTestSupport.h"
#include "edit/EditLimits.h"

using namespace zuntest;
using ZunCore::Edit;
namespace fs = std::filesystem;

// Pins the defaults other code starts from. The home is made before the model, so that looks are
// searched for there and not in the user's own folders.
TEST(DevelopState, AFreshModelHoldsNoPhotoAndEveryToolIsOff) {
  AppHome home;
  DevelopModel model(nullptr);
  EXPECT_FALSE(model.loaded());
  EXPECT_TRUE(model.path().empty());
  EXPECT_EQ(model.edit(), Edit());
  EXPECT_TRUE(model.isPlaceholder());
  EXPECT_FALSE(model.loading());
  EXPECT_EQ(model.canvasSize(), QSizeF(1200, 800));
  EXPECT_EQ(model.center2(), QPointF(0.5, 0.5));
  // Differs from the render generation of 0, so a full-size texture that was never made doesn't
  // count as current.
  EXPECT_EQ(model.fullGen(), -1);
  EXPECT_EQ(model.renderGen(), 0);
  EXPECT_DOUBLE_EQ(model.retouchRadius(), 0.008);
  EXPECT_TRUE(model.useMetal());
  EXPECT_EQ(model.harmonyFit().scheme, ZunCore::Harmony::Scheme::mono);
  EXPECT_TRUE(model.harmonyFit().clear);
  for (bool on : {model.cropMode(), model.uprightMode(), model.retouchMode(), model.eyedropper(),
                  model.harmonyOn(), model.zoom11(), model.zoom2(), model.showBefore(),
                  model.showMask(), model.clipWarning()}) {
    EXPECT_FALSE(on);
  }
  EXPECT_EQ(model.colorPick(), 0);
  EXPECT_EQ(model.normalizeMode(), 0);
  EXPECT_TRUE(model.looks().empty()) << "no look installed in this home";
  // Nothing to render, scroll or read.
  model.scheduleRender(false);
  EXPECT_FALSE(model.rendering());
  EXPECT_FALSE(model.scrollPan(10, 10, 1, false));
  // An unknown size is an empty optional, not 0 × 0.
  EXPECT_FALSE(model.fullPixelSize());
}

// A missing engine stops the developing, not the editing: settings, path and history are taken
// from the catalog and later changes are still saved.
TEST(DevelopState, WithoutAnEngineAPhotoOpensWithItsSettingsButIsNotDeveloped) {
  DevelopDesk desk(false);
  const auto photo = desk.dng("IMG_0001.DNG");
  Edit stored;
  stored.exposure = 0.7;
  desk.catalog->saveEdit(photo.path, stored, "");
  // Connected before open(), as the message is sent during that call; no event is processed before
  // the checks.
  QSignalSpy status(desk.model.get(), &DevelopModel::statusChanged);
  desk.model->open(photo, desk.catalog);
  EXPECT_FALSE(desk.model->loading());
  EXPECT_EQ(desk.model->status(), "No pude revelar: no hay motor de revelado");
  EXPECT_EQ(status.count(), 1);
  EXPECT_EQ(desk.model->edit(), stored);
  EXPECT_EQ(desk.model->path(), photo.path);
  EXPECT_FALSE(desk.model->loaded());
  // Step 0 is the original and step 1 the stored settings, which is where the index stands, so
  // undo can go back to the photo without edits.
  ASSERT_EQ(desk.model->history().size(), 2u);
  EXPECT_EQ(desk.model->history()[1].label, "Estado guardado");
  EXPECT_EQ(desk.model->historyIndex(), 1);
  // It still takes edits and saves them.
  Edit brighter = stored;
  brighter.exposure = 1;
  desk.model->setEdit(brighter);
  // setEdit leaves the save waiting on the clock, so time is moved on and the pending work flushed
  // before the catalog is read.
  desk.clock->advance(0.4);
  desk.model->flushPendingWork();
  ASSERT_TRUE(desk.stored(photo));
  EXPECT_EQ(desk.stored(photo)->first.exposure, 1);
}

// A plain crop can be imitated by cutting the placeholder. With a rotation or upright lines a
// straight cut would show another part of the photo than the render, so the placeholder stays
// whole.
TEST(DevelopState, ThePlaceholderIsCutToAPlainStoredCropOnly) {
  struct Case {
    const char* what;
    std::optional<Edit> stored;
    bool developed;
    QRect shown;  // the part of the placeholder shown
  };
  Edit crop;
  crop.cropX = 0.1;
  crop.cropY = 0.1;
  crop.cropW = 0.5;
  crop.cropH = 0.5;
  Edit straightened = crop;
  straightened.rotation = 1.5;
  Edit upright = crop;
  upright.uprightLines = {{0.1, 0.1, 0.1, 0.9}, {0.9, 0.1, 0.9, 0.9}};
  Edit sliver = crop;
  // 0.01 of 1000 pixels is 10, below the least width of 16.
  sliver.cropW = 0.01;
  const QRect whole(0, 0, 1000, 800);
  // The plain crop gives 0.1 × 1000 = 100 and 0.1 × 800 = 80 for the corner, and half of each side
  // for the size. A placeholder already developed has its crop applied, and cutting it again would
  // crop it twice.
  const Case cases[] = {
      {"a plain crop", crop, false, QRect(100, 80, 500, 400)},
      {"straightened", straightened, false, whole},
      {"upright", upright, false, whole},
      {"already developed", crop, true, whole},
      {"under 16 pixels wide", sliver, false, whole},
      {"no stored settings", std::nullopt, false, whole},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new desk for each case keeps stored settings apart; without an engine no render replaces
    // the placeholder before it is read.
    DevelopDesk desk(false);
    const auto photo = desk.dng("IMG_" + std::to_string(++n) + ".DNG", 64, 48);
    if (c.stored) desk.catalog->saveEdit(photo.path, *c.stored, "");
    desk.model->open(photo, desk.catalog, positionImage(1000, 800), c.developed);
    const QImage& shown = desk.model->image();
    EXPECT_EQ(shown.size(), c.shown.size());
    // The test picture carries each pixel's x in red and y in green, modulo 256, so the first
    // pixel tells where the cut began: 100 and 80 for the plain crop, 0 and 0 for a whole one.
    EXPECT_EQ(qRed(shown.pixel(0, 0)), c.shown.x() % 256);
    EXPECT_EQ(qGreen(shown.pixel(0, 0)), c.shown.y() % 256);
    EXPECT_TRUE(desk.model->isPlaceholder());
  }
}

// Tells a photo with no stored settings, which is given a default profile, from one whose stored
// settings name none.
TEST(DevelopState, AStoredProfileIsKeptAndANewPhotoTakesCameraStandard) {
  DevelopDesk desk(false);
  const fs::path profiles = desk.home / "data" / "Adobe" / "CameraRaw" / "CameraProfiles";
  fs::create_directories(profiles);
  for (const char* name :
       {"Canon EOS R5 Mark II Adobe Standard.dcp", "Canon EOS R5 Mark II Camera Standard.dcp"}) {
    // The contents don't matter here: profiles are found and chosen by file name, and no engine
    // reads them.
    writeFile(profiles / name, {0});
  }
  auto fresh = desk.dng("A.DNG", 64, 48);
  // The short model name has to be turned into the "Mark II" form used in the profile names, or
  // neither file would match.
  fresh.meta.model = "Canon EOS R5m2";
  auto edited = desk.dng("B.DNG", 64, 48);
  edited.meta.model = "Canon EOS R5m2";
  // Default settings and an empty profile still make a stored entry. That entry, not its contents,
  // is what keeps the default profile from being filled in.
  desk.catalog->saveEdit(edited.path, Edit(), "");

  desk.model->open(fresh, desk.catalog);
  EXPECT_EQ(desk.model->modelName(), "Canon EOS R5 Mark II");
  EXPECT_EQ(desk.model->profiles().size(), 2u);
  EXPECT_EQ(desk.model->profileName(), "Canon EOS R5 Mark II Camera Standard.dcp");
  EXPECT_EQ(desk.model->history().size(), 1u) << "nothing stored: only the original";
  EXPECT_EQ(desk.model->history()[0].profile, desk.model->profileName());
  // Stored settings keep their profile as stored, even an empty one.
  desk.model->open(edited, desk.catalog);
  EXPECT_EQ(desk.model->profileName(), "");
}

// Works on paths alone, so the folder need not exist. The result is the file name without its
// folder, and an empty list gives an empty name.
TEST(DevelopState, DefaultProfileIsCameraStandardElseTheFirst) {
  const fs::path d = "/perfiles";
  EXPECT_EQ(DevelopModel::defaultProfile({}), "");
  // Camera Standard wins though it comes second; in the next list, which has none, the first entry
  // wins over Adobe Standard.
  EXPECT_EQ(DevelopModel::defaultProfile({d / "X Adobe Standard.dcp", d / "X Camera Standard.dcp"}),
            "X Camera Standard.dcp");
  EXPECT_EQ(DevelopModel::defaultProfile({d / "X Faithful.dcp", d / "X Adobe Standard.dcp"}),
            "X Faithful.dcp");
}

// Loading stored settings must not pass for a change by the user, or merely looking at a photo
// would write to the catalog and add history.
TEST(DevelopState, OpeningEmitsNoSaveRenderOrHistoryStep) {
  DevelopDesk desk(false);
  const auto photo = desk.dng("IMG_0001.DNG", 64, 48);
  Edit stored;
  // Values away from the defaults, so that opening really changes the model's settings and
  // anything that reacts to a change would show.
  stored.quarterTurns = 3;
  stored.exposure = -1;
  desk.catalog->saveEdit(photo.path, stored, "perfil.dcp");
  desk.model->open(photo, desk.catalog);
  EXPECT_FALSE(desk.model->savePending());
  EXPECT_FALSE(desk.model->historyPending());
  EXPECT_FALSE(desk.model->aiPending());
  // No timer at all is left on the clock, which also covers delayed work without a flag of its
  // own.
  EXPECT_EQ(desk.clock->pending(), 0);
  EXPECT_EQ(desk.model->profileName(), "perfil.dcp");
}

// Settings stored before edits were bounded can hold thousands of layers: the photo opens
// with the first ones up to the bound.
TEST(DevelopState, StoredSettingsPastTheBoundOpenTrimmed) {
  DevelopDesk desk;
  const auto photo = desk.dng("IMG_0001.DNG", 64, 48);
  Edit stored;
  ZunCore::Layer radial(ZunCore::Layer::Kind::radial);
  radial.exposure = 0.2;
  // Twenty layers past the bound, so the count expected below can come only from trimming.
  stored.layers.assign(ZunCore::EditLimits::kLayers + 20, radial);
  desk.catalog->saveEdit(photo.path, stored, "");
  ASSERT_TRUE(desk.open(photo));
  EXPECT_EQ(desk.model->edit().layers.size(), ZunCore::EditLimits::kLayers);
}
