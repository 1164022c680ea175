#include "lightroom/LightroomCatalog.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <span>
#include <string_view>
#include <system_error>

#include "support/InputFile.h"
#include "support/SqliteError.h"

namespace fs = std::filesystem;

namespace ZunCore {

namespace {

// Only unreserved characters and "/" pass unencoded: "?", "#" and "%" in a folder name would
// otherwise end or corrupt the URI, and the rest are safe to encode.
std::string percentEncodedPath(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size() * 3);
  for (unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::unique_ptr<SqliteDatabase> openReadOnly(const fs::path& file, bool immutable,
                                             const std::string& failure, int moreFlags = 0) {
  const std::string uri = "file:" + percentEncodedPath(file.string()) +
                          (immutable ? "?mode=ro&immutable=1" : "?mode=rw");
  const int flags =
      SQLITE_OPEN_URI | moreFlags | (immutable ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
  return std::make_unique<SqliteDatabase>(uri, flags, failure);
}

bool somethingAt(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// A stop met while the catalog opens; the opening words it like SQLite's own interruption.
[[noreturn]] void interrupted() {
  throw SqliteError("", SQLITE_INTERRUPT, 0);
}

// Streams one outside file into `to` without holding it whole (a catalog may be gigabytes),
// looking at the stop between blocks.
void copyFile(const fs::path& from, const fs::path& to, const std::atomic<bool>* stop) {
  InputFile in(from);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!out)
    throw std::filesystem::filesystem_error("copy", to, std::make_error_code(std::errc::io_error));
  std::vector<uint8_t> buffer(1 << 20);
  const uint64_t size = in.size();
  for (uint64_t at = 0; at < size;) {
    if (stop && stop->load()) interrupted();
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - at));
    in.readAt(at, buffer.data(), n);
    out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(n));
    at += n;
  }
  out.flush();
  if (!out)
    throw std::filesystem::filesystem_error("copy", to, std::make_error_code(std::errc::io_error));
}

int64_t countOf(SqliteDatabase* db, const char* sql) {
  if (!db) return 0;
  try {
    auto st = db->prepare(sql);
    if (st.step() != SQLITE_ROW) return 0;
    return st.int64(0);
  } catch (const CatalogError&) {
    return 0;
  }
}

std::optional<fs::path> sibling(const fs::path& catalog, const char* suffix) {
  fs::path dir = catalog.parent_path() / (catalog.stem().string() + suffix);
  if (!somethingAt(dir)) return std::nullopt;
  return dir;
}

bool isIdText(const std::string& s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
  });
}

fs::path twoLevelFolder(const fs::path& dir, const std::string& uuid) {
  return dir / uuid.substr(0, 1) / uuid.substr(0, 4);
}

