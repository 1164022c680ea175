#include "catalog/Catalog.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "HangGuard.h"
#include "StoreConnection.h"
#include "StoreStates.h"
#include "StoredSettings.h"
#include "TreeState.h"
#include "support/ErrorText.h"
#include "support/Fixtures.h"

using namespace ZunCore;
using namespace zuntest;
namespace fs = std::filesystem;

namespace {

// A second connection to the catalog file, for looking at what the catalog wrote and for
// planting rows it would never write itself. Values are bound, as in the catalog.
class RawDb {
 public:
  explicit RawDb(const fs::path& file) {
    if (openStore(file, &db_, SQLITE_OPEN_READWRITE) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << file;
    }
  }
  ~RawDb() { sqlite3_close(db_); }

  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (error ? error : "?");
    }
    sqlite3_free(error);
  }

  // Runs one statement with text parameters and gives every row's columns as text
  // ("NULL" for NULL).
  std::vector<std::vector<std::string>> rows(const std::string& sql,
                                             const std::vector<std::string>& params = {}) {
    sqlite3_stmt* st = nullptr;
    std::vector<std::vector<std::string>> out;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    for (size_t i = 0; i < params.size(); ++i) {
      sqlite3_bind_text(st, int(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const auto* t = sqlite3_column_text(st, c);
        row.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
      }
      out.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    sqlite3_finalize(st);
    return out;
  }
  std::string value(const std::string& sql, const std::vector<std::string>& params = {}) {
    const auto r = rows(sql, params);
    return r.empty() || r[0].empty() ? "<none>" : r[0][0];
  }
  void run(const std::string& sql, const std::vector<std::string>& params) { rows(sql, params); }

  // A blob column, written directly.
  void setBlob(const std::string& sql, const std::vector<uint8_t>& bytes) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
    sqlite3_bind_blob(st, 1, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
  }

 private:
  sqlite3* db_ = nullptr;
};

RawMeta meta(const std::string& model, const std::string& serial = "",
             const std::string& date = "", std::optional<int64_t> iso = std::nullopt) {
  RawMeta m;
  m.format = RawFormat::cr2;
  m.make = "Canon";
  m.model = model;
  m.bodySerial = serial;
  m.dateTimeOriginal = date;
  m.iso = iso;
  m.width = 6000;
  m.height = 4000;
  return m;
}

class CatalogTest : public ::testing::Test {
 protected:
  CatalogTest() : file_(dir_.path() / ".zunvera" / "catalog.sqlite") {
    catalog_ = std::make_unique<Catalog>(file_);
  }

  // Stores a photo with no marks; returns its row id.
  int64_t add(const std::string& path, const RawMeta& m = meta("Canon EOS R6")) {
    catalog_->upsert(path, m, "RF50mm F1.2 L USM", 0, std::nullopt, std::nullopt, {}, 1000, 1.5);
    return idOf(path);
  }
  int64_t idOf(const std::string& path) {
    for (const CatalogImage& image : catalog_->all()) {
      if (image.path == path) return image.id;
    }
    ADD_FAILURE() << "no row for " << path;
    return -1;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const CatalogImage& image : catalog_->all()) out.push_back(image.name);
    return out;
  }

  ScopedTimeZone utc_{"UTC"};
  TempDir dir_;
  fs::path file_;
  std::unique_ptr<Catalog> catalog_;
};

// ---------------------------------------------------------------------------------------------
// Opening

TEST_F(CatalogTest, SchemaHoldsTheTenTablesAndTwoIndexesInWalMode) {
  RawDb raw(file_);
  std::set<std::string> tables, indexes;
  for (const auto& row : raw.rows("SELECT type, name FROM sqlite_master WHERE name NOT LIKE "
                                  "'sqlite_%'")) {
    (row[0] == "table" ? tables : indexes).insert(row[1]);
  }
  EXPECT_EQ(tables,
            (std::set<std::string>{"images", "cameras", "settings", "analysis", "people", "edits",
                                   "history", "faces", "faces_done", "faces_unread"}));
  EXPECT_EQ(indexes, (std::set<std::string>{"images_ts", "faces_path"}));
  EXPECT_EQ(raw.value("SELECT tbl_name FROM sqlite_master WHERE name='images_ts'"), "images");
  EXPECT_EQ(raw.value("SELECT tbl_name FROM sqlite_master WHERE name='faces_path'"), "faces");
  EXPECT_EQ(raw.value("PRAGMA journal_mode"), "wal");
}

TEST_F(CatalogTest, ReopeningFindsTheRowsAndLeavesTheSchemaAlone) {
  add("/s/IMG_1.CR3");
  catalog_->setSetting("iptc", "{}");
  const std::string schema = RawDb(file_).value("SELECT group_concat(sql, ';') FROM sqlite_master");
  catalog_.reset();
  Catalog again(file_);
  ASSERT_EQ(again.all().size(), 1u);
  EXPECT_EQ(again.setting("iptc"), "{}");
  EXPECT_EQ(RawDb(file_).value("SELECT group_concat(sql, ';') FROM sqlite_master"), schema);
}

TEST(CatalogOpening, CreatesOnlyTheDataFolderNeverMissingParents) {
  TempDir dir;
  // The session folder exists: its data folder is made.
  Catalog ok(dir / ".zunvera" / "catalog.sqlite");
  EXPECT_TRUE(fs::is_regular_file(dir / ".zunvera" / "catalog.sqlite"));

  // A session on a disk that is not there: nothing is created on the way.
  const fs::path gone = dir / "unplugged" / "shoot";
  EXPECT_THROW(Catalog(gone / ".zunvera" / "catalog.sqlite"), fs::filesystem_error);
  EXPECT_FALSE(fs::exists(dir / "unplugged"));
}

TEST(CatalogOpening, FailuresCarrySQLitesWordsAndLeaveTheFileAsItWas) {
  TempDir dir;
  fs::create_directories(dir / ".zunvera" / "catalog.sqlite");  // a folder where the file goes
  try {
    Catalog c(dir / ".zunvera" / "catalog.sqlite");
    ADD_FAILURE() << "opened a folder";
  } catch (const CatalogError& e) {
    EXPECT_EQ(e.message(), "el catálogo es una carpeta (catalog.sqlite)");
    EXPECT_EQ(e.text(), "sqlite(\"" + e.message() + "\")");
  }

  // A file that is not a database is refused and not overwritten.
  TempDir other;
  fs::create_directory(other / ".zunvera");
  const std::vector<uint8_t> junk(4096, 'x');
  writeFile(other / ".zunvera" / "catalog.sqlite", junk);
  try {
    Catalog c(other / ".zunvera" / "catalog.sqlite");
    ADD_FAILURE() << "opened junk";
  } catch (const CatalogError& e) {
    EXPECT_NE(e.message().find("not a database"), std::string::npos) << e.message();
  }
  EXPECT_EQ(readFile(other / ".zunvera" / "catalog.sqlite"), junk);
}

// A catalog another folder would take is judged by its schema before it is trusted: what an
// older catalog lacks is made when it opens, and a column of the file's own that takes no
// value stays out of the way; a table of ours that is something else, or anything that runs
// by itself on a read or a write, makes it another program's file. A look that runs out of
// time says so.
TEST_F(CatalogTest, ACatalogToTakeIsJudgedByItsSchemaWithinItsTime) {
  add("/s/IMG_1.CR3");
  catalog_.reset();
  const struct {
    const char* sql;
    std::optional<std::string> why;
  } cases[] = {
      {"", std::nullopt},
      {"DROP TABLE faces_unread", std::nullopt},
      {"ALTER TABLE images ADD COLUMN nota TEXT", std::nullopt},
      {"DROP INDEX images_ts; ALTER TABLE images DROP COLUMN ts", "otro"},
      {"CREATE TRIGGER t AFTER INSERT ON images BEGIN DELETE FROM images; END", "otro"},
      {"DROP TABLE settings; CREATE VIEW settings AS SELECT 'a' AS key, 'b' AS value", "otro"},
      {"DROP TABLE faces_unread; CREATE INDEX faces_unread ON images(name)", "otro"},
      {"DROP TABLE people; CREATE TABLE people(id INTEGER PRIMARY KEY, name TEXT NOT NULL)",
       "otro"},
      {"CREATE TABLE notas(x); DROP INDEX images_ts; DROP TABLE images", "otro"},
  };
  const std::vector<uint8_t> made = readFile(file_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    writeFile(file_, made);
    if (*c.sql) RawDb(file_).exec(c.sql);
    const auto why = Catalog::whyNotOpen(file_);
    if (c.why) {
      EXPECT_EQ(why, "es una base de datos de otro programa");
    } else {
      EXPECT_EQ(why, std::nullopt);
    }
  }
  writeFile(file_, made);
  EXPECT_EQ(Catalog::whyNotOpen(file_, std::chrono::milliseconds(0)), "tarda demasiado en leerse");
}

