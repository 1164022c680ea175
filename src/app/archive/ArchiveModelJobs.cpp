// Archive jobs as the window shows them: their state, their folder on a disk, and what reading
// their copies back found.
#include <QtConcurrent/QtConcurrentRun>
#include <filesystem>
#include <set>

#include "archive/ArchiveModel.h"
#include "archive/ArchiveModelSupport.h"
#include "support/Fmt.h"

using namespace ZunCore;
using namespace ArchiveText;

namespace {

// The first three names, and "…" when there are more.
QString namesOf(const std::vector<std::string>& names) {
  QStringList shown;
  for (size_t i = 0; i < names.size() && i < 3; ++i) shown << q(names[i]);
  return shown.join(", ") + (names.size() > 3 ? "…" : "");
}

// Whether `path` is `root` or lies inside it; `rel` gets what it has beyond it.
bool pathBelow(const std::string& path, const std::string& root, std::string& rel) {
  if (path == root) {
    rel.clear();
    return true;
  }
  if (root.empty() || path.size() <= root.size() || path.compare(0, root.size(), root) != 0 ||
      (root.back() != '/' && path[root.size()] != '/')) {
    return false;
  }
  rel = path.substr(root.size() + (root.back() == '/' ? 0 : 1));
  return true;
}

std::string resolvedPlace(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::weakly_canonical(plainFolder(path), ec);
  return ec ? plainFolder(path) : plainFolder(real.string());
}

}  // namespace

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

