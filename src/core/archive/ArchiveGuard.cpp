// Which archive disk a place lies on, for everything that writes.

#include "archive/ArchiveGuard.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "archive/ArchiveDB.h"
#include "platform/VolumeMonitor.h"
#include "support/ErrorText.h"

namespace fs = std::filesystem;

namespace ZunCore::ArchiveGuard {

namespace {

// Where a write to `place` lands: absolute, no "/" at the end, each part taken as the kernel
// will take it once the folders still missing are made. A link among the folders that exist
// is followed, and a ".." after it leaves the folder it led to, not the link's own folder. A
// folder still to be made is entered and left by name ("nueva/.." is where "nueva" is made),
// and what follows it is looked at again: a link past it is followed as well. A part that
// cannot be looked into is taken by name, as is everything after it.
std::string resolvedPlace(const std::string& place) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(place), ec);
  if (ec) p = fs::path(place);
  std::deque<std::string> todo;
  for (const fs::path& part : p.relative_path()) todo.push_back(part.string());
  std::vector<std::string> done;  // the parts of the place resolved so far
  size_t unseen = 0;              // how many of the last of them could not be looked at
  int links = 0;
  const auto joined = [&done] {
    std::string s;
    for (const std::string& part : done) s += "/" + part;
    return s.empty() ? std::string("/") : s;
  };
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!done.empty()) done.pop_back();
      if (unseen > 0) --unseen;
      continue;
    }
    done.push_back(std::move(part));
    if (unseen > 0) {
      ++unseen;
      continue;
    }
    const std::string now = joined();
    struct stat st {};
    if (::lstat(now.c_str(), &st) != 0) {
      unseen = 1;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) continue;
    // As many links as the kernel follows in one path; past that it refuses to open it.
    std::vector<char> target(size_t(PATH_MAX) + 1);
    const ssize_t n = ++links > 40 ? -1 : ::readlink(now.c_str(), target.data(), target.size());
    if (n <= 0 || size_t(n) >= target.size()) {
      unseen = 1;
      continue;
    }
    const fs::path to(std::string(target.data(), size_t(n)));
    done.pop_back();
    if (to.is_absolute()) done.clear();
    std::vector<std::string> parts;
    for (const fs::path& q : to.relative_path()) parts.push_back(q.string());
    todo.insert(todo.begin(), parts.begin(), parts.end());
  }
  return joined();
}

std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// The file system of the place, or of the nearest folder above it that exists.
std::optional<dev_t> deviceOf(const std::string& real) {
  std::string at = real;
  for (size_t depth = 0; depth < 4096; ++depth) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0) return st.st_dev;
    if (at == "/" || at.empty()) break;
    at = parentOf(at);
  }
  return std::nullopt;
}

bool onDiskResolved(const std::string& real, std::optional<dev_t> device,
                    const std::string& mount) {
  const std::string root = resolvedPlace(mount);
  if (within(root, real)) return true;
  // Another mount of the same file system (a bind mount, a second mount point) reaches the same
  // disk by another path. A test disk folder shares its parent's file system: only its path
  // makes it a disk.
  if (!device) return false;
  const auto mounted = VolumeMonitor::volumeAt(mount);
  if (!mounted || mounted->mountId < 0) return false;
  struct stat st {};
  return ::stat(root.c_str(), &st) == 0 && st.st_dev == *device;
}

// Where the volume is plugged in now, only when the disk there is that volume (as the copy
// finds its disk, without asking the archive again).
std::optional<std::string> reachedAt(const ArchiveVolume& v) {
  const auto mount = ArchiveDB::mountURL(v);
  if (!mount) return std::nullopt;
  std::string root = fs::path(*mount).lexically_normal().string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (isVolumeAt(v, root, VolumeMonitor::volumeAt(*mount))) return mount;
  return std::nullopt;
}

enum class Mark { absent, present, unreadable };

// Whether the archive left its manifests at the root `folder`.
Mark manifestsAt(const std::string& folder) {
  const std::string path = (folder == "/" ? std::string() : folder) + "/" + kManifests;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? Mark::present : Mark::absent;
  return errno == ENOENT || errno == ENOTDIR ? Mark::absent : Mark::unreadable;
}

// The manifests above the place (itself included, up to "/"), then at the root of every real
// disk of the same file system: the disk's root seen through a bind mount of one of its
// folders is none of the place's folders.
Marks markedRoot(const std::string& real, std::optional<dev_t> device,
                 const std::vector<MountedVolume>& mounted) {
  Marks out;
  std::string at = real;
  for (size_t depth = 0; depth < 4096 && !at.empty(); ++depth) {
    const Mark mark = manifestsAt(at);
    if (mark == Mark::present) {
      out.root = at;
      return out;
    }
    out.unreadable = out.unreadable || mark == Mark::unreadable;
    if (at == "/") break;
    at = parentOf(at);
  }
  for (const MountedVolume& m : mounted) {
    if (!device || m.mountId < 0 || m.device != uint64_t(*device)) continue;
    const Mark mark = manifestsAt(m.path);
    if (mark == Mark::present) {
      out.root = m.path;
      return out;
    }
    out.unreadable = out.unreadable || mark == Mark::unreadable;
  }
  return out;
}

}  // namespace

std::string resolved(const std::string& place) {
  return resolvedPlace(place);
}

Marks marks(const std::string& place, const std::vector<MountedVolume>& mounted) {
  const std::string real = resolvedPlace(place);
  return markedRoot(real, deviceOf(real), mounted);
}

