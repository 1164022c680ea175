// The disks' trees in the sidebar: the headers with their busy indicator, totals, tooltips and
// menu, the folder rows with their indent and clicks, and the button that catalogues a disk.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QThreadPool>
#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>

#include "AppTestSupport.h"
#include "archive/ArchiveModel.h"
#include "archive/ArchiveScanner.h"
#include "model/DiskFoldersModel.h"
#include "support/TestDisks.h"
#include "theme/ZV.h"
#include "views/culling/DiskFoldersView.h"
#include "views/culling/LeftPanel.h"
#include "views/kit/ZVButton.h"

using namespace zuntest;
namespace fs = std::filesystem;

namespace {

// Colours equal within `tolerance` on every channel.
bool foldersViewNear(const QColor& a, const QColor& b, int tolerance = 12) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// The widget as drawn, also kept as sidebar-<name>.png under ZUN_CAPTURAS for a look.
QImage foldersViewShot(QWidget& widget, const QString& name) {
  const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
  zuntest::keepCapture(image, "sidebar-" + name);
  return image;
}

void foldersViewPhotos(const fs::path& folder, int n) {
  fs::create_directories(folder);
  for (int i = 0; i < n; ++i) {
    std::ofstream(folder / ("IMG_" + std::to_string(i) + ".CR2"), std::ios::binary) << "x";
  }
}

// Three disks: "Catalogado" (2024/boda with three photos, 2024/viaje with one), "Suelto"
// (A without photos of its own, A/B two, A/B/C one, A/B/C/D one; Z one) and "Vacio" (a
// folder without photos).
void foldersViewDisks(TestDisks& disks) {
  const fs::path cat = disks.addDisk("Catalogado");
  foldersViewPhotos(cat / "2024" / "boda", 3);
  foldersViewPhotos(cat / "2024" / "viaje", 1);
  const fs::path loose = disks.addDisk("Suelto");
  foldersViewPhotos(loose / "A" / "B", 2);
  foldersViewPhotos(loose / "A" / "B" / "C", 1);
  foldersViewPhotos(loose / "A" / "B" / "C" / "D", 1);
  foldersViewPhotos(loose / "Z", 1);
  fs::create_directories(disks.addDisk("Vacio") / "nada");
}

bool foldersViewLoaded(DiskFoldersModel& folders, size_t disks) {
  if (folders.disks().size() != disks) return false;
  for (const auto& d : folders.disks()) {
    if (d.loading) return false;
  }
  return true;
}

// Loaded, with the tree of `mount` read from the catalogue: the archive finds where its
// volumes are after it lists them, so a catalogued disk is read a second time once it does.
bool foldersViewFromCatalogue(DiskFoldersModel& folders, size_t disks, const fs::path& mount) {
  if (!foldersViewLoaded(folders, disks)) return false;
  return std::any_of(folders.disks().begin(), folders.disks().end(),
                     [&](const auto& d) { return d.mount == mount && d.fromCatalog; });
}

template <typename T>
T* foldersViewFind(QWidget& top, const std::string& name) {
  return top.findChild<T*>(QString::fromStdString(name));
}

DiskHeader* foldersViewHeader(QWidget& top, const fs::path& mount) {
  return foldersViewFind<DiskHeader>(top, "disco:" + mount.string());
}

DiskFolderRow* foldersViewRow(QWidget& top, const fs::path& folder) {
  return foldersViewFind<DiskFolderRow>(top, folder.string());
}

void foldersViewShow(QWidget& panel, int width, int height) {
  panel.resize(width, height);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  processEvents();
}

// The grab also goes to ZUN_CAPTURAS when it is set, under `file`.
void foldersViewCapture(QWidget& panel, const QString& name, const char* file) {
  const QImage image = foldersViewShot(panel, name);
  if (const char* dir = std::getenv("ZUN_CAPTURAS"); dir && *dir) {
    fs::create_directories(dir);
    EXPECT_TRUE(image.save(QString::fromStdString((fs::path(dir) / file).string())));
  }
}

// How far into `rect` of `image` the first pixel that is not `background` lies.
int foldersViewInk(const QImage& image, const QRect& rect, const QColor& background) {
  for (int x = rect.left(); x <= rect.right(); ++x) {
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
      if (!foldersViewNear(image.pixelColor(x, y), background, 40)) return x - rect.left();
    }
  }
  return -1;
}

