#pragma once

#include <string>

#include "support/Sqlite.h"

struct sqlite3;

namespace ZunCore {

// A CatalogError that knows why SQLite failed: its extended result code and the system's errno
// behind an I/O failure, so ErrorText can say the case in Spanish. Callers catch it as the
// CatalogError it is.
class SqliteError : public CatalogError {
 public:
  // A text of the store's own ("no abre /s/.zunvera/catalog.sqlite") and SQLite's codes.
  SqliteError(std::string message, int code, int systemErrno)
      : CatalogError(std::move(message)), code_(code), systemErrno_(systemErrno) {}
  // SQLite's own English message for the connection's last failure (or `message`, SQLite's
  // text of the failure at hand), with its codes.
  static SqliteError ofConnection(sqlite3* db, const char* message = nullptr);

  // SQLite's extended result code.
  int code() const { return code_; }
  // The operating system's errno behind an I/O failure; 0 when none.
  int systemErrno() const { return systemErrno_; }
  // Whether message() is SQLite's words rather than the store's.
  bool sqliteWords() const { return sqliteWords_; }

 private:
  int code_ = 0;
  int systemErrno_ = 0;
  bool sqliteWords_ = false;
};

}  // namespace ZunCore
