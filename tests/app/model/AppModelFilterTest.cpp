// The filter predicate, the time order, the burst stacks, how the current photo survives a
// filter change, the filter bar's summary and the camera and lens lists.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "AppTestSupport.h"
#include "TestPhotos.h"
#include "catalog/Analyzer.h"
#include "catalog/Session.h"

using namespace zuntest;
using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

// One photo for a test's folder: the file to write and the marks openShoot stores for it in the
// catalog. The constructor takes no lens, so a test that wants one stored sets the field
// afterwards.
struct Shot {
  Shot(std::string name, TestCr2 cr2, int64_t rating = 0,
       std::optional<std::string> label = std::nullopt,
       std::optional<std::string> pick = std::nullopt)
      : name(std::move(name)),
        cr2(std::move(cr2)),
        rating(rating),
        label(std::move(label)),
        pick(std::move(pick)) {}
  std::string name;
  TestCr2 cr2;
  int64_t rating = 0;
  std::optional<std::string> label;
  std::optional<std::string> pick;
  // Absent and empty differ: absent leaves what the import read from the file, while "" is written
  // to the catalog as an empty lens name.
  std::optional<std::string> lens;  // stored in the catalog in place of the file's
};

// Filters spelled by their criteria: F().stars(3).noRejects().
struct F {
  Filter f;
  // The comma runs the assignment first and then yields *this, so the setters chain on one object,
  // a temporary F() included.
  F& stars(int n) { return f.minStars = n, *this; }
  F& picks() { return f.picksOnly = true, *this; }
  F& noRejects() { return f.hideRejected = true, *this; }
  F& serial(std::string s) { return f.serial = std::move(s), *this; }
  F& lens(std::string s) { return f.lens = std::move(s), *this; }
  F& label(std::string s) { return f.label = std::move(s), *this; }
  F& person(int64_t id) { return f.person = id, *this; }
  F& possible() { return f.includePossible = true, *this; }
  // Hands out a copy of the filter, so a chain on a temporary F() can be kept in a table after the
  // temporary is gone.
  operator Filter() const { return f; }
};

// A frame `seconds` after 10:00:00 of one morning, of the body `serial`.
TestCr2 at(double seconds, const std::string& serial = "S1") {
  return TestCr2::at(seconds, serial);
}

// Writes the photos into `folder`, imports them, sets their marks in the catalog and opens the
// folder in a new model, waiting for its import.
std::unique_ptr<AppModel> openShoot(const fs::path& folder, const std::vector<Shot>& shots,
                                    AppModel::Hooks hooks = {}) {
  fs::create_directories(folder);
  for (const Shot& s : shots) s.cr2.write(folder / s.name);
  {
    // The inner block ends this session before the model opens the same folder, and the marks are
    // in the catalog by then. Marks set later could be missed by the model's own load.
    Session session(folder);
    session.importNew(false);
    auto catalog = session.catalog();
    for (const CatalogImage& image : catalog->all()) {
      for (const Shot& s : shots) {
        // Photos are paired by name, not by position, because the catalog may list them in another
        // order than `shots`. Names must therefore be unique within a shoot.
        if (s.name != image.name) continue;
        catalog->setRating(image.id, s.rating);
        catalog->setLabel(image.id, s.label);
        catalog->setPick(image.id, s.pick);
        // The upsert takes the marks together with the lens, so they are passed again with the
        // values just set.
        if (s.lens) {
          catalog->upsert(image.path, image.meta, *s.lens, s.rating, s.label, s.pick, {},
                          image.fileSize, image.mtime);
        }
      }
    }
  }
  auto model = startModel({QString::fromStdString(folder.string())}, std::move(hooks));
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
  // returns void. On failure the test goes on with the model it got.
  EXPECT_TRUE(settle(*model));
  EXPECT_EQ(model->images().size(), shots.size());
  return model;
}

// The indices are positions in images(), the same numbering visible(), current() and selection()
// use. The order of `indices` is kept, so comparisons check order too.
Names namesOf(const AppModel& model, const std::vector<int>& indices) {
  Names out;
  for (int i : indices) out.push_back(model.images()[size_t(i)].name);
  return out;
}

Names shown(const AppModel& model) {
  return namesOf(model, model.visible());
}

