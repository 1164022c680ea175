// The disks' folder trees: walked or read from the archive's catalogue off the GUI thread,
// following the disks plugged in and out, with late results of superseded loads dropped.
#include <gtest/gtest.h>

#include <QSettings>
#include <QThreadPool>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "AppTestSupport.h"
#include "archive/ArchiveJobRunner.h"
#include "archive/ArchiveModel.h"
#include "archive/ArchiveScanner.h"
#include "model/DiskFoldersModel.h"
#include "support/TestDisks.h"

using namespace zuntest;
namespace fs = std::filesystem;

namespace {

void foldersTouch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << "x";
}

// `n` camera files named IMG_0.CR2… in `folder`.
void foldersPhotos(const fs::path& folder, int n) {
  for (int i = 0; i < n; ++i) foldersTouch(folder / ("IMG_" + std::to_string(i) + ".CR2"));
}

// The disk "Fotos": photos in its root only count nowhere; A holds none itself and two in
// A/B; siblings 10, 2 and abc; folders that must be left out with their photos (hidden, a
// recycle bin, the session data folder, a link to a folder, a link back to the disk); an
// empty folder; and a photo on every level of a chain seven deep.
fs::path foldersDisk(TestDisks& disks) {
  const fs::path root = disks.addDisk("Fotos");
  foldersPhotos(root, 3);
  foldersPhotos(root / "A" / "B", 2);
  foldersTouch(root / "A" / "B" / ".IMG_9.CR2");  // hidden: not a photo
  foldersTouch(root / "A" / "B" / "notas.txt");
  for (const char* name : {"10", "2", "abc"}) foldersPhotos(root / "S" / name, 1);
  foldersPhotos(root / ".oculta", 4);
  foldersPhotos(root / "$RECYCLE.BIN" / "x", 4);
  foldersPhotos(root / "A" / ".zunvera", 4);
  fs::create_directory_symlink(root / "A" / "B", root / "enlace");
  fs::create_directory_symlink(root, root / "S" / "bucle");
  fs::create_directories(root / "vacia" / "tampoco");
  fs::path deep = root / "p";
  foldersPhotos(deep, 1);
  for (int level = 2; level <= 7; ++level) {
    deep /= "n" + std::to_string(level);
    foldersPhotos(deep, 1);
  }
  return root;
}

// An archive model and a disk tree of their own, linked as the application links them.
struct FoldersRig {
  TempDir dir;
  QSettings settings{QString::fromStdString((dir / "Zunvera.conf").string()), QSettings::IniFormat};
  ArchiveModel archive{settings, dir / "archivo.sqlite"};
  DiskFoldersModel folders{settings};
  int loads = 0;

  FoldersRig() {
    folders.setArchive(&archive);
    folders.onLoaded = [this] { ++loads; };
  }
  ~FoldersRig() { QThreadPool::globalInstance()->waitForDone(); }

  const DiskFoldersModel::Disk* disk(const std::string& name) const {
    for (const auto& d : folders.disks()) {
      if (d.name == name) return &d;
    }
    return nullptr;
  }
  bool loaded(const std::string& name) const {
    const auto* d = disk(name);
    return d && !d->loading;
  }
};

// The folder's entry among its parent's, or null.
const DiskFoldersModel::Folder* foldersFind(const DiskFoldersModel::Disk& disk, const fs::path& f) {
  const auto list = disk.children.find(f.parent_path().string());
  if (list == disk.children.end()) return nullptr;
  for (const auto& folder : list->second) {
    if (folder.url == f) return &folder;
  }
  return nullptr;
}

std::vector<std::string> foldersNames(const DiskFoldersModel::Disk& disk, const fs::path& parent) {
  std::vector<std::string> names;
  const auto list = disk.children.find(parent.string());
  if (list == disk.children.end()) return names;
  for (const auto& f : list->second) names.push_back(f.url.filename().string());
  return names;
}

// A walk that waits for the test before it returns what it read when it began, so a load
// can be held up while the test changes things under it.
struct FoldersGate {
  std::mutex lock;
  std::condition_variable opened;
  bool open = false;
  std::atomic<int> waiting{0};
  // A test that stops early must not leave a walk waiting.
  ~FoldersGate() { release(); }

