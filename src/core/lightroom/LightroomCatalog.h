#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "support/Sqlite.h"

namespace ZunCore {

// One image row of a Lightroom catalog. The develop settings stay Lua text here: decoding
// them is the parser's business, and a catalog's text is never run.
struct LightroomImage {
  int64_t idLocal = 0;
  std::string uuid;
  std::string fileUuid;
  std::string path;
  std::string name;
  std::string copyName;
  std::string captured;
  std::string camera;
  std::string lens;
  std::optional<double> iso;
  std::optional<double> focal;
  std::optional<double> aperture;
  std::optional<double> shutter;
  int rating = 0;
  double pick = 0;
  std::string format;
  std::string developText;
  bool hasAdjustments = false;
};

// Rendered previews and Smart Previews above this are not read: no preview Lightroom writes
// comes near it, and a hostile folder must not make the import allocate without bound.
inline constexpr uint64_t kLightroomMaxPreviewBytes = 64ull << 20;

// Another program's catalog, only read. SQLite opens it immutable, so it takes no locks and
// writes nothing beside it. While Lightroom has the catalog open, or after it crashed, a
// "-wal" or "-journal" beside the file holds the newest edits and the file may change under
// an immutable reader; then the catalog and those files are copied into a private folder
// (0700) that is read instead and removed with the object.
// Only a regular file is opened: a FIFO, a device or a folder under the catalog's name is
// refused before SQLite is given it, without waiting for anything. The tables the walk reads
// must be plain tables: a view in the place of one (its query may never end) or a virtual
// table refuses the catalog.
class LightroomCatalog {
 public:
  // Throws CatalogError("no abre el catálogo " + path), a SqliteError whose codes or errno say
  // why. `stop`, when given, ends the opening (the private copy included) and any statement
  // SQLite runs on the catalog afterwards as soon as it is set; it must outlive the object.
  explicit LightroomCatalog(const std::filesystem::path& url,
                            const std::atomic<bool>* stop = nullptr);
  ~LightroomCatalog();
  LightroomCatalog(const LightroomCatalog&) = delete;
  LightroomCatalog& operator=(const LightroomCatalog&) = delete;

  const std::filesystem::path& url() const { return url_; }
  // The sibling folders "<name> Previews.lrdata" and "<name> Smart Previews.lrdata", when
  // anything exists there.
  std::optional<std::filesystem::path> previewsDir() const;
  std::optional<std::filesystem::path> smartPreviewsDir() const;

  // 0 on any failure.
  int64_t imageCount() const;
  int64_t developedCount() const;

  // Hands every image row to `body` in SQLite's order, without collecting them, and returns
  // how many it handed. A statement that fails to prepare, or a step that fails mid-walk,
  // throws CatalogError with SQLite's text (a walk cut short is not a complete one); the
  // body's own errors pass through. `stop`, when given, takes the place of the catalog's own
  // for the walk: once set, the step under way ends with SQLITE_INTERRUPT, which is thrown.
  int64_t images(const std::function<void(const LightroomImage&)>& body,
                 const std::atomic<bool>* stop = nullptr) const;

  // True when the catalog is read from a private copy (a journal or WAL lay beside it).
  bool readsCopy() const { return !copyDir_.empty(); }
  const std::filesystem::path& copyFolder() const { return copyDir_; }

 private:
  std::filesystem::path url_;
  std::filesystem::path copyDir_;
  std::unique_ptr<SqliteDatabase> db_;
};

// Lightroom's rendered previews folder ("… Previews.lrdata").
class LightroomPreviews {
 public:
  // Absent when the folder holds no previews.db, the index does not open, or its
  // ImageCacheEntry is not a plain table (a view or a virtual table). `stop`,
  // when given, ends the reading of the index once set; it must outlive the call.
  static std::unique_ptr<LightroomPreviews> open(const std::filesystem::path& dir,
                                                 const std::atomic<bool>* stop = nullptr);
  ~LightroomPreviews();

  const std::filesystem::path& dir() const { return dir_; }
  int64_t count() const { return static_cast<int64_t>(byImage_.size()); }

  std::optional<std::vector<uint8_t>> jpeg(int64_t imageId) const;

  // The preview of an image's global id (and digest, when given) inside a previews folder.
  // Ids and digests that are not hex digits and "-" give nothing: they build a path, and a
  // "/" or ".." would leave the folder.
  static std::optional<std::vector<uint8_t>> jpeg(const std::string& uuid,
                                                  const std::optional<std::string>& digest,
                                                  const std::filesystem::path& dir);
  // The Smart Preview DNG of an image's global id, when a regular file no larger than
  // kLightroomMaxPreviewBytes is there.
  static std::optional<std::filesystem::path> smartPreview(const std::string& uuid,
                                                           const std::filesystem::path& dir);
  // The longest complete JPEG stream (FF D8 FF … FF D9) in a block; the first of equal ones.
  static std::optional<std::vector<uint8_t>> largestJPEG(std::span<const uint8_t> bytes);

 private:
  LightroomPreviews(std::filesystem::path dir, std::unique_ptr<SqliteDatabase> db);
  std::filesystem::path dir_;
  std::unique_ptr<SqliteDatabase> db_;
  std::map<int64_t, std::pair<std::string, std::string>> byImage_;
};

}  // namespace ZunCore
