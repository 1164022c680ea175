// The develop history: steps 0.7 s after the last change, their names, the redo tail, the cap,
// the stored position, undo and jumps.
#include <gtest/gtest.h>

#include "develop/DevelopTestSupport.h"

using namespace zuntest;
using ZunCore::Edit;
using ZunCore::HistoryEntry;

namespace {

// A photo opened on a desk without an engine: the history needs none.
struct HistoryDesk {
  DevelopDesk desk{false};
  ZunCore::CatalogImage photo = desk.dng("IMG_0001.DNG", 64, 48);

  DevelopModel& model() { return *desk.model; }
  void open() { desk.model->open(photo, desk.catalog); }
  // Changes a copy and sets it whole, as one change to the model, so fields the function leaves
  // alone keep their values.
  void change(const std::function<void(Edit&)>& f) {
    Edit e = desk.model->edit();
    f(e);
    desk.model->setEdit(e);
  }
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (const HistoryEntry& e : desk.model->history()) out.push_back(e.label);
    return out;
  }
  // Empty until a history has been written for the photo; otherwise the steps and the position in
  // them.
  std::optional<std::pair<std::vector<HistoryEntry>, int64_t>> stored() {
    return desk.catalog->history(photo.path);
  }
};

// Each step has its own exposure, and step 0 equals an untouched edit. The labels carry the index,
// so a test can tell which steps were dropped.
std::vector<HistoryEntry> steps(int n) {
  std::vector<HistoryEntry> out;
  for (int i = 0; i < n; ++i) {
    Edit e;
    e.exposure = i * 0.01;
    out.push_back(HistoryEntry{"Paso " + std::to_string(i), e, "", double(i)});
  }
  return out;
}

}  // namespace

TEST(DevelopHistory, TheFirstStepIsNamedAfterTheChangeAndAChangePutBackEntersNothing) {
  HistoryDesk h;
  h.open();
  EXPECT_EQ(h.labels(), std::vector<std::string>{"Original"});
  EXPECT_FALSE(h.stored()) << "a fresh history is written by the first step";

  h.change([](Edit& e) { e.exposure = 0.5; });
  h.desk.clock->advance(0.5);
  // When the delay ends the settings equal the last step again, so there is nothing to enter and
  // nothing to store.
  h.change([](Edit& e) { e.exposure = 0; });  // back within the delay
  h.desk.clock->advance(0.7);
  EXPECT_EQ(h.labels(), std::vector<std::string>{"Original"});
  EXPECT_FALSE(h.stored());

  h.change([](Edit& e) { e.exposure = 0.5; });
  // 0.69 s is just short of the delay, and the next 0.02 s pass it.
  h.desk.clock->advance(0.69);
  EXPECT_EQ(h.model().history().size(), 1u);
  h.desk.clock->advance(0.02);
  Edit half;
  half.exposure = 0.5;
  EXPECT_EQ(h.labels(), (std::vector<std::string>{"Original", half.changeLabel(Edit())}));
  EXPECT_EQ(h.model().historyIndex(), 1);
  ASSERT_TRUE(h.stored());
  EXPECT_EQ(h.stored()->first, h.model().history());
  EXPECT_EQ(h.stored()->second, 1);
}

TEST(DevelopHistory, StepsOfTheProfileAreNamedAfterIt) {
  HistoryDesk h;
  h.open();
  // Only the profile changes, so the step is named after it, without the start of the file name or
  // its ending.
  h.model().setProfileName("Canon EOS 6D Camera Standard.dcp");
  h.desk.clock->advance(0.7);
  EXPECT_EQ(h.labels().back(), "Perfil: 6D Camera Standard");

  // Both changes fall within one delay and share a step. Its label names the settings first and
  // then adds the profile, while the entry keeps the full file name.
  h.change([](Edit& e) { e.contrast = 10; });
  h.model().setProfileName("Canon EOS 6D Camera Neutral.dcp");
  h.desk.clock->advance(0.7);
  Edit contrast;
  contrast.contrast = 10;
  EXPECT_EQ(h.labels().back(), contrast.changeLabel(Edit()) + " · perfil");
  EXPECT_EQ(h.model().history().back().profile, "Canon EOS 6D Camera Neutral.dcp");
}

TEST(DevelopHistory, ANewStepAfterUndoingCutsTheRedoTail) {
  HistoryDesk h;
  h.open();
  // Each change rests for the full delay, so four steps follow the original, which makes five
  // entries with the position at 4. Three undos lead back to 1, where the exposure is 0.25.
  for (int i = 1; i <= 4; ++i) {
    h.change([i](Edit& e) { e.exposure = i * 0.25; });
    h.desk.clock->advance(0.7);
  }
  ASSERT_EQ(h.model().history().size(), 5u);
  for (int i = 0; i < 3; ++i) h.model().undo();
  EXPECT_EQ(h.model().historyIndex(), 1);
  EXPECT_TRUE(h.model().canRedo());
  EXPECT_EQ(h.model().edit().exposure, 0.25);
  EXPECT_EQ(h.stored()->second, 1) << "a jump stores the position at once";
  EXPECT_FALSE(h.model().historyPending()) << "restoring a step enters none";

  h.change([](Edit& e) { e.saturation = 30; });
  h.desk.clock->advance(0.7);
  // Entries 0 and 1 stay, the three after them are cut, and the new step becomes entry 2.
  ASSERT_EQ(h.model().history().size(), 3u);
  EXPECT_EQ(h.model().history()[2].edit.saturation, 30);
  EXPECT_EQ(h.model().historyIndex(), 2);
  EXPECT_FALSE(h.model().canRedo());
}

