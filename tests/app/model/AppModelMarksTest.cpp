/*
 * Checks the marks on photos, that is rating, label, pick and keywords, from the action in the
 * model to undo, catalog rows and XMP sidecars. Shoot writes small camera files, opens them as a
 * session and offers readers for the state in memory and in the catalog. A mark shows in memory at
 * once, but its undo group closes only when events run, and the writes land later, so tests call
 * processEvents before looking at the history and settle or drain before looking at the disk.
 * Status texts are compared word for word. The last test repeats the round trip with real photos.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "AppTestSupport.h"
#include "TestPhotos.h"
#include "catalog/XMPSidecar.h"
#include "support/Json.h"
#include "support/Log.h"

using namespace zuntest;
using ZunCore::CatalogImage;
using ZunCore::XMPSidecar;
namespace fs = std::filesystem;

namespace {

// A session folder of small camera files, one a minute apart, opened and imported.
struct Shoot {
  // The order of the members matters: folder is computed from dir, and the model, declared last,
  // is destroyed first, while its settings and photos still exist.
  AppHome home;
  TempDir dir;
  fs::path folder = dir / "sesion";
  std::unique_ptr<AppModel> model;

  // Takes the cameras by value because it fills in their dates. Names count from IMG_0001 while
  // times start at minute 0, so the first file is dated 10:00 and the second 10:01.
  explicit Shoot(std::vector<TestCr2> cameras) {
    fs::create_directories(folder);
    for (size_t i = 0; i < cameras.size(); ++i) {
      char name[48], date[48];
      std::snprintf(name, sizeof name, "IMG_%04zu.CR2", i + 1);
      // The remainder keeps the minutes valid in larger sessions; from 61 photos on, times repeat.
      std::snprintf(date, sizeof date, "2024:03:09 10:%02zu:00", i % 60);
      // Only a date still at its default is replaced, so a test that sets its own camera times
      // keeps them.
      if (cameras[i].date == TestCr2().date) cameras[i].date = date;
      cameras[i].write(folder / name);
    }
    model = startModel({QString::fromStdString(folder.string())});
    // The EXPECT form is needed because googletest's fatal assertions return from the function,
    // which a constructor does not allow. A session that failed to open is reported here and the
    // test goes on.
    EXPECT_TRUE(settle(*model));
    EXPECT_EQ(model->images().size(), cameras.size());
  }
  // `n` plain files whose ratings cycle through 0, 1, 2, 4, 5 (never 3).
  static std::vector<TestCr2> rated(size_t n) {
    // Leaving out 3 means that rating these files with 3 changes each one of them, so the undo
    // group has one entry per target.
    static const int cycle[] = {0, 1, 2, 4, 5};
    std::vector<TestCr2> cameras(n);
    for (size_t i = 0; i < n; ++i) cameras[i].rating = cycle[i % 5];
    return cameras;
  }

  // Finds a photo by file name, so tests need not assume the order of the list. A missing name
  // fails the test but does not stop it, and the -1 returned then is no valid index.
  int index(const std::string& name) const {
    const auto& images = model->images();
    for (size_t i = 0; i < images.size(); ++i) {
      if (images[i].name == name) return int(i);
    }
    ADD_FAILURE() << name << " not in the session";
    return -1;
  }
  const CatalogImage& photo(int i) const { return model->images()[size_t(i)]; }
  // Targets the first `n` photos of the list, the first one current.
  void target(size_t n) {
    // Uses the indices 0 to n - 1 of images(), so n must not exceed the size of the session.
    std::set<int> all;
    for (size_t i = 0; i < n; ++i) all.insert(int(i));
    model->setSelection(all);
    model->setCurrent(0);
  }
  std::vector<int64_t> ratings() const {
    std::vector<int64_t> out;
    for (const CatalogImage& image : model->images()) out.push_back(image.rating);
    return out;
  }
  // Rows as stored, read back after every queued write has landed.
  std::map<std::string, CatalogImage> rows() const {
    // Marks return before their rows are written. Without waiting for the queue, this would read
    // the state before the last action.
    AppModel::persistQueue().drain();
    std::map<std::string, CatalogImage> out;
    // The path is read for the key before the assignment moves the row's contents away, as
    // std::move by itself only casts.
    for (CatalogImage& row : model->session()->catalog()->all()) out[row.path] = std::move(row);
    return out;
  }
};

// The application log's lines without their time stamps.
std::vector<std::string> logLines() {
  std::vector<std::string> lines;
  std::istringstream in(zuntest::readText(ZunCore::Log::file()));
  // The stamp takes up the first 21 characters. A line shorter than that would make substr throw,
  // so this relies on each line of the log having one.
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(21));
  return lines;
}

// Reads the raw bytes, with no newline translation, for searches in the sidecar's text.
std::string textOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(AppModelMarks, RatingManyTargetsIsOneGroupUndoneAndRedoneWhole) {
  // Two sizes, so that the counts in the group and in the messages are seen to follow the number
  // of targets.
  for (size_t n : {size_t(5), size_t(12)}) {
    SCOPED_TRACE(n);
    Shoot shoot(Shoot::rated(n));
    AppModel& model = *shoot.model;
    const std::vector<int64_t> before = shoot.ratings();
    // A known text in the status shows that rating alone leaves it be, and that the message comes
    // when the group closes.
    model.setStatus("antes");
    shoot.target(n);
    model.rate(3);
    // Shown at once; the group closes only after the event that made it.
    EXPECT_EQ(shoot.ratings(), std::vector<int64_t>(n, 3));
    EXPECT_TRUE(model.markUndo().empty());
    EXPECT_EQ(model.status(), "antes");
    processEvents();
    ASSERT_EQ(model.markUndo().size(), 1u);
    EXPECT_EQ(model.markUndo().front().size(), n);
    EXPECT_EQ(model.status(), QString::number(n) + " fotos marcadas · Ctrl+Z para deshacer");

    model.undoMarks();
    EXPECT_EQ(shoot.ratings(), before);
    EXPECT_EQ(model.status(),
              "Deshecho: marcas de " + QString::number(n) + " fotos · ⇧Ctrl+Z rehace");
    EXPECT_TRUE(model.markUndo().empty());
    ASSERT_EQ(model.markRedo().size(), 1u);
    for (const auto& [path, row] : shoot.rows()) {
      // The catalog is checked as well as the memory: an undo has to write the old ratings back to
      // the rows, found here through the file name.
      EXPECT_EQ(row.rating, before[size_t(shoot.index(row.name))]) << path;
    }

    model.redoMarks();
    EXPECT_EQ(shoot.ratings(), std::vector<int64_t>(n, 3));
    EXPECT_EQ(model.status(), "Rehecho: marcas de " + QString::number(n) + " fotos");
    EXPECT_EQ(model.markUndo().size(), 1u);
    EXPECT_TRUE(model.markRedo().empty());
    for (const auto& [path, row] : shoot.rows()) EXPECT_EQ(row.rating, 3) << path;
    // Replays record nothing of their own.
    processEvents();
    // If a redo were recorded as a new action, running the events would add a second group here.
    EXPECT_EQ(model.markUndo().size(), 1u);
  }
}

TEST(AppModelMarks, OnePhotoLeavesTheStatusAloneAndSaysFotoInTheSingular) {
  Shoot shoot(Shoot::rated(2));
  AppModel& model = *shoot.model;
  model.setStatus("antes");
  shoot.target(1);
  model.rate(3);
  processEvents();
  ASSERT_EQ(model.markUndo().size(), 1u);
  // The message with the count is for groups of several photos; a single mark is visible enough by
  // itself. Undo and redo do report a single photo, in the singular.
  EXPECT_EQ(model.status(), "antes");
  model.undoMarks();
  EXPECT_EQ(model.status(), "Deshecho: marcas de 1 foto · ⇧Ctrl+Z rehace");
  EXPECT_EQ(shoot.photo(0).rating, 0);
  model.redoMarks();
  EXPECT_EQ(model.status(), "Rehecho: marcas de 1 foto");
  EXPECT_EQ(shoot.photo(0).rating, 3);
}

TEST(AppModelMarks, APhotoChangedTwiceInOneActionUndoesToItsFirstState) {
  Shoot shoot(Shoot::rated(2));  // ratings 0 and 1
  AppModel& model = *shoot.model;
  const std::vector<int64_t> before = shoot.ratings();
  // Goes through update directly, with no events between the calls, so the three changes end up in
  // one group.
  auto rate = [&](int i, int stars) {
    model.update(i, [stars](CatalogImage& r) { r.rating = stars; });
  };
  rate(0, 4);
  rate(1, 5);
  rate(0, 2);
  processEvents();
  ASSERT_EQ(model.markUndo().size(), 1u);
  EXPECT_EQ(model.markUndo().front().size(), 3u);  // one entry per change
  // The first photo has the entries 0 to 4 and 4 to 2. Taken back from last to first they end at
  // 0, while first to last would end at 4. The redo has to run in the opposite direction to end at
  // 2.
  model.undoMarks();
  EXPECT_EQ(shoot.ratings(), before);
  EXPECT_EQ(shoot.rows().at(shoot.photo(0).path).rating, before[0]);  // the last write wins on disk
  model.redoMarks();
  EXPECT_EQ(shoot.ratings(), (std::vector<int64_t>{2, 5}));
  EXPECT_EQ(shoot.rows().at(shoot.photo(0).path).rating, 2);
}

// Rating a photo with the value it already has is still a request to save. The history ignores it,
// but the catalog row and the sidecar are written anew.
TEST(AppModelMarks, TheSameRatingAgainRecordsNothingButIsWrittenAgain) {
  std::vector<TestCr2> cameras(2);
  cameras[1].rating = 3;
  Shoot shoot(cameras);
  AppModel& model = *shoot.model;
  const int a = shoot.index("IMG_0001.CR2"), b = shoot.index("IMG_0002.CR2");
  ASSERT_EQ(shoot.photo(b).rating, 3);
  model.setCurrent(a);
  model.rate(5);
  processEvents();
  ASSERT_EQ(model.markUndo().size(), 1u);

  // The catalog row drifts behind the model's back; B has no sidecar yet.
  const fs::path sidecarB = XMPSidecar::url(shoot.photo(b).path);
  // Changes the row directly, so the model still holds 3 in memory while the catalog says 0. Only
  // an actual write by the next rating can bring back the 3 and create the sidecar again.
  model.session()->catalog()->setRating(shoot.photo(b).id, 0);
  fs::remove(sidecarB);
  model.setCurrent(b);
  model.rate(3);
  processEvents();
  EXPECT_EQ(model.markUndo().size(), 1u);  // no group of its own
  EXPECT_EQ(shoot.rows().at(shoot.photo(b).path).rating, 3);
  const auto sidecar = XMPSidecar::read(shoot.photo(b).path);
  ASSERT_TRUE(sidecar);
  EXPECT_EQ(sidecar->rating, 3);

  // Undo reaches back to A's change.
  model.undoMarks();
  EXPECT_EQ(shoot.photo(a).rating, 0);
  EXPECT_EQ(shoot.photo(b).rating, 3);
}

TEST(AppModelMarks, OnlyTheLastHundredGroupsCanBeUndone) {
  Shoot shoot(std::vector<TestCr2>(1));
  AppModel& model = *shoot.model;
  model.setCurrent(0);
  for (int k = 0; k <= 100; ++k) {  // 101 actions: 1, 2, 3, 4, 5, 1, …
    // Neighbouring actions give different ratings, even where 5 is followed by 1, so each of the
    // 101 actions makes a group.
    model.rate(k % 5 + 1);
    processEvents();
  }
  EXPECT_EQ(model.markUndo().size(), 100u);
  // The oldest group, 0 to 1, fell out when the 101st came in. A hundred undos therefore end at 1,
  // the rating the first action left, and not at 0.
  for (int k = 0; k < 100; ++k) model.undoMarks();
  EXPECT_EQ(model.status(), "Deshecho: marcas de 1 foto · ⇧Ctrl+Z rehace");
  EXPECT_EQ(shoot.photo(0).rating, 1);  // what the first action left
  // One undo too many changes only the status: the rating stays and the redo side still holds its
  // hundred groups.
  model.undoMarks();
  EXPECT_EQ(model.status(), "No hay marcas para deshacer");
  EXPECT_EQ(shoot.photo(0).rating, 1);
  EXPECT_EQ(model.markRedo().size(), 100u);
}

TEST(AppModelMarks, ANewMarkAfterUndoEndsTheRedoHistory) {
  Shoot shoot(Shoot::rated(2));
  AppModel& model = *shoot.model;
  model.setCurrent(0);
  model.rate(3);
  processEvents();
  model.undoMarks();
  ASSERT_EQ(model.markRedo().size(), 1u);
  // The new mark goes on another photo, to show that the redo history ends as a whole and not just
  // for the photo that was marked.
  model.setCurrent(1);
  model.toggleLabel("Green");
  EXPECT_EQ(model.markRedo().size(), 1u);  // until the group closes
  processEvents();
  EXPECT_TRUE(model.markRedo().empty());
  // With nothing to redo, the call only reports it; the first photo keeps the 0 that the undo gave
  // it.
  model.redoMarks();
  EXPECT_EQ(model.status(), "No hay marcas para rehacer");
  EXPECT_EQ(shoot.photo(0).rating, 0);
}

TEST(AppModelMarks, UndoUnderARatingFilterDropsPhotosFromTheList) {
  Shoot shoot(Shoot::rated(5));  // ratings 0, 1, 2, 4, 5
  AppModel& model = *shoot.model;
  const int a = shoot.index("IMG_0001.CR2"), b = shoot.index("IMG_0002.CR2");
  model.setSelection({a, b});
  model.setCurrent(a);
  // At 3 stars both photos pass the filter set below. The undo returns them to 0 and 1, which
  // leaves only the photos rated 4 and 5 in the list.
  model.rate(3);
  processEvents();
  Filter filter;
  filter.minStars = 3;
  model.setFilter(filter);
  // Compares with exactly one, so a photo listed twice would fail just like a missing one.
  auto shown = [&](int i) {
    return std::count(model.visible().begin(), model.visible().end(), i) == 1;
  };
  ASSERT_TRUE(shown(a) && shown(b));
  model.undoMarks();
  EXPECT_FALSE(shown(a));
  EXPECT_FALSE(shown(b));
  EXPECT_EQ(model.visible().size(), 2u);
  model.redoMarks();
  EXPECT_TRUE(shown(a) && shown(b));

  // A reject leaves a picks-only list at once.
  filter = Filter();
  filter.picksOnly = true;
  model.setFilter(filter);
  model.setSelection({});
  // No photo is picked yet, so the list is empty at this point. The current photo can still be
  // marked, and the pick brings it into the list.
  model.setCurrent(a);
  model.togglePick("pick");
  ASSERT_EQ(model.visible(), std::vector<int>{a});
  model.setCurrent(a);
  model.togglePick("reject");
  EXPECT_TRUE(model.visible().empty());
}

TEST(AppModelMarks, AGroupedMarkUnderAFilterFiltersOnceAndShowsWhatEachPhotoWould) {
  // IMG_0001 … IMG_0006, a minute apart, rated 0 1 2 4 5 0; the targets are three photos, one
  // of them current.
  struct Case {
    const char* label;
    std::function<void(Filter&)> filter;
    std::function<void(AppModel&)> prepare;  // on every photo, before the filter
    std::function<void(AppModel&)> act;
    std::vector<int> targets;  // photo numbers, the last one current
    std::vector<int> before, after;
    int currentAfter;
  };
  // Wraps a mark so that it is applied with all photos selected and the selection is emptied
  // afterwards. The first photo is made current because toggles take their direction from it; it
  // starts unmarked, so they set the mark.
  const auto everyPhoto = [](std::function<void(AppModel&)> mark) {
    return [mark](AppModel& m) {
      std::set<int> all;
      for (size_t i = 0; i < m.images().size(); ++i) all.insert(int(i));
      m.setSelection(all);
      m.setCurrent(0);
      mark(m);
      m.setSelection({});
    };
  };
  const auto none = [](AppModel&) {};
  // In the first case photos 2 to 5 pass the filter and 2, 3 and 4 drop to no stars. The current
  // one, 3, hands over to the next that stays, 5. In the second case 4 and 5 leave, nothing
  // follows them, and the current photo moves back to 3.
  const Case cases[] = {
      {"stars, current moves on",
       [](Filter& f) { f.minStars = 1; },
       none,
       [](AppModel& m) { m.rate(0); },
       {2, 4, 3},
       {2, 3, 4, 5},
       {5},
       5},
      {"stars, current moves back",
       [](Filter& f) { f.minStars = 1; },
       none,
       [](AppModel& m) { m.rate(0); },
       {4, 5},
       {2, 3, 4, 5},
       {2, 3},
       3},
      {"rejects hidden",
       [](Filter& f) { f.hideRejected = true; },
       none,
       [](AppModel& m) { m.togglePick("reject"); },
       {2, 4, 3},
       {1, 2, 3, 4, 5, 6},
       {1, 5, 6},
       5},
      {"picks only",
       [](Filter& f) { f.picksOnly = true; },
       everyPhoto([](AppModel& m) { m.togglePick("pick"); }),
       [](AppModel& m) { m.clearPick(); },
       {2, 4, 3},
       {1, 2, 3, 4, 5, 6},
       {1, 5, 6},
       5},
      {"label",
       [](Filter& f) { f.label = "Red"; },
       everyPhoto([](AppModel& m) { m.toggleLabel("Red"); }),
       [](AppModel& m) { m.toggleLabel("Red"); },
       {2, 4, 3},
       {1, 2, 3, 4, 5, 6},
       {1, 5, 6},
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Shoot shoot(Shoot::rated(6));
    AppModel& model = *shoot.model;
    const auto index = [&](int number) {
      char name[32];
      std::snprintf(name, sizeof name, "IMG_%04d.CR2", number);
      return shoot.index(name);
    };
    // Turns photo numbers into indices and keeps their order, so the comparison with visible()
    // checks the order of the list as well as its contents.
    const auto shown = [&](const std::vector<int>& numbers) {
      std::vector<int> out;
      for (int n : numbers) out.push_back(index(n));
      return out;
    };
    c.prepare(model);
    Filter filter;
    c.filter(filter);
    model.setFilter(filter);
    ASSERT_EQ(model.visible(), shown(c.before));
    std::set<int> targets;
    for (int n : c.targets) targets.insert(index(n));
    model.setSelection(targets);
    model.setCurrent(index(c.targets.back()));
    // Closes the group left by the preparation. Otherwise the action's marks would join it, and
    // the undo below would take both back.
    processEvents();

    // Connected after the preparation and the filter, so the counters see only the steps under
    // test.
    int lists = 0, visibles = 0;
    QObject::connect(&model, &AppModel::imagesChanged, [&] { ++lists; });
    QObject::connect(&model, &AppModel::visibleChanged, [&] { ++visibles; });
    // Checks that a step sent each signal once, however many photos it touched, then resets both
    // counters for the next step. Filtering once per photo would show up here as a count of two or
    // three.
    const auto expectOnce = [&](const char* step) {
      EXPECT_EQ(lists, 1) << step;
      EXPECT_EQ(visibles, 1) << step;
      lists = visibles = 0;
    };
    c.act(model);
    expectOnce("mark");
    EXPECT_EQ(model.visible(), shown(c.after));
    EXPECT_EQ(model.current(), index(c.currentAfter));
    EXPECT_TRUE(model.selection().empty());  // every selected photo left the list
    processEvents();
    ASSERT_FALSE(model.markUndo().empty());
    // Looks at the newest group, because the preparation may have left older ones before it.
    EXPECT_EQ(model.markUndo().back().size(), c.targets.size());

    model.undoMarks();
    expectOnce("undo");
    EXPECT_EQ(model.visible(), shown(c.before));
    // The undo puts the photos back in the list but does not move the current photo back to where
    // it was before the mark.
    EXPECT_EQ(model.current(), index(c.currentAfter));
    model.redoMarks();
    expectOnce("redo");
    EXPECT_EQ(model.visible(), shown(c.after));
  }
}

TEST(AppModelMarks, TogglesFollowTheCurrentPhoto) {
  struct Marks {
    // Default arguments let a row name only the marks it is about; an empty Marks means a photo
    // with no label, pick or keywords.
    Marks(std::optional<std::string> l = {}, std::optional<std::string> p = {},
          std::vector<std::string> k = {})
        : label(std::move(l)), pick(std::move(p)), keywords(std::move(k)) {}
    std::optional<std::string> label;
    std::optional<std::string> pick;
    std::vector<std::string> keywords;
    bool operator==(const Marks&) const = default;
  };
  using Three = std::array<Marks, 3>;  // the current photo first, then two more targets
  // The state of three targets before and after one action. The current photo decides: if it
  // carries the mark, the action removes it from the targets, and if not, the action sets it on
  // them.
  struct Case {
    const char* what;
    Three before;
    std::function<void(AppModel&)> action;
    Three after;
  };
  const std::optional<std::string> none;
  const Case cases[] = {
      {"red current clears every label",
       {Marks{"Red"}, Marks{"Yellow"}, Marks{}},
       [](AppModel& m) { m.toggleLabel("Red"); },
       {Marks{}, Marks{}, Marks{}}},
      {"not red current makes all red",
       {Marks{"Yellow"}, Marks{"Red"}, Marks{}},
       [](AppModel& m) { m.toggleLabel("Red"); },
       {Marks{"Red"}, Marks{"Red"}, Marks{"Red"}}},
      {"pick on a pick clears every pick",
       {Marks{none, "pick"}, Marks{none, "reject"}, Marks{}},
       [](AppModel& m) { m.togglePick("pick"); },
       {Marks{}, Marks{}, Marks{}}},
      {"reject on a pick rejects all",
       {Marks{none, "pick"}, Marks{}, Marks{none, "pick"}},
       [](AppModel& m) { m.togglePick("reject"); },
       {Marks{none, "reject"}, Marks{none, "reject"}, Marks{none, "reject"}}},
      {"clear pick",
       {Marks{none, "pick"}, Marks{none, "reject"}, Marks{}},
       [](AppModel& m) { m.clearPick(); },
       {Marks{}, Marks{}, Marks{}}},
      {"a missing keyword goes only where it is missing",
       {Marks{none, none, {"a"}}, Marks{none, none, {"grupo", "b"}}, Marks{}},
       [](AppModel& m) { m.toggleKeyword("grupo"); },
       {Marks{none, none, {"a", "grupo"}}, Marks{none, none, {"grupo", "b"}},
        Marks{none, none, {"grupo"}}}},
      {"a present keyword leaves every target, every time it appears",
       {Marks{none, none, {"grupo"}}, Marks{none, none, {"grupo", "x", "grupo"}},
        Marks{none, none, {"y"}}},
       [](AppModel& m) { m.toggleKeyword("grupo"); },
       {Marks{}, Marks{none, none, {"x"}}, Marks{none, none, {"y"}}}},
      {"keywords replaced",
       {Marks{none, none, {"a"}}, Marks{}, Marks{none, none, {"b", "c"}}},
       [](AppModel& m) {
         m.setKeywords({"boda", "fiesta"});
       },
       {Marks{none, none, {"boda", "fiesta"}}, Marks{none, none, {"boda", "fiesta"}},
        Marks{none, none, {"boda", "fiesta"}}}},
  };
  // One photo more than there are targets; the fourth is there to show that marks do not spill
  // over. The session is shared, so each case first overwrites the marks of the one before.
  Shoot shoot(std::vector<TestCr2>(4));
  AppModel& model = *shoot.model;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < 3; ++i) {
      model.update(i, [&](CatalogImage& r) {
        r.label = c.before[size_t(i)].label;
        r.pick = c.before[size_t(i)].pick;
        r.keywords = c.before[size_t(i)].keywords;
      });
    }
    // The starting marks also go through the history. Closing their group here leaves the action
    // in a group of its own, so the single undo below returns to these marks and no further.
    processEvents();
    // A copy and not a reference, since a reference into the model would later be compared with
    // itself.
    const auto fourth = shoot.photo(3);
    shoot.target(3);
    c.action(model);
    for (int i = 0; i < 3; ++i) {
      const CatalogImage& p = shoot.photo(i);
      EXPECT_EQ((Marks{p.label, p.pick, p.keywords}), c.after[size_t(i)]) << i;
    }
    EXPECT_EQ(shoot.photo(3), fourth);  // not a target
    // Undo puts every target back as it was.
    processEvents();
    model.undoMarks();
    for (int i = 0; i < 3; ++i) {
      const CatalogImage& p = shoot.photo(i);
      EXPECT_EQ((Marks{p.label, p.pick, p.keywords}), c.before[size_t(i)]) << "undo " << i;
    }
  }
}

TEST(AppModelMarks, SidecarsGetRatingLabelAndKeywordsButNeverThePick) {
  Shoot shoot(std::vector<TestCr2>(1));
  AppModel& model = *shoot.model;
  // A copy taken before any mark; from here on only its path is used, which the marks do not
  // change.
  const CatalogImage photo = shoot.photo(0);
  ASSERT_FALSE(fs::exists(XMPSidecar::url(photo.path)));
  model.setCurrent(0);
  model.rate(4);
  model.toggleLabel("Blue");
  model.togglePick("pick");
  model.setKeywords({"boda", "ñandú"});
  // Four marks are waiting to be written; the sidecar and the row are meaningful only once the
  // queue is empty.
  ASSERT_TRUE(settle(model));

  const auto sidecar = XMPSidecar::read(photo.path);
  ASSERT_TRUE(sidecar);
  EXPECT_EQ(sidecar->rating, 4);
  EXPECT_EQ(sidecar->label, "Blue");
  EXPECT_EQ(sidecar->keywords, (std::vector<std::string>{"boda", "ñandú"}));
  ASSERT_TRUE(sidecar->iptc);  // the session's template: the default names the country
  EXPECT_EQ(sidecar->iptc->country, "Argentina");
  const std::string text = textOf(XMPSidecar::url(photo.path));
  // The raw text is searched, so a pick stored under some other tag would be noticed too. The row
  // in the catalog, checked below, does hold it.
  EXPECT_EQ(text.find("pick"), std::string::npos) << text;
  EXPECT_EQ(text.find("Pick"), std::string::npos) << text;

  const CatalogImage row = shoot.rows().at(photo.path);
  EXPECT_EQ(row.rating, 4);
  EXPECT_EQ(row.label, "Blue");
  EXPECT_EQ(row.pick, "pick");
  EXPECT_EQ(row.keywords, (std::vector<std::string>{"boda", "ñandú"}));
}

// A sidecar that is there but cannot be read is left as it is; the marks that could not reach
// it are said once for the action, in the status and the log, naming the file.
TEST(AppModelMarks, ASidecarThatCannotBeReadIsToldOncePerAction) {
  struct Case {
    size_t blocked;  // how many of the four photos have a folder where their sidecar goes
    std::string more;
  };
  // One file is named and the rest are counted: with three blocked sidecars the message names one
  // and adds 3 - 1 = 2 more, and with a single one there is no addition.
  for (const Case& c : {Case{1, ""}, Case{3, " (ni en 2 sidecars más)"}}) {
    SCOPED_TRACE(c.blocked);
    Shoot shoot(std::vector<TestCr2>(4));
    AppModel& model = *shoot.model;
    std::vector<fs::path> blocked;
    for (size_t i = 0; i < c.blocked; ++i) {
      blocked.push_back(XMPSidecar::url(shoot.photo(int(i)).path));
      // A sidecar may already be there as a file, and a folder of the same name can only be
      // created once it is gone.
      fs::remove(blocked.back());
      fs::create_directory(blocked.back());
    }
    // The log may already hold lines from opening the session. Their number is kept so that only
    // lines added by the action are counted later.
    const std::vector<std::string> logBefore = logLines();
    shoot.target(4);
    model.rate(4);
    ASSERT_TRUE(settle(model));
    processEvents();

    const QString status = model.status();
    // Which of the blocked files gets named is left open, so the status is checked by its
    // beginning and end, and the log is accepted if it names any one of them.
    EXPECT_TRUE(status.startsWith("No se pudieron escribir las marcas en IMG_000"))
        << status.toStdString();
    EXPECT_TRUE(status.endsWith(".xmp: es una carpeta" + QString::fromStdString(c.more)))
        << status.toStdString();
    std::vector<std::string> logged = logLines();
    logged.erase(logged.begin(), logged.begin() + ptrdiff_t(logBefore.size()));
    ASSERT_EQ(logged.size(), 1u);
    const bool namesOne = std::any_of(blocked.begin(), blocked.end(), [&](const fs::path& p) {
      return logged[0].find("en " + p.string() + ": es una carpeta" + c.more) != std::string::npos;
    });
    EXPECT_TRUE(namesOne) << logged[0];
    for (const fs::path& p : blocked) EXPECT_TRUE(fs::is_directory(p)) << p;
    // At most the first three photos are blocked, so the fourth is a normal target: a failure on
    // the others must not keep its sidecar from being written.
    EXPECT_EQ(XMPSidecar::read(shoot.photo(3).path)->rating, 4);
  }
}

TEST(AppModelMarks, SidecarDateFollowsTheCameraClock) {
  // Fixes the zone so that the date written to the sidecar has a known offset, +00:00.
  ScopedTimeZone zone("UTC");
  std::vector<TestCr2> cameras(2);
  cameras[0].serial = "012345678901";
  cameras[0].date = "2024:03:09 10:00:00";
  cameras[1].serial = "999999999999";
  cameras[1].date = "2024:03:09 10:05:00";
  Shoot shoot(cameras);
  AppModel& model = *shoot.model;
  const int a = shoot.index("IMG_0001.CR2"), b = shoot.index("IMG_0002.CR2");
  // One camera is set 3600 seconds ahead, so its photo taken at 10:00 has to come out as 11:00.
  // The other camera has no offset, and its sidecar gets the rating but no date.
  model.setCameraOffset("012345678901", shoot.photo(a).meta.model, 3600);
  ASSERT_TRUE(settle(model));
  // Only the mark's own write is looked at.
  fs::remove(XMPSidecar::url(shoot.photo(a).path));
  fs::remove(XMPSidecar::url(shoot.photo(b).path));
  model.setSelection({a, b});
  model.setCurrent(a);
  model.rate(2);
  ASSERT_TRUE(settle(model));
  const auto shifted = XMPSidecar::read(shoot.photo(a).path);
  ASSERT_TRUE(shifted);
  EXPECT_EQ(shifted->dateTimeOriginal, "2024-03-09T11:00:00.00+00:00");
  const auto plain = XMPSidecar::read(shoot.photo(b).path);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->rating, 2);
  EXPECT_FALSE(plain->dateTimeOriginal);  // a camera without offset keeps what was there
}

TEST(AppModelMarks, SidecarsGetTheSavedIPTCNeverOneBeingTyped) {
  Shoot shoot(std::vector<TestCr2>(1));
  AppModel& model = *shoot.model;
  const std::string path = shoot.photo(0).path;
  // Starts from the session's own template, so the country stays filled in and only the creator
  // changes.
  ZunCore::IPTCTemplate typing = model.sessionIPTC();
  typing.creator = "Ana a medio escr";
  // Hands the half-typed text to the model without saving it. The mark that follows must write the
  // last saved template, whose creator is empty.
  model.setSessionIPTC(typing);
  model.setCurrent(0);
  model.rate(1);
  ASSERT_TRUE(settle(model));
  auto sidecar = XMPSidecar::read(path);
  ASSERT_TRUE(sidecar && sidecar->iptc);
  EXPECT_EQ(sidecar->iptc->creator, "");
  EXPECT_EQ(sidecar->iptc->country, "Argentina");

  typing.creator = "Ana Pérez";
  model.setSessionIPTC(typing);
  // Only this makes the typed template the one for sidecars. The rating after it triggers a new
  // write, which carries the full name.
  model.saveIPTC();
  model.rate(2);
  ASSERT_TRUE(settle(model));
  sidecar = XMPSidecar::read(path);
  ASSERT_TRUE(sidecar && sidecar->iptc);
  EXPECT_EQ(sidecar->iptc->creator, "Ana Pérez");
  EXPECT_EQ(sidecar->rating, 2);
}

TEST(AppModelMarks, UndoSkipsAPhotoThatLeftTheSession) {
  Shoot shoot(Shoot::rated(2));
  AppModel& model = *shoot.model;
  const int a = shoot.index("IMG_0001.CR2");
  const std::string gone = shoot.photo(a).path;
  model.setCurrent(a);
  model.rate(3);
  // The mark's writes have to land before the files are deleted; a late one could bring the
  // sidecar back and spoil the last check.
  ASSERT_TRUE(settle(model));
  fs::remove(gone);
  fs::remove(XMPSidecar::url(gone));
  model.rescan();
  ASSERT_TRUE(settle(model));
  ASSERT_EQ(model.images().size(), 1u);
  model.undoMarks();
  // The message counts the photos in the group, not the ones restored, so it still says one. The
  // redo group is empty because nothing was put back.
  EXPECT_EQ(model.status(), "Deshecho: marcas de 1 foto · ⇧Ctrl+Z rehace");
  ASSERT_EQ(model.markRedo().size(), 1u);
  EXPECT_TRUE(model.markRedo().front().empty());
  // Gives any write the undo may have queued time to land, so that the missing sidecar really
  // means nothing was written.
  ASSERT_TRUE(settle(model));
  EXPECT_FALSE(fs::exists(XMPSidecar::url(gone)));  // nothing written for it
}

TEST(AppModelMarks, RatingFiveRealPhotosReachesCatalogAndSidecars) {
  ZUN_REQUIRE_FIXTURES();
  AppHome home;
  TempDir dir;
  const fs::path folder = dir / "sesion real";
  fs::create_directories(folder);
  for (const char* name :
       {"jpeg/canon-eos-20d_downscaled.jpg", "jpeg/canon-powershot-sx60hs_hdr_NO.jpg",
        "raw/canon-eos-30d_IMG_5952.CR2", "raw/canon-eos-6d_acr-lossy-linear.dng",
        "heif/iphone-xr_IMG_3578.heic", "tiff/canon-eos-6d_photoshop-lzw_example.tif"}) {
    const fs::path source = fixture(name), copy = folder / source.filename();
    std::error_code linked;
    // A hard link avoids copying the large files. It fails in some places, for example across file
    // systems, and then a plain copy is made.
    fs::create_hard_link(source, copy, linked);
    if (linked) fs::copy_file(source, copy);
  }
  auto model = startModel({QString::fromStdString(folder.string())});
  ASSERT_TRUE(settle(*model));
  ASSERT_GE(model->images().size(), 5u);

  std::vector<int> five;
  std::map<std::string, int64_t> before;
  for (size_t i = 0; i < model->images().size() && five.size() < 5; ++i) {
    // A photo already rated 3 would add no entry to the group, and the count of five below would
    // not be reached.
    if (model->images()[i].rating == 3) continue;
    five.push_back(int(i));
    before[model->images()[i].path] = model->images()[i].rating;
  }
  ASSERT_EQ(five.size(), 5u);
  model->setSelection(std::set<int>(five.begin(), five.end()));
  model->setCurrent(five[2]);

  model->rate(3);  // the key
  processEvents();
  ASSERT_EQ(model->markUndo().size(), 1u);
  EXPECT_EQ(model->markUndo().front().size(), 5u);
  EXPECT_EQ(model->status(), "5 fotos marcadas · Ctrl+Z para deshacer");

  // The program is optional. Without it the catalog rows are still checked, and the test is
  // reported as skipped at the end to show that the sidecars were not.
  const bool haveExiftool = !QStandardPaths::findExecutable("exiftool").isEmpty();
  // What is on disk now: the rows of a second connection and the sidecars as exiftool reads
  // them (absent when it reads no rating).
  auto expectOnDisk = [&](auto expected) {
    // The writes must be finished before either reader looks. Fatal assertions in here leave only
    // this lambda, and the test itself goes on.
    ASSERT_TRUE(settle(*model));
    // Opens the database file again, so the ratings come from what was stored and not from the
    // state the session holds.
    ZunCore::Catalog second(model->session()->catalog()->url());
    std::map<std::string, int64_t> rows;
    for (const CatalogImage& row : second.all()) rows[row.path] = row.rating;
    for (const auto& [path, previous] : before) {
      const int64_t want = expected(previous);
      EXPECT_EQ(rows.at(path), want) << path;
      if (!haveExiftool) continue;
      QProcess exiftool;
      exiftool.start("exiftool", {"-json", "-XMP:Rating",
                                  QString::fromStdString(XMPSidecar::url(path).string())});
      ASSERT_TRUE(exiftool.waitForFinished(30000));
      // The program prints an array with one object per file, and a single sidecar was asked for,
      // so the size has to be 1.
      const auto out = ZunCore::Json::parse(exiftool.readAllStandardOutput().toStdString());
      ASSERT_TRUE(out.is_array() && out.size() == 1) << path;
      // The tag must be present for a rating of 0 as well: if a photo had no stars before, the
      // undo has to write that 0 out and not leave it off.
      ASSERT_TRUE(out[0].contains("Rating")) << path;
      EXPECT_EQ(out[0]["Rating"].get<int64_t>(), want) << path;
    }
  };
  expectOnDisk([](int64_t) { return int64_t(3); });
  model->undoMarks();
  EXPECT_EQ(model->status(), "Deshecho: marcas de 5 fotos · ⇧Ctrl+Z rehace");
  // After the undo each photo is expected to have its own earlier rating again, so the function
  // passes the remembered value through; the other two calls want 3 for all five.
  expectOnDisk([](int64_t previous) { return previous; });
  model->redoMarks();
  EXPECT_EQ(model->status(), "Rehecho: marcas de 5 fotos");
  expectOnDisk([](int64_t) { return int64_t(3); });
  if (!haveExiftool) GTEST_SKIP() << "exiftool missing: the sidecars were not read back";
}