  DiskFoldersModel::Walker walker(std::string only) {
    return [this, only](const fs::path& root, int depth) {
      auto entries = DiskFoldersModel::walk(root, depth);
      if (root.filename() != only) return entries;
      ++waiting;
      std::unique_lock<std::mutex> hold(lock);
      opened.wait(hold, [this] { return open; });
      return entries;
    };
  }
  void release() {
    {
      std::lock_guard<std::mutex> hold(lock);
      open = true;
    }
    opened.notify_all();
  }
};

}  // namespace

TEST(DiskFoldersModel, AWalkedDiskKeepsFoldersWithPhotosSixLevelsDeepInTheFileManagersOrder) {
  TestDisks disks;
  const fs::path root = foldersDisk(disks);
  const fs::path bare = disks.addDisk("Raiz");
  foldersPhotos(bare, 5);
  FoldersRig rig;
  rig.folders.refresh(false, false);
  ASSERT_EQ(rig.folders.disks().size(), 2u);
  EXPECT_TRUE(rig.folders.disks()[0].loading);
  ASSERT_TRUE(waitUntil([&] { return rig.loaded("Fotos") && rig.loaded("Raiz"); }));
  EXPECT_EQ(rig.loads, 2);

  // Photos lying in a disk's root count nowhere.
  const auto& raiz = *rig.disk("Raiz");
  EXPECT_TRUE(raiz.children.empty());
  EXPECT_EQ(raiz.total, 0);

  const auto& d = *rig.disk("Fotos");
  EXPECT_FALSE(d.fromCatalog);
  // Top level: only what holds photos, left-outs gone with their photos.
  EXPECT_EQ(foldersNames(d, root), (std::vector<std::string>{"A", "p", "S"}));
  EXPECT_EQ(foldersNames(d, root / "S"), (std::vector<std::string>{"2", "10", "abc"}));
  EXPECT_EQ(foldersNames(d, root / "A"), (std::vector<std::string>{"B"}));
  struct Case {
    fs::path folder;
    int64_t count, total;
  };
  fs::path level6 = root / "p";
  for (int level = 2; level <= 6; ++level) level6 /= "n" + std::to_string(level);
  for (const Case& c : std::vector<Case>{{root / "A", 0, 2},
                                         {root / "A" / "B", 2, 2},
                                         {root / "S", 0, 3},
                                         {root / "p", 1, 6},
                                         {level6, 1, 1}}) {
    const auto* f = foldersFind(d, c.folder);
    ASSERT_NE(f, nullptr) << c.folder;
    EXPECT_EQ(f->count, c.count) << c.folder;
    EXPECT_EQ(f->total, c.total) << c.folder;
  }
  // The seventh level is beyond the walk: absent, its photo counted nowhere.
  EXPECT_EQ(foldersFind(d, level6 / "n7"), nullptr);
  EXPECT_EQ(d.total, 2 + 3 + 6);

  // Revealing a folder opens its disk and the folders above it, not the folder itself.
  rig.folders.reveal(root / "A" / "B");
  EXPECT_EQ(rig.folders.expanded(), (std::set<std::string>{root.string(), (root / "A").string()}));
  std::vector<std::pair<std::string, int>> rows;
  for (const auto& r : rig.folders.rows(d)) rows.emplace_back(r.folder.url.filename(), r.depth);
  EXPECT_EQ(rows,
            (std::vector<std::pair<std::string, int>>{{"A", 0}, {"B", 1}, {"p", 0}, {"S", 0}}));

  // A refresh without news keeps the trees as they are and loads nothing.
  rig.folders.refresh(false, false);
  EXPECT_TRUE(rig.loaded("Fotos"));
  processEvents();
  EXPECT_EQ(rig.loads, 2);
}

