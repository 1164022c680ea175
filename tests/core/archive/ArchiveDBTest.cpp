// The archive database: opening and upgrading the file, volumes, item generations, folder
// listings, ancestors, photo counts, thumbnails and the one-writer lock.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <future>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "StoreConnection.h"
#include "archive/ArchiveDB.h"
#include "archive/ArchiveKind.h"
#include "support/Fixtures.h"
#include "support/Sqlite.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

// An item at `rel` (its name the last component, its kind from the name).
ArchiveItem archiveDbItem(int64_t id, int64_t volume, int64_t parent, const std::string& rel,
                          bool isDir) {
  // Sets only what places an item in the tree; size, dates, cover and camera keep the defaults of
  // ArchiveItem, and a test that needs them fills them in on the returned copy.
  ArchiveItem i;
  i.id = id;
  i.volumeId = volume;
  i.parentId = parent;
  i.relPath = rel;
  i.name = fs::path(rel).filename().string();
  i.isDir = isDir;
  // The kind is worked out from the name, so the name has to be set before this line.
  i.kind = ArchiveKind::of(i.name, isDir);
  return i;
}

// Writes all the items in one batch and without thumbnail bytes. The volume name goes with every
// item whatever its volumeId, and several tests use volume numbers that were never saved as
// volumes.
void archiveDbAdd(ArchiveDB& db, const std::vector<ArchiveItem>& items,
                  const std::string& volumeName = "Disco") {
  db.batch([&](ArchiveDB::Batch& b) {
    for (const ArchiveItem& i : items) b.add({i, std::nullopt}, volumeName);
  });
}

// Keeps the order it is given, so comparing the result with a list checks the sorting of a query
// as well as its contents.
std::vector<std::string> archiveDbNames(const std::vector<ArchiveItem>& items) {
  std::vector<std::string> names;
  for (const ArchiveItem& i : items) names.push_back(i.name);
  return names;
}

std::vector<std::string> archiveDbPaths(const std::vector<ArchiveItem>& items) {
  std::vector<std::string> paths;
  for (const ArchiveItem& i : items) paths.push_back(i.relPath);
  return paths;
}

