#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive/ArchiveJob.h"
#include "archive/ArchiveJobRunner.h"
#include "archive/ArchiveVolume.h"

namespace ZunCore {

class ArchiveDB;

namespace ArchiveJobRunner {

// The places on one disk as one job sees them: what each holds that the job's copy did not put
// there, and which of the disk's manifests name it for other copies. A place the job's copy has
// not been to is taken by anything in it but folders and a dead copy's temporary files (the
// photographer's own folder, another archive's copies); any place, by a folder where one of the
// job's files goes. The job's own place, where the archive
// has the job's copy on that disk, is taken only by what the copy would write over and did not
// write (by what the archive recorded of its runs there and what its own manifest there lists):
// what someone put beside its files since stays as it is. Either is taken by a manifest of
// other copies that names it, one this archive cannot tell for the job's own. The manifests are
// listed once and read as places are asked about. Internal to the archive room.
class ArchivePlaces {
 public:
  // `rootFd`: the disk's root, kept open by the caller while this lives. `job`: the job whose
  // copy may be there already (none for a folder not registered yet); `volume`: the archive's
  // record of the disk, when it has one. Throws CatalogError when the archive cannot be read.
  ArchivePlaces(int rootFd, const std::optional<ArchiveJob>& job,
                const std::optional<ArchiveVolume>& volume, ArchiveDB& db);

  // `own`, when given: the files there the job's copy wrote (relative to the place), the only
  // ones a copy may write over.
  Occupant at(const std::string& relPath, std::set<std::string>* own = nullptr);
  // Only the manifests of the disk that give `relPath` to other copies (or cannot be read):
  // what the job's own manifest may not replace.
  Occupant manifestsAt(const std::string& relPath);

  // How far a look goes: entries read in one place, folders deep, manifests listed, and the
  // bytes of a manifest read whole. Past any of them the place counts as unread: taken.
  static constexpr int64_t kEntries = 1'000'000;
  static constexpr size_t kDepth = 1024;
  static constexpr size_t kManifests = 200'000;
  static constexpr int64_t kManifestBytes = int64_t(64) << 20;
  static constexpr size_t kFew = 4;  // things named of a place taken

 private:
  struct Manifest {
    std::string error;  // why it could not be read; "" when it was
    std::string text;
  };
  void listManifests();
  const Manifest& manifest(const std::string& name);
  // Whether the manifest `name` names a place that is `relPath`, or one inside or around it.
  bool names(const std::string& name, const Manifest& m, const std::string& relPath) const;
  // Whether it is the job's own manifest of its copy on this disk; its files join `own`.
  bool ownManifest(const std::string& name, const Manifest& m, const std::string& relPath,
                   std::set<std::string>& own);
  // The manifests naming `relPath` that are not the job's own go to `o`; the files of its own
  // join `own`.
  void manifests(const std::string& relPath, std::set<std::string>& own, Occupant& o);
  // `own`: the files there that the job's copy wrote; `writes`, when the place is the job's
  // own: the paths the copy writes (its files and their folders, case folded), the only ones it
  // may not find someone else's things at.
  void walk(const std::string& relPath, const std::set<std::string>& own,
            const std::set<std::string>* writes, Occupant& o) const;

  int root_;
  std::optional<ArchiveJob> job_;
  std::optional<ArchiveJob::Copy> copy_;  // the job's copy on this disk, as the archive has it
  std::set<std::string> wrote_;           // what its runs there wrote, as the archive has it
  std::set<std::string> writes_;          // the job's files and their folders, case folded
  std::set<std::string> files_;           // the job's files, case folded, wherever its place
  // Each of the job's files by its path on the disk, with its digest, when every one of them is
  // verified here; empty otherwise.
  std::map<std::string, std::string> verifiedHere_;
  bool listed_ = false;
  std::string manifestsUnread_;  // why "_manifiestos" could not be listed
  std::vector<std::string> names_;
  std::map<std::string, Manifest> read_;
};

}  // namespace ArchiveJobRunner
}  // namespace ZunCore
