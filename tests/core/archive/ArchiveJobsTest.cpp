// The archive jobs in the database: registering a folder again after it changed, the copies
// and verifications that survive it, freeing and forgetting.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "StoreConnection.h"
#include "archive/ArchiveDB.h"
#include "support/Fixtures.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

// 64 characters is the length of a SHA-256 in hexadecimal. No file is read in these tests, so the
// two digests only need that form and to differ from each other.
const std::string kShaA(64, 'a');
const std::string kShaB(64, 'b');

// Builds both the files handed to registerJob and the ones expected back. The digest stays unset,
// so comparing with a list from jobFiles also checks that those files have none.
ArchiveJob::File archiveJobsFile(const std::string& rel, int64_t size, double mtime = 1000) {
  ArchiveJob::File f;
  f.rel = rel;
  f.size = size;
  f.mtime = mtime;
  return f;
}

// Reads the first column of each row through a second, read-only connection, so it sees what was
// committed and not what the archive keeps in memory. A query that fails gives an empty list, so a
// test should expect at least one row: the counts below expect "0", not nothing.
std::vector<std::string> archiveJobsColumn(const fs::path& file, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (zuntest::openStore(file, &db, SQLITE_OPEN_READONLY) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        const auto* t = sqlite3_column_text(st, 0);
        out.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
      }
    }
    // Finalizing a null statement does nothing, so this also serves when the prepare failed.
    sqlite3_finalize(st);
  }
  // Closed even when the open failed, because SQLite usually hands back a handle in that case too,
  // and it must be released.
  sqlite3_close(db);
  return out;
}

class ArchiveJobsTest : public ::testing::Test {
 protected:
  zuntest::TempDir dir;
  fs::path file = dir / "archivo.sqlite";
  ArchiveDB db{file};

  // A job of files a (10 bytes) and b (20 bytes), verified in full on volumes 4 and 9.
  int64_t verifiedOnTwo() {
    const int64_t job =
        db.registerJob("Boda", "/home/ana/Boda", "2024/Boda",
                       {archiveJobsFile("a.cr3", 10), archiveJobsFile("b.cr3", 20)});
    for (int64_t volume : {4, 9}) {
      // The order of a real run: the copy is recorded as unverified, each file is verified as it
      // is read back, and only then is the whole copy marked verified.
      db.setCopy(job, volume, "2024/Boda", false);
      db.markVerified(job, volume, "a.cr3", kShaA);
      db.markVerified(job, volume, "b.cr3", kShaB);
      db.setCopy(job, volume, "2024/Boda", true);
    }
    return job;
  }
  // Returns an empty copy after reporting the failure, so that a test goes on to its other checks
  // instead of reading through an empty optional.
  ArchiveJob::Copy copy(int64_t job, int64_t volume) {
    const std::optional<ArchiveJob> j = db.job(job);
    if (!j) {
      ADD_FAILURE() << "no job " << job;
      return {};
    }
    for (const ArchiveJob::Copy& c : j->copies) {
      if (c.volumeId == volume) return c;
    }
    ADD_FAILURE() << "no copy on " << volume;
    return {};
  }
};

// The files go in as b, a and are expected back as a, b: jobFiles sorts by path and does not keep
// the order of registration.
TEST_F(ArchiveJobsTest, ANewFolderBecomesAJobWithItsFilesUnverified) {
  const int64_t id = db.registerJob("Boda", "/home/ana/Boda", "2024/Boda",
                                    {archiveJobsFile("b.cr3", 20), archiveJobsFile("a.cr3", 10)});
  const auto job = db.job(id);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->name, "Boda");
  EXPECT_EQ(job->sourcePath, "/home/ana/Boda");
  EXPECT_EQ(job->relPath, "2024/Boda");
  EXPECT_EQ(job->files, 2);
  EXPECT_EQ(job->bytes, 30);
  EXPECT_FALSE(job->freedAt);
  EXPECT_TRUE(job->copies.empty());
  // Seconds since 1970, and 1.7e9 falls in late 2023: a creation time left at zero would fail
  // here.
  EXPECT_GT(job->created, 1.7e9);
  EXPECT_EQ(archiveJobsColumn(file, "SELECT status FROM jobs"),
            std::vector<std::string>{"archivando"});
  EXPECT_EQ(db.jobFiles(id), (std::vector<ArchiveJob::File>{archiveJobsFile("a.cr3", 10),
                                                            archiveJobsFile("b.cr3", 20)}));
  EXPECT_TRUE(db.verifiedFiles(id, 4).empty());
  EXPECT_EQ(db.job(id + 1), std::nullopt);
}

