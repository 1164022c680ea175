// The pieces a copy and a verification share on an archive disk.

#include "archive/ArchiveDisk.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <string_view>
#include <system_error>

#include "archive/ArchiveDB.h"
#include "archive/ArchiveJobRunner.h"
#include "platform/Beneath.h"
#include "platform/VolumeMonitor.h"
#include "support/ErrorText.h"
#include "support/SqliteHolds.h"
#include "support/UUID.h"

namespace ZunCore::ArchiveDisk {

namespace {
// Buffer hands this to aligned_alloc as the alignment, so kChunk has to be a whole multiple of it.
constexpr size_t kHugePage = size_t(2) << 20;  // x86-64's, and the alignment the kernel needs
}  // namespace

// Never returns. The error number comes as an argument so that a caller can save errno before
// another call changes it.
void fail(int err) {
  throw std::system_error(err, std::generic_category());
}

// The other object is left at -1, so only one of them closes the descriptor. Without the self
// test, an assignment to itself would close it and lose it.
Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

// Negative values are not closed: besides -1, an Fd may hold the negative error number that
// Beneath::open returned.
void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// For written files, where close may be the first to report a failed write. fd_ is emptied
// beforehand, so the destructor doesn't close the number again when this throws. EINTR is no
// failure here, since Linux has released the descriptor by then.
void Fd::closeChecked() {
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) fail(errno);
}

// Beneath::open gives its error as a negative number, not in errno, hence the change of sign.
Fd beneath(int dirFd, const std::string& rel, int flags, mode_t mode) {
  const int fd = Beneath::open(dirFd, rel, flags, mode);
  if (fd < 0) fail(-fd);
  return Fd(fd);
}

// Walks down one part at a time, each opened relative to the one before. For "a/b" with create it
// makes and opens a, then makes and opens b inside it. An empty path gives the root itself.
Fd folder(int rootFd, const std::string& rel, bool create) {
  // A duplicate, because current is closed at each step and the caller's descriptor must stay
  // open.
  Fd current(::dup(rootFd));
  if (current.get() < 0) fail(errno);
  size_t start = 0;
  while (start < rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    const std::string part = rel.substr(start, end - start);
    // A folder that is already there is the normal case. If the name belongs to a file instead,
    // the open below fails because of O_DIRECTORY.
    if (create && ::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST) fail(errno);
    current = beneath(current.get(), part, O_RDONLY | O_DIRECTORY);
    start = end + 1;
  }
  return current;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) fail(ENOMEM);
}

// The digest depends on the order of the calls, so the chunks must arrive in file order.
void Sha256::update(const void* data, size_t size) {
  EVP_DigestUpdate(ctx_.get(), data, size);
}

// Finishes the digest, so no update may follow. Each byte gives two lowercase digits, high half
// first: 0xAF becomes "af". The 32 bytes make the 64 characters that parseManifest requires.
std::string Sha256::hex() {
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

// On huge pages where the kernel gives them: a direct read or write of a chunk then reaches the
// device as a few large requests. With 4 KiB pages a request holds only as many pages as the
// device takes segments (254 on a virtio disk), under 1 MiB: more requests for the same bytes.
Buffer::Buffer() : data(static_cast<uint8_t*>(std::aligned_alloc(kHugePage, kChunk))) {
  if (!data) throw std::bad_alloc();
  ::madvise(data, kChunk, MADV_HUGEPAGE);
}

// Memory from aligned_alloc is released with free, not with delete.
Buffer::~Buffer() {
  std::free(data);
}

// The thread may enter run() at once, so the members it uses must be constructed before thread_.
Hasher::Hasher() : thread_([this] { run(); }) {}

// A chunk already handed over is still hashed: run() leaves only when it has none. The join keeps
// the members alive until then.
Hasher::~Hasher() {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

// Hands one chunk to the thread and returns without waiting for its digest. There is room for a
// single chunk, so a second call waits for the first. The data and the Sha256 must stay alive and
// untouched until wait() returns.
void Hasher::hash(Sha256& sha, const uint8_t* data, size_t size) {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return !sha_; });
  sha_ = &sha;
  data_ = data;
  size_ = size;
  // All of them, because the thread and the callers wait on the same condition variable.
  changed_.notify_all();
}

// Once this returns the last chunk is in the digest and its buffer can be filled again.
void Hasher::wait() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return !sha_; });
}

void Hasher::run() {
  std::unique_lock<std::mutex> hold(lock_);
  while (true) {
    changed_.wait(hold, [&] { return quit_ || sha_; });
    if (!sha_) return;  // quitting, with nothing left to hash
    Sha256* sha = sha_;
    const uint8_t* data = data_;
    const size_t size = size_;
    // Hashing goes on without the lock. sha_ is still set meanwhile, so hash() and wait() see the
    // thread as busy.
    hold.unlock();
    sha->update(data, size);
    hold.lock();
    sha_ = nullptr;
    changed_.notify_all();
  }
}

