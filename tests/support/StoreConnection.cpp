/*
 * Gives both ways of opening a SQLite store the same busy timeout.
 */
#include "StoreConnection.h"

#include <sqlite3.h>

namespace zuntest {

StoreConnection::StoreConnection(const std::filesystem::path& file, int flags)
    : ZunCore::SqliteDatabase(file.string(), flags, "no abre " + file.string()) {
  sqlite3_busy_timeout(handle(), kStoreBusyWaitMs);
}

int openStore(const std::filesystem::path& file, sqlite3** db, int flags) {
  const int rc = sqlite3_open_v2(file.c_str(), db, flags, nullptr);
  // Only an opened handle gets the timeout; a failure's code is returned unchanged.
  if (rc == SQLITE_OK) sqlite3_busy_timeout(*db, kStoreBusyWaitMs);
  return rc;
}

}  // namespace zuntest
