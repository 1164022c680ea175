#include "model/DiskFoldersModel.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSettings>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <memory>
#include <numeric>
#include <system_error>
#include <unordered_map>

#include "archive/ArchiveDB.h"
#include "archive/ArchiveJobRunner.h"
#include "archive/ArchiveModel.h"
#include "catalog/Session.h"
#include "support/Collation.h"

namespace fs = std::filesystem;
using ZunCore::ArchiveDB;

namespace {

// The entries of a catalogued disk, or none when the archive does not know the disk or has no
// folder of it: the disk is walked then. Never fails.
std::optional<std::vector<DiskFoldersModel::Entry>> fromCatalogue(const std::string& mount,
                                                                  ArchiveDB& db) {
  try {
    const auto volume = ZunCore::ArchiveJobRunner::existingVolume(mount, db);
    if (!volume) return std::nullopt;
    std::vector<DiskFoldersModel::Entry> entries;
    for (const ArchiveDB::FolderCount& f : db.folderCounts(volume->id)) {
      // The disk's own root is no folder of its tree.
      const fs::path rel(f.relPath);
      if (rel.empty() || rel.is_absolute()) continue;
      const fs::path path = fs::path(mount) / rel;
      entries.push_back({path.string(), path.parent_path().string(), f.raw + f.photo});
    }
    if (entries.empty()) return std::nullopt;
    return entries;
  } catch (...) {
    return std::nullopt;
  }
}

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

DiskFoldersModel::DiskFoldersModel(QSettings& settings, QObject* parent)
    : QObject(parent), settings_(settings) {
  for (const QString& entry : settings_.value(kSettingsKey).toStringList()) {
    expanded_.insert(entry.toStdString());
  }
}

void DiskFoldersModel::setExpanded(std::set<std::string> expanded) {
  const bool changed = expanded != expanded_;
  expanded_ = std::move(expanded);
  storeExpanded();
  if (changed) emit expandedChanged();
}

void DiskFoldersModel::toggle(const std::string& path) {
  // In place: the set may hold every folder of a large disk.
  if (!expanded_.erase(path)) expanded_.insert(path);
  storeExpanded();
  emit expandedChanged();
}

void DiskFoldersModel::storeExpanded() {
  // A set that has grown without bound (folders opened over years) is cut to the first
  // entries in its own order; the others come back closed after a restart.
  QStringList stored;
  for (const std::string& entry : expanded_) {
    if (size_t(stored.size()) == kStoredMax) break;
    stored << QString::fromStdString(entry);
  }
  settings_.setValue(kSettingsKey, stored);
}

void DiskFoldersModel::reveal(const fs::path& folder) {
  const std::string path = folder.string();
  for (const Disk& disk : disks_) {
    const std::string mount = disk.mount.string();
    if (path.rfind(mount + "/", 0) != 0) continue;
    std::set<std::string> next = expanded_;
    next.insert(mount);
    // The folder's own row only has to show, so it stays as it was; its parents open.
    for (fs::path up = folder.parent_path(); up.string().size() > mount.size();
         up = up.parent_path()) {
      next.insert(up.string());
    }
    setExpanded(std::move(next));
    return;
  }
}

std::vector<DiskFoldersModel::Row> DiskFoldersModel::rows(const Disk& disk) const {
  std::vector<Row> out;
  if (!expanded_.count(disk.mount.string())) return out;
  const auto childrenOf = [&disk](const std::string& path) -> const std::vector<Folder>* {
    const auto it = disk.children.find(path);
    return it == disk.children.end() || it->second.empty() ? nullptr : &it->second;
  };
  // Depth first without recursion: a disk may show tens of thousands of rows.
  struct Level {
    const std::vector<Folder>* list;
    size_t next;
  };
  std::vector<Level> levels;
  if (const std::vector<Folder>* top = childrenOf(disk.mount.string())) levels.push_back({top, 0});
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.list->size()) {
      levels.pop_back();
      continue;
    }
    const Folder& folder = (*level.list)[level.next++];
    const int depth = int(levels.size()) - 1;
    const std::vector<Folder>* below = childrenOf(folder.url.native());
    out.push_back({folder, depth, below != nullptr});
    if (below && expanded_.count(folder.url.native())) levels.push_back({below, 0});
  }
  return out;
}