bool within(const std::string& outer, const std::string& inner) {
  if (outer == "/") return true;
  return inner == outer ||
         (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
          inner[outer.size()] == '/');
}

bool isVolumeAt(const ArchiveVolume& v, const std::string& root,
                const std::optional<MountedVolume>& mounted) {
  if (mounted && !mounted->uuid.empty()) return v.uuid == mounted->uuid;
  return v.source != "neofinder" && v.uuid.empty() && v.rootPath == root &&
         (mounted || v.source == "carpeta");
}

bool onDisk(const std::string& place, const std::string& mount) {
  const std::string real = resolvedPlace(place);
  return onDiskResolved(real, deviceOf(real), mount);
}

std::optional<std::string> below(const std::string& mount, const std::string& place) {
  const std::string real = resolvedPlace(place);
  const std::string root = resolvedPlace(mount);
  const auto rest = [](const std::string& outer, const std::string& inner) {
    return inner.size() > outer.size() ? inner.substr(outer == "/" ? 1 : outer.size() + 1)
                                       : std::string();
  };
  if (within(root, real)) return rest(root, real);
  // Through another mount of the disk's file system: both paths are taken to the file system's
  // own, by the folder of it each mount shows (a bind mount of a folder of the disk shows that
  // folder, not the disk's root). The mount that shows a path is the last one listed at the
  // longest point above it.
  const std::vector<VolumeMonitor::MountInfo> table = VolumeMonitor::mountTable();
  const VolumeMonitor::MountInfo* disk = nullptr;
  const VolumeMonitor::MountInfo* shows = nullptr;
  for (const VolumeMonitor::MountInfo& m : table) {
    const std::string point = resolvedPlace(m.mountPoint);
    if (point == root) disk = &m;
    if (within(point, real) &&
        (!shows || point.size() >= resolvedPlace(shows->mountPoint).size())) {
      shows = &m;
    }
  }
  if (!disk || !shows || disk->device != shows->device) return std::nullopt;
  const auto inFileSystem = [](const std::string& folder, const std::string& tail) {
    std::string f = folder.empty() ? "/" : folder;
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    return tail.empty() ? f : (f == "/" ? "/" : f + "/") + tail;
  };
  const std::string own = inFileSystem(shows->root, rest(resolvedPlace(shows->mountPoint), real));
  const std::string diskRoot = inFileSystem(disk->root, "");
  if (!within(diskRoot, own)) return std::nullopt;
  return rest(diskRoot, own);
}

std::string diskName(const std::string& root) {
  if (const auto mounted = VolumeMonitor::volumeAt(root); mounted && !mounted->name.empty()) {
    return mounted->name;
  }
  const std::string real = resolvedPlace(root);
  const size_t slash = real.rfind('/');
  return slash == std::string::npos || slash + 1 == real.size() ? real : real.substr(slash + 1);
}

Answer at(const std::string& place, ArchiveDB* db, const Known& known) {
  Answer a;
  a.place = resolvedPlace(place);
  const std::optional<dev_t> device = deviceOf(a.place);
  std::vector<ArchiveVolume> disks;
  bool read = false;
  if (db) {
    try {
      disks = db->archiveDisks();
      read = true;
    } catch (const std::exception& e) {
      a.unread = ErrorText::describe(e);
    } catch (...) {
      a.unread = "no responde";
    }
  } else {
    a.unread = known.missing.empty() ? "no se pudo abrir" : known.missing;
  }
  if (!read) disks = known.disks;
  // Said inside a sentence of its caller's.
  while (!a.unread.empty() && a.unread.back() == '.') a.unread.pop_back();

  std::vector<std::pair<ArchiveVolume, std::string>> reached;
  for (const ArchiveVolume& v : disks) {
    if (const auto mount = reachedAt(v)) reached.emplace_back(v, *mount);
  }
  const auto answer = [&](Answer::Kind kind, std::string disk, std::string root,
                          std::optional<ArchiveVolume> volume) {
    a.kind = kind;
    a.disk = std::move(disk);
    a.root = std::move(root);
    a.volume = std::move(volume);
    return a;
  };
  for (const auto& [v, mount] : reached) {
    if (onDiskResolved(a.place, device, mount)) return answer(Answer::Kind::on, v.name, mount, v);
  }
  const std::vector<MountedVolume> mounted = VolumeMonitor::mounted();
  const Marks marked = markedRoot(a.place, device, mounted);
  if (marked.root) return answer(Answer::Kind::on, diskName(*marked.root), *marked.root, {});
  for (const auto& [v, mount] : reached) {
    if (within(a.place, resolvedPlace(mount))) a.held.push_back(v.name);
  }
  for (const auto& [v, mount] : reached) {
    if (within(a.place, resolvedPlace(mount))) {
      return answer(Answer::Kind::holds, v.name, mount, v);
    }
  }
  if (read) return a;
  // Without the archive, a plugged-in disk that bears no manifests may still be an archive disk
  // whose first copy was cut before it wrote them: only the computer's own folders are told.
  if (marked.unreadable) return answer(Answer::Kind::unknown, "", "", {});
  for (const MountedVolume& m : mounted) {
    if (onDiskResolved(a.place, device, m.path)) return answer(Answer::Kind::unknown, "", "", {});
  }
  return a;
}

}  // namespace ZunCore::ArchiveGuard
