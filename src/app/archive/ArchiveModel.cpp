/*
 * Keeps the archive window's state in step with the archive database and the plugged disks. A
 * reload reads the lists in the background from a snapshot of what is shown; applyLists then
 * publishes them, chooses a disk if the current one is gone, refreshes the online map and lists
 * the folder. Locations, free space, thumbnails and searches are also worked out in the background
 * and return through a weak pointer to the model. Generation counters keep answers overtaken by a
 * later reload, disk change or query out of the shared state. Navigation clears the query and the
 * results and sets the folder before loadFolder lists it.
 */
#include "archive/ArchiveModel.h"

#include <poll.h>
#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QSettings>
#include <QSocketNotifier>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <exception>

#include "archive/ArchiveModelSupport.h"
#include "archive/ArchiveScanner.h"
#include "model/AppModel.h"
#include "platform/VolumeMonitor.h"
#include "support/Collation.h"
#include "support/ErrorText.h"
#include "support/Fmt.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

// The field is written before the signal goes out, so a slot that reads the model back finds the
// new value. An equal value emits nothing.
template <typename T, typename Signal>
void publish(ArchiveModel* model, T& field, T value, Signal signal) {
  if (field == value) return;
  field = std::move(value);
  emit(model->*signal)();
}

// Strips spaces and tabs only. The from < to tests stop the two ends from crossing: two blanks end
// with from and to both at 2, which gives an empty text, and " ab " ends at 1 and 3, which gives
// "ab".
QString trimmedQuery(const QString& text) {
  qsizetype from = 0, to = text.size();
  while (from < to && (text[from] == ' ' || text[from] == '\t')) ++from;
  while (to > from && (text[to - 1] == ' ' || text[to - 1] == '\t')) --to;
  return text.mid(from, to - from);
}

double clampedTile(double edge) {
  return std::clamp(edge, ArchiveModel::kTileMin, ArchiveModel::kTileMax);
}

}  // namespace

ArchiveModel::ArchiveModel(QSettings& settings, std::optional<fs::path> url, QObject* parent)
    : QObject(parent), settings_(settings) {
  // A missing or non-numeric setting reads as 0 and leaves the member's initial size; a positive
  // one out of range is brought to the nearer bound.
  if (const double stored = settings_.value("archiveTile").toDouble(); stored > 0) {
    tile_ = clampedTile(stored);
  }
  try {
    // Shared ownership matters: each background read takes its own copy of this pointer, so the
    // database stays alive until the read ends, even if the model is destroyed first.
    db_ = std::make_shared<ArchiveDB>(url ? *url : ArchiveDB::defaultURL());
  } catch (const std::exception& e) {
    // An archive that does not open is no archive: the window shows it empty, and what writes
    // elsewhere learns why.
    db_.reset();
    openError_ = ErrorText::describe(e);
  } catch (...) {
    db_.reset();
    openError_ = "no se pudo abrir";
  }
  searchTimer_ = new QTimer(this);
  searchTimer_->setSingleShot(true);
  searchTimer_->setInterval(kSearchDelayMs);
  connect(searchTimer_, &QTimer::timeout, this, &ArchiveModel::startSearch);
  watchDisks();
  reload();
}

ArchiveModel::~ArchiveModel() {
  // The notifier goes before the watcher whose descriptor it polls.
  delete notifier_;
  notifier_ = nullptr;
}

// --- Published state --------------------------------------------------------------------

void ArchiveModel::setVolumeId(std::optional<int64_t> id) {
  // The folder goes back to the root before the signal, since the old folder id belonged to the
  // other disk. A caller that wants a particular folder must therefore set it after the disk.
  if (volumeId_ == id) return;
  volumeId_ = id;
  folderId_ = 0;
  emit volumeIdChanged();
  setSelected(std::nullopt);
}

void ArchiveModel::setQuery(const QString& text) {
  if (query_ == text) return;
  query_ = text;
  emit queryChanged();
  searchChanged();
}

