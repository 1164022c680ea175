#include "archive/ArchiveScanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "archive/ArchiveDB.h"
#include "archive/ArchiveKind.h"
#include "platform/Beneath.h"
#include "platform/VolumeMonitor.h"
#include "raw/LensResolver.h"
#include "raw/RawFile.h"
#include "support/Collation.h"
#include "support/ErrorText.h"

namespace ZunCore::ArchiveScanner {

namespace {

// What a disk's system folders and other systems' trash are called: never catalogued, never
// entered, hidden or not.
const std::set<std::string, std::less<>> kSkippedNames = {
    ".zunvera",        ".Spotlight-V100",         ".Trashes",     ".fseventsd",
    ".TemporaryItems", ".DocumentRevisions-V100", "$RECYCLE.BIN", "System Volume Information"};

constexpr int kWorkers = 4;
constexpr size_t kThumbGroup = 200;
constexpr int64_t kWalkReportEvery = 2000;
constexpr int64_t kThumbReportEvery = 20;

// One walked file or folder.
struct Entry {
  std::string rel;
  std::string name;
  bool isDir = false;
  bool regular =
      false;  // a plain file: the only kind whose bytes are read (never a link or a FIFO)
  int64_t size = 0;
  std::optional<double> mtime;
  std::string parentRel;
};

// What the thumbnail phase found for one entry.
struct Read {
  std::optional<Meta> meta;
  bool hasThumb = false;
  std::optional<int64_t> reuse;
};

// Sums that a hostile or damaged file system (sparse files claiming exabytes) could push past
// 64 bits stop at the largest value instead of wrapping.
int64_t addSaturating(int64_t a, int64_t b) {
  int64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? INT64_MAX : sum;
}
int64_t mulSaturating(uint64_t a, uint64_t b) {
  uint64_t product;
  if (__builtin_mul_overflow(a, b, &product) || product > uint64_t(INT64_MAX)) return INT64_MAX;
  return int64_t(product);
}

std::string reasonOf(int error) {
  return ErrorText::reason(std::error_code(error, std::generic_category()));
}

double seconds(const struct timespec& t) {
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string parentOf(const std::string& rel) {
  const size_t slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The root as the photographer named it, made absolute and without "." and ".." components or
// a trailing "/": the path volumes are matched by.
std::string standardized(const std::string& root) {
  std::filesystem::path p(root);
  if (p.is_relative()) {
    std::error_code ec;
    p = std::filesystem::absolute(p, ec);
  }
  std::string text = p.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

int32_t pixels(int64_t value) {
  return int32_t(std::clamp<int64_t>(value, 0, INT32_MAX));
}

Failure walkFailure(const std::string& path, const std::string& reason) {
  return Failure("No se pudo recorrer «" + path + "»: " + reason);
}

// The root folder, held open for the whole run, and what tells it apart from whatever may take
// its place: a disk unplugged leaves its empty mount point (another device) or nothing.
class Root {
 public:
  explicit Root(std::string path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) throw walkFailure(path_, reasonOf(errno));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      const int error = errno;
      ::close(fd_);
      throw walkFailure(path_, reasonOf(error));
    }
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
  ~Root() { ::close(fd_); }
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Throws when the path no longer leads to the folder opened at the start, or it can no longer
  // be read: what was walked (or is about to be written) would then be short of the real tree.
  void ensureThere() const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) throw walkFailure(path_, reasonOf(errno));
    if (st.st_dev != device_ || st.st_ino != inode_) {
      throw walkFailure(path_, "el disco se desconectó o la carpeta fue reemplazada");
    }
    const int probe = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (probe < 0) throw walkFailure(path_, reasonOf(errno));
    ::close(probe);
  }

 private:
  std::string path_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// One name inside a walked folder with its own values (a link's, not its target's).
struct Listed {
  std::string name;
  struct stat st {};
  bool statted = false;
};

// The visible names of the folder open at `fd` (taken over and closed), in byte order so that
// a walk of one tree always numbers it the same way. Gives the errno of a folder that cannot be
// listed; a listing cut short keeps what was read.
int list(int fd, std::vector<Listed>& out) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  while (true) {
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (!d) break;
    std::string_view name(d->d_name);
    if (name.empty() || name.front() == '.' || kSkippedNames.contains(name)) continue;
    Listed item;
    item.name = name;
    item.statted = ::fstatat(::dirfd(dir), d->d_name, &item.st, AT_SYMLINK_NOFOLLOW) == 0;
    out.push_back(std::move(item));
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end(),
            [](const Listed& a, const Listed& b) { return a.name < b.name; });
  return 0;
}

Entry entryOf(const Listed& item, const std::string& parentRel) {
  Entry e;
  e.name = item.name;
  e.rel = parentRel.empty() ? item.name : parentRel + "/" + item.name;
  e.parentRel = parentRel;
  if (item.statted) {
    e.isDir = S_ISDIR(item.st.st_mode);
    e.regular = S_ISREG(item.st.st_mode);
    e.size = e.isDir ? 0 : std::max<int64_t>(item.st.st_size, 0);
    e.mtime = seconds(item.st.st_mtim);
  }
  return e;
}

// Walks the folder `baseRel` below the root ("" for the root itself), already open at
// `baseFd`, depth first: a folder comes right before its contents, as the entries' ids and
// parents expect. Subfolders are opened beneath the root without following any link, so a
// link swapped in during the walk leads nowhere.
void walk(const Root& root, const std::string& baseRel, int baseFd, std::vector<Entry>& entries,
          const std::function<void(int64_t)>& counted) {
  struct Frame {
    std::string rel;
    std::vector<Listed> items;
    size_t next = 0;
  };
  std::vector<Frame> stack(1);
  stack[0].rel = baseRel;
  if (int error = list(baseFd, stack[0].items)) {
    throw walkFailure(baseRel.empty() ? root.path() : root.path() + "/" + baseRel, reasonOf(error));
  }
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.items.size()) {
      stack.pop_back();
      continue;
    }
    Entry entry = entryOf(frame.items[frame.next++], frame.rel);
    const bool isDir = entry.isDir;
    const std::string rel = entry.rel;
    entries.push_back(std::move(entry));
    counted(int64_t(entries.size()));
    if (!isDir) continue;
    // A folder that cannot be read is catalogued without contents, unless its failure is the
    // disk's own going away.
    const int fd = Beneath::open(root.fd(), rel, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    Frame child;
    child.rel = rel;
    if (fd < 0 || list(fd, child.items) != 0) {
      root.ensureThere();
      continue;
    }
    stack.push_back(std::move(child));
  }
}

std::optional<double> mtimeBeneath(int rootFd, const std::string& rel) {
  const int fd = Beneath::open(rootFd, rel, O_PATH);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0;
  ::close(fd);
  return ok ? std::optional(seconds(st.st_mtim)) : std::nullopt;
}

// The disk whose root was given, or for a folder the file system it lies on.
struct RootValues {
  bool isVolume = false;
  std::string uuid;
  std::string name;
  int64_t capacity = 0;
  int64_t free = 0;
};

RootValues rootValues(const std::string& rootPath, int rootFd) {
  RootValues values;
  try {
    if (auto disk = VolumeMonitor::volumeAt(rootPath)) {
      values.isVolume = true;
      values.uuid = disk->uuid;
      values.name = disk->name;
      values.capacity = std::max<int64_t>(disk->capacity, 0);
      values.free = std::max<int64_t>(disk->free, 0);
      return values;
    }
  } catch (const std::exception&) {
    // Unreadable mount list: the root is taken for a plain folder.
  }
  struct statvfs fs {};
  if (::fstatvfs(rootFd, &fs) == 0) {
    values.capacity = mulSaturating(fs.f_blocks, fs.f_frsize);
    values.free = mulSaturating(fs.f_bavail, fs.f_frsize);
  }
  return values;
}

// The capture data: a camera file's own record first, the general reader for everything else
// (and for a camera file its reader cannot open).
std::optional<Meta> metaOf(const std::string& path, std::optional<RawMeta>& raw) {
  if (RawFile::extensions.contains(RawFile::lowerExtension(path))) {
    try {
      raw = RawFile::readMeta(path);
    } catch (...) {
      raw.reset();
    }
  }
  if (!raw) return readMeta(path);
  Meta meta;
  meta.capture = raw->timestamp();
  meta.camera = raw->model;
  meta.lens = LensResolver::name(*raw);
  meta.w = raw->width;
  meta.h = raw->height;
  return meta;
}

bool unchanged(const Entry& entry, const ArchiveDB::Known& before) {
  return before.thumb && before.size && *before.size == entry.size && before.mtime && entry.mtime &&
         std::abs(*before.mtime - *entry.mtime) < 1.0;
}

}  // namespace

