// Archive jobs as the window shows them: their state, their folder on a disk, and what reading
// their copies back found.
#include <QtConcurrent/QtConcurrentRun>

#include "archive/ArchiveModel.h"
#include "archive/ArchiveModelSupport.h"
#include "support/Fmt.h"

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
  // A copy found damaged is said as such, never as a cut.
  QString damage;
  for (const ArchiveJob::Copy& copy : job.copies) {
    const auto check = copyCheck(job.id, copy.volumeId);
    if (!copy.verifiedAt && check) damage = damageText(*check);
    if (!damage.isEmpty()) break;
  }
  const QString more = damage.isEmpty() ? QString() : " · " + damage;
  if (job.freedAt) return "Compu liberada · en " + joined(names, " y ") + more;
  if (freeable(job)) return "en " + joined(names, " y ") + " · se puede liberar" + more;
  if (!damage.isEmpty()) return damage;
  for (const ArchiveJob::Copy& copy : job.copies) {
    if (copy.verifiedAt) continue;
    const auto check = copyCheck(job.id, copy.volumeId);
    // Cut short in this session; else the archive knows only how far it got.
    const bool cut = check && check->state == CopyCheck::State::interrupted;
    return volumeName(copy.volumeId) + ": " + QString::number(copy.verifiedFiles) + " de " +
           QString::number(job.files) + (cut ? " (se cortó)" : " verificados");
  }
  if (names.size() == 1) return "solo en " + q(names.front()) + " · falta la segunda copia";
  // Verified on volumes the archive cannot tell apart (two folders): still one copy.
  if (!names.empty()) return "en " + joined(names, " y ") + " · falta la segunda copia";
  return "sin copias todavía";
}

QString ArchiveModel::damageText(const CopyCheck& check) const {
  if (check.state != CopyCheck::State::damaged) return {};
  const QString disk = volumeName(check.volume);
  QStringList parts;
  if (check.differ > 0) {
    parts << q(Fmt::count(check.differ, "archivo no coincide", "archivos no coinciden")) + " en " +
                 disk;
  }
  if (check.missing > 0) {
    parts << (check.missing == 1 ? QString("falta 1 archivo")
                                 : "faltan " + QString::number(check.missing) + " archivos") +
                 " en " + disk;
  }
  if (parts.isEmpty()) parts << "el manifiesto de " + disk + " no coincide";
  return parts.join(" y ");
}

std::optional<ArchiveModel::CopyCheck> ArchiveModel::copyCheck(int64_t job, int64_t volume) const {
  const auto it = checks_.find({job, volume});
  if (it == checks_.end()) return std::nullopt;
  return it->second;
}

void ArchiveModel::record(const std::vector<CopyCheck>& checks) {
  if (checks.empty()) return;
  for (const CopyCheck& c : checks) {
    CopyCheck& kept = checks_[{c.job, c.volume}];
    // A disk not read this time keeps what was found of it before, and says it was not read.
    const bool unread = c.state == CopyCheck::State::absent || c.state == CopyCheck::State::failed;
    if (unread && kept.job != 0) {
      kept.note = c.message;
    } else {
      kept = c;
      if (unread) kept.note = c.message;
    }
  }
  emit checksChanged();
}

void ArchiveModel::verify(const ArchiveJob& job) {
  if (!db_ || busy_) return;
  setBusy("Verificando " + q(job.name) + "…");
  QPointer<ArchiveModel> weak(this);
  (void)QtConcurrent::run([weak, db = db_, job] {
    std::vector<CopyCheck> checks;
    QString outcome;
    try {
      const ArchiveJobRunner::Verification found =
          ArchiveJobRunner::verify(job, *db, reporter(weak, job.name));
      for (const ArchiveJobRunner::DiskCheck& d : found.disks) {
        CopyCheck check;
        check.job = job.id;
        check.volume = d.volumeId;
        check.state = d.state;
        check.differ = int64_t(d.differ.size());
        check.missing = int64_t(d.missing.size());
        check.message = q(d.message);
        checks.push_back(check);
      }
      outcome =
          found.disks.empty() ? QString("no tiene copias en ningún disco") : q(found.summary());
    } catch (const std::exception& e) {
      outcome = q(describe(e));
    }
    onArchive(weak, [job, checks, outcome](ArchiveModel& model) {
      model.record(checks);
      model.finishBusy([m = &model, job, outcome] {
        m->setJobId(job.id);
        m->setMessage(q(job.name) + ": " + outcome);
      });
    });
  });
}
