// Opening, importing, re-reading and closing sessions; the root folder's tree.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QMetaObject>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QThreadPool>
#include <QUuid>
#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_map>

#include "archive/ArchiveDB.h"
#include "archive/ArchiveModel.h"
#include "archive/ArchiveVolume.h"
#include "archive/WriteGuard.h"
#include "develop/DevelopModel.h"
#include "model/AppModel.h"
#include "model/FolderAccess.h"
#include "support/Collation.h"
#include "support/ErrorText.h"
#include "support/Fmt.h"
#include "support/SerialQueue.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

QString countText(size_t n, const char* singular, const char* plural) {
  return QString::fromStdString(Fmt::count(int64_t(n), singular, plural));
}

QString pathText(const fs::path& path) {
  return QString::fromStdString(path.string());
}

// The form of a folder the session keeps: absolute, without "." or ".." parts and without a
// trailing separator, so two spellings of one folder compare equal.
fs::path plainPath(const fs::path& path) {
  fs::path p = fs::absolute(path).lexically_normal();
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

// What a background read of the catalog brings back: the list, or why there is none.
struct CatalogRead {
  std::vector<CatalogImage> images;
  std::map<std::string, double> offsets;
  std::exception_ptr error;
};

CatalogRead readCatalog(Catalog& catalog, bool withOffsets) {
  CatalogRead read;
  try {
    read.images = catalog.all();
  } catch (...) {
    read.error = std::current_exception();
    return read;
  }
  if (withOffsets) {
    try {
      read.offsets = catalog.cameraOffsets();
    } catch (...) {
      read.offsets.clear();
    }
  }
  return read;
}

// Whether two lists name the same files in the same order.
bool samePaths(const std::vector<CatalogImage>& a, const std::vector<CatalogImage>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const CatalogImage& x, const CatalogImage& y) { return x.path == y.path; });
}

QString quoted(const fs::path& folder) {
  return "«" + QString::fromStdString(folder.filename().string()) + "»";
}

// What opening took in from catalogs of folders inside the catalog's folder goes to the log,
// a line per photo whose marks stayed as they were here.
void logAdoption(const Session& session) {
  const Session::Adoption& a = session.adoption();
  const std::string catalog = session.catalog()->url().string();
  for (const fs::path& folder : a.taken) {
    AppModel::log("Catálogo de " + folder.string() + " incorporado a " + catalog);
  }
  if (!a.taken.empty()) {
    AppModel::log("Fotos que tomaron marcas, ajustes o caras de otro catálogo: " +
                  Fmt::count(a.photos));
  }
  for (const std::string& path : a.conflicts) {
    AppModel::log("Marcas distintas en otro catálogo para " + path + ": quedan las de " + catalog);
  }
  for (const std::string& serial : a.cameras) {
    AppModel::log("Corrección de hora distinta en otro catálogo para la cámara " + serial +
                  ": queda la de " + catalog);
  }
  for (const auto& [folder, why] : a.failures) {
    AppModel::log("No se pudo incorporar el catálogo de " + folder.string() + ": " + why);
  }
}

// Catalogs above the folder that did not open, or could not be written, and the one used
// instead, for the head of the status line from the opening on: the photographer must know
// the marks kept there are not the ones changed here. The catalog in use comes first, since a
// narrow window shows only the start of the line.
QStringList passedOverNote(const Session& session) {
  QStringList parts;
  const std::vector<fs::path>& read = session.readAbove();
  const QString used =
      session.readOnly() ? QString("Solo lectura: el catálogo de ")
                         : "Se usa el catálogo de " + quoted(session.catalogFolder()) + ": el de ";
  for (const auto& [folder, why] : session.passedOver()) {
    const bool unwritable = std::find(read.begin(), read.end(), folder) != read.end();
    parts << used + quoted(folder) + (unwritable ? " no se puede escribir (" : " no abre (") +
                 QString::fromStdString(why) + ")";
  }
  return parts;
}

// The status line of an opening: `text` after what the photographer must know first.
QString withPassedOver(const Session& session, const QString& text) {
  QStringList parts = passedOverNote(session);
  parts << text;
  return parts.join(" · ");
}

// The same with the notes of a read-only session at its head: why it is read-only when the
// archive could not be read to tell, and what a copy on an archive disk lacks.
QString openingStatus(const QString& guardNote, const QString& copyNote, const Session& session,
                      const QString& text, bool busy) {
  QStringList said;
  for (const QString& note : {guardNote, copyNote}) {
    if (!note.isEmpty()) said << note;
  }
  // While the opening works, what it does comes before the catalogs passed over: behind their
  // long note it would be cut off the narrow status, and the photographer would read an empty
  // grid as the end.
  const QString passed = busy ? (QStringList{text} + passedOverNote(session)).join(" · ")
                              : withPassedOver(session, text);
  said << passed;
  return said.join(" · ");
}

// The photos of an opening's catalog as it holds them now: "Leyendo la carpeta…" before the
// import has brought any.
QString countOrReading(size_t photos) {
  return photos == 0 ? QString("Leyendo la carpeta…") : countText(photos, "foto", "fotos");
}

