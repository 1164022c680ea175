/*
 * Exercises a SQLite store of reference edits, filled with made-up photos, and the proposal
 * computed from the references whose prints lie closest. In the store tests an image, its settings
 * and an optional print go in through upsert(); nearest() ranks one source's prints by distance,
 * and suggest() blends the ranked neighbours into a single edit. Tests of the blending alone build
 * their neighbours by hand and need no database. The fixture points the data folder at a temporary
 * directory before it opens the library, and some tests open a second connection to the same file
 * to plant damaged rows or triggers.
 */
#include "lightroom/ReferenceLibrary.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>

#include "StoreConnection.h"
#include "catalog/Analyzer.h"
#include "edit/EditRanges.h"
#include "support/Fixtures.h"
#include "support/Sqlite.h"
#include "support/Json.h"

using namespace ZunCore;

namespace {

using Library = ReferenceLibrary;

// A row is identified by source and uuid, so the uuid decides whether an upsert adds or updates.
// Focal length and shutter stay unset here and read back as absent.
LightroomImage refImage(const std::string& uuid, const std::string& name = "IMG.CR2") {
  LightroomImage image;
  image.uuid = uuid;
  image.path = "/fotos/Casamiento López/" + name;
  image.name = name;
  image.captured = "2024-03-02T18:04:11";
  image.camera = "Canon EOS 30D";
  image.iso = 400;
  image.rating = 3;
  return image;
}

LightroomDevelop refDevelop(double exposure) {
  LightroomDevelop develop;
  develop.edit.exposure = exposure;
  develop.profile = "Adobe Color";
  return develop;
}

// A print of the current length whose first element is `at`: its distance to refPrint(0) is |at|.
std::vector<float> refPrint(float at) {
  // The base 0.25 and small whole offsets add exactly in float, so refPrint(-1) and refPrint(1)
  // tie at a distance of exactly 1 from refPrint(0).
  std::vector<float> print(Analyzer::featurePrintLength, 0.25f);
  print[0] += at;
  return print;
}

class ReferenceLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come first: Library::url() resolves under this variable. The final 1 lets it replace
    // a value left by an earlier test.
    setenv("XDG_DATA_HOME", home_.path().c_str(), 1);
    library_ = std::make_unique<Library>(Library::url());
  }

  // Ids of the source's printed rows, nearest to refPrint(0) first.
  std::vector<int64_t> idsNearZero(const std::string& source) {
    std::vector<int64_t> ids;
    // The limit of 100 is above the number of rows stored by the tests that call this. Rows
    // without a usable print are missing from the result, so the list also shows which prints
    // survived.
    for (const auto& n : library_->nearest(refPrint(0), source, 100)) ids.push_back(n.ref.id);
    return ids;
  }

  // Declared before library_ and so destroyed after it, which lets the library go before the
  // folder it lives in.
  zuntest::TempDir home_;
  std::unique_ptr<Library> library_;
};

}  // namespace

TEST_F(ReferenceLibraryTest, LivesInTheDataFolder) {
  EXPECT_EQ(Library::url(), home_ / "Zunvera/referencias.sqlite");
  EXPECT_TRUE(std::filesystem::is_regular_file(Library::url()));
  Library* shared = Library::shared();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(Library::shared(), shared);
  EXPECT_TRUE(shared->sources().empty());
}

TEST_F(ReferenceLibraryTest, OpeningFailuresAreThrown) {
  // A regular file stands where a parent folder is needed, so archivo/sub cannot be created.
  zuntest::writeFile(home_ / "archivo", {1, 2, 3});
  EXPECT_THROW(Library(home_ / "archivo/sub/referencias.sqlite"),
               std::filesystem::filesystem_error);
  std::filesystem::create_directories(home_ / "carpeta.sqlite");
  // Here the path itself is a folder, which SQLite cannot open as a database. The try block
  // replaces EXPECT_THROW because the message is checked too, and FAIL covers the case where
  // nothing is thrown.
  try {
    Library library(home_ / "carpeta.sqlite");
    FAIL() << "a folder opened as the library";
  } catch (const CatalogError& error) {
    EXPECT_EQ(error.message(), "no abre " + (home_ / "carpeta.sqlite").string());
  }
}

