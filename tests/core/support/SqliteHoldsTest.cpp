// The files this process's SQLite connections hold, and reading one without dropping their
// locks.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "support/Fixtures.h"
#include "support/LockProbe.h"
#include "support/Sqlite.h"
#include "support/SqliteHolds.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

// fd comes after tmp, so the folder exists when it is opened. The destructor closes it before tmp
// is destroyed. SqliteHolds looks names up in this open folder instead of taking full paths.
struct HoldsFolder {
  zuntest::TempDir tmp;
  int fd = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ~HoldsFolder() { ::close(fd); }
};

// WAL mode and a first write bring the "-wal" and "-shm" files into being, and they stay while the
// returned connection is open.
std::unique_ptr<SqliteDatabase> holdsOpen(const fs::path& file) {
  auto db = std::make_unique<SqliteDatabase>(
      file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "no abre");
  db->exec("PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES(1);");
  return db;
}

TEST(SqliteHolds, AnOpenDatabaseAndItsCompanionsAreHeldWhileItIsOpen) {
  HoldsFolder f;
  // It has a companion's ending but no open database beside it, so the ending alone must not count
  // as held.
  zuntest::writeText(f.tmp / "otro.sqlite-wal", "no es de nadie");
  auto db = holdsOpen(f.tmp / "db.sqlite");
  // A database in WAL mode keeps no rollback journal, so the test writes one by hand. Its name
  // ties it to the open database.
  zuntest::writeText(f.tmp / "db.sqlite-journal", "viejo");
  fs::create_symlink("db.sqlite", f.tmp / "enlace");
  const struct {
    const char* name;
    bool held;
  } cases[] = {
      {"db.sqlite", true},        {"db.sqlite-wal", true},  {"db.sqlite-shm", true},
      {"db.sqlite-journal", true}, {"otro.sqlite-wal", false}, {"enlace", false},
      {"falta", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SqliteHolds::held(f.fd, c.name), c.held) << c.name;
  db.reset();
  for (const auto& c : cases) EXPECT_FALSE(SqliteHolds::held(f.fd, c.name)) << c.name;
}

// Read through SQLite, the file gives its bytes and its connection keeps its locks; the
// shared-memory index and a link are refused.
TEST(SqliteHolds, AHeldFileReadsWholeAndLeavesItsLocks) {
  for (const char* name : {"db.sqlite", "db.sqlite-wal"}) {
    SCOPED_TRACE(name);
    HoldsFolder f;
    auto db = holdsOpen(f.tmp / "db.sqlite");
    std::string read;
    {
      // The inner block ends File before the lock checks, so they cover its closing as well as its
      // reading.
      SqliteHolds::File file(f.fd, name);
      char chunk[1000];
      // Each read starts at the number of bytes gathered so far: 0, 1000, 2000 and on. An error
      // also ends the loop, and the size check below then catches the short result.
      for (ssize_t n; (n = file.read(chunk, sizeof chunk, int64_t(read.size()))) > 0;) {
        read.append(chunk, size_t(n));
      }
      EXPECT_EQ(int64_t(read.size()), int64_t(file.status().st_size));
    }
    fs::create_symlink("db.sqlite", f.tmp / "enlace");
    for (const auto& [refused, err] : {std::pair{"db.sqlite-shm", EINVAL},
                                       std::pair{"enlace", ELOOP}, std::pair{"falta", ENOENT}}) {
      try {
        // The link fails with ELOOP although its target can be opened by its own name, so links
        // are not followed.
        SqliteHolds::File file(f.fd, refused);
        ADD_FAILURE() << "opened " << refused;
      } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), err) << refused;
      }
    }
    // POSIX record locks belong to the whole process, and closing any descriptor of the file drops
    // them. A plain open and close during the read would have let other processes in.
    EXPECT_TRUE(zuntest::lockedForOthers(f.tmp / "db.sqlite"));
    EXPECT_TRUE(zuntest::lockedForOthers(f.tmp / "db.sqlite-shm"));
    // The test's own reading comes last: its closing drops them.
    EXPECT_EQ(read, zuntest::readText(f.tmp / name));
  }
}

}  // namespace
