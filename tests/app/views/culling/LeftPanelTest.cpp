// The sidebar's frame and its folders section, and the disk folder model behind it.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <cstdio>
#include <fstream>

#include "SidebarTestSupport.h"
#include "model/DiskFoldersModel.h"
#include "theme/ZV.h"
#include "views/KeyboardCheatSheet.h"
#include "views/culling/DiskFoldersView.h"
#include "views/culling/LeftPanel.h"
#include "views/kit/SectionTitle.h"

using namespace zuntest;
namespace fs = std::filesystem;

namespace {

void photosIn(const fs::path& folder, int n) {
  fs::create_directories(folder);
  for (int i = 0; i < n; ++i) TestCr2{}.write(folder / ("IMG_" + std::to_string(i) + ".CR2"));
}

// A root folder "fotos" without photos of its own, "boda" with two photos below it and a
// photo three levels down: fotos/2023/enero/dia.
fs::path smallRoot(const AppHome& home) {
  const fs::path root = home / "fotos";
  photosIn(root / "boda", 2);
  photosIn(root / "2023" / "enero" / "dia", 1);
  setDefault(home, "rootFolder", QString::fromStdString(root.string()));
  return root;
}

std::unique_ptr<AppModel> modelWithTree(size_t rows) {
  auto model = startModel();
  EXPECT_TRUE(waitUntil([&] { return model->folderTree().size() == rows; }));
  return model;
}

SidebarRow* folderRow(LeftPanel& panel, const fs::path& folder) {
  return named<SidebarRow>(panel, QString::fromStdString(folder.string()));
}

// How far into `rect` the first pixel that is not the background lies.
int firstInk(const QImage& image, const QRect& rect, const QColor& background) {
  for (int x = rect.left(); x <= rect.right(); ++x) {
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
      if (!near(image.pixelColor(x, y), background, 40)) return x - rect.left();
    }
  }
  return -1;
}

QRect rectIn(QWidget& top, QWidget* child) {
  return QRect(child->mapTo(&top, QPoint(0, 0)), child->size());
}

void show(LeftPanel& panel, int height) {
  panel.resize(248, height);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  processEvents();
}

}  // namespace

TEST(LeftPanel, SevenSectionsWithTheirTitlesAndTrailingTexts) {
  AppHome home;
  auto model = startModel();
  LeftPanel panel(*model);
  show(panel, 700);

  std::vector<QString> titles;
  for (SectionTitle* t : panel.titles()) titles.push_back(t->text());
  EXPECT_EQ(titles, (std::vector<QString>{"Carpetas", "Filtro", "Personas", "Cámaras", "Lentes",
                                          "Sesión (IPTC)", "Teclado"}));
  EXPECT_NE(panel.findChild<KeyboardCheatSheet*>(), nullptr);
  for (SectionTitle* t : panel.titles()) EXPECT_EQ(t->trailing(), "") << t->text().toStdString();

  // "activo" follows the filter's restriction, not every change of it.
  struct Case {
    const char* what;
    Filter filter;
    QString trailing;
  };
  Filter label, possible, stars, person;
  label.label = "Green";
  possible.includePossible = true;
  stars.minStars = 2;
  person.person = 4;
  for (const Case& c : std::vector<Case>{{"label only", label, "activo"},
                                         {"includePossible only", possible, ""},
                                         {"stars", stars, "activo"},
                                         {"person", person, "activo"},
                                         {"default", Filter{}, ""}}) {
    model->setFilter(c.filter);
    EXPECT_EQ(panel.titles()[1]->trailing(), c.trailing) << c.what;
  }

  model->setPeople({{1, "Ana"}, {2, "Bruno"}, {3, "Carla"}});
  EXPECT_EQ(panel.titles()[2]->trailing(), "3");
  model->setPeople({});
  EXPECT_EQ(panel.titles()[2]->trailing(), "");
}