// What the photographer must know of it, at the head of the status line after the import
// (its end may not fit): differences that kept this catalog's values, and catalogs that
// could not be read.
std::optional<QString> adoptionNote(const Session& session) {
  const Session::Adoption& a = session.adoption();
  QStringList parts = passedOverNote(session);
  const QString here = quoted(session.catalogFolder());
  if (!a.conflicts.empty()) {
    parts << countText(a.conflicts.size(), "foto", "fotos") +
                 " con marcas distintas en otro catálogo: quedaron las del catálogo de " + here;
  }
  if (!a.cameras.empty()) {
    parts << countText(a.cameras.size(), "cámara", "cámaras") +
                 " con otra corrección de hora en otro catálogo: quedó la del catálogo de " + here;
  }
  for (const auto& [folder, why] : a.failures) {
    parts << "No se pudo leer el catálogo de " + quoted(folder) + ": " +
                 QString::fromStdString(why);
  }
  if (parts.isEmpty()) return std::nullopt;
  return parts.join(" · ");
}

// An import the catalog did not take is no count of new photos: it is said, and logged with
// its folder. Any thread.
QString importFailure(const Session& session, const ImportError& error) {
  AppModel::log("No se pudo importar " + session.folder().string() + ": " + error.what());
  return "No se pudo importar: " + QString::fromStdString(error.what());
}

// What an import could not read, for the end of its status ("" when it read everything):
// photo files it left out, and sidecars whose photos came in without their marks. Each is
// logged with why. Any thread.
QString unreadNote(const Session& session) {
  const Session::Unread& unread = session.lastImportUnread();
  const auto verb = [](size_t n) { return n == 1 ? " no se pudo leer" : " no se pudieron leer"; };
  QString note;
  if (const size_t n = unread.photos.size()) {
    note += " · " + QString::fromStdString(Fmt::count(int64_t(n))) + verb(n);
  }
  if (const size_t n = unread.sidecars.size()) {
    note += " · " + countText(n, "sidecar", "sidecars") + verb(n);
  }
  for (const auto& [file, why] : unread.photos) {
    AppModel::log("No se pudo importar " + file.string() + ": " + why);
  }
  for (const auto& [file, why] : unread.sidecars) {
    AppModel::log("No se pudo leer " + file.string() + ", sus marcas no se tomaron: " + why);
  }
  return note;
}

}  // namespace

// --- Opening ------------------------------------------------------------------------------

void AppModel::open(const fs::path& folder) {
  openFolder(folder, false);
}

void AppModel::openReadOnly(const fs::path& path) {
  openPathAs(path, true);
}

fs::path AppModel::readOnlyCatalogs(const fs::path& folder) {
  const QByteArray key = QByteArray::fromStdString(plainPath(folder).string());
  // A whole hash: two folders must never share a catalog.
  const QString name =
      QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex());
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  return fs::path((cache + "/Zunvera/archivo-sesiones/" + name).toStdString());
}

namespace {

// A catalog of its own for one opening of a copy. A new name every time: a task of an
// earlier opening may still hold its catalog open, and must never write into this one.
fs::path newReadOnlyCatalog(const fs::path& place) {
  fs::create_directories(place);
  const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
  return place / (name + ".sqlite").toStdString();
}

// Removes from `place` the files of `catalog` (its logs and copies taken in beside it too) when
// `itsOwn`, else everything else there: what earlier openings left. What cannot be removed now
// goes at a later opening.
void dropCatalogs(const fs::path& place, const fs::path& catalog, bool itsOwn) {
  const std::string stem = catalog.filename().string();
  std::error_code ec;
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(place, ec), end; !ec && it != end; it.increment(ec)) {
    const bool own = it->path().filename().string().rfind(stem, 0) == 0;
    if (own == itsOwn) doomed.push_back(it->path());
  }
  for (const fs::path& entry : doomed) {
    std::error_code ignored;
    fs::remove_all(entry, ignored);
  }
}

}  // namespace

ArchiveGuard::Answer AppModel::archiveDiskAt(const fs::path& place) const {
  // One answer with the core's: a disk reached through another mount is the same disk. The
  // place goes as typed, only made absolute: "enlace/.." is the folder above where the link
  // leads, which a lexical tidying would take for the folder that holds the link.
  std::error_code ec;
  const fs::path absolute = fs::absolute(place, ec);
  return writeGuard_->at((ec ? place : absolute).string());
}

QString AppModel::archiveDiskText(const ArchiveGuard::Answer& at) {
  // That the archive could not be read comes first: the status line shows its start.
  const QString why = " (" + QString::fromStdString(at.unread) + ")";
  switch (at.kind) {
    case ArchiveGuard::Answer::Kind::on:
      if (at.unread.empty()) return archiveDiskText(at.disk);
      return "no se pudo leer el archivo, y «" + QString::fromStdString(at.disk) +
             "» es uno de sus discos: en él solo se guardan los trabajos archivados" + why;
    case ArchiveGuard::Answer::Kind::unknown:
      return "no se pudo leer el archivo, y sin él no se sabe si «" +
             QString::fromStdString(fs::path(at.place).filename().string()) +
             "» está en uno de sus discos, donde solo se guardan los trabajos archivados" + why;
    case ArchiveGuard::Answer::Kind::none:
    case ArchiveGuard::Answer::Kind::holds:
      break;
  }
  return {};
}

