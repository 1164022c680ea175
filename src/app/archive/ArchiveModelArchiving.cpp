// Archiving a job folder of the computer to disks and freeing the computer of it. Measuring,
// copying and freeing run on the thread pool with `busy` set; progress and outcome come back
// to the GUI thread.
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>
#include <chrono>
#include <memory>
#include <thread>

#include "archive/ArchiveJobRunner.h"
#include "archive/ArchiveModel.h"
#include "archive/ArchiveModelSupport.h"
#include "archive/SizeText.h"
#include "model/AppModel.h"
#include "model/PanelFolders.h"
#include "support/Fmt.h"
#include "support/SerialQueue.h"

using namespace ZunCore;
using namespace ArchiveText;
namespace fs = std::filesystem;

namespace {

std::string picturesRoot() {
  const QStringList pictures = QStandardPaths::standardLocations(QStandardPaths::PicturesLocation);
  return pictures.isEmpty() ? std::string() : pictures.first().toStdString();
}

// The photographer's session a job folder holds, let go of while the archive reads the folder:
// its catalog, kept by us alone to be closed at the right moment, and where the photographer
// was, to come back to.
struct HeldSession {
  std::shared_ptr<Catalog> catalog;
  std::optional<fs::path> folder;
  std::optional<std::string> photo;  // the current photo's path
};

// Closes the open session when its folder is the job folder or one inside it: an open catalog
// changes under a copy (every reader rewrites SQLite's index, every write lands in the log and
// then in the file) and under the check before freeing. GUI thread.
HeldSession letGoOfSession(AppModel* app, const std::string& jobFolder) {
  HeldSession held;
  if (!app || !app->session() ||
      !ArchiveModel::sessionInside(app->session()->folder().string(), jobFolder)) {
    return held;
  }
  held.catalog = app->session()->catalog();
  held.folder = app->session()->folder();
  if (const auto current = app->current(); current && size_t(*current) < app->images().size()) {
    held.photo = app->images()[size_t(*current)].path;
  }
  app->closeSession();
  return held;
}

// Closes the catalog let go of: once the marks still queued for it have landed and whatever
// else held it (an import that was running, a save on its way) is done with it, the last
// reference goes here, so the connection is closed when this returns. Closing the last
// connection, SQLite folds the log into the file and removes the log and the index: the folder
// then holds the catalog as it will stay. A holder that outlives the wait keeps it open; the
// archive's own check then names the catalog as changed. Thread pool.
void closeCatalog(std::shared_ptr<Catalog> catalog) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  AppModel::persistQueue().drain();
  while (catalog && catalog.use_count() > 1 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    AppModel::persistQueue().drain();
  }
  catalog.reset();
}

// Opens again the session let go of for a copy, at the photo the photographer was on, unless
// another folder was opened meanwhile or the folder is gone. GUI thread.
void comeBack(AppModel* app, const HeldSession& held) {
  std::error_code ec;
  if (!app || !held.folder || app->session() || !fs::is_directory(*held.folder, ec)) return;
  if (held.photo && fs::path(*held.photo).parent_path() == *held.folder &&
      fs::exists(*held.photo, ec)) {
    app->openPath(*held.photo);
  } else {
    app->open(*held.folder);
  }
}

}  // namespace

void ArchiveModel::beginArchive() {
  if (busy_) return;
  Prompter& ask = prompts();
  if (!ask.chooseFolder) return;
  // The jobs are below the root folder of the sessions chosen on the welcome sheet.
  const fs::path sessions =
      app_ && app_->rootFolder() ? *app_->rootFolder() : fs::path(picturesRoot());
  PanelFolders folders(settings_);
  const auto chosen = ask.chooseFolder(
      folders.start(PanelFolders::Panel::archiveJob, sessions), "Elegir",
      "Elegí la carpeta del trabajo (por ejemplo 2026 › 10 › 14_Casamiento). Se copia entera, "
      "con RAW, JPG, videos y ediciones.");
  if (!chosen) return;
  folders.remember(PanelFolders::Panel::archiveJob, *chosen);
  beginArchive(chosen->string(), std::nullopt);
}