TEST(LeftPanel, FolderRowsIndentDisableAndMarkTheOpenFolder) {
  AppHome home;
  const fs::path root = smallRoot(home);
  auto model = modelWithTree(5);
  LeftPanel panel(*model);
  show(panel, 900);

  SidebarRow* top = folderRow(panel, root);
  SidebarRow* deep = folderRow(panel, root / "2023" / "enero" / "dia");
  SidebarRow* boda = folderRow(panel, root / "boda");
  ASSERT_TRUE(top && deep && boda);

  // Depth 0 is 12 in, depth 3 is 48 in: in the drawing, not only in the numbers.
  EXPECT_EQ(top->leading(), 12);
  EXPECT_EQ(deep->leading(), 48);
  QImage image = sidebarShot(panel, "folders");
  const int topInk = firstInk(image, rectIn(panel, top), ZV::surface1());
  const int deepInk = firstInk(image, rectIn(panel, deep), ZV::surface1());
  EXPECT_GE(topInk, 12);
  EXPECT_LE(topInk, 14);
  EXPECT_GE(deepInk, 48);
  EXPECT_LE(deepInk, 50);

  // The root holds no photo of its own: caption font, muted ink, no count, deaf to clicks.
  EXPECT_FALSE(top->isEnabled());
  EXPECT_EQ(top->titleFont().pixelSize(), ZV::caption().pixelSize());
  EXPECT_EQ(top->titleColour(), ZV::inkMuted());
  EXPECT_EQ(top->count(), "");
  EXPECT_TRUE(deep->isEnabled());
  EXPECT_EQ(deep->titleFont().pixelSize(), ZV::label().pixelSize());
  EXPECT_EQ(deep->titleColour(), ZV::ink());
  EXPECT_EQ(deep->count(), "1");
  QTest::mouseClick(top, Qt::LeftButton);
  EXPECT_EQ(model->session(), nullptr);

  // A click opens the folder; its row, and no other, is drawn selected in strong ink.
  QTest::mouseClick(boda, Qt::LeftButton);
  ASSERT_NE(model->session(), nullptr);
  EXPECT_EQ(model->session()->folder(), root / "boda");
  ASSERT_TRUE(settle(*model));
  image = sidebarShot(panel, "folders-open");
  EXPECT_TRUE(boda->on());
  EXPECT_EQ(boda->titleColour(), ZV::inkStrong());
  // Sampled in the indent, clear of the text and of the scroll indicator.
  EXPECT_TRUE(near(colourIn(image, panel, boda, {boda->leading() - 4, 1}), ZV::selected(), 2));
  for (SidebarRow* other : {top, deep}) {
    EXPECT_FALSE(other->on());
    EXPECT_TRUE(near(colourIn(image, panel, other, {other->leading() - 4, 1}), ZV::surface1(), 2));
  }
  // Opening another folder moves the mark.
  model->open(root / "2023" / "enero" / "dia");
  EXPECT_TRUE(deep->on());
  EXPECT_FALSE(boda->on());
  EXPECT_EQ(boda->titleColour(), ZV::ink());
}

TEST(LeftPanel, MacGroupClosesPersistsAndKeepsTheDiskTree) {
  AppHome home;
  const fs::path root = smallRoot(home);
  {
    auto model = modelWithTree(5);
    LeftPanel panel(*model);
    show(panel, 700);
    auto* header = named<QAbstractButton>(panel, "macHeader");
    auto* group = named<QWidget>(panel, "macGroup");
    auto* disks = panel.findChild<DiskFoldersView*>();
    ASSERT_TRUE(header && group && disks);
    EXPECT_EQ(header->text(), "Compu · fotos");
    EXPECT_TRUE(folderRow(panel, root / "boda")->isVisible());
    EXPECT_TRUE(named<QWidget>(panel, "actualizar")->isVisible());
    sidebarShot(panel, "mac-open");

    QTest::mouseClick(header, Qt::LeftButton);
    EXPECT_EQ(model->diskFolders().expanded().count(DiskFoldersModel::kMacClosed), 1u);
    EXPECT_FALSE(folderRow(panel, root / "boda")->isVisible());
    for (const char* name : {"hint", "cambiarRaiz", "actualizar"}) {
      EXPECT_FALSE(named<QWidget>(panel, name)->isVisible()) << name;
    }
    // The disk tree is not part of the group: closing it leaves the disks where they are.
    EXPECT_FALSE(group->isAncestorOf(disks));
    sidebarShot(panel, "mac-closed");

    // Twice returns to the first state, three times closes it again.
    QTest::mouseClick(header, Qt::LeftButton);
    EXPECT_EQ(model->diskFolders().expanded().count(DiskFoldersModel::kMacClosed), 0u);
    EXPECT_TRUE(folderRow(panel, root / "boda")->isVisible());
    QTest::mouseClick(header, Qt::LeftButton);
  }
  // A new model in the same home finds the group closed.
  auto model = modelWithTree(5);
  EXPECT_EQ(model->diskFolders().expanded().count(DiskFoldersModel::kMacClosed), 1u);
  LeftPanel panel(*model);
  show(panel, 700);
  EXPECT_FALSE(named<QWidget>(panel, "macGroup")->isVisible());
  QTest::mouseClick(named<QAbstractButton>(panel, "macHeader"), Qt::LeftButton);
  EXPECT_TRUE(folderRow(panel, root / "boda")->isVisible());
}