// May return fewer bytes than asked for, and 0 at the end of the file. On failure errno is left
// for the caller.
ssize_t readSome(int fd, uint8_t* data, size_t size) {
  while (true) {
    const ssize_t n = ::read(fd, data, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// A write may take only a part: of 100 bytes with 60 written, the next turn writes the other 40.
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

// Opens the disk's folder and notes its device, inode and mount id, which same() later compares
// with what the path leads to.
Root::Root(const std::string& mount) : mount_(mount) {
  fd_ = Fd(::open(mount.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (fd_.get() < 0 || ::fstat(fd_.get(), &st) != 0) {
    throw ArchiveJobRunner::Failure(ArchiveJobRunner::Failure::Refused{
        "No se puede abrir " + mount + ": " + ErrorText::reason({errno, std::generic_category()}) +
        "."});
  }
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  if (const auto mounted = VolumeMonitor::volumeAt(mount)) mountId_ = mounted->mountId;
}

// Tells whether the mount path still leads to the folder opened at the start and, when a UUID is
// given, to the file system that has it.
bool Root::same(const std::string& uuid) const {
  struct stat st {};
  // By path and not through fd_, which would go on pointing at the old folder after another disk
  // was mounted there.
  if (::stat(mount_.c_str(), &st) != 0 || st.st_dev != dev_ || st.st_ino != ino_) return false;
  if (mountId_ < 0 && uuid.empty()) return true;
  const auto mounted = VolumeMonitor::volumeAt(mount_);
  if (!mounted) return false;
  if (mountId_ >= 0 && mounted->mountId != mountId_) return false;
  return uuid.empty() || mounted->uuid == uuid;
}

// Starts a thread for this one file. To read many files, pass one Hasher to the other overload.
ReadBack readBack(int dirFd, const std::string& name, Buffer& one, Buffer& two,
                  const std::function<bool(int64_t)>& chunk) {
  Hasher hasher;
  return readBack(dirFd, name, one, two, hasher, chunk);
}

namespace {

// A file a connection of ours holds (a catalog a window has open from the disk's copy) is read
// through SQLite, which opened it: past the page cache it cannot be, since dropping its pages
// or reading around them takes a descriptor of our own, and closing that would drop the
// connection's locks.
ReadBack readHeld(int dirFd, const std::string& name, Buffer& one, Buffer& two, Hasher& hasher,
                  const std::function<bool(int64_t)>& chunk) {
  SqliteHolds::File file(dirFd, name);
  const int64_t size = int64_t(file.status().st_size);
  Sha256 sha;
  // Declared after sha so that it is destroyed first, while the digest the hasher may be using
  // still exists.
  const HashWait waiting{hasher};
  int64_t offset = 0;
  Buffer* cur = &one;
  Buffer* next = &two;
  while (offset < size) {
    const ssize_t n = file.read(cur->data, kChunk, offset);
    // Saved at once, since waiting for the hasher may change errno.
    const int err = errno;
    hasher.wait();  // the chunk before, in the other buffer
    if (n < 0) fail(err);
    if (n == 0) break;
    hasher.hash(sha, cur->data, size_t(n));
    offset += n;
    // A false from the caller stops the reading, and the result then carries no digest.
    if (chunk && !chunk(offset)) return {};
    std::swap(cur, next);
  }
  hasher.wait();
  return {sha.hex(), kCached, offset};
}

}  // namespace

// Reads a file and returns its SHA-256, how it was read and how many bytes were hashed. One buffer
// is filled while the other is being hashed. It tries O_DIRECT first and falls back to a normal
// read with the cache dropped.
ReadBack readBack(int dirFd, const std::string& name, Buffer& one, Buffer& two, Hasher& hasher,
                  const std::function<bool(int64_t)>& chunk) {
  if (SqliteHolds::held(dirFd, name)) return readHeld(dirFd, name, one, two, hasher, chunk);
  for (bool direct : {true, false}) {
    Fd fd(Beneath::open(dirFd, name, O_RDONLY | (direct ? O_DIRECT : 0)));
    if (fd.get() == -EINVAL && direct) continue;  // tmpfs, some FUSE: no O_DIRECT
    if (fd.get() < 0) fail(-fd.get());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail(errno);
    // Without O_DIRECT, the pages the copy wrote must leave the cache first (they are clean
    // after the flush, so the advice is taken) or the read would never reach the device.
    if (!direct) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    // Each try has its own digest and offset, so a fallback in mid-file starts again from byte 0,
    // and chunk sees the offsets start over as well.
    Sha256 sha;
    const HashWait waiting{hasher};
    int64_t offset = 0;
    bool retry = false;
    Buffer* cur = &one;
    Buffer* next = &two;
    // Reading exactly up to the size never asks O_DIRECT for an unaligned offset at the end.
    while (offset < int64_t(st.st_size)) {
      const ssize_t n = readSome(fd.get(), cur->data, kChunk);
      const int err = errno;
      hasher.wait();  // the chunk before, in the other buffer
      // A file system may accept O_DIRECT when opening and refuse it only when reading.
      if (n < 0 && err == EINVAL && direct) {
        retry = true;
        break;
      }
      if (n < 0) fail(err);
      // The file is now shorter than fstat said; the offset returned shows how much was really
      // read.
      if (n == 0) break;
      hasher.hash(sha, cur->data, size_t(n));
      offset += n;
      if (chunk && !chunk(offset)) return {};
      std::swap(cur, next);
    }
    // The last chunk may still be in the thread: the digest can neither be finished nor destroyed
    // for a retry before it is done.
    hasher.wait();
    if (retry) continue;
    if (!direct) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    return {sha.hex(), direct ? kDirect : kUncached, offset};
  }
  // The second turn of the loop either returns or throws, so control doesn't get here.
  fail(EINVAL);
}

// Cuts to at most this many bytes without splitting a character. "año" is 4 bytes; cut to 2, the
// first byte left out would be the second half of "ñ", so the cut moves back and gives "a".
std::string cutUtf8(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text;
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Empty parts are skipped: "a//b/" gives a and b. Parts such as ".." are not filtered out.
std::vector<std::string> components(const std::string& relPath) {
  std::vector<std::string> parts;
  for (size_t start = 0; start <= relPath.size();) {
    size_t slash = relPath.find('/', start);
    if (slash == std::string::npos) slash = relPath.size();
    if (slash > start) parts.push_back(relPath.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// "a/b/c" gives "a/b", and a name without a slash gives "", which folder() takes as the root.
std::string parentOf(const std::string& rel) {
  const size_t slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

std::string nameOf(const std::string& rel) {
  const size_t slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

// isTempName must recognise what this makes, so the two change together.
std::string tempName() {
  return ".zun-" + UUID::random().text() + ".zunpart";
}

// Matches the complete pattern, 5 + 36 + 8 = 49 characters, so a file that merely starts with
// ".zun-" is not taken for a temporary one. Only uppercase hexadecimal digits count.
bool isTempName(const std::string& name) {
  static constexpr std::string_view head = ".zun-", tail = ".zunpart";
  static constexpr size_t uuid = 36;
  if (name.size() != head.size() + uuid + tail.size()) return false;
  if (name.compare(0, head.size(), head) != 0) return false;
  if (name.compare(head.size() + uuid, tail.size(), tail) != 0) return false;
  for (size_t i = 0; i < uuid; ++i) {
    const char c = name[head.size() + i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Line breaks become spaces, or the rest of a name would start a line of its own without the "#".
// The text ends in a separator for the caller to continue.
std::string manifestHead(const std::string& name, const std::string& relPath) {
  const auto oneLine = [](std::string s) {
    std::replace(s.begin(), s.end(), '\n', ' ');
    std::replace(s.begin(), s.end(), '\r', ' ');
    return s;
  };
  return "# Zunvera · " + oneLine(name) + " · " + oneLine(relPath) + " · ";
}

// The sha256sum format: a path with a backslash or a line break is escaped, and a backslash before
// the digest says so. Any other path is written as it is.
std::string manifestLine(const std::string& sha, const std::string& path) {
  std::string escaped;
  bool any = false;
  for (char c : path) {
    const char* with = c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : nullptr;
    if (with) {
      escaped += with;
      any = true;
    } else {
      escaped += c;
    }
  }
  return (any ? "\\" : "") + sha + "  " + escaped + "\n";
}

// Reads back what manifestLine writes. Comments and lines of another form are skipped, not
// reported, and if a path appears twice the later digest stays.
std::map<std::string, std::string> parseManifest(const std::string& text) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    const bool escaped = !line.empty() && line[0] == '\\';
    if (escaped) line.erase(0, 1);
    // 64 digits and two spaces come before the path, which therefore starts at 66.
    if (line.size() < 66 || line.compare(64, 2, "  ") != 0) continue;
    const std::string sha = line.substr(0, 64);
    if (sha.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
    std::string path;
    bool good = true;
    for (size_t i = 66; i < line.size(); ++i) {
      if (!escaped || line[i] != '\\') {
        path += line[i];
        continue;
      }
      // A backslash at the very end gives '\0', which matches no escape and discards the line.
      const char next = i + 1 < line.size() ? line[++i] : '\0';
      if (next == '\\')
        path += '\\';
      else if (next == 'n')
        path += '\n';
      else if (next == 'r')
        path += '\r';
      else
        good = false;
    }
    if (good) out[path] = sha;
  }
  return out;
}

// mountURL may have found the disk by its name alone, so the volume at that mount is looked up
// again and must have the same id. Another disk with the same name gives nullopt.
std::optional<std::string> mountOf(const ArchiveVolume& v, ArchiveDB& db) {
  const auto mount = ArchiveDB::mountURL(v);
  if (!mount) return std::nullopt;
  const auto there = ArchiveJobRunner::existingVolume(*mount, db);
  if (!there || there->id != v.id) return std::nullopt;
  return mount;
}

}  // namespace ZunCore::ArchiveDisk
