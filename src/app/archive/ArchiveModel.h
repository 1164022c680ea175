#pragma once

#include <QFuture>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive/ArchiveDB.h"
#include "archive/ArchiveGuard.h"
#include "archive/ArchiveItem.h"
#include "archive/ArchiveJob.h"
#include "archive/ArchiveJobRunner.h"
#include "archive/ArchiveVolume.h"
#include "archive/JobDraft.h"
#include "archive/ThumbCache.h"

class AppModel;
class QSettings;
class QSocketNotifier;
class QTimer;

namespace ZunCore {
class VolumeMonitor;
}  // namespace ZunCore

// The model of the archive window: the catalogued disks and folders and which of them can be
// reached now, the folder of a disk the grid shows, the selection, the search, the long
// operations on the archive (cataloguing, archiving a job, freeing the computer) and the
// window's one status line. One per process, owned by the application model.
//
// It lives on the GUI thread. Whatever reads or writes a disk or the archive at length runs on
// the thread pool and posts its result back; a result whose model is gone by then is dropped.
// `busy` is the one-operation-at-a-time guard: while it is set nothing that writes starts
// (cataloguing, archiving, resuming, forgetting, mirroring, freeing), so one job never runs
// twice at once and no disk is forgotten while it is catalogued or copied to.
class ArchiveModel : public QObject {
  Q_OBJECT

 public:
  struct Results {
    std::vector<ZunCore::ArchiveItem> folders;
    std::vector<ZunCore::ArchiveItem> files;
    int64_t total = 0;  // matching files, also those past the limit
    bool operator==(const Results&) const = default;
  };
  struct Progress {
    int64_t done = 0;
    int64_t total = 0;
    bool operator==(const Progress&) const = default;
  };
  // What is known of a job's copy on one disk: what the last run or verification of this
  // session found of it, or the damage the archive keeps of it.
  struct CopyCheck {
    using State = ZunCore::ArchiveJobRunner::DiskCheck::State;
    int64_t job = 0;
    int64_t volume = 0;
    State state = State::verified;
    int64_t differ = 0;   // files read back with another digest or size
    int64_t missing = 0;  // files no longer there
    // Which files those are, in the job's order: what the photographer is told when that copy
    // is opened or the computer is not let go of because of it.
    std::vector<std::string> differFiles, missingFiles;
    QString message;      // the whole outcome of that disk, Spanish
    // Said beside what was found before: the disk was not there, or could not be read, at the
    // last verification (which leaves what was found before as it was).
    QString note;
    bool operator==(const CopyCheck&) const = default;
  };

  // What the model asks the photographer. An empty member is a dialog over the active window;
  // tests answer with their own so nothing ever blocks.
  struct Prompter {
    // A folder panel opening at `start`, with its button and its message; none when cancelled.
    std::function<std::optional<std::filesystem::path>(
        const std::filesystem::path& start, const QString& prompt, const QString& message)>
        chooseFolder;
    // The name alert: its message, its informative text, what the field starts with and the
    // confirming button ("Cancelar" is the other); none when cancelled.
    std::function<std::optional<QString>(const QString& message, const QString& informative,
                                         const QString& initial, const QString& confirm)>
        askName;
    // A confirmation with the action first and "Cancelar" second; true for the action.
    // `warning` draws it as a warning.
    std::function<bool(const QString& message, const QString& informative, const QString& action,
                       bool warning)>
        confirm;
    // Shows a file or folder selected in the file manager; false when no file manager took it
    // (none is installed, or none answers).
    std::function<bool(const std::string& path)> showInFileManager;
  };

  static constexpr int kSearchDelayMs = 220;
  static constexpr int kSearchLimit = 3000;
  static constexpr double kTileDefault = 168;
  static constexpr double kTileMin = 110;
  static constexpr double kTileMax = 360;

  // Opens the archive at `url`, ArchiveDB::defaultURL() when none is given. An archive that
  // does not open leaves the model without one for its whole life: empty lists, no searches,
  // nothing said. `settings` (the user defaults, "archiveTile") must outlive the model.
  explicit ArchiveModel(QSettings& settings,
                        std::optional<std::filesystem::path> url = std::nullopt,
                        QObject* parent = nullptr);
  ~ArchiveModel() override;

