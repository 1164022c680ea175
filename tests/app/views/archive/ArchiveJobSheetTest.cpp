#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTest>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "archive/ArchiveDB.h"
#include "archive/ArchiveJobRunner.h"
#include "archive/ArchiveModel.h"
#include "archive/JobDraft.h"
#include "archive/SizeText.h"
#include "support/Log.h"
#include "support/TestDisks.h"
#include "theme/ZV.h"
#include "views/archive/ArchiveJobSheet.h"
#include "views/kit/ZVButton.h"
#include "views/kit/ZVCheck.h"

using namespace zuntest;
namespace fs = std::filesystem;

namespace {

// An archive model of its own: its archive and its user defaults in a temporary folder.
struct SheetRig {
  TempDir dir;
  QSettings settings{QString::fromStdString((dir / "Zunvera.conf").string()), QSettings::IniFormat};
  ArchiveModel model{settings, dir / "archivo.sqlite"};
};

constexpr int64_t kSheetNeed = 3'400'000'000;

JobDraft::Disk sheetDisk(const std::string& name, int64_t free, int64_t pending, bool on,
                         int64_t has = 0, bool complete = false) {
  return {name, "/media/" + name, free, pending, has, on, complete};
}

// The job "14_Boda" of 1.234 files, 3,4 GB, going to 2026/10/14_Boda.
JobDraft sheetDraft(std::vector<JobDraft::Disk> disks) {
  JobDraft draft;
  draft.folder = "/home/ana/Imágenes/2026/10/14_Boda";
  draft.relPath = "2026/10/14_Boda";
  draft.files = 1234;
  draft.bytes = kSheetNeed;
  draft.disks = std::move(disks);
  return draft;
}

// The sheet shown at its size, as the archive screen opens it.
struct SheetShown {
  ArchiveJobSheet sheet;
  SheetShown(ArchiveModel& model, const JobDraft& draft) : sheet(model, draft) {
    model.setJobSheet(draft);
    sheet.show();
    processEvents();
  }
};

std::vector<QString> sheetTexts(const QWidget& root) {
  std::vector<QString> out;
  for (const QLabel* label : root.findChildren<QLabel*>()) {
    if (label->isVisibleTo(&root)) out.push_back(label->text());
  }
  return out;
}

bool sheetShows(const QWidget& root, const QString& text) {
  const auto texts = sheetTexts(root);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

QColor sheetInk(const QLabel* label) {
  return label->palette().color(QPalette::WindowText);
}

void sheetGrab(QWidget& widget, const QString& name) {
  zuntest::keepCapture(widget.grab(), name);
}

}  // namespace

// Whether the job can start, through the sheet as the photographer edits it: a chosen disk,
// room on every chosen disk (the margin included, also with nothing pending), and a path that
// stays inside the disks.
TEST(ArchiveJobSheet, StartsOnlyWithRoomOnEveryChosenDiskAndAPathInsideTheDisks) {
  SheetRig rig;
  const int64_t margin = JobDraft::kMargin;
  struct Case {
    const char* what;
    std::vector<JobDraft::Disk> disks;
    std::string path;
    bool enabled;
    bool pathWarning;
    QString blocked;  // what the sheet says beside the start; "" for nothing
  };
  const QString noRoomB =
      "No entra en ARCHIVO-B: hacen falta 3,6\u00A0GB (con 200\u00A0MB de margen) y quedan "
      "3,4\u00A0GB.";
  const std::vector<Case> cases = {
      {"room exactly the margin over what is pending",
       {sheetDisk("ARCHIVO-A", kSheetNeed + margin, kSheetNeed, true)},
       "2026/10/14_Boda",
       true,
       false,
       ""},
      {"one byte less",
       {sheetDisk("ARCHIVO-A", kSheetNeed + margin - 1, kSheetNeed, true)},
       "2026/10/14_Boda",
       false,
       false,
       "No entra en ARCHIVO-A: hacen falta 3,6\u00A0GB (con 200\u00A0MB de margen) y quedan "
       "3,6\u00A0GB."},
      {"nothing pending, less than the margin free",
       {sheetDisk("ARCHIVO-A", margin - 1, 0, true)},
       "2026/10/14_Boda",
       false,
       false,
       "No entra en ARCHIVO-A: hacen falta 200\u00A0MB (con 200\u00A0MB de margen) y quedan "
       "200\u00A0MB."},
      {"nothing pending, the margin free",
       {sheetDisk("ARCHIVO-A", margin, 0, true)},
       "x",
       true,
       false,
       ""},
      {"the second chosen disk has no room",
       {sheetDisk("ARCHIVO-A", 1LL << 40, kSheetNeed, true),
        sheetDisk("ARCHIVO-B", kSheetNeed, kSheetNeed, true)},
       "2026/10/14_Boda",
       false,
       false,
       noRoomB},
      {"a disk without room left unchosen",
       {sheetDisk("ARCHIVO-A", 1LL << 40, kSheetNeed, true),
        sheetDisk("Chico", 10, kSheetNeed, false)},
       "2026/10/14_Boda",
       true,
       false,
       ""},
      {"no disk chosen",
       {sheetDisk("ARCHIVO-A", 1LL << 40, kSheetNeed, false)},
       "x",
       false,
       false,
       "Elegí al menos un disco."},
      {"no disk at all", {}, "2026/10/14_Boda", false, false, ""},
      {"blank path",
       {sheetDisk("ARCHIVO-A", 1LL << 40, kSheetNeed, true)},
       "",
       false,
       false,
       "Escribí en qué carpeta de los discos va."},
      {"spaces and tabs",
       {sheetDisk("ARCHIVO-A", 1LL << 40, kSheetNeed, true)},
       " \t ",
       false,
       false,
       "Escribí en qué carpeta de los discos va."},
      {"surrounding spaces",
       {sheetDisk("ARCHIVO-A", 1LL << 40, kSheetNeed, true)},
       " a/b ",
       true,
       false,
       ""},
      {"up and out",
       {sheetDisk("ARCHIVO-A", 1LL << 40, kSheetNeed, true)},
       "../x",
       false,
       true,
       ""},
      {"absolute", {sheetDisk("ARCHIVO-A", 1LL << 40, kSheetNeed, true)}, "/x", false, true, ""},
      {"empty component",
       {sheetDisk("ARCHIVO-A", 1LL << 40, kSheetNeed, true)},
       "a//b",
       false,
       true,
       ""},
      {"up inside",
       {sheetDisk("ARCHIVO-A", 1LL << 40, kSheetNeed, true)},
       "a/../b",
       false,
       true,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SheetShown shown(rig.model, sheetDraft(c.disks));
    ArchiveJobSheet& sheet = shown.sheet;
    sheet.pathField()->setText(QString::fromStdString(c.path));
    // The archive is asked whose place the path is before the start may act.
    ASSERT_TRUE(waitUntil([&] { return !sheet.draft().placeChecking; }));
    processEvents();
    EXPECT_EQ(sheet.draft().relPath, c.path);
    EXPECT_EQ(sheet.startButton()->isEnabled(), c.enabled);
    EXPECT_EQ(sheet.pathWarning()->isVisibleTo(&sheet), c.pathWarning);
    EXPECT_EQ(sheetShows(sheet, "La ruta tiene que quedar adentro del disco."), c.pathWarning);
    if (c.pathWarning) {
      EXPECT_EQ(sheetInk(sheet.pathWarning()), ZV::warning());
    }
    EXPECT_EQ(sheet.blocked()->isVisibleTo(&sheet), !c.blocked.isEmpty());
    if (!c.blocked.isEmpty()) {
      EXPECT_EQ(sheet.blocked()->text(), c.blocked);
      EXPECT_EQ(sheetInk(sheet.blocked()), ZV::warning());
    }
    // A start that cannot start never wears the accent.
    const QImage look = sheet.startButton()->grab().toImage();
    EXPECT_EQ(look.pixelColor(3, look.height() / 2) == ZV::accent(), c.enabled);
    sheetGrab(sheet, QString("archive-job-sheet-%1").arg(&c - cases.data()));
  }
}

// Each disk's row: what it has free and already holds, and whether the job fits on it.
TEST(ArchiveJobSheet, DiskRowsSayTheRoomAndWhatEachDiskAlreadyHolds) {
  SheetRig rig;
  const int64_t margin = JobDraft::kMargin;
  SheetShown shown(rig.model,
                   sheetDraft({sheetDisk("ARCHIVO-A", 2'000'000'000'000, kSheetNeed, true),
                               sheetDisk("ARCHIVO-B", margin, 0, true, 1234, true),
                               sheetDisk("Viejo", margin - 1, 0, false, 1234),
                               sheetDisk("Mi archivo", 5'000'000'000, 1'600'000'000, false, 600)}));
  ArchiveJobSheet& sheet = shown.sheet;
  ASSERT_EQ(sheet.diskLines().size(), 4u);
  EXPECT_EQ(sheet.diskLines()[0]->text(), "libres 2,0\u00A0TB");
  EXPECT_EQ(sheet.diskLines()[1]->text(), "libres 200\u00A0MB · ya tiene 1234 de 1234 verificados");
  EXPECT_EQ(sheet.diskLines()[3]->text(), "libres 5,0\u00A0GB · ya tiene 600 de 1234 verificados");
  struct Fit {
    QString text;
    QColor colour;
  };
  const std::vector<Fit> fits = {{"entra (3,4\u00A0GB)", ZV::success()},
                                 {"ya está", ZV::success()},
                                 {"no entra", ZV::danger()},
                                 {"entra (1,6\u00A0GB)", ZV::success()}};
  for (size_t i = 0; i < fits.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sheet.diskFits()[i]->text(), fits[i].text);
    EXPECT_EQ(sheetInk(sheet.diskFits()[i]), fits[i].colour);
    EXPECT_EQ(sheet.diskChecks()[i]->on(), sheet.draft().disks[i].on);
  }
  EXPECT_TRUE(sheetShows(sheet, "Archivar «14_Boda»"));
  EXPECT_TRUE(sheetShows(
      sheet,
      "1.234 archivos · 3,4\u00A0GB. Se copia la carpeta entera (RAW, JPG, videos, sidecars y "
      "ediciones), se relee cada archivo del disco y se compara con el original. De la compu no "
      "se borra nada hasta que lo pidas, y solo con dos copias verificadas."));
  EXPECT_TRUE(sheetShows(sheet, "Va a"));
  EXPECT_TRUE(sheetShows(sheet, "Discos"));
  EXPECT_EQ(sheet.pathField()->text(), "2026/10/14_Boda");
  EXPECT_EQ(sheet.pathField()->placeholderText(), "Año/Mes/Día_Evento");
  EXPECT_EQ(sheet.width(), ArchiveJobSheet::kWidth);
  EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
  EXPECT_FALSE(sheet.noDisks());
  sheetGrab(sheet, "archive-job-sheet");

  // Two chosen: no warning, both named on the button. Choosing the disk that is too small
  // blocks the start; leaving it again frees it.
  EXPECT_FALSE(sheet.oneDisk()->isVisibleTo(&sheet));
  EXPECT_EQ(sheet.startButton()->text(), "Archivar en los dos");
  EXPECT_TRUE(sheet.startButton()->isEnabled());
  QTest::mouseClick(sheet.diskChecks()[2], Qt::LeftButton);
  EXPECT_TRUE(sheet.draft().disks[2].on);
  EXPECT_TRUE(sheet.diskChecks()[2]->on());
  EXPECT_EQ(sheet.startButton()->text(), "Archivar");
  EXPECT_FALSE(sheet.startButton()->isEnabled());
  QTest::mouseClick(sheet.diskChecks()[2], Qt::LeftButton);
  EXPECT_TRUE(sheet.startButton()->isEnabled());

  // One chosen: the warning names it, and the start says no more than "Archivar".
  QTest::mouseClick(sheet.diskChecks()[0], Qt::LeftButton);
  EXPECT_TRUE(sheet.oneDisk()->isVisibleTo(&sheet));
  EXPECT_EQ(sheet.oneDisk()->text(),
            "Solo en ARCHIVO-B: el trabajo queda marcado «falta la segunda copia» y la compu no "
            "se libera hasta tenerla.");
  EXPECT_EQ(sheetInk(sheet.oneDisk()), ZV::warning());
  EXPECT_EQ(sheet.startButton()->text(), "Archivar");
  EXPECT_TRUE(sheet.startButton()->isEnabled());
  sheetGrab(sheet, "archive-job-sheet-one");
  // The model's draft is the sheet's starting point, never written back.
  ASSERT_TRUE(rig.model.jobSheet());
  EXPECT_TRUE(rig.model.jobSheet()->disks[0].on);
}

TEST(ArchiveJobSheet, WithoutDisksItAsksForThemAndCannotStart) {
  SheetRig rig;
  SheetShown shown(rig.model, sheetDraft({}));
  ArchiveJobSheet& sheet = shown.sheet;
  ASSERT_TRUE(sheet.noDisks());
  EXPECT_EQ(sheet.noDisks()->text(),
            "No hay ningún disco enchufado. Enchufá ARCHIVO-A y ARCHIVO-B y volvé a abrir esta "
            "ventana.");
  EXPECT_EQ(sheetInk(sheet.noDisks()), ZV::warning());
  EXPECT_TRUE(sheet.diskChecks().empty());
  EXPECT_FALSE(sheet.oneDisk()->isVisibleTo(&sheet));
  EXPECT_EQ(sheet.startButton()->text(), "Archivar");
  EXPECT_FALSE(sheet.startButton()->isEnabled());
  sheetGrab(sheet, "archive-job-sheet-none");
}

// "Cancelar" and Escape close the sheet through the model and start nothing.
TEST(ArchiveJobSheet, CancelClosesTheSheetWithoutAJob) {
  for (const bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "Cancelar");
    SheetRig rig;
    SheetShown shown(rig.model, sheetDraft({sheetDisk("ARCHIVO-A", 1LL << 40, kSheetNeed, true)}));
    ArchiveJobSheet& sheet = shown.sheet;
    ASSERT_TRUE(sheet.isVisible());
    if (escape) {
      QTest::keyClick(&sheet, Qt::Key_Escape);
    } else {
      QTest::mouseClick(sheet.cancelButton(), Qt::LeftButton);
    }
    EXPECT_FALSE(rig.model.jobSheet());
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_FALSE(rig.model.busy());
    EXPECT_TRUE(rig.model.jobs().empty());
  }
}