struct FoldersViewGate {
  std::mutex lock;
  std::condition_variable opened;
  bool open = false;
  // A test that stops early must not leave a walk waiting.
  ~FoldersViewGate() { release(); }

  DiskFoldersModel::Walker walker(std::string only) {
    return [this, only](const fs::path& root, int depth) {
      if (root.filename() == only) {
        std::unique_lock<std::mutex> hold(lock);
        opened.wait(hold, [this] { return open; });
      }
      return DiskFoldersModel::walk(root, depth);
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

TEST(DiskFoldersView, HeadersTreesAndTheCatalogueButtonFollowWhereEachTreeCameFrom) {
  AppHome home;
  TestDisks disks;
  foldersViewDisks(disks);
  auto app = startModel();
  DiskFoldersModel& folders = app->diskFolders();
  ArchiveModel& archive = app->archive();
  ASSERT_TRUE(archive.db());
  const fs::path cat = disks.path("Catalogado"), loose = disks.path("Suelto"),
                 empty = disks.path("Vacio");
  ZunCore::ArchiveScanner::run(cat.string(), std::nullopt, std::nullopt, *archive.db());
  archive.reload();
  folders.refresh(true, false);
  ASSERT_TRUE(waitUntil([&] { return foldersViewFromCatalogue(folders, 3, cat); }));

  LeftPanel panel(*app);
  foldersViewShow(panel, 248, 900);
  // Closed disks show their headers only: the photos, or "sin fotos", and where the tree
  // came from.
  struct Header {
    fs::path mount;
    QString trailing;
    const char* tip;
  };
  // Each header is waited for on its own: the archive finds where its volumes are after it
  // lists them, and a disk may be read again after the catalogued one came back.
  for (const Header& h : std::vector<Header>{{cat, "4", DiskFoldersView::kCatalogueTip},
                                             {loose, "5", DiskFoldersView::kWalkedTip},
                                             {empty, "sin fotos", DiskFoldersView::kWalkedTip}}) {
    DiskHeader* header = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      processEvents();
      header = foldersViewHeader(panel, h.mount);
      return header && !header->loading() && header->toolTip().endsWith(QString(h.tip));
    })) << h.mount;
    EXPECT_EQ(header->trailing(), h.trailing) << h.mount;
    EXPECT_EQ(header->toolTip(), header->text() + "\n" + h.tip) << h.mount;
  }
  EXPECT_TRUE(panel.findChildren<DiskFolderRow*>().isEmpty());

  // Opened, each shows its folders; the button only where the tree was walked, the empty
  // text only where there is no folder.
  for (const fs::path& mount : {cat, loose, empty}) {
    QTest::mouseClick(foldersViewHeader(panel, mount), Qt::LeftButton);
    processEvents();
  }
  struct Open {
    fs::path mount;
    std::vector<fs::path> rows;
    bool button, none;
  };
  for (const Open& o : std::vector<Open>{{cat, {cat / "2024"}, false, false},
                                         {loose, {loose / "A", loose / "Z"}, true, false},
                                         {empty, {}, true, true}}) {
    for (const fs::path& row : o.rows) EXPECT_NE(foldersViewRow(panel, row), nullptr) << row;
    auto* button = foldersViewFind<ZVButton>(panel, "catalogar:" + o.mount.string());
    EXPECT_EQ(button != nullptr, o.button) << o.mount;
    if (button) {
      EXPECT_EQ(button->text(), "Catalogar este disco");
      EXPECT_EQ(button->toolTip(),
                "Lo suma al Archivo: queda buscable sin enchufarlo y este árbol sale al instante");
    }
    auto* none = foldersViewFind<QLabel>(panel, "sinCarpetas:" + o.mount.string());
    EXPECT_EQ(none != nullptr, o.none) << o.mount;
    if (none) {
      EXPECT_EQ(none->text(), "No encontré carpetas con fotos.");
    }
  }
  std::set<std::string> open = folders.expanded();
  for (const fs::path& f : {cat / "2024", loose / "A", loose / "A" / "B", loose / "A" / "B" / "C"})
    open.insert(f.string());
  folders.setExpanded(open);
  processEvents();
  foldersViewCapture(panel, "carpetas-discos", "carpetas-discos.png");
  panel.resize(248, 560);
  processEvents();
  foldersViewShot(panel, "carpetas-discos-baja");

