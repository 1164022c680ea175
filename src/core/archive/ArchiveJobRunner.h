#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "archive/ArchiveJob.h"
#include "archive/ArchiveVolume.h"

namespace ZunCore {

class ArchiveDB;

// Puts a finished folder of the computer on archive disks, one verified copy per disk, and lets
// it leave the computer once two distinct disks hold verified copies.
namespace ArchiveJobRunner {

// What a disk holds at a job's place (the folder, everything inside it, or a file or link where
// one of its folders would go) that the job's copy there did not put there, and a manifest of
// other copies that names the place, or one inside or around it. Any of it makes the place
// taken on that disk: a copy there would replace files it did not write. In the job's own place
// (the archive has its copy on that disk) only what the copy writes over counts: what someone
// put beside its files stays as it is. A folder where one of the job's files goes is in the
// way as a file there would be: the copy could never give the file its name.
struct Occupant {
  std::vector<std::string> foreign;  // relative to the disk's root; the first few found
  std::string manifest;              // its name in "_manifiestos"
  std::string unread;                // what could not be looked into there, and why
  std::vector<std::string> folders;  // folders where files of the job go; the first few found
  bool taken() const {
    return !foreign.empty() || !manifest.empty() || !unread.empty() || !folders.empty();
  }
  bool operator==(const Occupant&) const = default;
};

// Why a job step stopped, in words the archive window shows as they are.
struct Failure : std::exception {
  struct DiskGone {
    std::string volume;
    int64_t done = 0, total = 0;
  };
  // `margin`: the room a copy keeps free beyond `need`, when that is what refused it; 0 when
  // the disk itself said it was full.
  struct NoSpace {
    std::string volume;
    int64_t need = 0, free = 0;
    int64_t margin = 0;
  };
  struct Mismatch {
    std::string volume, file;
  };
  struct SourceChanged {
    std::vector<std::string> paths;
  };
  struct MissingSource {
    std::string path;
  };
  // `why`, when not empty, says what keeps two verified copies from counting as two mirrors
  // ("no se puede saber si A y B son discos distintos").
  struct NotTwoCopies {
    std::string why;
  };
  // Not one of the window's cases but refusals of ours: a path that would leave its root, a job
  // folder and destination inside one another, a write or read the disk refused (EIO…).
  struct Refused {
    std::string text;
  };
  // The job's place on the disks (`place`) is taken: another job of this archive holds it
  // (`holder`, with its own place: the same folder, or one inside the other), or the disk
  // `disk` holds there what the job's copy did not put there (`found`). `proposal`: a free
  // place, "" when none is near. `fixed`: the place is the one the job already has on the
  // disks it went to (it has a copy somewhere), which no other place can take: the way out is
  // another disk.
  struct PlaceTaken {
    std::string place;
    std::optional<ArchiveJob> holder;
    std::string proposal;
    std::string disk;
    Occupant found;
    bool fixed = false;
  };
  // Things in the job folder (`folder`) that cannot be read: paths relative to it, a folder's
  // ending in "/", "" for the folder itself. Nothing of it could be archived.
  struct Unreadable {
    std::string folder;
    std::vector<std::string> paths;
  };
  // Things in the job folder that no job copies (symbolic links, sockets, devices): freeing the
  // folder would lose them.
  struct NotCopied {
    std::vector<std::string> paths;
  };
  // Copies that were verified and no longer are: read back with another digest or size
  // (`differ`), or no longer on the disk (`missing`). Not an interruption: the disk holds them
  // wrong. Those files lost their verification there.
  struct Damaged {
    std::string volume;
    std::vector<std::string> differ, missing;
  };
  // The job folder lies on an archive disk (`holds` false) or holds one (`holds` true), as
  // ArchiveGuard tells: archiving it and freeing it would take that disk's copies away, or put
  // on it what only the archive writes there. `job`, when the folder is (or lies in) the place
  // of a job with a copy on that disk, or holds that place (`holdsCopy`: a folder above it, or
  // the disk's root).
  struct OnArchiveDisk {
    std::string folder;
    std::string disk;
    bool holds = false;
    std::optional<ArchiveJob> job;
    bool holdsCopy = false;
  };
  // The job folder holds no file a job copies (only what a copy leaves out, or nothing).
  struct NothingToCopy {
    std::string folder;
  };
  // Files in the job folder that no copy holds (".DS_Store", "._IMG_0001.CR2"…): freeing the
  // folder would send them to the Trash with no copy anywhere.
  struct LeftOut {
    std::vector<std::string> paths;
  };
  using Case = std::variant<DiskGone, NoSpace, Mismatch, SourceChanged, MissingSource, NotTwoCopies,
                            Refused, PlaceTaken, Unreadable, NotCopied, Damaged, OnArchiveDisk,
                            NothingToCopy, LeftOut>;