  // The application model, for opening sessions and closing the one a freeing takes away.
  void setApp(AppModel* app) { app_ = app; }
  Prompter& prompter() { return prompter_; }
  void setPrompter(Prompter prompter) { prompter_ = std::move(prompter); }

  // --- Published state --------------------------------------------------------------------
  const std::vector<ZunCore::ArchiveVolume>& volumes() const { return volumes_; }
  // Where each catalogued volume that can be reached now is: its mount point, or a folder
  // volume's root folder.
  const std::map<int64_t, std::string>& online() const { return online_; }
  std::optional<int64_t> volumeId() const { return volumeId_; }
  // Another volume resets the folder to its root and drops the selection.
  void setVolumeId(std::optional<int64_t> id);
  int64_t folderId() const { return folderId_; }
  const std::vector<ZunCore::ArchiveItem>& path() const { return path_; }
  const std::vector<ZunCore::ArchiveItem>& listing() const { return listing_; }
  const QString& query() const { return query_; }
  // The search field's text; a change starts, restarts or clears the search (searchChanged).
  void setQuery(const QString& text);
  const std::optional<Results>& results() const { return results_; }
  const std::optional<ZunCore::ArchiveItem>& selected() const { return selected_; }
  void setSelected(std::optional<ZunCore::ArchiveItem> item);
  const std::optional<QString>& busy() const { return busy_; }
  const std::optional<Progress>& progress() const { return progress_; }
  const QString& message() const { return message_; }
  void setMessage(const QString& text);
  const std::vector<ZunCore::ArchiveJob>& jobs() const { return jobs_; }
  std::optional<int64_t> jobId() const { return jobId_; }
  void setJobId(std::optional<int64_t> id);
  // The draft of the open job sheet; none closes it.
  const std::optional<JobDraft>& jobSheet() const { return jobSheet_; }
  void setJobSheet(std::optional<JobDraft> draft);
  // The grid's tile edge in points, kept in the user default "archiveTile".
  double tile() const { return tile_; }
  void setTile(double edge);

  // The archive; null when it did not open.
  ZunCore::ArchiveDB* db() const { return db_.get(); }
  // The same archive, for work on the thread pool that may outlive this model.
  std::shared_ptr<ZunCore::ArchiveDB> sharedDB() const { return db_; }
  // What the window knows of the archive besides asking it now, for the guard of writes
  // (ArchiveGuard::at): the archive disks of the lists last read, and why there is no archive
  // when it did not open.
  ZunCore::ArchiveGuard::Known guardKnown() const;
  ThumbCache& cache() { return cache_; }

  // The top bar's line: the disks catalogued, the files they hold and how many of the disks
  // are plugged in themselves ("3 discos · 12.000 archivos · 1 enchufado").
  QString summary() const;

  // --- Disks and navigation ---------------------------------------------------------------
  // Re-reads volumes and jobs off the GUI thread (an archive that answers slowly never holds the
  // window), then keeps the volume shown or picks the first undamaged one, finds the folder
  // shown and the selected item again by their place (a cataloguing renumbers them; a folder
  // gone gives the disk's root), refreshes `online` and the listing, and runs `then`. Of
  // several reloads in flight only the last one's lists are taken; every `then` runs then.
  void reload(std::function<void()> then = {});
  // Whether a reload is still reading.
  bool loading() const { return reloadGeneration_ != appliedGeneration_; }
  void refreshOnline();
  std::optional<ZunCore::ArchiveVolume> volume() const;
  std::optional<ZunCore::ArchiveVolume> volume(int64_t id) const;
  // Reachable itself, or through a volume of its mirror group.
  bool isOnline(const ZunCore::ArchiveVolume& v) const;
  std::optional<ZunCore::ArchiveVolume> mirrorOnline(const ZunCore::ArchiveVolume& v) const;
  // The writable disks plugged in now, in the file manager's order of their names (Disco 2
  // before Disco 10). Reads the mount table: any thread.
  static std::vector<std::string> mountedDisks();
  void loadFolder();
  void enter(const ZunCore::ArchiveItem& item);
  void goTo(int64_t id);
  void pick(const ZunCore::ArchiveVolume& v);
  void showInFolder(const ZunCore::ArchiveItem& item);
  // Shows the archived counterpart of a path of the computer (a job folder sent to the
  // archive, or a path on a catalogued disk, plugged in or not); true when it showed one.
  bool reveal(const std::string& path);
  // Selects the item's file in the file manager once a disk holding it is found plugged in;
  // without a file manager, says so and where the file is.
  void reveal(const ZunCore::ArchiveItem& item);
  // Opens an archived folder, or a file within its folder, in the photo screen once a disk
  // holding it is found plugged in: as a read-only session (AppModel::openReadOnly).
  void openInZunvera(const ZunCore::ArchiveItem& item);
  // Where an item can be reached now, as last found: null while it has not been looked for
  // yet (the looking starts then, in the background, and locationsChanged() tells when it is
  // known); an empty optional when no plugged-in disk holds it. Forgotten whenever `online`
  // changes, so a sleeping disk is never read on the GUI thread.
  const std::optional<ZunCore::ArchiveDB::Located>* location(const ZunCore::ArchiveItem& item);
  // The free bytes of a reachable volume's disk as last read (0 when it cannot be read); none
  // while it is being read, in the background, or when the volume is not reachable. Forgotten,
  // like the locations, whenever `online` changes; locationsChanged() tells when it is known.
  std::optional<int64_t> freeSpace(int64_t volumeId);

