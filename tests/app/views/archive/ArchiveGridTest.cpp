// The archive's centre grid: its header, its sections, its tiles and what a click does, on a
// catalogued test disk, drawn offscreen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <QHelpEvent>
#include <algorithm>
#include <fstream>
#include <memory>
#include <set>

#include "AppTestSupport.h"
#include "archive/ArchiveModel.h"
#include "archive/SizeText.h"
#include "support/TestDisks.h"
#include "theme/ZV.h"
#include "views/archive/ArchiveGrid.h"
#include "views/archive/ArchiveGridArea.h"
#include "views/archive/ArchiveTile.h"

using namespace zuntest;
using ZunCore::ArchiveItem;
using ZunCore::ArchiveVolume;
namespace fs = std::filesystem;

namespace {

// The parent folders are made first, so a caller can name a photo in a folder that does not exist
// yet. The default 64 × 48 gives a landscape picture; swapping the two gives a portrait one.
void gridPhoto(const fs::path& file, int width = 64, int height = 48) {
  fs::create_directories(file.parent_path());
  writeFile(file, encodeJpeg(quadrants(width, height)));
}

// The disk "Fotos": 2024/Boda with two photos, 2024/Bosque with one and a clip, an empty
// folder, and a note at its root.
fs::path gridFotosDisk(TestDisks& disks) {
  const fs::path root = disks.addDisk("Fotos", "", "", 123'456'789);
  gridPhoto(root / "2024" / "Boda" / "IMG_1.jpg");
  gridPhoto(root / "2024" / "Boda" / "IMG_2.jpg");
  gridPhoto(root / "2024" / "Bosque" / "IMG_3.jpg");
  // Plain text under a video's name is enough here: the tests list and count the clip but never
  // look for a picture of it.
  writeText(root / "2024" / "Bosque" / "clip.mp4", "no es un video");
  fs::create_directories(root / "Vacia");
  writeText(root / "notas.txt", "tarjeta 1\n");
  return root;
}

// An archive model of its own on the test disks, and the grid over it, whose thumbnails are
// asked through a counter.
struct GridRig {
  // The order of the members matters because they are destroyed from last to first: the grid goes
  // before the model it draws, and the model before its settings and the folder that holds its
  // database. Moving the model below the grid would leave the grid pointing at a model already
  // gone.
  TestDisks disks;
  TempDir dir;
  // An INI file inside the rig's own temporary folder, so what the model is given as settings
  // starts empty for each rig and is apart from the user's.
  QSettings settings{QString::fromStdString((dir / "Zunvera.conf").string()), QSettings::IniFormat};
  std::unique_ptr<ArchiveModel> model;
  std::unique_ptr<ArchiveGrid> grid;
  std::vector<int64_t> asked;  // the thumbnails asked for, in order

  // Only the model exists after this. The grid stays null until show(), so area(), viewport() and
  // the helpers built on them may be called only after it; catalogue() works before.
  GridRig() { model = std::make_unique<ArchiveModel>(settings, dir / "archivo.sqlite"); }

  // The cataloguing goes on in the background, and the model is already busy when catalog()
  // returns, so waiting for busy() to fall is enough. The result tells that the work ended in
  // time, not that it went well.
  bool catalogue(const fs::path& root, const std::string& name) {
    model->catalog(root.string(), name);
    return waitUntil([&] { return !model->busy(); });
  }

  // May be called again for another size. The assignment builds the new grid before it destroys
  // the old one, so the loops over sizes reset the grid at the end of a pass to keep two from
  // living over the same model. An ASSERT in here ends this function only; the test that called it
  // goes on.
  void show(QSize size) {
    grid = std::make_unique<ArchiveGrid>(*model);
    // Set before the grid is shown, so that the requests of its first drawing are counted too. The
    // request is noted and then passed on to the model, which means the pictures do arrive and
    // imageOf() can be waited for.
    grid->area()->setThumbSource(
        [this](int64_t id, QObject* context, std::function<void(const QImage&)> done) {
          asked.push_back(id);
          model->thumb(id, context, std::move(done));
        });
    grid->resize(size);
    grid->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
    processEvents();
  }

  ArchiveGridArea& area() const { return *grid->area(); }
  QWidget* viewport() const { return grid->area()->viewport(); }

  // Finds the first item of that name in the order of the sections, so a test should use names
  // that are unique in what is showing. The reference is to the item the sections hold: a test
  // that needs it after entering a folder or leaving a search copies it first.
  const ArchiveItem& shown(const std::string& name) const {
    for (const auto& s : area().sections()) {
      for (const ArchiveItem& i : s.items) {
        if (i.name == name) return i;
      }
    }
    // A missing name is recorded as a failure and answered with an empty item, so the test carries
    // on to its end instead of stopping on a bad reference. The item is static because it is
    // returned by reference.
    ADD_FAILURE() << "no tile " << name;
    static const ArchiveItem none;
    return none;
  }
  // The point is in the viewport's coordinates, the widget the clicks are sent to. Nothing is
  // scrolled to reach the tile, so it has to be on screen already.
  QPoint centreOf(const std::string& name) const {
    return area().tileRect(shown(name).id).center().toPoint();
  }
  void click(const std::string& name) {
    QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(name));
  }
  // As a pointer makes it: press, release, double click, release.
  void doubleClick(const std::string& name) {
    // Worked out once, before the first press: the double click can replace the listing, and by
    // the last release the tile of that name may no longer exist to be asked for its place.
    const QPoint at = centreOf(name);
    QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, at);
    processEvents();
  }
  // Searches `text` and waits for its results (also when results of another text show).
  bool search(const QString& text) {
    // The spy is set up before the query changes, so an answer cannot slip by unseen. Results
    // alone prove nothing: after a search for "boda" they are still there when "img_3" is asked
    // for, so a signal since this call is needed as well, with the query still being this text.
    QSignalSpy answered(model.get(), &ArchiveModel::resultsChanged);
    model->setQuery(text);
    const bool found = waitUntil([&] {
      return model->results().has_value() && !answered.isEmpty() && model->query() == text;
    });
    processEvents();
    return found;
  }
  // Sections without a title are left out. A folder's listing has no titles, so this is empty
  // there even with tiles showing; names() is the one that tells whether there are any.
  std::vector<std::string> titles() const {
    std::vector<std::string> list;
    for (const auto& s : area().sections()) {
      if (!s.title.isEmpty()) list.push_back(s.title.toStdString());
    }
    return list;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> list;
    for (const auto& s : area().sections()) {
      for (const ArchiveItem& i : s.items) list.push_back(i.name);
    }
    return list;
  }
};