// Registering the folder again compares each file with the one on record. b goes from 20 to 25
// bytes, so its digest and its verifications on both volumes are dropped, while a keeps its own.
TEST_F(ArchiveJobsTest, AChangedFileLosesItsDigestAndEveryCopyThatHeldIt) {
  const int64_t job = verifiedOnTwo();
  EXPECT_TRUE(db.job(job)->canFree());
  EXPECT_EQ(copy(job, 4).verifiedFiles, 2);

  EXPECT_EQ(db.registerJob("Boda", "/home/ana/Boda", "2024/Boda",
                           {archiveJobsFile("a.cr3", 10), archiveJobsFile("b.cr3", 25)}),
            job);
  const ArchiveJob after = *db.job(job);
  // The totals follow the new list: 10 and 25 bytes make 35.
  EXPECT_EQ(after.bytes, 35);
  EXPECT_FALSE(after.canFree());
  for (int64_t volume : {4, 9}) {
    // A copy loses its verified date as soon as one of its files is no longer covered, even though
    // the other is still verified on it.
    EXPECT_EQ(copy(job, volume).verifiedAt, std::nullopt) << volume;
    EXPECT_EQ(copy(job, volume).verifiedFiles, 1) << volume;
    EXPECT_EQ(db.verifiedFiles(job, volume), std::set<std::string>{"a.cr3"}) << volume;
  }
  const auto files = db.jobFiles(job);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].sha, kShaA);
  EXPECT_EQ(files[1].sha, std::nullopt);
  EXPECT_EQ(files[1].size, 25);
}

// File systems store times with different precision, so a difference under one second, either way,
// is not a change. Exactly one second is.
TEST_F(ArchiveJobsTest, ATimeLessThanASecondAwayIsTheSameFile) {
  struct Case {
    double moved;
    bool changed;
  };
  const Case cases[] = {{0.4, false}, {-0.9, false}, {0.999, false},
                        {1.0, true},  {-1.0, true},  {2.5, true}};
  for (const Case& c : cases) {
    // Each case has its own database, so no verification or time left by the case before can
    // decide the result.
    zuntest::TempDir own;
    ArchiveDB fresh(own / "archivo.sqlite");
    const int64_t job = fresh.registerJob("J", "/j", "j", {archiveJobsFile("a.cr3", 10, 1000)});
    fresh.setCopy(job, 1, "j", false);
    fresh.markVerified(job, 1, "a.cr3", kShaA);
    fresh.setCopy(job, 1, "j", true);
    fresh.registerJob("J", "/j", "j", {archiveJobsFile("a.cr3", 10, 1000 + c.moved)});
    const auto files = fresh.jobFiles(job);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].sha.has_value(), !c.changed) << c.moved;
    // Within the tolerance the time on record is kept, not replaced. After a move of 0.999 it is
    // still 1000, so small drifts cannot add up over several registrations without being noticed.
    EXPECT_EQ(files[0].mtime, c.changed ? 1000 + c.moved : 1000) << c.moved;
    EXPECT_EQ(fresh.verifiedFiles(job, 1).empty(), c.changed) << c.moved;
    EXPECT_EQ(fresh.job(job)->copies[0].verifiedAt.has_value(), !c.changed) << c.moved;
  }
}

TEST_F(ArchiveJobsTest, AFileGoneTakesItsVerificationsAndCompleteCopiesStayVerified) {
  const int64_t job = verifiedOnTwo();
  // Volume 9 lost its verification of a: after b leaves, only volume 4 still covers every file.
  db.unmarkVerified(job, 9, "a.cr3");
  // With b gone the job has one file. Volume 4 has verified it, 1 of 1, and keeps its date; volume
  // 9 has verified 0 of 1 and has none.
  db.registerJob("Boda", "/home/ana/Boda", "2024/Boda", {archiveJobsFile("a.cr3", 10)});
  EXPECT_EQ(db.jobFiles(job), (std::vector<ArchiveJob::File>{
                                  [] {
                                    auto f = archiveJobsFile("a.cr3", 10);
                                    f.sha = kShaA;
                                    return f;
                                  }(),
                              }));
  EXPECT_TRUE(copy(job, 4).verifiedAt);
  EXPECT_EQ(db.verifiedFiles(job, 4), std::set<std::string>{"a.cr3"});
  EXPECT_FALSE(copy(job, 9).verifiedAt);
  EXPECT_TRUE(db.verifiedFiles(job, 9).empty());
  EXPECT_EQ(db.job(job)->files, 1);
  EXPECT_EQ(db.job(job)->bytes, 10);
}