// What our statements meet in a catalog another folder would take: anything of the file's own
// that could refuse, change or slow a row of ours makes it another program's file, judged from
// its schema before anything is written; what an older catalog of ours lacks, a plain column
// of its own, or a table of another program's beside ours are no hindrance, and every
// statement of the catalog writes into such a file.
TEST_F(CatalogTest, ACatalogWhoseSchemaCouldRefuseOurRowsIsAnotherProgramsFile) {
  add("/s/IMG_1.CR3");
  catalog_.reset();
  // Makes one of our tables anew (with its indexes) from its own statement, `from` replaced by
  // `to`.
  const auto remade = [](const char* table, const char* from, const char* to) {
    return [=](RawDb& db) {
      std::string sql = db.value("SELECT sql FROM sqlite_master WHERE name=?", {table});
      const size_t at = sql.find(from);
      ASSERT_NE(at, std::string::npos) << sql;
      sql.replace(at, std::strlen(from), to);
      const auto indexes = db.rows(
          "SELECT sql FROM sqlite_master WHERE type='index' AND tbl_name=? AND sql IS NOT NULL",
          {table});
      db.exec(std::string("DROP TABLE ") + table);
      db.exec(sql);
      for (const auto& index : indexes) db.exec(index[0]);
    };
  };
  const auto sql = [](const char* statements) { return [=](RawDb& db) { db.exec(statements); }; };
  const struct {
    const char* label;
    std::function<void(RawDb&)> change;
    bool taken;
  } cases[] = {
      {"a unique index of its own", sql("CREATE UNIQUE INDEX extra ON images(rating)"), false},
      {"a partial index", sql("CREATE INDEX extra ON images(path) WHERE rating > 0"), false},
      {"an expression index", sql("CREATE INDEX extra ON images(lower(name))"), false},
      {"an index of ours made unique",
       sql("DROP INDEX images_ts; CREATE UNIQUE INDEX images_ts ON images(ts)"), false},
      {"a check",
       remade("cameras", "offset_s REAL NOT NULL DEFAULT 0",
              "offset_s REAL NOT NULL DEFAULT 0 CHECK (offset_s > 0)"),
       false},
      {"NOT NULL where ours takes none", remade("images", "label TEXT,", "label TEXT NOT NULL,"),
       false},
      {"a strict table", remade("settings", "value TEXT NOT NULL)", "value TEXT NOT NULL) STRICT"),
       false},
      {"a table without row ids", remade("history", "DEFAULT 0)", "DEFAULT 0) WITHOUT ROWID"),
       false},
      {"a generated column", sql("ALTER TABLE images ADD COLUMN doble INTEGER AS (rating * 2)"),
       false},
      {"an added column with a check",
       sql("ALTER TABLE images ADD COLUMN nota TEXT CHECK (length(nota) > 3)"), false},
      {"another default", remade("faces", "DEFAULT 'auto'", "DEFAULT 'nueva'"), false},
      {"a check of the table's own",
       remade("images", "imported_at REAL NOT NULL DEFAULT 0",
              "imported_at REAL NOT NULL DEFAULT 0, CHECK(0)"),
       false},
      {"a check of the table's own that reads like a size",
       remade("cameras", "offset_s REAL NOT NULL DEFAULT 0",
              "offset_s REAL NOT NULL DEFAULT 0,CHECK (-0)"),
       false},
      {"a check of the table's own after a column of its own",
       remade("settings", "value TEXT NOT NULL)", "value TEXT NOT NULL, nota TEXT, CHECK(+0.0))"),
       false},
      {"a collation", sql("ALTER TABLE images ADD COLUMN nota TEXT COLLATE NOCASE"), false},
      {"a column of its own whose default is computed",
       remade("settings", "value TEXT NOT NULL)",
              "value TEXT NOT NULL, extra DEFAULT (zeroblob(2000000000)))"),
       false},
      {"a table of ours in other letters",
       sql("DROP TABLE settings; CREATE TABLE Settings(key TEXT PRIMARY KEY, value TEXT NOT NULL "
           "CHECK (length(value) < 3))"),
       false},
      {"a trigger named as a table of ours",
       sql("CREATE TABLE notas(texto TEXT); CREATE TRIGGER images AFTER INSERT ON notas BEGIN "
           "SELECT 1; END"),
       false},
      {"ours", sql(""), true},
      {"an older catalog of ours", sql("DROP TABLE faces_unread"), true},
      {"plain columns of its own",
       sql("ALTER TABLE images ADD COLUMN nota TEXT; ALTER TABLE images ADD COLUMN puntos "
           "INTEGER DEFAULT -1; ALTER TABLE faces ADD COLUMN \"etiqueta larga\" VARCHAR(20)"),
       true},
      {"plain columns of its own, spelt otherwise",
       sql("ALTER TABLE images ADD COLUMN [nota] unsigned big int default +1.5e3; ALTER TABLE "
           "images ADD COLUMN `\"x\"` DECIMAL(10,  2) DEFAULT 'a''b'; ALTER TABLE cameras ADD "
           "COLUMN vacia"),
       true},
      {"another program's table beside ours",
       sql("CREATE TABLE notas(texto TEXT); CREATE UNIQUE INDEX notas_texto ON notas(texto)"),
       true},
  };
  const std::vector<uint8_t> made = readFile(file_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    writeFile(file_, made);
    {
      RawDb db(file_);
      c.change(db);
    }
    const auto why = Catalog::whyNotOpen(file_);
    if (!c.taken) {
      EXPECT_EQ(why, "es una base de datos de otro programa");
      continue;
    }
    ASSERT_EQ(why, std::nullopt);
    // Taken: every kind of write of the catalog goes in.
    Catalog taken(file_);
    EXPECT_NO_THROW({
      taken.upsert("/s/IMG_2.CR3", meta("Canon EOS R5", "22"), "", 3, "Red", "pick", {"a"}, 10, 2);
      for (const CatalogImage& image : taken.all()) taken.setRating(image.id, 4);
      taken.saveEdit("/s/IMG_2.CR3", Edit{}, "");
      taken.saveFaces("/s/IMG_2.CR3", {Catalog::NewFace{{0.1, 0.1, 0.2, 0.2}, 1, 1, 1, {1.0f}}});
      taken.addPerson("Ana");
      taken.setCamera("22", "Canon EOS R5", 60);
      taken.saveAnalysis("/s/IMG_2.CR3", PhotoAnalysis{});
    });
    taken.setSetting("clave", "valor");
    EXPECT_EQ(taken.all().size(), 2u);
    EXPECT_EQ(taken.setting("clave"), "valor");
  }
}

