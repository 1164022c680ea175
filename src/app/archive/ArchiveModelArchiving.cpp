// Archiving a job folder of the computer to disks and freeing the computer of it. Measuring,
// copying and freeing run on the thread pool with `busy` set; progress and outcome come back
// to the GUI thread.
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "archive/ArchiveJobRunner.h"
#include "archive/ArchiveModel.h"
#include "archive/ArchiveModelSupport.h"
#include "archive/SizeText.h"
#include "catalog/Catalog.h"
#include "model/AppModel.h"
#include "model/PanelFolders.h"
#include "support/Fmt.h"
#include "support/SerialQueue.h"
#include "support/Sqlite.h"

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

// The folder's job not freed yet: registered under the path given or the folder it leads to.
std::optional<ArchiveJob> unfreedJob(ArchiveDB& db, const std::string& source) {
  std::error_code ec;
  const std::string real = fs::weakly_canonical(source, ec).string();
  try {
    for (const ArchiveJob& j : db.jobs()) {
      if (!j.freedAt && (j.sourcePath == source || (!ec && j.sourcePath == real))) return j;
    }
  } catch (...) {
    // An archive that cannot list its jobs has none for the sheet.
  }
  return std::nullopt;
}

// Whose place on the disks `relPath` is, said with a free place to use instead (`taken` ""
// when it is free): another job's (the unfreed job of `folder` aside), or a place where one of
// the disks at `mounts` holds what that job's copy did not put there (the photographer's own
// folder, another archive's copies). An archive that cannot tell says nothing: the job's start
// checks the place again.
struct PlaceAnswer {
  QString taken;
  std::string free;
  std::optional<ArchiveJobRunner::Failure::PlaceTaken> why;  // without the free place
};
// Whether `relPath` lies inside `place` (or is it) below its last component: no number after
// that component frees it, and none is offered.
bool insidePlace(const std::string& relPath, const std::string& place) {
  const size_t slash = relPath.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string parent = relPath.substr(0, slash);
  const auto depth = [](const std::string& p) { return std::count(p.begin(), p.end(), '/'); };
  return ArchiveJobRunner::placesClash(parent, place) && depth(place) <= depth(parent);
}

PlaceAnswer askPlace(ArchiveDB& db, const std::string& relPath, const std::string& folder,
                     const std::vector<std::string>& mounts) {
  using PlaceTaken = ArchiveJobRunner::Failure::PlaceTaken;
  PlaceAnswer answer;
  try {
    if (const auto holder = ArchiveJobRunner::placeHolder(relPath, folder, db)) {
      answer.why = PlaceTaken{relPath, *holder, "", "", {}};
      if (!insidePlace(relPath, holder->relPath)) {
        answer.free = ArchiveJobRunner::freePlace(relPath, folder, db, mounts);
      }
    } else {
      for (const std::string& mount : mounts) {
        const auto found = ArchiveJobRunner::occupant(relPath, folder, mount, db);
        if (!found || !found->taken()) continue;
        answer.why = PlaceTaken{relPath, std::nullopt, "", lastComponent(mount), *found};
        answer.free = ArchiveJobRunner::freePlace(relPath, folder, db, mounts);
        break;
      }
    }
    if (answer.why) {
      PlaceTaken said = *answer.why;
      said.proposal = answer.free;
      answer.taken = q(ArchiveJobRunner::Failure(said).description);
    }
  } catch (...) {
    answer = {};
  }
  return answer;
}

// Where the folder goes: its job's place when the job has a copy somewhere, else the place
// asked for, the one its job was registered under or the default; a place another job holds,
// or one a disk holds something else at, gives way to a free one, and the sheet says why.
void placeDraft(JobDraft& draft, ArchiveDB& db, const std::optional<ArchiveJob>& existing,
                const std::optional<std::string>& relPath, const std::string& pictures,
                const std::vector<std::string>& mounts) {
  draft.placed = existing && !existing->copies.empty();
  draft.relPath = draft.placed ? existing->relPath
                  : relPath    ? *relPath
                  : existing   ? existing->relPath
                               : ArchiveJobRunner::defaultRelPath(draft.folder, pictures);
  if (draft.placed) return;
  const PlaceAnswer answer = askPlace(db, draft.relPath, draft.folder, mounts);
  if (answer.taken.isEmpty()) return;
  if (answer.free.empty()) {
    // Inside another job's place, or inside what a disk holds: nothing near it is free; the
    // sheet says why it cannot start.
    draft.placeTaken = answer.taken;
    return;
  }
  // Said beside the free place the field already holds, not as advice to find one.
  draft.placeNote = q(ArchiveJobRunner::Failure(*answer.why).description) + " Por eso va a «" +
                    q(answer.free) + "», que está libre.";
  draft.relPath = answer.free;
}

