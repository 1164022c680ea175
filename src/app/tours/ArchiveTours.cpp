// The two archive tours: a walk through the archive screen (a catalogued disk, a search, a
// connected disk, an archived photo opened, a path that now lives only on an archive disk) and
// an archive job run for real (the job sheet, the copy, freeing the computer of the folder,
// unplugging disks, the old path leading into the archive). Each step waits for the model's
// work it needs, never before the script's delay and never much past a generous bound. Only
// test volumes are touched: a job folder is freed or opened only inside the tour's directory,
// and only test disks plugged in below ZUN_DISCOS are unplugged, each named plainly.
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "archive/ArchiveModel.h"
#include "archive/JobDraft.h"
#include "archive/SizeText.h"
#include "catalog/Catalog.h"
#include "tours/TourKit.h"
#include "tours/Tours.h"

namespace fs = std::filesystem;
using namespace ZunCore;
using TourKit::say;

namespace {

// The built-in examples the tours fall back on without their variables.
constexpr const char* kExampleDisk = "ARCHIVO-1";
constexpr const char* kEventWord = "boda";
constexpr const char* kExampleQuery = "boda 2024";
constexpr const char* kExampleFolder = "2024";
constexpr const char* kExamplePath = "/Volumes/ARCHIVO-1/2024/boda";

QString envOr(const char* name, const QString& fallback) {
  const char* value = std::getenv(name);
  return value ? QString::fromUtf8(value) : fallback;
}

QString text(const std::string& s) {
  return QString::fromStdString(s);
}

// A list of texts as the check lines print them: each quoted and escaped, in brackets.
QString list(const QStringList& items) {
  QStringList quoted;
  for (const QString& item : items) {
    QString out = "\"";
    for (const QChar c : item) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c.unicode() < 0x20) {
        out += QString("\\u{%1}").arg(c.unicode(), 0, 16);
      } else {
        out += c;
      }
    }
    quoted << out + "\"";
  }
  return "[" + quoted.join(", ") + "]";
}

QString pathNames(const ArchiveModel& a) {
  QStringList names;
  for (const ArchiveItem& item : a.path()) names << text(item.name);
  return list(names);
}

QString modeName(AppModel::Mode mode) {
  switch (mode) {
    case AppModel::Mode::grid:
      return "grid";
    case AppModel::Mode::loupe:
      return "loupe";
    case AppModel::Mode::compare:
      return "compare";
    case AppModel::Mode::develop:
      return "develop";
    case AppModel::Mode::archive:
      return "archive";
  }
  return "grid";
}

QString selectedName(const ArchiveModel& a) {
  return a.selected() ? text(a.selected()->name) : QString("-");
}

std::optional<ArchiveItem> firstThumbFile(const std::vector<ArchiveItem>& listing) {
  for (const ArchiveItem& item : listing) {
    if (!item.isDir && item.hasThumb) return item;
  }
  return std::nullopt;
}

// A path that lies inside `folder` (both as the file system resolves them), not the folder.
bool inside(const QString& path, const QString& folder) {
  const QString p = QFileInfo(path).canonicalFilePath();
  const QString f = QFileInfo(folder).canonicalFilePath();
  return !p.isEmpty() && !f.isEmpty() && p.startsWith(f + "/");
}

// The mount point of the test disk named `name`: a plain name (no separator, not "." nor "..",
// not an option) of a disk plugged in below ZUN_DISCOS. None for anything else.
std::optional<std::string> testDisk(const QString& name) {
  const QString disks = qEnvironmentVariable("ZUN_DISCOS");
  if (disks.isEmpty() || name.isEmpty() || name == "." || name == ".." || name.contains('/') ||
      name.startsWith('-')) {
    return std::nullopt;
  }
  const std::string mount =
      fs::path(QDir(disks).absoluteFilePath(name).toStdString()).lexically_normal().string();
  for (const std::string& plugged : ArchiveModel::mountedDisks()) {
    if (plugged == mount) return mount;
  }
  return std::nullopt;
}

// The steps share these: the model as the hooks give it, the directory, and the bound.
class ArchiveTour : public QObject {
 public:
  ArchiveTour(QObject* guard, std::function<AppModel*()> model, QString dir)
      : QObject(guard), model_(std::move(model)), dir_(std::move(dir)) {}

