// A copy on an archive disk opened from the archive is a read-only session: its catalog lives
// in the user's cache folder, new at every opening, marks, IPTC and clock corrections that would
// write sidecars are refused, and no cache of its photos is written beside them; settings and
// turns last as long as the session. Nothing is exported or merged onto an archive disk, from
// any session. Everything else behaves as in a session of the photographer's own folder, which
// still writes its data folder.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QSettings>
#include <QTest>
#include <functional>
#include <map>
#include <memory>

#include "AppTestSupport.h"
#include "MainWindow.h"
#include "StoreConnection.h"
#include "archive/ArchiveDB.h"
#include "archive/ArchiveJobRunner.h"
#include "archive/ArchiveModel.h"
#include "catalog/Catalog.h"
#include "develop/DevelopModel.h"
#include "model/DiskFoldersModel.h"
#include "render/DevelopedCopy.h"
#include "render/PreviewCache.h"
#include "support/TestDisks.h"
#include "views/TopBar.h"
#include "views/culling/DiskFoldersView.h"
#include "views/culling/LeftPanel.h"

using namespace zuntest;
using ZunCore::ArchiveItem;
using ZunCore::CatalogImage;
using ZunCore::Edit;
namespace fs = std::filesystem;

namespace {


// The files the session's data folder holds now, by their place in it.
std::vector<std::string> readOnlyDataFiles(const fs::path& folder) {
  std::vector<std::string> files;
  const fs::path data = folder / ZunCore::Session::dataDirName;
  if (!fs::exists(data)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    if (entry.is_regular_file()) {
      files.push_back(entry.path().lexically_relative(data).generic_string());
    }
  }
  return files;
}

bool readOnlyHas(const std::vector<std::string>& files, const std::string& prefix) {
  return std::any_of(files.begin(), files.end(),
                     [&](const std::string& f) { return f.rfind(prefix, 0) == 0; });
}

// A shoot of two small JPEGs (and, with the sample files, a camera file) in `folder`.
void readOnlyShoot(const fs::path& folder) {
  fs::create_directories(folder);
  writeFile(folder / "A.jpg", encodeJpeg(quadrants(192, 128)));
  writeFile(folder / "B.jpg", encodeJpeg(quadrants(128, 192)));
  if (fixturesAvailable()) copyFixture("raw/canon-eos-30d_IMG_5952.CR2", folder / "C.CR2");
}

const ArchiveItem* readOnlyItem(const std::vector<ArchiveItem>& items, const std::string& name) {
  for (const ArchiveItem& item : items) {
    if (item.name == name) return &item;
  }
  ADD_FAILURE() << "no " << name;
  return nullptr;
}

// The exposure the open session's catalog keeps for a photo; none without settings.
std::optional<double> readOnlyExposure(AppModel& model, const std::string& path) {
  const auto stored = model.session()->catalog()->edit(path);
  return stored ? std::optional<double>(stored->first.exposure) : std::nullopt;
}

bool readOnlySettled(AppModel& model) {
  const bool done = settle(model) && waitUntil([&] { return !model.backgroundRendersBusy(); });
  processEvents();
  return done;
}

// Everything a photographer does to a session's photos that could write beside them: marks,
// a turn, IPTC into every sidecar, a clock correction, and an edit in develop with an erased
// spot, whose save asks for the developed copy and preview and whose leaving caches its view.
// The status after each refusable step, in order.
std::vector<std::string> readOnlyWork(AppModel& model) {
  std::vector<std::string> said;
  model.setReveladoDelay(std::chrono::milliseconds(10));
  model.renderThumbnails(true);
  const int a = indexOf(model, "A.jpg");
  const int b = indexOf(model, "B.jpg");
  model.setCurrent(a);
  model.rate(4);
  said.push_back(model.status().toStdString());
  model.togglePick("pick");
  said.push_back(model.status().toStdString());
  model.toggleLabel("Red");
  said.push_back(model.status().toStdString());
  ZunCore::IPTCTemplate iptc;
  iptc.creator = "Ana";
  model.setSessionIPTC(iptc);
  model.applyIPTCToAll();
  said.push_back(model.status().toStdString());
  model.setCameraOffset("serie", "Canon EOS 30D", 30);
  said.push_back(model.status().toStdString());
  model.turn(std::set<int>{b}, true);
  said.push_back(model.status().toStdString());

  model.setCurrent(a);
  model.enterDevelop();
  DevelopModel& develop = model.develop();
  EXPECT_TRUE(waitUntil([&] { return develop.loaded() != nullptr; }));
  Edit edit = develop.edit();
  edit.exposure = 0.7;
  edit.retouch.emplace_back(std::vector<std::vector<double>>{{0.5, 0.5}}, 0.05);
  develop.setEdit(edit);
  const std::string path = model.images()[size_t(a)].path;
  EXPECT_TRUE(waitUntil([&] { return readOnlyExposure(model, path) == 0.7; }));
  // The erased spot is filled by inpainting, slow on a busy machine.
  EXPECT_TRUE(waitUntil([&] { return !develop.aiBusy(); }, std::chrono::seconds(120)));
  model.flushDevelop();
  // Leaving the photo caches the view it had.
  model.setCurrent(b);
  model.enterDevelop();
  EXPECT_TRUE(waitUntil([&] { return develop.loaded() != nullptr; }));
  model.thumbnailAfterSave(path);
  EXPECT_TRUE(readOnlySettled(model));
  return said;
}

}  // namespace