TEST_F(ReferenceLibraryTest, ReimportUpdatesInPlaceAndKeepsPrints) {
  library_->upsert("Ana", refImage("u1"), refDevelop(0.5), refPrint(1));
  library_->upsert("Ana", refImage("u2"), refDevelop(0.7), refPrint(2));
  const auto first = idsNearZero("Ana");
  ASSERT_EQ(first.size(), 2u);

  // Again without prints, with new settings: same rows, prints and their revision kept.
  library_->begin();
  // Passing nullopt means there is no new print, not that the old one goes. Had the update cleared
  // a print or its revision, or given the row a new id, the list compared below would differ.
  library_->upsert("Ana", refImage("u1"), refDevelop(-1), std::nullopt);
  library_->upsert("Ana", refImage("u2"), refDevelop(-2), std::nullopt);
  library_->commit();
  EXPECT_EQ(idsNearZero("Ana"), first);
  const auto refs = library_->fetch(first);
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0].edit.exposure, -1);
  EXPECT_EQ(refs[1].edit.exposure, -2);
  EXPECT_TRUE(refs[0].hasPrint);
  ASSERT_EQ(library_->sources().size(), 1u);
  EXPECT_EQ(library_->sources()[0].withPrint, 2);

  // The same image under another source is another row.
  library_->upsert("Bruno", refImage("u1"), refDevelop(0), refPrint(0));
  const auto bruno = idsNearZero("Bruno");
  ASSERT_EQ(bruno.size(), 1u);
  EXPECT_NE(bruno[0], first[0]);
}

TEST_F(ReferenceLibraryTest, StoresTheImageAndItsSettings) {
  auto copy = refImage("vc", "IMG_0001.CR2");
  copy.copyName = "Copia 1";
  copy.lens = "EF 50mm f/1.8";
  copy.aperture = 2.8;
  LightroomDevelop develop = refDevelop(0.25);
  develop.lookName = "Portra";
  develop.lookAmount = 0.5;
  develop.grayscale = true;
  develop.locals = 3;
  develop.edit.cropW = 0.5;
  library_->upsert("Ana", copy, develop, refPrint(0));
  library_->upsert("Ana", refImage("plain", "IMG_0002.CR2"), LightroomDevelop{}, std::nullopt);

  // In a fresh database the rows are numbered from 1 in the order written, so 1 is the copy and 2
  // the plain image.
  const auto refs = library_->fetch(std::vector<int64_t>{1, 2});
  ASSERT_EQ(refs.size(), 2u);
  const ReferenceEdit& r = refs[0];
  EXPECT_EQ(r.source, "Ana");
  EXPECT_EQ(r.uuid, "vc");
  EXPECT_EQ(r.path, "/fotos/Casamiento López/IMG_0001.CR2");
  EXPECT_EQ(r.name, "IMG_0001.CR2 [Copia 1]");
  EXPECT_EQ(r.captured, "2024-03-02T18:04:11");
  EXPECT_EQ(r.camera, "Canon EOS 30D");
  EXPECT_EQ(r.lens, "EF 50mm f/1.8");
  EXPECT_EQ(r.iso, 400);
  EXPECT_EQ(r.aperture, 2.8);
  EXPECT_EQ(r.focal, std::nullopt);
  EXPECT_EQ(r.shutter, std::nullopt);
  EXPECT_EQ(r.rating, 3);
  EXPECT_EQ(r.profile, "Adobe Color");
  EXPECT_EQ(r.look, "Portra");
  EXPECT_EQ(r.lookAmount, 0.5);
  EXPECT_TRUE(r.grayscale);
  EXPECT_EQ(r.locals, 3);
  // The edit comes back whole, crop included: framing is removed by suggest(), not by the store.
  EXPECT_EQ(r.edit, develop.edit);
  EXPECT_TRUE(r.hasPrint);

  EXPECT_EQ(refs[1].name, "IMG_0002.CR2");  // no copy name, no brackets
  EXPECT_EQ(refs[1].profile, "");
  EXPECT_FALSE(refs[1].hasPrint);
  EXPECT_EQ(refs[1].edit, Edit());
}

