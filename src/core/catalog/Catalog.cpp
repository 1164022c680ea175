#include "catalog/Catalog.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "edit/EditLimits.h"
#include "support/ErrorText.h"
#include "support/Fmt.h"
#include "support/Json.h"
#include "support/Log.h"
#include "support/SqliteError.h"
#include "support/SqliteSnapshot.h"

namespace ZunCore {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS images(
  id INTEGER PRIMARY KEY,
  path TEXT UNIQUE NOT NULL,
  name TEXT NOT NULL,
  meta_json TEXT NOT NULL,
  lens TEXT NOT NULL DEFAULT '',
  model TEXT NOT NULL DEFAULT '',
  serial TEXT NOT NULL DEFAULT '',
  iso INTEGER,
  ts REAL,
  rating INTEGER NOT NULL DEFAULT 0,
  label TEXT,
  pick TEXT,
  keywords TEXT NOT NULL DEFAULT '',
  file_size INTEGER NOT NULL DEFAULT 0,
  mtime REAL NOT NULL DEFAULT 0,
  imported_at REAL NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS images_ts ON images(ts);
CREATE TABLE IF NOT EXISTS cameras(
  serial TEXT PRIMARY KEY,
  model TEXT NOT NULL DEFAULT '',
  offset_s REAL NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS analysis(path TEXT PRIMARY KEY, json TEXT NOT NULL, done_at REAL NOT NULL);
CREATE TABLE IF NOT EXISTS people(id INTEGER PRIMARY KEY, name TEXT UNIQUE NOT NULL);
CREATE TABLE IF NOT EXISTS edits(
  path TEXT PRIMARY KEY,
  json TEXT NOT NULL,
  profile TEXT NOT NULL DEFAULT '',
  updated_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS history(path TEXT PRIMARY KEY, json TEXT NOT NULL, idx INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS faces(
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL,
  bbox TEXT NOT NULL,
  alto REAL,
  score REAL,
  nitidez REAL,
  emb BLOB NOT NULL,
  person_id INTEGER,
  state TEXT NOT NULL DEFAULT 'auto',
  sim REAL NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS faces_path ON faces(path);
CREATE TABLE IF NOT EXISTS faces_done(path TEXT PRIMARY KEY, n INTEGER NOT NULL, done_at REAL NOT NULL);
CREATE TABLE IF NOT EXISTS faces_unread(path TEXT PRIMARY KEY, reason TEXT NOT NULL, done_at REAL NOT NULL);
)sql";

constexpr const char* kUpsert =
    "INSERT INTO images(path,name,meta_json,lens,model,serial,iso,ts,rating,label,pick,keywords,"
    "file_size,mtime,imported_at)\n"
    "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)\n"
    "ON CONFLICT(path) DO UPDATE SET meta_json=excluded.meta_json, lens=excluded.lens, "
    "model=excluded.model, serial=excluded.serial,\n"
    "  iso=excluded.iso, ts=excluded.ts, file_size=excluded.file_size, mtime=excluded.mtime";

// How long a statement waits for another connection's write before it gives up.
constexpr int kBusyWaitMs = 5000;

double now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += '\n';
    out += words[i];
  }
  return out;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The shortest decimal that reads back to the same double, with ".0" on whole numbers.
std::string shortest(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s = ec == std::errc() ? std::string(buf, end) : "0";
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

int clamp32(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The catalog `url` opened for writing, in its write-ahead log, with the schema applied;
// `flags` say whether a missing file is made.
std::unique_ptr<SqliteDatabase> writingConnection(const fs::path& url, int flags) {
  auto db = std::make_unique<SqliteDatabase>(url.string(), flags | SQLITE_OPEN_FULLMUTEX,
                                             "no abre " + url.string());
  // SQLite falls back to reading a file it may not write; a catalog that takes no marks
  // must not look open.
  if (sqlite3_db_readonly(db->handle(), "main") == 1) {
    throw CatalogError("no abre " + url.string());
  }
  // A folder opened again while the previous opening's import still writes has two
  // connections to one file; a mark must wait for the other writer, not be refused.
  sqlite3_busy_timeout(db->handle(), kBusyWaitMs);
  db->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
  db->exec(kSchema);
  return db;
}

// Why a file of the catalog that is no regular file is refused, as the photographer reads it:
// its part in words and the reason first, where a narrow status line still shows them, then its
// name, which is all of its path they need (the folder being opened says the rest).
std::string oddPartOfCatalog(const fs::path& url, const fs::path& file, const std::error_code& why) {
  const std::string name = file.filename().string();
  const std::string suffix = name.substr(std::min(name.size(), url.filename().string().size()));
  const char* part = suffix == "-wal"       ? "el registro del catálogo"
                     : suffix == "-journal" ? "el diario del catálogo"
                     : suffix == "-shm"     ? "el índice compartido del catálogo"
                                            : "el catálogo";
  return std::string(part) + " " + ErrorText::reason(why) + " (" + name + ")";
}

// Anything but a regular file in the catalog's place or its companions' (a FIFO, whose
// opening or reading would wait for a writer for ever) is refused before SQLite opens it,
// naming the one it is: "el registro del catálogo no es un archivo común (catalog.sqlite-wal)".
// For `writing`, so is a link in the catalog's place, as one in a companion's is: SQLite would
// write where it leads, with its log and index beside it, a place nobody judged (a verified
// copy on an archive disk).
void requireRegularFiles(const fs::path& url, bool writing) {
  struct stat st {};
  if (writing && ::lstat(url.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    throw CatalogError("el catálogo es un enlace simbólico y se escribe solo en su propia "
                       "carpeta (" + url.filename().string() + ")");
  }
  try {
    SqliteSnapshot::requireRegularFiles(url);
  } catch (const fs::filesystem_error& e) {
    throw CatalogError(oddPartOfCatalog(url, e.path1(), e.code()));
  }
}

}  // namespace

Catalog::Catalog(fs::path url, fs::path scope, Access access)
    : url_(std::move(url)), scope_(std::move(scope)) {
  if (!scope_.empty()) {
    scopeFrom_ = scope_.string();
    if (scopeFrom_.back() != '/') scopeFrom_ += '/';
    scopeTo_ = scopeFrom_;
    scopeTo_.back() = '/' + 1;
  }
  // One level only: the session folder itself must already exist.
  const fs::path folder = url_.parent_path();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    if (!fs::create_directory(folder, ec) && ec) {
      // A missing session folder (an unplugged disk) is named itself, not the folder that
      // could not be made inside it.
      const bool sessionMissing = ec == std::errc::no_such_file_or_directory;
      throw fs::filesystem_error("create_directory", sessionMissing ? folder.parent_path() : folder,
                                 ec);
    }
  }
  requireRegularFiles(url_, access == Access::write);
  queue_.sync([this, access] {
    if (access == Access::read) {
      reading_ = std::make_unique<SqliteSnapshot>(url_, "no abre " + url_.string());
      db_ = &reading_->db();
      return;
    }
    writing_ = writingConnection(url_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    db_ = writing_.get();
    writable_ = true;
  });
}

Catalog::~Catalog() {
  queue_.sync([this] {
    db_ = nullptr;
    // A file only read is left as it is.
    reading_.reset();
    if (!writing_) return;
    // A place that may no longer be written keeps the file and its log as they are: closing
    // would fold the log in and remove it.
    if (writesRefused()) {
      sqlite3_db_config(writing_->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      writing_.reset();
      return;
    }
    // The log goes into the file now, without waiting for anyone: a folder left behind (for
    // the archive to copy, or for the folder above to take in) then holds its catalog whole
    // even while another connection still has it open.
    try {
      writing_->exec("PRAGMA wal_checkpoint(PASSIVE)");
    } catch (const CatalogError&) {
      // Folded in when the last connection closes.
    }
    writing_.reset();
  });
}

void Catalog::fold() {
  queue_.sync([this] {
    // Folding the log in writes the file: not where the catalog may no longer be written.
    if (writing_ && !writesRefused()) writing_->exec("PRAGMA wal_checkpoint(PASSIVE)");
  });
}

void Catalog::openForWriting() {
  queue_.sync([this] {
    if (writing_) return;
    // Switching to the log writes the file's header: a place that may no longer be written
    // keeps it as it is. A guard that cannot tell refuses.
    if (guard_) {
      std::optional<std::string> why;
      try {
        why = guard_();
      } catch (...) {
        why = ErrorText::describe(std::current_exception());
      }
      if (why) throw CatalogError(*why);
    }
    requireRegularFiles(url_, true);
    // A file gone meanwhile is not made afresh: an empty catalog would take the place of the
    // one that was read.
    std::unique_ptr<SqliteDatabase> db = writingConnection(url_, SQLITE_OPEN_READWRITE);
    if (guard_) sqlite3_commit_hook(db->handle(), &Catalog::vetoCommit, this);
    writing_ = std::move(db);
    db_ = writing_.get();
    reading_.reset();
    writable_ = true;
  });
}

void Catalog::refreshReading() {
  if (!reading_ || reading_->unchanged()) return;
  requireRegularFiles(url_, false);
  auto fresh = std::make_unique<SqliteSnapshot>(url_, "no abre " + url_.string());
  db_ = &fresh->db();
  reading_ = std::move(fresh);
}

void Catalog::guardWrites(std::function<std::optional<std::string>()> refusal) {
  queue_.sync([&] {
    guard_ = std::move(refusal);
    if (db_) sqlite3_commit_hook(db_->handle(), guard_ ? &Catalog::vetoCommit : nullptr, this);
  });
}

int Catalog::vetoCommit(void* catalog) {
  // The pages of a commit reach the log only after this: a refusal leaves nothing written.
  return static_cast<const Catalog*>(catalog)->writesRefused() ? 1 : 0;
}

bool Catalog::writesRefused() const {
  if (!guard_) return false;
  try {
    return guard_().has_value();
  } catch (...) {
    return true;  // a guard that cannot tell refuses
  }
}

namespace {

// Stops what a connection runs once its time is up: statements between their steps through
// the progress handler, and SQLite's long single steps (the integrity check is one) by an
// interrupt from a thread that waits for the time. Made after the connection and gone before
// it: the thread never touches a closed one. A `stop` raised from outside ends them alike,
// seen within a few milliseconds.
class Deadline {
 public:
  Deadline(SqliteDatabase& db, std::chrono::milliseconds budget,
           const std::atomic<bool>* stop = nullptr)
      : db_(db), until_(std::chrono::steady_clock::now() + budget), stop_(stop) {
    watch_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      for (;;) {
        const auto next =
            stop_ ? std::min(until_, std::chrono::steady_clock::now() + kStopSeenWithin) : until_;
        if (wake_.wait_until(lock, next, [this] { return done_; })) return;
        if (std::chrono::steady_clock::now() >= until_ || (stop_ && stop_->load())) {
          passed_ = true;
          sqlite3_interrupt(db_.handle());
          return;
        }
      }
    });
    db_.stopWhen(&passed_);
  }
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    watch_.join();
    db_.stopWhen(nullptr);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  bool passed() const { return passed_ || std::chrono::steady_clock::now() >= until_; }

 private:
  static constexpr std::chrono::milliseconds kStopSeenWithin{20};
  SqliteDatabase& db_;
  const std::chrono::steady_clock::time_point until_;
  const std::atomic<bool>* stop_;
  std::atomic<bool> passed_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread watch_;
};

// The next row; false at the end. A step that fails (a damaged page, an interrupt) throws:
// a list cut short must not pass for the whole.
bool nextRow(SqliteDatabase& db, SqliteStatement& st) {
  const int step = st.step();
  if (step == SQLITE_ROW) return true;
  if (step == SQLITE_DONE) return false;
  throw SqliteError::ofConnection(db.handle());
}

// A schema as SQLite keeps it: each object by name, with its kind, the table it belongs to and
// the statement that made it, its blanks reduced (plainSql).
struct SchemaObject {
  std::string type, table, sql;
};
using Schema = std::map<std::string, SchemaObject>;

bool wordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The end of the quoted text that starts at `at` (a string, or a name in quotes), past its
// closing quote; the text's end when it has none. A quote doubled inside is part of it.
size_t quotedEnd(std::string_view sql, size_t at) {
  const char close = sql[at] == '[' ? ']' : sql[at];
  for (size_t i = at + 1; i < sql.size(); ++i) {
    if (sql[i] != close) continue;
    if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
      ++i;
      continue;
    }
    return i + 1;
  }
  return sql.size();
}

// A statement with its blanks reduced to what tells words apart, quoted texts kept as they
// are: two statements that SQLite reads alike compare equal.
std::string plainSql(std::string_view sql) {
  std::string out;
  bool blank = false;
  for (size_t i = 0; i < sql.size();) {
    const char c = sql[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      blank = !out.empty();
      ++i;
      continue;
    }
    if (blank && wordChar(out.back()) && wordChar(c)) out += ' ';
    blank = false;
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const size_t end = quotedEnd(sql, i);
      out.append(sql.substr(i, end - i));
      i = end;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// SQLite tells names apart without regard to ASCII case: "Settings" is where our statements
// on "settings" go.
std::string nameKey(std::string name) {
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

Schema schemaOf(SqliteDatabase& db) {
  Schema schema;
  auto objects = db.prepare("SELECT type, name, tbl_name, sql FROM sqlite_master");
  while (nextRow(db, objects)) {
    const std::string name = nameKey(objects.text(1).value_or(""));
    SchemaObject object{objects.text(0).value_or(""), nameKey(objects.text(2).value_or("")),
                        plainSql(objects.text(3).value_or(""))};
    // A trigger may share a table's name: neither hides the other.
    if (!schema.emplace(name, object).second) schema["\n" + name] = {"duplicate", {}, {}};
  }
  return schema;
}

// A column as SQLite reports it (PRAGMA table_xinfo): what SQLite made of the table's
// statement, whatever its spelling.
struct Column {
  std::string name, type;
  std::optional<std::string> byDefault;
  int64_t notNull = 0, key = 0, hidden = 0;
  bool operator==(const Column&) const = default;
};

std::vector<Column> columnsOf(SqliteDatabase& db, const std::string& table) {
  std::vector<Column> columns;
  auto st = db.prepare(
      "SELECT name, type, \"notnull\", dflt_value, pk, hidden FROM pragma_table_xinfo(?)");
  st.bind(1, std::string_view(table));
  while (nextRow(db, st)) {
    columns.push_back({st.text(0).value_or(""), st.text(1).value_or(""), st.text(3), st.int64(2),
                       st.int64(4), st.int64(5)});
  }
  return columns;
}

// The schema as this program makes it, read from a database in memory, with the columns of
// each of its tables.
struct OurSchema {
  Schema objects;
  std::map<std::string, std::vector<Column>> columns;
};

const OurSchema& ourSchema() {
  static const OurSchema schema = [] {
    SqliteDatabase db(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "memoria");
    db.exec(kSchema);
    OurSchema ours{schemaOf(db), {}};
    for (const auto& [name, object] : ours.objects) {
      if (object.type == "table") ours.columns[name] = columnsOf(db, name);
    }
    return ours;
  }();
  return schema;
}

bool isNumber(std::string_view word) {
  return !word.empty() && (std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '.') &&
         std::all_of(word.begin(), word.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-';
         });
}

bool sameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A default that is a value as written: a number, a string, NULL, TRUE or FALSE. An expression
// is computed for every row our statements leave it, and may refuse it (a value too large).
bool plainValue(std::string_view value) {
  if (!value.empty() && (value[0] == '+' || value[0] == '-')) value.remove_prefix(1);
  if (value.empty()) return false;
  if (value[0] == '\'') return quotedEnd(value, 0) == value.size() && value.back() == '\'';
  return isNumber(value) || sameLetters(value, "NULL") || sameLetters(value, "TRUE") ||
         sameLetters(value, "FALSE");
}

// A name as the text spells it (bare, or in any of SQLite's quotes, a quote doubled inside),
// and where it ends; nothing when the text does not start with a name.
std::optional<std::pair<std::string, size_t>> leadingName(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const char open = text[0];
  if (open == '"' || open == '`' || open == '[' || open == '\'') {
    const size_t end = quotedEnd(text, 0);
    const char close = open == '[' ? ']' : open;
    if (end < 2 || text[end - 1] != close) return std::nullopt;
    std::string name;
    for (size_t i = 1; i + 1 < end; ++i) {
      name += text[i];
      if (close != ']' && text[i] == close) ++i;  // a doubled quote
    }
    return std::pair{name, end};
  }
  size_t end = 0;
  while (end < text.size() && wordChar(text[end])) ++end;
  if (end == 0) return std::nullopt;
  return std::pair{std::string(text.substr(0, end)), end};
}

// Whether `definition`, the text of a column added to a table of ours, says exactly what
// SQLite reports of that column and nothing more: its name, its type (which only leans a
// value's storage) and at most a plain default. Anything that could refuse a row (a check,
// NOT NULL, a unique key, a reference), compute one (a generated column), or order one (a
// collation) makes it another program's; so does a definition that is no column at all (a
// table's own constraint), for it has no column to match.
bool plainColumn(std::string_view definition, const Column& column) {
  if (column.notNull || column.key || column.hidden) return false;
  const std::string text = plainSql(definition);
  const auto name = leadingName(text);
  if (!name || name->first != column.name) return false;
  std::string said = column.type;
  if (column.byDefault) {
    if (!plainValue(*column.byDefault)) return false;
    said += " DEFAULT " + *column.byDefault;
  }
  return sameLetters(plainSql(std::string_view(text).substr(name->second)), plainSql(said));
}

// The definitions `theirs`, a table's statement, adds after `ours`, as SQLite's ALTER TABLE
// … ADD COLUMN writes them, split at the commas outside brackets and quotes; nothing when it
// is not `ours` so extended.
std::optional<std::vector<std::string_view>> addedDefinitions(const std::string& ours,
                                                              const std::string& theirs) {
  if (ours.empty() || ours.back() != ')' || theirs.size() <= ours.size() || theirs.back() != ')')
    return std::nullopt;
  const std::string_view head(ours.data(), ours.size() - 1);
  if (std::string_view(theirs).substr(0, head.size()) != head) return std::nullopt;
  const std::string_view added =
      std::string_view(theirs).substr(head.size(), theirs.size() - 1 - head.size());
  if (added.empty() || added[0] != ',') return std::nullopt;
  std::vector<std::string_view> definitions;
  size_t start = 1;
  int depth = 0;
  for (size_t i = 1; i <= added.size(); ++i) {
    if (i < added.size()) {
      const char c = added[i];
      if (c == '\'' || c == '"' || c == '`' || c == '[') {
        i = quotedEnd(added, i) - 1;
        continue;
      }
      if (c == '(') ++depth;
      if (c == ')') --depth;
      if (depth < 0) return std::nullopt;
      if (c != ',' || depth > 0) continue;
    }
    definitions.push_back(added.substr(start, i - start));
    start = i + 1;
  }
  if (depth != 0) return std::nullopt;
  return definitions;
}

// Whether a table of ours in their file is ours as it stands, or ours with plain columns of its
// own added after ours: judged by the columns SQLite reports of it, which its text must say
// and say alone.
bool oursWithPlainColumns(SqliteDatabase& db, const std::string& table, const std::string& ours,
                          const std::string& theirs) {
  const auto added = addedDefinitions(ours, theirs);
  if (!added) return false;
  const std::vector<Column>& mine = ourSchema().columns.at(table);
  const std::vector<Column> columns = columnsOf(db, table);
  if (columns.size() != mine.size() + added->size()) return false;
  if (!std::equal(mine.begin(), mine.end(), columns.begin())) return false;
  for (size_t i = 0; i < added->size(); ++i) {
    if (!plainColumn((*added)[i], columns[mine.size() + i])) return false;
  }
  return true;
}

// Whether every statement of the catalog can write into a file with schema `theirs` as it is,
// or as opening completes it: its photo list is there; each object it shares a name with ours
// is ours, made by the same statement (a table of ours may have gained plain columns of its
// own); tables of ours it lacks are an older catalog's, which opening makes; nothing runs by
// itself (views, triggers) on a read or a write; no index of its own constrains a table of
// ours (a unique, partial or expression one would refuse or slow our rows). Tables of another
// program's, and what SQLite keeps for itself, are left alone: our statements never name them.
bool takesOurStatements(SqliteDatabase& db, const Schema& theirs) {
  const Schema& ours = ourSchema().objects;
  if (!theirs.count("images")) return false;
  for (const auto& [name, object] : theirs) {
    if (object.type == "view" || object.type == "trigger") return false;
    if (const auto it = ours.find(name); it != ours.end()) {
      const SchemaObject& mine = it->second;
      if (object.type != mine.type || object.table != mine.table) return false;
      if (object.sql == mine.sql) continue;
      if (mine.type == "table" && oursWithPlainColumns(db, name, mine.sql, object.sql)) continue;
      return false;
    }
    if (object.type == "index" && ours.count(object.table)) {
      // The index SQLite makes for a table's own keys, judged with the table's statement.
      if (object.sql.empty() && name.starts_with("sqlite_autoindex_" + object.table + "_"))
        continue;
      return false;
    }
    if (object.type != "table" && object.type != "index") return false;
  }
  return true;
}

// A database file as it is: two looks with the same identity saw the same bytes, short of a
// write that kept its size and time to the nanosecond.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t size = 0, seconds = 0, nanoseconds = 0;
  int64_t logSize = 0, logSeconds = 0, logNanoseconds = 0;
  int64_t journalSize = 0, journalSeconds = 0, journalNanoseconds = 0;
  auto operator<=>(const Identity&) const = default;
};

std::optional<Identity> identityOf(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  Identity id{st.st_dev, st.st_ino, int64_t(st.st_size), int64_t(st.st_mtim.tv_sec),
              int64_t(st.st_mtim.tv_nsec)};
  // An empty log holds nothing: the file alone is the database, as without one. A connection
  // makes one on opening and removes it on closing, and the file stays the same.
  if (::stat((file.string() + "-wal").c_str(), &st) == 0 && st.st_size > 0) {
    id.logSize = int64_t(st.st_size);
    id.logSeconds = int64_t(st.st_mtim.tv_sec);
    id.logNanoseconds = int64_t(st.st_mtim.tv_nsec);
  }
  // A journal beside the file may give back pages a stopped writer changed.
  if (::lstat((file.string() + "-journal").c_str(), &st) == 0 && st.st_size > 0) {
    id.journalSize = int64_t(st.st_size);
    id.journalSeconds = int64_t(st.st_mtim.tv_sec);
    id.journalNanoseconds = int64_t(st.st_mtim.tv_nsec);
  }
  return id;
}

// What reading every page found, per file as it was then: the integrity check of a large
// catalog costs seconds, and a file that has not changed needs it once per run.
class PageVerdicts {
 public:
  std::optional<std::optional<std::string>> find(const Identity& id) {
    std::lock_guard guard(lock_);
    const auto it = verdicts_.find(id);
    if (it == verdicts_.end()) return std::nullopt;
    return it->second;
  }
  void keep(const Identity& id, const std::optional<std::string>& why) {
    std::lock_guard guard(lock_);
    // Files come and go over a long run; the list stays small.
    if (verdicts_.size() >= 256) verdicts_.clear();
    verdicts_[id] = why;
  }

 private:
  std::mutex lock_;
  std::map<Identity, std::optional<std::string>> verdicts_;
};

PageVerdicts& pageVerdicts() {
  static PageVerdicts verdicts;
  return verdicts;
}

const char* const kSlow = "tarda demasiado en leerse";
const char* const kChanging = "la base de datos cambió mientras se leía";
const char* const kStopped = "se dejó de leer";
const char* const kForeign = "es una base de datos de otro programa";

// The file's first bytes: SQLite's, and a format this SQLite reads and writes. Read through
// the snapshot's own file, as the snapshot sees it: opening the file a second time here, and
// closing it, would drop the locks this program's other connections hold on it.
std::optional<std::string> headerWhy(SqliteDatabase& db) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      !file || !file->pMethods) {
    return ErrorText::sqliteReason(SQLITE_CANTOPEN);
  }
  sqlite3_int64 size = 0;
  if (const int sized = file->pMethods->xFileSize(file, &size); sized != SQLITE_OK) {
    return ErrorText::sqliteReason(sized);
  }
  if (size == 0) return std::string("está vacío");
  unsigned char header[100] = {};
  const int read = file->pMethods->xRead(file, header, sizeof header, 0);
  if (read != SQLITE_OK && read != SQLITE_IOERR_SHORT_READ) return ErrorText::sqliteReason(read);
  if (read != SQLITE_OK || std::memcmp(header, "SQLite format 3", 16) != 0) {
    return ErrorText::sqliteReason(SQLITE_NOTADB);
  }
  // Bytes 18 and 19: the formats a program must know to write and to read the file (1 with a
  // rollback journal, 2 with a write-ahead log); a later one would open read-only or not at all.
  if (header[18] < 1 || header[18] > 2 || header[19] < 1 || header[19] > 2) {
    return std::string(kForeign);
  }
  return std::nullopt;
}

Catalog::Look refusedFor(std::optional<std::string> why) {
  return {std::move(why), std::nullopt, false};
}
Catalog::Look unjudgedFor(const char* why) {
  return {std::nullopt, std::string(why), why == kSlow};
}

// One look at the file through a snapshot; `trusted` false when it found fault while a writer
// changed the log, so the fault may be of the reading.
struct OneLook {
  Catalog::Look look;
  bool trusted = true;
};

OneLook lookOnce(const fs::path& url, std::chrono::milliseconds pages,
                 std::chrono::milliseconds budget, const std::atomic<bool>* stop) {
  const std::optional<Identity> id = identityOf(url);
  std::optional<SqliteSnapshot> snapshot;
  const auto finding = [&](Catalog::Look look) {
    const bool trusted = !look.why || !snapshot || snapshot->unchanged();
    return OneLook{std::move(look), trusted};
  };
  try {
    // Not there, or unreadable: the system says why.
    struct stat st {};
    if (::stat(url.c_str(), &st) != 0) {
      return {refusedFor(ErrorText::reason(std::error_code(errno, std::generic_category()))), true};
    }
    snapshot.emplace(url, "no abre " + url.string());
    SqliteDatabase& db = snapshot->db();
    if (auto why = headerWhy(db)) return finding(refusedFor(std::move(why)));
    {
      // A file of any size, or one made to keep SQLite busy, costs at most the budget.
      const Deadline deadline(db, budget);
      try {
        const Schema schema = schemaOf(db);
        if (deadline.passed()) return finding(refusedFor(kSlow));
        if (!takesOurStatements(db, schema)) return finding(refusedFor(kForeign));
      } catch (const std::exception&) {
        if (deadline.passed()) return finding(refusedFor(kSlow));
        throw;
      }
      if (deadline.passed()) return finding(refusedFor(kSlow));
    }
    if (id) {
      if (const auto known = pageVerdicts().find(*id)) return finding(refusedFor(*known));
    }
    if (pages <= std::chrono::milliseconds(0)) return {unjudgedFor(kSlow), true};
    const auto stopped = [&] { return stop && stop->load(); };
    if (stopped()) return {unjudgedFor(kStopped), true};
    // Every page, not only the photo list's: a catalog whose other tables are damaged would
    // take the photos' rows and lose what the photographer does with them. And every index
    // against its table's rows, which a page check does not compare: our statements find and
    // keep rows through the indexes (a photo by its path), so an index that names a row the
    // table lacks, or misses one it has, fails every import into the catalog.
    std::optional<std::string> why;
    {
      const Deadline deadline(db, std::min(pages, budget), stop);
      try {
        auto check = db.prepare("PRAGMA integrity_check(1)");
        const int step = check.step();
        if (stopped()) return {unjudgedFor(kStopped), true};
        if (deadline.passed()) return {unjudgedFor(kSlow), true};
        if (step != SQLITE_ROW) throw SqliteError::ofConnection(db.handle());
        if (check.text(0) != "ok") why = ErrorText::sqliteReason(SQLITE_CORRUPT);
      } catch (const std::exception&) {
        if (stopped()) return {unjudgedFor(kStopped), true};
        if (deadline.passed()) return {unjudgedFor(kSlow), true};
        throw;
      }
    }
    if (!snapshot->unchanged()) {
      // Read while a writer went on: a fault may be the reading's, and a clean bill holds for a
      // state already gone.
      if (why) return {refusedFor(why), false};
      return {unjudgedFor(kChanging), true};
    }
    if (id) pageVerdicts().keep(*id, why);
    return {refusedFor(why), true};
  } catch (const fs::filesystem_error& e) {
    // A file of the catalog's that is no regular file, named by its place in the data folder:
    // whoever reads why knows the catalog's folder already.
    const fs::path& odd = e.path1();
    return finding(refusedFor("«" + (odd.parent_path().filename() / odd.filename()).string() +
                              "»: " + ErrorText::reason(e.code())));
  } catch (const std::exception& e) {
    return finding(refusedFor(ErrorText::describe(e)));
  }
}

}  // namespace

Catalog::Look Catalog::look(const fs::path& url, std::chrono::milliseconds pages,
                            std::chrono::milliseconds budget, const std::atomic<bool>* stop) {
  // A writer that changed the log under a look that found fault is given two more looks; a
  // fault seen through all three stands.
  OneLook one;
  for (int attempt = 0; attempt < 3; ++attempt) {
    one = lookOnce(url, pages, budget, stop);
    if (one.trusted) break;
  }
  return one.look;
}

void Catalog::rememberSlow(const fs::path& url) {
  if (const std::optional<Identity> id = identityOf(url)) pageVerdicts().keep(*id, kSlow);
}

std::optional<std::string> Catalog::whyNotOpen(const fs::path& url,
                                               std::chrono::milliseconds budget) {
  Look seen = look(url, budget, budget);
  if (seen.why) return seen.why;
  return seen.unjudged;
}

// Image rows

void Catalog::upsert(const std::string& path, const RawMeta& meta, const std::string& lens,
                     int64_t rating, const std::optional<std::string>& label,
                     const std::optional<std::string>& pick,
                     const std::vector<std::string>& keywords, int64_t fileSize, double mtime) {
  // Texts from a damaged file may hold broken UTF-8; they are stored repaired rather than
  // costing the photo its row.
  const std::string metaJson =
      toJson(meta).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  onQueue([&] {
    auto st = db_->prepare(kUpsert);
    const std::string name = fs::path(path).filename().string();
    st.bind(1, std::string_view(path)).bind(2, std::string_view(name));
    st.bind(3, std::string_view(metaJson)).bind(4, std::string_view(lens));
    st.bind(5, std::string_view(meta.model)).bind(6, std::string_view(meta.bodySerial));
    if (meta.iso)
      st.bind32(7, clamp32(*meta.iso));
    else
      st.bindNull(7);
    if (auto t = meta.timestamp())
      st.bind(8, *t);
    else
      st.bindNull(8);
    st.bind32(9, clamp32(rating)).bind(10, label).bind(11, pick);
    const std::string words = joined(keywords);
    st.bind(12, std::string_view(words)).bind(13, fileSize).bind(14, mtime).bind(15, now());
    st.run();
  });
}

void Catalog::update(int64_t id, const char* column, const std::optional<std::string>& text,
                     std::optional<int64_t> number) {
  // The column is one of four fixed words of this file, never outside text.
  const std::string sql = std::string("UPDATE images SET ") + column + "=? WHERE id=?";
  onQueue([&] {
    auto st = db_->prepare(sql);
    if (number)
      st.bind32(1, clamp32(*number));
    else
      st.bind(1, text);
    st.bind(2, id);
    st.run();
  });
}

void Catalog::setRating(int64_t id, int64_t rating) {
  update(id, "rating", std::nullopt, rating);
}
void Catalog::setLabel(int64_t id, const std::optional<std::string>& label) {
  update(id, "label", label, std::nullopt);
}
void Catalog::setPick(int64_t id, const std::optional<std::string>& pick) {
  update(id, "pick", pick, std::nullopt);
}
void Catalog::setKeywords(int64_t id, const std::vector<std::string>& keywords) {
  update(id, "keywords", joined(keywords), std::nullopt);
}

std::map<std::string, Catalog::Stored> Catalog::existing() {
  return onQueue([this] {
    std::map<std::string, Stored> rows;
    auto st = db_->prepare("SELECT path, mtime, file_size FROM images");
    while (st.step() == SQLITE_ROW) {
      if (auto path = st.text(0)) rows[*path] = Stored{st.real(1), st.int64(2)};
    }
    return rows;
  });
}

void Catalog::remove(const std::vector<std::string>& paths) {
  onQueue([&] {
    for (const std::string& path : paths) {
      auto st = db_->prepare("DELETE FROM images WHERE path=?");
      st.bind(1, std::string_view(path));
      st.step();
    }
  });
}

void Catalog::move(const std::vector<std::pair<std::string, std::string>>& moves) {
  if (moves.empty()) return;
  // Every table that names a photo by its path; faces may hold several rows per photo.
  static constexpr const char* kKeyedByPath[] = {"edits", "history",    "analysis",
                                                 "faces", "faces_done", "faces_unread"};
  onQueue([&] {
    SqliteTransaction transaction(*db_);
    for (const auto& [from, to] : moves) {
      auto image = db_->prepare("UPDATE images SET path=?, name=? WHERE path=?");
      const std::string name = fs::path(to).filename().string();
      image.bind(1, std::string_view(to)).bind(2, std::string_view(name));
      image.bind(3, std::string_view(from));
      image.run();
      for (const char* table : kKeyedByPath) {
        // The table names are fixed words of this file, never outside text.
        auto stale = db_->prepare(std::string("DELETE FROM ") + table + " WHERE path=?");
        stale.bind(1, std::string_view(to));
        stale.run();
        auto moved = db_->prepare(std::string("UPDATE ") + table + " SET path=? WHERE path=?");
        moved.bind(1, std::string_view(to)).bind(2, std::string_view(from));
        moved.run();
      }
    }
    transaction.commit();
  });
}

std::string Catalog::inScope(const char* glue) const {
  if (scopeFrom_.empty()) return "";
  return std::string(" ") + glue + " path >= ? AND path < ?";
}

void Catalog::bindScope(SqliteStatement& statement, int first) const {
  if (scopeFrom_.empty()) return;
  statement.bind(first, std::string_view(scopeFrom_));
  statement.bind(first + 1, std::string_view(scopeTo_));
}

std::vector<CatalogImage> Catalog::allOnQueue(bool scoped) {
  std::vector<CatalogImage> images;
  auto st = db_->prepare(
      "SELECT id,path,name,meta_json,lens,rating,label,pick,keywords,file_size,mtime FROM images" +
      (scoped ? inScope("WHERE") : std::string()) + " ORDER BY ts, name");
  if (scoped) bindScope(st, 1);
  while (st.step() == SQLITE_ROW) {
    auto path = st.text(1), metaJson = st.text(3);
    if (!path || !metaJson) continue;
    const json parsed = Json::parse(*metaJson);
    auto meta = rawMetaFromJson(parsed);
    if (!meta) continue;
    CatalogImage image;
    image.id = st.int64(0);
    image.path = *path;
    image.name = st.text(2).value_or("");
    image.meta = std::move(*meta);
    image.lens = st.text(4).value_or("");
    image.rating = st.int32(5);
    image.label = st.text(6);
    image.pick = st.text(7);
    image.keywords = split(st.text(8).value_or(""), '\n');
    image.fileSize = st.int64(9);
    image.mtime = st.real(10);
    images.push_back(std::move(image));
  }
  return images;
}

std::vector<CatalogImage> Catalog::all() {
  return onQueue([this] { return allOnQueue(true); });
}

std::vector<CatalogImage> Catalog::images(const std::string& serial) {
  return onQueue([&] {
    auto list = allOnQueue(false);
    std::erase_if(list, [&](const CatalogImage& i) { return i.meta.bodySerial != serial; });
    return list;
  });
}

// Analysis

void Catalog::saveAnalysis(const std::string& path, const PhotoAnalysis& analysis) {
  json j = analysis;
  Json::requireFinite(j);
  const std::string text = j.dump();
  onQueue([&] {
    auto st = db_->prepare(
        "INSERT INTO analysis(path,json,done_at) VALUES(?,?,?) ON CONFLICT(path) DO UPDATE SET "
        "json=excluded.json, done_at=excluded.done_at");
    st.bind(1, std::string_view(path)).bind(2, std::string_view(text)).bind(3, now());
    st.run();
  });
}

std::map<std::string, PhotoAnalysis> Catalog::allAnalysis() {
  return onQueue([this] {
    std::map<std::string, PhotoAnalysis> all;
    auto st = db_->prepare("SELECT path, json FROM analysis" + inScope("WHERE"));
    bindScope(st, 1);
    while (st.step() == SQLITE_ROW) {
      auto path = st.text(0), text = st.text(1);
      if (!path || !text) continue;
      const json parsed = Json::parse(*text);
      PhotoAnalysis a;
      if (fromJson(parsed, a)) all[*path] = std::move(a);
    }
    return all;
  });
}

// Develop settings and history

UnreadableSettings::UnreadableSettings(const std::string& path)
    : path_(path), text_(text({fs::path(path).filename().string()})) {}

std::string UnreadableSettings::text(const std::vector<std::string>& names) {
  constexpr size_t kNamed = 3;
  if (names.empty()) return {};
  const size_t named = std::min(names.size(), kNamed);
  std::string text = "No se pueden leer los ajustes guardados de " + names.front();
  for (size_t i = 1; i < named; ++i) {
    text += (i + 1 == named && names.size() == named ? " y " : ", ") + names[i];
  }
  if (names.size() > named) text += " y " + std::to_string(names.size() - named) + " más";
  return text;
}

std::optional<std::pair<Edit, std::string>> Catalog::edit(const std::string& path) {
  EditRow row;
  try {
    row = editRow(path);
  } catch (const CatalogError&) {
    return std::nullopt;
  }
  if (row.unreadable()) throw UnreadableSettings(path);
  return std::move(row.edit);
}

Catalog::EditRow Catalog::editRow(const std::string& path) {
  return onQueue([&] {
    EditRow row;
    auto st = db_->prepare("SELECT json, profile FROM edits WHERE path=?");
    st.bind(1, std::string_view(path));
    const int result = st.step();
    if (result == SQLITE_DONE) return row;
    if (result != SQLITE_ROW) throw SqliteError::ofConnection(db_->handle());
    row.stored = true;
    if (auto text = st.text(0)) {
      EditLimits::Dropped dropped;
      if (auto edit = EditLimits::decode(*text, dropped)) {
        // Settings stored before edits were bounded: what went is written down.
        if (dropped.any()) Log::append("ajustes de " + path + ": " + EditLimits::note(dropped));
        row.edit = std::make_pair(std::move(*edit), st.text(1).value_or(""));
      }
    }
    return row;
  });
}

void Catalog::saveEdit(const std::string& path, const Edit& edit, const std::string& profile) {
  const std::string text = toJson(edit).dump();
  onQueue([&] {
    auto st = db_->prepare(
        "INSERT INTO edits(path,json,profile,updated_at) VALUES(?,?,?,?) ON CONFLICT(path) DO "
        "UPDATE SET json=excluded.json, profile=excluded.profile, updated_at=excluded.updated_at");
    st.bind(1, std::string_view(path)).bind(2, std::string_view(text));
    st.bind(3, std::string_view(profile)).bind(4, now());
    st.run();
  });
}

std::optional<std::pair<std::vector<HistoryEntry>, int64_t>> Catalog::history(
    const std::string& path) {
  return onQueue([&]() -> std::optional<std::pair<std::vector<HistoryEntry>, int64_t>> {
    try {
      auto st = db_->prepare("SELECT json, idx FROM history WHERE path=?");
      st.bind(1, std::string_view(path));
      if (st.step() != SQLITE_ROW) return std::nullopt;
      auto text = st.text(0);
      if (!text) return std::nullopt;
      auto list = HistoryEntry::decodeList(*text);
      if (!list) return std::nullopt;
      return std::make_pair(std::move(*list), st.int64(1));
    } catch (const CatalogError&) {
      return std::nullopt;
    }
  });
}

void Catalog::saveHistory(const std::string& path, const std::vector<HistoryEntry>& entries,
                          int64_t index) {
  std::string text;
  try {
    text = toJson(entries).dump();
  } catch (const std::exception&) {
    return;
  }
  onQueue([&] {
    try {
      auto st = db_->prepare(
          "INSERT INTO history(path,json,idx) VALUES(?,?,?) ON CONFLICT(path) DO UPDATE SET "
          "json=excluded.json, idx=excluded.idx");
      st.bind(1, std::string_view(path)).bind(2, std::string_view(text)).bind(3, index);
      st.step();
    } catch (const CatalogError&) {
    }
  });
}

std::set<std::string> Catalog::editedPaths() {
  return onQueue([this] {
    std::set<std::string> paths;
    try {
      auto st = db_->prepare("SELECT path FROM edits" + inScope("WHERE"));
      bindScope(st, 1);
      while (st.step() == SQLITE_ROW) {
        if (auto p = st.text(0)) paths.insert(*p);
      }
    } catch (const CatalogError&) {
    }
    return paths;
  });
}

std::map<std::string, int64_t> Catalog::quarterTurns() {
  return onQueue([this] {
    std::map<std::string, int64_t> turns;
    try {
      // A row that is not JSON has no turns to read, and must not make the query fail for
      // every other photo: CASE looks at it no further.
      auto st = db_->prepare(
          "SELECT path, turns FROM (SELECT path, CASE WHEN json_valid(json) THEN "
          "json_extract(json, '$.quarterTurns') END AS turns FROM edits) WHERE turns <> 0" +
          inScope("AND"));
      bindScope(st, 1);
      while (st.step() == SQLITE_ROW) {
        if (auto p = st.text(0)) turns[*p] = st.int64(1) % 4;  // the remainder keeps the sign
      }
    } catch (const CatalogError&) {
    }
    return turns;
  });
}

// Faces and people

std::set<std::string> Catalog::facesDone() {
  return onQueue([this] {
    std::set<std::string> paths;
    auto st = db_->prepare("SELECT path FROM faces_done" + inScope("WHERE"));
    bindScope(st, 1);
    while (st.step() == SQLITE_ROW) {
      if (auto p = st.text(0)) paths.insert(*p);
    }
    return paths;
  });
}

void Catalog::saveFaces(const std::string& path, const std::vector<NewFace>& faces) {
  onQueue([&] {
    // The photo keeps its previous faces and its done mark unless everything below succeeds.
    SqliteTransaction transaction(*db_);
    {
      auto st = db_->prepare("DELETE FROM faces WHERE path=? AND state='auto'");
      st.bind(1, std::string_view(path));
      st.step();
    }
    for (const NewFace& face : faces) {
      std::string box;
      for (size_t i = 0; i < face.bbox.size(); ++i) box += (i ? "," : "") + shortest(face.bbox[i]);
      std::vector<uint8_t> emb(face.emb.size() * 4);
      if (!emb.empty()) std::memcpy(emb.data(), face.emb.data(), emb.size());
      auto st =
          db_->prepare("INSERT INTO faces(path,bbox,alto,score,nitidez,emb) VALUES(?,?,?,?,?,?)");
      st.bind(1, std::string_view(path)).bind(2, std::string_view(box)).bind(3, face.alto);
      st.bind(4, face.score).bind(5, face.nitidez).bindBlob(6, emb);
      st.run();
    }
    auto done = db_->prepare(
        "INSERT INTO faces_done(path,n,done_at) VALUES(?,?,?) ON CONFLICT(path) DO UPDATE SET "
        "n=excluded.n, done_at=excluded.done_at");
    done.bind(1, std::string_view(path)).bind32(2, clamp32(int64_t(faces.size()))).bind(3, now());
    done.step();
    // Read after all: a reason it could not be read before no longer holds.
    auto read = db_->prepare("DELETE FROM faces_unread WHERE path=?");
    read.bind(1, std::string_view(path));
    read.run();
    transaction.commit();
  });
}

void Catalog::saveFacesUnreadable(const std::string& path, const std::string& reason) {
  onQueue([&] {
    SqliteTransaction transaction(*db_);
    // Done without faces: later runs leave it, and the reason says why it holds none.
    auto done = db_->prepare(
        "INSERT INTO faces_done(path,n,done_at) VALUES(?,0,?) ON CONFLICT(path) DO UPDATE SET "
        "n=excluded.n, done_at=excluded.done_at");
    done.bind(1, std::string_view(path)).bind(2, now());
    done.run();
    auto why = db_->prepare(
        "INSERT INTO faces_unread(path,reason,done_at) VALUES(?,?,?) ON CONFLICT(path) DO UPDATE "
        "SET reason=excluded.reason, done_at=excluded.done_at");
    why.bind(1, std::string_view(path)).bind(2, std::string_view(reason)).bind(3, now());
    why.run();
    transaction.commit();
  });
}

std::map<std::string, std::string> Catalog::facesUnreadable() {
  return onQueue([this] {
    std::map<std::string, std::string> reasons;
    auto st = db_->prepare("SELECT path, reason FROM faces_unread" + inScope("WHERE"));
    bindScope(st, 1);
    while (st.step() == SQLITE_ROW) {
      auto p = st.text(0), reason = st.text(1);
      if (p && reason) reasons[*p] = *reason;
    }
    return reasons;
  });
}

std::vector<Face> Catalog::allFaces() {
  return onQueue([this] {
    std::vector<Face> faces;
    auto st =
        db_->prepare("SELECT id,path,bbox,alto,score,nitidez,emb,person_id,state,sim FROM faces" +
                     inScope("WHERE"));
    bindScope(st, 1);
    while (st.step() == SQLITE_ROW) {
      auto path = st.text(1), box = st.text(2);
      if (!path || !box) continue;
      Face f;
      f.id = st.int64(0);
      f.path = *path;
      for (const std::string& piece : split(*box, ',')) {
        double v;
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
        if (ec == std::errc() && end == piece.data() + piece.size()) f.bbox.push_back(v);
      }
      f.alto = st.real(3);
      f.score = st.real(4);
      f.nitidez = st.real(5);
      const auto emb = st.blob(6);
      f.emb.resize(emb.size() / 4);
      if (!f.emb.empty()) std::memcpy(f.emb.data(), emb.data(), f.emb.size() * 4);
      if (!st.isNull(7)) f.personId = st.int64(7);
      f.state = st.text(8).value_or("auto");
      f.sim = st.real(9);
      faces.push_back(std::move(f));
    }
    return faces;
  });
}

void Catalog::updateFace(int64_t id, std::optional<int64_t> personId, const std::string& state,
                         double sim) {
  onQueue([&] {
    auto st = db_->prepare("UPDATE faces SET person_id=?, state=?, sim=? WHERE id=?");
    if (personId)
      st.bind(1, *personId);
    else
      st.bindNull(1);
    st.bind(2, std::string_view(state)).bind(3, sim).bind(4, id);
    st.run();
  });
}

std::vector<Person> Catalog::people() {
  return onQueue([this] {
    std::vector<Person> list;
    auto st = db_->prepare("SELECT id,name FROM people ORDER BY name");
    while (st.step() == SQLITE_ROW) list.push_back(Person{st.int64(0), st.text(1).value_or("")});
    return list;
  });
}

Person Catalog::addPerson(const std::string& name) {
  return onQueue([&] {
    {
      auto st = db_->prepare("INSERT INTO people(name) VALUES(?) ON CONFLICT(name) DO NOTHING");
      st.bind(1, std::string_view(name));
      st.step();
    }
    auto st = db_->prepare("SELECT id FROM people WHERE name=?");
    st.bind(1, std::string_view(name));
    if (st.step() != SQLITE_ROW) throw CatalogError("persona");
    return Person{st.int64(0), name};
  });
}

void Catalog::renamePerson(int64_t id, const std::string& name) {
  onQueue([&] {
    auto st = db_->prepare("UPDATE people SET name=? WHERE id=?");
    st.bind(1, std::string_view(name)).bind(2, id);
    st.step();
  });
}

// Cameras

std::map<std::string, double> Catalog::cameraOffsets() {
  return onQueue([this] {
    std::map<std::string, double> offsets;
    auto st = db_->prepare("SELECT serial, offset_s FROM cameras");
    while (st.step() == SQLITE_ROW) {
      if (auto serial = st.text(0)) offsets[*serial] = st.real(1);
    }
    return offsets;
  });
}

void Catalog::setCamera(const std::string& serial, const std::string& model, double offset) {
  onQueue([&] {
    auto st = db_->prepare(
        "INSERT INTO cameras(serial,model,offset_s) VALUES(?,?,?) ON CONFLICT(serial) DO UPDATE "
        "SET model=excluded.model, offset_s=excluded.offset_s");
    st.bind(1, std::string_view(serial)).bind(2, std::string_view(model)).bind(3, offset);
    st.run();
  });
}

// Settings

std::optional<std::string> Catalog::setting(const std::string& key) {
  return onQueue([&]() -> std::optional<std::string> {
    try {
      auto st = db_->prepare("SELECT value FROM settings WHERE key=?");
      st.bind(1, std::string_view(key));
      if (st.step() != SQLITE_ROW) return std::nullopt;
      return st.text(0);
    } catch (const CatalogError&) {
      return std::nullopt;
    }
  });
}

void Catalog::setSetting(const std::string& key, const std::string& value) {
  onQueue([&] {
    try {
      auto st = db_->prepare(
          "INSERT INTO settings(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET "
          "value=excluded.value");
      st.bind(1, std::string_view(key)).bind(2, std::string_view(value));
      st.step();
    } catch (const CatalogError&) {
    }
  });
}

// Taking in another catalog

namespace {

// The face decisions a person made on a photo, in a form two catalogs can compare: each
// decided face's box, person name and state.
std::vector<std::string> decisions(SqliteStatement& st, const std::string& path) {
  st.reset();
  st.bind(1, std::string_view(path));
  std::vector<std::string> out;
  while (st.step() == SQLITE_ROW) {
    out.push_back(st.text(0).value_or("") + '\n' + st.text(1).value_or("") + '\n' +
                  st.text(2).value_or(""));
  }
  st.reset();
  return out;
}

// The reads below leave their statement reset, so no read is open while the rows it looked
// at are written.
bool hasRow(SqliteStatement& st, const std::string& path) {
  st.reset();
  st.bind(1, std::string_view(path));
  const bool found = st.step() == SQLITE_ROW;
  st.reset();
  return found;
}

// The first column of the row of `path` as a number.
std::optional<double> realOf(SqliteStatement& st, const std::string& path) {
  st.reset();
  st.bind(1, std::string_view(path));
  std::optional<double> at;
  if (st.step() == SQLITE_ROW) at = st.real(0);
  st.reset();
  return at;
}

std::optional<Catalog::Marks> marksOf(SqliteStatement& st, const std::string& path) {
  st.reset();
  st.bind(1, std::string_view(path));
  std::optional<Catalog::Marks> marks;
  if (st.step() == SQLITE_ROW) {
    marks =
        Catalog::Marks{st.int32(0), st.text(1), st.text(2), split(st.text(3).value_or(""), '\n')};
  }
  st.reset();
  return marks;
}

// Runs a statement of two parameters, this catalog's path then the other's; true when it
// changed a row.
bool copyRow(SqliteDatabase& db, SqliteStatement& st, const std::string& to,
             const std::string& from) {
  st.reset();
  st.bind(1, std::string_view(to)).bind(2, std::string_view(from));
  st.run();
  return sqlite3_changes(db.handle()) > 0;
}

}  // namespace

std::atomic<int64_t> Catalog::roomLeft{-1};

std::optional<int64_t> Catalog::room() const {
  if (const int64_t declared = roomLeft.load(); declared >= 0) return declared;
  std::error_code ec;
  const fs::space_info space = fs::space(url_.parent_path(), ec);
  if (ec) return std::nullopt;
  return int64_t(std::min<uintmax_t>(space.available, uintmax_t(INT64_MAX)));
}

namespace {

// What an adoption leaves free on the catalog's disk, beyond its rows in the log and in the
// file: the previews, marks and settings of the work that follows need room too.
constexpr int64_t kSpareRoom = int64_t(16) << 20;

int64_t pragmaNumber(SqliteDatabase& db, const char* pragma) {
  auto st = db.prepare(pragma);
  return st.step() == SQLITE_ROW ? st.int64(0) : 0;
}

int64_t sizeOr0(const fs::path& file) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(file, ec);
  return ec ? 0 : int64_t(size);
}

CatalogError noRoom(int64_t needed, std::optional<int64_t> left) {
  if (!left) return CatalogError("no se pudo saber cuánto espacio queda en el disco");
  return CatalogError("no hay espacio en el disco para incorporarlo (hacen falta unos " +
                      Fmt::bytes(needed) + " y quedan " + Fmt::bytes(*left) + ")");
}

}  // namespace

Catalog::Adoption Catalog::adopt(const fs::path& other,
                                 const std::map<std::string, std::string>& paths,
                                 const SettleMarks& settle, const std::string& doneKey,
                                 const std::string& doneValue, const std::atomic<bool>* stop) {
  return onQueue([&] {
    // Empties the log into the file, without waiting for another connection that keeps it
    // from being so now.
    const auto emptyLog = [this] {
      sqlite3_busy_timeout(db_->handle(), 0);
      try {
        db_->exec("PRAGMA wal_checkpoint(TRUNCATE)");
      } catch (const CatalogError&) {
      }
      sqlite3_busy_timeout(db_->handle(), kBusyWaitMs);
    };
    // What the log holds goes into the file first (a catalog made by this opening has its
    // schema there): a failed adoption then leaves a log of its own rows alone, which is
    // emptied without writing anything into the file. Emptying a log that still held
    // committed pages would need room for them in the file, and a disk the adoption filled
    // has none.
    emptyLog();
    // A failed adoption gives back the room its rows took: rolled back, the log is emptied.
    struct GiveBack {
      const std::function<void()> empty;
      bool done = false;
      ~GiveBack() {
        if (!done) empty();
      }
    } giveBack{emptyLog};
    {
      auto attach = db_->prepare("ATTACH DATABASE ? AS nested");
      attach.bind(1, std::string_view(other.string()));
      attach.run();
    }
    // Left on every way out, after the transaction has rolled back or committed.
    struct Detach {
      SqliteDatabase& db;
      ~Detach() {
        try {
          db.exec("DETACH DATABASE nested");
        } catch (const CatalogError&) {
        }
      }
    } detach{*db_};
    // The room the rows need, judged before any is written: the share of the other file its
    // photos are (the rows of a photo weigh much alike), once in the log and again in the file
    // as the log is folded in. A log that fits where the file's copy of it does not would fill
    // the disk for good: the log could never be folded in, nor given up with its commit in it.
    const std::optional<int64_t> roomBefore = room();
    if (!paths.empty()) {
      const int64_t theirRows = pragmaNumber(*db_, "SELECT count(*) FROM nested.images");
      const int64_t theirBytes = sizeOr0(other) + sizeOr0(other.string() + "-wal");
      const double share =
          theirRows > 0 ? std::min(1.0, double(paths.size()) / double(theirRows)) : 1.0;
      const int64_t needed = 2 * int64_t(double(theirBytes) * share) + kSpareRoom;
      if (!roomBefore || *roomBefore < needed) throw noRoom(needed, roomBefore);
    }
    const int64_t pageSize = pragmaNumber(*db_, "PRAGMA main.page_size");
    const int64_t pagesBefore = pragmaNumber(*db_, "PRAGMA main.page_count");
    SqliteTransaction transaction(*db_);
    Adoption result = adoptOnQueue(paths, settle, stop);
    auto done = db_->prepare(
        "INSERT INTO main.settings(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET "
        "value=excluded.value");
    done.bind(1, std::string_view(doneKey)).bind(2, std::string_view(doneValue));
    done.run();
    // Rows larger than judged: what the file grows by must still fit beside the log, with the
    // pages the commit has yet to write into it (at most the page cache), or the adoption is
    // rolled back, its room given back.
    const int64_t grown = (pragmaNumber(*db_, "PRAGMA main.page_count") - pagesBefore) * pageSize;
    if (grown > 0) {
      const int64_t cacheSize = pragmaNumber(*db_, "PRAGMA main.cache_size");
      const int64_t cached = cacheSize < 0 ? -cacheSize * 1024 : cacheSize * pageSize;
      const std::optional<int64_t> left = room();
      if (!left || *left < grown + cached + kSpareRoom) {
        throw noRoom(2 * grown + cached + kSpareRoom, roomBefore);
      }
    }
    transaction.commit();
    giveBack.done = true;
    // Folded into the file now: the log's room goes back to the disk.
    emptyLog();
    return result;
  });
}

Catalog::Adoption Catalog::adoptOnQueue(const std::map<std::string, std::string>& paths,
                                        const SettleMarks& settle,
                                        const std::atomic<bool>* stop) {
  Adoption result;
  SqliteDatabase& db = *db_;

  // Analyses count only under the rules they were made by, which each catalog names.
  const auto version = [&db](const char* schema) -> std::optional<std::string> {
    auto st = db.prepare(std::string("SELECT value FROM ") + schema + ".settings WHERE key=?");
    st.bind(1, std::string_view("analysis_version"));
    if (st.step() != SQLITE_ROW) return std::nullopt;
    return st.text(0);
  };
  const auto ourVersion = version("main");
  const bool sameRules = ourVersion && ourVersion == version("nested");

  auto theirMarks = db.prepare("SELECT rating,label,pick,keywords FROM nested.images WHERE path=?");
  auto ourMarks = db.prepare("SELECT rating,label,pick,keywords FROM main.images WHERE path=?");
  auto takeImage = db.prepare(
      "INSERT INTO main.images(path,name,meta_json,lens,model,serial,iso,ts,rating,label,pick,"
      "keywords,file_size,mtime,imported_at) SELECT ?,?,meta_json,lens,model,serial,iso,ts,"
      "rating,label,pick,keywords,file_size,mtime,imported_at FROM nested.images WHERE path=?");
  auto setMarks =
      db.prepare("UPDATE main.images SET rating=?,label=?,pick=?,keywords=? WHERE path=?");
  auto theirEdit = db.prepare("SELECT updated_at FROM nested.edits WHERE path=?");
  auto ourEdit = db.prepare("SELECT updated_at FROM main.edits WHERE path=?");
  auto takeEdit = db.prepare(
      "INSERT OR REPLACE INTO main.edits(path,json,profile,updated_at) "
      "SELECT ?,json,profile,updated_at FROM nested.edits WHERE path=?");
  auto ourHistory = db.prepare("SELECT 1 FROM main.history WHERE path=?");
  auto takeHistory = db.prepare(
      "INSERT OR REPLACE INTO main.history(path,json,idx) "
      "SELECT ?,json,idx FROM nested.history WHERE path=?");
  auto takeAnalysis = db.prepare(
      "INSERT OR IGNORE INTO main.analysis(path,json,done_at) "
      "SELECT ?,json,done_at FROM nested.analysis WHERE path=?");
  auto theirDone = db.prepare("SELECT 1 FROM nested.faces_done WHERE path=?");
  auto ourDone = db.prepare("SELECT 1 FROM main.faces_done WHERE path=?");
  const char* decided =
      "SELECT f.bbox, p.name, f.state FROM %s.faces f LEFT JOIN %s.people p ON p.id=f.person_id "
      "WHERE f.path=? AND f.state IN ('ref','aceptada','rechazada') ORDER BY 1,2,3";
  const auto decidedIn = [&](const std::string& schema) {
    std::string sql = decided;
    for (size_t at; (at = sql.find("%s")) != std::string::npos;) sql.replace(at, 2, schema);
    return db.prepare(sql);
  };
  auto theirDecisions = decidedIn("nested");
  auto ourDecisions = decidedIn("main");
  auto dropFaces = db.prepare("DELETE FROM main.faces WHERE path=?");
  // A person comes, by name, with a face of a photo taken in: one that no such face names has
  // nothing to do here, and a catalog of countless names must not fill this one (every list
  // of people would then be as long).
  auto takePeople = db.prepare(
      "INSERT OR IGNORE INTO main.people(name) SELECT p.name FROM nested.faces f "
      "JOIN nested.people p ON p.id=f.person_id WHERE f.path=?");
  auto takeFaces = db.prepare(
      "INSERT INTO main.faces(path,bbox,alto,score,nitidez,emb,person_id,state,sim) "
      "SELECT ?,f.bbox,f.alto,f.score,f.nitidez,f.emb,(SELECT m.id FROM main.people m JOIN "
      "nested.people o ON o.name=m.name WHERE o.id=f.person_id),f.state,f.sim "
      "FROM nested.faces f WHERE f.path=?");
  auto takeDone = db.prepare(
      "INSERT OR REPLACE INTO main.faces_done(path,n,done_at) "
      "SELECT ?,n,done_at FROM nested.faces_done WHERE path=?");
  // Why a photo holds no faces goes with its done mark; a catalog older than that reason has
  // none to give.
  auto dropUnread = db.prepare("DELETE FROM main.faces_unread WHERE path=?");
  std::optional<SqliteStatement> takeUnread;
  {
    auto has =
        db.prepare("SELECT 1 FROM nested.sqlite_master WHERE type='table' AND name='faces_unread'");
    if (has.step() == SQLITE_ROW) {
      takeUnread.emplace(
          db.prepare("INSERT OR REPLACE INTO main.faces_unread(path,reason,done_at) "
                     "SELECT ?,reason,done_at FROM nested.faces_unread WHERE path=?"));
    }
  }

  for (const auto& [from, to] : paths) {
    if (stop && stop->load()) throw CatalogError("se dejó de incorporar");
    bool took = false, unsure = false;

    // The row and its marks.
    const auto theirs = marksOf(theirMarks, from);
    if (!theirs) continue;
    if (const auto ours = marksOf(ourMarks, to); !ours) {
      takeImage.reset();
      const std::string name = fs::path(to).filename().string();
      takeImage.bind(1, std::string_view(to)).bind(2, std::string_view(name));
      takeImage.bind(3, std::string_view(from));
      takeImage.run();
      took = true;
    } else if (*ours != *theirs) {
      const Settled settled = settle(to, *ours, *theirs);
      unsure = settled.unsure;
      if (settled.marks != *ours) {
        const Marks& m = settled.marks;
        const std::string words = joined(m.keywords);
        setMarks.reset();
        setMarks.bind32(1, clamp32(m.rating)).bind(2, m.label).bind(3, m.pick);
        setMarks.bind(4, std::string_view(words)).bind(5, std::string_view(to));
        setMarks.run();
        took = true;
      }
    }

    // Develop settings go by the later save and bring their history; a history with no
    // settings on either side fills a gap.
    const auto theirSave = realOf(theirEdit, from);
    const auto ourSave = realOf(ourEdit, to);
    if (theirSave && (!ourSave || *theirSave > *ourSave)) {
      took |= copyRow(db, takeEdit, to, from);
      took |= copyRow(db, takeHistory, to, from);
    } else if (!theirSave && !ourSave && !hasRow(ourHistory, to)) {
      took |= copyRow(db, takeHistory, to, from);
    }

    if (sameRules) took |= copyRow(db, takeAnalysis, to, from);

    // Faces: a photo never detected here takes the other's; undecided faces give way to
    // decided ones; decisions on both sides stay as they are here.
    if (hasRow(theirDone, from)) {
      const auto theirChoice = decisions(theirDecisions, from);
      const bool detected = hasRow(ourDone, to);
      const auto ourChoice = detected ? decisions(ourDecisions, to) : std::vector<std::string>{};
      if (!detected || (ourChoice.empty() && !theirChoice.empty())) {
        dropFaces.reset();
        dropFaces.bind(1, std::string_view(to));
        dropFaces.run();
        takePeople.reset();
        takePeople.bind(1, std::string_view(from));
        takePeople.run();
        copyRow(db, takeFaces, to, from);
        copyRow(db, takeDone, to, from);
        dropUnread.reset();
        dropUnread.bind(1, std::string_view(to));
        dropUnread.run();
        if (takeUnread) copyRow(db, *takeUnread, to, from);
        took = true;
      } else if (!theirChoice.empty() && theirChoice != ourChoice) {
        unsure = true;
      }
    }

    if (took) ++result.photos;
    if (unsure) result.conflicts.push_back(to);
  }

  // Clock offsets are the bodies', one per catalog: a missing or zero one takes the other's.
  std::map<std::string, std::pair<std::string, double>> theirCameras;
  {
    auto st = db.prepare("SELECT serial, model, offset_s FROM nested.cameras");
    while (st.step() == SQLITE_ROW) {
      if (auto serial = st.text(0)) theirCameras[*serial] = {st.text(1).value_or(""), st.real(2)};
    }
  }
  for (const auto& [serial, camera] : theirCameras) {
    auto ourCamera = db.prepare("SELECT offset_s FROM main.cameras WHERE serial=?");
    const std::optional<double> ours = realOf(ourCamera, serial);
    if (ours && (*ours == camera.second || camera.second == 0)) continue;
    if (ours && *ours != 0) {
      result.cameras.push_back(serial);
      continue;
    }
    auto set = db.prepare(
        "INSERT INTO main.cameras(serial,model,offset_s) VALUES(?,?,?) ON CONFLICT(serial) DO "
        "UPDATE SET offset_s=excluded.offset_s");
    set.bind(1, std::string_view(serial)).bind(2, std::string_view(camera.first));
    set.bind(3, camera.second);
    set.run();
  }
  return result;
}

}  // namespace ZunCore
