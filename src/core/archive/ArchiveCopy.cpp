// The verified copy of a job to one disk. Every file is hashed while it is written to a
// temporary name, flushed, read back from the device and hashed again; only then does it take
// its final name and get recorded as verified. Files verified there by an earlier run are read
// back again before the copy counts as verified once more. Everything on the disk is reached
// through a descriptor of its root opened once, so a disk pulled out mid-copy can never make us
// write into the empty mount point left behind (that is the computer's own disk).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "archive/ArchiveDB.h"
#include "archive/ArchiveDisk.h"
#include "archive/ArchiveJobRunner.h"
#include "archive/ArchiveScanner.h"
#include "platform/Beneath.h"
#include "support/ErrorText.h"

namespace fs = std::filesystem;

namespace ZunCore::ArchiveJobRunner {

using namespace ArchiveDisk;

namespace {

// Block-aligned chunks are written with O_DIRECT when the file system takes it: they go to the
// device as they are written, as `dd oflag=direct` does, instead of piling up in the page cache
// for the flush to write at the end. The file's unaligned tail goes through the cache.
void writeChunk(int fd, bool& direct, const uint8_t* data, size_t size) {
  if (direct && size % kAlign != 0) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_DIRECT) != 0) fail(errno);
    direct = false;
  }
  writeAll(fd, data, size);
  // Through the cache, the disk starts writing now rather than at the flush.
  if (!direct) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