TEST_F(ReferenceLibraryTest, FetchFollowsTheGivenIds) {
  for (int i = 1; i <= 8; ++i) {
    library_->upsert("Ana", refImage("u" + std::to_string(i)), refDevelop(i), std::nullopt);
  }
  // The result follows the request, not the table: 7, 3 and 7 again, with the unknown 99 skipped.
  // Because of such gaps a caller cannot pair results with ids by index.
  const auto refs = library_->fetch(std::vector<int64_t>{7, 3, 7, 99});
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(refs[0].id, 7);
  // Exposure 7 is above the 5 that suggest() limits it to, yet fetch() returns it as stored.
  EXPECT_EQ(refs[0].edit.exposure, 7);
  EXPECT_EQ(refs[1].id, 3);
  EXPECT_EQ(refs[2].id, 7);
  EXPECT_TRUE(library_->fetch({}).empty());
}

TEST_F(ReferenceLibraryTest, UndecodableStoredEditGivesTheDefault) {
  library_->upsert("Ana", refImage("u1"), refDevelop(1), std::nullopt);
  {
    zuntest::StoreConnection db(Library::url().string(), SQLITE_OPEN_READWRITE);
    // The text is broken twice, with a word for a number and no closing brace. The row must still
    // be returned, with default settings in place of the unreadable ones.
    db.exec("UPDATE refs SET edit_json = '{\"exposure\": \"mucho\"'");
  }
  const auto refs = library_->fetch(std::vector<int64_t>{1});
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].edit, Edit());
}

TEST_F(ReferenceLibraryTest, SourcesCountRowsAndPrints) {
  EXPECT_TRUE(library_->sources().empty());
  library_->noteSource("Solo nota", "/cat/nada.lrcat");  // no rows: not listed
  library_->upsert("ana", refImage("a1"), refDevelop(0), refPrint(0));
  library_->upsert("ana", refImage("a2"), refDevelop(0), std::nullopt);
  library_->upsert("Bruno", refImage("b1"), refDevelop(0), std::nullopt);
  library_->noteSource("ana", "/cat/viejo.lrcat");
  library_->noteSource("ana", "/cat/Catálogo 2024.lrcat");

  using S = Library::Source;
  // Each entry holds the name, its rows, its rows with a print and the last catalog path noted. B
  // is byte 66 and a is 97, so Bruno sorts ahead of ana.
  EXPECT_EQ(library_->sources(), (std::vector<S>{{"Bruno", 1, 0, ""},  // byte order
                                                 {"ana", 2, 1, "/cat/Catálogo 2024.lrcat"}}));

  library_->deleteSource("ana");
  EXPECT_NO_THROW(library_->deleteSource("nadie"));
  EXPECT_EQ(library_->sources(), (std::vector<S>{{"Bruno", 1, 0, ""}}));
  EXPECT_TRUE(library_->nearest(refPrint(0), "ana", 5).empty());
}

TEST_F(ReferenceLibraryTest, StalePrintsAreCountedButNeverFound) {
  library_->upsert("Ana", refImage("old"), refDevelop(0), refPrint(0));
  library_->upsert("Ana", refImage("short"), refDevelop(0), std::vector<float>(10, 0.25f));
  {
    zuntest::StoreConnection db(Library::url().string(), SQLITE_OPEN_READWRITE);
    // Makes the stored revision differ from the current one. It runs before any search, so no
    // cached prints can hide the change.
    db.exec("UPDATE refs SET fp_rev = fp_rev + 1 WHERE uuid = 'old'");
  }
  ASSERT_EQ(library_->sources().size(), 1u);
  // Both rows hold a print and so both count, but one has another revision and the other has 10
  // values instead of featurePrintLength, so neither can be compared.
  EXPECT_EQ(library_->sources()[0].withPrint, 2);
  const auto found = library_->nearest(refPrint(0), "Ana", 5);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(Library::suggest(found), std::nullopt);
  EXPECT_TRUE(library_->nearest(refPrint(0), "Nadie", 5).empty());
}

