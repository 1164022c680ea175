/*
 * Drives the archive screen's detail column through a real model and checks what it says and
 * offers: the section shown, its label and value rows, colours, buttons and footer hint. Most
 * tests build a rig holding one model and one column, bring volumes, items or jobs into the model,
 * change the selection or plug and unplug pretend disks, then let the event loop run before
 * reading the column. Lookups, reloads, cataloguing and copying finish in the background, so the
 * checks wait on the model's state or on the text itself. Rows saved straight through the database
 * stay unknown to the model until it is reloaded. The last test needs no model and measures the
 * line wrapping on its own.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QMenu>
#include <QPointer>
#include <QSettings>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <map>
#include <fstream>
#include <thread>

#include "AppTestSupport.h"
#include "archive/ArchiveDB.h"
#include "archive/ArchiveModel.h"
#include "archive/SizeText.h"
#include "support/Fmt.h"
#include "support/Sqlite.h"
#include "support/TestDisks.h"
#include "theme/ZV.h"
#include "views/archive/ArchiveDetail.h"
#include "views/archive/ArchiveDetailParts.h"
#include "views/archive/OnlineDot.h"
#include "views/kit/ZVButton.h"

using namespace zuntest;
using ZunCore::ArchiveItem;
using ZunCore::ArchiveJob;
using ZunCore::ArchiveVolume;
namespace fs = std::filesystem;

namespace {

using DetailRows = std::vector<std::pair<QString, QString>>;

// An archive model of its own (its archive and user defaults in a temporary folder) and the
// detail column over it, 304 px wide as the archive screen lays it out.
struct DetailRig {
  // Declaration order matters here: the settings and the model are built from paths in this
  // folder, and destruction runs backwards, so the column goes before the model it refers to and
  // the folder goes last.
  TempDir dir;
  QSettings settings{QString::fromStdString((dir / "Zunvera.conf").string()), QSettings::IniFormat};
  std::unique_ptr<ArchiveModel> model;
  std::unique_ptr<ArchiveDetail> view;
  // Paths the model asked to show in the file manager, in the order asked; nothing is really
  // opened.
  std::vector<std::string> revealed;
  int confirmations = 0;
  QString asked;  // the informative text of the last confirmation

  // The answers given to the model capture this rig, so they are valid only while it lives. The
  // model is a member and dies with it, which keeps that true.
  DetailRig() {
    model = std::make_unique<ArchiveModel>(settings, dir / "archivo.sqlite");
    ArchiveModel::Prompter answers;
    // Says yes at once, so a click on a button that asks goes straight on to the action. The count
    // lets a test prove that the question was put exactly once.
    answers.confirm = [this](const QString&, const QString& informative, const QString&, bool) {
      ++confirmations;
      asked = informative;
      return true;
    };
    answers.showInFileManager = [this](const std::string& path) {
      revealed.push_back(path);
      return true;
    };
    model->setPrompter(answers);
    view = std::make_unique<ArchiveDetail>(*model);
    view->resize(304, 900);
  }
  // Both operators reach the column, so `rig->` talks to the view while `rig.` reaches the model,
  // the recorded answers and the folder.
  ArchiveDetail& operator*() { return *view; }
  ArchiveDetail* operator->() { return view.get(); }
};

// The model's changes reach the column once the event loop has run.
void detailSettle() {
  // Two passes, because handling the first batch of events can queue more, and a single pass could
  // leave the column one step behind the model.
  processEvents();
  processEvents();
}

// Writes a real JPEG of 400 by 300, so cataloguing has a picture to read and the column a measure
// to show.
void detailPhoto(const fs::path& file) {
  fs::create_directories(file.parent_path());
  writeFile(file, encodeJpeg(quadrants(400, 300)));
}

// A disk holding 2024/Boda with two photos.
fs::path detailBodaDisk(TestDisks& disks, const std::string& name, const std::string& uuid) {
  // The last argument is the free room the pretend disk reports, the figure the job section prints
  // after "libres".
  const fs::path root = disks.addDisk(name, uuid, "", 7'000'000'000);
  detailPhoto(root / "2024" / "Boda" / "IMG_1.jpg");
  detailPhoto(root / "2024" / "Boda" / "IMG_2.jpg");
  return root;
}

// Gives true once the model is idle again and false if the wait runs out. The wait means something
// only when catalog() has marked the model busy by the time it returns.
bool detailCatalogued(ArchiveModel& model, const fs::path& root, const std::string& name) {
  model.catalog(root.string(), name);
  return waitUntil([&] { return !model.busy(); });
}

// Looks the volume up by name and returns a reference to the model's entry rather than a copy, so
// a caller that needs it across a reload should take a copy first, as the busy test does.
const ArchiveVolume& detailVolume(const ArchiveModel& model, const std::string& name) {
  for (const ArchiveVolume& v : model.volumes()) {
    if (v.name == name) return v;
  }
  ADD_FAILURE() << "no volume " << name;
  // Static, so the reference returned after a failed lookup still points at something. The failure
  // is recorded and the caller goes on with an empty volume.
  static const ArchiveVolume none;
  return none;
}

// Answers "?" for an unknown id, the same mark the column uses for an item whose volume is gone.
std::string detailVolumeById(const ArchiveModel& model, int64_t id) {
  const auto v = model.volume(id);
  return v ? v->name : "?";
}

// Stores a volume directly in the database, without a disk being walked, and returns its id. A
// test can so give a volume figures, damage or an origin that no pretend disk would produce.
int64_t detailSave(ArchiveModel& model, const std::string& name, const std::string& uuid,
                   const std::string& source = "disco",
                   const std::function<void(ArchiveVolume&)>& more = {}) {
  ArchiveVolume v;
  v.name = name;
  v.uuid = uuid;
  v.source = source;
  v.rootPath = "/media/nadie/" + name;
  // Runs last before the save, so it can override whatever was set above. The test for a target is
  // needed because calling an empty std::function throws.
  if (more) more(v);
  const int64_t id = model.db()->save(v);
  // The save went round the model, so its list is stale until this reload has finished.
  model.reload();
  // EXPECT and not ASSERT: a fatal assertion returns void and would not compile in a function that
  // returns a value.
  EXPECT_TRUE(waitUntil([&] { return !model.loading(); }));
  return id;
}

// False both when the button is missing and when it is there but disabled. Tests that must tell
// the two apart ask for the button itself.
bool detailEnabled(const ArchiveDetail& view, const QString& text) {
  const QAbstractButton* b = view.button(text);
  return b && b->isEnabled();
}

// Whether some widget of `root`, shown, reaches past the right edge of `width`.
std::string detailOverflow(QWidget* root, int width) {
  for (QWidget* w : root->findChildren<QWidget*>()) {
    // isVisibleTo asks whether the widget would show if the root did, so the root itself may still
    // be hidden. Windows such as menus have a place of their own on the screen and do not count
    // towards the column's width.
    if (!w->isVisibleTo(root) || w->isWindow()) continue;
    const QRect r(w->mapTo(root, QPoint(0, 0)), w->size());
    // QRect::right() is the last pixel inside, x + width - 1. In a column of 304 a widget filling
    // it ends at 303 and passes, and one ending at 304 is reported.
    if (r.right() >= width) {
      return w->metaObject()->className() + std::string(" ") + w->objectName().toStdString() +
             " reaches " + std::to_string(r.right());
    }
  }
  // Empty means that everything fits; comparing with "" makes a failure print the name of the
  // widget that stuck out.
  return {};
}

}  // namespace

// The items are made by hand and never stored, so their facts must come from the selected item
// itself, and only the disk's name is looked up by volume id.
TEST(ArchiveDetail, TheRowsOfAFileAndAFolder) {
  DetailRig rig;
  // An empty archive: no section, nothing to open.
  EXPECT_EQ(rig->shown(), ArchiveDetail::Shown::none);
  EXPECT_TRUE(rig->texts().isEmpty());
  EXPECT_EQ(rig->footerHint(), "Elegí una foto o una carpeta");
  EXPECT_FALSE(rig->openButton()->isEnabled());
  EXPECT_FALSE(rig->revealButton()->isEnabled());

  // A stored volume with no pretend disk behind it, so it has a name to show but is never online.
  const int64_t fotos = detailSave(*rig.model, "Fotos", "uuid-fotos");
  struct Case {
    const char* what;
    ArchiveItem item;
    const char* title;
    DetailRows rows;
  };
  const auto item = [&](const std::string& name, bool dir, int64_t volume) {
    ArchiveItem it;
    it.id = 1000 + int64_t(name.size());
    it.volumeId = volume;
    it.parentId = 77;
    it.name = name;
    it.isDir = dir;
    it.relPath = "2024/Boda/" + name;
    return it;
  };
  // Has both a capture time and a modification time. The expected rows hold "Tomada" and no
  // "Modificada", so the capture time wins, and 25'000'000 bytes read as 25 MB because units are
  // decimal.
  ArchiveItem full = item("IMG_0001.CR3", false, fotos);
  full.size = 25'000'000;
  full.capture = 1.7e9;
  full.mtime = 1.6e9;
  full.camera = "Canon EOS R5";
  full.lens = "RF24-70mm F2.8 L IS USM";
  full.width = 8192;
  full.height = 5464;
  ArchiveItem modified = item("IMG_0002.JPG", false, fotos);
  modified.mtime = 1.6e9;
  modified.height = 300;  // no width: no size row
  ArchiveItem bare = item("notas.txt", false, fotos);
  bare.size = 12;
  // A folder uses other labels than a file: its 3'000'000'000 bytes appear under "Ocupa" as 3,0
  // GB, and its 1234 children as "1.234 elementos", with comma and point in the Spanish manner.
  ArchiveItem folder = item("Elegidas", true, fotos);
  folder.size = 3'000'000'000;
  folder.children = 1234;
  folder.mtime = 1.6e9;
  // Volume 999 was never saved, so the disk's name falls back to "?" in the row, in the connection
  // line and in the footer.
  ArchiveItem lost = item("IMG_9.jpg", false, 999);
  lost.size = 5;
  // The expected dates go through the same formatter as the column, so the test does not depend on
  // the time zone it runs in.
  const QString date17 = QString::fromStdString(ZunCore::Fmt::date(1.7e9));
  const QString date16 = QString::fromStdString(ZunCore::Fmt::date(1.6e9));
  const std::vector<Case> cases = {
      {"every fact",
       full,
       "Archivo",
       {{"Disco", "Fotos"},
        {"Ruta", "/2024/Boda/IMG_0001.CR3"},
        {"Tamaño", "25\u00A0MB"},
        {"Tomada", date17},
        {"Cámara", "Canon EOS R5"},
        {"Lente", "RF24-70mm F2.8 L IS USM"},
        {"Medidas", "8192 × 5464"}}},
      {"modified only, size unknown",
       modified,
       "Archivo",
       {{"Disco", "Fotos"},
        {"Ruta", "/2024/Boda/IMG_0002.JPG"},
        {"Tamaño", "sin medir"},
        {"Modificada", date16}}},
      {"no date",
       bare,
       "Archivo",
       {{"Disco", "Fotos"}, {"Ruta", "/2024/Boda/notas.txt"}, {"Tamaño", "12\u00A0bytes"}}},
      {"folder",
       folder,
       "Carpeta",
       {{"Disco", "Fotos"},
        {"Ruta", "/2024/Boda/Elegidas"},
        {"Ocupa", "3,0\u00A0GB"},
        {"Adentro", "1.234 elementos"},
        {"Modificada", date16}}},
      {"volume gone",
       lost,
       "Archivo",
       {{"Disco", "?"}, {"Ruta", "/2024/Boda/IMG_9.jpg"}, {"Tamaño", "5\u00A0bytes"}}},
  };
  // One rig serves all the cases in turn, so a row left over from the case before would fail the
  // comparison too.
  for (const Case& c : cases) {
    rig.model->setSelected(c.item);
    detailSettle();
    EXPECT_EQ(rig->shown(), ArchiveDetail::Shown::item) << c.what;
    EXPECT_EQ(rig->sectionTitle().toStdString(), c.title) << c.what;
    EXPECT_EQ(rig->rows(), c.rows) << c.what;
    // Neither disk is plugged in: once looked for, the item is said to be away, and the
    // footer names the disk to plug in.
    const QString disk = c.item.volumeId == fotos ? "Fotos" : "?";
    ASSERT_TRUE(waitUntil([&] { return rig->texts().contains("Disco desconectado: " + disk); }))
        << c.what << ": " << rig->texts().join(" | ").toStdString();
    EXPECT_EQ(rig->colourOf("Disco desconectado: " + disk), ZV::inkMuted()) << c.what;
    EXPECT_EQ(rig->footerHint(), "Enchufá «" + disk + "» para abrirla") << c.what;
    EXPECT_FALSE(rig->openButton()->isEnabled()) << c.what;
    EXPECT_FALSE(rig->revealButton()->isEnabled()) << c.what;
    EXPECT_EQ(rig->openButton()->text(),
              c.item.isDir ? "Abrir la carpeta en Zunvera" : "Abrir en Zunvera")
        << c.what;
    EXPECT_TRUE(rig->texts().contains(QString::fromStdString(c.item.name))) << c.what;
  }
}

TEST(ArchiveDetail, AFileOnItsDiskOnItsMirrorAndOnNeither) {
  TestDisks disks;
  const fs::path root = detailBodaDisk(disks, "Fotos", "uuid-fotos");
  const fs::path copy = detailBodaDisk(disks, "Espejo", "uuid-espejo");
  DetailRig rig;
  ArchiveModel& model = *rig.model;
  ASSERT_TRUE(detailCatalogued(model, copy, "Espejo"));
  ASSERT_TRUE(detailCatalogued(model, root, "Fotos"));
  // Pairs the two disks. The wait below asks for the group as well as for the end of loading,
  // since loading alone could be false simply because the reload had not started.
  model.setMirror(detailVolume(model, "Fotos"), detailVolume(model, "Espejo"));
  ASSERT_TRUE(waitUntil(
      [&] { return !model.loading() && !detailVolume(model, "Espejo").mirrorGroup.empty(); }));
  // Taken from the Fotos volume. The same relative path also exists on Espejo, which is what lets
  // the mirror stand in for it.
  const auto img1 = model.db()->item(detailVolume(model, "Fotos").id, "2024/Boda/IMG_1.jpg");
  ASSERT_TRUE(img1);

  // Nothing selected at the disk's root: nothing to open.
  detailSettle();
  EXPECT_EQ(rig->shown(), ArchiveDetail::Shown::volume);
  EXPECT_EQ(rig->footerHint(), "Elegí una foto o una carpeta");
  EXPECT_FALSE(rig->openButton()->isEnabled());
  EXPECT_EQ(rig->openButton()->text(), "Abrir la carpeta en Zunvera");

  // One state of the two disks and what the column must then say. The expected number online is 2
  // less the unplugged ones: 2, 1 and 0 over the three cases.
  struct Case {
    std::vector<std::string> unplugged;
    const char* line;
    QColor colour;
    bool opens;
    const char* hint;
  };
  const std::vector<Case> cases = {
      {{}, "Disco enchufado: Fotos", ZV::success(), true, "Se abre en Culling"},
      {{"Fotos"}, "Se abre del espejo: Espejo", ZV::success(), true, "Se abre en Culling"},
      {{"Fotos", "Espejo"},
       "Disco desconectado: Fotos",
       ZV::inkMuted(),
       false,
       "Enchufá «Fotos» para abrirla"},
  };
  for (const Case& c : cases) {
    for (const std::string& name : c.unplugged) disks.unplug(name);
    ASSERT_TRUE(waitUntil([&] { return model.online().size() == 2 - c.unplugged.size(); }));
    model.showInFolder(*img1);
    // Settles inside the condition, because the text changes only when the column has handled the
    // model's news, and the item's place is found in the background.
    ASSERT_TRUE(waitUntil([&] {
      detailSettle();
      return rig->texts().contains(c.line);
    })) << c.line
        << ": " << rig->texts().join(" | ").toStdString();
    EXPECT_EQ(rig->colourOf(c.line), c.colour) << c.line;
    EXPECT_EQ(rig->openButton()->isEnabled(), c.opens) << c.line;
    EXPECT_EQ(rig->revealButton()->isEnabled(), c.opens) << c.line;
    EXPECT_EQ(rig->footerHint().toStdString(), c.hint) << c.line;
    EXPECT_EQ(rig->openButton()->text(), "Abrir en Zunvera");
    // Puts the disks back before the next case, so that each starts with both online and its count
    // comes out right.
    for (const std::string& name : c.unplugged) disks.plugBack(name);
    ASSERT_TRUE(waitUntil([&] { return model.online().size() == 2; }));
  }

  // The file manager is shown the copy on the disk that is plugged in.
  disks.unplug("Fotos");
  ASSERT_TRUE(waitUntil([&] { return model.online().size() == 1; }));
  // Unplugging starts a new search for the photo, so the button must be enabled again before a
  // click on it can do anything.
  ASSERT_TRUE(waitUntil([&] {
    detailSettle();
    return rig->revealButton()->isEnabled();
  }));
  rig->revealButton()->click();
  ASSERT_TRUE(waitUntil([&] { return !rig.revealed.empty(); }));
  // The item belongs to Fotos, yet the path revealed lies under the mirror's root: the relative
  // path is kept and only the disk changes.
  EXPECT_EQ(rig.revealed, (std::vector<std::string>{(copy / "2024/Boda/IMG_1.jpg").string()}));
  disks.plugBack("Fotos");

  // "Ver en su carpeta" only for an item away from the folder the grid shows.
  detailSettle();
  EXPECT_FALSE(rig->button("Ver en su carpeta"));
  // Takes the grid to folder 0 while the photo's parent is another folder, and that difference is
  // what brings the button up.
  model.goTo(0);
  model.setSelected(*img1);
  detailSettle();
  ASSERT_TRUE(rig->button("Ver en su carpeta"));
  rig->button("Ver en su carpeta")->click();
  detailSettle();
  EXPECT_EQ(model.folderId(), img1->parentId);
  EXPECT_EQ(model.selected(), img1);
  EXPECT_FALSE(rig->button("Ver en su carpeta"));
  // The folder the grid shows, selected, is no item away from it.
  model.setSelected(model.path().back());
  detailSettle();
  EXPECT_EQ(rig->sectionTitle(), "Carpeta");
  EXPECT_FALSE(rig->button("Ver en su carpeta"));

  // Another item located for someone else changes nothing shown here: the section stays as it
  // is (a text being selected in it with it).
  ASSERT_TRUE(waitUntil([&] {
    detailSettle();
    return rig->texts().contains("Disco enchufado: Fotos");
  }));
  // The address of a row widget serves as a mark: if the section were built again, the lookup by
  // name further down would find a different widget.
  const QWidget* before = rig->findChild<QWidget*>("row-Disco");
  ASSERT_TRUE(before);
  const auto img2 = model.db()->item(detailVolume(model, "Fotos").id, "2024/Boda/IMG_2.jpg");
  ASSERT_TRUE(img2);
  // The first question gets null because nobody has looked for IMG_2 yet, and the wait goes on
  // asking until the place is known. That makes the model announce a location unrelated to the
  // photo on show.
  ASSERT_FALSE(model.location(*img2));
  ASSERT_TRUE(waitUntil([&] { return model.location(*img2) != nullptr; }));
  detailSettle();
  EXPECT_EQ(rig->findChild<QWidget*>("row-Disco"), before);
  EXPECT_TRUE(before->isVisibleTo(rig.view.get()));
}

TEST(ArchiveDetail, TheDiskSectionPluggedUnpluggedDamagedAndMirrored) {
  TestDisks disks;
  const fs::path root = detailBodaDisk(disks, "Fotos", "uuid-fotos");
  const fs::path copy = detailBodaDisk(disks, "Espejo", "uuid-espejo");
  DetailRig rig;
  ArchiveModel& model = *rig.model;
  ASSERT_TRUE(detailCatalogued(model, root, "Fotos"));
  ASSERT_TRUE(detailCatalogued(model, copy, "Espejo"));
  model.setMirror(detailVolume(model, "Espejo"), detailVolume(model, "Fotos"));
  ASSERT_TRUE(waitUntil(
      [&] { return !model.loading() && !detailVolume(model, "Fotos").mirrorGroup.empty(); }));
  disks.unplug("Espejo");
  ASSERT_TRUE(waitUntil([&] { return model.online().size() == 1; }));
  // No pretend disk carries this uuid, so the volume stays disconnected and its rows can come only
  // from the figures stored here.
  detailSave(model, "Viejo", "uuid-viejo", "disco", [](ArchiveVolume& v) {
    v.capacity = 2'000'000'000'000;
    v.free = 500'000'000'000;
    v.files = 12345;
    v.folders = 67;
    v.bytes = 1'500'000'000'000;
  });
  // Damaged, with a capacity but no free room set: its capacity row reads "1,0 GB" without the
  // "libres" part that Viejo's has.
  detailSave(model, "Dañado", "", "disco", [](ArchiveVolume& v) {
    v.damaged = true;
    v.capacity = 1'000'000'000;
  });
  // A volume from another source cannot be walked again, so its expected state is no recatalogue
  // button at all rather than a disabled one.
  detailSave(model, "Catálogo viejo", "", "neofinder",
             [](ArchiveVolume& v) { v.origin = "Discos 2019.nfd"; });

  struct Case {
    const char* name;
    QString connection;
    bool dot;
    std::optional<bool> recatalog;  // none: no such button
    const char* note;
    const char* mirror;
    std::vector<std::pair<QString, QString>> someRows;
  };
  // Fotos counts two folders, 2024 and Boda inside it. Espejo is unplugged but has its dot on,
  // because its mirror is there; its recatalogue button stays disabled all the same, since walking
  // needs the disk itself.
  const std::vector<Case> cases = {
      {"Fotos",
       "Enchufado en " + QString::fromStdString(root.string()),
       true,
       true,
       "",
       "Espejo: Espejo",
       {{"Archivos", "2"}, {"Carpetas", "2"}, {"Origen", "Zunvera"}}},
      {"Espejo",
       "Desconectado, pero está enchufado su espejo Fotos",
       true,
       false,
       "",
       "Espejo: Fotos",
       {}},
      {"Viejo",
       "Desconectado",
       false,
       false,
       "",
       "Marcar como espejo de…",
       {{"Archivos", "12.345"},
        {"Carpetas", "67"},
        {"Ocupado", "1,5\u00A0TB"},
        {"Capacidad", "2,0\u00A0TB · libres 500\u00A0GB"},
        {"Origen", "Zunvera"}}},
      {"Dañado",
       "Desconectado",
       false,
       false,
       "catálogo dañado",
       "Marcar como espejo de…",
       {{"Capacidad", "1,0\u00A0GB"}}},
      {"Catálogo viejo",
       "Desconectado",
       false,
       std::nullopt,
       "",
       "Marcar como espejo de…",
       {{"Origen", "NeoFinder (Discos 2019.nfd)"}}},
  };
  for (const Case& c : cases) {
    model.pick(detailVolume(model, c.name));
    detailSettle();
    ASSERT_EQ(rig->shown(), ArchiveDetail::Shown::volume) << c.name;
    EXPECT_EQ(rig->sectionTitle(), "Disco");
    const QStringList texts = rig->texts();
    // Guards the indexing below. The section's texts come in a fixed order: the name, the
    // connection and then the note, if there is one.
    ASSERT_GE(texts.size(), 2) << c.name;
    EXPECT_EQ(texts[0].toStdString(), c.name);
    EXPECT_EQ(texts[1], c.connection) << c.name;
    auto* dot = rig->findChild<OnlineDot*>("detailDot");
    ASSERT_TRUE(dot && dot->isVisibleTo(rig.view.get())) << c.name;
    EXPECT_EQ(dot->on(), c.dot) << c.name;
    // Looks at the first character, so an empty string stands for no note.
    if (*c.note) {
      EXPECT_EQ(texts[2].toStdString(), c.note) << c.name;
      EXPECT_EQ(rig->colourOf(c.note), ZV::warning()) << c.name;
    } else {
      EXPECT_FALSE(texts.contains("catálogo dañado")) << c.name;
    }
    for (const auto& [label, value] : c.someRows) {
      // The fallback turns a missing row into a readable mismatch instead of an access to an empty
      // optional.
      EXPECT_EQ(rig->row(label).value_or("(none)"), value) << c.name << " " << label.toStdString();
    }
    // A volume catalogued in no known way has no capacity row.
    if (std::string(c.name) == "Catálogo viejo") {
      EXPECT_FALSE(rig->row("Capacidad"));
    }
    EXPECT_TRUE(texts.contains(c.mirror)) << c.name << ": " << texts.join(" | ").toStdString();
    QAbstractButton* again = rig->button("Actualizar catálogo");
    EXPECT_EQ(again != nullptr, c.recatalog.has_value()) << c.name;
    if (again && c.recatalog) {
      EXPECT_EQ(again->isEnabled(), *c.recatalog) << c.name;
    }
    EXPECT_TRUE(detailEnabled(*rig, "Sacar del archivo")) << c.name;
  }

  // The mirror menu offers every other undamaged disk in the model's order, and a way out
  // only to a mirrored one.
  const auto entries = [&] {
    // Reads the menu afresh at each call, because the column replaces it when it rebuilds its
    // section. A separator is written as a dash so that its place in the order is checked too.
    QStringList out;
    for (QAction* a : rig->mirrorMenu()->actions()) out << (a->isSeparator() ? "—" : a->text());
    return out.join(" | ").toStdString();
  };
  const auto entry = [&](const QString& text) -> QAction* {
    for (QAction* a : rig->mirrorMenu()->actions()) {
      if (a->text() == text) return a;
    }
    ADD_FAILURE() << "no entry " << text.toStdString();
    return nullptr;
  };
  model.pick(detailVolume(model, "Viejo"));
  detailSettle();
  ASSERT_TRUE(rig->mirrorMenu());
  // Viejo itself and the damaged disk are left out. Viejo has no mirror yet, so neither the
  // separator nor the way out appears.
  EXPECT_EQ(entries(), "Catálogo viejo | Espejo | Fotos");
  model.pick(detailVolume(model, "Fotos"));
  detailSettle();
  EXPECT_EQ(entries(), "Catálogo viejo | Espejo | Viejo | — | Ya no es espejo");

  // Choosing an entry pairs the disks; the column shows it once the model has.
  entry("Viejo")->trigger();
  detailSettle();
  ASSERT_TRUE(waitUntil([&] { return !model.loading(); }));
  detailSettle();
  EXPECT_EQ(detailVolume(model, "Viejo").mirrorGroup, detailVolume(model, "Fotos").mirrorGroup);
  EXPECT_TRUE(rig->texts().contains("Espejo: Espejo, Viejo"))
      << rig->texts().join(" | ").toStdString();
  // Takes only Fotos out. Espejo and Viejo stay paired with each other, which is why Viejo's menu
  // still offers the way out further down.
  entry("Ya no es espejo")->trigger();
  detailSettle();
  ASSERT_TRUE(waitUntil([&] { return !model.loading(); }));
  detailSettle();
  EXPECT_EQ(detailVolume(model, "Fotos").mirrorGroup, "");
  EXPECT_TRUE(rig->texts().contains("Marcar como espejo de…"));

  // While the menu is open the column waits: the menu is not taken away under the pointer.
  rig->show();
  model.pick(detailVolume(model, "Viejo"));
  detailSettle();
  // A QPointer turns null when its object is deleted, so the checks can tell a menu that was kept
  // from one that was destroyed while open.
  QPointer<QMenu> open = rig->mirrorMenu();
  ASSERT_TRUE(open);
  static_cast<QAbstractButton*>(rig->mirrorButton())->click();
  ASSERT_TRUE(waitUntil([&] { return open && open->isVisible(); }));
  // Saves and reloads, which adds an entry the menu ought to offer. It is the change that would
  // normally make the column rebuild.
  detailSave(model, "Nuevo", "uuid-nuevo");
  detailSettle();
  EXPECT_TRUE(open && open->isVisible());
  EXPECT_EQ(rig->mirrorMenu(), open.data());
  open->hide();
  detailSettle();
  ASSERT_TRUE(rig->mirrorMenu());
  // Holds whether the old menu is still waiting to be deleted or already gone, since the line
  // before proved that the new one is not null.
  EXPECT_NE(rig->mirrorMenu(), open.data());
  EXPECT_EQ(entries(), "Catálogo viejo | Espejo | Fotos | Nuevo | — | Ya no es espejo");
  rig->hide();

  // Cataloguing again walks the plugged disk.
  model.pick(detailVolume(model, "Fotos"));
  detailSettle();
  QStringList said;
  // Connected before the click so that the first text cannot be missed. The signal also comes when
  // the model goes idle, and then there is no text to keep.
  const auto watch = QObject::connect(&model, &ArchiveModel::busyChanged, [&] {
    if (model.busy()) said << *model.busy();
  });
  rig->button("Actualizar catálogo")->click();
  // Asks for a text as well as for an idle model; an idle model alone would also be true before
  // the work had begun.
  ASSERT_TRUE(waitUntil([&] { return !said.isEmpty() && !model.busy(); }));
  // The lambda writes to a local list that is destroyed before the rig, so the connection must not
  // outlive this part.
  QObject::disconnect(watch);
  EXPECT_EQ(said.front().toStdString(), "Catalogando Fotos…");

  // Forgetting asks, then the disk is gone and another one is shown.
  model.pick(detailVolume(model, "Viejo"));
  detailSettle();
  rig->button("Sacar del archivo")->click();
  detailSettle();
  ASSERT_TRUE(waitUntil([&] { return !model.loading(); }));
  detailSettle();
  EXPECT_EQ(rig.confirmations, 1);
  // Six volumes existed by now, the five of the table and Nuevo, so one removal leaves five.
  EXPECT_EQ(model.volumes().size(), 5u);
  EXPECT_FALSE(rig->texts().contains("Viejo"));
}

namespace {

// The volume ids of ARCHIVO-A and ARCHIVO-B, and the id of each job under its name.
struct DetailJobs {
  int64_t a = 0, b = 0;
  std::map<std::string, int64_t> ids;
};

// Four jobs of three files on the plugged disks ARCHIVO-A and ARCHIVO-B, in each of the
// states a job goes through, and one whose folder was deleted by hand.
DetailJobs detailJobs(ArchiveModel& model, TestDisks& disks, const fs::path& home) {
  disks.addDisk("ARCHIVO-A", "uuid-a", "", 800'000'000'000);
  disks.addDisk("ARCHIVO-B", "uuid-b", "", 900'000'000'000);
  DetailJobs out;
  // Saved with the uuids of the two disks just added, which is how the stored volumes come to
  // count as online.
  out.a = detailSave(model, "ARCHIVO-A", "uuid-a");
  out.b = detailSave(model, "ARCHIVO-B", "uuid-b");
  ZunCore::ArchiveDB& db = *model.db();
  // The sizes add up to 2'000'020 bytes, which the column rounds to "2,0 MB" beside "3 archivos".
  const std::vector<ArchiveJob::File> files = {{"IMG_1.jpg", 1'000'000, 1.0e9, std::nullopt},
                                               {"IMG_2.jpg", 1'000'000, 1.0e9, std::nullopt},
                                               {"notas.txt", 20, 1.0e9, std::nullopt}};
  // Registers a job whose source is home/name. With `folder` false that directory is never
  // created, so the search for it finds nothing and the row says "ya no está".
  const auto job = [&](const std::string& name, bool folder) {
    const fs::path source = home / name;
    if (folder) fs::create_directories(source);
    const int64_t id = db.registerJob(name, source.string(), "2026/10/" + name, files);
    out.ids[name] = id;
    return id;
  };
  // Complete on A, but on B just one file is marked and the copy is recorded as incomplete, which
  // gives "1 de 3 verificados". The hash only has to be present; no file is read against it here.
  const int64_t cut = job("Cortado", true);
  db.setCopy(cut, out.a, "2026/10/Cortado", true);
  db.markVerified(cut, out.b, "IMG_1.jpg", std::string(64, 'a'));
  db.setCopy(cut, out.b, "2026/10/Cortado", false);
  // Nothing is recorded for B, so the job lacks its second copy altogether, unlike the one above
  // whose second copy was begun.
  const int64_t one = job("Uno", true);
  db.setCopy(one, out.a, "2026/10/Uno", true);
  for (const char* name : {"Listo", "Liberado", "Borrado"}) {
    const int64_t id = job(name, std::string(name) != "Borrado");
    db.setCopy(id, out.a, "2026/10/" + std::string(name), true);
    db.setCopy(id, out.b, "2026/10/" + std::string(name), true);
  }
  // The folder of this job still exists on the computer. Its row must nonetheless speak of the
  // freeing, so the recorded state goes before what is found on the disk.
  db.setFreed(out.ids["Liberado"]);
  model.reload();
  EXPECT_TRUE(waitUntil([&] { return !model.loading(); }));
  return out;
}

}  // namespace

TEST(ArchiveDetail, TheFourStatesOfAJob) {
  TestDisks disks;
  DetailRig rig;
  ArchiveModel& model = *rig.model;
  const DetailJobs jobs = detailJobs(model, disks, rig.dir.path());
  ASSERT_TRUE(waitUntil([&] { return model.online().size() == 2; }));
  // Just the fixed beginning of the line: what follows it depends on when the test runs, so the
  // loop below compares only this prefix.
  const QString verified = "completa y verificada · ";
  const QString missing = "Falta la segunda copia: hasta tenerla, la compu no se libera.";
  const QString enables = "Se habilita con las dos copias completas y verificadas.";
  const QString trash =
      "Manda la carpeta de la compu a la Papelera (se puede recuperar hasta vaciarla).";
  struct Case {
    const char* job;
    QString status;
    QColor colour;
    QString computer;               // the row "En la compu"; empty: the job's folder
    std::vector<QString> copies;    // the verification line of each copy, in order
    std::optional<QString> resume;  // the resume button's label, if any
    bool viewable;                  // "Ver en el archivo"
    std::optional<bool> freeing;    // "Liberar la compu": none when not there
    QString caption;                // under the freeing button, or the second copy's
  };
  // Complete copies with the source gone (Borrado) still allow freeing but offer no resume button,
  // while the freed job keeps its own for reading the copies again. An incomplete job shows the
  // freeing button disabled, with the reason under it.
  const std::vector<Case> cases = {
      // Incomplete for a reason this session did not see: it says how far, not why.
      {"Cortado",
       "ARCHIVO-B: 1 de 3 verificados",
       ZV::warning(),
       {},
       {verified, "1 de 3 verificados: falta terminar"},
       "Seguir archivando",
       true,
       false,
       enables},
      {"Uno",
       "solo en ARCHIVO-A · falta la segunda copia",
       ZV::warning(),
       {},
       {verified},
       "Seguir archivando",
       true,
       false,
       enables},
      {"Listo",
       "en ARCHIVO-A y ARCHIVO-B · se puede liberar",
       ZV::success(),
       {},
       {verified, verified},
       "Volver a verificar",
       true,
       true,
       trash},
      // Freed, its copies can still be read back.
      {"Liberado",
       "Compu liberada · en ARCHIVO-A y ARCHIVO-B",
       ZV::success(),
       "liberado (Papelera) el ",
       {verified, verified},
       "Volver a verificar",
       true,
       std::nullopt,
       {}},
      {"Borrado",
       "en ARCHIVO-A y ARCHIVO-B · se puede liberar",
       ZV::success(),
       "ya no está",
       {verified, verified},
       std::nullopt,
       true,
       true,
       trash},
  };
  for (const Case& c : cases) {
    const std::string name = c.job;
    model.setJobId(jobs.ids.at(name));
    ASSERT_TRUE(model.job()) << name;
    // The folder is looked for in the background; until then its row says nothing.
    ASSERT_TRUE(waitUntil([&] {
      detailSettle();
      // An ellipsis stands for an answer still on its way, both in the folder's row and in the
      // free room of a copy. Comparing before it goes would test the placeholder.
      return rig->row("En la compu") != "…" && !rig->texts().contains("libres …");
    })) << name;
    EXPECT_EQ(rig->sectionTitle(), "Trabajo archivado");
    const QStringList texts = rig->texts();
    ASSERT_GE(texts.size(), 2);
    EXPECT_EQ(texts[0].toStdString(), name);
    EXPECT_EQ(texts[1], c.status) << name;
    EXPECT_EQ(rig->colourOf(c.status), c.colour) << name;
    EXPECT_EQ(rig->row("En los discos"), "/2026/10/" + QString::fromStdString(name));
    const QString computer = rig->row("En la compu").value_or("");
    if (c.computer.isEmpty()) {
      EXPECT_EQ(computer.toStdString(), (rig.dir / name).string());
    } else {
      EXPECT_TRUE(computer.startsWith(c.computer)) << name << ": " << computer.toStdString();
    }
    EXPECT_EQ(rig->row("Contenido"), "3 archivos · 2,0\u00A0MB") << name;
    // Gathers one line for each copy and cuts the verified ones to their fixed prefix, so that the
    // list can be compared in order without the varying end.
    std::vector<QString> lines;
    for (const QString& t : texts) {
      if (t.startsWith(verified) || t.contains(" verificados: ")) {
        lines.push_back(t.startsWith(verified) ? verified : t);
      }
    }
    EXPECT_EQ(lines, c.copies) << name;
    // Both disks are plugged in: each copy has its room said.
    EXPECT_TRUE(texts.contains("libres 800\u00A0GB")) << name;
    // The 900 GB belong to ARCHIVO-B, so they may appear only when the job has a second copy; Uno
    // has one copy and must not show them.
    EXPECT_EQ(texts.contains("libres 900\u00A0GB"), c.copies.size() == 2) << name;
    EXPECT_EQ(texts.contains(missing), c.caption == enables) << name;

    for (const char* label : {"Seguir archivando", "Volver a verificar"}) {
      QAbstractButton* b = rig->button(label);
      // Comparing an optional with a label is false when the optional is empty, so a case without
      // a resume button demands that both labels be absent.
      EXPECT_EQ(b != nullptr, c.resume == label) << name << " " << label;
      if (b) {
        EXPECT_TRUE(b->isEnabled()) << name;
        // Continuing an incomplete job is the prominent action.
        EXPECT_EQ(static_cast<ZVButton*>(b)->primary(), c.resume == "Seguir archivando") << name;
      }
    }
    EXPECT_EQ(detailEnabled(*rig, "Ver en el archivo"), c.viewable) << name;
    QAbstractButton* freeing = rig->button("Liberar la compu");
    EXPECT_EQ(freeing != nullptr, c.freeing.has_value()) << name;
    if (freeing && c.freeing) {
      EXPECT_EQ(freeing->isEnabled(), *c.freeing) << name;
    }
    // Only the freed job has no caption. Having nothing left to free, it must show neither
    // explanation.
    if (c.caption.isEmpty()) {
      EXPECT_FALSE(texts.contains(enables) || texts.contains(trash)) << name;
    } else {
      EXPECT_TRUE(texts.contains(c.caption)) << name << ": " << texts.join(" | ").toStdString();
    }
  }

  // A copy on a disk that is not plugged in has its dot off and no room said.
  disks.unplug("ARCHIVO-B");
  ASSERT_TRUE(waitUntil([&] { return model.online().size() == 1; }));
  model.setJobId(jobs.ids.at("Listo"));
  ASSERT_TRUE(waitUntil([&] {
    detailSettle();
    return rig->texts().contains("libres 800\u00A0GB");
  }));
  EXPECT_FALSE(rig->texts().contains("libres 900\u00A0GB"));
  // Dots in the order of the copies, A and then B. The visibility test keeps out dots of an
  // earlier section that are still children of the column.
  std::vector<bool> dots;
  for (auto* dot : rig->findChildren<OnlineDot*>("detailCopyDot")) {
    if (dot->isVisibleTo(rig.view.get())) dots.push_back(dot->on());
  }
  EXPECT_EQ(dots, (std::vector<bool>{true, false}));

  // Continuing the cut job measures its folder again for the job sheet.
  model.setJobId(jobs.ids.at("Cortado"));
  ASSERT_TRUE(waitUntil([&] {
    detailSettle();
    return rig->button("Seguir archivando") != nullptr;
  }));
  rig->button("Seguir archivando")->click();
  // The measuring runs as a background job and the sheet comes at its end, so both conditions are
  // needed.
  ASSERT_TRUE(waitUntil([&] { return !model.busy() && model.jobSheet(); }));
  EXPECT_EQ(model.jobSheet()->folder, (rig.dir / "Cortado").string());
  EXPECT_EQ(model.jobSheet()->relPath, "2026/10/Cortado");
  // Closes the sheet, so that the rest runs with just the job selected.
  model.setJobSheet(std::nullopt);
  model.setJobId(jobs.ids.at("Listo"));
  detailSettle();

  // "Ver en el archivo" asks the model, which finds no catalogued folder for it on the disks.
  rig->button("Ver en el archivo")->click();
  detailSettle();
  // The copies of Listo were only recorded in the database. No disk was catalogued with that
  // folder, so there is nowhere for the model to go.
  EXPECT_EQ(model.message().toStdString(), "Todavía no hay una copia completa de Listo");
}

TEST(ArchiveDetail, WhileBusyTheButtonsThatWriteAreDisabled) {
  TestDisks disks;
  DetailRig rig;
  ArchiveModel& model = *rig.model;
  const DetailJobs jobs = detailJobs(model, disks, rig.dir.path());
  ASSERT_TRUE(waitUntil([&] { return model.online().size() == 2; }));
  // A copy and not the reference, since the value is used again later, after the model may have
  // changed its list.
  const ArchiveVolume a = detailVolume(model, "ARCHIVO-A");

  // Nothing here reads the archive on this thread: the cataloguing below holds it.
  model.pick(a);
  // Checks the disk's section and then two jobs against one busy state. It is run idle, then busy,
  // then idle again, so it proves that the buttons come back as well as that they go off. A failed
  // ASSERT in here leaves the lambda and not the test.
  const auto check = [&](bool busy) {
    // With no job chosen the column falls back to the disk picked before, whose writing buttons
    // are the first to be checked.
    model.setJobId(std::nullopt);
    detailSettle();
    EXPECT_EQ(detailEnabled(*rig, "Actualizar catálogo"), !busy);
    EXPECT_EQ(detailEnabled(*rig, "Sacar del archivo"), !busy);
    ASSERT_TRUE(rig->mirrorButton());
    EXPECT_EQ(rig->mirrorButton()->isEnabled(), !busy);
    for (const char* name : {"Listo", "Cortado"}) {
      model.setJobId(jobs.ids.at(name));
      ASSERT_TRUE(waitUntil([&] {
        detailSettle();
        return rig->row("En la compu") != "…";
      }));
      const char* resume =
          std::string(name) == "Listo" ? "Volver a verificar" : "Seguir archivando";
      EXPECT_EQ(detailEnabled(*rig, resume), !busy) << name;
      // Cortado can never be freed because its second copy is incomplete, so its button stays
      // disabled even when the model is idle.
      EXPECT_EQ(detailEnabled(*rig, "Liberar la compu"), !busy && std::string(name) == "Listo")
          << name;
      // Looking is no writing.
      EXPECT_TRUE(detailEnabled(*rig, "Ver en el archivo")) << name;
    }
  };
  check(false);

  // The archive's queue is held, so the cataloguing started waits there with `busy` set.
  std::atomic<bool> holding = false, release = false;
  std::thread holder([&] {
    model.db()->batch([&](ZunCore::ArchiveDB::Batch&) {
      holding = true;
      // Bounded at 2000 turns of 5 ms, some ten seconds, so the queue is given back even if nobody
      // sets `release`.
      for (int i = 0; i < 2000 && !release; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  });
  while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  model.recatalog(a);
  ASSERT_TRUE(model.busy());
  check(true);
  // Must come before the join, which would otherwise sit through the whole bounded loop.
  release = true;
  holder.join();
  ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
  check(false);
}

TEST(ArchiveDetail, FreeingTheComputerFromTheColumn) {
  AppHome home;  // the Trash the folder goes to
  TestDisks disks;
  DetailRig rig;
  ArchiveModel& model = *rig.model;
  disks.addDisk("ARCHIVO-A", "uuid-a");
  disks.addDisk("ARCHIVO-B", "uuid-b");
  const fs::path folder = rig.dir / "Pictures" / "14_Boda";
  detailPhoto(folder / "IMG_1.jpg");
  detailPhoto(folder / "IMG_2.jpg");
  // Measures the folder in the background and then offers a job sheet. The second argument is the
  // relative path wanted on the disks.
  model.beginArchive(folder.string(), std::string("2026/10/14_Boda"));
  ASSERT_TRUE(waitUntil([&] { return !model.busy() && model.jobSheet(); }));
  // A copy of the sheet to hand back to the model, as the screen would on confirming it. Both
  // plugged disks must already be in it, since freeing needs two copies.
  JobDraft draft = *model.jobSheet();
  ASSERT_EQ(draft.disks.size(), 2u);
  model.runArchive(draft);
  // A longer limit than elsewhere, because this really copies the photos to two disks and reads
  // them back.
  ASSERT_TRUE(waitUntil([&] { return !model.busy(); }, std::chrono::seconds(60)));
  ASSERT_TRUE(model.job());
  ASSERT_TRUE(model.freeable(*model.job())) << model.message().toStdString();

  ASSERT_TRUE(waitUntil([&] {
    detailSettle();
    return detailEnabled(*rig, "Liberar la compu");
  }));
  // Freeing trusts the last verification of each copy: the confirmation says when that was,
  // for the whole copy: its file read back longest ago (one finished after an interrupted run
  // holds files read before the copy's own time).
  const ArchiveJob archived = *model.job();
  // Read times for IMG_1 and IMG_2 on each disk. On A they differ, 1.6e9 and 1.7e9, so the
  // confirmation must quote 1.6e9; on B both are 1.65e9. The first of each pair is therefore the
  // oldest.
  const std::map<std::string, std::pair<double, double>> readAt = {
      {"ARCHIVO-A", {1.6e9, 1.7e9}}, {"ARCHIVO-B", {1.65e9, 1.65e9}}};
  {
    // A second connection to the model's own database, closed by this scope before the reload.
    // Opening it for reading and writing without the create flag makes a wrong path fail instead
    // of leaving a new empty file.
    ZunCore::SqliteDatabase db((rig.dir / "archivo.sqlite").string(), SQLITE_OPEN_READWRITE, "");
    for (const ArchiveJob::Copy& c : archived.verifiedCopies()) {
      const auto [first, second] = readAt.at(detailVolumeById(model, c.volumeId));
      // One statement sets both files of a copy: IMG_1.jpg gets the first time and whatever else
      // the copy holds gets the second.
      auto st = db.prepare(
          "UPDATE job_file_copies SET verified_at = CASE rel WHEN 'IMG_1.jpg' THEN ?1 ELSE ?2 "
          "END WHERE job_id = ?3 AND volume_id = ?4");
      st.bind(1, first).bind(2, second).bind(3, archived.id).bind(4, c.volumeId);
      st.run();
    }
  }
  model.reload();
  ASSERT_TRUE(waitUntil([&] { return !model.loading(); }));
  rig->button("Liberar la compu")->click();
  detailSettle();
  EXPECT_EQ(rig.confirmations, 1);
  QStringList when;
  // Built in the order of verifiedCopies(), which is the order the confirmation must name the
  // disks in.
  for (const ArchiveJob::Copy& c : archived.verifiedCopies()) {
    const std::string name = detailVolumeById(model, c.volumeId);
    when << QString::fromStdString(name + " el " + ZunCore::Fmt::date(readAt.at(name).first));
  }
  EXPECT_EQ(when.size(), 2);
  EXPECT_TRUE(rig.asked.contains("Última verificación: " + when.join("; ") +
                                 ". Los discos no se vuelven a leer ahora"))
      << rig.asked.toStdString();
  // The rig has already said yes, so the click has started the freeing, and what remains is to
  // wait for it to end.
  ASSERT_TRUE(waitUntil([&] { return !model.busy(); }, std::chrono::seconds(60)));
  ASSERT_TRUE(waitUntil([&] {
    detailSettle();
    return rig->texts().contains("Compu liberada · en ARCHIVO-A y ARCHIVO-B");
  })) << model.message().toStdString()
      << ": " << rig->texts().join(" | ").toStdString();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(rig->row("En la compu").value_or("").startsWith("liberado (Papelera) el "));
  EXPECT_FALSE(rig->button("Liberar la compu"));
  EXPECT_TRUE(rig->button("Ver en el archivo"));

  // Freed, the copies can still be read back: a byte rotten on B is said as such, whole, in
  // the copy's line, and the job's state names it; it is no cut.
  const fs::path onB = disks.path("ARCHIVO-B") / "2026" / "10" / "14_Boda" / "IMG_2.jpg";
  std::vector<uint8_t> bytes = readFile(onB);
  ASSERT_GT(bytes.size(), 100u);
  // Flips a single bit and leaves the length as it was, so a comparison of sizes would notice
  // nothing and only reading the content back can reveal it.
  bytes[100] ^= 0x40;
  writeFile(onB, bytes);
  QAbstractButton* again = rig->button("Volver a verificar");
  ASSERT_TRUE(again);
  // The copies are complete, so reading them again is an extra and not the prominent action that
  // finishing a cut job is.
  EXPECT_FALSE(static_cast<ZVButton*>(again)->primary());
  // Every busy text the verification shows, from its first: the progress may replace the
  // first one before any look at it.
  QStringList busyTexts;
  const QMetaObject::Connection watching =
      QObject::connect(&model, &ArchiveModel::busyChanged, [&] {
        if (model.busy()) busyTexts << *model.busy();
      });
  again->click();
  ASSERT_TRUE(
      waitUntil([&] { return !busyTexts.isEmpty() && !model.busy(); }, std::chrono::seconds(60)));
  // `busyTexts` is local and dies before the model, and the second verification below must not
  // write to it.
  QObject::disconnect(watching);
  EXPECT_EQ(busyTexts.front().toStdString(), "Verificando 14_Boda…");
  const QString damaged =
      "1 archivo no coincide en ARCHIVO-B (IMG_2.jpg): esa copia ya no cuenta como verificada.";
  ASSERT_TRUE(waitUntil([&] {
    detailSettle();
    return rig->texts().contains(damaged);
  })) << rig->texts().join(" | ").toStdString();
  EXPECT_EQ(rig->colourOf(damaged), ZV::danger());
  const QString status = "Compu liberada · en ARCHIVO-A · 1 archivo no coincide en ARCHIVO-B";
  EXPECT_TRUE(rig->texts().contains(status)) << rig->texts().join(" | ").toStdString();
  // A mismatch and an interrupted copy are different states, and the wording of the second must
  // not turn up for the first.
  EXPECT_FALSE(rig->texts().join(" ").contains("se cortó"));
  EXPECT_TRUE(model.message().contains("ARCHIVO-A: 2 archivos verificados, todos coinciden."))
      << model.message().toStdString();
  EXPECT_TRUE(model.message().contains(damaged)) << model.message().toStdString();
  zuntest::keepCapture(rig->grab(), "archive-detail-freed-damaged");

  // With one disk away, the one there is read and the other said to be missing.
  disks.unplug("ARCHIVO-B");
  ASSERT_TRUE(waitUntil([&] { return model.online().size() == 1; }));
  ASSERT_TRUE(waitUntil([&] {
    detailSettle();
    return detailEnabled(*rig, "Volver a verificar");
  }));
  rig->button("Volver a verificar")->click();
  // Waits for the work to start before waiting for it to end; otherwise the second wait could be
  // satisfied by the idle moment before it.
  ASSERT_TRUE(waitUntil([&] { return model.busy().has_value(); }));
  ASSERT_TRUE(waitUntil([&] { return !model.busy(); }, std::chrono::seconds(60)));
  const QString away = "ARCHIVO-B no está enchufado: no se verificó.";
  EXPECT_TRUE(model.message().contains(away)) << model.message().toStdString();
  EXPECT_TRUE(model.message().contains("ARCHIVO-A: 2 archivos verificados, todos coinciden."));
  ASSERT_TRUE(waitUntil([&] {
    detailSettle();
    return rig->texts().contains(away);
  })) << rig->texts().join(" | ").toStdString();
  zuntest::keepCapture(rig->grab(), "archive-detail-freed-one-disk");
}

TEST(ArchiveDetail, AnotherSelectionLeavesNothingOfThePreviousOne) {
  TestDisks disks;
  const fs::path root = detailBodaDisk(disks, "Fotos", "uuid-fotos");
  DetailRig rig;
  ArchiveModel& model = *rig.model;
  // Adds the two job disks and their jobs beside Fotos, so that a file, a folder on another disk,
  // a job and a disk can be shown one after another in the same column.
  const DetailJobs jobs = detailJobs(model, disks, rig.dir.path());
  ASSERT_TRUE(detailCatalogued(model, root, "Fotos"));
  const int64_t fotos = detailVolume(model, "Fotos").id;
  const auto img1 = model.db()->item(fotos, "2024/Boda/IMG_1.jpg");
  // Both conditions matter: the item is dereferenced below, and without a stored thumbnail the
  // wait for the picture could not end.
  ASSERT_TRUE(img1 && img1->hasThumb);

  rig->show();
  model.showInFolder(*img1);
  ASSERT_TRUE(waitUntil([&] {
    detailSettle();
    return !rig->thumbnail().isNull() && rig->texts().contains("Disco enchufado: Fotos");
  }));
  EXPECT_TRUE(rig->row("Medidas"));
  // The photo fills its dark box's middle.
  auto* box = rig->findChild<QWidget*>("detailThumb");
  ASSERT_TRUE(box && box->isVisibleTo(rig.view.get()));
  const QImage shot = box->grab().toImage();
  zuntest::keepCapture(rig->grab(), "archive-detail-thumb");
  // A point 20 pixels up and to the left of the middle must belong to the photo, while the next
  // check finds the box's own dark colour at its left edge: the picture does not cover the whole
  // box.
  EXPECT_NE(shot.pixelColor(shot.width() / 2 - 20, shot.height() / 2 - 20), ZV::canvasDark());
  EXPECT_EQ(shot.pixelColor(2, shot.height() / 2), ZV::canvasDark());

  // A folder of another disk, not found there, without a cover: none of the file's facts and
  // no picture.
  ArchiveItem other;
  other.id = 5555;
  other.volumeId = jobs.a;
  other.name = "Viejas";
  other.isDir = true;
  other.relPath = "Viejas";
  model.setSelected(other);
  detailSettle();
  const QStringList texts = rig->texts();
  EXPECT_EQ(rig->sectionTitle(), "Carpeta");
  EXPECT_TRUE(rig->thumbnail().isNull());
  for (const QString& gone : {QString("IMG_1.jpg"), QString("Disco enchufado: Fotos"),
                              QString("/2024/Boda/IMG_1.jpg"), QString("400 × 300")}) {
    EXPECT_FALSE(texts.contains(gone)) << gone.toStdString();
  }
  EXPECT_FALSE(rig->row("Medidas"));
  // This label belongs to files; a folder's size goes under "Ocupa", so finding it here would mean
  // a row left from the photo.
  EXPECT_FALSE(rig->row("Tamaño"));
  EXPECT_EQ(rig->row("Disco"), "ARCHIVO-A");
  // Its place is looked for anew, never taken from the file.
  EXPECT_NE(rig->footerHint(), "Se abre en Culling");

  // A job: only the job's section; then back to the disk: only the disk's.
  model.setSelected(std::nullopt);
  model.setJobId(jobs.ids.at("Listo"));
  detailSettle();
  EXPECT_EQ(rig->shown(), ArchiveDetail::Shown::job);
  EXPECT_FALSE(rig->row("Disco"));
  EXPECT_FALSE(rig->texts().contains("Viejas"));
  // The footer stays with the folder the grid shows.
  ASSERT_TRUE(waitUntil([&] {
    detailSettle();
    return rig->openButton()->isEnabled();
  }));
  EXPECT_EQ(rig->openButton()->text(), "Abrir la carpeta en Zunvera");
  EXPECT_EQ(rig->footerHint(), "Se abre en Culling");
  model.setJobId(std::nullopt);
  detailSettle();
  EXPECT_EQ(rig->shown(), ArchiveDetail::Shown::volume);
  EXPECT_FALSE(rig->row("En los discos"));
  EXPECT_FALSE(rig->texts().contains("Listo"));
  EXPECT_FALSE(rig->button("Liberar la compu"));
  // The old section's widgets are gone from the column, not just hidden behind the new ones.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  int titles = 0;
  // findChildren also returns hidden widgets, so an old title kept behind the new section would
  // raise the count to two.
  for (QWidget* w : rig->findChildren<QWidget*>("detailTitle")) titles += w != nullptr;
  EXPECT_EQ(titles, 1);
}

TEST(ArchiveDetail, FitsItsColumnWithLongNames) {
  TestDisks disks;
  DetailRig rig;
  ArchiveModel& model = *rig.model;
  const std::string longName = "ARCHIVO-DEL-ESTUDIO-FOTOGRAFICO-PRINCIPAL-2026-SEGUNDA-COPIA";
  disks.addDisk(longName, "uuid-l", "", 800'000'000'000);
  // Long name, large figures, a note and a mirror at once, to put as much text as possible into
  // the disk's section.
  const int64_t disk = detailSave(model, longName, "uuid-l", "disco", [](ArchiveVolume& v) {
    v.capacity = 4'000'000'000'000;
    v.free = 1'000'000'000;
    v.note = "El catálogo se cortó a mitad de camino: faltan carpetas de 2019.";
    // Both volumes are given the same group by hand, which pairs them without setMirror() and
    // brings the other long name into the mirror line.
    v.mirrorGroup = "grupo";
  });
  detailSave(model, "Otro-disco-con-un-nombre-bastante-largo-tambien", "", "disco",
             [](ArchiveVolume& v) { v.mirrorGroup = "grupo"; });
  // An item made by hand that carries a value for each of the rows a file can have, with a name
  // that offers no space to break at.
  ArchiveItem file;
  file.id = 4242;
  file.volumeId = disk;
  file.parentId = 1;
  file.name = "IMG_20261014_183512_casamiento_ana_y_pedro_ceremonia_principal_editada.CR3";
  file.relPath = "2026/10/14_Casamiento_Ana_y_Pedro_en_la_estancia_grande/" + file.name;
  file.size = 45'000'000;
  file.capture = 1.79e9;
  file.camera = "Canon EOS R5 Mark II";
  file.lens = "RF24-105mm F4 L IS USM con un nombre de lente larguísimo";
  file.width = 8192;
  file.height = 5464;
  const fs::path source = rig.dir / "Pictures" / "2026" / "10" /
                          "14_Casamiento_Ana_y_Pedro_en_la_estancia_grande_con_fiesta";
  fs::create_directories(source);
  const int64_t job = model.db()->registerJob(source.filename().string(), source.string(),
                                              "2026/10/" + source.filename().string(),
                                              {{"IMG_1.jpg", 10, 1.0e9, std::nullopt}});
  // One complete copy on the long-named disk, so the job's status and its copy line both have to
  // fit that name.
  model.db()->setCopy(job, disk, "2026/10/" + source.filename().string(), true);
  model.reload();
  ASSERT_TRUE(waitUntil([&] { return !model.loading(); }));

  // The column in a frame of its width, which then owns it (and goes before the model).
  QWidget frame;
  // release() hands the column to the frame; left in the unique_ptr it would be deleted twice.
  // From here on rig.view is null, so the code below uses `detail` and never `rig->`.
  ArchiveDetail* detail = rig.view.release();
  detail->setParent(&frame);
  struct Shot {
    const char* name;
    std::function<void()> show;
  };
  // Each step first clears what the one before selected: the item goes before the job is shown,
  // and the job before the disk is picked.
  const std::vector<Shot> shots = {
      {"file", [&] { model.setSelected(file); }},
      {"job",
       [&] {
         model.setSelected(std::nullopt);
         model.setJobId(job);
       }},
      {"disk",
       [&] {
         model.setJobId(std::nullopt);
         model.pick(detailVolume(model, longName));
       }},
  };
  for (const Shot& shot : shots) {
    shot.show();
    for (int height : {900, 700}) {
      frame.resize(304, height);
      detail->setGeometry(0, 0, 304, height);
      frame.show();
      // Lets the answers that are on their way arrive, for five seconds at most, and ignores the
      // result, because the width must hold either way. A section without the row "En la compu"
      // gives an empty optional, which differs from the ellipsis and does not hold the wait up.
      waitUntil(
          [&] {
            detailSettle();
            return !detail->texts().contains("libres …") && detail->row("En la compu") != "…";
          },
          std::chrono::seconds(5));
      detailSettle();
      const QImage image = frame.grab().toImage();
      zuntest::keepCapture(image, QString("archive-detail-%1-%2").arg(shot.name).arg(height));
      EXPECT_EQ(detailOverflow(detail, 304), "") << shot.name << " " << height;
      // The grabbed image counts device pixels, so it equals the 304 of the frame at a pixel ratio
      // of 1.
      EXPECT_EQ(image.width(), 304);
    }
  }
}

// A disk's path broke at a hyphen of its name ("…/media/USER/NADA-" over "F"). A line of the
// column ends after a space or a "/", and breaks inside a name only when the name alone is
// wider than the line; no line is ever wider than the column.
TEST(ArchiveDetail, LinesBreakAfterASpaceOrASlashNeverInsideAName) {
  // In each text the name to keep whole is the very last part, and the check further down relies
  // on that.
  const struct {
    QString text;
    QString whole;  // kept on one line wherever it fits on one
  } cases[] = {
      {"Enchufado en /media/USER/NADA-F", "NADA-F"},
      {"Enchufado en /media/fotografo/ARCHIVO-B-2026", "ARCHIVO-B-2026"},
      {"Desconectado, pero está enchufado su espejo ARCHIVO-A", "ARCHIVO-A"},
  };
  const QFont font = ZV::caption();
  const QFontMetricsF metrics(font);
  for (const auto& c : cases) {
    // One widget is resized through all the widths, so this also proves that the lines are worked
    // out again after each resize.
    ArchiveDetailParts::WrapText text(c.text, font, ZV::ink());
    const qreal wholeWidth = metrics.horizontalAdvance(c.whole);
    // From 20 to 320 in steps of 3, which is 101 widths: some too narrow for the name alone,
    // others with room for much more than it.
    for (int width = 20; width <= 320; width += 3) {
      SCOPED_TRACE(c.text.toStdString() + " at " + std::to_string(width));
      text.resize(width, 200);
      const QStringList lines = text.shownLines();
      QString joined = lines.join(QString());
      QString bare = c.text;
      // A break may drop the space it falls on, so spaces are removed from both sides. What
      // remains must be equal, which proves that no letter was lost, repeated or moved.
      joined.remove(' ');
      bare.remove(' ');
      EXPECT_EQ(joined, bare);
      for (const QString& line : lines) {
        // Measured with the font given to the widget, and it applies even to widths where the name
        // itself has to be broken.
        EXPECT_LE(metrics.horizontalAdvance(line), width) << line.toStdString();
      }
      // The rule holds only where the name fits on a line. As it closes the text, some line must
      // then end with it: ".../USER/" followed by "NADA-F" passes, while "NADA-" followed by "F"
      // leaves no such line.
      if (wholeWidth <= width) {
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const QString& line) { return line.endsWith(c.whole); }))
            << lines.join(" | ").toStdString();
      }
    }
  }
}
