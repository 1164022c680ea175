#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "catalog/CatalogImage.h"
#include "catalog/Face.h"
#include "catalog/PhotoAnalysis.h"
#include "edit/Edit.h"
#include "edit/HistoryEntry.h"
#include "raw/RawMeta.h"
#include "support/SerialQueue.h"
#include "support/Sqlite.h"

namespace ZunCore {

class SqliteSnapshot;

// A photo's stored develop settings that do not decode: text that is not JSON, a value of the
// wrong type, a number beyond what its field holds. The row is kept byte for byte; whoever
// meets it must neither take the photo as never developed nor write over it, and tells the
// photographer with this text.
class UnreadableSettings : public std::exception {
 public:
  explicit UnreadableSettings(const std::string& path);
  const std::string& path() const { return path_; }
  const char* what() const noexcept override { return text_.c_str(); }
  // "No se pueden leer los ajustes guardados de IMG_1.CR3", naming the first three files
  // ("de A, B y C", then "y 2 más"); empty without names.
  static std::string text(const std::vector<std::string>& names);

 private:
  std::string path_;
  std::string text_;
};

// The one door to a session's catalog.sqlite. Every operation runs on the catalog's own
// serial queue "zunvera.catalog", so any thread may call it and calls never overlap: the
// import writes rows from many workers while marks and develop saves interleave row by row.
// Errors are CatalogError with SQLite's message.
class Catalog {
 public:
  struct Stored {
    double mtime = 0;
    int64_t size = 0;
  };
  struct NewFace {
    std::vector<double> bbox;
    double alto = 0;
    double score = 0;
    double nitidez = 0;
    std::vector<float> emb;
  };

  // The marks a photographer gives a photo.
  struct Marks {
    int64_t rating = 0;
    std::optional<std::string> label;
    std::optional<std::string> pick;
    std::vector<std::string> keywords;
    bool operator==(const Marks&) const = default;
  };
  // How marks two catalogs hold differently for one photo were settled: the marks to keep, and
  // whether some of them differed with nothing to tell which were newer (this catalog's kept).
  struct Settled {
    Marks marks;
    bool unsure = false;
  };
  using SettleMarks =
      std::function<Settled(const std::string& path, const Marks& ours, const Marks& theirs)>;
  // What taking in another catalog changed here.
  struct Adoption {
    int64_t photos = 0;                  // photos that took a row, marks, settings or faces
    std::vector<std::string> conflicts;  // photos whose differing marks or face decisions stayed
    std::vector<std::string> cameras;    // bodies whose differing clock offsets stayed
  };

  // Opens or creates the file and applies the schema. Creates the folder that holds it, but
  // never a missing folder above that: a session on an unplugged disk must not grow folders on
  // the system disk. Throws std::filesystem::filesystem_error or CatalogError (also, naming
  // it, for the file or a companion of it that is there and is no regular file; opened for
  // writing, also for a file that is a symbolic link: writes land where the file is).
  //
  // With a `scope` (a folder below the catalog's own), the lists read here (all images,
  // analyses, faces, edited paths, turns) keep to the photos below that folder, so a subfolder
  // shown through the catalog of a folder above it sees its own photos only. Writes by path
  // or id, `existing`, `images(serial)` and the tables of the whole catalog (cameras, people,
  // settings) are not limited.
  //
  // With Access::read the file is only read, through a connection that writes nothing and
  // makes nothing beside it (see SqliteSnapshot), and the schema is not applied: for a file
  // not yet known to be sound, which switching it to a write-ahead log would already write.
  // Every read works as ever; every write throws CatalogError, nothing of it in the file,
  // until openForWriting.
  enum class Access { write, read };
  explicit Catalog(std::filesystem::path url, std::filesystem::path scope = {},
                   Access access = Access::write);
  // Checkpoints the log into the file, then closes the connection; a file only read is left
  // as it is.
  ~Catalog();
  // Folds what the log holds into the file now, without waiting for anyone, as closing does:
  // the file then has the size it keeps once the catalog is closed (later writes aside).
  // Throws CatalogError.
  void fold();
  // Opens a catalog made with Access::read for writing, as the constructor opens one (its
  // log, its schema); nothing for one open for writing already. The file must still be there:
  // none is made. Throws CatalogError, the catalog still only read, when it does not open for
  // writing or its guard (see guardWrites) refuses writing there now.
  void openForWriting();
  // Whether writes reach the file: false while it is only read (Access::read). Any thread.
  bool writable() const { return writable_; }

