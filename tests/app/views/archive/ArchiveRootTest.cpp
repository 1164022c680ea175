// The archive screen's root, offscreen: which columns show, the banner and the empty view of
// the centre, the search bar, the job sheet, and the archive's status in the top bar.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "AppTestSupport.h"
#include "ArchiveRootRig.h"
#include "MainWindow.h"
#include "archive/ArchiveJobRunner.h"
#include "archive/JobDraft.h"
#include "support/Fmt.h"
#include "theme/ZV.h"
#include "views/ContentView.h"
#include "views/TopBar.h"
#include "views/archive/ArchiveDetail.h"
#include "views/archive/ArchiveDisks.h"
#include "views/archive/ArchiveEmpty.h"
#include "views/archive/ArchiveGrid.h"
#include "views/archive/ArchiveJobSheet.h"
#include "views/archive/ArchiveProgress.h"
#include "views/archive/ArchiveSearchBar.h"
#include "views/archive/ArchiveTopStatus.h"
#include "views/archive/ArchiveView.h"
#include "views/archive/ArchiveVolumeBanner.h"
#include "views/kit/ZVButton.h"

using namespace zuntest;
using archiveroot::Rig;
using ZunCore::ArchiveVolume;
using Mode = AppModel::Mode;
namespace fs = std::filesystem;

namespace {

// Shown for real, since isVisible() is false for a child until its window is shown. The view holds
// on to the rig's model, so a test must declare its rig before the view and so destroy it after.
// The exposure check is an EXPECT because ASSERT needs a function returning void.
std::unique_ptr<ArchiveView> rootView(Rig& rig, QSize size = {1440, 839}) {
  auto view = std::make_unique<ArchiveView>(*rig.model, rig.ar());
  view->resize(size);
  view->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  return view;
}

// The rectangle of `w` in the coordinates of `root`, so that widgets nested at different depths
// can be compared. mapTo() needs `root` to be an ancestor of `w`.
QRect rootIn(const QWidget& root, const QWidget* w) {
  return QRect(w->mapTo(&root, QPoint(0, 0)), w->size());
}

// Looks the volume up afresh at each call, so callers use the reference at once instead of keeping
// it across a reload. A missing name marks the test failed but still returns a default volume,
// static so that the reference stays valid.
const ArchiveVolume& rootVolume(ArchiveModel& ar, const std::string& name) {
  for (const ArchiveVolume& v : ar.volumes()) {
    if (v.name == name) return v;
  }
  ADD_FAILURE() << "no volume " << name;
  static const ArchiveVolume none;
  return none;
}

// "Fotos" plugged in with its mirror "Espejo" unplugged, "Viejo" unplugged, "Roto" damaged
// and unplugged (no note), "Notas" a folder that is there with a note.
void rootCatalogue(Rig& rig) {
  // An ASSERT here leaves only this helper: the calling test is marked failed but goes on. This is
  // the one volume the model catalogues itself; the others are rows written straight to the
  // archive.
  ASSERT_TRUE(rig.catalogue("Fotos", "uuid-fotos"));
  // No test disk carries this UUID, so only the mirror pairing made at the end can make it
  // reachable.
  rig.save(archiveroot::volume([&](ZunCore::ArchiveVolume& v) {
    v.name = "Espejo";
    v.uuid = "uuid-espejo";
    v.source = "disco";
    v.files = 1;
  }));
  rig.save(archiveroot::volume([&](ZunCore::ArchiveVolume& v) {
    v.name = "Viejo";
    v.uuid = "uuid-viejo";
    v.source = "disco";
    v.files = 12000;
  }));
  // Damaged without a note: the banner has to show its notice with an empty text, and
  // "desconectado" after it.
  rig.save(archiveroot::volume([&](ZunCore::ArchiveVolume& v) {
    v.name = "Roto";
    v.source = "disco";
    v.files = 7;
    v.damaged = true;
  }));
  const fs::path folder = rig.home / "Carpeta";
  fs::create_directories(folder);
  rig.save(archiveroot::volume([&](ZunCore::ArchiveVolume& v) {
    v.name = "Notas";
    v.source = "carpeta";
    v.rootPath = folder.string();
    v.files = 3;
    v.note = "Falta la tarjeta 2 del casamiento";
  }));
  // save() goes to the database behind the model's back, so the model has to reload before the
  // volumes can be found by name and paired.
  rig.ar().reload();
  ASSERT_TRUE(waitUntil([&] { return !rig.ar().loading(); }));
  // Waiting for loading to end would not be enough on its own, as it could hold before the new
  // read has begun; the group on "Espejo" shows that the pair has arrived.
  rig.ar().setMirror(rootVolume(rig.ar(), "Fotos"), rootVolume(rig.ar(), "Espejo"));
  // The pair is read back in the background.
  ASSERT_TRUE(waitUntil(
      [&] { return !rig.ar().loading() && !rootVolume(rig.ar(), "Espejo").mirrorGroup.empty(); }));
}

// Counts only visible sheets, because a replaced one stays among the children, hidden, until its
// deferred deletion is delivered.
int rootSheets(QWidget& top) {
  int n = 0;
  for (ArchiveJobSheet* s : top.findChildren<ArchiveJobSheet*>()) n += s->isVisible();
  return n;
}

}  // namespace