TEST_F(ReferenceLibraryTest, NearestOrdersByDistanceAndKeepsTies) {
  library_->upsert("Ana", refImage("far"), refDevelop(0), refPrint(3));
  library_->upsert("Ana", refImage("tieA"), refDevelop(0), refPrint(-1));
  library_->upsert("Ana", refImage("tieB"), refDevelop(0), refPrint(1));
  library_->upsert("Ana", refImage("bare"), refDevelop(0), std::nullopt);

  const auto found = library_->nearest(refPrint(0), "Ana", 5);  // k above the count
  // The bare row has no print and is left out. The two ties both lie at distance 1 and keep the
  // order in which they were stored.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].ref.uuid, "tieA");
  EXPECT_EQ(found[1].ref.uuid, "tieB");
  EXPECT_EQ(found[2].ref.uuid, "far");
  EXPECT_FLOAT_EQ(found[0].distance, 1);
  EXPECT_FLOAT_EQ(found[2].distance, 3);
  EXPECT_EQ(library_->nearest(refPrint(0), "Ana", 1).size(), 1u);
  EXPECT_TRUE(library_->nearest(refPrint(0), "Ana", 0).empty());

  // A write drops the source's cached prints, so the new row is searched at once.
  library_->upsert("Ana", refImage("exact"), refDevelop(0), refPrint(0));
  const auto again = library_->nearest(refPrint(0), "Ana", 2);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].ref.uuid, "exact");
  EXPECT_EQ(again[0].distance, 0);
}

namespace {

ReferenceLibrary::Neighbour refNeighbour(float distance, const std::string& profile = "",
                                         const std::string& look = "") {
  ReferenceLibrary::Neighbour n;
  n.distance = distance;
  n.ref.profile = profile;
  n.ref.look = look;
  return n;
}

}  // namespace

TEST(ReferenceSuggestion, BlendsByDistance) {
  EXPECT_EQ(ReferenceLibrary::suggest({}), std::nullopt);

  auto nearest = refNeighbour(0);
  nearest.ref.edit.exposure = 1;
  nearest.ref.edit.lookAmount = 40;
  nearest.ref.edit.dehaze = 12;
  nearest.ref.edit.quarterTurns = 1;
  auto other = refNeighbour(1);
  other.ref.edit.exposure = 0;
  other.ref.edit.lookAmount = 100;
  other.ref.edit.dehaze = 50;
  // At distances 0 and 1 the weights come out as 1 and 0.5. Exposure becomes (1 * 1 + 0.5 * 0) /
  // 1.5, about 0.667, and the look amount (40 + 50) / 1.5 = 60. The empty second argument is the
  // list of installed looks.
  const auto s = ReferenceLibrary::suggest({nearest, other}, {});
  ASSERT_TRUE(s);
  EXPECT_NEAR(s->edit.exposure, 1.0 / 1.5, 1e-9);
  EXPECT_NEAR(s->edit.lookAmount, (40 + 0.5 * 100) / 1.5, 1e-9);
  EXPECT_EQ(s->edit.dehaze, 12);  // not blended: the nearest's
  EXPECT_EQ(s->edit.quarterTurns, 1);
}

// References an earlier import stored with the largest finite numbers: every sum of them
// overflows, yet the blend stays within each setting's range.
TEST(ReferenceSuggestion, ExtremeReferencesBlendWithinTheRanges) {
  constexpr double kMax = std::numeric_limits<double>::max();
  std::vector<ReferenceLibrary::Neighbour> ns;
  for (int i = 0; i < 5; ++i) {
    auto n = refNeighbour(float(i) / 4);
    n.ref.edit.exposure = kMax;
    n.ref.edit.contrast = i % 2 == 0 ? kMax : -kMax;
    n.ref.edit.noiseColor = -kMax;
    n.ref.edit.lookAmount = kMax;
    n.ref.edit.temperature = kMax;
    n.ref.edit.tint = -kMax;
    n.ref.edit.lensVignette = 1e308;  // not blended: the nearest's, brought within too
    ns.push_back(n);
  }
  const auto s = ReferenceLibrary::suggest(ns, {});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->edit.exposure, 5);
  // The bounds are strict because three neighbours at the top and two at the bottom must partly
  // cancel. That calls for bringing each value into range before the mean; clamping just the mean
  // of the raw numbers would land on a limit.
  EXPECT_GT(s->edit.contrast, -100);
  EXPECT_LT(s->edit.contrast, 100);
  EXPECT_EQ(s->edit.noiseColor, 0);
  EXPECT_EQ(s->edit.lookAmount, 200);
  EXPECT_EQ(s->edit.temperature, 50000);
  EXPECT_EQ(s->edit.tint, -150);
  EXPECT_EQ(s->edit.lensVignette, 100);
  EXPECT_EQ(EditRanges::fault(s->edit), std::nullopt);
  EXPECT_NO_THROW(toJson(s->edit));
}