TEST(DiskFoldersModel, ACataloguedDiskTakesItsTreeFromTheCatalogueUntilItIsWalkedAgain) {
  TestDisks disks;
  const fs::path root = foldersDisk(disks);
  FoldersRig rig;
  ASSERT_TRUE(rig.archive.db());
  ZunCore::ArchiveScanner::run(root.string(), std::nullopt, std::nullopt, *rig.archive.db());
  fs::path level7 = root / "p";
  for (int level = 2; level <= 7; ++level) level7 /= "n" + std::to_string(level);

  struct Step {
    bool reload, walk;
    bool fromCatalog;
    int64_t total;
  };
  // The catalogue is not cut at any depth: the seventh level is there, with its photo.
  for (const Step& s : std::vector<Step>{
           {false, false, true, 12}, {false, true, false, 11}, {true, false, true, 12}}) {
    rig.folders.refresh(s.reload, s.walk);
    ASSERT_TRUE(waitUntil([&] { return rig.loaded("Fotos"); }));
    const auto& d = *rig.disk("Fotos");
    EXPECT_EQ(d.fromCatalog, s.fromCatalog) << s.reload << s.walk;
    EXPECT_EQ(d.total, s.total) << s.reload << s.walk;
    EXPECT_EQ(foldersFind(d, level7) != nullptr, s.fromCatalog) << s.reload << s.walk;
    EXPECT_EQ(foldersNames(d, root / "S"), (std::vector<std::string>{"2", "10", "abc"}));
    EXPECT_EQ(foldersNames(d, root), (std::vector<std::string>{"A", "p", "S"}));
    const auto* a = foldersFind(d, root / "A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->count, 0);
    EXPECT_EQ(a->total, 2);
  }
}

TEST(DiskFoldersModel, ARefreshWhileLoadingPublishesOnlyTheNewestLoad) {
  TestDisks disks;
  const fs::path root = disks.addDisk("Lento");
  foldersPhotos(root / "viejo", 1);
  FoldersRig rig;
  FoldersGate gate;
  rig.folders.setWalker(gate.walker("Lento"));
  rig.folders.refresh(false, false);
  ASSERT_TRUE(waitUntil([&] { return gate.waiting == 1; }));

  // The second load reads the disk as it is now and is not held up.
  foldersPhotos(root / "nuevo", 2);
  rig.folders.setWalker({});
  rig.folders.refresh(true, false);
  ASSERT_TRUE(waitUntil([&] { return rig.loaded("Lento"); }));
  EXPECT_EQ(rig.disk("Lento")->total, 3);
  EXPECT_EQ(rig.loads, 1);

  // The first load's older tree comes back last and is dropped.
  gate.release();
  QThreadPool::globalInstance()->waitForDone();
  processEvents();
  EXPECT_EQ(rig.disk("Lento")->total, 3);
  EXPECT_EQ(foldersNames(*rig.disk("Lento"), root), (std::vector<std::string>{"nuevo", "viejo"}));
  EXPECT_EQ(rig.loads, 1);
}

TEST(DiskFoldersModel, ASlowDiskWaitsAloneAndUnpluggedMidWalkLeavesNothingBehind) {
  TestDisks disks;
  foldersPhotos(disks.addDisk("Lento") / "a", 1);
  foldersPhotos(disks.addDisk("Rapido") / "b", 2);
  FoldersRig rig;
  FoldersGate gate;
  rig.folders.setWalker(gate.walker("Lento"));
  rig.folders.refresh(false, false);
  // The other disk is ready while the slow one is still read.
  ASSERT_TRUE(waitUntil([&] { return rig.loaded("Rapido"); }));
  EXPECT_EQ(rig.disk("Rapido")->total, 2);
  ASSERT_TRUE(waitUntil([&] { return gate.waiting == 1; }));
  EXPECT_TRUE(rig.disk("Lento")->loading);
  EXPECT_EQ(rig.loads, 1);

  // Unplugged while it is read: the archive model's notice takes it off the list.
  disks.unplug("Lento");
  ASSERT_TRUE(waitUntil([&] { return rig.disk("Lento") == nullptr; }));
  gate.release();
  QThreadPool::globalInstance()->waitForDone();
  processEvents();
  ASSERT_EQ(rig.folders.disks().size(), 1u);
  EXPECT_EQ(rig.folders.disks()[0].name, "Rapido");
  EXPECT_EQ(rig.loads, 1);

  // Plugged back, it is read afresh.
  disks.plugBack("Lento");
  ASSERT_TRUE(waitUntil([&] { return rig.loaded("Lento"); }));
  EXPECT_EQ(rig.disk("Lento")->total, 1);
  EXPECT_EQ(rig.loads, 2);
}

TEST(DiskFoldersModel, TheTreesFollowEveryChangeOfTheCatalogue) {
  TestDisks disks;
  const fs::path a = disks.addDisk("ARCHIVO-A", "uuid-a"), b = disks.addDisk("ARCHIVO-B", "uuid-b");
  TempDir home;
  const fs::path job = home / "Boda";
  foldersPhotos(job, 3);
  FoldersRig rig;
  ZunCore::ArchiveDB& db = *rig.archive.db();
  rig.folders.refresh(false, false);
  ASSERT_TRUE(waitUntil([&] { return rig.loaded("ARCHIVO-A") && rig.loaded("ARCHIVO-B"); }));
  ASSERT_EQ(rig.disk("ARCHIVO-A")->total, 0);

  // What the archive does, then tells: the model reads its catalogue again.
  struct Change {
    const char* what;
    std::function<void()> make;
    bool fromCatalogA, fromCatalogB;
    int64_t totalA, totalB;
  };
  const std::vector<Change> changes = {
      {"the job copied to both mirrors",
       [&] {
         const auto prepared = ZunCore::ArchiveJobRunner::prepare(job.string(), "Boda", db);
         for (const fs::path& mount : {a, b}) {
           ZunCore::ArchiveJobRunner::copy(prepared, mount.string(), db, true);
         }
       },
       true, true, 3, 3},
      {"A catalogued again with a folder more",
       [&] {
         foldersPhotos(a / "Viaje", 2);
         ZunCore::ArchiveScanner::run(a.string(), std::nullopt, std::nullopt, db);
       },
       true, true, 5, 3},
      {"B forgotten", [&] { db.deleteVolume(rig.archive.volumes().back().id); }, true, false, 5, 3},
  };
  for (const Change& c : changes) {
    const int loads = rig.loads;
    c.make();
    rig.archive.reload();
    ASSERT_TRUE(waitUntil([&] {
      return rig.loads > loads && rig.loaded("ARCHIVO-A") && rig.loaded("ARCHIVO-B");
    })) << c.what;
    QThreadPool::globalInstance()->waitForDone();
    processEvents();
    EXPECT_EQ(rig.disk("ARCHIVO-A")->fromCatalog, c.fromCatalogA) << c.what;
    EXPECT_EQ(rig.disk("ARCHIVO-B")->fromCatalog, c.fromCatalogB) << c.what;
    EXPECT_EQ(rig.disk("ARCHIVO-A")->total, c.totalA) << c.what;
    EXPECT_EQ(rig.disk("ARCHIVO-B")->total, c.totalB) << c.what;
  }

  // Re-reading the archive without a change reads no tree again.
  const int loads = rig.loads;
  rig.archive.reload();
  processEvents();
  QThreadPool::globalInstance()->waitForDone();
  processEvents();
  EXPECT_EQ(rig.loads, loads);
}

TEST(DiskFoldersModel, WithoutAnArchiveModelEveryRefreshEmptiesTheList) {
  TestDisks disks;
  foldersPhotos(disks.addDisk("Fotos") / "a", 1);
  TempDir dir;
  QSettings settings(QString::fromStdString((dir / "Zunvera.conf").string()), QSettings::IniFormat);
  DiskFoldersModel folders(settings);
  for (const auto& [reload, walk] :
       std::vector<std::pair<bool, bool>>{{false, false}, {true, false}, {false, true}}) {
    folders.refresh(reload, walk);
    EXPECT_TRUE(folders.disks().empty());
  }
}

TEST(DiskFoldersModel, TheApplicationListsTheDisksPluggedInAndTheirTrees) {
  AppHome home;
  TestDisks disks;
  foldersPhotos(disks.addDisk("Fotos") / "boda", 2);
  auto app = startModel();
  DiskFoldersModel& folders = app->diskFolders();
  ASSERT_TRUE(
      waitUntil([&] { return folders.disks().size() == 1 && !folders.disks()[0].loading; }));
  EXPECT_EQ(folders.disks()[0].total, 2);
  const int tick = app->folderScrollTick();

  foldersPhotos(disks.dir() / ".nuevo" / "viaje", 1);
  fs::rename(disks.dir() / ".nuevo", disks.path("Otro"));
  ASSERT_TRUE(
      waitUntil([&] { return folders.disks().size() == 2 && !folders.disks()[1].loading; }));
  EXPECT_EQ(folders.disks()[1].name, "Otro");
  EXPECT_EQ(folders.disks()[1].total, 1);
  // Every published tree raises the scroll tick.
  EXPECT_EQ(app->folderScrollTick(), tick + 1);
}