TEST(DevelopHistory, TwoHundredStepsAreKept) {
  HistoryDesk h;
  // The list starts full with the position on its last step. One more would make 201, so the
  // oldest, step 0, is dropped and the position stays at 199.
  h.desk.catalog->saveHistory(h.photo.path, steps(200), 199);
  h.open();
  ASSERT_EQ(h.model().history().size(), 200u);
  h.change([](Edit& e) { e.vibrance = 12; });
  h.desk.clock->advance(0.7);
  ASSERT_EQ(h.model().history().size(), 200u);
  EXPECT_EQ(h.model().history().front().label, "Paso 1");
  EXPECT_EQ(h.model().history().back().edit.vibrance, 12);
  EXPECT_EQ(h.model().historyIndex(), 199);
}

TEST(DevelopHistory, TheStoredPositionIsKeptInsideTheList) {
  struct Case {
    int64_t stored;
    int loaded;
  };
  // With three steps the valid positions are 0 to 2: 7 is brought down to 2, and -1 up to 0.
  for (const Case c : {Case{7, 2}, Case{-1, 0}, Case{1, 1}}) {
    SCOPED_TRACE(c.stored);
    HistoryDesk h;
    h.desk.catalog->saveHistory(h.photo.path, steps(3), c.stored);
    h.open();
    EXPECT_EQ(h.model().history().size(), 3u);
    EXPECT_EQ(h.model().historyIndex(), c.loaded);
  }
}

TEST(DevelopHistory, UndoAtTheStartAndJumpsOutsideTheListChangeNothing) {
  HistoryDesk h;
  h.desk.catalog->saveHistory(h.photo.path, steps(3), 0);
  h.open();
  const Edit before = h.model().edit();
  h.model().undo();
  // 3 is the first index past the end of three steps. Like the undo at 0 and the jump to -1, it
  // must not even schedule a save.
  h.model().jump(3);
  h.model().jump(-1);
  EXPECT_EQ(h.model().historyIndex(), 0);
  EXPECT_EQ(h.model().edit(), before);
  EXPECT_FALSE(h.model().savePending());
}

TEST(DevelopHistory, AJumpRestoresTheProfileAndLookAndSavesAfterTheDelay) {
  HistoryDesk h;
  Edit looked;
  looked.look = "Cine.xmp";
  looked.clarity = 15;
  std::vector<HistoryEntry> list = steps(2);
  list.push_back(HistoryEntry{"Perfil creativo", looked, "Otro perfil.dcp", 3});
  // Stored with the position at 0, so the jump to 2 has to bring in settings, look and profile
  // that are not yet in use.
  h.desk.catalog->saveHistory(h.photo.path, list, 0);
  h.open();
  h.model().jump(2);
  EXPECT_EQ(h.model().profileName(), "Otro perfil.dcp");
  EXPECT_EQ(h.model().lookName(), "Cine.xmp");
  EXPECT_EQ(h.model().edit(), looked);
  EXPECT_EQ(h.model().historyIndex(), 2);
  EXPECT_EQ(h.stored()->second, 2);
  EXPECT_EQ(h.model().history().size(), 3u) << "a jump enters no step";
  h.desk.clock->advance(0.4);
  // The position was stored at once by the jump, but the settings are checked only after the
  // pending work is flushed.
  h.model().flushPendingWork();
  ASSERT_TRUE(h.desk.stored(h.photo));
  EXPECT_EQ(h.desk.stored(h.photo)->first, looked);
  EXPECT_EQ(h.desk.stored(h.photo)->second, "Otro perfil.dcp");
  // Passes the 0.7 s after which a change would become a step, so a jump mistaken for a change
  // would show up as a fourth entry.
  h.desk.clock->advance(1);
  EXPECT_EQ(h.model().history().size(), 3u);
}

TEST(DevelopHistory, ChangesJustBeforeAnotherPhotoOpensStillBecomeAStep) {
  HistoryDesk h;
  const ZunCore::CatalogImage other = h.desk.dng("IMG_0002.DNG", 64, 48);
  h.open();
  h.change([](Edit& e) { e.exposure = 0.5; });
  h.desk.clock->advance(0.2);  // well inside the history's delay
  // The change is 0.2 s old and its step still pending. Opening must enter it for the photo being
  // left before switching, or it would be lost or land in the other photo's history.
  h.desk.model->open(other, h.desk.catalog);

  const auto stored = h.stored();
  ASSERT_TRUE(stored) << "the photo left got its step";
  ASSERT_EQ(stored->first.size(), 2u);
  EXPECT_EQ(stored->first.back().edit.exposure, 0.5);
  EXPECT_EQ(stored->second, 1);
  EXPECT_FALSE(h.desk.catalog->history(other.path)) << "nothing was entered for the new photo";
}