QString AppModel::archiveDiskText(const std::string& disk) {
  return "«" + QString::fromStdString(disk) +
         "» es un disco del archivo y en él solo se guardan los trabajos archivados";
}

bool AppModel::refuseReadOnly() {
  if (!session_ || !session_->readOnly()) return refuseWhileAdopting();
  // A place the archive could not be read to tell about says so; else a copy on an archive
  // disk, or a folder that neither it nor the catalog above lets write.
  if (!guardNote_.isEmpty()) {
    setStatus(guardNote_);
  } else {
    setStatus(session_->readAbove().empty() ? readOnlyText : readOnlyFolderText);
  }
  return true;
}

void AppModel::openFolder(const fs::path& folder, bool readOnly) {
  // A copy on an archive disk is only ever looked at, however it was reached (the disk tree,
  // the folder panel, the last folder, the command line): a session that wrote its catalog or
  // a sidecar there would break the disk's verified copy. Where the archive cannot be read to
  // tell, nothing is written either, and the session says why.
  const ArchiveGuard::Answer at = archiveDiskAt(folder);
  QString refused = archiveDiskText(at);
  // The catalog's writes land where its file leads: a link in its place (or in its folder's)
  // into a copy on an archive disk keeps the session from writing as that copy would.
  if (refused.isEmpty()) {
    refused = archiveDiskText(archiveDiskAt(folder / Session::dataDirName / "catalog.sqlite"));
  }
  readOnly = readOnly || !refused.isEmpty();
  QString guardNote =
      refused.isEmpty() || at.unread.empty() ? QString() : "Solo lectura: " + refused;
  // A folder that holds archive disks opens, and the photos on them stay as they are.
  if (!readOnly && at.kind == ArchiveGuard::Answer::Kind::holds) guardNote = heldText(at);
  // What develop and the marks still have to write belongs to the session being left, and
  // lands before the new one opens: opening may take in the catalog just left (a subfolder's,
  // now under its parent's), and must find it complete.
  flushDevelop();
  persistQueue().drain();

  // Everything that can fail comes next: a folder that does not open leaves the previous
  // session as it was, so its marks can never be written by ids of another catalog.
  // A folder that cannot be read is named as such: opening it would fail on its hidden catalog
  // folder, and the photographer would read of a ".zunvera" never chosen.
  if (const QString refusal = FolderAccess::refusal(folder); !refusal.isEmpty()) {
    setStatus("No se pudo abrir: " + refusal);
    return;
  }
  std::shared_ptr<Session> session;
  std::vector<CatalogImage> list;
  try {
    if (readOnly) {
      // Every opening starts from what the copy was archived with: what an earlier opening
      // changed (settings, turns) lived for that session alone.
      const fs::path place = readOnlyCatalogs(folder);
      const fs::path catalog = newReadOnlyCatalog(place);
      try {
        session = std::make_shared<Session>(folder, catalog, Session::Adopt::later);
      } catch (...) {
        dropCatalogs(place, catalog, true);
        throw;
      }
      dropCatalogs(place, catalog, false);
    } else {
      // What the catalogs of other folders hold comes in with the import, off this thread:
      // checking and copying a large one takes seconds, and the window must answer meanwhile.
      session = std::make_shared<Session>(folder, Session::Adopt::later);
      guardCatalog(*session);
    }
    list = session->catalog()->all();
  } catch (const std::exception& e) {
    // A folder that can be read but not written failed on its hidden catalog: it is named
    // itself, with what it lacks.
    const QString unwritable = readOnly ? QString() : FolderAccess::writeRefusal(folder);
    setStatus("No se pudo abrir: " +
              (unwritable.isEmpty() ? QString::fromStdString(ErrorText::describe(e)) : unwritable));
    return;
  }

  // Read first: forgetting the previous folder's developed previews also stores the mode as
  // off, and the pass below stores it on again.
  const bool renderedThumbsWanted = settings().value("renderedThumbs").toString() != "false";
  setRenderingThumbs(std::nullopt);
  if (hooks_.clearRenderedThumbnails) hooks_.clearRenderedThumbnails();
  setRenderedThumbsOn(false);
  markUndo_.clear();
  markRedo_.clear();
  markGroup_.clear();

  // Develop's changes still held go into the catalog their photos belong to; the pages of
  // the catalog left are then read to the end. Develop lets go of the catalog it had: the
  // session left keeps no connection open.
  const bool kept = keepHeld(session);
  if (develop_) develop_->leaveSession();
  // What the session left still had to take in is not wanted any more.
  leaveOpening(!kept);
  opening_ = std::make_shared<Opening>();
  adopting_.reset();
  session_ = session;
  // Develop's changes wait for the opening: the catalog's pages must be read before anything
  // is written into it, and a catalog taken in may bring newer settings than the ones they
  // are made on (see saveHeldChanges).
  holdReason_ = "termine de abrirse la carpeta";
  QString holdNote;
  // A large catalog above takes no mark until the opening's worker has read its pages.
  if (session->checking()) {
    adopting_ = session;
    adoptingRefusal_ = "Se está revisando el catálogo de " + quoted(session->catalogFolder()) +
                       ": probá de nuevo en un momento";
    holdReason_ = "termine la revisión del catálogo de " + quoted(session->catalogFolder());
    holdNote = "Revisando el catálogo de " + quoted(session->catalogFolder()) +
               ": los ajustes se guardan cuando termine";
  } else if (list.empty() && !session->readAbove().empty() && session->adoptionPending()) {
    // A first opening under a catalog above that could only be read shows the folder's photos
    // before that catalog's marks come in (see startImport): a mark given meanwhile would be
    // taken for the files' and give way to them.
    adopting_ = session;
    adoptingRefusal_ = "Se está incorporando el catálogo de " +
                       quoted(session->readAbove().front()) + ": probá de nuevo en un momento";
    holdReason_ = "termine de incorporarse el catálogo de " + quoted(session->readAbove().front());
    holdNote = "Incorporando el catálogo de " + quoted(session->readAbove().front()) +
               ": los ajustes se guardan cuando termine";
  }
  if (develop_) develop_->holdSaves(true, holdNote);
  // A copy on an archive disk that is not whole says so first, with its files, for as long
  // as the opening's status lines last.
  copyNote_ =
      readOnly && hooks_.archiveCopyNote ? hooks_.archiveCopyNote(session->folder()) : QString();
  guardNote_ = guardNote;
  leaveFaceSession();
  // The previous session's import may still run; its progress is no longer this one's.
  setImporting(std::nullopt);
  setFolderName(QString::fromStdString(session->folder().filename().string()));
  if (hooks_.revealDiskFolder) hooks_.revealDiskFolder(session->folder());
  bumpFolderScrollTick();
  // A copy on an archive disk is opened from the archive each time: reopened at the next
  // start it would be an ordinary session, writing into the disk.
  if (!readOnly) settings().setValue("lastFolder", pathText(session->folder()));

  std::map<std::string, double> offsets;
  try {
    offsets = session->catalog()->cameraOffsets();
  } catch (...) {
    offsets.clear();
  }
  std::map<std::string, PhotoAnalysis> analysis;
  try {
    analysis = session->catalog()->allAnalysis();
  } catch (...) {
    analysis.clear();
  }
  // The time order of the filter reads the offsets, so they go in before the list is shown.
  setCameraOffsets(std::move(offsets));
  setAnalysis(std::move(analysis));
  setSyncReference(std::nullopt);

  // Indices of the previous session mean nothing in this one: the list starts with no
  // current photo, no selection and nothing visible, and the filter builds it afresh.
  images_ = withTurns(std::move(list));
  const bool hadCurrent = current_.has_value();
  const bool hadSelection = !selection_.empty();
  const bool hadVisible = !visible_.empty();
  current_.reset();
  selection_.clear();
  visible_.clear();
  emit imagesChanged();
  if (hadCurrent) emit currentChanged();
  if (hadSelection) emit selectionChanged();
  if (hadVisible) emit visibleChanged();
  computeStacks();
  applyFilter();
  setCurrent(visible_.empty() ? std::nullopt : std::optional<int>(visible_.front()));
  // Develop let go of the photo it had: it opens this folder's first photo, in this catalog.
  developShowsCurrent();

  loadIPTC();
  if (hooks_.loadFaces) hooks_.loadFaces();
  // Only an explicit "false" turns developed thumbnails off; missing or garbled asks for them.
  if (renderedThumbsWanted && hooks_.renderThumbnails) {
    hooks_.renderThumbnails(true);
  }
  setStatus(openingStatus(guardNote_, copyNote_, *session,
                          session->checking()
                              ? "Revisando el catálogo de " + quoted(session->catalogFolder()) + "…"
                              : countOrReading(images_.size()),
                          session->checking() || images_.empty()));
  startImport(session);
}