void ArchiveModel::setSelected(std::optional<ArchiveItem> item) {
  publish(this, selected_, std::move(item), &ArchiveModel::selectedChanged);
}
void ArchiveModel::setMessage(const QString& text) {
  publish(this, message_, text, &ArchiveModel::messageChanged);
}
void ArchiveModel::setJobId(std::optional<int64_t> id) {
  publish(this, jobId_, id, &ArchiveModel::jobIdChanged);
}
// Only going from no sheet to a sheet drops the measured room; changes to a draft already open
// keep it.
void ArchiveModel::setJobSheet(std::optional<JobDraft> draft) {
  // The sheet weighs each disk's room: the column beside it says what the disks have now.
  if (draft && !jobSheet_) forgetFreeSpace();
  publish(this, jobSheet_, std::move(draft), &ArchiveModel::jobSheetChanged);
}

ArchiveGuard::Known ArchiveModel::guardKnown() const {
  return {knownDisks_, openError_};
}

void ArchiveModel::setTile(double edge) {
  if (tile_ == edge) return;
  tile_ = edge;
  settings_.setValue("archiveTile", edge);
  emit tileChanged();
}
void ArchiveModel::setBusy(std::optional<QString> text) {
  publish(this, busy_, std::move(text), &ArchiveModel::busyChanged);
}
void ArchiveModel::setProgress(std::optional<Progress> p) {
  publish(this, progress_, p, &ArchiveModel::progressChanged);
}
void ArchiveModel::setResults(std::optional<Results> r) {
  publish(this, results_, std::move(r), &ArchiveModel::resultsChanged);
}
void ArchiveModel::setOnline(std::map<int64_t, std::string> online) {
  if (online_ == online) return;
  online_ = std::move(online);
  // Where items were found may have changed with the disks.
  locations_.clear();
  locating_.clear();
  freeSpace_.clear();
  measuring_.clear();
  // Raising both generations voids the lookups still running against the old disks: clearing the
  // maps alone would let their late answers fill them again.
  ++locationGeneration_;
  ++freeGeneration_;
  emit onlineChanged();
  emit locationsChanged();
}
// Emptying measuring_ lets the next freeSpace() call start a new measurement at once, while the
// raised generation discards the one still running. The change is announced with locationsChanged,
// the same signal that tells of a finished measurement.
void ArchiveModel::forgetFreeSpace() {
  if (freeSpace_.empty() && measuring_.empty()) return;
  freeSpace_.clear();
  measuring_.clear();
  ++freeGeneration_;
  emit locationsChanged();
}
void ArchiveModel::setFolder(int64_t id) {
  folderId_ = id;
}

// The plugged count takes disks that are online themselves; one reachable only through its mirror
// is not added, although isOnline() accepts it. Two disks of 10 and 5 files with one of them in
// online_ give 2, 15 and 1.
QString ArchiveModel::summary() const {
  int64_t files = 0;
  for (const ArchiveVolume& v : volumes_) files += v.files;
  using ArchiveText::q;
  return q(Fmt::count(int64_t(volumes_.size()), "disco", "discos")) + " · " +
         q(Fmt::count(files, "archivo", "archivos")) + " · " +
         q(Fmt::count(int64_t(online_.size()), "enchufado", "enchufados"));
}

// --- Disks ------------------------------------------------------------------------------

void ArchiveModel::watchDisks() {
  monitor_ = std::make_unique<VolumeMonitor>();
  // Without a descriptor nothing announces a mount, but each applied reload still calls
  // refreshOnline().
  if (monitor_->fd() < 0) return;
  // The mount table always reads as readable: only its priority mark says it changed.
  const auto type =
      (monitor_->events() & POLLPRI) ? QSocketNotifier::Exception : QSocketNotifier::Read;
  notifier_ = new QSocketNotifier(monitor_->fd(), type, this);
  connect(notifier_, &QSocketNotifier::activated, this, &ArchiveModel::mountsChanged);
}

void ArchiveModel::mountsChanged() {
  // Any disk plugged or unplugged: another disk in the same place has other room.
  forgetFreeSpace();
  if (!monitor_->refresh()) return;
  refreshOnline();
  emit disksChanged();
}

