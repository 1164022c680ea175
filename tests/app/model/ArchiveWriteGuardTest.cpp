// Every write of a session asks the archive guard about the place it writes as it writes: a
// photo on an archive disk keeps every byte, whichever folder the session was opened on (the
// folder that holds the disks) and whenever its disk became an archive disk (a copy that lands
// on the disk a session is open on), with the archive read or not; the session says which
// photos stay as they are.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "StoreConnection.h"
#include "archive/ArchiveDB.h"
#include "archive/ArchiveJobRunner.h"
#include "archive/ArchiveModel.h"
#include "catalog/Catalog.h"
#include "develop/DevelopModel.h"
#include "support/TestDisks.h"

using namespace zuntest;
using ZunCore::Edit;
namespace fs = std::filesystem;

namespace {


void guardShoot(const fs::path& folder, const std::string& prefix) {
  fs::create_directories(folder);
  writeFile(folder / (prefix + "1.jpg"), encodeJpeg(quadrants(96, 64)));
  writeFile(folder / (prefix + "2.jpg"), encodeJpeg(quadrants(64, 96)));
}

int guardIndex(const AppModel& model, const fs::path& file) {
  for (size_t i = 0; i < model.images().size(); ++i) {
    if (model.images()[i].path == file.string()) return int(i);
  }
  ADD_FAILURE() << "no photo " << file;
  return -1;
}

bool guardSettled(AppModel& model) {
  const bool done = settle(model) && waitUntil([&] { return !model.backgroundRendersBusy(); });
  processEvents();
  return done;
}

// The archive made unreadable while the window runs: its volumes table renamed away.
void guardBreakArchive() {
  StoreConnection raw(ZunCore::ArchiveDB::defaultURL(), SQLITE_OPEN_READWRITE);
  raw.exec("ALTER TABLE volumes RENAME TO volumes_x;");
}

// One thing a photographer does that writes beside photos or into their folder, done to the
// two photos `kept` on an archive disk; what the status said after it.
struct GuardWriter {
  const char* what;
  std::function<std::string(AppModel&, const std::vector<fs::path>& kept)> act;
};

std::vector<GuardWriter> guardWriters() {
  const auto select = [](AppModel& app, const std::vector<fs::path>& photos) {
    std::set<int> chosen;
    for (const fs::path& p : photos) chosen.insert(guardIndex(app, p));
    app.setCurrent(*chosen.begin());
    app.setSelection(chosen);
  };
  return {
      {"a star",
       [select](AppModel& app, const std::vector<fs::path>& kept) {
         select(app, kept);
         app.rate(4);
         return app.status().toStdString();
       }},
      {"IPTC into every sidecar",
       [](AppModel& app, const std::vector<fs::path>&) {
         ZunCore::IPTCTemplate iptc;
         iptc.creator = "Ana";
         app.setSessionIPTC(iptc);
         app.applyIPTCToAll();
         EXPECT_TRUE(settle(app));
         processEvents();
         return app.status().toStdString();
       }},
      {"a clock correction",
       [](AppModel& app, const std::vector<fs::path>&) {
         app.setCameraOffset("", "", 30);
         EXPECT_TRUE(settle(app));
         return app.status().toStdString();
       }},
      {"develop: settings, the preview left behind, the developed copy",
       [select](AppModel& app, const std::vector<fs::path>& kept) {
         app.setReveladoDelay(std::chrono::milliseconds(10));
         select(app, {kept[0]});
         app.enterDevelop();
         DevelopModel& develop = app.develop();
         EXPECT_TRUE(waitUntil([&] { return develop.loaded() != nullptr; }));
         Edit edit = develop.edit();
         edit.exposure = 0.7;
         develop.setEdit(edit);
         app.flushDevelop();
         select(app, {kept[1]});
         app.enterDevelop();
         EXPECT_TRUE(waitUntil([&] { return develop.loaded() != nullptr; }));
         app.setMode(AppModel::Mode::grid);
         EXPECT_TRUE(guardSettled(app));
         return app.status().toStdString();
       }},
      {"developed thumbnails",
       [](AppModel& app, const std::vector<fs::path>&) {
         app.renderThumbnails(false);
         EXPECT_TRUE(guardSettled(app));
         return app.status().toStdString();
       }},
      {"an export into the copy's folder",
       [select](AppModel& app, const std::vector<fs::path>& kept) {
         select(app, kept);
         app.setRecipes({ZunCore::ExportRecipe()});
         const fs::path into = kept[0].parent_path();
         app.hooks().chooseFolderPanel = [into](const QString&, const QString&) {
           return std::optional<fs::path>(into);
         };
         app.exportSelected();
         EXPECT_TRUE(waitUntil([&] { return !app.exporting(); }));
         return app.status().toStdString();
       }},
      {"an HDR beside the frames",
       [select](AppModel& app, const std::vector<fs::path>& kept) {
         select(app, kept);
         app.fuse(AppModel::FusionKind::hdr);
         EXPECT_TRUE(waitUntil([&] { return !app.fusing(); }));
         return app.status().toStdString();
       }},
  };
}

}  // namespace

