// Which archive disk a place lies on, for everything that writes.

#include "archive/ArchiveGuard.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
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

// Absolute, links followed as far as the path exists, "." and ".." gone, no "/" at the end: a
// place still to be made (an export's new folder) resolves through the folders that exist.
std::string resolvedPlace(const std::string& place) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(place), ec);
  if (ec) p = fs::path(place);
  fs::path real = fs::weakly_canonical(p, ec);
  if (ec || real.empty()) real = p.lexically_normal();
  std::string s = real.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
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

struct Marked {
  std::optional<std::string> root;  // where the manifests were found
  bool unreadable = false;          // some folder on the way could not be looked into
};

// The manifests above the place (itself included, up to "/"), then at the root of every real
// disk of the same file system: the disk's root seen through a bind mount of one of its
// folders is none of the place's folders.
Marked markedRoot(const std::string& real, std::optional<dev_t> device,
                  const std::vector<MountedVolume>& mounted) {
  Marked out;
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
  const Marked marked = markedRoot(a.place, device, mounted);
  if (marked.root) return answer(Answer::Kind::on, diskName(*marked.root), *marked.root, {});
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
