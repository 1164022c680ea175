// The archive window as the photographer walks it, in the main window at its default size on
// real sample photos: a disk catalogued, a search, the job sheet and a job archived to two
// disks. With ZUN_CAPTURAS naming a folder, the four pictures are kept there.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QStandardPaths>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "AppTestSupport.h"
#include "MainWindow.h"
#include "archive/ArchiveModel.h"
#include "archive/SizeText.h"
#include "catalog/Catalog.h"
#include "support/Fixtures.h"
#include "support/TestDisks.h"
#include "views/archive/ArchiveDetail.h"
#include "views/archive/ArchiveDisks.h"
#include "views/archive/ArchiveGrid.h"
#include "views/archive/ArchiveGridArea.h"
#include "views/archive/ArchiveJobSheet.h"
#include "views/archive/ArchiveSearchBar.h"
#include "views/archive/ArchiveView.h"
#include "views/kit/ZVButton.h"

using namespace zuntest;
namespace fs = std::filesystem;

namespace {

// The sample photos: two camera JPEGs and a camera file.
void windowFlowPhotos(const fs::path& folder, const std::string& prefix) {
  fs::create_directories(folder);
  fs::copy_file(fixture("jpeg/canon-eos-20d_downscaled.jpg"), folder / (prefix + "_1.jpg"));
  fs::copy_file(fixture("jpeg/canon-powershot-sx60hs_hdr_NO.jpg"), folder / (prefix + "_2.jpg"));
  fs::copy_file(fixture("raw/canon-eos-6d_acr-lossy-linear.dng"), folder / (prefix + "_3.dng"));
  for (const auto& entry : fs::directory_iterator(folder)) {
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
  }
}

// Saves what the window shows now under ZUN_CAPTURAS, when it names a folder.
void windowFlowCapture(QWidget& widget, const std::string& name) {
  const QImage image = widget.grab().toImage();
  EXPECT_FALSE(image.isNull()) << name;
  if (const char* dir = std::getenv("ZUN_CAPTURAS"); dir && *dir) {
    fs::create_directories(dir);
    EXPECT_TRUE(image.save(QString::fromStdString((fs::path(dir) / name).string()))) << name;
  }
}

// How many tiles of the grid show a picture now.
int windowFlowPictures(const ArchiveGridArea& area) {
  const std::vector<int64_t> live = area.liveTiles();
  return int(std::count_if(live.begin(), live.end(),
                           [&](int64_t id) { return !area.imageOf(id).isNull(); }));
}

}  // namespace

