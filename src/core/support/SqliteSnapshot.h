#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/Sqlite.h"

namespace ZunCore {

// A database file read as it stands, its write-ahead log included, with nothing written: no
// file is made beside it, none is opened for writing, no lock a writer would wait for is
// taken, and no byte, mode or time of the file, its log or anything beside them changes.
//
// SQLite's own ways fall short: a read-only connection makes the shared-memory index beside
// a log that has none, gives an empty log the file's mode, and refuses a file whose rollback
// journal is hot (a writer stopped mid-transaction); an immutable one ignores the log. Here
// the log is read through a private index kept in this connection's memory, an empty log
// reads as none, and a hot journal's pages are read in place of those the stopped writer
// changed: the file reads as it was last committed, as the writer's rollback would leave it.
//
// A writer elsewhere does not know of this reader and may go on: `unchanged` tells whether
// the log and the journal still are as they were when the snapshot opened; only then were the
// pages read since one state of the database.
class SqliteSnapshot {
 public:
  // Throws CatalogError(failureMessage) when the file does not open, and what
  // requireRegularFiles throws.
  SqliteSnapshot(const std::filesystem::path& file, const std::string& failureMessage);

  SqliteDatabase& db() { return db_; }
  bool unchanged() const;

  // Throws std::filesystem::filesystem_error naming the first of the database `file`, its
  // log, its rollback journal and its shared-memory index that is there and is not a regular
  // file (EINVAL: a FIFO, whose opening would wait for a writer for ever, a device, a socket,
  // a link in a companion's place; EISDIR: a folder). Nothing is opened to tell.
  static void requireRegularFiles(const std::filesystem::path& file);

 private:
  // What tells a log or a journal that was appended to, started afresh, emptied, made or
  // removed.
  struct FileState {
    bool exists = false;
    bool regular = false;
    int64_t size = 0;
    std::array<char, 32> header{};
    bool operator==(const FileState&) const = default;
  };
  static FileState fileState(const std::filesystem::path& file);

  std::filesystem::path log_, journal_;
  FileState logBefore_, journalBefore_;
  SqliteDatabase db_;
};

}  // namespace ZunCore