// Judging a catalog only reads it, its write-ahead log included, whatever lies beside it: no
// shared-memory file is made, no log changes mode, nothing changes bytes or time. What the log
// holds is part of the file as judged.
TEST(CatalogOpening, AJudgementReadsTheLogAndLeavesEverythingBesideAsItWas) {
  // A catalog whose schema and rows are still in its log: the copy of a live one, made while
  // its connection was open, as a backup or a file manager makes it.
  const auto liveCopy = [](const fs::path& file, const char* extra) {
    TempDir source;
    const fs::path original = source / "catalog.sqlite";
    Catalog live(original);
    live.upsert("/s/IMG_1.CR3", meta("Canon EOS R6"), "", 0, std::nullopt, std::nullopt, {}, 1, 1);
    if (*extra) StoreConnection(original, SQLITE_OPEN_READWRITE).exec(extra);
    fs::copy_file(original, file);
    fs::copy_file(original.string() + "-wal", file.string() + "-wal");
    ASSERT_GT(fs::file_size(file.string() + "-wal"), 0u);
  };
  const auto closed = [](const fs::path& file) {
    Catalog(file).upsert("/s/IMG_1.CR3", meta("Canon EOS R6"), "", 0, std::nullopt, std::nullopt,
                         {}, 1, 1);
  };
  const auto withLog = [closed](const std::vector<uint8_t> log) {
    return [closed, log](const fs::path& file) {
      closed(file);
      writeFile(file.string() + "-wal", log);
    };
  };
  const struct {
    const char* label;
    std::function<void(const fs::path&)> make;
    std::optional<std::string> why;
  } cases[] = {
      {"no log", closed, std::nullopt},
      {"a log without its shared memory", [&](const fs::path& file) { liveCopy(file, ""); },
       std::nullopt},
      {"a constraint of its own that only the log holds",
       [&](const fs::path& file) { liveCopy(file, "CREATE UNIQUE INDEX extra ON images(rating)"); },
       "es una base de datos de otro programa"},
      {"an empty log", withLog({}), std::nullopt},
      {"a log of junk", withLog(std::vector<uint8_t>(5000, 'x')), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const fs::path file = dir / ".zunvera" / "catalog.sqlite";
    fs::create_directories(file.parent_path());
    c.make(file);
    // The log private to its owner, the file not: SQLite's own reading gives an empty log the
    // file's mode.
    using fs::perms;
    if (fs::exists(file)) {
      fs::permissions(
          file, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
    }
    const fs::path log = file.string() + "-wal";
    if (fs::exists(log)) fs::permissions(log, perms::owner_read | perms::owner_write);
    const auto before = treeState(dir.path());
    EXPECT_EQ(Catalog::whyNotOpen(file), c.why);
    EXPECT_EQ(treeState(dir.path()), before);
  }

  // A catalog open in this process, its log and shared memory beside it, is read as its
  // connection sees it, and neither is touched.
  TempDir dir;
  const fs::path file = dir / "catalog.sqlite";
  Catalog live(file);
  live.upsert("/s/IMG_1.CR3", meta("Canon EOS R6"), "", 0, std::nullopt, std::nullopt, {}, 1, 1);
  ASSERT_TRUE(fs::exists(file.string() + "-shm"));
  const auto before = treeState(dir.path());
  EXPECT_EQ(Catalog::whyNotOpen(file), std::nullopt);
  EXPECT_EQ(treeState(dir.path()), before);
}

// The pages of a large catalog may be left unread by a quick look; a whole look reads them,
// and its verdict holds for the file as it is, so a later quick look knows it.
TEST_F(CatalogTest, AVerdictOnEveryPageIsRememberedForTheFileAsItIs) {
  add("/s/IMG_1.CR3");
  for (int i = 0; i < 60; ++i)
    catalog_->setSetting("nota" + std::to_string(i), std::string(3000, 'n'));
  catalog_.reset();
  const auto quick = [&] { return Catalog::look(file_, std::chrono::milliseconds(0)); };

  Catalog::Look seen = quick();
  EXPECT_EQ(seen.why, std::nullopt);
  EXPECT_TRUE(seen.unjudged.has_value());
  EXPECT_EQ(Catalog::whyNotOpen(file_), std::nullopt);
  seen = quick();
  EXPECT_EQ(seen.why, std::nullopt);
  EXPECT_EQ(seen.unjudged, std::nullopt);

  // Damaged past its schema: a quick look cannot tell, until a whole one has read it.
  ASSERT_GT(fs::file_size(file_), 40u * 4096u);
  damageTail(file_);
  seen = quick();
  EXPECT_EQ(seen.why, std::nullopt);
  EXPECT_TRUE(seen.unjudged.has_value());
  EXPECT_EQ(Catalog::whyNotOpen(file_), "la base de datos está dañada");
  EXPECT_EQ(quick().why, "la base de datos está dañada");
}

// An index that disagrees with its table's rows (an entry for a row that is not there, in
// place of the one that is) leaves every page sound, yet every import into the catalog fails:
// the catalog is damaged, whichever journal it keeps, and looking at it writes nothing.
TEST_F(CatalogTest, AnIndexThatDisagreesWithItsTableIsDamage) {
  add("/s/IMG_1.CR3", meta("Canon EOS R6", "", "2024:03:09 10:00:00"));
  catalog_.reset();
  const std::vector<uint8_t> made = readFile(file_);
  const struct {
    const char* index;
    bool rollback;
  } cases[] = {
      {"sqlite_autoindex_images_1", false},
      {"sqlite_autoindex_images_1", true},
      {"images_ts", false},
      {"images_ts", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.index) + (c.rollback ? ", rollback journal" : ", write-ahead log"));
    writeFile(file_, made);
    if (c.rollback) RawDb(file_).exec("PRAGMA journal_mode=DELETE");
    misdirectIndexEntry(file_, c.index);
    EXPECT_EQ(RawDb(file_).value("PRAGMA quick_check"), "ok");
    const auto before = treeState(dir_.path());
    EXPECT_EQ(Catalog::whyNotOpen(file_), "la base de datos está dañada");
    EXPECT_EQ(treeState(dir_.path()), before);
  }
}

// Opening a FIFO waits for a writer for ever. A catalog, log, journal or shared index that is
// not a regular file is never opened: a look names it at once, and so does an opening of the
// catalog, which makes nothing of it.
TEST(CatalogOpening, WhatIsNoRegularFileInACatalogsPlaceIsNamedNotOpened) {
  const struct {
    const char* label;
    const char* suffix;
    bool folder;       // a folder; otherwise a FIFO
    const char* part;  // how the opening names it
  } cases[] = {
      {"a FIFO as the log", "-wal", false, "el registro del catálogo"},
      {"a FIFO as the journal", "-journal", false, "el diario del catálogo"},
      {"a FIFO as the shared index", "-shm", false, "el índice compartido del catálogo"},
      {"a folder as the log", "-wal", true, "el registro del catálogo"},
      {"a FIFO as the catalog", "", false, "el catálogo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const fs::path file = fs::canonical(dir.path()) / ".zunvera" / "catalog.sqlite";
    Catalog(file).upsert("/s/IMG_1.CR3", meta("Canon EOS R6"), "", 0, std::nullopt, std::nullopt,
                         {}, 1, 1);
    const fs::path odd = file.string() + c.suffix;
    if (!*c.suffix) fs::remove(file);
    if (c.folder) {
      fs::create_directory(odd);
    } else {
      ASSERT_EQ(::mkfifo(odd.c_str(), 0644), 0);
    }
    const std::string reason = c.folder ? "es una carpeta" : "no es un archivo común";
    const auto before = treeState(dir.path());

    EXPECT_EQ(withinLimit([file] { return Catalog::whyNotOpen(file); }, std::chrono::seconds(30)),
              std::optional<std::string>("«.zunvera/" + odd.filename().string() + "»: " + reason));
    const auto opened = withinLimit(
        [file] {
          try {
            Catalog catalog(file);
            return std::string("opened");
          } catch (const std::exception& e) {
            return ErrorText::describe(e);
          }
        },
        std::chrono::seconds(30));
    EXPECT_EQ(opened, std::string(c.part) + " " + reason + " (" + odd.filename().string() + ")");
    EXPECT_EQ(treeState(dir.path()), before);
  }
}

// A catalog file that is a symbolic link is never opened for writing: SQLite would write where
// it leads (a verified copy on an archive disk), its log and index beside it, a place nobody
// judged. The opening is refused naming it, and nothing where it leads changes; a look still
// reads what it leads to, and cannot be made a writer.
TEST(CatalogOpening, ACatalogFileThatIsALinkIsNeverWrittenThrough) {
  const struct {
    const char* label;
    bool relative;
    bool leadsToNothing;
  } cases[] = {
      {"a link to another folder's catalog", false, false},
      {"a relative link to it", true, false},
      {"a link to where no catalog is yet", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    const fs::path target = root / "disco" / "Boda" / ".zunvera" / "catalog.sqlite";
    fs::create_directories(target.parent_path());
    if (!c.leadsToNothing) {
      Catalog(target).upsert("/s/IMG_1.CR3", meta("Canon EOS R6"), "", 0, std::nullopt,
                             std::nullopt, {}, 1, 1);
    }
    const fs::path file = root / "Viaje" / ".zunvera" / "catalog.sqlite";
    fs::create_directories(file.parent_path());
    fs::create_symlink(c.relative ? fs::path("../../disco/Boda/.zunvera/catalog.sqlite") : target,
                       file);
    const auto before = treeState(root / "disco");
    std::string opened = "opened";
    try {
      Catalog catalog(file);
    } catch (const std::exception& e) {
      opened = ErrorText::describe(e);
    }
    EXPECT_EQ(opened,
              "el catálogo es un enlace simbólico y se escribe solo en su propia carpeta "
              "(catalog.sqlite)");
    EXPECT_EQ(treeState(root / "disco"), before);
    if (!c.leadsToNothing) {
      Catalog look(file, {}, Catalog::Access::read);
      EXPECT_EQ(look.all().size(), 1u);
      EXPECT_THROW(look.openForWriting(), CatalogError);
    }
    EXPECT_EQ(treeState(root / "disco"), before);
  }
}

// A catalog whose last writer stopped after writing the file and before removing its rollback
// journal (a crash, a pulled disk) is what that journal takes back: a look reads it as last
// committed, as the writer's own rollback would leave it, and writes nothing, not even the
// rollback. A journal that is not hot (its header zeroed, or naming a super-journal that is
// gone) undoes nothing: the file is read as it is.
TEST(CatalogOpening, ALookReadsACatalogAsItsHotJournalTakesItBack) {
  const char* trigger = "CREATE TRIGGER t AFTER INSERT ON images BEGIN DELETE FROM images; END";
  const char* index = "CREATE UNIQUE INDEX extra ON images(rating)";
  enum class Journal { hot, zeroed, superJournalGone };
  const struct {
    const char* label;
    const char* committed;  // run and committed first
    const char* stopped;    // then written into the file, its journal left hot
    Journal journal;
    std::optional<std::string> why;
  } cases[] = {
      {"a trigger the stopped writer made", "", trigger, Journal::hot, std::nullopt},
      {"an index of its own the stopped writer dropped", index, "DROP INDEX extra", Journal::hot,
       "es una base de datos de otro programa"},
      {"marks the stopped writer changed", "", "UPDATE images SET rating = 1", Journal::hot,
       std::nullopt},
      {"a journal whose header was zeroed", "", trigger, Journal::zeroed,
       "es una base de datos de otro programa"},
      {"a journal whose super-journal is gone", "", trigger, Journal::superJournalGone,
       "es una base de datos de otro programa"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const fs::path file = dir / "catalog.sqlite";
    {
      Catalog catalog(file);
      catalog.upsert("/s/IMG_1.CR3", meta("Canon EOS R6"), "", 4, std::nullopt, std::nullopt, {}, 1,
                     1);
    }
    if (*c.committed) RawDb(file).exec(c.committed);
    writeLeavingHotJournal(file, c.stopped);
    const fs::path journal = file.string() + "-journal";
    if (c.journal == Journal::zeroed) {
      std::vector<uint8_t> bytes = readFile(journal);
      std::fill(bytes.begin(), bytes.begin() + 28, uint8_t(0));
      writeFile(journal, bytes);
    }
    if (c.journal == Journal::superJournalGone) {
      nameSuperJournal(file, (dir / "catalog.sqlite-mj01234567").string());
    }
    const auto before = treeState(dir.path());
    EXPECT_EQ(Catalog::whyNotOpen(file), c.why);
    EXPECT_EQ(treeState(dir.path()), before);
  }
}

TEST(CatalogOpening, ReadOnlySessionFolderFailsClearlyAndLosesNothing) {
  if (!withoutRoot()) GTEST_SKIP() << "cannot give up root";
  TempDir dir;
  const fs::path session = dir / "shoot";
  fs::create_directory(session);
  writeFile(session / "IMG_1.JPG", {1, 2, 3});
  fs::permissions(session, fs::perms::owner_read | fs::perms::owner_exec);
  try {
    Catalog c(session / ".zunvera" / "catalog.sqlite");
    ADD_FAILURE() << "opened a catalog that cannot be written";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::errc::permission_denied) << e.what();
  }
  fs::permissions(session, fs::perms::owner_all);
  EXPECT_EQ(readFile(session / "IMG_1.JPG"), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(fs::exists(session / ".zunvera"));
}

TEST(CatalogOpening, ExistingCatalogThatCannotBeWrittenFailsClearlyAndLosesNothing) {
  if (!withoutRoot()) GTEST_SKIP() << "cannot give up root";
  using fs::perms;
  struct Case {
    perms file, folder;
  };
  const Case cases[] = {
      {perms::owner_read, perms::owner_read | perms::owner_exec},
      {perms::owner_read | perms::owner_write, perms::owner_read | perms::owner_exec},
      {perms::owner_read, perms::owner_all},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path data = dir / ".zunvera", file = data / "catalog.sqlite";
    {
      Catalog catalog(file);
      catalog.upsert("/s/a.jpg", meta("X"), "", 0, std::nullopt, std::nullopt, {}, 1, 1);
      catalog.setRating(catalog.all().at(0).id, 4);
    }
    fs::permissions(file, c.file);
    fs::permissions(data, c.folder);
    // Opening must not pretend to work: every mark set afterwards would be refused.
    try {
      Catalog catalog(file);
      ADD_FAILURE() << "opened a catalog that cannot be written";
    } catch (const CatalogError& e) {
      EXPECT_TRUE(e.message() == "no abre " + file.string() ||
                  e.message() == "attempt to write a readonly database")
          << e.message();
    }
    fs::permissions(data, perms::owner_all);
    fs::permissions(file, perms::owner_read | perms::owner_write);
    Catalog again(file);
    ASSERT_EQ(again.all().size(), 1u);
    EXPECT_EQ(again.all()[0].rating, 4);
  }
}

// ---------------------------------------------------------------------------------------------
// Image rows

TEST_F(CatalogTest, ReimportReplacesMetadataAndKeepsMarksNameAndImportTime) {
  catalog_->upsert("/s/IMG_1.CR3", meta("Canon EOS R6", "111", "2024:03:09 10:00:00", 100),
                   "RF50mm", 3, "Red", "pick", {"boda", "misa"}, 1000, 10.25);
  const int64_t id = idOf("/s/IMG_1.CR3");
  RawDb raw(file_);
  const std::string importedAt =
      raw.value("SELECT printf('%.6f', imported_at) FROM images WHERE id=?", {std::to_string(id)});
  EXPECT_NE(importedAt, "0.000000");

  RawDb(file_).run("UPDATE images SET name='renamed' WHERE id=?", {std::to_string(id)});
  catalog_->upsert("/s/IMG_1.CR3", meta("Canon EOS R5", "222", "2024:03:10 11:00:00", 6400),
                   "RF85mm", 0, std::nullopt, std::nullopt, {}, 2000, 20.5);

  const auto row = raw.rows(
      "SELECT id,name,model,serial,iso,ts,lens,rating,label,pick,keywords,file_size,mtime,"
      "printf('%.6f', imported_at) FROM images");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0], (std::vector<std::string>{std::to_string(id), "renamed", "Canon EOS R5",
                                              "222", "6400", "1710068400.0", "RF85mm", "3", "Red",
                                              "pick", "boda\nmisa", "2000", "20.5", importedAt}));
  const CatalogImage image = catalog_->all().at(0);
  EXPECT_EQ(image.meta, meta("Canon EOS R5", "222", "2024:03:10 11:00:00", 6400));
  EXPECT_EQ(image.keywords, (std::vector<std::string>{"boda", "misa"}));
  EXPECT_EQ(image.fileSize, 2000);
  EXPECT_EQ(image.mtime, 20.5);
}

TEST_F(CatalogTest, NewRowStoresEveryColumnAndReadsBackAsTheSameImage) {
  RawMeta m = meta("Canon EOS R6", "093022004357", "2024:03:09 17:45:02", 3200);
  m.subSec = "25";
  m.thumb = JPEGLocation{100, 200, 160, 120};
  catalog_->upsert("/s/sub/IMG_2.CR3", m, "RF50mm F1.2 L USM", 4, "Blue", "reject",
                   {"a b", "c"}, 123456789012, 1710000000.123456);
  CatalogImage expected;
  expected.id = idOf("/s/sub/IMG_2.CR3");
  expected.path = "/s/sub/IMG_2.CR3";
  expected.name = "IMG_2.CR3";
  expected.meta = m;
  expected.lens = "RF50mm F1.2 L USM";
  expected.rating = 4;
  expected.label = "Blue";
  expected.pick = "reject";
  expected.keywords = {"a b", "c"};
  expected.fileSize = 123456789012;
  expected.mtime = 1710000000.123456;
  EXPECT_EQ(catalog_->all(), std::vector<CatalogImage>{expected});
  RawDb raw(file_);
  EXPECT_EQ(raw.value("SELECT printf('%.2f', ts) FROM images"), "1710006302.25");
  // Without ISO or capture time both columns are NULL.
  add("/s/x.jpg", meta("X"));
  EXPECT_EQ(raw.rows("SELECT iso, ts FROM images WHERE path='/s/x.jpg'"),
            (std::vector<std::vector<std::string>>{{"NULL", "NULL"}}));
}

TEST_F(CatalogTest, MetadataWithBrokenUtf8IsStoredRepaired) {
  // Texts straight from a damaged file must not cost the photo its row.
  RawMeta m = meta("Caf\xE9 Cam", "\xFF\xFE");
  m.lensModel = "EF \xC3";
  EXPECT_NO_THROW(catalog_->upsert("/s/a.CR2", m, "", 0, std::nullopt, std::nullopt, {}, 1, 1));
  const auto all = catalog_->all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_NE(all[0].meta.model.find("Caf"), std::string::npos);
  EXPECT_NE(all[0].meta.model.find("Cam"), std::string::npos);
}

TEST_F(CatalogTest, MarkSettersAndAbsentValues) {
  const int64_t id = add("/s/a.jpg");
  catalog_->setRating(id, 5);
  catalog_->setLabel(id, "Purple");
  catalog_->setPick(id, "pick");
  catalog_->setKeywords(id, {"uno", "dos"});
  CatalogImage image = catalog_->all().at(0);
  EXPECT_EQ(image.rating, 5);
  EXPECT_EQ(image.label, "Purple");
  EXPECT_EQ(image.pick, "pick");
  EXPECT_EQ(image.keywords, (std::vector<std::string>{"uno", "dos"}));

  catalog_->setLabel(id, std::nullopt);
  catalog_->setPick(id, std::nullopt);
  catalog_->setKeywords(id, {});
  RawDb raw(file_);
  EXPECT_EQ(raw.rows("SELECT label IS NULL, pick IS NULL, quote(keywords) FROM images"),
            (std::vector<std::vector<std::string>>{{"1", "1", "''"}}));
  image = catalog_->all().at(0);
  EXPECT_FALSE(image.label);
  EXPECT_FALSE(image.pick);
  EXPECT_TRUE(image.keywords.empty());

  // Empty pieces of a stored word list are dropped.
  raw.run("UPDATE images SET keywords=?", {"a\n\nb\n"});
  EXPECT_EQ(catalog_->all().at(0).keywords, (std::vector<std::string>{"a", "b"}));

  // An id without a row is no error.
  EXPECT_NO_THROW(catalog_->setRating(id + 100, 3));
  EXPECT_NO_THROW(catalog_->setLabel(id + 100, "Red"));
  EXPECT_EQ(catalog_->all().at(0).rating, 5);
}

TEST_F(CatalogTest, AllListsUndatedPhotosFirstThenByTimeTiesByNameBytes) {
  add("/s/1/late.jpg", meta("X", "", "2024:03:09 12:00:00"));
  add("/s/2/b.jpg", meta("X"));
  add("/s/3/z.jpg", meta("X", "", "2024:03:09 10:00:00"));
  add("/s/4/a.jpg", meta("X", "", "2024:03:09 10:00:00"));
  add("/s/5/B.jpg", meta("X", "", "2024:03:09 10:00:00"));
  add("/s/6/a.jpg", meta("X"));
  add("/s/7/early.jpg", meta("X", "", "2024:03:09 09:00:00"));
  EXPECT_EQ(names(), (std::vector<std::string>{"a.jpg", "b.jpg", "early.jpg", "B.jpg", "a.jpg",
                                                "z.jpg", "late.jpg"}));
}

TEST_F(CatalogTest, UndecodableRowIsLeftOutOfListsButStillCountsAsStored) {
  add("/s/good.CR3", meta("R6", "111"));
  add("/s/bad.CR3", meta("R6", "111"));
  add("/s/text.CR3", meta("R6", "111"));
  RawDb raw(file_);
  raw.run("UPDATE images SET meta_json=? WHERE path=?", {R"({"format":"cr3"})", "/s/bad.CR3"});
  raw.run("UPDATE images SET meta_json=? WHERE path=?", {"not json {", "/s/text.CR3"});
  EXPECT_EQ(names(), std::vector<std::string>{"good.CR3"});
  ASSERT_EQ(catalog_->images("111").size(), 1u);
  EXPECT_EQ(catalog_->images("111")[0].path, "/s/good.CR3");
  const auto stored = catalog_->existing();
  EXPECT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored.at("/s/bad.CR3").size, 1000);
  EXPECT_EQ(stored.at("/s/bad.CR3").mtime, 1.5);
}

TEST_F(CatalogTest, ImagesOfOneSerialKeepTheListOrder) {
  add("/s/c.CR3", meta("R6", "111", "2024:03:09 12:00:00"));
  add("/s/b.CR3", meta("R5", "222", "2024:03:09 11:00:00"));
  add("/s/a.CR3", meta("R6", "111", "2024:03:09 10:00:00"));
  add("/s/d.jpg", meta("phone"));
  std::vector<std::string> paths;
  for (const auto& image : catalog_->images("111")) paths.push_back(image.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/s/a.CR3", "/s/c.CR3"}));
  ASSERT_EQ(catalog_->images("").size(), 1u);
  EXPECT_TRUE(catalog_->images("999").empty());
}

TEST_F(CatalogTest, RemovingImageRowsLeavesEveryOtherTableAlone) {
  add("/s/a.CR3");
  add("/s/b.CR3");
  Edit edit;
  edit.exposure = 0.5;
  catalog_->saveEdit("/s/a.CR3", edit, "Adobe Color");
  catalog_->saveHistory("/s/a.CR3", {HistoryEntry{"Exposición", edit, "Adobe Color", 5}}, 1);
  catalog_->saveAnalysis("/s/a.CR3", PhotoAnalysis{2, 1, 30.0, 0.2, std::nullopt});
  catalog_->saveFaces("/s/a.CR3", {Catalog::NewFace{{0.1, 0.2, 0.3, 0.4}, 0.2, 0.9, 25, {1, 2}}});

  catalog_->remove({"/s/a.CR3", "/s/never-there.CR3"});
  EXPECT_EQ(names(), std::vector<std::string>{"b.CR3"});

  catalog_.reset();
  Catalog again(file_);
  ASSERT_TRUE(again.edit("/s/a.CR3"));
  EXPECT_EQ(again.edit("/s/a.CR3")->first, edit);
  ASSERT_TRUE(again.history("/s/a.CR3"));
  EXPECT_EQ(again.history("/s/a.CR3")->second, 1);
  EXPECT_EQ(again.allAnalysis().count("/s/a.CR3"), 1u);
  EXPECT_EQ(again.allFaces().size(), 1u);
  EXPECT_EQ(again.facesDone(), std::set<std::string>{"/s/a.CR3"});
}

TEST_F(CatalogTest, AScopeListsOnlyThePhotosBelowItsFolder) {
  // Names that sort right beside the folder's own: a sibling folder sharing its name's start,
  // a file named like it, and a folder whose name goes on with a character below "/".
  const std::vector<std::string> all = {"/s/a.CR3",      "/s/sub/b.CR3", "/s/sub/deeper/c.CR3",
                                        "/s/sub2/d.CR3", "/s/sub.CR3",   "/s/sub-x/e.CR3"};
  const std::set<std::string> below = {"/s/sub/b.CR3", "/s/sub/deeper/c.CR3"};
  Edit turned;
  turned.quarterTurns = 1;
  for (const std::string& path : all) {
    add(path);
    catalog_->saveEdit(path, turned, "");
    catalog_->saveAnalysis(path, PhotoAnalysis{2, 1, 30.0, 0.2, std::nullopt});
    catalog_->saveFaces(path, {Catalog::NewFace{{0.1, 0.2, 0.3, 0.4}, 0.2, 0.9, 25, {1}}});
  }
  catalog_->setCamera("111", "R6", 60);
  catalog_->addPerson("Ana");

  for (const std::string scope : {"/s/sub", "/s/sub/"}) {
    SCOPED_TRACE(scope);
    Catalog view(file_, scope);
    std::set<std::string> listed;
    for (const CatalogImage& image : view.all()) listed.insert(image.path);
    EXPECT_EQ(listed, below);
    std::set<std::string> analysed, faces, turns;
    for (const auto& [path, _] : view.allAnalysis()) analysed.insert(path);
    for (const Face& face : view.allFaces()) faces.insert(face.path);
    for (const auto& [path, _] : view.quarterTurns()) turns.insert(path);
    EXPECT_EQ(analysed, below);
    EXPECT_EQ(faces, below);
    EXPECT_EQ(turns, below);
    EXPECT_EQ(view.editedPaths(), below);
    EXPECT_EQ(view.facesDone(), below);
    // What belongs to the whole catalog stays whole: the import sees every row, a body's
    // clock offset reaches all its photos, and the cameras and people are shared.
    EXPECT_EQ(view.existing().size(), all.size());
    EXPECT_EQ(view.images("").size(), all.size());
    EXPECT_EQ(view.cameraOffsets().size(), 1u);
    EXPECT_EQ(view.people().size(), 1u);
    // A photo outside the scope is still written by its path.
    EXPECT_TRUE(view.edit("/s/a.CR3"));
  }
  EXPECT_EQ(catalog_->all().size(), all.size());
}

// ---------------------------------------------------------------------------------------------
// Develop settings, history, analysis

TEST_F(CatalogTest, EditsReadBackAndTheSecondSaveReplaces) {
  EXPECT_FALSE(catalog_->edit("/s/none.CR3"));
  Edit edit;
  edit.exposure = -1.25;
  edit.quarterTurns = 1;
  catalog_->saveEdit("/s/a.CR3", edit, "");
  catalog_->saveEdit("/s/a.CR3", edit, "Adobe Standard");
  auto stored = catalog_->edit("/s/a.CR3");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->first, edit);
  EXPECT_EQ(stored->second, "Adobe Standard");
  EXPECT_EQ(catalog_->editedPaths(), std::set<std::string>{"/s/a.CR3"});
}

// Absent, readable and unreadable rows are three answers: a row that does not decode is
// neither settings nor "never developed", and reading it leaves it as it was.
TEST_F(CatalogTest, StoredRowsReadAsAbsentSettingsOrUnreadable) {
  using State = StoredRow::State;
  for (const StoredRow& row : storedRows()) {
    SCOPED_TRACE(row.label);
    const std::string path = std::string("/s/") + row.label + ".CR3";
    writeStoredRow(file_, path, row);
    const std::string before = storedRowBytes(file_, path);

    const Catalog::EditRow read = catalog_->editRow(path);
    EXPECT_EQ(read.stored, row.state != State::absent);
    EXPECT_EQ(read.unreadable(), row.state == State::unreadable);
    switch (row.state) {
      case State::absent:
        EXPECT_FALSE(catalog_->edit(path));
        break;
      case State::readable: {
        const auto stored = catalog_->edit(path);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->first, storedEdit());
        EXPECT_EQ(stored->second, "Mi perfil.dcp");
        break;
      }
      case State::unreadable:
        try {
          catalog_->edit(path);
          ADD_FAILURE() << "read as settings or as none";
        } catch (const UnreadableSettings& e) {
          EXPECT_EQ(e.path(), path);
          EXPECT_EQ(
              std::string(e.what()),
              std::string("No se pueden leer los ajustes guardados de ") + row.label + ".CR3");
        }
        break;
    }
    EXPECT_EQ(storedRowBytes(file_, path), before);
  }
  // Rows no decoding reads at all.
  for (const char* json : {"[", "", "null"}) {
    writeStoredRow(file_, "/s/vacía.CR3", {"vacía", json, State::unreadable});
    EXPECT_THROW(catalog_->edit("/s/vacía.CR3"), UnreadableSettings) << json;
  }
}