// The sheet's draft for a folder as it is now: its files, its place, what keeps it from being
// archived, and how each plugged-in disk stands for it. Thread pool.
JobDraft measure(ArchiveDB& db, const std::string& source,
                 const std::optional<std::string>& relPath,
                 const std::optional<std::string>& openLog, const std::string& pictures) {
  JobDraft draft;
  draft.folder = source;
  ArchiveJobRunner::Listing listing = ArchiveJobRunner::survey(source);
  std::erase_if(listing.files,
                [&](const ArchiveJob::File& f) { return openLog && f.rel == *openLog; });
  draft.files = int64_t(listing.files.size());
  for (const ArchiveJob::File& f : listing.files) draft.bytes += f.size;
  if (!listing.unreadable.empty()) {
    draft.refusal = q(
        ArchiveJobRunner::Failure(ArchiveJobRunner::Failure::Unreadable{source, listing.unreadable})
            .description);
  } else if (const auto refused = ArchiveJobRunner::refusal(source, listing, db)) {
    // A folder on an archive disk, or one with nothing to copy: no start, and it says why.
    draft.refusal = q(refused->description);
  }
  const std::optional<ArchiveJob> existing = unfreedJob(db, source);
  if (existing) draft.job = existing->id;
  const std::vector<std::string> mounts = ArchiveModel::mountedDisks();
  placeDraft(draft, db, existing, relPath, pictures, mounts);
  QStringList held;  // a job's fixed place that a disk holds something else at
  for (const std::string& mount : mounts) {
    const ArchiveJobRunner::Standing stands =
        ArchiveJobRunner::standing(listing.files, existing, mount, db);
    JobDraft::Disk disk;
    disk.name = lastComponent(mount);
    disk.mount = mount;
    disk.free = stands.free;
    disk.pending = stands.pending;
    disk.has = stands.verified;
    disk.complete = stands.complete;
    // An archive disk is chosen unless the job does not fit on it: a start that cannot go is
    // never the sheet's first offer.
    disk.on =
        QString::fromStdString(disk.name).toUpper().startsWith("ARCHIVO") && JobDraft::fits(disk);
    // A job copied before keeps its place: a disk that holds something else there cannot
    // take it (the copy would refuse it), and the sheet says why.
    if (draft.placed) {
      try {
        const auto found = ArchiveJobRunner::occupant(draft.relPath, source, mount, db);
        if (found && found->taken()) {
          disk.on = false;
          disk.held = q(ArchiveJobRunner::Failure(
                            ArchiveJobRunner::Failure::PlaceTaken{draft.relPath, std::nullopt, "",
                                                                  disk.name, *found, true})
                            .description);
          held << disk.held;
        }
      } catch (...) {
        // An archive that cannot tell says nothing here: the copy checks the place again.
      }
    }
    draft.disks.push_back(std::move(disk));
  }
  if (!held.isEmpty()) draft.placeNote = held.join(" ");
  return draft;
}

// What an archiving run did: the job, a line per disk, and what each disk's copy was found.
struct Run {
  std::optional<int64_t> job;
  std::vector<std::string> lines;
  std::vector<ArchiveModel::CopyCheck> checks;
};

// How one disk's copy ended, for the job's state: sound, damaged (copies that no longer
// match, not a cut), cut short, or refused.
ArchiveModel::CopyCheck copyEnd(int64_t job, int64_t volume,
                                const ArchiveJobRunner::Failure* failure) {
  using State = ArchiveModel::CopyCheck::State;
  ArchiveModel::CopyCheck check;
  check.job = job;
  check.volume = volume;
  if (!failure) return check;
  check.message = q(failure->description);
  if (const auto* damaged = std::get_if<ArchiveJobRunner::Failure::Damaged>(&failure->value)) {
    check.state = State::damaged;
    check.differ = int64_t(damaged->differ.size());
    check.missing = int64_t(damaged->missing.size());
    check.differFiles = damaged->differ;
    check.missingFiles = damaged->missing;
  } else if (std::holds_alternative<ArchiveJobRunner::Failure::DiskGone>(failure->value)) {
    check.state = State::interrupted;
  } else {
    check.state = State::failed;
  }
  return check;
}

