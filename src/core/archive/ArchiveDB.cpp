#include "archive/ArchiveDB.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "archive/ArchiveDisk.h"
#include "archive/ArchiveGuard.h"
#include "archive/ArchiveSearch.h"
#include "platform/VolumeMonitor.h"
#include "support/ErrorText.h"
#include "support/Paths.h"
#include "support/SqliteError.h"

namespace fs = std::filesystem;

namespace ZunCore {

namespace {

// Every table is made here, each only when missing, so a new file gets all of them and an
// older one keeps its rows. The job tables' `rel_path` column came later: it is added by the
// upgrade after this script, which is why it is the last column of `jobs`. The damage found on
// the copies (`job_file_damage`) came later too: an older file gets the table, empty, here, and
// so does one without the files each copy wrote (`job_written`).
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS volumes (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  uuid TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL,
  root_path TEXT NOT NULL DEFAULT '',
  capacity INTEGER NOT NULL DEFAULT 0,
  free INTEGER NOT NULL DEFAULT 0,
  files INTEGER NOT NULL DEFAULT 0,
  folders INTEGER NOT NULL DEFAULT 0,
  bytes INTEGER NOT NULL DEFAULT 0,
  cataloged_at REAL,
  mirror_group TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT '',
  damaged INTEGER NOT NULL DEFAULT 0,
  origin TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS items (
  id INTEGER PRIMARY KEY,
  volume_id INTEGER NOT NULL,
  parent_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  is_dir INTEGER NOT NULL,
  size INTEGER,
  mtime REAL,
  capture REAL,
  camera TEXT NOT NULL DEFAULT '',
  lens TEXT NOT NULL DEFAULT '',
  width INTEGER NOT NULL DEFAULT 0,
  height INTEGER NOT NULL DEFAULT 0,
  n_children INTEGER NOT NULL DEFAULT 0,
  cover_id INTEGER NOT NULL DEFAULT 0,
  has_thumb INTEGER NOT NULL DEFAULT 0,
  rel_path TEXT NOT NULL,
  kind TEXT NOT NULL,
  search TEXT NOT NULL,
  sha256 TEXT,
  job_id INTEGER
);
CREATE INDEX IF NOT EXISTS items_parent ON items(volume_id, parent_id);
CREATE INDEX IF NOT EXISTS items_path ON items(volume_id, rel_path);
CREATE TABLE IF NOT EXISTS thumbs (
  item_id INTEGER PRIMARY KEY,
  jpeg BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS jobs (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  source_path TEXT NOT NULL,
  created REAL NOT NULL,
  files INTEGER NOT NULL DEFAULT 0,
  bytes INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'pendiente',
  freed_at REAL
);
CREATE TABLE IF NOT EXISTS job_copies (
  job_id INTEGER NOT NULL,
  volume_id INTEGER NOT NULL,
  rel_path TEXT NOT NULL,
  copied_at REAL,
  verified_at REAL,
  PRIMARY KEY (job_id, volume_id)
);
CREATE TABLE IF NOT EXISTS job_files (
  job_id INTEGER NOT NULL,
  rel TEXT NOT NULL,
  size INTEGER NOT NULL,
  mtime REAL NOT NULL,
  sha256 TEXT,
  PRIMARY KEY (job_id, rel)
);
CREATE TABLE IF NOT EXISTS job_file_copies (
  job_id INTEGER NOT NULL,
  volume_id INTEGER NOT NULL,
  rel TEXT NOT NULL,
  verified_at REAL NOT NULL,
  PRIMARY KEY (job_id, volume_id, rel)
);
CREATE TABLE IF NOT EXISTS job_file_damage (
  job_id INTEGER NOT NULL,
  volume_id INTEGER NOT NULL,
  rel TEXT NOT NULL,
  kind TEXT NOT NULL,
  found_at REAL NOT NULL,
  PRIMARY KEY (job_id, volume_id, rel)
);
CREATE TABLE IF NOT EXISTS job_written (
  job_id INTEGER NOT NULL,
  volume_id INTEGER NOT NULL,
  rel TEXT NOT NULL,
  PRIMARY KEY (job_id, volume_id, rel)
);
)SQL";

// The tables every archive file of ours has had from its first version: a file that exists
// without one of them is not one of ours, or is one damaged.
constexpr const char* kFirstTables[] = {"volumes",    "items",     "thumbs",         "jobs",
                                        "job_copies", "job_files", "job_file_copies"};

constexpr const char* kVolumeColumns =
    "id, name, uuid, source, root_path, capacity, free, files, folders, bytes, cataloged_at, "
    "mirror_group, note, damaged, origin";
constexpr const char* kItemSelect =
    "SELECT id, volume_id, parent_id, name, is_dir, size, mtime, capture, camera, lens, width, "
    "height, n_children, cover_id, has_thumb, rel_path, kind FROM items ";

// No Linux path has more than 2048 levels (4096 bytes, two per level): a folder chain twice
// that long is damage, whatever other catalogue it came from.
constexpr int kMaxDepth = 4096;

double now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string text(const SqliteStatement& st, int column) {
  return st.text(column).value_or("");
}

// Pixel sizes are 32-bit in the file; whatever else a damaged or foreign file holds there
// reads as unknown rather than as a size nobody could allocate.
int64_t pixels(const SqliteStatement& st, int column) {
  const int64_t v = st.int64(column);
  return v >= 0 && v <= std::numeric_limits<int32_t>::max() ? v : 0;
}

int clampPixels(int64_t v) {
  if (v < 0) return 0;
  return v > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                 : static_cast<int>(v);
}

ArchiveVolume readVolume(const SqliteStatement& st) {
  ArchiveVolume v;
  v.id = st.int64(0);
  v.name = text(st, 1);
  v.uuid = text(st, 2);
  v.source = text(st, 3);
  v.rootPath = text(st, 4);
  v.capacity = st.int64(5);
  v.free = st.int64(6);
  v.files = st.int64(7);
  v.folders = st.int64(8);
  v.bytes = st.int64(9);
  v.catalogedAt = st.optionalReal(10);
  v.mirrorGroup = text(st, 11);
  v.note = text(st, 12);
  v.damaged = st.int64(13) != 0;
  v.origin = text(st, 14);
  return v;
}

// A name's stem for pairing a RAW file with its camera JPEG: up to and with its last dot, in
// ASCII lower case; "" without a dot.
std::string stem(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  std::string s = name.substr(0, dot + 1);
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool isPng(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return tail == ".png";
}

}  // namespace

// The writer lock

std::unique_ptr<ArchiveDB::Writer> ArchiveDB::writer() {
  std::lock_guard lock(writerMutex_);
  const std::thread::id me = std::this_thread::get_id();
  if (writerDepth_ > 0) {
    if (writerThread_ != me) throw ArchiveBusy();
    ++writerDepth_;
    return std::unique_ptr<Writer>(new Writer(*this));
  }
  const std::string lockPath = url_.string() + ".lock";
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    const std::error_code ec(errno, std::generic_category());
    throw ArchiveError("No se puede abrir «" + lockPath + "»: " + ErrorText::reason(ec) + ".");
  }
  // flock belongs to the open file description: a second ArchiveDB on the same file, in this
  // process or another, has its own and is refused like any other writer.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK || err == EINTR) throw ArchiveBusy();
    throw ArchiveError("No se puede reservar «" + lockPath + "»: " +
                       ErrorText::reason(std::error_code(err, std::generic_category())) + ".");
  }
  lockFd_ = fd;
  writerThread_ = me;
  writerDepth_ = 1;
  return std::unique_ptr<Writer>(new Writer(*this));
}

ArchiveDB::Writer::~Writer() {
  db_.releaseWriter();
}

void ArchiveDB::releaseWriter() {
  std::lock_guard lock(writerMutex_);
  if (writerDepth_ == 0 || --writerDepth_ > 0) return;
  ::close(lockFd_);  // closing the only descriptor of the description drops the flock
  lockFd_ = -1;
  writerThread_ = std::thread::id();
}

// Opening

fs::path ArchiveDB::defaultURL() {
  if (const char* env = std::getenv("ZUN_ARCHIVO")) return fs::path(env);
  return Paths::appSupport() / "Archivo" / "archivo.sqlite";
}

ArchiveDB::ArchiveDB(fs::path url) : url_(std::move(url)) {
  const fs::path folder = url_.parent_path();
  try {
    if (!folder.empty()) fs::create_directories(folder);
  } catch (const fs::filesystem_error& e) {
    throw ArchiveFileError(
        "No se puede crear la carpeta de la base de datos del archivo, " + ErrorText::describe(e),
        e);
  }
  try {
    queue_.sync([this] { open(); });
  } catch (const ArchiveError&) {
    throw;
  } catch (const CatalogError& e) {
    const auto* db = dynamic_cast<const SqliteError*>(&e);
    const std::string why = db && db->code() != 0
                                ? ErrorText::sqliteReason(db->code(), {}, db->systemErrno())
                                : ErrorText::describe(e);
    throw ArchiveError("No se puede abrir la base de datos del archivo «" + url_.string() +
                       "»: " + why + ".");
  }
}

// On the queue: the connection, the schema, the upgrades, and the tables checked to be tables.
void ArchiveDB::open() {
  std::error_code ec;
  const bool existed = fs::exists(url_, ec) || ec;
  db_ = std::make_unique<SqliteDatabase>(
      url_.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
      "no abre " + url_.string());
  // SQLite falls back to reading a file it may not write; an archive that cannot take a
  // catalogue must not look open.
  if (sqlite3_db_readonly(db_->handle(), "main") == 1) {
    throw ArchiveError("No se puede abrir la base de datos del archivo «" + url_.string() +
                       "»: la base de datos es de solo lectura.");
  }
  // Another process with the archive open may hold a write for a moment (its mirror group
  // set, a volume saved): wait for it briefly instead of failing.
  sqlite3_busy_timeout(db_->handle(), 5000);
  if (existed) refuseEmptiedArchive();
  db_->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
  // "CREATE TABLE IF NOT EXISTS" takes a view of the same name for the table: a view can be
  // made to never end (a recursive one), and whoever reads it would wait for ever. Looked at
  // before the schema, whose indexes could not be made on a view.
  auto kinds = db_->prepare(
      "SELECT name FROM sqlite_master WHERE type<>'table' AND name IN ('volumes', 'items', "
      "'thumbs', 'jobs', 'job_copies', 'job_files', 'job_file_copies', 'job_file_damage', "
      "'job_written') "
      "ORDER BY name");
  if (kinds.next()) {
    throw ArchiveError("«" + url_.string() + "» no es una base de datos del archivo de Zunvera: «" +
                       kinds.text(0).value_or("") + "» no es una tabla.");
  }
  db_->exec(kSchema);
  // Files of the first version have jobs without the place on the disks.
  auto probe = db_->prepare("SELECT COUNT(*) FROM pragma_table_info('jobs') WHERE name='rel_path'");
  const bool hasRelPath = probe.next() && probe.int64(0) > 0;
  if (!hasRelPath) db_->exec("ALTER TABLE jobs ADD COLUMN rel_path TEXT NOT NULL DEFAULT ''");
}

void ArchiveDB::refuseEmptiedArchive() {
  std::vector<std::string> missing;
  {
    auto st = db_->prepare("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?");
    for (const char* table : kFirstTables) {
      st.reset();
      st.bind(1, std::string(table));
      if (!st.next() || st.int64(0) == 0) missing.push_back(table);
    }
  }
  if (missing.empty()) return;
  // A file of ours emptied (zero bytes) or damaged (a table renamed) would open as a new, empty
  // archive: every copy on the disks unknown, a cut one (that a manifest does not name yet)
  // taken for a folder like any other. A file with some of them is ours and damaged, whatever is
  // plugged in: made whole it would never be told again. One with none of them, with disks of
  // the archive plugged in, is an archive that cannot be read; without them, it is the first
  // start it looks like.
  const bool some = missing.size() < std::size(kFirstTables);
  std::vector<std::string> disks;
  for (const MountedVolume& v : VolumeMonitor::mounted()) {
    const std::string marks = v.path + "/" + ArchiveGuard::kManifests;
    struct stat st {};
    // A disk that cannot be looked into may be one of them.
    if (::lstat(marks.c_str(), &st) == 0 ? S_ISDIR(st.st_mode)
                                         : errno != ENOENT && errno != ENOTDIR)
      disks.push_back(v.name);
  }
  if (disks.empty() && !some) return;
  std::string tables, names;
  for (const std::string& t : missing) tables += (tables.empty() ? "«" : ", «") + t + "»";
  for (const std::string& n : disks) names += (names.empty() ? "" : ", ") + n;
  throw ArchiveError("No se puede leer el archivo «" + url_.string() + "»: le falta" +
                     (missing.size() == 1 ? " la tabla " : "n las tablas ") + tables +
                     (disks.empty() ? "" : " y hay discos del archivo enchufados (" + names + ")") +
                     ", así que no se arma un archivo nuevo en su lugar.");
}

ArchiveError ArchiveDB::spanish(const CatalogError& e) {
  return ArchiveError(ErrorText::describe(e));
}

ArchiveDB::~ArchiveDB() {
  onQueue([this] { db_.reset(); });
  std::lock_guard lock(writerMutex_);
  if (lockFd_ >= 0) ::close(lockFd_);
  lockFd_ = -1;
}

// Volumes

std::vector<ArchiveVolume> ArchiveDB::volumes() {
  return onQueue([&] {
    auto st = db_->prepare(std::string("SELECT ") + kVolumeColumns +
                           " FROM volumes ORDER BY name COLLATE NOCASE");
    std::vector<ArchiveVolume> out;
    while (st.next()) out.push_back(readVolume(st));
    return out;
  });
}

std::vector<ArchiveVolume> ArchiveDB::archiveDisks() {
  return onQueue([&] {
    auto st = db_->prepare(std::string("SELECT ") + kVolumeColumns +
                           " FROM volumes WHERE id IN (SELECT volume_id FROM job_copies) ORDER BY "
                           "name COLLATE NOCASE");
    std::vector<ArchiveVolume> out;
    // Whole or not at all: a list cut short would say a disk holds no copy.
    while (st.next()) out.push_back(readVolume(st));
    return out;
  });
}

int64_t ArchiveDB::save(const ArchiveVolume& v) {
  return onQueue([&] {
    auto st = db_->prepare(
        std::string("INSERT INTO volumes (") + kVolumeColumns +
        ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15) "
        "ON CONFLICT(id) DO UPDATE SET name=excluded.name, uuid=excluded.uuid, "
        "source=excluded.source, root_path=excluded.root_path, capacity=excluded.capacity, "
        "free=excluded.free, files=excluded.files, folders=excluded.folders, "
        "bytes=excluded.bytes, cataloged_at=excluded.cataloged_at, "
        "mirror_group=excluded.mirror_group, note=excluded.note, damaged=excluded.damaged, "
        "origin=excluded.origin");
    if (v.id >= 1)
      st.bind(1, v.id);
    else
      st.bindNull(1);
    st.bind(2, v.name).bind(3, v.uuid).bind(4, v.source).bind(5, v.rootPath);
    st.bind(6, v.capacity).bind(7, v.free).bind(8, v.files).bind(9, v.folders).bind(10, v.bytes);
    st.bind(11, v.catalogedAt).bind(12, v.mirrorGroup).bind(13, v.note);
    st.bind(14, int64_t(v.damaged ? 1 : 0)).bind(15, v.origin);
    st.run();
    return v.id >= 1 ? v.id : db_->lastInsertRowId();
  });
}