std::optional<std::vector<uint8_t>> readCapped(const fs::path& file) {
  try {
    return InputFile::read(file, kLightroomMaxPreviewBytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

constexpr const char* kImageQuery =
    "select i.id_global, "
    "rf.absolutePath || f.pathFromRoot || fl.baseName || '.' || fl.extension, "
    "fl.baseName || '.' || fl.extension, "
    "coalesce(i.copyName, ''), coalesce(i.captureTime, ''), coalesce(cm.value, ''), "
    "coalesce(ln.value, ''), ex.isoSpeedRating, ex.focalLength, ex.aperture, ex.shutterSpeed, "
    "coalesce(i.rating, 0), coalesce(i.pick, 0), coalesce(i.fileFormat, ''), "
    "coalesce(ds.text, ''), coalesce(ds.hasDevelopAdjustmentsEx, 0), i.id_local, fl.id_global "
    "from Adobe_images i "
    "join AgLibraryFile fl on fl.id_local = i.rootFile "
    "join AgLibraryFolder f on f.id_local = fl.folder "
    "join AgLibraryRootFolder rf on rf.id_local = f.rootFolder "
    "left join Adobe_imageDevelopSettings ds on ds.image = i.id_local "
    "left join AgHarvestedExifMetadata ex on ex.image = i.id_local "
    "left join AgInternedExifCameraModel cm on cm.id_local = ex.cameraModelRef "
    "left join AgInternedExifLens ln on ln.id_local = ex.lensRef";

// The tables the image walk reads, the one every Lightroom catalog has first.
constexpr std::array<std::string_view, 8> kWalkedTables = {"Adobe_images",
                                                           "AgLibraryFile",
                                                           "AgLibraryFolder",
                                                           "AgLibraryRootFolder",
                                                           "Adobe_imageDevelopSettings",
                                                           "AgHarvestedExifMetadata",
                                                           "AgInternedExifCameraModel",
                                                           "AgInternedExifLens"};

// SQLite's own rule for names: ASCII letters in either case are the same.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Why a schema is refused, empty when every one of `tables` it holds is a plain table;
// `present` tells whether the first of them is there. Triggers are not looked at: they run
// only on writes, never on a read, and Lightroom itself keeps some on AgLibraryFile.
std::string schemaRefusal(SqliteDatabase& db, std::span<const std::string_view> tables,
                          bool& present) {
  const auto expected = [&](std::string_view name) {
    return std::any_of(tables.begin(), tables.end(),
                       [&](std::string_view table) { return sameName(table, name); });
  };
  auto st =
      db.prepare("select type, name, coalesce(sql, '') from sqlite_master where type <> 'trigger'");
  for (;;) {
    const int rc = st.step();
    if (rc == SQLITE_DONE) return "";
    if (rc != SQLITE_ROW) throw SqliteError::ofConnection(db.handle());
    const std::string type = st.text(0).value_or("");
    const std::string name = st.text(1).value_or("");
    const std::string sql = st.text(2).value_or("");
    if (!expected(name)) continue;
    // A view's query runs at every read and may never end; a virtual table's rows come from
    // code, not from the file.
    if (type != "table" || sameName(sql.substr(0, 14), "create virtual"))
      return "«" + name + "» no es una tabla común";
    if (sameName(name, tables.front())) present = true;
  }
}

// The walk's stop in place of the catalog's own while it runs, the catalog's back on every
// way out.
class StopInPlace {
 public:
  StopInPlace(SqliteDatabase& db, const std::atomic<bool>* stop) : db_(db), before_(db.stopFlag()) {
    if (stop) db_.stopWhen(stop);
  }
  ~StopInPlace() { db_.stopWhen(before_); }
  StopInPlace(const StopInPlace&) = delete;
  StopInPlace& operator=(const StopInPlace&) = delete;

 private:
  SqliteDatabase& db_;
  const std::atomic<bool>* before_;
};

}  // namespace

LightroomCatalog::LightroomCatalog(const fs::path& url, const std::atomic<bool>* stop) : url_(url) {
  const std::string failure = "no abre el catálogo " + url.string();
  // What failed to open leaves nothing behind: no connection, no private copy.
  const auto discard = [this] {
    db_.reset();
    if (!copyDir_.empty()) {
      std::error_code ec;
      fs::remove_all(copyDir_, ec);
      copyDir_.clear();
    }
  };
  bool lightroom = false;
  std::string refusal;
  try {
    if (stop && stop->load()) interrupted();
    // Opened here first, where opening never waits: anything but a regular file (a FIFO would
    // hold SQLite's own opening for ever) is refused with the system's reason.
    { const InputFile regular(url); }
    // SQLite is given the file's own path, every link resolved, and follows none: a link put
    // in its place after the look above is refused, not followed.
    const fs::path real = fs::canonical(url);
    fs::path wal = real;
    wal += "-wal";
    fs::path journal = real;
    journal += "-journal";
    const bool hasWal = somethingAt(wal);
    const bool hasJournal = somethingAt(journal);
    if (hasWal || hasJournal) {
      std::string pattern = (fs::temp_directory_path() / "zunvera-lrcat-XXXXXX").string();
      if (!mkdtemp(pattern.data())) throw CatalogError(failure);  // mkdtemp makes it 0700
      copyDir_ = pattern;
      const fs::path copy = copyDir_ / "catalogo.lrcat";
      // The log first: a checkpoint that runs between the two copies then only moves frames
      // the copied log still holds into the main file.
      if (hasWal) copyFile(wal, fs::path(copy.string() + "-wal"), stop);
      if (hasJournal) copyFile(journal, fs::path(copy.string() + "-journal"), stop);
      copyFile(real, copy, stop);
      // The copy is ours alone: SQLite may replay the log or roll back the journal into it.
      db_ = openReadOnly(copy, false, failure);
    } else {
      db_ = openReadOnly(real, true, failure, SQLITE_OPEN_NOFOLLOW);
    }
    db_->stopWhen(stop);
    // SQLite opens any file lazily; a file that is not a database fails here, at opening.
    refusal = schemaRefusal(*db_, kWalkedTables, lightroom);
  } catch (const SqliteError& e) {
    discard();
    // SQLite's codes say why; the photographer reads them after the catalog's path.
    throw SqliteError(failure, e.code(), e.systemErrno());
  } catch (const fs::filesystem_error& e) {
    discard();
    // Not a regular file, or a copy that could not be made: the system's error says why.
    const bool system = e.code().category() == std::generic_category() ||
                        e.code().category() == std::system_category();
    throw SqliteError(failure, 0, system ? e.code().value() : 0);
  } catch (const std::exception&) {
    discard();
    throw CatalogError(failure);
  }
  if (!refusal.empty()) {
    discard();
    throw CatalogError(failure + ": " + refusal);
  }
  // A database of another program (a session's own catalog, say) has none of Lightroom's
  // tables: it is refused here, not half-read.
  if (!lightroom) {
    discard();
    throw CatalogError(failure + ": no es un catálogo de Lightroom");
  }
}

LightroomCatalog::~LightroomCatalog() {
  db_.reset();
  if (!copyDir_.empty()) {
    std::error_code ec;
    fs::remove_all(copyDir_, ec);
  }
}

std::optional<fs::path> LightroomCatalog::previewsDir() const {
  return sibling(url_, " Previews.lrdata");
}

std::optional<fs::path> LightroomCatalog::smartPreviewsDir() const {
  return sibling(url_, " Smart Previews.lrdata");
}

int64_t LightroomCatalog::imageCount() const {
  return countOf(db_.get(), "select count(*) from Adobe_images");
}

int64_t LightroomCatalog::developedCount() const {
  return countOf(
      db_.get(),
      "select count(*) from Adobe_imageDevelopSettings where hasDevelopAdjustmentsEx > 0 "
      "or text like '%Exposure2012%'");
}

int64_t LightroomCatalog::images(const std::function<void(const LightroomImage&)>& body,
                                 const std::atomic<bool>* stop) const {
  const StopInPlace walkStop(*db_, stop);
  auto st = db_->prepare(kImageQuery);
  int64_t handed = 0;
  for (;;) {
    const int rc = st.step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) throw SqliteError::ofConnection(db_->handle());
    LightroomImage im;
    im.uuid = st.text(0).value_or("");
    im.path = st.text(1).value_or("");
    im.name = st.text(2).value_or("");
    im.copyName = st.text(3).value_or("");
    im.captured = st.text(4).value_or("");
    im.camera = st.text(5).value_or("");
    im.lens = st.text(6).value_or("");
    im.iso = st.optionalReal(7);
    im.focal = st.optionalReal(8);
    im.aperture = st.optionalReal(9);
    im.shutter = st.optionalReal(10);
    im.rating = st.int32(11);
    im.pick = st.real(12);
    im.format = st.text(13).value_or("");
    im.developText = st.text(14).value_or("");
    im.hasAdjustments =
        st.int32(15) >= 1 || im.developText.find("Exposure2012") != std::string::npos;
    im.idLocal = st.int64(16);
    im.fileUuid = st.text(17).value_or("");
    body(im);
    ++handed;
  }
  return handed;
}

LightroomPreviews::LightroomPreviews(fs::path dir, std::unique_ptr<SqliteDatabase> db)
    : dir_(std::move(dir)), db_(std::move(db)) {}

LightroomPreviews::~LightroomPreviews() = default;

std::unique_ptr<LightroomPreviews> LightroomPreviews::open(const fs::path& dir,
                                                           const std::atomic<bool>* stop) {
  const fs::path index = dir / "previews.db";
  std::error_code ec;
  if (!fs::is_regular_file(index, ec)) return nullptr;
  std::unique_ptr<SqliteDatabase> db;
  try {
    db = openReadOnly(index, true, "no abre el índice de vistas previas");
    db->stopWhen(stop);
    // The index is read whole here: a view in the table's place could hand rows for ever.
    static constexpr std::array<std::string_view, 1> kIndexTable = {"ImageCacheEntry"};
    bool present = false;
    if (!schemaRefusal(*db, kIndexTable, present).empty()) return nullptr;
  } catch (const CatalogError&) {
    return nullptr;
  }
  std::unique_ptr<LightroomPreviews> reader(new LightroomPreviews(dir, std::move(db)));
  try {
    auto st =
        reader->db_->prepare("select cast(imageId as integer), uuid, digest from ImageCacheEntry");
    while (st.step() == SQLITE_ROW) {
      if (st.isNull(1) || st.isNull(2)) continue;
      reader->byImage_[st.int64(0)] = {*st.text(1), *st.text(2)};
    }
  } catch (const CatalogError&) {
    // An index without the table still gives a reader, one that finds nothing by id.
  }
  // Nothing more is read from the index; the flag may go before the reader does.
  reader->db_->stopWhen(nullptr);
  return reader;
}

std::optional<std::vector<uint8_t>> LightroomPreviews::jpeg(int64_t imageId) const {
  auto it = byImage_.find(imageId);
  if (it == byImage_.end()) return std::nullopt;
  return jpeg(it->second.first, it->second.second, dir_);
}

std::optional<std::vector<uint8_t>> LightroomPreviews::jpeg(
    const std::string& uuid, const std::optional<std::string>& digest, const fs::path& dir) {
  if (!isIdText(uuid) || (digest && !isIdText(*digest))) return std::nullopt;
  const fs::path folder = twoLevelFolder(dir, uuid);
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  const std::string prefix = digest ? uuid + "-" + *digest : uuid;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    std::string name = it->path().filename().string();
    if (name.starts_with(prefix)) names.push_back(std::move(name));
  }
  // Listing order is the file system's; sorted, the same folder always gives the same file.
  std::sort(names.begin(), names.end());

  const std::string* best = nullptr;
  uint64_t bestNumber = 0;
  for (const auto& name : names) {
    const size_t underscore = name.rfind('_');
    if (underscore == std::string::npos || underscore + 1 == name.size()) continue;
    uint64_t number = 0;
    const char* first = name.data() + underscore + 1;
    const char* last = name.data() + name.size();
    auto [end, err] = std::from_chars(first, last, number);
    if (err != std::errc() || end != last) continue;
    if (!best || number > bestNumber) {
      best = &name;
      bestNumber = number;
    }
  }
  if (best) return readCapped(folder / *best);

  for (const auto& name : names) {
    if (!name.ends_with(".lrprev")) continue;
    auto bytes = readCapped(folder / name);
    if (!bytes) continue;
    return largestJPEG(*bytes);
  }
  return std::nullopt;
}

