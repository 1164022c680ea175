// The archive jobs: a folder of the computer, its file list as last registered, and for every
// disk it went to, the copy and each file read back and verified there.

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/ArchiveDB.h"
#include "platform/Beneath.h"

namespace ZunCore {

namespace {

// Seconds since the Unix epoch, with their fraction. Creation, copy, verification, damage and
// freeing are all stamped from here, so those times can be compared with one another. It is the
// system clock, so setting the computer's clock back makes a later stamp smaller.
double jobClock() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// A file whose time moved by less than this is the same file: tools and file systems keep
// modification times at different precisions, and a rounded time is no change of content.
constexpr double kSameTime = 1.0;

// Signed overflow is undefined in C++, so the room left is tested by subtraction before the sum is
// made.
int64_t saturatingAdd(int64_t a, int64_t b) {
  // With a at max - 5 and b = 10, a is greater than max - 10, so the result stays at max.
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b)
    return std::numeric_limits<int64_t>::max();
  if (b < 0 && a < std::numeric_limits<int64_t>::min() - b)
    return std::numeric_limits<int64_t>::min();
  return a + b;
}

// The damage's stored words; a word of no known kind (another program's) is still damage.
const char* damageWord(ArchiveDB::Damage d) {
  // These words are what the kind column holds. Changing "falta" here and not in damageOf would
  // make each missing file read back as one that differs.
  return d == ArchiveDB::Damage::missing ? "falta" : "difiere";
}
// A NULL kind arrives as an empty optional, which is unequal to the word and so reads as differs.
ArchiveDB::Damage damageOf(const std::optional<std::string>& word) {
  return word == "falta" ? ArchiveDB::Damage::missing : ArchiveDB::Damage::differs;
}

// On the queue, inside the caller's transaction: the file is no longer verified on that volume,
// and neither is the copy there.
void unverify(SqliteDatabase& db, int64_t job, int64_t volume, const std::string& rel) {
  // Only the row for this disk goes. The file's digest in job_files stays, since it belongs to the
  // file and not to one disk.
  auto check = db.prepare("DELETE FROM job_file_copies WHERE job_id=? AND volume_id=? AND rel=?");
  check.bind(1, job).bind(2, volume).bind(3, rel);
  check.run();
  // One file is enough to clear the whole copy's stamp, because that stamp means every listed file
  // is verified there. The row and its copied_at stay.
  auto copy = db.prepare("UPDATE job_copies SET verified_at=NULL WHERE job_id=? AND volume_id=?");
  copy.bind(1, job).bind(2, volume);
  copy.run();
}

}  // namespace

// Newest jobs first, each with its copies. The jobs are read completely, then a single prepared
// statement is run once per job for the copies.
std::vector<ArchiveJob> ArchiveDB::jobs() {
  return onQueue([&] {
    auto st = db_->prepare(
        "SELECT id, name, source_path, rel_path, created, files, bytes, freed_at FROM jobs "
        "ORDER BY created DESC, id DESC");
    std::vector<ArchiveJob> out;
    while (st.next()) {
      ArchiveJob j;
      j.id = st.int64(0);
      j.name = st.text(1).value_or("");
      j.sourcePath = st.text(2).value_or("");
      j.relPath = st.text(3).value_or("");
      // A NULL creation time reads as now, so it changes from call to call. The order was already
      // settled by SQL, where NULL sorts last in a descending list.
      j.created = st.optionalReal(4).value_or(jobClock());
      j.files = st.int64(5);
      j.bytes = st.int64(6);
      j.freedAt = st.optionalReal(7);
      out.push_back(std::move(j));
    }
    // The number of verified files is counted from job_file_copies on each read, not stored, so it
    // cannot drift from the rows that markVerified and unverify change.
    auto copies = db_->prepare(
        "SELECT c.volume_id, (SELECT COUNT(*) FROM job_file_copies f WHERE f.job_id=c.job_id AND "
        "f.volume_id=c.volume_id), c.copied_at, c.verified_at FROM job_copies c WHERE c.job_id=? "
        "ORDER BY c.volume_id");
    for (ArchiveJob& j : out) {
      // SQLite refuses to bind on a statement that has been stepped and not reset, so the reset
      // comes before the next job's id.
      copies.reset();
      copies.bind(1, j.id);
      while (copies.next()) {
        ArchiveJob::Copy c;
        c.volumeId = copies.int64(0);
        c.verifiedFiles = copies.int64(1);
        c.copiedAt = copies.optionalReal(2);
        c.verifiedAt = copies.optionalReal(3);
        j.copies.push_back(c);
      }
    }
    return out;
  });
}

