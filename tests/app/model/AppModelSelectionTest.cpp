// Stepping, clicks, select-all, the photos of compare and their navigation, the compare
// centre and the position text.
#include <gtest/gtest.h>

#include <cstdio>

#include "AppTestSupport.h"
#include "TestPhotos.h"
#include "TiffBuilder.h"

using namespace zuntest;
using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

// `count` photos a minute apart, named A, B, C, … (or P00, P01, … from eleven on), opened in
// a model whose import has finished. The visible order is then the alphabetical one.
std::unique_ptr<AppModel> openRow(const AppHome& home, int count, AppModel::Hooks hooks = {}) {
  const fs::path folder = home / "shoot";
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    char name[16], date[32];
    // One letter per photo covers ten, A to J. Longer rows use two padded digits, so that P02
    // sorts before P10 and name order matches time order.
    if (count <= 10) {
      std::snprintf(name, sizeof name, "%c.CR2", 'A' + i);
    } else {
      std::snprintf(name, sizeof name, "P%02d.CR2", i);
    }
    // The index goes into the minutes, so a row of more than 60 photos would no longer have valid
    // dates.
    std::snprintf(date, sizeof date, "2024:03:09 10:%02d:00", i);
    TestCr2 cr2;
    cr2.date = date;
    cr2.write(folder / name);
  }
  auto model = startModel({QString::fromStdString(folder.string())}, std::move(hooks));
  // `EXPECT` and not `ASSERT`, which can only leave a function that returns nothing; the model is
  // handed back even after a failure.
  EXPECT_TRUE(settle(*model));
  EXPECT_EQ(model->visible().size(), size_t(count));
  return model;
}

// Tables write "no current photo" as an empty string; here it becomes the empty optional that
// `setCurrent` takes.
std::optional<int> photo(const AppModel& model, const std::string& name) {
  if (name.empty()) return std::nullopt;
  return indexOf(model, name);
}

// The numbers are indices into `images()`, the same kind that `selection()` and `visible()` hold,
// not positions on screen.
std::set<int> photos(const AppModel& model, const Names& names) {
  std::set<int> out;
  for (const std::string& n : names) out.insert(indexOf(model, n));
  return out;
}

// Names without the extension, in the order of the visible list.
Names namesOf(const AppModel& model, const std::vector<int>& indices) {
  Names out;
  for (int i : indices) out.push_back(fs::path(model.images()[size_t(i)].name).stem());
  return out;
}

// The selection is a set without screen order, so the visible list is walked and the selected
// photos picked out of it.
Names selected(const AppModel& model) {
  std::vector<int> inOrder;
  for (int i : model.visible()) {
    if (model.selection().contains(i)) inOrder.push_back(i);
  }
  // A selected photo hidden by a filter would be missed by that walk, and the names would look
  // right without it; comparing the sizes brings it to light.
  EXPECT_EQ(inOrder.size(), model.selection().size()) << "a selected photo is not visible";
  return namesOf(model, inOrder);
}

std::string currentName(const AppModel& model) {
  return model.currentImage() ? fs::path(model.currentImage()->name).stem().string() : "";
}

// A CR2-shaped file that also tells its pixel size and orientation.
void writeSized(const fs::path& file, int64_t width, int64_t height, int orientation) {
  TiffBuilder b;
  // The date and pixel size go in the second directory, which is reached only through the pointer
  // in the first. Width and height are stored as given, before the orientation is applied.
  const auto ifd0 = b.addIfd(), exif = b.addIfd();
  b.ascii(ifd0, 271, "Canon");
  b.ascii(ifd0, 272, "Canon EOS R5");
  b.shorts(ifd0, 274, {uint16_t(orientation)});
  b.pointers(ifd0, 34665, {exif});
  b.ascii(exif, 36867, "2024:03:09 10:00:00");
  b.longs(exif, 40962, {uint32_t(width)});
  b.longs(exif, 40963, {uint32_t(height)});
  writeFile(file, b.build());
}

}  // namespace