void ArchiveDB::setMirrorGroup(int64_t volume, const std::string& group) {
  onQueue([&] {
    auto st = db_->prepare("UPDATE volumes SET mirror_group=? WHERE id=?");
    st.bind(1, group).bind(2, volume);
    st.run();
  });
}

void ArchiveDB::deleteVolume(int64_t volume) {
  const auto held = writer();
  onQueue([&] {
    SqliteTransaction tx(*db_);
    auto thumbs = db_->prepare(
        "DELETE FROM thumbs WHERE item_id IN (SELECT id FROM items WHERE volume_id=?)");
    thumbs.bind(1, volume);
    thumbs.run();
    auto items = db_->prepare("DELETE FROM items WHERE volume_id=?");
    items.bind(1, volume);
    items.run();
    auto row = db_->prepare("DELETE FROM volumes WHERE id=?");
    row.bind(1, volume);
    row.run();
    tx.commit();
  });
}

// Items

// A failed read is thrown, never taken for an empty archive: new items from 1 would replace
// the items of the disks already catalogued.
int64_t ArchiveDB::nextItemId() {
  return onQueue([&]() -> int64_t {
    auto st = db_->prepare("SELECT MAX(id) FROM items");
    if (!st.next() || st.isNull(0)) return 1;
    const int64_t top = st.int64(0);
    // Below 1 means no row of ours.
    if (top < 1) return 1;
    if (top == std::numeric_limits<int64_t>::max()) {
      throw ArchiveError("El archivo «" + url_.string() +
                         "» ya no tiene números libres para catalogar más cosas.");
    }
    return top + 1;
  });
}

