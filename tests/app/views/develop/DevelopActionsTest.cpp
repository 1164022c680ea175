// The "acciones" section: the paste-group bits, live sync and exposure matching following the
// selection, before/after following the model, and the buttons reaching their operations.
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <vector>

#include "AppTestSupport.h"
#include "TestDng.h"
#include "develop/DevelopModel.h"
#include "model/AppModel.h"
#include "views/develop/DevelopActions.h"
#include "views/kit/ZVButton.h"
#include "views/kit/ZVToggle.h"

namespace {

using ZunCore::EditGroups;
using Progress = AppModel::Progress;

// A model with no folder open whose export and matching hooks count their calls.
struct ActionsDesk {
  // Declared before the model, so it is set up first and is still there while the model is
  // destroyed.
  zuntest::AppHome home;
  std::unique_ptr<AppModel> app;
  int matches = 0;
  int exports = 0;

  ActionsDesk() {
    AppModel::Hooks hooks;
    hooks.runAnalysis = [] {};
    hooks.prefetch = [] {};
    // The two counting hooks hold this, so the desk must not be moved after construction. They
    // replace the real matching and export: a click raises a number and starts no work.
    hooks.matchExposure = [this] { ++matches; };
    hooks.exportCurrentJPEG = [this] { ++exports; };
    app = zuntest::startModel({"--none"}, std::move(hooks));
  }
};

TEST(DevelopActionsTest, GroupBitsFollowTheSwitchingRules) {
  // Thirteen groups of one bit each give 2^13 − 1 = 8191. The default leaves out layers, crop,
  // upright and retouch: 8191 − 2303 = 5888 = 256 + 512 + 1024 + 4096. A new group changes both
  // totals and the label count.
  EXPECT_EQ(EditGroups::all.rawValue, 8191);
  EXPECT_EQ(EditGroups::defaultGroups.rawValue, 2303);
  ASSERT_EQ(EditGroups::labels().size(), 13u);

  struct Case {
    const char* name;
    int64_t paste;
    EditGroups group;
    bool on;
    int64_t after;
  };
  // Switching sets or clears the group's bits and leaves the others as they were: crop on gives
  // 2303 + 512 = 2815, and tone off gives 8191 − 4 = 8187. Repeating a state that already holds
  // changes nothing.
  const Case cases[] = {
      {"crop on from the default", 2303, EditGroups::crop, true, 2303 | 512},
      {"tone off from all", 8191, EditGroups::tone, false, 8191 & ~4},
      {"crop off while absent", 2303, EditGroups::crop, false, 2303},
      {"profile on while present", 2303, EditGroups::profile, true, 2303},
      {"retouch on from nothing", 0, EditGroups::retouch, true, 4096},
      {"layers off from nothing", 0, EditGroups::layers, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DevelopActions::switched(EditGroups(c.paste), c.group, c.on).rawValue, c.after)
        << c.name;
    // Reads the result back through groupOn, so the two functions have to agree on the same bits.
    EXPECT_EQ(DevelopActions::groupOn(EditGroups(c.after), c.group), c.on) << c.name;
  }
  // A group is on only when every bit of it is there.
  const EditGroups two = EditGroups::crop | EditGroups::upright;
  EXPECT_FALSE(DevelopActions::groupOn(EditGroups::crop, two));
  EXPECT_TRUE(DevelopActions::groupOn(two | EditGroups::tone, two));
}

TEST(DevelopActionsTest, PopoverTogglesWriteThePasteGroups) {
  ActionsDesk desk;
  DevelopActions body(*desk.app, desk.app->develop(), nullptr);
  body.resize(280, 200);
  body.show();
  // The popover does not exist until the button is first clicked, so popover() must be read again
  // after the click.
  EXPECT_EQ(body.popover(), nullptr);
  QTest::mouseClick(body.groupsButton(), Qt::LeftButton);
  PasteGroupsPopover* popover = body.popover();
  ASSERT_NE(popover, nullptr);
  EXPECT_TRUE(popover->isVisible());
  EXPECT_TRUE(popover->windowFlags().testFlag(Qt::Popup));
  EXPECT_EQ(popover->width(), PasteGroupsPopover::kWidth);

  const auto& labels = EditGroups::labels();
  // The toggles are paired with the labels by position. The sizes must agree before the loop
  // indexes both lists.
  ASSERT_EQ(popover->toggles().size(), labels.size());
  for (size_t i = 0; i < labels.size(); ++i) {
    EXPECT_EQ(popover->toggles()[i]->text().toStdString(), labels[i].second);
    EXPECT_EQ(popover->toggles()[i]->isChecked(),
              EditGroups::defaultGroups.contains(labels[i].first))
        << labels[i].second;
  }

  QTest::mouseClick(popover->allButton(), Qt::LeftButton);
  EXPECT_EQ(desk.app->pasteGroups().rawValue, 8191);
  // "Todo", then one group off: every other group stays on.
  ZVToggle* tone = popover->toggles()[2];
  // Pins index 2 to tone, so a reordered label list fails here and not in the less obvious checks
  // that follow.
  ASSERT_EQ(labels[2].first, EditGroups::tone);
  QTest::mouseClick(tone, Qt::LeftButton);
  EXPECT_EQ(desk.app->pasteGroups().rawValue, 8191 & ~EditGroups::tone.rawValue);
  EXPECT_FALSE(tone->isChecked());

  QTest::mouseClick(popover->defaultButton(), Qt::LeftButton);
  EXPECT_EQ(desk.app->pasteGroups().rawValue, 2303);
  for (size_t i = 0; i < labels.size(); ++i) {
    // These four are the groups missing from the default's 2303; the other nine must be checked.
    const bool outside =
        labels[i].first == EditGroups::layers || labels[i].first == EditGroups::crop ||
        labels[i].first == EditGroups::upright || labels[i].first == EditGroups::retouch;
    EXPECT_EQ(popover->toggles()[i]->isChecked(), !outside) << labels[i].second;
  }

  // Changed elsewhere (the key map's paste reads the same value): the toggles follow.
  desk.app->setPasteGroups(EditGroups::crop);
  // Toggle 11 is crop, although its value 512 is bit 9. Toggles follow the order of the labels,
  // not that of the bits.
  EXPECT_TRUE(popover->toggles()[11]->isChecked());
  EXPECT_FALSE(popover->toggles()[0]->isChecked());

  zuntest::keepCapture(popover->grab(), "paste-groups");
}

TEST(DevelopActionsTest, SyncAndMatchingFollowTheSelectionAndARunningMatch) {
  struct Case {
    int64_t selected;
    std::optional<Progress> matching;
    const char* sync;
    bool syncEnabled;
    const char* match;
    bool matchEnabled;
  };
  // Both controls need at least two selected photos, and a running match also disables the match
  // button and turns its text into progress. Live sync stays enabled during a match. The count in
  // its label never drops below 1, so an empty selection still reads "(1)".
  const Case cases[] = {
      {0, {}, "(1)", false, "Igualar exposición a esta foto", false},
      {1, {}, "(1)", false, "Igualar exposición a esta foto", false},
      {2, {}, "(2)", true, "Igualar exposición a esta foto", true},
      {12, Progress{3, 12}, "(12)", true, "Igualando 3 / 12", false},
      {1, Progress{0, 1}, "(1)", false, "Igualando 0 / 1", false},
  };
  ActionsDesk desk;
  DevelopActions body(*desk.app, desk.app->develop(), nullptr);
  body.resize(280, 200);
  body.show();
  for (const Case& c : cases) {
    // No folder is open, so these indexes stand for no photos. What the section reads from them
    // here is how many there are.
    std::set<int> selection;
    for (int i = 0; i < c.selected; ++i) selection.insert(i);
    desk.app->setSelection(selection);
    desk.app->setMatching(c.matching);
    const QString sync = QString::fromUtf8("Sincronizar en vivo con la selección ") + c.sync;
    EXPECT_EQ(DevelopActions::syncLabel(c.selected), sync) << c.selected;
    EXPECT_EQ(body.liveSyncToggle()->text(), sync) << c.selected;
    EXPECT_EQ(body.liveSyncToggle()->isEnabled(), c.syncEnabled) << c.selected;
    EXPECT_EQ(body.matchButton()->text(), QString::fromUtf8(c.match)) << c.selected;
    EXPECT_EQ(body.matchButton()->isEnabled(), c.matchEnabled) << c.selected;
    // The static rule is checked beside the button so that the two cannot drift apart.
    EXPECT_EQ(DevelopActions::matchEnabled(c.selected, c.matching), c.matchEnabled);
  }

  // Two selected, no match running: the toggle writes live sync and the button asks for a
  // match; one selected, neither reacts.
  desk.app->setMatching(std::nullopt);
  desk.app->setSelection({0, 1});
  QTest::mouseClick(body.liveSyncToggle(), Qt::LeftButton);
  EXPECT_TRUE(desk.app->liveSync());
  QTest::mouseClick(body.matchButton(), Qt::LeftButton);
  EXPECT_EQ(desk.matches, 1);
  // Going down to one photo disables both controls but does not switch live sync off: it is still
  // true after the two clicks below.
  desk.app->setSelection({0});
  QTest::mouseClick(body.liveSyncToggle(), Qt::LeftButton);
  QTest::mouseClick(body.matchButton(), Qt::LeftButton);
  EXPECT_TRUE(desk.app->liveSync());
  EXPECT_EQ(desk.matches, 1);
  // Switched off through the model while the toggle is disabled; the toggle must still follow.
  desk.app->setLiveSync(false);
  EXPECT_FALSE(body.liveSyncToggle()->isChecked());
}

TEST(DevelopActionsTest, ButtonsReachTheirOperations) {
  ActionsDesk desk;
  DevelopModel& dev = desk.app->develop();
  int copies = 0, pastes = 0;
  // Handed over by address below and declared before the body, so it outlives the body that uses
  // it. The lambdas refer to the local counters.
  DevelopActions::Actions actions{[&] { ++copies; }, [&] { ++pastes; }};
  DevelopActions body(*desk.app, dev, &actions);
  body.resize(280, 200);
  body.show();

  QTest::mouseClick(body.copyButton(), Qt::LeftButton);
  EXPECT_EQ(copies, 1);
  QTest::mouseClick(body.exportButton(), Qt::LeftButton);
  EXPECT_EQ(desk.exports, 1);
  EXPECT_TRUE(body.exportButton()->primary());
  EXPECT_FALSE(body.resetButton()->primary());

  // Before/after follows the model, whichever control changed it.
  EXPECT_EQ(body.beforeAfterButton()->text(), "Antes");
  // The escaped text is a single backslash, the key that the tooltip names.
  EXPECT_EQ(body.beforeAfterButton()->toolTip(), "Tecla \\");
  QTest::mouseClick(body.beforeAfterButton(), Qt::LeftButton);
  EXPECT_TRUE(dev.showBefore());
  EXPECT_EQ(body.beforeAfterButton()->text(), QString::fromUtf8("Después"));
  dev.setShowBefore(false);
  EXPECT_EQ(body.beforeAfterButton()->text(), "Antes");

  // Two settings that the reset treats differently: the exposure of 1.2 goes back to 0, while the
  // quarter turn stays at 1 and the photo keeps its orientation.
  ZunCore::Edit edit = dev.edit();
  edit.exposure = 1.2;
  edit.quarterTurns = 1;
  dev.setEdit(edit);
  QTest::mouseClick(body.resetButton(), Qt::LeftButton);
  EXPECT_EQ(dev.edit().exposure, 0);
  EXPECT_EQ(dev.edit().quarterTurns, 1);

  // Without the window's copy and paste the buttons do nothing.
  DevelopActions bare(*desk.app, dev, nullptr);
  // The clicks below have no expectation of their own; the test passes if they get through a null
  // actions pointer without crashing.
  bare.show();
  QTest::mouseClick(bare.copyButton(), Qt::LeftButton);
  QTest::mouseClick(bare.pasteButton(), Qt::LeftButton);
}

TEST(DevelopActionsTest, PasteWaitsForCopiedSettings) {
  zuntest::AppHome home;
  zuntest::TempDir dir;
  // A flat 64 × 48 image: 3072 samples, all 4000. Its content does not matter, but there has to be
  // a photo whose settings can be copied.
  zuntest::writeTestDng(dir / "uno.dng", std::vector<uint16_t>(64 * 48, 4000), 64, 48);
  auto app = zuntest::startWithoutPasses(dir.path());
  // Makes that photo the current one before the body is built, so that copying has a source.
  app->setCurrent(0);
  int pastes = 0;
  // Copy runs the real operation because the filled clipboard is what enables the paste button.
  // Paste is just counted, so a click on the disabled button would show up as 1.
  DevelopActions::Actions actions{[&] { app->copyEdit(); }, [&] { ++pastes; }};
  DevelopActions body(*app, app->develop(), &actions);
  body.resize(280, 200);
  body.show();

  // Nothing copied yet: "Pegar" has nothing to paste and cannot be clicked.
  ASSERT_FALSE(app->editClipboard().has_value());
  EXPECT_FALSE(body.pasteButton()->isEnabled());
  QTest::mouseClick(body.pasteButton(), Qt::LeftButton);
  EXPECT_EQ(pastes, 0);
  // Waiting for the clipboard concerns pasting alone; copying and choosing groups are possible
  // from the start.
  EXPECT_TRUE(body.copyButton()->isEnabled());
  EXPECT_TRUE(body.groupsButton()->isEnabled());

  QTest::mouseClick(body.copyButton(), Qt::LeftButton);
  ASSERT_TRUE(app->editClipboard().has_value());
  // The body was built while the clipboard was empty, so the button has to react to the copy
  // itself.
  EXPECT_TRUE(body.pasteButton()->isEnabled());
  QTest::mouseClick(body.pasteButton(), Qt::LeftButton);
  EXPECT_EQ(pastes, 1);
  // A body built after the copy starts enabled.
  DevelopActions later(*app, app->develop(), &actions);
  EXPECT_TRUE(later.pasteButton()->isEnabled());
}

TEST(DevelopActionsTest, TheGroupsPopoverStaysOnTheScreen) {
  struct Case {
    const char* name;
    QRect anchor;
    QSize size;
    QRect screen;
    QPoint at;
  };
  const QRect screen(0, 0, 1440, 900);
  const QSize popover(260, 420);
  // The popover sits 4 points from the button. Below: 200 + 22 + 4 = 226. When 700 + 26 + 420 =
  // 1146 passes the bottom at 900 it goes above: 700 − 4 − 420 = 276. Sideways, a left edge at
  // 1200 would end at 1460, so it moves to 1440 − 260 = 1180. If above does not fit either, 400 −
  // 4 − 600 = −204 is raised to the screen's top, which is 28 under a top bar.
  const Case cases[] = {
      {"room below: under the button", {1200, 200, 60, 22}, popover, screen, {1180, 226}},
      {"low in the window: above the button", {1200, 700, 60, 22}, popover, screen, {1180, 276}},
      {"at the right edge: pulled in", {1400, 200, 60, 22}, popover, screen, {1180, 226}},
      {"left of the screen: pulled in", {-30, 200, 60, 22}, popover, screen, {0, 226}},
      {"no room above either: against the top", {1200, 400, 60, 22}, {260, 600}, screen, {1180, 0}},
      {"a second screen on the right",
       {2800, 880, 60, 22},
       popover,
       {1440, 0, 1920, 1080},
       {2800, 456}},
      {"below a top bar", {100, 500, 60, 22}, {260, 600}, {0, 28, 1440, 872}, {100, 28}},
      {"bigger than the screen: its top-left shows",
       {100, 300, 60, 22},
       {260, 1000},
       screen,
       {100, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QPoint at = DevelopActions::popoverPlace(c.anchor, c.size, c.screen);
    EXPECT_EQ(at, c.at);
    // A popover taller than the screen cannot lie inside it, so that case is checked by its
    // position alone.
    if (c.size.height() <= c.screen.height()) {
      EXPECT_TRUE(c.screen.contains(QRect(at, c.size)));
    }
  }
  // No screen known: under the button.
  EXPECT_EQ(DevelopActions::popoverPlace({100, 300, 60, 22}, popover, {}), QPoint(100, 326));
}

}  // namespace