  // --- Thumbnails and search --------------------------------------------------------------
  // The item's thumbnail, to `done` on the GUI thread while `context` lives (a null context:
  // always): at once from the
  // cache, else decoded off the GUI thread from the archive's JPEG (a null image when there is
  // none).
  void thumb(int64_t id, QObject* context, std::function<void(const QImage&)> done);
  // After `query` changed: the text, trimmed of spaces and tabs, is searched over every volume
  // once nothing more was typed for 220 ms; shorter than two characters, the results go.
  void searchChanged();

  // --- Cataloguing, mirrors and jobs ------------------------------------------------------
  std::optional<ZunCore::ArchiveJob> job() const;
  void catalogDisk();
  void catalog(const std::string& root, const std::string& name);
  void recatalog(const ZunCore::ArchiveVolume& v);
  void setMirror(const ZunCore::ArchiveVolume& v,
                 const std::optional<ZunCore::ArchiveVolume>& other);
  void forget(const ZunCore::ArchiveVolume& v);
  void beginArchive();
  void beginArchive(const std::string& folder, const std::optional<std::string>& relPath);
  void runArchive(const JobDraft& draft);
  // Whose place on the disks `relPath` is (another job's, the unfreed job of `folder` itself
  // aside, or a plugged-in disk holds there what that job did not put there), in a line for
  // the photographer that offers a free place; "" when it is free or the archive cannot tell.
  // Asked in the background; `done` runs on the GUI thread while `context` lives.
  void checkPlace(const std::string& folder, const std::string& relPath, QObject* context,
                  std::function<void(const QString&)> done);
  void resume(const ZunCore::ArchiveJob& job);
  // Reads every plugged-in copy of the job (freed or not) back against the archive and its
  // manifest, in the background with `busy` set; what no longer matches loses its
  // verification, and the outcome says which files differ on which disk, and which disk was
  // not there to be read.
  void verify(const ZunCore::ArchiveJob& job);
  // What is known of the job's copy on that volume: what this session last found of it, and
  // the damage the archive keeps of it (found in this session or an earlier one: a copy with
  // files found wrong and not mended since is damaged, whatever else was found); none when
  // nothing is.
  std::optional<CopyCheck> copyCheck(int64_t job, int64_t volume) const;
  // Frees the job's folder, after asking when `confirm`. Files in it that no copy holds (what the
  // copy leaves out, like .DS_Store) go to the Trash only once the photographer was shown them
  // and said yes: `letGo` holds those already shown.
  void free(const ZunCore::ArchiveJob& job, bool confirm,
            const std::set<std::string>& letGo = {});
  void showJob(const ZunCore::ArchiveJob& job);
  // The job's one-line state.
  QString status(const ZunCore::ArchiveJob& job) const;
  // What `busy` says of a copy or a verification of the job `name` as it goes ("14_Boda →
  // ARCHIVO-A: 2 de 4 · 4,3 MB de 8,7 MB"); once every byte is through and files are still read
  // back, it says that, with the files verified so far.
  static QString progressText(const std::string& name,
                              const ZunCore::ArchiveJobRunner::Progress& p);
  // How the window marks a job: its success colour only while every copy of a job that left
  // the computer is whole, and never while a copy is known damaged.
  enum class JobMark { freed, freeable, pending, warning };
  JobMark mark(const ZunCore::ArchiveJob& job) const;
  // The same from what is known of the job: whether it may be freed now and whether a copy of
  // it was found damaged in this session.
  static JobMark markOf(const ZunCore::ArchiveJob& job, bool freeable, bool damageFound);
  // What a session opened on `folder` (a folder of a plugged-in archive disk) must say first:
  // which job copy there is not whole and which of its files do not match or are missing;
  // "" for a sound copy or a folder that holds none.
  QString copyNote(const std::string& folder) const;
  // Why a job cannot be freed because of a copy found damaged in this session, naming the disk
  // and the files; "" when none was.
  QString brokenCopyText(const ZunCore::ArchiveJob& job) const;
  // Whether the draft's run leaves its job with a single copy: one disk chosen, and no verified
  // copy of the job on another disk (a third disk chosen for a job on two leaves three).
  bool leavesOneCopy(const JobDraft& draft) const;
  // Whether the computer may let the job's folder go: not freed yet, and verified on two
  // catalogued volumes of different UUIDs (a copy on a forgotten disk counts for nothing).
  bool freeable(const ZunCore::ArchiveJob& job) const;
  // Whether a freeing of a job from `sourcePath` takes away the session of `sessionFolder`:
  // the same folder or one inside it.
  static bool sessionInside(const std::string& sessionFolder, const std::string& sourcePath);