void DiskFoldersModel::setArchive(ArchiveModel* archive) {
  for (const QMetaObject::Connection& link : archiveLinks_) disconnect(link);
  archiveLinks_.clear();
  archive_ = archive;
  if (!archive) return;
  archiveLinks_.push_back(
      connect(archive, &ArchiveModel::disksChanged, this, [this] { refresh(false, false); }));
  // The archive publishes its volumes before it finds where they are: the trees are looked
  // at once both have settled.
  const auto later = [this] {
    if (followQueued_) return;
    followQueued_ = true;
    QMetaObject::invokeMethod(this, &DiskFoldersModel::followCatalogue, Qt::QueuedConnection);
  };
  archiveLinks_.push_back(connect(archive, &ArchiveModel::volumesChanged, this, later));
  archiveLinks_.push_back(connect(archive, &ArchiveModel::onlineChanged, this, later));
}

std::optional<ZunCore::ArchiveVolume> DiskFoldersModel::catalogued(const std::string& mount) const {
  if (!archive_) return std::nullopt;
  for (const auto& [id, where] : archive_->online()) {
    if (withoutTrailingSlash(fs::path(where).lexically_normal().string()) != mount) continue;
    if (auto v = archive_->volume(id)) return v;
  }
  return std::nullopt;
}

void DiskFoldersModel::followCatalogue() {
  followQueued_ = false;
  std::vector<fs::path> stale;
  for (const Disk& d : disks_) {
    const std::string mount = d.mount.string();
    const auto read = readAgainst_.find(mount);
    if (d.loading || read == readAgainst_.end()) continue;
    if (read->second != catalogued(mount)) stale.push_back(d.mount);
  }
  for (const fs::path& mount : stale) load(mount, false);
}

ArchiveModel* DiskFoldersModel::archive() const {
  return archive_.data();
}

void DiskFoldersModel::refresh(bool reload, bool walk) {
  // The mounted disks are the archive model's to list; without it there are none, so the
  // list empties and no tree is loaded.
  std::vector<std::string> mounted;
  if (archive_) mounted = ArchiveModel::mountedDisks();
  std::vector<Disk> next;
  for (const std::string& mount : mounted) {
    const auto kept = std::find_if(disks_.begin(), disks_.end(),
                                   [&](const Disk& d) { return d.mount.string() == mount; });
    if (kept != disks_.end() && !reload && !walk) {
      next.push_back(*kept);
      continue;
    }
    Disk fresh;
    fresh.mount = mount;
    fresh.name = fs::path(mount).filename().string();
    fresh.loading = true;
    next.push_back(std::move(fresh));
  }
  // A late result of a disk that is gone finds no generation and is dropped.
  const auto listed = [&next](const std::string& mount) {
    return std::any_of(next.begin(), next.end(),
                       [&](const Disk& d) { return d.mount.string() == mount; });
  };
  for (auto it = generations_.begin(); it != generations_.end();) {
    it = listed(it->first) ? std::next(it) : generations_.erase(it);
  }
  for (auto it = readAgainst_.begin(); it != readAgainst_.end();) {
    it = listed(it->first) ? std::next(it) : readAgainst_.erase(it);
  }
  setDisks(std::move(next));
  // A disk still loading is loaded again; only the newest of its loads publishes.
  std::vector<fs::path> loading;
  for (const Disk& d : disks_) {
    if (d.loading) loading.push_back(d.mount);
  }
  for (const fs::path& mount : loading) load(mount, walk);
}

void DiskFoldersModel::load(const fs::path& mount, bool forceWalk) {
  const std::string key = mount.string();
  std::vector<Disk> next = disks_;
  for (Disk& d : next) {
    if (d.mount.string() == key) {
      d.loading = true;
      break;
    }
  }
  setDisks(std::move(next));
  const uint64_t generation = ++lastGeneration_;
  generations_[key] = generation;
  readAgainst_[key] = catalogued(key);
  std::shared_ptr<ArchiveDB> db = archive_ ? archive_->sharedDB() : nullptr;
  QPointer<DiskFoldersModel> weak(this);
  (void)QtConcurrent::run([weak, key, forceWalk, db = std::move(db), walker = walker_, generation] {
    std::optional<std::vector<Entry>> entries;
    if (!forceWalk && db) entries = fromCatalogue(key, *db);
    const bool catalogued = entries.has_value();
    if (!catalogued) entries = walker ? walker(key, kWalkDepth) : walk(key, kWalkDepth);
    Tree tree = build(key, *entries);
    QMetaObject::invokeMethod(
        qApp,
        [weak, key, generation, tree = std::move(tree), catalogued]() mutable {
          if (weak) weak->loaded(key, generation, std::move(tree), catalogued);
        },
        Qt::QueuedConnection);
  });
}