ArchiveVolume run(const std::string& root, const std::optional<std::string>& name,
                  const std::optional<std::string>& only, ArchiveDB& into,
                  const std::function<void(const Progress&)>& progress) {
  const auto writer = into.writer();
  const auto report = [&](int64_t done, int64_t total, const std::string& phase) {
    if (progress) progress(Progress{done, total, phase});
  };

  // Everything the walk needs is opened before anything is written, so a root or folder that
  // is not there leaves the archive untouched.
  const std::string rootPath = standardized(root);
  if (only && !Beneath::isSafe(*only)) {
    throw walkFailure(rootPath, "«" + *only + "» no es una carpeta dentro de él");
  }
  const Root rootDir(rootPath);
  int baseFd;
  if (only) {
    baseFd = Beneath::open(rootDir.fd(), *only, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (baseFd < 0) throw walkFailure(rootPath + "/" + *only, reasonOf(-baseFd));
  } else {
    baseFd = ::dup(rootDir.fd());
    if (baseFd < 0) throw walkFailure(rootPath, reasonOf(errno));
  }
  struct BaseGuard {
    int& fd;
    ~BaseGuard() {
      if (fd >= 0) ::close(fd);
    }
  } baseGuard{baseFd};

  // Who is being catalogued.
  const RootValues values = rootValues(rootPath, rootDir.fd());
  const bool derived = !name;
  std::string scanName;
  if (name) {
    scanName = *name;
  } else if (values.isVolume && !values.name.empty()) {
    scanName = values.name;
  } else {
    scanName = lastComponent(rootPath);
  }
  const std::string uuid = values.isVolume ? values.uuid : std::string();
  const std::string source = values.isVolume ? "disco" : "carpeta";

  // The disk by its UUID wherever it was mounted, else the volume catalogued at this path under
  // this name. Two cards of one label mount at one path in turn: a volume that knows another
  // UUID is another disk, never this one.
  const std::vector<ArchiveVolume> volumes = into.volumes();
  auto match = std::find_if(volumes.begin(), volumes.end(), [&](const ArchiveVolume& v) {
    return !uuid.empty() && v.uuid == uuid;
  });
  if (match == volumes.end()) {
    match = std::find_if(volumes.begin(), volumes.end(), [&](const ArchiveVolume& v) {
      const bool otherDisk = !uuid.empty() && !v.uuid.empty() && v.uuid != uuid;
      return v.source != "neofinder" && !otherDisk && v.rootPath == rootPath &&
             (derived || v.name == scanName);
    });
  }
  ArchiveVolume record = match == volumes.end() ? ArchiveVolume{} : *match;
  if (!(derived && record.id > 0)) record.name = scanName;
  record.uuid = uuid;
  record.source = source;
  record.rootPath = rootPath;
  record.capacity = values.capacity;
  record.free = values.free;
  if (record.id < 1) {
    record.id = into.save(record);
  } else if (only) {
    into.save(record);
  }

  const std::map<std::string, ArchiveDB::Known> before = into.known(record.id);
  report(0, 0, "Recorriendo " + (only ? lastComponent(*only) : record.name) + "…");

  // The folders down to `only`: those already catalogued keep their rows and ids.
  std::vector<Entry> entries;
  std::unordered_map<std::string, int64_t> idOf;
  if (only) {
    std::string prefix;
    size_t start = 0;
    while (start <= only->size()) {
      size_t end = only->find('/', start);
      if (end == std::string::npos) end = only->size();
      const std::string component = only->substr(start, end - start);
      const std::string parent = prefix;
      prefix = parent.empty() ? component : parent + "/" + component;
      start = end + 1;
      if (prefix != *only) {
        if (auto existing = into.item(record.id, prefix); existing && existing->isDir) {
          idOf[prefix] = existing->id;
          continue;
        }
      }
      Entry folder;
      folder.rel = prefix;
      folder.name = component;
      folder.isDir = true;
      folder.mtime = mtimeBeneath(rootDir.fd(), prefix);
      folder.parentRel = parent;
      entries.push_back(std::move(folder));
    }
  }

  // The walk takes the folder's descriptor over, whatever happens to it.
  walk(rootDir, only.value_or(""), std::exchange(baseFd, -1), entries, [&](int64_t n) {
    if (progress && n % kWalkReportEvery == 0) {
      report(n, 0, "Recorriendo " + scanName + "… " + std::to_string(n) + " archivos");
    }
  });
  rootDir.ensureThere();

  // Ids, parents, child counts and the bytes below every folder.
  const int64_t first = into.nextItemId();
  const auto idAt = [first](size_t i) { return first + int64_t(i); };
  for (size_t i = 0; i < entries.size(); ++i) idOf[entries[i].rel] = idAt(i);
  const auto parentId = [&idOf](const std::string& parentRel) -> int64_t {
    if (parentRel.empty()) return 0;
    auto it = idOf.find(parentRel);
    return it == idOf.end() ? 0 : it->second;
  };
  std::unordered_map<int64_t, int64_t> childCount;
  std::unordered_map<int64_t, int64_t> folderBytes;
  for (const Entry& e : entries) {
    int64_t& count = childCount[parentId(e.parentRel)];
    count = addSaturating(count, 1);
    if (e.isDir) continue;
    for (std::string up = e.parentRel; !up.empty(); up = parentOf(up)) {
      auto it = idOf.find(up);
      if (it == idOf.end()) break;
      int64_t& bytes = folderBytes[it->second];
      bytes = addSaturating(bytes, e.size);
    }
  }

  // Photos and videos: metadata and thumbnails on four workers.
  std::vector<size_t> work;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.isDir || !e.regular) continue;
    const std::string kind = ArchiveKind::of(e.name, false);
    if (kind == "raw" || kind == "foto" || kind == "video") work.push_back(i);
  }
  const int64_t total = int64_t(work.size());
  report(0, total, "Miniaturas");

  std::vector<Read> reads(entries.size());
  std::mutex shared;
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> pending;
  std::atomic<int64_t> done{0};
  std::atomic<bool> stop{false};
  std::exception_ptr workerError;
  const auto worker = [&](size_t k) {
    try {
      for (size_t pos = k; pos < work.size() && !stop; pos += kWorkers) {
        const size_t i = work[pos];
        const Entry& e = entries[i];
        const std::string path = rootPath + "/" + e.rel;
        Read read;
        std::optional<RawMeta> raw;
        read.meta = metaOf(path, raw);
        if (read.meta) {
          read.meta->w = pixels(read.meta->w);
          read.meta->h = pixels(read.meta->h);
        }
        std::optional<std::vector<uint8_t>> thumb;
        if (auto it = before.find(e.rel); it != before.end() && unchanged(e, it->second)) {
          read.reuse = it->second.id;
        } else {
          thumb = thumbnail(path, raw ? &*raw : nullptr);
          if (thumb && thumb->empty()) thumb.reset();
          read.hasThumb = thumb.has_value();
        }
        std::vector<std::pair<int64_t, std::vector<uint8_t>>> group;
        {
          std::lock_guard lock(shared);
          reads[i] = std::move(read);
          if (thumb) pending.emplace_back(idAt(i), std::move(*thumb));
          if (pending.size() >= kThumbGroup) group.swap(pending);
        }
        if (!group.empty()) {
          try {
            into.insertThumbs(group);
          } catch (const std::exception&) {
            // Those items keep their mark without a picture; the next cataloguing makes it.
          }
        }
        const int64_t n = ++done;
        if (n == total || n % kThumbReportEvery == 0) report(n, total, "Miniaturas");
      }
    } catch (...) {
      std::lock_guard lock(shared);
      if (!workerError) workerError = std::current_exception();
      stop = true;
    }
  };
  {
    std::vector<std::thread> workers;
    for (size_t k = 1; k < kWorkers; ++k) workers.emplace_back(worker, k);
    worker(0);
    for (std::thread& t : workers) t.join();
  }
  if (workerError) std::rethrow_exception(workerError);
  if (!pending.empty()) into.insertThumbs(pending);

  // Covers: the first file with a thumbnail below each folder, in the file manager's order.
  std::vector<size_t> order(entries.size());
  std::iota(order.begin(), order.end(), size_t(0));
  std::stable_sort(order.begin(), order.end(), [&entries](size_t a, size_t b) {
    return Collation::finderLess(entries[a].rel, entries[b].rel);
  });
  std::unordered_map<int64_t, int64_t> cover;
  for (size_t i : order) {
    if (!reads[i].hasThumb && !reads[i].reuse) continue;
    for (std::string up = entries[i].parentRel; !up.empty(); up = parentOf(up)) {
      auto it = idOf.find(up);
      if (it == idOf.end() || cover.contains(it->second)) break;
      cover[it->second] = idAt(i);
    }
  }

  report(total, total, "Guardando");
  // The walk is written only while the disk it came from is still the one plugged in.
  rootDir.ensureThere();

  const auto valueOr0 = [](const std::unordered_map<int64_t, int64_t>& map, int64_t key) {
    auto it = map.find(key);
    return it == map.end() ? int64_t(0) : it->second;
  };
  int64_t files = 0, folders = 0, bytes = 0;
  into.batch([&](ArchiveDB::Batch& batch) {
    for (size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      const Read& read = reads[i];
      const int64_t id = idAt(i);
      if (e.isDir) {
        folders = addSaturating(folders, 1);
      } else {
        files = addSaturating(files, 1);
        bytes = addSaturating(bytes, e.size);
      }
      if (read.reuse) batch.moveThumb(*read.reuse, id);
      ArchiveItem item;
      item.id = id;
      item.volumeId = record.id;
      item.parentId = parentId(e.parentRel);
      item.name = e.name;
      item.isDir = e.isDir;
      item.relPath = e.rel;
      item.mtime = e.mtime;
      item.size = e.isDir ? valueOr0(folderBytes, id) : e.size;
      if (read.meta) {
        item.capture = read.meta->capture;
        item.camera = read.meta->camera;
        item.lens = read.meta->lens;
        item.width = read.meta->w;
        item.height = read.meta->h;
      }
      item.children = valueOr0(childCount, id);
      item.coverId = valueOr0(cover, id);
      item.hasThumb = read.reuse.has_value() || read.hasThumb;
      item.kind = ArchiveKind::of(e.name, e.isDir);
      batch.add(ArchiveDB::NewItem{item, std::nullopt}, record.name);
    }
  });

  if (only) {
    into.dropItems(record.id, first, *only);
    into.refreshAncestors(record.id, *only + "/x");
    for (const ArchiveVolume& v : into.volumes()) {
      if (v.id == record.id) return v;
    }
    return record;
  }
  into.dropItems(record.id, first);
  record.files = files;
  record.folders = folders;
  record.bytes = bytes;
  record.catalogedAt = now();
  into.save(record);
  // Counted as the refresh of one folder counts, with what job copies hold beyond the walk.
  into.refreshTotals(record.id);
  for (const ArchiveVolume& v : into.volumes()) {
    if (v.id == record.id) return v;
  }
  return record;
}

}  // namespace ZunCore::ArchiveScanner
