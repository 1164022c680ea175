#include "model/DiskFoldersModel.h"

#include <QSettings>
#include <QStringList>

namespace fs = std::filesystem;

DiskFoldersModel::DiskFoldersModel(QSettings& settings, QObject* parent)
    : QObject(parent), settings_(settings) {
  for (const QString& entry : settings_.value(kSettingsKey).toStringList()) {
    expanded_.insert(entry.toStdString());
  }
}

void DiskFoldersModel::setExpanded(std::set<std::string> expanded) {
  const bool changed = expanded != expanded_;
  expanded_ = std::move(expanded);
  // A set that has grown without bound (folders opened over years) is cut to the first
  // entries in its own order; the others come back closed after a restart.
  QStringList stored;
  for (const std::string& entry : expanded_) {
    if (size_t(stored.size()) == kStoredMax) break;
    stored << QString::fromStdString(entry);
  }
  settings_.setValue(kSettingsKey, stored);
  if (changed) emit expandedChanged();
}

void DiskFoldersModel::toggle(const std::string& path) {
  std::set<std::string> next = expanded_;
  if (!next.erase(path)) next.insert(path);
  setExpanded(std::move(next));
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
  const std::function<void(const std::string&, int)> add = [&](const std::string& path, int depth) {
    const std::vector<Folder>* list = childrenOf(path);
    if (!list) return;
    for (const Folder& folder : *list) {
      const std::string own = folder.url.string();
      const bool expandable = childrenOf(own) != nullptr;
      out.push_back({folder, depth, expandable});
      if (expandable && expanded_.count(own)) add(own, depth + 1);
    }
  };
  add(disk.mount.string(), 0);
  return out;
}

void DiskFoldersModel::refresh(bool reload, bool walk) {
  (void)reload;
  (void)walk;
  // The mounted disks are the archive model's to list; without it there are none, so the
  // list empties and no tree is loaded.
  setDisks({});
}

void DiskFoldersModel::setDisks(std::vector<Disk> disks) {
  if (disks == disks_) return;
  disks_ = std::move(disks);
  emit disksChanged();
}
