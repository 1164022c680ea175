// Cataloguing a disk or a folder, mirrors and forgetting: what changes the archive's disks.
// A cataloguing runs on the thread pool with `busy` set; its progress and outcome come back to
// the GUI thread.
#include <QtConcurrent/QtConcurrentRun>
#include <chrono>

#include "archive/ArchiveModel.h"
#include "archive/ArchiveModelSupport.h"
#include "archive/ArchiveScanner.h"
#include "model/AppModel.h"
#include "model/DiskFoldersModel.h"
#include "model/PanelFolders.h"
#include "platform/VolumeMonitor.h"
#include "support/Fmt.h"

using namespace ZunCore;
using namespace ArchiveText;
namespace fs = std::filesystem;

namespace {

// Where the folder panel of a cataloguing opens: the first folder disks are mounted in that
// exists.
fs::path disksFolder() {
  for (const std::string& base : mountBases()) {
    std::error_code ec;
    // With the error_code overload, a base that is missing or can't be read counts as no folder
    // instead of throwing, so the search goes on to the next one.
    if (fs::is_directory(base, ec)) return base;
  }
  return "/";
}

}  // namespace

// Asks for a folder, then a name, and hands both to catalog(). Cancelling either question ends it
// with nothing catalogued.
void ArchiveModel::catalogDisk() {
  if (!db_ || busy_) return;
  Prompter& ask = prompts();
  if (!ask.chooseFolder || !ask.askName) return;
  PanelFolders folders(settings_);
  const auto chosen =
      ask.chooseFolder(folders.start(PanelFolders::Panel::catalogDisk, disksFolder()), "Catalogar",
                       "Elegí el disco (o una carpeta) a catalogar. Solo se lee: "
                       "no se mueve ni se escribe nada en el disco.");
  if (!chosen) return;
  // Stored before the name is asked, so the panel's folder is remembered even if the second
  // question is cancelled.
  folders.remember(PanelFolders::Panel::catalogDisk, *chosen);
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
  // A name of spaces alone falls back to the folder's last component; any other text is passed on
  // as typed, outer spaces included.
  const bool blank = typed->trimmed().isEmpty();
  catalog(root, (blank ? own : *typed).toStdString());
}

void ArchiveModel::catalog(const std::string& root, const std::string& name) {
  // Checked again here because recatalog() comes straight in, and a task may have begun while
  // catalogDisk() had its questions open.
  if (!db_ || busy_) return;
  setBusy("Catalogando " + q(name) + "…");
  // The model may be destroyed while the worker runs, so the worker holds only this weak pointer
  // and its own copies of the handle, root and name.
  QPointer<ArchiveModel> weak(this);
  (void)QtConcurrent::run([weak, db = db_, root, name] {
    const auto started = std::chrono::steady_clock::now();
    const auto progress = [weak, name](const ArchiveScanner::Progress& p) {
      // Runs on the worker: p and name are captured by value because the closure runs later on the
      // GUI thread, when the scanner's reference may no longer be valid.
      onArchive(weak, [p, name](ArchiveModel& model) {
        // Without a total there is nothing to measure, so only the phase is shown and the progress
        // is cleared. With done 3 and total 10 the text ends in "3 / 10".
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
      // The cast drops the fraction: 59.9 s is reported as 59.
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::steady_clock::now() - started)
                               .count();
      onArchive(weak, [v, seconds](ArchiveModel& model) {
        model.setBusy(std::nullopt);
        model.setProgress(std::nullopt);
        // Emptied before reload() so that nothing cached before the cataloguing outlives it.
        model.cache_.clear();
        model.reload();
        model.pick(v);
        if (model.app_) model.app_->diskFolders().refresh(true, false);
        model.setMessage(q(v.name) + " catalogado: " + q(Fmt::count(v.files)) + " archivos en " +
                         q(Fmt::count(v.folders)) + " carpetas (" + QString::number(seconds) +
                         " s)");
      });
    } catch (const std::exception& e) {
      // The text is built on the worker, while the exception still exists; the closure carries
      // only the string.
      onArchive(weak, [why = describe(e)](ArchiveModel& model) {
        model.setBusy(std::nullopt);
        model.setProgress(std::nullopt);
        model.setMessage("No se pudo catalogar: " + q(why));
      });
    }
  });
}

void ArchiveModel::recatalog(const ArchiveVolume& v) {
  // A disk that isn't in online_ has no mount path to read, so the request ends silently.
  const auto it = online_.find(v.id);
  if (it == online_.end() || v.source == "neofinder") return;
  catalog(it->second, v.name);
}

void ArchiveModel::setMirror(const ArchiveVolume& v, const std::optional<ArchiveVolume>& other) {
  if (!db_ || busy_) return;
  // Without a partner only this volume leaves its group; the others in it keep theirs.
  if (!other) {
    try {
      db_->setMirrorGroup(v.id, "");
    } catch (...) {
    }
  } else {
    // The group of v wins, then the partner's, then v's name. With v in "A" and the partner in
    // "B", both end in "A", while other members of "B" stay there.
    const std::string group = !v.mirrorGroup.empty()        ? v.mirrorGroup
                              : !other->mirrorGroup.empty() ? other->mirrorGroup
                                                            : v.name;
    // Each volume has its own try, so a failure on the first doesn't keep the second from being
    // written.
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
  // With no confirm prompt set, the answer counts as no and nothing is deleted.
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
  // The selection is dropped before reloading, so it can't point at a volume that is gone.
  setVolumeId(std::nullopt);
  reload();
}
