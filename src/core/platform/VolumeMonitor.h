#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ZunCore {

// One disk the photographer plugged in, as it reads now.
struct MountedVolume {
  std::string path;      // the mount root, absolute, without a trailing "/"
  std::string name;      // the file system's label, else the mount point's last component
  std::string uuid;      // the file system's UUID, "" when it has none we can read
  bool readOnly = false;
  int64_t capacity = 0;  // bytes of the file system
  int64_t free = 0;      // bytes an ordinary user may still write (f_bavail × f_frsize)
  uint64_t device = 0;   // st_dev of the root: tells two file systems apart while mounted
  int64_t mountId = -1;  // the mount's id in /proc/self/mountinfo; -1 for a test disk folder

  bool operator==(const MountedVolume&) const = default;
};

// The disks that come and go: mounts below /media, /run/media and /mnt, read from
// /proc/self/mountinfo. With ZUN_DISCOS=DIR set, the disks are DIR's subfolders instead (a
// subfolder that is itself a mount point reads as that mount; a plain one may declare "uuid",
// "label", "readOnly" and "free" in a hidden ".disco" JSON file), so tests and tours never
// touch the photographer's disks. Unplugging such a disk is moving its folder out of DIR.
class VolumeMonitor {
 public:
  // One line of /proc/self/mountinfo, its octal escapes ("\040") undone.
  struct MountInfo {
    int64_t id = 0;
    int64_t parent = 0;
    uint64_t device = 0;  // makedev(major, minor)
    std::string root;
    std::string mountPoint;
    std::string options;  // per-mount options: "ro" among them for a read-only mount
    std::string fsType;
    std::string source;   // "/dev/sdb1", or whatever the file system names
    std::string superOptions;
  };
  static std::optional<MountInfo> parseMountInfoLine(std::string_view line);
  // Every mount of the process as /proc/self/mountinfo lists it now, in its order (a later
  // mount over the same point hides the earlier one); empty when it cannot be read.
  static std::vector<MountInfo> mountTable();

  // The disks mounted now, in mount order.
  static std::vector<MountedVolume> mounted();
  // Only the test disks of ZUN_DISCOS count, none without it: a screenshot tour drives the
  // archive and must never see, free or unplug a real disk. For the life of the process.
  static void setTestDisksOnly(bool on);
  static bool testDisksOnly();
  // The disk whose root is exactly `path` (compared after lexical normalisation), read now;
  // none for any other path, so a folder on a disk is never taken for the disk itself.
  static std::optional<MountedVolume> volumeAt(const std::string& path);
  // Bytes that can still be written on the file system holding `path`: statvfs, or the
  // "free" a test disk declares. 0 when it cannot be read; never negative.
  static int64_t freeSpace(const std::string& path);

  // Watching: `fd()` becomes readable (poll POLLPRI on mountinfo; an inotify descriptor on
  // ZUN_DISCOS) when mounts may have changed; then `refresh()` reads them again and says
  // whether the list differs from the last one read (free space aside: it changes with every
  // write; `volumes()` has it as read). The inotify descriptor watches DIR itself (a disk
  // folder made, removed or moved in or out); a mount made over one of its subfolders, or a
  // .disco rewritten inside one, is only seen at the next `refresh()`.
  VolumeMonitor();
  ~VolumeMonitor();
  VolumeMonitor(const VolumeMonitor&) = delete;
  VolumeMonitor& operator=(const VolumeMonitor&) = delete;
  int fd() const { return fd_; }
  short events() const;  // what to poll `fd()` for
  bool refresh();
  const std::vector<MountedVolume>& volumes() const { return volumes_; }

 private:
  void watchTestDisks();

  int fd_ = -1;
  bool testDisks_ = false;
  std::string testDir_;  // ZUN_DISCOS as it was when watching began
  int watch_ = -1;       // the inotify watch on testDir_, -1 while it has none
  std::vector<MountedVolume> volumes_;
};

}  // namespace ZunCore
