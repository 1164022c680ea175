// The verified copy of a job to one disk. Every file is hashed while it is written to a
// temporary name, flushed, read back from the device and hashed again; only then does it take
// its final name and get recorded as verified. Everything on the disk is reached through a
// descriptor of its root opened once, so a disk pulled out mid-copy can never make us write
// into the empty mount point left behind (that is the computer's own disk).

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <system_error>
#include <thread>

#include "archive/ArchiveDB.h"
#include "archive/ArchiveJobRunner.h"
#include "archive/ArchiveScanner.h"
#include "platform/Beneath.h"
#include "platform/VolumeMonitor.h"
#include "support/ErrorText.h"

namespace fs = std::filesystem;

namespace ZunCore::ArchiveJobRunner {

namespace {

constexpr size_t kChunk = size_t(8) << 20;  // one read of the source, one write, one read-back
constexpr size_t kAlign = 4096;             // O_DIRECT wants block-aligned buffers and offsets
constexpr int64_t kMargin = 200'000'000;    // kept free on a disk beyond what a job needs
const char* const kDirect = "directo";
const char* const kUncached = "sin caché";

[[noreturn]] void fail(int err) {
  throw std::system_error(err, std::generic_category());
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closing a written file reports what the disk did with the last writes.
  void closeChecked() {
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) fail(errno);
  }

 private:
  int fd_;
};

// A descriptor from Beneath::open, or the error it gave as an exception.
Fd beneath(int dirFd, const std::string& rel, int flags, mode_t mode = 0) {
  const int fd = Beneath::open(dirFd, rel, flags, mode);
  if (fd < 0) fail(-fd);
  return Fd(fd);
}

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) fail(ENOMEM);
  }
  void update(const void* data, size_t size) { EVP_DigestUpdate(ctx_.get(), data, size); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &length);
    static const char* const digits = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
      out += digits[digest[i] >> 4];
      out += digits[digest[i] & 15];
    }
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

void writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    data += n;
    size -= size_t(n);
  }
}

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