// The new file is as large as the one it replaces, so the job still has 2 files and 30 bytes.
// Totals cannot show the swap: the files have to be compared by path.
TEST_F(ArchiveJobsTest, AFileReplacedByAnotherUnverifiesEveryCopy) {
  const int64_t job = verifiedOnTwo();
  db.registerJob("Boda", "/home/ana/Boda", "2024/Boda",
                 {archiveJobsFile("a.cr3", 10), archiveJobsFile("c.cr3", 20)});
  for (int64_t volume : {4, 9}) {
    EXPECT_FALSE(copy(job, volume).verifiedAt) << volume;
    EXPECT_EQ(db.verifiedFiles(job, volume), std::set<std::string>{"a.cr3"}) << volume;
  }
  const auto files = db.jobFiles(job);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].rel, "c.cr3");
  EXPECT_FALSE(files[1].sha);
}

// A job registered again keeps its first name; it keeps its place once it has a copy on some
// disk, and takes the place given while it has none (its first copies all refused).
TEST_F(ArchiveJobsTest, ARegistrationKeepsTheFirstNameAndThePlaceOfACopy) {
  for (const bool copied : {true, false}) {
    SCOPED_TRACE(copied ? "with a copy" : "with no copy");
    // A job is found by its source path, so the second round needs another folder to start a job
    // without copies. That is why two jobs are expected at the end.
    const std::string source = copied ? "/home/ana/Boda" : "/home/ana/Fiesta";
    const int64_t job = db.registerJob("Boda", source, "2024/Boda", {archiveJobsFile("a.cr3", 10)});
    if (copied) db.setCopy(job, 4, "2024/Boda", false);
    const double created = db.job(job)->created;
    // The new name is dropped in both rounds. The new place is taken only in the round without a
    // copy, where no file on a disk depends on the old one.
    EXPECT_EQ(db.registerJob("Casamiento", source, "otro/lugar", {archiveJobsFile("a.cr3", 10)}),
              job);
    const ArchiveJob after = *db.job(job);
    EXPECT_EQ(after.name, "Boda");
    EXPECT_EQ(after.relPath, copied ? "2024/Boda" : "otro/lugar");
    EXPECT_EQ(after.created, created);
  }
  EXPECT_EQ(db.jobs().size(), 2u);
}

// A freed job is the record of what the disks hold. The same folder registered again must
// therefore start a new job, as reusing the old one would rewrite its file list and drop its
// verifications.
TEST_F(ArchiveJobsTest, AFreedJobIsNeverReusedAndTheNewerJobComesFirst) {
  const int64_t first = verifiedOnTwo();
  db.setFreed(first);
  const ArchiveJob freed = *db.job(first);
  ASSERT_TRUE(freed.freedAt);
  // Both copies are still complete and verified, but freeing is done only once.
  EXPECT_FALSE(freed.canFree());
  EXPECT_EQ(archiveJobsColumn(file, "SELECT status FROM jobs"),
            std::vector<std::string>{"liberado"});

  const int64_t second =
      db.registerJob("Boda", "/home/ana/Boda", "2024/Boda", {archiveJobsFile("a.cr3", 10)});
  EXPECT_NE(second, first);
  const auto jobs = db.jobs();
  ASSERT_EQ(jobs.size(), 2u);
  // The newest job comes first, the reverse of the order in which they were registered.
  EXPECT_EQ(jobs[0].id, second);
  EXPECT_EQ(jobs[1].id, first);
  // The freed job's record is untouched.
  EXPECT_EQ(jobs[1].files, 2);
  EXPECT_EQ(db.verifiedFiles(first, 4).size(), 2u);
}

