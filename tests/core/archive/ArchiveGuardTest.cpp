// Which archive disk a place lies on, asked with the archive, with an archive that does not
// answer, and with none at all: what every writer of the program goes by.

#include "archive/ArchiveGuard.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "StoreConnection.h"
#include "archive/ArchiveDB.h"
#include "archive/ArchiveJobRunner.h"
#include "archive/ArchiveScanner.h"
#include "support/Fixtures.h"
#include "support/TestDisks.h"

using namespace ZunCore;
namespace fs = std::filesystem;
using Kind = ArchiveGuard::Answer::Kind;

namespace {

class ArchiveGuardTest : public ::testing::Test {
 protected:
  zuntest::TempDir tmp;
  zuntest::TestDisks disks;
  const fs::path compu = tmp / "compu";
  const fs::path file = tmp / "archivo.sqlite";
  std::unique_ptr<ArchiveDB> db;
  std::string a, c, e;  // a disk with a verified copy, one with a copy cut short, one with none

  void SetUp() override {
    db = std::make_unique<ArchiveDB>(file);
    a = disks.addDisk("ARCHIVO-A", "AAAA-1111", "ARCHIVO-A").string();
    c = disks.addDisk("ARCHIVO-C", "CCCC-3333", "ARCHIVO-C").string();
    e = disks.addDisk("OTRO-E", "EEEE-5555", "OTRO-E").string();
    ArchiveJobRunner::copy(job("Boda", "2026/12/17_Boda"), a, *db, false);
    // A copy cut on its first file: recorded, with no manifest on the disk yet.
    const fs::path away = tmp / "ARCHIVO-C.fuera";
    ArchiveJobRunner::faults().verified = [&](int64_t, const std::string&) { fs::rename(c, away); };
    try {
      ArchiveJobRunner::copy(job("Cumple", "2026/12/18_Cumple"), c, *db, false);
    } catch (const ArchiveJobRunner::Failure&) {
    }
    ArchiveJobRunner::faults() = {};
    fs::rename(away, c);
    ASSERT_TRUE(fs::exists(fs::path(c) / "2026" / "12" / "18_Cumple"));
    // As a copy cut before copies marked their disk first left it: only the archive knows it.
    ASSERT_TRUE(fs::is_empty(fs::path(c) / ArchiveGuard::kManifests));
    fs::remove(fs::path(c) / ArchiveGuard::kManifests);
  }
  void TearDown() override { ArchiveJobRunner::faults() = {}; }

  ArchiveJob job(const std::string& name, const std::string& rel) {
    const fs::path dir = compu / name;
    zuntest::writeText(dir / "IMG_1.jpg", name + " 1");
    zuntest::writeText(dir / "IMG_2.jpg", name + " 2");
    return ArchiveJobRunner::prepare(dir.string(), rel, *db);
  }
};

// Without an answer from the archive, the disks it wrote are known by their manifests, and by
// what the caller last read of the archive; a plugged-in disk that neither names cannot be told,
// and the computer's own folders are places like any other.
TEST_F(ArchiveGuardTest, WithoutTheArchiveTheDisksItWroteAreStillKnown) {
  const ArchiveGuard::Known lastRead{db->archiveDisks(), ""};
  ASSERT_EQ(lastRead.disks.size(), 2u);
  struct Case {
    const char* what;
    fs::path place;
    bool remembered;  // the caller passes the disks it last read
    Kind kind;
    std::string disk;
  };
  const fs::path copyOnA = fs::path(a) / "2026" / "12" / "17_Boda";
  const Case cases[] = {
      {"a copy on a disk with manifests", copyOnA, false, Kind::on, "ARCHIVO-A"},
      {"a file still to be made there", copyOnA / "nuevo" / "IMG_1-copia.jpg", false, Kind::on,
       "ARCHIVO-A"},
      {"a cut copy, remembered", fs::path(c) / "2026" / "12" / "18_Cumple", true, Kind::on,
       "ARCHIVO-C"},
      {"a cut copy, not remembered", fs::path(c) / "2026" / "12" / "18_Cumple", false,
       Kind::unknown, ""},
      {"a disk that holds nothing of the archive", fs::path(e), true, Kind::unknown, ""},
      {"a folder of the computer", compu / "Boda", true, Kind::none, ""},
  };
  // An archive file that is not one does not open; one whose tables are gone opens and does not
  // answer.
  const fs::path garbage = tmp / "basura.sqlite";
  zuntest::writeText(garbage, std::string(4096, 'x'));
  std::string why;
  try {
    ArchiveDB broken(garbage);
  } catch (const std::exception& error) {
    why = error.what();
  }
  ASSERT_FALSE(why.empty());
  if (why.back() == '.') why.pop_back();  // said inside its caller's sentence
  {
    zuntest::StoreConnection raw(file, SQLITE_OPEN_READWRITE);
    raw.exec("ALTER TABLE volumes RENAME TO volumes_x;");
  }
  for (const bool opened : {false, true}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.what) + (opened ? ", tables gone" : ", no archive"));
      ArchiveGuard::Known known = k.remembered ? lastRead : ArchiveGuard::Known{};
      known.missing = why;
      const ArchiveGuard::Answer at =
          ArchiveGuard::at(k.place.string(), opened ? db.get() : nullptr, known);
      EXPECT_EQ(at.kind, k.kind);
      EXPECT_EQ(at.disk, k.disk);
      if (opened) {
        EXPECT_FALSE(at.unread.empty());
        EXPECT_NE(at.unread, why);
      } else {
        EXPECT_EQ(at.unread, why);
      }
    }
  }
}