// Builds the full list through jobs() and picks one, so it costs as much as reading all of them.
// An unknown id gives nullopt.
std::optional<ArchiveJob> ArchiveDB::job(int64_t id) {
  for (ArchiveJob& j : jobs()) {
    // Moving out is fine: the list is a temporary that ends with this loop.
    if (j.id == id) return std::move(j);
  }
  return std::nullopt;
}

// Creates a job, or takes up again the unfreed one with the same source folder, and brings its
// file list up to date by difference. Unchanged files keep their digest and verifications; changed
// ones lose them, and files no longer given are removed. Returns the job's id. A job taken up
// again keeps its stored name, and the one passed in is not used.
int64_t ArchiveDB::registerJob(const std::string& name, const std::string& sourcePath,
                               const std::string& relPath,
                               const std::vector<ArchiveJob::File>& files) {
  // These paths are later opened under a disk's root: one that could lead out of it is refused
  // before anything is written.
  if (!Beneath::isSafe(relPath)) {
    throw ArchiveError("El lugar del trabajo en los discos no es una ruta válida: «" + relPath +
                       "»");
  }
  for (const ArchiveJob::File& f : files) {
    if (!Beneath::isSafe(f.rel)) {
      throw ArchiveError("El trabajo tiene un archivo con una ruta no válida: «" + f.rel + "»");
    }
  }
  return onQueue([&] {
    // A freed job is left as it is: registering its folder again makes a new job. If several
    // unfreed ones share the folder, the lowest id is taken.
    std::optional<int64_t> existing;
    {
      auto find = db_->prepare(
          "SELECT id FROM jobs WHERE source_path=? AND freed_at IS NULL ORDER BY id LIMIT 1");
      find.bind(1, sourcePath);
      if (find.next()) existing = find.int64(0);
    }
    // The job's row, its file list and its verifications must agree, so they change in one
    // transaction that counts only from the commit at the end.
    SqliteTransaction tx(*db_);
    const auto n = static_cast<int64_t>(files.size());
    int64_t total = 0;
    // Saturating, so absurd sizes in the list give the largest total and not a negative one.
    for (const ArchiveJob::File& f : files) total = saturatingAdd(total, f.size);

    int64_t id = 0;
    if (existing) {
      id = *existing;
      auto up = db_->prepare("UPDATE jobs SET files=?, bytes=? WHERE id=?");
      up.bind(1, n).bind(2, total).bind(3, id);
      up.run();
      // A job with no copy anywhere has no place yet: it takes the one it is given now.
      auto place = db_->prepare(
          "UPDATE jobs SET rel_path=?1 WHERE id=?2 AND NOT EXISTS (SELECT 1 FROM job_copies "
          "WHERE job_id=?2)");
      place.bind(1, relPath).bind(2, id);
      place.run();
    } else {
      // A new job starts as 'archivando'; setFreed is what later moves it to 'liberado'.
      auto ins = db_->prepare(
          "INSERT INTO jobs (name, source_path, rel_path, created, files, bytes, status) "
          "VALUES (?, ?, ?, ?, ?, ?, 'archivando')");
      ins.bind(1, name).bind(2, sourcePath).bind(3, relPath).bind(4, jobClock());
      ins.bind(5, n).bind(6, total);
      ins.run();
      id = db_->lastInsertRowId();
    }

    // The list as last registered, as size and time by path. It is empty for a new job, so every
    // file then counts as changed.
    std::unordered_map<std::string, std::pair<int64_t, double>> before;
    {
      auto read = db_->prepare("SELECT rel, size, mtime FROM job_files WHERE job_id=?");
      read.bind(1, id);
      while (read.next()) {
        before[read.text(0).value_or("")] = {read.int64(1), read.real(2)};
      }
    }
    auto dropFile = db_->prepare("DELETE FROM job_files WHERE job_id=? AND rel=?");
    auto dropChecks = db_->prepare("DELETE FROM job_file_copies WHERE job_id=? AND rel=?");
    // What was found of the file's copies was found of the file as it was.
    auto dropDamage = db_->prepare("DELETE FROM job_file_damage WHERE job_id=? AND rel=?");
    // The digest goes back to NULL because it was that of the old content; markVerified fills it
    // in again.
    auto write = db_->prepare(
        "INSERT OR REPLACE INTO job_files (job_id, rel, size, mtime, sha256) "
        "VALUES (?, ?, ?, ?, NULL)");
    // No volume is named in either statement, so a changed file loses its verification and its
    // damage on all disks at once. Both take the job first and the path second, which lets one
    // loop bind them.
    const auto forgetChecks = [&](const std::string& rel) {
      for (SqliteStatement* st : {&dropChecks, &dropDamage}) {
        st->reset();
        st->bind(1, id).bind(2, rel);
        st->run();
      }
    };

    // A set, so that looking for dropped files doesn't search the whole list once per stored path.
    std::unordered_set<std::string> given;
    for (const ArchiveJob::File& f : files) given.insert(f.rel);
    // Files registered before and not given now. The loop walks the map read earlier, not the
    // table it deletes from.
    for (const auto& [rel, was] : before) {
      if (given.count(rel)) continue;
      dropFile.reset();
      dropFile.bind(1, id).bind(2, rel);
      dropFile.run();
      forgetChecks(rel);
    }
    for (const ArchiveJob::File& f : files) {
      const auto was = before.find(f.rel);
      // With the same size and a stored time of 1000.0, a file given with 1000.4 is kept as it is,
      // and one with 1001.0 is written anew. A kept file also keeps its stored time, so small
      // shifts add up: 1000.6 passes, and 1001.2 after it does not.
      if (was != before.end() && was->second.first == f.size &&
          std::fabs(was->second.second - f.mtime) < kSameTime) {
        continue;
      }
      write.reset();
      write.bind(1, id).bind(2, f.rel).bind(3, f.size).bind(4, f.mtime);
      write.run();
      forgetChecks(f.rel);
    }

    // A copy stays verified only while its disk holds a verified copy of every file.
    if (n > 0) {
      // With ten files listed and nine verified on a disk, 9 < 10 clears that copy's stamp. A full
      // count leaves the stamp it had: this step takes verification away and never grants it.
      auto unverify = db_->prepare(
          "UPDATE job_copies SET verified_at=NULL WHERE job_id=?1 AND (SELECT COUNT(*) FROM "
          "job_file_copies f WHERE f.job_id=?1 AND f.volume_id=job_copies.volume_id) < ?2");
      unverify.bind(1, id).bind(2, n);
      unverify.run();
    }
    tx.commit();
    return id;
  });
}