bool AppModel::refuseWhileChecking() {
  if (!session_ || !session_->checking()) return false;
  setStatus("Se está revisando el catálogo de " + quoted(session_->catalogFolder()) +
            ": probá de nuevo en un momento");
  return true;
}

bool AppModel::refuseWhileAdopting() {
  if (refuseWhileChecking()) return true;
  if (!session_ || adopting_ != session_) return false;
  setStatus(adoptingRefusal_);
  return true;
}

void AppModel::showAdopted(std::vector<CatalogImage> list, std::map<std::string, double> offsets,
                           std::map<std::string, PhotoAnalysis> analysis) {
  setCameraOffsets(std::move(offsets));
  setAnalysis(std::move(analysis));
  replaceImages(withTurns(std::move(list)));
  if (!current_ && !visible_.empty()) setCurrent(visible_.front());
  // Develop read the photo's settings before those taken in, which may be newer: it reads them
  // again rather than saving the older ones over them, also when it opens again later.
  if (develop_) develop_->leaveSession();
  developShowsCurrent();
  if (hooks_.loadFaces) hooks_.loadFaces();
  if (renderedThumbsOn_ && hooks_.renderThumbnails) hooks_.renderThumbnails(true);
}

// What an opening's worker and the window share. The worker asks the window before it takes
// in a catalog and waits for the answer, or for the session to be left: a window that quits
// meanwhile answers nothing, and must not leave it waiting.
struct AppModel::Opening {
  std::mutex mutex;
  std::condition_variable changed;
  bool left = false;
  std::optional<bool> answer;

