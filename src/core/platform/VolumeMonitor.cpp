#include "platform/VolumeMonitor.h"

#include <atomic>

#include <blkid/blkid.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "support/Json.h"
#include "support/Log.h"

namespace fs = std::filesystem;

namespace ZunCore {
namespace {

constexpr std::string_view kMountInfo = "/proc/self/mountinfo";
// Far more than any machine's mount table; a bigger one is not read past this.
constexpr size_t kMaxMountInfo = 64u << 20;
// A .disco holds four short values.
constexpr off_t kMaxDisco = 64 << 10;
constexpr size_t kMaxDiscoText = 255;

// The kernel writes a space, tab, newline or backslash of a path as "\ooo". Any other
// backslash stays as it is. A NUL cannot be part of a path: the line is refused.
bool unescapeMountField(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] >= '0' && in[i + 1] <= '3' &&
        in[i + 2] >= '0' && in[i + 2] <= '7' && in[i + 3] >= '0' && in[i + 3] <= '7') {
      const int value = (in[i + 1] - '0') * 64 + (in[i + 2] - '0') * 8 + (in[i + 3] - '0');
      if (value == 0) return false;
      out += static_cast<char>(value);
      i += 3;
    } else {
      out += in[i];
    }
  }
  return true;
}

template <typename T>
bool wholeNumber(std::string_view text, T& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool hasOption(std::string_view options, std::string_view option) {
  size_t start = 0;
  while (start <= options.size()) {
    size_t end = options.find(',', start);
    if (end == std::string_view::npos) end = options.size();
    if (options.substr(start, end - start) == option) return true;
    start = end + 1;
  }
  return false;
}

// The whole of /proc/self/mountinfo, read in one go so the lines belong to one moment.
std::string readMountInfo() {
  std::string text;
  const int fd = ::open(std::string(kMountInfo).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[16384];
  while (text.size() < kMaxMountInfo) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

std::vector<VolumeMonitor::MountInfo> mountTable() {
  std::vector<VolumeMonitor::MountInfo> table;
  const std::string text = readMountInfo();
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (auto info = VolumeMonitor::parseMountInfoLine(line)) table.push_back(std::move(*info));
  }
  return table;
}

// Where the desktop and the photographer mount removable disks; the folders themselves are
// never disks.
bool isDiskMountPoint(std::string_view mountPoint) {
  for (const std::string_view prefix : {"/media/", "/run/media/", "/mnt/"}) {
    if (mountPoint.size() > prefix.size() && mountPoint.substr(0, prefix.size()) == prefix) {
      return true;
    }
  }
  return false;
}

// `a × b` as a byte count; a product past 64 bits is as much as can be said.
int64_t bytes(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product) ||
      product > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return std::numeric_limits<int64_t>::max();
  }
  return static_cast<int64_t>(product);
}

struct Space {
  int64_t capacity = 0;
  int64_t free = 0;
  bool readOnly = false;
};

std::optional<Space> spaceOf(const std::string& path) {
  struct statvfs st {};
  int rc;
  do {
    rc = ::statvfs(path.c_str(), &st);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::nullopt;
  const uint64_t block = st.f_frsize ? st.f_frsize : st.f_bsize;
  return Space{bytes(st.f_blocks, block), bytes(st.f_bavail, block), (st.f_flag & ST_RDONLY) != 0};
}

// ---- The file system's own label and UUID ----

struct Identity {
  std::string label;
  std::string uuid;
};

// udev names the links of /dev/disk/by-label after the label with "\x2f" and the like for
// bytes a file name cannot hold.
std::string undoUdevEscapes(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned value = 0;
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
      const char* digits = name.data() + i + 2;
      const auto [end, ec] = std::from_chars(digits, digits + 2, value, 16);
      if (ec == std::errc() && end == digits + 2 && value != 0) {
        out += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    out += name[i];
  }
  return out;
}

// The name of the link in `folder` that leads to the block device `rdev`, "" when none does.
std::string linkTo(const char* folder, dev_t rdev) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::stat(it->path().c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == rdev) {
      return undoUdevEscapes(it->path().filename().string());
    }
  }
  return {};
}

std::string valueOf(blkid_probe probe, const char* name) {
  const char* data = nullptr;
  size_t size = 0;
  if (blkid_probe_lookup_value(probe, name, &data, &size) != 0 || !data) return {};
  return std::string(data, ::strnlen(data, std::min<size_t>(size, 4096)));
}

