/*
 * Feeds key presses and scroll events into AppModel and checks what changed in the model and which
 * hooks ran, in what order. KeysTest opens eight photos and swaps the hooks for recorders, so a
 * test presses keys, then compares the log and the stored tool values with a list. ScrollTest
 * opens one tall JPEG at 1:1 and compares the loupe's centre with fractions worked out by hand.
 * KeyPressTest needs no model and checks how Qt events turn into KeyPress values. State carries
 * over from one press to the next inside a test, so the order of the presses is part of each
 * expectation.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QSettings>
#include <map>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "support/TestPhotos.h"

using namespace zuntest;
using Mode = AppModel::Mode;
using Tool = AppModel::DevelopTool;

namespace {

// A plain character key. The case of the text and the Shift flag are independent here, so a test
// can pair a lower-case letter with Shift, or a capital without it, as different keyboard layouts
// may report them.
KeyPress ch(const QString& c, bool shift = false) {
  return {.chars = c, .shift = shift};
}
// A character with Ctrl held: Ctrl travels in the command flag and Alt in option, the same mapping
// the Qt translation test at the end of these key tests expects.
KeyPress ctrl(const QString& c, bool shift = false, bool option = false) {
  return {.chars = c, .command = true, .shift = shift, .option = option};
}
// A key known by its code alone. The text is left empty, so a key pressed this way has to be
// recognised by its code; a real Return event would also carry a carriage return as text.
KeyPress code(int c, bool shift = false) {
  return {.code = c, .chars = {}, .command = false, .shift = shift};
}
const KeyPress escape = code(KeyCode::escape);
// Holds both the code and character 127, the pair that a Qt Backspace event is translated to.
const KeyPress deleteKey{.code = KeyCode::deleteKey, .chars = QString(QChar(127))};

// Names a mode for failure messages. The switch has no default on purpose of coverage: a compiler
// that warns about unhandled enumerators can then point here when a mode is added, and the final
// return only serves values outside the enum.
const char* modeName(Mode m) {
  switch (m) {
    case Mode::grid:
      return "grid";
    case Mode::loupe:
      return "loupe";
    case Mode::compare:
      return "compare";
    case Mode::develop:
      return "develop";
    case Mode::archive:
      return "archive";
  }
  return "?";
}

// A session of eight camera files, one second apart, so the order on screen is fixed; every
// hook the keys reach writes what it was asked into `calls`, and the develop tools live in
// `tools`.
class KeysTest : public ::testing::Test {
 protected:
  // The photos must be on disk before the model starts, and the session must have settled before
  // the key hooks are replaced. A fatal failure in here keeps googletest from running the test
  // body, so the tests can count on eight visible photos.
  void SetUp() override {
    // The digit i is pasted straight into the time and the name, giving 10:00:00 with IMG_0000 up
    // to 10:00:07 with IMG_0007. From ten photos on, the seconds would need proper padding.
    for (int i = 0; i < 8; ++i) {
      TestCr2{.serial = "A1", .date = "2024:03:09 10:00:0" + std::to_string(i)}.write(
          folder / ("IMG_000" + std::to_string(i) + ".CR2"));
    }
    AppModel::Hooks hooks;
    hooks.prefetch = [this] { calls.push_back("prefetch"); };
    hooks.enterDevelop = [this] { calls.push_back("enterDevelop"); };
    hooks.developTurn = [this](bool cw) {
      calls.push_back(cw ? "developTurn cw" : "developTurn ccw");
    };
    hooks.clearFirstResponder = [this] { calls.push_back("clearFirstResponder"); };
    model = startModel({QString::fromStdString(folder.path().string())}, hooks);
    ASSERT_TRUE(settle(*model));
    ASSERT_EQ(model->visible().size(), 8u);
    AppModel::KeyHooks& k = model->keyHooks();
    // Reading through operator[] also inserts the tool with value 0. An empty map at the end of a
    // test therefore proves that the model did not even ask for a tool.
    k.developTool = [this](Tool t) { return tools[t]; };
    // The value is stored as well as logged, because the model reads it back on the next key:
    // toggles and the Escape chain depend on seeing what the previous press set.
    k.setDevelopTool = [this](Tool t, int v) {
      tools[t] = v;
      calls.push_back("set " + std::to_string(int(t)) + "=" + std::to_string(v));
    };
    k.developUndo = [this] { calls.push_back("developUndo"); };
    k.developCanRedo = [this] { return canRedo; };
    // A fixed position in the history, so a redo in develop has one possible outcome: a jump to 3
    // + 1 = 4.
    k.developHistoryIndex = [] { return 3; };
    k.developJump = [this](int i) { calls.push_back("jump " + std::to_string(i)); };
    k.acceptCrop = [this] { calls.push_back("acceptCrop"); };
    // Cancelling has to switch the crop tool off here, since this hook runs instead of
    // setDevelopTool. If the value stayed at 1, the next Escape would find the crop still on and
    // the chain would not move forward.
    k.cancelCrop = [this] {
      tools[Tool::cropMode] = 0;
      calls.push_back("cancelCrop");
    };
    k.normalizeToggle = [this] { calls.push_back("normalizeToggle"); };
    k.copyEdit = [this] { calls.push_back("copyEdit"); };
    // Logs the raw value of the groups, so a test can tell which groups the model handed over and
    // not just that a paste took place.
    k.pasteEdit = [this](ZunCore::EditGroups g) {
      calls.push_back("pasteEdit " + std::to_string(g.rawValue));
    };
    k.sameAsPrevious = [this] { calls.push_back("sameAsPrevious"); };
    k.exportSelected = [this] { calls.push_back("exportSelected"); };
    k.toggleSecondScreen = [this] { calls.push_back("toggleSecondScreen"); };
    // Drops whatever opening the session logged, so the list a test compares begins with its own
    // keys.
    calls.clear();
  }

  // Builds the same text that the setDevelopTool recorder logs; the two formats have to change
  // together.
  static std::string set(Tool t, int v) {
    return "set " + std::to_string(int(t)) + "=" + std::to_string(v);
  }
  // Turns a position on screen into an index into images(). The current photo and the selection
  // are held as such indices, so tests wrap positions in this before comparing.
  int at(size_t position) const { return model->visible()[position]; }
  const ZunCore::CatalogImage& image(size_t position) const {
    return model->images()[size_t(at(position))];
  }
  // Presses a key, then lets the mark group it opened close.
  bool press(const KeyPress& key, const TextFocus& focus = {},
             const std::function<void()>& resign = {}) {
    const bool used = model->handleKey(key, focus, resign);
    // Marks made before the events run share one undo group. Without this step two presses in a
    // row would be undone together.
    processEvents();
    return used;
  }

  // The home and the photo folder are declared before the model and so destroyed after it: the
  // settings file and the photos still exist while the model shuts down.
  AppHome home;
  TempDir folder;
  std::unique_ptr<AppModel> model;
  std::vector<std::string> calls;
  std::map<Tool, int> tools;
  bool canRedo = false;
};

using Calls = std::vector<std::string>;

// A row with an empty list expects two things: handleKey returns false, and no hook was touched.
// For E, Shift makes the difference: Ctrl+Shift+E exports, while Ctrl+E is handed back to the
// caller.
TEST_F(KeysTest, CtrlKeysReachTheirOperationsAndOthersGoToTheMenus) {
  // Picks a single group so that the paste rows can check the whole path, from the groups set on
  // the model to the argument the hook receives.
  model->setPasteGroups(ZunCore::EditGroups::crop);
  const std::string paste = "pasteEdit " + std::to_string(ZunCore::EditGroups::crop.rawValue);
  struct Row {
    KeyPress key;
    std::vector<std::string> expected;  // empty: not consumed
  };
  const Row rows[] = {
      {ctrl("c"), {"copyEdit"}},
      {ctrl("c", true), {"copyEdit"}},
      {ctrl("C", true), {"copyEdit"}},
      // Ctrl+Shift+Alt+V whichever character the layout reports.
      {ctrl("v", true, true), {"sameAsPrevious"}},
      {ctrl("V", true, true), {"sameAsPrevious"}},
      {ctrl("v", true), {paste}},
      {ctrl("V", true), {paste}},
      {ctrl("v"), {paste}},
      {ctrl("v", false, true), {paste}},
      {ctrl("e", true), {"exportSelected"}},
      {ctrl("E", true), {"exportSelected"}},
      {ctrl("e"), {}},
      {ctrl("o"), {}},
      {ctrl("r"), {}},
      {ctrl("q", true), {}},
  };
  for (const Row& row : rows) {
    calls.clear();
    const bool used = model->handleKey(row.key);
    SCOPED_TRACE(row.key.chars.toStdString() + (row.key.shift ? " shift" : "") +
                 (row.key.option ? " alt" : ""));
    EXPECT_EQ(used, !row.expected.empty());
    EXPECT_EQ(calls, row.expected);
  }
}

// The rows pin down a step of 40 and a range of 110 to 520, for example 200 + 40 = 240 and 500 +
// 40 = 540, cut to 520. The equals sign counts as plus, so the key works without Shift.
TEST_F(KeysTest, CtrlPlusAndMinusStepTheCellSizeWithinItsLimits) {
  struct Row {
    double from;
    const char* key;
    double to;
  };
  for (const Row& row : {Row{500, "+", 520}, Row{520, "=", 520}, Row{200, "=", 240},
                         Row{130, "-", 110}, Row{110, "-", 110}, Row{520, "-", 480},
                         // A size from elsewhere is pulled into range.
                         Row{90, "+", 130}, Row{600, "-", 520}}) {
    // The step is applied before the limits. From 90 the result is 130, where clamping first would
    // give 110 + 40 = 150; from 600 it is 560 cut to 520, where clamping first would give 480.
    model->setThumbSize(row.from);
    EXPECT_TRUE(model->handleKey(ctrl(row.key)));
    EXPECT_EQ(model->thumbSize(), row.to) << row.from << " " << row.key;
  }
  // The model is destroyed first so that anything it still has to save is in the file before a
  // second QSettings opens it. The 520 is what the last row of the table left.
  model.reset();
  QSettings stored(QString::fromStdString(home.settingsFile().string()), QSettings::IniFormat);
  EXPECT_EQ(stored.value("thumbSize").toDouble(), 520);
}

TEST_F(KeysTest, CtrlAAndTurnsActOnTheSessionOrOnDevelop) {
  EXPECT_TRUE(press(ctrl("a")));
  EXPECT_EQ(model->selection().size(), 8u);

  // With nothing selected the turn falls on the current photo, which is the first one after
  // opening. The opposite turn has to bring back the exact orientation it started from.
  model->setSelection({});
  const int64_t before = image(0).meta.orientation;
  EXPECT_TRUE(press(ctrl("]")));
  EXPECT_NE(image(0).meta.orientation, before);
  EXPECT_TRUE(press(ctrl("[")));
  EXPECT_EQ(image(0).meta.orientation, before);

  // In develop the photo open there turns.
  model->setMode(Mode::develop);
  // Keeps anything logged by the mode change out of the comparison, which should hold just the two
  // turns.
  calls.clear();
  EXPECT_TRUE(press(ctrl("]")));
  EXPECT_TRUE(press(ctrl("[")));
  EXPECT_EQ(calls, (Calls{"developTurn cw", "developTurn ccw"}));
}

TEST_F(KeysTest, CtrlZUndoesMarksOutsideDevelopAndTheDevelopHistoryInside) {
  // The rating runs 0, 2, back to 0, redone to 2, undone to 0 and redone to 2 again. Each press
  // closes its own mark group, so one undo takes back exactly one key.
  EXPECT_TRUE(press(ch("2")));
  ASSERT_EQ(image(0).rating, 2);
  EXPECT_TRUE(press(ctrl("z")));
  EXPECT_EQ(image(0).rating, 0);
  EXPECT_TRUE(press(ctrl("z", true)));
  EXPECT_EQ(image(0).rating, 2);
  EXPECT_TRUE(press(ctrl("z")));
  // Shift is not flagged here, only the character is a capital. Either sign has to be enough for a
  // redo.
  EXPECT_TRUE(press(ctrl("Z")));  // a layout that reports the capital
  EXPECT_EQ(image(0).rating, 2);

  // A rating change waits in the mark history; develop's Ctrl+Z leaves it alone.
  EXPECT_TRUE(press(ch("4")));
  // The rating of 4 is now the newest mark group. If Ctrl+Z in develop fell through to the marks,
  // the photo would drop back to 2.
  model->setMode(Mode::develop);
  calls.clear();
  EXPECT_TRUE(press(ctrl("z")));
  EXPECT_EQ(image(0).rating, 4);
  EXPECT_TRUE(press(ctrl("z", true)));  // nothing to redo in develop: the marks stay too
  canRedo = true;
  EXPECT_TRUE(press(ctrl("Z")));
  // The redo pressed while canRedo was false was consumed but left no entry. The later one asks
  // for the state after index 3, hence jump 4.
  EXPECT_EQ(calls, (Calls{"developUndo", "jump 4"}));
  EXPECT_EQ(image(0).rating, 4);
  // Undoing a mark would have put a group on the redo side, so an empty list confirms that the
  // mark history was not used in develop.
  EXPECT_EQ(model->markRedo().size(), 0u);
}

TEST_F(KeysTest, ReturnTabAndSpace) {
  EXPECT_TRUE(press(code(KeyCode::returnKey)));
  EXPECT_EQ(model->mode(), Mode::loupe);
  model->setMode(Mode::compare);
  EXPECT_TRUE(press(code(KeyCode::keypadEnter)));
  EXPECT_EQ(model->mode(), Mode::loupe);
  // One prefetch for each time Return opened the loupe. The direct switch to compare in between
  // added none.
  EXPECT_EQ(calls, (Calls{"prefetch", "prefetch"}));

  // Develop: Return accepts the crop, else leaves upright mode, else does nothing.
  model->setMode(Mode::develop);
  calls.clear();
  // Both tools start on, so the first Return shows that the crop comes first. The acceptCrop
  // recorder leaves the tool's value alone, which is why the test switches the crop off by hand
  // before the second press.
  tools[Tool::cropMode] = 1;
  tools[Tool::uprightMode] = 1;
  EXPECT_TRUE(press(code(KeyCode::returnKey)));
  tools[Tool::cropMode] = 0;
  EXPECT_TRUE(press(code(KeyCode::returnKey)));
  // With both tools off the key is still consumed, but it adds no entry and the mode stays
  // develop.
  EXPECT_TRUE(press(code(KeyCode::returnKey)));
  EXPECT_EQ(calls, (Calls{"acceptCrop", set(Tool::uprightMode, 0)}));
  EXPECT_EQ(model->mode(), Mode::develop);

  // Tab hides all three panels while any shows, then shows all three.
  model->setShowLeftPanel(false);
  model->setShowRightPanel(false);
  EXPECT_TRUE(press(code(KeyCode::tab)));
  EXPECT_FALSE(model->showFilmstrip());
  EXPECT_FALSE(model->showPanels());
  EXPECT_TRUE(press(code(KeyCode::tab)));
  EXPECT_TRUE(model->showLeftPanel() && model->showRightPanel() && model->showFilmstrip());

  // Space: grid to the loupe, anything else back to the grid, 1:1 off either way.
  for (Mode from : {Mode::grid, Mode::loupe, Mode::compare, Mode::develop}) {
    model->setMode(from);
    model->setZoom11(true);
    EXPECT_TRUE(press(code(KeyCode::space)));
    EXPECT_EQ(model->mode(), from == Mode::grid ? Mode::loupe : Mode::grid) << modeName(from);
    EXPECT_FALSE(model->zoom11());
  }
}

TEST_F(KeysTest, ArrowsStepByColumnsInTheGridAndByOneElsewhere) {
  // Up from position 2 with six columns would be 2 - 6 = -4, which stops at 0. Down then gives 0 +
  // 6 = 6, and with three columns up gives 6 - 3 = 3.
  model->setCurrent(at(2));
  EXPECT_TRUE(press(code(KeyCode::up)));  // six columns: the third photo up to the first
  EXPECT_EQ(model->current(), at(0));
  EXPECT_TRUE(press(code(KeyCode::down)));
  EXPECT_EQ(model->current(), at(6));
  model->setColumns(3);
  EXPECT_TRUE(press(code(KeyCode::up)));
  EXPECT_EQ(model->current(), at(3));

  // The selection was empty, yet the photo the step starts from joins it together with the one it
  // reaches. The plain arrow after it empties the selection again.
  EXPECT_TRUE(press(code(KeyCode::right, true)));  // Shift extends the selection
  EXPECT_EQ(model->current(), at(4));
  EXPECT_EQ(model->selection(), (std::set<int>{at(3), at(4)}));
  EXPECT_TRUE(press(code(KeyCode::left)));
  EXPECT_EQ(model->current(), at(3));
  EXPECT_TRUE(model->selection().empty());

  // The column count is still 3, but in the loupe down moves by one, from 3 to 4. Shift extends
  // the selection with the vertical arrows too.
  model->setMode(Mode::loupe);
  EXPECT_TRUE(press(code(KeyCode::down)));
  EXPECT_EQ(model->current(), at(4));
  EXPECT_TRUE(press(code(KeyCode::up, true)));
  EXPECT_EQ(model->current(), at(3));
  EXPECT_EQ(model->selection(), (std::set<int>{at(3), at(4)}));

  // Compare: left and right go round the photos being compared.
  model->setSelection({at(3), at(4), at(5)});
  model->setMode(Mode::compare);
  EXPECT_TRUE(press(code(KeyCode::left)));
  EXPECT_EQ(model->current(), at(5));
  EXPECT_TRUE(press(code(KeyCode::right)));
  EXPECT_EQ(model->current(), at(3));
  EXPECT_EQ(model->selection().size(), 3u);
}

TEST_F(KeysTest, EscapeEndsOneThingAtATime) {
  // Grid: the selection empties, then nothing more happens.
  model->setSelection({at(0), at(1), at(2)});
  EXPECT_TRUE(press(escape));
  EXPECT_TRUE(model->selection().empty());
  EXPECT_TRUE(press(escape));
  EXPECT_EQ(model->mode(), Mode::grid);

  // Loupe at 1:1: first 1:1 off, then back to the grid.
  model->setMode(Mode::loupe);
  model->setZoom11(true);
  EXPECT_TRUE(press(escape));
  EXPECT_FALSE(model->zoom11());
  EXPECT_EQ(model->mode(), Mode::loupe);
  EXPECT_TRUE(press(escape));
  EXPECT_EQ(model->mode(), Mode::grid);

  // Develop: each press ends the first tool that is on, in this order.
  model->setMode(Mode::develop);
  // The model's own 1:1 and develop's zoom11 tool are separate states, and both are on here. The
  // chain ends the tool's first and the model's only after all the tools are off.
  model->setZoom11(true);
  for (Tool t : {Tool::harmonyOn, Tool::cropMode, Tool::uprightMode, Tool::retouchMode,
                 Tool::normalizeMode, Tool::eyedropper, Tool::zoom11}) {
    tools[t] = 1;
  }
  // A value of 2 instead of 1 shows that any non-zero state of this tool counts as on.
  tools[Tool::colorPick] = 2;
  calls.clear();
  // Seven tools from the loop plus colorPick make eight presses, one tool each. The ninth press
  // then ends the model's 1:1 and the tenth leaves for the grid.
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(press(escape));
  EXPECT_EQ(calls,
            (Calls{set(Tool::harmonyOn, 0), "cancelCrop", set(Tool::uprightMode, 0),
                   set(Tool::retouchMode, 0), set(Tool::colorPick, 0), set(Tool::normalizeMode, 0),
                   set(Tool::eyedropper, 0), set(Tool::zoom11, 0)}));
  EXPECT_TRUE(model->zoom11());
  EXPECT_EQ(model->mode(), Mode::develop);
  EXPECT_TRUE(press(escape));
  EXPECT_FALSE(model->zoom11());
  EXPECT_TRUE(press(escape));
  EXPECT_EQ(model->mode(), Mode::grid);
}

// Which modes consume each character key: the develop tools' letters J, B and H go on to the
// culling screens' views, Delete only matters to compare, and unknown keys to nobody.
TEST_F(KeysTest, CharacterKeysAreConsumedPerMode) {
  // There is no column for the archive, because that mode is expected to refuse every key in the
  // table.
  struct Row {
    KeyPress key;
    bool grid, loupe, compare, develop;
  };
  const Row rows[] = {
      {ch("1"), true, true, true, true},
      {ch("5"), true, true, true, true},
      {ch("0"), true, true, true, true},
      {ch("9"), true, true, true, true},
      {ch("p"), true, true, true, true},
      {ch("U"), true, true, true, true},
      {ch("a"), true, true, true, true},
      {ch("d"), true, true, true, true},
      {ch("w"), true, true, true, true},
      {ch("i"), true, true, true, true},
      {ch("t"), true, true, true, true},
      {ch("m"), true, true, true, true},
      {ch("j"), false, false, false, true},
      {ch("b"), false, false, false, true},
      {ch("h"), false, false, false, true},
      {ch("\\"), true, true, true, true},
      {ch("'"), true, true, true, true},
      {ch("f", true), true, true, true, true},
      {ch("f"), false, false, false, false},
      {ch("^", true), false, false, false, false},
      {ch("q"), false, false, false, false},
      {deleteKey, false, false, true, false},
      {ch(QString(QChar(8))), false, false, true, false},
      {ch("k"), true, true, true, true},
      {ch("s"), true, true, true, true},
  };
  for (const Row& row : rows) {
    for (Mode mode : {Mode::grid, Mode::loupe, Mode::compare, Mode::develop, Mode::archive}) {
      // The keys really act, and marks, panels and filters are not reset between cells. Only the
      // mode is set again each time, so the table may rely on the mode and not on any other state.
      model->setMode(mode);
      const bool expected = mode == Mode::grid      ? row.grid
                            : mode == Mode::loupe   ? row.loupe
                            : mode == Mode::compare ? row.compare
                            : mode == Mode::develop ? row.develop
                                                    : false;
      EXPECT_EQ(press(row.key), expected)
          << row.key.chars.toStdString() << (row.key.shift ? " shift" : "") << " in "
          << modeName(mode);
    }
  }
}

TEST_F(KeysTest, MarkKeysRateLabelPickAndGroup) {
  model->setSelection({at(0), at(1)});
  // The state expected after each key, counting everything the rows above it did. After 7 the
  // rating is still the 5 set two rows earlier, and the second 9 removes the label that the first
  // one set.
  struct Row {
    KeyPress key;
    int64_t rating;
    std::optional<std::string> label, pick;
    // True while the keyword that K toggles is on the photo. Only the number of keywords is
    // compared, so the photos must start with none.
    bool grupo;
  };
  const Row rows[] = {
      {ch("3"), 3, {}, {}, false},     {ch("0"), 0, {}, {}, false},
      {ch("5"), 5, {}, {}, false},     {ch("7"), 5, "Yellow", {}, false},
      {ch("9"), 5, "Blue", {}, false}, {ch("9"), 5, {}, {}, false},
      {ch("P"), 5, {}, "pick", false}, {ch("x"), 5, {}, "reject", false},
      {ch("u"), 5, {}, {}, false},     {ch("k"), 5, {}, {}, true},
      {ch("k"), 5, {}, {}, false},
  };
  for (const Row& row : rows) {
    EXPECT_TRUE(press(row.key));
    for (size_t p : {0u, 1u}) {
      SCOPED_TRACE(row.key.chars.toStdString() + " photo " + std::to_string(p));
      EXPECT_EQ(image(p).rating, row.rating);
      EXPECT_EQ(image(p).label, row.label);
      EXPECT_EQ(image(p).pick, row.pick);
      EXPECT_EQ(image(p).keywords.size(), row.grupo ? 1u : 0u);
    }
  }
  EXPECT_EQ(image(2).rating, 0);  // not a target
}

TEST_F(KeysTest, ViewKeys) {
  // G and E.
  model->setMode(Mode::loupe);
  model->setZoom11(true);
  EXPECT_TRUE(press(ch("g")));
  EXPECT_EQ(model->mode(), Mode::grid);
  EXPECT_FALSE(model->zoom11());
  EXPECT_TRUE(press(ch("e")));
  EXPECT_EQ(model->mode(), Mode::loupe);
  EXPECT_EQ(calls, Calls{"prefetch"});

  // Z: from the grid straight into the loupe at 1:1; in the loupe and compare it flips 1:1.
  model->setMode(Mode::grid);
  EXPECT_TRUE(press(ch("z")));
  EXPECT_EQ(model->mode(), Mode::loupe);
  EXPECT_TRUE(model->zoom11());
  EXPECT_TRUE(press(ch("z")));
  EXPECT_FALSE(model->zoom11());
  model->setMode(Mode::compare);
  EXPECT_TRUE(press(ch("z")));
  EXPECT_TRUE(model->zoom11());
  EXPECT_EQ(model->mode(), Mode::compare);

  // Panels and overlays.
  EXPECT_TRUE(press(ch("a")));
  EXPECT_FALSE(model->showAF());
  EXPECT_TRUE(press(ch("[")));
  EXPECT_FALSE(model->showLeftPanel());
  EXPECT_TRUE(press(ch("]")));
  EXPECT_FALSE(model->showRightPanel());
  EXPECT_TRUE(press(ch("\\", true)));
  EXPECT_FALSE(model->showFilmstrip());
  EXPECT_TRUE(press(ch("'")));
  EXPECT_TRUE(model->showFilmstrip());
  EXPECT_TRUE(press(ch("\\")));  // develop's before view: nothing here
  EXPECT_TRUE(model->showFilmstrip());
  EXPECT_TRUE(press(ch("n")));
  EXPECT_FALSE(model->showFaces());
  EXPECT_TRUE(press(ch("F", true)));
  EXPECT_FALSE(model->showFilterBar());
  EXPECT_FALSE(model->showLeftPanel() || model->showRightPanel());  // F leaves panels be

  calls.clear();
  EXPECT_TRUE(press(ch("d")));
  EXPECT_TRUE(press(ch("r")));
  EXPECT_EQ(calls, (Calls{"toggleSecondScreen", "enterDevelop"}));
  EXPECT_TRUE(tools.empty());  // no develop tool touched outside develop

  // As with the cell size, the model has to be gone before the file is read. The ini file keeps
  // the flag as text, so it is compared as a string.
  model.reset();
  QSettings stored(QString::fromStdString(home.settingsFile().string()), QSettings::IniFormat);
  EXPECT_EQ(stored.value("showFilterBar").toString(), "false");
}

TEST_F(KeysTest, DevelopToolKeysGoToTheDevelopModel) {
  model->setMode(Mode::develop);
  model->setZoom11(false);
  // Remembered because N has another job in develop: it must reach normalizeToggle and leave the
  // faces overlay as it was.
  const bool faces = model->showFaces();
  struct Row {
    KeyPress key;
    Tool tool;
  };
  const Row rows[] = {{ch("w"), Tool::eyedropper},  {ch("I"), Tool::isolateSkin},
                      {ch("t"), Tool::cropMode},    {ch("m"), Tool::showMask},
                      {ch("j"), Tool::clipWarning}, {ch("b"), Tool::retouchMode},
                      {ch("h"), Tool::harmonyOn},   {ch("\\"), Tool::showBefore},
                      {ch("z"), Tool::zoom11},      {ch("u"), Tool::uprightMode}};
  for (const Row& row : rows) {
    // Two presses per key. A tool absent from the map reads as 0, so the first press sets 1; the
    // second reads that 1 back and sets 0.
    for (int expected : {1, 0}) {
      EXPECT_TRUE(press(row.key));
      EXPECT_EQ(tools[row.tool], expected) << row.key.chars.toStdString();
    }
  }
  calls.clear();
  EXPECT_TRUE(press(ch("n")));
  EXPECT_EQ(calls, Calls{"normalizeToggle"});
  EXPECT_EQ(model->showFaces(), faces);
  EXPECT_FALSE(model->zoom11());  // Z belongs to develop's canvas here
  EXPECT_EQ(model->mode(), Mode::develop);
}

// The same key has two meanings. In the culling modes it removes the pick and leaves the upright
// tool at 0; in develop the pick survives and the tool goes to 1.
TEST_F(KeysTest, UGuidesTheUprightInDevelopAndClearsThePickInCulling) {
  struct Row {
    Mode mode;
    std::optional<std::string> pick;  // of the current photo, picked before the key
    int upright;
  };
  const Row rows[] = {
      {Mode::grid, {}, 0},
      {Mode::loupe, {}, 0},
      {Mode::compare, {}, 0},
      {Mode::develop, "pick", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(modeName(row.mode));
    tools.clear();
    model->setMode(row.mode);
    model->setSelection({at(2)});
    model->setCurrent(at(2));
    model->togglePick("pick");
    processEvents();
    ASSERT_EQ(image(2).pick, "pick");
    EXPECT_TRUE(press(ch("u")));
    EXPECT_EQ(image(2).pick, row.pick);
    EXPECT_EQ(tools[Tool::uprightMode], row.upright);
    // Leaves the photo without a pick for the next row, where togglePick would otherwise take the
    // pick off instead of setting it.
    model->clearPick();
    processEvents();
  }
}

TEST_F(KeysTest, CompareKeysAndClockKeys) {
  // Delete takes one photo out of the comparison, from 3 to 2, without leaving it. C then goes
  // back to the grid with those two still selected, and there Delete is not consumed and changes
  // nothing.
  model->setSelection({at(0), at(1), at(2)});
  EXPECT_TRUE(press(ch("c")));
  EXPECT_EQ(model->mode(), Mode::compare);
  EXPECT_TRUE(press(deleteKey));
  EXPECT_EQ(model->selection().size(), 2u);
  EXPECT_TRUE(press(ch("c")));
  EXPECT_EQ(model->mode(), Mode::grid);
  EXPECT_FALSE(press(deleteKey));
  EXPECT_EQ(model->selection().size(), 2u);

  // S makes the current photo the clock reference. All eight files share the serial A1, so Shift+S
  // cannot pair two cameras and the reference must stay on the same path.
  model->setCurrent(at(4));
  EXPECT_TRUE(press(ch("s")));
  ASSERT_TRUE(model->syncReference());
  EXPECT_EQ(model->syncReference()->path, image(4).path);
  // Same body: Shift+S reports it instead of marking a new reference.
  EXPECT_TRUE(press(ch("S", true)));
  EXPECT_EQ(model->syncReference()->path, image(4).path);
  EXPECT_EQ(model->status(), "Las dos fotos son de la misma cámara");
}

TEST_F(KeysTest, TextFieldKeepsItsKeysButArrowsLeaveAnEmptyOne) {
  int resigned = 0;
  const auto resign = [&] { ++resigned; };
  // A focused field with nothing typed. Here arrows are worth more to the photo list than to the
  // field, while letters, Ctrl+A and Space still belong to the field.
  const TextFocus empty{.active = true, .emptyText = true};
  const TextFocus typed{.active = true, .emptyText = false};

  EXPECT_FALSE(press(ch("2"), empty, resign));
  EXPECT_EQ(image(0).rating, 0);
  EXPECT_FALSE(press(ctrl("a"), empty, resign));
  EXPECT_TRUE(model->selection().empty());
  EXPECT_FALSE(press(code(KeyCode::space), empty, resign));
  EXPECT_EQ(model->mode(), Mode::grid);
  EXPECT_FALSE(press(code(KeyCode::right), typed, resign));
  EXPECT_EQ(model->current(), at(0));
  EXPECT_EQ(resigned, 0);

  // The arrow does both things in one press: it gives up the field through resign and moves to the
  // next photo. With text typed, the same key above did neither.
  EXPECT_TRUE(press(code(KeyCode::right), empty, resign));
  EXPECT_EQ(model->current(), at(1));
  EXPECT_EQ(resigned, 1);

  // Escape always leaves the field and goes on as Escape.
  model->setSelection({at(1), at(2)});
  EXPECT_TRUE(press(escape, typed, resign));
  EXPECT_EQ(resigned, 2);
  EXPECT_TRUE(model->selection().empty());

  // In develop it first ends the pick tools, then the chain ends the next one on.
  model->setMode(Mode::develop);
  // Escape from a field ends normalizeMode, colorPick and retouchMode together, then gives up the
  // focus, then takes one step of the usual chain. That step ends harmonyOn, so the eyedropper,
  // further down the chain, must stay on.
  tools = {{Tool::normalizeMode, 2},
           {Tool::colorPick, 1},
           {Tool::retouchMode, 1},
           {Tool::harmonyOn, 1},
           {Tool::eyedropper, 1}};
  calls.clear();
  EXPECT_TRUE(press(escape, typed));  // no resign given: the window's own
  EXPECT_EQ(calls,
            (Calls{set(Tool::normalizeMode, 0), set(Tool::colorPick, 0), set(Tool::retouchMode, 0),
                   "clearFirstResponder", set(Tool::harmonyOn, 0)}));
  EXPECT_EQ(tools[Tool::eyedropper], 1);
}

TEST_F(KeysTest, ArchiveConsumesNothingAndEscapeEndsTheTyping) {
  model->setMode(Mode::archive);
  model->setSelection({at(0), at(1)});
  int resigned = 0;
  // The callback counts attempts to leave a text field. For ordinary keys it must not be called,
  // and each key has to come back unconsumed.
  for (const KeyPress& key :
       {ch("2"), ch("g"), ch("k"), ctrl("a"), ctrl("z"), ctrl("+"), code(KeyCode::returnKey),
        code(KeyCode::tab), code(KeyCode::space), code(KeyCode::right), code(KeyCode::up)}) {
    EXPECT_FALSE(press(key, {}, [&] { ++resigned; })) << key.chars.toStdString() << key.code;
  }
  EXPECT_EQ(resigned, 0);
  // Escape in the archive is the odd case: it returns false, so the caller still gets the key, yet
  // it calls resign whether or not a field is reported active.
  EXPECT_FALSE(press(escape, {}, [&] { ++resigned; }));
  EXPECT_FALSE(press(escape, {.active = true}, [&] { ++resigned; }));
  EXPECT_EQ(resigned, 2);
  EXPECT_EQ(model->mode(), Mode::archive);
  EXPECT_EQ(model->selection().size(), 2u);
  EXPECT_EQ(model->current(), at(0));
  EXPECT_EQ(image(0).rating, 0);
  // The cell size of a new model, which shows that the Ctrl and plus above did not step it.
  EXPECT_EQ(model->thumbSize(), 200);
  EXPECT_TRUE(model->showPanels());
  EXPECT_TRUE(calls.empty());
}

// A code of -1 means the key is known by its text alone. Arrows are the reverse, a code with empty
// text, and F5 yields neither. Backspace and Delete share character 127, but only Backspace gets
// the deleteKey code.
TEST(KeyPressTest, QtKeysBecomeTheMapsCodesAndCharacters) {
  struct Row {
    int key;
    Qt::KeyboardModifiers modifiers;
    int code;
    QString chars;
    bool command, shift, option;
  };
  // These locals hide the ctrl helper function for the length of this test.
  const Qt::KeyboardModifiers none = Qt::NoModifier, ctrl = Qt::ControlModifier,
                              shift = Qt::ShiftModifier, alt = Qt::AltModifier;
  const Row rows[] = {
      {Qt::Key_Z, ctrl, -1, "z", true, false, false},
      {Qt::Key_Z, ctrl | shift, -1, "Z", true, true, false},
      {Qt::Key_V, ctrl | shift | alt, -1, "V", true, true, true},
      {Qt::Key_P, none, -1, "p", false, false, false},
      {Qt::Key_Plus, ctrl | shift, -1, "+", true, true, false},
      {Qt::Key_Backslash, none, -1, "\\", false, false, false},
      {Qt::Key_Apostrophe, none, -1, "'", false, false, false},
      {Qt::Key_3, none, -1, "3", false, false, false},
      {Qt::Key_Return, none, KeyCode::returnKey, "\r", false, false, false},
      {Qt::Key_Enter, Qt::KeypadModifier, KeyCode::keypadEnter, "\x03", false, false, false},
      {Qt::Key_Backtab, shift, KeyCode::tab, "\t", false, true, false},
      {Qt::Key_Space, none, KeyCode::space, " ", false, false, false},
      {Qt::Key_Escape, none, KeyCode::escape, "\x1b", false, false, false},
      {Qt::Key_Left, none, KeyCode::left, "", false, false, false},
      {Qt::Key_Up, shift, KeyCode::up, "", false, true, false},
      {Qt::Key_Backspace, none, KeyCode::deleteKey, QString(QChar(127)), false, false, false},
      {Qt::Key_Delete, none, -1, QString(QChar(127)), false, false, false},
      {Qt::Key_F5, none, -1, "", false, false, false},
  };
  for (const Row& row : rows) {
    // The event is built without text, so the characters have to come from the key and the
    // modifiers: Key_Z gives z, and with Shift it gives Z, even while Ctrl is held.
    const QKeyEvent event(QEvent::KeyPress, row.key, row.modifiers);
    const KeyPress key = KeyPress::fromEvent(event);
    SCOPED_TRACE(row.key);
    EXPECT_EQ(key.code, row.code);
    EXPECT_EQ(key.chars, row.chars);
    EXPECT_EQ(key.command, row.command);
    EXPECT_EQ(key.shift, row.shift);
    EXPECT_EQ(key.option, row.option);
  }
}

// --- Scroll wheel ------------------------------------------------------------------------

// A session of one JPEG 400 × 4000 pixels, shown in the loupe at 1:1, in a window of
// 1400 × 900 whose photo area is x 248…1096 and y 104…805.
class ScrollTest : public ::testing::Test {
 protected:
  // The sides differ by a factor of ten, so a pan that divides by the wrong side misses the
  // expected centre by far. The redraw counter is connected last and does not count changes made
  // while setting up.
  void SetUp() override {
    writeFile(folder / "tall.jpg", encodeJpeg(quadrants(400, 4000)));
    model = startModel({QString::fromStdString(folder.path().string())});
    ASSERT_TRUE(settle(*model));
    ASSERT_TRUE(model->currentImage());
    ASSERT_EQ(model->currentImage()->meta.height, 4000);
    model->setMode(Mode::loupe);
    model->setZoom11(true);
    QObject::connect(&model->loupeZoom(), &LoupeZoom::changed, [this] { ++redraws; });
  }
  // A scroll event that by default lies inside the photo area at scale 2. The deltas count as
  // wheel lines until a test sets precise.
  static ScrollEvent wheel(double dx, double dy, double x = 600, double y = 400) {
    return {.dx = dx, .dy = dy, .x = x, .y = y, .width = 1400, .height = 900, .scale = 2};
  }
  QPointF center() const { return model->loupeZoom().center; }

  AppHome home;
  TempDir folder;
  std::unique_ptr<AppModel> model;
  int redraws = 0;
};

TEST_F(ScrollTest, AWheelLinePansTheLoupeByTwelveScreenPixels) {
  // One line is 12 points, at scale 2 that is 24 pixels, and 24 / 4000 = 0.006 of the height. A
  // positive delta moves the centre towards the top, so 0.5 becomes 0.494.
  EXPECT_TRUE(model->handleScroll(wheel(0, 1)));
  EXPECT_NEAR(center().y(), 0.5 - 0.006, 1e-12);
  EXPECT_NEAR(center().x(), 0.5, 1e-12);
  EXPECT_EQ(redraws, 1);

  // The same 24 pixels across the width of 400 are 0.06, ten times the vertical fraction.
  EXPECT_TRUE(model->handleScroll(wheel(1, 0)));
  EXPECT_NEAR(center().x(), 0.5 - 12.0 * 2 / 400, 1e-12);

  // Trackpad pixels are not multiplied; a window without a screen counts as scale 2.
  ScrollEvent pad = wheel(0, -10);
  pad.precise = true;
  // A scale of 0 stands for no screen. Counted as 2, the 10 pixels become 20 / 4000 = 0.005, and
  // the negative delta adds them: 0.494 + 0.005 = 0.499.
  pad.scale = 0;
  EXPECT_TRUE(model->handleScroll(pad));
  EXPECT_NEAR(center().y(), 0.494 + 10.0 * 2 / 4000, 1e-12);

  // The centre stays on the photo.
  EXPECT_TRUE(model->handleScroll(wheel(-1000, 1000)));
  EXPECT_EQ(center(), QPointF(1, 0));
  EXPECT_EQ(model->loupeZoom2().center, QPointF(0.5, 0.5));
  EXPECT_EQ(redraws, 4);
}

TEST_F(ScrollTest, ASidewaysPhotoPansByItsUprightSize) {
  model->turn(true);
  // Orientation 6 is a quarter turn, so the photo is shown 4000 wide and 400 high. The divisors
  // change places: 24 / 4000 across and 24 / 400 down.
  ASSERT_EQ(model->currentImage()->meta.orientation, 6);
  EXPECT_TRUE(model->handleScroll(wheel(1, 1)));
  EXPECT_NEAR(center().x(), 0.5 - 24.0 / 4000, 1e-12);
  EXPECT_NEAR(center().y(), 0.5 - 24.0 / 400, 1e-12);
}

TEST_F(ScrollTest, OnlyThePhotoAreaOfTheMainWindowScrolls) {
  struct Row {
    double x, y;
    bool used;
  };
  // Each pair of rows straddles one edge, and the edges themselves are outside: x 248 is refused
  // and 249 accepted, 1095 accepted and 1096 refused.
  for (const Row& row : {Row{600, 400, true}, Row{248, 400, false}, Row{249, 400, true},
                         Row{1096, 400, false}, Row{1095, 400, true}, Row{600, 104, false},
                         Row{600, 105, true}, Row{600, 805, false}, Row{600, 804, true}}) {
    EXPECT_EQ(model->handleScroll(wheel(0, 1, row.x, row.y)), row.used) << row.x << "," << row.y;
  }
  // Hidden panels and bars give their room to the photo.
  model->setShowLeftPanel(false);
  model->setShowRightPanel(false);
  model->setShowFilmstrip(false);
  model->setShowFilterBar(false);
  // With everything hidden the area spans the full width of 1400, but at the bottom it still ends
  // at 840, which leaves 60 of the 900 outside.
  for (const Row& row : {Row{1, 400, true}, Row{0, 400, false}, Row{1399, 400, true},
                         Row{600, 1, true}, Row{600, 839, true}, Row{600, 840, false}}) {
    EXPECT_EQ(model->handleScroll(wheel(0, 1, row.x, row.y)), row.used) << row.x << "," << row.y;
  }
  // Without a window or without movement nothing happens.
  ScrollEvent lost = wheel(0, 1);
  lost.hasWindow = false;
  EXPECT_FALSE(model->handleScroll(lost));
  EXPECT_FALSE(model->handleScroll(wheel(0, 0)));
}

TEST_F(ScrollTest, OnlyAViewAtOneToOnePans) {
  model->setZoom11(false);
  EXPECT_FALSE(model->handleScroll(wheel(0, 1)));
  model->setZoom11(true);
  model->setMode(Mode::grid);
  EXPECT_FALSE(model->handleScroll(wheel(0, 1)));
  model->setMode(Mode::loupe);
  // With no current photo there is nothing to pan, even in the loupe at 1:1. None of the refused
  // events may move the centre or signal a redraw.
  model->setCurrent(std::nullopt);
  EXPECT_FALSE(model->handleScroll(wheel(0, 1)));
  EXPECT_EQ(redraws, 0);
  EXPECT_EQ(center(), QPointF(0.5, 0.5));

  // The second screen pans its own state wherever the pointer is, while its 1:1 is on.
  model->setCurrent(0);
  // The pointer is at 0,0, a place the main window refuses, to show that the second screen does
  // not look at the position.
  ScrollEvent second = wheel(0, 1, 0, 0);
  second.secondScreen = true;
  EXPECT_FALSE(model->handleScroll(second));
  // The two zoom flags are swapped, second on and main off, so the pan can only come from the
  // second screen's own flag. Only its centre moves, to 0.494.
  model->setZoom2(true);
  model->setZoom11(false);
  EXPECT_TRUE(model->handleScroll(second));
  EXPECT_NEAR(model->loupeZoom2().center.y(), 0.494, 1e-12);
  EXPECT_EQ(center(), QPointF(0.5, 0.5));
}

TEST_F(ScrollTest, DevelopPansItsOwnCanvas) {
  model->setMode(Mode::develop);
  EXPECT_FALSE(model->handleScroll(wheel(0, 1)));  // no develop model yet
  std::vector<std::tuple<double, double, double, bool>> asked;
  bool zoomed = true;
  // Records what the model passes on and answers with the value of zoomed, which handleScroll is
  // expected to return as its own result.
  model->keyHooks().scrollPan = [&](double dx, double dy, double scale, bool second) {
    asked.emplace_back(dx, dy, scale, second);
    return zoomed;
  };
  EXPECT_TRUE(model->handleScroll(wheel(1, -2)));
  zoomed = false;
  ScrollEvent second = wheel(0, 3, 0, 0);
  second.secondScreen = true;
  second.precise = true;
  EXPECT_FALSE(model->handleScroll(second));
  EXPECT_FALSE(model->handleScroll(wheel(0, 1, 10, 10)));  // over the sidebar
  // Wheel lines arrive already multiplied by 12, so 1 and -2 become 12 and -24, while precise
  // pixels arrive as they are. The scale is passed beside them and not multiplied in. The event
  // over the sidebar does not reach the hook.
  EXPECT_EQ(asked, (std::vector<std::tuple<double, double, double, bool>>{{12, -24, 2, false},
                                                                          {0, 3, 2, true}}));
  EXPECT_EQ(center(), QPointF(0.5, 0.5));
}

}  // namespace