// Callbacks wait in afterReload_ for the newest reload, not for their own. If reloads 4 and 5
// overlap, the lists of 4 are dropped and the callbacks of both run once 5 is applied.
void ArchiveModel::reload(std::function<void()> then) {
  if (then) afterReload_.push_back(std::move(then));
  const uint64_t generation = ++reloadGeneration_;
  Shown shown;
  shown.volumeId = volumeId_;
  shown.folderId = folderId_;
  // path_ is renewed by loadFolder(), so it can lag behind folderId_. Its last entry is used only
  // when the ids agree; otherwise another folder's path would be taken for this one's.
  if (folderId_ != 0 && !path_.empty() && path_.back().id == folderId_) {
    shown.folderPath = path_.back().relPath;
  }
  shown.selected = selected_;
  QPointer<ArchiveModel> weak(this);
  reading_ = QtConcurrent::run([weak, db = db_, shown, generation] {
    Lists lists = readLists(db.get(), shown);
    onArchive(weak,
              [generation, lists](ArchiveModel& model) { model.applyLists(generation, lists); });
    return lists;
  });
}

// Works on its arguments alone, so it can run away from the model. Each query has its own try: one
// that fails costs its own list and the others are still read. A null database gives empty lists
// with the folder and selection as they were.
ArchiveModel::Lists ArchiveModel::readLists(ArchiveDB* db, const Shown& shown) {
  Lists lists;
  lists.shown = shown;
  lists.folderId = shown.folderId;
  lists.selected = shown.selected;
  if (!db) return lists;
  try {
    lists.volumes = db->volumes();
  } catch (...) {
    lists.volumes.clear();
  }
  try {
    lists.jobs = db->jobs();
  } catch (...) {
    lists.jobs.clear();
  }
  try {
    lists.disks = db->archiveDisks();
  } catch (...) {
    // What was read whole before stands.
  }
  for (const ArchiveJob& job : lists.jobs) {
    // A freed job gets no entries in goodSince.
    if (job.freedAt) continue;
    for (const ArchiveJob::Copy& copy : job.verifiedCopies()) {
      try {
        if (const auto since = db->lastVerified(job.id, copy.volumeId)) {
          lists.goodSince[{job.id, copy.volumeId}] = *since;
        }
      } catch (...) {
        // The copy's own time stands in for it.
      }
    }
  }
  try {
    lists.damage = db->damagedCopies();
  } catch (...) {
    lists.damage.clear();
  }
  // A cataloguing gives every item of what it walks a new id: the folder shown and the item
  // selected are found again by their place, the folder falling back to the disk's root.
  if (shown.volumeId && shown.folderId != 0) {
    const auto again = sameItem(*db, *shown.volumeId, shown.folderId, shown.folderPath);
    // An item not found, or one that is now a file at the same place, gives 0, the root.
    lists.folderId = again && again->isDir ? again->id : 0;
  }
  if (shown.selected) {
    lists.selected =
        sameItem(*db, shown.selected->volumeId, shown.selected->id, shown.selected->relPath);
  }
  return lists;
}

// An id alone is not trusted, because after a cataloguing it may belong to something else: the
// disk and the path must match too. Failing that, the item is looked up by its path, unless the
// path is empty.
std::optional<ArchiveItem> ArchiveModel::sameItem(ArchiveDB& db, int64_t volume, int64_t id,
                                                  const std::string& relPath) {
  try {
    if (auto item = db.item(id); item && item->volumeId == volume && item->relPath == relPath) {
      return item;
    }
    if (!relPath.empty()) return db.item(volume, relPath);
  } catch (...) {
    // Not found is what an unreadable archive says.
  }
  return std::nullopt;
}

