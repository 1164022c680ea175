// Exporting photos: which recipes run, where the files go, and the run itself on a thread of
// its own. The run's work per photo is the core's ExportJob, the same the benchmark measures;
// here it is started, followed and told about. Every published value goes back to the GUI
// thread, and only into the session the export began in.
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include "archive/WriteGuard.h"
#include "catalog/Catalog.h"
#include "develop/DevelopModel.h"
#include "export/ExportJob.h"
#include "export/SmugMugCredentials.h"
#include "model/AppModel.h"
#include "model/OnModel.h"
#include "render/RenderEngine.h"
#include "support/ErrorText.h"
#include "support/Fmt.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

QString missingCredentialsText() {
  return QString::fromStdString("Falta smugmug.json en " +
                                SmugMugCredentials::fileURL().parent_path().string() +
                                " (credenciales de SmugMug)");
}

// Takes out of `photos` those whose stored settings do not decode and gives their file names:
// exported at defaults they would deliver a look the photographer never gave them. The photo
// `live` (open in develop, exported as it shows) answers by `liveUnreadable`, since a reset
// of it may not have reached the catalog yet.
std::vector<std::string> takeUnreadable(std::vector<CatalogImage>& photos, Catalog& catalog,
                                        const std::string& live, bool liveUnreadable) {
  std::vector<std::string> names;
  std::erase_if(photos, [&](const CatalogImage& photo) {
    bool unreadable = photo.path == live && liveUnreadable;
    if (photo.path != live) {
      try {
        unreadable = catalog.editRow(photo.path).unreadable();
      } catch (const std::exception&) {
        // Not looked up: the run reads it again and fails the photo if it must.
      }
    }
    if (unreadable) names.push_back(fs::path(photo.path).filename().string());
    return unreadable;
  });
  return names;
}

}  // namespace

// What an export needs once it runs, fixed when it starts.
struct AppModel::ExportRun {
  ExportJob::Input input;
  std::weak_ptr<Session> session;
  std::shared_ptr<std::atomic<bool>> stop;
};

void AppModel::exportSelected() {
  std::vector<CatalogImage> photos;
  for (int i : targets()) {
    if (i >= 0 && size_t(i) < images_.size()) photos.push_back(images_[size_t(i)]);
  }
  if (photos.empty()) return;

  std::vector<ExportRecipe> active;
  for (const ExportRecipe& r : recipes_) {
    if (r.enabled) active.push_back(r);
  }
  if (active.empty()) {
    setStatus("No hay recetas activas: marcá al menos una en Recetas de exportación");
    return;
  }
  const auto count = [&](ExportRecipe::Destination d) {
    return std::count_if(active.begin(), active.end(),
                         [d](const ExportRecipe& r) { return r.destination == d; });
  };
  const auto toDisk = count(ExportRecipe::Destination::disk);
  std::optional<fs::path> folder;
  if (toDisk > 0) {
    if (!hooks_.chooseFolderPanel) return;
    const QString message = QString::fromStdString(
        "Carpeta de destino para " + Fmt::count(int64_t(photos.size()), "foto", "fotos") + " (" +
        Fmt::count(int64_t(toDisk), "receta", "recetas") + " a disco)");
    folder = askFolder(PanelFolders::Panel::exportTo, "Exportar acá", message);
    if (!folder || folder->empty()) return;
  }
  if (count(ExportRecipe::Destination::smugmug) > 0) {
    std::string refusal;
    if (!SmugMugCredentials::load(&refusal)) {
      // A file others may read is not read at all: the photographer learns why.
      setStatus(refusal.empty() ? missingCredentialsText() : QString::fromStdString(refusal));
      return;
    }
  }
  exportBatch(std::move(photos), folder, std::nullopt, std::move(active));
}

void AppModel::exportCurrentJPEG() {
  // A caller's hook takes the place of the model's own.
  if (hooks_.exportCurrentJPEG) {
    hooks_.exportCurrentJPEG();
    return;
  }
  const CatalogImage* current = currentImage();
  if (!current || !hooks_.chooseSaveFile) return;
  ExportRecipe recipe = exportRecipe();
  const std::string proposed = fs::path(current->name).stem().string() + recipe.suffix + ".jpg";
  const auto url = askPanel(PanelFolders::Panel::saveJPEG, [&] {
    return hooks_.chooseSaveFile("Exportar", QString::fromStdString(proposed));
  });
  if (!url || url->filename().empty()) return;
  recipe.subfolder.clear();
  recipe.destination = ExportRecipe::Destination::disk;
  exportBatch({*current}, url->parent_path(), url->filename().string(),
              std::vector<ExportRecipe>{recipe});
}

