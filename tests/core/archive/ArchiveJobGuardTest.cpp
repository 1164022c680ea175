// What keeps a freed job from ending with fewer than two sound copies: a job folder that is an
// archive disk's copy, a resumed copy that trusts what it did not read back, the temporary files
// a dead copy left, a job with nothing to copy, and the room a copy keeps.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ArchiveFailureOf.h"
#include "StoreConnection.h"
#include "archive/ArchiveDB.h"
#include "archive/ArchiveDisk.h"
#include "archive/ArchiveJobRunner.h"
#include "archive/ArchiveScanner.h"
#include "support/Fixtures.h"
#include "support/TestDisks.h"

using namespace ZunCore;
namespace fs = std::filesystem;
using Failure = ArchiveJobRunner::Failure;

namespace {

class ArchiveJobGuardTest : public ::testing::Test {
 protected:
  zuntest::TempDir tmp;
  zuntest::TestDisks disks;
  const fs::path discos = disks.dir();
  const fs::path compu = tmp / "compu";
  zuntest::ScopedEnv data{"XDG_DATA_HOME", (tmp / "datos").string()};
  std::unique_ptr<ArchiveDB> db;

  void SetUp() override {
    fs::create_directories(compu);
    db = std::make_unique<ArchiveDB>(tmp / "archivo.sqlite");
  }
  void TearDown() override { ArchiveJobRunner::faults() = {}; }

  std::string disk(const std::string& name, const std::string& uuid,
                   int64_t free = 50'000'000'000) {
    return disks.addDisk(name, uuid, name, free).string();
  }

  // `n` files f01.bin… of `size` bytes each, every one different.
  fs::path folder(const std::string& name, int n, size_t size = 30'000) {
    const fs::path dir = compu / name;
    fs::create_directories(dir);
    for (int i = 1; i <= n; ++i) {
      std::string bytes(size, '\0');
      for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = char((k * 131 + size_t(i) * 7) & 0xff);
      const std::string name = (i < 10 ? "f0" : "f") + std::to_string(i) + ".bin";
      zuntest::writeText(dir / name, bytes);
    }
    return dir;
  }