bool ArchiveModel::leavesOneCopy(const JobDraft& draft) const {
  const std::vector<JobDraft::Disk> chosen = draft.chosen();
  if (chosen.size() != 1) return false;
  if (!draft.job) return true;
  for (const ArchiveJob& j : jobs_) {
    if (j.id != *draft.job) continue;
    for (const ArchiveJob::Copy& copy : j.verifiedCopies()) {
      const auto at = online_.find(copy.volumeId);
      // On a disk away, or plugged in elsewhere: another disk than the one chosen.
      if (at == online_.end() || resolvedPlace(at->second) != resolvedPlace(chosen.front().mount)) {
        return false;
      }
    }
  }
  return true;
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

ArchiveModel::JobMark ArchiveModel::markOf(const ArchiveJob& job, bool freeable, bool damageFound) {
  if (damageFound) return JobMark::warning;
  if (job.freedAt) {
    // Once the computer let the folder go, the copies are all there is: each must be whole.
    for (const ArchiveJob::Copy& copy : job.copies) {
      if (!copy.verifiedAt) return JobMark::warning;
    }
    return JobMark::freed;
  }
  return freeable ? JobMark::freeable : JobMark::pending;
}

ArchiveModel::JobMark ArchiveModel::mark(const ArchiveJob& job) const {
  bool damage = false;
  for (const ArchiveJob::Copy& copy : job.copies) {
    const auto check = copyCheck(job.id, copy.volumeId);
    if (!copy.verifiedAt && check && check->state == CopyCheck::State::damaged) damage = true;
  }
  return markOf(job, freeable(job), damage);
}

ArchiveModel::CopyFault ArchiveModel::copyFault(const ArchiveJob& job,
                                                const ArchiveJob::Copy& copy) const {
  CopyFault fault;
  if (copy.verifiedAt) return fault;
  const auto check = copyCheck(job.id, copy.volumeId);
  if (check && check->state == CopyCheck::State::damaged &&
      (!check->differFiles.empty() || !check->missingFiles.empty())) {
    fault.differ = check->differFiles;
    fault.missing = check->missingFiles;
    return fault;
  }
  // Known from the archive alone (an earlier session found it, or the copy never ended):
  // the files of the job not verified on that disk.
  if (!db_) return fault;
  try {
    const std::set<std::string> verified = db_->verifiedFiles(job.id, copy.volumeId);
    for (const ArchiveJob::File& f : db_->jobFiles(job.id)) {
      if (!verified.count(f.rel)) fault.unverified.push_back(f.rel);
    }
  } catch (...) {
    fault.unverified.clear();
  }
  return fault;
}

QString ArchiveModel::faultText(const CopyFault& fault) {
  QStringList parts;
  const auto say = [&](const std::vector<std::string>& names, const char* one, const char* many) {
    if (!names.empty()) parts << QString(names.size() == 1 ? one : many) + " " + namesOf(names);
  };
  say(fault.differ, "no coincide", "no coinciden");
  say(fault.missing, "falta", "faltan");
  if (!fault.unverified.empty()) {
    parts << namesOf(fault.unverified) +
                 (fault.unverified.size() == 1
                      ? " no está verificado (no coincidió al volver a leerlo, falta o no se copió)"
                      : " no están verificados (no coincidieron al volver a leerlos, faltan o no "
                        "se copiaron)");
  }
  return parts.join(" y ");
}

QString ArchiveModel::copyNote(const std::string& folder) const {
  const std::string place = resolvedPlace(folder);
  QStringList notes;
  for (const auto& [volumeId, mount] : online_) {
    std::string rel;
    if (!pathBelow(place, resolvedPlace(mount), rel)) continue;
    for (const ArchiveJob& job : jobs_) {
      std::string inside;
      // The job's folder itself, a folder inside it, or a folder that holds it.
      if (!rel.empty() && !pathBelow(rel, job.relPath, inside) &&
          !pathBelow(job.relPath, rel, inside)) {
        continue;
      }
      for (const ArchiveJob::Copy& copy : job.copies) {
        if (copy.volumeId != volumeId || copy.verifiedAt) continue;
        const CopyFault fault = copyFault(job, copy);
        if (fault.empty()) continue;
        const bool damaged = !fault.differ.empty() || !fault.missing.empty();
        notes << (damaged ? "Copia dañada de «" : "Copia incompleta de «") + q(job.name) + "» en " +
                     volumeName(volumeId) + ": " + faultText(fault);
      }
    }
  }
  return notes.join(" · ");
}

QString ArchiveModel::brokenCopyText(const ArchiveJob& job) const {
  if (job.freedAt) return {};
  for (const ArchiveJob::Copy& copy : job.copies) {
    // A copy merely cut short says so in the job's state; one found damaged is named here.
    const auto check = copyCheck(job.id, copy.volumeId);
    if (copy.verifiedAt || !check || check->state != CopyCheck::State::damaged) continue;
    const CopyFault fault = copyFault(job, copy);
    if (fault.empty()) continue;
    return "Para liberar la compu hacen falta las dos copias completas y verificadas, y la de " +
           volumeName(copy.volumeId) + " no lo está: " + faultText(fault) + ".";
  }
  return {};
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
  std::optional<CopyCheck> check;
  if (const auto it = checks_.find({job, volume}); it != checks_.end()) check = it->second;
  const auto kept = damage_.find({job, volume});
  if (kept == damage_.end()) return check;
  // The archive's word on which files are wrong there: a later start, a run cut short or a disk
  // away at the last verification do not make that copy whole.
  const ArchiveDB::CopyDamage& d = kept->second;
  const bool same = check && check->state == CopyCheck::State::damaged &&
                    check->differFiles == d.differ && check->missingFiles == d.missing;
  if (!check) check = CopyCheck{};
  check->job = job;
  check->volume = volume;
  check->state = CopyCheck::State::damaged;
  check->differ = int64_t(d.differ.size());
  check->missing = int64_t(d.missing.size());
  check->differFiles = d.differ;
  check->missingFiles = d.missing;
  // What this session found says it whole (with a manifest that does not match, too); else
  // the damage alone.
  if (!same) {
    check->message =
        q(ArchiveJobRunner::Failure(ArchiveJobRunner::Failure::Damaged{
                                        volumeName(volume).toStdString(), d.differ, d.missing})
              .description);
  }
  return check;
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
        check.differFiles = d.differ;
        check.missingFiles = d.missing;
        check.message = q(d.message);
        checks.push_back(check);
        logArchive("verificación de " + job.name + ": " + d.message);
      }
      outcome =
          found.disks.empty() ? QString("no tiene copias en ningún disco") : q(found.summary());
    } catch (const std::exception& e) {
      outcome = q(describe(e));
      logArchive("verificación de " + job.name + " no hecha: " + describe(e));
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
