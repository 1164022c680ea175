// A catalog the program has open keeps its SQLite locks through everything the archive does
// with the folder it lies in, or with a copy of it on a disk: a walk, a copy, a verification, a
// free. On Linux closing any descriptor of a file drops every lock the process holds on it.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/ArchiveDB.h"
#include "archive/ArchiveJobRunner.h"
#include "support/Fixtures.h"
#include "support/LockProbe.h"
#include "support/Sqlite.h"
#include "support/SqliteSnapshot.h"
#include "support/TestDisks.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

// A catalog as a window holds it: its connection in the write-ahead log, a mark written, so
// the log and its index lie beside it.
std::unique_ptr<SqliteDatabase> openedCatalog(const fs::path& file) {
  fs::create_directories(file.parent_path());
  auto db = std::make_unique<SqliteDatabase>(
      file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "no abre");
  db->exec(
      "PRAGMA journal_mode=WAL; CREATE TABLE images(path TEXT, rating INTEGER);"
      "INSERT INTO images VALUES('IMG_1.CR3', 5);");
  return db;
}

// Closed leaving the file and its log as they are, to be compared with their copies.
void closeAsItIs(std::unique_ptr<SqliteDatabase>& db) {
  sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  db.reset();
}

class ArchiveLocksTest : public ::testing::Test {
 public:
  zuntest::TempDir tmp;
  const fs::path discos = tmp / "discos";
  const fs::path source = tmp / "compu" / "2024" / "05" / "Boda";
  const fs::path catalog = source / ".zunvera" / "catalog.sqlite";
  zuntest::ScopedEnv disks{"ZUN_DISCOS", discos.string()};
  zuntest::ScopedEnv data{"XDG_DATA_HOME", (tmp / "datos").string()};
  std::unique_ptr<ArchiveDB> db;

  void SetUp() override {
    fs::create_directories(discos);
    zuntest::writeText(source / "IMG_1.CR3", std::string(5000, 'a'));
    zuntest::writeText(source / "RAW" / "IMG_2.CR3", std::string(7000, 'b'));
    db = std::make_unique<ArchiveDB>(tmp / "archivo.sqlite");
  }

  std::string disk(const std::string& name, const std::string& uuid) {
    zuntest::writeText(discos / name / ".disco", R"({"uuid": ")" + uuid + R"(", "label": ")" +
                                                     name + R"(", "free": 50000000000})");
    return (discos / name).string();
  }
};

// Each step on the folder of an open catalog, and where the catalog is once it ran.
TEST_F(ArchiveLocksTest, WalkingCopyingVerifyingAndFreingAFolderKeepItsOpenCatalogsLocks) {
  struct Step {
    const char* what;
    std::function<fs::path(ArchiveLocksTest&, const ArchiveJob&)> run;
  };
  const Step steps[] = {
      {"the job sheet's walk",
       [](ArchiveLocksTest& t, const ArchiveJob&) {
         const auto listing = ArchiveJobRunner::survey(t.source.string());
         EXPECT_EQ(listing.files.size(), 4u);  // the photos, the catalog and its log
         EXPECT_TRUE(listing.unreadable.empty());
         return t.catalog;
       }},
      {"a copy",
       [](ArchiveLocksTest& t, const ArchiveJob& job) {
         ArchiveJobRunner::copy(job, t.disk("A", "AAAA-1111"), *t.db, true);
         return t.catalog;
       }},
      {"a verification",
       [](ArchiveLocksTest& t, const ArchiveJob& job) {
         ArchiveJobRunner::copy(job, t.disk("A", "AAAA-1111"), *t.db, false);
         const auto found = ArchiveJobRunner::verify(job, *t.db);
         EXPECT_EQ(found.summary(), "A: 4 archivos verificados, todos coinciden.");
         return t.catalog;
       }},
      {"a free",
       [](ArchiveLocksTest& t, const ArchiveJob& job) {
         ArchiveJobRunner::copy(job, t.disk("A", "AAAA-1111"), *t.db, false);
         ArchiveJobRunner::copy(job, t.disk("B", "BBBB-2222"), *t.db, false);
         const auto trashed = ArchiveJobRunner::free(job, *t.db);
         EXPECT_TRUE(trashed);
         return trashed ? fs::path(*trashed) / ".zunvera" / "catalog.sqlite" : t.catalog;
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    fs::remove_all(discos);
    fs::create_directories(discos);
    fs::remove_all(tmp / "datos");
    db.reset();
    fs::remove(tmp / "archivo.sqlite");
    db = std::make_unique<ArchiveDB>(tmp / "archivo.sqlite");
    fs::remove_all(source / ".zunvera");
    auto window = openedCatalog(catalog);
    ASSERT_TRUE(zuntest::lockedForOthers(catalog));
    ASSERT_TRUE(zuntest::lockedForOthers(catalog.string() + "-shm"));
    const ArchiveJob job = ArchiveJobRunner::prepare(source.string(), std::nullopt, *db);

    const fs::path now = step.run(*this, job);
    EXPECT_TRUE(zuntest::lockedForOthers(now));
    EXPECT_TRUE(zuntest::lockedForOthers(now.string() + "-shm"));
    // What the disks hold of it is what it held.
    closeAsItIs(window);
    for (const char* disk : {"A", "B"}) {
      const fs::path copy = discos / disk / job.relPath / ".zunvera" / "catalog.sqlite";
      if (!fs::exists(copy)) continue;
      EXPECT_EQ(zuntest::readText(copy), zuntest::readText(now)) << disk;
      EXPECT_EQ(zuntest::readText(copy.string() + "-wal"), zuntest::readText(now.string() + "-wal"))
          << disk;
    }
    if (now != catalog) fs::rename(now.parent_path().parent_path(), source);
  }
}

// A window open on a copy on a disk reads its catalog there; verifying that copy, or a copy
// that reads it back before marking the disk again, leaves that window's locks in place and
// still compares every byte.
TEST_F(ArchiveLocksTest, ReadingBackACopysCatalogThatIsOpenKeepsItsLocks) {
  auto window = openedCatalog(catalog);
  closeAsItIs(window);
  const ArchiveJob job = ArchiveJobRunner::prepare(source.string(), std::nullopt, *db);
  const std::string a = disk("A", "AAAA-1111");
  ArchiveJobRunner::copy(job, a, *db, false);
  const fs::path copy = fs::path(a) / job.relPath / ".zunvera" / "catalog.sqlite";
  SqliteSnapshot reader(copy, "no abre");
  auto count = reader.db().prepare("SELECT COUNT(*) FROM images");
  ASSERT_TRUE(count.next());
  ASSERT_EQ(count.int64(0), 1);
  ASSERT_TRUE(zuntest::lockedForOthers(copy));

  const auto found = ArchiveJobRunner::verify(job, *db);
  EXPECT_EQ(found.summary(), "A: 4 archivos verificados, todos coinciden.");
  EXPECT_TRUE(zuntest::lockedForOthers(copy));
  ArchiveJobRunner::copy(job, a, *db, false);
  EXPECT_TRUE(zuntest::lockedForOthers(copy));
  // A byte of it changed on the disk is still caught.
  zuntest::flipByte(fs::path(a) / job.relPath / ".zunvera" / "catalog.sqlite-wal", 40);
  const auto damaged = ArchiveJobRunner::verify(job, *db);
  EXPECT_EQ(damaged.disks.at(0).differ, std::vector<std::string>{".zunvera/catalog.sqlite-wal"});
  EXPECT_TRUE(zuntest::lockedForOthers(copy));
}

}  // namespace