TEST(ArchiveView, TheBannerSpeaksOfAnUnpluggedOrFlaggedDiskOnly) {
  Rig rig;
  rootCatalogue(rig);
  auto view = rootView(rig);
  ArchiveVolumeBanner* banner = view->banner();
  struct Case {
    const char* disk;
    bool shown;
    bool notice;
    const char* text;  // the note, or the unplugged line's title
    bool trailing;     // "desconectado" after the note
  };
  // "Espejo" is unplugged yet gets no banner, since its mirror "Fotos" is at hand; "Viejo" has no
  // mirror and gets the unplugged line. "Roto" is both damaged and unplugged: the notice wins and
  // the disconnection moves to the trailing label. "Notas" has its folder in place, so its note
  // stands alone.
  const std::vector<Case> cases = {
      {"Fotos", false, false, "", false},
      {"Espejo", false, false, "", false},
      {"Viejo", true, false, "Disco desconectado: Viejo", false},
      {"Roto", true, true, "", true},
      {"Notas", true, true, "Falta la tarjeta 2 del casamiento", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disk);
    // The banner must follow the pick within the call: no events are processed before the checks.
    rig.ar().pick(rootVolume(rig.ar(), c.disk));
    EXPECT_EQ(banner->isVisible(), c.shown);
    EXPECT_EQ(view->bannerRule()->isVisible(), c.shown);
    if (!c.shown) continue;
    EXPECT_EQ(banner->notice(), c.notice);
    EXPECT_EQ(banner->trailingLabel()->isVisible(), c.trailing);
    if (c.notice) {
      EXPECT_EQ(banner->symbolName(), "exclamationmark.triangle.fill");
      EXPECT_TRUE(banner->noteLabel()->isVisible());
      EXPECT_EQ(banner->noteLabel()->text(), c.text);
      EXPECT_FALSE(banner->titleLabel()->isVisible());
    } else {
      EXPECT_EQ(banner->symbolName(), "externaldrive.badge.xmark");
      EXPECT_EQ(banner->titleLabel()->text(), c.text);
      EXPECT_EQ(banner->hintLabel()->text(),
                "Estás viendo las miniaturas del catálogo. Enchufalo para abrir las fotos.");
      EXPECT_TRUE(banner->hintLabel()->isVisible());
    }
    EXPECT_GE(banner->height(), ArchiveVolumeBanner::kMinHeight);
  }

  // Never over search results, whatever the disk.
  rig.ar().pick(rootVolume(rig.ar(), "Viejo"));
  // Results come in the background and have to be waited for, whereas clearing the query below
  // brings the banner back at once.
  rig.ar().setQuery("IMG");
  ASSERT_TRUE(waitUntil([&] { return rig.ar().results().has_value(); }));
  EXPECT_FALSE(banner->isVisible());
  rig.ar().setQuery("");
  EXPECT_TRUE(banner->isVisible());

  // Unplugging the disk shown, and its mirror, brings the unplugged line.
  rig.ar().pick(rootVolume(rig.ar(), "Fotos"));
  EXPECT_FALSE(banner->isVisible());
  // Unplugging changes only the test disks; the model learns of it through refreshOnline().
  // "Espejo" was never plugged in, so with "Fotos" gone neither half of the pair can be reached.
  rig.disks.unplug("Fotos");
  rig.ar().refreshOnline();
  EXPECT_TRUE(banner->isVisible());
  EXPECT_EQ(banner->titleLabel()->text(), "Disco desconectado: Fotos");

  // A long note wraps inside the centre column, however narrow.
  rig.save(archiveroot::volume([&](ZunCore::ArchiveVolume& v) {
    // The sentence is 38 characters with its trailing space, so eight of them make 304: too long
    // for one line of the centre column, which is what forces the wrap measured below.
    v.name = "Nota larga";
    v.source = "disco";
    v.note = QString("Una nota muy larga sobre el catálogo. ").repeated(8).toStdString();
  }));
  rig.ar().reload();
  ASSERT_TRUE(waitUntil([&] { return !rig.ar().loading(); }));
  rig.ar().pick(rootVolume(rig.ar(), "Nota larga"));
  view->resize(1100, 700);
  processEvents();
  // QRect::right() is the last pixel inside (left + width - 1) on both sides, so equality means
  // the label ends flush with the column.
  EXPECT_LE(rootIn(*view, banner->noteLabel()).right(),
            rootIn(*view, view->centreColumn()).right());
  // Taller than two caption lines proves that the text wrapped instead of being cut.
  EXPECT_GT(banner->noteLabel()->height(), QFontMetrics(ZV::caption()).height() * 2);
}

