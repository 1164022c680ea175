// Cataloguing, mirrors and archive jobs: what changes the archive. Each long step runs on the
// thread pool with `busy` set; its progress and outcome come back to the GUI thread.
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>
#include <chrono>
#include <exception>

#include "archive/ArchiveJobRunner.h"
#include "archive/ArchiveModel.h"
#include "archive/ArchiveModelPost.h"
#include "archive/ArchiveScanner.h"
#include "archive/SizeText.h"
#include "model/AppModel.h"
#include "model/DiskFoldersModel.h"
#include "platform/VolumeMonitor.h"
#include "support/ErrorText.h"
#include "support/Fmt.h"
#include "support/SerialQueue.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

QString joined(const std::vector<std::string>& parts, const char* separator) {
  QStringList list;
  for (const std::string& p : parts) list << q(p);
  return list.join(separator);
}

std::string lastComponent(const std::string& path) {
  return fs::path(path).lexically_normal().filename().string().empty()
             ? fs::path(path).lexically_normal().parent_path().filename().string()
             : fs::path(path).lexically_normal().filename().string();
}

// A folder's path as jobs store it: lexically normal, no trailing "/".
std::string plainFolder(const std::string& folder) {
  std::string p = fs::path(folder).lexically_normal().string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string picturesRoot() {
  const QStringList pictures = QStandardPaths::standardLocations(QStandardPaths::PicturesLocation);
  return pictures.isEmpty() ? std::string() : pictures.first().toStdString();
}

// Where the folder panel of a cataloguing opens: the test disks when set, else the first
// folder disks are mounted in that exists.
fs::path disksFolder() {
  if (const char* test = std::getenv("ZUN_DISCOS"); test && *test) return test;
  std::vector<fs::path> bases;
  if (const char* user = std::getenv("USER"); user && *user) {
    bases.push_back(fs::path("/media") / user);
    bases.push_back(fs::path("/run/media") / user);
  }
  bases.push_back("/media");
  bases.push_back("/mnt");
  for (const fs::path& b : bases) {
    std::error_code ec;
    if (fs::is_directory(b, ec)) return b;
  }
  return "/";
}

std::string describe(const std::exception& e) {
  return ErrorText::describe(e);
}

}  // namespace

std::optional<ArchiveJob> ArchiveModel::job() const {
  if (!jobId_) return std::nullopt;
  for (const ArchiveJob& j : jobs_) {
    if (j.id == *jobId_) return j;
  }
  return std::nullopt;
}

// --- Cataloguing ----------------------------------------------------------------------------

void ArchiveModel::catalogDisk() {
  if (!db_ || busy_) return;
  Prompter& ask = prompts();
  if (!ask.chooseFolder || !ask.askName) return;
  const auto chosen = ask.chooseFolder(disksFolder(), "Catalogar",
                                       "Elegí el disco (o una carpeta) a catalogar. Solo se lee: "
                                       "no se mueve ni se escribe nada en el disco.");
  if (!chosen) return;
  const std::string root = plainFolder(chosen->string());
  const QString own = q(lastComponent(root));
  const bool isVolume = VolumeMonitor::volumeAt(root).has_value();
  const QString informative =
      isVolume
          ? "Es el disco «" + own + "». Conviene que el nombre sea el mismo que tiene el disco."
          : QString("Es una carpeta: se cataloga como si fuera un disco.");
  const auto typed =
      ask.askName("¿Con qué nombre lo guardo en el archivo?", informative, own, "Catalogar");
  if (!typed) return;
  const bool blank = typed->trimmed().isEmpty();
  catalog(root, (blank ? own : *typed).toStdString());
}