// Reads the superblock of the mounted device itself, for machines without udev's links.
// Opened read-only and without waiting (a drive without media answers at once instead of
// spinning up); only the superblock probes run, which read a few known places of the device.
// Any failure (no permission to read the device, to begin with) gives nothing.
Identity probe(const std::string& source, dev_t rdev) {
  Identity identity;
  const int fd = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return identity;
  struct stat st {};
  blkid_probe pr = nullptr;
  if (::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == rdev &&
      (pr = blkid_new_probe()) != nullptr && blkid_probe_set_device(pr, fd, 0, 0) == 0) {
    blkid_probe_enable_partitions(pr, 0);
    blkid_probe_enable_superblocks(pr, 1);
    blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID);
    if (blkid_do_safeprobe(pr) == 0) {
      identity.label = valueOf(pr, "LABEL");
      identity.uuid = valueOf(pr, "UUID");
    }
  }
  if (pr) blkid_free_probe(pr);
  ::close(fd);
  return identity;
}

// A mount's label and UUID do not change while it stays mounted: the probe of the device runs
// once per mount, not at every look at the disks.
Identity identityOf(const VolumeMonitor::MountInfo& mount) {
  if (mount.source.rfind("/dev/", 0) != 0) return {};
  struct stat st {};
  if (::stat(mount.source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
  Identity identity{linkTo("/dev/disk/by-label", st.st_rdev),
                    linkTo("/dev/disk/by-uuid", st.st_rdev)};
  if (!identity.label.empty() && !identity.uuid.empty()) return identity;

  // Probed every time: the kernel gives a new mount the id and the loop device of one gone, so
  // nothing that names a mount could key a remembered answer.
  const Identity probed = probe(mount.source, st.st_rdev);
  if (identity.label.empty()) identity.label = probed.label;
  if (identity.uuid.empty()) identity.uuid = probed.uuid;
  return identity;
}

// A mount read as a disk at `path` (the mount point, or the test disk folder over which it
// is mounted), named `folderName` when its file system has no label.
std::optional<MountedVolume> mountAt(const VolumeMonitor::MountInfo& mount, const std::string& path,
                                     const std::string& folderName) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  MountedVolume v;
  v.path = path;
  const Identity identity = identityOf(mount);
  v.name = identity.label.empty() ? folderName : identity.label;
  v.uuid = identity.uuid;
  v.readOnly = hasOption(mount.options, "ro") || hasOption(mount.superOptions, "ro");
  if (const auto space = spaceOf(path)) {
    v.capacity = space->capacity;
    v.free = space->free;
  }
  v.device = st.st_dev;
  v.mountId = mount.id;
  return v;
}

std::string lastComponent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<MountedVolume> realDisks() {
  std::vector<VolumeMonitor::MountInfo> table = mountTable();
  // A mount point mounted over again shows only the newest mount.
  std::vector<VolumeMonitor::MountInfo> disks;
  for (auto& mount : table) {
    if (!isDiskMountPoint(mount.mountPoint)) continue;
    std::erase_if(disks, [&](const auto& d) { return d.mountPoint == mount.mountPoint; });
    disks.push_back(std::move(mount));
  }
  std::vector<MountedVolume> out;
  for (const auto& mount : disks) {
    if (auto v = mountAt(mount, mount.mountPoint, lastComponent(mount.mountPoint))) {
      out.push_back(std::move(*v));
    }
  }
  return out;
}

// ---- Test disks ----

// `path` made absolute and lexically normal, without a trailing "/".
std::string normalised(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  fs::path p = fs::path(path);
  if (p.is_relative()) {
    const fs::path absolute = fs::absolute(p, ec);
    if (!ec) p = absolute;
  }
  std::string out = p.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::atomic<bool> testDisksOnlyFlag{false};

std::optional<std::string> testDiskFolder() {
  const char* dir = std::getenv("ZUN_DISCOS");
  if (!dir) return std::nullopt;
  return normalised(dir);
}

struct Disco {
  std::string uuid;
  std::string label;
  bool readOnly = false;
  std::optional<int64_t> free;
};

bool plainText(const std::string& text) {
  if (text.size() > kMaxDiscoText) return false;
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// What a .disco says, or why it cannot be taken.
std::optional<Disco> parseDisco(std::string_view text, std::string& why) {
  const json doc = Json::parse(text);
  if (!doc.is_object()) {
    why = "no es un objeto JSON";
    return std::nullopt;
  }
  Disco disco;
  if (doc.contains("uuid") && (!fromJson(doc["uuid"], disco.uuid) || !plainText(disco.uuid))) {
    why = "\"uuid\" no es un texto válido";
    return std::nullopt;
  }
  if (doc.contains("label") && (!fromJson(doc["label"], disco.label) || !plainText(disco.label))) {
    why = "\"label\" no es un texto válido";
    return std::nullopt;
  }
  if (doc.contains("readOnly") && !fromJson(doc["readOnly"], disco.readOnly)) {
    why = "\"readOnly\" no es verdadero ni falso";
    return std::nullopt;
  }
  if (doc.contains("free")) {
    int64_t free = -1;
    if (!fromJson(doc["free"], free) || free < 0) {
      why = "\"free\" no es una cantidad de bytes";
      return std::nullopt;
    }
    disco.free = free;
  }
  return disco;
}

// Says once per version of the file why a .disco was passed over: the disks are looked at
// again and again.
void logBadDisco(const std::string& file, const struct stat& st, const std::string& why) {
  static std::mutex lock;
  static std::set<std::string> said;
  const std::string key = file + '\n' + std::to_string(st.st_mtim.tv_sec) + '.' +
                          std::to_string(st.st_mtim.tv_nsec) + '\n' + std::to_string(st.st_size);
  {
    std::lock_guard guard(lock);
    if (said.size() > 256) said.clear();
    if (!said.insert(key).second) return;
  }
  Log::append("disco de prueba " + file + ": se ignora su .disco: " + why);
}

// The folder's .disco; all defaults when it has none or when it cannot be taken whole.
Disco readDisco(const std::string& folder) {
  const std::string file = folder + "/.disco";
  // Never follows a link and never waits on a pipe someone named .disco.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) {
      struct stat none {};
      logBadDisco(file, none, "no se puede leer: " + std::string(std::strerror(errno)));
    }
    return {};
  }
  struct stat st {};
  std::string text, why;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "no es un archivo común";
  } else if (st.st_size > kMaxDisco) {
    why = "es demasiado grande";
  } else {
    text.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    text.resize(got);
  }
  ::close(fd);
  if (why.empty()) {
    if (auto disco = parseDisco(text, why)) return *disco;
  }
  logBadDisco(file, st, why);
  return {};
}