// Runs SQL on the file through a connection of its own, as another program would.
void archiveDbRawExec(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  // ASSERT_EQ returns from this helper alone, which is why it must be void; the test that called
  // it goes on with a failure recorded.
  ASSERT_EQ(zuntest::openStore(file, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
  // sqlite3_exec allocates the message and the caller has to free it; on success the pointer is
  // still null, which sqlite3_free accepts.
  sqlite3_free(error);
  sqlite3_close(db);
}

// Reads the first column of every row as text, with NULL as an empty string. A file that does not
// open or a statement that does not compile gives no rows, so a comparison with a list that has
// entries fails rather than passing unnoticed.
std::vector<std::string> archiveDbRawColumn(const fs::path& file, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (zuntest::openStore(file, &db, SQLITE_OPEN_READONLY) != SQLITE_OK) {
    // SQLite can hand out a handle even when opening fails, so it is closed here too; closing a
    // null one does nothing.
    sqlite3_close(db);
    return out;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      const auto* t = sqlite3_column_text(st, 0);
      out.push_back(t ? reinterpret_cast<const char*>(t) : "");
    }
  }
  // The statement goes before the connection: sqlite3_close refuses to close while a statement is
  // still alive.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// A fresh folder and database for each test. The members are built in the order written and
// destroyed in reverse, so the path is ready before the database opens and the database is gone
// before its folder object is. Moving `db` above the others would break both.
class ArchiveDBTest : public ::testing::Test {
 protected:
  zuntest::TempDir dir;
  fs::path file = dir / "archivo.sqlite";
  ArchiveDB db{file};
};

TEST(ArchiveDBOpenTest, AMissingFolderIsMadeWithEveryTableAndAReopeningChangesNothing) {
  zuntest::TempDir dir;
  // Neither of the two folders above the file exists yet, so the constructor has to make more than
  // one level.
  const fs::path file = dir / "Zunvera" / "Archivo" / "archivo.sqlite";
  {
    ArchiveDB db(file);
    EXPECT_EQ(db.url(), file);
    // This row is the witness for the second opening below: the tables staying alike would not
    // show that their contents were kept.
    ArchiveVolume v;
    v.name = "Disco";
    v.source = "disco";
    db.save(v);
  }
  // SQLite's own tables and automatic indexes begin with sqlite_ and are left out. The sorting by
  // name fixes the order in which the expected list has to be written.
  const std::string objects =
      "SELECT name FROM sqlite_master WHERE type IN ('table', 'index') AND name NOT LIKE "
      "'sqlite_%' ORDER BY name";
  // The comparison is exact, so a table or index added to the archive has to be added here too, in
  // its alphabetical place.
  const std::vector<std::string> expected = {
      "items",     "items_parent", "items_path", "job_copies", "job_file_copies", "job_file_damage",
      "job_files", "job_written",  "jobs",       "thumbs",     "volumes"};
  EXPECT_EQ(archiveDbRawColumn(file, objects), expected);
  // WAL mode is recorded in the file itself, which is why a separate connection can see what the
  // archive set.
  EXPECT_EQ(archiveDbRawColumn(file, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  // The place on the disks came later: it is the last column of a job.
  EXPECT_EQ(archiveDbRawColumn(file, "SELECT name FROM pragma_table_info('jobs')").back(),
            "rel_path");

  ArchiveDB again(file);
  EXPECT_EQ(archiveDbRawColumn(file, objects), expected);
  ASSERT_EQ(again.volumes().size(), 1u);
  EXPECT_EQ(again.volumes()[0].name, "Disco");
}

TEST(ArchiveDBOpenTest, AnOlderFileGetsThePlaceOfItsJobsOnTheDisks) {
  zuntest::TempDir dir;
  const fs::path file = dir / "archivo.sqlite";
  // A file of the first version has every table of then; its jobs have no place on the disks.
  { ArchiveDB made(file); }
  // Only `jobs` is taken back to its old shape, without rel_path; the other tables stay as the
  // first opening made them. The row put in has to survive the next opening, not just the table.
  archiveDbRawExec(file,
                   "DROP TABLE jobs;"
                   "CREATE TABLE jobs (id INTEGER PRIMARY KEY, name TEXT NOT NULL, source_path "
                   "TEXT NOT NULL, created REAL NOT NULL, files INTEGER NOT NULL DEFAULT 0, bytes "
                   "INTEGER NOT NULL DEFAULT 0, status TEXT NOT NULL DEFAULT 'pendiente', freed_at "
                   "REAL);"
                   "INSERT INTO jobs (name, source_path, created, files, bytes, status) VALUES "
                   "('Boda', '/home/ana/Boda', 1000, 2, 30, 'archivando');");
  // The upgrade happens in the constructor: by the time jobs() reads, the missing column has to be
  // there, and the old row must read it as an empty place.
  ArchiveDB db(file);
  const std::vector<ArchiveJob> jobs = db.jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].name, "Boda");
  EXPECT_EQ(jobs[0].relPath, "");
  EXPECT_EQ(jobs[0].files, 2);
  EXPECT_EQ(jobs[0].bytes, 30);
  EXPECT_EQ(jobs[0].created, 1000);
}

// An archive written before the damage found on copies was kept opens with its jobs and their
// verifications as they were, and keeps damage from then on.
TEST(ArchiveDBOpenTest, AnOlderFileGetsTheTableOfTheDamageFoundOnCopies) {
  zuntest::TempDir dir;
  const fs::path file = dir / "archivo.sqlite";
  // Declared outside the block because the job's id is needed after the first database has been
  // closed and the file opened again.
  int64_t job = 0;
  {
    ArchiveDB db(file);
    job = db.registerJob("Boda", "/home/ana/Boda", "2024/Boda", {{"a.cr3", 10, 1000, {}}});
    db.markVerified(job, 4, "a.cr3", std::string(64, 'a'));
    db.setCopy(job, 4, "2024/Boda", true);
  }
  // Runs once the block above has closed its database, so the file lacks the table when the next
  // opening looks at it.
  archiveDbRawExec(file, "DROP TABLE job_file_damage;");
  ArchiveDB db(file);
  EXPECT_EQ(db.verifiedFiles(job, 4), std::set<std::string>{"a.cr3"});
  EXPECT_TRUE(db.damagedCopies().empty());
  db.markDamaged(job, 4, "a.cr3", ArchiveDB::Damage::differs);
  // A copy found to differ lists its file in the first of the two lists and leaves the second
  // empty.
  EXPECT_EQ(db.damagedCopies(), (std::vector<ArchiveDB::CopyDamage>{{job, 4, {"a.cr3"}, {}}}));
}

// What goes wrong opening the archive reaches the photographer as it is written here: in
// Spanish, whole, without SQLite's or the C++ library's English.
TEST(ArchiveDBOpenTest, APlaceThatCannotHoldTheFileIsAnErrorSaidInSpanish) {
  zuntest::TempDir dir;
  // A plain file takes the name the folder would need, so making the folder has to fail.
  zuntest::writeFile(dir / "archivo", {'x'});
  // The folder would be a file: the file system's own error.
  try {
    ArchiveDB db(dir / "archivo" / "archivo.sqlite");
    // Reached only if the constructor did not throw. An exception of a type not caught here would
    // escape and fail the test as well, so the type is checked along with the text.
    ADD_FAILURE() << "opened below a file";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "No se puede crear la carpeta de la base de datos del archivo, «" +
                  (dir / "archivo").string() + "»: no es una carpeta");
  }
  // A folder where the file should be: SQLite cannot open it.
  fs::create_directory(dir / "carpeta.sqlite");
  // Here the folder above exists and the failure comes when the file is opened, so the type is
  // CatalogError, and what() and message() must both carry the same whole sentence.
  try {
    ArchiveDB db(dir / "carpeta.sqlite");
    ADD_FAILURE() << "opened a folder";
  } catch (const CatalogError& e) {
    const std::string text = "No se puede abrir la base de datos del archivo «" +
                             (dir / "carpeta.sqlite").string() + "»: es una carpeta.";
    EXPECT_EQ(std::string(e.what()), text);
    EXPECT_EQ(e.message(), text);
  }
}

// An archive whose tables are views (a file made by hand, or by another program) is refused
// at once: a recursive view never ends, and whoever read it would wait for ever.
TEST(ArchiveDBOpenTest, ViewsWhereTheTablesShouldBeAreRefused) {
  // Each name gets a file of its own with just that one view, so every one of the three has to be
  // noticed by itself and named in the error.
  for (const char* name : {"jobs", "volumes", "items"}) {
    zuntest::TempDir dir;
    {
      zuntest::StoreConnection raw((dir / "archivo.sqlite").string(),
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      // Creating the view does not run it. Reading it would count 1, 2, 3 and so on without end,
      // so if the check ever read rows instead of looking at what kind of object the name is, this
      // test would hang instead of failing.
      raw.exec((std::string("CREATE VIEW ") + name +
                " AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i "
                "AS id FROM n;")
                   .c_str());
    }
    try {
      ArchiveDB db(dir / "archivo.sqlite");
      ADD_FAILURE() << "opened an archive whose " << name << " is a view";
    } catch (const ArchiveError& e) {
      EXPECT_EQ(std::string(e.what()), "«" + (dir / "archivo.sqlite").string() +
                                           "» no es una base de datos del archivo de Zunvera: «" +
                                           name + "» no es una tabla.");
    }
  }
}

TEST(ArchiveDBOpenTest, TheFileIsTheVariableElseTheProgramsDataFolder) {
  zuntest::TempDir dir;
  {
    // The variable wins while it is set. The braces end its life before the second half, which
    // unsets it and sets XDG_DATA_HOME to reach the other branch.
    zuntest::ScopedEnv archivo("ZUN_ARCHIVO", (dir / "otro.db").string());
    EXPECT_EQ(ArchiveDB::defaultURL(), dir / "otro.db");
  }
  zuntest::ScopedEnv archivo("ZUN_ARCHIVO", std::nullopt);
  zuntest::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
  EXPECT_EQ(ArchiveDB::defaultURL(), dir / "Zunvera" / "Archivo" / "archivo.sqlite");
}

TEST_F(ArchiveDBTest, SavingAVolumeInsertsThenUpdatesTheSameRow) {
  ArchiveVolume v;
  v.name = "Fotos 2019";
  v.source = "disco";
  v.uuid = "1234-ABCD";
  // The first save gives no id and gets back the one the row received; that id has to be put into
  // `v` before saving again, since it is what turns the second save into an update.
  const int64_t id = db.save(v);
  EXPECT_GE(id, 1);
  v.id = id;
  v.note = "estante de arriba";
  v.catalogedAt = 1.5e9;
  v.damaged = true;
  // Far beyond 32 bits, so a capacity narrowed on its way in or out would not compare equal below.
  v.capacity = 4'000'000'000'000;
  EXPECT_EQ(db.save(v), id);
  ASSERT_EQ(db.volumes().size(), 1u);
  EXPECT_EQ(db.volumes()[0], v);

  // An id chosen by the caller with no row behind it is inserted under that very id, not ignored
  // as an update of nothing.
  ArchiveVolume seven;
  seven.id = 7;
  seven.name = "Siete";
  seven.source = "carpeta";
  EXPECT_EQ(db.save(seven), 7);
  EXPECT_EQ(db.volumes().size(), 2u);

  db.setMirrorGroup(7, "espejo");
  db.setMirrorGroup(99, "nadie");  // no such volume: nothing happens
  // Index 1 is \"Siete\" because volumes come sorted by name, after \"Fotos 2019\"; it is not the
  // order of saving.
  EXPECT_EQ(db.volumes()[1].mirrorGroup, "espejo");
  EXPECT_EQ(db.volumes().size(), 2u);
}

TEST_F(ArchiveDBTest, VolumesAreListedByNameWithoutCase) {
  // Comparing bytes would put \"Beta\" first, since capitals come before small letters, and the
  // order of saving is different again, so only a sort that ignores case gives the expected list.
  for (const char* name : {"gamma", "Beta", "alfa"}) {
    ArchiveVolume v;
    v.name = name;
    v.source = "disco";
    db.save(v);
  }
  std::vector<std::string> names;
  for (const ArchiveVolume& v : db.volumes()) names.push_back(v.name);
  EXPECT_EQ(names, (std::vector<std::string>{"alfa", "Beta", "gamma"}));
}

TEST_F(ArchiveDBTest, NewGenerationsNumberAfterTheLargestId) {
  // An archive without items starts at 1, which leaves 0 free to mean the root as a parent.
  EXPECT_EQ(db.nextItemId(), 1);
  std::vector<ArchiveItem> items;
  for (int64_t id = 1; id <= 40; ++id) {
    items.push_back(archiveDbItem(id, 1, 0, "f" + std::to_string(id) + ".jpg", false));
  }
  archiveDbAdd(db, items);
  EXPECT_EQ(db.nextItemId(), 41);
}

// Numbering over from 1 would replace the items of the disks catalogued before.
TEST_F(ArchiveDBTest, NewGenerationsNeverNumberOverFromOne) {
  // The largest 64-bit id is taken, so there is no number after it. nextItemId() has to throw
  // instead of wrapping round or starting again.
  archiveDbAdd(db, {archiveDbItem(std::numeric_limits<int64_t>::max(), 1, 0, "f.jpg", false)});
  EXPECT_THROW(db.nextItemId(), ArchiveError);
}

TEST_F(ArchiveDBTest, AnItemReadsBackAsWritten) {
  // Neither volume 2 nor folder 3 exists in the database: an item is stored and read back without
  // its volume or parent having a row.
  ArchiveItem i = archiveDbItem(5, 2, 3, "2019/Boda/IMG_1.CR3", false);
  i.size = 25'000'000;
  i.mtime = 1.6e9;
  i.capture = 1.59e9;
  i.camera = "Canon EOS R5";
  i.lens = "RF24-70mm F2.8 L IS USM";
  i.width = 8192;
  i.height = 5464;
  db.batch([&](ArchiveDB::Batch& b) { b.add({i, std::vector<uint8_t>{0xFF, 0xD8, 1}}, "Disco"); });
  ArchiveItem expected = i;
  // The item handed to add() did not set this; reading it back reports the thumbnail because bytes
  // were written beside it.
  expected.hasThumb = true;  // it came with its thumbnail
  EXPECT_EQ(db.item(5), expected);
  EXPECT_EQ(db.item(2, "2019/Boda/IMG_1.CR3"), expected);
  // A path is looked up within one volume: the same path under volume 3 finds nothing.
  EXPECT_EQ(db.item(3, "2019/Boda/IMG_1.CR3"), std::nullopt);
  EXPECT_EQ(db.item(6), std::nullopt);
  EXPECT_EQ(db.thumb(5), (std::vector<uint8_t>{0xFF, 0xD8, 1}));

  // The map is keyed by relative path, and holds the id, size, date and whether there is a
  // thumbnail, so a file can be compared without reading its whole item.
  const auto known = db.known(2);
  ASSERT_EQ(known.size(), 1u);
  const ArchiveDB::Known& k = known.at("2019/Boda/IMG_1.CR3");
  EXPECT_EQ(k.id, 5);
  EXPECT_EQ(k.size, 25'000'000);
  EXPECT_EQ(k.mtime, 1.6e9);
  EXPECT_TRUE(k.thumb);
}

TEST_F(ArchiveDBTest, PixelSizesOutsideThirtyTwoBitsReadAsUnknown) {
  archiveDbAdd(db,
               {archiveDbItem(1, 1, 0, "a.jpg", false), archiveDbItem(2, 1, 0, "b.jpg", false)});
  // A file written by another program may hold anything there.
  archiveDbRawExec(file,
                   "UPDATE items SET width=1099511627776, height=-5 WHERE id=1;"
                   "UPDATE items SET width=2147483647, height=4000 WHERE id=2;");
  // 1099511627776 is 2^40, too large for 32 bits, and -5 is negative: both read as 0. 2147483647
  // is 2^31-1, the largest value that fits, and is kept as it is.
  EXPECT_EQ(db.item(1)->width, 0);
  EXPECT_EQ(db.item(1)->height, 0);
  EXPECT_EQ(db.item(2)->width, 2147483647);
  EXPECT_EQ(db.item(2)->height, 4000);
}

TEST_F(ArchiveDBTest, ChildrenListFoldersByNameThenFilesByDate) {
  // This file is dated by its capture and the next by its modification time, and the two are
  // compared with one another: 1.58e9 comes before 1.61e9. `c.txt` has no date set and comes last.
  ArchiveItem b = archiveDbItem(1, 1, 10, "F/b.jpg", false);
  b.capture = 1.61e9;  // 2021
  ArchiveItem a = archiveDbItem(2, 1, 10, "F/a.jpg", false);
  a.mtime = 1.58e9;  // 2020
  ArchiveItem c = archiveDbItem(3, 1, 10, "F/c.txt", false);
  // The capital is there for the sorting of folders: by bytes \"Zeta\" would come before \"alfa\",
  // while the list expects the opposite.
  ArchiveItem zeta = archiveDbItem(4, 1, 10, "F/Zeta", true);
  ArchiveItem alfa = archiveDbItem(5, 1, 10, "F/alfa", true);
  ArchiveItem folder = archiveDbItem(10, 1, 0, "F", true);
  ArchiveItem other = archiveDbItem(11, 2, 10, "F/otro.jpg", false);  // another volume
  // `other` names the same parent, 10, but in volume 2, so children() has to match the volume as
  // well as the parent.
  archiveDbAdd(db, {b, a, c, zeta, alfa, folder, other});
  EXPECT_EQ(archiveDbNames(db.children(1, 10)),
            (std::vector<std::string>{"alfa", "Zeta", "a.jpg", "b.jpg", "c.txt"}));
  EXPECT_EQ(archiveDbNames(db.children(1, 0)), std::vector<std::string>{"F"});
  EXPECT_TRUE(db.children(1, 99).empty());
}

TEST_F(ArchiveDBTest, AncestorsRunFromTheTopFolderDownAndStopOnALoop) {
  archiveDbAdd(db, {archiveDbItem(1, 1, 0, "A", true), archiveDbItem(2, 1, 1, "A/B", true),
                    archiveDbItem(3, 1, 2, "A/B/x.jpg", false),
                    // A catalogue from elsewhere chaining two folders to one another, and one
                    // folder to itself.
                    archiveDbItem(4, 1, 5, "L/M", true), archiveDbItem(5, 1, 4, "L", true),
                    archiveDbItem(6, 1, 4, "L/M/y.jpg", false), archiveDbItem(7, 1, 7, "S", true),
                    // A parent that is not there ends the chain.
                    archiveDbItem(8, 1, 99, "lost/z.jpg", false)});
  struct Case {
    int64_t id;
    std::vector<std::string> paths;
  };
  // The list runs from the top down and ends with the item asked for. For 6 the walk climbs to 4,
  // then 5, whose parent is 4 again; it stops there, giving L, L/M and the file, each once. Ids of
  // no item, zero and negatives included, give an empty list.
  const Case cases[] = {
      {3, {"A", "A/B", "A/B/x.jpg"}},
      {1, {"A"}},
      {0, {}},
      {-3, {}},
      {42, {}},
      {6, {"L", "L/M", "L/M/y.jpg"}},
      {7, {"S"}},
      {8, {"lost/z.jpg"}},
  };
  for (const Case& c : cases) EXPECT_EQ(archiveDbPaths(db.ancestors(c.id)), c.paths) << c.id;
}

TEST_F(ArchiveDBTest, AVeryDeepChainEndsWithinItsBound) {
  // Each folder names the next one as its parent, the last one pointing back to the first
  // through ten thousand steps: the walk must end without going round or taking forever.
  std::vector<ArchiveItem> items;
  // More folders than the 4096 the result may hold, so it is the bound that has to stop the walk,
  // well before the chain comes round to its start.
  const int64_t n = 10'000;
  for (int64_t id = 1; id <= n; ++id) {
    items.push_back(archiveDbItem(id, 1, id == n ? 1 : id + 1, "d" + std::to_string(id), true));
  }
  archiveDbAdd(db, items);
  const auto chain = db.ancestors(1);
  EXPECT_FALSE(chain.empty());
  EXPECT_LE(chain.size(), 4096u);
  // The walk starts at 1 and climbs, and the result is turned top first, so cutting the chain
  // short drops the far ancestors and keeps the item asked for at the end.
  EXPECT_EQ(chain.back().id, 1);
}

TEST_F(ArchiveDBTest, FolderCountsPairRawFilesWithTheirCameraJpegs) {
  struct Case {
    const char* what;
    std::vector<const char*> files;
    int64_t raw, photo;
  };
  // A JPEG is not counted as a photo when a raw file in its folder has the same stem, whatever the
  // case: IMG_1.CR3, IMG_1.JPG and IMG_2.JPG make one raw and one photo. Stems must be equal in
  // full, so IMG_10 does not pair with IMG_1. A PNG counts when alone but not beside a raw, even
  // one with another stem.
  const Case cases[] = {
      {"raw with its jpeg, a lone jpeg", {"IMG_1.CR3", "IMG_1.JPG", "IMG_2.JPG"}, 1, 1},
      {"png beside raw", {"A.cr3", "shot.png"}, 1, 0},
      {"png alone", {"shot.png"}, 0, 1},
      {"stems without case", {"a.CR3", "A.jpg"}, 1, 0},
      {"a video and other files do not count", {"clip.mov", "notas.txt", "x.jpg"}, 0, 1},
      {"a jpeg whose stem only starts like the raw's", {"IMG_1.CR3", "IMG_10.jpg"}, 1, 1},
      {"no photos", {"notas.txt"}, 0, 0},
  };
  std::vector<ArchiveItem> items;
  // One counter numbers folders and files alike, so a folder's id depends on how many files came
  // before it; folderIds keeps them for the checks.
  int64_t id = 1;
  std::vector<int64_t> folderIds;
  for (const Case& c : cases) {
    const int64_t folder = id++;
    folderIds.push_back(folder);
    const std::string rel = "f" + std::to_string(folder);
    items.push_back(archiveDbItem(folder, 1, 0, rel, true));
    for (const char* f : c.files)
      items.push_back(archiveDbItem(id++, 1, folder, rel + "/" + f, false));
  }
  // Root files count under no folder; another volume's files are not this one's.
  items.push_back(archiveDbItem(id++, 1, 0, "root.CR3", false));
  // It points at the first folder's id from volume 2. If the volume were not checked, the first
  // case would count two raws instead of one.
  items.push_back(archiveDbItem(id++, 2, folderIds[0], "f1/other.CR3", false));
  archiveDbAdd(db, items);

  const auto counts = db.folderCounts(1);
  // Every folder has its row, the one without photos too, with zeros. Nothing else may have one,
  // neither the root nor the other volume.
  ASSERT_EQ(counts.size(), std::size(cases));
  for (size_t k = 0; k < std::size(cases); ++k) {
    // Rows are looked up by id because no order is promised; the assertion after it keeps the end
    // of the list from being dereferenced.
    const auto row = std::find_if(counts.begin(), counts.end(),
                                  [&](const auto& r) { return r.id == folderIds[k]; });
    ASSERT_NE(row, counts.end()) << cases[k].what;
    EXPECT_EQ(row->raw, cases[k].raw) << cases[k].what;
    EXPECT_EQ(row->photo, cases[k].photo) << cases[k].what;
    EXPECT_EQ(row->parent, 0);
    EXPECT_EQ(row->relPath, "f" + std::to_string(folderIds[k]));
    EXPECT_EQ(row->name, row->relPath);
  }
}

TEST_F(ArchiveDBTest, DroppingAGenerationTakesItsThumbnailsAndSparesTheRest) {
  std::vector<ArchiveDB::NewItem> rows = {
      {archiveDbItem(1, 1, 0, "a.jpg", false), std::vector<uint8_t>{1}},
      {archiveDbItem(2, 2, 0, "b.jpg", false), std::vector<uint8_t>{2}},
      {archiveDbItem(3, 1, 0, "c.jpg", false), std::vector<uint8_t>{3}},
  };
  db.batch([&](ArchiveDB::Batch& b) {
    for (const auto& r : rows) b.add(r, "Disco");
  });
  // The second number is a boundary left out of the drop: in volume 1, ids below 3 go and 3 itself
  // stays. Item 2 is below it too and is spared only by its volume.
  db.dropItems(1, 3);
  EXPECT_EQ(db.item(1), std::nullopt);
  EXPECT_EQ(db.thumb(1), std::nullopt);
  EXPECT_TRUE(db.item(2));  // another volume
  EXPECT_EQ(db.thumb(2), std::vector<uint8_t>{2});
  EXPECT_TRUE(db.item(3));  // the new generation
  EXPECT_EQ(db.thumb(3), std::vector<uint8_t>{3});
}

TEST_F(ArchiveDBTest, DroppingAFolderTakesItsSubtreeByWholeComponents) {
  // The position in this list, from 1, is the item's id. Beside each folder to be dropped stand
  // paths that nearly match it: a longer name, the same name deeper down, or one that differs in
  // case.
  const char* paths[] = {"A",
                         "A/x",
                         "A/x/y",
                         "AB",
                         "AB/x",
                         "B/A/x",
                         "Fotografía",
                         "Fotografía/a.jpg",
                         "Fotografías/b.jpg",
                         "Fotograf/c.jpg",
                         "a/x",
                         "50%_b/x",
                         "50%xb/x",
                         "50xyb/x"};
  std::vector<ArchiveDB::NewItem> rows;
  int64_t id = 1;
  for (const char* p : paths) {
    // Every path gets a thumbnail, so the loop below can check that item and thumbnail go or stay
    // together.
    rows.push_back({archiveDbItem(id++, 1, 0, p, false), std::vector<uint8_t>{9}});
  }
  // The new generation of A/x is above the boundary and stays.
  rows.push_back({archiveDbItem(100, 1, 0, "A/x", false), std::nullopt});
  db.batch([&](ArchiveDB::Batch& b) {
    for (const auto& r : rows) b.add(r, "Disco");
  });

  struct Case {
    const char* under;
    std::vector<std::string> gone;
  };
  // Taken as a LIKE pattern, \"50%_b\" would also match \"50%xb\" and \"50xyb\", and \"A\" would
  // take \"a/x\", since LIKE ignores ASCII case. The í is two bytes in UTF-8, so a prefix measured
  // in bytes against one measured in characters would be off by one.
  const Case cases[] = {
      {"A", {"A", "A/x", "A/x/y"}},
      {"Fotografía", {"Fotografía", "Fotografía/a.jpg"}},
      // A name is a name, not a pattern.
      {"50%_b", {"50%_b/x"}},
  };
  // The cases run one after another on the same database, so what earlier ones dropped must still
  // count as gone.
  std::set<std::string> goneSoFar;
  for (const Case& c : cases) {
    db.dropItems(1, 100, c.under);
    goneSoFar.insert(c.gone.begin(), c.gone.end());
    for (int64_t k = 1; k <= int64_t(std::size(paths)); ++k) {
      const std::string p = paths[k - 1];
      const bool gone = goneSoFar.count(p) > 0;
      EXPECT_EQ(db.item(k).has_value(), !gone) << c.under << ": " << p;
      EXPECT_EQ(db.thumb(k).has_value(), !gone) << c.under << ": " << p;
    }
    EXPECT_TRUE(db.item(100)) << c.under;
  }
}

TEST_F(ArchiveDBTest, RefreshingAncestorsCountsSizesAndCoversFromTheDeepestUp) {
  ArchiveVolume v;
  v.name = "Disco";
  v.source = "disco";
  const int64_t vol = db.save(v);
  // The thumbnail is only a flag here, as archiveDbAdd writes no bytes; the covers expected below
  // therefore come from the item's flag, not from a stored picture.
  auto photo = [&](int64_t id, int64_t parent, const char* rel, int64_t size, bool thumb) {
    ArchiveItem i = archiveDbItem(id, vol, parent, rel, false);
    i.size = size;
    i.hasThumb = thumb;
    return i;
  };
  ArchiveItem a = archiveDbItem(1, vol, 0, "A", true);
  a.coverId = 77;  // a file of an earlier generation, dropped since
  ArchiveItem b = archiveDbItem(2, vol, 1, "A/B", true);
  b.coverId = 6;  // still there: kept, though another file comes first by path
  archiveDbAdd(db, {a, b, photo(3, 2, "A/B/x.jpg", 100, true), photo(4, 1, "A/a.jpg", 10, false),
                    photo(5, 2, "A/B/c.jpg", 1, false), photo(6, 2, "A/B/y.jpg", 1000, true),
                    photo(7, 0, "AB.jpg", 5, true), archiveDbItem(8, vol, 0, "AB", true),
                    photo(9, 8, "AB/z.jpg", 7, true)});

  // A file at the root refreshes only the volume's totals.
  db.refreshAncestors(vol, "AB.jpg");
  // Folder A still has no count, because no folder lies on the way to a file at the root. The
  // volume's totals nevertheless cover everything: six files, three folders and 1123 bytes.
  EXPECT_EQ(db.item(1)->children, 0);
  ArchiveVolume after = db.volumes()[0];
  EXPECT_EQ(after.files, 6);
  EXPECT_EQ(after.folders, 3);
  EXPECT_EQ(after.bytes, 100 + 10 + 1 + 1000 + 5 + 7);
  ASSERT_TRUE(after.catalogedAt);

  db.refreshAncestors(vol, "A/B/x.jpg");
  // A/B holds x, c and y: 100 + 1 + 1000 = 1101 bytes. A has two direct children, A/B and a.jpg,
  // but its size covers the whole subtree: 1101 + 10 = 1111.
  const ArchiveItem na = *db.item(1), nb = *db.item(2);
  EXPECT_EQ(nb.children, 3);
  EXPECT_EQ(nb.size, 1101);
  EXPECT_EQ(nb.coverId, 6);
  EXPECT_EQ(na.children, 2);
  EXPECT_EQ(na.size, 1111);            // not AB's files, whose path only starts alike
  EXPECT_EQ(na.coverId, 3);            // the first thumbnailed file below A by path
  EXPECT_EQ(db.item(8)->children, 0);  // not on the way
}

TEST_F(ArchiveDBTest, AFolderWithoutThumbnailedFilesHasNoCover) {
  ArchiveItem f = archiveDbItem(1, 1, 0, "F", true);
  // No item has this id and nothing below the folder has a thumbnail, so the cover is cleared to 0
  // instead of being left pointing nowhere.
  f.coverId = 50;
  archiveDbAdd(db, {f, archiveDbItem(2, 1, 1, "F/notas.txt", false)});
  db.refreshAncestors(1, "F/notas.txt");
  EXPECT_EQ(db.item(1)->coverId, 0);
  EXPECT_EQ(db.item(1)->size, 0);  // a file of unknown size adds nothing
}

TEST_F(ArchiveDBTest, AFailedBatchLeavesNothingAndTheNextOneWorks) {
  // The item is added before the throw, so the batch has something to undo; the exception then
  // reaches the caller with its own type.
  EXPECT_THROW(db.batch([&](ArchiveDB::Batch& b) {
    b.add({archiveDbItem(1, 1, 0, "a.jpg", false), std::vector<uint8_t>{1}}, "Disco");
    throw std::runtime_error("stop");
  }),
               std::runtime_error);
  // A thumbnail moved onto an id that has one already fails inside the batch.
  db.insertThumbs({{10, {1}}, {11, {2}}});
  // Here it is the database that refuses, not the caller. The item added just before the failing
  // move has to vanish with it, and thumbnail 10 must stay where it was.
  EXPECT_THROW(db.batch([&](ArchiveDB::Batch& b) {
    b.add({archiveDbItem(2, 1, 0, "b.jpg", false), std::nullopt}, "Disco");
    b.moveThumb(10, 11);
  }),
               CatalogError);
  EXPECT_EQ(db.item(1), std::nullopt);
  EXPECT_EQ(db.thumb(1), std::nullopt);
  EXPECT_EQ(db.item(2), std::nullopt);
  EXPECT_EQ(db.thumb(10), std::vector<uint8_t>{1});

  // The failed batches must not leave a transaction open, or this one could not start. Item 3 has
  // no thumbnail yet, so the move from 10 goes through.
  db.batch([&](ArchiveDB::Batch& b) {
    b.add({archiveDbItem(3, 1, 0, "c.jpg", false), std::nullopt}, "Disco");
    b.moveThumb(10, 3);
    b.moveThumb(99, 4);  // no thumbnail there: nothing
  });
  EXPECT_EQ(db.thumb(3), std::vector<uint8_t>{1});
  EXPECT_EQ(db.thumb(10), std::nullopt);
  // What is left is the thumbnail moved to 3 and the untouched one at 11.
  EXPECT_EQ(db.totals().thumbs, 2);
}

TEST_F(ArchiveDBTest, AnEmptyThumbnailIsNone) {
  // An empty picture reads back as no thumbnail, the same answer as for id 3, which was never
  // given one; callers need not tell an empty vector from a missing one.
  db.insertThumbs({{1, {}}, {2, {7, 8}}});
  EXPECT_EQ(db.thumb(1), std::nullopt);
  EXPECT_EQ(db.thumb(2), (std::vector<uint8_t>{7, 8}));
  EXPECT_EQ(db.thumb(3), std::nullopt);
}

TEST_F(ArchiveDBTest, DeletingAVolumeTakesItsItemsAndThumbnailsOnly) {
  ArchiveVolume one, two;
  one.name = "Uno";
  two.name = "Dos";
  one.source = two.source = "disco";
  const int64_t v1 = db.save(one), v2 = db.save(two);
  db.batch([&](ArchiveDB::Batch& b) {
    b.add({archiveDbItem(1, v1, 0, "a.jpg", false), std::vector<uint8_t>{1}}, "Uno");
    b.add({archiveDbItem(2, v2, 0, "b.jpg", false), std::vector<uint8_t>{2}}, "Dos");
  });
  db.deleteVolume(v1);
  EXPECT_EQ(db.item(1), std::nullopt);
  EXPECT_EQ(db.thumb(1), std::nullopt);
  EXPECT_TRUE(db.item(2));
  EXPECT_EQ(db.thumb(2), std::vector<uint8_t>{2});
  // The totals span the whole archive, so after the deletion they must describe the second volume
  // alone.
  const auto t = db.totals();
  EXPECT_EQ(t.volumes, 1);
  EXPECT_EQ(t.files, 1);
  EXPECT_EQ(t.folders, 0);
  EXPECT_EQ(t.thumbs, 1);
}

TEST_F(ArchiveDBTest, TheWriterNestsInItsThreadAndRefusesEveryOtherWriter) {
  // Tries for the lock from another thread, since in this one it would simply nest.
  // std::launch::async matters: a deferred task would run inside get(), in the calling thread.
  // When the lock is granted it is a temporary, released at once, so asking leaves nothing held.
  auto refusedElsewhere = [&] {
    return std::async(std::launch::async,
                      [&] {
                        try {
                          db.writer();
                          return false;
                        } catch (const ArchiveBusy&) {
                          return true;
                        }
                      })
        .get();
  };
  {
    auto outer = db.writer();
    auto inner = db.writer();
    EXPECT_TRUE(refusedElsewhere());
    // Giving up the nested hold must not free the archive: only the end of the outermost one does.
    inner.reset();
    EXPECT_TRUE(refusedElsewhere());  // the outer one still holds it
    // A second opening of the same file, even in this thread, is another writer.
    ArchiveDB second(file);
    // Nesting belongs to one ArchiveDB object: being in the holder's thread does not help another
    // object on the same file.
    EXPECT_THROW(second.writer(), ArchiveBusy);
    // Deleting a volume writes: refused while a task elsewhere holds the archive.
    std::thread([&] { EXPECT_THROW(second.deleteVolume(1), ArchiveBusy); }).join();
    // The holder itself may.
    EXPECT_NO_THROW(db.deleteVolume(1));
  }
  // The outer hold ended with the block, so another thread can write again.
  EXPECT_FALSE(refusedElsewhere());
  ArchiveDB second(file);
  // The roles are swapped: the lock passes to the second object, and now the first is the one
  // refused, though it is the same thread.
  auto held = second.writer();
  EXPECT_THROW(db.writer(), ArchiveBusy);
}

}  // namespace