TEST(AppModelSelection, StepTable) {
  struct Case {
    const char* what;
    std::string current;  // "" for none
    Names selection;
    // Each step is an offset and whether it extends the selection; they run in order on the same
    // model.
    std::vector<std::pair<int, bool>> steps;
    std::string expectCurrent;
    Names expectSelection;
  };
  // A plain step clears the selection, even on the last photo where it cannot move. An extending
  // one adds the photo left and the photo reached, but none between: from A by 2 with E selected
  // gives A, C and E. Without a current photo the offset counts from the first, so 2 lands on C
  // and -1 is held at A, and nothing is selected even when extending.
  const std::vector<Case> cases{
      {"one on", "B", {"D"}, {{1, false}}, "C", {}},
      {"on the last photo", "E", {"A", "C"}, {{1, false}}, "E", {}},
      {"clamped at the start", "B", {}, {{-9, false}}, "A", {}},
      {"extend three times", "A", {}, {{1, true}, {1, true}, {1, true}}, "D", {"A", "B", "C", "D"}},
      {"extend by two skips the middle", "A", {"E"}, {{2, true}}, "C", {"A", "C", "E"}},
      {"extend with no current photo", "", {"B", "C"}, {{-1, true}}, "A", {}},
      {"no current photo starts at the first", "", {}, {{2, false}}, "C", {}},
  };
  for (const Case& c : cases) {
    AppHome home;
    int prefetches = 0;
    AppModel::Hooks hooks;
    hooks.prefetch = [&] { ++prefetches; };
    auto model = openRow(home, 5, hooks);
    model->setCurrent(photo(*model, c.current));
    model->setSelection(photos(*model, c.selection));
    // Both zooms are switched on beforehand, so that finding them off afterwards shows the step
    // did it.
    model->setZoom11(true);
    model->setZoom2(true);
    // Opening the row and placing the photo may already have prefetched, so the count starts again
    // here.
    prefetches = 0;
    for (auto [offset, extend] : c.steps) model->step(offset, extend);
    EXPECT_EQ(currentName(*model), c.expectCurrent) << c.what;
    EXPECT_EQ(selected(*model), c.expectSelection) << c.what;
    EXPECT_FALSE(model->zoom11()) << c.what;
    EXPECT_FALSE(model->zoom2()) << c.what;
    // One prefetch for each step, including those that are clamped and stay on the same photo.
    EXPECT_EQ(prefetches, int(c.steps.size())) << c.what;
  }
}

TEST(AppModelSelection, StepInDevelopOpensThePhotoEvenAtTheEnd) {
  AppHome home;
  std::string open;
  bool edited = false;
  int entered = 0;
  // `enterDevelop` needs the model, which exists only once `openRow` returns, after the hooks were
  // handed over. The pointer is filled in before develop mode is turned on.
  AppModel* self = nullptr;
  AppModel::Hooks hooks;
  // Three hooks play the develop screen: `open` is the path it shows, `edited` tells whether its
  // settings differ from the defaults, and entering it opens the current photo.
  hooks.developPath = [&] { return open; };
  hooks.developEditIsDefault = [&] { return !edited; };
  hooks.enterDevelop = [&] {
    ++entered;
    open = self->currentImage()->path;
  };
  auto model = openRow(home, 3, hooks);
  self = model.get();
  model->setMode(AppModel::Mode::develop);
  model->setCurrent(indexOf(*model, "B"));
  // Set by hand, as if B had been opened already. The later count of 2 covers just the two steps,
  // so `setMode` and `setCurrent` must not enter develop by themselves.
  open = model->currentImage()->path;

  model->step(1, false);  // B unedited: nothing remembered
  EXPECT_EQ(model->lastEditedPath(), "");
  EXPECT_EQ(currentName(*model), "C");
  edited = true;
  model->step(1, false);  // at the end: C opens again, and counts as left edited
  // The second step has nowhere to go, yet it enters develop again: once for B to C, once for C to
  // C.
  EXPECT_EQ(entered, 2);
  EXPECT_EQ(fs::path(model->lastEditedPath()).stem(), "C");
  EXPECT_EQ(fs::path(open).stem(), "C");

  // Outside develop nothing is opened.
  model->setMode(AppModel::Mode::loupe);
  // This does move, from C to B, but in the loupe the count must stay at 2.
  model->step(-1, false);
  EXPECT_EQ(entered, 2);
}