struct TestDisk {
  MountedVolume volume;
  bool declaresFree = false;
};

// A plain folder standing for a disk.
std::optional<TestDisk> folderDisk(const std::string& path, const std::string& name,
                                   const struct stat& st) {
  const Disco disco = readDisco(path);
  TestDisk disk;
  MountedVolume& v = disk.volume;
  v.path = path;
  v.name = disco.label.empty() ? name : disco.label;
  v.uuid = disco.uuid;
  v.readOnly = disco.readOnly;
  if (const auto space = spaceOf(path)) {
    v.capacity = space->capacity;
    v.free = space->free;
  }
  if (disco.free) {
    v.free = *disco.free;
    disk.declaresFree = true;
  }
  v.device = st.st_dev;
  v.mountId = -1;
  return disk;
}

std::vector<TestDisk> testDisks(const std::string& dir) {
  std::vector<TestDisk> out;
  struct stat dirSt {};
  if (dir.empty() || ::stat(dir.c_str(), &dirSt) != 0 || !S_ISDIR(dirSt.st_mode)) return out;

  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code typeEc;
    if (name.empty() || name[0] == '.' || !it->is_directory(typeEc) || it->is_symlink(typeEc)) {
      continue;
    }
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());

  std::optional<std::vector<VolumeMonitor::MountInfo>> table;
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;  // gone meanwhile
    // The mount table names mount points by their real path.
    if (!table) table = mountTable();
    std::error_code realEc;
    const std::string real = fs::canonical(path, realEc).string();
    const VolumeMonitor::MountInfo* mount = nullptr;
    for (const auto& m : *table) {
      if (!realEc && m.mountPoint == real) mount = &m;  // the last one is on top
    }
    if (mount) {
      if (auto v = mountAt(*mount, path, name)) out.push_back({std::move(*v), false});
    } else if (st.st_dev != dirSt.st_dev) {
      // Another file system, though the mount table does not say where: what statvfs says.
      VolumeMonitor::MountInfo unknown;
      unknown.id = -1;
      if (auto v = mountAt(unknown, path, name)) {
        if (const auto space = spaceOf(path)) v->readOnly = space->readOnly;
        out.push_back({std::move(*v), false});
      }
    } else if (auto disk = folderDisk(path, name, st)) {
      out.push_back(std::move(*disk));
    }
  }
  return out;
}

}  // namespace

std::vector<VolumeMonitor::MountInfo> VolumeMonitor::mountTable() {
  return ZunCore::mountTable();
}

