// Searching the catalogued archive: every word required, folders only by their own name, dated
// files first, the count beyond the limit. Finding where a volume and a file are reachable now:
// folders at their path, disks by UUID then name, mirrors of an unplugged disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/ArchiveDB.h"
#include "archive/ArchiveKind.h"
#include "support/Fixtures.h"
#include "support/TestDisks.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

constexpr double kMid2019 = 1560600000;  // 15 June 2019, midday in every time zone's date
constexpr double kMid2020 = 1592222400;  // 15 June 2020

ArchiveItem archiveSearchItem(int64_t id, int64_t volume, const std::string& rel, bool isDir,
                              std::optional<double> capture = std::nullopt,
                              const std::string& camera = "") {
  ArchiveItem i;
  i.id = id;
  i.volumeId = volume;
  i.relPath = rel;
  i.name = fs::path(rel).filename().string();
  i.isDir = isDir;
  i.kind = ArchiveKind::of(i.name, isDir);
  i.capture = capture;
  i.camera = camera;
  return i;
}

std::vector<std::string> archiveSearchPaths(const std::vector<ArchiveItem>& items) {
  std::vector<std::string> out;
  for (const ArchiveItem& i : items) out.push_back(i.relPath);
  return out;
}

class ArchiveSearchDBTest : public ::testing::Test {
 protected:
  zuntest::TempDir dir;
  ArchiveDB db{dir / "archivo.sqlite"};

  void SetUp() override {
    const std::vector<ArchiveItem> one = {
        archiveSearchItem(1, 1, "2019", true),
        archiveSearchItem(2, 1, "2019/Viaje", true),
        archiveSearchItem(3, 1, "2019/Viaje/dia 1", true),
        archiveSearchItem(4, 1, "2019/Viaje/dia 1/IMG_1.CR3", false, kMid2019, "Canon EOS R5"),
        archiveSearchItem(5, 1, "2019/Viaje/b.jpg", false),
        archiveSearchItem(6, 1, "2019/Viaje/B.jpg", false),
        archiveSearchItem(7, 1, "2019/Viaje/Z.jpg", false, kMid2019 - 86400),
        archiveSearchItem(8, 1, "2019/Viaje/A.jpg", false, kMid2019),
        archiveSearchItem(9, 1, "2020/x.jpg", false, kMid2020, "Canon EOS R6"),
        archiveSearchItem(10, 1, "otros/a_b.txt", false),
        archiveSearchItem(11, 1, "otros/axb.txt", false),
        archiveSearchItem(12, 1, "otros/ab.txt", false),
        archiveSearchItem(13, 1, "Viajes Úrsula", true),
    };
    const std::vector<ArchiveItem> two = {
        archiveSearchItem(20, 2, "Viaje", true),
        archiveSearchItem(21, 2, "Viaje/c.jpg", false, kMid2019),
    };
    db.batch([&](ArchiveDB::Batch& b) {
      for (const ArchiveItem& i : one) b.add({i, std::nullopt}, "Disco Uno");
      for (const ArchiveItem& i : two) b.add({i, std::nullopt}, "Disco Dos");
    });
  }
};

TEST_F(ArchiveSearchDBTest, QueriesFindFoldersByTheirOwnNameAndFilesByTheirWholeText) {
  struct Case {
    const char* query;
    std::optional<int64_t> volume;
    std::vector<std::string> folders;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {" \t %% % ", std::nullopt, {}, {}},
      // The subfolder "dia 1" holds the word only in its path.
      {"viaje",
       1,
       {"2019/Viaje", "Viajes Úrsula"},
       {"2019/Viaje/Z.jpg", "2019/Viaje/A.jpg", "2019/Viaje/dia 1/IMG_1.CR3", "2019/Viaje/B.jpg",
        "2019/Viaje/b.jpg"}},
      {"VIAJE", 2, {"Viaje"}, {"Viaje/c.jpg"}},
      // Both words: the Canon of 2020 and the 2019 photos of no Canon stay out.
      {"canon 2019", std::nullopt, {}, {"2019/Viaje/dia 1/IMG_1.CR3"}},
      {"canon", std::nullopt, {}, {"2019/Viaje/dia 1/IMG_1.CR3", "2020/x.jpg"}},
      // An underscore stands for any one character.
      {"a_b", std::nullopt, {}, {"otros/a_b.txt", "otros/axb.txt"}},
      // Accents and case are folded away on both sides.
      {"ÚRSULA", std::nullopt, {"Viajes Úrsula"}, {}},
      // The volume name is in every item's text, but no folder is named after it.
      {"disco dos", std::nullopt, {}, {"Viaje/c.jpg"}},
      {"nada", std::nullopt, {}, {}},
  };
  for (const Case& c : cases) {
    const auto r = db.search(c.query, c.volume, 3000);
    EXPECT_EQ(archiveSearchPaths(r.folders), c.folders) << c.query;
    EXPECT_EQ(archiveSearchPaths(r.files), c.files) << c.query;
    EXPECT_EQ(r.totalFiles, int64_t(c.files.size())) << c.query;
  }
}

