// Searching the archive while its disks are unplugged, and finding where a catalogued file can
// be reached now.

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "archive/ArchiveDB.h"
#include "archive/ArchiveSearch.h"
#include "platform/Beneath.h"
#include "platform/VolumeMonitor.h"

namespace fs = std::filesystem;

namespace ZunCore {

namespace {

// Folders are listed for the photographer to pick from, never paged: a query as wide as one
// letter stops here.
constexpr int kMaxFolders = 2000;

}  // namespace

// Every word must be somewhere in an item's search text. The words reach SQL only as bound
// parameters; "%" is all `words` takes out of them, so "_" keeps its LIKE meaning of any one
// character.
ArchiveDB::SearchResult ArchiveDB::search(const std::string& query, std::optional<int64_t> volume,
                                          int limit) {
  const std::vector<std::string> words = ArchiveSearch::words(query);
  if (words.empty()) return {};
  // Each word is one more LIKE over every row, and SQLite caps how deep a condition may nest.
  if (words.size() > maxWords) {
    throw ArchiveError("La búsqueda es demasiado larga: usá hasta " + std::to_string(maxWords) +
                       " palabras.");
  }
  std::string condition;
  for (size_t k = 0; k < words.size(); ++k) condition += k ? " AND search LIKE ?" : "search LIKE ?";
  if (volume) condition += " AND volume_id=?";
  const auto bind = [&](SqliteStatement& st) {
    int k = 1;
    for (const std::string& w : words) st.bind(k++, "%" + w + "%");
    if (volume) st.bind(k, *volume);
  };

  SearchResult out;
  // A folder also needs a word in its own name: its subfolders, whose paths hold the same
  // words, stay out of the list.
  const std::vector<ArchiveItem> folders = onQueue([&] {
    return items("WHERE is_dir=1 AND " + condition + " ORDER BY rel_path LIMIT " +
                     std::to_string(kMaxFolders),
                 bind);
  });
  for (const ArchiveItem& f : folders) {
    const std::string name = ArchiveSearch::fold(f.name);
    for (const std::string& w : words) {
      if (name.find(w) != std::string::npos) {
        out.folders.push_back(f);
        break;
      }
    }
  }
  out.files = onQueue([&] {
    return items("WHERE is_dir=0 AND " + condition +
                     " ORDER BY COALESCE(capture,mtime) IS NULL, COALESCE(capture,mtime), rel_path "
                     "LIMIT " +
                     std::to_string(std::max(limit, 0)),
                 bind);
  });
  out.totalFiles = onQueue([&]() -> int64_t {
    auto st = db_->prepare("SELECT COUNT(*) FROM items WHERE is_dir=0 AND " + condition);
    bind(st);
    return st.next() ? st.int64(0) : 0;
  });
  return out;
}

// A folder catalogued as a disk is reachable while a folder is at its path. A disk is known by
// its file system's UUID; a disk catalogued without one (or reformatted since) by its name.
std::optional<std::string> ArchiveDB::mountURL(const ArchiveVolume& volume) {
  try {
    if (volume.source == "carpeta") {
      std::error_code ec;
      if (!volume.rootPath.empty() && fs::is_directory(volume.rootPath, ec)) {
        return volume.rootPath;
      }
      return std::nullopt;
    }
    const std::vector<MountedVolume> mounts = VolumeMonitor::mounted();
    if (!volume.uuid.empty()) {
      for (const MountedVolume& m : mounts) {
        if (m.uuid == volume.uuid) return m.path;
      }
    }
    if (volume.name.empty()) return std::nullopt;
    for (const MountedVolume& m : mounts) {
      if (m.name == volume.name) return m.path;
    }
  } catch (...) {
  }
  return std::nullopt;
}

// The path comes from the database, which a NeoFinder catalogue or another program may have
// filled: it is looked up only beneath the mount, and never at all when it could lead out.
std::optional<ArchiveDB::Located> ArchiveDB::locate(const ArchiveItem& item,
                                                    const std::vector<ArchiveVolume>& volumes) {
  if (!item.relPath.empty() && !Beneath::isSafe(item.relPath)) return std::nullopt;
  const auto own = std::find_if(volumes.begin(), volumes.end(),
                                [&](const ArchiveVolume& v) { return v.id == item.volumeId; });
  if (own == volumes.end()) return std::nullopt;
  std::vector<const ArchiveVolume*> candidates = {&*own};
  if (!own->mirrorGroup.empty()) {
    for (const ArchiveVolume& v : volumes) {
      if (v.id != own->id && v.mirrorGroup == own->mirrorGroup) candidates.push_back(&v);
    }
  }
  for (const ArchiveVolume* c : candidates) {
    const std::optional<std::string> mount = mountURL(*c);
    if (!mount) continue;
    const int root = ::open(mount->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) continue;
    if (item.relPath.empty()) {
      ::close(root);
      return Located{*mount, *c};
    }
    const int fd = Beneath::open(root, item.relPath, O_PATH | O_CLOEXEC);
    ::close(root);
    if (fd >= 0) {
      ::close(fd);
      return Located{(fs::path(*mount) / item.relPath).string(), *c};
    }
  }
  return std::nullopt;
}

}  // namespace ZunCore