std::optional<VolumeMonitor::MountInfo> VolumeMonitor::parseMountInfoLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue": id,
  // parent, device, root, mount point, options, optional fields up to "-", then the file
  // system's type, its source and its own options. Fields are separated by one space each.
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (start <= line.size()) {
    size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    const std::string_view field = line.substr(start, end - start);
    if (field.empty() || fields.size() >= 64) return std::nullopt;
    fields.push_back(field);
    start = end + 1;
  }
  size_t dash = 6;
  while (dash < fields.size() && fields[dash] != "-") ++dash;
  if (dash >= fields.size() || fields.size() != dash + 4) return std::nullopt;

  MountInfo info;
  const std::string_view device = fields[2];
  const size_t colon = device.find(':');
  unsigned major = 0, minor = 0;
  if (!wholeNumber(fields[0], info.id) || info.id < 0 || !wholeNumber(fields[1], info.parent) ||
      info.parent < 0 || colon == std::string_view::npos ||
      !wholeNumber(device.substr(0, colon), major) ||
      !wholeNumber(device.substr(colon + 1), minor)) {
    return std::nullopt;
  }
  info.device = makedev(major, minor);
  if (!unescapeMountField(fields[3], info.root) ||
      !unescapeMountField(fields[4], info.mountPoint) || info.mountPoint.front() != '/' ||
      !unescapeMountField(fields[5], info.options) ||
      !unescapeMountField(fields[dash + 1], info.fsType) ||
      !unescapeMountField(fields[dash + 2], info.source) ||
      !unescapeMountField(fields[dash + 3], info.superOptions)) {
    return std::nullopt;
  }
  return info;
}

void VolumeMonitor::setTestDisksOnly(bool on) {
  testDisksOnlyFlag.store(on);
}

bool VolumeMonitor::testDisksOnly() {
  return testDisksOnlyFlag.load();
}

std::vector<MountedVolume> VolumeMonitor::mounted() {
  if (const auto dir = testDiskFolder()) {
    std::vector<MountedVolume> out;
    for (auto& disk : testDisks(*dir)) out.push_back(std::move(disk.volume));
    return out;
  }
  if (testDisksOnly()) return {};
  return realDisks();
}

std::optional<MountedVolume> VolumeMonitor::volumeAt(const std::string& path) {
  const std::string root = normalised(path);
  for (auto& v : mounted()) {
    if (v.path == root) return std::move(v);
  }
  return std::nullopt;
}

int64_t VolumeMonitor::freeSpace(const std::string& path) {
  if (const auto dir = testDiskFolder()) {
    const std::string where = normalised(path);
    for (const auto& disk : testDisks(*dir)) {
      const std::string& root = disk.volume.path;
      const bool inside =
          where == root || (where.size() > root.size() &&
                            where.compare(0, root.size(), root) == 0 && where[root.size()] == '/');
      if (inside && disk.declaresFree) return disk.volume.free;
    }
  }
  const auto space = spaceOf(path);
  return space ? std::max<int64_t>(space->free, 0) : 0;
}

VolumeMonitor::VolumeMonitor() {
  if (const auto dir = testDiskFolder()) {
    testDisks_ = true;
    testDir_ = *dir;
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    watchTestDisks();
  } else {
    // The kernel marks this descriptor with POLLPRI|POLLERR whenever the mount table changes.
    fd_ = ::open(std::string(kMountInfo).c_str(), O_RDONLY | O_CLOEXEC);
  }
  volumes_ = mounted();
}

VolumeMonitor::~VolumeMonitor() {
  if (fd_ >= 0) ::close(fd_);
}

short VolumeMonitor::events() const {
  // mountinfo always polls readable: only its priority mark says something changed.
  return testDisks_ ? POLLIN : POLLPRI | POLLERR;
}

// Watches the test disk folder; when it was missing or has been removed and made again, the
// watch is (re)made at the next refresh.
void VolumeMonitor::watchTestDisks() {
  if (fd_ < 0 || watch_ >= 0 || testDir_.empty()) return;
  watch_ = ::inotify_add_watch(fd_, testDir_.c_str(),
                               IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                   IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF);
}

bool VolumeMonitor::refresh() {
  if (testDisks_ && fd_ >= 0) {
    alignas(inotify_event) char buffer[4096];
    while (true) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // Gone, or moved away with DIR: watch the folder named DIR again, when there is one.
        if ((event->mask & IN_IGNORED) && event->wd == watch_) watch_ = -1;
        if ((event->mask & IN_MOVE_SELF) && watch_ >= 0) {
          ::inotify_rm_watch(fd_, watch_);
          watch_ = -1;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    watchTestDisks();
  }
  // Free space changes with every write anyone makes: what is on the disks now is kept, but
  // only a disk that came, went or changed otherwise counts as a change.
  std::vector<MountedVolume> now = mounted();
  const bool changed = !std::equal(now.begin(), now.end(), volumes_.begin(), volumes_.end(),
                                   [](MountedVolume a, const MountedVolume& b) {
                                     a.free = b.free;
                                     return a == b;
                                   });
  volumes_ = std::move(now);
  return changed;
}

}  // namespace ZunCore