  bool isLeft() {
    const std::lock_guard lock(mutex);
    return left;
  }
  void leave() {
    {
      const std::lock_guard lock(mutex);
      left = true;
    }
    changed.notify_all();
  }
  void answerWith(bool yes) {
    {
      const std::lock_guard lock(mutex);
      answer = yes;
    }
    changed.notify_all();
  }
  // The window's answer; false once the session is left.
  bool awaitAnswer() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return left || answer.has_value(); });
    const bool yes = !left && *answer;
    answer.reset();
    return yes;
  }
};

void AppModel::leaveOpening(bool stopLook) {
  if (opening_) opening_->leave();
  // A large catalog's pages still being read are not wanted either: seconds of reading for
  // a session no one shows, unless develop's changes wait for them.
  if (session_ && stopLook) session_->stopLook();
}

namespace {

// Openings take in the catalogs of other folders one at a time: an opening of the same folder
// again, or of the folder above it, then finds them taken in rather than taking them twice at
// once. An opening with none to take in does not wait.
std::mutex& adoptions() {
  static std::mutex lock;
  return lock;
}

}  // namespace

void AppModel::startImport(std::shared_ptr<Session> session) {
  // Set on the GUI thread when the result lands; a progress report hopping over after that
  // must not raise `importing` again.
  auto finished = std::make_shared<bool>(false);
  QPointer<AppModel> weak(this);
  const std::shared_ptr<Opening> opening = opening_;
  const std::function<void(const fs::path&)> takingIn = hooks_.takingIn;
  const std::function<void(const fs::path&)> checkingPages = hooks_.checkingPages;
  const Session::Progress progress = [weak, session, finished](const Session::ImportProgress& p) {
    QMetaObject::invokeMethod(
        qApp,
        [weak, session, finished, p] {
          if (!weak || *finished || weak->session_ != session) return;
          weak->setImporting(p);
        },
        Qt::QueuedConnection);
  };
  // The first opening under a catalog above that could only be read: its marks wait for that
  // catalog to be checked and copied, seconds for a large one, and the folder's photos show
  // before (the window takes no mark meanwhile, see openFolder).
  const bool photosFirst = images_.empty() && !session->readAbove().empty() &&
                           session->adoptionPending() && adopting_ == session;
  const auto import = [weak, session, finished, progress] {
    int64_t imported = 0;
    bool failed = false;
    std::optional<QString> error;
    try {
      imported = session->importNew(false, progress);
    } catch (const ImportError& e) {
      failed = true;
      error = importFailure(*session, e);
    } catch (...) {
      // Nothing new, and the list says the rest.
      imported = 0;
      failed = true;
    }
    const bool reread = session->lastImportReread();
    const QString unread = unreadNote(*session);
    CatalogRead read = readCatalog(*session->catalog(), true);
    QMetaObject::invokeMethod(
        qApp,
        [weak, session, finished, imported, failed, error, reread, unread,
         read = std::move(read)]() mutable {
          if (!weak) return;
          AppModel& model = *weak;
          // The result of a folder no longer open is not this session's to show.
          if (model.session_ != session) return;
          *finished = true;
          model.setImporting(std::nullopt);
          // Marks no longer wait; when what other catalogs hold did not read as it came in, the
          // list read now shows it.
          const bool adopted = model.adopting_ == session;
          model.adopting_.reset();
          // The catalog above turned out unusable once its pages were read: the folder opens
          // again without it, and the status says so. Each opening judges the catalog afresh;
          // one refused anew every time (a file that keeps changing under the reading) reopens
          // a few times in a row at most, then stays as it is, taking no writes, and the
          // status says why.
          if (session->refused() && ++model.refusedReopens_ <= kRefusedReopens) {
            model.openFolder(session->folder(), false);
            // Reopened, develop's held changes wait for that opening; else they cannot be
            // kept in this catalog, and the status says so.
            if (model.session_ == session) model.endHold(*session);
            return;
          }
          model.refusedReopens_ = 0;
          model.endHold(*session);
          if (read.error) {
            model.setStatus("No se pudo leer el catálogo: " +
                            QString::fromStdString(ErrorText::describe(read.error)));
            return;
          }
          const bool fresh = !failed && imported >= 1;
          const size_t count = read.images.size();
          // A folder found at a new place keeps its rows under new paths: same count, but the
          // list on screen names files that are no longer there.
          if (fresh || adopted || count != model.images_.size() ||
              !samePaths(read.images, model.images_)) {
            model.setCameraOffsets(std::move(read.offsets));
            model.replaceImages(model.withTurns(std::move(read.images)));
            if (!model.current_ && !model.visible_.empty())
              model.setCurrent(model.visible_.front());
          }
          model.focusPending();
          if (model.hooks_.syncRevelados) model.hooks_.syncRevelados();
          QString status = countText(count, "foto", "fotos");
          // Files read again for a newer reader are not new photos.
          if (fresh && reread)
            status += " · datos de cámara releídos";
          else if (fresh)
            status += " · " + countText(size_t(imported), "nueva", "nuevas");
          if (error) status = *error;
          status += unread;
          if (const auto note = adoptionNote(*session)) status = *note + " · " + status;
          if (!model.copyNote_.isEmpty()) status = model.copyNote_ + " · " + status;
          if (!model.guardNote_.isEmpty()) status = model.guardNote_ + " · " + status;
          model.setStatus(status);
          if (model.hooks_.runAnalysis) model.hooks_.runAnalysis();
        },
        Qt::QueuedConnection);
  };
  QThreadPool::globalInstance()->start([weak, session, opening, takingIn, checkingPages, import,
                                        progress, photosFirst] {
    // First what the catalogs of other folders hold: the status says which one is read, and
    // an opening left meanwhile stops before the next one, its import not wanted either.
    bool took = false;
    bool said = false;  // marks wait, and the status names a catalog being read or taken in
    // A large catalog above has its pages read before anything is written into it; one found
    // damaged is refused by the import, and the window opens the folder again without it.
    if (session->checking()) {
      if (checkingPages) checkingPages(session->catalogFolder());
      if (opening->isLeft()) return;
      if (!session->lookThrough()) {
        if (opening->isLeft()) return;
        QThreadPool::globalInstance()->start(import);
        return;
      }
      said = true;
    }
    if (photosFirst) {
      try {
        session->importFirst(progress);
      } catch (...) {
        // The import after the catalogs are taken in tries again, and says what failed.
      }
      if (opening->isLeft()) return;
      CatalogRead first = readCatalog(*session->catalog(), true);
      if (!first.error) {
        QMetaObject::invokeMethod(
            qApp,
            [weak, session, first = std::move(first)]() mutable {
              if (!weak || weak->session_ != session) return;
              AppModel& model = *weak;
              model.setImporting(std::nullopt);
              model.setCameraOffsets(std::move(first.offsets));
              model.replaceImages(model.withTurns(std::move(first.images)));
              if (!model.current_ && !model.visible_.empty()) {
                model.setCurrent(model.visible_.front());
              }
              model.developShowsCurrent();
              model.setStatus(openingStatus(model.guardNote_, model.copyNote_, *session,
                                            countOrReading(model.images_.size()), true));
            },
            Qt::QueuedConnection);
      }
    }
    if (session->adoptionPending()) {
      bool whole = false;
      {
        std::unique_lock one(adoptions(), std::defer_lock);
        whole = !opening->isLeft() && session->adoptNested([&](const fs::path& folder) {
          if (!one.owns_lock()) one.lock();
          // Its marks are settled by what the sidecars say: from now on the window takes no
          // mark, and those it took land first. Nothing is taken in for a session left.
          QMetaObject::invokeMethod(
              qApp,
              [weak, session, folder, opening] {
                const bool open = weak && weak->session_ == session;
                if (open) {
                  weak->adopting_ = session;
                  // Develop's changes wait too, and are weighed against what it brings.
                  weak->holdReason_ = "termine de incorporarse el catálogo de " + quoted(folder);
                  if (weak->develop_) {
                    weak->develop_->holdSaves(true, "Incorporando el catálogo de " +
                                                        quoted(folder) +
                                                        ": los ajustes se guardan cuando termine, "
                                                        "salvo los que traiga más nuevos");
                  }
                  weak->adoptingRefusal_ = "Se está incorporando el catálogo de " + quoted(folder) +
                                           ": probá de nuevo en un momento";
                  weak->setStatus(
                      openingStatus(weak->guardNote_, weak->copyNote_, *session,
                                    "Incorporando el catálogo de " + quoted(folder) + "…",
                                    true));
                }
                opening->answerWith(open);
              },
              Qt::QueuedConnection);
          if (!opening->awaitAnswer()) return false;
          said = true;
          AppModel::persistQueue().drain();
          if (takingIn) takingIn(folder);
          return !opening->isLeft();
        });
      }
      if (!whole) return;
      logAdoption(*session);
      took = !session->adoption().taken.empty();
    }
    // What was taken in shows before any mark may be given: a mark written over a photo shown
    // with its older marks would write those too.
    CatalogRead taken;
    std::map<std::string, PhotoAnalysis> analysis;
    if (took) {
      taken = readCatalog(*session->catalog(), true);
      try {
        analysis = session->catalog()->allAnalysis();
      } catch (...) {
        analysis.clear();
      }
    }
    QMetaObject::invokeMethod(
        qApp,
        [weak, session, took, said, taken = std::move(taken),
         analysis = std::move(analysis)]() mutable {
          if (!weak || weak->session_ != session) return;
          AppModel& model = *weak;
          // Develop's changes given while the folder opened reach its catalog now, but those
          // a catalog taken in has newer settings for.
          model.saveHeldChanges();
          if (!said) return;
          // A list that could not be read leaves the marks waiting for the import's.
          if (took && taken.error) return;
          if (took) {
            model.showAdopted(std::move(taken.images), std::move(taken.offsets),
                              std::move(analysis));
          }
          // What the import finds comes after; a catalog that could not be taken in is said
          // once it is done.
          model.setStatus(openingStatus(model.guardNote_, model.copyNote_, *session,
                                        countOrReading(model.images_.size()),
                                        model.images_.empty()));
          model.adopting_.reset();
        },
        Qt::QueuedConnection);
    QThreadPool::globalInstance()->start(import);
  });
}