  // "Releer las carpetas del disco" walks every disk, the catalogued one too. A disk still
  // read shows its busy indicator and nothing below its header.
  FoldersViewGate gate;
  folders.setWalker(gate.walker("Suelto"));
  auto* view = panel.findChild<DiskFoldersView*>();
  std::unique_ptr<QMenu> menu(view->diskMenu(cat.string(), nullptr));
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), "Releer las carpetas del disco");
  EXPECT_EQ(menu->actions()[1]->text(), "Ver en el Archivo");
  menu->actions()[0]->trigger();
  ASSERT_TRUE(waitUntil([&] {
    processEvents();
    return !folders.disks()[0].loading &&
           foldersViewFind<ZVButton>(panel, "catalogar:" + cat.string());
  }));
  EXPECT_TRUE(foldersViewHeader(panel, cat)->toolTip().endsWith(DiskFoldersView::kWalkedTip));
  EXPECT_TRUE(foldersViewHeader(panel, loose)->loading());
  EXPECT_EQ(foldersViewRow(panel, loose / "A"), nullptr);
  EXPECT_EQ(foldersViewFind<ZVButton>(panel, "catalogar:" + loose.string()), nullptr);
  EXPECT_EQ(foldersViewFind<QLabel>(panel, "sinCarpetas:" + loose.string()), nullptr);
  foldersViewShot(panel, "carpetas-discos-leyendo");
  gate.release();
  ASSERT_TRUE(waitUntil([&] { return foldersViewLoaded(folders, 3); }));
  folders.setWalker({});
  processEvents();
  EXPECT_NE(foldersViewRow(panel, loose / "A"), nullptr);

  // "Catalogar este disco" goes to the archive and catalogues the disk under its name; its
  // tree then comes from the catalogue.
  app->setMode(AppModel::Mode::grid);
  QTest::mouseClick(foldersViewFind<ZVButton>(panel, "catalogar:" + loose.string()),
                    Qt::LeftButton);
  EXPECT_EQ(app->mode(), AppModel::Mode::archive);
  ASSERT_TRUE(waitUntil([&] { return !archive.busy(); }, std::chrono::seconds(60)));
  ASSERT_TRUE(waitUntil([&] { return foldersViewFromCatalogue(folders, 3, loose); }));
  processEvents();
  EXPECT_EQ(foldersViewFind<ZVButton>(panel, "catalogar:" + loose.string()), nullptr);
  EXPECT_TRUE(
      foldersViewHeader(panel, loose)->toolTip().endsWith(DiskFoldersView::kCatalogueTip));
  ASSERT_TRUE(archive.volume());
  EXPECT_EQ(archive.volume()->name, "Suelto");

  // "Ver en el Archivo" shows the disk's volume when it is catalogued and plugged in, and
  // only switches to the archive otherwise.
  app->setMode(AppModel::Mode::grid);
  std::unique_ptr<QMenu>(view->diskMenu(cat.string(), nullptr))->actions()[1]->trigger();
  EXPECT_EQ(app->mode(), AppModel::Mode::archive);
  EXPECT_EQ(archive.volume()->name, "Catalogado");
  app->setMode(AppModel::Mode::grid);
  std::unique_ptr<QMenu>(view->diskMenu(empty.string(), nullptr))->actions()[1]->trigger();
  EXPECT_EQ(app->mode(), AppModel::Mode::archive);
  EXPECT_EQ(archive.volume()->name, "Catalogado");
  QThreadPool::globalInstance()->waitForDone();
}