void ArchiveModel::beginArchive(const std::string& folder,
                                const std::optional<std::string>& relPath) {
  if (!db_ || busy_) return;
  const std::string source = plainFolder(folder);
  setBusy("Midiendo " + q(lastComponent(source)) + "…");
  // The log of a session open in the folder is folded into its catalog when the run closes the
  // session: it is not measured as a file of the job.
  std::optional<std::string> openLog;
  if (app_ && app_->session() && sessionInside(app_->session()->folder().string(), source)) {
    const std::string log = app_->session()->catalog()->url().string() + "-wal";
    if (log.size() > source.size() + 1 && log.compare(0, source.size() + 1, source + "/") == 0) {
      openLog = log.substr(source.size() + 1);
    }
  }
  QPointer<ArchiveModel> weak(this);
  (void)QtConcurrent::run([weak, db = db_, source, relPath, openLog, pictures = picturesRoot()] {
    JobDraft draft;
    draft.folder = source;
    std::vector<ArchiveJob::File> files = ArchiveJobRunner::files(source);
    std::erase_if(files, [&](const ArchiveJob::File& f) { return openLog && f.rel == *openLog; });
    draft.files = int64_t(files.size());
    for (const ArchiveJob::File& f : files) draft.bytes += f.size;
    draft.relPath = relPath ? *relPath : ArchiveJobRunner::defaultRelPath(source, pictures);
    std::optional<ArchiveJob> existing;
    try {
      for (const ArchiveJob& j : db->jobs()) {
        if (j.sourcePath == source && !j.freedAt) {
          existing = j;
          break;
        }
      }
    } catch (...) {
      existing.reset();
    }
    for (const std::string& mount : mountedDisks()) {
      JobDraft::Disk disk;
      disk.name = lastComponent(mount);
      disk.mount = mount;
      disk.free = ArchiveJobRunner::freeSpace(mount);
      const auto catalogued =
          existing ? ArchiveJobRunner::existingVolume(mount, *db) : std::nullopt;
      if (existing && catalogued) {
        try {
          disk.has = int64_t(db->verifiedFiles(existing->id, catalogued->id).size());
        } catch (...) {
          disk.has = 0;
        }
        disk.pending = ArchiveJobRunner::pendingBytes(*existing, mount, *db);
      } else {
        disk.pending = draft.bytes;
      }
      disk.on = QString::fromStdString(disk.name).toUpper().startsWith("ARCHIVO");
      draft.disks.push_back(std::move(disk));
    }
    onArchive(weak, [draft = std::move(draft)](ArchiveModel& model) {
      model.setBusy(std::nullopt);
      model.reload();
      model.setJobSheet(draft);
    });
  });
}

