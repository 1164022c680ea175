#pragma once

#include <QString>
#include <QUuid>
#include <cstdint>
#include <string>
#include <vector>

// What the job sheet offers before a folder of the computer is copied to archive disks: the
// folder, where it goes below each disk's root, its size, and the disks plugged in when it was
// measured with what each still lacks. The sheet edits its own copy; the model runs it.
struct JobDraft {
  struct Disk {
    std::string name;   // the mount point's last component
    std::string mount;  // the mount point: the disk's identity in the sheet
    int64_t free = 0;
    int64_t pending = 0;  // bytes of the job not yet verified there
    int64_t has = 0;      // files of the job already verified there
    bool on = false;      // chosen for this run
    bool operator==(const Disk&) const = default;
  };

  // Room a disk keeps beyond what is still to be copied, also when nothing is.
  static constexpr int64_t kMargin = 200'000'000;
  static constexpr const char* kPathOutside = "La ruta tiene que quedar adentro del disco.";

  QUuid id = QUuid::createUuid();
  std::string folder;
  std::string relPath;
  int64_t files = 0;
  int64_t bytes = 0;
  std::vector<Disk> disks;

  std::vector<Disk> chosen() const;
  static bool fits(const Disk& disk) { return disk.free >= disk.pending + kMargin; }
  // The path as typed, trimmed of spaces and tabs, names nothing.
  bool pathBlank() const;
  // The path as typed stays below a disk's root (no empty, "." or ".." component, not
  // absolute): what the archive accepts.
  bool pathInside() const;
  // What the sheet says under the path: kPathOutside for a path that leaves the disk, else "".
  QString pathWarning() const;
  // Whether the start button acts: a disk chosen, every chosen one with room, a usable path.
  bool canStart() const;
  // The start button's label.
  QString startTitle() const;

  bool operator==(const JobDraft&) const = default;
};