// Gives an empty string when there is no current photo, so a failed expectation prints a name
// instead of dereferencing null.
std::string currentName(const AppModel& model) {
  return model.currentImage() ? model.currentImage()->name : "";
}

// Five frames ten seconds apart, A to E, with the given ratings.
std::vector<Shot> fiveRated(const std::vector<int64_t>& ratings) {
  // `ratings` must hold at least five values, as entries 0 to 4 are read unchecked. Index 2, for
  // example, becomes C.CR2 at 20 s with ratings[2].
  std::vector<Shot> shots;
  for (size_t i = 0; i < 5; ++i) {
    shots.push_back({std::string(1, char('A' + i)) + ".CR2", at(10.0 * double(i))});
    shots.back().rating = ratings[i];
  }
  return shots;
}

}  // namespace

TEST(AppModelFilter, PredicateTable) {
  AppHome home;
  std::vector<Shot> shots{
      {"A.CR2", at(0, "S1"), 5, std::nullopt, "reject"},
      {"B.CR2", at(10, "S1"), 3, "Green", "pick"},
      {"C.CR2", at(20, "S2"), 0, "Red", std::nullopt},
      {"D.CR2", at(30, "S3"), 2, std::nullopt, std::nullopt},
  };
  // C's lens is written into the file and reaches the catalog through the import. D's empty lens
  // is put in the catalog directly.
  shots[2].cr2.lens = "EF50mm f/1.8 STM";
  shots[3].lens = "";
  // C holds the person for sure, B only possibly.
  AppModel::Hooks hooks;
  // Stands in for the faces room: person 7 is in C either way, in B only when possible faces
  // count, and no other id is found.
  hooks.photoHasPerson = [](const std::string& path, int64_t person, bool possible) {
    if (person != 7) return false;
    return fs::path(path).filename() == "C.CR2" ||
           (possible && fs::path(path).filename() == "B.CR2");
  };
  auto model = openShoot(home / "shoot", shots, hooks);

  struct Case {
    const char* what;
    Filter filter;
    Names expected;
  };
  const std::vector<Case> cases{
      {"default", F(), {"A.CR2", "B.CR2", "C.CR2", "D.CR2"}},
      {"3 stars; a rejected 5 stays", F().stars(3), {"A.CR2", "B.CR2"}},
      {"5 stars", F().stars(5), {"A.CR2"}},
      {"hide rejected; no pick passes", F().noRejects(), {"B.CR2", "C.CR2", "D.CR2"}},
      {"picks only", F().picks(), {"B.CR2"}},
      {"picks only and hide rejected", F().picks().noRejects(), {"B.CR2"}},
      {"3 stars without rejected", F().stars(3).noRejects(), {"B.CR2"}},
      {"label hides the unlabelled", F().label("Green"), {"B.CR2"}},
      {"label Red", F().label("Red"), {"C.CR2"}},
      {"serial exact", F().serial("S2"), {"C.CR2"}},
      {"serial case counts", F().serial("s2"), {}},
      {"lens exact", F().lens("EF50mm f/1.8 STM"), {"C.CR2"}},
      {"empty lens", F().lens(""), {"D.CR2"}},
      {"person", F().person(7), {"C.CR2"}},
      {"person with possible faces", F().person(7).possible(), {"B.CR2", "C.CR2"}},
      {"unknown person", F().person(8), {}},
  };
  for (const Case& c : cases) {
    // Each call replaces the whole filter, so the cases share one model without depending on each
    // other's criteria.
    model->setFilter(c.filter);
    EXPECT_EQ(shown(*model), c.expected) << c.what;
  }

  // Without the faces room nobody is found in any photo.
  model->hooks().photoHasPerson = nullptr;
  // Person 7 was found in C above, so an empty list here comes from the missing hook and not from
  // the id.
  model->setFilter(F().person(7));
  EXPECT_EQ(shown(*model), Names{}) << "no faces room";
}