// Registers the job and copies it to each chosen disk in turn; a disk that fails leaves the
// others to go on. Thread pool.
Run archiveRun(ArchiveDB& db, const JobDraft& draft,
               const std::function<void(const ArchiveJobRunner::Progress&)>& progress) {
  Run run;
  try {
    const ArchiveJob job =
        ArchiveJobRunner::prepare(draft.folder, std::optional<std::string>(draft.relPath), db);
    run.job = job.id;
    for (const JobDraft::Disk& disk : draft.chosen()) {
      // Which volume the disk is, known before the copy (it may be gone after it).
      auto known = ArchiveJobRunner::existingVolume(disk.mount, db);
      try {
        const ArchiveVolume v = ArchiveJobRunner::copy(job, disk.mount, db, true, progress);
        run.lines.push_back(disk.name + " ✓");
        run.checks.push_back(copyEnd(job.id, v.id, nullptr));
        logArchive(job.name + " copiado a " + v.name +
                   " y verificado: " + Fmt::count(job.files, "archivo", "archivos") + ", " +
                   SizeText::text(job.bytes).toStdString() + " (/" + job.relPath + ")");
      } catch (const ArchiveJobRunner::Failure& f) {
        run.lines.push_back(f.description);
        logArchive(job.name + " a " + disk.name + ": " + f.description);
        if (!known) known = ArchiveJobRunner::existingVolume(disk.mount, db);
        if (!known) known = ArchiveJobRunner::awayDisk(disk.mount, db);
        run.checks.push_back(copyEnd(job.id, known ? known->id : 0, &f));
      } catch (const std::exception& e) {
        run.lines.push_back(describe(e));
        logArchive(job.name + " a " + disk.name + ": " + describe(e));
      }
    }
  } catch (const std::exception& e) {
    run.lines = {describe(e)};
    logArchive(lastComponent(draft.folder) + " no se archivó: " + describe(e));
  }
  std::erase_if(run.checks, [](const ArchiveModel::CopyCheck& c) { return c.volume == 0; });
  return run;
}

// What a freeing says when the archive's database failed under it: "el archivo no es del tipo
// esperado" alone reads as if the job folder were at fault. It names the database, and says
// where the folder is: the failure comes before the move to the Trash, unless it was the
// noting of the move that failed.
std::string unreadArchiveText(const ArchiveJob& job, const fs::path& database,
                              const CatalogError& error) {
  std::string why = describe(error);
  if (!why.empty() && why.back() == '.') why.pop_back();
  if (!why.empty() && why[0] >= 'A' && why[0] <= 'Z') why[0] = char(why[0] - 'A' + 'a');
  const std::string base = "la base de datos del archivo «" + database.string() + "» (" + why + ")";
  std::error_code ec;
  if (fs::exists(job.sourcePath, ec) || ec) {
    return "No se liberó «" + job.name + "»: no se pudo leer " + base +
           ". La carpeta sigue en la compu: no se mandó nada a la Papelera.";
  }
  return "«" + job.name + "» se mandó a la Papelera, pero no se pudo anotar en " + base + ".";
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
  std::shared_ptr<Catalog> openCatalog;
  if (app_ && app_->session() && sessionInside(app_->session()->folder().string(), source)) {
    const std::string log = app_->session()->catalog()->url().string() + "-wal";
    if (log.size() > source.size() + 1 && log.compare(0, source.size() + 1, source + "/") == 0) {
      openLog = log.substr(source.size() + 1);
      openCatalog = app_->session()->catalog();
    }
  }
  QPointer<ArchiveModel> weak(this);
  (void)QtConcurrent::run([weak, db = db_, source, relPath, openLog, openCatalog,
                           pictures = picturesRoot()]() mutable {
    // The run closes the session, which lands its queued marks and folds its log into the
    // catalog: done now, the sheet counts the folder as the job will copy it.
    if (openCatalog) {
      AppModel::persistQueue().drain();
      try {
        openCatalog->fold();
      } catch (const CatalogError& e) {
        logArchive("el catálogo de la sesión no se pudo asentar antes de medir " +
                   lastComponent(source) + ": " + describe(e));
      }
      openCatalog.reset();
    }
    JobDraft draft = measure(*db, source, relPath, openLog, pictures);
    // What the sheet refuses is logged as the runs' refusals are.
    for (const QString& refused : {draft.refusal, draft.placeTaken}) {
      if (!refused.isEmpty()) {
        logArchive("no se puede archivar " + lastComponent(source) + ": " + refused.toStdString());
      }
    }
    onArchive(weak, [draft = std::move(draft)](ArchiveModel& model) {
      model.setBusy(std::nullopt);
      model.reload();
      model.setJobSheet(draft);
    });
  });
}

