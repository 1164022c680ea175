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

// Why a job step stopped, in words the archive window shows as they are.
struct Failure : std::exception {
  struct DiskGone {
    std::string volume;
    int64_t done = 0, total = 0;
  };
  struct NoSpace {
    std::string volume;
    int64_t need = 0, free = 0;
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
  struct NotTwoCopies {};
  // Not one of the window's cases but refusals of ours: a path that would leave its root, a job
  // folder and destination inside one another, a write or read the disk refused (EIO…).
  struct Refused {
    std::string text;
  };
  using Case = std::variant<DiskGone, NoSpace, Mismatch, SourceChanged, MissingSource, NotTwoCopies,
                            Refused>;

  explicit Failure(Case c);
  Case value;
  std::string description;  // Spanish, for the photographer
  const char* what() const noexcept override { return description.c_str(); }
};

inline const std::set<std::string> skipNames = {".DS_Store", ".localized"};

struct Progress {
  std::string volume;
  std::string file;  // "" in the first report of a copy
  int64_t doneFiles = 0, totalFiles = 0;
  int64_t doneBytes = 0, totalBytes = 0;
  // How the last file was read back: "directo" (O_DIRECT, from the device), "sin caché" (the
  // file system refused O_DIRECT: its cached pages were dropped first, then a plain read), ""
  // before the first read-back.
  std::string readback;
};

// Where tests and the benchmark make the disk misbehave; empty in the application. Set it
// before a copy starts, from the copying thread.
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

// The regular files under `folder`, relative and sorted as the file manager sorts them, without
// ".DS_Store", ".localized", "._*" and the shared-memory index of an SQLite database beside it
// ("NAME-shm" beside the database "NAME": never data). Never fails: an unreadable folder gives
// none.
std::vector<ArchiveJob::File> files(const std::string& folder);
std::string defaultRelPath(const std::string& folder, const std::string& picturesRoot);
// Registers the folder as a job (or refreshes its unfreed job) under `relPath`, else the default
// path under the Pictures folder. Throws Failure (MissingSource, Refused for an unsafe path) or
// CatalogError.
ArchiveJob prepare(const std::string& folder, const std::optional<std::string>& relPath,
                   ArchiveDB& db);
std::optional<ArchiveVolume> existingVolume(const std::string& mount, ArchiveDB& db);
// The catalogued disk whose mount point `mount` is while nothing is mounted there (or, for a
// disk known by its UUID, nothing that has one): the empty folder it left behind lies on the
// system disk, and a copy there would fill it.
std::optional<ArchiveVolume> awayDisk(const std::string& mount, ArchiveDB& db);
ArchiveVolume volume(const std::string& mount, ArchiveDB& db);
int64_t freeSpace(const std::string& path);

// Copies the job to the disk at `mount`, each file hashed while written, flushed, read back past
// the page cache and hashed again; writes the manifest "_manifiestos/<relPath with " · ">.sha256"
// and marks the copy verified. A job already verified there is read back and hashed again in
// full; a file that no longer matches loses its verification (Mismatch). Everything is written
// through a descriptor of the mount's root, so a disk unplugged mid-copy never gets a folder
// created at its old mount point (DiskGone). `stop` set ends it between chunks (what was
// verified stays). Takes the writer lock. Throws Failure, CatalogError, ArchiveBusy.
ArchiveVolume copy(const ArchiveJob& job, const std::string& mount, ArchiveDB& db, bool catalog,
                   const std::function<void(const Progress&)>& progress = {},
                   const std::atomic<bool>* stop = nullptr);

// Moves the job folder to the Trash once two distinct disks hold verified copies and the folder
// has not changed since. Two volumes are distinct only when their UUIDs differ and, when both
// are plugged in, so do their devices: two folders of one disk are one mirror. Gives its path
// in the Trash. Takes the writer lock.
std::optional<std::string> free(const ArchiveJob& job, ArchiveDB& db);
int64_t pendingBytes(const ArchiveJob& job, const std::string& mount, ArchiveDB& db);

}  // namespace ArchiveJobRunner
}  // namespace ZunCore