 signals:
  void volumesChanged();
  void onlineChanged();
  void volumeIdChanged();
  void listingChanged();  // folderId, path and listing
  void queryChanged();
  void resultsChanged();
  void selectedChanged();
  void busyChanged();
  void progressChanged();
  void messageChanged();
  void jobsChanged();
  void jobIdChanged();
  void jobSheetChanged();
  void tileChanged();
  void locationsChanged();  // also the free space of the disks
  void reloaded();          // a reload's lists are in
  void checksChanged();     // what a run or a verification found of the copies
  // The disks plugged in changed (the mount table or the test disks' folder).
  void disksChanged();

 private:
  // Where the photographer was when a reload started.
  struct Shown {
    std::optional<int64_t> volumeId;
    int64_t folderId = 0;
    std::string folderPath;
    std::optional<ZunCore::ArchiveItem> selected;
  };
  // What a reload read: the lists, and the folder and selection found again.
  struct Lists {
    Shown shown;
    std::vector<ZunCore::ArchiveVolume> volumes;
    std::vector<ZunCore::ArchiveJob> jobs;
    int64_t folderId = 0;
    std::optional<ZunCore::ArchiveItem> selected;
    // Since when each verified copy of a job still on the computer is known good whole: the
    // oldest verification among its files, by (job, volume).
    std::map<std::pair<int64_t, int64_t>, double> goodSince;
    // The archive disks, when they could be read whole.
    std::optional<std::vector<ZunCore::ArchiveVolume>> disks;
    // The damage the archive keeps of the copies, found in this session or an earlier one.
    std::vector<ZunCore::ArchiveDB::CopyDamage> damage;
  };
  static Lists readLists(ZunCore::ArchiveDB* db, const Shown& shown);
  // The item `id` when it still is the one at `relPath` of `volume`, else the one there now.
  static std::optional<ZunCore::ArchiveItem> sameItem(ZunCore::ArchiveDB& db, int64_t volume,
                                                      int64_t id, const std::string& relPath);
  void applyLists(uint64_t generation, const Lists& lists);
  void record(const std::vector<CopyCheck>& checks);
  // Says a copy's or a verification's progress in `busy` and `progress`, from any thread.
  static std::function<void(const ZunCore::ArchiveJobRunner::Progress&)> reporter(
      QPointer<ArchiveModel> weak, const std::string& name);
  // Which files keep a copy from being whole: found damaged in this session, or not verified
  // there as the archive has it.
  struct CopyFault {
    std::vector<std::string> differ, missing, unverified;
    bool empty() const { return differ.empty() && missing.empty() && unverified.empty(); }
  };
  CopyFault copyFault(const ZunCore::ArchiveJob& job, const ZunCore::ArchiveJob::Copy& copy) const;
  static QString faultText(const CopyFault& fault);
  // A damaged copy in a few words ("1 archivo no coincide en ARCHIVO-B"); "" for another.
  QString damageText(const CopyCheck& check) const;
  // Ends a long operation once the lists it changed are read again: `busy` and `progress` go,
  // then `then` says the outcome.
  void finishBusy(std::function<void()> then);
  // After a refusal for files that no copy holds: shows them and, when the photographer lets
  // them go, frees again with them allowed. `shown` are those already allowed.
  void offerLeftOut(const ZunCore::ArchiveJob& job, const std::vector<std::string>& leftOut,
                    const std::set<std::string>& shown);
  // Before the archive's first answer, waits for it (the one wait on the GUI thread, for a path
  // asked of the archive as the program starts).
  void finishReading();
  void setBusy(std::optional<QString> text);
  void setProgress(std::optional<Progress> p);
  void setResults(std::optional<Results> r);
  void setOnline(std::map<int64_t, std::string> online);
  // The disks' free space is read again when next asked: a disk fills and empties without
  // being plugged or unplugged (a run, another program).
  void forgetFreeSpace();
  void setFolder(int64_t id);
  void startSearch();
  void watchDisks();
  void mountsChanged();
  // Finds where the item is in the background, then runs `then` on the GUI thread.
  void locate(const ZunCore::ArchiveItem& item,
              std::function<void(const std::optional<ZunCore::ArchiveDB::Located>&)> then);
  std::vector<std::string> verifiedNames(const ZunCore::ArchiveJob& job) const;
  // When each verified copy of the job was last verified, for the freeing's confirmation.
  QString lastVerified(const ZunCore::ArchiveJob& job) const;
  // Which disks holding a verified copy of the job are not plugged in, for the freeing's
  // confirmation, as a paragraph of its own; "" when every one is.
  QString awayText(const ZunCore::ArchiveJob& job) const;
  QString volumeName(int64_t id) const;
  Prompter& prompts();