TEST(ArchiveReadOnlySession, TheCatalogsOfAFolderHaveTheirOwnPlaceInTheCacheFolder) {
  AppHome home;
  const fs::path a = AppModel::readOnlyCatalogs("/media/archivo/2024/Boda");
  EXPECT_EQ(a.parent_path(), home / "cache" / "Zunvera" / "archivo-sesiones");
  // Spellings of one folder share it; other folders, however alike, never do.
  for (const char* same : {"/media/archivo/2024/Boda/", "/media/archivo/2024/./Boda",
                           "/media/archivo/2024/x/../Boda"}) {
    EXPECT_EQ(AppModel::readOnlyCatalogs(same), a) << same;
  }
  for (const char* other : {"/media/archivo/2024/boda", "/media/archivo/2024/Boda2",
                            "/media/archivo/2024", "/media/otro/2024/Boda"}) {
    EXPECT_NE(AppModel::readOnlyCatalogs(other), a) << other;
  }
}

TEST(ArchiveReadOnlySession, OpeningAnArchiveCopyWritesNothingOnTheDisk) {
  AppHome home;
  TestDisks disks;
  const fs::path root = disks.addDisk("Archivo");
  const fs::path folder = root / "2024" / "Boda";
  readOnlyShoot(folder);
  const std::unique_ptr<AppModel> app = startModel();
  ArchiveModel& archive = app->archive();
  archive.catalog(root.string(), "Archivo");
  ASSERT_TRUE(waitUntil([&] { return !archive.busy(); }));
  ASSERT_EQ(archive.volumes().size(), 1u);
  archive.pick(archive.volumes().front());
  const ArchiveItem* year = readOnlyItem(archive.listing(), "2024");
  ASSERT_TRUE(year);
  archive.enter(*year);
  const ArchiveItem* boda = readOnlyItem(archive.listing(), "Boda");
  ASSERT_TRUE(boda);
  const ArchiveItem shoot = *boda;
  archive.enter(shoot);
  const ArchiveItem* photo = readOnlyItem(archive.listing(), "B.jpg");
  ASSERT_TRUE(photo);
  const ArchiveItem file = *photo;
  const auto before = contentTree(root);

  // The folder.
  archive.openInZunvera(shoot);
  ASSERT_TRUE(waitUntil([&] { return app->session() != nullptr; }));
  ASSERT_TRUE(readOnlySettled(*app));
  EXPECT_EQ(app->mode(), AppModel::Mode::grid);
  EXPECT_TRUE(app->session()->readOnly());
  EXPECT_EQ(app->session()->folder(), folder);
  EXPECT_EQ(app->images().size(), fixturesAvailable() ? 3u : 2u);
  const fs::path place = AppModel::readOnlyCatalogs(folder);
  const fs::path first = app->session()->catalog()->url();
  EXPECT_EQ(first.parent_path(), place);
  // Never remembered as the folder to open at the next start.
  EXPECT_FALSE(startModel()->session());

  const std::string refused = AppModel::readOnlyText;
  const std::vector<std::string> said = readOnlyWork(*app);
  ASSERT_EQ(said.size(), 6u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(said[i], refused) << "step " << i;
  // A turn is kept for the session, in its catalog in the cache folder.
  EXPECT_EQ(said[5], "B.jpg girada 90° a la derecha");
  const CatalogImage a = app->images()[size_t(indexOf(*app, "A.jpg"))];
  EXPECT_EQ(a.rating, 0);
  EXPECT_FALSE(a.pick);
  EXPECT_FALSE(a.label);
  EXPECT_EQ(readOnlyExposure(*app, a.path), 0.7);
  app->setMode(AppModel::Mode::grid);
  app->closeSession();
  ASSERT_TRUE(readOnlySettled(*app));

  // A file: its folder opens read-only with the file current.
  archive.openInZunvera(file);
  ASSERT_TRUE(waitUntil([&] {
    return app->session() && app->currentImage() && app->currentImage()->name == "B.jpg";
  }));
  ASSERT_TRUE(readOnlySettled(*app));
  EXPECT_TRUE(app->session()->readOnly());
  const fs::path second = app->session()->catalog()->url();
  EXPECT_EQ(second.parent_path(), place);
  EXPECT_NE(second, first);
  // The turn and the edit of the first opening lived with it; a mark is still refused.
  EXPECT_EQ(readOnlyExposure(*app, a.path), std::nullopt);
  EXPECT_TRUE(app->session()->catalog()->quarterTurns().empty());
  app->rate(2);
  EXPECT_EQ(app->status().toStdString(), refused);
  app->closeSession();
  ASSERT_TRUE(readOnlySettled(*app));

  EXPECT_EQ(contentTree(root), before);
  EXPECT_TRUE(fs::is_regular_file(second));
  EXPECT_FALSE(fs::exists(first));
}

TEST(ArchiveReadOnlySession, AFolderOfTheComputerStillWritesItsDataFolderAndSidecars) {
  AppHome home;
  const fs::path folder = home / "Boda";
  readOnlyShoot(folder);
  const std::unique_ptr<AppModel> app = startModel();
  app->open(folder);
  ASSERT_TRUE(readOnlySettled(*app));
  ASSERT_TRUE(app->session());
  EXPECT_FALSE(app->session()->readOnly());

  const std::vector<std::string> said = readOnlyWork(*app);
  ASSERT_EQ(said.size(), 6u);
  for (const std::string& text : said) EXPECT_NE(text, AppModel::readOnlyText);
  const CatalogImage a = app->images()[size_t(indexOf(*app, "A.jpg"))];
  EXPECT_EQ(a.rating, 4);
  EXPECT_EQ(a.pick, "pick");
  app->closeSession();
  ASSERT_TRUE(readOnlySettled(*app));

  // The same work that leaves an archive copy untouched writes the catalog, every cache and
  // the sidecars here.
  const std::vector<std::string> data = readOnlyDataFiles(folder);
  EXPECT_TRUE(readOnlyHas(data, "catalog.sqlite"));
  EXPECT_TRUE(readOnlyHas(data, "previews/A.jpg-"));
  EXPECT_TRUE(readOnlyHas(data, "revelados/A.jpg"));
  EXPECT_TRUE(readOnlyHas(data, "retouch/"));
  EXPECT_TRUE(fs::exists(folder / "A.xmp"));
  EXPECT_TRUE(fs::exists(folder / "B.xmp"));
  EXPECT_FALSE(fs::exists(AppModel::readOnlyCatalogs(folder)));
}

// ---------------------------------------------------------------------------------------------
// A job archived with its work, and every way into its copy

namespace {

// The folder archived to the disk at `mount`, at `rel`, through the archive at its default
// place: copied, read back and verified, with its manifest at the disk's root. With `cut`, the
// disk is pulled out once the first file is verified, and put back: a copy the archive knows is
// not finished, and no manifest yet.
void archiveTo(const fs::path& from, const std::string& rel, const fs::path& mount,
               TestDisks* cut = nullptr) {
  namespace Runner = ZunCore::ArchiveJobRunner;
  ZunCore::ArchiveDB db(ZunCore::ArchiveDB::defaultURL());
  const ZunCore::ArchiveJob job = Runner::prepare(from.string(), rel, db);
  if (!cut) {
    Runner::copy(job, mount.string(), db, false);
    return;
  }
  const std::string name = mount.filename().string();
  Runner::faults().verified = [&](int64_t k, const std::string&) {
    if (k == 1) cut->unplug(name);
  };
  EXPECT_THROW(Runner::copy(job, mount.string(), db, false), Runner::Failure);
  Runner::faults() = {};
  cut->plugBack(name);
}

// What a photo of the job shows: its marks and its develop settings.
struct JobPhoto {
  int64_t rating = 0;
  std::optional<std::string> label, pick;
  std::optional<Edit> edit;
  bool operator==(const JobPhoto&) const = default;
};

std::map<std::string, JobPhoto> jobPhotos(AppModel& model) {
  std::map<std::string, JobPhoto> out;
  for (const CatalogImage& image : model.images()) {
    JobPhoto& p = out[image.name];
    p = {image.rating, image.label, image.pick, std::nullopt};
    if (const auto stored = model.session()->catalog()->edit(image.path)) p.edit = stored->first;
  }
  return out;
}

// A job worked on the computer (marks, a pick and a reject, settings with a crop, a white
// balance, a curve and a mask) and archived while its session was still open, so its catalog
// travels with its log; then freed: the computer's folder is gone. `work` is what each
// photo showed on the computer.
struct ArchivedJob {
  fs::path disk;
  fs::path folder;
  std::map<std::string, JobPhoto> work;

  ArchivedJob(const AppHome& home, TestDisks& disks) {
    disk = disks.addDisk("Archivo");
    folder = disk / "2024" / "Boda";
    const fs::path computer = home / "Boda";
    readOnlyShoot(computer);
    std::unique_ptr<AppModel> app = startModel();
    app->open(computer);
    EXPECT_TRUE(readOnlySettled(*app));
    const int a = indexOf(*app, "A.jpg"), b = indexOf(*app, "B.jpg");
    app->setCurrent(a);
    app->setSelection({a});
    app->rate(4);
    app->togglePick("pick");
    app->toggleLabel("Green");
    app->setCurrent(b);
    app->setSelection({b});
    app->rate(1);
    app->togglePick("reject");
    Edit edit;
    edit.exposure = 0.7;
    edit.temperature = 5200;
    edit.tint = 12;
    edit.cropX = 0.1;
    edit.cropW = 0.8;
    edit.curve = {{0, 0}, {0.5, 0.6}, {1, 1}};
    edit.layers.emplace_back();
    edit.layers.back().exposure = -0.5;
    app->session()->catalog()->saveEdit(app->images()[size_t(a)].path, edit, "");
    EXPECT_TRUE(readOnlySettled(*app));
    work = jobPhotos(*app);
    archiveTo(computer, "2024/Boda", disk);
    app.reset();
    fs::remove_all(computer);
  }
};

std::unique_ptr<TopBar> readOnlyBar(AppModel& model) {
  auto bar = std::make_unique<TopBar>(model);
  bar->resize(1440, TopBar::kHeight);
  return bar;
}

// The folder's archive item, found by walking the catalogued disk from its root.
std::optional<ArchiveItem> archivedFolder(ArchiveModel& archive, const std::string& disk,
                                          const std::vector<std::string>& names) {
  for (const ZunCore::ArchiveVolume& v : archive.volumes()) {
    if (v.name == disk) archive.pick(v);
  }
  std::optional<ArchiveItem> item;
  for (const std::string& name : names) {
    const ArchiveItem* found = readOnlyItem(archive.listing(), name);
    if (!found) return std::nullopt;
    item = *found;
    archive.enter(*item);
  }
  return item;
}

}  // namespace

TEST(ArchiveReadOnlySession, AnArchivedJobOpensWithItsWorkAndSaysReadOnlyFromTheStart) {
  AppHome home;
  TestDisks disks;
  const ArchivedJob job(home, disks);
  ASSERT_FALSE(job.work.empty());
  ASSERT_TRUE(job.work.at("A.jpg").edit);
  ASSERT_TRUE(fs::exists(job.folder / ZunCore::Session::dataDirName / "catalog.sqlite-wal"));
  const std::unique_ptr<AppModel> app = startModel();
  ArchiveModel& archive = app->archive();
  archive.catalog(job.disk.string(), "Archivo");
  ASSERT_TRUE(waitUntil([&] { return !archive.busy(); }));
  const auto before = contentTree(job.disk);
  const auto boda = archivedFolder(archive, "Archivo", {"2024", "Boda"});
  ASSERT_TRUE(boda);

  const auto bar = readOnlyBar(*app);
  archive.openInZunvera(*boda);
  ASSERT_TRUE(waitUntil([&] { return app->session() != nullptr; }));
  EXPECT_TRUE(app->session()->readOnly());
  EXPECT_TRUE(bar->statusTitle().contains("solo lectura")) << bar->statusTitle().toStdString();
  ASSERT_TRUE(readOnlySettled(*app));
  EXPECT_EQ(jobPhotos(*app), job.work);
  EXPECT_TRUE(bar->statusTitle().contains("solo lectura")) << bar->statusTitle().toStdString();
  // The window as it shows a copy, at its two sizes, to ZUN_CAPTURAS when it is set.
  if (const char* dir = std::getenv("ZUN_CAPTURAS"); dir && *dir) {
    MainWindow window(*app);
    for (const QSize size : {QSize(1440, 900), QSize(1100, 700)}) {
      window.resize(size);
      window.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
      processEvents();
      const std::string name = "solo-lectura-" + std::to_string(size.width()) + ".png";
      EXPECT_TRUE(window.grab().save(QString::fromStdString((fs::path(dir) / name).string())));
    }
  }

  // Opened again, it is the same; the disk is as it was.
  app->closeSession();
  EXPECT_FALSE(bar->statusTitle().contains("solo lectura"));
  archive.openInZunvera(*boda);
  ASSERT_TRUE(waitUntil([&] { return app->session() != nullptr; }));
  ASSERT_TRUE(readOnlySettled(*app));
  EXPECT_EQ(jobPhotos(*app), job.work);
  app->closeSession();
  ASSERT_TRUE(readOnlySettled(*app));
  EXPECT_EQ(contentTree(job.disk), before);
}

TEST(ArchiveReadOnlySession, EveryWayIntoAFolderOfAnArchiveDiskOpensItReadOnly) {
  AppHome home;
  TestDisks disks;
  const ArchivedJob job(home, disks);
  {
    const std::unique_ptr<AppModel> app = startModel();
    app->archive().catalog(job.disk.string(), "Archivo");
    ASSERT_TRUE(waitUntil([&] { return !app->archive().busy(); }));
  }
  const auto before = contentTree(job.disk);
  const fs::path a = job.folder / "A.jpg";
  const QString folderText = QString::fromStdString(job.folder.string());

  struct Route {
    const char* label;
    std::function<std::unique_ptr<AppModel>()> open;
  };
  const auto panelAnswering = [](fs::path answer) {
    AppModel::Hooks hooks;
    hooks.chooseFolderPanel = [answer](const QString&, const QString&) {
      return std::optional<fs::path>(answer);
    };
    auto app = startModel({}, hooks);
    app->chooseFolder();
    return app;
  };
  const Route routes[] = {
      {"a click in the sidebar's disk tree",
       [&] {
         auto app = startModel();
         DiskFoldersModel& folders = app->diskFolders();
         EXPECT_TRUE(
             waitUntil([&] { return folders.disks().size() == 1 && !folders.disks()[0].loading; }));
         folders.setExpanded({job.disk.string(), (job.disk / "2024").string()});
         LeftPanel panel(*app);
         panel.resize(248, 900);
         panel.show();
         EXPECT_TRUE(QTest::qWaitForWindowExposed(&panel));
         processEvents();
         auto* row = panel.findChild<DiskFolderRow*>(folderText);
         EXPECT_NE(row, nullptr);
         if (row) QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, 11));
         return app;
       }},
      {"\"Abrir carpeta\"", [&] { return panelAnswering(job.folder); }},
      {"a path typed in the panel",
       [&] { return panelAnswering(fs::path(job.folder.string() + "/../Boda/./")); }},
      {"the command line", [&] { return startModel({folderText}); }},
      {"a photo on the command line",
       [&] { return startModel({QString::fromStdString(a.string())}); }},
      {"the last folder at start-up",
       [&] {
         QSettings(QString::fromStdString(home.settingsFile().string()), QSettings::IniFormat)
             .setValue("lastFolder", folderText);
         return startModel();
       }},
      {"a photo handed over",
       [&] {
         auto app = startModel();
         app->openPath(a);
         return app;
       }},
      {"\"Abrir en Zunvera\"",
       [&] {
         auto app = startModel();
         // The archive reads its disks off the GUI thread: the window shows them once read.
         EXPECT_TRUE(waitUntil([&] { return !app->archive().volumes().empty(); }));
         if (const auto item = archivedFolder(app->archive(), "Archivo", {"2024", "Boda"})) {
           app->archive().openInZunvera(*item);
         }
         return app;
       }},
  };
  const std::string onTheDisk = AppModel::archiveDiskText("Archivo").toStdString();
  for (const Route& route : routes) {
    SCOPED_TRACE(route.label);
    std::unique_ptr<AppModel> app = route.open();
    ASSERT_TRUE(waitUntil([&] { return app->session() != nullptr; }));
    ASSERT_TRUE(readOnlySettled(*app));
    EXPECT_TRUE(app->session()->readOnly());
    EXPECT_EQ(app->session()->folder(), job.folder);
    // The job's work shows, whatever the routes before did to the copy.
    EXPECT_EQ(jobPhotos(*app), job.work);
    EXPECT_TRUE(readOnlyBar(*app)->statusTitle().contains(AppModel::readOnlyNote));
    // Said whatever the status says: the opening's own count of photos comes first.
    EXPECT_TRUE(readOnlyBar(*app)->statusLine().contains(AppModel::readOnlyKept))
        << readOnlyBar(*app)->statusLine().toStdString();

    // A mark is refused; a turn and an edit are kept for the session.
    const int b = indexOf(*app, "B.jpg");
    app->setCurrent(b);
    app->setSelection({b});
    app->rate(5);
    EXPECT_EQ(app->status().toStdString(), AppModel::readOnlyText);
    app->turn(std::set<int>{b}, true);
    app->enterDevelop();
    DevelopModel& develop = app->develop();
    EXPECT_TRUE(waitUntil([&] { return develop.loaded() != nullptr; }));
    Edit edit = develop.edit();
    edit.exposure += 1.4;
    develop.setEdit(edit);
    const std::string path = app->images()[size_t(b)].path;
    EXPECT_TRUE(waitUntil([&] { return readOnlyExposure(*app, path) == edit.exposure; }));

    // Exported into the job's own folder on the disk, or merged beside its frames: refused,
    // naming the disk.
    app->setRecipes({ZunCore::ExportRecipe()});
    app->hooks().chooseFolderPanel = [&](const QString&, const QString&) {
      return std::optional<fs::path>(job.folder);
    };
    app->exportSelected();
    EXPECT_EQ(app->status().toStdString(), "No se exportó nada: " + onTheDisk);
    app->setMode(AppModel::Mode::grid);
    app->setSelection({indexOf(*app, "A.jpg"), b});
    app->fuse(AppModel::FusionKind::hdr);
    EXPECT_EQ(app->status().toStdString(), "HDR: " + onTheDisk);
    EXPECT_FALSE(app->fusing());
    EXPECT_FALSE(app->exporting());
    app->closeSession();
    ASSERT_TRUE(readOnlySettled(*app));
    // Never the folder to open at the next start.
    EXPECT_FALSE(
        QSettings(QString::fromStdString(home.settingsFile().string()), QSettings::IniFormat)
            .contains("lastFolder"));
    EXPECT_EQ(contentTree(job.disk), before);

    // Opened again the same way: as archived, the edit and the turn gone with their session.
    app.reset();
    app = route.open();
    ASSERT_TRUE(waitUntil([&] { return app->session() != nullptr; }));
    ASSERT_TRUE(readOnlySettled(*app));
    EXPECT_EQ(jobPhotos(*app), job.work);
    EXPECT_TRUE(app->session()->catalog()->quarterTurns().empty());
    app->closeSession();
    ASSERT_TRUE(readOnlySettled(*app));
  }
}