void ArchiveModel::catalog(const std::string& root, const std::string& name) {
  if (!db_ || busy_) return;
  setBusy("Catalogando " + q(name) + "…");
  QPointer<ArchiveModel> weak(this);
  (void)QtConcurrent::run([weak, db = db_, root, name] {
    const auto started = std::chrono::steady_clock::now();
    const auto progress = [weak, name](const ArchiveScanner::Progress& p) {
      onArchive(weak, [p, name](ArchiveModel& model) {
        if (p.total < 1) {
          model.setBusy(q(p.phase));
          model.setProgress(std::nullopt);
        } else {
          model.setBusy(q(name) + ": " + q(p.phase).toLower() + " " + QString::number(p.done) +
                        " / " + QString::number(p.total));
          model.setProgress(Progress{p.done, p.total});
        }
      });
    };
    try {
      const ArchiveVolume v = ArchiveScanner::run(root, name, std::nullopt, *db, progress);
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::steady_clock::now() - started)
                               .count();
      onArchive(weak, [v, seconds](ArchiveModel& model) {
        model.setBusy(std::nullopt);
        model.setProgress(std::nullopt);
        model.cache_.clear();
        model.reload();
        model.pick(v);
        if (model.app_) model.app_->diskFolders().refresh(true, false);
        model.setMessage(q(v.name) + " catalogado: " + q(Fmt::count(v.files)) + " archivos en " +
                         q(Fmt::count(v.folders)) + " carpetas (" + QString::number(seconds) +
                         " s)");
      });
    } catch (const std::exception& e) {
      onArchive(weak, [why = describe(e)](ArchiveModel& model) {
        model.setBusy(std::nullopt);
        model.setProgress(std::nullopt);
        model.setMessage("No se pudo catalogar: " + q(why));
      });
    }
  });
}

void ArchiveModel::recatalog(const ArchiveVolume& v) {
  const auto it = online_.find(v.id);
  if (it == online_.end() || v.source == "neofinder") return;
  catalog(it->second, v.name);
}

void ArchiveModel::setMirror(const ArchiveVolume& v, const std::optional<ArchiveVolume>& other) {
  if (!db_ || busy_) return;
  if (!other) {
    try {
      db_->setMirrorGroup(v.id, "");
    } catch (...) {
    }
  } else {
    const std::string group = !v.mirrorGroup.empty()        ? v.mirrorGroup
                              : !other->mirrorGroup.empty() ? other->mirrorGroup
                                                            : v.name;
    for (int64_t id : {v.id, other->id}) {
      try {
        db_->setMirrorGroup(id, group);
      } catch (...) {
      }
    }
  }
  reload();
}

void ArchiveModel::forget(const ArchiveVolume& v) {
  if (busy_) return;
  Prompter& ask = prompts();
  if (!ask.confirm ||
      !ask.confirm("¿Sacar «" + q(v.name) + "» del archivo?",
                   "Se borra solo el catálogo (lista y miniaturas). El disco y sus fotos no se "
                   "tocan; se puede volver a catalogar.",
                   "Sacar del archivo", false)) {
    return;
  }
  // The answer may come after a long wait: a task begun meanwhile keeps its disk.
  if (busy_) return;
  if (db_) {
    try {
      db_->deleteVolume(v.id);
    } catch (...) {
    }
  }
  setVolumeId(std::nullopt);
  reload();
}

// --- Jobs -----------------------------------------------------------------------------------

void ArchiveModel::beginArchive() {
  if (busy_) return;
  Prompter& ask = prompts();
  if (!ask.chooseFolder) return;
  const std::string pictures = picturesRoot();
  const auto chosen = ask.chooseFolder(
      fs::path(pictures) / "2026", "Elegir",
      "Elegí la carpeta del trabajo (por ejemplo 2026 › 10 › 14_Casamiento). Se copia entera, "
      "con RAW, JPG, videos y ediciones.");
  if (!chosen) return;
  beginArchive(chosen->string(), std::nullopt);
}

