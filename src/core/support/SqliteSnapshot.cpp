#include "support/SqliteSnapshot.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

namespace ZunCore {

namespace fs = std::filesystem;

namespace {

// A virtual file system over the system's own ("unix") that never writes. The database and its
// log are opened read-only, and only when they are regular files: a FIFO's opening would wait
// for a writer for ever. The log's index, which SQLite keeps in a "-shm" file shared by every
// connection, is kept in this connection's memory and rebuilt from the log when the connection
// first reads; a log that is not there, or is empty, reads as an empty one, so none is made
// and none changes mode. Locks above the shared one are refused as busy: SQLite then neither
// folds the log into the file nor removes it when the connection closes, nor rolls a journal
// back. A hot rollback journal is read here instead (see RolledBack), and SQLite is told that a
// writer holds the file, so that it leaves the journal alone. Temporary files of SQLite's own
// (unnamed, in the system's temporary folder) work as ever.
constexpr const char* kSnapshotVfsName = "zunvera-lectura";

enum class SnapshotKind { database, log, absentLog, temporary };

// What a hot rollback journal gives back: the database as it was before the stopped writer's
// transaction. Read as SQLite's own rollback would write it back: the file's size at the
// transaction's start, and the original of every page the writer changed, taken from the
// journal (kept open) when read.
struct RolledBack {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t journalSize = 0, seconds = 0, nanoseconds = 0;
  bool applies = false;  // a hot journal; otherwise the file reads as it is
  int fd = -1;
  int64_t size = 0;
  int64_t pageSize = 0;
  // A page's offset in the file, and its original's in the journal.
  std::map<int64_t, int64_t> pages;

  ~RolledBack() {
    if (fd >= 0) ::close(fd);
  }
  bool sameJournal(const struct stat& st) const {
    return st.st_dev == device && st.st_ino == inode && int64_t(st.st_size) == journalSize &&
           int64_t(st.st_mtim.tv_sec) == seconds && int64_t(st.st_mtim.tv_nsec) == nanoseconds;
  }
};

struct SnapshotFile {
  sqlite3_file base;
  SnapshotKind kind;
  sqlite3_file* real;         // the system's file, held right after this record
  std::vector<void*>* index;  // the log's index in memory: regions SQLite asks for
  sqlite3_vfs* system;        // the system's file system
  const char* name;           // the database's path, as SQLite named it
  RolledBack* rolledBack;     // the database: what its journal gives back, once judged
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

void dropRolledBack(SnapshotFile* file) {
  delete file->rolledBack;
  file->rolledBack = nullptr;
}

int snapshotClose(sqlite3_file* f) {
  SnapshotFile* file = snapshotOf(f);
  int result = SQLITE_OK;
  if (file->real && file->real->pMethods) result = file->real->pMethods->xClose(file->real);
  dropSnapshotIndex(file);
  dropRolledBack(file);
  return result;
}

// Reads exactly `size` bytes at `offset`; false when the file ends first or fails.
bool readExactly(int fd, void* into, size_t size, int64_t offset) {
  auto* out = static_cast<unsigned char*>(into);
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, out + done, size - done, off_t(offset + int64_t(done)));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += size_t(got);
  }
  return true;
}

uint32_t bigEndian32(const unsigned char* bytes) {
  return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 |
         uint32_t(bytes[3]);
}

int snapshotRead(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
  SnapshotFile* file = snapshotOf(f);
  if (file->kind == SnapshotKind::absentLog) {
    std::memset(buffer, 0, size_t(amount));
    return SQLITE_IOERR_SHORT_READ;
  }
  const RolledBack* back = file->rolledBack;
  if (!back || !back->applies)
    return file->real->pMethods->xRead(file->real, buffer, amount, offset);
  // The file's bytes, then the originals of the pages the journal holds over them, up to the
  // size the rollback gives the file.
  const int read = file->real->pMethods->xRead(file->real, buffer, amount, offset);
  if (read != SQLITE_OK && read != SQLITE_IOERR_SHORT_READ) return read;
  auto* out = static_cast<unsigned char*>(buffer);
  const int64_t end = offset + amount;
  for (auto it = back->pages.lower_bound(offset - back->pageSize + 1);
       it != back->pages.end() && it->first < end; ++it) {
    const int64_t from = std::max<int64_t>(offset, it->first);
    const int64_t to = std::min<int64_t>(end, it->first + back->pageSize);
    if (!readExactly(back->fd, out + (from - offset), size_t(to - from),
                     it->second + (from - it->first))) {
      return SQLITE_IOERR_READ;
    }
  }
  if (end <= back->size) return SQLITE_OK;
  const int64_t past = std::max<int64_t>(offset, back->size);
  std::memset(out + (past - offset), 0, size_t(end - past));
  return SQLITE_IOERR_SHORT_READ;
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
  if (file->rolledBack && file->rolledBack->applies) {
    *size = file->rolledBack->size;
    return SQLITE_OK;
  }
  return file->real->pMethods->xFileSize(file->real, size);
}

constexpr unsigned char kJournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};

