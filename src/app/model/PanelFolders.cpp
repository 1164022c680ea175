#include "model/PanelFolders.h"

#include <QSettings>
#include <system_error>

namespace fs = std::filesystem;

fs::path PanelFolders::start(Panel panel, const fs::path& proposed) const {
  const QString stored = settings_.value(key(panel)).toString();
  if (!stored.isEmpty()) {
    const fs::path remembered = existingFolder(fs::path(stored.toStdString()));
    if (!remembered.empty()) return remembered;
  }
  return existingFolder(proposed);
}

void PanelFolders::remember(Panel panel, const fs::path& chosen) {
  fs::path taken = chosen.lexically_normal();
  if (!taken.has_filename()) taken = taken.parent_path();  // "/fotos/" is the folder "/fotos"
  // An export's folder is where the next export of the job goes too: that panel opens in it.
  // Elsewhere the panel opens beside what was taken, with its neighbours in view.
  const fs::path folder = panel == Panel::exportTo ? taken : taken.parent_path();
  if (folder.empty()) return;
  settings_.setValue(key(panel), QString::fromStdString(folder.string()));
}

fs::path PanelFolders::existingFolder(const fs::path& path) {
  if (!path.is_absolute()) return {};
  for (fs::path p = path.lexically_normal(); !p.empty(); p = p.parent_path()) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) return p;
    if (p == p.root_path()) break;
  }
  return {};
}

QString PanelFolders::key(Panel panel) {
  switch (panel) {
    case Panel::session:
      return "panelFolders/session";
    case Panel::root:
      return "panelFolders/root";
    case Panel::exportTo:
      return "panelFolders/export";
    case Panel::saveJPEG:
      return "panelFolders/saveJPEG";
    case Panel::lightroom:
      return "panelFolders/lightroom";
    case Panel::archiveJob:
      return "panelFolders/archiveJob";
    case Panel::catalogDisk:
      return "panelFolders/catalogDisk";
  }
  return "panelFolders/other";
}