TEST(DiskFoldersView, RowsIndentByDepthAndAClickOpensOrTogglesByTheFolderCount) {
  AppHome home;
  TestDisks disks;
  foldersViewDisks(disks);
  auto app = startModel();
  DiskFoldersModel& folders = app->diskFolders();
  ASSERT_TRUE(waitUntil([&] { return foldersViewLoaded(folders, 3); }));
  const fs::path loose = disks.path("Suelto");
  const fs::path a = loose / "A", b = a / "B", c = b / "C", d = c / "D";
  folders.setExpanded({loose.string(), a.string(), b.string(), c.string()});
  LeftPanel panel(*app);
  foldersViewShow(panel, 248, 900);

  // 12 points per level and 6: the fourth level starts 42 points in; a folder without
  // photos of its own is quieter and shows the photos below it.
  struct Look {
    fs::path folder;
    int depth;
    bool expandable;
    QString count;
    QFont font;
    QColor title, countColour;
  };
  for (const Look& l : std::vector<Look>{
           {a, 0, true, "4", ZV::caption(), ZV::inkMuted(), ZV::inkFaint()},
           {b, 1, true, "2", ZV::label(), ZV::ink(), ZV::inkMuted()},
           {c, 2, true, "1", ZV::label(), ZV::ink(), ZV::inkMuted()},
           {d, 3, false, "1", ZV::label(), ZV::ink(), ZV::inkMuted()},
       }) {
    DiskFolderRow* r = foldersViewRow(panel, l.folder);
    ASSERT_NE(r, nullptr) << l.folder;
    EXPECT_EQ(r->row().depth, l.depth) << l.folder;
    EXPECT_EQ(r->leading(), 12 * l.depth + 6) << l.folder;
    EXPECT_EQ(r->row().expandable, l.expandable) << l.folder;
    EXPECT_EQ(r->countText(), l.count) << l.folder;
    EXPECT_EQ(r->titleFont(), l.font) << l.folder;
    EXPECT_EQ(r->titleColour(), l.title) << l.folder;
    EXPECT_EQ(r->countColour(), l.countColour) << l.folder;
    EXPECT_EQ(r->height(), 22);
  }
  // As drawn: C's chevron and D's name begin where their depth puts them (D's name after the
  // chevron's place, 14 wide, and 4).
  const QImage image = foldersViewShot(panel, "carpetas-discos-sangria");
  const auto inkAt = [&](const fs::path& folder) {
    DiskFolderRow* r = foldersViewRow(panel, folder);
    return foldersViewInk(image, QRect(r->mapTo(&panel, QPoint(0, 0)), r->size()), ZV::surface1());
  };
  const int chevronC = inkAt(c), nameD = inkAt(d);
  EXPECT_GE(chevronC, 30);
  EXPECT_LT(chevronC, 30 + 14);
  EXPECT_GE(nameD, 42 + 14 + 4);
  EXPECT_LT(nameD, 42 + 14 + 4 + 4);

  // The click table: the chevron always toggles; the name toggles a folder without photos of
  // its own and otherwise opens it, leaving the archive for the grid but no other mode, except
  // develop when no photo of the folder is listed yet (here, read for the first time): it has
  // no photo to show, and gives way to the grid.
  enum Where { chevron, name };
  struct Click {
    fs::path folder;
    Where where;
    AppModel::Mode before;
    bool toggles;
    bool opens;
    AppModel::Mode after;
  };
  using M = AppModel::Mode;
  for (const Click& k : std::vector<Click>{
           {a, name, M::grid, true, false, M::grid},
           {a, chevron, M::archive, true, false, M::archive},
           {b, chevron, M::grid, true, false, M::grid},
           {b, name, M::archive, false, true, M::grid},
           {d, name, M::loupe, false, true, M::loupe},
           {c, name, M::develop, false, true, M::grid},
       }) {
    const std::string what =
        k.folder.filename().string() + (k.where == name ? " name" : " chevron");
    // Every case starts from the tree fully open and no session.
    folders.setExpanded({loose.string(), a.string(), b.string(), c.string()});
    processEvents();
    app->closeSession();
    ASSERT_TRUE(settle(*app));
    app->setMode(k.before);
    DiskFolderRow* r = foldersViewRow(panel, k.folder);
    ASSERT_NE(r, nullptr) << what;
    const QPoint at =
        k.where == chevron ? r->chevronRect().center() : QPoint(r->width() / 2, r->height() / 2);
    const bool wasOpen = folders.expanded().count(k.folder.string()) > 0;
    QTest::mouseClick(r, Qt::LeftButton, {}, at);
    EXPECT_EQ(folders.expanded().count(k.folder.string()) > 0, k.toggles ? !wasOpen : wasOpen)
        << what;
    ASSERT_TRUE(settle(*app));
    EXPECT_EQ(app->session() && app->session()->folder() == k.folder, k.opens) << what;
    EXPECT_EQ(app->mode(), k.after) << what;
    if (k.opens) {
      processEvents();
      DiskFolderRow* opened = foldersViewRow(panel, k.folder);
      ASSERT_NE(opened, nullptr) << what;
      EXPECT_TRUE(opened->open()) << what;
      EXPECT_EQ(opened->titleColour(), ZV::inkStrong()) << what;
      const QImage shot = panel.grab().toImage();
      EXPECT_TRUE(
          foldersViewNear(shot.pixelColor(opened->mapTo(&panel, QPoint(2, 2))), ZV::selected()))
          << what;
    }
  }
}