// The start hands the edited draft to the model, which closes the sheet and archives the job:
// the path as typed and only the disks left chosen.
TEST(ArchiveJobSheet, StartArchivesTheEditedDraftAndClosesTheSheet) {
  AppHome home;
  TestDisks disks;
  disks.addDisk("ARCHIVO-A", "uuid-a");
  disks.addDisk("ARCHIVO-B", "uuid-b");
  SheetRig rig;
  const fs::path folder = rig.dir / "15_Cumple";
  fs::create_directories(folder);
  std::ofstream(folder / "notas.txt") << "torta\n";
  rig.model.beginArchive(folder.string(), std::string("2026/11/15_Cumple"));
  ASSERT_TRUE(waitUntil([&] { return !rig.model.busy(); }));
  ASSERT_TRUE(rig.model.jobSheet());
  ArchiveJobSheet sheet(rig.model, *rig.model.jobSheet());
  sheet.show();
  processEvents();
  ASSERT_EQ(sheet.diskChecks().size(), 2u);
  EXPECT_EQ(sheet.startButton()->text(), "Archivar en los dos");

  QTest::mouseClick(sheet.diskChecks()[1], Qt::LeftButton);
  QTest::keyClicks(sheet.pathField(), " ");
  ASSERT_TRUE(waitUntil([&] { return sheet.startButton()->isEnabled(); }));
  QTest::mouseClick(sheet.startButton(), Qt::LeftButton);
  EXPECT_FALSE(rig.model.jobSheet());
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_EQ(rig.model.busy().value_or("").toStdString(), "Archivando 15_Cumple…");
  ASSERT_TRUE(waitUntil([&] { return !rig.model.busy(); }, std::chrono::seconds(60)));
  EXPECT_EQ(rig.model.message().toStdString(), "15_Cumple: ARCHIVO-A ✓ · falta la segunda copia");
  ASSERT_TRUE(rig.model.job());
  EXPECT_EQ(rig.model.job()->relPath, "2026/11/15_Cumple ");
  EXPECT_TRUE(fs::exists(disks.path("ARCHIVO-A") / "2026" / "11" / "15_Cumple " / "notas.txt"));
  EXPECT_FALSE(fs::exists(disks.path("ARCHIVO-B") / "2026"));
}