TEST(AppModelSelection, ClickTable) {
  struct Case {
    const char* what;
    bool ctrl, shift;
    std::string current;
    Names selection;
    std::string clicked;
    std::string expectCurrent;
    Names expectSelection;
  };
  // Ctrl toggles one photo. Taking out the current one passes the role to the first still
  // selected: P03 leaves P01, P03, P05 and P01 becomes current; taking out P05 instead leaves P03
  // current. Shift adds the range with both ends, in either direction, to what was selected: P10
  // back to P04 adds seven photos to P00.
  const std::vector<Case> cases{
      {"plain", false, false, "P01", {"P02", "P03", "P04"}, "P06", "P06", {}},
      {"Ctrl adds the current photo too", true, false, "P01", {}, "P02", "P02", {"P01", "P02"}},
      {"Ctrl adds to a selection",
       true,
       false,
       "P01",
       {"P03", "P05"},
       "P02",
       "P02",
       {"P02", "P03", "P05"}},
      {"Ctrl on the selected current photo",
       true,
       false,
       "P03",
       {"P01", "P03", "P05"},
       "P03",
       "P01",
       {"P01", "P05"}},
      {"Ctrl on another selected photo",
       true,
       false,
       "P03",
       {"P01", "P03", "P05"},
       "P05",
       "P03",
       {"P01", "P03"}},
      {"Ctrl on the only selected photo", true, false, "P03", {"P03"}, "P03", "", {}},
      {"Ctrl wins over Shift", true, true, "P01", {}, "P04", "P04", {"P01", "P04"}},
      {"Shift from 10 back to 4 keeps the earlier selection",
       false,
       true,
       "P10",
       {"P00"},
       "P04",
       "P04",
       {"P00", "P04", "P05", "P06", "P07", "P08", "P09", "P10"}},
      {"Shift forwards", false, true, "P02", {}, "P04", "P04", {"P02", "P03", "P04"}},
      {"Shift with no current photo is a plain click", false, true, "", {"P01"}, "P04", "P04", {}},
  };
  for (const Case& c : cases) {
    AppHome home;
    bool ctrl = false, shift = false;
    int prefetches = 0, resigned = 0;
    AppModel::Hooks hooks;
    // The hooks read the local flags by reference, so changing a flag later changes what the model
    // sees at the next click.
    hooks.commandHeld = [&] { return ctrl; };
    hooks.shiftHeld = [&] { return shift; };
    hooks.prefetch = [&] { ++prefetches; };
    hooks.clearFirstResponder = [&] { ++resigned; };
    // Twelve photos, so that they are named P00 to P11 as the table expects.
    auto model = openRow(home, 12, hooks);
    model->setCurrent(photo(*model, c.current));
    model->setSelection(photos(*model, c.selection));
    // The keys go down only after the starting state is in place, so they act on the click alone.
    ctrl = c.ctrl;
    shift = c.shift;
    prefetches = 0;
    model->click(indexOf(*model, c.clicked));
    EXPECT_EQ(currentName(*model), c.expectCurrent) << c.what;
    EXPECT_EQ(selected(*model), c.expectSelection) << c.what;
    // One click prefetches once, however many photos a range adds.
    EXPECT_EQ(prefetches, 1) << c.what;
    EXPECT_GE(resigned, 1) << c.what;
  }
}

