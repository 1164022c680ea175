#include "support/SqliteSnapshot.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace ZunCore {

namespace fs = std::filesystem;

namespace {

// A virtual file system over the system's own ("unix") that never writes. The database and its
// log are opened read-only; the log's index, which SQLite keeps in a "-shm" file shared by every
// connection, is kept in this connection's memory and rebuilt from the log when the connection
// first reads; a log that is not there reads as an empty one, so none is made. Locks above the
// shared one are refused as busy: SQLite then neither folds the log into the file nor removes
// it when the connection closes. Temporary files of SQLite's own (unnamed, in the system's
// temporary folder) work as ever.
constexpr const char* kSnapshotVfsName = "zunvera-lectura";

enum class SnapshotKind { database, log, absentLog, temporary };

struct SnapshotFile {
  sqlite3_file base;
  SnapshotKind kind;
  sqlite3_file* real;         // the system's file, held right after this record
  std::vector<void*>* index;  // the log's index in memory: regions SQLite asks for
};

constexpr size_t kSnapshotRealOffset = (sizeof(SnapshotFile) + 15) / 16 * 16;

SnapshotFile* snapshotOf(sqlite3_file* file) {
  return reinterpret_cast<SnapshotFile*>(file);
}

sqlite3_vfs* snapshotSystemVfs(sqlite3_vfs* vfs) {
  return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

void dropSnapshotIndex(SnapshotFile* file) {
  if (!file->index) return;
  for (void* region : *file->index) std::free(region);
  delete file->index;
  file->index = nullptr;
}

int snapshotClose(sqlite3_file* f) {
  SnapshotFile* file = snapshotOf(f);
  int result = SQLITE_OK;
  if (file->real && file->real->pMethods) result = file->real->pMethods->xClose(file->real);
  dropSnapshotIndex(file);
  return result;
}

int snapshotRead(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
  SnapshotFile* file = snapshotOf(f);
  if (file->kind == SnapshotKind::absentLog) {
    std::memset(buffer, 0, size_t(amount));
    return SQLITE_IOERR_SHORT_READ;
  }
  return file->real->pMethods->xRead(file->real, buffer, amount, offset);
}

int snapshotWrite(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
  SnapshotFile* file = snapshotOf(f);
  if (file->kind != SnapshotKind::temporary) return SQLITE_READONLY;
  return file->real->pMethods->xWrite(file->real, buffer, amount, offset);
}

int snapshotTruncate(sqlite3_file* f, sqlite3_int64 size) {
  SnapshotFile* file = snapshotOf(f);
  if (file->kind != SnapshotKind::temporary) return SQLITE_READONLY;
  return file->real->pMethods->xTruncate(file->real, size);
}

int snapshotSync(sqlite3_file* f, int flags) {
  SnapshotFile* file = snapshotOf(f);
  if (file->kind != SnapshotKind::temporary) return SQLITE_OK;
  return file->real->pMethods->xSync(file->real, flags);
}

int snapshotSize(sqlite3_file* f, sqlite3_int64* size) {
  SnapshotFile* file = snapshotOf(f);
  if (file->kind == SnapshotKind::absentLog) {
    *size = 0;
    return SQLITE_OK;
  }
  return file->real->pMethods->xFileSize(file->real, size);
}

int snapshotLock(sqlite3_file* f, int level) {
  SnapshotFile* file = snapshotOf(f);
  if (file->kind == SnapshotKind::absentLog) return SQLITE_OK;
  // A reader's lock keeps a writer of the old kind (a rollback journal) out while a page is
  // read; anything more would let SQLite write.
  if (file->kind != SnapshotKind::temporary && level > SQLITE_LOCK_SHARED) return SQLITE_BUSY;
  return file->real->pMethods->xLock(file->real, level);
}

int snapshotUnlock(sqlite3_file* f, int level) {
  SnapshotFile* file = snapshotOf(f);
  if (file->kind == SnapshotKind::absentLog) return SQLITE_OK;
  return file->real->pMethods->xUnlock(file->real, level);
}

int snapshotCheckReservedLock(sqlite3_file* f, int* reserved) {
  SnapshotFile* file = snapshotOf(f);
  if (file->kind == SnapshotKind::absentLog) {
    *reserved = 0;
    return SQLITE_OK;
  }
  return file->real->pMethods->xCheckReservedLock(file->real, reserved);
}

int snapshotFileControl(sqlite3_file* f, int op, void* argument) {
  SnapshotFile* file = snapshotOf(f);
  if (file->kind == SnapshotKind::absentLog) return SQLITE_NOTFOUND;
  return file->real->pMethods->xFileControl(file->real, op, argument);
}

int snapshotSectorSize(sqlite3_file* f) {
  SnapshotFile* file = snapshotOf(f);
  if (file->kind == SnapshotKind::absentLog) return 4096;
  return file->real->pMethods->xSectorSize(file->real);
}

int snapshotDeviceCharacteristics(sqlite3_file* f) {
  SnapshotFile* file = snapshotOf(f);
  if (file->kind == SnapshotKind::absentLog) return 0;
  return file->real->pMethods->xDeviceCharacteristics(file->real);
}

// The log's index, private to the connection: zeroed regions, so the first read finds no
// index and rebuilds it from the log; nobody else takes its locks.
int snapshotIndexMap(sqlite3_file* f, int region, int regionSize, int extend, void volatile** out) {
  SnapshotFile* file = snapshotOf(f);
  *out = nullptr;
  if (region < 0 || regionSize <= 0) return SQLITE_IOERR_SHMMAP;
  if (!file->index) file->index = new (std::nothrow) std::vector<void*>();
  if (!file->index) return SQLITE_NOMEM;
  std::vector<void*>& regions = *file->index;
  if (size_t(region) >= regions.size()) {
    if (!extend) return SQLITE_OK;
    while (regions.size() <= size_t(region)) {
      void* memory = std::calloc(1, size_t(regionSize));
      if (!memory) return SQLITE_NOMEM;
      regions.push_back(memory);
    }
  }
  *out = regions[size_t(region)];
  return SQLITE_OK;
}

int snapshotIndexLock(sqlite3_file*, int, int, int) {
  return SQLITE_OK;
}

void snapshotIndexBarrier(sqlite3_file*) {
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

int snapshotIndexUnmap(sqlite3_file* f, int) {
  dropSnapshotIndex(snapshotOf(f));
  return SQLITE_OK;
}

const sqlite3_io_methods kSnapshotMethods = {
    2,
    snapshotClose,
    snapshotRead,
    snapshotWrite,
    snapshotTruncate,
    snapshotSync,
    snapshotSize,
    snapshotLock,
    snapshotUnlock,
    snapshotCheckReservedLock,
    snapshotFileControl,
    snapshotSectorSize,
    snapshotDeviceCharacteristics,
    snapshotIndexMap,
    snapshotIndexLock,
    snapshotIndexBarrier,
    snapshotIndexUnmap,
    nullptr,
    nullptr,
};

int snapshotVfsOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags,
                    int* outFlags) {
  SnapshotFile* file = snapshotOf(f);
  std::memset(file, 0, sizeof *file);
  const bool database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  const bool log = (flags & SQLITE_OPEN_WAL) != 0;
  // A journal beside the file would be made or rolled back: a reader needs neither.
  if (!database && !log && (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL))) {
    return SQLITE_CANTOPEN;
  }
  file->kind = database ? SnapshotKind::database
               : log    ? SnapshotKind::log
                        : SnapshotKind::temporary;
  int systemFlags = flags;
  if (file->kind != SnapshotKind::temporary) {
    systemFlags &= ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_DELETEONCLOSE |
                     SQLITE_OPEN_EXCLUSIVE);
    systemFlags |= SQLITE_OPEN_READONLY;
  }
  if (log && name) {
    struct stat st {};
    if (::stat(name, &st) != 0 && errno == ENOENT) {
      file->kind = SnapshotKind::absentLog;
      file->base.pMethods = &kSnapshotMethods;
      if (outFlags) *outFlags = systemFlags;
      return SQLITE_OK;
    }
  }
  sqlite3_file* real =
      reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + kSnapshotRealOffset);
  std::memset(real, 0, size_t(snapshotSystemVfs(vfs)->szOsFile));
  const int result =
      snapshotSystemVfs(vfs)->xOpen(snapshotSystemVfs(vfs), name, real, systemFlags, outFlags);
  if (result != SQLITE_OK) {
    if (real->pMethods) real->pMethods->xClose(real);
    return result;
  }
  file->real = real;
  file->base.pMethods = &kSnapshotMethods;
  return SQLITE_OK;
}