// Nothing that writes starts while the model is busy: the start waits, and the sheet stays.
TEST(ArchiveJobSheet, WhileTheModelIsBusyTheStartWaits) {
  AppHome home;
  TestDisks disks;
  disks.addDisk("ARCHIVO-A", "uuid-a");
  SheetRig rig;
  const fs::path folder = rig.dir / "16_Bautismo";
  fs::create_directories(folder);
  std::ofstream(folder / "notas.txt") << "iglesia\n";
  SheetShown shown(rig.model, sheetDraft({sheetDisk("ARCHIVO-A", 1LL << 40, kSheetNeed, true)}));
  ArchiveJobSheet& sheet = shown.sheet;
  ASSERT_TRUE(sheet.startButton()->isEnabled());
  // Measuring another job keeps the model busy for a moment.
  rig.model.beginArchive(folder.string(), std::nullopt);
  ASSERT_TRUE(rig.model.busy());
  EXPECT_FALSE(sheet.startButton()->isEnabled());
  ASSERT_TRUE(waitUntil([&] { return !rig.model.busy(); }));
  // The measured job's draft takes the model's place: this sheet gives way to it.
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_TRUE(rig.model.jobs().empty());
}

// Long names give way inside the sheet: it stays 520 wide, its rows inside it.
TEST(ArchiveJobSheet, LongNamesKeepTheSheetsWidth) {
  SheetRig rig;
  const std::string longName(160, 'x');
  JobDraft draft = sheetDraft({sheetDisk("ARCHIVO-" + longName, 1LL << 40, kSheetNeed, true)});
  draft.folder = "/home/ana/" + longName;
  draft.relPath = "2026/10/" + longName;
  SheetShown shown(rig.model, draft);
  ArchiveJobSheet& sheet = shown.sheet;
  EXPECT_EQ(sheet.width(), ArchiveJobSheet::kWidth);
  for (const QWidget* child : sheet.findChildren<QWidget*>()) {
    if (!child->isVisibleTo(&sheet)) continue;
    const QRect at(child->mapTo(&sheet, QPoint(0, 0)), child->size());
    EXPECT_LE(at.right(), ArchiveJobSheet::kWidth - ArchiveJobSheet::kPadding)
        << child->metaObject()->className();
  }
  sheetGrab(sheet, "archive-job-sheet-long");
}