TEST(AppModelSelection, ShiftClickWithAHiddenCurrentPhotoIsAPlainClick) {
  AppHome home;
  const fs::path folder = home / "shoot";
  fs::create_directories(folder);
  for (const char* name : {"A", "B", "C", "D"}) {
    TestCr2 cr2;
    // The `std::string` makes this compare the letters; two plain `const char*` would compare
    // addresses. A gets another serial so that the filter below can hide it.
    cr2.serial = name == std::string("A") ? "other" : "main";
    // The letter gives the last digit of the seconds: A is 10:00:00 and D is 10:00:03. One digit
    // is enough for these four names.
    cr2.date = std::string("2024:03:09 10:00:0") + char('0' + (name[0] - 'A'));
    cr2.write(folder / (std::string(name) + ".CR2"));
  }
  AppModel::Hooks hooks;
  hooks.shiftHeld = [] { return true; };
  auto model = startModel({QString::fromStdString(folder.string())}, hooks);
  ASSERT_TRUE(settle(*model));
  Filter main;
  main.serial = "main";
  model->setFilter(main);
  // The filter moved the current photo away from A; put it back behind the filter's back.
  model->setCurrent(indexOf(*model, "A"));
  model->setSelection(photos(*model, {"B"}));
  // A is current but not in the visible list, so the range has no starting point there. D becomes
  // current and the earlier selection of B is dropped, as with a plain click.
  model->click(indexOf(*model, "D"));
  EXPECT_EQ(currentName(*model), "D");
  EXPECT_EQ(selected(*model), Names{});
}

TEST(AppModelSelection, ClickInDevelopRemembersTheEditedPhoto) {
  AppHome home;
  std::string open;
  bool edited = true;
  int entered = 0;
  AppModel* self = nullptr;
  AppModel::Hooks hooks;
  hooks.developPath = [&] { return open; };
  hooks.developEditIsDefault = [&] { return !edited; };
  hooks.enterDevelop = [&] {
    ++entered;
    open = self->currentImage()->path;
  };
  auto model = openRow(home, 3, hooks);
  self = model.get();
  model->setMode(AppModel::Mode::develop);
  model->setCurrent(indexOf(*model, "A"));
  // A stands as the open photo before the first click, so that click leaves an edited photo
  // behind.
  open = model->currentImage()->path;

  model->click(indexOf(*model, "B"));
  EXPECT_EQ(fs::path(model->lastEditedPath()).stem(), "A");
  EXPECT_EQ(fs::path(open).stem(), "B");
  EXPECT_EQ(entered, 1);

  // The photo already open: nothing more happens.
  model->click(indexOf(*model, "B"));
  // A second entry here would mean the open photo is loaded again on every click on it.
  EXPECT_EQ(entered, 1);

  // Leaving an unedited photo keeps the last edited one.
  edited = false;
  // B is left without edits, so A is still the one remembered, though C is opened as usual.
  model->click(indexOf(*model, "C"));
  EXPECT_EQ(fs::path(model->lastEditedPath()).stem(), "A");
  EXPECT_EQ(entered, 2);
}

TEST(AppModelSelection, SelectAllTakesTheVisiblePhotos) {
  AppHome home;
  auto model = openRow(home, 5);
  Filter rated;
  // No photo here has stars, so the filter hides all five and there is nothing for `selectAll` to
  // take.
  rated.minStars = 1;
  model->setFilter(rated);
  model->selectAll();
  EXPECT_TRUE(model->selection().empty());
  model->setFilter({});
  model->selectAll();
  EXPECT_EQ(selected(*model), (Names{"A", "B", "C", "D", "E"}));
}