int snapshotVfsDelete(sqlite3_vfs*, const char*, int) {
  return SQLITE_IOERR_DELETE;
}

int snapshotVfsAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return snapshotSystemVfs(vfs)->xAccess(snapshotSystemVfs(vfs), name, flags, out);
}

int snapshotVfsFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return snapshotSystemVfs(vfs)->xFullPathname(snapshotSystemVfs(vfs), name, size, out);
}

void* snapshotVfsDlOpen(sqlite3_vfs* vfs, const char* name) {
  return snapshotSystemVfs(vfs)->xDlOpen(snapshotSystemVfs(vfs), name);
}

void snapshotVfsDlError(sqlite3_vfs* vfs, int size, char* out) {
  snapshotSystemVfs(vfs)->xDlError(snapshotSystemVfs(vfs), size, out);
}

void (*snapshotVfsDlSym(sqlite3_vfs* vfs, void* library, const char* symbol))(void) {
  return snapshotSystemVfs(vfs)->xDlSym(snapshotSystemVfs(vfs), library, symbol);
}

void snapshotVfsDlClose(sqlite3_vfs* vfs, void* library) {
  snapshotSystemVfs(vfs)->xDlClose(snapshotSystemVfs(vfs), library);
}

int snapshotVfsRandomness(sqlite3_vfs* vfs, int size, char* out) {
  return snapshotSystemVfs(vfs)->xRandomness(snapshotSystemVfs(vfs), size, out);
}

