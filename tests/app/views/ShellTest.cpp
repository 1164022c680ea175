// The main window, its root layout and the application's key and wheel filter, offscreen.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QAbstractProxyModel>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QHeaderView>
#include <QTest>
#include <QTreeView>
#include <QTimer>
#include <QWheelEvent>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppEventFilter.h"
#include "AppTestSupport.h"
#include "MainWindow.h"
#include "TestBrackets.h"
#include "TestPhotos.h"
#include "catalog/Catalog.h"
#include "support/LockProbe.h"
#include "support/Sqlite.h"
#include "theme/ZV.h"
#include "views/ContentView.h"
#include "views/EmptyState.h"
#include "views/FilePanels.h"
#include "views/TopBar.h"
#include "views/culling/CompareView.h"
#include "views/culling/Filmstrip.h"
#include "views/culling/FilterBar.h"
#include "views/culling/GridView.h"
#include "views/culling/LoupeView.h"
#include "views/culling/RightPanel.h"
#include "views/develop/DevelopView.h"

namespace fs = std::filesystem;
using namespace zuntest;
using Mode = AppModel::Mode;

namespace {

// A folder of `n` small camera files one second apart, so their order is fixed.
void writeSession(const fs::path& folder, int n) {
  for (int i = 0; i < n; ++i) {
    TestCr2{.serial = "A1", .date = "2024:03:09 10:00:0" + std::to_string(i)}.write(
        folder / ("IMG_000" + std::to_string(i) + ".CR2"));
  }
}

std::unique_ptr<AppModel> sessionModel(const TempDir& folder, int n, AppModel::Hooks hooks = {}) {
  writeSession(folder.path(), n);
  auto model = startModel({QString::fromStdString(folder.path().string())}, std::move(hooks));
  EXPECT_TRUE(settle(*model));
  EXPECT_EQ(model->visible().size(), size_t(n));
  return model;
}

void showExposed(QWidget& w) {
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
}

QImage shot(QWidget& widget, const QString& name) {
  const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
  zuntest::keepCapture(image, name);
  return image;
}

// A region's place in the root view.
QRect in(const ContentView& view, const QWidget* w) {
  return QRect(w->mapTo(&view, QPoint(0, 0)), w->size());
}

QSettings userDefaults(const AppHome& home) {
  return QSettings(QString::fromStdString(home.settingsFile().string()), QSettings::IniFormat);
}

// A home past the first run: no welcome sheet holds the window's keys and menu.
void onboard(const AppHome& home) {
  userDefaults(home).setValue("onboarded", true);
}

}  // namespace

// --- Window -----------------------------------------------------------------------------------

TEST(MainWindow, FirstOpensCentredAt1440By900AndNeverShrinksBelow1100By700) {
  AppHome home;
  auto model = startModel({"--none"});
  MainWindow window(*model);
  EXPECT_EQ(window.windowTitle(), "Zunvera");
  EXPECT_EQ(window.size(), QSize(1440, 900));
  EXPECT_EQ(window.minimumSize(), QSize(1100, 700));
  const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
  EXPECT_LE((window.geometry().center() - screenCentre).manhattanLength(), 2);
  showExposed(window);

  window.resize(800, 500);
  EXPECT_EQ(window.size(), QSize(1100, 700));
  EXPECT_EQ(window.content()->width(), 1100);
}

TEST(MainWindow, StoredFrameWinsOverTheCentredDefault) {
  AppHome home;
  auto model = startModel({"--none"});
  {
    MainWindow window(*model);
    showExposed(window);
    window.setGeometry(40, 30, 1250, 760);
    processEvents();
    window.close();
  }
  EXPECT_FALSE(userDefaults(home).value("ZunveraMain").toByteArray().isEmpty());
  // The model's own defaults are still there next to the frame.
  model->setThumbSize(250);
  EXPECT_FALSE(userDefaults(home).value("ZunveraMain").toByteArray().isEmpty());

  MainWindow again(*model);
  showExposed(again);
  EXPECT_EQ(again.size(), QSize(1250, 760));
  EXPECT_EQ(again.geometry().topLeft(), QPoint(40, 30));
}

TEST(MainWindow, FileMenuHoldsTheCommandsInOrderWithTheirShortcuts) {
  AppHome home;
  auto model = startModel({"--none"});
  MainWindow window(*model);
  ASSERT_NE(window.fileMenu(), nullptr);
  EXPECT_EQ(window.fileMenu()->title(), "Archivo");

  struct Row {
    const char* title;  // nullptr for a separator
    QKeySequence keys;
  };
  const std::vector<Row> expected = {
      {"Abrir carpeta…", QKeySequence(Qt::CTRL | Qt::Key_O)},
      {"Volver a leer la carpeta", QKeySequence(Qt::CTRL | Qt::Key_R)},
      {nullptr, {}},
      {"Importar catálogo de Lightroom…", QKeySequence()},
      {nullptr, {}},
      {"Exportar la selección", QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_E)},
      {nullptr, {}},
      {"Fusionar HDR con la selección", QKeySequence(Qt::ALT | Qt::CTRL | Qt::Key_H)},
      {"Unir panorámica con la selección", QKeySequence(Qt::ALT | Qt::CTRL | Qt::Key_P)},
      {nullptr, {}},
      // Last, as in every Linux program.
      {"Salir", QKeySequence(Qt::CTRL | Qt::Key_Q)},
  };
  const QList<QAction*> actions = window.fileMenu()->actions();
  ASSERT_EQ(actions.size(), qsizetype(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const QAction* a = actions[qsizetype(i)];
    if (!expected[i].title) {
      EXPECT_TRUE(a->isSeparator());
      continue;
    }
    EXPECT_EQ(a->text(), QString::fromUtf8(expected[i].title));
    EXPECT_EQ(a->shortcut(), expected[i].keys);
    EXPECT_TRUE(a->isEnabled());
  }
}