 protected:
  AppModel* m() const { return model_(); }
  ArchiveModel* a() const {
    AppModel* model = m();
    return model ? &model->archive() : nullptr;
  }
  bool idle() const {
    ArchiveModel* archive = a();
    return !archive || !archive->busy();
  }
  bool imported() const {
    AppModel* model = m();
    return !model || !model->session() || !model->importing();
  }
  void next(int leastMs, const QString& what, std::function<bool()> ready,
            std::function<void()> step) {
    TourKit::when(this, leastMs, TourKit::patience(), what, std::move(ready), std::move(step));
  }
  void next(int leastMs, std::function<void()> step) {
    next(
        leastMs, "el archivo", [this] { return idle(); }, std::move(step));
  }

  std::function<AppModel*()> model_;
  QString dir_;
};

class WalkTour : public ArchiveTour {
 public:
  using ArchiveTour::ArchiveTour;

  void start() {
    next(2000, [this] { step1(); });
  }

 private:
  void shot(const QString& name) const { TourKit::shot(dir_, name); }

  void step1() {
    if (AppModel* model = m()) {
      model->setMode(AppModel::Mode::archive);
      ArchiveModel& arch = model->archive();
      std::optional<ArchiveVolume> pick;
      for (const ArchiveVolume& v : arch.volumes()) {
        if (v.name == kExampleDisk) {
          pick = v;
          break;
        }
      }
      if (!pick && !arch.volumes().empty()) pick = arch.volumes().front();
      if (pick) arch.pick(*pick);
    }
    next(2500, [this] { step2(); });
  }

  void step2() {
    shot("a1-disco.png");
    if (ArchiveModel* arch = a()) {
      QStringList names;
      for (const ArchiveVolume& v : arch->volumes()) {
        names << text(v.name) + (arch->isOnline(v) ? "*" : "");
      }
      say("discos: " + list(names));
      std::optional<ArchiveItem> chosen;
      for (const ArchiveItem& item : arch->listing()) {
        if (item.isDir && item.children > 30 && item.coverId > 0 &&
            QString::fromStdString(item.name).toLower().contains(kEventWord)) {
          chosen = item;
          break;
        }
      }
      if (!chosen) {
        for (const ArchiveItem& item : arch->listing()) {
          if (item.isDir && item.coverId > 0) {
            chosen = item;
            break;
          }
        }
      }
      if (chosen) arch->enter(*chosen);
    }
    next(2500, [this] { step3(); });
  }

