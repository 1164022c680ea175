#include "support/SqliteHolds.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

namespace ZunCore::SqliteHolds {

namespace {

struct Registry {
  std::mutex lock;
  std::map<std::pair<dev_t, ino_t>, int> connections;
};

// Never destroyed: a connection closed while the program ends still finds it.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// The database a companion of SQLite's belongs to ("catalog.sqlite" for
// "catalog.sqlite-wal"), and which companion it is; "" for a name that is none.
std::pair<std::string, std::string_view> companion(const std::string& name) {
  for (std::string_view suffix : {"-wal", "-journal", "-shm"}) {
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return {name.substr(0, name.size() - suffix.size()), suffix};
    }
  }
  return {};
}

bool heldName(int dirFd, const std::string& name) {
  struct stat st {};
  return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && held(st);
}

[[noreturn]] void fail(int err) {
  throw std::system_error(err, std::generic_category());
}

}  // namespace

void connected(sqlite3* db, dev_t* device, ino_t* inode) {
  *device = 0;
  *inode = 0;
  // Empty for a database in memory or a temporary one.
  const char* file = sqlite3_db_filename(db, "main");
  struct stat st {};
  if (!file || !*file || ::stat(file, &st) != 0) return;
  Registry& r = registry();
  const std::lock_guard<std::mutex> hold(r.lock);
  ++r.connections[{st.st_dev, st.st_ino}];
  *device = st.st_dev;
  *inode = st.st_ino;
}

void disconnected(dev_t device, ino_t inode) {
  if (device == 0 && inode == 0) return;
  Registry& r = registry();
  const std::lock_guard<std::mutex> hold(r.lock);
  const auto it = r.connections.find({device, inode});
  if (it != r.connections.end() && --it->second <= 0) r.connections.erase(it);
}

bool held(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return false;
  Registry& r = registry();
  const std::lock_guard<std::mutex> hold(r.lock);
  return r.connections.count({st.st_dev, st.st_ino}) > 0;
}

bool held(int dirFd, const std::string& name) {
  if (heldName(dirFd, name)) return true;
  const auto [database, suffix] = companion(name);
  return !suffix.empty() && heldName(dirFd, database);
}

File::File(int dirFd, const std::string& name) {
  // SQLite keeps the index's locks on a descriptor of its own: any other closed would drop
  // them. Nothing needs its bytes.
  if (companion(name).second == "-shm" || name.find('/') != std::string::npos) fail(EINVAL);
  sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
  if (!vfs) fail(EIO);
  name_ = name;
  // The folder held by a descriptor of ours for as long as SQLite may look at the path again.
  dir_ = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (dir_ < 0) fail(errno);
  struct stat before {};
  if (::fstatat(dir_, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
    const int err = errno;
    ::close(dir_);
    fail(err);
  }
  if (!S_ISREG(before.st_mode)) {
    ::close(dir_);
    fail(S_ISLNK(before.st_mode) ? ELOOP : EINVAL);
  }
  // Through the folder's descriptor: the path leads to that folder whatever its name leads to
  // now, and SQLite opens the last component without following a link.
  const std::string path = "/proc/self/fd/" + std::to_string(dir_) + "/" + name;
  path_ = sqlite3_create_filename(path.c_str(), "", "", 0, nullptr);
  file_ = static_cast<sqlite3_file*>(sqlite3_malloc(vfs->szOsFile));
  if (!path_ || !file_) {
    close();
    fail(ENOMEM);
  }
  std::memset(file_, 0, size_t(vfs->szOsFile));
  int outFlags = 0;
  if (vfs->xOpen(vfs, path_, file_, SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_READONLY, &outFlags) !=
      SQLITE_OK) {
    close();
    struct stat now {};
    const int looked = ::fstatat(dirFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW);
    fail(looked != 0 ? errno : S_ISLNK(now.st_mode) ? ELOOP : EIO);
  }
  // What was opened is what was looked at: a file put in its place meanwhile is not read.
  const struct stat after = status();
  if (after.st_dev != before.st_dev || after.st_ino != before.st_ino) {
    close();
    fail(ENOENT);
  }
}

File::~File() {
  close();
}

void File::close() {
  if (file_) {
    if (file_->pMethods) file_->pMethods->xClose(file_);
    sqlite3_free(file_);
    file_ = nullptr;
  }
  sqlite3_free_filename(path_);
  path_ = nullptr;
  // After SQLite let go of the file: it may look at its path while it closes.
  if (dir_ >= 0) ::close(dir_);
  dir_ = -1;
}

struct stat File::status() const {
  struct stat st {};
  if (::fstatat(dir_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) fail(errno);
  return st;
}

ssize_t File::read(void* data, size_t size, int64_t offset) {
  sqlite3_int64 length = 0;
  if (file_->pMethods->xFileSize(file_, &length) != SQLITE_OK) {
    errno = EIO;
    return -1;
  }
  if (offset >= length || size == 0) return 0;
  const int want = int(std::min<int64_t>(int64_t(size), std::min<int64_t>(length - offset,
                                                                          int64_t(1) << 30)));
  const int rc = file_->pMethods->xRead(file_, data, want, offset);
  if (rc == SQLITE_OK) return want;
  // Shorter than it was a moment ago: read as its end, which whoever reads it sees as a changed
  // file.
  if (rc == SQLITE_IOERR_SHORT_READ) return 0;
  errno = EIO;
  return -1;
}

}  // namespace ZunCore::SqliteHolds