TEST(MainWindow, QuittingClosesTheWindowAsItsCloseButtonDoes) {
  AppHome home;
  onboard(home);
  auto model = startModel({"--none"});
  AppEventFilter filter(*model);
  qApp->installEventFilter(&filter);
  struct Case {
    const char* how;
    std::function<void(MainWindow&)> quit;
  };
  const std::vector<Case> cases = {
      {"menu", [](MainWindow& w) { w.fileMenu()->actions().last()->trigger(); }},
      {"Ctrl+Q past the key filter",
       [](MainWindow& w) {
         QTest::keyClick(w.windowHandle(), Qt::Key_Q, Qt::ControlModifier);
         processEvents();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    userDefaults(home).remove("ZunveraMain");
    MainWindow window(*model);
    showExposed(window);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The last window going ends the event loop, after which the program writes what is
    // still pending, as when the window's own button closes it.
    QTimer::singleShot(0, &window, [&] { c.quit(window); });
    // Should quitting not end the event loop, this ends it with another code; it goes with
    // the case, so it cannot end a later loop.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    guard.start(5000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(userDefaults(home).value("ZunveraMain").toByteArray().isEmpty());
  }
  qApp->removeEventFilter(&filter);
}

TEST(MainWindow, QtsOwnTextsAreInSpanish) {
  // Loaded by the tests' main as by the program's.
  QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                           QDialogButtonBox::Save);
  EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), "Cancelar");
  EXPECT_EQ(buttons.button(QDialogButtonBox::Save)->text(), "Guardar");
  // The file dialog's own labels.
  QFileDialog dialog(nullptr, "Elegí", "/");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  const QList<QLabel*> labels = dialog.findChildren<QLabel*>();
  QStringList texts;
  for (const QLabel* l : labels) texts << l->text();
  EXPECT_FALSE(texts.contains("Look in:")) << texts.join(" | ").toStdString();
  EXPECT_FALSE(texts.contains("File &name:")) << texts.join(" | ").toStdString();
}

// Qt 6.4 asks Debian's Spanish file for the file types under a context the file no longer
// uses: the file dialog's "Tipo" column said "Folder".
TEST(MainWindow, TheFileDialogsTypesAreSpanish) {
  TempDir dir;
  fs::create_directories(dir / "sesion");
  QFileSystemModel files;
  files.setRootPath(QString::fromStdString(dir.path().string()));
  const QModelIndex folder = files.index(QString::fromStdString((dir / "sesion").string()));
  ASSERT_TRUE(folder.isValid());
  // The "Tipo" column of the dialog's list.
  EXPECT_EQ(files.headerData(2, Qt::Horizontal).toString(), "Tipo");
  ASSERT_TRUE(waitUntil([&] { return !files.type(folder).isEmpty(); }));
  EXPECT_EQ(files.type(folder), "Carpeta");
  EXPECT_EQ(QFileIconProvider().type(QFileInfo(QString::fromStdString(dir.path().string()))),
            "Carpeta");
}

// What a photographer met: "Directorio:", "Ficheros de tipo:", "Nombre de fichero",
// "Ultima modificació…" and "17 Dec…", Spain's Spanish and English dates in Argentina.
TEST(MainWindow, TheFileDialogsSpeakArgentineSpanishWithSpanishDates) {
  const struct {
    const char* context;
    const char* source;
    const char* text;
  } cases[] = {
      {"QFileDialog", "Look in:", "Buscar en:"},
      {"QFileDialog", "Directory:", "Carpeta:"},
      {"QFileDialog", "File &name:", "&Nombre:"},
      {"QFileDialog", "Files of type:", "Tipo de archivo:"},
      {"QFileDialog", "All Files (*)", "Todos los archivos (*)"},
      {"QFileDialog", "%1 already exists.\nDo you want to replace it?",
       "«%1» ya existe.\n¿Querés reemplazarlo?"},
      {"QFileSystemModel", "Date Modified", "Modificado"},
      {"QFileSystemModel", "Invalid filename", "Nombre de archivo no válido"},
      // Qt's own Spanish where it is Argentina's too.
      {"QFileSystemModel", "Name", "Nombre"},
      {"QFileDialog", "&Open", "&Abrir"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QCoreApplication::translate(c.context, c.source), QString::fromUtf8(c.text))
        << c.source;
  }

  TempDir dir;
  fs::create_directories(dir / "sesion");
  const fs::path photo = dir / "sesion" / "IMG_0001.JPG";
  std::ofstream(photo) << "x";
  const QDateTime when(QDate(2026, 12, 17), QTime(8, 5));
  QFile file(QString::fromStdString(photo.string()));
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
  file.close();
  EXPECT_EQ(FilePanels::dateText(when), "17 dic 2026 08:05");
  EXPECT_EQ(FilePanels::dateText(QDateTime()), "");

  QFileDialog panel(nullptr, "Elegí", QString::fromStdString((dir / "sesion").string()));
  FilePanels::prepare(panel);
  QStringList labels;
  for (const QLabel* l : panel.findChildren<QLabel*>()) labels << l->text();
  const QString all = labels.join(" | ");
  for (const char* spain : {"fichero", "Fichero", "Directorio", "Look in"}) {
    EXPECT_FALSE(all.contains(spain)) << all.toStdString();
  }
  // The list's date column, through the panel's own model.
  QAbstractProxyModel* shown = panel.proxyModel();
  ASSERT_TRUE(shown);
  auto* files = qobject_cast<QFileSystemModel*>(shown->sourceModel());
  ASSERT_TRUE(files);
  EXPECT_EQ(shown->headerData(3, Qt::Horizontal).toString(), "Modificado");
  const QModelIndex date =
      shown->mapFromSource(files->index(QString::fromStdString(photo.string()), 3));
  ASSERT_TRUE(waitUntil([&] { return !shown->data(date).toString().isEmpty(); }));
  EXPECT_EQ(shown->data(date).toString(), "17 dic 2026 08:05");
  // The date is shown whole in its column (it was cut in the middle: "17 dic …6 08:05"),
  // in the list of details as in the plain list the dialog starts with.
  auto* details = panel.findChild<QTreeView*>("treeView");
  ASSERT_TRUE(details);
  panel.setViewMode(QFileDialog::Detail);
  panel.resize(1000, 600);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  // The view's own measure of the column's cells (public on the base class only).
  const QAbstractItemView* cells = details;
  EXPECT_GE(details->header()->sectionSize(3), cells->sizeHintForColumn(3))
      << details->header()->sectionSize(3);
  zuntest::keepCapture(panel.grab(), "file-panel");
  panel.hide();
}