  void step3() {
    shot("a2-carpeta.png");
    if (ArchiveModel* arch = a()) {
      const auto& listing = arch->listing();
      say("carpeta: " + pathNames(*arch) + " " + QString::number(listing.size()) + " elementos");
      const auto k = std::min<std::ptrdiff_t>(7, std::ptrdiff_t(listing.size()) - 1);
      std::optional<ArchiveItem> choice;
      for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(k, 0); i < std::ptrdiff_t(listing.size());
           ++i) {
        if (!listing[size_t(i)].isDir && listing[size_t(i)].hasThumb) {
          choice = listing[size_t(i)];
          break;
        }
      }
      if (!choice) choice = firstThumbFile(listing);
      arch->setSelected(choice);
    }
    next(1500, [this] { step4(); });
  }

  void step4() {
    shot("a3-foto-desconectada.png");
    if (ArchiveModel* arch = a()) {
      arch->setQuery(envOr("ZUN_QUERY", kExampleQuery));
      arch->searchChanged();
    }
    // The search runs in the background: its results are what the next image shows.
    next(
        2500, "la búsqueda",
        [this] {
          ArchiveModel* arch = a();
          return !arch || arch->query().trimmed().isEmpty() || arch->results().has_value();
        },
        [this] { step5(); });
  }

  void step5() {
    shot("a4-busqueda.png");
    ArchiveModel* arch = a();
    if (arch) {
      const auto& r = arch->results();
      say("búsqueda «" + arch->query() +
          "»: " + QString::number(r ? int64_t(r->folders.size()) : -1) + " carpetas, " +
          QString::number(r ? r->total : -1) + " archivos");
      switchToConnected(*arch);
    }
    next(2500, [this] { step6(); });
  }

  void switchToConnected(ArchiveModel& arch) {
    std::optional<ArchiveVolume> connected;
    for (const ArchiveVolume& v : arch.volumes()) {
      if (arch.online().count(v.id)) {
        connected = v;
        break;
      }
    }
    if (!connected) return;
    arch.pick(*connected);
    std::optional<ArchiveItem> folder;
    for (const ArchiveItem& item : arch.listing()) {
      if (item.isDir && item.name.find(kExampleFolder) != std::string::npos) {
        folder = item;
        break;
      }
    }
    if (!folder) {
      for (const ArchiveItem& item : arch.listing()) {
        if (item.isDir) {
          folder = item;
          break;
        }
      }
    }
    if (folder) arch.enter(*folder);
    arch.setSelected(firstThumbFile(arch.listing()));
  }

  void step6() {
    shot("a5-enchufado.png");
    if (ArchiveModel* arch = a()) {
      QString s = "-";
      std::optional<ArchiveDB::Located> found;
      if (arch->selected()) {
        found = ArchiveDB::locate(*arch->selected(), arch->volumes());
        s = text(arch->selected()->relPath) + " → " + (found ? text(found->path) : QString("no"));
      }
      say("enchufado: " + s);
      if (found) {
        const ArchiveItem photo = *arch->selected();
        arch->openInZunvera(photo);
      }
    }
    // The photo's folder opens as the session: the next image shows it read.
    next(
        6000, "la sesión", [this] { return imported() && TourKit::picturesShown(m()); },
        [this] { step7(); });
  }

  void step7() {
    shot("a6-culling.png");
    if (AppModel* model = m()) {
      const CatalogImage* current = model->currentImage();
      say("Culling: modo " + modeName(model->mode()) + " carpeta " + model->folderName() +
          " foto " + (current ? text(current->name) : QString("-")));
      const QString path = envOr("ZUN_RUTA", kExamplePath);
      model->openPath(fs::path(path.toStdString()));
      say("ruta que no está " + path + " → modo " + modeName(model->mode()) + ", " +
          pathNames(model->archive()) + " sel " + selectedName(model->archive()));
    }
    next(2500, [this] {
      shot("a7-ruta-archivada.png");
      TourKit::exitNow();
    });
  }
};

class JobTour : public ArchiveTour {
 public:
  JobTour(QObject* guard, std::function<AppModel*()> model, QString dir, QString job,
          QString detach)
      : ArchiveTour(guard, std::move(model), std::move(dir)),
        job_(std::move(job)),
        detach_(std::move(detach)) {}

  void start() {
    next(2000, [this] { step1(); });
  }

 private:
  // The window and, when a sheet is over it, the sheet as "NAME-hoja.png".
  void shot(const QString& name) const {
    QWidget* window = TourKit::targetWindow();
    if (!window || !window->isVisible()) return;
    TourKit::save(window, dir_, name);
    if (QWidget* sheet = TourKit::sheetOf(window)) {
      QString sheetName = name;
      TourKit::save(sheet, dir_, sheetName.replace(".png", "-hoja.png"));
    }
  }

  void step1() {
    if (AppModel* model = m()) {
      model->setMode(AppModel::Mode::archive);
      ArchiveModel& arch = model->archive();
      arch.refreshOnline();
      std::optional<int64_t> id;
      QStringList jobs;
      for (const ArchiveJob& job : arch.jobs()) {
        if (!id && text(job.sourcePath) == job_) id = job.id;
        jobs << text(job.name) + " [" + arch.status(job) + "]";
      }
      arch.setJobId(id);
      say("trabajos: " + jobs.join(" | "));
    }
    next(1500, [this] { step2(); });
  }

  void step2() {
    shot("b1-trabajos.png");
    if (ArchiveModel* arch = a()) arch->beginArchive(job_.toStdString(), std::nullopt);
    // The sheet's disks and what they already hold are measured in the background.
    next(
        2500, "la hoja del trabajo",
        [this] {
          ArchiveModel* arch = a();
          return !arch || arch->jobSheet().has_value() || !arch->busy();
        },
        [this] { step3(); });
  }

  void step3() {
    shot("b2.png");
    ArchiveModel* arch = a();
    if (!arch) return step4();
    QString d = "sin hoja";
    if (const auto& sheet = arch->jobSheet()) {
      QStringList disks;
      for (const JobDraft::Disk& disk : sheet->disks) {
        disks << text(disk.name) + " libres " + SizeText::text(disk.free) + " ya " +
                     QString::number(disk.has) + " on=" + (disk.on ? "true" : "false");
      }
      d = disks.join(", ");
    }
    say("hoja: " + d);
    if (const auto sheet = arch->jobSheet()) arch->runArchive(*sheet);
    TourKit::after(this, 250, [this] { step4(); });
  }

