#include <QStandardPaths>
#include <QStringList>

#include "catalog/Session.h"
#include "model/AppModel.h"

namespace fs = std::filesystem;

namespace {

fs::path picturesFolder() {
  const QStringList pictures = QStandardPaths::standardLocations(QStandardPaths::PicturesLocation);
  return pictures.isEmpty() ? fs::path() : fs::path(pictures.first().toStdString());
}

// Where the sessions are: the open session's parent folder, else the root folder, else the
// user's Pictures folder.
fs::path sessionsFolder(const AppModel& model) {
  if (model.session()) return model.session()->folder().parent_path();
  if (model.rootFolder()) return *model.rootFolder();
  return picturesFolder();
}

bool exportPanel(PanelFolders::Panel panel) {
  return panel == PanelFolders::Panel::exportTo || panel == PanelFolders::Panel::saveJPEG;
}

}  // namespace

std::optional<fs::path> AppModel::askPanel(PanelFolders::Panel panel,
                                           const std::function<std::optional<fs::path>()>& show) {
  PanelFolders folders(settings());
  panelStart_ = folders.start(panel, sessionsFolder(*this));
  // An export never goes onto an archive disk: its panels open off them (a copy's session has
  // its folder there), and a folder refused there is not where the next one opens, so one Enter
  // never repeats the refusal.
  const bool exporting = exportPanel(panel);
  const auto refused = [&](const fs::path& place) {
    return !archiveDiskText(archiveDiskAt(place)).isEmpty();
  };
  if (exporting && refused(panelStart_)) {
    panelStart_ = PanelFolders::existingFolder(picturesFolder());
  }
  std::optional<fs::path> chosen = show();
  if (chosen && !chosen->empty() && !(exporting && refused(*chosen))) {
    folders.remember(panel, *chosen);
  }
  return chosen;
}

std::optional<fs::path> AppModel::askFolder(PanelFolders::Panel panel, const QString& prompt,
                                            const QString& message) {
  if (!hooks_.chooseFolderPanel) return std::nullopt;
  return askPanel(panel, [&] { return hooks_.chooseFolderPanel(prompt, message); });
}
