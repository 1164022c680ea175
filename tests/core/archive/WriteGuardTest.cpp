// The guard every write asks: an answer kept for a place is what the archive guard says now,
// however the archive or the disks changed since it was worked out.

#include "archive/WriteGuard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "archive/ArchiveDB.h"
#include "archive/ArchiveJobRunner.h"
#include "support/Fixtures.h"
#include "support/TestDisks.h"

using namespace ZunCore;
namespace fs = std::filesystem;
using Kind = ArchiveGuard::Answer::Kind;

namespace {

class WriteGuardTest : public ::testing::Test {
 protected:
  zuntest::TempDir tmp;
  zuntest::TestDisks disks;
  const fs::path compu = tmp / "compu";
  const fs::path file = tmp / "Archivo" / "archivo.sqlite";
  std::shared_ptr<ArchiveDB> db;

  void SetUp() override { db = std::make_shared<ArchiveDB>(file); }

  ArchiveJob job(ArchiveDB& archive, const std::string& name, const std::string& rel) {
    const fs::path dir = compu / name;
    zuntest::writeText(dir / "IMG_1.jpg", name + " 1");
    return ArchiveJobRunner::prepare(dir.string(), rel, archive);
  }
};

// Asked again with nothing changed, a place costs no new look; a copy landing on its disk (from
// this connection or another one, as another program's), a disk that goes and comes back, and
// what the caller last read of the archive each make the next answer a new one, and right.
TEST_F(WriteGuardTest, AnAnswerIsKeptOnlyUntilTheArchiveOrTheDisksChange) {
  const fs::path e = disks.addDisk("TRABAJO-E", "EEEE-5555", "TRABAJO-E");
  const fs::path f = disks.addDisk("TRABAJO-F", "FFFF-6666", "TRABAJO-F");
  const fs::path fotosE = e / "Fotos";
  const fs::path fotosF = f / "Fotos";
  fs::create_directories(fotosE);
  fs::create_directories(fotosF);
  WriteGuard guard;
  guard.setArchive(db, {});

  struct Step {
    const char* what;
    std::function<void()> change;
    fs::path place;
    Kind kind;
    bool worked;  // the answer had to be worked out again
  };
  const Step steps[] = {
      {"first asked", [] {}, fotosE, Kind::none, true},
      {"asked again", [] {}, fotosE, Kind::none, false},
      {"another place", [] {}, fotosF, Kind::none, true},
      {"a copy lands on the disk",
       [&] { ArchiveJobRunner::copy(job(*db, "Boda", "2026/12/17_Boda"), e.string(), *db, false); },
       fotosE, Kind::on, true},
      {"asked again after it", [] {}, fotosE, Kind::on, false},
      {"another connection copies onto the other disk",
       [&] {
         ArchiveDB other(file);
         ArchiveJobRunner::copy(job(other, "Cumple", "2026/12/18_Cumple"), f.string(), other,
                                false);
       },
       fotosF, Kind::on, true},
      {"the disk is unplugged", [&] { disks.unplug("TRABAJO-E"); }, fotosE, Kind::none, true},
      {"and plugged back", [&] { disks.plugBack("TRABAJO-E"); }, fotosE, Kind::on, true},
      {"the caller read the archive again", [&] { guard.setArchive(db, {}); }, fotosE, Kind::on,
       true},
      {"dropped", [&] { guard.drop(); }, fotosE, Kind::on, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    const uint64_t before = guard.worked();
    const ArchiveGuard::Answer at = guard.at(step.place.string());
    EXPECT_EQ(at.kind, step.kind);
    EXPECT_EQ(guard.worked() - before, step.worked ? 1u : 0u);
    EXPECT_EQ(guard.writable(step.place.string()), step.kind == Kind::none);
  }
}

// The manifests on the way to a place are looked at on every ask: another archive file's copy
// marks a disk with no change to this archive's folder nor to the mounts.
TEST_F(WriteGuardTest, AnotherArchivesMarksOnADiskAreSeenAtOnce) {
  const fs::path e = disks.addDisk("TRABAJO-E", "EEEE-5555", "TRABAJO-E");
  const fs::path fotos = e / "Fotos";
  fs::create_directories(fotos);
  WriteGuard guard;
  guard.setArchive(db, {});
  struct Step {
    const char* what;
    std::function<void()> change;
    Kind kind;
  };
  const Step steps[] = {
      {"first asked", [] {}, Kind::none},
      {"another archive file marks the disk",
       [&] { fs::create_directories(e / ArchiveGuard::kManifests); }, Kind::on},
      {"asked again", [] {}, Kind::on},
      {"its marks taken away", [&] { fs::remove(e / ArchiveGuard::kManifests); }, Kind::none},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    EXPECT_EQ(guard.at(fotos.string()).kind, step.kind);
  }
}

// An answer is kept by where the write lands, not by the name it is asked by: a link on the way
// pointed elsewhere while the guard lives leads to another place, told afresh, and pointed back
// it finds its first answer again.
TEST_F(WriteGuardTest, ALinkOnTheWayPointedElsewhereIsAskedAfresh) {
  struct Case {
    const char* what;
    bool archive;     // else it did not open
    bool toTheDisks;  // else to a disk that bears no manifests
    Kind kind;        // of the place the link leads to now
  };
  const Case cases[] = {
      {"to a disk that bears no manifests, without the archive", false, false, Kind::unknown},
      {"to the folder that holds the archive disks", true, true, Kind::holds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zuntest::TempDir here;
    zuntest::TestDisks plugged;
    const fs::path a = plugged.addDisk("ARCHIVO-A", "AAAA-1111", "ARCHIVO-A");
    const fs::path e = plugged.addDisk("TRABAJO-E", "EEEE-5555", "TRABAJO-E");
    const fs::path archiveFile = here / "Archivo" / "archivo.sqlite";
    ArchiveDB archive(archiveFile);
    const fs::path mine = here / "compu" / "fotos";
    zuntest::writeText(mine / "IMG_1.jpg", "1");
    ArchiveJobRunner::copy(ArchiveJobRunner::prepare(mine.string(), "2026/Fotos", archive),
                           a.string(), archive, false);
    WriteGuard guard;
    if (c.archive) {
      guard.setArchive(std::make_shared<ArchiveDB>(archiveFile), {});
    } else {
      guard.setArchive(nullptr, {{}, "no se pudo abrir"});
    }
    const fs::path link = here / "compu" / "enlace";
    fs::create_directory_symlink(mine, link);
    const std::string place = link.string();
    EXPECT_EQ(guard.at(place).kind, Kind::none);
    fs::remove(link);
    fs::create_directory_symlink(c.toTheDisks ? plugged.dir() : e, link);
    EXPECT_EQ(guard.at(place).kind, c.kind);
    EXPECT_EQ(guard.writable(place), c.kind == Kind::holds);
    fs::remove(link);
    fs::create_directory_symlink(mine, link);
    const uint64_t before = guard.worked();
    EXPECT_EQ(guard.at(place).kind, Kind::none);
    EXPECT_EQ(guard.worked(), before);
  }
}

// A guard that cannot tell refuses: with no archive, a plugged-in disk that bears no manifests
// is no place to write, and the computer's folders are.
TEST_F(WriteGuardTest, WithoutAnArchiveOnlyTheComputerIsWritable) {
  const fs::path e = disks.addDisk("TRABAJO-E", "EEEE-5555", "TRABAJO-E");
  fs::create_directories(compu);
  WriteGuard guard;
  guard.setArchive(nullptr, {{}, "no se pudo abrir"});
  EXPECT_EQ(guard.at(e.string()).kind, Kind::unknown);
  EXPECT_FALSE(guard.writable(e.string()));
  EXPECT_TRUE(guard.writable(compu.string()));
}

}  // namespace