TEST(AppModelFilter, TimeOrder) {
  AppHome home;
  // The catalog lists X before Y (same camera second) and IMG_10 before IMG_2.
  std::vector<Shot> shots{
      {"IMG_10.CR2", at(50, "S1")}, {"IMG_2.CR2", at(50, "S1")},  {"X.CR2", at(100, "B1")},
      {"Y.CR2", at(100, "B2")},     {"Undated.CR2", at(0, "S1")},
  };
  // Without date and sub-second the photo has no capture time; such a photo is expected ahead of
  // the dated ones.
  shots[4].cr2.date = "";
  shots[4].cr2.subSec = "";
  auto model = openShoot(home / "shoot", shots);

  // IMG_2 and IMG_10 share body and moment, so the name decides, with its digits compared as a
  // number: 2 comes before 10, where plain text order would reverse them.
  EXPECT_EQ(shown(*model), (Names{"Undated.CR2", "IMG_2.CR2", "IMG_10.CR2", "X.CR2", "Y.CR2"}));

  // Off: the catalog's order.
  model->setSortByTime(false);
  // With the sort off, visible() must be the plain run 0, 1, 2, 3, 4 of positions in images().
  std::vector<int> all(model->images().size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = int(i);
  EXPECT_EQ(model->visible(), all);
  model->setSortByTime(true);

  // Two bodies in one camera second: their corrected times decide, both ways.
  model->setCameraOffset("B1", "Canon EOS R5", 2);
  // Reads visible() anew on each call, since an offset change reorders it. Both iterators must
  // come from the same vector, so this relies on visible() returning a reference.
  const auto lastTwo = [&] {
    return namesOf(*model, std::vector<int>(model->visible().end() - 2, model->visible().end()));
  };
  // Both were taken at 100 s. B1's offset of 2 moves X to 102 s, behind Y; B2's 2.5 then moves Y
  // to 102.5 s, behind X again.
  EXPECT_EQ(lastTwo(), (Names{"Y.CR2", "X.CR2"}));
  model->setCameraOffset("B2", "Canon EOS R6", 2.5);
  EXPECT_EQ(lastTwo(), (Names{"X.CR2", "Y.CR2"}));
}

TEST(AppModelFilter, StacksTable) {
  AppHome home;
  // Builds an analysis whose print is zero except for its first number, so the distance between
  // two frames depends on that number alone.
  const auto archived = [](float first) {
    std::vector<float> print(Analyzer::featurePrintLength, 0.0f);
    print[0] = first;
    PhotoAnalysis a;
    a.featurePrint = Analyzer::archivePrint(print);
    return a;
  };
  struct Frame {
    double seconds;
    std::string serial = "S1";
    // The print's first number; distance = 20 × the difference of two of them.
    std::optional<float> print = std::nullopt;
  };
  struct Case {
    const char* what;
    std::vector<Frame> frames;  // named F0, F1, … in this order
    // Maps each folded frame to the first frame of its stack. The first frame has no entry of its
    // own, and a lone frame appears in neither map.
    std::map<std::string, std::string> stackOf;
    // Counts the frames of a stack with its first one included, so three frames in a row give F0 a
    // size of 3.
    std::map<std::string, int> stackSize;
  };
  // Neighbouring cases pin the limits: a gap of 1.4 s joins and 1.5 s splits; prints 0.595 apart
  // give 11.9 and join, 0.6 apart give 12.0 and split. The long burst spans 4.2 s yet stays whole,
  // because each frame is measured against the one before it, not against the first.
  const std::vector<Case> cases{
      {"gaps 1.0 and 1.4 s", {{0}, {1.0}, {2.4}}, {{"F1", "F0"}, {"F2", "F0"}}, {{"F0", 3}}},
      {"a gap of 1.5 s splits", {{0}, {1.0}, {2.5}}, {{"F1", "F0"}}, {{"F0", 2}}},
      {"distance 12.0 splits", {{0, "S1", 0.0f}, {0.5, "S1", 0.6f}}, {}, {}},
      {"distance 11.9 joins", {{0, "S1", 0.0f}, {0.5, "S1", 0.595f}}, {{"F1", "F0"}}, {{"F0", 2}}},
      {"one print missing joins", {{0, "S1", 0.0f}, {0.5}}, {{"F1", "F0"}}, {{"F0", 2}}},
      {"different cameras at one moment", {{0, "S1"}, {0, "S2"}}, {}, {}},
      {"another camera between two frames", {{0, "S1"}, {0.4, "S2"}, {0.8, "S1"}}, {}, {}},
      {"a long burst measured frame to frame",
       {{0}, {1.4}, {2.8}, {4.2}, {10}, {11}},
       {{"F1", "F0"}, {"F2", "F0"}, {"F3", "F0"}, {"F5", "F4"}},
       {{"F0", 4}, {"F4", 2}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::vector<Shot> shots;
    std::map<std::string, PhotoAnalysis> analysis;
    // A folder of its own for each case; in a shared one the frames of earlier cases would be
    // imported again.
    const fs::path folder = home / ("shoot" + std::to_string(n++));
    for (size_t i = 0; i < c.frames.size(); ++i) {
      const std::string name = "F" + std::to_string(i) + ".CR2";
      shots.push_back({name, at(c.frames[i].seconds, c.frames[i].serial)});
      // The analysis is keyed by full path. Frames without a print get no entry at all.
      if (c.frames[i].print) analysis[(folder / name).string()] = archived(*c.frames[i].print);
    }
    auto model = openShoot(folder, shots);
    // A starts-with check: the model must spell its paths as this test does, or the analysis keys
    // would match no photo and the distance cases would prove nothing.
    ASSERT_EQ(model->images().front().path.rfind(folder.string(), 0), 0u);
    model->setAnalysis(analysis);
    // Must follow setAnalysis, since the distances come from the prints handed over there.
    model->computeStacks();

    std::map<std::string, std::string> stackOf;
    // Positions are turned into file stems so the result can be compared with the names in the
    // table.
    for (auto [member, head] : model->stackOf()) {
      stackOf[fs::path(model->images()[size_t(member)].name).stem()] =
          fs::path(model->images()[size_t(head)].name).stem();
    }
    std::map<std::string, int> stackSize;
    for (auto [head, size] : model->stackSize()) {
      stackSize[fs::path(model->images()[size_t(head)].name).stem()] = size;
    }
    EXPECT_EQ(stackOf, c.stackOf) << c.what;
    EXPECT_EQ(stackSize, c.stackSize) << c.what;
  }
}

TEST(AppModelFilter, CollapsingStacksHidesMembersAndMovesTheCurrentPhoto) {
  AppHome home;
  auto model = openShoot(
      home / "shoot", {{"A.CR2", at(0)}, {"B.CR2", at(0.5)}, {"C.CR2", at(1.0)}, {"D.CR2", at(9)}});
  model->computeStacks();
  // B is a folded member, not the head A, so collapsing hides the current photo. The selection
  // holds one photo that stays and one that goes.
  model->setCurrent(indexOf(*model, "B.CR2"));
  model->setSelection({indexOf(*model, "A.CR2"), indexOf(*model, "C.CR2")});

  model->setCollapseStacks(true);
  EXPECT_EQ(shown(*model), (Names{"A.CR2", "D.CR2"}));
  // C, right after B, is folded as well: the next photo still shown is D.
  EXPECT_EQ(currentName(*model), "D.CR2");
  // Hidden photos leave the selection: C is dropped, while A stays because the head of a stack is
  // still shown.
  EXPECT_EQ(model->selection(), std::set<int>{indexOf(*model, "A.CR2")});

  model->setCollapseStacks(false);
  EXPECT_EQ(shown(*model), (Names{"A.CR2", "B.CR2", "C.CR2", "D.CR2"}));
}

TEST(AppModelFilter, HiddenCurrentPhotoMovesToANeighbour) {
  struct Case {
    const char* what;
    std::vector<int64_t> ratings;  // A to E; the filter keeps rated photos
    std::string expected;
  };
  // The search starts at C and goes forward first, then backward. In the last case B and D are
  // equally near, and the later one wins.
  const std::vector<Case> cases{
      {"B, C, D hidden: the next one after", {1, 0, 0, 0, 1}, "E.CR2"},
      {"C, D, E hidden: the nearest before", {1, 1, 0, 0, 0}, "B.CR2"},
      {"only C hidden", {1, 1, 0, 1, 1}, "D.CR2"},
  };
  for (const Case& c : cases) {
    AppHome home;
    int prefetches = 0;
    AppModel::Hooks hooks;
    hooks.prefetch = [&] { ++prefetches; };
    auto model = openShoot(home / "shoot", fiveRated(c.ratings), hooks);
    model->setCurrent(indexOf(*model, "C.CR2"));
    model->setZoom11(true);
    // Opening the shoot and choosing C may already have prefetched; from here only the filter's
    // own calls count.
    prefetches = 0;
    model->setFilter(F().stars(1));
    EXPECT_EQ(currentName(*model), c.expected) << c.what;
    EXPECT_FALSE(model->zoom11()) << c.what;
    EXPECT_EQ(prefetches, 1) << c.what;

    // A filter that keeps the current photo touches neither zoom nor prefetch.
    model->setZoom11(true);
    // No photo is marked as rejected, so this is a different filter with the same result.
    model->setFilter(F().stars(1).noRejects());
    EXPECT_EQ(currentName(*model), c.expected) << c.what;
    EXPECT_TRUE(model->zoom11()) << c.what;
    EXPECT_EQ(prefetches, 1) << c.what;
  }
}

TEST(AppModelFilter, CurrentPhotoOutsideTheShownListGoesToTheFirst) {
  AppHome home;
  auto model = openShoot(home / "shoot", fiveRated({1, 1, 0, 1, 1}));
  model->setFilter(F().stars(1));
  // Made current behind the filter's back: it has no place in the list to find a neighbour.
  model->setCurrent(indexOf(*model, "C.CR2"));
  // C is hidden both before and after this change, so the choice falls to the first shown photo,
  // not to D as it would from a visible C.
  model->setFilter(F().stars(1).noRejects());
  EXPECT_EQ(currentName(*model), "A.CR2");
}

TEST(AppModelFilter, FilterHidingEverythingLeavesNoCurrentPhoto) {
  AppHome home;
  int entered = 0;
  AppModel::Hooks hooks;
  hooks.enterDevelop = [&] { ++entered; };
  auto model = openShoot(home / "shoot", fiveRated({0, 0, 0, 0, 0}), hooks);
  model->setSelection({indexOf(*model, "A.CR2"), indexOf(*model, "B.CR2")});
  model->setMode(AppModel::Mode::develop);

  model->setFilter(F().stars(1));
  EXPECT_TRUE(model->visible().empty());
  EXPECT_FALSE(model->current());
  EXPECT_TRUE(model->selection().empty());
  // The counter has run since the model was opened, so neither setMode nor the filter may have
  // entered develop without a current photo.
  EXPECT_EQ(entered, 0);

  // An absent current photo stays absent when photos come back.
  model->setFilter({});
  EXPECT_EQ(model->visible().size(), 5u);
  EXPECT_FALSE(model->current());
}

TEST(AppModelFilter, DevelopFollowsAFilterThatMovesTheCurrentPhoto) {
  AppHome home;
  // Plays the develop room's open photo. The hooks capture these locals by reference, so they are
  // declared before the model and outlive it.
  std::string open;
  bool edited = true;
  AppModel::Hooks hooks;
  // The hooks exist before the model does, so the pointer is filled in once openShoot returns;
  // enterDevelop must not run before that.
  AppModel* self = nullptr;
  hooks.developPath = [&] { return open; };
  hooks.developEditIsDefault = [&] { return !edited; };
  hooks.enterDevelop = [&] { open = self->currentImage()->path; };
  auto model = openShoot(home / "shoot", fiveRated({1, 1, 0, 1, 2}), hooks);
  self = model.get();
  model->setMode(AppModel::Mode::develop);
  model->setCurrent(indexOf(*model, "C.CR2"));
  // Puts C into develop by hand, so the filter below starts from an edited photo that is open
  // there.
  open = model->currentImage()->path;

  model->setFilter(F().stars(1));
  // C has no stars, so D takes its place. C's path has to be noted before enterDevelop replaces
  // the open one.
  EXPECT_EQ(model->lastEditedPath(), model->images()[size_t(indexOf(*model, "C.CR2"))].path);
  EXPECT_EQ(fs::path(open).filename(), "D.CR2");

  // Leaving a photo whose settings are the defaults keeps the last edited one.
  edited = false;
  // D has one star and is hidden as well, which moves on to E. With its settings at the defaults,
  // D is not noted as edited.
  model->setFilter(F().stars(2));
  EXPECT_EQ(fs::path(model->lastEditedPath()).filename(), "C.CR2");
  EXPECT_EQ(fs::path(open).filename(), "E.CR2");
}

TEST(AppModelFilter, SummaryTexts) {
  AppHome home;
  auto model = startModel({"--none"});
  struct Case {
    Filter filter;
    bool named;  // the faces room knows the person's name
    const char* expected;
  };
  // Five stars drop the "o más", as nothing lies above. A label without a translation is shown in
  // lower case, possible faces alone add no text, and the last case shows that the parts come in a
  // fixed order whatever the order of the calls.
  const std::vector<Case> cases{
      {F(), false, ""},
      {F().stars(1), false, "1 estrella o más"},
      {F().stars(3), false, "3 estrellas o más"},
      {F().stars(5), false, "5 estrellas"},
      {F().picks().label("Green"), false, "elegidas · etiqueta verde"},
      {F().noRejects(), false, "sin rechazadas"},
      {F().label("Orange"), false, "etiqueta orange"},
      {F().person(3), false, "una persona"},
      {F().person(3).possible(), true, "Ana"},
      {F().possible(), true, ""},
      {F().serial("123"), false, "una cámara"},
      {F().stars(2).picks().noRejects().serial("1").lens("EF50mm f/1.8").label("Purple").person(3),
       true,
       "2 estrellas o más · elegidas · sin rechazadas · etiqueta violeta · Ana · una cámara · "
       "EF50mm f/1.8"},
  };
  for (const Case& c : cases) {
    // The model is shared between cases, so the hook is set or cleared each time; a leftover one
    // would name a person where "una persona" is expected.
    if (c.named) {
      model->hooks().personName = [](int64_t id) {
        return id == 3 ? std::optional<std::string>("Ana") : std::nullopt;
      };
    } else {
      model->hooks().personName = nullptr;
    }
    model->setFilter(c.filter);
    EXPECT_EQ(model->filterSummary().toStdString(), c.expected);
  }
}

TEST(AppModelFilter, CameraAndLensLists) {
  AppHome home;
  std::vector<Shot> shots;
  // Adds P0, P1 and so on, ten seconds apart, both taken from the current count. The file always
  // carries the same lens; `lens` only overrides what the catalog holds.
  const auto add = [&](const std::string& serial, const std::string& model,
                       std::optional<std::string> lens) {
    Shot s{"P" + std::to_string(shots.size()) + ".CR2", at(10.0 * double(shots.size()), serial)};
    s.cr2.model = model;
    s.cr2.lens = "EF24-70mm f/2.8L II USM";
    s.lens = std::move(lens);
    shots.push_back(std::move(s));
  };
  add("", "Canon EOS 6D", std::nullopt);
  add("S2", "Canon EOS R6", "");
  add("S1", "Canon EOS R5", std::nullopt);
  add("S1", "Canon EOS R5 renamed", "");
  add("S1", "Canon EOS R5", std::nullopt);
  add("", "Canon EOS 6D", std::nullopt);
  auto model = openShoot(home / "shoot", shots);

  const auto cameras = model->cameras();
  // P0 and P5 have no serial and are left out, which leaves S1 with three photos and S2 with one.
  // The body is identified by serial, so the renamed model of P3 still counts for S1.
  ASSERT_EQ(cameras.size(), 2u);
  EXPECT_EQ(cameras[0].serial, "S1");
  EXPECT_EQ(cameras[0].model, "Canon EOS R5");  // the first photo of that body
  EXPECT_EQ(cameras[0].count, 3);
  EXPECT_EQ(cameras[1].serial, "S2");
  EXPECT_EQ(cameras[1].count, 1);

  const auto lenses = model->lenses();
  // Lenses are counted over all six photos, those without a serial included: P0, P2, P4 and P5
  // keep the file's lens, while P1 and P3 form an entry with an empty name.
  ASSERT_EQ(lenses.size(), 2u);
  EXPECT_EQ(lenses[0].name, "EF24-70mm f/2.8L II USM");
  EXPECT_EQ(lenses[0].count, 4);
  EXPECT_EQ(lenses[1].name, "");
  EXPECT_EQ(lenses[1].count, 2);
}