TEST(LeftPanel, HintWhileTheTreeIsEmptyAndTheRootButtons) {
  AppHome home;
  // No root set: the model takes the Pictures folder, which holds nothing here.
  auto model = startModel();
  ASSERT_TRUE(model->rootFolder().has_value());
  const fs::path chosen = home / "archivo";
  photosIn(chosen / "boda", 1);
  AppModel::Hooks& hooks = model->hooks();
  int panels = 0;
  hooks.chooseFolderPanel = [&](const QString&, const QString&) {
    ++panels;
    return std::optional<fs::path>(chosen);
  };
  LeftPanel panel(*model);
  auto* hint = named<QLabel>(panel, "hint");
  ASSERT_TRUE(hint);
  // The tree arrives through the event loop, which has not run yet.
  EXPECT_EQ(hint->text(), "Buscando carpetas con RAW…");
  show(panel, 700);
  ASSERT_TRUE(waitUntil([&] { return !model->scanningRoot(); }));
  ASSERT_TRUE(settle(*model));
  // The read ended with nothing: the hint says so instead of searching on.
  const QString pictures = QString::fromStdString(model->rootFolder()->filename().string());
  EXPECT_TRUE(hint->isVisible());
  EXPECT_EQ(hint->text(), "No hay carpetas con fotos en " + pictures + ".");
  EXPECT_EQ(named<QAbstractButton>(panel, "macHeader")->text(), "Compu · " + pictures);
  sidebarShot(panel, "hint");

  // "Cambiar raíz…" asks for a root and shows its tree.
  QTest::mouseClick(named<QAbstractButton>(panel, "cambiarRaiz"), Qt::LeftButton);
  EXPECT_EQ(panels, 1);
  ASSERT_TRUE(waitUntil([&] { return model->folderTree().size() == 2; }));
  EXPECT_FALSE(hint->isVisible());
  EXPECT_EQ(named<QAbstractButton>(panel, "macHeader")->text(), "Compu · archivo");
  EXPECT_NE(folderRow(panel, chosen / "boda"), nullptr);

  // "Actualizar" reads the tree again.
  photosIn(chosen / "viaje", 3);
  QTest::mouseClick(named<QAbstractButton>(panel, "actualizar"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return model->folderTree().size() == 3; }));
  processEvents();
  SidebarRow* viaje = folderRow(panel, chosen / "viaje");
  ASSERT_NE(viaje, nullptr);
  EXPECT_EQ(viaje->count(), "3");
}

TEST(LeftPanel, HintOfARootWithoutPhotosAfterEveryRead) {
  AppHome home;
  // Folders, but not one photo in them within reach.
  const fs::path root = home / "vacía";
  fs::create_directories(root / "2024" / "marzo");
  setDefault(home, "rootFolder", QString::fromStdString(root.string()));
  auto model = startModel();
  LeftPanel panel(*model);
  show(panel, 700);
  auto* hint = named<QLabel>(panel, "hint");
  ASSERT_TRUE(waitUntil([&] { return !model->scanningRoot(); }));
  EXPECT_TRUE(model->folderTree().empty());
  EXPECT_EQ(hint->text(), "No hay carpetas con fotos en vacía.");

  // "Actualizar" searches again, and says so until that read ends too. (A click without the
  // event loop, so the read cannot end in between.)
  named<QAbstractButton>(panel, "actualizar")->click();
  EXPECT_TRUE(model->scanningRoot());
  EXPECT_EQ(hint->text(), "Buscando carpetas con RAW…");
  ASSERT_TRUE(waitUntil([&] { return !model->scanningRoot(); }));
  EXPECT_EQ(hint->text(), "No hay carpetas con fotos en vacía.");

  // A photo found on the next read takes the hint away.
  photosIn(root / "2024" / "marzo", 1);
  named<QAbstractButton>(panel, "actualizar")->click();
  ASSERT_TRUE(waitUntil([&] { return !model->scanningRoot(); }));
  EXPECT_FALSE(hint->isVisible());
}