void ArchiveModel::runArchive(const JobDraft& draft) {
  if (!db_ || busy_) return;
  setJobSheet(std::nullopt);
  const std::string name = lastComponent(draft.folder);
  setBusy("Archivando " + q(name) + "…");
  // A session open in the job folder closes while the folder is copied and opens again after.
  HeldSession held = letGoOfSession(app_, draft.folder);
  // The catalog goes to the copying thread alone, which closes it.
  std::shared_ptr<Catalog> catalog = std::move(held.catalog);
  QPointer<ArchiveModel> weak(this);
  (void)QtConcurrent::run([weak, db = db_, draft, name, catalog, held]() mutable {
    // Marks still queued for the folder's catalog land, and the catalog closes, first: the job
    // lists the folder as it will stay.
    closeCatalog(std::move(catalog));
    std::vector<std::string> lines;
    std::optional<int64_t> jobId;
    try {
      const ArchiveJob job =
          ArchiveJobRunner::prepare(draft.folder, std::optional<std::string>(draft.relPath), *db);
      jobId = job.id;
      const auto progress = [weak, name](const ArchiveJobRunner::Progress& p) {
        onArchive(weak, [p, name](ArchiveModel& model) {
          model.setBusy(q(name) + " → " + q(p.volume) + ": " + QString::number(p.doneFiles) +
                        " de " + QString::number(p.totalFiles) + " · " +
                        SizeText::text(p.doneBytes) + " de " + SizeText::text(p.totalBytes));
          // The bar counts whole MiB.
          model.setProgress(
              Progress{p.doneBytes / 1048576, std::max<int64_t>(1, p.totalBytes / 1048576)});
        });
      };
      for (const JobDraft::Disk& disk : draft.chosen()) {
        try {
          ArchiveJobRunner::copy(job, disk.mount, *db, true, progress);
          lines.push_back(disk.name + " ✓");
        } catch (const std::exception& e) {
          lines.push_back(describe(e));
        }
      }
    } catch (const std::exception& e) {
      lines = {describe(e)};
    }
    onArchive(weak, [name, lines, jobId, held](ArchiveModel& model) {
      model.setBusy(std::nullopt);
      model.setProgress(std::nullopt);
      comeBack(model.app_, held);
      model.cache_.clear();
      model.reload();
      model.refreshOnline();
      model.setJobId(jobId);
      model.setSelected(std::nullopt);
      QString text = q(name) + ": " + joined(lines, " · ");
      if (const auto j = model.job()) {
        if (model.freeable(*j)) {
          text += " · ya se puede liberar la compu";
        } else if (!model.verifiedNames(*j).empty()) {
          text += " · falta la segunda copia";
        }
      }
      model.setMessage(text);
    });
  });
}

void ArchiveModel::resume(const ArchiveJob& job) {
  if (busy_) return;
  std::error_code ec;
  if (fs::exists(job.sourcePath, ec)) {
    beginArchive(job.sourcePath, job.relPath);
  } else {
    setMessage("La carpeta " + q(job.sourcePath) + " ya no está en la compu");
  }
}

void ArchiveModel::free(const ArchiveJob& job, bool confirm) {
  if (busy_) return;
  if (!db_ || !freeable(job)) {
    setMessage("Para liberar la compu hacen falta las dos copias verificadas");
    return;
  }
  if (confirm) {
    Prompter& ask = prompts();
    const QString informative =
        "Está copiado y verificado archivo por archivo en " + joined(verifiedNames(job), " y ") +
        ". La carpeta de la compu va a la Papelera (no se borra: hasta que vacíes la Papelera se "
        "puede recuperar).\n\n" +
        q(job.sourcePath) + "\n" + q(Fmt::count(job.files)) + " archivos · " +
        SizeText::text(job.bytes);
    if (!ask.confirm || !ask.confirm("¿Liberar «" + q(job.name) + "» de la compu?", informative,
                                     "Mandar a la Papelera", true)) {
      return;
    }
    if (busy_) return;
  }
  // The session's catalog lives inside the folder: it is closed, and its writes land, before
  // the archive compares the folder with its copies.
  HeldSession held = letGoOfSession(app_, job.sourcePath);
  setBusy("Liberando " + q(job.name) + "…");
  QPointer<ArchiveModel> weak(this);
  (void)QtConcurrent::run([weak, db = db_, job, catalog = std::move(held.catalog)]() mutable {
    closeCatalog(std::move(catalog));
    std::optional<std::string> failure;
    try {
      ArchiveJobRunner::free(job, *db);
    } catch (const std::exception& e) {
      failure = describe(e);
    }
    onArchive(weak, [job, failure](ArchiveModel& model) {
      model.setBusy(std::nullopt);
      model.setProgress(std::nullopt);
      if (failure) {
        model.setMessage(q(*failure));
        return;
      }
      model.reload();
      model.setMessage(q(job.name) + " liberado: " + SizeText::text(job.bytes) +
                       " menos en la compu (está en la Papelera)");
      if (model.app_) model.app_->scanRoot();
    });
  });
}