ssize_t readSome(int fd, uint8_t* data, size_t size) {
  while (true) {
    const ssize_t n = ::read(fd, data, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Opens, creating as needed, the folder `rel` under the root one component at a time: each
// mkdirat happens inside a folder already opened beneath the root, and a link anywhere on the
// way is refused rather than followed.
Fd folder(int rootFd, const std::string& rel, bool create) {
  Fd current(::dup(rootFd));
  if (current.get() < 0) fail(errno);
  size_t start = 0;
  while (start < rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    const std::string part = rel.substr(start, end - start);
    if (create && ::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST) fail(errno);
    current = beneath(current.get(), part, O_RDONLY | O_DIRECTORY);
    start = end + 1;
  }
  return current;
}

std::string parentOf(const std::string& rel) {
  const size_t slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

std::string nameOf(const std::string& rel) {
  const size_t slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

// sha256sum's own escaping: a name holding "\" or a line feed gets "\\" and "\n" in their
// place, and its line starts with "\".
std::string manifestLine(const std::string& sha, const std::string& path) {
  std::string escaped;
  bool any = false;
  for (char c : path) {
    if (c == '\\') {
      escaped += "\\\\";
      any = true;
    } else if (c == '\n') {
      escaped += "\\n";
      any = true;
    } else {
      escaped += c;
    }
  }
  return (any ? "\\" : "") + sha + "  " + escaped + "\n";
}

std::string oneLine(std::string s) {
  std::replace(s.begin(), s.end(), '\n', ' ');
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

struct Buffer {
  Buffer() : data(static_cast<uint8_t*>(std::aligned_alloc(kAlign, kChunk))) {
    if (!data) throw std::bad_alloc();
  }
  ~Buffer() { std::free(data); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  uint8_t* data;
};

// Removes a temporary file unless it took its final name.
struct TempFile {
  int dirFd;
  std::string name;
  bool kept = false;
  ~TempFile() {
    if (!kept) ::unlinkat(dirFd, name.c_str(), 0);
  }
};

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
  void openRoot();
  bool sameDisk() const;
  [[noreturn]] void diskError(const std::system_error& e, const std::string& rel, int64_t need);
  bool copyFile(const ArchiveJob::File& f, int64_t bytesBefore);
  // The digest of a file read back from the device; empty when stopped.
  std::string readBack(int dirFd, const std::string& name, int64_t bytesBefore);
  bool reverify(const std::vector<ArchiveJob::File>& list);
  void writeManifest();
  void joinMirrors();

  const ArchiveJob& job_;
  std::string mount_;
  ArchiveDB& db_;
  const std::function<void(const Progress&)>& progress_;
  const std::atomic<bool>* stop_;
  ArchiveVolume vol_;
  Fd root_, source_;
  dev_t rootDev_ = 0;
  ino_t rootIno_ = 0;
  int64_t mountId_ = -1;
  // Two buffers: one chunk is hashed on a second thread while the next is read or written, so
  // hashing never waits for the disk and the disk never waits for hashing.
  Buffer buffer_, spare_;
  Progress p_;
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

void Copier::openRoot() {
  root_ = Fd(::open(mount_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (root_.get() < 0 || ::fstat(root_.get(), &st) != 0) {
    throw Failure(Failure::Refused{"No se puede abrir " + mount_ + ": " +
                                   ErrorText::reason({errno, std::generic_category()}) + "."});
  }
  rootDev_ = st.st_dev;
  rootIno_ = st.st_ino;
  if (const auto mounted = VolumeMonitor::volumeAt(mount_)) mountId_ = mounted->mountId;
  source_ = Fd(::open(job_.sourcePath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (source_.get() < 0) throw Failure(Failure::MissingSource{job_.sourcePath});
}

// Whether the mount path still leads to the file system the copy opened: the same folder on
// the same device, the same mount and the same UUID.
bool Copier::sameDisk() const {
  struct stat st {};
  if (::stat(mount_.c_str(), &st) != 0 || st.st_dev != rootDev_ || st.st_ino != rootIno_)
    return false;
  if (mountId_ < 0 && vol_.uuid.empty()) return true;
  const auto mounted = VolumeMonitor::volumeAt(mount_);
  if (!mounted) return false;
  if (mountId_ >= 0 && mounted->mountId != mountId_) return false;
  return vol_.uuid.empty() || mounted->uuid == vol_.uuid;
}

void Copier::diskError(const std::system_error& e, const std::string& rel, int64_t need) {
  if (!sameDisk()) throw Failure(Failure::DiskGone{vol_.name, p_.doneFiles, p_.totalFiles});
  const int err = e.code().value();
  if (err == ENOSPC || err == EDQUOT) {
    throw Failure(Failure::NoSpace{vol_.name, need, freeSpace(mount_)});
  }
  throw Failure(Failure::Refused{"No se pudo copiar " + rel + " a " + vol_.name + ": " +
                                 ErrorText::reason(e.code()) + "."});
}

std::string Copier::readBack(int dirFd, const std::string& name, int64_t bytesBefore) {
  for (bool direct : {true, false}) {
    Fd fd(Beneath::open(dirFd, name, O_RDONLY | (direct ? O_DIRECT : 0)));
    if (fd.get() == -EINVAL && direct) continue;  // tmpfs, some FUSE: no O_DIRECT
    if (fd.get() < 0) fail(-fd.get());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail(errno);
    // Without O_DIRECT, the pages the copy wrote must leave the cache first (they are clean
    // after the flush, so the advice is taken) or the read would never reach the device.
    if (!direct) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    Sha256 sha;
    int64_t offset = 0;
    bool retry = false;
    Buffer* cur = &buffer_;
    Buffer* next = &spare_;
    std::future<void> hashing;
    // Reading exactly up to the size never asks O_DIRECT for an unaligned offset at the end.
    while (offset < int64_t(st.st_size)) {
      const ssize_t n = readSome(fd.get(), cur->data, kChunk);
      const int err = errno;
      if (hashing.valid()) hashing.get();
      if (n < 0 && err == EINVAL && direct) {
        retry = true;
        break;
      }
      if (n < 0) fail(err);
      if (n == 0) break;
      hashing = std::async(std::launch::async,
                           [&sha, data = cur->data, n] { sha.update(data, size_t(n)); });
      offset += n;
      // The bytes of a file just written stay counted while it is read back.
      p_.doneBytes = std::max(p_.doneBytes, bytesBefore + offset);
      report();
      if (stopped()) {
        hashing.get();
        return {};
      }
      std::swap(cur, next);
    }
    if (hashing.valid()) hashing.get();
    if (retry) continue;
    if (!direct) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    p_.readback = direct ? kDirect : kUncached;
    return sha.hex();
  }
  fail(EINVAL);
}

// Copies one file; false when stopped. A failure leaves no temporary file behind.
bool Copier::copyFile(const ArchiveJob::File& f, int64_t bytesBefore) {
  const std::string rel = f.rel;
  const Fd dir =
      folder(root_.get(), job_.relPath + (parentOf(rel).empty() ? "" : "/" + parentOf(rel)), true);
  const std::string name = nameOf(rel);
  TempFile temp{dir.get(), name + ".zunpart"};
  ::unlinkat(dir.get(), temp.name.c_str(), 0);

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

  Fd out = beneath(dir.get(), temp.name, O_WRONLY | O_CREAT | O_EXCL, 0666);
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
    if (stopped()) return false;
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
  src.reset();
  const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
  ::futimens(out.get(), times);
  if (::fdatasync(out.get()) != 0) fail(errno);
  out.closeChecked();
  const std::string written = sha.hex();
  if (faults().written) {
    faults().written(rel, mount_ + "/" + job_.relPath + "/" + rel + ".zunpart");
  }

  const std::string readBackSha = readBack(dir.get(), temp.name, bytesBefore);
  if (readBackSha.empty()) return false;
  if (readBackSha != written) throw Failure(Failure::Mismatch{vol_.name, rel});

  if (::renameat(dir.get(), temp.name.c_str(), dir.get(), name.c_str()) != 0) fail(errno);
  temp.kept = true;
  if (::fsync(dir.get()) != 0) fail(errno);
  // A digest an earlier copy stored says what the file was when it was archived: the computer's
  // file has changed since, and neither copy may pass for the other.
  if (f.sha && *f.sha != written) throw Failure(Failure::SourceChanged{{rel}});
  if (!sameDisk()) throw Failure(Failure::DiskGone{vol_.name, p_.doneFiles, p_.totalFiles});
  db_.markVerified(job_.id, vol_.id, rel, written);
  return true;
}

// Every file of a copy already verified, read back from the device and hashed against the
// digest it was verified with: bytes that rot or a file replaced on the disk show here, which
// comparing sizes would never tell. False when stopped.
bool Copier::reverify(const std::vector<ArchiveJob::File>& list) {
  for (const ArchiveJob::File& f : list) {
    if (stopped()) return false;
    const int64_t bytesBefore = p_.doneBytes;
    p_.file = f.rel;
    std::string sha;
    try {
      const Fd dir =
          folder(root_.get(), job_.relPath + (parentOf(f.rel).empty() ? "" : "/" + parentOf(f.rel)),
                 false);
      sha = readBack(dir.get(), nameOf(f.rel), bytesBefore);
    } catch (const std::system_error& e) {
      if (!sameDisk()) throw Failure(Failure::DiskGone{vol_.name, p_.doneFiles, p_.totalFiles});
      if (e.code().value() != ENOENT) diskError(e, f.rel, 0);
      sha = "-";  // gone from the disk since the size check: no longer a copy
    }
    if (sha.empty()) return false;
    if (!sameDisk()) throw Failure(Failure::DiskGone{vol_.name, p_.doneFiles, p_.totalFiles});
    if (!f.sha || sha != *f.sha) {
      db_.unmarkVerified(job_.id, vol_.id, f.rel);
      throw Failure(Failure::Mismatch{vol_.name, f.rel});
    }
    p_.doneFiles += 1;
    p_.doneBytes = bytesBefore + f.size;
    report();
    if (faults().verified) faults().verified(p_.doneFiles, f.rel);
  }
  return true;
}

void Copier::writeManifest() {
  std::string name = job_.relPath;
  for (size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at)) {
    name.replace(at, 1, " · ");
    at += 4;  // " · " is four bytes in UTF-8
  }
  name += ".sha256";
  const std::vector<ArchiveJob::File> list = db_.jobFiles(job_.id);
  std::string text = "# Zunvera · " + oneLine(job_.name) + " · " + oneLine(job_.relPath) + " · " +
                     std::to_string(list.size()) + " archivos · " + utcNow() + "\n";
  for (const ArchiveJob::File& f : list)
    text += manifestLine(f.sha.value_or(""), job_.relPath + "/" + f.rel);
  if (list.empty()) text += "\n";
  try {
    const Fd dir = folder(root_.get(), "_manifiestos", true);
    TempFile temp{dir.get(), name + ".zunpart"};
    ::unlinkat(dir.get(), temp.name.c_str(), 0);
    Fd out = beneath(dir.get(), temp.name, O_WRONLY | O_CREAT | O_EXCL, 0666);
    writeAll(out.get(), reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (::fdatasync(out.get()) != 0) fail(errno);
    out.closeChecked();
    if (!sameDisk()) throw Failure(Failure::DiskGone{vol_.name, p_.doneFiles, p_.totalFiles});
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
  openRoot();
  vol_ = volume(mount_, db_);

  const std::vector<ArchiveJob::File> list = db_.jobFiles(job_.id);
  std::set<std::string> verified = db_.verifiedFiles(job_.id, vol_.id);
  for (const ArchiveJob::File& f : list) {
    if (!Beneath::isSafe(f.rel)) {
      throw Failure(Failure::Refused{"El trabajo tiene un archivo con un nombre que no sirve: «" +
                                     f.rel + "». Preparalo de nuevo."});
    }
  }
  int64_t totalBytes = 0;
  for (const ArchiveJob::File& f : list) totalBytes += f.size;

  // A verified file stays verified only while it is on the disk with its size; any other is
  // copied again.
  for (const ArchiveJob::File& f : list) {
    if (!verified.count(f.rel)) continue;
    struct stat d {};
    const int fd = Beneath::open(root_.get(), job_.relPath + "/" + f.rel, O_PATH);
    const bool present =
        fd >= 0 && ::fstat(fd, &d) == 0 && S_ISREG(d.st_mode) && d.st_size == f.size;
    if (fd >= 0) ::close(fd);
    if (!present) verified.erase(f.rel);
  }

  p_.volume = vol_.name;
  p_.totalFiles = int64_t(list.size());
  p_.totalBytes = totalBytes;

  const auto copyRecord = [&]() -> std::optional<ArchiveJob::Copy> {
    if (const auto current = db_.job(job_.id)) {
      for (const ArchiveJob::Copy& c : current->copies) {
        if (c.volumeId == vol_.id) return c;
      }
    }
    return std::nullopt;
  }();
  const bool again = copyRecord && copyRecord->verifiedAt &&
                     std::all_of(list.begin(), list.end(),
                                 [&](const auto& f) { return verified.count(f.rel) > 0; });

  if (again) {
    report();
    if (!reverify(list)) return vol_;
  } else {
    int64_t need = 0;
    for (const ArchiveJob::File& f : list) {
      if (!verified.count(f.rel)) need += f.size;
    }
    if (need > 0) {
      const int64_t available = freeSpace(mount_);
      if (available < need + kMargin) throw Failure(Failure::NoSpace{vol_.name, need, available});
    }
    db_.setCopy(job_.id, vol_.id, job_.relPath, false);
    for (const ArchiveJob::File& f : list) {
      if (verified.count(f.rel)) {
        p_.doneFiles += 1;
        p_.doneBytes += f.size;
      }
    }
    report();
    int64_t k = 0;
    for (const ArchiveJob::File& f : list) {
      if (verified.count(f.rel)) continue;
      if (stopped()) return vol_;
      if (!sameDisk()) throw Failure(Failure::DiskGone{vol_.name, p_.doneFiles, p_.totalFiles});
      const int64_t bytesBefore = p_.doneBytes;
      try {
        if (!copyFile(f, bytesBefore)) return vol_;
      } catch (const std::system_error& e) {
        diskError(e, f.rel, need);
      }
      p_.doneFiles += 1;
      p_.doneBytes = bytesBefore + f.size;
      need -= f.size;
      p_.file = f.rel;
      report();
      if (faults().verified) faults().verified(++k, f.rel);
    }
  }

  writeManifest();
  if (!sameDisk()) throw Failure(Failure::DiskGone{vol_.name, p_.doneFiles, p_.totalFiles});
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