TEST(AppModelSelection, CompareIndicesTable) {
  AppHome home;
  // One model serves all the rows, since each sets both the current photo and the selection before
  // asking.
  auto model = openRow(home, 8);
  struct Case {
    const char* what;
    std::string current;
    Names selection;
    Names expected;
  };
  // Two or more selected photos are compared in visible order, cut to four, whatever photo is
  // current. With fewer, the current photo and the one after it are taken: with B current and F
  // selected the answer is B and C. F alone is used only when no photo is current, and the last
  // photo has no next, so H stands alone.
  const std::vector<Case> cases{
      {"nothing selected, last photo current", "H", {}, {"H"}},
      {"nothing selected, current and the next", "B", {}, {"B", "C"}},
      {"one selected: the current photo and the next", "B", {"F"}, {"B", "C"}},
      {"one selected, no current photo", "", {"F"}, {"F"}},
      {"two selected in visible order", "A", {"G", "C"}, {"C", "G"}},
      {"six selected: the first four", "A", {"H", "B", "C", "D", "E", "F"}, {"B", "C", "D", "E"}},
  };
  for (const Case& c : cases) {
    model->setCurrent(photo(*model, c.current));
    model->setSelection(photos(*model, c.selection));
    EXPECT_EQ(namesOf(*model, model->compareIndices()), c.expected) << c.what;
  }
}

TEST(AppModelSelection, CompareStepWrapsAndDropKeepsTwo) {
  AppHome home;
  auto model = openRow(home, 6);
  model->setSelection(photos(*model, {"A", "C", "E"}));
  model->setCurrent(indexOf(*model, "E"));
  // The steps go round the three selected photos, not the whole row: from E, the last of them, one
  // forward is A and one back from A is E.
  model->compareStep(1);
  EXPECT_EQ(currentName(*model), "A");
  model->compareStep(-1);
  EXPECT_EQ(currentName(*model), "E");
  model->compareStep(-1);
  EXPECT_EQ(currentName(*model), "C");
  // A current photo outside the comparison goes to its first photo.
  model->setCurrent(indexOf(*model, "F"));
  // F is not among A, C and E, so there is no position to count from; the step lands on A itself
  // and not on the one after it.
  model->compareStep(1);
  EXPECT_EQ(currentName(*model), "A");

  // Two selected: nothing is dropped.
  model->setSelection(photos(*model, {"A", "C"}));
  // A comparison needs at least two photos, so dropping one here would leave nothing to compare
  // with.
  model->compareDrop();
  EXPECT_EQ(selected(*model), (Names{"A", "C"}));
  EXPECT_EQ(currentName(*model), "A");

  // Four selected: the current one leaves, the first of the rest becomes current.
  model->setSelection(photos(*model, {"A", "B", "C", "D"}));
  model->setCurrent(indexOf(*model, "B"));
  // With B gone the current photo becomes A, the first that remains, and not C, which followed it.
  model->compareDrop();
  EXPECT_EQ(selected(*model), (Names{"A", "C", "D"}));
  EXPECT_EQ(currentName(*model), "A");
}

TEST(AppModelSelection, EnterCompare) {
  AppHome home;
  auto model = openRow(home, 5);

  // One photo selected, it current and the last: nothing to compare.
  model->setMode(AppModel::Mode::loupe);
  model->setSelection(photos(*model, {"E"}));
  model->setCurrent(indexOf(*model, "E"));
  // E is selected, current and last, so `compareIndices` has only E to give. With fewer than two
  // photos the mode and the selection stay as they were and the status line tells what to do.
  model->enterCompare();
  EXPECT_EQ(model->status().toStdString(), "Seleccioná 2 a 4 fotos para comparar");
  EXPECT_EQ(model->mode(), AppModel::Mode::loupe);
  EXPECT_EQ(selected(*model), Names{"E"});

  // Nothing selected, B current: B and the next are compared.
  model->setSelection({});
  model->setCurrent(indexOf(*model, "B"));
  // Switched on so that the check below can show that entering compare turns it off.
  model->setZoom11(true);
  model->enterCompare();
  EXPECT_EQ(selected(*model), (Names{"B", "C"}));
  EXPECT_EQ(currentName(*model), "B");
  EXPECT_EQ(model->mode(), AppModel::Mode::compare);
  EXPECT_FALSE(model->zoom11());

  // One selected and current: it and the next one become the selection.
  model->setSelection(photos(*model, {"C"}));
  model->setCurrent(indexOf(*model, "C"));
  // The model is in compare mode already at this point; entering again still works out the photos
  // anew from the selection and the current photo.
  model->enterCompare();
  EXPECT_EQ(selected(*model), (Names{"C", "D"}));

  // A current photo outside the selection gives way to the first compared one.
  model->setSelection(photos(*model, {"D", "E"}));
  model->setCurrent(indexOf(*model, "A"));
  // A is not one of the compared photos, so the current photo has to change, or compare would have
  // none of its own as current.
  model->enterCompare();
  EXPECT_EQ(selected(*model), (Names{"D", "E"}));
  EXPECT_EQ(currentName(*model), "D");
}