void ArchiveModel::beginArchive(const std::string& folder,
                                const std::optional<std::string>& relPath) {
  if (!db_ || busy_) return;
  const std::string source = plainFolder(folder);
  setBusy("Midiendo " + q(lastComponent(source)) + "…");
  QPointer<ArchiveModel> weak(this);
  (void)QtConcurrent::run([weak, db = db_, source, relPath, pictures = picturesRoot()] {
    JobDraft draft;
    draft.folder = source;
    const std::vector<ArchiveJob::File> files = ArchiveJobRunner::files(source);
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
  QPointer<ArchiveModel> weak(this);
  (void)QtConcurrent::run([weak, db = db_, draft, name] {
    // Marks still queued for the folder's catalog land first: the job lists the folder as it
    // will stay.
    AppModel::persistQueue().drain();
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
    onArchive(weak, [name, lines, jobId](ArchiveModel& model) {
      model.setBusy(std::nullopt);
      model.setProgress(std::nullopt);
      model.cache_.clear();
      model.reload();
      model.refreshOnline();
      model.setJobId(jobId);
      model.setSelected(std::nullopt);
      QString text = q(name) + ": " + joined(lines, " · ");
      if (const auto j = model.job()) {
        if (model.freeable(*j)) {
          text += " · ya se puede liberar la compu";
        } else if (model.verifiedNames(*j).size() == 1) {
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

bool ArchiveModel::sessionInside(const std::string& sessionFolder, const std::string& sourcePath) {
  const std::string folder = plainFolder(sessionFolder);
  const std::string source = plainFolder(sourcePath);
  if (source.empty()) return false;
  return folder == source ||
         (folder.size() > source.size() && folder.compare(0, source.size(), source) == 0 &&
          (source.back() == '/' || folder[source.size()] == '/'));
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
  if (app_ && app_->session() &&
      sessionInside(app_->session()->folder().string(), job.sourcePath)) {
    app_->closeSession();
  }
  setBusy("Liberando " + q(job.name) + "…");
  QPointer<ArchiveModel> weak(this);
  (void)QtConcurrent::run([weak, db = db_, job] {
    AppModel::persistQueue().drain();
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

void ArchiveModel::showJob(const ArchiveJob& job) {
  if (!db_) return;
  std::vector<ArchiveJob::Copy> candidates = job.verifiedCopies();
  candidates.insert(candidates.end(), job.copies.begin(), job.copies.end());
  for (const ArchiveJob::Copy& copy : candidates) {
    std::optional<ArchiveItem> found;
    try {
      found = db_->item(copy.volumeId, job.relPath);
    } catch (...) {
      found.reset();
    }
    if (found) {
      setJobId(std::nullopt);
      showInFolder(*found);
      setSelected(std::nullopt);
      return;
    }
  }
  setMessage("Todavía no hay una copia completa de " + q(job.name));
}

std::vector<std::string> ArchiveModel::verifiedNames(const ArchiveJob& job) const {
  std::vector<std::string> names;
  for (const ArchiveJob::Copy& copy : job.verifiedCopies()) {
    if (const auto v = volume(copy.volumeId)) names.push_back(v->name);
  }
  return names;
}

bool ArchiveModel::freeable(const ArchiveJob& job) const {
  return !job.freedAt && verifiedNames(job).size() >= 2;
}

QString ArchiveModel::status(const ArchiveJob& job) const {
  const std::vector<std::string> names = verifiedNames(job);
  if (job.freedAt) return "Compu liberada · en " + joined(names, " y ");
  if (freeable(job)) return "en " + joined(names, " y ") + " · se puede liberar";
  for (const ArchiveJob::Copy& copy : job.copies) {
    if (copy.verifiedAt) continue;
    return volumeName(copy.volumeId) + ": " + QString::number(copy.verifiedFiles) + " de " +
           QString::number(job.files) + " (se cortó)";
  }
  if (names.size() == 1) return "solo en " + q(names.front()) + " · falta la segunda copia";
  return "sin copias todavía";
}