TEST(LeftPanel, ScrollsToTheOpenFolderOnTicksOnly) {
  AppHome home;
  const fs::path root = home / "fotos";
  for (int i = 0; i < 40; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "s%02d", i);
    photosIn(root / name, 1);
  }
  setDefault(home, "rootFolder", QString::fromStdString(root.string()));
  auto model = modelWithTree(41);
  LeftPanel panel(*model);
  show(panel, 400);
  QScrollBar* bar = panel.scrollArea()->verticalScrollBar();
  QWidget* viewport = panel.scrollArea()->viewport();
  ASSERT_GT(bar->maximum(), 0);
  const auto offCentre = [&](QWidget* row) {
    const int centre = row->mapTo(viewport, QPoint(0, row->height() / 2)).y();
    return std::abs(centre - viewport->height() / 2);
  };

  // Without a session a finished disk load scrolls nowhere.
  model->diskFolders().onLoaded();
  QTest::qWait(LeftPanel::kScrollDelayMs + 200);
  EXPECT_EQ(bar->value(), 0);

  // Opening a folder raises the tick: its row comes to the middle.
  SidebarRow* s10 = folderRow(panel, root / "s10");
  ASSERT_NE(s10, nullptr);
  model->open(root / "s10");
  // The opening imports the folder first, which a busy machine can make slow.
  ASSERT_TRUE(waitUntil([&] { return offCentre(s10) <= 1; }, std::chrono::seconds(90)))
      << offCentre(s10);
  ASSERT_TRUE(settle(*model));

  // A click that opens a folder leaves the scroll where it is.
  const int before = bar->value();
  SidebarRow* visible = nullptr;
  for (int i = 0; i < 40 && !visible; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "s%02d", i);
    SidebarRow* r = folderRow(panel, root / name);
    if (r != s10 && offCentre(r) > 40 && offCentre(r) < viewport->height() / 2 - 30) visible = r;
  }
  ASSERT_NE(visible, nullptr);
  QTest::mouseClick(visible, Qt::LeftButton);
  ASSERT_TRUE(visible->on());
  QTest::qWait(LeftPanel::kScrollDelayMs + 200);
  EXPECT_EQ(bar->value(), before);

  // A later disk load brings the open folder to the middle.
  model->diskFolders().onLoaded();
  ASSERT_TRUE(waitUntil([&] { return offCentre(visible) <= 1; })) << offCentre(visible);

  // A sidebar shown with a session already open starts at the top.
  LeftPanel fresh(*model);
  show(fresh, 400);
  QTest::qWait(LeftPanel::kScrollDelayMs + 200);
  EXPECT_EQ(fresh.scrollArea()->verticalScrollBar()->value(), 0);
}

// --- DiskFoldersModel -----------------------------------------------------------------------

TEST(LeftPanelFolders, ExpandedIsRestoredAndAtMost400AreStored) {
  AppHome home;
  const QString file = QString::fromStdString(home.settingsFile().string());
  {
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue(DiskFoldersModel::kSettingsKey, QStringList{"/media/a", "mac-cerrada"});
  }
  QSettings settings(file, QSettings::IniFormat);
  DiskFoldersModel folders(settings);
  EXPECT_EQ(folders.expanded(), (std::set<std::string>{"/media/a", "mac-cerrada"}));

  int changes = 0;
  QObject::connect(&folders, &DiskFoldersModel::expandedChanged, [&] { ++changes; });
  folders.toggle("/media/a");
  folders.toggle("/media/b");
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(settings.value(DiskFoldersModel::kSettingsKey).toStringList(),
            (QStringList{"/media/b", "mac-cerrada"}));

  std::set<std::string> many;
  for (int i = 0; i < 450; ++i) many.insert("/media/d/" + std::to_string(i));
  folders.setExpanded(many);
  settings.sync();
  QSettings reread(file, QSettings::IniFormat);
  const QStringList stored = reread.value(DiskFoldersModel::kSettingsKey).toStringList();
  EXPECT_EQ(stored.size(), 400);
  DiskFoldersModel again(reread);
  EXPECT_EQ(again.expanded().size(), 400u);
  for (const std::string& entry : again.expanded()) EXPECT_EQ(many.count(entry), 1u) << entry;
}

