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
// a log that has none, and gives an empty log the file's mode; an immutable one ignores the
// log. Here the log is read through a private index kept in this connection's memory.
//
// A writer elsewhere does not know of this reader and may go on: `unchanged` tells whether
// the log still is as it was when the snapshot opened; only then were the pages read since
// one state of the database.
class SqliteSnapshot {
 public:
  // Throws CatalogError(failureMessage) when the file does not open.
  SqliteSnapshot(const std::filesystem::path& file, const std::string& failureMessage);

  SqliteDatabase& db() { return db_; }
  bool unchanged() const;

 private:
  // What tells a log that was appended to, started afresh, emptied, made or removed.
  struct LogState {
    bool exists = false;
    int64_t size = 0;
    std::array<char, 32> header{};
    bool operator==(const LogState&) const = default;
  };
  static LogState logState(const std::filesystem::path& log);

  std::filesystem::path log_;
  LogState before_;
  SqliteDatabase db_;
};

}  // namespace ZunCore