QString ArchiveModel::progressText(const std::string& name, const ArchiveJobRunner::Progress& p) {
  const QString head = q(name) + " → " + q(p.volume) + ": ";
  // Every byte is through and files are still read back from the disk: the count of verified
  // files is what moves now, and the bytes would say it is all done.
  if (p.totalFiles > 0 && p.doneFiles < p.totalFiles && p.doneBytes >= p.totalBytes) {
    return head + "releyendo para verificar · " + QString::number(p.doneFiles) + " de " +
           QString::number(p.totalFiles) + " verificados";
  }
  return head + QString::number(p.doneFiles) + " de " + QString::number(p.totalFiles) + " · " +
         SizeText::text(p.doneBytes) + " de " + SizeText::text(p.totalBytes);
}

std::function<void(const ArchiveJobRunner::Progress&)> ArchiveModel::reporter(
    QPointer<ArchiveModel> weak, const std::string& name) {
  return [weak, name](const ArchiveJobRunner::Progress& p) {
    onArchive(weak, [p, name](ArchiveModel& model) {
      model.setBusy(progressText(name, p));
      // The bar counts whole MiB.
      model.setProgress(
          Progress{p.doneBytes / 1048576, std::max<int64_t>(1, p.totalBytes / 1048576)});
    });
  };
}