// The second half of the first test matters after finishReading(), which applies the lists itself:
// the same lists arriving again from the background are then ignored. The disks are published
// first because volume(), the choice of a disk and refreshOnline() all read volumes_.
void ArchiveModel::applyLists(uint64_t generation, const Lists& lists) {
  // A later reload brings newer lists: this one's are dropped, its callers wait for those.
  if (generation != reloadGeneration_ || generation == appliedGeneration_) return;
  appliedGeneration_ = generation;
  loaded_ = true;
  publish(this, volumes_, lists.volumes, &ArchiveModel::volumesChanged);
  goodSince_ = lists.goodSince;
  std::map<std::pair<int64_t, int64_t>, ArchiveDB::CopyDamage> damage;
  for (const ArchiveDB::CopyDamage& d : lists.damage) damage[{d.job, d.volume}] = d;
  if (damage != damage_) {
    damage_ = std::move(damage);
    emit checksChanged();
  }
  publish(this, jobs_, lists.jobs, &ArchiveModel::jobsChanged);
  // When the disks could not be read, the last known ones stay for guardKnown().
  if (lists.disks) knownDisks_ = *lists.disks;
  // Only where the photographer still is: a navigation meanwhile chose its own folder.
  if (volumeId_ == lists.shown.volumeId && folderId_ == lists.shown.folderId) {
    folderId_ = lists.folderId;
  }
  // The selection is replaced only if it is still the one the snapshot held; an item selected
  // during the read stays. An item that has gone from the archive clears it.
  if (selected_ && lists.shown.selected && selected_->id == lists.shown.selected->id) {
    setSelected(lists.selected);
  }
  // Reached when no disk was chosen or the chosen one is no longer listed. The first undamaged
  // disk is taken, then the first of any kind, and none when the list is empty.
  if (!volume()) {
    std::optional<int64_t> next;
    const auto undamaged = std::find_if(volumes_.begin(), volumes_.end(),
                                        [](const ArchiveVolume& v) { return !v.damaged; });
    if (undamaged != volumes_.end()) {
      next = undamaged->id;
    } else if (!volumes_.empty()) {
      next = volumes_.front().id;
    }
    setVolumeId(next);
  }
  refreshOnline();
  loadFolder();
  // The callbacks are moved out before they run: one that calls reload() adds to afterReload_, and
  // that must not alter the vector being walked. They run after loadFolder(), so they find the new
  // listing.
  std::vector<std::function<void()>> after = std::move(afterReload_);
  afterReload_.clear();
  for (const auto& then : after) then();
  emit reloaded();
}

// The busy text and the progress stay until the new lists are applied, so the window does not look
// idle over old data. They are cleared before `then`, which can set its own.
void ArchiveModel::finishBusy(std::function<void()> then) {
  reload([this, then = std::move(then)] {
    // What ran may have filled a disk, or emptied one.
    forgetFreeSpace();
    setBusy(std::nullopt);
    setProgress(std::nullopt);
    if (then) then();
  });
}

// Blocks until the newest read ends, and only before any lists have been applied. reading_ holds
// the future of the latest reload, so its result belongs to reloadGeneration_.
void ArchiveModel::finishReading() {
  if (loaded_ || !reading_.isValid()) return;
  reading_.waitForFinished();
  applyLists(reloadGeneration_, reading_.result());
}

void ArchiveModel::refreshOnline() {
  std::map<int64_t, std::string> online;
  for (const ArchiveVolume& v : volumes_) {
    if (auto url = ArchiveDB::mountURL(v)) online[v.id] = std::move(*url);
  }
  setOnline(std::move(online));
}

std::optional<ArchiveVolume> ArchiveModel::volume() const {
  if (!volumeId_) return std::nullopt;
  return volume(*volumeId_);
}

std::optional<ArchiveVolume> ArchiveModel::volume(int64_t id) const {
  for (const ArchiveVolume& v : volumes_) {
    if (v.id == id) return v;
  }
  return std::nullopt;
}

// A disk also counts as online when another disk of its mirror group is plugged in.
bool ArchiveModel::isOnline(const ArchiveVolume& v) const {
  return online_.count(v.id) > 0 || mirrorOnline(v).has_value();
}

std::optional<ArchiveVolume> ArchiveModel::mirrorOnline(const ArchiveVolume& v) const {
  // An empty group means no mirror; without this test all the disks without a group would pass for
  // mirrors of each other.
  if (v.mirrorGroup.empty()) return std::nullopt;
  for (const ArchiveVolume& w : volumes_) {
    if (w.id != v.id && w.mirrorGroup == v.mirrorGroup && online_.count(w.id)) return w;
  }
  return std::nullopt;
}

// The root, read-only mounts and empty paths are left out. The rest are ordered by their last
// component, not by the full path, and equal names keep the order in which mounted() gave them.
std::vector<std::string> ArchiveModel::mountedDisks() {
  std::vector<MountedVolume> disks = VolumeMonitor::mounted();
  std::vector<std::pair<std::string, std::string>> named;  // (last component, path)
  for (const MountedVolume& d : disks) {
    if (d.readOnly || d.path.empty() || d.path == "/") continue;
    named.emplace_back(fs::path(d.path).filename().string(), d.path);
  }
  std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
    return Collation::finderLess(a.first, b.first);
  });
  std::vector<std::string> out;
  for (auto& [name, path] : named) out.push_back(std::move(path));
  return out;
}