// An archive file that cannot be read (here emptied, while a disk of the archive is plugged in)
// is no empty archive: the view says it could not be read and why, and offers no cataloguing.
TEST(ArchiveView, AnArchiveThatCannotBeReadSaysSoInsteadOfEmpty) {
  // Built by hand instead of with Rig, whose constructor already starts the model: here the
  // archive file has to be emptied before that. The home comes first so that defaultURL() is
  // resolved with it in place.
  zuntest::AppHome home;
  zuntest::TestDisks disks;
  const fs::path a = disks.addDisk("ARCHIVO-A", "uuid-a");
  zuntest::writeText(a / "_manifiestos" / "Sueltos · Boda.sha256", "# Zunvera · Boda\n");
  // The file exists with zero bytes, which is not the same as having no file: the message expected
  // below complains of missing tables.
  zuntest::writeText(ZunCore::ArchiveDB::defaultURL(), "");
  const auto model = zuntest::startModel({"--none"});
  ASSERT_FALSE(model->archive().db());
  ArchiveView view(*model, model->archive());
  view.resize(1100, 639);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  EXPECT_TRUE(view.emptyView()->isVisible());
  EXPECT_EQ(view.emptyView()->titleLabel()->text(), "No se pudo leer el archivo");
  const QString said = view.emptyView()->messageLabel()->text();
  // Only the two ends of the message are pinned: the path and the missing table at the start, the
  // plugged-in disk and what is held back at the end. The wording between them is free to change.
  EXPECT_TRUE(said.startsWith("No se puede leer el archivo «" +
                              QString::fromStdString(ZunCore::ArchiveDB::defaultURL().string()) +
                              "»: le faltan las tablas «volumes»"))
      << said.toStdString();
  EXPECT_TRUE(
      said.endsWith("(ARCHIVO-A), así que no se arma un archivo nuevo en su lugar. Hasta "
                    "poder leerlo no se cataloga, no se archiva ni se libera nada."))
      << said.toStdString();
  EXPECT_FALSE(view.emptyView()->catalogButton()->isVisible());
  // Still zero bytes: neither the failed opening nor the view wrote a new archive over the file.
  EXPECT_EQ(fs::file_size(ZunCore::ArchiveDB::defaultURL()), 0u);
  zuntest::keepCapture(view.grab(), "archive-root-unreadable-1100x700");
}