TEST(ArchiveWindowFlow, CatalogueSearchSheetAndAJobArchivedToTwoDisks) {
  ZUN_REQUIRE_FIXTURES();
  AppHome home;
  TestDisks disks;
  const fs::path fotos = disks.addDisk("Fotos", "uuid-fotos");
  disks.addDisk("ARCHIVO-A", "uuid-a");
  disks.addDisk("ARCHIVO-B", "uuid-b");
  windowFlowPhotos(fotos / "2024" / "03_Cumple", "IMG");
  const fs::path pictures =
      QStandardPaths::standardLocations(QStandardPaths::PicturesLocation).first().toStdString();
  const fs::path job = pictures / "2026" / "10" / "14_Boda";
  windowFlowPhotos(job, "BODA");
  // The folder was opened before: its catalogue goes with it, hidden on the disks.
  { ZunCore::Catalog catalog(job / ".zunvera" / "catalog.sqlite"); }

  const std::unique_ptr<AppModel> model = startModel({"--none"});
  ArchiveModel& ar = model->archive();
  ASSERT_TRUE(ar.db());
  std::optional<fs::path> folderAnswer;
  ArchiveModel::Prompter prompter;
  prompter.chooseFolder = [&](const fs::path&, const QString&, const QString&) {
    return folderAnswer;
  };
  prompter.askName = [](const QString&, const QString&, const QString& initial,
                        const QString&) -> std::optional<QString> { return initial; };
  prompter.confirm = [](const QString&, const QString&, const QString&, bool) { return true; };
  prompter.showInFileManager = [](const std::string&) { return true; };
  ar.setPrompter(prompter);

  MainWindow window(*model);
  window.resize(1440, 900);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  model->setMode(AppModel::Mode::archive);
  auto* view = window.findChild<ArchiveView*>();
  ASSERT_TRUE(view);
  ASSERT_TRUE(view->isVisible());

  // 1. The disk catalogued from the column's button: its folder shows with its cover.
  folderAnswer = fotos;
  ar.catalogDisk();
  ASSERT_TRUE(
      waitUntil([&] { return !ar.busy() && !ar.volumes().empty(); }, std::chrono::seconds(60)));
  ASSERT_EQ(ar.volumes().size(), 1u);
  EXPECT_EQ(ar.volumes()[0].name, "Fotos");
  EXPECT_EQ(ar.volumes()[0].files, 3);
  ASSERT_TRUE(waitUntil([&] {
    return !view->grid()->area()->sections().empty() &&
           view->grid()->headerTexts().value(0) == "Fotos";
  }));
  EXPECT_TRUE(waitUntil([&] { return view->detail()->shown() == ArchiveDetail::Shown::volume; }));
  // Into the photos' folder, whose tiles show the catalogue's thumbnails.
  for (const char* name : {"2024", "03_Cumple"}) {
    const auto& listing = ar.listing();
    const auto it = std::find_if(listing.begin(), listing.end(),
                                 [&](const ZunCore::ArchiveItem& i) { return i.name == name; });
    ASSERT_NE(it, listing.end()) << name;
    ar.enter(*it);
  }
  ASSERT_EQ(ar.listing().size(), 3u);
  EXPECT_TRUE(waitUntil([&] { return windowFlowPictures(*view->grid()->area()) == 3; }));
  processEvents();
  windowFlowCapture(window, "archivo-1-disco.png");

  // 2. A search typed in the bar finds the photos of every disk.
  QTest::keyClicks(view->searchBar()->field(), "IMG");
  ASSERT_TRUE(waitUntil([&] { return ar.results() && ar.results()->total == 3; }));
  ASSERT_TRUE(waitUntil([&] {
    return view->grid()->headerTexts().value(0) == QString::fromUtf8("Búsqueda: «IMG»");
  }));
  EXPECT_TRUE(waitUntil([&] { return windowFlowPictures(*view->grid()->area()) == 3; }));
  processEvents();
  windowFlowCapture(window, "archivo-2-busqueda.png");
  view->searchBar()->clearButton()->click();
  ASSERT_TRUE(waitUntil([&] { return !ar.results(); }));

  // 3. The job sheet offers both archive disks, with room, the path under Pictures.
  folderAnswer = job;
  ar.beginArchive();
  ASSERT_TRUE(waitUntil([&] { return view->sheet() && view->sheet()->isVisible(); }));
  ArchiveJobSheet* sheet = view->sheet();
  EXPECT_EQ(sheet->pathField()->text(), "2026/10/14_Boda");
  EXPECT_TRUE(sheet->startButton()->isEnabled());
  windowFlowCapture(*sheet, "archivo-3-hoja.png");

  // 4. Started from the sheet: verified on both disks, the job offers freeing the computer.
  QTest::mouseClick(sheet->startButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !view->sheet(); }));
  ASSERT_TRUE(
      waitUntil([&] { return !ar.busy() && !ar.jobs().empty(); }, std::chrono::seconds(60)));
  ASSERT_EQ(ar.jobs().size(), 1u);
  EXPECT_TRUE(ar.freeable(ar.jobs()[0]));
  ar.setJobId(ar.jobs()[0].id);
  ASSERT_TRUE(waitUntil([&] { return view->detail()->shown() == ArchiveDetail::Shown::job; }));
  QAbstractButton* freeing = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    freeing = view->detail()->button("Liberar la compu");
    return freeing && freeing->isEnabled();
  }));
  EXPECT_TRUE(fs::exists(job / "BODA_1.jpg"));  // nothing freed without asking
  // One count for the copy: each archive disk's row says what the job says it holds.
  const std::optional<QString> content = view->detail()->row("Contenido");
  ASSERT_TRUE(content);
  EXPECT_EQ(*content, QString::fromUtf8("4 archivos · ") + SizeText::text(ar.jobs()[0].bytes));
  for (const char* disk : {"ARCHIVO-A", "ARCHIVO-B"}) {
    SCOPED_TRACE(disk);
    std::optional<QString> row;
    for (const ArchiveDiskRow* r : view->disks()->diskRows()) {
      if (r->look().name == disk) row = r->look().second;
    }
    EXPECT_EQ(row, content);
  }
  processEvents();
  windowFlowCapture(window, "archivo-4-trabajo.png");
}