// --- Navigation -------------------------------------------------------------------------

void ArchiveModel::loadFolder() {
  // Both lists are built aside and replace the old ones even when a read fails, so a folder that
  // cannot be read shows empty instead of keeping the previous folder's items. The reads run in
  // the caller's thread.
  std::vector<ArchiveItem> listing;
  std::vector<ArchiveItem> path;
  if (db_ && volumeId_) {
    try {
      listing = db_->children(*volumeId_, folderId_);
    } catch (...) {
      listing.clear();
    }
    if (folderId_ != 0) {
      try {
        path = db_->ancestors(folderId_);
      } catch (...) {
        path.clear();
      }
    }
  }
  listing_ = std::move(listing);
  path_ = std::move(path);
  emit listingChanged();
}

void ArchiveModel::enter(const ArchiveItem& item) {
  if (!item.isDir) {
    openInZunvera(item);
    return;
  }
  // Clearing the query comes first: it stops the search timer and raises the search generation, so
  // a late answer cannot cover the folder about to be shown.
  setQuery("");
  setResults(std::nullopt);
  // Must come before setFolder(), since a change of disk resets the folder to the root.
  setVolumeId(item.volumeId);
  setFolder(item.id);
  setSelected(std::nullopt);
  loadFolder();
}

void ArchiveModel::goTo(int64_t id) {
  setQuery("");
  setResults(std::nullopt);
  setFolder(id);
  setSelected(std::nullopt);
  loadFolder();
}

void ArchiveModel::pick(const ArchiveVolume& v) {
  setQuery("");
  setResults(std::nullopt);
  setJobId(std::nullopt);
  setVolumeId(v.id);
  setFolder(0);
  setSelected(std::nullopt);
  loadFolder();
}

// The selection is set last because setVolumeId() clears it when the disk changes. A folder is
// opened and is itself the selection; a file is selected inside its parent.
void ArchiveModel::showInFolder(const ArchiveItem& item) {
  setQuery("");
  setResults(std::nullopt);
  setVolumeId(item.volumeId);
  setFolder(item.isDir ? item.id : item.parentId);
  loadFolder();
  setSelected(item);
}

namespace {

// The rest of `path` below `root` ("" for the root itself); none when it is not below it.
// A prefix only counts up to a "/": /x/Trabajo2 is not below /x/Trabajo.
std::optional<std::string> below(const std::string& path, const std::string& root) {
  // An empty root would otherwise match any path that starts with "/".
  if (root.empty()) return std::nullopt;
  if (path == root) return std::string();
  // At least one character must follow the slash: below /x/T, /x/T/2024 gives "2024", while /x/T/
  // gives none.
  if (path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 &&
      path[root.size()] == '/') {
    return path.substr(root.size() + 1);
  }
  return std::nullopt;
}

}  // namespace

// Tries the verified copies of the archive jobs first, then the disks by their recorded root or by
// a mount base plus their name. With a job from /home/Boda kept at 2024/Boda, the path
// /home/Boda/a.jpg is looked up as 2024/Boda/a.jpg. A lookup that throws counts as not found and
// the next place is tried.
bool ArchiveModel::reveal(const std::string& path) {
  if (!db_) return false;
  // Asked as the program starts (a folder that is gone), before the archive answered.
  finishReading();
  for (const ArchiveJob& j : jobs_) {
    const auto rest = below(path, j.sourcePath);
    if (!rest) continue;
    const std::string rel = rest->empty() ? j.relPath : j.relPath + "/" + *rest;
    for (const ArchiveJob::Copy& copy : j.verifiedCopies()) {
      std::optional<ArchiveItem> found;
      try {
        found = db_->item(copy.volumeId, rel);
      } catch (...) {
        found.reset();
      }
      if (found) {
        showInFolder(*found);
        return true;
      }
    }
  }
  const std::vector<std::string> bases = ArchiveText::mountBases();
  for (const ArchiveVolume& v : volumes_) {
    std::vector<std::string> roots;
    if (!v.rootPath.empty()) roots.push_back(v.rootPath);
    for (const std::string& base : bases) roots.push_back(base + "/" + v.name);
    for (const std::string& root : roots) {
      const auto rel = below(path, root);
      if (!rel) continue;
      if (rel->empty()) {
        pick(v);
        return true;
      }
      std::optional<ArchiveItem> found;
      try {
        found = db_->item(v.id, *rel);
      } catch (...) {
        found.reset();
      }
      if (found) {
        showInFolder(*found);
        return true;
      }
    }
  }
  return false;
}