TEST(ArchiveView, AnEmptyArchiveShowsTheEmptyViewUntilADiskIsCatalogued) {
  Rig rig;
  auto view = rootView(rig);
  EXPECT_TRUE(view->emptyView()->isVisible());
  EXPECT_FALSE(view->grid()->isVisible());
  EXPECT_FALSE(view->banner()->isVisible());
  EXPECT_EQ(view->emptyView()->titleLabel()->text(), "El archivo está vacío");
  EXPECT_EQ(view->emptyView()->messageLabel()->text(),
            "Catalogá un disco o archivá un trabajo para buscar tus fotos sin tener el disco "
            "enchufado.");
  EXPECT_LE(view->emptyView()->messageLabel()->width(), ArchiveEmpty::kTextWidth);
  EXPECT_EQ(view->emptyView()->catalogButton()->text(), "Catalogar un disco…");
  EXPECT_TRUE(view->emptyView()->catalogButton()->primary());
  // The rig's prompter answers with no folder, so the click must ask exactly once and catalogue
  // nothing; the view is still the empty one when it is captured below.
  view->emptyView()->catalogButton()->click();
  EXPECT_EQ(rig.asked, std::vector<std::string>{"chooseFolder"});

  view->resize(1100, 639);
  processEvents();
  zuntest::keepCapture(view->grab(), "archive-root-empty-1100x700");

  // Goes to the model directly, without the prompter, and returns once the work is over; the view
  // must have swapped the empty view for the grid by then.
  ASSERT_TRUE(rig.catalogue("Fotos", "uuid-fotos"));
  EXPECT_FALSE(view->emptyView()->isVisible());
  EXPECT_TRUE(view->grid()->isVisible());
}

TEST(ArchiveView, ThePanelFlagsShowAndHideTheSideColumns) {
  Rig rig;
  rootCatalogue(rig);
  auto view = rootView(rig, {1440, 839});
  struct Case {
    bool left, right;
  };
  // All four combinations, so that each side is seen both shown and hidden with the other side in
  // either state.
  for (const Case c :
       {Case{true, true}, Case{false, true}, Case{true, false}, Case{false, false}}) {
    SCOPED_TRACE(std::to_string(c.left) + std::to_string(c.right));
    rig.model->setShowLeftPanel(c.left);
    rig.model->setShowRightPanel(c.right);
    processEvents();
    EXPECT_EQ(view->disks()->isVisible(), c.left);
    EXPECT_EQ(view->leftRule()->isVisible(), c.left);
    EXPECT_EQ(view->detail()->isVisible(), c.right);
    EXPECT_EQ(view->rightRule()->isVisible(), c.right);
    // A shown column takes its width plus one pixel of rule, a hidden one nothing. With both shown
    // the centre is 1440 - 249 - 305 = 886 wide; with both hidden it gets the whole 1440.
    const int left = c.left ? ArchiveView::kLeftWidth + 1 : 0;
    const int right = c.right ? ArchiveView::kRightWidth + 1 : 0;
    if (c.left) {
      EXPECT_EQ(rootIn(*view, view->disks()), QRect(0, 0, 248, 839));
    }
    if (c.right) {
      EXPECT_EQ(rootIn(*view, view->detail()), QRect(1440 - 304, 0, 304, 839));
    }
    EXPECT_EQ(rootIn(*view, view->centreColumn()), QRect(left, 0, 1440 - left - right, 839));
    EXPECT_EQ(rootIn(*view, view->searchBar()), QRect(left, 0, 1440 - left - right, 44));
  }
}