std::string oneLine(std::string s) {
  std::replace(s.begin(), s.end(), '\n', ' ');
  std::replace(s.begin(), s.end(), '\r', ' ');
  return s;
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

// A file written to its temporary name, waiting to be flushed, read back and recorded.
struct Written {
  size_t index = 0;  // in the job's file list
  std::string rel;
  Fd dir;  // declared before the file, so it closes after the file is removed
  std::unique_ptr<TempFile> temp;
  std::string sha;   // as written
  std::string back;  // as read back
  std::string mode;  // how it was read back
};

// Files are flushed and read back in batches on a second thread while the next batch is written:
// reading back one file never waits for the next one's write, and a batch's folders are flushed
// once. A batch is kept small enough that a failure costs little to copy again.
constexpr size_t kBatchFiles = 8;
constexpr int64_t kBatchBytes = int64_t(256) << 20;

struct Batch {
  std::vector<std::unique_ptr<Written>> files;
  int64_t bytes = 0;
  size_t failedAt = SIZE_MAX;  // the first file that could not be flushed or read back
  std::exception_ptr failure;  // and why
  std::future<void> done;      // destroyed first: waits for the thread before the files go
};

// What a run does with one file of the job.
enum class Step { trusted, reread, copy };

// One copy of one job to one disk.
class Copier {
 public:
  Copier(const ArchiveJob& job, const std::string& mount, ArchiveDB& db,
         const std::function<void(const Progress&)>& progress, const std::atomic<bool>* stop)
      : job_(job), mount_(mount), db_(db), progress_(progress), stop_(stop) {}

  ArchiveVolume run(bool catalog);

 private:
  bool stopped() const { return stop_ && stop_->load(); }
  void report() {
    if (progress_) progress_(p_);
  }
  void checkPaths();
  void checkPlace();
  bool sameDisk() const { return root_->same(vol_.uuid); }
  [[noreturn]] void gone() {
    throw Failure(Failure::DiskGone{vol_.name, p_.doneFiles, p_.totalFiles});
  }
  [[noreturn]] void diskError(const std::system_error& e, const std::string& rel, int64_t need);
  std::vector<Step> plan(const std::vector<ArchiveJob::File>& list);
  // Writes one file to a temporary name, hashing it; null when stopped. A failure leaves no
  // temporary file behind.
  std::unique_ptr<Written> writeFile(const ArchiveJob::File& f, int64_t bytesBefore);
  // Hands the batch being written to the read-back thread, once the one before it is recorded.
  void sendBatch();
  // Waits for the batch being read back and records what in it was verified, in the job's
  // order: the files before the first one found wrong (or unreadable) take their final names,
  // their folders are flushed once and only then are they marked verified; then that file's
  // failure is thrown.
  void settle();
  void record(Batch& b);
  // Records everything written so far, as far as it reads back right.
  void drain() {
    sendBatch();
    settle();
  }
  // The digest of a file read back from the device; empty when stopped.
  std::string readBackFile(int dirFd, const std::string& name, int64_t bytesBefore);
  // Reads back a file verified by an earlier run: false when stopped. One that no longer
  // matches, or is gone, loses its verification and joins `damaged_`.
  bool reread(const ArchiveJob::File& f);
  void writeManifest();
  void joinMirrors();

  const ArchiveJob& job_;
  std::string mount_;
  ArchiveDB& db_;
  const std::function<void(const Progress&)>& progress_;
  const std::atomic<bool>* stop_;
  ArchiveVolume vol_;
  std::optional<Root> root_;
  Fd source_;
  // Two buffers: one chunk is hashed on a second thread while the next is read or written, so
  // hashing never waits for the disk and the disk never waits for hashing.
  Buffer buffer_, spare_;
  // The read-back thread's own pair.
  Buffer backOne_, backTwo_;
  const std::vector<ArchiveJob::File>* list_ = nullptr;
  Batch writing_;      // written, not yet flushed
  Batch readingBack_;  // being flushed and read back on the second thread
  int64_t k_ = 0;      // files of this run verified, for the test hook
  int64_t need_ = 0;   // bytes still to copy
  Progress p_;
  Failure::Damaged damaged_;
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
}

// Another job with a copy on this disk at the same place, or one inside or around it, has its
// files there: writing would replace them.
void Copier::checkPlace() {
  for (const ArchiveJob& other : db_.jobs()) {
    if (other.id == job_.id || !placesClash(job_.relPath, other.relPath)) continue;
    for (const ArchiveJob::Copy& c : other.copies) {
      if (c.volumeId != vol_.id) continue;
      throw Failure(
          Failure::PlaceTaken{job_.relPath, other, freePlace(job_.relPath, job_.sourcePath, db_)});
    }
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
  const ReadBack r = readBack(dirFd, name, buffer_, spare_, [&](int64_t offset) {
    // The bytes of a file just written stay counted while it is read back.
    p_.doneBytes = std::max(p_.doneBytes, bytesBefore + offset);
    report();
    return !stopped();
  });
  if (!r.sha.empty()) p_.readback = r.mode;
  return r.sha;
}

// Which files this run copies, which it reads back, which it may trust. A file verified there
// stays verified only while it is on the disk with its size (any other is copied again); of
// those, only what an unfinished copy verified since it began is trusted without a read: a copy
// counts as verified again only once every file was read back in its current round.
std::vector<Step> Copier::plan(const std::vector<ArchiveJob::File>& list) {
  const std::map<std::string, double> verified = db_.verifiedTimes(job_.id, vol_.id);
  std::optional<ArchiveJob::Copy> record;
  if (const auto current = db_.job(job_.id)) {
    for (const ArchiveJob::Copy& c : current->copies) {
      if (c.volumeId == vol_.id) record = c;
    }
  }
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
      const bool round =
          record && !record->verifiedAt && record->copiedAt && it->second >= *record->copiedAt;
      if (present) step = round ? Step::trusted : Step::reread;
    }
    steps.push_back(step);
  }
  return steps;
}