// Opened on the folder that holds the disks, a session works as any other and says first that
// the photos of the archive disks stay as they are; each writer passes them over, or is refused
// for them, and a photo on a disk that holds no copy still takes its star.
TEST(ArchiveWriteGuard, AFolderThatHoldsTheArchiveDisksKeepsTheirPhotosAsTheyAre) {
  for (const bool readable : {true, false}) {
    SCOPED_TRACE(readable ? "the archive read" : "the archive unreadable");
    AppHome home;
    TestDisks disks;
    const fs::path a = disks.addDisk("ARCHIVO-A", "AAAA-1111", "ARCHIVO-A");
    const fs::path b = disks.addDisk("ARCHIVO-B", "BBBB-2222", "ARCHIVO-B");
    const fs::path c = disks.addDisk("TRABAJO-C", "CCCC-3333", "TRABAJO-C");
    guardShoot(c / "Trabajo", "C");
    const fs::path job = home / "Pictures" / "2026" / "12" / "18_Cumple";
    guardShoot(job, "A");
    {
      ZunCore::ArchiveDB db(ZunCore::ArchiveDB::defaultURL());
      const auto prepared =
          ZunCore::ArchiveJobRunner::prepare(job.string(), "2026/12/18_Cumple", db);
      ZunCore::ArchiveJobRunner::copy(prepared, a.string(), db, false);
      ZunCore::ArchiveJobRunner::copy(prepared, b.string(), db, false);
    }
    const fs::path copy = a / "2026" / "12" / "18_Cumple";
    const std::vector<fs::path> kept = {copy / "A1.jpg", copy / "A2.jpg"};

    const auto app = startModel();
    ASSERT_TRUE(waitUntil([&] { return !app->archive().loading(); }));
    if (!readable) guardBreakArchive();
    const auto beforeA = contentTree(a);
    const auto beforeB = contentTree(b);

    app->open(disks.dir());
    ASSERT_TRUE(app->session());
    ASSERT_TRUE(guardSettled(*app));
    EXPECT_FALSE(app->session()->readOnly());
    ASSERT_EQ(app->images().size(), 6u);
    if (readable) {
      EXPECT_EQ(app->status().toStdString().rfind(
                    "Las fotos de «ARCHIVO-A» y «ARCHIVO-B» quedan como están: son discos del "
                    "archivo · ",
                    0),
                0u)
          << app->status().toStdString();
    }
    // With the archive read, a disk that holds no copy is a place like any other; without it,
    // nobody can tell what it is, and it is kept too.
    const fs::path other = c / "Trabajo" / "C1.jpg";
    app->setCurrent(guardIndex(*app, kept[0]));
    app->setSelection({guardIndex(*app, kept[0]), guardIndex(*app, other)});
    app->rate(3);
    if (readable) {
      EXPECT_EQ(app->status().toStdString(),
                "1 foto queda como está: «ARCHIVO-A» es un disco del archivo");
    } else {
      EXPECT_EQ(app->status().toStdString().rfind("2 fotos quedan como están: no se pudo leer el "
                                                  "archivo, y «ARCHIVO-A» es uno de sus discos",
                                                  0),
                0u)
          << app->status().toStdString();
    }
    ASSERT_TRUE(guardSettled(*app));
    EXPECT_EQ(app->images()[size_t(guardIndex(*app, kept[0]))].rating, 0);
    EXPECT_EQ(app->images()[size_t(guardIndex(*app, other))].rating, readable ? 3 : 0);
    EXPECT_EQ(fs::exists(c / "Trabajo" / "C1.xmp"), readable);
    // A star that reaches its photo does not leave the refusal before it on show.
    if (readable) {
      app->setCurrent(guardIndex(*app, other));
      app->setSelection({});
      app->rate(2);
      EXPECT_EQ(app->status().toStdString(), "");
      ASSERT_TRUE(guardSettled(*app));
    }

    for (const GuardWriter& writer : guardWriters()) {
      SCOPED_TRACE(writer.what);
      const std::string said = writer.act(*app, kept);
      EXPECT_EQ(contentTree(a), beforeA) << said;
      EXPECT_EQ(contentTree(b), beforeB) << said;
      // Every sidecar but those on the archive disks, and the status says which.
      if (readable && std::string(writer.what) == "IPTC into every sidecar") {
        EXPECT_EQ(said,
                  "IPTC escrito en 2 sidecars · 4 fotos quedan como están: «ARCHIVO-A» y "
                  "«ARCHIVO-B» son discos del archivo");
      }
    }
    app->closeSession();
    ASSERT_TRUE(guardSettled(*app));
    EXPECT_EQ(contentTree(a), beforeA);
    EXPECT_EQ(contentTree(b), beforeB);
  }
}

