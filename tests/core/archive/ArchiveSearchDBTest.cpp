// Searching the catalogued archive: every word required, folders only by their own name, dated
// files first, the count beyond the limit.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/ArchiveDB.h"
#include "archive/ArchiveKind.h"
#include "support/Fixtures.h"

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

}  // namespace
