/*
 * Writes the SQLite catalogs, preview folders and container bytes that the tests read in place of
 * real Lightroom data. LrCatalogBuilder keeps one connection open from constructor to destructor,
 * and add, addAll and copyWithWal all go through insert, which spreads an LrRow over the tables.
 * fileOf_ remembers each image's file row, so an image must be added before the copies that share
 * its file. The free functions need no builder: they lay out previews by uuid, and folderContents
 * takes a snapshot to compare before and after.
 */
#include "LightroomBuilder.h"

#include <sqlite3.h>

#include <fstream>
#include <stdexcept>

#include "StoreConnection.h"
#include "TestDng.h"

namespace fs = std::filesystem;

namespace zuntest {

namespace {

sqlite3* lrOpen(const fs::path& file) {
  sqlite3* db = nullptr;
  if (zuntest::openStore(file, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("test catalog does not open");
  }
  return db;
}

void lrExec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}

// A statement for one use: built as a temporary, bound by chained calls and run, it is finalized
// at the end of the full expression, so no statement is still open at the commit or the close. An
// absent value binds as NULL, while an empty string stays an empty text.
struct LrStmt {
  sqlite3* db;
  sqlite3_stmt* st = nullptr;
  LrStmt(sqlite3* d, const char* sql) : db(d) {
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db));
  }
  ~LrStmt() { sqlite3_finalize(st); }
  LrStmt& text(int i, const std::optional<std::string>& v) {
    if (v)
      sqlite3_bind_text(st, i, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
    else
      sqlite3_bind_null(st, i);
    return *this;
  }
  LrStmt& real(int i, const std::optional<double>& v) {
    if (v)
      sqlite3_bind_double(st, i, *v);
    else
      sqlite3_bind_null(st, i);
    return *this;
  }
  LrStmt& integer(int i, const std::optional<int64_t>& v) {
    if (v)
      sqlite3_bind_int64(st, i, *v);
    else
      sqlite3_bind_null(st, i);
    return *this;
  }
  void run() {
    if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
  }
};

// The inserts into the folder, file and image tables give their values by position, so a column
// added or moved here must change there too. No table is created "if not exists", so a file that
// already has one makes the constructor throw.
constexpr const char* kLrSchema =
    "create table Adobe_images (id_local integer primary key, id_global text, rootFile integer, "
    "copyName text, captureTime text, rating integer, pick real, fileFormat text);"
    "create table AgLibraryFile (id_local integer primary key, id_global text, folder integer, "
    "baseName text, extension text);"
    "create table AgLibraryFolder (id_local integer primary key, rootFolder integer, "
    "pathFromRoot text);"
    "create table AgLibraryRootFolder (id_local integer primary key, absolutePath text);"
    "create table Adobe_imageDevelopSettings (id_local integer primary key, image integer, "
    "text text, hasDevelopAdjustmentsEx integer);"
    "create table AgHarvestedExifMetadata (id_local integer primary key, image integer, "
    "cameraModelRef integer, lensRef integer, isoSpeedRating real, focalLength real, "
    "aperture real, shutterSpeed real);"
    "create table AgInternedExifCameraModel (id_local integer primary key, value text);"
    "create table AgInternedExifLens (id_local integer primary key, value text);"
    // Lightroom's own indexes on the image columns the reader joins by.
    "create index index_Adobe_imageDevelopSettings_image on Adobe_imageDevelopSettings(image);"
    "create index index_AgHarvestedExifMetadata_image on AgHarvestedExifMetadata(image);";

}  // namespace

LrCatalogBuilder::LrCatalogBuilder(const fs::path& file) : file_(file) {
  sqlite3* db = lrOpen(file);
  db_ = db;
  // A test catalog need not survive a crash: without syncs and with its journal in memory,
  // thousands of rows take no time.
  lrExec(db, "pragma synchronous=off; pragma journal_mode=memory;");
  lrExec(db, kLrSchema);
}

LrCatalogBuilder::~LrCatalogBuilder() {
  sqlite3_close(static_cast<sqlite3*>(db_));
}

void LrCatalogBuilder::add(const LrRow& row) {
  insert(db_, row);
}

// A failure part way rolls back all of the call's rows in the database and passes the exception
// on. Outside this transaction, as in add, every insert commits by itself.
void LrCatalogBuilder::addAll(const std::vector<LrRow>& rows) {
  auto* db = static_cast<sqlite3*>(db_);
  lrExec(db, "begin");
  try {
    for (const auto& row : rows) insert(db_, row);
  } catch (...) {
    lrExec(db, "rollback");
    throw;
  }
  lrExec(db, "commit");
}

