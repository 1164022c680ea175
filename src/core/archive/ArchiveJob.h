#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/HashCombine.h"

namespace ZunCore {

// One archive job: a folder of the computer copied to archive disks, and its copies. Dates are
// seconds since 1970-01-01 00:00 UTC.
struct ArchiveJob {
  // The job's copy on one volume.
  struct Copy {
    int64_t volumeId = 0;
    int64_t verifiedFiles = 0;  // files read back and verified there
    std::optional<double> copiedAt;
    std::optional<double> verifiedAt;  // absent while incomplete or invalidated

    bool operator==(const Copy&) const = default;
  };
  // One file of the job, relative to its folder ("/"-separated). `sha` is the SHA-256 (64
  // lowercase hex digits) its copies were verified against; absent in a listing of the folder
  // and until the first verification.
  struct File {
    std::string rel;
    int64_t size = 0;
    double mtime = 0;  // content modification, seconds since 1970
    std::optional<std::string> sha;

    bool operator==(const File&) const = default;
  };

  int64_t id = 0;
  std::string name;
  std::string sourcePath;  // the folder on the computer
  std::string relPath;     // the folder's place under every archive disk's root
  double created = 0;
  int64_t files = 0;
  int64_t bytes = 0;
  std::optional<double> freedAt;  // when the folder went to the Trash
  std::vector<Copy> copies;       // by volume id, ascending

  // The copies found complete and verified, in order.
  std::vector<Copy> verifiedCopies() const {
    std::vector<Copy> out;
    for (const Copy& c : copies) {
      if (c.verifiedAt) out.push_back(c);
    }
    return out;
  }
  // Still on the computer and verified on at least two volumes.
  bool canFree() const { return !freedAt && verifiedCopies().size() >= 2; }

  bool operator==(const ArchiveJob&) const = default;
};

}  // namespace ZunCore

template <>
struct std::hash<ZunCore::ArchiveJob::Copy> {
  size_t operator()(const ZunCore::ArchiveJob::Copy& c) const noexcept {
    return ZunCore::hashAll(c.volumeId, c.verifiedFiles, c.copiedAt, c.verifiedAt);
  }
};

template <>
struct std::hash<ZunCore::ArchiveJob> {
  size_t operator()(const ZunCore::ArchiveJob& j) const noexcept {
    return ZunCore::hashAll(j.id, j.name, j.sourcePath, j.relPath, j.created, j.files, j.bytes,
                            j.freedAt, j.copies);
  }
};
