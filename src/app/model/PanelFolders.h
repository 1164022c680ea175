#pragma once

#include <QString>
#include <filesystem>

class QSettings;

// Where each open or save panel of the application opens: in the folder the photographer last
// took something from in that panel, kept in the user defaults (group "panelFolders", one key
// per panel), else where its caller proposes. Either is walked up to a folder that exists, so
// no panel opens in a folder that is gone (an unplugged disk, a job folder that left for the
// trash).
class PanelFolders {
 public:
  enum class Panel {
    session,      // "Abrir carpeta…"
    root,         // the root folder of the sessions, from the sidebar or the welcome sheet
    exportTo,     // the destination of an export
    saveJPEG,     // the file of an export of one photo
    lightroom,    // a Lightroom catalog to import
    archiveJob,   // a job folder to archive
    catalogDisk,  // a disk or folder to catalogue
  };

  explicit PanelFolders(QSettings& settings) : settings_(settings) {}

  // The folder `panel` opens in; `proposed` when it remembers none that still exists.
  std::filesystem::path start(Panel panel, const std::filesystem::path& proposed) const;
  // The photographer took `chosen` (a folder or a file) from `panel`: it next opens in the
  // folder that holds it, with its neighbours in view.
  void remember(Panel panel, const std::filesystem::path& chosen);

  // `path` when it is a folder, else the nearest folder above it; empty when none is (an empty
  // or relative path).
  static std::filesystem::path existingFolder(const std::filesystem::path& path);

 private:
  static QString key(Panel panel);

  QSettings& settings_;
};