TEST_F(ArchiveJobsTest, ACopyKeepsThePlaceOfItsFirstRunAndOnlyItsTimesChange) {
  const int64_t job = verifiedOnTwo();
  const ArchiveJob::Copy before = copy(job, 4);
  ASSERT_TRUE(before.copiedAt && before.verifiedAt);
  // Setting a copy again with false starts a new run: the verified date is cleared until the run
  // ends with true. The place passed is ignored, since the files lie where the first run put them.
  db.setCopy(job, 4, "en/otro/lugar", false);
  EXPECT_FALSE(copy(job, 4).verifiedAt);
  // Not strictly greater: two calls close together can get the same clock reading.
  EXPECT_GE(*copy(job, 4).copiedAt, *before.copiedAt);
  db.setCopy(job, 4, "y/otro/mas", true);
  EXPECT_TRUE(copy(job, 4).verifiedAt);
  EXPECT_GE(*copy(job, 4).verifiedAt, *copy(job, 4).copiedAt);
  EXPECT_EQ(archiveJobsColumn(file, "SELECT rel_path FROM job_copies ORDER BY volume_id"),
            (std::vector<std::string>{"2024/Boda", "2024/Boda"}));
}

// The copies are recorded on volume 9 first and then on 4, yet come back ordered by volume. Other
// tests rely on that when they read copies[0] and copies[1].
TEST_F(ArchiveJobsTest, CopiesAreListedByVolumeWithTheirVerifiedFiles) {
  const int64_t job =
      db.registerJob("J", "/j", "j", {archiveJobsFile("a", 1), archiveJobsFile("b", 2)});
  db.setCopy(job, 9, "j", false);
  db.markVerified(job, 9, "a", kShaA);
  db.setCopy(job, 4, "j", false);
  const auto copies = db.job(job)->copies;
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0].volumeId, 4);
  EXPECT_EQ(copies[0].verifiedFiles, 0);
  EXPECT_EQ(copies[1].volumeId, 9);
  EXPECT_EQ(copies[1].verifiedFiles, 1);
  EXPECT_TRUE(db.verifiedFiles(job, 7).empty());  // a volume that never received it
}

TEST_F(ArchiveJobsTest, AReadBackThatNoLongerMatchesUnverifiesThatFileAndThatCopyOnly) {
  const int64_t job = verifiedOnTwo();
  db.unmarkVerified(job, 4, "b.cr3");
  EXPECT_EQ(db.verifiedFiles(job, 4), std::set<std::string>{"a.cr3"});
  EXPECT_FALSE(copy(job, 4).verifiedAt);
  EXPECT_EQ(copy(job, 4).verifiedFiles, 1);
  EXPECT_TRUE(copy(job, 9).verifiedAt);
  EXPECT_EQ(db.verifiedFiles(job, 9).size(), 2u);
  // The digest stays: it is the content's, and the other disk still matches it.
  EXPECT_EQ(db.jobFiles(job)[1].sha, kShaB);
}

