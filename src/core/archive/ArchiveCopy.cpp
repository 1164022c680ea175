// The verified copy of a job to one disk. Every file is hashed while it is written to a
// temporary name, flushed, read back from the device and hashed again; only then does it take
// its final name and get recorded as verified. Files verified there by an earlier run are read
// back again before the copy counts as verified once more. Everything on the disk is reached
// through a descriptor of its root opened once, so a disk pulled out mid-copy can never make us
// write into the empty mount point left behind (that is the computer's own disk).

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "archive/ArchiveDB.h"
#include "archive/ArchiveDisk.h"
#include "archive/ArchiveGuard.h"
#include "archive/ArchiveJobRunner.h"
#include "archive/ArchivePlaces.h"
#include "archive/ArchiveScanner.h"
#include "platform/Beneath.h"
#include "support/ErrorText.h"
#include "support/SqliteHolds.h"

namespace fs = std::filesystem;

namespace ZunCore::ArchiveJobRunner {

using namespace ArchiveDisk;

namespace {

// Block-aligned chunks are written with O_DIRECT when the file system takes it: they go to the
// device as they are written, as `dd oflag=direct` does, instead of piling up in the page cache
// for the flush to write at the end. Only the file's last partial block goes through the cache:
// a chunk that ends unaligned (most files' last one, a small file's only one) still writes its
// whole blocks straight to the device.
void writeChunk(int fd, bool& direct, const uint8_t* data, size_t size) {
  if (direct && size % kAlign != 0) {
    const size_t whole = size - size % kAlign;
    writeAll(fd, data, whole);
    data += whole;
    size -= whole;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_DIRECT) != 0) fail(errno);
    direct = false;
  }
  writeAll(fd, data, size);
  // Through the cache, the disk starts writing now rather than at the flush.
  if (!direct) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

bool holds(const fs::path& outer, const fs::path& inner) {
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

// Gives `from` the name `to` only while nothing holds that name: whatever is there was put there
// by someone else, and stays. A file system that does not take the flag is asked just before.
int renameNoReplace(int dirFd, const std::string& from, const std::string& to) {
  if (::renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  struct stat st {};
  if (::fstatat(dirFd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  if (errno != ENOENT) return -1;
  return ::renameat(dirFd, from.c_str(), dirFd, to.c_str());
}

// How far the walk for a dead copy's temporary files goes beneath the job's folder on the disk:
// entries read in all, and folders deep. A job's own folders are far smaller and shallower; a
// tree past either is not walked further (what is left there stays, as it always did).
constexpr int64_t kLeftoverEntries = 1'000'000;
constexpr size_t kLeftoverDepth = 1024;

// Removes the temporary files of a copy that died anywhere beneath the job's folder `topFd` on
// the disk: regular files whose name has exactly our temporary shape, except those the job lists
// (`listed`, relative to the folder): a job may hold a file of that name, and it is kept. The
// folders it leaves hold them too: a subfolder that left the job still held a dead copy's files.
// Each folder is opened beneath the job's folder, no link followed, and only on its device.
void removeTemporaries(int topFd, const std::set<std::string>& listed) {
  struct stat top {};
  if (::fstat(topFd, &top) != 0) return;
  std::vector<std::pair<std::string, size_t>> folders = {{"", 0}};  // relative path, depth
  int64_t budget = kLeftoverEntries;
  while (!folders.empty() && budget > 0) {
    const auto [rel, depth] = std::move(folders.back());
    folders.pop_back();
    const int fd =
        rel.empty() ? ::dup(topFd) : Beneath::open(topFd, rel, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_dev != top.st_dev) {
      ::close(fd);
      continue;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      continue;
    }
    const std::string prefix = rel.empty() ? "" : rel + "/";
    std::vector<std::string> names;
    while (budget-- > 0) {
      const dirent* e = ::readdir(dir);
      if (!e) break;
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      if (isTempName(name) && !listed.count(prefix + name)) {
        names.push_back(name);
      } else if ((e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) && depth < kLeftoverDepth) {
        folders.emplace_back(prefix + name, depth + 1);  // not a folder: it does not open
      }
    }
    for (const std::string& name : names) {
      if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(st.st_mode)) {
        ::unlinkat(::dirfd(dir), name.c_str(), 0);
      }
    }
    ::closedir(dir);
  }
}

// A temporary file of ours, created here with O_EXCL: removed unless it took its final name.
// Nothing else is ever removed: a file of that name already there is someone else's.
struct TempFile {
  int dirFd;
  std::string name;
  Fd fd;
  bool kept = false;
  explicit TempFile(int dir) : dirFd(dir) {
    for (int attempt = 0; attempt < 8 && fd.get() < 0; ++attempt) {
      name = tempName();
      const int made = Beneath::open(dirFd, name, O_WRONLY | O_CREAT | O_EXCL, 0666);
      if (made >= 0)
        fd = Fd(made);
      else if (made != -EEXIST)
        fail(-made);
    }
    if (fd.get() < 0) fail(EEXIST);
  }
  ~TempFile() {
    if (!kept) ::unlinkat(dirFd, name.c_str(), 0);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
};

// A file written to its temporary name, flushed and read back, waiting to be recorded.
struct Written {
  size_t index = 0;  // in the job's file list
  std::string rel;
  Fd dir;  // declared before the file, so it closes after the file is removed
  std::unique_ptr<TempFile> temp;
  std::string sha;   // as written
  std::string back;  // as read back
  std::string mode;  // how it was read back
};

// Several files are on their way at once, each on a worker that writes it, flushes it and reads
// it back: the disk always has more than one request to work on, so one file's write waiting for
// the device holds back neither the next file's write nor another's read-back, and a camera's
// many small files do not each wait for a round trip of their own. The verified files take their
// final names in the job's order, a batch at a time, their folders flushed once per batch.
constexpr int kWorkers = 4;
constexpr size_t kBatchFiles = 8;
constexpr int64_t kBatchBytes = int64_t(256) << 20;
// How far the workers may get ahead of what is recorded: what a failure may cost to copy again.
constexpr size_t kAheadFiles = 2 * kBatchFiles + kWorkers;
constexpr int64_t kAheadBytes = 2 * kBatchBytes;

// One file of the job on its way through the workers.
struct Slot {
  enum class State { waiting, writing, reading, done, failed, dropped };
  State state = State::waiting;
  int64_t size = 0;
  int64_t written = 0;            // bytes it counts for in the progress, once done
  std::unique_ptr<Written> file;  // when done, until recorded
  std::exception_ptr failure;     // when failed
  bool alone = false;  // tried again with no other file in flight, after it found the disk full
};

bool fullDisk(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::system_error& e) {
    return e.code().value() == ENOSPC || e.code().value() == EDQUOT;
  } catch (...) {
    return false;
  }
}

// What a run does with one file of the job.
enum class Step { reread, copy };

// One copy of one job to one disk.
class Copier {
 public:
  Copier(const ArchiveJob& job, const std::string& mount, ArchiveDB& db,
         const std::function<void(const Progress&)>& progress, const std::atomic<bool>* stop)
      : job_(job), mount_(mount), db_(db), progress_(progress), stop_(stop) {}
  ~Copier() { stopWorkers(); }
  Copier(const Copier&) = delete;
  Copier& operator=(const Copier&) = delete;

  ArchiveVolume run(bool catalog);

 private:
  bool stopped() const { return stop_ && stop_->load(); }
  void report() {
    if (progress_) progress_(p_);
  }
  void checkPaths();
  void checkPlace();
  // Makes the disk's "_manifiestos", and flushes it, before the first file lands: a copy cut
  // before its manifest still leaves a disk that says it is the archive's.
  void markDisk();
  bool sameDisk() const { return root_->same(vol_.uuid); }
  [[noreturn]] void gone() {
    throw Failure(Failure::DiskGone{vol_.name, p_.doneFiles, p_.totalFiles});
  }
  [[noreturn]] void diskError(const std::system_error& e, const std::string& rel, int64_t need);
  // The place judged free at the start holds now, at `found`, what this copy did not write.
  Failure takenMeanwhile(Occupant found) const {
    return Failure(
        Failure::PlaceTaken{job_.relPath, std::nullopt, "", vol_.name, std::move(found), true});
  }
  std::vector<Step> plan(const std::vector<ArchiveJob::File>& list);
  // Copies the files of the job at `todo` (indices in its list) on the workers and records them
  // in that order, as far as they were verified; false when stopped. A stop keeps what was
  // written before the file the progress last named (the write front), once it reads back right;
  // the first failure in the job's order is thrown once everything before it is recorded.
  bool copyFiles(const std::vector<size_t>& todo);
  // A worker's life: it takes the next file it may, copies it, and so on until told to quit.
  void work(Buffer& one, Buffer& two, Hasher& hasher);
  bool canTake() const;  // under lock_
  void copyOne(size_t slot, Buffer& one, Buffer& two, Hasher& hasher);
  // Writes one file to a temporary name, hashing it; null when stopped or given up. A failure
  // leaves no temporary file behind. `copied` counts the bytes written.
  std::unique_ptr<Written> writeFile(const ArchiveJob::File& f, size_t slot, Buffer& one,
                                     Buffer& two, Hasher& hasher, int64_t& copied);
  void tell();  // wakes the run: a file moved on
  // Ends the workers, giving up the files they hold (their temporary files are removed).
  void stopWorkers();
  // Records verified files, in the job's order: the files before the first one found wrong take
  // their final names, their folders are flushed once and only then are they marked verified;
  // then that file's mismatch is thrown.
  void record(std::vector<std::unique_ptr<Written>>& files);
  // The digest of a file read back from the device; empty when stopped.
  std::string readBackFile(int dirFd, const std::string& name, int64_t bytesBefore);
  // Reads back a file verified by an earlier run: false when stopped. One that no longer
  // matches, or is gone, loses its verification and joins `damaged_`.
  bool reread(const ArchiveJob::File& f);
  void writeManifest();
  void joinMirrors();
  // Takes the lock of the job's folder on the disk for the run (made first when `create`) and,
  // when no other copy holds it, removes the temporary files a copy that died left anywhere
  // beneath that folder, but no file the job lists. Once held, it does nothing.
  void clearLeftovers(const std::vector<ArchiveJob::File>& list, bool create);

  const ArchiveJob& job_;
  std::string mount_;
  ArchiveDB& db_;
  const std::function<void(const Progress&)>& progress_;
  const std::atomic<bool>* stop_;
  ArchiveVolume vol_;
  std::optional<Root> root_;
  Fd source_;
  Fd held_;  // the job's folder on the disk, locked (shared) while this copy runs
  const std::vector<ArchiveJob::File>* list_ = nullptr;
  // The files the job's earlier runs wrote at its place on this disk, as the place was judged
  // when this run began: the only final names it may take over what is there.
  std::set<std::string> ours_;
  int64_t k_ = 0;     // files of this run verified, for the test hook
  int64_t need_ = 0;  // bytes still to copy
  Progress p_;
  Failure::Damaged damaged_;
  // A pair of buffers for each worker: one chunk is hashed on a helper thread while the next is
  // read or written, so hashing never waits for the disk and the disk never waits for hashing.
  std::vector<std::unique_ptr<Buffer>> buffers_;
  std::unique_ptr<Buffer> rereadOne_, rereadTwo_;  // for files verified by an earlier run

  // A worker's `written` hook never runs while a file is checked, marked and told of: a disk a
  // test unplugs there is gone before the check or after the `verified` hook, never between.
  std::mutex hooks_;
  // Shared with the workers, under lock_.
  std::mutex lock_;
  std::condition_variable news_;  // the run's: a file moved on
  std::condition_variable work_;  // the workers': there may be a file to take
  bool told_ = false;
  std::vector<std::thread> workers_;
  const std::vector<size_t>* todo_ = nullptr;
  std::vector<Slot> slots_;               // one per file of `todo_`
  size_t next_ = 0;                       // the next slot to take
  size_t recorded_ = 0;                   // the slots before it are recorded
  std::atomic<size_t> limit_ = SIZE_MAX;  // the slots from it on are given up
  std::optional<size_t> alone_;           // a slot that goes alone until done
  int busy_ = 0;                          // workers holding a file
  bool quit_ = false;
  int64_t ahead_ = 0;                 // bytes of the slots taken and not recorded
  std::atomic<int64_t> written_ = 0;  // bytes written of the files in flight or done
};

void Copier::checkPaths() {
  if (!Beneath::isSafe(job_.relPath)) {
    throw Failure(Failure::Refused{"«" + job_.relPath +
                                   "» no sirve como lugar en los discos: tiene que ser una ruta "
                                   "relativa, sin partes vacías, «.» ni «..»."});
  }
  // Links resolved, so a link to the job folder on the disk is caught too.
  const auto real = [](const fs::path& p) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(p, ec);
    return ec || r.empty() ? fs::absolute(p, ec).lexically_normal() : r;
  };
  const fs::path source = real(job_.sourcePath);
  const fs::path dest = real(fs::path(mount_) / job_.relPath);
  if (holds(source, dest) || holds(dest, source)) {
    throw Failure(Failure::Refused{"La carpeta " + job_.sourcePath + " y su lugar en " + mount_ +
                                   " están una dentro de la otra: elegí otro disco u otra ruta."});
  }
  // The disk a copy goes to is an archive disk from this copy on: a job folder on it would be
  // freed from the disk that holds its copy.
  if (ArchiveGuard::onDisk(source.string(), mount_)) {
    throw Failure(Failure::OnArchiveDisk{source.string(), ArchiveGuard::diskName(mount_), false,
                                         std::nullopt, false});
  }
}

// Another job with a copy on this disk at the same place, or one inside or around it, has its
// files there: writing would replace them. So has whatever else the disk holds there that this
// job's copy did not write (the photographer's own folder, the copies of another archive file),
// and so has a place a manifest of the disk gives to other copies.
void Copier::checkPlace() {
  // A job copied before, here or to another disk, keeps its place: another cannot be offered.
  const bool fixed = !job_.copies.empty();
  const auto proposal = [&] {
    return fixed ? std::string() : freePlace(job_.relPath, job_.sourcePath, db_, {mount_});
  };
  for (const ArchiveJob& other : db_.jobs()) {
    if (other.id == job_.id || !placesClash(job_.relPath, other.relPath)) continue;
    for (const ArchiveJob::Copy& c : other.copies) {
      if (c.volumeId != vol_.id) continue;
      throw Failure(Failure::PlaceTaken{job_.relPath, other, proposal(), vol_.name, {}, fixed});
    }
  }
  ArchivePlaces places(root_->fd(), job_, vol_, db_);
  Occupant found = places.at(job_.relPath, &ours_);
  if (!sameDisk()) gone();
  if (!found.taken()) return;
  throw Failure(Failure::PlaceTaken{job_.relPath, std::nullopt, proposal(), vol_.name,
                                    std::move(found), fixed});
}

void Copier::markDisk() {
  try {
    folder(root_->fd(), ArchiveGuard::kManifests, true);
    if (::fsync(root_->fd()) != 0) fail(errno);
  } catch (const std::system_error& e) {
    diskError(e, ArchiveGuard::kManifests, need_);
  }
}

void Copier::diskError(const std::system_error& e, const std::string& rel, int64_t need) {
  if (!sameDisk()) gone();
  const int err = e.code().value();
  if (err == ENOSPC || err == EDQUOT) {
    throw Failure(Failure::NoSpace{vol_.name, need, freeSpace(mount_)});
  }
  throw Failure(Failure::Refused{"No se pudo copiar " + rel + " a " + vol_.name + ": " +
                                 ErrorText::reason(e.code()) + "."});
}

std::string Copier::readBackFile(int dirFd, const std::string& name, int64_t bytesBefore) {
  if (!rereadOne_) {
    rereadOne_ = std::make_unique<Buffer>();
    rereadTwo_ = std::make_unique<Buffer>();
  }
  const ReadBack r = readBack(dirFd, name, *rereadOne_, *rereadTwo_, [&](int64_t offset) {
    // The bytes of a file just written stay counted while it is read back.
    p_.doneBytes = std::max(p_.doneBytes, bytesBefore + offset);
    report();
    return !stopped();
  });
  if (!r.sha.empty()) p_.readback = r.mode;
  return r.sha;
}

// Which files this run copies and which it reads back. A file verified there stays verified only
// while it is on the disk with its size (any other is copied again), and even then it is read
// back before this run marks the disk: whatever an earlier run (an interrupted one too) read
// back may have rotted or been changed since, however recent it was, and a disk is marked
// verified only for what this run itself read.
std::vector<Step> Copier::plan(const std::vector<ArchiveJob::File>& list) {
  const std::map<std::string, double> verified = db_.verifiedTimes(job_.id, vol_.id);
  std::vector<Step> steps;
  for (const ArchiveJob::File& f : list) {
    const auto it = verified.find(f.rel);
    Step step = Step::copy;
    if (it != verified.end()) {
      struct stat d {};
      const int fd = Beneath::open(root_->fd(), job_.relPath + "/" + f.rel, O_PATH);
      const bool present =
          fd >= 0 && ::fstat(fd, &d) == 0 && S_ISREG(d.st_mode) && d.st_size == f.size;
      if (fd >= 0) ::close(fd);
      if (present) step = Step::reread;
    }
    steps.push_back(step);
  }
  return steps;
}

std::unique_ptr<Written> Copier::writeFile(const ArchiveJob::File& f, size_t slot, Buffer& one,
                                           Buffer& two, Hasher& hasher, int64_t& copied) {
  const std::string rel = f.rel;
  auto w = std::make_unique<Written>();
  w->rel = rel;
  w->dir =
      folder(root_->fd(), job_.relPath + (parentOf(rel).empty() ? "" : "/" + parentOf(rel)), true);

  // A file a connection of ours holds (the folder's catalog, open in a window, and its log) is
  // read through SQLite: a descriptor of it closed here would drop that connection's locks.
  std::optional<SqliteHolds::File> held;
  Fd src;
  int openError = 0;
  {
    const std::string parent = parentOf(rel);
    const Fd dir(parent.empty()
                     ? ::fcntl(source_.get(), F_DUPFD_CLOEXEC, 0)
                     : Beneath::open(source_.get(), parent, O_PATH | O_DIRECTORY | O_NOFOLLOW));
    if (dir.get() >= 0 && SqliteHolds::held(dir.get(), nameOf(rel))) {
      try {
        held.emplace(dir.get(), nameOf(rel));
      } catch (const std::system_error& e) {
        openError = e.code().value();
      }
    } else {
      src = Fd(Beneath::open(source_.get(), rel, O_RDONLY));
      if (src.get() < 0) openError = -src.get();
    }
  }
  if (openError == ENOENT || openError == ELOOP || openError == ENOTDIR || openError == EXDEV) {
    throw Failure(Failure::SourceChanged{{rel}});
  }
  if (openError) {
    throw Failure(Failure::Refused{"No se pudo leer " + job_.sourcePath + "/" + rel + ": " +
                                   ErrorText::reason({openError, std::generic_category()}) + "."});
  }
  const auto status = [&] {
    if (held) {
      try {
        return held->status();
      } catch (const std::system_error&) {
        throw Failure(Failure::SourceChanged{{rel}});  // its name leads to nothing now
      }
    }
    struct stat st {};
    if (::fstat(src.get(), &st) != 0) fail(errno);
    return st;
  };
  const struct stat before = status();
  if (!S_ISREG(before.st_mode) || int64_t(before.st_size) != f.size) {
    throw Failure(Failure::SourceChanged{{rel}});
  }
  // The whole source is asked for at once, so the computer's disk reads ahead while ours writes.
  if (!held) ::posix_fadvise(src.get(), 0, 0, POSIX_FADV_WILLNEED);

  w->temp = std::make_unique<TempFile>(w->dir.get());
  Fd& out = w->temp->fd;
  // Set after the open: a file system without O_DIRECT refuses it here, with the file made.
  const int outFlags = ::fcntl(out.get(), F_GETFL);
  bool direct = outFlags >= 0 && ::fcntl(out.get(), F_SETFL, outFlags | O_DIRECT) == 0;
  Sha256 sha;
  const HashWait waiting{hasher};
  Buffer* cur = &one;
  Buffer* next = &two;
  while (true) {
    const ssize_t n =
        held ? held->read(cur->data, kChunk, copied) : readSome(src.get(), cur->data, kChunk);
    const int err = errno;
    hasher.wait();  // the chunk before, in the other buffer
    if (n < 0) {
      throw Failure(Failure::Refused{"No se pudo leer " + job_.sourcePath + "/" + rel + ": " +
                                     ErrorText::reason({err, std::generic_category()}) + "."});
    }
    if (n == 0) break;
    if (faults().read) faults().read(rel, copied + n);
    hasher.hash(sha, cur->data, size_t(n));
    if (faults().write) {
      if (const int e = faults().write(rel, copied)) fail(e);
    }
    writeChunk(out.get(), direct, cur->data, size_t(n));
    copied += n;
    written_ += n;
    // A file still being written to could grow for ever: past its registered size it is a
    // changed file, however much more there is.
    if (copied > f.size) throw Failure(Failure::SourceChanged{{rel}});
    tell();
    if (stopped() || slot >= limit_.load()) return nullptr;
    std::swap(cur, next);
  }
  const struct stat after = status();
  const auto same = [](const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  if (after.st_size != before.st_size || copied != f.size || !same(after.st_mtim, before.st_mtim) ||
      !same(after.st_ctim, before.st_ctim) || after.st_ino != before.st_ino) {
    throw Failure(Failure::SourceChanged{{rel}});
  }
  const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
  ::futimens(out.get(), times);
  hasher.wait();
  w->sha = sha.hex();
  return w;
}

void Copier::tell() {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    told_ = true;
  }
  news_.notify_all();
}

bool Copier::canTake() const {
  if (next_ >= slots_.size() || next_ >= limit_.load()) return false;
  if (alone_ && (next_ > *alone_ ? slots_[*alone_].state != Slot::State::done : busy_ > 0))
    return false;
  // The first file not recorded is always taken, however large.
  return next_ == recorded_ || (next_ - recorded_ < kAheadFiles && ahead_ < kAheadBytes);
}

void Copier::work(Buffer& one, Buffer& two, Hasher& hasher) {
  std::unique_lock<std::mutex> hold(lock_);
  while (true) {
    work_.wait(hold, [&] { return quit_ || canTake(); });
    if (quit_) return;
    const size_t slot = next_++;
    slots_[slot].state = Slot::State::writing;
    ahead_ += slots_[slot].size;
    ++busy_;
    hold.unlock();
    copyOne(slot, one, two, hasher);
    hold.lock();
    --busy_;
    told_ = true;
    news_.notify_all();
    work_.notify_all();
  }
}

void Copier::copyOne(size_t slot, Buffer& one, Buffer& two, Hasher& hasher) {
  const size_t index = (*todo_)[slot];
  const ArchiveJob::File& f = (*list_)[index];
  std::unique_ptr<Written> w;
  std::exception_ptr failure;
  int64_t copied = 0;
  try {
    w = writeFile(f, slot, one, two, hasher, copied);
    if (w) {
      w->index = index;
      {
        const std::lock_guard<std::mutex> hold(lock_);
        slots_[slot].state = Slot::State::reading;
        told_ = true;
      }
      news_.notify_all();
      if (::fdatasync(w->temp->fd.get()) != 0) fail(errno);
      w->temp->fd.closeChecked();
      if (faults().written) {
        const std::lock_guard<std::mutex> hold(hooks_);
        const std::string at = parentOf(w->rel).empty() ? "" : parentOf(w->rel) + "/";
        faults().written(w->rel, mount_ + "/" + job_.relPath + "/" + at + w->temp->name);
      }
      const ReadBack r = readBack(w->dir.get(), w->temp->name, one, two, hasher, nullptr);
      w->back = r.sha;
      w->mode = r.mode;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  const bool kept = w && !failure;
  if (!kept) {
    w.reset();  // its temporary file goes now
    written_ -= copied;
  }
  const std::lock_guard<std::mutex> hold(lock_);
  Slot& s = slots_[slot];
  if (failure) {
    s.state = Slot::State::failed;
    s.failure = failure;
    // Nothing after it can be recorded in this run.
    if (slot + 1 < limit_.load()) limit_ = slot + 1;
  } else if (kept) {
    s.state = Slot::State::done;
    s.written = copied;
    s.file = std::move(w);
  } else {
    s.state = Slot::State::dropped;
  }
}

void Copier::stopWorkers() {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    quit_ = true;
    limit_ = 0;
  }
  work_.notify_all();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
  slots_.clear();  // the temporary files of what was not recorded go
  quit_ = false;
}

void Copier::record(std::vector<std::unique_ptr<Written>>& files) {
  std::optional<Failure> wrong;
  size_t good = 0;
  for (; good < files.size(); ++good) {
    const Written& w = *files[good];
    if (w.back != w.sha) {
      wrong = Failure(Failure::Mismatch{vol_.name, w.rel});
      break;
    }
  }
  // The place was judged before the run: a name the job never wrote here that something holds
  // now (the photographer's, another copy's) is not taken, and neither is any name after it.
  const auto theirs = [&](size_t i, bool folder) {
    const std::string at = job_.relPath + "/" + files[i]->rel;
    return folder ? Occupant{{}, "", "", {at}} : Occupant{{at}, "", "", {}};
  };
  for (size_t i = 0; i < good; ++i) {
    const Written& w = *files[i];
    struct stat st {};
    if (!ours_.count(w.rel) &&
        ::fstatat(w.dir.get(), nameOf(w.rel).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      wrong = takenMeanwhile(theirs(i, S_ISDIR(st.st_mode)));
      good = i;
      break;
    }
  }
  // Known as this job's before they take their final names: a run cut right after still finds
  // them its own, whatever becomes of the job's list.
  std::vector<std::string> names;
  for (size_t i = 0; i < good; ++i) names.push_back(files[i]->rel);
  db_.markWritten(job_.id, vol_.id, names);
  try {
    if (good > 0 && !sameDisk()) gone();
    std::set<std::string> flushed;
    for (size_t i = 0; i < good; ++i) {
      Written& w = *files[i];
      const std::string& rel = w.rel;
      const std::string to = nameOf(rel);
      const bool over = ours_.count(rel) > 0;
      if (over ? ::renameat(w.dir.get(), w.temp->name.c_str(), w.dir.get(), to.c_str()) != 0
               : renameNoReplace(w.dir.get(), w.temp->name, to) != 0) {
        if (over || errno != EEXIST) fail(errno);
        // Put there since the look just above: neither it nor what follows is the job's.
        db_.unmarkWritten(job_.id, vol_.id,
                          std::vector<std::string>(names.begin() + long(i), names.end()));
        struct stat st {};
        wrong = takenMeanwhile(theirs(
            i, ::fstatat(w.dir.get(), to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISDIR(st.st_mode)));
        good = i;
        break;
      }
      w.temp->kept = true;
    }
    for (size_t i = 0; i < good; ++i) {
      Written& w = *files[i];
      if (flushed.insert(parentOf(w.rel)).second && ::fsync(w.dir.get()) != 0) fail(errno);
    }
  } catch (const std::system_error& e) {
    diskError(e, files[0]->rel, need_);
  }
  for (size_t i = 0; i < good; ++i) {
    const std::lock_guard<std::mutex> hold(hooks_);
    const Written& w = *files[i];
    const ArchiveJob::File& f = (*list_)[w.index];
    // A digest an earlier copy stored says what the file was when it was archived: the
    // computer's file has changed since, and neither copy may pass for the other.
    if (f.sha && *f.sha != w.sha) throw Failure(Failure::SourceChanged{{f.rel}});
    if (!sameDisk()) gone();
    db_.markVerified(job_.id, vol_.id, f.rel, w.sha);
    need_ -= f.size;
    p_.readback = w.mode;
    p_.doneFiles += 1;
    p_.file = f.rel;
    report();
    if (faults().verified) faults().verified(++k_, f.rel);
  }
  if (wrong) throw *wrong;
}

bool Copier::copyFiles(const std::vector<size_t>& todo) {
  if (todo.empty()) return true;
  const std::vector<ArchiveJob::File>& list = *list_;
  todo_ = &todo;
  slots_ = std::vector<Slot>(todo.size());
  for (size_t i = 0; i < todo.size(); ++i) slots_[i].size = list[todo[i]].size;
  next_ = recorded_ = 0;
  limit_ = SIZE_MAX;
  alone_.reset();
  busy_ = 0;
  ahead_ = 0;
  written_ = 0;
  told_ = false;
  const int64_t base = p_.doneBytes;
  // However this ends, the workers end first and what they hold is given up.
  struct Workers {
    Copier& copier;
    ~Workers() { copier.stopWorkers(); }
  } workers{*this};
  while (buffers_.size() < size_t(2 * kWorkers)) buffers_.push_back(std::make_unique<Buffer>());
  for (int k = 0; k < kWorkers; ++k) {
    workers_.emplace_back([this, k] {
      Hasher hasher;
      work(*buffers_[size_t(2 * k)], *buffers_[size_t(2 * k + 1)], hasher);
    });
  }

  size_t front = 0;  // the slots before it are written; the progress names its file
  bool halted = false;
  int64_t shown = -1;  // the bytes of the last report
  const auto show = [&](size_t slot) {
    if (slot < todo.size()) p_.file = list[todo[slot]].rel;
    p_.doneBytes = base + written_.load();
    shown = p_.doneBytes;
    report();
  };
  const auto halt = [&] {
    halted = true;
    if (front < limit_.load()) limit_ = front;
    work_.notify_all();
  };
  if (!sameDisk()) gone();
  show(0);
  std::unique_lock<std::mutex> hold(lock_);
  while (true) {
    // The write front, one report for each file it reaches.
    while (!halted && front < todo.size() && slots_[front].state != Slot::State::waiting &&
           slots_[front].state != Slot::State::writing) {
      ++front;
      if (front == todo.size()) break;
      hold.unlock();
      if (!sameDisk()) gone();
      show(front);
      hold.lock();
      if (stopped()) halt();
    }
    if (!halted && stopped()) halt();
    if (written_.load() + base != shown) {
      hold.unlock();
      show(front);
      hold.lock();
      if (!halted && stopped()) halt();
    }

    // The verified files in the job's order, a batch at a time.
    const size_t limit = std::min(limit_.load(), todo.size());
    size_t end = recorded_;
    int64_t bytes = 0;
    while (end < limit && slots_[end].state == Slot::State::done) bytes += slots_[end++].size;
    const bool blocked = end == limit || slots_[end].state == Slot::State::failed || busy_ == 0;
    if (end > recorded_ && (end - recorded_ >= kBatchFiles || bytes >= kBatchBytes || blocked)) {
      std::vector<std::unique_ptr<Written>> batch;
      for (size_t i = recorded_; i < end; ++i) batch.push_back(std::move(slots_[i].file));
      recorded_ = end;
      ahead_ -= bytes;
      work_.notify_all();
      hold.unlock();
      p_.doneBytes = base + written_.load();
      record(batch);
      if (front < todo.size()) p_.file = list[todo[front]].rel;
      hold.lock();
      continue;
    }

    // The first failure in the job's order, with everything before it recorded.
    if (recorded_ < limit && slots_[recorded_].state == Slot::State::failed) {
      Slot& s = slots_[recorded_];
      // Files after it may have taken the room it found missing: once they are given up, it is
      // tried again alone, and only a disk full for it alone is full.
      if (!halted && !s.alone && next_ > recorded_ + 1 && fullDisk(s.failure)) {
        news_.wait(hold, [&] { return busy_ == 0; });
        for (size_t i = recorded_; i < next_; ++i) {
          if (slots_[i].state == Slot::State::done) written_ -= slots_[i].written;
          const int64_t size = slots_[i].size;
          slots_[i] = Slot{};
          slots_[i].size = size;
          ahead_ -= size;
        }
        s.alone = true;
        next_ = recorded_;
        alone_ = recorded_;
        front = recorded_;
        limit_ = SIZE_MAX;
        work_.notify_all();
        continue;
      }
      const std::exception_ptr failure = s.failure;
      const std::string rel = list[todo[recorded_]].rel;
      hold.unlock();
      stopWorkers();
      try {
        std::rethrow_exception(failure);
      } catch (const std::system_error& e) {
        diskError(e, rel, need_);
      }
    }

    if (recorded_ == todo.size()) return true;
    if (busy_ == 0 && (halted || limit_.load() <= recorded_) &&
        (recorded_ >= limit || slots_[recorded_].state != Slot::State::done)) {
      return false;
    }
    news_.wait_for(hold, std::chrono::milliseconds(100), [&] { return told_; });
    told_ = false;
  }
}

bool Copier::reread(const ArchiveJob::File& f) {
  const int64_t bytesBefore = p_.doneBytes;
  p_.file = f.rel;
  std::string sha;
  bool missing = false;
  try {
    const Fd dir = folder(
        root_->fd(), job_.relPath + (parentOf(f.rel).empty() ? "" : "/" + parentOf(f.rel)), false);
    sha = readBackFile(dir.get(), nameOf(f.rel), bytesBefore);
    if (sha.empty()) return false;
  } catch (const std::system_error& e) {
    if (!sameDisk()) gone();
    if (e.code().value() != ENOENT) diskError(e, f.rel, 0);
    missing = true;  // gone from the disk since the size check: no longer a copy
  }
  if (!sameDisk()) gone();
  if (missing || !f.sha || sha != *f.sha) {
    db_.markDamaged(job_.id, vol_.id, f.rel,
                    missing ? ArchiveDB::Damage::missing : ArchiveDB::Damage::differs);
    (missing ? damaged_.missing : damaged_.differ).push_back(f.rel);
    p_.doneBytes = bytesBefore;
    return true;
  }
  db_.markVerified(job_.id, vol_.id, f.rel, sha);
  p_.doneFiles += 1;
  p_.doneBytes = bytesBefore + f.size;
  report();
  return true;
}

void Copier::clearLeftovers(const std::vector<ArchiveJob::File>& list, bool create) {
  if (held_.get() >= 0) return;
  Fd top;
  try {
    top = folder(root_->fd(), job_.relPath, create);
  } catch (const std::system_error& e) {
    if (!sameDisk()) gone();
    if (e.code().value() == ENOENT && !create) return;  // nothing of the job there yet
    diskError(e, job_.relPath, need_);
  }
  // Every copy of the job holds the folder's lock, shared, while it runs: a copy that died holds
  // nothing (the lock went with its process), so only when this one may take the lock alone is
  // every temporary file there a dead copy's. Another process's copy keeps it, and so does
  // another copy of this process (each open of the folder holds a lock of its own).
  const bool alone = ::flock(top.get(), LOCK_EX | LOCK_NB) == 0;
  if (alone) {
    std::set<std::string> listed;
    for (const ArchiveJob::File& f : list) listed.insert(f.rel);
    removeTemporaries(top.get(), listed);
  }
  // Taken shared for the run (from exclusive, or at once when another copy holds it): while it
  // is held nobody removes what this copy writes.
  ::flock(top.get(), LOCK_SH);
  held_ = std::move(top);
}

void Copier::writeManifest() {
  const std::string name = manifestName(job_.relPath);
  const std::vector<ArchiveJob::File> list = db_.jobFiles(job_.id);
  std::string text = manifestHead(job_.name, job_.relPath) + std::to_string(list.size()) +
                     " archivos · " + utcNow() + "\n";
  for (const ArchiveJob::File& f : list)
    text += manifestLine(f.sha.value_or(""), job_.relPath + "/" + f.rel);
  if (list.empty()) text += "\n";
  try {
    const Fd dir = folder(root_->fd(), ArchiveGuard::kManifests, true);
    TempFile temp(dir.get());
    writeAll(temp.fd.get(), reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (::fdatasync(temp.fd.get()) != 0) fail(errno);
    temp.fd.closeChecked();
    if (!sameDisk()) gone();
    // Read again now: another copy's manifest may have come to the disk since the run began. Only
    // the job's own is replaced; where there is none, none may come in its place meanwhile.
    Occupant found = ArchivePlaces(root_->fd(), job_, vol_, db_).manifestsAt(job_.relPath);
    if (found.taken()) throw takenMeanwhile(std::move(found));
    struct stat st {};
    const bool own = ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (own ? ::renameat(dir.get(), temp.name.c_str(), dir.get(), name.c_str()) != 0
            : renameNoReplace(dir.get(), temp.name, name) != 0) {
      if (own || errno != EEXIST) fail(errno);
      throw takenMeanwhile(Occupant{{}, name, "", {}});
    }
    temp.kept = true;
    if (::fsync(dir.get()) != 0) fail(errno);
  } catch (const std::system_error& e) {
    diskError(e, "_manifiestos/" + name, int64_t(text.size()));
  }
}

// Disks holding verified copies of one job hold the same content: they join one group (the
// first one any of them has, in name order, else "ARCHIVO"); a disk already grouped keeps its
// group.
void Copier::joinMirrors() {
  const auto current = db_.job(job_.id);
  if (!current || current->verifiedCopies().size() < 2) return;
  std::set<int64_t> holders;
  for (const ArchiveJob::Copy& c : current->verifiedCopies()) holders.insert(c.volumeId);
  std::vector<ArchiveVolume> members;
  for (const ArchiveVolume& v : db_.volumes()) {
    if (holders.count(v.id)) members.push_back(v);
  }
  std::string group = "ARCHIVO";
  for (const ArchiveVolume& v : members) {
    if (!v.mirrorGroup.empty()) {
      group = v.mirrorGroup;
      break;
    }
  }
  for (const ArchiveVolume& v : members) {
    if (v.mirrorGroup.empty()) db_.setMirrorGroup(v.id, group);
  }
}

ArchiveVolume Copier::run(bool catalog) {
  struct stat st {};
  if (::stat(job_.sourcePath.c_str(), &st) != 0)
    throw Failure(Failure::MissingSource{job_.sourcePath});
  checkPaths();

  // A disk just plugged in may read 0 bytes free for a moment.
  for (int i = 0; i < 10 && freeSpace(mount_) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // The root first: a mount that is not there gets no volume record.
  root_.emplace(mount_);
  source_ = Fd(::open(job_.sourcePath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (source_.get() < 0) throw Failure(Failure::MissingSource{job_.sourcePath});
  if (const auto away = awayDisk(mount_, db_)) {
    const auto done = int64_t(db_.verifiedFiles(job_.id, away->id).size());
    throw Failure(Failure::DiskGone{away->name, done, job_.files});
  }
  vol_ = volume(mount_, db_);
  checkPlace();

  const std::vector<ArchiveJob::File> list = db_.jobFiles(job_.id);
  // Nothing copied is nothing verified: such a job would pass for archived and be freed with
  // whatever the copy leaves out.
  if (list.empty()) throw Failure(Failure::NothingToCopy{job_.sourcePath});
  for (const ArchiveJob::File& f : list) {
    if (!Beneath::isSafe(f.rel)) {
      throw Failure(Failure::Refused{"El trabajo tiene un archivo con un nombre que no sirve: «" +
                                     f.rel + "». Preparalo de nuevo."});
    }
  }
  const std::vector<Step> steps = plan(list);
  list_ = &list;
  p_.volume = vol_.name;
  p_.totalFiles = int64_t(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    p_.totalBytes += list[i].size;
    if (steps[i] == Step::copy) need_ += list[i].size;
  }
  const bool writes = std::count(steps.begin(), steps.end(), Step::copy) > 0;
  // Before the room is measured (what a dead copy left takes room too), and without making the
  // job's folder: a disk that is refused gets nothing.
  clearLeftovers(list, false);
  // Only writing makes the copy unfinished: a run that reads everything back leaves a verified
  // copy verified until a file is found wrong.
  if (writes) {
    if (need_ > 0) {
      const int64_t available = freeSpace(mount_);
      if (available < need_ + roomMargin)
        throw Failure(Failure::NoSpace{vol_.name, need_, available, roomMargin});
    }
    db_.setCopy(job_.id, vol_.id, job_.relPath, false);
    markDisk();
    clearLeftovers(list, true);  // a first copy makes the folder and holds it from now on
  }
  report();
  // The files to copy go to the workers together, up to one verified earlier: that one is read
  // back once everything before it is recorded.
  std::vector<size_t> todo;
  for (size_t i = 0; i < list.size(); ++i) {
    const ArchiveJob::File& f = list[i];
    if (steps[i] == Step::copy) todo.push_back(i);
    if (steps[i] != Step::reread) continue;
    if (!copyFiles(todo)) return vol_;
    todo.clear();
    if (stopped()) return vol_;
    if (!sameDisk()) gone();
    const int64_t before = p_.doneFiles;
    if (!reread(f)) return vol_;
    if (faults().verified && p_.doneFiles > before) faults().verified(p_.doneFiles, f.rel);
  }
  if (!copyFiles(todo)) return vol_;
  if (!damaged_.differ.empty() || !damaged_.missing.empty()) {
    damaged_.volume = vol_.name;
    throw Failure(damaged_);
  }

  writeManifest();
  // Catalogued before it is marked: a copy whose folder cannot even be walked is no verified copy.
  if (catalog) ArchiveScanner::run(mount_, std::nullopt, job_.relPath, db_);
  if (!sameDisk()) gone();
  db_.setCopy(job_.id, vol_.id, job_.relPath, true);
  joinMirrors();
  for (const ArchiveVolume& v : db_.volumes()) {
    if (v.id == vol_.id) return v;
  }
  return vol_;
}

}  // namespace

ArchiveVolume copy(const ArchiveJob& job, const std::string& mount, ArchiveDB& db, bool catalog,
                   const std::function<void(const Progress&)>& progress,
                   const std::atomic<bool>* stop) {
  const auto writer = db.writer();
  std::string root = mount;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  Copier copier(job, root, db, progress, stop);
  return copier.run(catalog);
}

}  // namespace ZunCore::ArchiveJobRunner