// What a photographer met: the file panels' "Tamaño" column read "220.00 KiB", cut to
// "220…KiB", and "Tipo" read "SQLite3 database" for a Lightroom catalog. Every column of the
// list speaks Spanish and shows its texts whole.
TEST(MainWindow, TheFileDialogsSizesAndTypesAreSpanishAndWhole) {
  TempDir dir;
  const fs::path folder = dir / "sesion";
  fs::create_directories(folder / "recortes");
  // A catalog as Lightroom leaves it: an SQLite database, which the system's types name so.
  std::string catalog = std::string("SQLite format 3") + '\0';
  catalog.resize(225'280, '\0');
  std::ofstream(folder / "Boda.lrcat", std::ios::binary) << catalog;
  std::ofstream(folder / "IMG_0001.JPG") << "x";
  std::ofstream(folder / "IMG_0002.cr3") << "hola";
  std::ofstream(folder / "notas") << "hola";
  std::ofstream(folder / "copia.tar.gz") << "hola";

  QFileDialog panel(nullptr, "Elegí", QString::fromStdString(folder.string()));
  FilePanels::prepare(panel);
  QAbstractProxyModel* shown = panel.proxyModel();
  ASSERT_TRUE(shown);
  auto* files = qobject_cast<QFileSystemModel*>(shown->sourceModel());
  ASSERT_TRUE(files);
  const char* headers[] = {"Nombre", "Tamaño", "Tipo", "Modificado"};
  for (int column = 0; column < 4; ++column) {
    EXPECT_EQ(shown->headerData(column, Qt::Horizontal).toString(),
              QString::fromUtf8(headers[column]));
  }
  const struct {
    const char* name;
    const char* size;
    const char* type;
  } rows[] = {
      {"Boda.lrcat", "225 KB", "Catálogo de Lightroom"},
      {"IMG_0001.JPG", "1 byte", "Imagen JPEG"},
      {"IMG_0002.cr3", "4 bytes", "RAW de Canon"},
      {"notas", "4 bytes", "Archivo"},
      {"copia.tar.gz", "4 bytes", "Archivo GZ"},
      {"recortes", "", "Carpeta"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const QString path = QString::fromStdString((folder / row.name).string());
    const QModelIndex size = shown->mapFromSource(files->index(path, 1));
    const QModelIndex type = shown->mapFromSource(files->index(path, 2));
    ASSERT_TRUE(waitUntil([&] { return !shown->data(type).toString().isEmpty(); }));
    EXPECT_EQ(shown->data(size).toString(), QString::fromUtf8(row.size));
    EXPECT_EQ(shown->data(type).toString(), QString::fromUtf8(row.type));
  }

  // Each column as wide as its cells at the panel's own size, in the list of details.
  auto* details = panel.findChild<QTreeView*>("treeView");
  ASSERT_TRUE(details);
  panel.setViewMode(QFileDialog::Detail);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  const QAbstractItemView* cells = details;
  for (int column : {1, 2, 3}) {
    EXPECT_GE(details->header()->sectionSize(column), cells->sizeHintForColumn(column))
        << headers[column];
  }
  zuntest::keepCapture(panel.grab(), "file-panel-columns");
  panel.hide();
}

// What a photographer met: typing a path in the export panel opened the archive's database, its
// log and its index to tell their types, and closing them dropped the locks the window's own
// connection held on them. A panel lists the folder of a database the program has open, and a
// path typed into it, without touching them.
TEST(MainWindow, TheFileDialogsListADatabaseThatIsOpenWithoutOpeningIt) {
  TempDir dir;
  const fs::path folder = dir / "Archivo";
  fs::create_directories(folder);
  const fs::path file = folder / "archivo.sqlite";
  ZunCore::SqliteDatabase db(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "no abre");
  db.exec("PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES(1);");
  ASSERT_TRUE(lockedForOthers(file));
  ASSERT_TRUE(lockedForOthers(file.string() + "-shm"));
  for (const bool saving : {false, true}) {
    SCOPED_TRACE(saving ? "a save panel, a path typed" : "an open panel");
    QFileDialog panel(nullptr, "Elegí", QString::fromStdString(folder.string()));
    if (saving) panel.setAcceptMode(QFileDialog::AcceptSave);
    FilePanels::prepare(panel);
    panel.setViewMode(QFileDialog::Detail);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    if (saving) {
      auto* name = panel.findChild<QLineEdit*>("fileNameEdit");
      ASSERT_TRUE(name);
      QTest::keyClicks(name, QString::fromStdString(folder.string()) + "/archivo.s");
    }
    auto* files = qobject_cast<QFileSystemModel*>(panel.proxyModel()->sourceModel());
    ASSERT_TRUE(files);
    // Each listed, with its icon and its type: the model knows them once it has the row.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const QString path = QString::fromStdString(file.string() + suffix);
      ASSERT_TRUE(waitUntil([&] { return files->index(path).isValid(); })) << suffix;
      files->data(files->index(path), Qt::DecorationRole);
      EXPECT_EQ(files->type(files->index(path)).toStdString(),
                "Archivo SQLITE" + QString(suffix).toUpper().toStdString());
    }
    EXPECT_TRUE(lockedForOthers(file));
    EXPECT_TRUE(lockedForOthers(file.string() + "-shm"));
    panel.hide();
  }
}

// What a photographer met: with every column as wide as its texts, the list of a panel at its
// own size ran past its right edge, and the dates were out of sight until it was scrolled. Each
// panel opens wide enough for all its columns, folder panels and file panels alike.
TEST(MainWindow, TheFileDialogsShowEveryColumnAtTheirOwnSize) {
  TempDir dir;
  const fs::path folder = dir / "sesion";
  fs::create_directories(folder / "recortes");
  std::ofstream(folder / "IMG_0001.JPG") << "x";
  QWidget window;
  window.setGeometry(40, 30, MainWindow::kMinWidth, MainWindow::kMinHeight);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  for (const bool foldersOnly : {false, true}) {
    SCOPED_TRACE(foldersOnly ? "a folder panel" : "a file panel");
    QFileDialog panel(&window, "Elegí", QString::fromStdString(folder.string()));
    if (foldersOnly) {
      panel.setFileMode(QFileDialog::Directory);
      panel.setOption(QFileDialog::ShowDirsOnly, true);
    }
    FilePanels::prepare(panel);
    panel.setViewMode(QFileDialog::Detail);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    auto* details = panel.findChild<QTreeView*>("treeView");
    ASSERT_TRUE(details);
    EXPECT_LE(details->header()->length(), details->viewport()->width())
        << details->header()->length() << " > " << details->viewport()->width();
    // Never wider than the screen it opens on.
    if (const QScreen* screen = panel.screen()) {
      EXPECT_LE(panel.width(), screen->availableGeometry().width());
    }
    zuntest::keepCapture(panel.grab(), "file-panel-whole");
    panel.hide();
  }
}

// What a photographer met: on a 1100 × 700 screen the window opened at 1440 × 900 and
// −170, −100, partly off the screen; a frame kept on a larger screen would too.
TEST(MainWindow, AFrameKeptOnAnotherScreenIsBroughtInside) {
  const QSize least(MainWindow::kMinWidth, MainWindow::kMinHeight);
  const struct {
    const char* what;
    QRect frame, room, fitted;
  } cases[] = {
      {"the first frame centred on a smaller screen", {-170, -100, 1440, 900},
       {0, 0, 1100, 700}, {0, 0, 1100, 700}},
      {"inside already", {100, 50, 1440, 900}, {0, 0, 1920, 1080}, {100, 50, 1440, 900}},
      {"past the right and bottom", {1500, 900, 1200, 800}, {0, 0, 1920, 1080},
       {720, 280, 1200, 800}},
      {"a screen to the right", {1800, -40, 1440, 900}, {1920, 0, 2560, 1440},
       {1920, 0, 1440, 900}},
      {"smaller than the window's least", {10, 10, 800, 600}, {0, 0, 1280, 800},
       {10, 10, 1100, 700}},
      {"a screen smaller than the least", {40, 30, 1250, 760}, {0, 0, 1024, 600},
       {40, 30, 1250, 760}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MainWindow::fittedFrame(c.frame, c.room, least), c.fitted) << c.what;
  }
}

TEST(MainWindow, MenuShortcutsGetPastTheKeyFilterAndExportGoesToItsRoom) {
  AppHome home;
  onboard(home);
  int panels = 0;
  AppModel::Hooks hooks;
  hooks.chooseFolderPanel = [&](const QString& prompt, const QString&) {
    ++panels;
    EXPECT_EQ(prompt, "Abrir");
    return std::optional<fs::path>();
  };
  auto model = startModel({"--none"}, hooks);
  int exports = 0;
  model->keyHooks().exportSelected = [&] { ++exports; };
  AppEventFilter filter(*model);
  qApp->installEventFilter(&filter);
  MainWindow window(*model);
  showExposed(window);
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  // The keyboard map leaves Ctrl+O to the menu.
  QTest::keyClick(window.windowHandle(), Qt::Key_O, Qt::ControlModifier);
  processEvents();
  EXPECT_EQ(panels, 1);
  // Ctrl+R with no session does nothing at all, not even a status line.
  QTest::keyClick(window.windowHandle(), Qt::Key_R, Qt::ControlModifier);
  processEvents();
  EXPECT_EQ(model->status(), "");

  window.fileMenu()->actions()[5]->trigger();
  EXPECT_EQ(exports, 1);
  qApp->removeEventFilter(&filter);
}

TEST(MainWindow, AltCtrlHMergesTheSelectedBracketIntoTheSelectedPhoto) {
  ZUN_REQUIRE_FIXTURES();
  AppHome home;
  TempDir dir;
  const fs::path folder = dir / "sesion";
  fs::create_directories(folder);
  const double evs[] = {-2, 0, 2};
  const auto shots = makeBracket(*source30D(), 1200, 800, 256, 192, evs);
  for (size_t i = 0; i < shots.size(); ++i) {
    writeShotDng(folder / ("IMG_000" + std::to_string(i + 1) + ".dng"), shots[i].raw,
                 shots[i].exposureTime);
  }
  onboard(home);
  auto model = startWithoutPasses(folder);
  AppEventFilter filter(*model);
  qApp->installEventFilter(&filter);
  MainWindow window(*model);
  showExposed(window);
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  // One photo is no bracket; the panorama's key asks for its own frames.
  model->setSelection({indexOf(*model, "IMG_0002")});
  QTest::keyClick(window.windowHandle(), Qt::Key_H, Qt::AltModifier | Qt::ControlModifier);
  processEvents();
  EXPECT_EQ(model->status(),
            "HDR: seleccioná en la grilla las tomas del bracket (Ctrl+clic o ⇧ clic)");
  QTest::keyClick(window.windowHandle(), Qt::Key_P, Qt::AltModifier | Qt::ControlModifier);
  processEvents();
  EXPECT_EQ(model->status(), "Panorámica: seleccioná en la grilla las tomas, en orden y solapadas");

  model->setSelection(
      {indexOf(*model, "IMG_0001"), indexOf(*model, "IMG_0002"), indexOf(*model, "IMG_0003")});
  QTest::keyClick(window.windowHandle(), Qt::Key_H, Qt::AltModifier | Qt::ControlModifier);
  EXPECT_TRUE(model->fusing());
  ASSERT_TRUE(waitUntil([&] { return !model->fusing(); }, std::chrono::seconds(60)));
  processEvents();
  const int merged = indexOf(*model, "IMG_0001-HDR.dng");
  EXPECT_EQ(model->current(), merged);
  EXPECT_EQ(model->selection(), std::set<int>{merged});
  // The darkest frame is the base: the new photo starts two stops up.
  const auto stored = model->session()->catalog()->edit((folder / "IMG_0001-HDR.dng").string());
  ASSERT_TRUE(stored);
  EXPECT_DOUBLE_EQ(stored->first.exposure, 2);
  qApp->removeEventFilter(&filter);
}

TEST(MainWindow, ClosingTheWindowEndsTheProgram) {
  AppHome home;
  auto model = startModel({"--none"});
  MainWindow window(*model);
  showExposed(window);
  QTimer::singleShot(0, &window, [&] { window.close(); });
  // Should closing not end the event loop, this ends it with another code.
  QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(7); });
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(window.isVisible());
}