// What a read-back found wrong on a copy outlives the program, file by file and disk by disk,
// until that copy of the file is read back sound, or the file, as it was, leaves the job.
TEST_F(ArchiveJobsTest, DamageFoundOnACopyIsKeptUntilThatCopyIsReadBackSound) {
  using CopyDamage = ArchiveDB::CopyDamage;
  // "then" is what happens after the damage is found, and "after" is what must be on record once
  // the database has been closed and opened again.
  struct Case {
    const char* what;
    std::function<void(ArchiveDB&, int64_t job)> then;
    std::vector<CopyDamage> after;  // read by the archive opened again
  };
  // The job id is not needed: registering the same folder finds the job by itself.
  const auto changed = [](ArchiveDB& d, int64_t) {
    d.registerJob("Boda", "/home/ana/Boda", "2024/Boda",
                  {archiveJobsFile("a.cr3", 10), archiveJobsFile("b.cr3", 25)});
  };
  const auto dropped = [](ArchiveDB& d, int64_t) {
    d.registerJob("Boda", "/home/ana/Boda", "2024/Boda", {archiveJobsFile("a.cr3", 10)});
  };
  // Each expected row gives the job, the volume, the files that differ and the files that are
  // missing. A file is in one list at most, so b moves from the first to the second when it is
  // found missing. A row stays while either list has something, and a sound read on volume 9
  // changes nothing for volume 4.
  const std::vector<Case> cases = {
      {"nothing more", [](ArchiveDB&, int64_t) {}, {{1, 4, {"b.cr3"}, {"a.cr3"}}}},
      {"the other disk read back sound",
       [](ArchiveDB& d, int64_t job) { d.markVerified(job, 9, "b.cr3", kShaB); },
       {{1, 4, {"b.cr3"}, {"a.cr3"}}}},
      {"read back sound there",
       [](ArchiveDB& d, int64_t job) { d.markVerified(job, 4, "b.cr3", kShaB); },
       {{1, 4, {}, {"a.cr3"}}}},
      {"found missing since",
       [](ArchiveDB& d, int64_t job) {
         d.markDamaged(job, 4, "b.cr3", ArchiveDB::Damage::missing);
       },
       {{1, 4, {}, {"a.cr3", "b.cr3"}}}},
      {"changed on the computer", changed, {{1, 4, {}, {"a.cr3"}}}},
      {"gone from the computer", dropped, {{1, 4, {}, {"a.cr3"}}}},
      {"forgotten", [](ArchiveDB& d, int64_t job) { d.forgetJob(job); }, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new database for each case makes the first job number 1, which the expected rows above
    // take for granted and the assertion below confirms.
    const fs::path path = dir / ("caso" + std::to_string(++n) + ".sqlite");
    {
      ArchiveDB d(path);
      const int64_t job =
          d.registerJob("Boda", "/home/ana/Boda", "2024/Boda",
                        {archiveJobsFile("a.cr3", 10), archiveJobsFile("b.cr3", 20)});
      ASSERT_EQ(job, 1);
      for (int64_t volume : {4, 9}) {
        d.markVerified(job, volume, "a.cr3", kShaA);
        d.markVerified(job, volume, "b.cr3", kShaB);
        d.setCopy(job, volume, "2024/Boda", true);
      }
      // One file of each kind on the same copy, so the cases can show that settling b leaves the
      // record of a alone.
      d.markDamaged(job, 4, "b.cr3", ArchiveDB::Damage::differs);
      d.markDamaged(job, 4, "a.cr3", ArchiveDB::Damage::missing);
      // Found wrong is no longer verified there, as unmarkVerified leaves it.
      EXPECT_TRUE(d.verifiedFiles(job, 4).empty());
      // Copies come ordered by volume, so the first is volume 4, the damaged one, and the second
      // is volume 9, which keeps its date.
      EXPECT_FALSE(d.job(job)->copies[0].verifiedAt);
      EXPECT_TRUE(d.job(job)->copies[1].verifiedAt);
      c.then(d, job);
    }
    // The first connection was closed at the end of the block above, so what is read here comes
    // from the disk.
    ArchiveDB again(path);
    EXPECT_EQ(again.damagedCopies(), c.after);
    // damage gives one copy as a map from path to kind, and damagedCopies lists all copies in
    // rows. The map is built from the expected rows, so the two views have to agree.
    std::map<std::string, ArchiveDB::Damage> one;
    for (const CopyDamage& d : c.after) {
      for (const std::string& rel : d.differ) one[rel] = ArchiveDB::Damage::differs;
      for (const std::string& rel : d.missing) one[rel] = ArchiveDB::Damage::missing;
    }
    EXPECT_EQ(again.damage(1, 4), one);
    EXPECT_TRUE(again.damage(1, 9).empty());
  }
}

TEST_F(ArchiveJobsTest, APathThatCouldLeaveItsRootIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::string relPath, rel;
  };
  // The first four have a bad place for the job, and the rest a bad path for a file. The last
  // string is built with its length, 3, because otherwise it would end at the NUL and pass as a
  // plain "a".
  const Case cases[] = {
      {"", "a"},
      {"/abs", "a"},
      {"../fuera", "a"},
      {"a/../../b", "a"},
      {"ok", ""},
      {"ok", "/etc/x"},
      {"ok", "../x"},
      {"ok", "a/./b"},
      {"ok", "a//b"},
      {"ok", "a/"},
      {"ok", std::string("a\0b", 3)},
  };
  // A good file comes before the one that may be bad, so a check made while inserting, with
  // nothing undone, would leave a row behind. The count at the end shows that there is none.
  for (const Case& c : cases) {
    EXPECT_THROW(db.registerJob("J", "/j", c.relPath,
                                {archiveJobsFile("bien.cr3", 1), archiveJobsFile(c.rel, 2)}),
                 CatalogError)
        << c.relPath << " " << c.rel;
  }
  EXPECT_TRUE(db.jobs().empty());
  EXPECT_EQ(archiveJobsColumn(file, "SELECT COUNT(*) FROM job_files"),
            std::vector<std::string>{"0"});
}