  // Why the file at `url` cannot serve as a catalog (Spanish: "está vacío", "no es una base de
  // datos", "es una base de datos de otro programa", "la base de datos está dañada", "tarda
  // demasiado en leerse", or the file, of the catalog and its companions, that is no regular
  // file and is not opened: "«.zunvera/catalog.sqlite-wal»: no es un archivo común"); nothing
  // when every statement of this catalog can write into it as it is (its schema is ours, or an
  // older one of ours that opening completes), every page of it reads and every index agrees
  // with its table's rows. Only reads, within `budget`, its write-ahead log included, and as
  // last committed when a writer stopped mid-transaction left a hot rollback journal: the
  // file, its log and what lies beside them are left exactly as they are, bytes, modes and
  // times, with nothing made beside them.
  static std::optional<std::string> whyNotOpen(
      const std::filesystem::path& url, std::chrono::milliseconds budget = std::chrono::seconds(5));

  // The same look, with the reading of every page given `pages` of the budget: what the file
  // is and its schema are judged whatever its size, at a cost that does not grow with it; the
  // pages of a large file may be left unjudged (`unjudged` says why), for whyNotOpen to read
  // later, off the opening's way. A verdict on the pages of a file that has not changed since
  // (its device, inode, size and time, and its log's) is remembered for the run.
  struct Look {
    std::optional<std::string> why;       // why it cannot serve; nothing: it can, as far as seen
    std::optional<std::string> unjudged;  // why its pages were not all read
    // Unjudged for want of time, not because a writer went on meanwhile.
    bool slow = false;
  };
  // A `stop` raised meanwhile (from any thread) ends the reading of the pages within a few
  // milliseconds, leaving them unjudged.
  static Look look(const std::filesystem::path& url, std::chrono::milliseconds pages,
                   std::chrono::milliseconds budget = std::chrono::seconds(5),
                   const std::atomic<bool>* stop = nullptr);
  // Remembers the file at `url`, as it is now, as too slow to read whole: later looks refuse
  // it, "tarda demasiado en leerse", as they do one whose pages were found damaged, until it
  // changes.
  static void rememberSlow(const std::filesystem::path& url);

  const std::filesystem::path& url() const { return url_; }
  const std::filesystem::path& scope() const { return scope_; }

  // Asked as every write is about to reach the file, on the catalog's queue: why nothing may be
  // written where the catalog lies now (Spanish), or nothing. A refused write is turned back
  // whole, nothing of it in the file or its log, and throws CatalogError; a refusal as the
  // catalog closes leaves the file and its log as they are, the log not folded in. For a
  // catalog whose place may turn into one that nothing else writes: a disk that takes an
  // archive copy while the session on it is open.
  void guardWrites(std::function<std::optional<std::string>()> refusal);

  // Image rows. A known path keeps its name, marks and import time; only its metadata changes.
  void upsert(const std::string& path, const RawMeta& meta, const std::string& lens, int64_t rating,
              const std::optional<std::string>& label, const std::optional<std::string>& pick,
              const std::vector<std::string>& keywords, int64_t fileSize, double mtime);
  void setRating(int64_t id, int64_t rating);
  void setLabel(int64_t id, const std::optional<std::string>& label);
  void setPick(int64_t id, const std::optional<std::string>& pick);
  void setKeywords(int64_t id, const std::vector<std::string>& keywords);
  std::map<std::string, Stored> existing();
  void remove(const std::vector<std::string>& paths);
  // Gives photos new paths, each with its settings, history, analysis and faces, all or none.
  // A new path must have no image row of its own; whatever other rows it still has (left by
  // a file once there) give way to the moved photo's. Throws CatalogError.
  void move(const std::vector<std::pair<std::string, std::string>>& moves);
  std::vector<CatalogImage> all();
  // Every photo of the catalog taken with one body, also outside the scope: the body's clock
  // offset is the whole catalog's.
  std::vector<CatalogImage> images(const std::string& serial);

  // Analysis.
  void saveAnalysis(const std::string& path, const PhotoAnalysis& analysis);
  std::map<std::string, PhotoAnalysis> allAnalysis();

  // Develop settings and history; `history` and the lists never throw.
  // A photo's settings and camera-profile name; none for a photo never developed (or when the
  // row cannot be looked up). Throws UnreadableSettings for a row that does not decode: it is
  // not "never developed", and defaults saved over it would lose it for good.
  std::optional<std::pair<Edit, std::string>> edit(const std::string& path);
  // A photo's settings row told apart from its absence: `stored` without `edit` is a row that
  // does not decode, which a writer must leave alone. Throws CatalogError when the row cannot
  // be looked up.
  struct EditRow {
    bool stored = false;
    std::optional<std::pair<Edit, std::string>> edit;
    bool unreadable() const { return stored && !edit; }
  };
  EditRow editRow(const std::string& path);
  void saveEdit(const std::string& path, const Edit& edit, const std::string& profile);
  std::optional<std::pair<std::vector<HistoryEntry>, int64_t>> history(const std::string& path);
  void saveHistory(const std::string& path, const std::vector<HistoryEntry>& entries,
                   int64_t index);
  std::set<std::string> editedPaths();
  std::map<std::string, int64_t> quarterTurns();