TEST(ArchiveView, TheSearchBarWritesTheQueryAndTheTileSize) {
  Rig rig;
  rootCatalogue(rig);
  auto view = rootView(rig);
  ArchiveSearchBar* bar = view->searchBar();
  EXPECT_FALSE(bar->clearButton()->isVisible());
  EXPECT_EQ(bar->field()->placeholderText(),
            "Buscar en todos los discos: carpeta, archivo, fecha («marzo 2023»), cámara…");
  QTest::keyClicks(bar->field(), "I");
  // The query follows each key at once; only the results arrive later.
  EXPECT_EQ(rig.ar().query(), "I");
  EXPECT_TRUE(bar->clearButton()->isVisible());
  EXPECT_EQ(bar->clearButton()->toolTip(), "Borrar la búsqueda");
  QTest::keyClicks(bar->field(), "MG");
  ASSERT_TRUE(waitUntil([&] { return rig.ar().results().has_value(); }));
  bar->clearButton()->click();
  EXPECT_EQ(rig.ar().query(), "");
  EXPECT_FALSE(rig.ar().results());
  EXPECT_EQ(bar->field()->text(), "");
  EXPECT_FALSE(bar->clearButton()->isVisible());
  // What the model writes shows in the field.
  rig.ar().setQuery("boda");
  EXPECT_EQ(bar->field()->text(), "boda");
  // Picking a disk ends the search, and the field has to empty along with the model's query.
  rig.ar().pick(rootVolume(rig.ar(), "Viejo"));
  EXPECT_EQ(bar->field()->text(), "");

  EXPECT_EQ(bar->tileGroup()->toolTip(), "Tamaño de las miniaturas");
  // Each row is the starting size, whether plus is pressed, and the size expected. 168 to 198
  // shows a step of 30; the same step would take 130 down to 100 and 350 up to 380, but they stop
  // at the limits, 110 and 360. Starting on a limit stays there.
  const std::vector<std::tuple<double, bool, double>> cases = {
      {130, false, 110}, {110, false, 110}, {350, true, 360}, {360, true, 360}, {168, true, 198},
  };
  for (const auto& [from, plus, to] : cases) {
    rig.ar().setTile(from);
    (plus ? bar->plusButton() : bar->minusButton())->click();
    EXPECT_EQ(rig.ar().tile(), to) << from << (plus ? " +" : " -");
  }
  // The slider goes where it is pressed, within the range.
  QTest::mouseClick(bar->slider(), Qt::LeftButton, {}, QPoint(bar->slider()->width() - 1, 10));
  // The press was at width - 1, the last pixel inside the slider, and must reach the very end of
  // the range, not a value just short of it.
  EXPECT_EQ(rig.ar().tile(), ArchiveModel::kTileMax);
  QTest::mouseClick(bar->slider(), Qt::LeftButton, {}, QPoint(0, 10));
  EXPECT_EQ(rig.ar().tile(), ArchiveModel::kTileMin);
}

TEST(ArchiveView, TheJobSheetIsOpenExactlyWhileTheModelHoldsADraft) {
  Rig rig;
  auto view = rootView(rig);
  EXPECT_FALSE(view->sheet());

  JobDraft first;
  first.folder = "/home/ana/Boda";
  first.relPath = "2026/Boda";
  rig.ar().setJobSheet(first);
  // A QPointer turns null when its object is destroyed, which lets the checks below tell a sheet
  // that is merely hidden from one that is gone.
  QPointer<ArchiveJobSheet> sheet = view->sheet();
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_EQ(sheet->parentWidget(), view->window());

  // Another draft replaces it: one sheet, the new one.
  JobDraft second = first;
  // The copy took over the first draft's id as well; a fresh one makes it a different draft even
  // though folder and path are the same.
  second.id = QUuid::createUuid();
  rig.ar().setJobSheet(second);
  ASSERT_TRUE(view->sheet());
  EXPECT_NE(view->sheet(), sheet.data());
  EXPECT_EQ(rootSheets(*view), 1);
  ASSERT_TRUE(sheet);
  EXPECT_FALSE(sheet->isVisible());
  // Delivers the pending deleteLater() explicitly, as no event loop is running here to do it. Up
  // to this point the old sheet exists, only hidden.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(sheet);
  // Closing the replaced sheet must not clear the model's draft, which by now belongs to the new
  // sheet.
  EXPECT_EQ(rig.ar().jobSheet(), second);

  // Closed by its own buttons or the window manager: the draft goes.
  view->sheet()->reject();
  EXPECT_FALSE(rig.ar().jobSheet());
  EXPECT_FALSE(view->sheet());
  EXPECT_EQ(rootSheets(*view), 0);

  rig.ar().setJobSheet(first);
  ASSERT_TRUE(view->sheet());
  view->sheet()->close();
  EXPECT_FALSE(rig.ar().jobSheet());

  // Closed by the model.
  rig.ar().setJobSheet(first);
  ASSERT_TRUE(view->sheet());
  rig.ar().setJobSheet(std::nullopt);
  EXPECT_FALSE(view->sheet());
  EXPECT_EQ(rootSheets(*view), 0);
}

