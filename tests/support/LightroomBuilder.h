#pragma once

// Lightroom catalogs and previews folders built for the tests: no real catalog is public. Only
// the tables and columns the reader asks for, filled as Lightroom fills them.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zuntest {

struct LrRow {
  int64_t id = 0;  // Adobe_images.id_local
  std::string uuid;
  std::string fileUuid;
  std::string root = "/fotos/";  // AgLibraryRootFolder.absolutePath
  std::string folder = "2024/";  // AgLibraryFolder.pathFromRoot
  std::string baseName = "IMG_0001";
  std::string extension = "CR2";
  int64_t rootFile = 0;  // 0: a file of its own; else share another image's file (a virtual copy)
  std::optional<std::string> copyName, captureTime, camera, lens, fileFormat;
  std::optional<double> iso, focal, aperture, shutter, pick;
  std::optional<int64_t> rating;
  bool hasDevelopRow = true;
  std::optional<std::string> developText;
  std::optional<int64_t> hasAdjustments;
};

// A catalog file with the eight tables, rows written as they are added.
class LrCatalogBuilder {
 public:
  explicit LrCatalogBuilder(const std::filesystem::path& file);
  ~LrCatalogBuilder();
  void add(const LrRow& row);
  // Many rows in one transaction, as a catalog of tens of thousands of images is built.
  void addAll(const std::vector<LrRow>& rows);
  // A copy of the catalog at `to` with `newest` held only in its "-wal" (written in WAL mode
  // with checkpoints off and copied while the writing connection is still open).
  void copyWithWal(const LrRow& newest, const std::filesystem::path& to);
  const std::filesystem::path& file() const { return file_; }

 private:
  void insert(void* db, const LrRow& row);
  std::filesystem::path file_;
  void* db_ = nullptr;
  std::map<int64_t, int64_t> fileOf_;  // image → its AgLibraryFile row
};

struct LrCacheEntry {
  std::string imageId;  // text, as Lightroom may store it
  std::optional<std::string> uuid, digest;
};

// previews.db with ImageCacheEntry rows.
void writePreviewsIndex(const std::filesystem::path& previewsDir,
                        const std::vector<LrCacheEntry>& entries);
// A file of the two-level layout: dir/u/uuuu/name.
std::filesystem::path writePreviewFile(const std::filesystem::path& dir, const std::string& uuid,
                                       const std::string& name, const std::vector<uint8_t>& bytes);
// An .lrprev-like container: a header, then each stream between junk bytes.
std::vector<uint8_t> lrprevContainer(const std::vector<std::vector<uint8_t>>& streams);
// A small Smart Preview DNG written by our DNG writer at its two-level place: a flat mosaic of
// side × side, without a preview of its own.
std::filesystem::path writeSmartPreview(const std::filesystem::path& dir, const std::string& uuid,
                                        int64_t side = 16);

// Every file under a folder with its bytes, to show a reader left it as it was.
std::map<std::string, std::vector<uint8_t>> folderContents(const std::filesystem::path& dir);

}  // namespace zuntest
