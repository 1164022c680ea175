// Searching the archive while its disks are unplugged, and finding where a catalogued file can
// be reached now.

#include <sqlite3.h>

#include <algorithm>

#include "archive/ArchiveDB.h"
#include "archive/ArchiveSearch.h"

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
    return st.step() == SQLITE_ROW ? st.int64(0) : 0;
  });
  return out;
}

}  // namespace ZunCore