  explicit Failure(Case c);
  Case value;
  std::string description;  // Spanish, for the photographer
  const char* what() const noexcept override { return description.c_str(); }
};

inline const std::set<std::string> skipNames = {".DS_Store", ".localized"};
// Bytes a copy leaves free on a disk beyond what the job needs (decimal, not 200 MiB).
inline constexpr int64_t roomMargin = 200'000'000;

struct Progress {
  std::string volume;
  std::string file;  // "" in the first report of a copy
  int64_t doneFiles = 0, totalFiles = 0;
  int64_t doneBytes = 0, totalBytes = 0;
  // How the last file was read back: "directo" (O_DIRECT, from the device), "sin caché" (the
  // file system refused O_DIRECT: its cached pages were dropped first, then a plain read), "con
  // caché" (a catalog the program has open, read through SQLite), "" before the first read-back.
  std::string readback;
};

// Where tests and the benchmark make the disk misbehave; empty in the application. Set it
// before a copy starts, from the copying thread. `write`, `read` and `written` are called on the
// copy's workers, for several files at once; `verified` on the copying thread.
struct Faults {
  // Before each chunk is written to the temporary file of `rel`: an errno (EIO, ENOSPC) makes
  // that write fail as if the disk had said so; 0 lets it through.
  std::function<int(const std::string& rel, int64_t offset)> write;
  // After each chunk of the source file was read, with the bytes read so far.
  std::function<void(const std::string& rel, int64_t bytes)> read;
  // After the temporary file (`path`, absolute) is written and flushed, before its read-back.
  std::function<void(const std::string& rel, const std::string& path)> written;
  // After the k-th file (from 1) of this run was verified and recorded.
  std::function<void(int64_t k, const std::string& rel)> verified;
};
Faults& faults();

// What a job folder holds, walked without following links.
struct Listing {
  // The regular files, relative and sorted as the file manager sorts them, without ".DS_Store",
  // ".localized", "._*" and the shared-memory index of an SQLite database beside it ("NAME-shm"
  // beside the database "NAME": never data).
  std::vector<ArchiveJob::File> files;
  // What cannot be read: a folder that cannot be listed (its path ending in "/"; "" for the
  // folder itself), an entry whose kind cannot be read, a regular file that cannot be opened.
  std::vector<std::string> unreadable;
  // What no job copies: symbolic links, sockets, FIFOs, devices.
  std::vector<std::string> uncopied;
  // The regular files a job leaves out on purpose (".DS_Store", ".localized", "._*"), besides
  // the SQLite index: nothing copies them, so freeing would lose them.
  std::vector<std::string> leftOut;
};
Listing survey(const std::string& folder);
// survey(folder).files. Never fails: an unreadable folder gives none.
std::vector<ArchiveJob::File> files(const std::string& folder);
std::string defaultRelPath(const std::string& folder, const std::string& picturesRoot);

// Places on the disks. A job's place is taken when another job's place is the same path or one
// inside the other (compared without letter case: archive disks are often exFAT, where "Boda"
// and "boda" are one folder), or has the same manifest. Every job with a copy somewhere counts,
// freed or not, except the unfreed job of `folder` itself (found by its resolved path): a job
// with no copy anywhere has no place yet.
bool placesClash(const std::string& a, const std::string& b);
std::optional<ArchiveJob> placeHolder(const std::string& relPath, const std::string& folder,
                                      ArchiveDB& db);
// `relPath` when it is free, else the first free of "<relPath>-2", "<relPath>-3", …; free of
// every job's place and, on each disk of `mounts`, of anything the folder's job did not put
// there (occupant()). "" when none near it is.
std::string freePlace(const std::string& relPath, const std::string& folder, ArchiveDB& db,
                      const std::vector<std::string>& mounts = {});
// What the disk at `mount` holds at `relPath` that the copy of the unfreed job of `folder`
// (when it has one, and that is its place) did not put there. None when the disk cannot be
// opened. Throws CatalogError when the archive cannot be read.
std::optional<Occupant> occupant(const std::string& relPath, const std::string& folder,
                                 const std::string& mount, ArchiveDB& db);

// Why the folder, as `listing` found it, cannot be a job at all: it lies on (or holds) a
// plugged-in archive disk (ArchiveGuard: a volume holding a job's copy, or a disk bearing the
// archive's manifests), or it holds no file to copy. Nothing when it can. Never fails: an
// archive that cannot be read refuses (Refused) a folder that nothing else tells of.
std::optional<Failure> refusal(const std::string& folder, const Listing& listing, ArchiveDB& db);

// Registers the folder as a job (or refreshes its unfreed job) under `relPath`, else the default
// path under the Pictures folder; a job with a copy somewhere keeps its place, one with none
// takes `relPath` when given and else keeps the place it was registered under. The folder is
// resolved first (a link to it is the folder it leads to). Throws Failure (MissingSource; Refused for an unsafe path; Unreadable when anything
// in it cannot be read; OnArchiveDisk, NothingToCopy as refusal() says; PlaceTaken when
// another job holds the place) or CatalogError.
ArchiveJob prepare(const std::string& folder, const std::optional<std::string>& relPath,
                   ArchiveDB& db);

// How one disk stands for a job folder as it is now, for the job sheet.
struct Standing {
  int64_t files = 0, bytes = 0;  // of the folder now
  int64_t verified = 0;          // files of the folder now verified on the disk and unchanged since
  int64_t pending = 0;           // bytes of the folder now still to be copied there
  int64_t free = 0;              // free bytes on the disk
  bool fits = true;              // nothing to copy, or room for it and the margin a copy keeps
  bool complete = false;         // "ya está": every file verified there and the copy verified
};
// `now` is the folder's listing (survey or files), `job` its unfreed job if it has one.
// Never fails: what cannot be read counts as not verified.
Standing standing(const std::vector<ArchiveJob::File>& now, const std::optional<ArchiveJob>& job,
                  const std::string& mount, ArchiveDB& db);
std::optional<ArchiveVolume> existingVolume(const std::string& mount, ArchiveDB& db);
// The catalogued disk whose mount point `mount` is while nothing is mounted there (or, for a
// disk known by its UUID, nothing that has one): the empty folder it left behind lies on the
// system disk, and a copy there would fill it.
std::optional<ArchiveVolume> awayDisk(const std::string& mount, ArchiveDB& db);
ArchiveVolume volume(const std::string& mount, ArchiveDB& db);
int64_t freeSpace(const std::string& path);

// The manifest's file name in "_manifiestos" for a job's place: the place with " · " for "/"
// and ".sha256"; a name that would pass 255 bytes is cut and completed with a short hash of the
// place, so it always fits and stays the place's own.
std::string manifestName(const std::string& relPath);

// Copies the job to the disk at `mount`, each file hashed while written, flushed, read back past
// the page cache and hashed again; writes the manifest "_manifiestos/<manifestName>" and marks
// the copy verified. A copy is marked verified only when every file of the job was read back in
// this run or, in an unfinished copy, since it began: files verified there before are read back
// and hashed again; those that no longer match lose their verification (Damaged, after all were
// read; the next run copies them again). A file verified there but gone or of another size is
// copied again. Temporary files have hidden names of a fixed length that no job file takes, and
// a run removes no file it did not create. Refuses a place another job holds on that disk, or
// where the disk holds anything the job's copy did not put there or a manifest of other copies
// names (PlaceTaken, occupant()), and a job folder on the disk it copies to (OnArchiveDisk): the
// disk a copy goes to is an archive disk, marked so (its "_manifiestos") before the first file
// lands on it. Everything is written through a descriptor of the mount's root, so a
// disk unplugged mid-copy never gets a folder created at its old mount point (DiskGone). Several
// files are written and read back at once; they are recorded in the job's order, and a failure
// is the first one in that order, thrown once every file before it is recorded. `stop` set ends
// it between chunks: the files before the one the progress last named are kept once verified.
// Before it writes, it removes the temporary files a copy that died left anywhere beneath the
// job's folder on the disk (a bounded walk that follows no link), never a file the job lists,
// unless another copy of the job there is running (it holds the job folder's lock, as this one
// does while it runs). A job without files is refused (NothingToCopy), and a copy that fails,
// cataloguing included, is never marked verified.
// Takes the writer lock. Throws Failure, CatalogError, ArchiveBusy.
ArchiveVolume copy(const ArchiveJob& job, const std::string& mount, ArchiveDB& db, bool catalog,
                   const std::function<void(const Progress&)>& progress = {},
                   const std::atomic<bool>* stop = nullptr);

// Moves the job folder to the Trash once two distinct disks hold verified copies, every holder
// disk plugged in still has every file with its size (one that does not loses those files'
// verification: Damaged), and the folder holds nothing the job did not copy: no new or changed
// file (SourceChanged), nothing unreadable (Unreadable), no link or special file (NotCopied).
// Two volumes are distinct when their UUIDs differ and, when both are plugged in, so do their
// devices; a volume without a UUID is told apart by its device alone, so while it or the other
// is away they cannot count as two (NotTwoCopies saying why). A folder on an archive disk, or
// holding one (ArchiveGuard), is never freed (OnArchiveDisk), and neither is one holding files a
// job leaves out (LeftOut naming them) unless every one of them is in `letGo`: the files the
// photographer was shown going to the Trash with it. Gives its path in the Trash.
// Takes the writer lock.
std::optional<std::string> free(const ArchiveJob& job, ArchiveDB& db,
                                const std::set<std::string>& letGo = {});
int64_t pendingBytes(const ArchiveJob& job, const std::string& mount, ArchiveDB& db);

// One disk's part in a verification.
struct DiskCheck {
  enum class State {
    verified,     // every file read back and matching, the manifest as the archive has it
    damaged,      // files differ or are missing, or the manifest does not match: not a cut
    incomplete,   // what is there matches, but files of the job were never copied there (or
                  // changed on the computer since they were archived): `pending` of them
    absent,       // not plugged in: not read
    interrupted,  // stopped, or unplugged while read: what was read keeps its result
    failed,       // could not be read (`message` says why)
  };
  int64_t volumeId = 0;
  std::string volume;  // its name
  State state = State::absent;
  int64_t files = 0;    // files of the job
  int64_t matched = 0;  // read back and matching in this check
  int64_t pending = 0;  // not read: never copied there, or changed since they were archived
  std::vector<std::string> differ;   // read back with another digest or size
  std::vector<std::string> missing;  // not on the disk
  bool manifest = false;  // the manifest is there and lists every file with the archive's digest
  std::string message;    // the whole outcome, Spanish
};
struct Verification {
  std::vector<DiskCheck> disks;  // one per disk that holds a copy of the job, by volume id
  // One Spanish line for all of them ("ARCHIVO A: 30 de 30 verificados · 1 archivo no coincide
  // en ARCHIVO B (a.cr2)").
  std::string summary() const;
};
// Reads every plugged-in copy of the job (freed or not) back past the page cache and compares
// each file with the digest the archive and the disk's manifest hold for it. A file that no
// longer matches, or is gone, loses its verification there (and its copy its verified time); a
// copy where all match gets its verification times renewed. A disk not plugged in is left as it
// is and said so. Writes nothing on the disks. Takes the writer lock. Throws CatalogError,
// ArchiveBusy.
Verification verify(const ArchiveJob& job, ArchiveDB& db,
                    const std::function<void(const Progress&)>& progress = {},
                    const std::atomic<bool>* stop = nullptr);

}  // namespace ArchiveJobRunner
}  // namespace ZunCore