void AppModel::replaceImages(std::vector<CatalogImage> list) {
  // The sidebar's tree counts each folder's photos on the disk: files the session found or
  // lost change those counts, so the tree is read again.
  std::set<std::string> before, after;
  for (const CatalogImage& image : images_) before.insert(image.path);
  for (const CatalogImage& image : list) after.insert(image.path);
  const bool filesChanged = before != after;

  std::unordered_map<std::string, int> indexOf;
  indexOf.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) indexOf.emplace(list[i].path, int(i));
  auto moved = [&](int old) -> std::optional<int> {
    if (old < 0 || size_t(old) >= images_.size()) return std::nullopt;
    auto it = indexOf.find(images_[size_t(old)].path);
    if (it == indexOf.end()) return std::nullopt;
    return it->second;
  };

  // The previous visible order, in the new indices: what the filter's neighbour rule walks.
  std::vector<int> visible;
  visible.reserve(visible_.size());
  for (int old : visible_) {
    if (auto now = moved(old)) visible.push_back(*now);
  }

  std::optional<int> current;
  if (current_) {
    current = moved(*current_);
    if (!current) {
      // The current photo is gone: its nearest survivor in the old order takes its place,
      // the first after it, else the last before it.
      const auto at = std::find(visible_.begin(), visible_.end(), *current_);
      if (at != visible_.end()) {
        for (auto it = at + 1; it != visible_.end() && !current; ++it) current = moved(*it);
        for (auto it = at; it != visible_.begin() && !current;) current = moved(*--it);
      }
    }
  }

  std::set<int> selection;
  for (int old : selection_) {
    if (auto now = moved(old)) selection.insert(*now);
  }

  // Every index changes meaning together with the list, before anyone is told.
  const bool currentChanges = current != current_;
  const bool selectionChanges = selection != selection_;
  const bool visibleChanges = visible != visible_;
  const bool hadCurrent = current_.has_value();
  images_ = std::move(list);
  current_ = current;
  selection_ = std::move(selection);
  visible_ = std::move(visible);
  emit imagesChanged();
  if (currentChanges) emit currentChanged();
  if (selectionChanges) emit selectionChanged();
  if (visibleChanges) emit visibleChanged();

  computeStacks();
  applyFilter();
  // A current photo with no survivor at all gives way to the first one shown.
  if (hadCurrent && !current_ && !visible_.empty()) setCurrent(visible_.front());

  if (filesChanged && session_ && rootFolder_) {
    const fs::path root = plainPath(*rootFolder_);
    const fs::path& folder = session_->folder();
    if (std::mismatch(root.begin(), root.end(), folder.begin(), folder.end()).first == root.end()) {
      scanRoot();
    }
  }
}