void ArchiveDB::batch(const std::function<void(Batch&)>& body) {
  onQueue([&] {
    auto ins = db_->prepare(
        "INSERT OR REPLACE INTO items (id, volume_id, parent_id, name, is_dir, size, mtime, "
        "capture, camera, lens, width, height, n_children, cover_id, has_thumb, rel_path, kind, "
        "search) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    auto th = db_->prepare("INSERT OR REPLACE INTO thumbs (item_id, jpeg) VALUES (?, ?)");
    SqliteTransaction tx(*db_);
    Batch b(*db_, ins, th);
    body(b);
    tx.commit();
  });
}

void ArchiveDB::Batch::add(const NewItem& n, const std::string& volumeName) {
  const ArchiveItem& i = n.item;
  ins_.reset();
  ins_.bind(1, i.id).bind(2, i.volumeId).bind(3, i.parentId).bind(4, i.name);
  ins_.bind(5, int64_t(i.isDir ? 1 : 0));
  if (i.size)
    ins_.bind(6, *i.size);
  else
    ins_.bindNull(6);
  ins_.bind(7, i.mtime).bind(8, i.capture).bind(9, i.camera).bind(10, i.lens);
  ins_.bind32(11, clampPixels(i.width)).bind32(12, clampPixels(i.height));
  ins_.bind(13, i.children).bind(14, i.coverId);
  ins_.bind(15, int64_t(i.hasThumb || n.thumb ? 1 : 0));
  ins_.bind(16, i.relPath).bind(17, i.kind).bind(18, ArchiveSearch::key(i, volumeName));
  ins_.run();
  if (n.thumb) {
    th_.reset();
    th_.bind(1, i.id).bindBlob(2, *n.thumb);
    th_.run();
  }
}

void ArchiveDB::Batch::moveThumb(int64_t from, int64_t to) {
  auto st = db_.prepare("UPDATE thumbs SET item_id=? WHERE item_id=?");
  st.bind(1, to).bind(2, from);
  st.run();
}

void ArchiveDB::insertThumbs(const std::vector<std::pair<int64_t, std::vector<uint8_t>>>& thumbs) {
  onQueue([&] {
    auto st = db_->prepare("INSERT OR REPLACE INTO thumbs (item_id, jpeg) VALUES (?, ?)");
    SqliteTransaction tx(*db_);
    for (const auto& [id, jpeg] : thumbs) {
      st.reset();
      st.bind(1, id).bindBlob(2, jpeg);
      st.run();
    }
    tx.commit();
  });
}

void ArchiveDB::dropItems(int64_t volume, int64_t below) {
  onQueue([&] {
    SqliteTransaction tx(*db_);
    auto thumbs = db_->prepare(
        "DELETE FROM thumbs WHERE item_id IN (SELECT id FROM items WHERE volume_id=? AND id<?)");
    thumbs.bind(1, volume).bind(2, below);
    thumbs.run();
    auto items = db_->prepare("DELETE FROM items WHERE volume_id=? AND id<?");
    items.bind(1, volume).bind(2, below);
    items.run();
    tx.commit();
  });
}

// The subtree of a folder P is P itself and every path that begins with "P/"; the prefix is
// compared by characters as SQLite counts them, so "Fotografía" takes its own files whatever
// its accent costs in bytes, and "A" never takes "AB/x".
void ArchiveDB::dropItems(int64_t volume, int64_t below, const std::string& under) {
  const std::string prefix = under + "/";
  onQueue([&] {
    constexpr const char* kSubtree =
        "volume_id=?1 AND id<?2 AND (rel_path=?3 OR substr(rel_path, 1, length(?4))=?4)";
    SqliteTransaction tx(*db_);
    auto thumbs = db_->prepare(std::string("DELETE FROM thumbs WHERE item_id IN (SELECT id FROM "
                                           "items WHERE ") +
                               kSubtree + ")");
    thumbs.bind(1, volume).bind(2, below).bind(3, under).bind(4, prefix);
    thumbs.run();
    auto items = db_->prepare(std::string("DELETE FROM items WHERE ") + kSubtree);
    items.bind(1, volume).bind(2, below).bind(3, under).bind(4, prefix);
    items.run();
    tx.commit();
  });
}

void ArchiveDB::refreshAncestors(int64_t volume, const std::string& relPath) {
  std::vector<std::string> parts = ArchiveDisk::components(relPath);
  if (!parts.empty()) parts.pop_back();
  std::vector<std::string> ancestors;
  std::string path;
  for (const std::string& p : parts) {
    path += (path.empty() ? "" : "/") + p;
    ancestors.push_back(path);
  }
  onQueue([&] {
    // A folder keeps a cover that still exists; a lost one (its file dropped by a new
    // generation) becomes the first thumbnailed file below it by path.
    auto folder = db_->prepare(
        "UPDATE items SET "
        "n_children=(SELECT COUNT(*) FROM items c WHERE c.volume_id=?1 AND c.parent_id=items.id), "
        "size=(SELECT COALESCE(SUM(f.size), 0) FROM items f WHERE f.volume_id=?1 AND f.is_dir=0 "
        "AND substr(f.rel_path, 1, length(?3))=?3), "
        "cover_id=CASE WHEN cover_id=0 OR NOT EXISTS (SELECT 1 FROM items x WHERE "
        "x.id=items.cover_id) THEN COALESCE((SELECT f.id FROM items f WHERE f.volume_id=?1 AND "
        "f.is_dir=0 AND f.has_thumb=1 AND substr(f.rel_path, 1, length(?3))=?3 ORDER BY "
        "f.rel_path LIMIT 1), 0) ELSE cover_id END "
        "WHERE volume_id=?1 AND rel_path=?2");
    for (auto a = ancestors.rbegin(); a != ancestors.rend(); ++a) {
      folder.reset();
      folder.bind(1, volume).bind(2, *a).bind(3, *a + "/");
      folder.run();
    }
  });
  refreshTotals(volume);
}

void ArchiveDB::refreshTotals(int64_t volume) {
  // A job file verified on this volume whose path the disk walk skips: a component hidden by
  // its dot, or named as another system's trash or index (the walk's own list).
  static constexpr const char* kUnwalked =
      "FROM job_files f JOIN job_file_copies c ON c.job_id=f.job_id AND c.rel=f.rel "
      "AND c.volume_id=?1 JOIN job_copies p ON p.job_id=f.job_id AND p.volume_id=?1 "
      "WHERE EXISTS (SELECT 1 FROM items d WHERE d.volume_id=?1 AND d.is_dir=1 "
      "AND d.rel_path=p.rel_path) AND (instr('/' || f.rel, '/.') > 0 "
      "OR instr('/' || f.rel || '/', '/$RECYCLE.BIN/') > 0 "
      "OR instr('/' || f.rel || '/', '/System Volume Information/') > 0)";
  onQueue([&] {
    auto totals = db_->prepare(
        std::string("UPDATE volumes SET "
                    "files=(SELECT COUNT(*) FROM items WHERE volume_id=?1 AND is_dir=0) + "
                    "(SELECT COUNT(*) ") +
        kUnwalked +
        "), "
        "folders=(SELECT COUNT(*) FROM items WHERE volume_id=?1 AND is_dir=1), "
        "bytes=(SELECT COALESCE(SUM(size), 0) FROM items WHERE volume_id=?1 AND is_dir=0) + "
        "(SELECT COALESCE(SUM(f.size), 0) " +
        kUnwalked +
        "), "
        "cataloged_at=?2 WHERE id=?1");
    totals.bind(1, volume).bind(2, now());
    totals.run();
  });
}

std::map<std::string, ArchiveDB::Known> ArchiveDB::known(int64_t volume) {
  return onQueue([&] {
    auto st = db_->prepare(
        "SELECT rel_path, id, size, mtime, has_thumb FROM items WHERE volume_id=? AND is_dir=0");
    st.bind(1, volume);
    std::map<std::string, Known> out;
    while (st.next()) {
      Known k;
      k.id = st.int64(1);
      if (!st.isNull(2)) k.size = st.int64(2);
      k.mtime = st.optionalReal(3);
      k.thumb = st.int64(4) != 0;
      out[text(st, 0)] = k;
    }
    return out;
  });
}

ArchiveItem ArchiveDB::readItem(const SqliteStatement& st) {
  ArchiveItem i;
  i.id = st.int64(0);
  i.volumeId = st.int64(1);
  i.parentId = st.int64(2);
  i.name = text(st, 3);
  i.isDir = st.int64(4) != 0;
  if (!st.isNull(5)) i.size = st.int64(5);
  i.mtime = st.optionalReal(6);
  i.capture = st.optionalReal(7);
  i.camera = text(st, 8);
  i.lens = text(st, 9);
  i.width = pixels(st, 10);
  i.height = pixels(st, 11);
  i.children = st.int64(12);
  i.coverId = st.int64(13);
  i.hasThumb = st.int64(14) != 0;
  i.relPath = text(st, 15);
  i.kind = text(st, 16);
  return i;
}

std::vector<ArchiveItem> ArchiveDB::items(std::string_view clause,
                                          const std::function<void(SqliteStatement&)>& bind) {
  auto st = db_->prepare(std::string(kItemSelect) + std::string(clause));
  bind(st);
  std::vector<ArchiveItem> out;
  while (st.next()) out.push_back(readItem(st));
  return out;
}

std::vector<ArchiveItem> ArchiveDB::children(int64_t volume, int64_t parent) {
  return onQueue([&] {
    return items(
        "WHERE volume_id=? AND parent_id=? ORDER BY is_dir DESC, CASE WHEN is_dir=1 THEN name "
        "END COLLATE NOCASE, COALESCE(capture,mtime) IS NULL, COALESCE(capture,mtime), name",
        [&](SqliteStatement& st) { st.bind(1, volume).bind(2, parent); });
  });
}

std::optional<ArchiveItem> ArchiveDB::itemOnQueue(int64_t id) {
  auto found = items("WHERE id=?", [&](SqliteStatement& st) { st.bind(1, id); });
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

std::optional<ArchiveItem> ArchiveDB::item(int64_t id) {
  return onQueue([&] { return itemOnQueue(id); });
}

std::optional<ArchiveItem> ArchiveDB::item(int64_t volume, const std::string& relPath) {
  return onQueue([&]() -> std::optional<ArchiveItem> {
    auto found = items("WHERE volume_id=? AND rel_path=? LIMIT 1",
                       [&](SqliteStatement& st) { st.bind(1, volume).bind(2, relPath); });
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
  });
}

// Parent ids come from the file, and NeoFinder catalogues have been seen to chain a folder to
// itself: the walk ends at the first id it has met before, or past any depth a path can have.
std::vector<ArchiveItem> ArchiveDB::ancestors(int64_t id) {
  return onQueue([&] {
    std::vector<ArchiveItem> chain;
    std::unordered_set<int64_t> seen;
    while (id > 0 && chain.size() < size_t(kMaxDepth) && seen.insert(id).second) {
      auto i = itemOnQueue(id);
      if (!i) break;
      id = i->parentId;
      chain.push_back(std::move(*i));
    }
    return std::vector<ArchiveItem>(chain.rbegin(), chain.rend());
  });
}

// A RAW file and the camera's JPEG beside it are one photo, and PNG files beside RAW files
// are screenshots and exports rather than photos: neither adds to a folder's count.
std::vector<ArchiveDB::FolderCount> ArchiveDB::folderCounts(int64_t volume) {
  return onQueue([&] {
    struct Entry {
      std::string name;
      bool raw;
    };
    std::unordered_map<int64_t, std::vector<Entry>> byParent;
    auto st = db_->prepare(
        "SELECT parent_id, name, kind FROM items WHERE volume_id=? AND kind IN ('raw', 'foto')");
    st.bind(1, volume);
    while (st.next()) {
      byParent[st.int64(0)].push_back({text(st, 1), text(st, 2) == "raw"});
    }
    std::unordered_map<int64_t, std::pair<int64_t, int64_t>> counts;  // parent → (raw, photo)
    for (const auto& [parent, entries] : byParent) {
      std::unordered_set<std::string> rawStems;
      for (const Entry& e : entries) {
        if (e.raw) rawStems.insert(stem(e.name));
      }
      auto& [raw, photo] = counts[parent];
      for (const Entry& e : entries) {
        if (e.raw) {
          ++raw;
        } else if (!rawStems.count(stem(e.name)) && !(isPng(e.name) && !rawStems.empty())) {
          ++photo;
        }
      }
    }
    std::vector<FolderCount> out;
    auto folders = db_->prepare(
        "SELECT id, parent_id, rel_path, name FROM items WHERE volume_id=? AND is_dir=1");
    folders.bind(1, volume);
    while (folders.next()) {
      FolderCount f;
      f.id = folders.int64(0);
      f.parent = folders.int64(1);
      f.relPath = text(folders, 2);
      f.name = text(folders, 3);
      if (auto c = counts.find(f.id); c != counts.end()) {
        f.raw = c->second.first;
        f.photo = c->second.second;
      }
      out.push_back(std::move(f));
    }
    return out;
  });
}

std::optional<std::vector<uint8_t>> ArchiveDB::thumb(int64_t item) {
  try {
    return onQueue([&]() -> std::optional<std::vector<uint8_t>> {
      auto st = db_->prepare("SELECT jpeg FROM thumbs WHERE item_id=?");
      st.bind(1, item);
      if (st.step() != SQLITE_ROW) return std::nullopt;
      std::vector<uint8_t> bytes = st.blob(0);
      if (bytes.empty()) return std::nullopt;
      return bytes;
    });
  } catch (...) {
    return std::nullopt;
  }
}

ArchiveDB::Totals ArchiveDB::totals() {
  try {
    return onQueue([&] {
      const auto count = [&](const char* sql) {
        auto st = db_->prepare(sql);
        if (st.step() != SQLITE_ROW) throw CatalogError(db_->errorMessage());
        return st.int64(0);
      };
      Totals t;
      t.volumes = count("SELECT COUNT(*) FROM volumes");
      t.files = count("SELECT COUNT(*) FROM items WHERE is_dir=0");
      t.folders = count("SELECT COUNT(*) FROM items WHERE is_dir=1");
      t.thumbs = count("SELECT COUNT(*) FROM thumbs");
      return t;
    });
  } catch (...) {
    return Totals{};
  }
}

}  // namespace ZunCore