TEST(ReferenceSuggestion, SingleNeighbourLosesItsFraming) {
  auto n = refNeighbour(0.3f, "Adobe Portrait");
  n.ref.edit.exposure = 0.8;
  n.ref.edit.temperature = 5600;
  n.ref.edit.tint = 7;
  n.ref.edit.cropX = 0.1;
  n.ref.edit.cropY = 0.2;
  n.ref.edit.cropW = 0.5;
  n.ref.edit.cropH = 0.6;
  n.ref.edit.rotation = 2.5;
  n.ref.edit.uprightLines = {{0, 0, 0, 1}, {1, 0, 1, 1}};
  auto s = ReferenceLibrary::suggest({n}, {});
  ASSERT_TRUE(s);
  // The expected edit is the neighbour's own with crop, rotation and upright lines put back to
  // neutral, since those fit one particular photo.
  Edit expected = n.ref.edit;
  expected.cropX = expected.cropY = 0;
  expected.cropW = expected.cropH = 1;
  expected.rotation = 0;
  expected.uprightLines.clear();
  // One neighbour's weighted means are its own values, up to the last bit.
  for (double Edit::*field :
       {&Edit::exposure, &Edit::contrast, &Edit::highlights, &Edit::shadows, &Edit::whites,
        &Edit::blacks, &Edit::saturation, &Edit::vibrance, &Edit::clarity, &Edit::texture,
        &Edit::noiseLuma, &Edit::noiseColor, &Edit::lookAmount}) {
    EXPECT_NEAR(s->edit.*field, expected.*field, 1e-9);
    // Once compared within the tolerance, the field takes the exact expected value, so the
    // comparison of whole edits below can check the remaining fields exactly.
    s->edit.*field = expected.*field;
  }
  EXPECT_EQ(s->edit, expected);
  EXPECT_EQ(s->profile, "Adobe Portrait");

  // The tint of 7 is still set on this neighbour and must come out as 0, because it means nothing
  // without a temperature.
  n.ref.edit.temperature = 0;  // the camera's balance
  s = ReferenceLibrary::suggest({n}, {});
  EXPECT_EQ(s->edit.temperature, 0);
  EXPECT_EQ(s->edit.tint, 0);
}

TEST(ReferenceSuggestion, WhiteBalanceNeedsHalfTheNeighbours) {
  struct Case {
    std::vector<double> temperatures;  // one per neighbour, nearest first; 0 keeps the camera's
    double temperature, tint;
  };
  // Plain means over the balanced neighbours, unweighted; each tint is temperature / 250.
  const std::vector<Case> cases = {
      {{5000, 6000, 0, 0, 0}, 0, 0},
      {{5000, 0, 6000, 0, 7000}, 6000, 24},
      {{0, 0, 0, 0, 0}, 0, 0},
  };
  // Two balanced neighbours of five are too few, so the camera's balance stays. Three are enough:
  // (5000 + 6000 + 7000) / 3 = 6000, with tints 20, 24 and 28 averaging 24. Favouring the nearer
  // ones would pull the mean below 6000, since the nearest holds the 5000.
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<ReferenceLibrary::Neighbour> ns;
    for (size_t j = 0; j < cases[i].temperatures.size(); ++j) {
      auto n = refNeighbour(float(j));
      n.ref.edit.temperature = cases[i].temperatures[j];
      // A tint without a temperature does not count.
      n.ref.edit.tint = n.ref.edit.temperature > 0 ? n.ref.edit.temperature / 250 : 99;
      ns.push_back(n);
    }
    const auto s = ReferenceLibrary::suggest(ns, {});
    ASSERT_TRUE(s);
    EXPECT_NEAR(s->edit.temperature, cases[i].temperature, 1e-9);
    EXPECT_NEAR(s->edit.tint, cases[i].tint, 1e-9);
  }
}

