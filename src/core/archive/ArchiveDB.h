#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "archive/ArchiveError.h"
#include "archive/ArchiveItem.h"
#include "archive/ArchiveJob.h"
#include "archive/ArchiveVolume.h"
#include "support/SerialQueue.h"
#include "support/Sqlite.h"

namespace ZunCore {

// Another writer holds the archive (a cataloguing, a copy, a freeing, in this process or
// another): refused at once rather than waited for.
class ArchiveBusy : public std::exception {
 public:
  const char* what() const noexcept override {
    return "El archivo está ocupado con otra tarea (catalogar, copiar o liberar). Probá de "
           "nuevo cuando termine.";
  }
};

// The whole disk archive in one SQLite file, "archivo.sqlite": catalogued volumes, their files
// and folders, one JPEG thumbnail per item, and the archive jobs with their copies and
// verifications. Every operation runs on the archive's own serial queue "zunvera.archivo", so
// any thread may call it and calls never overlap. Errors are ArchiveError (a CatalogError) with
// a Spanish text.
class ArchiveDB {
 public:
  struct NewItem {
    ArchiveItem item;
    std::optional<std::vector<uint8_t>> thumb;  // JPEG bytes
  };
  // What a catalogue writer knew of a file: to keep its thumbnail when it has not changed.
  struct Known {
    int64_t id = 0;
    std::optional<int64_t> size;
    std::optional<double> mtime;
    bool thumb = false;
  };
  // A folder's direct photos for the folder tree: RAW files, and photos that are not the
  // camera JPEG of a RAW beside them.
  struct FolderCount {
    int64_t id = 0;
    int64_t parent = 0;
    std::string relPath;
    std::string name;
    int64_t raw = 0;
    int64_t photo = 0;
    bool operator==(const FolderCount&) const = default;
  };
  struct Totals {
    int64_t volumes = 0, files = 0, folders = 0, thumbs = 0;
  };
  struct SearchResult {
    std::vector<ArchiveItem> folders;
    std::vector<ArchiveItem> files;
    int64_t totalFiles = 0;
  };
  struct Located {
    std::string path;      // the item's file or folder where it can be reached now
    ArchiveVolume volume;  // the volume it was found on: its own, or a mirror of it
  };

  // Writes one generation of item rows inside one transaction; valid only in its batch body.
  class Batch {
   public:
    void add(const NewItem& item, const std::string& volumeName);
    void moveThumb(int64_t from, int64_t to);

   private:
    friend class ArchiveDB;
    Batch(SqliteDatabase& db, SqliteStatement& ins, SqliteStatement& th)
        : db_(db), ins_(ins), th_(th) {}
    SqliteDatabase& db_;
    SqliteStatement& ins_;
    SqliteStatement& th_;
  };

  // Held while one task writes the archive: a flock on "archivo.sqlite.lock" beside the
  // database. Taking it again in the thread that holds it nests; any other thread or process
  // is refused with ArchiveBusy at once. Readers never take it.
  class Writer {
   public:
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

   private:
    friend class ArchiveDB;
    explicit Writer(ArchiveDB& db) : db_(db) {}
    ArchiveDB& db_;
  };
  std::unique_ptr<Writer> writer();

  // $ZUN_ARCHIVO when set, else ~/.local/share/Zunvera/Archivo/archivo.sqlite (the data folder
  // of the program).
  static std::filesystem::path defaultURL();

  // Creates the folder and the file as needed, and brings an older file up to date. Throws
  // std::filesystem::filesystem_error (an ArchiveFileError, in Spanish) for the folder,
  // ArchiveError when SQLite cannot open the file, when one of the archive's tables is
  // something else in it (a view that could take for ever to read), or when the file exists
  // without the archive's tables (emptied, or one renamed) while a plugged-in disk bears the
  // archive's manifests: that archive cannot be read, and a new one would know none of its
  // copies.
  explicit ArchiveDB(std::filesystem::path url);
  ~ArchiveDB();
  ArchiveDB(const ArchiveDB&) = delete;
  ArchiveDB& operator=(const ArchiveDB&) = delete;
  const std::filesystem::path& url() const { return url_; }

  // Volumes, items and thumbnails.
  std::vector<ArchiveVolume> volumes();
  // The volumes that hold a copy of some job (finished, cut or under way; the job freed or
  // not), by name: the archive disks. Unlike the other reads, one that fails part-way throws:
  // what guards the disks never takes an archive it could not read for one without disks.
  std::vector<ArchiveVolume> archiveDisks();
  int64_t save(const ArchiveVolume& volume);  // the row's id
  void setMirrorGroup(int64_t volume, const std::string& group);
  void deleteVolume(int64_t volume);  // with its items and thumbnails; takes the writer lock
  int64_t nextItemId();               // throws when it cannot tell, or none is left
  void batch(const std::function<void(Batch&)>& body);
  void insertThumbs(const std::vector<std::pair<int64_t, std::vector<uint8_t>>>& thumbs);
  void dropItems(int64_t volume, int64_t below);
  void dropItems(int64_t volume, int64_t below, const std::string& under);
  void refreshAncestors(int64_t volume, const std::string& relPath);  // and refreshTotals()
  // The volume's files, folders and bytes from its catalogue, stamped catalogued now. A job's
  // copy counts as the job does: its files the walk leaves out (hidden names, such as the
  // copied folder's own ".zunvera" catalogue) count where that copy verified them, once the
  // copy's folder is catalogued.
  void refreshTotals(int64_t volume);
  std::map<std::string, Known> known(int64_t volume);
  std::vector<ArchiveItem> children(int64_t volume, int64_t parent);
  std::optional<ArchiveItem> item(int64_t id);
  std::optional<ArchiveItem> item(int64_t volume, const std::string& relPath);
  std::vector<ArchiveItem> ancestors(int64_t id);  // top folder first; stops on a loop
  std::vector<FolderCount> folderCounts(int64_t volume);
  std::optional<std::vector<uint8_t>> thumb(int64_t item);  // never fails
  Totals totals();                                          // never fails