TEST(AppModelSelection, CompareCentreIsTheFocusPointOfTheUprightPhoto) {
  AppHome home;
  const fs::path folder = home / "shoot";
  fs::create_directories(folder);
  writeSized(folder / "A.CR2", 6000, 4000, 6);  // portrait: upright 4000 × 6000
  writeSized(folder / "B.CR2", 6000, 4000, 1);
  writeSized(folder / "C.CR2", 6000, 0, 1);
  std::vector<std::pair<double, double>> asked;
  AppModel::Hooks hooks;
  // Notes the size it is asked about and answers with one fixed point in pixels, so the
  // differences between the results below come from the size of the photo.
  hooks.focusCenter = [&](const RawMeta&, double w, double h) -> std::optional<QPointF> {
    asked.emplace_back(w, h);
    return QPointF(1000, 3000);
  };
  auto model = startModel({QString::fromStdString(folder.string())}, hooks);
  ASSERT_TRUE(settle(*model));
  // The three files carry the same date, so time could not tell them apart.
  model->setSortByTime(false);
  // The first name is the current photo, and the centre is worked out from it; the second only
  // makes up the pair.
  const auto compare = [&](const std::string& current, const std::string& other) {
    model->setSelection(photos(*model, {current, other}));
    model->setCurrent(indexOf(*model, current));
    model->enterCompare();
    return model->compareCenter();
  };

  // A is upright at 4000 × 6000, so the point is 1000 / 4000 = 0.25 across and 3000 / 6000 = 0.5
  // down.
  EXPECT_EQ(compare("A", "B"), QPointF(0.25, 0.5));
  // One question for a pair of photos: only the current one is asked about.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], std::make_pair(4000.0, 6000.0));
  // B is not turned, so the same point is divided by 6000 and 4000, and 3000 / 4000 gives 0.75.
  EXPECT_EQ(compare("B", "A"), QPointF(1000.0 / 6000.0, 0.75));
  // An axis without a size gets the middle.
  EXPECT_EQ(compare("C", "A"), QPointF(1000.0 / 6000.0, 0.5));
  // No AF point, or no one to ask: the middle.
  model->hooks().focusCenter = [](const RawMeta&, double, double) -> std::optional<QPointF> {
    return std::nullopt;
  };
  EXPECT_EQ(compare("A", "B"), QPointF(0.5, 0.5));
  // Moved off the middle, where the last comparison left it; otherwise the next check would pass
  // even if nothing set the centre again.
  model->setCompareCenter({0.1, 0.1});
  // An unset hook must be tested for before it is called, since calling an empty function object
  // throws.
  model->hooks().focusCenter = nullptr;
  EXPECT_EQ(compare("A", "B"), QPointF(0.5, 0.5));
}

TEST(AppModelSelection, PositionText) {
  AppHome home;
  auto model = openRow(home, 12);
  // After the import the first photo is current, and positions are counted from 1.
  EXPECT_EQ(model->positionText().toStdString(), "1 / 12");
  // Names begin at P00, so P11 is the twelfth and last.
  model->setCurrent(indexOf(*model, "P11"));
  EXPECT_EQ(model->positionText().toStdString(), "12 / 12");
  // Without a current photo the text is empty, with no total shown either.
  model->setCurrent(std::nullopt);
  EXPECT_EQ(model->positionText().toStdString(), "");
}