void DiskFoldersModel::loaded(const std::string& mount, uint64_t generation, Tree tree,
                              bool fromCatalog) {
  const auto current = generations_.find(mount);
  if (current == generations_.end() || current->second != generation) return;
  std::vector<Disk> next = disks_;
  const auto disk = std::find_if(next.begin(), next.end(),
                                 [&](const Disk& d) { return d.mount.string() == mount; });
  if (disk == next.end()) return;
  generations_.erase(current);
  disk->children = std::move(tree.children);
  disk->total = tree.total;
  disk->fromCatalog = fromCatalog;
  disk->loading = false;
  setDisks(std::move(next));
  if (onLoaded) onLoaded();
  // The catalogue changed while this tree was read: it is read again.
  if (const auto read = readAgainst_.find(mount);
      read != readAgainst_.end() && read->second != catalogued(mount)) {
    load(fs::path(mount), false);
  }
}

std::vector<DiskFoldersModel::Entry> DiskFoldersModel::walk(const fs::path& root, int maxDepth) {
  std::vector<Entry> out;
  const std::string rootPath = withoutTrailingSlash(root.string());
  std::vector<std::string> files;
  // One listing per folder; the type of each item comes with the listing (no stat), and is
  // asked without following links, so a link is never walked into.
  const std::function<void(const fs::path&, int)> go = [&](const fs::path& url, int depth) {
    std::error_code ec;
    fs::directory_iterator it(url, ec);
    if (ec) return;
    std::vector<fs::path> folders;
    files.clear();
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      const fs::path& item = it->path();
      // The name read in place: no path is made for every file of a disk.
      const std::string& native = item.native();
      const std::string_view name = std::string_view(native).substr(native.rfind('/') + 1);
      if (name.empty() || name.front() == '.') continue;
      std::error_code typeError;
      const bool link = it->is_symlink(typeError);
      const bool folder = !link && !typeError && it->is_directory(typeError) && !typeError;
      if (!folder) {
        files.emplace_back(name);
      } else if (name != ZunCore::Session::dataDirName && name.front() != '$') {
        folders.push_back(item);
      }
    }
    // A listing cut short (the disk gone) is no listing.
    if (ec) return;
    if (url.string() != rootPath) {
      out.push_back(
          {url.string(), url.parent_path().string(), ZunCore::Session::photoCount(files)});
    }
    if (depth >= maxDepth) return;
    for (const fs::path& folder : folders) go(folder, depth + 1);
  };
  go(fs::path(rootPath), 0);
  return out;
}

DiskFoldersModel::Tree DiskFoldersModel::build(const std::string& mount,
                                               const std::vector<Entry>& entries) {
  // Each path's slot: the first entry that has it. Views into the entries, so a disk of tens
  // of thousands of folders is summed without a string made per folder.
  std::unordered_map<std::string_view, size_t> slot;
  slot.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) slot.emplace(entries[i].path, i);
  // A child's path is always longer than its parent's: longest first, every folder's total
  // is complete before it is added to its parent. A parent that is no entry is never shown.
  std::vector<size_t> order(entries.size());
  std::iota(order.begin(), order.end(), size_t(0));
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return entries[a].path.size() > entries[b].path.size();
  });
  std::vector<int64_t> totals(entries.size(), 0);
  for (size_t i : order) {
    const Entry& e = entries[i];
    const size_t own = slot[e.path];
    totals[own] += e.count;
    if (e.parent == mount) continue;
    if (const auto parent = slot.find(e.parent); parent != slot.end()) {
      totals[parent->second] += totals[own];
    }
  }
  // Grouped by parent in the entries' order, then each group in the file manager's order
  // of the names (equal names keep that order).
  std::unordered_map<std::string_view, std::vector<size_t>> groups;
  std::vector<std::string_view> parents;  // in order of first appearance
  for (size_t i = 0; i < entries.size(); ++i) {
    if (totals[slot[entries[i].path]] < 1) continue;
    auto [group, fresh] = groups.try_emplace(entries[i].parent);
    if (fresh) parents.push_back(entries[i].parent);
    group->second.push_back(i);
  }
  const auto name = [&](size_t i) {
    const std::string_view path = entries[i].path;
    return path.substr(path.rfind('/') + 1);
  };
  Tree tree;
  for (const std::string_view parent : parents) {
    std::vector<size_t>& group = groups[parent];
    std::stable_sort(group.begin(), group.end(), [&](size_t a, size_t b) {
      return ZunCore::Collation::finderLess(name(a), name(b));
    });
    std::vector<Folder>& list = tree.children[std::string(parent)];
    list.reserve(group.size());
    for (size_t i : group) {
      list.push_back(Folder{entries[i].path, entries[i].count, totals[slot[entries[i].path]]});
    }
  }
  if (const auto top = tree.children.find(mount); top != tree.children.end()) {
    for (const Folder& f : top->second) tree.total += f.total;
  }
  return tree;
}

void DiskFoldersModel::setDisks(std::vector<Disk> disks) {
  if (disks == disks_) return;
  disks_ = std::move(disks);
  emit disksChanged();
}
