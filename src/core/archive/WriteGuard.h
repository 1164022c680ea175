#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "archive/ArchiveGuard.h"
#include "platform/VolumeMonitor.h"

namespace ZunCore {

class ArchiveDB;
class VolumeMonitor;

// ArchiveGuard's answers for the places a program writes, asked at every write (a mark's
// sidecar, a commit of a session's catalog, a cached preview, an exported file) and so kept
// per place, by where the write lands (links on the way followed as they lead at each ask): an
// answer costs a look at the archive and the disks, a kept one a single poll.
// It is never kept across what could change it: a change to the archive file or its log (a
// copy that starts, lands or is forgotten, in this process or another; the archive mended or
// broken), a disk plugged in or out, or what the caller last read of the archive
// (setArchive). Nor is it kept across the manifests on the way to the place: those are looked
// at on every ask, since another archive file's copy marks a disk without a word to this one.
// Any thread; answers are worked out one at a time.
class WriteGuard {
 public:
  WriteGuard();
  ~WriteGuard();
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;

  // The archive to ask (null when it did not open) and what the caller knows of it besides.
  // Every answer kept goes.
  void setArchive(std::shared_ptr<ArchiveDB> db, ArchiveGuard::Known known);
  // Every answer kept goes.
  void drop();

  // ArchiveGuard::at(place) with the archive and what is known of it, as it stands now.
  ArchiveGuard::Answer at(const std::string& place);
  // Whether something may be written at `place`: it lies on no archive disk and that can be
  // told (it may hold one).
  bool writable(const std::string& place);
  // How many answers were worked out rather than kept, since the guard was made.
  uint64_t worked() const;

 private:
  // Drops what is kept when the archive's folder or the disks changed since the last look.
  void look();
  void watchArchive();

  mutable std::mutex mutex_;
  std::shared_ptr<ArchiveDB> db_;
  ArchiveGuard::Known known_;
  std::unique_ptr<VolumeMonitor> disks_;
  int archiveWatch_ = -1;  // an inotify descriptor on the archive file's folder
  struct Kept {
    ArchiveGuard::Answer answer;
    ArchiveGuard::Marks marks;  // as they were just before the answer was worked out
  };
  std::map<std::string, Kept> answers_;
  // The mounts, read again whenever the disks change (with the answers kept).
  std::optional<std::vector<MountedVolume>> mounted_;
  uint64_t worked_ = 0;
};

}  // namespace ZunCore