// --- Root layout ------------------------------------------------------------------------------

namespace {

enum class Centre { empty, grid, loupe, compare, develop };

struct LayoutCase {
  const char* name;
  bool session;
  Mode mode;
  bool left, right, filmstrip, filterBar;  // the model's flags
  // What is on screen:
  bool archive;
  bool leftShown, rightShown, filterBarShown, filmstripShown;
  Centre centre;
};

const char* centreName(Centre c) {
  constexpr const char* names[] = {"empty", "grid", "loupe", "compare", "develop"};
  return names[static_cast<int>(c)];
}

}  // namespace

TEST(ContentView, RegionsFollowTheModel) {
  AppHome home;
  // The model without a session first: the other's folder becomes the last one opened.
  auto without = startModel({"--none"});
  ASSERT_FALSE(without->session());
  TempDir folder;
  auto withSession = sessionModel(folder, 3);

  // clang-format off
  const std::vector<LayoutCase> cases = {
      // name                     session mode            L      R      strip  fbar    archive L      R      fbar   strip  centre
      {"no session, grid",        false, Mode::grid,     true,  true,  true,  true,   false, true,  true,  false, false, Centre::empty},
      {"no session, loupe",       false, Mode::loupe,    true,  true,  true,  true,   false, true,  true,  false, true,  Centre::empty},
      {"no session, develop",     false, Mode::develop,  true,  true,  true,  true,   false, true,  true,  false, true,  Centre::empty},
      {"no session, archive",     false, Mode::archive,  true,  true,  true,  true,   true,  false, false, false, false, Centre::empty},
      {"grid",                    true,  Mode::grid,     true,  true,  true,  true,   false, true,  true,  true,  false, Centre::grid},
      {"grid, panels off",        true,  Mode::grid,     false, false, true,  false,  false, false, false, false, false, Centre::grid},
      {"loupe",                   true,  Mode::loupe,    true,  true,  true,  true,   false, true,  true,  true,  true,  Centre::loupe},
      {"compare, no filmstrip",   true,  Mode::compare,  true,  false, false, true,   false, true,  false, true,  false, Centre::compare},
      {"develop, no right",       true,  Mode::develop,  true,  false, true,  false,  false, true,  false, false, true,  Centre::develop},
      {"archive",                 true,  Mode::archive,  true,  true,  true,  true,   true,  false, false, false, false, Centre::grid},
  };
  // clang-format on
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    AppModel& model = c.session ? *withSession : *without;
    model.setMode(c.mode);
    model.setShowLeftPanel(c.left);
    model.setShowRightPanel(c.right);
    model.setShowFilmstrip(c.filmstrip);
    model.setShowFilterBar(c.filterBar);
    ContentView view(model);
    view.resize(1440, 900);
    showExposed(view);

    EXPECT_TRUE(view.topBar()->isVisible());
    EXPECT_EQ(in(view, view.topBar()), QRect(0, 0, 1440, 60));
    EXPECT_EQ(view.archiveArea()->isVisible(), c.archive);
    EXPECT_EQ(view.workRow()->isVisible(), !c.archive);
    EXPECT_EQ(view.leftColumn()->isVisible(), c.leftShown);
    EXPECT_EQ(view.leftRule()->isVisible(), c.leftShown);
    EXPECT_EQ(view.rightColumn()->isVisible(), c.rightShown);
    EXPECT_EQ(view.rightRule()->isVisible(), c.rightShown);
    EXPECT_EQ(view.filterBar()->isVisible(), c.filterBarShown);
    EXPECT_EQ(view.filterRule()->isVisible(), c.filterBarShown);
    EXPECT_EQ(view.filmstrip()->isVisible(), c.filmstripShown);
    EXPECT_EQ(view.filmstripRule()->isVisible(), c.filmstripShown);
    if (c.archive) {
      // Everything under the top bar and its rule is the archive's.
      EXPECT_EQ(in(view, view.archiveArea()), QRect(0, 61, 1440, 839));
      continue;
    }
    const QWidget* centre = c.centre == Centre::empty   ? static_cast<QWidget*>(view.emptyState())
                            : c.centre == Centre::grid  ? static_cast<QWidget*>(view.gridView())
                            : c.centre == Centre::loupe ? static_cast<QWidget*>(view.loupeView())
                            : c.centre == Centre::compare
                                ? static_cast<QWidget*>(view.compareView())
                                : static_cast<QWidget*>(view.photoArea());
    EXPECT_EQ(view.centreView(), centre) << centreName(c.centre);
    EXPECT_TRUE(centre->isVisible());

    // Columns at their widths, each behind or before its 1 px rule; the centre takes the rest.
    const int left = c.leftShown ? 248 + 1 : 0;
    const int right = c.rightShown ? 304 + 1 : 0;
    const int bottom = c.filmstripShown ? 900 - 104 - 1 : 900;
    if (c.leftShown) {
      EXPECT_EQ(in(view, view.leftColumn()), QRect(0, 61, 248, bottom - 61));
    }
    if (c.rightShown) {
      EXPECT_EQ(in(view, view.rightColumn()), QRect(1440 - 304, 61, 304, bottom - 61));
      // The inspector belongs to culling; develop brings its own panels.
      EXPECT_EQ(view.rightPanel()->isVisible(), c.mode != Mode::develop) << c.name;
    }
    EXPECT_EQ(in(view, view.centreColumn()), QRect(left, 61, 1440 - left - right, bottom - 61));
    if (c.filmstripShown) {
      EXPECT_EQ(in(view, view.filmstrip()), QRect(0, 900 - 104, 1440, 104));
      EXPECT_EQ(in(view, view.filmstripRule()), QRect(0, 900 - 105, 1440, 1));
    }
  }
}