// --- Opening a path and focusing its photo --------------------------------------------------

void AppModel::openPath(const fs::path& path) {
  openPathAs(path, false);
}

void AppModel::openPathAs(const fs::path& path, bool readOnly) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (!fs::exists(st)) {
    if (!readOnly && hooks_.archiveReveal && hooks_.archiveReveal(plainPath(path).string())) {
      setMode(Mode::archive);
      return;
    }
    // Opening the parent of a path that is not there would create a catalog beside nothing.
    const std::error_code why =
        ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory);
    const fs::filesystem_error error("open", path, why);
    setStatus("No se pudo abrir: " + QString::fromStdString(ErrorText::describe(error)));
    return;
  }
  if (fs::is_directory(st)) {
    openFolder(path, readOnly);
    return;
  }
  // The catalog names photos by the plain form of their folder, so the request must too.
  const fs::path file = plainPath(path);
  pendingFocus_ = file.string();
  const fs::path parent = file.parent_path();
  readOnly = readOnly || !archiveDiskText(archiveDiskAt(parent)).isEmpty();
  // A folder shown read-only for want of writes is opened as any other, not as a copy.
  const bool asCopy = session_ && session_->readOnly() && session_->readAbove().empty();
  if (session_ && session_->folder() == parent && asCopy == readOnly) {
    focusPending();
  } else {
    openFolder(parent, readOnly);
  }
}

void AppModel::focusPending() {
  if (!pendingFocus_) return;
  int index = -1;
  for (size_t i = 0; i < images_.size(); ++i) {
    if (images_[i].path == *pendingFocus_) {
      index = int(i);
      break;
    }
  }
  if (index < 0) return;  // a later load may still bring it
  pendingFocus_.reset();
  if (std::find(visible_.begin(), visible_.end(), index) == visible_.end()) setFilter(Filter{});
  setCurrent(index);
  setSelection({});
  developShowsCurrent();
  if (hooks_.prefetch) hooks_.prefetch();
  if (hooks_.clearFirstResponder) hooks_.clearFirstResponder();
}

// --- Re-reading and closing -------------------------------------------------------------------