namespace {

// Measures `folder` for the sheet as "Archivar trabajo…" does and waits for its draft.
std::optional<JobDraft> sheetMeasured(ArchiveModel& model, const fs::path& folder) {
  model.setJobSheet(std::nullopt);
  model.beginArchive(folder.string(), std::nullopt);
  if (!waitUntil([&] { return !model.busy() && model.jobSheet(); })) return std::nullopt;
  return model.jobSheet();
}

void sheetType(ArchiveJobSheet& sheet, const QString& path) {
  sheet.pathField()->setText(path);
  ASSERT_TRUE(waitUntil([&] { return !sheet.draft().placeChecking; }));
  processEvents();
}

}  // namespace

// Another folder of the same name goes to the same place by default; that place is another
// job's (freed or not, the same folder or one inside the other, whatever the letter case):
// the sheet offers a free one and says whose the first was, and refuses a taken place typed.
TEST(ArchiveJobSheet, APlaceAnotherJobHoldsIsRefusedNamingThatJob) {
  AppHome home;
  TestDisks disks;
  disks.addDisk("ARCHIVO-A", "uuid-a");
  SheetRig rig;
  const fs::path first = rig.dir / "X" / "Boda";
  const fs::path second = rig.dir / "Y" / "Boda";
  writeText(first / "IMG_1.jpg", "la de X");
  writeText(second / "IMG_1.jpg", "la de Y, otra");
  const int64_t held = rig.model.db()->registerJob("Boda", first.string(), "Sueltos/Boda",
                                                   {{"IMG_1.jpg", 7, 1.0e9, std::nullopt}});
  rig.model.db()->setFreed(held);

  const auto draft = sheetMeasured(rig.model, second);
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->relPath, "Sueltos/Boda-2");
  const QString whose =
      "del trabajo «Boda» (" + QString::fromStdString(first.string()) + ", ya liberado)";
  // The note speaks of the free place the field already holds, not of one to look for.
  EXPECT_EQ(draft->placeNote, "«Sueltos/Boda» ya es el lugar en los discos " + whose +
                                  ": archivarlo ahí pisaría sus copias. Por eso va a "
                                  "«Sueltos/Boda-2», que está libre.");

  ArchiveJobSheet sheet(rig.model, *draft);
  sheet.show();
  processEvents();
  EXPECT_TRUE(sheet.placeNote()->isVisibleTo(&sheet));
  EXPECT_EQ(sheet.placeNote()->text(), draft->placeNote);
  EXPECT_TRUE(sheet.startButton()->isEnabled());
  sheetGrab(sheet, "archive-job-sheet-place-offered");

  struct Case {
    QString typed;
    bool taken;
  };
  for (const Case& c :
       {Case{"Sueltos/Boda", true}, Case{"sueltos/boda/Día 2", true}, Case{"Sueltos", true},
        Case{"Sueltos/Boda de Ana", false}, Case{"Sueltos/Boda-2", false}}) {
    SCOPED_TRACE(c.typed.toStdString());
    sheetType(sheet, c.typed);
    EXPECT_EQ(sheet.startButton()->isEnabled(), !c.taken);
    EXPECT_EQ(sheet.blocked()->isVisibleTo(&sheet), c.taken);
    if (c.taken) {
      EXPECT_TRUE(sheet.blocked()->text().contains(whose)) << sheet.blocked()->text().toStdString();
      // A free place near it is offered, except inside the other job's place, where none is.
      EXPECT_EQ(sheet.blocked()->text().contains("Usá otro lugar, por ejemplo «"),
                !c.typed.contains("/boda/"));
      EXPECT_FALSE(sheet.placeNote()->isVisibleTo(&sheet));
    }
    if (c.typed == "Sueltos/Boda") sheetGrab(sheet, "archive-job-sheet-place-taken");
  }
  EXPECT_TRUE(sheet.placeNote()->isVisibleTo(&sheet));
}

