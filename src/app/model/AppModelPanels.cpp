#include <QStandardPaths>
#include <QStringList>

#include "catalog/Session.h"
#include "model/AppModel.h"

namespace fs = std::filesystem;

namespace {

// Where the sessions are: the open session's parent folder, else the root folder, else the
// user's Pictures folder.
fs::path sessionsFolder(const AppModel& model) {
  if (model.session()) return model.session()->folder().parent_path();
  if (model.rootFolder()) return *model.rootFolder();
  const QStringList pictures = QStandardPaths::standardLocations(QStandardPaths::PicturesLocation);
  return pictures.isEmpty() ? fs::path() : fs::path(pictures.first().toStdString());
}

}  // namespace

std::optional<fs::path> AppModel::askPanel(PanelFolders::Panel panel,
                                           const std::function<std::optional<fs::path>()>& show) {
  PanelFolders folders(settings());
  panelStart_ = folders.start(panel, sessionsFolder(*this));
  std::optional<fs::path> chosen = show();
  if (chosen && !chosen->empty()) folders.remember(panel, *chosen);
  return chosen;
}

std::optional<fs::path> AppModel::askFolder(PanelFolders::Panel panel, const QString& prompt,
                                            const QString& message) {
  if (!hooks_.chooseFolderPanel) return std::nullopt;
  return askPanel(panel, [&] { return hooks_.chooseFolderPanel(prompt, message); });
}