// The registered list, ordered by path.
std::vector<ArchiveJob::File> ArchiveDB::jobFiles(int64_t job) {
  return onQueue([&] {
    auto st =
        db_->prepare("SELECT rel, size, mtime, sha256 FROM job_files WHERE job_id=? ORDER BY rel");
    st.bind(1, job);
    std::vector<ArchiveJob::File> out;
    while (st.next()) {
      ArchiveJob::File f;
      f.rel = st.text(0).value_or("");
      f.size = st.int64(1);
      f.mtime = st.real(2);
      // Empty until the file has been verified on some disk, and again after registerJob finds it
      // changed.
      f.sha = st.text(3);
      out.push_back(std::move(f));
    }
    return out;
  });
}

// The paths verified on one disk. A job or disk with no rows gives an empty set, not an error.
std::set<std::string> ArchiveDB::verifiedFiles(int64_t job, int64_t volume) {
  return onQueue([&] {
    auto st = db_->prepare("SELECT rel FROM job_file_copies WHERE job_id=? AND volume_id=?");
    st.bind(1, job).bind(2, volume);
    std::set<std::string> out;
    while (st.next()) out.insert(st.text(0).value_or(""));
    return out;
  });
}

// The same rows as verifiedFiles, each with the time of its last verification.
std::map<std::string, double> ArchiveDB::verifiedTimes(int64_t job, int64_t volume) {
  return onQueue([&] {
    auto st =
        db_->prepare("SELECT rel, verified_at FROM job_file_copies WHERE job_id=? AND volume_id=?");
    st.bind(1, job).bind(2, volume);
    std::map<std::string, double> out;
    while (st.next()) out[st.text(0).value_or("")] = st.real(1);
    return out;
  });
}

// The oldest verification among the job's files on that disk, or nullopt unless every listed file
// is verified there. Files verified at 100, 200 and 300 give 100; if one of the three has no
// verification, the result is nullopt.
std::optional<double> ArchiveDB::lastVerified(int64_t job, int64_t volume) {
  return onQueue([&]() -> std::optional<double> {
    // The LEFT JOIN keeps a listed file without a verification as a row of NULLs. COUNT(*) counts
    // that row and COUNT(c.rel) doesn't, so the two are equal only when no file is lacking.
    auto st = db_->prepare(
        "SELECT COUNT(*), COUNT(c.rel), MIN(c.verified_at) FROM job_files f LEFT JOIN "
        "job_file_copies c ON c.job_id=f.job_id AND c.rel=f.rel AND c.volume_id=?2 "
        "WHERE f.job_id=?1");
    st.bind(1, job).bind(2, volume);
    // The test for zero is needed on its own: for an empty or unknown job both counts are 0 and
    // would pass as equal.
    if (!st.next() || st.int64(0) == 0 || st.int64(0) != st.int64(1)) return std::nullopt;
    return st.optionalReal(2);
  });
}

