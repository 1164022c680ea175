#pragma once

#include <QString>
#include <QUuid>
#include <cstdint>
#include <optional>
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
    int64_t pending = 0;  // bytes of the folder as it is now not yet verified there
    int64_t has = 0;      // files of the folder as it is now already verified there
    bool on = false;      // chosen for this run
    // Every file of the folder as it is now verified there, and the copy with them: "ya está".
    bool complete = false;
    // Why the job cannot go to this disk: it keeps the place it has on the disks it went to,
    // and this disk holds something else there. "" when it can.
    QString held{};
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
  // The folder's job not freed yet, when it has one.
  std::optional<int64_t> job;
  // That job has a copy on some disk: it keeps the place it has there, and no other is offered.
  // A job whose copies were all refused has no place yet: its place is chosen as a new job's.
  bool placed = false;
  // What keeps the folder from being archived at all (something in it cannot be read); "" when
  // nothing does.
  QString refusal;
  // The place as typed is taken (another job's, or a disk holds there what the job did not put
  // there): why, and a free place to use instead; "" when it is free. While `placeChecking`,
  // the archive is still being asked about the place typed.
  QString placeTaken;
  bool placeChecking = false;
  // The place first thought of was taken: why, said above the free place offered in its stead;
  // for a job placed already, the disks that hold something else there, not chosen.
  // "" when it was free.
  QString placeNote;

  std::vector<Disk> chosen() const;
  static bool fits(const Disk& disk) { return disk.free >= disk.pending + kMargin; }
  // The path as typed, trimmed of spaces and tabs, names nothing.
  bool pathBlank() const;
  // The path as typed stays below a disk's root (no empty, "." or ".." component, not
  // absolute): what the archive accepts.
  bool pathInside() const;
  // What the sheet says under the path: kPathOutside for a path that leaves the disk, else "".
  QString pathWarning() const;
  // Whether the start button acts: nothing that refuses the folder, a disk chosen, every chosen
  // one with room and free to take the place, a usable path that no other job holds.
  bool canStart() const;
  // Why the start button does not act, in a line for the photographer; "" when it does. A path
  // that leaves the disks is said under the path itself, and no disk at all by the list of
  // disks: for those it is "" too.
  QString blocker() const;
  // The start button's label.
  QString startTitle() const;

  bool operator==(const JobDraft&) const = default;
};