// A disk that already holds a folder at the job's place (the photographer's own photo, found
// nowhere else): the sheet offers the next free place and says why, and refuses that place
// typed back naming what is there. Archived there, the disk keeps its photo.
TEST(ArchiveJobSheet, APlaceADiskHoldsSomethingElseAtGivesWayToAFreeOne) {
  AppHome home;
  TestDisks disks;
  disks.addDisk("ARCHIVO-A", "uuid-a");
  const fs::path c = disks.addDisk("TRABAJO-C", "uuid-c");
  SheetRig rig;
  const fs::path theirs = c / "2026" / "12" / "24_Fiesta" / "IMG_1.jpg";
  const std::string photo = "la foto de la fiesta que no está en ningún otro lado";
  writeText(theirs, photo);
  const fs::path folder = rig.dir / "Imágenes" / "2026" / "12" / "24_Fiesta";
  writeText(folder / "IMG_1.jpg", "la del trabajo");

  auto draft = sheetMeasured(rig.model, folder);
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->relPath, "2026/12/24_Fiesta-2");
  const QString why =
      "En TRABAJO-C, «2026/12/24_Fiesta» ya tiene archivos que no son de este trabajo "
      "(2026/12/24_Fiesta/IMG_1.jpg): archivarlo ahí pisaría lo que tiene.";
  EXPECT_EQ(draft->placeNote, why + " Por eso va a «2026/12/24_Fiesta-2», que está libre.");
  {
    ArchiveJobSheet sheet(rig.model, *draft);
    sheet.show();
    processEvents();
    EXPECT_TRUE(sheet.placeNote()->isVisibleTo(&sheet));
    EXPECT_TRUE(sheet.startButton()->isEnabled());
    sheetGrab(sheet, "archive-job-sheet-place-on-disk");
    sheetType(sheet, "2026/12/24_Fiesta");
    EXPECT_FALSE(sheet.startButton()->isEnabled());
    EXPECT_EQ(sheet.blocked()->text(), why + " Usá otro lugar, por ejemplo «2026/12/24_Fiesta-2».");
    sheetType(sheet, "2026/12/24_Fiesta-2");
    EXPECT_TRUE(sheet.startButton()->isEnabled());
  }

  for (JobDraft::Disk& d : draft->disks) d.on = true;
  rig.model.runArchive(*draft);
  ASSERT_TRUE(waitUntil([&] { return !rig.model.busy() && !rig.model.message().isEmpty(); }));
  EXPECT_EQ(rig.model.message(),
            "24_Fiesta: ARCHIVO-A ✓ · TRABAJO-C ✓ · ya se puede liberar la compu");
  EXPECT_EQ(readText(theirs), photo);
  for (const fs::path& disk : {disks.path("ARCHIVO-A"), c}) {
    EXPECT_EQ(readText(disk / "2026" / "12" / "24_Fiesta-2" / "IMG_1.jpg"), "la del trabajo");
  }
}

