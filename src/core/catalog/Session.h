#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "catalog/Catalog.h"

namespace ZunCore {

// A count with its own lock, shared by parallel workers.
struct Counter {
  int64_t n = 0;
  std::mutex lock;
  int64_t increment() {
    std::lock_guard guard(lock);
    return ++n;
  }
};

// An import the catalog did not take: rows that could not be written, or stored rows that
// could not be read, moved or removed. Its message is Spanish and ends with the catalog's
// own words.
class ImportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One folder of camera files from one shoot, with its catalog in the hidden folder
// ".zunvera". The import brings the catalog up to date with the folder: new and changed files
// are read in parallel and stored, files that are gone lose their rows, unchanged files are
// left alone.
//
// A session takes in the photos of all its subfolders, so a photo has one catalog: that of the
// outermost folder above it that has one that opens and that this user can write (a catalog
// file above that does not open, or that can only be read, is passed over and left as it is,
// see passedOver and readAbove). A folder inside such a folder opens as a
// view of that catalog, limited to its own photos; it makes no catalog of its own. Catalogs that
// subfolders got before (opened on their own, either before or after the folder above them)
// are taken in once, read from a copy and left in place untouched (see Adoption).
//
// Only the catalog file makes a catalog: the caches of a photo (previews, developed copies,
// retouch patches) live in the data folder of the photo's own folder, the same whichever
// folder is opened. Paths are compared byte for byte; a folder spelled in other letters on a
// disk that ignores case finds the same catalog file, and its rows follow the files as for a
// renamed folder.
class Session {
 public:
  static constexpr const char* dataDirName = ".zunvera";
  // What the metadata reader can find, raised whenever it learns to read something rows it
  // wrote before lack (2: older Canon bodies' lens names and AF points; 3: lens focal ranges
  // with the decimals the camera gives). A catalog whose rows an older reader wrote has every
  // file read again once, its marks and settings kept.
  static constexpr int metadataReader = 3;

  struct ImportProgress {
    int64_t done = 0;
    int64_t total = 0;
    bool operator==(const ImportProgress&) const = default;
  };
  using Progress = std::function<void(const ImportProgress&)>;

  // What a scan found: the photo files in the file manager's order, and the folders that
  // could be listed completely (the only ones whose missing files may lose their rows).
  struct Scan {
    std::vector<std::filesystem::path> files;
    std::set<std::filesystem::path> listedFolders;
  };

  // What opening took in from the catalogs of folders inside the catalog's folder that hold
  // photos of this session (its subfolders', and those between it and the catalog's folder).
  // Each such catalog is taken in when it is new or has changed since it was last taken in:
  // photos the catalog lacks take its rows; marks that differ keep the newer ones, which the
  // photo's sidecar tells (the marks were written there last); without that, a mark given
  // beats none; marks that still differ keep this catalog's and are listed in `conflicts`.
  // Develop settings go by the later save (see Catalog::adopt).
  struct Adoption {
    std::vector<std::filesystem::path> taken;  // folders whose catalogs were taken in now
    int64_t photos = 0;                        // photos that took something from them
    std::vector<std::string> conflicts;        // photos whose differing marks stayed as here
    std::vector<std::string> cameras;          // bodies whose differing clock offsets stayed
    // Folders whose catalogs were passed over, with why: they could not be read, or are no
    // catalogs our statements fit (see Catalog::whyNotOpen); looked at again at the next
    // opening. Nothing of them was taken in.
    std::vector<std::pair<std::filesystem::path, std::string>> failures;
  };

  // When the catalogs of other folders are taken in (see Adoption): while the session is
  // made, or `later`, by adoptNested, off the thread that must answer at once. Reading,
  // checking and copying a large catalog takes seconds.
  enum class Adopt { now, later };

  // Opens or creates the catalog; throws its errors unchanged. The folder is kept absolute,
  // without "." parts or a trailing separator, so every spelling of it stores the same paths.
  // The folders above it are looked at where they really are: a folder reached through a
  // link into a folder with a catalog is kept at its real place, whose paths that catalog
  // holds. A folder below a sound catalog that this user can only read, which cannot keep a
  // catalog of its own either, opens read-only (see readAbove).
  explicit Session(std::filesystem::path folder, Adopt adopt = Adopt::now);
  // A read-only session of `folder` (a copy on an archive disk): its catalog is the file
  // `catalogUrl`, kept elsewhere, and nothing is written into the folder. The folder is its
  // own catalog's folder, whatever catalogs lie above it. The catalogs the copy came with (the
  // folder's own, those above it and those below it) are taken in as catalogs below are, from
  // private copies made beside `catalogUrl`, for the folder's photos: a copy shows the marks
  // and settings its job was archived with.
  Session(std::filesystem::path folder, std::filesystem::path catalogUrl, Adopt adopt = Adopt::now);

