#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive/ArchiveVolume.h"

class ArchiveModel;
class QSettings;

// The tree of mounted external disks and their photo folders that the sidebar shows below
// the root folder's tree, and which of its disks and folders are open. The open set is kept
// in the user default "diskFoldersExpanded" across launches; it also holds entries that are
// not paths (the sidebar's "mac-cerrada", present while its Mac group is closed).
//
// The disks come from the archive model; until one is linked there are none, so every
// refresh leaves the list empty and nothing is ever loaded. A disk the archive has catalogued
// takes its tree from the catalogue; any other is walked six levels deep. Either way the tree
// is read and built on the thread pool and only the finished tree is published, so a slow
// disk never holds up the GUI thread nor the other disks. Lives on the GUI thread.
class DiskFoldersModel : public QObject {
  Q_OBJECT

 public:
  // A folder of a disk's tree; its path is its identity.
  struct Folder {
    std::filesystem::path url;
    int64_t count = 0;  // photos directly in the folder
    int64_t total = 0;  // photos in the folder and every recorded folder below it
    bool operator==(const Folder&) const = default;
  };

  // A mounted disk; the path of its mount point is its identity.
  struct Disk {
    std::filesystem::path mount;
    std::string name;
    bool fromCatalog = false;
    bool loading = false;
    // The folders by the path of their parent; the top-level ones under the mount path.
    std::map<std::string, std::vector<Folder>> children;
    int64_t total = 0;
    bool operator==(const Disk&) const = default;
  };

  // One visible row of a disk's tree.
  struct Row {
    Folder folder;
    int depth = 0;  // 0 for the disk's top-level folders
    bool expandable = false;
  };

  // A folder as a walk or the catalogue gives it, before the tree is built.
  struct Entry {
    std::string path;
    std::string parent;
    int64_t count = 0;  // photos directly in it
    bool operator==(const Entry&) const = default;
  };

  // A disk's tree: only folders with a photo somewhere in their subtree, grouped by parent,
  // each list in the file manager's order; `total` is the disk's photos.
  struct Tree {
    std::map<std::string, std::vector<Folder>> children;
    int64_t total = 0;
  };

  // Replaces the walk of a disk that is not catalogued; called on a worker thread with the
  // mount point and the depth limit. For tests that must hold a walk up.
  using Walker = std::function<std::vector<Entry>(const std::filesystem::path&, int)>;

  // The sidebar's marker for its closed Mac group; never a path.
  static constexpr const char* kMacClosed = "mac-cerrada";
  static constexpr const char* kSettingsKey = "diskFoldersExpanded";
  // How many entries of `expanded` are written to the user defaults at most.
  static constexpr size_t kStoredMax = 400;
  // How many levels below its mount point a disk is walked.
  static constexpr int kWalkDepth = 6;

  // Restores `expanded` from `settings`, which must outlive the model.
  explicit DiskFoldersModel(QSettings& settings, QObject* parent = nullptr);

  // The archive model that lists the mounted disks and holds the catalogue. Its notices of
  // disks plugged in or out refresh the disks; a change of the catalogue (a disk catalogued,
  // a job copied to it, a volume forgotten) reads again the trees of the disks it touched.
  // Linking does not refresh by itself.
  void setArchive(ArchiveModel* archive);
  ArchiveModel* archive() const;
  void setWalker(Walker walker) { walker_ = std::move(walker); }

  const std::vector<Disk>& disks() const { return disks_; }
  const std::set<std::string>& expanded() const { return expanded_; }
  // Every assignment is written back to the user defaults, also one that changes nothing.
  void setExpanded(std::set<std::string> expanded);
  // Opens a closed path, closes an open one.
  void toggle(const std::string& path);
  // Opens the disk that holds `folder` and every folder between the disk and the folder's
  // parent, so the folder's row shows; a folder on no listed disk changes nothing.
  void reveal(const std::filesystem::path& folder);
  // The visible rows of `disk`, depth first: none while the disk itself is closed.
  std::vector<Row> rows(const Disk& disk) const;
  // Re-reads the mounted disks: a disk still mounted keeps its tree, a new one is loaded, a
  // gone one is dropped. With `reload` every disk's tree is read again (from the catalogue
  // where there is one); with `walk` every disk is walked, catalogued or not.
  void refresh(bool reload, bool walk);

  // The folders one to `maxDepth` levels below `root`, each before the folders below it, with
  // their photos counted by name. Hidden names (a leading "."), the session data folder and
  // names beginning with "$" (the recycle bins) are left out with all below them; a symbolic
  // link is never followed (a link to a folder counts as a file). A folder that cannot be
  // listed is left out with all below it. Any thread.
  static std::vector<Entry> walk(const std::filesystem::path& root, int maxDepth);
  // The tree of the entries of the disk at `mount`: totals rolled up from the deepest
  // folders, folders without a photo in their subtree dropped, siblings in the file manager's
  // order (equal names keep the entries' order). Any thread.
  static Tree build(const std::string& mount, const std::vector<Entry>& entries);

  // Called on the GUI thread after a disk's tree has been published.
  std::function<void()> onLoaded;

 signals:
  void disksChanged();
  void expandedChanged();

 private:
  void storeExpanded();
  void setDisks(std::vector<Disk> disks);
  void load(const std::filesystem::path& mount, bool forceWalk);
  // The catalogue's record of the disk at `mount` as the archive model knows it now; none for
  // a disk it does not know.
  std::optional<ZunCore::ArchiveVolume> catalogued(const std::string& mount) const;
  void followCatalogue();
  void loaded(const std::string& mount, uint64_t generation, Tree tree, bool fromCatalog);

  QSettings& settings_;
  std::vector<Disk> disks_;
  std::set<std::string> expanded_;
  QPointer<ArchiveModel> archive_;
  std::vector<QMetaObject::Connection> archiveLinks_;
  Walker walker_;
  // The newest load of each mount; a result of an older one, or of a disk no longer listed,
  // is dropped, so a refresh while loading or an unplugged disk leaves nothing stale.
  std::map<std::string, uint64_t> generations_;
  uint64_t lastGeneration_ = 0;
  // Each disk's catalogue record as it was when its tree was last loaded: the tree is read
  // again when the record changes.
  std::map<std::string, std::optional<ZunCore::ArchiveVolume>> readAgainst_;
  bool followQueued_ = false;
};