// A job archived before keeps its place: a disk that holds something else there is offered
// unchosen, and the sheet says why.
TEST(ArchiveJobSheet, AJobsPlaceADiskHoldsSomethingElseAtLeavesThatDiskUnchosen) {
  AppHome home;
  TestDisks disks;
  disks.addDisk("ARCHIVO-A", "uuid-a");
  const fs::path b = disks.addDisk("ARCHIVO-B", "uuid-b");
  SheetRig rig;
  const fs::path folder = rig.dir / "2026" / "12" / "24_Fiesta";
  writeText(folder / "IMG_1.jpg", "la del trabajo");
  auto draft = sheetMeasured(rig.model, folder);
  ASSERT_TRUE(draft);
  for (JobDraft::Disk& d : draft->disks) d.on = d.name == "ARCHIVO-A";
  rig.model.runArchive(*draft);
  ASSERT_TRUE(waitUntil([&] { return !rig.model.busy(); }));
  writeText(b / "2026" / "12" / "24_Fiesta" / "IMG_1.jpg", "la propia de B");

  draft = sheetMeasured(rig.model, folder);
  ASSERT_TRUE(draft && draft->job && draft->disks.size() == 2);
  EXPECT_EQ(draft->relPath, "2026/12/24_Fiesta");
  EXPECT_TRUE(draft->disks[0].on);
  EXPECT_FALSE(draft->disks[1].on);
  // The job keeps its place: no other one is offered, and B cannot be chosen at all.
  const QString held =
      "En ARCHIVO-B, «2026/12/24_Fiesta» ya tiene archivos que no son de este trabajo "
      "(2026/12/24_Fiesta/IMG_1.jpg): archivarlo ahí pisaría lo que tiene. Es el lugar que el "
      "trabajo ya tiene en los discos donde se archivó, y no se puede cambiar: archivalo en otro "
      "disco.";
  EXPECT_EQ(draft->placeNote, held);
  EXPECT_EQ(draft->disks[1].held, held);
  ArchiveJobSheet sheet(rig.model, *draft);
  sheet.show();
  processEvents();
  EXPECT_TRUE(sheet.placeNote()->isVisibleTo(&sheet));
  EXPECT_TRUE(sheet.pathField()->isReadOnly());
  EXPECT_TRUE(sheet.diskChecks()[0]->isEnabled());
  EXPECT_FALSE(sheet.diskChecks()[1]->isEnabled());
  EXPECT_EQ(sheet.diskFits()[1]->text(), "lugar ocupado");
  keepCapture(sheet.grab(), "archive-sheet-held-disk");
  // Chosen all the same (a draft made elsewhere), it stops the start and says why.
  JobDraft both = *draft;
  for (JobDraft::Disk& d : both.disks) d.on = true;
  EXPECT_FALSE(both.canStart());
  EXPECT_EQ(both.blocker(), held);
  // The copy refuses it the same way, with no other place to go to.
  rig.model.runArchive(both);
  ASSERT_TRUE(waitUntil(
      [&] { return !rig.model.busy() && rig.model.message().contains("ARCHIVO-B"); }));
  EXPECT_TRUE(rig.model.message().contains("no se puede cambiar: archivalo en otro disco"))
      << rig.model.message().toStdString();
  EXPECT_FALSE(rig.model.message().contains("sacá")) << rig.model.message().toStdString();
  EXPECT_FALSE(rig.model.message().contains("Usá otro lugar")) << rig.model.message().toStdString();
  EXPECT_EQ(readText(b / "2026" / "12" / "24_Fiesta" / "IMG_1.jpg"), "la propia de B");
  EXPECT_FALSE(fs::exists(b / "2026" / "12" / "24_Fiesta-2"));
}