  // Faces and people.
  std::set<std::string> facesDone();
  void saveFaces(const std::string& path, const std::vector<NewFace>& faces);
  // Marks the photo done without faces, keeping why its picture could not be read.
  void saveFacesUnreadable(const std::string& path, const std::string& reason);
  // The photos marked so, with their reasons.
  std::map<std::string, std::string> facesUnreadable();
  std::vector<Face> allFaces();
  void updateFace(int64_t id, std::optional<int64_t> personId, const std::string& state,
                  double sim);
  std::vector<Person> people();
  Person addPerson(const std::string& name);
  void renamePerson(int64_t id, const std::string& name);

  // Cameras.
  std::map<std::string, double> cameraOffsets();
  void setCamera(const std::string& serial, const std::string& model, double offset);

  // Settings; failures read as absent and writes are best effort.
  std::optional<std::string> setting(const std::string& key);
  void setSetting(const std::string& key, const std::string& value);

  // Takes in the photos of another catalog file, which is only read: `paths` names each of its
  // photos (by its path there) with the path it has here. A photo without a row here takes
  // the other's row whole; marks that differ are settled by `settle`; develop settings (with
  // their history) go by the later save; analyses made by the same rules fill gaps; faces
  // fill photos never detected here, or replace undecided ones with decided ones, and the
  // people they name come with them, by name (no other person comes); a body's clock offset
  // fills a missing or zero one. `doneKey` is set to `doneValue` with the rest, all or nothing.
  // Throws CatalogError; a failed adoption gives back the room its rows took on the catalog's
  // disk, also when it filled the disk.
  //
  // The rows come into the log first and then into the file, so the catalog's disk must have
  // room for them twice, and some to spare: an adoption judged not to fit (by the share of the
  // other file its photos are) is refused before it starts, in words that say the room it
  // needs, and one that turns out larger than judged is rolled back before it is committed.
  // Its rows, once committed, are folded into the file: the log gives its room back. A `stop`
  // raised meanwhile (from any thread) gives it up before the next photo, as a failed one.
  Adoption adopt(const std::filesystem::path& other,
                 const std::map<std::string, std::string>& paths, const SettleMarks& settle,
                 const std::string& doneKey, const std::string& doneValue,
                 const std::atomic<bool>* stop = nullptr);
  // The room the catalog's disk has, in bytes, when not negative; by default what the system
  // says. A test stands for a disk nearly full with it.
  static std::atomic<int64_t> roomLeft;

 private:
  // Runs `job` on the queue. A catalog only read reads through a snapshot of the file as it
  // was, which a writer elsewhere may have gone past (another session that took it): the job
  // then starts on a fresh one. Only here, between jobs, where no statement of the old one
  // is alive.
  template <typename F>
  auto onQueue(F&& job) -> std::invoke_result_t<F> {
    return queue_.sync([this, &job]() -> std::invoke_result_t<F> {
      refreshReading();
      return job();
    });
  }
  void refreshReading();
  void update(int64_t id, const char* column, const std::optional<std::string>& text,
              std::optional<int64_t> number);
  std::vector<CatalogImage> allOnQueue(bool scoped);
  // " WHERE" or " AND" and the range of the scope's paths, or nothing without a scope; its
  // two parameters are bound by bindScope from `first` on.
  std::string inScope(const char* glue) const;
  void bindScope(SqliteStatement& statement, int first) const;
  Adoption adoptOnQueue(const std::map<std::string, std::string>& paths, const SettleMarks& settle,
                        const std::atomic<bool>* stop);
  // The room on the disk the catalog lies on (see roomLeft); nothing when it cannot be told.
  std::optional<int64_t> room() const;
  // SQLite's commit hook: non-zero turns the commit into a rollback.
  static int vetoCommit(void* catalog);
  // Whether the guard refuses writing here now; a guard that cannot tell refuses.
  bool writesRefused() const;

  std::filesystem::path url_;
  std::filesystem::path scope_;
  // The scope's paths run from `scopeFrom_` (the folder and a separator) up to, not
  // including, `scopeTo_` (the same with the separator's successor): every path below the
  // folder and nothing else, in SQLite's byte order.
  std::string scopeFrom_, scopeTo_;
  SerialQueue queue_{"zunvera.catalog"};
  // The connection statements run on: the one open for writing, or, while the file is only
  // read, the snapshot's.
  SqliteDatabase* db_ = nullptr;
  std::unique_ptr<SqliteDatabase> writing_;
  std::unique_ptr<SqliteSnapshot> reading_;
  std::atomic<bool> writable_{false};
  std::function<std::optional<std::string>()> guard_;  // guardWrites'; used on the queue
};

}  // namespace ZunCore