TEST(ArchiveTopStatus, SaysHowManyDisksFilesAndPluggedInAndWhatRuns) {
  Rig rig;
  // Never shown, so the spinner is checked with isVisibleTo(), which asks whether it would be
  // visible if this widget were.
  ArchiveTopStatus empty(rig.ar());
  EXPECT_EQ(empty.summary(), "0 discos · 0 archivos · 0 enchufados");
  rootCatalogue(rig);
  const int64_t fotos = rootVolume(rig.ar(), "Fotos").files;
  // Plugged in themselves: Fotos and the folder of Notas; Espejo only through its mirror.
  const QString expected = "5 discos · " +
                           QString::fromStdString(ZunCore::Fmt::count(fotos + 1 + 12000 + 7 + 3)) +
                           " archivos · 2 enchufados";
  EXPECT_EQ(empty.summary(), expected);
  EXPECT_FALSE(empty.busy());
  EXPECT_FALSE(empty.spinner()->isVisibleTo(&empty));

  rig.ar().catalog(rig.disks.path("Fotos").string(), "Fotos");
  // Checked straight after the call, with no events handled between, so the cataloguing cannot yet
  // have reported its end.
  EXPECT_EQ(empty.busy(), rig.ar().busy());
  EXPECT_TRUE(empty.spinner()->isVisibleTo(&empty));
  EXPECT_TRUE(empty.barRect().isEmpty());
  EXPECT_GT(empty.idealWidth(), empty.leastWidth() - 1);
  ASSERT_TRUE(waitUntil([&] { return !rig.ar().busy(); }));
  EXPECT_FALSE(empty.busy());
  EXPECT_FALSE(empty.spinner()->isVisibleTo(&empty));
}

TEST(ArchiveTopStatus, TheArchiveButtonLooksAgainAtThePluggedDisks) {
  Rig rig;
  rig.save(archiveroot::volume([&](ZunCore::ArchiveVolume& v) {
    v.name = "Nuevo";
    v.uuid = "uuid-nuevo";
    v.source = "disco";
  }));
  rig.ar().reload();
  ASSERT_TRUE(waitUntil([&] { return !rig.ar().loading(); }));
  // Nothing is plugged in at the start, so the disk counted after the click can only come from the
  // button's own look.
  ASSERT_TRUE(rig.ar().online().empty());
  TopBar bar(*rig.model);
  bar.resize(1440, TopBar::kHeight);
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  rig.disks.addDisk("Nuevo", "uuid-nuevo");
  // No event is handled in between: the button itself looked.
  bar.control("archivo")->click();
  EXPECT_EQ(rig.model->mode(), Mode::archive);
  EXPECT_EQ(rig.ar().online().size(), 1u);
  EXPECT_TRUE(bar.archiveStatus()->isVisible());
  // One disk and one plugged in take the singular, while zero files keeps the plural.
  EXPECT_EQ(bar.archiveStatus()->summary(), "1 disco · 0 archivos · 1 enchufado");
  bar.control("culling")->click();
  EXPECT_FALSE(bar.archiveStatus()->isVisible());
}