std::optional<fs::path> LightroomPreviews::smartPreview(const std::string& uuid,
                                                        const fs::path& dir) {
  if (!isIdText(uuid)) return std::nullopt;
  const fs::path file = twoLevelFolder(dir, uuid) / (uuid + ".dng");
  std::error_code ec;
  const auto status = fs::symlink_status(file, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  const auto size = fs::file_size(file, ec);
  if (ec || size > kLightroomMaxPreviewBytes) return std::nullopt;
  return file;
}

std::optional<std::vector<uint8_t>> LightroomPreviews::largestJPEG(std::span<const uint8_t> bytes) {
  static constexpr uint8_t soi[] = {0xFF, 0xD8, 0xFF};
  static constexpr uint8_t eoi[] = {0xFF, 0xD9};
  const auto begin = bytes.begin();
  auto from = begin;
  std::optional<std::pair<size_t, size_t>> best;  // offset, length
  for (;;) {
    auto start = std::search(from, bytes.end(), std::begin(soi), std::end(soi));
    if (start == bytes.end()) break;
    auto end = std::search(start + 3, bytes.end(), std::begin(eoi), std::end(eoi));
    if (end == bytes.end()) break;
    const size_t offset = static_cast<size_t>(start - begin);
    const size_t length = static_cast<size_t>(end - start) + 2;
    if (!best || length > best->second) best = {offset, length};
    from = end + 2;
  }
  if (!best) return std::nullopt;
  return std::vector<uint8_t>(bytes.begin() + best->first,
                              bytes.begin() + best->first + best->second);
}

}  // namespace ZunCore