TEST(ContentView, LeavingTheArchiveRestoresWhatTheFlagsSay) {
  AppHome home;
  TempDir folder;
  auto model = sessionModel(folder, 2);
  model->setMode(Mode::loupe);
  ContentView view(*model);
  view.resize(1440, 900);
  showExposed(view);
  ASSERT_TRUE(view.filmstrip()->isVisible());

  model->setMode(Mode::archive);
  EXPECT_FALSE(view.workRow()->isVisible());
  EXPECT_FALSE(view.filmstrip()->isVisible());
  // A flag changed while in the archive counts on the way back.
  model->setShowLeftPanel(false);
  model->setMode(Mode::loupe);
  EXPECT_TRUE(view.workRow()->isVisible());
  EXPECT_FALSE(view.leftColumn()->isVisible());
  EXPECT_TRUE(view.rightColumn()->isVisible());
  EXPECT_TRUE(view.filterBar()->isVisible());
  EXPECT_TRUE(view.filmstrip()->isVisible());
  EXPECT_EQ(view.centreView(), static_cast<QWidget*>(view.loupeView()));
}

TEST(ContentView, CentreIs546WideAtTheMinimumWidthAndGrowsWithoutTheFilterBar) {
  AppHome home;
  TempDir folder;
  auto model = sessionModel(folder, 2);
  MainWindow window(*model);
  window.resize(1100, 700);
  showExposed(window);
  ContentView& view = *window.content();
  EXPECT_EQ(view.width(), 1100);
  EXPECT_EQ(view.centreColumn()->width(), 1100 - 248 - 304 - 2);
  EXPECT_EQ(view.centreArea()->width(), 546);

  ASSERT_TRUE(view.filterBar()->isVisible());
  const int bar = view.filterBar()->height() + 1;
  const int before = view.centreArea()->height();
  model->setShowFilterBar(false);
  processEvents();
  EXPECT_FALSE(view.filterBar()->isVisible());
  EXPECT_FALSE(view.filterRule()->isVisible());
  EXPECT_EQ(view.centreArea()->height(), before + bar);
  EXPECT_EQ(in(view, view.centreArea()).top(), 61);
}

