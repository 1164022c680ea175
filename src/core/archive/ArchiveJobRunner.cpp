// The groundwork of archive jobs: what a job folder holds, where it goes on the disks, its
// record in the archive, the volume record of a disk, and freeing the computer once two
// distinct disks hold verified copies.

#include "archive/ArchiveJobRunner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>
#include <utility>

#include "archive/ArchiveDB.h"
#include "platform/Beneath.h"
#include "platform/Trash.h"
#include "platform/VolumeMonitor.h"
#include "support/Collation.h"
#include "support/Fmt.h"
#include "support/Paths.h"

namespace fs = std::filesystem;

namespace ZunCore::ArchiveJobRunner {

namespace {

std::string describe(const Failure::Case& c) {
  struct Text {
    std::string operator()(const Failure::DiskGone& f) const {
      return "Se desenchufó " + f.volume + " a mitad de la copia: quedaron " +
             std::to_string(f.done) + " de " + std::to_string(f.total) +
             " archivos verificados. Enchufalo y tocá «Seguir archivando»: sigue desde ahí.";
    }
    std::string operator()(const Failure::NoSpace& f) const {
      return "No entra en " + f.volume + ": hacen falta " + Fmt::bytes(f.need) + " y quedan " +
             Fmt::bytes(f.free) + ".";
    }
    std::string operator()(const Failure::Mismatch& f) const {
      return "La copia de " + f.file + " en " + f.volume +
             " no coincide con el original (se volvió a leer y el hash es distinto). Puede ser el "
             "disco: probá otra vez.";
    }
    std::string operator()(const Failure::SourceChanged& f) const {
      std::string list;
      for (size_t i = 0; i < f.paths.size() && i < 3; ++i) {
        if (i) list += ", ";
        list += f.paths[i];
      }
      if (f.paths.size() > 3) list += "…";
      return "El trabajo cambió en la compu desde que se archivó (" + list +
             "). Archivalo de nuevo antes de liberar.";
    }
    std::string operator()(const Failure::MissingSource& f) const {
      return "No está la carpeta " + f.path + ".";
    }
    std::string operator()(const Failure::NotTwoCopies&) const {
      return "Para liberar la compu hacen falta las dos copias (A y B) completas y verificadas.";
    }
    std::string operator()(const Failure::Refused& f) const { return f.text; }
  };
  return std::visit(Text{}, c);
}

// The path as the file manager would name it: absolute, "." and ".." resolved by name (links
// are not followed), no "/" at the end.
std::string standardized(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(path), ec);
  if (ec) p = fs::path(path);
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

double seconds(const timespec& t) {
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

bool skipped(const std::string& name) {
  return skipNames.count(name) > 0 || name.rfind("._", 0) == 0;
}

// Whether `name` is the shared-memory index SQLite keeps beside an open database in write-ahead
// mode ("catalog.sqlite-shm" beside "catalog.sqlite"): rebuilt from the log by whoever opens the
// database next and rewritten by every reader, it is never data, so a job neither copies it nor
// takes its changes for changes of the folder. The log ("-wal") may hold data and stays.
bool sqliteIndex(int dirFd, const std::string& name) {
  static constexpr std::string_view suffix = "-shm";
  if (name.size() <= suffix.size() ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const std::string database = name.substr(0, name.size() - suffix.size());
  const int fd = openat(dirFd, database.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  static constexpr char header[] = "SQLite format 3";  // and its NUL: the file's first 16 bytes
  char head[sizeof header] = {};
  struct stat st {};
  const bool database3 = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                         pread(fd, head, sizeof head, 0) == ssize_t(sizeof head) &&
                         std::memcmp(head, header, sizeof header) == 0;
  close(fd);
  return database3;
}

// Walks one folder by descriptor, never following a link: a link to a folder is not entered and
// a link to a file is not a regular file.
void walk(int dirFd, const std::string& prefix, std::vector<ArchiveJob::File>& out) {
  DIR* dir = fdopendir(dirFd);
  if (!dir) {
    close(dirFd);
    return;
  }
  std::vector<std::string> subfolders;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) subfolders.push_back(name);
    if (skipped(name) || !S_ISREG(st.st_mode) || sqliteIndex(dirfd(dir), name)) continue;
    out.push_back({prefix + name, int64_t(st.st_size), seconds(st.st_mtim), std::nullopt});
  }
  for (const std::string& name : subfolders) {
    const int fd =
        openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) walk(fd, prefix + name + "/", out);
  }
  closedir(dir);
}

// The Pictures folder of the desktop's user folders ($XDG_CONFIG_HOME/user-dirs.dirs), else
// ~/Pictures.
std::string picturesFolder() {
  const char* home = std::getenv("HOME");
  const std::string homeDir = home ? home : "";
  std::ifstream in(Paths::configHome() / "user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_PICTURES_DIR=\"";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    const size_t quote = value.rfind('"');
    if (quote == std::string::npos) break;
    value.resize(quote);
    if (value.rfind("$HOME", 0) == 0) value = homeDir + value.substr(5);
    if (!value.empty() && value.front() == '/') return value;
  }
  return homeDir + "/Pictures";
}

// A whole decimal number: an optional sign, then digits only.
bool wholeNumber(const std::string& s, long long* value = nullptr) {
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (i >= s.size()) return false;
  for (size_t k = i; k < s.size(); ++k) {
    if (s[k] < '0' || s[k] > '9') return false;
  }
  if (value) {
    long long v = 0;
    const auto [p, ec] = std::from_chars(s.data() + i, s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size()) return false;
    *value = s[0] == '-' ? -v : v;
  }
  return true;
}

std::string lastComponent(const std::string& path) {
  const std::string s = standardized(path);
  const size_t slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

// Whether two verified copies are really on two disks: different UUIDs and, when both can be
// reached now, different devices under their roots. Folder volumes carry no UUID, so two
// folders are never two mirrors. Test disk folders share the device of their parent and are
// told apart by the UUID they declare.
// A volume without a UUID (a folder) is told apart only by its device, so while either of the
// two cannot be reached it is no second mirror.
bool distinctMirrors(const ArchiveVolume& a, const ArchiveVolume& b) {
  if (a.uuid == b.uuid) return false;
  const bool bothNamed = !a.uuid.empty() && !b.uuid.empty();
  const auto ma = ArchiveDB::mountURL(a), mb = ArchiveDB::mountURL(b);
  if (!ma || !mb) return bothNamed;
  const auto va = VolumeMonitor::volumeAt(*ma), vb = VolumeMonitor::volumeAt(*mb);
  if (bothNamed && ((va && va->mountId < 0) || (vb && vb->mountId < 0))) return true;
  struct stat sa {
  }, sb{};
  if (stat(ma->c_str(), &sa) != 0 || stat(mb->c_str(), &sb) != 0) return bothNamed;
  return sa.st_dev != sb.st_dev;
}

}  // namespace

Failure::Failure(Case c) : value(std::move(c)), description(describe(value)) {}

Faults& faults() {
  static Faults f;
  return f;
}

std::vector<ArchiveJob::File> files(const std::string& folder) {
  std::vector<ArchiveJob::File> out;
  const int fd = open(standardized(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return out;
  walk(fd, "", out);
  std::stable_sort(out.begin(), out.end(),
                   [](const ArchiveJob::File& a, const ArchiveJob::File& b) {
                     return Collation::finderLess(a.rel, b.rel);
                   });
  return out;
}

std::string defaultRelPath(const std::string& folder, const std::string& picturesRoot) {
  const std::string f = standardized(folder);
  const std::string r = standardized(picturesRoot);
  if (f.size() > r.size() + 1 && f.compare(0, r.size(), r) == 0 && f[r.size()] == '/') {
    return f.substr(r.size() + 1);
  }
  std::vector<std::string> parts;
  for (const auto& part : fs::path(folder)) {
    const std::string s = part.string();
    if (!s.empty() && s != "/") parts.push_back(s);
  }
  if (parts.size() >= 3) {
    const std::string& y = parts[parts.size() - 3];
    const std::string& m = parts[parts.size() - 2];
    const std::string& n = parts.back();
    long long year = 0;
    if (wholeNumber(y, &year) && year >= 1991 && year <= 2099 && wholeNumber(m)) {
      return y + "/" + m + "/" + n;
    }
  }
  return "Sueltos/" + lastComponent(folder);
}

ArchiveJob prepare(const std::string& folder, const std::optional<std::string>& relPath,
                   ArchiveDB& db) {
  const std::string source = standardized(folder);
  struct stat st {};
  if (stat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw Failure(Failure::MissingSource{folder});
  }
  const std::string rel = relPath ? *relPath : defaultRelPath(source, picturesFolder());
  if (!Beneath::isSafe(rel)) {
    throw Failure(Failure::Refused{"«" + rel +
                                   "» no sirve como lugar en los discos: tiene que ser una ruta "
                                   "relativa, sin partes vacías, «.» ni «..»."});
  }
  const int64_t id = db.registerJob(lastComponent(source), source, rel, files(source));
  if (auto job = db.job(id)) return *job;
  throw Failure(Failure::MissingSource{folder});
}

std::optional<ArchiveVolume> existingVolume(const std::string& mount, ArchiveDB& db) {
  const auto mounted = VolumeMonitor::volumeAt(mount);
  const std::string uuid = mounted ? mounted->uuid : "";
  const std::string root = standardized(mount);
  std::vector<ArchiveVolume> volumes;
  try {
    volumes = db.volumes();
  } catch (...) {
    return std::nullopt;
  }
  // With nothing mounted there, the path is only the folder a disk leaves behind (or a plain
  // folder): it may stand for a folder volume, never for the disk catalogued there. A disk
  // known by its UUID is never taken for something at its path that has none.
  for (const ArchiveVolume& v : volumes) {
    if (!uuid.empty() ? v.uuid == uuid
                      : (v.source != "neofinder" && v.rootPath == root && v.uuid.empty() &&
                         (mounted || v.source == "carpeta")))
      return v;
  }
  return std::nullopt;
}

std::optional<ArchiveVolume> awayDisk(const std::string& mount, ArchiveDB& db) {
  const auto mounted = VolumeMonitor::volumeAt(mount);
  if (mounted && !mounted->uuid.empty()) return std::nullopt;
  const std::string root = standardized(mount);
  try {
    for (const ArchiveVolume& v : db.volumes()) {
      if (v.source == "disco" && v.rootPath == root && (!mounted || !v.uuid.empty())) return v;
    }
  } catch (...) {
  }
  return std::nullopt;
}

ArchiveVolume volume(const std::string& mount, ArchiveDB& db) {
  if (auto found = existingVolume(mount, db)) return *found;
  ArchiveVolume v;
  v.rootPath = standardized(mount);
  if (const auto mounted = VolumeMonitor::volumeAt(mount)) {
    v.source = "disco";
    v.name = mounted->name.empty() ? lastComponent(mount) : mounted->name;
    v.uuid = mounted->uuid;
    v.capacity = mounted->capacity;
    v.free = mounted->free;
  } else {
    v.source = "carpeta";
    v.name = lastComponent(mount);
    struct statvfs sv {};
    if (statvfs(v.rootPath.c_str(), &sv) == 0) {
      v.capacity = int64_t(sv.f_blocks) * int64_t(sv.f_frsize);
      v.free = int64_t(sv.f_bavail) * int64_t(sv.f_frsize);
    }
  }
  v.id = db.save(v);
  return v;
}

int64_t freeSpace(const std::string& path) {
  return std::max<int64_t>(0, VolumeMonitor::freeSpace(path));
}

std::optional<std::string> free(const ArchiveJob& job, ArchiveDB& db) {
  const auto writer = db.writer();
  const auto current = db.job(job.id);
  if (!current || !current->canFree()) throw Failure(Failure::NotTwoCopies{});

  std::map<int64_t, ArchiveVolume> byId;
  for (const ArchiveVolume& v : db.volumes()) byId[v.id] = v;
  std::vector<ArchiveVolume> holders;
  for (const ArchiveJob::Copy& c : current->verifiedCopies()) {
    if (auto it = byId.find(c.volumeId); it != byId.end()) holders.push_back(it->second);
  }
  bool two = false;
  for (size_t i = 0; i < holders.size() && !two; ++i) {
    for (size_t k = i + 1; k < holders.size() && !two; ++k)
      two = distinctMirrors(holders[i], holders[k]);
  }
  if (!two) throw Failure(Failure::NotTwoCopies{});

  std::map<std::string, std::pair<int64_t, double>> recorded;
  for (const ArchiveJob::File& f : db.jobFiles(current->id)) recorded[f.rel] = {f.size, f.mtime};
  std::vector<std::string> changed;
  for (const ArchiveJob::File& f : files(current->sourcePath)) {
    const auto it = recorded.find(f.rel);
    if (it == recorded.end() || it->second.first != f.size ||
        std::fabs(it->second.second - f.mtime) >= 1.0) {
      changed.push_back(f.rel);
    }
  }
  if (!changed.empty()) throw Failure(Failure::SourceChanged{changed});

  auto moved = Trash::moveToTrash(current->sourcePath);
  if (auto* error = std::get_if<Trash::Error>(&moved)) throw Failure(Failure::Refused{error->text});
  db.setFreed(current->id);
  return std::get<fs::path>(moved).string();
}

int64_t pendingBytes(const ArchiveJob& job, const std::string& mount, ArchiveDB& db) {
  const auto v = existingVolume(mount, db);
  if (!v) return job.bytes;
  try {
    const std::set<std::string> verified = db.verifiedFiles(job.id, v->id);
    int64_t pending = 0;
    for (const ArchiveJob::File& f : db.jobFiles(job.id)) {
      if (!verified.count(f.rel)) pending += f.size;
    }
    return pending;
  } catch (...) {
    return job.bytes;
  }
}

}  // namespace ZunCore::ArchiveJobRunner
