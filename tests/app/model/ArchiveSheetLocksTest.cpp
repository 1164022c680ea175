// What a photographer met: opening "Archivar trabajo…" on the folder the window had open walked
// the folder opening and closing its catalog, which drops the window's SQLite locks on it; the
// next program to read the catalog then folded the log in and removed it while the window still
// wrote to it, and the marks given afterwards were in no catalog another program could read.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "AppTestSupport.h"
#include "archive/ArchiveModel.h"
#include "support/LockProbe.h"
#include "support/TestDisks.h"

using namespace zuntest;
namespace fs = std::filesystem;

namespace {

int sheetLocksIndex(const AppModel& model, const fs::path& file) {
  for (size_t i = 0; i < model.images().size(); ++i) {
    if (model.images()[i].path == file.string()) return int(i);
  }
  ADD_FAILURE() << "no photo " << file;
  return -1;
}

void sheetLocksRate(AppModel& app, const fs::path& photo, int stars) {
  app.setCurrent(sheetLocksIndex(app, photo));
  app.setSelection({});
  app.rate(stars);
  EXPECT_TRUE(settle(app));
  processEvents();
}

// The catalog's marks as another program reads them ("A1.jpg=3 A2.jpg=5"), through SQLite as
// any would, closing it as any would.
std::string marksReadElsewhere(const fs::path& catalog) {
  return commandOutput(
      "python3 -c 'import sqlite3, sys\n"
      "c = sqlite3.connect(sys.argv[1])\n"
      "print(\" \".join(\"%s=%d\" % (n, r) for n, r in c.execute(\"SELECT name, rating FROM "
      "images ORDER BY name\")), end=\"\")\n"
      "c.close()' '" +
      catalog.string() + "'");
}

}  // namespace

TEST(ArchiveSheetLocks, TheJobSheetOnTheOpenFolderLeavesTheWindowsCatalogToIt) {
  AppHome home;
  TestDisks disks;
  disks.addDisk("ARCHIVO-A", "AAAA-1111", "ARCHIVO-A");
  const fs::path folder = home / "Pictures" / "2026" / "12" / "17_Boda";
  fs::create_directories(folder);
  writeFile(folder / "A1.jpg", encodeJpeg(quadrants(96, 64)));
  writeFile(folder / "A2.jpg", encodeJpeg(quadrants(64, 96)));
  const fs::path catalog = folder / ".zunvera" / "catalog.sqlite";

  const auto app = startModel();
  ArchiveModel& archive = app->archive();
  ASSERT_TRUE(waitUntil([&] { return !archive.loading(); }));
  app->open(folder);
  ASSERT_TRUE(app->session());
  ASSERT_TRUE(settle(*app));
  sheetLocksRate(*app, folder / "A1.jpg", 3);
  ASSERT_TRUE(lockedForOthers(catalog));

  archive.beginArchive(folder.string(), std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return !archive.busy() && archive.jobSheet(); }));
  EXPECT_GE(archive.jobSheet()->files, 4);  // the photos, the catalog and its log
  archive.setJobSheet(std::nullopt);
  EXPECT_TRUE(lockedForOthers(catalog));
  EXPECT_TRUE(lockedForOthers(catalog.string() + "-shm"));

  sheetLocksRate(*app, folder / "A2.jpg", 5);
  EXPECT_EQ(marksReadElsewhere(catalog), "A1.jpg=3 A2.jpg=5");
  // The other program left the log where the window writes.
  EXPECT_TRUE(fs::exists(catalog.string() + "-wal"));
  sheetLocksRate(*app, folder / "A1.jpg", 1);
  EXPECT_EQ(marksReadElsewhere(catalog), "A1.jpg=1 A2.jpg=5");
}