// A job whose first copy was refused on every disk (the photographer's own photo at its place
// on each) has no copy anywhere, and so no place yet: "Seguir archivando" treats it as a new
// one, offering the next free place and saying why, its place may be typed, and archived there
// every disk keeps the photographer's photo. Nothing tells them to take it off a disk.
TEST(ArchiveJobSheet, AJobRefusedOnEveryDiskIsPlacedAsANewOne) {
  AppHome home;
  TestDisks disks;
  const fs::path a = disks.addDisk("ARCHIVO-A", "uuid-a");
  const fs::path b = disks.addDisk("ARCHIVO-B", "uuid-b");
  SheetRig rig;
  const fs::path folder = rig.dir / "Fiesta";
  writeText(folder / "IMG_0001.CR2", "la del trabajo");
  for (const fs::path& disk : {a, b}) writeText(disk / "Sueltos" / "Fiesta" / "PROPIA.jpg", "mía");
  const ZunCore::ArchiveJob job =
      ZunCore::ArchiveJobRunner::prepare(folder.string(), std::nullopt, *rig.model.db());
  ASSERT_EQ(job.relPath, "Sueltos/Fiesta");
  for (const fs::path& disk : {a, b}) {
    EXPECT_THROW(ZunCore::ArchiveJobRunner::copy(job, disk.string(), *rig.model.db(), false),
                 ZunCore::ArchiveJobRunner::Failure);
  }

  rig.model.setJobSheet(std::nullopt);
  rig.model.resume(*rig.model.db()->job(job.id));
  ASSERT_TRUE(waitUntil([&] { return !rig.model.busy() && rig.model.jobSheet(); }));
  JobDraft draft = *rig.model.jobSheet();
  EXPECT_EQ(draft.job, std::optional<int64_t>(job.id));
  EXPECT_FALSE(draft.placed);
  EXPECT_EQ(draft.relPath, "Sueltos/Fiesta-2");
  EXPECT_EQ(draft.placeNote,
            "En ARCHIVO-A, «Sueltos/Fiesta» ya tiene archivos que no son de este trabajo "
            "(Sueltos/Fiesta/PROPIA.jpg): archivarlo ahí pisaría lo que tiene. Por eso va a "
            "«Sueltos/Fiesta-2», que está libre.");
  ASSERT_EQ(draft.disks.size(), 2u);
  for (const JobDraft::Disk& disk : draft.disks) {
    EXPECT_TRUE(disk.on) << disk.name;
    EXPECT_TRUE(disk.held.isEmpty()) << disk.held.toStdString();
  }
  {
    ArchiveJobSheet sheet(rig.model, draft);
    sheet.show();
    processEvents();
    EXPECT_FALSE(sheet.pathField()->isReadOnly());
    EXPECT_TRUE(sheet.placeNote()->isVisibleTo(&sheet));
    EXPECT_TRUE(sheet.startButton()->isEnabled());
    for (const QString& text : sheetTexts(sheet)) {
      EXPECT_FALSE(text.contains("sacá")) << text.toStdString();
    }
    sheetGrab(sheet, "archive-job-sheet-refused-everywhere");
    sheetType(sheet, "Sueltos/Fiesta");
    EXPECT_FALSE(sheet.startButton()->isEnabled());
    EXPECT_TRUE(sheet.blocked()->text().endsWith("Usá otro lugar, por ejemplo «Sueltos/Fiesta-2»."))
        << sheet.blocked()->text().toStdString();
  }

  rig.model.runArchive(draft);
  ASSERT_TRUE(waitUntil([&] { return !rig.model.busy() && !rig.model.message().isEmpty(); }));
  EXPECT_EQ(rig.model.message(), "Fiesta: ARCHIVO-A ✓ · ARCHIVO-B ✓ · ya se puede liberar la compu");
  for (const fs::path& disk : {a, b}) {
    EXPECT_EQ(readText(disk / "Sueltos" / "Fiesta-2" / "IMG_0001.CR2"), "la del trabajo");
    EXPECT_EQ(readText(disk / "Sueltos" / "Fiesta" / "PROPIA.jpg"), "mía");
  }
  EXPECT_EQ(rig.model.db()->job(job.id)->relPath, "Sueltos/Fiesta-2");
}

// A disk's fit as the sheet says it: the room against what the folder still lacks there, and
// nothing to say of room for a folder without files.
TEST(ArchiveJobSheet, EachDisksFitFollowsWhatTheFolderStillLacksThere) {
  const int64_t margin = JobDraft::kMargin;
  struct Case {
    JobDraft::Disk disk;
    int64_t files;
    QString says;
  };
  const std::vector<Case> cases = {
      {sheetDisk("A", margin + 2000, 2000, true), 4, "entra (2,0\u00A0KB)"},
      {sheetDisk("A", margin + 1999, 2000, true), 4, "no entra"},
      {sheetDisk("A", margin, 0, true, 4, true), 4, "ya está"},
      {sheetDisk("A", margin, 0, true, 3), 4, "entra (falta verificar)"},
      {sheetDisk("A", margin, 0, true), 0, "nada que copiar"},
      {sheetDisk("A", 0, 0, true), 0, "nada que copiar"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ArchiveJobSheet::fitText(c.disk, c.files), c.says)
        << c.disk.free << " " << c.disk.pending << " " << c.files;
  }
}