int snapshotVfsSleep(sqlite3_vfs* vfs, int microseconds) {
  return snapshotSystemVfs(vfs)->xSleep(snapshotSystemVfs(vfs), microseconds);
}

int snapshotVfsCurrentTime(sqlite3_vfs* vfs, double* now) {
  return snapshotSystemVfs(vfs)->xCurrentTime(snapshotSystemVfs(vfs), now);
}

int snapshotVfsGetLastError(sqlite3_vfs* vfs, int size, char* out) {
  return snapshotSystemVfs(vfs)->xGetLastError(snapshotSystemVfs(vfs), size, out);
}

int snapshotVfsCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now) {
  return snapshotSystemVfs(vfs)->xCurrentTimeInt64(snapshotSystemVfs(vfs), now);
}

// Registered once, never as the default: only snapshots name it.
const char* snapshotVfs() {
  static sqlite3_vfs vfs{};
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [] {
    sqlite3_vfs* system = sqlite3_vfs_find("unix");
    if (!system || system->iVersion < 2) return;
    vfs.iVersion = 2;
    vfs.szOsFile = int(kSnapshotRealOffset) + system->szOsFile;
    vfs.mxPathname = system->mxPathname;
    vfs.zName = kSnapshotVfsName;
    vfs.pAppData = system;
    vfs.xOpen = snapshotVfsOpen;
    vfs.xDelete = snapshotVfsDelete;
    vfs.xAccess = snapshotVfsAccess;
    vfs.xFullPathname = snapshotVfsFullPathname;
    vfs.xDlOpen = snapshotVfsDlOpen;
    vfs.xDlError = snapshotVfsDlError;
    vfs.xDlSym = snapshotVfsDlSym;
    vfs.xDlClose = snapshotVfsDlClose;
    vfs.xRandomness = snapshotVfsRandomness;
    vfs.xSleep = snapshotVfsSleep;
    vfs.xCurrentTime = snapshotVfsCurrentTime;
    vfs.xGetLastError = snapshotVfsGetLastError;
    vfs.xCurrentTimeInt64 = snapshotVfsCurrentTimeInt64;
    registered = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
  });
  return registered ? kSnapshotVfsName : nullptr;
}

fs::path snapshotLogOf(const fs::path& file) {
  // SQLite names the log after the file's real place.
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(file, ec);
  return (ec ? file : real).string() + "-wal";
}

const char* snapshotVfsOrThrow(const std::string& failureMessage) {
  const char* vfs = snapshotVfs();
  // Without it the file would be opened by a VFS that writes beside it: refused instead.
  if (!vfs) throw CatalogError(failureMessage);
  return vfs;
}

}  // namespace

SqliteSnapshot::SqliteSnapshot(const fs::path& file, const std::string& failureMessage)
    : log_(snapshotLogOf(file)),
      before_(logState(log_)),
      db_(file.string(), SQLITE_OPEN_READONLY, failureMessage, snapshotVfsOrThrow(failureMessage)) {
}

bool SqliteSnapshot::unchanged() const {
  return logState(log_) == before_;
}

SqliteSnapshot::LogState SqliteSnapshot::logState(const fs::path& log) {
  LogState state;
  const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return state;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    state.exists = true;
    state.size = int64_t(st.st_size);
    if (::pread(fd, state.header.data(), state.header.size(), 0) < 0) state.header.fill(0);
  }
  ::close(fd);
  return state;
}

}  // namespace ZunCore