TEST(ReferenceSuggestion, ProfileAndLookByMajority) {
  using N = ReferenceLibrary::Neighbour;
  // Portra resolves to Portra 400.xmp below, so a look's name need not equal the file's stem. The
  // edit receives the file name without its folder.
  const std::vector<std::filesystem::path> looks = {"/looks/Portra 400.xmp", "/looks/Velvia.xmp"};
  struct Case {
    std::vector<N> neighbours;
    std::string profile, lookName, lookFile;
  };
  // Profile and look are voted on separately. In the first case the look is Velvia, by two to one,
  // though the nearest neighbour uses Portra.
  const std::vector<Case> cases = {
      {{refNeighbour(0, "Adobe Color", "Portra"), refNeighbour(1, "Adobe Color", "Velvia"),
        refNeighbour(2, "Adobe Standard", "Velvia")},
       "Adobe Color",
       "Velvia",
       "Velvia.xmp"},
      // Equal counts: the first met, nearest first, wins.
      {{refNeighbour(0, "Adobe Standard", "Portra"), refNeighbour(1, "Adobe Color", "Velvia"),
        refNeighbour(2, "Adobe Color", "Velvia"), refNeighbour(3, "Adobe Standard", "Portra")},
       "Adobe Standard",
       "Portra",
       "Portra 400.xmp"},
      // An empty look counts like any name.
      {{refNeighbour(0, "", ""), refNeighbour(1, "", ""), refNeighbour(2, "", "Portra")},
       "",
       "",
       ""},
      // A look nobody installed keeps its name but sets no file.
      {{refNeighbour(0, "Adobe Color", "Kodachrome")}, "Adobe Color", "Kodachrome", ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const auto s = ReferenceLibrary::suggest(cases[i].neighbours, looks);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->profile, cases[i].profile);
    EXPECT_EQ(s->lookName, cases[i].lookName);
    EXPECT_EQ(s->edit.look, cases[i].lookFile);
  }
}

TEST_F(ReferenceLibraryTest, SuggestsFromTheNearestReferences) {
  auto develop = refDevelop(1);
  develop.lookName = "Portra";
  library_->upsert("Ana", refImage("near"), develop, refPrint(0));
  library_->upsert("Ana", refImage("far"), refDevelop(0), refPrint(1));
  const auto s = Library::suggest(library_->nearest(refPrint(0), "Ana", 5));
  ASSERT_TRUE(s);
  EXPECT_NEAR(s->edit.exposure, 1.0 / 1.5, 1e-6);
  EXPECT_EQ(s->profile, "Adobe Color");
  // One vote for Portra ties with one for the empty look, and the nearer neighbour settles it.
  EXPECT_EQ(s->lookName, "Portra");
  EXPECT_EQ(s->edit.look, "");  // no look installed in this data folder
}

TEST_F(ReferenceLibraryTest, FailedWritesThrowAndLeaveNoRow) {
  {
    zuntest::StoreConnection db(Library::url().string(), SQLITE_OPEN_READWRITE);
    // The trigger refuses just the image whose uuid is mal. Its RAISE text has to arrive unchanged
    // as the error's message.
    db.exec(
        "CREATE TRIGGER lleno BEFORE INSERT ON refs WHEN NEW.uuid = 'mal' "
        "BEGIN SELECT RAISE(ABORT, 'disco lleno'); END");
  }
  try {
    library_->upsert("Ana", refImage("mal"), refDevelop(0), refPrint(0));
    FAIL() << "the refused write did not throw";
  } catch (const CatalogError& error) {
    EXPECT_EQ(error.message(), "disco lleno");
  }
  auto infinite = refDevelop(0);
  infinite.edit.exposure = INFINITY;  // settings without a JSON form
  EXPECT_THROW(library_->upsert("Ana", refImage("inf"), infinite, refPrint(0)),
               std::invalid_argument);
  EXPECT_TRUE(library_->sources().empty());
}