// Whether a journal that names a super-journal (a transaction over several files) still needs
// its rollback: only while that super-journal is there, as SQLite judges it. A name whose
// checksum fails is no name.
bool superJournalAllowsRollback(sqlite3_vfs* system, int fd, int64_t journalSize) {
  unsigned char tail[16];
  if (journalSize < 16 || !readExactly(fd, tail, sizeof tail, journalSize - 16)) return true;
  const uint32_t length = bigEndian32(tail);
  uint32_t checksum = bigEndian32(tail + 4);
  if (length == 0 || int64_t(length) > journalSize - 16 || length > uint32_t(system->mxPathname) ||
      std::memcmp(tail + 8, kJournalMagic, 8) != 0) {
    return true;
  }
  std::string name(length, '\0');
  if (!readExactly(fd, name.data(), length, journalSize - 16 - length)) return true;
  for (const char c : name) checksum -= uint32_t(int(static_cast<signed char>(c)));
  if (checksum != 0 || name[0] == '\0') return true;
  int exists = 0;
  if (system->xAccess(system, name.c_str(), SQLITE_ACCESS_EXISTS, &exists) != SQLITE_OK)
    return true;
  return exists != 0;
}

// Reads the journal as SQLite's rollback of a hot journal does (its records, header after
// header, up to the first one that is cut short, fails its checksum or ends the journal), into
// what the rollback would write: the file's size and the pages' originals.
void readHotJournal(RolledBack& back, sqlite3_vfs* system, int64_t fileSize, int64_t pageSize) {
  const int64_t journalSize = back.journalSize;
  unsigned char first = 0;
  // A journal whose header was zeroed is a finished one kept for reuse: nothing to undo.
  if (!readExactly(back.fd, &first, 1, 0) || first == 0) return;
  if (!superJournalAllowsRollback(system, back.fd, journalSize)) return;
  // The sector size SQLite assumes before it reads the journal's own (the system's files
  // write a sector without touching its neighbours).
  int64_t sector = 512;
  int64_t offset = 0;
  int64_t pagesBefore = -1;  // the file's pages at the transaction's start: the first header's
  std::vector<unsigned char> page;
  for (;;) {
    const int64_t headerAt = offset == 0 ? 0 : ((offset - 1) / sector + 1) * sector;
    if (headerAt + sector > journalSize) return;
    unsigned char header[28];
    if (!readExactly(back.fd, header, sizeof header, headerAt)) return;
    if (std::memcmp(header, kJournalMagic, 8) != 0) return;
    int64_t records = bigEndian32(header + 8);
    const uint32_t nonce = bigEndian32(header + 12);
    if (headerAt == 0) {
      const int64_t sectorSize = bigEndian32(header + 20);
      int64_t size = bigEndian32(header + 24);
      if (size == 0) size = pageSize;
      const auto powerOfTwo = [](int64_t v) { return (v & (v - 1)) == 0; };
      if (size < 512 || size > 65536 || !powerOfTwo(size) || sectorSize < 32 ||
          sectorSize > 65536 || !powerOfTwo(sectorSize)) {
        return;
      }
      back.pageSize = size;
      sector = sectorSize;
      page.resize(size_t(size));
    }
    offset = headerAt + sector;
    const int64_t recordSize = back.pageSize + 8;
    // Written without syncing: the records run to the journal's end.
    if (records == 0xffffffff) records = (journalSize - sector) / recordSize;
    if (pagesBefore < 0) {
      pagesBefore = bigEndian32(header + 16);
      const int64_t size = pagesBefore * back.pageSize;
      back.size = fileSize > size || fileSize + back.pageSize <= size ? size : fileSize;
      back.applies = true;
    }
    // The page that holds the lock bytes is never a database page.
    const int64_t lockPage = (int64_t(0x40000000) / back.pageSize) + 1;
    for (int64_t record = 0; record < records; ++record) {
      unsigned char number[4], sum[4];
      if (!readExactly(back.fd, number, 4, offset) ||
          !readExactly(back.fd, page.data(), page.size(), offset + 4) ||
          !readExactly(back.fd, sum, 4, offset + 4 + back.pageSize)) {
        return;
      }
      const int64_t at = offset + 4;
      offset += recordSize;
      const int64_t pageNumber = bigEndian32(number);
      if (pageNumber == 0 || pageNumber == lockPage) return;
      if (pageNumber > pagesBefore) continue;
      uint32_t checksum = nonce;
      for (int64_t i = back.pageSize - 200; i > 0; i -= 200) checksum += page[size_t(i)];
      if (checksum != bigEndian32(sum)) return;
      back.pages[(pageNumber - 1) * back.pageSize] = at;
    }
  }
}

