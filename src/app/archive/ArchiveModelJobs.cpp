// Archive jobs as the window shows them: their state, and their folder on a disk.
#include "archive/ArchiveModel.h"
#include "archive/ArchiveModelSupport.h"

using namespace ZunCore;
using namespace ArchiveText;

std::optional<ArchiveJob> ArchiveModel::job() const {
  if (!jobId_) return std::nullopt;
  for (const ArchiveJob& j : jobs_) {
    if (j.id == *jobId_) return j;
  }
  return std::nullopt;
}

bool ArchiveModel::sessionInside(const std::string& sessionFolder, const std::string& sourcePath) {
  const std::string folder = plainFolder(sessionFolder);
  const std::string source = plainFolder(sourcePath);
  if (source.empty()) return false;
  return folder == source ||
         (folder.size() > source.size() && folder.compare(0, source.size(), source) == 0 &&
          (source.back() == '/' || folder[source.size()] == '/'));
}

void ArchiveModel::showJob(const ArchiveJob& job) {
  if (!db_) return;
  std::vector<ArchiveJob::Copy> candidates = job.verifiedCopies();
  candidates.insert(candidates.end(), job.copies.begin(), job.copies.end());
  for (const ArchiveJob::Copy& copy : candidates) {
    std::optional<ArchiveItem> found;
    try {
      found = db_->item(copy.volumeId, job.relPath);
    } catch (...) {
      found.reset();
    }
    if (found) {
      setJobId(std::nullopt);
      showInFolder(*found);
      setSelected(std::nullopt);
      return;
    }
  }
  setMessage("Todavía no hay una copia completa de " + q(job.name));
}

std::vector<std::string> ArchiveModel::verifiedNames(const ArchiveJob& job) const {
  std::vector<std::string> names;
  for (const ArchiveJob::Copy& copy : job.verifiedCopies()) {
    if (const auto v = volume(copy.volumeId)) names.push_back(v->name);
  }
  return names;
}

bool ArchiveModel::freeable(const ArchiveJob& job) const {
  if (job.freedAt) return false;
  // Two copies count as two only on disks the archive can tell apart by their UUID, as the
  // archive checks before it frees; a folder has none, so two folders are never two copies.
  std::vector<ArchiveVolume> holders;
  for (const ArchiveJob::Copy& copy : job.verifiedCopies()) {
    if (const auto v = volume(copy.volumeId)) holders.push_back(*v);
  }
  for (size_t i = 0; i < holders.size(); ++i) {
    for (size_t k = i + 1; k < holders.size(); ++k) {
      if (holders[i].uuid != holders[k].uuid) return true;
    }
  }
  return false;
}

QString ArchiveModel::status(const ArchiveJob& job) const {
  const std::vector<std::string> names = verifiedNames(job);
  if (job.freedAt) return "Compu liberada · en " + joined(names, " y ");
  if (freeable(job)) return "en " + joined(names, " y ") + " · se puede liberar";
  for (const ArchiveJob::Copy& copy : job.copies) {
    if (copy.verifiedAt) continue;
    return volumeName(copy.volumeId) + ": " + QString::number(copy.verifiedFiles) + " de " +
           QString::number(job.files) + " (se cortó)";
  }
  if (names.size() == 1) return "solo en " + q(names.front()) + " · falta la segunda copia";
  // Verified on volumes the archive cannot tell apart (two folders): still one copy.
  if (!names.empty()) return "en " + joined(names, " y ") + " · falta la segunda copia";
  return "sin copias todavía";
}
