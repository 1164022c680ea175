#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace ZunCore {

// The one error of the SQLite stores (session catalogs, the reference library, the archive
// database, Lightroom catalogs): SQLite's own message for the failing statement, or a short
// text of the store's. Its text form is sqlite("message").
class CatalogError : public std::exception {
 public:
  explicit CatalogError(std::string message)
      : message_(std::move(message)), text_("sqlite(\"" + message_ + "\")") {}
  const std::string& message() const { return message_; }
  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string message_;
  std::string text_;
};

class SqliteStatement;

// One connection, closed with the object. Every value reaches SQL through a bound parameter;
// no text from a file or a user is ever spliced into a statement. While it is open its file is
// one SqliteHolds knows: nothing else of the process opens it.
class SqliteDatabase {
 public:
  // Opens `path` with SQLite's open flags, through the virtual file system named `vfs` (the
  // default one when null); throws CatalogError(failureMessage) on failure.
  SqliteDatabase(const std::string& path, int flags, const std::string& failureMessage,
                 const char* vfs = nullptr);
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  // Runs a script of fixed statements; throws with SQLite's script error text ("?" if none).
  void exec(const char* script);
  // Throws with the connection's message when the text does not prepare into a statement.
  SqliteStatement prepare(std::string_view sql);
  std::string errorMessage() const;
  int64_t lastInsertRowId() const;
  sqlite3* handle() const { return db_; }

  // Once `stop` is set (from any thread), a statement SQLite is running on this connection
  // ends within a thousand or so of its steps with SQLITE_INTERRUPT, however long its query
  // would run. nullptr lifts it. The flag must stay alive while it is in place.
  void stopWhen(const std::atomic<bool>* stop);
  const std::atomic<bool>* stopFlag() const { return stop_; }

 private:
  sqlite3* db_ = nullptr;
  const std::atomic<bool>* stop_ = nullptr;
  dev_t device_ = 0;  // of the main file, as SqliteHolds keeps it
  ino_t inode_ = 0;
};

class SqliteStatement {
 public:
  SqliteStatement(SqliteStatement&& o) noexcept : db_(o.db_), stmt_(o.stmt_) { o.stmt_ = nullptr; }
  SqliteStatement& operator=(SqliteStatement&&) = delete;
  ~SqliteStatement();

  // Parameters count from 1; texts and blobs are copied by SQLite.
  SqliteStatement& bind(int index, int64_t value);
  SqliteStatement& bind32(int index, int value);
  SqliteStatement& bind(int index, double value);
  SqliteStatement& bind(int index, std::string_view text);
  SqliteStatement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  SqliteStatement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  SqliteStatement& bind(int index, const std::optional<std::string>& text);  // NULL when absent
  SqliteStatement& bind(int index, const std::optional<double>& value);      // NULL when absent
  SqliteStatement& bindBlob(int index, std::span<const uint8_t> bytes);
  SqliteStatement& bindNull(int index);

  // One step: SQLITE_ROW (100), SQLITE_DONE (101) or an error code.
  int step();
  // One step of a reading statement: true with a row, false past the last one; throws the
  // connection's message on an error, so a read cut short never passes for a shorter answer.
  bool next();
  // Steps a writing statement; throws the connection's message unless it finished.
  void run();
  // Ready to run again, its parameters unbound: a statement run thousands of times is
  // prepared once.
  void reset();

  bool isNull(int column) const;
  std::optional<std::string> text(int column) const;  // absent when NULL
  int64_t int64(int column) const;                    // 0 when NULL
  int int32(int column) const;
  double real(int column) const;
  std::optional<double> optionalReal(int column) const;  // absent when NULL
  std::vector<uint8_t> blob(int column) const;

 private:
  friend class SqliteDatabase;
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// "BEGIN" now; "ROLLBACK" on destruction unless `commit` ran.
class SqliteTransaction {
 public:
  explicit SqliteTransaction(SqliteDatabase& db) : db_(db) { db_.exec("BEGIN"); }
  ~SqliteTransaction();
  void commit() {
    db_.exec("COMMIT");
    done_ = true;
  }

 private:
  SqliteDatabase& db_;
  bool done_ = false;
};

}  // namespace ZunCore