// With the archive: the disks that hold a job's copy, plugged in, and no other place; a folder
// that holds one holds it; a disk reached by a link is the disk it leads to.
TEST_F(ArchiveGuardTest, WithTheArchiveTheDisksHoldingCopiesAreArchiveDisks) {
  fs::create_directories(compu);
  // Catalogued, and still no archive disk: it holds no copy.
  zuntest::writeText(fs::path(e) / "Fotos" / "IMG_1.jpg", "foto");
  ArchiveScanner::run(e, std::nullopt, std::nullopt, *db);
  ASSERT_TRUE(ArchiveJobRunner::existingVolume(e, *db));
  fs::create_directory_symlink(fs::path(a) / "2026", compu / "enlace");
  struct Case {
    const char* what;
    fs::path place;
    Kind kind;
    std::string disk;
  };
  const Case cases[] = {
      {"a copy", fs::path(a) / "2026" / "12" / "17_Boda", Kind::on, "ARCHIVO-A"},
      {"a disk's root", fs::path(a), Kind::on, "ARCHIVO-A"},
      {"a cut copy's disk", fs::path(c) / "Otra", Kind::on, "ARCHIVO-C"},
      {"through a link", compu / "enlace" / "12", Kind::on, "ARCHIVO-A"},
      {"the folder of the disks", disks.dir(), Kind::holds, "ARCHIVO-A"},
      {"a catalogued disk with no copy", fs::path(e) / "Fotos", Kind::none, ""},
      {"a folder of the computer", compu / "Boda", Kind::none, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const ArchiveGuard::Answer at = ArchiveGuard::at(k.place.string(), db.get());
    EXPECT_EQ(at.kind, k.kind);
    EXPECT_EQ(at.disk, k.disk);
    EXPECT_TRUE(at.unread.empty()) << at.unread;
  }
}

// A place is judged where a write to it lands: links followed, ".." applied to what a link led
// to, and a folder still to be made entered and left as it will be once made, so a link past
// it is followed too.
TEST_F(ArchiveGuardTest, APlaceIsWhereTheWriteLandsNotWhereItsNameSeemsToBe) {
  fs::create_directories(compu / "Boda");
  const fs::path onA = fs::path(a);
  fs::create_directory_symlink(onA / "2026", compu / "enlace");
  // A relative link whose target leaves another link.
  fs::create_directory_symlink("enlace/..", compu / "salto");
  struct Case {
    const char* typed;  // below the computer's folder
    Kind kind;
    fs::path lands;  // where the write lands
  };
  const Case cases[] = {
      {"nueva/../enlace/x.jpg", Kind::on, onA / "2026" / "x.jpg"},
      {"nueva/otra/../../enlace/12/17_Boda", Kind::on, onA / "2026" / "12" / "17_Boda"},
      {"nueva/../nada/../enlace", Kind::on, onA / "2026"},
      {"enlace/..", Kind::on, onA},
      {"enlace/../nueva", Kind::on, onA / "nueva"},
      {"enlace/12/../../..", Kind::holds, disks.dir()},
      {"salto/2026", Kind::on, onA / "2026"},
      {"Boda/../enlace/./12/", Kind::on, onA / "2026" / "12"},
      {"nueva/../Boda", Kind::none, compu / "Boda"},
      {"nueva/..", Kind::none, compu},
      {"nueva/otra/x.jpg", Kind::none, compu / "nueva" / "otra" / "x.jpg"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed);
    const ArchiveGuard::Answer at = ArchiveGuard::at((compu / k.typed).string(), db.get());
    EXPECT_EQ(at.kind, k.kind);
    EXPECT_EQ(at.place, k.lands.string());
  }
  EXPECT_FALSE(fs::exists(compu / "nueva"));

  // Where a place lies below the disk's root, by the same resolving.
  EXPECT_EQ(ArchiveGuard::below(a, (onA / "2026" / "12" / "17_Boda").string()), "2026/12/17_Boda");
  EXPECT_EQ(ArchiveGuard::below(a, (compu / "nueva" / ".." / "enlace" / "12").string()), "2026/12");
  EXPECT_EQ(ArchiveGuard::below(a, a), "");
  EXPECT_EQ(ArchiveGuard::below(a, (compu / "Boda").string()), std::nullopt);
  EXPECT_EQ(ArchiveGuard::below(a, (compu / "enlace" / ".." / ".." / "ARCHIVO-C").string()),
            std::nullopt);
}

}  // namespace