TEST(ContentView, OpeningAndClosingASessionSwapsTheEmptyStateAndTheGrid) {
  AppHome home;
  TempDir folder;
  writeSession(folder.path(), 2);
  auto model = startModel({"--none"});
  ContentView view(*model);
  view.resize(1440, 900);
  showExposed(view);
  EXPECT_EQ(view.centreView(), view.emptyState());
  EXPECT_FALSE(view.filterBar()->isVisible());

  model->open(folder.path());
  ASSERT_TRUE(settle(*model));
  EXPECT_EQ(view.centreView(), view.gridView());
  EXPECT_TRUE(view.filterBar()->isVisible());

  model->closeSession();
  EXPECT_EQ(view.centreView(), view.emptyState());
  EXPECT_FALSE(view.filterBar()->isVisible());
}

// --- Keys and wheel -----------------------------------------------------------------------------

namespace {

// The main window over a session of three photos, with the application's filter installed.
class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppModel::Hooks hooks;
    hooks.clearFirstResponder = [] {
      if (QWidget* w = QApplication::focusWidget()) w->clearFocus();
    };
    onboard(home);
    model = sessionModel(folder, 3, hooks);
    filter = std::make_unique<AppEventFilter>(*model);
    qApp->installEventFilter(filter.get());
    window = std::make_unique<MainWindow>(*model);
    showExposed(*window);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }
  void TearDown() override {
    qApp->removeEventFilter(filter.get());
    settle(*model);
  }

  int64_t rating() const { return model->currentImage() ? model->currentImage()->rating : -1; }

  // A wheel event as the platform hands it to the window, at `at` in window coordinates.
  bool wheel(QPoint at, QPoint angle, QPoint pixels = {}) {
    QWheelEvent e(QPointF(at), QPointF(window->mapToGlobal(at)), pixels, angle, Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    return filter->eventFilter(window->windowHandle(), &e);
  }
  // A point of the root view in window coordinates.
  QPoint content(int x, int y) const {
    return window->content()->mapTo(window.get(), QPoint(x, y));
  }

  AppHome home;
  TempDir folder;
  std::unique_ptr<AppModel> model;
  std::unique_ptr<AppEventFilter> filter;
  std::unique_ptr<MainWindow> window;
};

}  // namespace