  void step4() {
    shot("b3-progreso.png");
    if (ArchiveModel* arch = a()) say("progreso: " + arch->busy().value_or("-"));
    // The copy and its verification: the job's state changes when they end.
    next(
        5000, "el trabajo", [this] { return idle(); }, [this] { step5(); });
  }

  void step5() {
    if (ArchiveModel* arch = a()) say("al terminar: " + arch->message());
    shot("b4-listo.png");
    next(500, [this] { step6(); });
  }

  void step6() {
    ArchiveModel* arch = a();
    if (arch && arch->job()) {
      if (inside(job_, dir_)) {
        arch->free(*arch->job(), false);
      } else {
        say("liberar: salteado (no es una carpeta de prueba)");
        return next(1500, [this] { step7(); });
      }
    }
    // Freeing compares the folder with its copies before it goes to the Trash.
    next(
        0, "la liberación", [this] { return idle(); },
        [this] {
          if (ArchiveModel* arch = a()) {
            say("liberar: " + arch->message() +
                " · en la Mac: " + (QFileInfo::exists(job_) ? "true" : "false"));
          }
          next(1500, [this] { step7(); });
        });
  }

  void step7() {
    shot("b5-liberado.png");
    unplug();
    next(3000, [this] { step8(); });
  }

  // Unplugging a test disk: its folder leaves ZUN_DISCOS for a sibling "NAME.fuera". Only
  // the disks the tour was given are unplugged, never what a name reaches beyond them.
  void unplug() {
    for (const QString& name : detach_.split(':', Qt::SkipEmptyParts)) {
      const auto mount = testDisk(name);
      if (!mount) {
        say("desenchufar " + name + ": salteado (no es un disco de prueba)");
        continue;
      }
      const fs::path at(*mount);
      std::error_code ec;
      fs::rename(at, at.parent_path().parent_path() / (at.filename().string() + ".fuera"), ec);
    }
  }

  void step8() {
    ArchiveModel* arch = a();
    if (!arch) return step9();
    arch->refreshOnline();
    if (const auto job = arch->job()) arch->showJob(*job);
    arch->setSelected(firstThumbFile(arch->listing()));
    QStringList disks;
    for (const ArchiveVolume& v : arch->volumes()) {
      if (!QString::fromStdString(v.name).startsWith("ARCHIVO")) continue;
      disks << text(v.name) + " " + (arch->online().count(v.id) ? "enchufado" : "desconectado");
    }
    say("desenchufados: " + disks.join(", "));
    next(2000, [this] { step9(); });
  }

  void step9() {
    shot("b6-desconectado.png");
    if (AppModel* model = m()) {
      ArchiveModel& arch = model->archive();
      QString n;
      for (const ArchiveItem& item : arch.listing()) {
        if (!item.isDir) {
          n = text(item.name);
          break;
        }
      }
      const QString path = n.isEmpty() ? job_ : QDir(job_).filePath(n);
      // A job folder still there is opened as a session, which writes its catalog into it:
      // only inside the tour's own directory.
      if (QFileInfo::exists(job_) && !inside(job_, dir_)) {
        say("ruta vieja → salteado (no es una carpeta de prueba)");
      } else {
        model->openPath(fs::path(path.toStdString()));
        say("ruta vieja → modo " + modeName(model->mode()) + ", " + pathNames(arch) + ", elegida " +
            selectedName(arch));
      }
    }
    next(2000, [this] {
      shot("b7-ruta-vieja.png");
      TourKit::exitNow();
    });
  }

  QString job_;
  QString detach_;
};

}  // namespace

void startArchiveTour(QObject* guard, std::function<AppModel*()> model, const QString& dir) {
  (new WalkTour(guard, std::move(model), dir))->start();
}

void startArchiveJobTour(QObject* guard, std::function<AppModel*()> model, const QString& dir) {
  const char* job = std::getenv("ZUN_JOB");
  if (!job) return;
  const QString folder = QDir::current().absoluteFilePath(QString::fromUtf8(job));
  (new JobTour(guard, std::move(model), dir, folder, qEnvironmentVariable("ZUN_DETACH")))->start();
}