// Looks at the journal beside the database once the reader's lock is held, as SQLite does
// before it reads: a hot one (no writer holds the file, its header is set) is read for the
// rollback it calls for; a journal judged before is not read again while it stays the same.
int judgeJournal(SnapshotFile* file, sqlite3_vfs* system) {
  const std::string journal = std::string(file->name) + "-journal";
  struct stat st {};
  if (::lstat(journal.c_str(), &st) != 0) {
    if (errno != ENOENT) return SQLITE_IOERR_ACCESS;
    dropRolledBack(file);
    return SQLITE_OK;
  }
  if (!S_ISREG(st.st_mode)) return SQLITE_CANTOPEN;
  if (file->rolledBack && file->rolledBack->sameJournal(st)) return SQLITE_OK;
  dropRolledBack(file);
  // A writer that holds the file is writing this journal: the file holds what was committed.
  int reserved = 0;
  const int checked = file->real->pMethods->xCheckReservedLock(file->real, &reserved);
  if (checked != SQLITE_OK) return checked;
  if (reserved) return SQLITE_OK;
  sqlite3_int64 fileSize = 0;
  const int sized = file->real->pMethods->xFileSize(file->real, &fileSize);
  if (sized != SQLITE_OK) return sized;
  auto* back = new (std::nothrow) RolledBack();
  if (!back) return SQLITE_NOMEM;
  file->rolledBack = back;
  back->device = st.st_dev;
  back->inode = st.st_ino;
  back->journalSize = int64_t(st.st_size);
  back->seconds = int64_t(st.st_mtim.tv_sec);
  back->nanoseconds = int64_t(st.st_mtim.tv_nsec);
  if (fileSize == 0) return SQLITE_OK;
  back->fd = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  struct stat opened {};
  if (back->fd < 0 || ::fstat(back->fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
      !back->sameJournal(opened)) {
    dropRolledBack(file);
    return SQLITE_CANTOPEN;
  }
  // The page size the file's header gives, for a journal of old that names none.
  unsigned char header[18] = {};
  int64_t pageSize = 4096;
  if (file->real->pMethods->xRead(file->real, header, sizeof header, 0) == SQLITE_OK) {
    pageSize = int64_t(header[16]) << 8 | header[17];
    if (pageSize == 1) pageSize = 65536;
  }
  readHotJournal(*back, system, fileSize, pageSize);
  return SQLITE_OK;
}

int snapshotLock(sqlite3_file* f, int level) {
  SnapshotFile* file = snapshotOf(f);
  if (file->kind == SnapshotKind::absentLog) return SQLITE_OK;
  // A reader's lock keeps a writer of the old kind (a rollback journal) out while a page is
  // read; anything more would let SQLite write.
  if (file->kind != SnapshotKind::temporary && level > SQLITE_LOCK_SHARED) return SQLITE_BUSY;
  const int locked = file->real->pMethods->xLock(file->real, level);
  if (locked != SQLITE_OK || file->kind != SnapshotKind::database) return locked;
  const int judged = judgeJournal(file, file->system);
  if (judged != SQLITE_OK) file->real->pMethods->xUnlock(file->real, SQLITE_LOCK_NONE);
  return judged;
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
  // SQLite asks only to know whether a journal beside the file is hot, which the lock has
  // judged already: held, SQLite leaves the journal to its writer.
  if (file->kind == SnapshotKind::database) {
    *reserved = 1;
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
  file->system = snapshotSystemVfs(vfs);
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
    if (!name) return SQLITE_CANTOPEN;
    // Only a regular file is opened: looked at first, without opening it (opening and closing
    // the database here would drop the locks this program's other connections hold on it).
    struct stat st {};
    const int looked = log ? ::lstat(name, &st) : ::stat(name, &st);
    if (looked != 0 && !(log && errno == ENOENT)) return SQLITE_CANTOPEN;
    if (looked == 0 && !S_ISREG(st.st_mode)) return SQLITE_CANTOPEN;
    // A log that is not there, or holds nothing, reads as an empty one: none is made, and the
    // system's opening, which gives an empty log the file's mode, is not called.
    if (log && (looked != 0 || st.st_size == 0)) {
      file->kind = SnapshotKind::absentLog;
      file->base.pMethods = &kSnapshotMethods;
      if (outFlags) *outFlags = systemFlags;
      return SQLITE_OK;
    }
  }
  sqlite3_file* real =
      reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + kSnapshotRealOffset);
  std::memset(real, 0, size_t(file->system->szOsFile));
  const int result = file->system->xOpen(file->system, name, real, systemFlags, outFlags);
  if (result != SQLITE_OK) {
    if (real->pMethods) real->pMethods->xClose(real);
    return result;
  }
  file->real = real;
  if (database) file->name = name;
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

// The place SQLite names the companions after: the file's real one.
fs::path realPlace(const fs::path& file) {
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(file, ec);
  return ec ? file : real;
}

fs::path companion(const fs::path& file, const char* suffix) {
  return fs::path(realPlace(file).string() + suffix);
}

// The log's path, once the file and its companions are known to be regular files or absent.
fs::path checkedLogOf(const fs::path& file) {
  SqliteSnapshot::requireRegularFiles(file);
  return companion(file, "-wal");
}

const char* snapshotVfsOrThrow(const std::string& failureMessage) {
  const char* vfs = snapshotVfs();
  // Without it the file would be opened by a VFS that writes beside it: refused instead.
  if (!vfs) throw CatalogError(failureMessage);
  return vfs;
}

}  // namespace

