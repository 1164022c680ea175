#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archive/ArchiveVolume.h"

struct evp_md_ctx_st;

namespace ZunCore {

class ArchiveDB;

// What a copy and a verification share on one archive disk: descriptors that close
// themselves, the disk's root held open, a file read back past the page cache and hashed, the
// manifest's lines and the names of temporary files. Internal to the archive room.
namespace ArchiveDisk {

constexpr size_t kChunk = size_t(8) << 20;  // one read of the source, one write, one read-back
constexpr size_t kAlign = 4096;             // O_DIRECT wants block-aligned buffers and offsets
inline constexpr const char* kDirect = "directo";
inline constexpr const char* kUncached = "sin caché";
// Through the page cache: a file a connection of the program holds, read through SQLite.
inline constexpr const char* kCached = "con caché";

[[noreturn]] void fail(int err);

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset();
  // Closing a written file reports what the disk did with the last writes.
  void closeChecked();

 private:
  int fd_;
};

// A descriptor from Beneath::open, or the error it gave as a std::system_error.
Fd beneath(int dirFd, const std::string& rel, int flags, mode_t mode = 0);
// Opens, creating as needed, the folder `rel` under the root one component at a time: each
// mkdirat happens inside a folder already opened beneath the root, and a link anywhere on the
// way is refused rather than followed. "" is the root itself.
Fd folder(int rootFd, const std::string& rel, bool create);

class Sha256 {
 public:
  Sha256();
  void update(const void* data, size_t size);
  std::string hex();  // 64 lowercase hexadecimal digits

 private:
  std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> ctx_;
};

struct Buffer {
  Buffer();
  ~Buffer();
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  uint8_t* data;
};

// A thread of its own that hashes one chunk while its owner reads or writes the next: one
// thread for every chunk of many files, not one started and ended for each chunk.
class Hasher {
 public:
  Hasher();
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  // Hashes `size` bytes at `data` into `sha` on the thread, once the chunk given before is done.
  void hash(Sha256& sha, const uint8_t* data, size_t size);
  // Waits until the chunk given last is hashed.
  void wait();

 private:
  void run();
  std::mutex lock_;
  std::condition_variable changed_;
  Sha256* sha_ = nullptr;  // the chunk being hashed, while set
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool quit_ = false;
  std::thread thread_;  // last: it starts once the rest is there
};

// Waits for the hasher's chunk when it goes, so that no chunk is hashed into a digest, or from a
// buffer, that is gone: declared after the digest it hashes into.
struct HashWait {
  Hasher& hasher;
  ~HashWait() { hasher.wait(); }
};

ssize_t readSome(int fd, uint8_t* data, size_t size);
void writeAll(int fd, const uint8_t* data, size_t size);

// The disk at a mount point, its root opened once: everything on it is reached through that
// descriptor, so a disk pulled out can never make us touch the empty folder left behind.
class Root {
 public:
  // Throws Failure::Refused when the mount cannot be opened.
  explicit Root(const std::string& mount);
  int fd() const { return fd_.get(); }
  const std::string& mount() const { return mount_; }
  // Whether the mount path still leads to the file system opened: the same folder on the same
  // device, the same mount and, when `uuid` is given, that UUID.
  bool same(const std::string& uuid) const;

 private:
  std::string mount_;
  Fd fd_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  int64_t mountId_ = -1;
};

// Reads `name` in the folder `dirFd` back from the device (O_DIRECT, else its cached pages
// dropped first; a file a connection of the program holds through SQLite, cache and all) and
// hashes it, one chunk hashed while the next is read. `chunk` hears the
// bytes read so far after every chunk and answers whether to go on. Throws std::system_error.
struct ReadBack {
  std::string sha;   // empty when `chunk` stopped it
  std::string mode;  // kDirect, kUncached or kCached
  int64_t size = 0;  // bytes read
};
ReadBack readBack(int dirFd, const std::string& name, Buffer& one, Buffer& two,
                  const std::function<bool(int64_t)>& chunk);
// The same with the caller's hashing thread.
ReadBack readBack(int dirFd, const std::string& name, Buffer& one, Buffer& two, Hasher& hasher,
                  const std::function<bool(int64_t)>& chunk);

// The longest start of `text` of at most `bytes` bytes that cuts no UTF-8 sequence.
std::string cutUtf8(const std::string& text, size_t bytes);

// The components of a "/"-separated relative path, empty ones left out.
std::vector<std::string> components(const std::string& relPath);
std::string parentOf(const std::string& rel);
std::string nameOf(const std::string& rel);

// A name for a file being written, in the folder it will end in: hidden, always of one length
// (whatever the final name's), random, ending in ".zunpart". Created with O_EXCL, so a file of
// that name already there is never taken, let alone removed.
std::string tempName();
// Whether `name` has exactly the shape tempName() gives: ".zun-", a UUID in upper-case
// hexadecimal with its four hyphens, ".zunpart".
bool isTempName(const std::string& name);

// How a manifest's first line starts, up to the count of files: "# Zunvera · NAME · PLACE · ",
// line breaks in the name or the place made spaces. The rest is "N archivos · " and the time of
// writing in UTC ("2026-03-01T14:05:09Z").
std::string manifestHead(const std::string& name, const std::string& relPath);
// One line of the manifest as sha256sum writes it: a name holding "\", a line feed or a
// carriage return gets "\\", "\n" and "\r" in their place, and its line starts with "\".
std::string manifestLine(const std::string& sha, const std::string& path);
// The digests a manifest lists, by path, its escapes undone; comment and malformed lines are
// left out.
std::map<std::string, std::string> parseManifest(const std::string& text);

// The mount at which the archive's volume `v` is plugged in now, only when the disk there is
// that volume (its UUID, or for a folder or a disk without one, its path): a disk of the same
// name is never taken for it.
std::optional<std::string> mountOf(const ArchiveVolume& v, ArchiveDB& db);

}  // namespace ArchiveDisk
}  // namespace ZunCore