  const std::filesystem::path& folder() const { return folder_; }
  // The folder whose data folder holds the catalog: `folder()` itself, or the outermost
  // folder above it with a catalog.
  const std::filesystem::path& catalogFolder() const { return home_; }
  bool isView() const { return home_ != folder_; }
  // Whether nothing may be written into the folder: no sidecar, no cache beside a photo.
  bool readOnly() const { return readOnly_; }
  const std::shared_ptr<Catalog>& catalog() const { return catalog_; }
  // What was taken in; complete once adoptionPending() no longer holds.
  const Adoption& adoption() const { return adoption_; }
  // Whether the catalogs of other folders are still to be taken in (a session made with
  // Adopt::later); any thread.
  bool adoptionPending() const { return adoptionPending_; }
  // Called before each catalog that is to be taken in (one changed since it was last taken
  // in, or never taken in), with its folder; false leaves it and those after it for a later
  // call. It may wait there for another session of this catalog: a catalog that one took in
  // meanwhile is passed.
  using Taking = std::function<bool(const std::filesystem::path& folder)>;
  // Takes in what a session made with Adopt::later still has to: the catalogs below, and those
  // above that could only be read (seeding this one with their marks). Returns at once for a
  // session that took them in already; a second caller waits for the first. Whether none is
  // left; none is taken into a catalog that lookThrough refuses. Any thread; the photos' marks
  // must not change meanwhile (each catalog's marks are settled by what the sidecars say).
  // importNew does this first when it is still to be done.
  bool adoptNested(const Taking& taking = nullptr);
  // The folders above whose catalogs did not open, with why (Spanish), outermost first: their
  // files were left as they were and the session went on without them.
  const std::vector<std::pair<std::filesystem::path, std::string>>& passedOver() const {
    return passedOver_;
  }
  // Those of them whose catalogs are sound but cannot be written by this user (another user's,
  // on a disk mounted read-only): they are read, and the marks, settings and faces they hold
  // for this catalog's photos are taken in as a catalog below's are. When the folder cannot
  // keep a catalog either, the session is read-only, its catalog a private one outside it.
  const std::vector<std::filesystem::path>& readAbove() const { return readAbove_; }
  // Why the catalog above that the session opened on turned out unusable when its pages were
  // read to the end (see lookThrough); nothing while it serves. A new opening of the folder
  // passes it over.
  const std::optional<std::string>& refused() const { return refused_; }

  // A large catalog above is taken at the opening on what the file is and what its schema
  // says (see Catalog::look): reading its pages takes seconds. Until they are read it is only
  // read (see Catalog::Access): nothing is written into it, neither its switch to a
  // write-ahead log nor the schema, a setting, a catalog taken in or a mark. Whether it is
  // still only read: its pages not read yet, or found damaged. Any thread.
  bool checking() const { return !catalog_->writable(); }
  // Reads the pages of such a catalog: one found sound is then opened for writing, one found
  // damaged, or whose pages could not all be read (too slow, or changing all along under the
  // reading), is refused (see refused()) and left exactly as it was. Whether the catalog
  // takes writes; at once for a session without such a catalog. Blocks; any thread.
  // adoptNested and importNew do this first.
  bool lookThrough();
  // The time lookThrough gives reading the pages, in milliseconds, when not negative; by
  // default it follows the catalog's size. A test stands for a disk too slow with 0.
  static std::atomic<int64_t> pagesBudgetMs;
  // The session is left: a reading of the pages under way ends within a few milliseconds, and
  // none starts; the catalog stays only read. A catalog being taken in (see adoptNested) is
  // given up as soon, its check, its copy or its rows, and nothing of it is taken in. Any
  // thread.
  void stopLook() { lookStopped_ = true; }

  std::vector<std::filesystem::path> scanFiles() const { return scan().files; }
  Scan scan() const;