TEST(ArchiveTopStatus, TheBarFitsANarrowWindowWhileTheArchiveWorks) {
  Rig rig;
  rootCatalogue(rig);
  rig.model->setMode(Mode::archive);
  TopBar bar(*rig.model);
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  rig.ar().catalog(rig.disks.path("Fotos").string(), "Un nombre de disco bastante largo");
  ASSERT_TRUE(rig.ar().busy());
  for (int width : {1100, 1250, 1440}) {
    SCOPED_TRACE(width);
    bar.resize(width, TopBar::kHeight);
    processEvents();
    ArchiveTopStatus* status = bar.archiveStatus();
    ASSERT_TRUE(status->isVisible());
    EXPECT_GE(status->width(), status->leastWidth());
    std::vector<QRect> pieces;
    for (QWidget* w : bar.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      // Leaves out hidden widgets, those covering the whole bar and one-pixel rules: these may
      // overlap others by design, and the test is about the pieces laid out side by side.
      if (!w->isVisible() || w->geometry() == bar.rect() || w->height() == 1) continue;
      pieces.push_back(w->geometry());
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_LE(pieces[i].right(), width - TopBar::kTrailing);
      // Starting at i + 1 compares each pair once and no piece with itself.
      for (size_t j = i + 1; j < pieces.size(); ++j) {
        EXPECT_FALSE(pieces[i].intersects(pieces[j])) << i << " " << j;
      }
    }
    EXPECT_TRUE(bar.control("panelDerecho")->isVisible());
  }
  ASSERT_TRUE(waitUntil([&] { return !rig.ar().busy(); }));
}

// A copy held at two moments, while its file is being read and once it is written but not yet
// read back: at the narrowest window and the widest, the top bar's line keeps what it counts
// whole (the job's name and the summary beside it give way first), and what it cuts is in the
// tooltip.
TEST(ArchiveTopStatus, TheCountsOfACopyShowWholeAtEveryWindowWidth) {
  Rig rig;
  rig.disks.addDisk("ARCHIVO-A", "uuid-a");
  const fs::path folder = rig.home / "Fotos" / "23_Grande_casamiento_de_Ana_y_Pedro";
  // 4,000,000 bytes, which the line counts in decimal units as "4,0 MB".
  writeText(folder / "IMG_1.CR3", std::string(4'000'000, 'x'));
  ArchiveModel& ar = rig.ar();
  ar.beginArchive(folder.string(), std::string("2026/12/23_Grande"));
  ASSERT_TRUE(waitUntil([&] { return !ar.busy() && ar.jobSheet(); }));
  const JobDraft draft = *ar.jobSheet();

  struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    // Blocks the thread that calls it until release(). The predicate covers spurious wake-ups and
    // a release that came first; the gate never closes again, so later calls pass straight
    // through.
    void pass() {
      std::unique_lock hold(lock);
      changed.wait(hold, [this] { return open; });
    }
    // May be called twice, as happens when the loop and then Ending both open a gate. Notifying
    // after the lock is dropped spares the woken thread from waiting for it.
    void release() {
      {
        const std::lock_guard hold(lock);
        open = true;
      }
      changed.notify_all();
    }
  };
  Gate read, written;
  // The hooks hold references to the local gates, so they must be removed before the gates are
  // destroyed.
  ZunCore::ArchiveJobRunner::faults().read = [&](const std::string&, int64_t) { read.pass(); };
  ZunCore::ArchiveJobRunner::faults().written = [&](const std::string&, const std::string&) {
    written.pass();
  };
  // However the test ends, the copy goes on and ends before the model goes.
  struct Ending {
    Gate& read;
    Gate& written;
    ArchiveModel& ar;
    // Opens both gates first, or a held copy would never end and the wait would run out its 60
    // seconds. The hooks are cleared only after that wait, so as not to change them under a
    // running copy. Declared after the gates and the rig, this object is destroyed before them.
    ~Ending() {
      read.release();
      written.release();
      waitUntil([&] { return !ar.busy(); }, std::chrono::seconds(60));
      ZunCore::ArchiveJobRunner::faults() = {};
    }
  } ending{read, written, ar};

  rig.model->setMode(Mode::archive);
  TopBar bar(*rig.model);
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  ar.runArchive(draft);
  const QString head = "23_Grande_casamiento_de_Ana_y_Pedro → ARCHIVO-A: ";
  // In the order the copy meets them: the second can only be reached once the first gate is open.
  // The no-break spaces have to match exactly, since the line is compared as a whole.
  const std::vector<std::pair<Gate*, QString>> moments = {
      {&read, "0 de 1 · 0\u00A0bytes de 4,0\u00A0MB"},
      {&written, "releyendo para verificar · 0 de 1 verificados"},
  };
  for (const auto& [gate, counts] : moments) {
    SCOPED_TRACE(counts.toStdString());
    // Once this exact line appears the closed gate keeps it from moving on, so both widths are
    // tried against the same text.
    ASSERT_TRUE(waitUntil([&] { return ar.busy() == head + counts; }))
        << ar.busy().value_or("-").toStdString();
    for (int width : {1100, 1440}) {
      SCOPED_TRACE(width);
      bar.resize(width, TopBar::kHeight);
      processEvents();
      const ArchiveTopStatus* status = bar.archiveStatus();
      EXPECT_TRUE(status->isVisible());
      const QString shown = status->shownBusy();
      EXPECT_TRUE(shown.endsWith(": " + counts)) << shown.toStdString();
      // Works both ways: the tooltip must carry the full line if the line or the summary was cut,
      // and must not repeat it when both show whole.
      EXPECT_EQ(status->toolTip().contains(head + counts),
                shown != head + counts || status->shownSummary() != status->summary())
          << status->toolTip().toStdString();
    }
    gate->release();
  }
}