void LrCatalogBuilder::insert(void* handle, const LrRow& row) {
  auto* db = static_cast<sqlite3*>(handle);
  // A copy takes the file row of the image it names, and at() throws when that image has not been
  // added. With image 1 owning its file, image 2 with rootFile 1 gets file row 1, and image 3 with
  // rootFile 2 gets row 1 as well.
  int64_t fileRow = row.rootFile ? fileOf_.at(row.rootFile) : row.id;
  if (!row.rootFile) {
    // One root and one folder per image keep the ids simple; the join does not care.
    LrStmt(db, "insert into AgLibraryRootFolder values (?, ?)")
        .integer(1, row.id)
        .text(2, row.root)
        .run();
    LrStmt(db, "insert into AgLibraryFolder values (?, ?, ?)")
        .integer(1, row.id)
        .integer(2, row.id)
        .text(3, row.folder)
        .run();
    LrStmt(db, "insert into AgLibraryFile values (?, ?, ?, ?, ?)")
        .integer(1, row.id)
        .text(2, row.fileUuid)
        .integer(3, row.id)
        .text(4, row.baseName)
        .text(5, row.extension)
        .run();
  }
  fileOf_[row.id] = fileRow;
  LrStmt(db, "insert into Adobe_images values (?, ?, ?, ?, ?, ?, ?, ?)")
      .integer(1, row.id)
      .text(2, row.uuid)
      .integer(3, fileRow)
      .text(4, row.copyName)
      .text(5, row.captureTime)
      .integer(6, row.rating)
      .real(7, row.pick)
      .text(8, row.fileFormat)
      .run();
  // No row at all and a row whose text is NULL are different cases for a reader: the flag gives
  // the first, an unset developText the second.
  if (row.hasDevelopRow) {
    LrStmt(db,
           "insert into Adobe_imageDevelopSettings (image, text, hasDevelopAdjustmentsEx) "
           "values (?, ?, ?)")
        .integer(1, row.id)
        .text(2, row.developText)
        .integer(3, row.hasAdjustments)
        .run();
  }
  // Names are not shared between images: two with the same camera get two rows, each pointing at
  // its own. Without a name the reference stays NULL, and the metadata row is written all the
  // same.
  std::optional<int64_t> cameraRef, lensRef;
  if (row.camera) {
    LrStmt(db, "insert into AgInternedExifCameraModel (value) values (?)")
        .text(1, row.camera)
        .run();
    cameraRef = sqlite3_last_insert_rowid(db);
  }
  if (row.lens) {
    LrStmt(db, "insert into AgInternedExifLens (value) values (?)").text(1, row.lens).run();
    lensRef = sqlite3_last_insert_rowid(db);
  }
  LrStmt(db,
         "insert into AgHarvestedExifMetadata (image, cameraModelRef, lensRef, "
         "isoSpeedRating, focalLength, aperture, shutterSpeed) values (?, ?, ?, ?, ?, ?, ?)")
      .integer(1, row.id)
      .integer(2, cameraRef)
      .integer(3, lensRef)
      .real(4, row.iso)
      .real(5, row.focal)
      .real(6, row.aperture)
      .real(7, row.shutter)
      .run();
}

void LrCatalogBuilder::copyWithWal(const LrRow& newest, const fs::path& to) {
  auto* db = static_cast<sqlite3*>(db_);
  // With automatic checkpoints off, the new row stays in the -wal file and the main file lacks it.
  // The connection must remain open during both copies, since closing the last one would
  // checkpoint and remove the -wal. The builder stays in WAL mode afterwards.
  lrExec(db, "pragma journal_mode=wal; pragma wal_autocheckpoint=0;");
  insert(db_, newest);
  fs::copy_file(file_, to, fs::copy_options::overwrite_existing);
  fs::copy_file(fs::path(file_.string() + "-wal"), fs::path(to.string() + "-wal"),
                fs::copy_options::overwrite_existing);
}

void writePreviewsIndex(const fs::path& previewsDir, const std::vector<LrCacheEntry>& entries) {
  fs::create_directories(previewsDir);
  sqlite3* db = lrOpen(previewsDir / "previews.db");
  try {
    lrExec(db, "create table ImageCacheEntry (imageId text, uuid text, digest text)");
    for (const auto& e : entries)
      LrStmt(db, "insert into ImageCacheEntry values (?, ?, ?)")
          .text(1, e.imageId)
          .text(2, e.uuid)
          .text(3, e.digest)
          .run();
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  sqlite3_close(db);
}

fs::path writePreviewFile(const fs::path& dir, const std::string& uuid, const std::string& name,
                          const std::vector<uint8_t>& bytes) {
  // A uuid starting ABCD goes under A/ABCD.
  const fs::path folder = dir / uuid.substr(0, 1) / uuid.substr(0, 4);
  fs::create_directories(folder);
  const fs::path file = folder / name;
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return file;
}

std::vector<uint8_t> lrprevContainer(const std::vector<std::vector<uint8_t>>& streams) {
  std::vector<uint8_t> out = {'A', 'g', 'H', 'g', 0, 0, 0, 1, 0xFF, 0xD8, 0x00, 0xFF};
  for (const auto& s : streams) {
    // The filler runs 0, 7, 14 up to 36 × 7 = 252, so it never holds 0xFF. The first stream starts
    // at byte 49, after the 12 of the header and 37 of filler.
    for (int i = 0; i < 37; ++i) out.push_back(static_cast<uint8_t>(i * 7));
    out.insert(out.end(), s.begin(), s.end());
  }
  out.insert(out.end(), {0xFF, 0xD9, 'e', 'n', 'd', 0xFF, 0xD8, 0xFF, 0x01});
  return out;
}

fs::path writeSmartPreview(const fs::path& dir, const std::string& uuid, int64_t side) {
  const fs::path folder = dir / uuid.substr(0, 1) / uuid.substr(0, 4);
  fs::create_directories(folder);
  const fs::path file = folder / (uuid + ".dng");
  std::vector<uint16_t> mosaic(size_t(side * side), 4000);
  writeTestDng(file, mosaic, side, side);
  return file;
}

std::map<std::string, std::vector<uint8_t>> folderContents(const fs::path& dir) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(entry.path(), dir).string();
    if (!entry.is_regular_file()) {
      // Folders get a trailing slash and no bytes, so an added empty folder shows and is not
      // confused with an empty file.
      out[rel + "/"] = {};
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    out[rel] = std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

}  // namespace zuntest