TEST_F(ArchiveSearchDBTest, TheLimitCutsTheFilesButNotTheirCount) {
  const auto r = db.search("2019", 1, 2);
  EXPECT_EQ(archiveSearchPaths(r.files),
            (std::vector<std::string>{"2019/Viaje/Z.jpg", "2019/Viaje/A.jpg"}));
  EXPECT_EQ(r.totalFiles, 5);
  EXPECT_EQ(archiveSearchPaths(r.folders), std::vector<std::string>{"2019"});
}

// Each word is one more condition over every row: a pasted paragraph is refused in words the
// photographer understands, never as a database error.
TEST_F(ArchiveSearchDBTest, AQueryOfTooManyWordsIsRefusedSayingSo) {
  std::string many, enough;
  for (int i = 0; i < 999; ++i) many += "viaje" + std::to_string(i) + " ";
  for (size_t i = 0; i < ArchiveDB::maxWords; ++i) enough += "viaje ";
  try {
    db.search(many, std::nullopt, 3000);
    ADD_FAILURE() << "searched 999 words";
  } catch (const ArchiveError& e) {
    EXPECT_STREQ(e.what(), "La búsqueda es demasiado larga: usá hasta 32 palabras.");
  }
  EXPECT_EQ(archiveSearchPaths(db.search(enough, std::nullopt, 3000).folders),
            archiveSearchPaths(db.search("viaje", std::nullopt, 3000).folders));
}

TEST(ArchiveSearchCapTest, TheFolderCapComesBeforeTheNameTest) {
  zuntest::TempDir dir;
  ArchiveDB db(dir / "archivo.sqlite");
  // Two thousand subfolders of "viaje" sort before the one folder named for the word, so the
  // capped listing never reaches it.
  db.batch([&](ArchiveDB::Batch& b) {
    int64_t id = 1;
    for (int k = 0; k < 2000; ++k) {
      const std::string rel = "a/viaje/" + std::to_string(10000 + k);
      b.add({archiveSearchItem(id++, 1, rel, true), std::nullopt}, "Disco");
    }
    b.add({archiveSearchItem(id++, 1, "b/viaje", true), std::nullopt}, "Disco");
  });
  EXPECT_TRUE(db.search("viaje", std::nullopt, 10).folders.empty());
  db.dropItems(1, 2000);  // leaves the last subfolder and "b/viaje"
  EXPECT_EQ(archiveSearchPaths(db.search("viaje", std::nullopt, 10).folders),
            std::vector<std::string>{"b/viaje"});
}

ArchiveVolume archiveLocateVolume(int64_t id, const std::string& source, const std::string& name,
                                  const std::string& uuid = "", const std::string& root = "",
                                  const std::string& mirror = "") {
  ArchiveVolume v;
  v.id = id;
  v.source = source;
  v.name = name;
  v.uuid = uuid;
  v.rootPath = root;
  v.mirrorGroup = mirror;
  return v;
}

TEST(ArchiveMountTest, AVolumeIsReachableAtItsFolderOrOnADiskByUuidThenName) {
  zuntest::TestDisks disks;
  const fs::path a = disks.addDisk("a", "uuid-a", "Otro");
  const fs::path b = disks.addDisk("b", "uuid-b", "Boda");
  const fs::path c = disks.addDisk("Viaje");  // no uuid, no label: named by its folder
  zuntest::TempDir here;
  fs::create_directory(here / "carpeta");
  zuntest::writeFile(here / "archivo", {1});

  struct Case {
    const char* what;
    ArchiveVolume volume;
    std::optional<std::string> mount;
  };
  const Case cases[] = {
      {"a folder", archiveLocateVolume(1, "carpeta", "x", "", (here / "carpeta").string()),
       (here / "carpeta").string()},
      {"a folder whose path now names a file",
       archiveLocateVolume(1, "carpeta", "x", "", (here / "archivo").string()), std::nullopt},
      {"a folder that is gone",
       archiveLocateVolume(1, "carpeta", "x", "", (here / "nada").string()), std::nullopt},
      {"a folder is never taken for a disk of its name",
       archiveLocateVolume(1, "carpeta", "Boda", "uuid-b", ""), std::nullopt},
      {"by uuid, whatever its name now", archiveLocateVolume(1, "disco", "Boda", "uuid-a"),
       a.string()},
      {"no uuid: by name", archiveLocateVolume(1, "disco", "Boda"), b.string()},
      {"a uuid not mounted: by name", archiveLocateVolume(1, "disco", "Viaje", "uuid-z"),
       c.string()},
      {"a NeoFinder disk by name", archiveLocateVolume(1, "neofinder", "Otro"), a.string()},
      {"neither mounted", archiveLocateVolume(1, "disco", "Nadie", "uuid-z"), std::nullopt},
      {"names are compared exactly", archiveLocateVolume(1, "disco", "boda"), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ArchiveDB::mountURL(c.volume), c.mount) << c.what;
  }
}