void AppModel::rescan() {
  if (!session_) return;
  setStatus("Releyendo…");
  const std::shared_ptr<Session> session = session_;
  auto finished = std::make_shared<bool>(false);
  QPointer<AppModel> weak(this);
  QThreadPool::globalInstance()->start([weak, session, finished] {
    std::optional<QString> error;
    try {
      session->importNew(true, [weak, session, finished](const auto& p) {
        QMetaObject::invokeMethod(
            qApp,
            [weak, session, finished, p] {
              if (!weak || *finished || weak->session_ != session) return;
              weak->setImporting(p);
            },
            Qt::QueuedConnection);
      });
    } catch (const ImportError& e) {
      error = importFailure(*session, e);
    } catch (...) {
      // Whatever the forced import managed is in the catalog; the list read shows it.
    }
    const QString unread = unreadNote(*session);
    CatalogRead read = readCatalog(*session->catalog(), false);
    QMetaObject::invokeMethod(
        qApp,
        [weak, session, finished, error, unread, read = std::move(read)]() mutable {
          if (!weak) return;
          AppModel& model = *weak;
          if (model.session_ != session) return;
          *finished = true;
          model.setImporting(std::nullopt);
          if (read.error) {
            model.setStatus("No se pudo leer el catálogo: " +
                            QString::fromStdString(ErrorText::describe(read.error)));
            return;
          }
          const size_t count = read.images.size();
          model.replaceImages(model.withTurns(std::move(read.images)));
          model.setStatus((error ? *error : countText(count, "foto", "fotos") + " · releídas") +
                          unread);
        },
        Qt::QueuedConnection);
  });
}

void AppModel::closeSession() {
  flushDevelop();
  // Develop's changes still held go into their catalog once it takes them.
  const bool kept = keepHeld(nullptr);
  // No connection to the catalog outlives its session: the folder may be archived or taken
  // in by the folder above next, and must hold its catalog whole, its log folded in.
  if (develop_) {
    develop_->leaveSession();
    develop_->holdSaves(false);
  }
  persistQueue().drain();
  cancelThumbsPass();
  setRenderingThumbs(std::nullopt);
  setAnalyzing(std::nullopt);
  leaveOpening(!kept);
  adopting_.reset();
  session_.reset();
  leaveFaceSession();
  // An import still running belongs to the session just closed; its result is dropped, so
  // its progress must not stay on screen.
  setImporting(std::nullopt);
  // The indices go before the list they point into, so no view ever reads a stale one.
  setVisible({});
  setCurrent(std::nullopt);
  setSelection({});
  setStacks({}, {});
  setImages({});
  setFolderName("");
  setStatus("");
  settings().remove("lastFolder");
}

// --- Panels ---------------------------------------------------------------------------------

void AppModel::chooseFolder() {
  if (const auto folder = askFolder(PanelFolders::Panel::session, "Abrir",
                                    "Elegí la carpeta de la sesión (con los RAW)")) {
    open(*folder);
  }
}

void AppModel::chooseRoot() {
  if (const auto root =
          askFolder(PanelFolders::Panel::root, "Elegir",
                    "Carpeta raíz donde están las sesiones (por ejemplo, Imágenes)")) {
    setRootFolder(*root);
  }
}

// --- The root folder and its tree -------------------------------------------------------------

void AppModel::setRootFolder(const fs::path& root) {
  if (rootFolder_ != root) {
    rootFolder_ = root;
    emit rootFolderChanged();
  }
  settings().setValue("rootFolder", pathText(root));
  scanRoot();
}

void AppModel::scanRoot() {
  if (!rootFolder_) return;
  const int generation = ++treeGeneration_;
  setScanningRoot(true);
  const fs::path root = *rootFolder_;
  QPointer<AppModel> weak(this);
  QThreadPool::globalInstance()->start([weak, generation, root] {
    std::vector<FolderNode> tree = buildTree(root, 4);
    QMetaObject::invokeMethod(
        qApp,
        [weak, generation, root, tree = std::move(tree)]() mutable {
          if (!weak) return;
          // Scans are not ordered among themselves: only the newest one started, and only
          // while its root is still the root, may show its tree.
          if (generation != weak->treeGeneration_ || weak->rootFolder_ != root) return;
          weak->setFolderTree(std::move(tree));
          weak->setScanningRoot(false);
        },
        Qt::QueuedConnection);
  });
}

namespace {

void walkTree(const fs::path& folder, int depth, int maxDepth,
              std::vector<AppModel::FolderNode>& rows) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;  // a folder that cannot be listed is left out with all below it
  std::vector<fs::path> subfolders;
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code typeError;
    // A link is not followed: one pointing back up would walk the same folders again.
    const bool isFolder = it->symlink_status(typeError).type() == fs::file_type::directory;
    if (!typeError && isFolder) {
      if (name != Session::dataDirName) subfolders.push_back(it->path());
      continue;
    }
    names.push_back(name);
  }

  const size_t at = rows.size();
  rows.push_back({folder, depth, Session::photoCount(names)});
  if (depth < maxDepth) {
    // Descending, so folders named by date come newest first.
    std::stable_sort(
        subfolders.begin(), subfolders.end(), [](const fs::path& a, const fs::path& b) {
          return Collation::finderCompare(a.filename().string(), b.filename().string()) > 0;
        });
    for (const fs::path& sub : subfolders) walkTree(sub, depth + 1, maxDepth, rows);
  }
  // A folder with no photo of its own and no listed subfolder is not a row.
  if (rows[at].count == 0 && rows.size() == at + 1) rows.pop_back();
}

}  // namespace

std::vector<AppModel::FolderNode> AppModel::buildTree(const fs::path& root, int maxDepth) {
  std::vector<FolderNode> rows;
  walkTree(root, 0, maxDepth, rows);
  return rows;
}