void AppModel::exportBatch(std::vector<CatalogImage> photos, std::optional<fs::path> folder,
                           std::optional<std::string> fileName,
                           std::optional<std::vector<ExportRecipe>> recipes) {
  if (!session_ || photos.empty()) return;

  auto run = std::make_shared<ExportRun>();
  ExportJob::Input& in = run->input;
  in.recipes = recipes ? std::move(*recipes) : std::vector<ExportRecipe>{exportRecipe()};
  // A verified copy on an archive disk is the archive's alone: a file exported into it would
  // make its mirrors differ. Whatever session exports, and however the folder was typed; and
  // nowhere the archive cannot be read to tell.
  if (folder) {
    for (const ExportRecipe& recipe : in.recipes) {
      if (recipe.destination != ExportRecipe::Destination::disk) continue;
      const fs::path target = recipe.subfolder.empty() ? *folder : *folder / recipe.subfolder;
      if (const QString refused = archiveDiskText(archiveDiskAt(target)); !refused.isEmpty()) {
        setStatus("No se exportó nada: " + refused);
        return;
      }
    }
  }
  in.photos = std::move(photos);
  in.folder = std::move(folder);
  in.fileName = std::move(fileName);
  in.iptc = sessionIPTC_;
  for (const Person& person : people_) in.people.insert(person.name);
  in.folderName = folderName_.toStdString();
  in.cachePatches = !session_->readOnly();
  // Asked again as each file is written: a disk may become an archive disk while the run goes.
  in.refuse = [guard = writeGuard_](const fs::path& folder) -> std::optional<std::string> {
    std::error_code ec;
    const fs::path absolute = fs::absolute(folder, ec);
    const QString why = archiveDiskText(guard->at((ec ? folder : absolute).string()));
    if (why.isEmpty()) return std::nullopt;
    return why.toStdString();
  };

  // The photo open in develop exports as it shows now; any other photo with its saved
  // settings, so a save develop still owes lands first.
  if (develop_ && develop_->loaded()) {
    if (mode_ == Mode::develop) {
      in.live = std::pair{develop_->path(),
                          ExportJob::Settings{develop_->edit(), develop_->profileName()}};
    } else {
      develop_->flushPendingWork();
    }
  }
  const std::string refused = UnreadableSettings::text(
      takeUnreadable(in.photos, *session_->catalog(), in.live ? in.live->first : std::string(),
                     develop_ && !develop_->unreadableSettings().isEmpty()));
  if (in.photos.empty()) {
    setStatus(QString::fromStdString(refused));
    return;
  }
  // Settings that do not decode fail their photo (they may have been damaged since).
  in.settings = [catalog = session_->catalog()](const std::string& path) {
    return catalog->edit(path);
  };
  in.smugMug = [client = hooks_.smugMugClient](std::string& why) -> std::unique_ptr<SmugMug> {
    std::optional<SmugMugCredentials> credentials = SmugMugCredentials::load(&why);
    if (!credentials) return nullptr;
    if (client) return client(std::move(*credentials));
    return std::make_unique<SmugMug>(std::move(*credentials));
  };
  in.log = [](const std::string& line) { AppModel::log(line); };
  run->session = session_;
  run->stop = exportStop_;

  const auto total = int64_t(in.photos.size());
  // Threads of exports that have ended are let go before another starts.
  std::erase_if(exportThreads_, [](auto& entry) {
    if (!entry.second->load()) return false;
    if (entry.first.joinable()) entry.first.join();
    return true;
  });
  const uint64_t id = nextExportRun_++;
  exportProgress(id, Progress{0, total});
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([run, id, finished, refused, weak = QPointer<AppModel>(this)] {
    struct Finished {
      std::atomic<bool>& flag;
      ~Finished() { flag.store(true); }
    } mark{*finished};
    std::optional<ExportJob> job;
    try {
      job.emplace(RenderEngine::shared(), std::move(run->input));
    } catch (const std::exception& e) {
      // No engine: nothing was exported and nothing is said but the log.
      AppModel::log("export: " + ErrorText::describe(e));
      onModel(weak, [id](AppModel& model) { model.exportProgress(id, std::nullopt); });
      return;
    }
    const auto& result = job->run(
        [weak, id](int64_t done, int64_t all) {
          onModel(weak, [id, done, all](AppModel& model) {
            model.exportProgress(id, Progress{done, all});
          });
        },
        run->stop.get());
    if (result.stopped) return;
    const std::string summary = job->summary() + (refused.empty() ? "" : " · " + refused);
    AppModel::log("export: " + summary);
    std::optional<SmugMugAlbum> album;
    if (!result.albums.empty()) album = result.albums.front().second;
    const bool alert = job->smugMugFailed();
    const QString informative = result.smugMugError.empty()
                                    ? QString("No se pudo resolver el álbum.")
                                    : QString::fromStdString(result.smugMugError);
    onModel(weak,
            [id, session = run->session, summary, album, alert, informative](AppModel& model) {
              model.exportProgress(id, std::nullopt);
              if (!model.session_ || model.session_ != session.lock()) return;
              model.setStatus(QString::fromStdString(summary));
              if (album) {
                model.setLastSmugAlbum(album);
                if (!album->webUri.empty()) {
                  QGuiApplication::clipboard()->setText(QString::fromStdString(album->webUri));
                }
              }
              if (alert && model.hooks_.alert) {
                model.hooks_.alert("La subida a SmugMug no se hizo", informative);
              }
            });
  });
  exportThreads_.emplace_back(std::move(thread), std::move(finished));
}

void AppModel::stopExports() {
  exportStop_->store(true);
  for (auto& [thread, finished] : exportThreads_) {
    if (thread.joinable()) thread.join();
  }
  exportThreads_.clear();
}

void AppModel::exportProgress(uint64_t run, std::optional<Progress> p) {
  if (p) {
    exportRuns_[run] = *p;
  } else {
    exportRuns_.erase(run);
  }
  if (exportRuns_.empty()) {
    setExporting(std::nullopt);
    return;
  }
  Progress sum;
  for (const auto& [id, progress] : exportRuns_) {
    sum.done += progress.done;
    sum.total += progress.total;
  }
  setExporting(sum);
}