// Not one transaction: should the second write fail, the file merely counts as unverified on
// that disk and is copied again by the next run.
void ArchiveDB::markVerified(int64_t job, int64_t volume, const std::string& rel,
                             const std::string& sha) {
  onQueue([&] {
    // One digest per file, shared by all disks: verifying it on another disk writes over the one
    // kept before.
    auto digest = db_->prepare("UPDATE job_files SET sha256=? WHERE job_id=? AND rel=?");
    digest.bind(1, sha).bind(2, job).bind(3, rel);
    digest.run();
    // OR REPLACE lets a file be verified again, with a new time.
    auto check = db_->prepare(
        "INSERT OR REPLACE INTO job_file_copies (job_id, volume_id, rel, verified_at) "
        "VALUES (?, ?, ?, ?)");
    check.bind(1, job).bind(2, volume).bind(3, rel).bind(4, jobClock());
    check.run();
    // Read back sound there: whatever was found wrong of that copy before is mended.
    auto mended =
        db_->prepare("DELETE FROM job_file_damage WHERE job_id=? AND volume_id=? AND rel=?");
    mended.bind(1, job).bind(2, volume).bind(3, rel);
    mended.run();
  });
}

// The place of a job on a disk is fixed by its first copy there; later runs only stamp times.
void ArchiveDB::setCopy(int64_t job, int64_t volume, const std::string& relPath, bool verified) {
  onQueue([&] {
    // The update leaves rel_path out on purpose, so the path passed in counts only when the row is
    // first made.
    auto st = db_->prepare(
        "INSERT INTO job_copies (job_id, volume_id, rel_path, copied_at, verified_at) "
        "VALUES (?, ?, ?, ?, ?) ON CONFLICT(job_id, volume_id) DO UPDATE SET "
        "copied_at=excluded.copied_at, verified_at=excluded.verified_at");
    const double copied = jobClock();
    st.bind(1, job).bind(2, volume).bind(3, relPath).bind(4, copied);
    // An unverified run binds NULL, and the update carries it over, so the stamp of an earlier
    // verified run is cleared too.
    if (verified)
      st.bind(5, jobClock());
    else
      st.bindNull(5);
    st.run();
  });
}

// Stamps a new verification and leaves copied_at alone, for a copy that was checked but not
// written. It doesn't look at the files' own rows, so the caller must know they are all verified.
// Without a row for the copy nothing changes.
void ArchiveDB::renewCopy(int64_t job, int64_t volume) {
  onQueue([&] {
    auto st = db_->prepare("UPDATE job_copies SET verified_at=? WHERE job_id=? AND volume_id=?");
    st.bind(1, jobClock()).bind(2, job).bind(3, volume);
    st.run();
  });
}

// Takes a verification away without recording damage. The transaction keeps the file's row and the
// copy's stamp in step, since unverify writes both and opens none itself.
void ArchiveDB::unmarkVerified(int64_t job, int64_t volume, const std::string& rel) {
  onQueue([&] {
    SqliteTransaction tx(*db_);
    unverify(*db_, job, volume, rel);
    tx.commit();
  });
}

void ArchiveDB::markDamaged(int64_t job, int64_t volume, const std::string& rel, Damage found) {
  onQueue([&] {
    // Withdrawing the verification and recording the damage are committed together, so this call
    // cannot leave the file marked damaged and still counted as verified.
    SqliteTransaction tx(*db_);
    unverify(*db_, job, volume, rel);
    // The last finding replaces the one before: a file first missing and later found with other
    // content is kept as differing.
    auto kept = db_->prepare(
        "INSERT OR REPLACE INTO job_file_damage (job_id, volume_id, rel, kind, found_at) "
        "VALUES (?, ?, ?, ?, ?)");
    kept.bind(1, job).bind(2, volume).bind(3, rel).bind(4, std::string(damageWord(found)));
    kept.bind(5, jobClock());
    kept.run();
    tx.commit();
  });
}

