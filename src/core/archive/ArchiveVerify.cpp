// Verifying the copies of a job again, long after they were made, also once the folder left the
// computer: every plugged-in copy is read back past the page cache and compared with the digest
// the archive and the disk's own manifest hold for each file. Nothing is written on the disks.

#include <fcntl.h>

#include <cerrno>
#include <map>
#include <set>
#include <system_error>

#include "archive/ArchiveDB.h"
#include "archive/ArchiveDisk.h"
#include "archive/ArchiveJobRunner.h"
#include "support/ErrorText.h"

namespace ZunCore::ArchiveJobRunner {

using namespace ArchiveDisk;

namespace {

std::string count(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The whole outcome of one disk, in the words the archive window shows.
std::string outcome(const DiskCheck& c) {
  using State = DiskCheck::State;
  switch (c.state) {
    case State::verified:
      return c.volume + ": " + count(c.files, "archivo verificado", "archivos verificados") +
             ", todos coinciden.";
    case State::absent:
      return c.volume + " no está enchufado: no se verificó.";
    case State::interrupted:
      return "Se cortó la verificación de " + c.volume + ": se leyeron " +
             std::to_string(c.matched) + " de " + std::to_string(c.files) +
             " archivos; los demás quedan como estaban.";
    case State::failed:
      return c.message;
    case State::incomplete:
      return c.volume + ": " + std::to_string(c.matched) + " de " + std::to_string(c.files) +
             " archivos verificados, todos coinciden; " +
             (c.pending == 1 ? std::string("queda 1 por copiar.")
                             : "quedan " + std::to_string(c.pending) + " por copiar.");
    case State::damaged:
      break;
  }
  std::string text;
  if (!c.differ.empty() || !c.missing.empty()) {
    text = Failure(Failure::Damaged{c.volume, c.differ, c.missing}).description;
  }
  if (!c.manifest) {
    if (!text.empty()) text += " ";
    text += "El manifiesto de " + c.volume + " falta o no coincide con lo archivado.";
  }
  return text;
}

// One disk: its manifest, then every file read back in the file list's order.
class DiskVerifier {
 public:
  DiskVerifier(const ArchiveJob& job, const std::vector<ArchiveJob::File>& list,
               const ArchiveVolume& vol, ArchiveDB& db, Progress& p,
               const std::function<void(const Progress&)>& progress, const std::atomic<bool>* stop)
      : job_(job), list_(list), vol_(vol), db_(db), p_(p), progress_(progress), stop_(stop) {}

  DiskCheck run(const std::string& mount);

 private:
  bool stopped() const { return stop_ && stop_->load(); }
  void report() {
    if (progress_) progress_(p_);
  }
  bool manifestMatches(const Root& root) const;
  // Reads one file back: its digest, "" when stopped, nullopt when it is not on the disk.
  std::optional<std::string> read(const Root& root, const ArchiveJob::File& f);

  const ArchiveJob& job_;
  const std::vector<ArchiveJob::File>& list_;
  const ArchiveVolume& vol_;
  ArchiveDB& db_;
  Progress& p_;
  const std::function<void(const Progress&)>& progress_;
  const std::atomic<bool>* stop_;
  Buffer one_, two_;
};

bool DiskVerifier::manifestMatches(const Root& root) const {
  std::string text;
  try {
    const Fd dir = folder(root.fd(), "_manifiestos", false);
    const Fd in = beneath(dir.get(), manifestName(job_.relPath), O_RDONLY);
    Buffer buffer;
    while (true) {
      const ssize_t n = readSome(in.get(), buffer.data, kChunk);
      if (n < 0) fail(errno);
      if (n == 0) break;
      text.append(reinterpret_cast<const char*>(buffer.data), size_t(n));
    }
  } catch (const std::system_error&) {
    return false;
  }
  const std::map<std::string, std::string> listed = parseManifest(text);
  for (const ArchiveJob::File& f : list_) {
    const auto it = listed.find(job_.relPath + "/" + f.rel);
    if (!f.sha || it == listed.end() || it->second != *f.sha) return false;
  }
  return true;
}

std::optional<std::string> DiskVerifier::read(const Root& root, const ArchiveJob::File& f) {
  const int64_t before = p_.doneBytes;
  try {
    const std::string parent = parentOf(f.rel);
    const Fd dir = folder(root.fd(), job_.relPath + (parent.empty() ? "" : "/" + parent), false);
    const ReadBack r = readBack(dir.get(), nameOf(f.rel), one_, two_, [&](int64_t offset) {
      p_.doneBytes = before + offset;
      report();
      return !stopped();
    });
    if (!r.sha.empty()) p_.readback = r.mode;
    return r.sha;
  } catch (const std::system_error& e) {
    const int err = e.code().value();
    if (err == ENOENT || err == ENOTDIR) return std::nullopt;
    // A copy the disk cannot give back (EIO…) is no copy; what it was is in the outcome.
    return "?";
  }
}

DiskCheck DiskVerifier::run(const std::string& mount) {
  DiskCheck c;
  c.volumeId = vol_.id;
  c.volume = vol_.name;
  c.files = int64_t(list_.size());
  const Root root(mount);
  c.manifest = manifestMatches(root);
  const std::set<std::string> before = db_.verifiedFiles(job_.id, vol_.id);
  // Damage found there before and not mended since: still damage, not a copy left unfinished.
  const std::map<std::string, ArchiveDB::Damage> known = db_.damage(job_.id, vol_.id);
  p_.volume = vol_.name;
  p_.file.clear();
  report();
  for (const ArchiveJob::File& f : list_) {
    // Changed on the computer since it was archived: nothing to compare it with.
    if (!f.sha) {
      c.pending += 1;
      continue;
    }
    p_.file = f.rel;
    const std::optional<std::string> sha = read(root, f);
    if (!root.same(vol_.uuid) || (sha && sha->empty())) {
      c.state = DiskCheck::State::interrupted;
      break;
    }
    // Not there and neither verified nor found wrong there: a copy not finished.
    if (!sha && !before.count(f.rel) && !known.count(f.rel)) {
      c.pending += 1;
      continue;
    }
    if (sha && *sha == *f.sha) {
      db_.markVerified(job_.id, vol_.id, f.rel, *sha);
      c.matched += 1;
      p_.doneFiles += 1;
      report();
      continue;
    }
    db_.markDamaged(job_.id, vol_.id, f.rel,
                    sha ? ArchiveDB::Damage::differs : ArchiveDB::Damage::missing);
    (sha ? c.differ : c.missing).push_back(f.rel);
  }
  if (c.state == DiskCheck::State::interrupted) return c;
  if (!c.differ.empty() || !c.missing.empty()) {
    c.state = DiskCheck::State::damaged;
  } else if (c.pending > 0) {
    c.state = DiskCheck::State::incomplete;
  } else if (!c.manifest) {
    c.state = DiskCheck::State::damaged;
  } else {
    c.state = DiskCheck::State::verified;
    db_.renewCopy(job_.id, vol_.id);
  }
  return c;
}

}  // namespace

std::string Verification::summary() const {
  std::string text;
  for (const DiskCheck& c : disks) {
    if (!text.empty()) text += " · ";
    text += c.message;
  }
  return text;
}

Verification verify(const ArchiveJob& job, ArchiveDB& db,
                    const std::function<void(const Progress&)>& progress,
                    const std::atomic<bool>* stop) {
  const auto writer = db.writer();
  Verification out;
  const auto current = db.job(job.id);
  if (!current) return out;
  const std::vector<ArchiveJob::File> list = db.jobFiles(job.id);
  std::map<int64_t, ArchiveVolume> volumes;
  for (const ArchiveVolume& v : db.volumes()) volumes[v.id] = v;
  Progress p;
  p.totalFiles = int64_t(list.size());
  for (const ArchiveJob::File& f : list) p.totalBytes += f.size;
  for (const ArchiveJob::Copy& copy : current->copies) {
    ArchiveVolume vol;
    if (const auto it = volumes.find(copy.volumeId); it != volumes.end()) vol = it->second;
    vol.id = copy.volumeId;
    DiskCheck c;
    c.volumeId = vol.id;
    c.volume = vol.name;
    c.files = int64_t(list.size());
    const auto mount = volumes.count(copy.volumeId) ? mountOf(vol, db) : std::nullopt;
    if (stop && stop->load()) {
      c.state = DiskCheck::State::interrupted;
    } else if (mount) {
      p.doneFiles = 0;
      p.doneBytes = 0;
      try {
        c = DiskVerifier(*current, list, vol, db, p, progress, stop).run(*mount);
      } catch (const Failure& f) {
        c.state = DiskCheck::State::failed;
        c.message = f.description;
      }
    }
    if (c.message.empty()) c.message = outcome(c);
    out.disks.push_back(std::move(c));
  }
  return out;
}

}  // namespace ZunCore::ArchiveJobRunner