TEST_F(CatalogTest, UnreadableSettingsNameTheFirstThreeFiles) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, ""},
      {{"A.CR3"}, "No se pueden leer los ajustes guardados de A.CR3"},
      {{"A.CR3", "B.CR3"}, "No se pueden leer los ajustes guardados de A.CR3 y B.CR3"},
      {{"A", "B", "C"}, "No se pueden leer los ajustes guardados de A, B y C"},
      {{"A", "B", "C", "D"}, "No se pueden leer los ajustes guardados de A, B, C y 1 más"},
      {{"A", "B", "C", "D", "E"}, "No se pueden leer los ajustes guardados de A, B, C y 2 más"},
  };
  for (const auto& [names, text] : cases) {
    EXPECT_EQ(UnreadableSettings::text(names), text) << names.size();
  }
}

TEST_F(CatalogTest, QuarterTurnsKeepTheSignAndListOnlyNonZeroKeys) {
  RawDb raw(file_);
  const std::vector<std::pair<std::string, std::string>> stored = {
      {"/s/two", R"({"quarterTurns":2})"},  {"/s/six", R"({"quarterTurns":6})"},
      {"/s/minus", R"({"quarterTurns":-1})"}, {"/s/four", R"({"quarterTurns":4})"},
      {"/s/five", R"({"quarterTurns":5})"}, {"/s/zero", R"({"quarterTurns":0})"},
      {"/s/nokey", R"({"exposure":1})"},
  };
  for (const auto& [path, json] : stored) {
    raw.run("INSERT INTO edits(path,json,updated_at) VALUES(?,?,0)", {path, json});
  }
  // Not JSON: no turns of its own, and the others' still read.
  raw.run("INSERT INTO edits(path,json,updated_at) VALUES(?,?,0)",
          {"/s/broken", R"({"quarterTurns":1,)"});
  EXPECT_EQ(catalog_->quarterTurns(),
            (std::map<std::string, int64_t>{
                {"/s/two", 2}, {"/s/six", 2}, {"/s/minus", -1}, {"/s/four", 0}, {"/s/five", 1}}));
}