  // Search while the disks are unplugged: every word in the item's search text; a folder
  // also needs one of them in its own name. At most 2000 folders and `limit` files. A query of
  // more than `maxWords` words is refused (ArchiveError saying so).
  static constexpr size_t maxWords = 32;
  SearchResult search(const std::string& query, std::optional<int64_t> volume, int limit);
  // Where a volume can be reached now: a "carpeta" at its root path, a disk by UUID, else by
  // name, among VolumeMonitor::mounted(). Never fails.
  static std::optional<std::string> mountURL(const ArchiveVolume& volume);
  // The item's file on its own volume, else on a mounted mirror of it. An unsafe relPath is
  // never looked up. Never fails.
  static std::optional<Located> locate(const ArchiveItem& item,
                                       const std::vector<ArchiveVolume>& volumes);

  // Jobs.
  std::vector<ArchiveJob> jobs();  // newest first, each with its copies by volume id
  std::optional<ArchiveJob> job(int64_t id);
  // Creates the job of `sourcePath`, or refreshes its unfreed one: changed files lose their
  // digest and verifications, and copies that no longer cover every file their verified time.
  // A job with no copy yet takes `relPath` as its place; one with a copy keeps its own. A
  // relPath or file that could lead out of its root is refused with CatalogError before
  // anything is written.
  int64_t registerJob(const std::string& name, const std::string& sourcePath,
                      const std::string& relPath, const std::vector<ArchiveJob::File>& files);
  std::vector<ArchiveJob::File> jobFiles(int64_t job);  // by rel, byte order
  std::set<std::string> verifiedFiles(int64_t job, int64_t volume);
  // When each of those was last read back and found matching there.
  std::map<std::string, double> verifiedTimes(int64_t job, int64_t volume);
  // Since when the whole copy is known good there: the oldest last verification among the
  // job's files; none unless every file of the job is verified there. For the confirmation
  // before freeing ("verificada el …").
  std::optional<double> lastVerified(int64_t job, int64_t volume);
  void markVerified(int64_t job, int64_t volume, const std::string& rel, const std::string& sha);
  void setCopy(int64_t job, int64_t volume, const std::string& relPath, bool verified);
  // A copy read back whole and found matching: its verified time is now, its copied time stays.
  void renewCopy(int64_t job, int64_t volume);
  // Un-verifies one file on one volume (its copy also loses its verified time): a read-back
  // that no longer matches.
  void unmarkVerified(int64_t job, int64_t volume, const std::string& rel);
  // How a copy of a file was found wrong: read back with another digest or size, or no longer
  // on the disk.
  enum class Damage { differs, missing };
  // The files of one job's copy on one volume found wrong, each list in the job's order.
  struct CopyDamage {
    int64_t job = 0, volume = 0;
    std::vector<std::string> differ, missing;
    bool operator==(const CopyDamage&) const = default;
  };
  // A copy of a file found wrong: un-verified as unmarkVerified does, and the damage kept, so
  // that it is still known after the program ends. It goes when a read-back finds that copy
  // sound (markVerified), when a registration changes or drops the file, and with the job.
  void markDamaged(int64_t job, int64_t volume, const std::string& rel, Damage found);
  // Every copy with damage kept, by job and then volume; files the job no longer lists are
  // left out.
  std::vector<CopyDamage> damagedCopies();
  // The damage kept of one copy, by file.
  std::map<std::string, Damage> damage(int64_t job, int64_t volume);
  // The files a copy of the job gave their final names on a volume, kept as long as the job:
  // what a later copy of it there may write again, also once the job no longer lists them.
  void markWritten(int64_t job, int64_t volume, const std::vector<std::string>& rels);
  // Names marked a moment before they were to be taken that the copy then did not take: what is
  // there is someone else's, not the job's to write again.
  void unmarkWritten(int64_t job, int64_t volume, const std::vector<std::string>& rels);
  std::set<std::string> writtenFiles(int64_t job, int64_t volume);
  void setFreed(int64_t job);
  void forgetJob(int64_t job);

 private:
  // Runs on the queue; SQLite's failures come out as ArchiveError in Spanish.
  template <typename F>
  auto onQueue(F&& f) {
    try {
      return queue_.sync(std::forward<F>(f));
    } catch (const ArchiveError&) {
      throw;
    } catch (const CatalogError& e) {
      throw spanish(e);
    }
  }
  static ArchiveError spanish(const CatalogError& e);
  void open();
  // On the queue, before the schema: an existing file without our tables while disks of the
  // archive are plugged in is refused (ArchiveError), never made a new archive.
  void refuseEmptiedArchive();
  // On the queue: the item rows that `clause` picks, after `bind` set its parameters.
  std::vector<ArchiveItem> items(std::string_view clause,
                                 const std::function<void(SqliteStatement&)>& bind);
  std::optional<ArchiveItem> itemOnQueue(int64_t id);
  static ArchiveItem readItem(const SqliteStatement& st);
  void releaseWriter();
  std::filesystem::path url_;
  std::unique_ptr<SqliteDatabase> db_;
  SerialQueue queue_{"zunvera.archivo"};
  // The writer lock: the flock's descriptor while held, its thread and nesting depth.
  std::mutex writerMutex_;
  int lockFd_ = -1;
  std::thread::id writerThread_;
  int writerDepth_ = 0;
};

}  // namespace ZunCore