TEST(DiskFoldersView, ALargeTreeHasWidgetsOnlyForTheRowsOnScreenAndKeepsThemThroughAToggle) {
  AppHome home;
  TestDisks disks;
  // 40 top folders of 60 folders with a photo each: 2,440 rows once every folder is open.
  const fs::path big = disks.addDisk("Grande");
  for (int a = 0; a < 40; ++a) {
    for (int b = 0; b < 60; ++b) {
      foldersViewPhotos(big / ("A" + std::to_string(a)) / ("B" + std::to_string(b)), 1);
    }
  }
  auto app = startModel();
  DiskFoldersModel& folders = app->diskFolders();
  ASSERT_TRUE(waitUntil([&] { return foldersViewLoaded(folders, 1); }, std::chrono::seconds(60)));
  std::set<std::string> open = {big.string()};
  for (int a = 0; a < 40; ++a) open.insert((big / ("A" + std::to_string(a))).string());
  folders.setExpanded(open);
  LeftPanel panel(*app);
  foldersViewShow(panel, 248, 900);
  auto* view = panel.findChild<DiskFoldersView*>();
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->rowCount(), 2440u);
  // Every row has its room (the tree is as tall as all of them), but widgets are made for
  // the rows inside the window and a few around it only.
  EXPECT_GE(view->height(), DiskHeader::kHeight + 2440 * DiskFolderRow::kHeight);
  const auto shownRows = [&] {
    int n = 0;
    for (DiskFolderRow* r : view->findChildren<DiskFolderRow*>()) n += r->isVisible() ? 1 : 0;
    return n;
  };
  const int most = 900 / DiskFolderRow::kHeight + 2 * DiskFoldersView::kMarginRows + 2;
  EXPECT_GT(shownRows(), 10);
  EXPECT_LE(shownRows(), most);
  EXPECT_LE(int(view->findChildren<DiskFolderRow*>().size()), 2 * most);

  // Closing the first folder keeps its widget, clicked as it is (it only turns its chevron);
  // its folders leave and the next folder comes up under it.
  const fs::path first = big / "A0", second = big / "A1";
  QPointer<DiskFolderRow> kept = foldersViewRow(panel, first);
  ASSERT_TRUE(kept);
  EXPECT_EQ(foldersViewRow(panel, second), nullptr);  // 60 rows further down
  QTest::mouseClick(kept, Qt::LeftButton, {}, kept->chevronRect().center());
  processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  processEvents();
  EXPECT_EQ(view->rowCount(), 2380u);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept, foldersViewRow(panel, first));
  EXPECT_FALSE(kept->expanded());
  EXPECT_EQ(foldersViewRow(panel, first / "B0"), nullptr);
  ASSERT_NE(foldersViewRow(panel, second), nullptr);
  EXPECT_EQ(foldersViewRow(panel, second)->y(), kept->y() + DiskFolderRow::kHeight);
  EXPECT_LE(shownRows(), most);

  // Scrolled to the end of the tree, the last folder's row is there, where the tree says; the
  // widgets at the top were given to the rows that came into the window.
  const fs::path last = big / "A39" / "B59";
  QScrollBar* bar = panel.scrollArea()->verticalScrollBar();
  bar->setValue(
      view->mapTo(panel.scrollArea()->widget(), view->rowRect(last.string())->topLeft()).y() - 400);
  processEvents();
  DiskFolderRow* row = foldersViewRow(panel, last);
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->isVisible());
  EXPECT_EQ(row->geometry(), *view->rowRect(last.string()));
  EXPECT_EQ(row->countText(), "1");
  EXPECT_EQ(foldersViewRow(panel, first), nullptr);
  EXPECT_LE(shownRows(), most);
  foldersViewCapture(panel, "carpetas-discos-grande", "carpetas-discos-grande.png");

  // Opening a folder far from the window scrolls its row, which has no widget yet, into the
  // middle of it.
  bar->setValue(0);
  processEvents();
  const fs::path far = big / "A30" / "B7";
  ASSERT_EQ(foldersViewRow(panel, far), nullptr);
  app->open(far);
  ASSERT_TRUE(settle(*app));
  ASSERT_TRUE(waitUntil([&] {
    DiskFolderRow* r = foldersViewRow(panel, far);
    return r && r->isVisible() && r->open();
  }));
  DiskFolderRow* opened = foldersViewRow(panel, far);
  const int middle = opened->mapTo(panel.scrollArea()->viewport(), opened->rect().center()).y();
  EXPECT_NEAR(middle, panel.scrollArea()->viewport()->height() / 2, DiskFolderRow::kHeight);
}