  QSettings& settings_;
  AppModel* app_ = nullptr;
  Prompter prompter_;
  std::shared_ptr<ZunCore::ArchiveDB> db_;
  std::string openError_;  // why db_ did not open, in Spanish
  // The archive disks of the last lists read whole: what the guard of writes goes by while the
  // archive does not answer.
  std::vector<ZunCore::ArchiveVolume> knownDisks_;
  ThumbCache cache_;

  std::vector<ZunCore::ArchiveVolume> volumes_;
  std::map<int64_t, std::string> online_;
  std::optional<int64_t> volumeId_;
  int64_t folderId_ = 0;
  std::vector<ZunCore::ArchiveItem> path_;
  std::vector<ZunCore::ArchiveItem> listing_;
  QString query_;
  std::optional<Results> results_;
  std::optional<ZunCore::ArchiveItem> selected_;
  std::optional<QString> busy_;
  std::optional<Progress> progress_;
  QString message_;
  std::vector<ZunCore::ArchiveJob> jobs_;
  std::optional<int64_t> jobId_;
  std::optional<JobDraft> jobSheet_;
  double tile_ = kTileDefault;

  uint64_t reloadGeneration_ = 0;
  uint64_t appliedGeneration_ = 0;
  bool loaded_ = false;
  std::vector<std::function<void()>> afterReload_;
  std::map<std::pair<int64_t, int64_t>, CopyCheck> checks_;  // by (job, volume)
  std::map<std::pair<int64_t, int64_t>, double> goodSince_;  // Lists::goodSince
  // Lists::damage by (job, volume).
  std::map<std::pair<int64_t, int64_t>, ZunCore::ArchiveDB::CopyDamage> damage_;
  QFuture<Lists> reading_;

  // The search waits in a single-shot timer; every change of the text raises the generation,
  // so a search begun before it is dropped when it returns.
  QTimer* searchTimer_ = nullptr;
  QString pendingSearch_;
  uint64_t searchGeneration_ = 0;
  QString searchRefusal_;  // the message of a search the archive refused, until one answers

  // Locations by item id; raised with every change of `online`, which drops late answers.
  std::map<int64_t, std::optional<ZunCore::ArchiveDB::Located>> locations_;
  std::set<int64_t> locating_;
  std::map<int64_t, int64_t> freeSpace_;  // by volume id
  std::set<int64_t> measuring_;
  uint64_t locationGeneration_ = 0;
  uint64_t freeGeneration_ = 0;  // raised by forgetFreeSpace, which drops late answers

  std::unique_ptr<ZunCore::VolumeMonitor> monitor_;
  QSocketNotifier* notifier_ = nullptr;
};