TEST_F(CatalogTest, HistoryAndAnalysisRoundTripAndSkipWhatDoesNotDecode) {
  EXPECT_FALSE(catalog_->history("/s/a.CR3"));
  Edit first, second;
  second.contrast = 20;
  const std::vector<HistoryEntry> entries = {{"Importación", first, "", 1},
                                             {"Contraste +20", second, "Adobe Color", 2}};
  catalog_->saveHistory("/s/a.CR3", entries, 1);
  catalog_->saveHistory("/s/a.CR3", entries, 0);
  auto history = catalog_->history("/s/a.CR3");
  ASSERT_TRUE(history);
  EXPECT_EQ(history->first, entries);
  EXPECT_EQ(history->second, 0);
  RawDb raw(file_);
  raw.run("INSERT INTO history(path,json,idx) VALUES(?,?,3)", {"/s/b.CR3", "{not a list"});
  EXPECT_FALSE(catalog_->history("/s/b.CR3"));

  const PhotoAnalysis analysis{3, 1, 41.5, 0.25, std::vector<uint8_t>{1, 2, 250}};
  catalog_->saveAnalysis("/s/a.CR3", analysis);
  raw.run("INSERT INTO analysis(path,json,done_at) VALUES(?,?,0)", {"/s/b.CR3", R"({"faces":1})"});
  EXPECT_EQ(catalog_->allAnalysis(),
            (std::map<std::string, PhotoAnalysis>{{"/s/a.CR3", analysis}}));
}

// ---------------------------------------------------------------------------------------------
// Faces and people

TEST_F(CatalogTest, SavedFacesReadBackWithTheirStoredForms) {
  catalog_->saveFaces("/s/a.CR3", {Catalog::NewFace{{1.0, 2.5, 0.1, 1e-7}, 0.3, 0.95, 22.5,
                                                     {0.5f, -1.0f, 3.25f}},
                                   Catalog::NewFace{{0.2, 0.2, 0.4, 0.4}, 0, 0, 0, {}}});
  RawDb raw(file_);
  EXPECT_EQ(raw.rows("SELECT bbox, length(emb), typeof(emb), person_id IS NULL, state, sim "
                     "FROM faces ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"1.0,2.5,0.1,1e-07", "12", "blob", "1", "auto",
                                                    "0.0"},
                                                   {"0.2,0.2,0.4,0.4", "0", "blob", "1", "auto",
                                                    "0.0"}}));
  EXPECT_EQ(raw.rows("SELECT path, n FROM faces_done"),
            (std::vector<std::vector<std::string>>{{"/s/a.CR3", "2"}}));
  const auto faces = catalog_->allFaces();
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_EQ(faces[0].path, "/s/a.CR3");
  EXPECT_EQ(faces[0].bbox, (std::vector<double>{1.0, 2.5, 0.1, 1e-7}));
  EXPECT_EQ(faces[0].alto, 0.3);
  EXPECT_EQ(faces[0].score, 0.95);
  EXPECT_EQ(faces[0].nitidez, 22.5);
  EXPECT_EQ(faces[0].emb, (std::vector<float>{0.5f, -1.0f, 3.25f}));
  EXPECT_FALSE(faces[0].personId);
  EXPECT_TRUE(faces[1].emb.empty());
}

