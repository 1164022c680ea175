#pragma once

#include <filesystem>

#include "support/Sqlite.h"

struct sqlite3;

namespace zuntest {

// How long the application's own connections wait for another connection's write before they
// give up with "database is locked" (the session catalog's, the archive's).
inline constexpr int kStoreBusyWaitMs = 5000;

// A test's own connection to a store the application may be writing at that very moment (a
// session's catalog while the model's background writer saves an import, the archive while a
// job runs): it waits for the other writer as the application's connections do, instead of
// failing the test whenever the machine is slow enough for the two to meet.
class StoreConnection : public ZunCore::SqliteDatabase {
 public:
  // `flags` as for sqlite3_open_v2; throws CatalogError when the file does not open.
  StoreConnection(const std::filesystem::path& file, int flags);
};

// The same for a helper that speaks SQLite's C interface: sqlite3_open_v2 with the wait in
// place. Its result code; `db` must be closed with sqlite3_close either way.
int openStore(const std::filesystem::path& file, sqlite3** db, int flags);

}  // namespace zuntest