TEST_F(FilterTest, KeysReachTheModelUnlessATextFieldKeepsThem) {
  ASSERT_EQ(rating(), 0);
  QTest::keyClick(window->windowHandle(), Qt::Key_3);
  EXPECT_EQ(rating(), 3);

  // A text field with the keyboard keeps digits and, while it holds text, the arrows.
  auto* field = new QLineEdit(window->content()->leftColumn());
  field->setGeometry(10, 10, 200, 24);
  field->show();
  field->setFocus();
  ASSERT_EQ(window->focusWidget(), field);
  QTest::keyClick(window->windowHandle(), Qt::Key_2);
  EXPECT_EQ(field->text(), "2");
  EXPECT_EQ(rating(), 3);
  const auto current = model->current();
  QTest::keyClick(window->windowHandle(), Qt::Key_Right);
  EXPECT_EQ(model->current(), current);
  EXPECT_TRUE(field->hasFocus());

  // Empty, it gives the arrow to the map and the keyboard back to the window.
  field->clear();
  QTest::keyClick(window->windowHandle(), Qt::Key_Right);
  EXPECT_NE(model->current(), current);
  EXPECT_FALSE(field->hasFocus());
  QTest::keyClick(window->windowHandle(), Qt::Key_5);
  EXPECT_EQ(rating(), 5);
  EXPECT_EQ(field->text(), "");
}

TEST_F(FilterTest, AKeyIsLookedAtOnceOnItsWayUpTheWidgets) {
  // Were the map to see a key twice, these toggles would undo themselves.
  const bool af = model->showAF();
  QTest::keyClick(window->windowHandle(), Qt::Key_A);
  EXPECT_NE(model->showAF(), af);
  QTest::keyClick(window->windowHandle(), Qt::Key_BracketLeft);
  EXPECT_FALSE(model->showLeftPanel());
  EXPECT_FALSE(window->content()->leftColumn()->isVisible());
}

TEST_F(FilterTest, AKeyThatClosesAPopUpDoesNothingElse) {
  model->setMode(Mode::develop);
  processEvents();
  // The inspector's "Perfil creativo" list, and a menu of the window.
  QComboBox* looks = nullptr;
  for (QComboBox* box : window->findChildren<QComboBox*>()) {
    if (box->isVisible() && box->count() > 0 && box->itemText(0) == "Ninguno") looks = box;
  }
  ASSERT_TRUE(looks);
  QMenu menu(window.get());
  menu.addAction("Uno");
  const struct {
    const char* name;
    std::function<void()> open;
  } popups[] = {
      {"combo list", [&] { looks->showPopup(); }},
      {"menu", [&] { menu.popup(window->mapToGlobal(QPoint(300, 200))); }},
  };
  for (const auto& popup : popups) {
    SCOPED_TRACE(popup.name);
    popup.open();
    processEvents();
    ASSERT_TRUE(QApplication::activePopupWidget());
    // Escape as the window system hands it out: to the window that has the keyboard.
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Escape);
    processEvents();
    EXPECT_FALSE(QApplication::activePopupWidget());
    EXPECT_EQ(model->mode(), Mode::develop);
  }
  // With no pop-up open, Escape leaves develop.
  QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
  EXPECT_EQ(model->mode(), Mode::grid);
}