TEST_F(CatalogTest, SavingFacesReplacesOnlyAutomaticOnes) {
  catalog_->saveFaces("/s/a.CR3", {Catalog::NewFace{{0, 0, 1, 1}, 1, 1, 1, {1}},
                                   Catalog::NewFace{{0, 0, 0.5, 0.5}, 1, 1, 1, {2}}});
  catalog_->saveFaces("/s/b.CR3", {Catalog::NewFace{{0, 0, 1, 1}, 1, 1, 1, {3}}});
  const Person ana = catalog_->addPerson("Ana");
  const int64_t kept = catalog_->allFaces().at(0).id;
  catalog_->updateFace(kept, ana.id, "aceptada", 0.8);

  // An empty detection removes the automatic faces and still marks the photo done.
  catalog_->saveFaces("/s/a.CR3", {});
  auto faces = catalog_->allFaces();
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_EQ(faces[0].id, kept);
  EXPECT_EQ(faces[0].personId, ana.id);
  EXPECT_EQ(faces[0].state, "aceptada");
  EXPECT_EQ(faces[0].sim, 0.8);
  EXPECT_EQ(faces[1].path, "/s/b.CR3");
  RawDb raw(file_);
  EXPECT_EQ(raw.value("SELECT n FROM faces_done WHERE path='/s/a.CR3'"), "0");
  EXPECT_EQ(catalog_->facesDone(), (std::set<std::string>{"/s/a.CR3", "/s/b.CR3"}));

  catalog_->updateFace(kept, std::nullopt, "rechazada", 0);
  EXPECT_EQ(raw.value("SELECT person_id IS NULL FROM faces WHERE id=?", {std::to_string(kept)}),
            "1");
}

// A photo whose picture the detector could not read is done without faces and keeps why; a
// detection that succeeds later takes the reason away, and a moved photo keeps it.
TEST_F(CatalogTest, AnUnreadablePhotoIsDoneWithItsReason) {
  catalog_->saveFaces("/s/b.CR3", {Catalog::NewFace{{0, 0, 1, 1}, 1, 1, 1, {1}}});
  catalog_->saveFacesUnreadable("/s/a.CR3", "no se pudo leer: el detector de caras se detuvo");
  catalog_->saveFacesUnreadable("/s/c.CR3", "no se pudo leer: el detector de caras se detuvo");

  EXPECT_EQ(catalog_->facesDone(), (std::set<std::string>{"/s/a.CR3", "/s/b.CR3", "/s/c.CR3"}));
  EXPECT_EQ(RawDb(file_).value("SELECT n FROM faces_done WHERE path='/s/a.CR3'"), "0");
  EXPECT_EQ(catalog_->allFaces().size(), 1u);

  catalog_->saveFaces("/s/c.CR3", {});
  catalog_->move({{"/s/a.CR3", "/s/otra/a.CR3"}});
  EXPECT_EQ(catalog_->facesUnreadable(),
            (std::map<std::string, std::string>{
                {"/s/otra/a.CR3", "no se pudo leer: el detector de caras se detuvo"}}));
  EXPECT_EQ(catalog_->facesDone(),
            (std::set<std::string>{"/s/otra/a.CR3", "/s/b.CR3", "/s/c.CR3"}));
}

TEST_F(CatalogTest, FaceRowsWrittenByOthersAreReadTolerantly) {
  RawDb raw(file_);
  raw.run("INSERT INTO faces(path,bbox,emb) VALUES(?,?,x'')", {"/s/a.CR3", "0.5,x,,0.25,1e3"});
  raw.setBlob("UPDATE faces SET emb=?", {0, 0, 128, 63, 0, 0, 0, 64, 9, 9});  // 1.0f, 2.0f, 2 more
  const auto faces = catalog_->allFaces();
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].bbox, (std::vector<double>{0.5, 0.25, 1000}));
  EXPECT_EQ(faces[0].emb, (std::vector<float>{1.0f, 2.0f}));
  EXPECT_EQ(faces[0].alto, 0);  // NULL numbers read as 0
  EXPECT_EQ(faces[0].score, 0);
  EXPECT_EQ(faces[0].state, "auto");
}

TEST_F(CatalogTest, FailedFaceSaveRollsBackToThePreviousFaces) {
  catalog_->saveFaces("/s/a.CR3", {Catalog::NewFace{{0, 0, 1, 1}, 1, 1, 1, {1}}});
  RawDb raw(file_);
  const auto before = catalog_->allFaces();
  const std::string doneBefore = raw.value("SELECT done_at || '/' || n FROM faces_done");
  // The catalog has no way to fail an insert of its own; a trigger planted from outside does.
  raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON faces WHEN NEW.bbox='9.0,9.0,9.0,9.0' "
           "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  try {
    catalog_->saveFaces("/s/a.CR3", {Catalog::NewFace{{0.5, 0.5, 1, 1}, 1, 1, 1, {2}},
                                     Catalog::NewFace{{9, 9, 9, 9}, 1, 1, 1, {3}}});
    ADD_FAILURE() << "saved";
  } catch (const CatalogError& e) {
    EXPECT_EQ(e.message(), "refused");
  }
  EXPECT_EQ(catalog_->allFaces(), before);
  EXPECT_EQ(raw.value("SELECT done_at || '/' || n FROM faces_done"), doneBefore);
  // The connection is usable again: no transaction was left open.
  raw.exec("DROP TRIGGER refuse");
  catalog_->saveFaces("/s/a.CR3", {});
  EXPECT_TRUE(catalog_->allFaces().empty());
}

TEST_F(CatalogTest, PeopleAreUniqueByExactName) {
  const Person ana = catalog_->addPerson("Ana");
  EXPECT_EQ(ana.name, "Ana");
  EXPECT_EQ(catalog_->addPerson("Ana"), ana);
  const Person lower = catalog_->addPerson("ana");
  EXPECT_NE(lower.id, ana.id);
  const Person zoe = catalog_->addPerson("Zoe");
  EXPECT_EQ(catalog_->people(), (std::vector<Person>{ana, zoe, lower}));  // byte order

  catalog_->renamePerson(lower.id, "Ana");  // taken: nothing changes, nothing thrown
  EXPECT_EQ(catalog_->people(), (std::vector<Person>{ana, zoe, lower}));
  catalog_->renamePerson(lower.id, "Beatriz");
  EXPECT_EQ(catalog_->people(), (std::vector<Person>{ana, Person{lower.id, "Beatriz"}, zoe}));
}

TEST_F(CatalogTest, PersonWhoseIdCannotBeReadBackIsAnError) {
  RawDb(file_).exec("CREATE TRIGGER vanish AFTER INSERT ON people "
                    "BEGIN DELETE FROM people WHERE id=NEW.id; END");
  try {
    catalog_->addPerson("Ana");
    ADD_FAILURE() << "no error";
  } catch (const CatalogError& e) {
    EXPECT_EQ(e.message(), "persona");
  }
}

// ---------------------------------------------------------------------------------------------
// Cameras and settings

TEST_F(CatalogTest, CamerasAndSettings) {
  EXPECT_TRUE(catalog_->cameraOffsets().empty());
  catalog_->setCamera("111", "Canon EOS R6", 0);
  catalog_->setCamera("222", "Canon EOS R5", -3600.5);
  catalog_->setCamera("111", "Canon EOS R6", 12);
  EXPECT_EQ(catalog_->cameraOffsets(),
            (std::map<std::string, double>{{"111", 12}, {"222", -3600.5}}));
  EXPECT_EQ(RawDb(file_).value("SELECT model FROM cameras WHERE serial='222'"), "Canon EOS R5");

  EXPECT_FALSE(catalog_->setting("analysis_version"));
  catalog_->setSetting("analysis_version", "1");
  catalog_->setSetting("analysis_version", "2");
  EXPECT_EQ(catalog_->setting("analysis_version"), "2");
  catalog_->setSetting("empty", "");
  EXPECT_EQ(catalog_->setting("empty"), "");
}