// A session opened on a disk before the disk took its first copy goes on read-only as soon as
// the copy lands, with the photo it showed, and says why; from then on nothing is written on
// the disk, its catalog there included, with the archive read or not.
TEST(ArchiveWriteGuard, ASessionOnADiskThatTakesACopyWritesNothingMoreThere) {
  for (const bool readable : {true, false}) {
    SCOPED_TRACE(readable ? "the archive read" : "the archive unreadable");
    AppHome home;
    TestDisks disks;
    const fs::path c = disks.addDisk("TRABAJO-C", "CCCC-3333", "TRABAJO-C");
    const fs::path folder = c / "Trabajo";
    guardShoot(folder, "C");
    const fs::path job = home / "Pictures" / "2026" / "12" / "18_Cumple";
    guardShoot(job, "A");
    const std::vector<fs::path> kept = {folder / "C1.jpg", folder / "C2.jpg"};

    const auto app = startModel();
    ArchiveModel& archive = app->archive();
    ASSERT_TRUE(waitUntil([&] { return !archive.loading(); }));
    app->open(folder);
    ASSERT_TRUE(guardSettled(*app));
    ASSERT_FALSE(app->session()->readOnly());
    app->setCurrent(guardIndex(*app, kept[1]));
    app->rate(2);
    ASSERT_TRUE(guardSettled(*app));
    ASSERT_TRUE(fs::exists(folder / "C2.xmp"));

    archive.beginArchive(job.string(), std::string("2026/12/18_Cumple"));
    ASSERT_TRUE(waitUntil([&] { return !archive.busy() && archive.jobSheet(); }));
    JobDraft draft = *archive.jobSheet();
    ASSERT_EQ(draft.disks.size(), 1u);
    draft.disks[0].on = true;
    archive.runArchive(draft);
    ASSERT_TRUE(waitUntil([&] { return !archive.busy(); }));
    ASSERT_TRUE(fs::exists(c / "2026" / "12" / "18_Cumple" / "A1.jpg"));
    ASSERT_TRUE(guardSettled(*app));
    ASSERT_TRUE(app->session());
    EXPECT_TRUE(app->session()->readOnly());
    EXPECT_EQ(app->session()->folder(), folder);
    ASSERT_TRUE(app->currentImage());
    EXPECT_EQ(app->currentImage()->path, kept[1].string());
    EXPECT_EQ(app->currentImage()->rating, 2);
    const std::string why = "Solo lectura: " + AppModel::archiveDiskText("TRABAJO-C").toStdString();
    EXPECT_EQ(app->status().toStdString().rfind(why, 0), 0u) << app->status().toStdString();
    app->rate(5);
    EXPECT_EQ(app->status().toStdString(), why);
    if (!readable) guardBreakArchive();
    const auto before = contentTree(c);

    for (const GuardWriter& writer : guardWriters()) {
      SCOPED_TRACE(writer.what);
      const std::string said = writer.act(*app, kept);
      EXPECT_EQ(contentTree(c), before) << said;
    }
    app->closeSession();
    ASSERT_TRUE(guardSettled(*app));
    EXPECT_EQ(contentTree(c), before);
  }
}