// What keeps the sheet from starting, as it opens, is logged as the archive's other refusals
// are: a folder with nothing to copy (whose disks have nothing to say of room), a place inside
// another job's.
TEST(ArchiveJobSheet, WhatTheSheetRefusesIsInTheLog) {
  AppHome home;
  TestDisks disks;
  disks.addDisk("ARCHIVO-A", "uuid-a");
  SheetRig rig;
  const fs::path held = rig.dir / "X" / "Boda";
  writeText(held / "IMG_1.jpg", "la de X");
  rig.model.db()->setFreed(rig.model.db()->registerJob("Boda", held.string(), "Sueltos/Boda",
                                                       {{"IMG_1.jpg", 7, 1.0e9, std::nullopt}}));
  struct Case {
    std::string folder;
    std::vector<std::string> files;
    std::optional<std::string> place;
    QString refusal;  // how the refusal starts
  };
  const std::vector<Case> cases = {
      {"Vacia", {".DS_Store"}, std::nullopt, "En «Vacia» no hay ningún archivo para copiar"},
      {"Dia2", {"IMG_9.jpg"}, "Sueltos/Boda/Dia2", "«Sueltos/Boda/Dia2» choca con «Sueltos/Boda»"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const fs::path folder = rig.dir / "Y" / c.folder;
    for (const std::string& f : c.files) writeText(folder / f, "x");
    rig.model.setJobSheet(std::nullopt);
    rig.model.beginArchive(folder.string(), c.place);
    ASSERT_TRUE(waitUntil([&] { return !rig.model.busy() && rig.model.jobSheet(); }));
    const JobDraft draft = *rig.model.jobSheet();
    const QString refused = draft.refusal.isEmpty() ? draft.placeTaken : draft.refusal;
    EXPECT_TRUE(refused.startsWith(c.refusal)) << refused.toStdString();
    std::ifstream in(ZunCore::Log::file());
    const std::string log((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(log.find("Archivo: no se puede archivar " + c.folder + ": " + refused.toStdString()),
              std::string::npos)
        << log;

    ArchiveJobSheet sheet(rig.model, draft);
    sheet.show();
    processEvents();
    EXPECT_FALSE(sheet.startButton()->isEnabled());
    EXPECT_EQ(sheet.blocked()->text(), refused);
    ASSERT_EQ(sheet.diskFits().size(), 1u);
    if (draft.files == 0) {
      EXPECT_EQ(sheet.diskFits()[0]->text(), "nada que copiar");
      EXPECT_EQ(sheetInk(sheet.diskFits()[0]), ZV::inkMuted());
    }
  }
}

// Something in the job folder that cannot be read: the sheet names it and the job cannot
// start (a copy would leave it out, and the freeing would then take it away).
TEST(ArchiveJobSheet, AFolderWithSomethingUnreadableIsRefusedNamingIt) {
  AppHome home;
  TestDisks disks;
  disks.addDisk("ARCHIVO-A", "uuid-a");
  SheetRig rig;
  const fs::path job = rig.dir / "J";
  writeText(job / "a.jpg", "a");
  writeText(job / "privada" / "b.CR2", "b");
  // Permissions do not stop root: the test gives it up for the rest of its process.
  if (!withoutRoot({home.path(), disks.dir().parent_path(), rig.dir.path()})) {
    GTEST_SKIP() << "cannot give up root";
  }
  fs::permissions(job / "privada", fs::perms::none);
  const auto draft = sheetMeasured(rig.model, job);
  fs::permissions(job / "privada", fs::perms::owner_all);
  ASSERT_TRUE(draft);
  EXPECT_TRUE(draft->refusal.startsWith("En «J» hay cosas que no se pueden leer (privada/)"))
      << draft->refusal.toStdString();
  ArchiveJobSheet sheet(rig.model, *draft);
  sheet.show();
  processEvents();
  EXPECT_FALSE(sheet.startButton()->isEnabled());
  EXPECT_TRUE(sheet.blocked()->isVisibleTo(&sheet));
  EXPECT_EQ(sheet.blocked()->text(), draft->refusal);
  sheetGrab(sheet, "archive-job-sheet-unreadable");
}

// What each disk holds is counted against the folder as it is now: a file added since the
// copy is still to go there ("ya está" no more), and files taken out never count.
TEST(ArchiveJobSheet, TheCountsAreOfTheFolderAsItIsNow) {
  AppHome home;
  TestDisks disks;
  disks.addDisk("ARCHIVO-A", "uuid-a");
  SheetRig rig;
  const fs::path folder = rig.dir / "2026" / "10" / "14_Boda";
  for (const char* name : {"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg"}) {
    writeText(folder / name, std::string(1000, name[4]));
  }
  auto draft = sheetMeasured(rig.model, folder);
  ASSERT_TRUE(draft);
  rig.model.runArchive(*draft);
  ASSERT_TRUE(waitUntil([&] { return !rig.model.busy(); }, std::chrono::seconds(60)));
  draft = sheetMeasured(rig.model, folder);
  ASSERT_TRUE(draft && draft->disks.size() == 1);
  EXPECT_EQ(draft->disks[0].has, 3);
  EXPECT_EQ(ArchiveJobSheet::fitText(draft->disks[0], draft->files), "ya está");

  writeText(folder / "IMG_4.jpg", std::string(2000, '4'));
  draft = sheetMeasured(rig.model, folder);
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->files, 4);
  EXPECT_EQ(draft->disks[0].has, 3);
  EXPECT_EQ(draft->disks[0].pending, 2000);
  EXPECT_EQ(ArchiveJobSheet::fitText(draft->disks[0], draft->files), "entra (2,0\u00A0KB)");
  {
    ArchiveJobSheet sheet(rig.model, *draft);
    sheet.show();
    processEvents();
    EXPECT_EQ(sheet.diskLines()[0]->text(),
              "libres " + SizeText::text(draft->disks[0].free) + " · ya tiene 3 de 4 verificados");
  }

  fs::remove(folder / "IMG_1.jpg");
  fs::remove(folder / "IMG_2.jpg");
  fs::remove(folder / "IMG_4.jpg");
  draft = sheetMeasured(rig.model, folder);
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->files, 1);
  EXPECT_EQ(draft->disks[0].has, 1);
  EXPECT_LE(draft->disks[0].has, draft->files);
}