// The write statement is kept between images; one refused in the middle of an import must not
// hold it (or a transaction) for the images after it.
TEST_F(ReferenceLibraryTest, WritesAfterARefusedOneLand) {
  library_->begin();
  library_->upsert("Ana", refImage("u1"), refDevelop(1), refPrint(1));
  {
    zuntest::StoreConnection db(Library::url().string(), SQLITE_OPEN_READWRITE);
    db.exec("PRAGMA busy_timeout=5000");
    // The library's transaction has to end first: it holds the write lock that creating the
    // trigger needs, and the other connection would wait out its 5000 ms and fail.
    library_->commit();
    db.exec(
        "CREATE TRIGGER lleno BEFORE INSERT ON refs WHEN NEW.uuid = 'mal' "
        "BEGIN SELECT RAISE(ABORT, 'disco lleno'); END");
  }
  library_->begin();
  EXPECT_THROW(library_->upsert("Ana", refImage("mal"), refDevelop(0), refPrint(0)), CatalogError);
  // ABORT undoes the failing statement alone and leaves the transaction open, so these two writes
  // still belong to the one begun above.
  library_->upsert("Ana", refImage("u2"), refDevelop(2), std::nullopt);
  library_->upsert("Ana", refImage("u1"), refDevelop(3), std::nullopt);
  library_->commit();

  const auto sources = library_->sources();
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].total, 2);
  EXPECT_EQ(sources[0].withPrint, 1);  // the re-import without a print kept it
  const auto near = library_->nearest(refPrint(1), "Ana", 5);
  ASSERT_EQ(near.size(), 1u);
  EXPECT_EQ(near[0].ref.uuid, "u1");
  EXPECT_EQ(near[0].ref.edit.exposure, 3);
}

TEST_F(ReferenceLibraryTest, UnreadablePrintsRankLast) {
  auto broken = refPrint(0);
  broken[5] = NAN;
  library_->upsert("Ana", refImage("nan"), refDevelop(5), broken);
  library_->upsert("Ana", refImage("far"), refDevelop(1), refPrint(40));
  const auto found = library_->nearest(refPrint(0), "Ana", 5);
  ASSERT_EQ(found.size(), 2u);
  // The row named nan was stored first yet ranks last. NaN compares false with every number, so a
  // plain less-than sort could leave it anywhere.
  EXPECT_EQ(found[0].ref.uuid, "far");
  EXPECT_EQ(found[1].ref.uuid, "nan");
  const auto s = Library::suggest(found, {});
  ASSERT_TRUE(s);
  // The far print is the sole one with a weight, so its exposure of 1 passes through and the
  // other's 5 must not shift it.
  EXPECT_NEAR(s->edit.exposure, 1, 1e-9);  // no weight for a print without a distance
}

// A reference stored before edits were bounded can hold any number of layers: it is read, and
// proposed, trimmed to the bound with what went noted; one at the bound comes whole.
TEST_F(ReferenceLibraryTest, AStoredReferencePastTheBoundIsProposedTrimmed) {
  struct Case {
    size_t layers;
    int64_t dropped;
  };
  for (const Case c : {Case{EditLimits::kLayers, 0}, Case{EditLimits::kLayers + 50, 50}}) {
    SCOPED_TRACE(std::to_string(c.layers) + " capas");
    auto develop = refDevelop(1);
    develop.edit.layers.assign(c.layers, Layer(Layer::Kind::radial));
    // Both passes write the same source and uuid, so the second updates the first one's row and
    // the search still finds a single neighbour.
    library_->upsert("Ana", refImage("near"), develop, refPrint(0));
    const auto found = library_->nearest(refPrint(0), "Ana", 5);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].ref.edit.layers.size(), EditLimits::kLayers);
    EXPECT_EQ(found[0].ref.dropped.layers, c.dropped);
    const auto s = Library::suggest(found);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->edit.layers, found[0].ref.edit.layers);
    // The count travels from the fetched reference to the proposal. In the larger case it stays
    // 50, although the edit reaches suggest() already trimmed and nothing more is cut there.
    EXPECT_EQ(s->dropped.layers, c.dropped);
  }
}

// A proposal made from neighbours that were never stored is held to the bound all the same.
TEST(ReferenceSuggestion, TheNearestEditIsTrimmedToTheBound) {
  ReferenceLibrary::Neighbour n;
  n.ref.edit.layers.assign(EditLimits::kLayers + 7, Layer(Layer::Kind::linear));
  const auto s = ReferenceLibrary::suggest({n}, {});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->edit.layers.size(), EditLimits::kLayers);
  // This neighbour never passed through fetch() and arrives with no count, so the 7 is the tally
  // of suggest() itself.
  EXPECT_EQ(s->dropped.layers, 7);
}