void ArchiveModel::checkPlace(const std::string& folder, const std::string& relPath,
                              QObject* context, std::function<void(const QString&)> done) {
  if (!db_) {
    done({});
    return;
  }
  QPointer<ArchiveModel> weak(this);
  QPointer<QObject> receiver(context);
  (void)QtConcurrent::run([weak, receiver, db = db_, folder, relPath, done = std::move(done)] {
    const QString taken = askPlace(*db, relPath, folder, mountedDisks()).taken;
    onArchive(weak, [receiver, taken, done](ArchiveModel&) {
      if (receiver) done(taken);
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
    const Run run = archiveRun(*db, draft, reporter(weak, name));
    onArchive(weak, [name, run, held](ArchiveModel& model) {
      comeBack(model.app_, held);
      model.cache_.clear();
      model.record(run.checks);
      model.setJobId(run.job);
      model.setSelected(std::nullopt);
      // The outcome names the job's state as the archive has it now.
      model.finishBusy([m = &model, name, lines = run.lines] {
        QString text = q(name) + ": " + joined(lines, " · ");
        if (const auto j = m->job()) {
          if (m->freeable(*j)) {
            text += " · ya se puede liberar la compu";
          } else if (!m->verifiedNames(*j).empty()) {
            text += " · falta la segunda copia";
          }
        }
        m->setMessage(text);
      });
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

QString ArchiveModel::lastVerified(const ArchiveJob& job) const {
  // Freeing trusts these verifications (reading both disks again may take hours): the
  // photographer sees how old they are before letting the folder go.
  QStringList when;
  for (const ArchiveJob::Copy& copy : job.verifiedCopies()) {
    const auto v = volume(copy.volumeId);
    if (!v) continue;
    // A copy finished after an interrupted run holds files read back before its own time.
    const auto since = goodSince_.find({job.id, copy.volumeId});
    when << q(v->name) + " el " +
                q(Fmt::date(since != goodSince_.end() ? std::optional<double>(since->second)
                                                    : copy.verifiedAt));
  }
  return "Última verificación: " + when.join("; ") +
         ". Los discos no se vuelven a leer ahora: para leerlos, «Volver a verificar».";
}

QString ArchiveModel::awayText(const ArchiveJob& job) const {
  // Before freeing, the archive looks for every file on the copies plugged in; one away is
  // trusted on its last verification alone, and the photographer is told which.
  std::vector<std::string> away;
  for (const ArchiveJob::Copy& copy : job.verifiedCopies()) {
    const auto v = volume(copy.volumeId);
    if (v && !online_.count(v->id)) away.push_back(v->name);
  }
  if (away.empty()) return {};
  return joined(away, " y ") +
         (away.size() == 1 ? " no está enchufado: no se puede revisar ahora que siga teniendo "
                             "cada archivo.\n\n"
                           : " no están enchufados: no se puede revisar ahora que sigan teniendo "
                             "cada archivo.\n\n");
}

void ArchiveModel::free(const ArchiveJob& job, bool confirm, const std::set<std::string>& letGo) {
  if (busy_) return;
  if (!db_ || !freeable(job)) {
    // A copy known not to be whole is named, with its files.
    const QString broken = brokenCopyText(job);
    setMessage(broken.isEmpty()
                   ? QString("Para liberar la compu hacen falta las dos copias verificadas")
                   : broken);
    logArchive("no se liberó " + job.name + ": " + message_.toStdString());
    return;
  }
  if (confirm) {
    Prompter& ask = prompts();
    const QString informative =
        "Está copiado y verificado archivo por archivo en " + joined(verifiedNames(job), " y ") +
        ". La carpeta de la compu va a la Papelera (no se borra: hasta que vacíes la Papelera se "
        "puede recuperar).\n\n" +
        awayText(job) + lastVerified(job) + "\n\n" + q(job.sourcePath) + "\n" +
        q(Fmt::count(job.files, "archivo", "archivos")) + " · " + SizeText::text(job.bytes);
    if (!ask.confirm || !ask.confirm("¿Liberar «" + q(job.name) + "» de la compu?", informative,
                                     "Mandar a la Papelera", true)) {
      return;
    }
    if (busy_) return;
  }
  // The session's catalog lives inside the folder: it is closed, and its writes land, before
  // the archive compares the folder with its copies.
  HeldSession held = letGoOfSession(app_, job.sourcePath);
  std::shared_ptr<Catalog> catalog = std::move(held.catalog);
  setBusy("Liberando " + q(job.name) + "…");
  QPointer<ArchiveModel> weak(this);
  (void)QtConcurrent::run([weak, db = db_, job, letGo, held,
                           catalog = std::move(catalog)]() mutable {
    closeCatalog(std::move(catalog));
    std::optional<std::string> failure;
    std::vector<std::string> leftOut;
    try {
      ArchiveJobRunner::free(job, *db, letGo);
      logArchive(job.name + " liberado: " + job.sourcePath + " a la Papelera (" +
                 Fmt::count(job.files, "archivo", "archivos") + ")");
    } catch (const ArchiveJobRunner::Failure& e) {
      failure = describe(e);
      if (const auto* left = std::get_if<ArchiveJobRunner::Failure::LeftOut>(&e.value)) {
        leftOut = left->paths;
      }
      logArchive("no se liberó " + job.name + ": " + *failure);
    } catch (const CatalogError& e) {
      failure = unreadArchiveText(job, db->url(), e);
      logArchive(*failure);
    } catch (const std::exception& e) {
      failure = describe(e);
      logArchive("no se liberó " + job.name + ": " + *failure);
    }
    onArchive(weak, [job, failure, leftOut, letGo, held](ArchiveModel& model) {
      if (failure) {
        model.setBusy(std::nullopt);
        model.setProgress(std::nullopt);
        // The folder stays on the computer: the photographer is back where he was in it.
        comeBack(model.app_, held);
        model.setMessage(q(*failure));
        if (!leftOut.empty()) model.offerLeftOut(job, leftOut, letGo);
        return;
      }
      model.finishBusy([m = &model, job] {
        m->setMessage(q(job.name) + " liberado: " + SizeText::text(job.bytes) +
                      " menos en la compu (está en la Papelera)");
        if (m->app_) m->app_->scanRoot();
      });
    });
  });
}

void ArchiveModel::offerLeftOut(const ArchiveJob& job, const std::vector<std::string>& leftOut,
                                const std::set<std::string>& shown) {
  // Asked once per file: a file that was shown and still blocks is not offered again in a loop.
  std::set<std::string> letGo = shown;
  bool news = false;
  for (const std::string& rel : leftOut) news = letGo.insert(rel).second || news;
  Prompter& ask = prompts();
  if (!news || !ask.confirm) return;
  QStringList names;
  for (size_t i = 0; i < leftOut.size() && i < 10; ++i) names << q(leftOut[i]);
  if (leftOut.size() > 10) names << "y " + QString::number(leftOut.size() - 10) + " más";
  const QString informative =
      "Ninguna copia los tiene: la copia a los discos deja afuera estos archivos, y con la carpeta "
      "irían a la Papelera (hasta que la vacíes se pueden recuperar).\n\n" +
      names.join("\n");
  if (!ask.confirm("¿Mandar también a la Papelera lo que no se archiva de «" + q(job.name) + "»?",
                   informative, "Mandar a la Papelera", true)) {
    return;
  }
  free(job, false, letGo);
}