TEST(ArchiveMountTest, AFileIsLocatedOnItsDiskElseOnAMountedMirror) {
  zuntest::TestDisks disks;
  const fs::path own = disks.addDisk("own", "uuid-own", "Principal");
  const fs::path mirror = disks.addDisk("mirror", "uuid-mirror", "Espejo");
  const fs::path stranger = disks.addDisk("stranger", "uuid-stranger", "Ajeno");
  for (const fs::path& disk : {own, mirror, stranger}) {
    fs::create_directories(disk / "2019" / "Boda");
    zuntest::writeFile(disk / "2019" / "Boda" / "a.jpg", {1});
  }
  zuntest::writeFile(stranger / "2019" / "Boda" / "solo.jpg", {1});
  const std::vector<ArchiveVolume> volumes = {
      archiveLocateVolume(3, "disco", "Ajeno", "uuid-stranger", "", "otro grupo"),
      archiveLocateVolume(2, "disco", "Espejo", "uuid-mirror", "", "boda"),
      archiveLocateVolume(1, "disco", "Principal", "uuid-own", "", "boda"),
  };
  ArchiveItem item;
  item.volumeId = 1;
  item.relPath = "2019/Boda/a.jpg";

  auto found = ArchiveDB::locate(item, volumes);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, (own / "2019/Boda/a.jpg").string());
  EXPECT_EQ(found->volume.id, 1);

  ArchiveItem root = item;
  root.relPath = "";
  found = ArchiveDB::locate(root, volumes);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, own.string());

  disks.unplug("own");
  found = ArchiveDB::locate(item, volumes);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, (mirror / "2019/Boda/a.jpg").string());
  EXPECT_EQ(found->volume, volumes[1]);

  // Only on a disk of another group: not this file's.
  ArchiveItem lone = item;
  lone.relPath = "2019/Boda/solo.jpg";
  EXPECT_EQ(ArchiveDB::locate(lone, volumes), std::nullopt);

  ArchiveItem elsewhere = item;
  elsewhere.volumeId = 9;  // a volume not in the list
  EXPECT_EQ(ArchiveDB::locate(elsewhere, volumes), std::nullopt);
}

TEST(ArchiveMountTest, AStoredPathThatCouldLeaveTheDiskIsNeverLookedUp) {
  zuntest::TempDir here;
  const fs::path disk = here / "disco";
  fs::create_directories(disk / "sub");
  zuntest::writeFile(here / "fuera.jpg", {1});
  zuntest::writeFile(disk / "dentro.jpg", {1});
  fs::create_symlink(here / "fuera.jpg", disk / "enlace.jpg");
  fs::create_directory_symlink(here.path(), disk / "sub" / "arriba");
  const std::vector<ArchiveVolume> volumes = {
      archiveLocateVolume(1, "carpeta", "disco", "", disk.string())};
  struct Case {
    std::string rel;
    bool found;
  };
  const Case cases[] = {
      {"dentro.jpg", true},
      {"sub", true},
      {"../fuera.jpg", false},
      {"sub/../dentro.jpg", false},
      {"/etc/passwd", false},
      {"./dentro.jpg", false},
      {"sub//../../fuera.jpg", false},
      {"enlace.jpg", false},
      {"sub/arriba/fuera.jpg", false},
      {std::string("dentro.jpg\0x", 12), false},
      {"no-esta.jpg", false},
  };
  for (const Case& c : cases) {
    ArchiveItem item;
    item.volumeId = 1;
    item.relPath = c.rel;
    EXPECT_EQ(ArchiveDB::locate(item, volumes).has_value(), c.found) << c.rel;
  }
}

}  // namespace
