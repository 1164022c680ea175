#pragma once

#include <QObject>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class QSettings;

// The tree of mounted external disks and their photo folders that the sidebar shows below
// the root folder's tree, and which of its disks and folders are open. The open set is kept
// in the user default "diskFoldersExpanded" across launches; it also holds entries that are
// not paths (the sidebar's "mac-cerrada", present while its Mac group is closed).
//
// The disks come from the archive model; until one is linked there are none, so every
// refresh leaves the list empty and nothing is ever loaded. Lives on the GUI thread.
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

  // The sidebar's marker for its closed Mac group; never a path.
  static constexpr const char* kMacClosed = "mac-cerrada";
  static constexpr const char* kSettingsKey = "diskFoldersExpanded";
  // How many entries of `expanded` are written to the user defaults at most.
  static constexpr size_t kStoredMax = 400;

  // Restores `expanded` from `settings`, which must outlive the model.
  explicit DiskFoldersModel(QSettings& settings, QObject* parent = nullptr);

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
  // Re-reads the mounted disks. With `reload` or `walk` every disk's tree is read again.
  void refresh(bool reload, bool walk);

  // Called on the GUI thread after a disk's tree has been published.
  std::function<void()> onLoaded;

 signals:
  void disksChanged();
  void expandedChanged();

 private:
  void setDisks(std::vector<Disk> disks);

  QSettings& settings_;
  std::vector<Disk> disks_;
  std::set<std::string> expanded_;
};