QString ArchiveModel::volumeName(int64_t id) const {
  const auto v = volume(id);
  return v ? QString::fromStdString(v->name) : QString("?");
}

// With a cached answer `then` runs before this returns, otherwise later. An empty `then` is for a
// caller that has already looked in the cache, as location() does. An answer from an older
// generation still reaches `then` but is not stored.
void ArchiveModel::locate(const ArchiveItem& item,
                          std::function<void(const std::optional<ArchiveDB::Located>&)> then) {
  if (const auto it = locations_.find(item.id); it != locations_.end()) {
    then(it->second);
    return;
  }
  QPointer<ArchiveModel> weak(this);
  const uint64_t generation = locationGeneration_;
  locating_.insert(item.id);
  (void)QtConcurrent::run([weak, item, volumes = volumes_, generation, then = std::move(then)] {
    std::optional<ArchiveDB::Located> found = ArchiveDB::locate(item, volumes);
    onArchive(weak, [item, generation, found, then](ArchiveModel& model) {
      if (generation == model.locationGeneration_) {
        model.locating_.erase(item.id);
        model.locations_[item.id] = found;
        emit model.locationsChanged();
      }
      if (then) then(found);
    });
  });
}

// Null means not known yet, and a lookup is then under way; a pointer to an empty optional means
// looked for and not found. The pointer leads into locations_, which setOnline() clears, so it
// must not be kept.
const std::optional<ArchiveDB::Located>* ArchiveModel::location(const ArchiveItem& item) {
  if (const auto it = locations_.find(item.id); it != locations_.end()) return &it->second;
  if (!locating_.count(item.id)) locate(item, {});
  return nullptr;
}

// No value means the disk is offline or still being measured; locationsChanged tells when to ask
// again. measuring_ keeps repeated calls from starting a second measurement, and a negative figure
// is stored as 0.
std::optional<int64_t> ArchiveModel::freeSpace(int64_t volumeId) {
  if (const auto it = freeSpace_.find(volumeId); it != freeSpace_.end()) return it->second;
  const auto at = online_.find(volumeId);
  if (at == online_.end() || measuring_.count(volumeId)) return std::nullopt;
  measuring_.insert(volumeId);
  QPointer<ArchiveModel> weak(this);
  const uint64_t generation = freeGeneration_;
  (void)QtConcurrent::run([weak, volumeId, generation, path = at->second] {
    const int64_t free = std::max<int64_t>(0, VolumeMonitor::freeSpace(path));
    onArchive(weak, [volumeId, generation, free](ArchiveModel& model) {
      if (generation != model.freeGeneration_) return;
      model.measuring_.erase(volumeId);
      model.freeSpace_[volumeId] = free;
      emit model.locationsChanged();
    });
  });
  return std::nullopt;
}

void ArchiveModel::reveal(const ArchiveItem& item) {
  locate(item, [this, item](const std::optional<ArchiveDB::Located>& found) {
    if (found) {
      // A prompt that is not set is treated like one that fails: the message gives the path
      // instead.
      if (!prompts().showInFileManager || !prompts().showInFileManager(found->path)) {
        setMessage("No hay un administrador de archivos que la muestre: está en " +
                   QString::fromStdString(found->path));
      }
      return;
    }
    setMessage("Para verla en el administrador de archivos enchufá el disco «" +
               volumeName(item.volumeId) + "»");
  });
}

void ArchiveModel::openInZunvera(const ArchiveItem& item) {
  if (!app_) return;
  // The answer can come after the application model has gone, so it is held weakly and tested
  // again inside the callback.
  QPointer<AppModel> app(app_);
  locate(item, [this, item, app](const std::optional<ArchiveDB::Located>& found) {
    if (!app) return;
    if (!found) {
      setMessage("Para abrirla enchufá el disco «" + volumeName(item.volumeId) + "»");
      return;
    }
    app->setMode(AppModel::Mode::grid);
    // A copy on an archive disk is looked at, never written: its catalog goes to the cache
    // folder, and its marks are refused.
    app->openReadOnly(fs::path(found->path));
  });
}