TEST_F(FilterTest, WheelPansTheLoupeOnlyOverThePhoto) {
  model->setMode(Mode::loupe);
  model->setZoom11(true);
  processEvents();
  ContentView& view = *window->content();
  const int w = view.width();
  const int h = view.height();
  ASSERT_TRUE(view.filterBar()->isVisible());
  ASSERT_TRUE(view.filmstrip()->isVisible());

  struct Case {
    const char* where;
    QPoint at;  // in the root view, from its top left
    bool used;
  };
  const int middleY = h / 2;
  const std::vector<Case> cases = {
      {"photo", {w / 2, middleY}, true},
      {"left column", {120, middleY}, false},
      {"right column", {w - 150, middleY}, false},
      {"top bar", {w / 2, 30}, false},
      {"filter bar", {w / 2, 60 + 20}, false},
      {"filmstrip", {w / 2, h - 50}, false},
      {"just above the filmstrip", {w / 2, h - 110}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    model->loupeZoom().center = QPointF(0.5, 0.5);
    EXPECT_EQ(wheel(content(c.at.x(), c.at.y()), QPoint(0, 120)), c.used);
    EXPECT_EQ(model->loupeZoom().center != QPointF(0.5, 0.5), c.used);
  }

  // Delivered to the window as the platform does, the event is taken before any widget.
  model->loupeZoom().center = QPointF(0.5, 0.5);
  const QPoint photo = content(w / 2, middleY);
  QWheelEvent delivered(QPointF(photo), QPointF(window->mapToGlobal(photo)), QPoint(),
                        QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(window->windowHandle(), &delivered);
  EXPECT_NE(model->loupeZoom().center, QPointF(0.5, 0.5));

  // No deltas, or the 1:1 view off: nothing to pan.
  EXPECT_FALSE(wheel(content(w / 2, middleY), QPoint()));
  model->setZoom11(false);
  EXPECT_FALSE(wheel(content(w / 2, middleY), QPoint(0, 120)));
}

TEST(AppEventFilter, WheelRecordMeasuresFromTheBottomLeftWithLinesOrPixels) {
  AppHome home;
  QWidget content;
  content.resize(200, 100);
  const QWheelEvent lines(QPointF(), QPointF(), QPoint(), QPoint(-240, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
  ScrollEvent s = AppEventFilter::scrollEvent(lines, &content, QPointF(10, 30), 2);
  EXPECT_TRUE(s.hasWindow);
  EXPECT_FALSE(s.precise);
  EXPECT_DOUBLE_EQ(s.dx, -2);
  EXPECT_DOUBLE_EQ(s.dy, 1);
  EXPECT_DOUBLE_EQ(s.x, 10);
  EXPECT_DOUBLE_EQ(s.y, 70);
  EXPECT_DOUBLE_EQ(s.width, 200);
  EXPECT_DOUBLE_EQ(s.height, 100);
  EXPECT_DOUBLE_EQ(s.scale, 2);

  const QWheelEvent pixels(QPointF(), QPointF(), QPoint(3, -7), QPoint(0, -120), Qt::NoButton,
                           Qt::NoModifier, Qt::NoScrollPhase, false);
  s = AppEventFilter::scrollEvent(pixels, &content, QPointF(0, 0), 1);
  EXPECT_TRUE(s.precise);
  EXPECT_DOUBLE_EQ(s.dx, 3);
  EXPECT_DOUBLE_EQ(s.dy, -7);
  EXPECT_DOUBLE_EQ(s.y, 100);
}

TEST(AppEventFilter, TextFocusIsATextFieldOrViewAndItsTrimmedText) {
  AppHome home;
  QLineEdit field;
  EXPECT_EQ(AppEventFilter::textFocus(&field).active, true);
  field.setText("  ");
  EXPECT_TRUE(AppEventFilter::textFocus(&field).emptyText);
  field.setText(" a ");
  EXPECT_FALSE(AppEventFilter::textFocus(&field).emptyText);
  QWidget plain;
  EXPECT_FALSE(AppEventFilter::textFocus(&plain).active);
  EXPECT_FALSE(AppEventFilter::textFocus(nullptr).active);
}

// --- Pictures -----------------------------------------------------------------------------------

TEST(MainWindow, PicturesWithAndWithoutASession) {
  ZUN_REQUIRE_FIXTURES();
  AppHome home;
  MainWindow::applyTheme();
  TempDir folder;
  for (const char* name :
       {"raw/canon-eos-30d_IMG_5952.CR2", "jpeg/canon-powershot-sx60hs_hdr_NO.jpg",
        "jpeg/canon-eos-20d_downscaled.jpg", "raw/canon-eos-6d_acr-lossy-linear.dng"}) {
    const fs::path from = fixture(name);
    std::error_code error;
    fs::create_hard_link(from, folder / from.filename(), error);
    if (error) fs::copy_file(from, folder / from.filename());
  }
  auto none = startModel({"--none"});
  auto session = startModel({QString::fromStdString(folder.path().string())});
  ASSERT_TRUE(settle(*session));
  ASSERT_EQ(session->images().size(), 4u);

  for (const QSize size : {QSize(1440, 900), QSize(1100, 700)}) {
    for (AppModel* model : {none.get(), session.get()}) {
      const QString name = QString("shell-%1-%2x%3")
                               .arg(model->session() ? "session" : "empty")
                               .arg(size.width())
                               .arg(size.height());
      SCOPED_TRACE(name.toStdString());
      MainWindow window(*model);
      window.resize(size);
      showExposed(window);
      waitUntil([] { return false; }, std::chrono::milliseconds(300));
      const QImage image = shot(window, name);
      ContentView& view = *window.content();
      // Dark everywhere: the top bar, the rules and both columns.
      const QPoint origin = view.mapTo(&window, QPoint());
      EXPECT_EQ(image.pixelColor(origin + QPoint(600, 60)), ZV::line());
      EXPECT_EQ(image.pixelColor(origin + QPoint(100, 300)), ZV::surface1());
      EXPECT_EQ(image.pixelColor(origin + QPoint(248, 300)), ZV::line());
      // In the inspector's left margin, under its header: its section bars move with its rows.
      EXPECT_EQ(image.pixelColor(origin + QPoint(size.width() - 304 + 6, 100)), ZV::surface1());
      EXPECT_EQ(image.pixelColor(origin + QPoint(size.width() - 305, 300)), ZV::line());
    }
  }
}