// A catalog only read, kept open while another connection goes on writing, reads what that
// one committed since, whatever it did to the log.
TEST_F(CatalogTest, ACatalogOnlyReadSeesWhatAWriterElsewhereCommittedSince) {
  const struct {
    const char* label;
    const char* after;  // what the writer did to the log after its commit
  } cases[] = {
      {"appended to the log", ""},
      {"folded in, the log kept", "PRAGMA wal_checkpoint(PASSIVE)"},
      {"folded in, the log emptied", "PRAGMA wal_checkpoint(TRUNCATE)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    catalog_->setSetting("nota", "antes");
    Catalog reading(file_, {}, Catalog::Access::read);
    EXPECT_EQ(reading.setting("nota"), "antes");
    catalog_->setSetting("nota", "después");
    catalog_->setSetting("otra", c.label);
    if (*c.after) StoreConnection(file_, SQLITE_OPEN_READWRITE).exec(c.after);
    EXPECT_EQ(reading.setting("nota"), "después");
    EXPECT_EQ(reading.setting("otra"), c.label);
    EXPECT_FALSE(reading.writable());
  }
}

// ---------------------------------------------------------------------------------------------
// Taking in another catalog

// The catalog a subfolder kept before its photos came under the folder above it.
class CatalogAdoptionTest : public CatalogTest {
 protected:
  CatalogAdoptionTest() : otherFile_(dir_.path() / "sub" / ".zunvera" / "catalog.sqlite") {
    fs::create_directories(otherFile_.parent_path().parent_path());
    other_ = std::make_unique<Catalog>(otherFile_);
  }
  static int64_t idIn(Catalog& catalog, const std::string& path) {
    for (const CatalogImage& image : catalog.all()) {
      if (image.path == path) return image.id;
    }
    ADD_FAILURE() << "no row for " << path;
    return -1;
  }
  void addTo(Catalog& catalog, const std::string& path, int64_t rating) {
    catalog.upsert(path, meta("Canon EOS R6"), "RF50mm F1.2 L USM", rating, std::nullopt,
                   std::nullopt, {}, 1000, 1.5);
  }
  static void saveAt(Catalog& catalog, const fs::path& file, const std::string& path,
                     double exposure, double at) {
    Edit edit;
    edit.exposure = exposure;
    catalog.saveEdit(path, edit, "");
    catalog.saveHistory(path, {HistoryEntry{"Exposición", edit, "", at}}, 1);
    RawDb(file).run("UPDATE edits SET updated_at=? WHERE path=?", {std::to_string(at), path});
  }
  // Detected faces of `path`, the first decided for `person` when one is named.
  static void detect(Catalog& catalog, const std::string& path, std::optional<std::string> person) {
    catalog.saveFaces(path, {Catalog::NewFace{{0.1, 0.2, 0.3, 0.4}, 0.2, 0.9, 25, {1}}});
    if (!person) return;
    const int64_t id = catalog.addPerson(*person).id;
    for (const Face& face : catalog.allFaces()) {
      if (face.path == path) catalog.updateFace(face.id, id, "aceptada", 1);
    }
  }
  Catalog::Adoption adopt(const std::vector<std::string>& paths,
                          const Catalog::SettleMarks& settle) {
    other_.reset();  // the other catalog is closed, as a copy would be
    std::map<std::string, std::string> same;
    for (const std::string& p : paths) same[p] = p;
    return catalog_->adopt(otherFile_, same, settle, "adopted:sub", "42:1;-;");
  }

  fs::path otherFile_;
  std::unique_ptr<Catalog> other_;
};

TEST_F(CatalogAdoptionTest, RowsMarksSettingsAndCamerasComeByTheirRules) {
  // Only there: taken whole. Both: the marks go to `settle`.
  addTo(*other_, "/s/new.CR3", 4);
  other_->setPick(idIn(*other_, "/s/new.CR3"), "pick");
  for (const char* path : {"/s/both.CR3", "/s/unsure.CR3", "/s/same.CR3"}) {
    addTo(*catalog_, path, 3);
    addTo(*other_, path, std::string(path) == "/s/same.CR3" ? 3 : 4);
  }
  // Settings by the later save, each with its own history; a photo with none here takes the
  // other's.
  for (const char* path : {"/s/later.CR3", "/s/earlier.CR3", "/s/unedited.CR3"}) {
    addTo(*catalog_, path, 0);
    addTo(*other_, path, 0);
  }
  saveAt(*catalog_, file_, "/s/later.CR3", 1, 100);
  saveAt(*other_, otherFile_, "/s/later.CR3", 2, 200);
  saveAt(*catalog_, file_, "/s/earlier.CR3", 1, 300);
  saveAt(*other_, otherFile_, "/s/earlier.CR3", 2, 200);
  saveAt(*other_, otherFile_, "/s/unedited.CR3", 2, 50);
  // Clock offsets: a zero one takes the other's, a missing one comes, a differing one stays.
  catalog_->setCamera("111", "R6", 0);
  other_->setCamera("111", "R6", 3600);
  catalog_->setCamera("222", "R5", 60);
  other_->setCamera("222", "R5", 120);
  other_->setCamera("333", "R8", -30);

  std::vector<std::string> asked;
  const auto settle = [&](const std::string& path, const Catalog::Marks& ours,
                          const Catalog::Marks& theirs) {
    asked.push_back(path);
    EXPECT_EQ(ours.rating, 3);
    EXPECT_EQ(theirs.rating, 4);
    return path == "/s/both.CR3" ? Catalog::Settled{theirs, false} : Catalog::Settled{ours, true};
  };
  const auto taken = adopt({"/s/new.CR3", "/s/both.CR3", "/s/unsure.CR3", "/s/same.CR3",
                            "/s/later.CR3", "/s/earlier.CR3", "/s/unedited.CR3"},
                           settle);
  EXPECT_EQ(asked, (std::vector<std::string>{"/s/both.CR3", "/s/unsure.CR3"}));
  EXPECT_EQ(taken.conflicts, std::vector<std::string>{"/s/unsure.CR3"});
  EXPECT_EQ(taken.cameras, std::vector<std::string>{"222"});
  EXPECT_EQ(taken.photos, 4);  // new, both, later, unedited

  std::map<std::string, int64_t> ratings;
  for (const CatalogImage& image : catalog_->all()) ratings[image.name] = image.rating;
  EXPECT_EQ(ratings, (std::map<std::string, int64_t>{{"new.CR3", 4},
                                                     {"both.CR3", 4},
                                                     {"unsure.CR3", 3},
                                                     {"same.CR3", 3},
                                                     {"later.CR3", 0},
                                                     {"earlier.CR3", 0},
                                                     {"unedited.CR3", 0}}));
  for (const CatalogImage& image : catalog_->all()) {
    if (image.name == "new.CR3") {
      EXPECT_EQ(image.pick, "pick");
      EXPECT_EQ(image.meta, meta("Canon EOS R6"));
      EXPECT_EQ(image.lens, "RF50mm F1.2 L USM");
    }
  }
  const std::map<std::string, double> exposures = {
      {"/s/later.CR3", 2}, {"/s/earlier.CR3", 1}, {"/s/unedited.CR3", 2}};
  for (const auto& [path, exposure] : exposures) {
    ASSERT_TRUE(catalog_->edit(path)) << path;
    EXPECT_EQ(catalog_->edit(path)->first.exposure, exposure) << path;
    ASSERT_TRUE(catalog_->history(path)) << path;
    EXPECT_EQ(catalog_->history(path)->first.at(0).edit.exposure, exposure) << path;
  }
  EXPECT_EQ(catalog_->cameraOffsets(),
            (std::map<std::string, double>{{"111", 3600}, {"222", 60}, {"333", -30}}));
  EXPECT_EQ(catalog_->setting("adopted:sub"), "42:1;-;");
}

TEST_F(CatalogAdoptionTest, FacesComeWithTheirPeopleByName) {
  catalog_->addPerson("Beto");  // ids differ between the two catalogs
  for (const char* path : {"/s/never.CR3", "/s/undecided.CR3", "/s/both.CR3"}) {
    addTo(*catalog_, path, 0);
    addTo(*other_, path, 0);
    detect(*other_, path, "Ana");
  }
  detect(*catalog_, "/s/undecided.CR3", std::nullopt);
  detect(*catalog_, "/s/both.CR3", "Beto");

  const auto taken =
      adopt({"/s/never.CR3", "/s/undecided.CR3", "/s/both.CR3"},
            [](const std::string&, const Catalog::Marks& ours, const Catalog::Marks&) {
              return Catalog::Settled{ours, false};
            });
  EXPECT_EQ(taken.conflicts, std::vector<std::string>{"/s/both.CR3"});
  std::map<int64_t, std::string> names;
  for (const Person& person : catalog_->people()) names[person.id] = person.name;
  EXPECT_EQ(names.size(), 2u);
  std::map<std::string, std::vector<std::string>> decided;
  for (const Face& face : catalog_->allFaces()) {
    decided[face.path].push_back((face.personId ? names[*face.personId] : "-") + " " + face.state);
  }
  EXPECT_EQ(decided,
            (std::map<std::string, std::vector<std::string>>{{"/s/never.CR3", {"Ana aceptada"}},
                                                             {"/s/undecided.CR3", {"Ana aceptada"}},
                                                             {"/s/both.CR3", {"Beto aceptada"}}}));
  EXPECT_EQ(catalog_->facesDone().size(), 3u);
}

// What a photographer met: a catalog below holding a million names and no face for them made
// the folder above it take in every name, and every list of people grew as long (the window
// took half a minute to show at each opening). Only the people that the faces taken in name
// come; a face left out brings none, and names no face holds stay where they were.
TEST_F(CatalogAdoptionTest, OnlyThePeopleOfTheFacesTakenInCome) {
  addTo(*catalog_, "/s/taken.CR3", 0);
  addTo(*other_, "/s/taken.CR3", 0);
  detect(*other_, "/s/taken.CR3", "Ana");
  addTo(*other_, "/s/left.CR3", 0);
  detect(*other_, "/s/left.CR3", "Carla");
  for (const char* name : {"Nadie 1", "Nadie 2", "Nadie 3"}) other_->addPerson(name);

  adopt({"/s/taken.CR3"},
        [](const std::string&, const Catalog::Marks& ours, const Catalog::Marks&) {
          return Catalog::Settled{ours, false};
        });
  std::vector<std::string> names;
  for (const Person& person : catalog_->people()) names.push_back(person.name);
  EXPECT_EQ(names, std::vector<std::string>{"Ana"});
  ASSERT_EQ(catalog_->allFaces().size(), 1u);
  ASSERT_TRUE(catalog_->allFaces()[0].personId);
  EXPECT_EQ(*catalog_->allFaces()[0].personId, catalog_->people()[0].id);
}

// Why a photo holds no faces comes with the done mark it belongs to; a catalog kept before
// that reason existed is taken in all the same.
TEST_F(CatalogAdoptionTest, AnUnreadablePhotoKeepsItsReasonWithItsDoneMark) {
  const std::string stopped = "no se pudo leer: el detector de caras se detuvo";
  for (bool older : {false, true}) {
    SCOPED_TRACE(older ? "older catalog" : "current catalog");
    const std::string name = older ? "older" : "current";
    catalog_ = std::make_unique<Catalog>(dir_ / ("ours-" + name + ".sqlite"));
    otherFile_ = dir_ / ("theirs-" + name + ".sqlite");
    other_ = std::make_unique<Catalog>(otherFile_);
    for (const char* path : {"/s/unread.CR3", "/s/read.CR3"}) {
      addTo(*catalog_, path, 0);
      addTo(*other_, path, 0);
    }
    other_->saveFacesUnreadable("/s/unread.CR3", stopped);
    catalog_->saveFacesUnreadable("/s/read.CR3", stopped);
    detect(*other_, "/s/read.CR3", "Ana");
    if (older) {
      other_.reset();
      RawDb(otherFile_).exec("DROP TABLE faces_unread");
    }

    adopt({"/s/unread.CR3", "/s/read.CR3"},
          [](const std::string&, const Catalog::Marks& ours, const Catalog::Marks&) {
            return Catalog::Settled{ours, false};
          });

    EXPECT_EQ(catalog_->facesDone(), (std::set<std::string>{"/s/unread.CR3", "/s/read.CR3"}));
    const std::map<std::string, std::string> expected =
        older ? std::map<std::string, std::string>{}
              : std::map<std::string, std::string>{{"/s/unread.CR3", stopped}};
    EXPECT_EQ(catalog_->facesUnreadable(), expected);
  }
}

TEST_F(CatalogAdoptionTest, AnalysesCountOnlyUnderTheSameRules) {
  struct Case {
    std::optional<std::string> ours, theirs;
    bool taken;
  };
  const Case cases[] = {{"7", "7", true}, {"7", "6", false}, {std::nullopt, "7", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ours.value_or("-") + "/" + c.theirs.value_or("-"));
    TempDir dir;
    Catalog ours(dir / "a" / "catalog.sqlite");
    const fs::path theirsFile = dir / "b" / "catalog.sqlite";
    {
      Catalog theirs(theirsFile);
      theirs.upsert("/s/a.CR3", meta("R6"), "", 0, std::nullopt, std::nullopt, {}, 1, 1);
      theirs.saveAnalysis("/s/a.CR3", PhotoAnalysis{2, 1, 30.0, 0.2, std::nullopt});
      if (c.theirs) theirs.setSetting("analysis_version", *c.theirs);
    }
    if (c.ours) ours.setSetting("analysis_version", *c.ours);
    ours.adopt(
        theirsFile, {{"/s/a.CR3", "/s/a.CR3"}},
        [](const std::string&, const Catalog::Marks& o, const Catalog::Marks&) {
          return Catalog::Settled{o, false};
        },
        "k", "v");
    EXPECT_EQ(ours.allAnalysis().count("/s/a.CR3"), c.taken ? 1u : 0u);
  }
}

// An adoption that fails leaves the catalog as it was, and gives back the room its rows took:
// the log they filled is emptied, not left at its size beside the file.
TEST_F(CatalogAdoptionTest, AnAdoptionThatFailsGivesBackTheRoomItTook) {
  for (int i = 0; i < 500; ++i) {
    other_->upsert("/s/IMG_" + std::to_string(1000 + i) + ".CR3", meta("R6"), "", 1, std::nullopt,
                   std::nullopt, {std::string(8000, 'k')}, 1, 1);
  }
  addTo(*catalog_, "/s/last.CR3", 3);
  addTo(*other_, "/s/last.CR3", 4);
  std::vector<std::string> paths;
  for (int i = 0; i < 500; ++i) paths.push_back("/s/IMG_" + std::to_string(1000 + i) + ".CR3");
  paths.push_back("/s/last.CR3");
  const auto failing = [](const std::string&, const Catalog::Marks&,
                          const Catalog::Marks&) -> Catalog::Settled {
    throw std::runtime_error("no se pudo decidir");
  };

  EXPECT_THROW(adopt(paths, failing), std::runtime_error);
  EXPECT_EQ(names(), std::vector<std::string>{"last.CR3"});
  EXPECT_EQ(catalog_->setting("adopted:sub"), std::nullopt);
  const fs::path log = file_.string() + "-wal";
  EXPECT_LT(fs::exists(log) ? fs::file_size(log) : 0, 64u << 10);
}

// ---------------------------------------------------------------------------------------------
// Values are data, never SQL

TEST_F(CatalogTest, QuotesAndStatementsInValuesAreStoredAsText) {
  const std::vector<std::string> nasty = {
      "'; DROP TABLE images; --", "O'Brien \"quoted\"; x", "a'); DELETE FROM people; --",
      "Robert'); DROP TABLE people;--", "?", "%s %n"};
  for (const std::string& word : nasty) {
    const std::string path = "/s/" + word + ".jpg";
    RawMeta m = meta(word, word);
    catalog_->upsert(path, m, word, 1, word, word, {word, "ok"}, 1, 1);
    const int64_t id = idOf(path);
    catalog_->setKeywords(id, {word});
    catalog_->setLabel(id, word);
    catalog_->setPick(id, word);
    catalog_->saveEdit(path, Edit(), word);
    catalog_->saveAnalysis(path, PhotoAnalysis{});
    catalog_->saveFaces(path, {Catalog::NewFace{{0, 0, 1, 1}, 1, 1, 1, {}}});
    catalog_->setCamera(word, word, 1);
    catalog_->setSetting(word, word);
    const Person p = catalog_->addPerson(word);
    EXPECT_EQ(catalog_->addPerson(word), p);
    catalog_->renamePerson(p.id, word + "!");
  }
  RawDb raw(file_);
  EXPECT_EQ(raw.value("SELECT count(*) FROM sqlite_master WHERE type='table'"), "10");
  const auto all = catalog_->all();
  ASSERT_EQ(all.size(), nasty.size());
  for (const CatalogImage& image : all) {
    const std::string word = image.meta.model;
    EXPECT_EQ(image.path, "/s/" + word + ".jpg");
    EXPECT_EQ(image.lens, word);
    EXPECT_EQ(image.label, word);
    EXPECT_EQ(image.pick, word);
    EXPECT_EQ(image.keywords, std::vector<std::string>{word});
    EXPECT_EQ(catalog_->edit(image.path)->second, word);
    EXPECT_EQ(catalog_->setting(word), word);
    EXPECT_EQ(catalog_->images(word).size(), 1u);
  }
  EXPECT_EQ(catalog_->people().size(), nasty.size());
  EXPECT_EQ(catalog_->cameraOffsets().size(), nasty.size());
  EXPECT_EQ(catalog_->allFaces().size(), nasty.size());
  catalog_->remove({nasty[0]});  // a path, not a statement: removes nothing
  EXPECT_EQ(catalog_->all().size(), nasty.size());
  catalog_->remove({"/s/" + nasty[0] + ".jpg"});
  EXPECT_EQ(catalog_->all().size(), nasty.size() - 1);
}

// ---------------------------------------------------------------------------------------------
// Concurrency

TEST_F(CatalogTest, CallsFromManyThreadsAreSerialised) {
  constexpr int kThreads = 8, kEach = 20;
  auto pathOf = [](int t, int i) {
    return "/s/" + std::to_string(t) + "/" + std::to_string(i) + ".jpg";
  };
  std::atomic<int> failures{0};
  // Runs `body(t)` on every thread at once; any exception is a failure (a lock error above all).
  auto together = [&](const std::function<void(int)>& body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        try {
          body(t);
        } catch (const std::exception& e) {
          ++failures;
          ADD_FAILURE() << e.what();
        }
      });
    }
    for (auto& th : threads) th.join();
  };
  together([&](int t) {
    for (int i = 0; i < kEach; ++i) {
      catalog_->upsert(pathOf(t, i), meta("X", std::to_string(t)), "", 0, std::nullopt,
                       std::nullopt, {}, 1, 1);
      catalog_->setSetting("last", pathOf(t, i));
    }
  });
  std::map<std::string, int64_t> ids;
  for (const CatalogImage& image : catalog_->all()) ids[image.path] = image.id;
  ASSERT_EQ(ids.size(), size_t(kThreads * kEach));
  // Marks and a second import of the same rows, interleaved from every thread.
  together([&](int t) {
    for (int i = 0; i < kEach; ++i) {
      catalog_->setRating(ids.at(pathOf(t, i)), (i % 5) + 1);
      catalog_->upsert(pathOf(t, i), meta("Y", std::to_string(t)), "", 0, std::nullopt,
                       std::nullopt, {}, i, i);
      catalog_->setLabel(ids.at(pathOf(t, i)), "Red");
    }
    EXPECT_EQ(catalog_->images(std::to_string(t)).size(), size_t(kEach));
  });
  EXPECT_EQ(failures, 0);
  const auto all = catalog_->all();
  ASSERT_EQ(all.size(), size_t(kThreads * kEach));
  for (const CatalogImage& image : all) {
    const int i = std::stoi(image.name);
    EXPECT_EQ(image.rating, (i % 5) + 1) << image.path;
    EXPECT_EQ(image.label, "Red") << image.path;
    EXPECT_EQ(image.fileSize, i) << image.path;
    EXPECT_EQ(image.meta.model, "Y") << image.path;
  }
}

TEST_F(CatalogTest, TwoCatalogsOfOneFolderWriteAtOnceWithoutLockErrors) {
  // A folder opened again while an import of the previous opening is still writing: both
  // catalogs write the same file, and a mark must not be refused because the other is busy.
  Catalog second(file_);
  for (int i = 0; i < 20; ++i) add("/s/" + std::to_string(i) + ".jpg");
  const auto ids = catalog_->all();
  std::atomic<int> failures{0};
  std::thread importer([&] {
    try {
      for (int i = 0; i < 300; ++i) {
        catalog_->upsert("/s/new" + std::to_string(i) + ".jpg", meta("X"), "", 0, std::nullopt,
                         std::nullopt, {}, i, i);
      }
    } catch (const std::exception& e) {
      ++failures;
      ADD_FAILURE() << "import: " << e.what();
    }
  });
  try {
    for (int round = 0; round < 15; ++round) {
      for (const CatalogImage& image : ids) second.setRating(image.id, round % 6);
    }
  } catch (const std::exception& e) {
    ++failures;
    ADD_FAILURE() << "marks: " << e.what();
  }
  importer.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(second.all().size(), 320u);
}

}  // namespace
