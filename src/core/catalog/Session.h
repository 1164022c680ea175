#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "catalog/Catalog.h"

namespace ZunCore {

// A count with its own lock, shared by parallel workers.
struct Counter {
  int64_t n = 0;
  std::mutex lock;
  int64_t increment() {
    std::lock_guard guard(lock);
    return ++n;
  }
};

// An import the catalog did not take: rows that could not be written, or stored rows that
// could not be read, moved or removed. Its message is Spanish and ends with the catalog's
// own words.
class ImportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One folder of camera files from one shoot, with its catalog in the hidden folder
// ".zunvera". The import brings the catalog up to date with the folder: new and changed files
// are read in parallel and stored, files that are gone lose their rows, unchanged files are
// left alone.
class Session {
 public:
  static constexpr const char* dataDirName = ".zunvera";

  struct ImportProgress {
    int64_t done = 0;
    int64_t total = 0;
    bool operator==(const ImportProgress&) const = default;
  };
  using Progress = std::function<void(const ImportProgress&)>;

  // What a scan found: the photo files in the file manager's order, and the folders that
  // could be listed completely (the only ones whose missing files may lose their rows).
  struct Scan {
    std::vector<std::filesystem::path> files;
    std::set<std::filesystem::path> listedFolders;
  };

  // Opens or creates the catalog; throws its errors unchanged. The folder is kept absolute,
  // without "." parts or a trailing separator, so every spelling of it stores the same paths.
  explicit Session(std::filesystem::path folder);

  const std::filesystem::path& folder() const { return folder_; }
  const std::shared_ptr<Catalog>& catalog() const { return catalog_; }

  std::vector<std::filesystem::path> scanFiles() const { return scan().files; }
  Scan scan() const;

  // A camera's JPEG beside its RAW file is not a photo of its own, and PNG files count only in
  // a folder without RAW files.
  static std::vector<std::filesystem::path> pick(
      const std::vector<std::filesystem::path>& raws,
      const std::vector<std::filesystem::path>& rendered);
  static int64_t photoCount(const std::vector<std::string>& names);

  // Imports new and changed files (every file with `force`); blocks until done, calling
  // `progress` from worker threads. Returns the number of files tried. A file that cannot be
  // read throws only when it was the only one; any row the catalog does not take throws
  // ImportError once the others are stored.
  //
  // Rows are keyed by full path, so a session folder renamed, moved or mounted elsewhere
  // finds its rows outside it. Each such row, with its settings, history, analysis and faces,
  // moves to the file found at its path below the old folder with its size and time; only
  // rows that find no such file are removed.
  int64_t importNew(bool force, const Progress& progress = nullptr);

 private:
  // The moves that bring rows lying outside the folder to the scanned files they name;
  // `stored` is the catalog's path to size and time.
  std::vector<std::pair<std::string, std::string>> relocations(
      const Scan& scan, const std::map<std::string, Catalog::Stored>& stored) const;
  void registerCamera(const RawMeta& meta);

  std::filesystem::path folder_;
  std::shared_ptr<Catalog> catalog_;
  std::set<std::string> knownCameras_;
  std::mutex camLock_;
};

}  // namespace ZunCore