std::unique_ptr<Written> Copier::writeFile(const ArchiveJob::File& f, int64_t bytesBefore) {
  const std::string rel = f.rel;
  auto w = std::make_unique<Written>();
  w->rel = rel;
  w->dir =
      folder(root_->fd(), job_.relPath + (parentOf(rel).empty() ? "" : "/" + parentOf(rel)), true);

  Fd src(Beneath::open(source_.get(), rel, O_RDONLY));
  if (src.get() == -ENOENT || src.get() == -ELOOP || src.get() == -ENOTDIR || src.get() == -EXDEV) {
    throw Failure(Failure::SourceChanged{{rel}});
  }
  if (src.get() < 0) {
    throw Failure(Failure::Refused{"No se pudo leer " + job_.sourcePath + "/" + rel + ": " +
                                   ErrorText::reason({-src.get(), std::generic_category()}) + "."});
  }
  struct stat before {};
  if (::fstat(src.get(), &before) != 0) fail(errno);
  if (!S_ISREG(before.st_mode) || int64_t(before.st_size) != f.size) {
    throw Failure(Failure::SourceChanged{{rel}});
  }
  // The whole source is asked for at once, so the computer's disk reads ahead while ours writes.
  ::posix_fadvise(src.get(), 0, 0, POSIX_FADV_WILLNEED);

  w->temp = std::make_unique<TempFile>(w->dir.get());
  Fd& out = w->temp->fd;
  // Set after the open: a file system without O_DIRECT refuses it here, with the file made.
  const int outFlags = ::fcntl(out.get(), F_GETFL);
  bool direct = outFlags >= 0 && ::fcntl(out.get(), F_SETFL, outFlags | O_DIRECT) == 0;
  Sha256 sha;
  int64_t copied = 0;
  p_.file = rel;
  Buffer* cur = &buffer_;
  Buffer* next = &spare_;
  std::future<void> hashing;  // waited for before its buffer is read into again
  while (true) {
    const ssize_t n = readSome(src.get(), cur->data, kChunk);
    const int err = errno;
    if (hashing.valid()) hashing.get();
    if (n < 0) {
      throw Failure(Failure::Refused{"No se pudo leer " + job_.sourcePath + "/" + rel + ": " +
                                     ErrorText::reason({err, std::generic_category()}) + "."});
    }
    if (n == 0) break;
    if (faults().read) faults().read(rel, copied + n);
    hashing = std::async(std::launch::async,
                         [&sha, data = cur->data, n] { sha.update(data, size_t(n)); });
    if (faults().write) {
      if (const int e = faults().write(rel, copied)) fail(e);
    }
    writeChunk(out.get(), direct, cur->data, size_t(n));
    copied += n;
    // A file still being written to could grow for ever: past its registered size it is a
    // changed file, however much more there is.
    if (copied > f.size) throw Failure(Failure::SourceChanged{{rel}});
    p_.doneBytes = bytesBefore + copied;
    report();
    if (stopped()) return nullptr;
    std::swap(cur, next);
  }
  struct stat after {};
  if (::fstat(src.get(), &after) != 0) fail(errno);
  const auto same = [](const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  if (after.st_size != before.st_size || copied != f.size || !same(after.st_mtim, before.st_mtim) ||
      !same(after.st_ctim, before.st_ctim)) {
    throw Failure(Failure::SourceChanged{{rel}});
  }
  const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
  ::futimens(out.get(), times);
  w->sha = sha.hex();
  return w;
}

void Copier::sendBatch() {
  settle();
  if (writing_.files.empty()) return;
  readingBack_ = std::move(writing_);
  writing_ = Batch{};
  Batch& b = readingBack_;
  b.done = std::async(std::launch::async, [this, &b] {
    for (size_t i = 0; i < b.files.size(); ++i) {
      Written& w = *b.files[i];
      try {
        if (::fdatasync(w.temp->fd.get()) != 0) fail(errno);
        w.temp->fd.closeChecked();
        if (faults().written) {
          const std::string at = parentOf(w.rel).empty() ? "" : parentOf(w.rel) + "/";
          faults().written(w.rel, mount_ + "/" + job_.relPath + "/" + at + w.temp->name);
        }
        const ReadBack r = readBack(w.dir.get(), w.temp->name, backOne_, backTwo_, nullptr);
        w.back = r.sha;
        w.mode = r.mode;
      } catch (...) {
        b.failedAt = i;
        b.failure = std::current_exception();
        return;
      }
    }
  });
}

void Copier::settle() {
  if (!readingBack_.done.valid()) return;
  readingBack_.done.get();
  Batch b = std::move(readingBack_);
  readingBack_ = Batch{};
  record(b);
}

void Copier::record(Batch& b) {
  std::optional<Failure> wrong;
  size_t good = 0;
  for (; good < b.files.size() && good < b.failedAt; ++good) {
    const Written& w = *b.files[good];
    if (w.back != w.sha) {
      wrong = Failure(Failure::Mismatch{vol_.name, w.rel});
      break;
    }
  }
  try {
    if (good > 0 && !sameDisk()) gone();
    std::set<std::string> flushed;
    for (size_t i = 0; i < good; ++i) {
      Written& w = *b.files[i];
      const std::string& rel = w.rel;
      if (::renameat(w.dir.get(), w.temp->name.c_str(), w.dir.get(), nameOf(rel).c_str()) != 0)
        fail(errno);
      w.temp->kept = true;
    }
    for (size_t i = 0; i < good; ++i) {
      Written& w = *b.files[i];
      if (flushed.insert(parentOf(w.rel)).second && ::fsync(w.dir.get()) != 0) fail(errno);
    }
  } catch (const std::system_error& e) {
    diskError(e, b.files[0]->rel, need_);
  }
  for (size_t i = 0; i < good; ++i) {
    const Written& w = *b.files[i];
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
  if (b.failure) {
    try {
      std::rethrow_exception(b.failure);
    } catch (const std::system_error& e) {
      diskError(e, b.files[b.failedAt]->rel, need_);
    }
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
    db_.unmarkVerified(job_.id, vol_.id, f.rel);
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

void Copier::writeManifest() {
  const std::string name = manifestName(job_.relPath);
  const std::vector<ArchiveJob::File> list = db_.jobFiles(job_.id);
  std::string text = "# Zunvera · " + oneLine(job_.name) + " · " + oneLine(job_.relPath) + " · " +
                     std::to_string(list.size()) + " archivos · " + utcNow() + "\n";
  for (const ArchiveJob::File& f : list)
    text += manifestLine(f.sha.value_or(""), job_.relPath + "/" + f.rel);
  if (list.empty()) text += "\n";
  try {
    const Fd dir = folder(root_->fd(), "_manifiestos", true);
    TempFile temp(dir.get());
    writeAll(temp.fd.get(), reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (::fdatasync(temp.fd.get()) != 0) fail(errno);
    temp.fd.closeChecked();
    if (!sameDisk()) gone();
    if (::renameat(dir.get(), temp.name.c_str(), dir.get(), name.c_str()) != 0) fail(errno);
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
    if (steps[i] == Step::trusted) {
      p_.doneFiles += 1;
      p_.doneBytes += list[i].size;
    }
  }
  // Only writing makes the copy unfinished: a run that reads everything back leaves a verified
  // copy verified until a file is found wrong.
  if (std::count(steps.begin(), steps.end(), Step::copy) > 0) {
    if (need_ > 0) {
      const int64_t available = freeSpace(mount_);
      if (available < need_ + roomMargin)
        throw Failure(Failure::NoSpace{vol_.name, need_, available});
    }
    db_.setCopy(job_.id, vol_.id, job_.relPath, false);
  }
  report();
  for (size_t i = 0; i < list.size(); ++i) {
    const ArchiveJob::File& f = list[i];
    if (steps[i] == Step::trusted) continue;
    if (stopped()) {
      drain();
      return vol_;
    }
    if (!sameDisk()) {
      drain();
      gone();
    }
    if (steps[i] == Step::reread) {
      drain();
      const int64_t before = p_.doneFiles;
      if (!reread(f)) return vol_;
      if (faults().verified && p_.doneFiles > before) faults().verified(p_.doneFiles, f.rel);
      continue;
    }
    const int64_t bytesBefore = p_.doneBytes;
    std::unique_ptr<Written> w;
    try {
      w = writeFile(f, bytesBefore);
    } catch (const std::system_error& e) {
      drain();
      diskError(e, f.rel, need_);
    } catch (...) {
      drain();
      throw;
    }
    if (!w) {
      drain();
      return vol_;
    }
    w->index = i;
    p_.doneBytes = bytesBefore + f.size;
    writing_.bytes += f.size;
    writing_.files.push_back(std::move(w));
    if (writing_.files.size() >= kBatchFiles || writing_.bytes >= kBatchBytes) sendBatch();
  }
  drain();
  if (!damaged_.differ.empty() || !damaged_.missing.empty()) {
    damaged_.volume = vol_.name;
    throw Failure(damaged_);
  }

  writeManifest();
  if (!sameDisk()) gone();
  db_.setCopy(job_.id, vol_.id, job_.relPath, true);
  if (catalog) ArchiveScanner::run(mount_, std::nullopt, job_.relPath, db_);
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