// --- Thumbnails -------------------------------------------------------------------------

void ArchiveModel::thumb(int64_t id, QObject* context, std::function<void(const QImage&)> done) {
  // On a hit, or without a database, `done` runs before this returns, so a caller must have its
  // state ready beforehand.
  if (const auto hit = cache_.get(id)) {
    done(*hit);
    return;
  }
  if (!db_) {
    done(QImage());
    return;
  }
  QPointer<ArchiveModel> weak(this);
  QPointer<QObject> receiver(context);
  // A null context and a context destroyed meanwhile both leave `receiver` null. This flag tells
  // them apart: the first still wants its answer, the second must not get one.
  const bool bound = context != nullptr;
  (void)QtConcurrent::run([weak, receiver, bound, id, db = db_, done = std::move(done)] {
    QImage image;
    if (const auto bytes = db->thumb(id)) {
      QByteArray data(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size()));
      QBuffer buffer(&data);
      QImageReader reader(&buffer, "jpeg");
      reader.setAutoTransform(true);
      const QSize size = reader.size();
      const int longest = std::max(size.width(), size.height());
      // The reduction is set before read(), so the image comes out at its final size. A size that
      // cannot be read is -1 × -1 and sets no scaling.
      if (longest > ArchiveScanner::thumbPixels) {
        reader.setScaledSize(size.scaled(ArchiveScanner::thumbPixels, ArchiveScanner::thumbPixels,
                                         Qt::KeepAspectRatio));
      }
      image = reader.read();
    }
    onArchive(weak, [receiver, bound, id, image, done](ArchiveModel& model) {
      // A null image is not cached, so a later request tries the archive again.
      if (!image.isNull()) model.cache_.set(id, image, ThumbCache::costOf(image));
      if (receiver || !bound) done(image);
    });
  });
}

// --- Search -----------------------------------------------------------------------------

void ArchiveModel::searchChanged() {
  // Raised at once and not when the search starts, so an answer already on its way is void from
  // the first keystroke. Each further change restarts the delay.
  ++searchGeneration_;
  searchTimer_->stop();
  const QString text = trimmedQuery(query_);
  // The length is taken after trimming: " a " counts as one character, starts nothing and clears
  // the results.
  if (text.size() >= 2 && db_) {
    pendingSearch_ = text;
    searchTimer_->start();
  } else {
    pendingSearch_.clear();
    setResults(std::nullopt);
    // No search is asked any more: why the last one was refused no longer applies.
    if (!searchRefusal_.isEmpty() && message_ == searchRefusal_) setMessage("");
    searchRefusal_.clear();
  }
}

// The timer is started only when there is a database, so db_ is not null here. The generation is
// read, not raised: searchChanged() already raised it for this text.
void ArchiveModel::startSearch() {
  QPointer<ArchiveModel> weak(this);
  const uint64_t generation = searchGeneration_;
  (void)QtConcurrent::run([weak, generation, db = db_, text = pendingSearch_.toStdString()] {
    std::optional<ArchiveDB::SearchResult> found;
    QString refused;
    try {
      found = db->search(text, std::nullopt, kSearchLimit);
    } catch (const std::exception& e) {
      // The archive's own words (a search too long, an archive that cannot be read): the
      // photographer is told why nothing came, never left with an empty grid.
      found.reset();
      refused = ArchiveText::q(ArchiveText::describe(e));
    } catch (...) {
      found.reset();
    }
    onArchive(weak, [generation, found = std::move(found), refused](ArchiveModel& model) {
      // A newer keystroke or a navigation since: this answer is for a text no longer asked.
      if (generation != model.searchGeneration_) return;
      if (!found) {
        // A failure that brought no words leaves the results and the message as they were.
        if (!refused.isEmpty()) {
          model.setResults(std::nullopt);
          model.searchRefusal_ = refused;
          model.setMessage(refused);
        }
        return;
      }
      // The message is cleared only if it is still the refusal of an earlier search; one set since
      // by something else stays.
      if (!model.searchRefusal_.isEmpty() && model.message_ == model.searchRefusal_) {
        model.setMessage("");
      }
      model.searchRefusal_.clear();
      model.setResults(Results{found->folders, found->files, found->totalFiles});
      model.setSelected(std::nullopt);
    });
  });
}