TEST(ArchiveView, PicturesOfTheWholeScreen) {
  Rig rig;
  MainWindow::applyTheme();
  rootCatalogue(rig);
  const int64_t a = rig.save(archiveroot::volume([&](ZunCore::ArchiveVolume& v) {
    v.name = "ARCHIVO-A";
    v.uuid = "uuid-a";
    v.source = "disco";
  }));
  const int64_t b = rig.save(archiveroot::volume([&](ZunCore::ArchiveVolume& v) {
    v.name = "ARCHIVO-B";
    v.uuid = "uuid-b";
    v.source = "disco";
  }));
  // One job with copies on two volumes and one with a single copy, so that the pictures hold both.
  // The copies need the ids returned by save(), and the reload below brings it all to the model.
  rig.job("14_Boda_de_Ana_y_Pedro_en_la_estancia", {{a, true}, {b, true}});
  rig.job("Bosque", {{a, true}});
  rig.ar().reload();
  ASSERT_TRUE(waitUntil([&] { return !rig.ar().loading(); }));
  // "Viejo" is the disk whose banner shows the hint label measured in the loop, so it is picked
  // again at the end of each round.
  rig.ar().pick(rootVolume(rig.ar(), "Viejo"));
  rig.model->setMode(Mode::archive);
  MainWindow window(*rig.model);
  for (const QSize size : {QSize(1440, 900), QSize(1100, 700)}) {
    window.resize(size);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    processEvents();
    ArchiveView* view = window.content()->archiveArea();
    ASSERT_TRUE(view->isVisible());
    // Nothing wider than its column.
    EXPECT_LE(rootIn(*view, view->searchBar()->tileGroup()).right(),
              rootIn(*view, view->centreColumn()).right());
    EXPECT_LE(rootIn(*view, view->banner()->hintLabel()).right(),
              rootIn(*view, view->centreColumn()).right());
    const QString tag = QString("%1x%2").arg(size.width()).arg(size.height());
    zuntest::keepCapture(window.grab(), "archive-root-" + tag);
    // Busy: grabbed before the cataloguing can come back, its layouts settled.
    rig.ar().pick(rootVolume(rig.ar(), "Notas"));
    rig.ar().catalog(rig.disks.path("Fotos").string(), "Fotos");
    // Sends only layout requests: handling all events could let the cataloguing finish before the
    // picture is taken. Several passes, because laying out one widget can post a new request to
    // its parent.
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_TRUE(window.content()->topBar()->archiveStatus()->busy());
    zuntest::keepCapture(window.grab(), "archive-root-busy-" + tag);
    // The work has to end before the next size, or its plain picture would show the busy state.
    ASSERT_TRUE(waitUntil([&] { return !rig.ar().busy(); }));
    rig.ar().pick(rootVolume(rig.ar(), "Viejo"));
  }
}
