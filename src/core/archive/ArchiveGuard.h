#pragma once

#include <optional>
#include <string>
#include <vector>

#include "archive/ArchiveVolume.h"
#include "platform/VolumeMonitor.h"

namespace ZunCore {

class ArchiveDB;

// Which archive disk a place lies on: the one answer everything that writes asks first (a job
// folder to archive and free, an export, a merge, a session's catalog and sidecars). An archive
// disk is one that holds the archive's own copies, and nothing else is written there: a file
// added beside a verified copy makes its mirrors differ, a sidecar rewritten in it leaves a copy
// that no longer matches. A catalogued folder or disk that holds no copy is a place like any
// other.
namespace ArchiveGuard {

// The folder a copy leaves at the root of every disk it writes, with one checksum list per job.
inline constexpr const char* kManifests = "_manifiestos";

struct Answer {
  enum class Kind {
    none,     // on no archive disk
    on,       // on the archive disk `disk`
    holds,    // a folder that holds the archive disk `disk` somewhere inside it
    unknown,  // the archive cannot be read and nothing else tells: nothing may be written
  };
  Kind kind = Kind::none;
  // The place resolved as a write reaches it: links followed, ".." applied after them, "."
  // gone; a folder still to be made is entered and left as it will be once made.
  std::string place;
  std::string disk;  // the disk's name (on, holds)
  std::string root;  // where that disk is reached now (on, holds)
  // Every archive disk plugged in inside the place, by name, `disk` first (holds).
  std::vector<std::string> held;
  // The catalogued volume, when the archive (or what the caller last read of it) named it.
  std::optional<ArchiveVolume> volume;
  // Why the archive could not be read, in Spanish, without a closing period; "" when it was. An
  // `on` then comes from the disk itself (the manifests at its root) or from what the caller last
  // read of the archive.
  std::string unread;
  bool operator==(const Answer&) const = default;
};

// What a caller knows of the archive besides asking it now.
struct Known {
  // The archive disks as the caller last read them (ArchiveDB::archiveDisks), for when the
  // archive cannot be read.
  std::vector<ArchiveVolume> disks;
  // Why the caller has no archive at all (it did not open); said when `db` is null.
  std::string missing;
};

// Where `place` (a folder or a file; it need not exist yet) stands. With the archive: on a
// plugged-in catalogued volume that holds a job's copy (finished, cut or under way), reached by
// its path or, for a real disk, through any other mount of the same file system; else on a disk
// whose root bears the archive's manifests (a disk taken out of the archive, or another
// archive's); else holding a plugged-in archive disk. Without it (`db` null, or it does not
// answer): `known.disks` and the manifests tell; a place on a plugged-in disk that neither
// names is `unknown`, as is one whose folders cannot be looked into; a place of the computer
// that bears no manifests is none. Never throws.
Answer at(const std::string& place, ArchiveDB* db, const Known& known = {});

// Where a write to `place` lands, as `at` resolves it (Answer::place): absolute, links on the
// way followed as they lead now. Never throws.
std::string resolved(const std::string& place);

// The manifests a disk bears for `place` (resolved as `at` resolves it): the nearest folder
// above it (itself included) that holds them, else the root of a disk of `mounted` on the same
// file system that does; and whether some folder on the way could not be looked into. Read
// from the disk every time: another archive file's copy may mark a disk at any moment.
struct Marks {
  std::optional<std::string> root;
  bool unreadable = false;
  bool operator==(const Marks&) const = default;
};
Marks marks(const std::string& place, const std::vector<MountedVolume>& mounted);

// Whether `place` lies on the disk whose root is `mount`: below it by path (links followed)
// or, when `mount` is a real mount's root, anywhere on the same file system.
bool onDisk(const std::string& place, const std::string& mount);

// Where `place` lies below the root of the disk `mount` ("" for the root itself), reached by
// its path or through any other mount of the same file system (a bind mount of the disk or of
// one of its folders); none when it lies elsewhere. Links are followed as `at` follows them.
std::optional<std::string> below(const std::string& mount, const std::string& place);

// The name of the disk at `root`: its label, else the folder's name.
std::string diskName(const std::string& root);

// Whether the path `inner` is `outer` or lies inside it, both resolved the same way.
bool within(const std::string& outer, const std::string& inner);

// Whether the disk at `root` (absolute, normalized; `mounted` is what is mounted there, if
// anything) is the volume `v`: by its UUID when the disk has one. Without one, by its path, and
// a path with nothing mounted there is only the folder a disk leaves behind (or a plain folder):
// it may stand for a folder volume, never for the disk catalogued there. A disk known by its
// UUID is never taken for something at its path that has none.
bool isVolumeAt(const ArchiveVolume& v, const std::string& root,
                const std::optional<MountedVolume>& mounted);

}  // namespace ArchiveGuard
}  // namespace ZunCore