TEST_F(ArchiveJobsTest, AFailedRegistrationLeavesTheJobAsItWas) {
  const int64_t job = verifiedOnTwo();
  // A time that is not a number cannot be stored: the second file fails after the first
  // one's change was written.
  EXPECT_THROW(db.registerJob("Boda", "/home/ana/Boda", "2024/Boda",
                              {archiveJobsFile("a.cr3", 11), archiveJobsFile("b.cr3", 20, NAN)}),
               CatalogError);
  // The change of a from 10 to 11 bytes was undone together with the rest: size, digest,
  // verifications and total are those from before, so the job can still be freed.
  const ArchiveJob after = *db.job(job);
  EXPECT_EQ(after.bytes, 30);
  EXPECT_TRUE(after.canFree());
  EXPECT_EQ(db.jobFiles(job)[0].size, 10);
  EXPECT_EQ(db.jobFiles(job)[0].sha, kShaA);
  EXPECT_EQ(db.verifiedFiles(job, 4).size(), 2u);
  // And the connection is usable afterwards.
  EXPECT_EQ(db.registerJob("Otra", "/otra", "otra", {archiveJobsFile("x", 1)}), job + 1);
}

TEST_F(ArchiveJobsTest, ForgettingAJobTakesAllItsRows) {
  const int64_t job = verifiedOnTwo();
  const int64_t other = db.registerJob("Otra", "/otra", "otra", {archiveJobsFile("x", 1)});
  // The other job has a verified file on volume 4, one of the volumes of the job being forgotten.
  // Deleting by volume instead of by job would take this row as well.
  db.markVerified(other, 4, "x", kShaA);
  db.forgetJob(job);
  EXPECT_EQ(db.job(job), std::nullopt);
  EXPECT_TRUE(db.jobFiles(job).empty());
  EXPECT_TRUE(db.verifiedFiles(job, 4).empty());
  // The whole table is counted, and zero is right because the other job never had setCopy called
  // for it.
  EXPECT_EQ(archiveJobsColumn(file, "SELECT COUNT(*) FROM job_copies"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(db.verifiedFiles(other, 4), std::set<std::string>{"x"});
}

}  // namespace

// Another program renames a table under the open archive: every list of it refuses in words
// instead of answering as if the table were empty (no jobs, no copies: a place that looks
// free, a disk that looks like no archive's).
TEST_F(ArchiveJobsTest, AListReadCutShortByAnotherProgramRefusesInsteadOfAnsweringEmpty) {
  const int64_t job = verifiedOnTwo();
  ArchiveVolume disk;
  disk.name = "ARCHIVO-A";
  disk.source = "disco";
  disk.rootPath = "/media/ana/ARCHIVO-A";
  db.save(disk);
  // Each read once first, so the connection holds the schema the rename then changes.
  ASSERT_EQ(db.jobs().size(), 1u);
  ASSERT_EQ(db.jobFiles(job).size(), 2u);
  ASSERT_EQ(db.verifiedFiles(job, 4).size(), 2u);
  ASSERT_EQ(db.volumes().size(), 1u);
  // Pairs each table with a read that needs it. jobs appears twice because it also reads the
  // copies of each job, so losing job_copies must make it refuse too, and not list jobs without
  // copies.
  const struct {
    const char* table;
    std::function<void()> read;
  } cases[] = {
      {"jobs", [&] { db.jobs(); }},
      {"job_copies", [&] { db.jobs(); }},
      {"job_files", [&] { db.jobFiles(job); }},
      {"job_file_copies", [&] { db.verifiedFiles(job, 4); }},
      {"volumes", [&] { db.volumes(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    {
      // The inner block closes this connection before the read, so the refusal comes from the
      // missing table and not from a lock still held.
      zuntest::StoreConnection other(file, SQLITE_OPEN_READWRITE);
      other.exec((std::string("ALTER TABLE ") + c.table + " RENAME TO apartada").c_str());
    }
    EXPECT_THROW(c.read(), CatalogError);
    zuntest::StoreConnection other(file, SQLITE_OPEN_READWRITE);
    // The table gets its name back before the next case, so each case has just one table missing.
    other.exec((std::string("ALTER TABLE apartada RENAME TO ") + c.table).c_str());
  }
  // The refusals leave the open archive usable: with the tables back in place, the same connection
  // reads the job again.
  EXPECT_EQ(db.jobs().size(), 1u);
}