// A folder of the computer whose catalog file, or whose data folder, is a link into the job's
// copy on an archive disk: the catalog's writes would land in the copy. It opens read-only, a
// mark is refused, and the disk stays as it was.
TEST(ArchiveReadOnlySession, AFolderWhoseCatalogLeadsIntoACopyWritesNothingThere) {
  AppHome home;
  TestDisks disks;
  const ArchivedJob job(home, disks);
  const fs::path data = job.folder / ZunCore::Session::dataDirName;
  ASSERT_TRUE(fs::is_regular_file(data / "catalog.sqlite"));
  struct Case {
    const char* what;
    bool dataFolder;  // the whole data folder is the link; else the catalog file alone
  };
  for (const Case& c : {Case{"the catalog file", false}, Case{"the data folder", true}}) {
    SCOPED_TRACE(c.what);
    const fs::path trip = home / (c.dataFolder ? "ViajeB" : "ViajeA");
    readOnlyShoot(trip);
    const fs::path own = trip / ZunCore::Session::dataDirName;
    if (c.dataFolder) {
      fs::create_directory_symlink(data, own);
    } else {
      fs::create_directories(own);
      fs::create_symlink(data / "catalog.sqlite", own / "catalog.sqlite");
    }
    const auto before = contentTree(job.disk);
    {
      const std::unique_ptr<AppModel> app = startModel();
      app->open(trip);
      ASSERT_TRUE(waitUntil([&] { return app->session() != nullptr; }));
      ASSERT_TRUE(readOnlySettled(*app));
      EXPECT_TRUE(app->session()->readOnly());
      app->setCurrent(indexOf(*app, "A.jpg"));
      app->rate(5);
      EXPECT_EQ(app->status().toStdString(), AppModel::readOnlyText);
      app->closeSession();
      ASSERT_TRUE(readOnlySettled(*app));
    }
    EXPECT_EQ(contentTree(job.disk), before);
  }
}