SqliteSnapshot::SqliteSnapshot(const fs::path& file, const std::string& failureMessage)
    : log_(checkedLogOf(file)),
      journal_(companion(file, "-journal")),
      logBefore_(fileState(log_)),
      journalBefore_(fileState(journal_)),
      db_(file.string(), SQLITE_OPEN_READONLY, failureMessage, snapshotVfsOrThrow(failureMessage)) {
}

bool SqliteSnapshot::unchanged() const {
  return fileState(log_) == logBefore_ && fileState(journal_) == journalBefore_;
}

void SqliteSnapshot::requireRegularFiles(const fs::path& file) {
  // The file itself may be reached through a link, as SQLite follows one; its companions are
  // SQLite's own and never links.
  for (const char* suffix : {"", "-wal", "-journal", "-shm"}) {
    const fs::path path = *suffix ? companion(file, suffix) : file;
    struct stat st {};
    const int looked = *suffix ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
    if (looked != 0 || S_ISREG(st.st_mode)) continue;
    throw fs::filesystem_error(
        "open", path,
        std::error_code(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, std::generic_category()));
  }
}

SqliteSnapshot::FileState SqliteSnapshot::fileState(const fs::path& file) {
  FileState state;
  // Never waits: a FIFO put in the log's place is seen, not opened for reading.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    state.exists = errno != ENOENT;
    return state;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    state.exists = true;
    state.regular = S_ISREG(st.st_mode);
    state.size = int64_t(st.st_size);
    if (!state.regular || ::pread(fd, state.header.data(), state.header.size(), 0) < 0) {
      state.header.fill(0);
    }
  }
  ::close(fd);
  return state;
}

}  // namespace ZunCore