std::string gridText(const QStringList& texts) {
  return texts.join(" | ").toStdString();
}

// Each channel is compared by itself and alpha is ignored. With the default tolerance a red of 200
// matches 212 but not 213; one channel too far off is enough to fail.
bool gridNear(const QColor& a, const QColor& b, int tolerance = 12) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace

// --- Texts ----------------------------------------------------------------------------------

// One of a kind takes the singular in the header, and nothing is said as none; the section
// titles put the count after the word.
TEST(ArchiveGrid, CountsAndTitlesUseTheirWordsWhateverTheCount) {
  // A zero is left out when the other count has something to say, as 3 folders and 0 files give "·
  // 3 carpetas". With both at zero the files are named, so the header is never without a count.
  const std::vector<std::tuple<int64_t, int64_t, const char*>> counts = {
      {0, 0, "· 0 archivos"},
      {1, 1, "· 1 carpeta, 1 archivo"},
      {3, 0, "· 3 carpetas"},
      {0, 12'345, "· 12.345 archivos"},
  };
  for (const auto& [folders, files, text] : counts) {
    EXPECT_EQ(ArchiveGrid::countText(folders, files).toStdString(), text) << folders << files;
  }
  // The total appears only when fewer files are shown than were found: 2 of 2 is just "2", while
  // 3000 of 4512 names both and asks for a narrower search.
  const std::vector<std::tuple<int64_t, int64_t, const char*>> files = {
      {0, 0, "Archivos · 0"},
      {2, 2, "Archivos · 2"},
      {3000, 4512, "Archivos · 3.000 de 4.512 (afiná la búsqueda para ver el resto)"},
  };
  for (const auto& [shown, total, text] : files) {
    EXPECT_EQ(ArchiveGridArea::filesTitle(shown, total).toStdString(), text) << shown << total;
  }
  EXPECT_EQ(ArchiveGridArea::foldersTitle(1'200).toStdString(), "Carpetas · 1.200");
}

TEST(ArchiveTile, SecondLineThumbnailAndSymbolByKind) {
  ArchiveVolume disk;
  disk.id = 7;
  disk.name = "Fotos";
  // showDisk is how a tile is drawn among search results, and an absent disk is one no longer in
  // the catalogue. In `second`, no value means the tile has no second line at all, which differs
  // from an empty one. A `thumb` of 0 means no picture to ask for, and a null `symbol` is not
  // checked.
  struct Case {
    const char* what;
    ArchiveItem item;
    bool showDisk;
    std::optional<ArchiveVolume> disk;
    std::optional<QString> second;
    int64_t thumb;
    const char* symbol;
  };
  // The name is what follows the last slash. For "notas.txt" there is none: rfind gives npos,
  // adding 1 wraps it to 0, and substr(0) keeps the whole path.
  const auto gridItem = [](int64_t id, const std::string& relPath, const std::string& kind) {
    ArchiveItem i;
    i.id = id;
    i.volumeId = 7;
    i.relPath = relPath;
    i.name = relPath.substr(relPath.rfind('/') + 1);
    i.kind = kind;
    i.isDir = kind == "carpeta";
    return i;
  };
  // The folder's own id is 10 and its cover's is 11, so the table can tell that a folder asks for
  // its cover's thumbnail and not for one of its own.
  ArchiveItem folder = gridItem(10, "2024/Boda", "carpeta");
  folder.size = 2'500'000;
  folder.children = 12;
  folder.coverId = 11;
  ArchiveItem bare = folder;
  bare.coverId = 0;
  bare.size.reset();
  ArchiveItem photo = gridItem(11, "2024/Boda/IMG_1.jpg", "foto");
  photo.size = 20'000;
  photo.capture = 1.7e9;
  photo.hasThumb = true;
  // Same id as the photo with the thumbnail flag off: the expected 0 shows that it is the flag
  // that decides, not the id or the kind.
  ArchiveItem raw = photo;
  raw.hasThumb = false;
  raw.kind = "raw";
  const ArchiveItem video = gridItem(12, "2024/clip.mp4", "video");
  const ArchiveItem note = gridItem(13, "notas.txt", "otro");
  // Among results a file's line is its disk, a separator and the path without its last part:
  // "2024/Boda/IMG_1.jpg" gives "Fotos · 2024/Boda". The separator stays when either side is
  // empty, which is why a file at the root ends in it and one of a forgotten disk starts with it.
  // A folder shows the disk's name alone.
  const std::vector<Case> cases = {
      {"folder in its disk", folder, false, disk, SizeText::text(2'500'000), 11, nullptr},
      {"folder never measured, no cover", bare, false, disk, QString("sin medir"), 0, nullptr},
      {"folder found", folder, true, disk, QString("Fotos"), 11, nullptr},
      {"folder found, disk forgotten", folder, true, std::nullopt, QString(""), 11, nullptr},
      {"photo in its folder", photo, false, disk, std::nullopt, 11, "photo"},
      {"photo found", photo, true, disk, QString::fromUtf8("Fotos · 2024/Boda"), 11, "photo"},
      {"raw without thumbnail", raw, false, disk, std::nullopt, 0, "photo"},
      {"video found", video, true, disk, QString::fromUtf8("Fotos · 2024"), 0, "film"},
      {"other at the root", note, true, disk, QString::fromUtf8("Fotos · "), 0, "doc"},
      {"file found, disk forgotten", photo, true, std::nullopt, QString::fromUtf8(" · 2024/Boda"),
       11, "photo"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ArchiveTile::secondLine(c.item, c.showDisk, c.disk), c.second) << c.what;
    EXPECT_EQ(ArchiveTile::thumbId(c.item), c.thumb) << c.what;
    if (c.symbol) {
      EXPECT_EQ(ArchiveTile::kindSymbol(c.item.kind).toStdString(), c.symbol) << c.what;
    }
  }
}

// --- A folder of a disk ---------------------------------------------------------------------

TEST(ArchiveGrid, AFolderShowsItsCrumbsCountsAndTilesAndADoubleClickEntersIt) {
  GridRig rig;
  const fs::path root = gridFotosDisk(rig.disks);
  ASSERT_TRUE(rig.catalogue(root, "Fotos"));
  // The header's texts end with the model's message, so whatever the cataloguing left there is
  // cleared to compare them exactly.
  rig.model->setMessage("");
  rig.show({900, 700});

  // One of a kind takes the singular.
  EXPECT_EQ(gridText(rig.grid->headerTexts()), "Fotos | · 2 carpetas, 1 archivo");
  EXPECT_TRUE(rig.titles().empty());
  // Folders come before files, so the note at the root is last.
  EXPECT_EQ(rig.names(), (std::vector<std::string>{"2024", "Vacia", "notas.txt"}));
  // A copy, because its id is compared further down, when the grid no longer lists this folder.
  const ArchiveItem year = rig.shown("2024");
  EXPECT_EQ(rig.area().secondLineOf(year.id), SizeText::text(year.size));
  EXPECT_EQ(rig.area().secondLineOf(rig.shown("notas.txt").id), std::nullopt);

  rig.doubleClick("2024");
  EXPECT_EQ(rig.model->folderId(), year.id);
  // The first click of a double click selects the tile, so this checks that entering the folder
  // dropped that selection.
  EXPECT_FALSE(rig.model->selected());
  EXPECT_EQ(rig.names(), (std::vector<std::string>{"Boda", "Bosque"}));
  EXPECT_EQ(gridText(rig.grid->headerTexts()), "Fotos | 2024 | · 2 carpetas");
  rig.doubleClick("Bosque");
  EXPECT_EQ(gridText(rig.grid->headerTexts()), "Fotos | 2024 | Bosque | · 2 archivos");
  // The current folder's crumb is lit, the others muted.
  const auto crumbs = rig.grid->crumbs();
  ASSERT_EQ(crumbs.size(), 3u);
  EXPECT_EQ(crumbs[0]->colour(), ZV::inkMuted());
  EXPECT_EQ(crumbs[2]->colour(), ZV::inkStrong());

  // A crumb goes back up; the disk's goes to its root.
  QTest::mouseClick(crumbs[1], Qt::LeftButton);
  processEvents();
  EXPECT_EQ(rig.model->folderId(), year.id);
  // The crumbs are asked for again after moving: the list above was taken inside "Bosque" and has
  // one crumb more than the folder now showing. At the disk's root folderId() is 0 and the disk's
  // own crumb, muted until then, becomes the lit one.
  QTest::mouseClick(rig.grid->crumbs()[0], Qt::LeftButton);
  processEvents();
  EXPECT_EQ(rig.model->folderId(), 0);
  EXPECT_EQ(rig.grid->crumbs()[0]->colour(), ZV::inkStrong());

  // An empty folder: its text, and a count of nothing.
  rig.doubleClick("Vacia");
  EXPECT_EQ(gridText(rig.grid->headerTexts()), "Fotos | Vacia | · 0 archivos");
  // What it says depends on who catalogued the disk: only NeoFinder may have left it unread.
  struct Empty {
    const char* source;
    bool damaged;
    const char* says;
  };
  // A copy of the disk as it was catalogued. Every pass below starts from it, so a source or a
  // damage mark set in one does not carry over into the next, and it outlives the reloads.
  const ArchiveVolume catalogued = *rig.model->volume();
  const int64_t empty = rig.model->folderId();
  // The last case pairs the damage with "disco", which alone would say "Carpeta vacía.": the
  // damage is what decides the text there.
  for (const Empty& e :
       {Empty{"disco", false, "Carpeta vacía."}, Empty{"carpeta", false, "Carpeta vacía."},
        Empty{"neofinder", false, "Carpeta vacía (o NeoFinder no llegó a leerla)."},
        Empty{"disco", true, "No hay nada que mostrar de este disco."}}) {
    SCOPED_TRACE(std::string(e.source) + (e.damaged ? " dañado" : ""));
    ArchiveVolume v = catalogued;
    v.source = e.source;
    v.damaged = e.damaged;
    rig.model->db()->save(v);
    rig.model->reload();
    ASSERT_TRUE(waitUntil([&] { return !rig.model->loading(); }));
    processEvents();
    // The reload has to stay in the empty folder. Sent back to the root, the grid would have tiles
    // to show and the text below would be about something else.
    ASSERT_EQ(rig.model->folderId(), empty);
    EXPECT_EQ(rig.area().emptyText().toStdString(), e.says);
  }
  zuntest::keepCapture(rig.grid->grab(), "arch-grid-empty");

  // The model's last message closes the header.
  rig.model->setMessage("Fotos catalogado");
  EXPECT_EQ(rig.grid->headerTexts().last().toStdString(), "Fotos catalogado");

  // An empty disk, at its root, says the same.
  ASSERT_TRUE(rig.catalogue(rig.disks.addDisk("VACIO-E"), "VACIO-E"));
  rig.model->setMessage("");
  for (const ArchiveVolume& v : rig.model->volumes()) {
    if (v.name == "VACIO-E") rig.model->pick(v);
  }
  processEvents();
  EXPECT_EQ(gridText(rig.grid->headerTexts()), "VACIO-E | · 0 archivos");
}

TEST(ArchiveGrid, AClickSelectsATileAndFramesIt) {
  GridRig rig;
  const fs::path root = gridFotosDisk(rig.disks);
  ASSERT_TRUE(rig.catalogue(root, "Fotos"));
  rig.show({900, 700});
  rig.doubleClick("2024");
  rig.doubleClick("Boda");
  ASSERT_EQ(rig.names(), (std::vector<std::string>{"IMG_1.jpg", "IMG_2.jpg"}));

  rig.click("IMG_2.jpg");
  // An ASSERT because the next line reads through the optional, which must hold an item.
  ASSERT_TRUE(rig.model->selected());
  EXPECT_EQ(rig.model->selected()->name, "IMG_2.jpg");
  rig.click("IMG_1.jpg");
  EXPECT_EQ(rig.model->selected()->name, "IMG_1.jpg");
  // A press on one tile and a release on another is no click.
  QTest::mousePress(rig.viewport(), Qt::LeftButton, Qt::NoModifier, rig.centreOf("IMG_2.jpg"));
  QTest::mouseRelease(rig.viewport(), Qt::LeftButton, Qt::NoModifier, rig.centreOf("IMG_1.jpg"));
  EXPECT_EQ(rig.model->selected()->name, "IMG_1.jpg");

  // The selected tile's box is framed in the accent, the other's is not; both show their
  // thumbnail (the quadrants' red at the top left).
  ASSERT_TRUE(waitUntil([&] {
    return !rig.area().imageOf(rig.shown("IMG_1.jpg").id).isNull() &&
           !rig.area().imageOf(rig.shown("IMG_2.jpg").id).isNull();
  }));
  const QImage shot = rig.viewport()->grab().toImage();
  for (const char* name : {"IMG_1.jpg", "IMG_2.jpg"}) {
    const QRectF r = rig.area().tileRect(rig.shown(name).id);
    // One pixel below the tile's top, at the middle of its width, is on the frame's line when
    // there is one.
    const QPoint edge(int(r.center().x()), int(r.top()) + 1);
    EXPECT_EQ(gridNear(shot.pixelColor(edge), ZV::accent()), std::string(name) == "IMG_1.jpg")
        << name;
    // The point is 20 pixels left of the middle and 30 below the top, inside the picture's upper
    // left quarter. The checks are limits rather than an exact red, since JPEG and scaling shift
    // the colour a little.
    const QPoint red = (r.topLeft() + QPointF(r.width() / 2 - 20, 30)).toPoint();
    EXPECT_GT(shot.pixelColor(red).red(), 200) << name;
    EXPECT_LT(shot.pixelColor(red).green(), 60) << name;
  }
}

// --- Search results -------------------------------------------------------------------------

TEST(ArchiveGrid, SearchResultsShowTheSearchSectionsAndTheFilesDiskAndFolder) {
  GridRig rig;
  const fs::path root = gridFotosDisk(rig.disks);
  ASSERT_TRUE(rig.catalogue(root, "Fotos"));
  rig.model->setMessage("");
  rig.show({900, 700});

  // The case does not matter, and files are found through their folder as well: neither IMG_1.jpg
  // nor IMG_2.jpg has "boda" in its name, only in its path.
  ASSERT_TRUE(rig.search("boda"));
  EXPECT_EQ(gridText(rig.grid->headerTexts()),
            "Búsqueda: «boda» | · 1 carpeta, 2 archivos en todos los discos");
  EXPECT_EQ(rig.titles(), (std::vector<std::string>{"Carpetas · 1", "Archivos · 2"}));
  EXPECT_EQ(rig.names(), (std::vector<std::string>{"Boda", "IMG_1.jpg", "IMG_2.jpg"}));
  EXPECT_EQ(rig.area().secondLineOf(rig.shown("Boda").id), QString("Fotos"));
  EXPECT_EQ(rig.area().secondLineOf(rig.shown("IMG_1.jpg").id),
            QString::fromUtf8("Fotos · 2024/Boda"));

  // No folder matches: no folders' title, the files' always.
  ASSERT_TRUE(rig.search("img_3"));
  EXPECT_EQ(rig.titles(), (std::vector<std::string>{"Archivos · 1"}));
  ASSERT_TRUE(rig.search("zzzz"));
  EXPECT_EQ(rig.titles(), (std::vector<std::string>{"Archivos · 0"}));
  // With nothing found the title "Archivos · 0" already says so, and the text of an empty folder
  // must not show besides.
  EXPECT_TRUE(rig.area().emptyText().isEmpty());

  // A found folder is entered.
  ASSERT_TRUE(rig.search("boda"));
  // Copied before the double click, which drops the results this item is listed in.
  const ArchiveItem boda = rig.shown("Boda");
  rig.doubleClick("Boda");
  EXPECT_FALSE(rig.model->results());
  EXPECT_EQ(rig.model->folderId(), boda.id);
  EXPECT_EQ(gridText(rig.grid->headerTexts()), "Fotos | 2024 | Boda | · 2 archivos");

  // A found file is shown selected in its own folder, not opened.
  ASSERT_TRUE(rig.search("img_3"));
  const ArchiveItem img3 = rig.shown("IMG_3.jpg");
  rig.doubleClick("IMG_3.jpg");
  EXPECT_FALSE(rig.model->results());
  EXPECT_EQ(rig.model->folderId(), img3.parentId);
  ASSERT_TRUE(rig.model->selected());
  EXPECT_EQ(rig.model->selected()->id, img3.id);
  // The whole folder is listed again, with the clip the search did not match, so the file is seen
  // among its neighbours.
  EXPECT_EQ(rig.names(), (std::vector<std::string>{"IMG_3.jpg", "clip.mp4"}));
}

TEST(ArchiveGrid, TheContextMenuOpensOnlyWhatAPluggedDiskHolds) {
  GridRig rig;
  const fs::path root = gridFotosDisk(rig.disks);
  ASSERT_TRUE(rig.catalogue(root, "Fotos"));
  rig.show({900, 700});
  std::vector<std::string> revealed;
  // Stands in for the desktop's file manager: it notes the path it is given, and returning true
  // says that the path was shown. A later block returns false to play a desktop without one.
  rig.model->prompter().showInFileManager = [&](const std::string& p) {
    revealed.push_back(p);
    return true;
  };

  const auto texts = [&](const std::string& name) {
    std::vector<std::pair<std::string, bool>> list;
    const auto menu = rig.area().menuFor(rig.shown(name));
    for (QAction* a : menu->actions()) list.emplace_back(a->text().toStdString(), a->isEnabled());
    return list;
  };
  using Entries = std::vector<std::pair<std::string, bool>>;
  // The first entry depends on the kind: a folder is opened, a file is shown in its folder. The
  // other two are the same for both and are the ones that need the disk plugged in.
  EXPECT_EQ(texts("2024"), (Entries{{"Abrir la carpeta", true},
                                    {"Abrir en Zunvera", true},
                                    {"Mostrar en el administrador de archivos", true}}));
  EXPECT_EQ(texts("notas.txt"), (Entries{{"Ver en su carpeta", true},
                                         {"Abrir en Zunvera", true},
                                         {"Mostrar en el administrador de archivos", true}}));
  {
    const auto menu = rig.area().menuFor(rig.shown("notas.txt"));
    menu->actions()[2]->trigger();
    // The path is handed over some time after the entry is triggered, so it is waited for before
    // it is read.
    ASSERT_TRUE(waitUntil([&] { return !revealed.empty(); }));
    EXPECT_EQ(revealed[0], (root / "notas.txt").string());
  }
  {
    // Without a file manager to take it, the header says so and where the file is.
    rig.model->prompter().showInFileManager = [](const std::string&) { return false; };
    const auto menu = rig.area().menuFor(rig.shown("notas.txt"));
    menu->actions()[2]->trigger();
    ASSERT_TRUE(waitUntil([&] { return !rig.model->message().isEmpty(); }));
    EXPECT_EQ(rig.model->message().toStdString(),
              "No hay un administrador de archivos que la muestre: está en " +
                  (root / "notas.txt").string());
  }
  {
    const auto menu = rig.area().menuFor(rig.shown("2024"));
    // The id is taken before the trigger, because inside the folder there is no "2024" tile left
    // to ask.
    const int64_t year = rig.shown("2024").id;
    menu->actions()[0]->trigger();
    EXPECT_EQ(rig.model->folderId(), year);
  }

  rig.disks.unplug("Fotos");
  ASSERT_TRUE(waitUntil([&] { return rig.model->online().empty(); }));
  // The grid is inside "2024" since the block above, which is why "Boda" can be found. Its folder
  // still opens with the disk unplugged, because the listing comes from the catalogue; what needs
  // the disk itself is greyed.
  EXPECT_EQ(texts("Boda"), (Entries{{"Abrir la carpeta", true},
                                    {"Abrir en Zunvera", false},
                                    {"Mostrar en el administrador de archivos", false}}));
}

// --- Tile edge --------------------------------------------------------------------------------

TEST(ArchiveGrid, TheColumnsFollowTheTileEdge) {
  GridRig rig;
  const fs::path root = gridFotosDisk(rig.disks);
  ASSERT_TRUE(rig.catalogue(root, "Fotos"));
  rig.show({900, 700});
  // The columns and the tiles follow the edge: at least the edge wide, at most 1.4 times it.
  for (const double tile : {110.0, 168.0, 360.0}) {
    rig.model->setTile(tile);
    // For an edge of 360 the width may go from 360 to 504. Three such columns would need 1080
    // pixels and the viewport has at most 876 to share, so the space left over widens the tiles
    // instead.
    const qreal w = rig.area().tileRect(rig.shown("2024").id).width();
    EXPECT_GE(w, tile) << tile;
    EXPECT_LE(w, tile * 1.4) << tile;
    EXPECT_EQ(rig.area().columns(),
              ArchiveGridArea::columnsFor(rig.viewport()->width() - 24, tile));
  }
}

// --- Thumbnails -----------------------------------------------------------------------------

TEST(ArchiveGrid, OnlyTilesOnScreenAskForThumbnailsAndFarOnesLetThemGo) {
  GridRig rig;
  const fs::path root = rig.disks.addDisk("Muchas");
  // Hundreds of tiny photos in one folder; the same bytes each time.
  const std::vector<uint8_t> jpeg = encodeJpeg(quadrants(16, 12));
  fs::create_directories(root / "Todo");
  for (int i = 0; i < 240; ++i) {
    // Counting from 1000 keeps four digits in all the names, up to IMG_1239, so their order as
    // text is their order as numbers.
    writeFile(root / "Todo" / ("IMG_" + std::to_string(1000 + i) + ".jpg"), jpeg);
  }
  writeText(root / "Todo" / "leeme.txt", "sin miniatura");
  ASSERT_TRUE(rig.catalogue(root, "Muchas"));
  rig.show({900, 600});
  // The root may ask for thumbnails of its own. Their number is kept so that the comparison below
  // starts with the first request made inside the folder.
  const size_t atRoot = rig.asked.size();
  rig.doubleClick("Todo");
  ASSERT_EQ(rig.names().size(), 241u);
  processEvents();

  const auto onScreen = [&](int64_t id) {
    // A tile that is only partly in view counts as on screen; the rectangle is in the viewport's
    // coordinates, so it moves with the scrolling.
    const QRectF r = rig.area().tileRect(id);
    return r.bottom() >= 0 && r.top() < rig.viewport()->height();
  };
  // Every tile on screen asked once; none off screen, none without a thumbnail.
  std::set<int64_t> expected;
  for (const ArchiveItem& i : rig.area().sections()[0].items) {
    if (onScreen(i.id) && i.hasThumb) expected.insert(i.id);
  }
  ASSERT_FALSE(expected.empty());
  // Keeps the test meaningful: if the window held most of the 240 photos, asking for all of them
  // would pass as well.
  EXPECT_LT(expected.size(), 60u);
  std::vector<int64_t> asked(rig.asked.begin() + long(atRoot), rig.asked.end());
  std::sort(asked.begin(), asked.end());
  // The expected ids come from a set, so they are sorted and without repeats. The list asked for
  // is sorted but keeps its repeats, and a thumbnail asked for twice makes the two differ.
  EXPECT_EQ(asked, std::vector<int64_t>(expected.begin(), expected.end()));
  const int64_t note = rig.shown("leeme.txt").id;
  EXPECT_EQ(std::count(rig.asked.begin(), rig.asked.end(), note), 0);

  // At the bottom, the first tiles are far away and hold nothing; the last ones asked.
  const int64_t first = rig.area().sections()[0].items.front().id;
  // The first picture has to be there before the scrolling. Otherwise finding it null afterwards
  // could just mean that it never came, not that it was let go.
  ASSERT_TRUE(waitUntil([&] { return !rig.area().imageOf(first).isNull(); }));
  // From here on the list holds only what the scrolling asks for.
  rig.asked.clear();
  rig.area().verticalScrollBar()->setValue(rig.area().verticalScrollBar()->maximum());
  processEvents();
  const auto live = rig.area().liveTiles();
  EXPECT_EQ(std::count(live.begin(), live.end(), first), 0);
  EXPECT_TRUE(rig.area().imageOf(first).isNull());
  ASSERT_FALSE(rig.asked.empty());
  for (const int64_t id : rig.asked) EXPECT_TRUE(onScreen(id)) << id;

  // A hidden grid lets every picture go.
  rig.grid->hide();
  EXPECT_TRUE(rig.area().liveTiles().empty());
}

// --- Looks ----------------------------------------------------------------------------------

// In a narrow column a long message gives way to the crumbs, which keep their names; what is
// cut of the message is in its tooltip.
TEST(ArchiveGrid, TheCrumbsKeepTheirNamesBesideALongMessage) {
  GridRig rig;
  const fs::path root = rig.disks.addDisk("Fotos-2");
  gridPhoto(root / "2024" / "Boda" / "IMG_1.jpg");
  ASSERT_TRUE(rig.catalogue(root, "Fotos-2"));
  rig.show({546, 604});
  rig.doubleClick("2024");
  const QString message =
      "14_Boda: ARCHIVO-A ✓ · No entra en ARCHIVO-B: hacen falta 3,6\u00A0GB y quedan "
      "1,2\u00A0GB. · falta la segunda copia";
  rig.model->setMessage(message);
  processEvents();
  const auto crumbs = rig.grid->crumbs();
  ASSERT_EQ(crumbs.size(), 2u);
  for (const ArchiveGrid::Snippet* crumb : crumbs) {
    EXPECT_FALSE(crumb->elided()) << crumb->text().toStdString();
    EXPECT_TRUE(crumb->help().isEmpty());
  }
  ASSERT_TRUE(rig.grid->message()->isVisible());
  EXPECT_TRUE(rig.grid->message()->elided());
  // The message gives way, but not down to nothing: at least 40 pixels of it stay, enough to be
  // seen and hovered.
  EXPECT_GE(rig.grid->message()->width(), 40);
  EXPECT_EQ(rig.grid->message()->help(), message);
  // The message ends at the header's right edge.
  const QRect at(rig.grid->message()->mapTo(rig.grid.get(), QPoint(0, 0)),
                 rig.grid->message()->size());
  // QRect::right() is the last pixel inside, not the one after it. In a column 546 wide that is
  // 545, less the header's padding, hence the 1 taken away.
  EXPECT_EQ(at.right(), 546 - ArchiveGrid::kHeaderPadding - 1);
  zuntest::keepCapture(rig.grid->grab(), "arch-grid-message-546");
  // A message that fits is whole, with no tooltip.
  rig.model->setMessage("Fotos-2 catalogado");
  processEvents();
  EXPECT_FALSE(rig.grid->message()->elided());
  EXPECT_TRUE(rig.grid->message()->help().isEmpty());
}

// The refusal to free with the archive unreadable is longer than the column at either window
// size: cut in its middle, it lost the database's name. What is cut is the message's tooltip,
// as on the other status lines: hovering shows it whole.
TEST(ArchiveGrid, AMessageCutShowsWholeInItsTooltip) {
  GridRig rig;
  const fs::path root = rig.disks.addDisk("ARCHIVO-A");
  gridPhoto(root / "2026" / "12" / "17_Boda" / "IMG_1.jpg");
  ASSERT_TRUE(rig.catalogue(root, "ARCHIVO-A"));
  const QString message =
      "No se liberó «17_Boda»: no se pudo leer la base de datos del archivo "
      "«/home/fotografo/.local/share/Zunvera/archivo.sqlite» (el archivo no es del tipo "
      "esperado). La carpeta sigue en la compu: no se mandó nada a la Papelera.";
  for (const QSize size : {QSize(886, 804), QSize(546, 604)}) {
    SCOPED_TRACE(size.width());
    // The pass before ended inside "2026", where there is no tile of that name to double click;
    // this goes back to the disk's root.
    rig.model->goTo(0);
    rig.show(size);
    rig.doubleClick("2026");
    rig.model->setMessage(message);
    processEvents();
    // message() gives a pointer to const, and sendEvent() needs an object it may change. The
    // pointer is good only until the grid is reset at the end of the pass.
    auto* shown = const_cast<ArchiveGrid::Snippet*>(rig.grid->message());
    ASSERT_TRUE(shown->isVisible());
    ASSERT_TRUE(shown->elided());
    EXPECT_EQ(shown->toolTip(), message);
    QHelpEvent hover(QEvent::ToolTip, QPoint(4, 4), shown->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(shown, &hover);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), message);
    // Hidden by hand, so that in the next pass a visible tooltip can only be the one that pass
    // asked for.
    QToolTip::hideText();
    zuntest::keepCapture(rig.grid->grab(), QString("arch-grid-refusal-%1").arg(size.width()));
    // Whole again, it has none.
    rig.model->setMessage("ARCHIVO-A catalogado");
    processEvents();
    EXPECT_TRUE(shown->toolTip().isEmpty());
    rig.model->setMessage(QString());
    rig.grid.reset();
  }
}

TEST(ArchiveGrid, GrabsAtTheWindowsSizes) {
  GridRig rig;
  const fs::path root = gridFotosDisk(rig.disks);
  // Every third photo is portrait, from DSC_4000 to DSC_4012: five of them among nine landscape
  // ones, so the captures show both shapes side by side. The folder's long name is what strains
  // the crumbs.
  for (int i = 0; i < 14; ++i) {
    gridPhoto(root / "2024" / "Boda de Martina y Sebastián en el lago, segunda parte" /
                  ("DSC_" + std::to_string(4000 + i) + ".jpg"),
              i % 3 == 0 ? 48 : 64, i % 3 == 0 ? 64 : 48);
  }
  ASSERT_TRUE(rig.catalogue(root, "Fotos de los casamientos 2024"));
  // The centre column of a 1440 × 900 window and of a 1100 × 700 one (both side panels
  // shown, below the top bar and the search bar).
  for (const QSize size : {QSize(886, 804), QSize(546, 604)}) {
    rig.show(size);
    rig.doubleClick("2024");
    rig.doubleClick("Boda de Martina y Sebastián en el lago, segunda parte");
    rig.model->setMessage(
        "Para abrirla enchufá el disco «Fotos de los casamientos 2024» o su espejo");
    rig.click("DSC_4001.jpg");
    ASSERT_TRUE(
        waitUntil([&] { return !rig.area().imageOf(rig.shown("DSC_4000.jpg").id).isNull(); }));
    processEvents();
    const QString tag = QString("%1x%2").arg(size.width()).arg(size.height());
    zuntest::keepCapture(rig.grid->grab(), "arch-grid-folder-" + tag);
    // Nothing of the header reaches past the column.
    for (QWidget* w : rig.grid->header()->findChildren<QWidget*>()) {
      if (!w->isVisible()) continue;
      const QRect r(w->mapTo(rig.grid.get(), QPoint(0, 0)), w->size());
      EXPECT_LE(r.right(), size.width() - ArchiveGrid::kHeaderPadding) << tag.toStdString();
      // A widget may be squeezed, but not out of sight: one that wants 200 pixels must keep 20,
      // and one that wants 12 must keep its 12.
      EXPECT_GE(r.width(), std::min(w->sizeHint().width(), 20)) << tag.toStdString();
    }
    // Every tile inside the column, none narrower than its edge allows.
    for (const auto& s : rig.area().sections()) {
      for (const ArchiveItem& i : s.items) {
        const QRectF r = rig.area().tileRect(i.id);
        EXPECT_GE(r.left(), ArchiveGridArea::kPadding);
        // Unlike QRect, QRectF::right() is the left edge plus the width, and a tile's place can be
        // fractional. The extra pixel allows for that.
        EXPECT_LE(r.right(), size.width() - ArchiveGridArea::kPadding + 1);
      }
    }

    rig.model->goTo(0);
    ASSERT_TRUE(rig.search("boda"));
    zuntest::keepCapture(rig.grid->grab(), "arch-grid-search-" + tag);
    // Back at the root for the last capture, which is also where the next size expects to find the
    // "2024" tile.
    rig.model->goTo(0);
    processEvents();
    zuntest::keepCapture(rig.grid->grab(), "arch-grid-root-" + tag);
    rig.grid.reset();
  }
}

TEST(ArchiveTile, TheBoxShowsTheCoverDimmedThePictureWholeOrTheKindsSymbol) {
  QImage grey(80, 60, QImage::Format_RGB32);
  grey.fill(QColor(200, 200, 200));
  struct Case {
    const char* what;
    bool isDir;
    const char* kind;
    bool image;
    QColor top;  // a point of the box near its top edge
    bool play;   // the play symbol over the middle
  };
  // The cover is drawn at 55 % over the box's background: of its grey of 200, 110 remains and 45 %
  // of the background is added, channel by channel. The cut to whole numbers is within the
  // tolerance of 4 used below.
  const QColor cover(int(0.55 * 200 + 0.45 * ZV::surface1().red()),
                     int(0.55 * 200 + 0.45 * ZV::surface1().green()),
                     int(0.55 * 200 + 0.45 * ZV::surface1().blue()));
  const std::vector<Case> cases = {
      {"folder without cover", true, "carpeta", false, ZV::surface1(), false},
      {"folder with its cover", true, "carpeta", true, cover, false},
      {"photo with its picture", false, "foto", true, QColor(200, 200, 200), false},
      {"photo without picture", false, "raw", false, ZV::canvasDark(), false},
      {"video with its picture", false, "video", true, QColor(200, 200, 200), true},
      {"video without picture", false, "video", false, ZV::canvasDark(), false},
      {"other file", false, "otro", false, ZV::canvasDark(), false},
  };
  // The tile is given more width than its edge, as when columns stretch to fill the row. Heights
  // follow the edge and not the width.
  const qreal tile = 168, width = 200;
  QImage sheet(int(cases.size() * (width + 10)), int(ArchiveTile::height(tile, true)),
               QImage::Format_RGB32);
  sheet.fill(ZV::canvasIron());
  QPainter p(&sheet);
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    ArchiveItem item;
    item.id = int64_t(n + 1);
    item.isDir = c.isDir;
    item.kind = c.kind;
    item.name = c.what;
    item.children = 1234;
    // The look holds a pointer to the item, which must therefore live until paint() returns. Just
    // the first case is drawn selected, and a null image stands for a picture that is not there.
    ArchiveTile::Look look{&item, QString("Fotos · 2024"), n == 0, c.image ? grey : QImage()};
    ArchiveTile::paint(p, QPointF(n * (width + 10), 0), width, tile, look);
  }
  p.end();
  zuntest::keepCapture(sheet, "arch-grid-tiles");
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    // The box is 0.72 of the edge high: 168 × 0.72 is about 121, so its middle is some 60 pixels
    // down. The first sample is taken 30 pixels to the right of it and 12 from the top, clear of
    // the symbol in the centre.
    const QPointF box = QPointF(n * (width + 10), 0) + QPointF(width / 2, tile * 0.72 / 2);
    EXPECT_TRUE(gridNear(sheet.pixelColor(int(box.x()) + 30, 12), c.top, 4)) << c.what;
    // The disc of the play symbol above its cut-out triangle.
    const QColor disc = sheet.pixelColor(box.toPoint() + QPoint(0, -7));
    // The disc is nearly white. The picture's grey of 200 stays below 235, so a video's picture
    // without the symbol over it would not pass for one.
    EXPECT_EQ(disc.red() > 235, c.play) << c.what;
  }
}

TEST(ArchiveGrid, ADoubleClickOnAFileOfAFolderOpensItRatherThanShowingIt) {
  GridRig rig;
  const fs::path root = gridFotosDisk(rig.disks);
  ASSERT_TRUE(rig.catalogue(root, "Fotos"));
  // Declared before the app, so it is destroyed after it.
  AppHome home;
  const std::unique_ptr<AppModel> app = startModel();
  rig.model->setApp(app.get());
  rig.show({900, 700});
  rig.disks.unplug("Fotos");
  ASSERT_TRUE(waitUntil([&] { return rig.model->online().empty(); }));

  // Opening a file of an unplugged disk asks for the disk; the listing stays.
  rig.doubleClick("notas.txt");
  EXPECT_TRUE(waitUntil([&] { return rig.model->message().startsWith("Para abrirla"); }));
  EXPECT_EQ(rig.model->message().toStdString(), "Para abrirla enchufá el disco «Fotos»");
  EXPECT_EQ(rig.names(), (std::vector<std::string>{"2024", "Vacia", "notas.txt"}));
  // The app was made after the rig and is destroyed before it, so the model has to let go of it
  // here or it would be left with a dangling pointer.
  rig.model->setApp(nullptr);
}