  ArchiveJob prepare(const fs::path& dir, std::optional<std::string> rel = std::nullopt) {
    return ArchiveJobRunner::prepare(dir.string(), rel, *db);
  }
  ArchiveJob reread(const ArchiveJob& job) { return *db->job(job.id); }
  int64_t verifiedOn(const ArchiveJob& job, const std::string& mount) {
    const auto v = ArchiveJobRunner::existingVolume(mount, *db);
    return v ? int64_t(db->verifiedFiles(job.id, v->id).size()) : 0;
  }
  // Why `folder` may not be a job for where it is (on an archive disk, or holding one); none
  // when it may, and a test failure when it is refused for anything else.
  std::optional<Failure::OnArchiveDisk> diskRefusal(const fs::path& folder) {
    const auto refused =
        ArchiveJobRunner::refusal(folder.string(), ArchiveJobRunner::survey(folder), *db);
    if (!refused) return std::nullopt;
    const auto* on = std::get_if<Failure::OnArchiveDisk>(&refused->value);
    if (!on) ADD_FAILURE() << refused->what();
    return on ? std::optional(*on) : std::nullopt;
  }
  bool verifiedCopyOn(const ArchiveJob& job, const std::string& mount) {
    const auto v = ArchiveJobRunner::existingVolume(mount, *db);
    for (const ArchiveJob::Copy& c : reread(job).verifiedCopies()) {
      if (v && c.volumeId == v->id) return true;
    }
    return false;
  }
};

// A folder on a catalogued archive disk is that disk's copy (or lies beside its copies, or holds
// them): made a job and freed, it would take them away while the archive still counts them. The
// sheet's refusal, prepare and free all say so, naming the disk and the job whose place it is,
// as the place the folder lies in or the one it holds.
TEST_F(ArchiveJobGuardTest, AFolderOnAnArchiveDiskIsNeverAJobNorFreed) {
  const std::string a = disk("ARCHIVO-A", "AAAA-1111"), b = disk("ARCHIVO-B", "BBBB-2222");
  const std::string c = disk("ARCHIVO-C", "CCCC-3333");
  const std::string uncatalogued = disk("OTRO", "DDDD-4444");
  const ArchiveJob first = prepare(folder("X", 8));
  ASSERT_EQ(first.relPath, "Sueltos/X");
  ArchiveJobRunner::copy(first, a, *db, false);
  ArchiveJobRunner::copy(first, b, *db, false);
  ASSERT_TRUE(ArchiveJobRunner::free(first, *db));
  fs::create_directories(fs::path(b) / "Otros" / "Sueltas");
  zuntest::writeText(fs::path(b) / "Otros" / "Sueltas" / "a.jpg", "a");
  zuntest::writeText(fs::path(uncatalogued) / "Y" / "y.jpg", "y");

  struct Case {
    const char* what;
    fs::path folder;
    std::optional<std::string> disk;  // none: not refused
    bool holds;
    std::optional<std::string> job;
    std::string says = "";  // how the job's copy is said, when there is one
  };
  const std::string in = ", en la copia del trabajo «X» (Sueltos/X): ";
  const std::string holds = " y tiene adentro la copia del trabajo «X» (Sueltos/X): ";
  const Case cases[] = {
      {"the first job's copy on B", fs::path(b) / "Sueltos" / "X", "ARCHIVO-B", false, "X",
       "«X» está en el disco de archivo ARCHIVO-B" + in},
      {"the first job's place's parent", fs::path(b) / "Sueltos", "ARCHIVO-B", false, "X",
       "«Sueltos» está en el disco de archivo ARCHIVO-B" + holds},
      {"B's whole root, .disco included", fs::path(b), "ARCHIVO-B", false, "X",
       "«ARCHIVO-B» está en el disco de archivo ARCHIVO-B" + holds},
      {"a folder of B that is no job's", fs::path(b) / "Otros" / "Sueltas", "ARCHIVO-B", false,
       std::nullopt},
      {"the folder that holds the disks", discos, "ARCHIVO-A", true, std::nullopt},
      {"a disk the archive never catalogued", fs::path(uncatalogued) / "Y", std::nullopt, false,
       std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const auto on = diskRefusal(k.folder);
    EXPECT_EQ(on ? std::optional(on->disk) : std::nullopt, k.disk);
    if (!on || !k.disk) continue;
    EXPECT_EQ(on->holds, k.holds);
    EXPECT_EQ(on->job ? std::optional<std::string>(on->job->name) : std::nullopt, k.job);
    const std::string said = Failure(*on).what();
    EXPECT_NE(said.find(*k.disk), std::string::npos) << said;
    if (!k.says.empty()) {
      EXPECT_EQ(said.rfind(k.says, 0), 0u) << said;
    }
    const auto prepared = zuntest::archiveFailureOf<Failure::OnArchiveDisk>(
        [&] { prepare(k.folder, "Copia/" + k.folder.filename().string()); });
    EXPECT_TRUE(prepared);
  }
  EXPECT_EQ(db->jobs().size(), 1u);

  // A job of B's copy registered before the archive refused it: its two copies do not let it go.
  const fs::path copyOnB = fs::path(b) / "Sueltos" / "X";
  const int64_t id =
      db->registerJob("X", copyOnB.string(), "Copia/X", ArchiveJobRunner::files(copyOnB.string()));
  const ArchiveJob second = *db->job(id);
  ArchiveJobRunner::copy(second, a, *db, false);
  ArchiveJobRunner::copy(second, c, *db, false);
  ASSERT_TRUE(reread(second).canFree());
  const auto freed =
      zuntest::archiveFailureOf<Failure::OnArchiveDisk>([&] { ArchiveJobRunner::free(second, *db); });
  ASSERT_TRUE(freed);
  EXPECT_EQ(freed->disk, "ARCHIVO-B");
  ASSERT_TRUE(freed->job);
  EXPECT_EQ(freed->job->id, first.id);
  EXPECT_EQ(std::string(Failure(*freed).what()),
            "«X» está en el disco de archivo ARCHIVO-B, en la copia del trabajo «X» (Sueltos/X): "
            "archivarla y liberarla se llevaría esa copia. Archivá la carpeta de la compu, no una "
            "de un disco de archivo.");
  EXPECT_EQ(ArchiveJobRunner::files(copyOnB.string()).size(), 8u);

  // A folder of the disk that is no job's copy takes no copy away: it is refused for where it is.
  const auto other = diskRefusal(fs::path(b) / "Otros" / "Sueltas");
  ASSERT_TRUE(other);
  EXPECT_EQ(std::string(Failure(*other).what()),
            "«Sueltas» está en el disco de archivo ARCHIVO-B, donde solo se guardan las copias del "
            "archivo. Archivá la carpeta de la compu, no una de un disco de archivo.");
}

// An archive disk is one that holds a job's copy, finished or cut short, even once the archive
// forgot it (its manifests stay at its root). A catalogued folder or disk that holds none is a
// place like any other: its folders are jobs.
TEST_F(ArchiveJobGuardTest, OnlyADiskThatHoldsCopiesKeepsJobFoldersOff) {
  const std::string a = disk("ARCHIVO-A", "AAAA-1111"), b = disk("ARCHIVO-B", "BBBB-2222");
  const std::string c = disk("ARCHIVO-C", "CCCC-3333"), d = disk("FOTOS-D", "DDDD-4444");
  const std::string f = disk("ARCHIVO-F", "FFFF-6666");
  ArchiveJobRunner::copy(prepare(folder("Boda", 2)), a, *db, false);
  // C: a copy cut after its first file, before it wrote any manifest.
  const ArchiveJob cumple = prepare(folder("Cumple", 3));
  const fs::path away = tmp / "ARCHIVO-C.fuera";
  ArchiveJobRunner::faults().verified = [&](int64_t k, const std::string&) {
    if (k == 1) fs::rename(c, away);
  };
  EXPECT_TRUE(zuntest::archiveFailureOf<Failure::DiskGone>(
      [&] { ArchiveJobRunner::copy(cumple, c, *db, false); }));
  ArchiveJobRunner::faults() = {};
  fs::rename(away, c);
  ASSERT_FALSE(
      fs::exists(fs::path(c) / "_manifiestos" / ArchiveJobRunner::manifestName(cumple.relPath)));
  // The computer's Pictures and a disk of photos, catalogued, and no copy on either.
  const fs::path pictures = compu / "Pictures";
  for (const fs::path& dir : {pictures / "2026" / "12" / "18_Cumple", fs::path(d) / "Fotos"}) {
    zuntest::writeText(dir / "IMG_1.jpg", "foto");
  }
  ArchiveScanner::run(pictures.string(), std::nullopt, std::nullopt, *db);
  ArchiveScanner::run(d, std::nullopt, std::nullopt, *db);
  // F: a disk with a verified copy, taken out of the archive afterwards (the last volume made,
  // so no volume made before takes its number).
  ArchiveJobRunner::copy(prepare(folder("Viaje", 2)), f, *db, false);
  db->deleteVolume(ArchiveJobRunner::existingVolume(f, *db)->id);
  for (const std::string& disk : {a, c, f}) {
    zuntest::writeText(fs::path(disk) / "Otra" / "x.jpg", "x");
  }

  struct Case {
    const char* what;
    fs::path folder;
    std::optional<std::string> disk;  // none: a job folder like any other
  };
  const Case cases[] = {
      {"a folder of a catalogued folder of the computer", pictures / "2026" / "12" / "18_Cumple",
       std::nullopt},
      {"a folder of a catalogued disk that holds no copy", fs::path(d) / "Fotos", std::nullopt},
      {"a folder of a disk that holds a copy", fs::path(a) / "Otra", "ARCHIVO-A"},
      {"a folder of a disk where a copy was cut", fs::path(c) / "Otra", "ARCHIVO-C"},
      {"a folder of a disk the archive forgot", fs::path(f) / "Otra", "ARCHIVO-F"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const auto on = diskRefusal(k.folder);
    EXPECT_EQ(on ? std::optional(on->disk) : std::nullopt, k.disk);
    if (on) {
      EXPECT_FALSE(on->holds);
    }
  }

  // The catalogued folder's job archives to two disks and leaves the computer.
  const fs::path job = pictures / "2026" / "12" / "18_Cumple";
  const ArchiveJob birthday = prepare(job, "2026/12/18_Cumple");
  ArchiveJobRunner::copy(birthday, a, *db, false);
  ArchiveJobRunner::copy(birthday, b, *db, false);
  EXPECT_TRUE(ArchiveJobRunner::free(birthday, *db));
  EXPECT_FALSE(fs::exists(job));
}

// The disk a copy goes to is an archive disk: a job folder on it is not copied there, to be
// freed from the disk that holds its copy; copied to another disk it goes.
TEST_F(ArchiveJobGuardTest, ACopyRefusesAJobFolderOnTheDiskItGoesTo) {
  const std::string a = disk("ARCHIVO-A", "AAAA-1111"), g = disk("TRABAJO-G", "GGGG-7777");
  const fs::path onG = fs::path(g) / "Trabajos" / "Boda";
  zuntest::writeText(onG / "IMG_1.jpg", "foto");
  const ArchiveJob job = prepare(onG, "2026/12/Boda");
  const auto refused = zuntest::archiveFailureOf<Failure::OnArchiveDisk>(
      [&] { ArchiveJobRunner::copy(job, g, *db, false); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->disk, "TRABAJO-G");
  EXPECT_FALSE(fs::exists(fs::path(g) / "2026"));
  EXPECT_FALSE(ArchiveJobRunner::existingVolume(g, *db));
  ArchiveJobRunner::copy(job, a, *db, false);
  EXPECT_TRUE(verifiedCopyOn(job, a));
}

// While the archive cannot be read, a disk still says it is one by the manifests the archive
// left at its root; a plugged-in disk that says nothing cannot be told and is refused; the
// computer's own folders are jobs as ever.
TEST_F(ArchiveJobGuardTest, AnArchiveThatCannotBeReadKnowsItsDisksByTheirManifests) {
  const std::string a = disk("ARCHIVO-A", "AAAA-1111"), e = disk("OTRO-E", "EEEE-5555");
  ArchiveJobRunner::copy(prepare(folder("Boda", 2), "2026/12/17_Boda"), a, *db, false);
  const fs::path mine = folder("Cumple", 1);
  zuntest::writeText(fs::path(e) / "Fotos" / "IMG_1.jpg", "foto");
  {
    zuntest::StoreConnection raw(tmp / "archivo.sqlite", SQLITE_OPEN_READWRITE);
    raw.exec("ALTER TABLE volumes RENAME TO volumes_x;");
  }
  // The archive opens, and its reads come back empty or fail.

  const auto onA = diskRefusal(fs::path(a) / "2026" / "12" / "17_Boda");
  EXPECT_EQ(onA ? onA->disk : "", "ARCHIVO-A");

  const fs::path fotos = fs::path(e) / "Fotos";
  const auto onE = ArchiveJobRunner::refusal(fotos.string(), ArchiveJobRunner::survey(fotos), *db);
  ASSERT_TRUE(onE);
  ASSERT_TRUE(std::holds_alternative<Failure::Refused>(onE->value)) << onE->what();
  EXPECT_EQ(std::string(onE->what()).rfind("No se pudo leer el archivo (", 0), 0u) << onE->what();
  EXPECT_NE(std::string(onE->what()).find("«Fotos»"), std::string::npos) << onE->what();

  const auto own = ArchiveJobRunner::refusal(mine.string(), ArchiveJobRunner::survey(mine), *db);
  EXPECT_FALSE(own) << own->what();
}

// A disk reached through a second mount of its file system is the same disk: its folders are
// no job folders there either, and a copy reached that way is named as by its own path, whether
// the mount shows the disk's root or one of its folders.
TEST_F(ArchiveJobGuardTest, ABindMountOfAnArchiveDiskIsThatDisk) {
  const fs::path k = disks.path("ARCHIVO-K");
  fs::create_directories(k);
  // Room for the margin a copy keeps free; a tmpfs takes memory only for what is written.
  zuntest::LoopMount tmpfs(k, zuntest::LoopMount::Tmpfs, int64_t(256) << 20);
  if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.whyNot();
  ArchiveJobRunner::copy(prepare(folder("Boda", 2), "2026/12/17_Boda"), k.string(), *db, false);
  fs::create_directories(k / "Otros" / "Sueltas");
  struct Case {
    const char* what;
    fs::path from;     // what is mounted a second time
    fs::path reached;  // the folder asked of, below that second mount
    bool job;          // it lies in the job's copy
  };
  const Case cases[] = {
      {"the disk's root", k, fs::path("2026") / "12" / "17_Boda", true},
      {"a folder of the disk", k / "2026", fs::path("12") / "17_Boda", true},
      {"a folder inside the copy", k / "2026" / "12", fs::path("17_Boda"), true},
      {"a folder of the disk beside the copy", k / "Otros", fs::path("Sueltas"), false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path other = tmp / ("otra" + std::to_string(++n));
    fs::create_directories(other);
    zuntest::BindMount bind(c.from, other);
    if (!bind.mounted()) GTEST_SKIP() << bind.whyNot();
    const auto refused = zuntest::archiveFailureOf<Failure::OnArchiveDisk>(
        [&] { prepare(other / c.reached, "Copia/Boda"); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->disk, "ARCHIVO-K");
    EXPECT_EQ(refused->job.has_value(), c.job);
    if (refused->job) {
      EXPECT_EQ(refused->job->relPath, "2026/12/17_Boda");
    }
    EXPECT_EQ(db->jobs().size(), 1u);
  }
}

// A resumed copy reads back what the run before it verified, however recent: a byte flipped on
// the disk since (size and time kept) is found, and the disk is not marked verified with it.
TEST_F(ArchiveJobGuardTest, AResumedCopyReadsBackWhatTheCutRunVerified) {
  struct Case {
    std::string cutAfter;  // the disk is unplugged once this file is verified
    std::string flipped;   // a byte of it flipped on the disk, size and time kept, after the cut
  };
  const Case cases[] = {
      {"f02.bin", "f01.bin"},
      {"f02.bin", "f02.bin"},
      {"f04.bin", "f03.bin"},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.cutAfter + " " + k.flipped);
    const std::string name = "J" + std::to_string(++n);
    const ArchiveJob job = prepare(folder(name, 6, 300'000));
    const std::string a = disk("A" + name, "AAAA-000" + std::to_string(n));
    const std::string b = disk("B" + name, "BBBB-000" + std::to_string(n));
    const fs::path away = tmp / ("A" + name + ".fuera");
    ArchiveJobRunner::faults().verified = [&](int64_t, const std::string& rel) {
      if (rel == k.cutAfter) fs::rename(a, away);
    };
    EXPECT_TRUE(
        zuntest::archiveFailureOf<Failure::DiskGone>([&] { ArchiveJobRunner::copy(job, a, *db, false); }));
    ArchiveJobRunner::faults() = {};
    fs::rename(away, a);
    ASSERT_EQ(verifiedOn(job, a), std::stoi(k.cutAfter.substr(1, 2)));
    ASSERT_FALSE(verifiedCopyOn(job, a));
    zuntest::flipByte(fs::path(a) / job.relPath / k.flipped, 1000);

    const auto damaged =
        zuntest::archiveFailureOf<Failure::Damaged>([&] { ArchiveJobRunner::copy(job, a, *db, false); });
    ASSERT_TRUE(damaged);
    EXPECT_EQ(damaged->differ, std::vector<std::string>{k.flipped});
    EXPECT_FALSE(verifiedCopyOn(job, a));
    ArchiveJobRunner::copy(job, b, *db, false);
    EXPECT_TRUE(zuntest::archiveFailureOf<Failure::NotTwoCopies>([&] { ArchiveJobRunner::free(job, *db); }));
    EXPECT_TRUE(fs::exists(job.sourcePath));

    // The next run copies it again, and now the two copies let the folder go.
    ArchiveJobRunner::copy(job, a, *db, false);
    EXPECT_EQ(zuntest::readText(fs::path(a) / job.relPath / k.flipped),
              zuntest::readText(fs::path(job.sourcePath) / k.flipped));
    EXPECT_TRUE(ArchiveJobRunner::free(job, *db));
  }
}

// A copy that died leaves its temporary files behind: the next copy of the job removes, from
// the job's own folders on that disk, the files of exactly that name shape, and only while no
// other copy of the job there is running (it holds the job folder's lock).
TEST_F(ArchiveJobGuardTest, ACopyRemovesTheTemporariesADeadCopyLeftInItsFolders) {
  const std::string dead = ".zun-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.zunpart";
  const std::string dead2 = ".zun-00000000-0000-0000-0000-000000000000.zunpart";
  const std::vector<std::string> notOurs = {
      ".zun-0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.zunpart",  // lower case: not a name we give
      ".zun-0F1E2D3C4B5A69788796A5B4C3D2E1F0.zunpart",      // no hyphens
      ".zun-1234.zunpart",
      "IMG_1.CR3.zunpart",
      ".zun-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.zunpart.bak",
  };
  struct Case {
    const char* what;
    bool held;    // another copy of the job runs there
    bool resume;  // the rerun still has files to write, else it only reads back
  };
  const Case cases[] = {
      {"a rerun that reads back", false, false},
      {"a rerun that writes", false, true},
      {"another copy running", true, false},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string name = "T" + std::to_string(++n);
    const fs::path src = folder(name, 3);
    fs::create_directories(src / "sub");
    zuntest::writeText(src / "sub" / "g.bin", std::string(5000, 'g'));
    const ArchiveJob job = prepare(src);
    const std::string a = disk("A" + name, "AAAA-100" + std::to_string(n));
    ArchiveJobRunner::copy(job, a, *db, false);
    const fs::path place = fs::path(a) / job.relPath;
    if (k.resume) fs::remove(place / "f03.bin");

    const std::vector<fs::path> leftovers = {place / dead, place / dead2, place / "sub" / dead};
    for (const fs::path& p : leftovers) zuntest::writeText(p, std::string(16'000, 'x'));
    std::vector<fs::path> kept;
    for (const std::string& s : notOurs) kept.push_back(place / s);
    kept.push_back(fs::path(a) / "_manifiestos" / dead);  // not the job's folder
    kept.push_back(fs::path(a) / "Sueltos" / dead);       // above it
    for (const fs::path& p : kept) zuntest::writeText(p, "no es nuestro");
    fs::create_directories(place / "sub" / dead2);  // a folder of that name is no temporary

    int other = -1;
    if (k.held) {
      other = ::open(place.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(other, 0);
      ASSERT_EQ(::flock(other, LOCK_SH), 0);
    }
    ArchiveJobRunner::copy(job, a, *db, false);
    if (other >= 0) ::close(other);
    EXPECT_TRUE(verifiedCopyOn(job, a));
    for (const fs::path& p : leftovers) EXPECT_EQ(fs::exists(p), k.held) << p;
    for (const fs::path& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::is_directory(place / "sub" / dead2));
  }
}

// A dead copy's temporary files go wherever they lie beneath the job's place on the disk, also
// in folders that have since left the job or that it never had; a file of the job itself that
// has that very name stays (the copies on both disks stay whole and the folder may be freed),
// and a link out of the place is never followed.
TEST_F(ArchiveJobGuardTest, EveryDeadTemporaryBeneathThePlaceGoesButNoFileOfTheJob) {
  const std::string dead = ".zun-0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9.zunpart";
  const std::string dead2 = ".zun-11111111-2222-3333-4444-555555555555.zunpart";
  const fs::path src = folder("S", 2);
  zuntest::writeText(src / "sub" / "h01.bin", std::string(40'000, 'h'));
  zuntest::writeText(src / dead, "un archivo del trabajo");
  zuntest::writeText(src / "RAW" / dead2, "otro archivo del trabajo");
  const std::string a = disk("ARCHIVO-A", "AAAA-5555"), b = disk("ARCHIVO-B", "BBBB-5555");
  const ArchiveJob first = prepare(src);
  ArchiveJobRunner::copy(first, a, *db, false);
  ArchiveJobRunner::copy(first, b, *db, false);
  const fs::path place = fs::path(a) / first.relPath;
  const fs::path outside = compu / "Afuera";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, place / "enlace");

  struct Case {
    fs::path path;
    bool kept;
  };
  const Case cases[] = {
      {place / "sub" / dead2, false},                   // a folder that left the job
      {place / "sub" / "mas" / "hondo" / dead, false},  // below it
      {place / "Nueva" / dead, false},                  // a folder the job never had
      {place / dead, true},                             // the job's own file
      {place / "RAW" / dead2, true},                    // and another in its folder
      {outside / dead, true},                           // behind a link
  };
  for (const Case& k : cases) {
    if (!fs::exists(k.path)) zuntest::writeText(k.path, std::string(16'000, 'x'));
  }
  // The copy died with files in flight in sub/, which then left the folder.
  fs::remove_all(src / "sub");
  const ArchiveJob job = prepare(src);
  ASSERT_EQ(job.id, first.id);
  ArchiveJobRunner::copy(job, a, *db, false);
  for (const Case& k : cases) EXPECT_EQ(fs::exists(k.path), k.kept) << k.path;
  EXPECT_EQ(zuntest::readText(place / dead), "un archivo del trabajo");
  EXPECT_TRUE(verifiedCopyOn(job, a));

  // Again, to one disk: the job's own files are still there, read back and whole.
  ArchiveJobRunner::copy(job, a, *db, false);
  for (const ArchiveJobRunner::DiskCheck& d : ArchiveJobRunner::verify(job, *db).disks) {
    EXPECT_EQ(d.state, ArchiveJobRunner::DiskCheck::State::verified) << d.message;
  }
  EXPECT_TRUE(ArchiveJobRunner::free(job, *db));
}

// A folder holding only what a copy leaves out has nothing to archive: no job is made of it, a
// job without files is never copied nor marked verified, and freeing never sends a file that no
// disk holds to the Trash without naming it first.
TEST_F(ArchiveJobGuardTest, NothingToCopyIsNoJobAndWhatNoDiskHoldsIsNamedBeforeFreeing) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // relative to the folder
    bool emptySubfolder;
  };
  const Case cases[] = {
      {"an empty folder", {}, false},
      {"what the file manager leaves", {".DS_Store", "._IMG_0001.CR2"}, true},
      {"debris in a subfolder", {"sub/.localized", "sub/._x.jpg"}, false},
  };
  const std::string a = disk("ARCHIVO-A", "AAAA-2222"), b = disk("ARCHIVO-B", "BBBB-3333");
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const fs::path dir = compu / ("Vacio" + std::to_string(++n));
    fs::create_directories(dir);
    for (const std::string& f : k.files) zuntest::writeText(dir / f, "x");
    if (k.emptySubfolder) fs::create_directories(dir / "Vacia");
    const auto refused =
        ArchiveJobRunner::refusal(dir.string(), ArchiveJobRunner::survey(dir), *db);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(std::holds_alternative<Failure::NothingToCopy>(refused->value)) << refused->what();
    EXPECT_TRUE(zuntest::archiveFailureOf<Failure::NothingToCopy>([&] { prepare(dir); }));

    // A job of it that got into the archive anyway is copied nowhere and never verified.
    const int64_t id = db->registerJob(dir.filename().string(), dir.string(),
                                       "Sueltos/" + dir.filename().string(), {});
    const ArchiveJob job = *db->job(id);
    for (const std::string& mount : {a, b}) {
      EXPECT_TRUE(zuntest::archiveFailureOf<Failure::NothingToCopy>(
          [&] { ArchiveJobRunner::copy(job, mount, *db, true); }));
    }
    EXPECT_TRUE(reread(job).verifiedCopies().empty());
    EXPECT_TRUE(zuntest::archiveFailureOf<Failure::NotTwoCopies>([&] { ArchiveJobRunner::free(job, *db); }));
    EXPECT_TRUE(fs::exists(dir));
  }

  // A job with files and debris beside them: the debris is named, and goes only once it was.
  const fs::path dir = folder("Boda", 2);
  zuntest::writeText(dir / ".DS_Store", "x");
  zuntest::writeText(dir / "sub" / "._IMG_0001.CR2", "x");
  const ArchiveJob job = prepare(dir);
  ArchiveJobRunner::copy(job, a, *db, false);
  ArchiveJobRunner::copy(job, b, *db, false);
  const auto left = zuntest::archiveFailureOf<Failure::LeftOut>([&] { ArchiveJobRunner::free(job, *db); });
  ASSERT_TRUE(left);
  EXPECT_EQ(left->paths, (std::vector<std::string>{".DS_Store", "sub/._IMG_0001.CR2"}));
  EXPECT_NE(std::string(Failure(*left).what()).find(".DS_Store, sub/._IMG_0001.CR2"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(dir / ".DS_Store"));
  EXPECT_TRUE(
      zuntest::archiveFailureOf<Failure::LeftOut>([&] { ArchiveJobRunner::free(job, *db, {".DS_Store"}); }));
  EXPECT_TRUE(ArchiveJobRunner::free(job, *db, {".DS_Store", "sub/._IMG_0001.CR2"}));
  EXPECT_FALSE(fs::exists(dir));
}

// The copy's refusal for room says the margin it keeps, in the sizes the window shows.
TEST_F(ArchiveJobGuardTest, NoRoomSaysTheMarginTheCopyKeeps) {
  struct Case {
    Failure::NoSpace room;
    std::string text;
  };
  const Case cases[] = {
      {{"ARCHIVO-C", 36'300'000, 175'400'000, 200'000'000},
       "No entra en ARCHIVO-C: hacen falta 36,3 MB, más 200 MB que la copia deja libres en el "
       "disco, y quedan 175,4 MB."},
      {{"B", 1'234'567'890, 1'300'000'000, 200'000'000},
       "No entra en B: hacen falta 1,23 GB, más 200 MB que la copia deja libres en el disco, y "
       "quedan 1,3 GB."},
      // The disk itself said it was full: no margin to speak of.
      {{"B", 1'234'567'890, 3'500'000, 0}, "No entra en B: hacen falta 1,23 GB y quedan 3,5 MB."},
  };
  for (const Case& k : cases) EXPECT_EQ(Failure(k.room).what(), k.text);

  const ArchiveJob job = prepare(folder("Grande", 2));
  const std::string c = disk("ARCHIVO-C", "CCCC-4444", 175'400'000);
  const auto room =
      zuntest::archiveFailureOf<Failure::NoSpace>([&] { ArchiveJobRunner::copy(job, c, *db, false); });
  ASSERT_TRUE(room);
  EXPECT_EQ(room->margin, ArchiveJobRunner::roomMargin);
  EXPECT_EQ(room->need, job.bytes);
}

}  // namespace