TEST(ArchiveReadOnlySession, NoSessionExportsOntoAnArchiveDiskHoweverTheFolderIsGiven) {
  AppHome home;
  TestDisks disks;
  const ArchivedJob job(home, disks);
  const fs::path computer = home / "Otra";
  readOnlyShoot(computer);
  const fs::path out = home / "salida";
  fs::create_directories(out);
  fs::create_directory_symlink(job.disk / "2024", home / "enlace");
  const std::unique_ptr<AppModel> app = startModel();
  app->archive().catalog(job.disk.string(), "Archivo");
  ASSERT_TRUE(waitUntil([&] { return !app->archive().busy(); }));
  app->open(computer);
  ASSERT_TRUE(readOnlySettled(*app));
  ASSERT_FALSE(app->session()->readOnly());
  const auto before = contentTree(job.disk);
  const std::string refused =
      "No se exportó nada: " + AppModel::archiveDiskText("Archivo").toStdString();

  struct Case {
    const char* what;
    fs::path folder;        // the folder chosen in the panel
    std::string subfolder;  // the recipe's
    bool exported;
  };
  const Case cases[] = {
      {"the job's folder on the disk", job.folder, "", false},
      {"the disk's root", job.disk, "", false},
      {"a folder still to be made on the disk", job.disk / "Nueva", "", false},
      {"the job's folder typed with dots", fs::path(job.folder.string() + "/../Boda/./"), "",
       false},
      {"through a link into the disk", home / "enlace" / "Boda", "", false},
      {"above where a link leads, typed with dots", home / "enlace" / "..", "", false},
      {"a subfolder of the recipe that leads onto the disk", out,
       fs::relative(job.folder, out).string(), false},
      {"a folder of the computer", out, "", true},
      {"a subfolder of the recipe on the computer", out, "web", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZunCore::ExportRecipe recipe;
    recipe.subfolder = c.subfolder;
    app->setRecipes({recipe});
    app->hooks().chooseFolderPanel = [&](const QString&, const QString&) {
      return std::optional<fs::path>(c.folder);
    };
    const int a = indexOf(*app, "A.jpg");
    app->setCurrent(a);
    app->setSelection({a});
    app->setStatus("");
    app->exportSelected();
    if (c.exported) {
      EXPECT_TRUE(waitUntil([&] {
        return app->status().startsWith("Se export") && !app->exporting();
      })) << app->status().toStdString();
      EXPECT_TRUE(fs::is_regular_file(c.folder / c.subfolder / "A.jpg"));
    } else {
      EXPECT_EQ(app->status().toStdString(), refused);
      EXPECT_FALSE(app->exporting());
    }
    ASSERT_TRUE(readOnlySettled(*app));
    EXPECT_EQ(contentTree(job.disk), before);
  }

  // The one photo open in develop, to a file chosen in the save panel.
  app->hooks().chooseSaveFile = [&](const QString&, const QString&) {
    return std::optional<fs::path>(job.folder / "A-copia.jpg");
  };
  app->setStatus("");
  app->exportCurrentJPEG();
  EXPECT_EQ(app->status().toStdString(), refused);
  ASSERT_TRUE(readOnlySettled(*app));
  EXPECT_EQ(contentTree(job.disk), before);
}

// ---------------------------------------------------------------------------------------------
// Which disks are archive disks, and what is written where the archive cannot be read

namespace {

// What the photographer meets in a folder: its opening, a star, and an export into it.
struct GuardSeen {
  bool readOnly = false;
  std::string opened;    // the status once the opening settled
  std::string starred;   // after the star
  std::string exported;  // after the export
  bool sidecar = false;  // the star wrote the photo's sidecar
};

GuardSeen guardVisit(AppModel& app, const fs::path& folder) {
  GuardSeen seen;
  app.open(folder);
  if (!app.session() || !readOnlySettled(app)) {
    ADD_FAILURE() << "no session of " << folder;
    return seen;
  }
  seen.readOnly = app.session()->readOnly();
  seen.opened = app.status().toStdString();
  const int a = indexOf(app, "A.jpg");
  app.setCurrent(a);
  app.setSelection({a});
  app.rate(4);
  seen.starred = app.status().toStdString();
  EXPECT_TRUE(readOnlySettled(app));
  seen.sidecar = fs::exists(folder / "A.xmp");
  app.setRecipes({ZunCore::ExportRecipe()});
  app.hooks().chooseFolderPanel = [folder](const QString&, const QString&) {
    return std::optional<fs::path>(folder / "web");
  };
  app.setStatus("");
  app.exportSelected();
  EXPECT_TRUE(waitUntil([&] { return !app.exporting(); }));
  seen.exported = app.status().toStdString();
  app.closeSession();
  EXPECT_TRUE(readOnlySettled(app));
  return seen;
}

// The archive at its place made unreadable: its volumes table renamed away (the file opens,
// and does not answer), or the file replaced by bytes that are no database.
void guardRenameVolumes() {
  StoreConnection raw(ZunCore::ArchiveDB::defaultURL(), SQLITE_OPEN_READWRITE);
  raw.exec("ALTER TABLE volumes RENAME TO volumes_x;");
}
void guardGarbage() {
  const fs::path file = ZunCore::ArchiveDB::defaultURL();
  for (const char* end : {"", "-wal", "-shm"}) fs::remove(file.string() + end);
  writeText(file, std::string(4096, 'x'));
}

}  // namespace

// An archive disk is one that holds the archive's copies: a folder there opens read-only, takes
// no star and no export, reached by any path. A catalogued folder that holds none is a place
// like any other. While the archive cannot be read, a disk it wrote is still known (by the
// manifests at its root, or by what the window last read), and the status says the archive
// could not be read; the computer's own folders keep working.
TEST(ArchiveReadOnlySession, OnlyTheArchiveDisksAreKeptAsTheyAreAndNotReadingTheArchiveIsSaid) {
  enum class Archive { read, tablesGoneMeanwhile, garbage, none, emptied, copiesRenamed };
  struct Case {
    const char* what;
    enum { computer, catalogued, copy, cutCopy } place;
    Archive archive;
    bool readOnly;
    bool unread;  // the status says the archive could not be read
  };
  const Case cases[] = {
      {"a catalogued folder of the computer", Case::catalogued, Archive::read, false, false},
      {"a disk that holds a copy", Case::copy, Archive::read, true, false},
      {"a disk where a copy was cut", Case::cutCopy, Archive::read, true, false},
      {"tables gone while the window runs: a disk with manifests", Case::copy,
       Archive::tablesGoneMeanwhile, true, true},
      {"tables gone while the window runs: a cut copy the window knew", Case::cutCopy,
       Archive::tablesGoneMeanwhile, true, true},
      {"an archive file that is no database: a disk with manifests", Case::copy, Archive::garbage,
       true, true},
      // Not taken for a new archive: that one would know no copy at all.
      {"an archive file emptied before the start: a cut copy", Case::cutCopy, Archive::emptied,
       true, true},
      {"its copies' table renamed before the start: a cut copy", Case::cutCopy,
       Archive::copiesRenamed, true, true},
      {"no archive at all: a disk with manifests", Case::copy, Archive::none, true, true},
      {"no archive at all: a folder of the computer", Case::computer, Archive::none, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    AppHome home;
    TestDisks disks;
    ScopedEnv where("ZUN_ARCHIVO", (home / "archivo.sqlite").string());
    const fs::path disk = disks.addDisk("ARCHIVO-A", "AAAA-1111", "ARCHIVO-A");
    const fs::path pictures = home / "Pictures";
    fs::path folder = pictures / "2026" / "12" / "18_Cumple";
    readOnlyShoot(folder);
    if (k.place == Case::catalogued) {
      const auto app = startModel();
      app->archive().catalog(pictures.string(), "Pictures");
      ASSERT_TRUE(waitUntil([&] { return !app->archive().busy(); }));
      ASSERT_EQ(app->archive().volumes().size(), 1u);
    } else if (k.place == Case::copy || k.place == Case::cutCopy) {
      archiveTo(folder, "2026/12/18_Cumple", disk, k.place == Case::cutCopy ? &disks : nullptr);
      folder = disk / "2026" / "12" / "18_Cumple";
      ASSERT_TRUE(fs::exists(folder / "A.jpg"));
      // A cut copy has no manifest yet (the folder of manifests is made before its first file).
      ASSERT_EQ(fs::exists(disk / "_manifiestos" / "2026 · 12 · 18_Cumple.sha256"),
                k.place == Case::copy);
    }
    if (k.archive == Archive::garbage) guardGarbage();
    if (k.archive == Archive::emptied) {
      const fs::path file = ZunCore::ArchiveDB::defaultURL();
      for (const char* end : {"-wal", "-shm"}) fs::remove(file.string() + end);
      writeText(file, "");
    }
    if (k.archive == Archive::copiesRenamed) {
      StoreConnection raw(ZunCore::ArchiveDB::defaultURL(), SQLITE_OPEN_READWRITE);
      raw.exec("ALTER TABLE job_copies RENAME TO job_copies_x;");
    }
    if (k.archive == Archive::none) {
      writeText(home / "no-es-carpeta", "x");
      ::setenv("ZUN_ARCHIVO", (home / "no-es-carpeta" / "archivo.sqlite").c_str(), 1);
    }
    const auto app = startModel();
    ASSERT_EQ(app->archive().db() != nullptr,
              k.archive == Archive::read || k.archive == Archive::tablesGoneMeanwhile);
    ASSERT_TRUE(waitUntil([&] { return !app->archive().loading(); }));
    if (k.archive == Archive::tablesGoneMeanwhile) guardRenameVolumes();
    const auto before = contentTree(disk);

    const GuardSeen seen = guardVisit(*app, folder);
    EXPECT_EQ(seen.readOnly, k.readOnly);
    const bool saysUnread = seen.opened.find("no se pudo leer el archivo") != std::string::npos;
    EXPECT_EQ(saysUnread, k.unread) << seen.opened;
    if (!k.readOnly) {
      EXPECT_TRUE(seen.sidecar);
      EXPECT_EQ(seen.exported.rfind("Se export", 0), 0u) << seen.exported;
      continue;
    }
    // Said first, where the status line shows it.
    const std::string onA = k.unread
                                ? "no se pudo leer el archivo, y «ARCHIVO-A» es uno de sus discos"
                                : AppModel::archiveDiskText("ARCHIVO-A").toStdString();
    EXPECT_EQ(seen.opened.rfind(k.unread ? "Solo lectura: " + onA : "", 0), 0u) << seen.opened;
    EXPECT_EQ(seen.starred, k.unread ? seen.opened.substr(0, seen.opened.find(" · "))
                                     : std::string(AppModel::readOnlyText));
    EXPECT_EQ(seen.exported.rfind("No se exportó nada: " + onA, 0), 0u) << seen.exported;
    EXPECT_FALSE(seen.sidecar);
    EXPECT_EQ(contentTree(disk), before);
  }
}

// A disk reached through a second mount of its file system is the same disk, in the window as
// in the archive's core: its copy opens read-only and takes no star and no export.
TEST(ArchiveReadOnlySession, AnArchiveDiskMountedTwiceIsKeptAsItIsAtBothPlaces) {
  AppHome home;
  TestDisks disks;
  const fs::path k = disks.path("ARCHIVO-K");
  fs::create_directories(k);
  // Room for the margin a copy keeps free; a tmpfs takes memory only for what is written.
  LoopMount tmpfs(k, LoopMount::Tmpfs, int64_t(256) << 20);
  if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.whyNot();
  const fs::path computer = home / "Boda";
  readOnlyShoot(computer);
  archiveTo(computer, "2026/12/17_Boda", k);
  const fs::path other = home / "otra";
  fs::create_directories(other);
  BindMount bind(k, other);
  if (!bind.mounted()) GTEST_SKIP() << bind.whyNot();
  const auto before = contentTree(k);
  const auto app = startModel();
  ASSERT_TRUE(waitUntil([&] { return !app->archive().loading(); }));
  for (const fs::path& place : {k, other}) {
    SCOPED_TRACE(place);
    const GuardSeen seen = guardVisit(*app, place / "2026" / "12" / "17_Boda");
    EXPECT_TRUE(seen.readOnly);
    EXPECT_EQ(seen.starred, AppModel::readOnlyText);
    EXPECT_EQ(seen.exported,
              "No se exportó nada: " + AppModel::archiveDiskText("ARCHIVO-K").toStdString());
    EXPECT_FALSE(seen.sidecar);
  }
  EXPECT_EQ(contentTree(k), before);
}

// The export panels of a copy's session open off the archive disk (in Pictures), and a folder
// refused there is not where the next panel opens: one Enter never repeats a refusal.
TEST(ArchiveReadOnlySession, TheExportPanelsOpenOffTheArchiveDisks) {
  AppHome home;
  TestDisks disks;
  const ArchivedJob job(home, disks);
  const fs::path pictures = home / "Pictures";
  const fs::path out = home / "salida";
  fs::create_directories(pictures);
  fs::create_directories(out);
  // An export folder remembered from before the disk held the archive's copies.
  QSettings(QString::fromStdString(home.settingsFile().string()), QSettings::IniFormat)
      .setValue("panelFolders/export", QString::fromStdString((job.disk / "2024").string()));
  const auto app = startModel({QString::fromStdString(job.folder.string())});
  ASSERT_TRUE(waitUntil([&] { return app->session() != nullptr; }));
  ASSERT_TRUE(readOnlySettled(*app));
  ASSERT_TRUE(app->session()->readOnly());
  app->setRecipes({ZunCore::ExportRecipe()});
  const int a = indexOf(*app, "A.jpg");
  app->setCurrent(a);
  app->setSelection({a});

  struct Step {
    const char* what;
    fs::path answer;  // the folder the photographer takes
    fs::path opensAt;
  };
  const Step steps[] = {
      {"remembered on the disk", job.folder, pictures},
      {"after a refusal", out, pictures},
      {"after an export", out, out},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    fs::path openedAt;
    app->hooks().chooseFolderPanel = [&](const QString&, const QString&) {
      openedAt = app->panelStart();
      return std::optional<fs::path>(step.answer);
    };
    app->exportSelected();
    EXPECT_EQ(openedAt, step.opensAt);
    ASSERT_TRUE(waitUntil([&] { return !app->exporting(); }));
  }
  // The panel of one photo's file: off the disk too, and not where a refusal left it.
  for (const fs::path& answer : {job.folder / "A-copia.jpg", out / "A-copia.jpg"}) {
    fs::path openedAt;
    app->hooks().chooseSaveFile = [&](const QString&, const QString&) {
      openedAt = app->panelStart();
      return std::optional<fs::path>(answer);
    };
    app->exportCurrentJPEG();
    EXPECT_EQ(openedAt, pictures) << answer;
    ASSERT_TRUE(waitUntil([&] { return !app->exporting(); }));
  }
  EXPECT_TRUE(fs::exists(out / "A.jpg"));
  EXPECT_TRUE(fs::exists(out / "A-copia.jpg"));
  app->closeSession();
  ASSERT_TRUE(readOnlySettled(*app));
}