  // A camera's JPEG beside its RAW file is not a photo of its own, and PNG files count only in
  // a folder without RAW files. The scan applies it to each folder's own files, so a file is a
  // photo or not whichever folder above it is opened.
  static std::vector<std::filesystem::path> pick(
      const std::vector<std::filesystem::path>& raws,
      const std::vector<std::filesystem::path>& rendered);
  static int64_t photoCount(const std::vector<std::string>& names);

  // What an import could not read. A photo file that does not read gets no row (a row it had
  // stays as it was) and is not counted as imported. A sidecar that does not read (too large,
  // no regular file, a packet the matcher gives up on) leaves its photo stored without the
  // sidecar's marks; the sidecar itself is never written over, as XMPSidecar::write refuses it.
  struct Unread {
    // The photo files, and the sidecars whose photos came in without their marks, each with
    // why, in path order.
    std::vector<std::pair<std::filesystem::path, std::string>> photos;
    std::vector<std::pair<std::filesystem::path, std::string>> sidecars;
    bool operator==(const Unread&) const = default;
  };

  // Imports new and changed files (every file with `force`); blocks until done, calling
  // `progress` from worker threads. Returns the number of files stored; what could not be
  // read is in lastImportUnread(), however many files the run had. Any row the catalog does
  // not take throws ImportError once the others are stored.
  //
  // Rows are keyed by full path, so a session folder renamed, moved or mounted elsewhere
  // finds its rows outside it. Each such row, with its settings, history, analysis and faces,
  // moves to the file found at its path below the old folder with its size and time; only
  // rows that find no such file are removed.
  //
  // A view judges only its own folder's rows: the rest of the catalog's photos are not its
  // to find gone.
  //
  // The pages of a large catalog above are read here when they were not yet (see
  // lookThrough): one found damaged is refused (see refused()) and nothing is imported.
  //
  // Rows written by an older metadata reader (see metadataReader) are all read again, as
  // with `force`; a view reads its own again each time until the whole catalog's folder is
  // opened, which alone records the catalog as read.
  int64_t importNew(bool force, const Progress& progress = nullptr);
  // The folder's own files, imported before the catalogs of other folders are taken in, for a
  // first opening under a catalog above that could only be read (see readAbove): checking and
  // copying a large one takes seconds, and the folder's photos show meanwhile. Each row made
  // here then takes the marks of the first catalog taken in that holds the photo whole, with
  // its settings and faces, as the row taken from it would have come; a row that was there
  // before settles as ever. Only the catalogs yet to be taken in wait: importNew does the rest.
  // The photos' marks must not change until they are taken in. Returns as importNew.
  int64_t importFirst(const Progress& progress = nullptr);
  // Whether the last importNew read every file again for a newer metadata reader.
  bool lastImportReread() const { return reread_; }
  // What the last importNew could not read.
  const Unread& lastImportUnread() const { return unread_; }

 private:
  void start(Adopt adopt);
  // Records a catalog without rows as read by this metadata reader.
  void recordReaderOfEmpty();
  // lookThrough, throwing ImportError with why the catalog takes no writes.
  void finishLook();
  // importNew past the catalogs of other folders; the paths of rows it makes go into `made`.
  int64_t importFiles(bool force, const Progress& progress, std::set<std::string>* made);
  bool adopt(const std::filesystem::path& nested, const Taking& taking);
  void registerCamera(const RawMeta& meta);

  std::filesystem::path folder_;
  std::filesystem::path home_;
  bool readOnly_ = false;
  std::shared_ptr<Catalog> catalog_;
  Adoption adoption_;
  std::atomic<bool> adoptionPending_{true};
  std::mutex adoptLock_;
  // Rows importFirst made that no catalog taken in has held yet (see importFirst).
  std::set<std::string> seedWhole_;
  std::vector<std::pair<std::filesystem::path, std::string>> passedOver_;
  std::vector<std::filesystem::path> readAbove_;
  // The pages of the catalog above are still to be read, or were found unusable.
  bool unjudged_ = false;
  std::optional<std::string> refused_;
  std::mutex lookLock_;
  std::atomic<bool> lookStopped_{false};
  // Where copies of the catalogs taken in are made; the temporary folder when empty.
  std::filesystem::path copies_;
  bool reread_ = false;
  Unread unread_;
  std::set<std::string> knownCameras_;
  std::mutex camLock_;
};

}  // namespace ZunCore