// Damage grouped by copy, one entry per job and disk. The join leaves out damage to files the job
// no longer lists.
std::vector<ArchiveDB::CopyDamage> ArchiveDB::damagedCopies() {
  return onQueue([&] {
    auto st = db_->prepare(
        "SELECT d.job_id, d.volume_id, d.rel, d.kind FROM job_file_damage d JOIN job_files f ON "
        "f.job_id=d.job_id AND f.rel=d.rel ORDER BY d.job_id, d.volume_id, d.rel");
    std::vector<CopyDamage> out;
    while (st.next()) {
      const int64_t job = st.int64(0), volume = st.int64(1);
      // This compares with the last entry only, so it relies on the ORDER BY. Rows (1,2,a),
      // (1,2,b), (1,3,a) give two entries; unsorted, one copy could appear several times.
      if (out.empty() || out.back().job != job || out.back().volume != volume) {
        out.push_back({job, volume, {}, {}});
      }
      CopyDamage& c = out.back();
      (damageOf(st.text(3)) == Damage::missing ? c.missing : c.differ)
          .push_back(st.text(2).value_or(""));
    }
    return out;
  });
}

// Damage of one copy, by path. Unlike damagedCopies it doesn't check the paths against the job's
// current list.
std::map<std::string, ArchiveDB::Damage> ArchiveDB::damage(int64_t job, int64_t volume) {
  return onQueue([&] {
    auto st = db_->prepare("SELECT rel, kind FROM job_file_damage WHERE job_id=? AND volume_id=?");
    st.bind(1, job).bind(2, volume);
    std::map<std::string, Damage> out;
    while (st.next()) out[st.text(0).value_or("")] = damageOf(st.text(1));
    return out;
  });
}

// Records paths in job_written, apart from any verification. The whole batch is one transaction,
// so it is kept whole and doesn't pay for a commit per path.
void ArchiveDB::markWritten(int64_t job, int64_t volume, const std::vector<std::string>& rels) {
  if (rels.empty()) return;
  onQueue([&] {
    SqliteTransaction tx(*db_);
    // OR IGNORE makes it harmless to mark a path that is already there.
    auto st =
        db_->prepare("INSERT OR IGNORE INTO job_written (job_id, volume_id, rel) VALUES (?, ?, ?)");
    for (const std::string& rel : rels) {
      st.reset();
      st.bind(1, job).bind(2, volume).bind(3, rel);
      st.run();
    }
    tx.commit();
  });
}

// Undoes markWritten for these paths; one that was not recorded deletes nothing.
void ArchiveDB::unmarkWritten(int64_t job, int64_t volume, const std::vector<std::string>& rels) {
  if (rels.empty()) return;
  onQueue([&] {
    SqliteTransaction tx(*db_);
    auto st = db_->prepare("DELETE FROM job_written WHERE job_id=? AND volume_id=? AND rel=?");
    for (const std::string& rel : rels) {
      st.reset();
      st.bind(1, job).bind(2, volume).bind(3, rel);
      st.run();
    }
    tx.commit();
  });
}

// registerJob doesn't touch job_written, so this set may hold paths that the job no longer lists.
std::set<std::string> ArchiveDB::writtenFiles(int64_t job, int64_t volume) {
  return onQueue([&] {
    auto st = db_->prepare("SELECT rel FROM job_written WHERE job_id=? AND volume_id=?");
    st.bind(1, job).bind(2, volume);
    std::set<std::string> out;
    while (st.next()) out.insert(st.text(0).value_or(""));
    return out;
  });
}

// Only the job's own row changes: its files, copies and verifications stay readable. From here on
// registerJob no longer finds this job by its folder.
void ArchiveDB::setFreed(int64_t job) {
  onQueue([&] {
    auto st = db_->prepare("UPDATE jobs SET freed_at=?, status='liberado' WHERE id=?");
    st.bind(1, jobClock()).bind(2, job);
    st.run();
  });
}

// No transaction: a failure part-way leaves the earlier deletes done, which is still a job
// with less known about it, never a verification of a file that is not listed.
void ArchiveDB::forgetJob(int64_t job) {
  // The order matters: verifications go before the file list, and the job's row goes last, so a
  // job left half deleted can still be found by its id and forgotten again.
  onQueue([&] {
    for (const char* sql :
         {"DELETE FROM job_written WHERE job_id=?", "DELETE FROM job_file_damage WHERE job_id=?",
          "DELETE FROM job_file_copies WHERE job_id=?", "DELETE FROM job_files WHERE job_id=?",
          "DELETE FROM job_copies WHERE job_id=?", "DELETE FROM jobs WHERE id=?"}) {
      auto st = db_->prepare(sql);
      st.bind(1, job);
      st.run();
    }
  });
}

}  // namespace ZunCore
