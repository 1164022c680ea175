// The folder tour: the disks' folder trees in the side panel, then, when asked, a folder of
// one of them opened as the session and its current photo in develop with more exposure.
// Each step starts the next once what that one shows is ready.
#include <QDir>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "develop/DevelopModel.h"
#include "model/DiskFoldersModel.h"
#include "tours/TourKit.h"
#include "tours/Tours.h"
#include "views/culling/DiskFoldersView.h"

using TourKit::say;
using ZunCore::Edit;

namespace {

// The shortest text that reads back the same value, with ".0" on whole numbers.
QString num(double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return "nan";
  std::string text(buffer, end);
  if (text.find_first_of(".eEni") == std::string::npos) text += ".0";
  return QString::fromStdString(text);
}

class FolderTour : public QObject {
 public:
  FolderTour(QObject* guard, std::function<AppModel*()> model, QString dir)
      : QObject(guard), model_(std::move(model)), dir_(std::move(dir)) {}

  void start() {
    TourKit::after(this, 0, [this] {
      if (AppModel* model = m()) model->setShowWelcome(false);
    });
    TourKit::after(this, 1500, [this] { emptyTree(); });
  }

 private:
  AppModel* m() const { return model_(); }
  void shot(const QString& name) const { TourKit::shot(dir_, name); }
  void next(int leastMs, const QString& what, std::function<bool()> ready,
            std::function<void()> step) {
    TourKit::when(this, leastMs, TourKit::patience(), what, std::move(ready), std::move(step));
  }

  // No disk still reading its tree; no disk at all counts as read.
  bool disksLoaded() const {
    AppModel* model = m();
    if (!model) return true;
    for (const DiskFoldersModel::Disk& disk : model->diskFolders().disks()) {
      if (disk.loading) return false;
    }
    return true;
  }
  // The opened folder's files are read.
  bool imported() const {
    AppModel* model = m();
    if (!model || !model->session()) return true;
    const QString& status = model->status();
    return !model->importing() && status != "Leyendo la carpeta…" && status != "Releyendo…";
  }
  // Develop shows the current photo decoded, with its last settings rendered.
  bool rendered() const { return TourKit::developSettled(m()); }
  // The side panel shows the disks as the model has them.
  static bool panelShowsDisks() {
    QWidget* window = TourKit::targetWindow();
    const DiskFoldersView* view = window ? window->findChild<DiskFoldersView*>() : nullptr;
    return !view || view->upToDate();
  }

  void emptyTree() {
    AppModel* model = m();
    if (!model) return;
    model->setMode(AppModel::Mode::grid);
    model->diskFolders().setExpanded({});
    next(
        0, "los árboles de los discos", [this] { return disksLoaded(); }, [this] { disks(); });
  }

  void disks() {
    AppModel* model = m();
    if (!model) return;
    DiskFoldersModel& folders = model->diskFolders();
    QStringList parts;
    std::set<std::string> mounts;
    for (const DiskFoldersModel::Disk& disk : folders.disks()) {
      parts << QString::fromStdString(disk.name) + " " +
                   (disk.fromCatalog ? "catálogo" : "recorrido") + " " +
                   QString::number(disk.total) + " fotos, " +
                   QString::number(disk.children.size()) + " carpetas con hijos";
      mounts.insert(disk.mount.string());
    }
    say("discos: " + parts.join(" | "));
    folders.setExpanded(std::move(mounts));
    // The panel lays out its rows once the event loop turns, not inside the setter.
    next(
        0, "las carpetas de los discos", [] { return panelShowsDisks(); },
        [this] { expandedShot(); });
  }

  void expandedShot() {
    AppModel* model = m();
    if (!model) return;
    shot("c1-discos.png");
    const char* folder = std::getenv("ZUN_CARPETA");
    if (!folder) {
      TourKit::exitNow();
    }
    model->open(std::filesystem::path(folder));
    next(
        4000, "la carpeta abierta", [this] { return imported() && TourKit::picturesShown(m()); },
        [this] { opened(); });
  }

  void opened() {
    AppModel* model = m();
    if (!model) return;
    QStringList rows;
    for (const DiskFoldersModel::Disk& disk : model->diskFolders().disks()) {
      rows << QString::number(model->diskFolders().rows(disk).size());
    }
    say("abierta: " + model->folderName() + " · " + QString::number(model->images().size()) +
        " fotos · filas visibles: " + rows.join(","));
    shot("c2-carpeta-abierta.png");
    if (!std::getenv("ZUN_REVELAR")) {
      TourKit::exitNow();
    }
    // The bitmap canvas, which draws its overlays itself.
    model->develop().setUseMetal(false);
    model->enterDevelop();
    next(
        3000, "el revelado", [this] { return rendered(); }, [this] { developed(); });
  }

  void developed() {
    AppModel* model = m();
    if (!model) return;
    shot("c3-revelar-0.png");
    DevelopModel& dev = model->develop();
    if (dev.loaded()) {
      Edit edit = dev.edit();
      edit.exposure = 1.5;
      dev.setEdit(edit);
    }
    next(
        3000, "el revelado con más exposición", [this] { return rendered(); },
        [this] { exposed(); });
  }

  void exposed() {
    AppModel* model = m();
    if (!model) return;
    const ZunCore::CatalogImage* current = model->currentImage();
    say("revelar: " + (current ? QString::fromStdString(current->name) : QString("-")) +
        " exposición " + num(model->develop().edit().exposure));
    shot("c4-revelar-exposicion.png");
    TourKit::exitNow();
  }

  std::function<AppModel*()> model_;
  QString dir_;
};

}  // namespace

void startFolderTour(QObject* guard, std::function<AppModel*()> model, const QString& dir) {
  auto* tour = new FolderTour(guard, std::move(model), dir);
  tour->start();
}