TEST(LeftPanelFolders, RowsFollowTheOpenFolders) {
  AppHome home;
  QSettings settings(QString::fromStdString(home.settingsFile().string()), QSettings::IniFormat);
  DiskFoldersModel folders(settings);
  using Folder = DiskFoldersModel::Folder;
  DiskFoldersModel::Disk disk;
  disk.mount = "/media/d";
  disk.children["/media/d"] = {Folder{"/media/d/A", 0, 3}, Folder{"/media/d/B", 1, 1}};
  disk.children["/media/d/A"] = {Folder{"/media/d/A/C", 3, 3}};
  struct Case {
    std::set<std::string> expanded;
    std::vector<std::pair<std::string, int>> rows;  // path and depth
  };
  const std::vector<Case> cases{
      {{}, {}},
      {{"/media/d/A"}, {}},  // an open folder of a closed disk shows nothing
      {{"/media/d"}, {{"/media/d/A", 0}, {"/media/d/B", 0}}},
      {{"/media/d", "/media/d/A"}, {{"/media/d/A", 0}, {"/media/d/A/C", 1}, {"/media/d/B", 0}}},
  };
  for (const Case& c : cases) {
    folders.setExpanded(c.expanded);
    std::vector<std::pair<std::string, int>> rows;
    for (const auto& row : folders.rows(disk))
      rows.emplace_back(row.folder.url.string(), row.depth);
    EXPECT_EQ(rows, c.rows) << c.expanded.size();
  }
  folders.setExpanded({"/media/d"});
  const auto rows = folders.rows(disk);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].expandable);
  EXPECT_FALSE(rows[1].expandable);
}

TEST(LeftPanelFolders, WithoutAnArchiveThereAreNoDisks) {
  AppHome home;
  auto model = startModel();
  DiskFoldersModel& folders = model->diskFolders();
  folders.refresh(true, false);
  folders.refresh(false, true);
  EXPECT_TRUE(folders.disks().empty());
  const auto before = folders.expanded();
  folders.reveal(home / "fotos" / "boda");
  EXPECT_EQ(folders.expanded(), before);

  // The model counts every finished disk load on its scroll tick.
  const int tick = model->folderScrollTick();
  ASSERT_TRUE(folders.onLoaded);
  folders.onLoaded();
  EXPECT_EQ(model->folderScrollTick(), tick + 1);

  // With no disks the view takes no room.
  LeftPanel panel(*model);
  show(panel, 500);
  auto* view = panel.findChild<DiskFoldersView*>();
  ASSERT_NE(view, nullptr);
  EXPECT_FALSE(view->isVisible());
  EXPECT_EQ(view->findChildren<SidebarRow*>().size(), 0);
}

TEST(LeftPanel, EverySectionFitsTheColumnSoTheCountsStayInSight) {
  AppHome home;
  auto model = startModel();
  LeftPanel panel(*model);
  show(panel, 700);
  // The content is as wide as the column: the counts at its trailing edge are not pushed
  // under the scroll indicator or past the edge.
  const QScrollArea* scroll = panel.scrollArea();
  EXPECT_EQ(scroll->widget()->width(), scroll->viewport()->width());
  // The star chips give up padding, never their text.
  for (int n = 0; n <= 5; ++n) {
    auto* chip = named<QAbstractButton>(panel, "stars" + QString::number(n));
    ASSERT_NE(chip, nullptr) << n;
    EXPECT_GE(chip->width(), QFontMetrics(ZV::tag()).horizontalAdvance(chip->text())) << n;
    EXPECT_LE(chip->mapTo(scroll->widget(), QPoint(chip->width(), 0)).x(),
              scroll->viewport()->width() - LeftPanel::kIndent)
        << n;
  }
}
