#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QSettings>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>

#include "AppTestSupport.h"
#include "StoreConnection.h"
#include "StoreStates.h"
#include "TreeState.h"
#include "catalog/Session.h"
#include "develop/DevelopModel.h"
#include "model/FolderAccess.h"
#include "support/Log.h"
#include "support/Sqlite.h"
#include "support/TestPhotos.h"

using namespace zuntest;
using ZunCore::Session;
namespace fs = std::filesystem;

namespace {

// A capture time `minutes` after 10:00, so photos sort in the order of their minutes and no
// two of them make a burst.
std::string at(int minutes) {
  char text[32];
  std::snprintf(text, sizeof text, "2024:03:09 %02d:%02d:00", 10 + minutes / 60, minutes % 60);
  return text;
}

void writePhoto(const fs::path& file, int minutes, std::optional<int> rating = std::nullopt) {
  TestCr2 photo;
  photo.date = at(minutes);
  photo.rating = rating;
  photo.write(file);
}

// `count` photos IMG_0000.CR2 … one minute apart.
fs::path makeFolder(const fs::path& folder, int count) {
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.CR2", i);
    writePhoto(folder / name, i);
  }
  return folder;
}

std::string pathAt(const AppModel& model, std::optional<int> index) {
  if (!index || *index < 0 || size_t(*index) >= model.images().size()) return "";
  return model.images()[size_t(*index)].path;
}

std::set<std::string> selectedPaths(const AppModel& model) {
  std::set<std::string> paths;
  for (int i : model.selection()) paths.insert(pathAt(model, i));
  return paths;
}

int indexOf(const AppModel& model, const fs::path& file) {
  for (size_t i = 0; i < model.images().size(); ++i) {
    if (model.images()[i].path == file.string()) return int(i);
  }
  return -1;
}

QVariant storedDefault(const AppHome& home, const char* key) {
  return QSettings(QString::fromStdString(home.settingsFile().string()), QSettings::IniFormat)
      .value(key);
}

std::string status(const AppModel& model) {
  return model.status().toStdString();
}

}  // namespace

TEST(AppModelSessions, OpenShowsTheCatalogAtOnceThenTheImport) {
  AppHome home;
  const fs::path folder = makeFolder(home / "boda", 24);
  std::vector<std::string> calls;
  AppModel::Hooks hooks;
  hooks.clearRenderedThumbnails = [&] { calls.push_back("clearRendered"); };
  hooks.revealDiskFolder = [&](const fs::path& f) { calls.push_back("reveal " + f.string()); };
  hooks.loadFaces = [&] { calls.push_back("faces"); };
  hooks.renderThumbnails = [&](bool quiet) { calls.push_back(quiet ? "render quiet" : "render"); };
  hooks.syncRevelados = [&] { calls.push_back("revelados"); };
  hooks.runAnalysis = [&] { calls.push_back("analysis"); };
  auto model = startModel({}, hooks);

  // A folder never opened: nothing in its catalog yet, the import brings all 24.
  model->open(folder);
  EXPECT_EQ(status(*model), "Leyendo la carpeta…");
  EXPECT_TRUE(model->images().empty());
  EXPECT_EQ(model->folderName(), "boda");
  EXPECT_EQ(calls, (std::vector<std::string>{"clearRendered", "reveal " + folder.string(), "faces",
                                             "render quiet"}));
  calls.clear();
  ASSERT_TRUE(settle(*model));
  EXPECT_EQ(status(*model), "24 fotos · 24 nuevas");
  EXPECT_EQ(model->images().size(), 24u);
  EXPECT_FALSE(model->importing());
  ASSERT_FALSE(model->visible().empty());
  EXPECT_EQ(model->current(), model->visible().front());
  EXPECT_EQ(calls, (std::vector<std::string>{"revelados", "analysis"}));
  EXPECT_EQ(storedDefault(home, "lastFolder").toString().toStdString(), folder.string());

  // Reopened unchanged (spelled with a trailing separator, and with developed thumbnails
  // switched off): the count at once, the same count after the import, the list kept.
  QSettings(QString::fromStdString(home.settingsFile().string()), QSettings::IniFormat)
      .setValue("renderedThumbs", false);
  model = startModel({}, hooks);
  calls.clear();
  model->open(folder.string() + "/");
  EXPECT_EQ(status(*model), "24 fotos");
  EXPECT_EQ(model->images().size(), 24u);
  EXPECT_EQ(model->current(), model->visible().front());
  EXPECT_EQ(model->folderName(), "boda");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "render quiet"), 0);
  int replaced = 0;
  QObject::connect(model.get(), &AppModel::imagesChanged, [&] { ++replaced; });
  ASSERT_TRUE(settle(*model));
  EXPECT_EQ(status(*model), "24 fotos");
  EXPECT_EQ(replaced, 0);
}

TEST(AppModelSessions, ImportCarriesCurrentAndSelectionByPath) {
  AppHome home;
  const fs::path folder = home / "sesion";
  fs::create_directories(folder);
  for (int i : {10, 11, 12, 13}) writePhoto(folder / ("B" + std::to_string(i) + ".CR2"), i);
  Session(folder).importNew(false);
  // Two earlier photos arrive: in catalog order they come first and push every index on.
  writePhoto(folder / "A1.CR2", 1);
  writePhoto(folder / "A2.CR2", 2);

  auto model = startModel();
  model->open(folder);
  ASSERT_EQ(model->images().size(), 4u);
  // The import has not landed yet: its result waits for the event loop.
  model->setCurrent(indexOf(*model, folder / "B12.CR2"));
  model->setSelection({indexOf(*model, folder / "B10.CR2"), indexOf(*model, folder / "B12.CR2")});
  ASSERT_TRUE(settle(*model));
  EXPECT_EQ(status(*model), "6 fotos · 2 nuevas");
  ASSERT_EQ(model->images().size(), 6u);
  EXPECT_EQ(pathAt(*model, model->current()), (folder / "B12.CR2").string());
  EXPECT_EQ(selectedPaths(*model),
            (std::set<std::string>{(folder / "B10.CR2").string(), (folder / "B12.CR2").string()}));
  for (int i : model->visible()) ASSERT_LT(size_t(i), model->images().size());
}

TEST(AppModelSessions, RescanMovesAVanishedCurrentPhotoToItsNeighbour) {
  AppHome home;
  const fs::path folder = makeFolder(home / "sesion", 5);  // IMG_0000 … IMG_0004
  auto model = startModel();
  model->rescan();  // no session: nothing at all
  EXPECT_EQ(status(*model), "");
  model->open(folder);
  ASSERT_TRUE(settle(*model));
  auto file = [&](int i) { return folder / ("IMG_000" + std::to_string(i) + ".CR2"); };

  struct Case {
    std::vector<int> remove;
    int current;
    int expected;
  };
  // The first survivor after it in the old order, else the last one before it.
  const Case cases[] = {{{2, 3}, 2, 4}, {{4}, 4, 1}};
  for (const Case& c : cases) {
    model->setCurrent(indexOf(*model, file(c.current)));
    for (int i : c.remove) fs::remove(file(i));
    model->rescan();
    EXPECT_EQ(status(*model), "Releyendo…");
    ASSERT_TRUE(settle(*model));
    EXPECT_EQ(pathAt(*model, model->current()), file(c.expected).string());
  }
  EXPECT_EQ(status(*model), "2 fotos · releídas");
  EXPECT_EQ(model->images().size(), 2u);
}

TEST(AppModelSessions, OnePhotoIsCountedInTheSingular) {
  AppHome home;
  const fs::path folder = makeFolder(home / "una", 1);
  const fs::path other = makeFolder(home / "otra", 2);
  auto model = startModel();
  model->open(folder);
  ASSERT_TRUE(settle(*model));
  EXPECT_EQ(status(*model), "1 foto · 1 nueva");
  model->rescan();
  ASSERT_TRUE(settle(*model));
  EXPECT_EQ(status(*model), "1 foto · releídas");
  model->open(other);
  ASSERT_TRUE(settle(*model));
  model->open(folder);
  EXPECT_EQ(status(*model), "1 foto");
  ASSERT_TRUE(settle(*model));
  EXPECT_EQ(status(*model), "1 foto");
}

TEST(AppModelSessions, AnImportOfAFolderNoLongerOpenIsDropped) {
  AppHome home;
  const fs::path big = makeFolder(home / "grande", 120);
  const fs::path small = makeFolder(home / "chica", 3);
  auto model = startModel();

  // Both imports run; the first one's result (and progress) arrives for a session gone.
  model->open(big);
  model->open(small);
  ASSERT_TRUE(settle(*model));
  EXPECT_EQ(model->session()->folder(), small);
  ASSERT_EQ(model->images().size(), 3u);
  for (const auto& image : model->images()) EXPECT_EQ(fs::path(image.path).parent_path(), small);
  EXPECT_EQ(status(*model), "3 fotos · 3 nuevas");
  EXPECT_FALSE(model->importing());

  // Closed while importing: the closed session stays closed and empty.
  model->open(makeFolder(home / "otra", 40));
  model->closeSession();
  ASSERT_TRUE(settle(*model));
  EXPECT_TRUE(model->images().empty());
  EXPECT_EQ(status(*model), "");
  EXPECT_FALSE(model->importing());
}

TEST(AppModelSessions, AFolderThatDoesNotOpenKeepsThePreviousSession) {
  AppHome home;
  const fs::path good = makeFolder(home / "buena", 3);
  const fs::path garbage = makeFolder(home / "rota", 2);
  fs::create_directories(garbage / ".zunvera");
  std::ofstream(garbage / ".zunvera" / "catalog.sqlite") << std::string(4096, 'x');
  const fs::path missing = home / "no-esta" / "sesion";

  auto model = startModel();
  model->open(good);
  ASSERT_TRUE(settle(*model));
  model->setCurrent(model->visible().back());
  const auto images = model->images();
  const auto current = model->current();

  struct Case {
    fs::path folder;
    std::string status;
  };
  const Case cases[] = {
      // In Spanish, not SQLite's "file is not a database".
      {garbage, "No se pudo abrir: no es una base de datos"},
      {missing, "No se pudo abrir: «" + missing.string() + "»: no existe"},
  };
  for (const Case& c : cases) {
    model->open(c.folder);
    EXPECT_EQ(status(*model), c.status);
    ASSERT_TRUE(settle(*model));
    EXPECT_EQ(model->session()->folder(), good);
    EXPECT_EQ(model->images(), images);
    EXPECT_EQ(model->current(), current);
    EXPECT_EQ(model->folderName(), "buena");
    EXPECT_EQ(storedDefault(home, "lastFolder").toString().toStdString(), good.string());
  }
  EXPECT_FALSE(fs::exists(missing.parent_path()));
}

// A FIFO, a socket or a folder in the place of a file of the folder's own catalog (a FIFO would
// keep the opening waiting for ever) stops the folder from opening, at once. The status names
// that file by its part, why, and its name, in words whose start a narrow window still shows:
// its path is of a hidden folder never chosen, and long enough to push the reason out of sight.
TEST(AppModelSessions, WhatIsNoRegularFileBesideTheFolderCatalogIsNamedInWords) {
  enum class Kind { fifo, socket, folder };
  const struct {
    const char* suffix;
    const char* part;
  } parts[] = {
      {"-wal", "el registro del catálogo"},
      {"-shm", "el índice compartido del catálogo"},
      {"-journal", "el diario del catálogo"},
  };
  for (const auto& part : parts) {
    for (const Kind kind : {Kind::fifo, Kind::socket, Kind::folder}) {
      SCOPED_TRACE(std::string(part.suffix) + (kind == Kind::fifo     ? " FIFO"
                                               : kind == Kind::socket ? " socket"
                                                                      : " folder"));
      AppHome home;
      const fs::path folder = makeFolder(home / "F", 1);
      {
        Session made(folder);
        made.importNew(false);
      }
      const fs::path odd =
          (folder / Session::dataDirName / "catalog.sqlite").string() + part.suffix;
      ASSERT_FALSE(fs::exists(odd));
      int bound = -1;
      switch (kind) {
        case Kind::fifo:
          ASSERT_EQ(::mkfifo(odd.c_str(), 0644), 0);
          break;
        case Kind::socket: {
          sockaddr_un address{};
          address.sun_family = AF_UNIX;
          const std::string name = odd.string();
          ASSERT_LT(name.size(), sizeof address.sun_path);
          std::copy(name.begin(), name.end(), address.sun_path);
          bound = ::socket(AF_UNIX, SOCK_STREAM, 0);
          ASSERT_GE(bound, 0);
          ASSERT_EQ(::bind(bound, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
          break;
        }
        case Kind::folder:
          fs::create_directory(odd);
          break;
      }
      const auto before = treeState(folder / Session::dataDirName);

      auto model = startModel({"--none"});
      model->open(folder);
      EXPECT_EQ(status(*model), std::string("No se pudo abrir: ") + part.part + " " +
                                    (kind == Kind::folder ? "es una carpeta"
                                                          : "no es un archivo común") +
                                    " (catalog.sqlite" + part.suffix + ")");
      EXPECT_FALSE(model->session());
      ASSERT_TRUE(settle(*model));
      EXPECT_EQ(treeState(folder / Session::dataDirName), before);
      if (bound >= 0) ::close(bound);
    }
  }
}

// What a photographer met: a folder without read permission was refused as "permiso
// denegado" of its hidden ".zunvera", a folder never chosen.
TEST(AppModelSessions, AnUnreadableFolderIsNamedAsTheOneChosen) {
  const struct {
    fs::path folder;
    std::errc code;
    QString text;
  } cases[] = {
      {"/fotos/Sin-permiso", std::errc::permission_denied,
       "no tengo permiso para leer «Sin-permiso»"},
      {"/fotos/Sin-permiso/", std::errc::permission_denied,
       "no tengo permiso para leer «Sin-permiso»"},
      {"/fotos/17_Boda", std::errc::operation_not_permitted,
       "no tengo permiso para leer «17_Boda»"},
      {"/fotos/17_Boda", std::errc::no_such_file_or_directory, "«17_Boda»: no existe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FolderAccess::refusalText(c.folder, std::make_error_code(c.code)), c.text)
        << c.folder;
  }

  AppHome home;
  const fs::path closed = makeFolder(home / "Sin-permiso", 1);
  const fs::path open = makeFolder(home / "abierta", 1);
  EXPECT_EQ(FolderAccess::refusal(open), "");
  EXPECT_EQ(FolderAccess::refusal(home / "no-esta"), "") << "said as the opening says it";
  fs::permissions(closed, fs::perms::none);
  // The superuser reads every folder: only another user meets the refusal.
  if (::geteuid() != 0) {
    auto model = startModel({"--none"});
    model->open(closed);
    EXPECT_EQ(status(*model), "No se pudo abrir: no tengo permiso para leer «Sin-permiso»");
    EXPECT_FALSE(model->session());
  }
  fs::permissions(closed, fs::perms::owner_all);
}

// What a photographer met: a folder that can be read but not written was refused as
// "«…/Solo-lectura/.zunvera»: permiso denegado", and one whose catalog another user owns as
// "no abre …/.zunvera/catalog.sqlite", both of a hidden folder never chosen.
TEST(AppModelSessions, AFolderWhoseCatalogCannotBeWrittenIsNamedAsTheOneChosen) {
  AppHome home;
  const fs::path readOnly = makeFolder(home / "Solo-lectura", 1);
  const fs::path taken = makeFolder(home / "pano2", 1);
  const fs::path good = makeFolder(home / "buena", 1);
  {
    // pano2 was opened once: it has its catalog.
    auto first = startModel({QString::fromStdString(taken.string())});
    ASSERT_TRUE(settle(*first));
    ASSERT_TRUE(fs::exists(taken / ".zunvera" / "catalog.sqlite"));
  }
  EXPECT_EQ(FolderAccess::writeRefusal(good), "");
  // The superuser writes everywhere: the test gives it up for its refusals.
  if (!zuntest::withoutRoot({home.path()})) GTEST_SKIP() << "cannot give up root";
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
  fs::permissions(taken / ".zunvera" / "catalog.sqlite", fs::perms::owner_read);
  EXPECT_EQ(FolderAccess::writeRefusal(good), "");
  auto model = startModel({"--none"});
  const struct {
    fs::path folder;
    const char* status;
  } cases[] = {
      {readOnly, "No se pudo abrir: no tengo permiso para escribir en «Solo-lectura»"},
      {taken, "No se pudo abrir: no tengo permiso para escribir el catálogo de «pano2»"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string());
    model->open(c.folder);
    EXPECT_EQ(status(*model), c.status);
    EXPECT_FALSE(model->session());
  }
  model->open(good);
  ASSERT_TRUE(settle(*model));
  EXPECT_EQ(model->folderName(), "buena");
  fs::permissions(readOnly, fs::perms::owner_all);
}

TEST(AppModelSessions, OpenPathOfWhatIsNotThere) {
  AppHome home;
  const fs::path photo = home / "ausente" / "IMG_0001.CR2";
  std::vector<std::string> asked;
  bool archiveKnows = false;
  AppModel::Hooks hooks;
  hooks.archiveReveal = [&](const std::string& path) {
    asked.push_back(path);
    return archiveKnows;
  };
  auto model = startModel({}, hooks);

  model->openPath(photo);
  EXPECT_EQ(status(*model), "No se pudo abrir: «" + photo.string() + "»: no existe");
  EXPECT_EQ(asked, std::vector<std::string>{photo.string()});
  EXPECT_FALSE(model->session());
  EXPECT_FALSE(model->pendingFocus());
  EXPECT_FALSE(fs::exists(photo.parent_path()));

  // A path only the archive knows opens the archive screen.
  model->setStatus("");
  archiveKnows = true;
  model->openPath(home / "ausente" / "." / "IMG_0001.CR2");
  EXPECT_EQ(asked.back(), photo.string());
  EXPECT_EQ(model->mode(), AppModel::Mode::archive);
  EXPECT_EQ(status(*model), "");
  EXPECT_FALSE(fs::exists(photo.parent_path()));
}

TEST(AppModelSessions, OpenPathOfAPhotoFocusesIt) {
  AppHome home;
  const fs::path first = makeFolder(home / "primera", 3);
  const fs::path second = makeFolder(home / "segunda", 6);
  int prefetched = 0, responderCleared = 0;
  AppModel::Hooks hooks;
  hooks.prefetch = [&] { ++prefetched; };
  hooks.clearFirstResponder = [&] { ++responderCleared; };
  auto model = startModel({}, hooks);
  model->open(first);
  ASSERT_TRUE(settle(*model));
  Filter starred;
  starred.minStars = 1;  // no photo has a star: the photo asked for would be hidden
  model->setFilter(starred);

  // A photo of another folder, not in its catalog yet: current once the import brings it.
  const fs::path wanted = second / "IMG_0004.CR2";
  model->openPath(wanted);
  EXPECT_EQ(model->session()->folder(), second);
  EXPECT_EQ(model->pendingFocus(), wanted.string());
  ASSERT_TRUE(settle(*model));
  EXPECT_EQ(pathAt(*model, model->current()), wanted.string());
  EXPECT_EQ(model->filter(), Filter{});
  EXPECT_TRUE(model->selection().empty());
  EXPECT_FALSE(model->pendingFocus());
  EXPECT_GE(prefetched, 1);
  EXPECT_EQ(responderCleared, 1);

  // A photo of the open folder: current at once, nothing reloaded.
  model->setSelection({model->visible()[0], model->visible()[1]});
  int replaced = 0;
  QObject::connect(model.get(), &AppModel::imagesChanged, [&] { ++replaced; });
  const fs::path other = second / "IMG_0001.CR2";
  model->openPath(other);
  EXPECT_EQ(pathAt(*model, model->current()), other.string());
  EXPECT_TRUE(model->selection().empty());
  EXPECT_EQ(replaced, 0);
  EXPECT_EQ(responderCleared, 2);

  // A folder given as a path opens as a session.
  model->openPath(first);
  EXPECT_EQ(model->session()->folder(), first);
  ASSERT_TRUE(settle(*model));
}

TEST(AppModelSessions, ClosingLeavesNoFolderForTheNextStart) {
  AppHome home;
  const fs::path folder = makeFolder(home / "sesion", 4);
  auto model = startModel();
  model->open(folder);
  ASSERT_TRUE(settle(*model));
  model->setSelection({model->visible()[1]});
  Filter starred;
  starred.minStars = 2;
  model->setFilter(starred);

  // A start with the last folder stored opens it.
  EXPECT_EQ(startModel()->session()->folder(), folder);

  model->closeSession();
  EXPECT_FALSE(model->session());
  EXPECT_TRUE(model->images().empty());
  EXPECT_TRUE(model->visible().empty());
  EXPECT_FALSE(model->current());
  EXPECT_TRUE(model->selection().empty());
  EXPECT_EQ(model->folderName(), "");
  EXPECT_EQ(status(*model), "");
  EXPECT_EQ(model->filter(), starred);  // the filter is the photographer's, not the session's
  EXPECT_FALSE(storedDefault(home, "lastFolder").isValid());
  model.reset();
  EXPECT_FALSE(startModel()->session());
}

TEST(AppModelSessions, CommandLineFolder) {
  AppHome home;
  const fs::path a = makeFolder(home / "a", 1);
  const fs::path b = makeFolder(home / "b", 1);
  const fs::path last = makeFolder(home / "ultima", 1);
  struct Case {
    QStringList args;
    std::optional<fs::path> opened;
    std::vector<std::string> shots;
  };
  const QString qa = QString::fromStdString(a.string());
  const QString qb = QString::fromStdString(b.string());
  // A tour keeps its defaults in its directory, so it is one of the test's own.
  const std::string t = (home / "t").string();
  const QString qt = QString::fromStdString(t);
  // A tour opens only the folder it names: never the last one, never its own directory.
  const Case cases[] = {
      {{qa, qb}, a, {}},
      {{"--shots", qt, qa}, a, {t}},
      {{"--shots", qt}, std::nullopt, {t}},
      {{"--shots"}, last, {}},
      {{"--shots", qa}, std::nullopt, {qa.toStdString()}},  // the tour's folder is not a session
  };
  for (const Case& c : cases) {
    QSettings(QString::fromStdString(home.settingsFile().string()), QSettings::IniFormat)
        .setValue("lastFolder", QString::fromStdString(last.string()));
    std::vector<std::string> shots;
    AppModel::Hooks hooks;
    hooks.scheduleShots = [&](const QString& dir) { shots.push_back(dir.toStdString()); };
    auto model = startModel(c.args, hooks);
    const std::string label = c.args.join(' ').toStdString();
    EXPECT_EQ(shots, c.shots) << label;
    if (!c.opened) {
      EXPECT_FALSE(model->session()) << label;
      continue;
    }
    ASSERT_TRUE(model->session()) << label;
    EXPECT_EQ(model->session()->folder(), *c.opened) << label;
    ASSERT_TRUE(settle(*model));
  }

  // A relative folder is taken from the working directory.
  const fs::path cwd = fs::current_path();
  fs::current_path(home.path());
  auto model = startModel({"b"});
  fs::current_path(cwd);
  ASSERT_TRUE(model->session());
  EXPECT_EQ(model->session()->folder(), b);
  ASSERT_TRUE(settle(*model));
}

TEST(AppModelSessions, CommandLinePhotoOpensItsFolderWithThePhotoCurrent) {
  AppHome home;
  const fs::path fresh = makeFolder(home / "nueva", 4);
  const fs::path known = makeFolder(home / "conocida", 4);
  Session(known).importNew(false);
  struct Case {
    QString arg;
    fs::path folder, photo;
  };
  const Case cases[] = {
      {QString::fromStdString((fresh / "IMG_0002.CR2").string()), fresh, fresh / "IMG_0002.CR2"},
      {QString::fromStdString((known / "IMG_0003.CR2").string()), known, known / "IMG_0003.CR2"},
      // Relative to the working directory, as a shell passes it.
      {"nueva/./IMG_0001.CR2", fresh, fresh / "IMG_0001.CR2"},
  };
  const fs::path cwd = fs::current_path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg.toStdString());
    fs::current_path(home.path());
    auto model = startModel({c.arg});
    fs::current_path(cwd);
    ASSERT_TRUE(model->session());
    EXPECT_EQ(model->session()->folder(), c.folder);
    ASSERT_TRUE(settle(*model));
    EXPECT_EQ(pathAt(*model, model->current()), c.photo.string());
    EXPECT_FALSE(model->pendingFocus());
    EXPECT_EQ(model->images().size(), 4u);
  }
}

TEST(AppModelSessions, ARenamedSessionOfRealPhotosKeepsItsPicksAndEdits) {
  ZUN_REQUIRE_FIXTURES();
  AppHome home;
  const fs::path folder = home / "media" / "ana" / "TARJETA" / "boda";
  fs::create_directories(folder / "segundo");
  for (const char* name :
       {"raw/canon-eos-30d_IMG_5952.CR2", "raw/canon-eos-6d_acr-lossy-linear.dng",
        "raw-stripped/exiv2_canon-eos-r6_pruned.CR3", "jpeg/canon-powershot-sx60hs_hdr_NO.jpg"}) {
    const fs::path source = fixture(name);
    const fs::path copy =
        (source.extension() == ".jpg" ? folder / "segundo" : folder) / source.filename();
    std::error_code linked;
    fs::create_hard_link(source, copy, linked);
    if (linked) fs::copy_file(source, copy);
  }
  auto model = startModel({QString::fromStdString(folder.string())});
  ASSERT_TRUE(settle(*model));
  ASSERT_EQ(model->images().size(), 4u);
  std::set<int> all;
  for (size_t i = 0; i < 4; ++i) all.insert(int(i));
  model->setSelection(all);
  model->togglePick("pick");
  const std::string turned = model->images()[1].name;
  ASSERT_TRUE(model->turn({1}, true));
  const int64_t orientation = model->images()[1].meta.orientation;
  ASSERT_TRUE(settle(*model));
  model.reset();

  // The card comes back under another mount point, its folder renamed.
  const fs::path moved = home / "run" / "media" / "ana" / "TARJETA" / "boda-2024";
  fs::create_directories(moved.parent_path());
  fs::rename(folder, moved);
  fs::remove_all(home / "media");
  model = startModel({QString::fromStdString(moved.string())});
  ASSERT_TRUE(settle(*model));
  ASSERT_EQ(model->images().size(), 4u);
  for (const auto& image : model->images()) {
    EXPECT_TRUE(fs::exists(image.path)) << image.path;  // the list names the files as they are
    EXPECT_EQ(image.pick, "pick") << image.name;
    const auto edit = model->session()->catalog()->edit(image.path);
    EXPECT_EQ(edit.has_value(), image.name == turned) << image.name;
    if (image.name == turned) {
      EXPECT_EQ(edit->first.quarterTurns, 1);
      EXPECT_EQ(image.meta.orientation, orientation);
    }
  }
  EXPECT_EQ(status(*model), "4 fotos");
}

TEST(AppModelSessions, AnImportTheCatalogDoesNotTakeSaysSo) {
  AppHome home;
  const fs::path folder = makeFolder(home / "boda", 2);
  {
    // A second connection makes the catalog refuse new rows, as a full or damaged disk would.
    Session session(folder);
    StoreConnection db(session.catalog()->url().string(), SQLITE_OPEN_READWRITE);
    db.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON images BEGIN "
        "SELECT RAISE(ABORT, 'database or disk is full'); END;");
  }
  // SQLite's English never reaches the photographer.
  const std::string expected =
      "No se pudo importar: el catálogo no guardó 2 de 2 fotos: no queda espacio en el disco";
  auto model = startModel({QString::fromStdString(folder.string())});
  ASSERT_TRUE(settle(*model));
  EXPECT_EQ(status(*model), expected);
  EXPECT_TRUE(model->images().empty());
  model->rescan();
  ASSERT_TRUE(settle(*model));
  EXPECT_EQ(status(*model), expected);

  std::ifstream log(ZunCore::Log::file());
  const std::string text(std::istreambuf_iterator<char>(log), {});
  EXPECT_NE(text.find("No se pudo importar " + folder.string() +
                      ": el catálogo no guardó 2 de 2 fotos: no queda espacio en el disco"),
            std::string::npos)
      << text;
}

// What an import could not read is counted apart, never as imported: photo files it left
// out, and sidecars whose photos came in without their marks.
TEST(AppModelSessions, WhatTheImportCouldNotReadIsSaid) {
  struct Case {
    const char* name;
    int good;
    std::vector<const char*> sidecars;  // "fifo" or "large", one per good photo from the first
    int bad;
    std::string status;
    std::string rescan;
  };
  const Case cases[] = {
      {"sidecars that do not read",
       3,
       {"fifo", "large"},
       0,
       "3 fotos · 3 nuevas · 2 sidecars no se pudieron leer",
       "3 fotos · releídas · 2 sidecars no se pudieron leer"},
      {"a photo that does not read",
       2,
       {},
       1,
       "2 fotos · 2 nuevas · 1 no se pudo leer",
       "2 fotos · releídas · 1 no se pudo leer"},
      {"every photo fails",
       0,
       {},
       3,
       "0 fotos · 3 no se pudieron leer",
       "0 fotos · releídas · 3 no se pudieron leer"},
      {"both",
       1,
       {"large"},
       1,
       "1 foto · 1 nueva · 1 no se pudo leer · 1 sidecar no se pudo leer",
       "1 foto · releídas · 1 no se pudo leer · 1 sidecar no se pudo leer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppHome home;
    const fs::path folder = makeFolder(home / "boda", c.good);
    for (size_t i = 0; i < c.sidecars.size(); ++i) {
      const fs::path sidecar = folder / ("IMG_000" + std::to_string(i) + ".xmp");
      if (std::string(c.sidecars[i]) == "fifo") {
        ASSERT_EQ(::mkfifo(sidecar.c_str(), 0644), 0);
      } else {
        writeFile(sidecar, {'<', 'x', '/', '>'});
        fs::resize_file(sidecar, (16u << 20) + 1);
      }
    }
    for (int i = 0; i < c.bad; ++i) {
      writeFile(folder / ("roto_" + std::to_string(i) + ".CR2"), {'n', 'o', ' ', 'c', 'r', '2'});
    }
    auto model = startModel({QString::fromStdString(folder.string())});
    ASSERT_TRUE(settle(*model));
    EXPECT_EQ(status(*model), c.status);
    EXPECT_EQ(model->images().size(), size_t(c.good));

    // Stars given to a photo whose sidecar did not read reach the catalog, not the sidecar.
    for (size_t i = 0; i < c.sidecars.size(); ++i) {
      const fs::path sidecar = folder / ("IMG_000" + std::to_string(i) + ".xmp");
      const auto type = fs::symlink_status(sidecar).type();
      const uintmax_t size = type == fs::file_type::regular ? fs::file_size(sidecar) : 0;
      const std::string photo = (folder / ("IMG_000" + std::to_string(i) + ".CR2")).string();
      model->setCurrent(indexOf(*model, fs::path(photo)));
      model->setSelection({});
      model->rate(4);
      AppModel::persistQueue().drain();
      EXPECT_EQ(fs::symlink_status(sidecar).type(), type) << c.sidecars[i];
      if (type == fs::file_type::regular) {
        EXPECT_EQ(fs::file_size(sidecar), size);
      }
      int64_t stored = -1;
      for (const auto& image : model->session()->catalog()->all()) {
        if (image.path == photo) stored = image.rating;
      }
      EXPECT_EQ(stored, 4) << c.sidecars[i];
    }

    model->rescan();
    ASSERT_TRUE(settle(*model));
    EXPECT_EQ(status(*model), c.rescan);

    // The log says which files, and why.
    std::ifstream log(ZunCore::Log::file());
    const std::string text(std::istreambuf_iterator<char>(log), {});
    if (c.bad) {
      EXPECT_NE(text.find("No se pudo importar " + (folder / "roto_0.CR2").string() + ": "),
                std::string::npos)
          << text;
    }
    if (!c.sidecars.empty()) {
      EXPECT_NE(text.find("No se pudo leer " + (folder / "IMG_0000.xmp").string() +
                          ", sus marcas no se tomaron: "),
                std::string::npos)
          << text;
    }
  }
}

TEST(AppModelSessions, FolderPanels) {
  AppHome home;
  const fs::path folder = makeFolder(home / "sesion", 1);
  const fs::path root = home / "raiz";
  makeFolder(root / "2025-01", 1);
  std::vector<std::pair<std::string, std::string>> asked;
  std::optional<fs::path> answer;
  AppModel::Hooks hooks;
  hooks.chooseFolderPanel = [&](const QString& prompt, const QString& message) {
    asked.emplace_back(prompt.toStdString(), message.toStdString());
    return answer;
  };
  auto model = startModel({}, hooks);
  const auto rootBefore = model->rootFolder();

  // Cancelled panels change nothing.
  model->chooseFolder();
  model->chooseRoot();
  EXPECT_FALSE(model->session());
  EXPECT_EQ(model->rootFolder(), rootBefore);
  EXPECT_EQ(asked,
            (std::vector<std::pair<std::string, std::string>>{
                {"Abrir", "Elegí la carpeta de la sesión (con los RAW)"},
                {"Elegir", "Carpeta raíz donde están las sesiones (por ejemplo, Imágenes)"}}));

  answer = folder;
  model->chooseFolder();
  ASSERT_TRUE(model->session());
  EXPECT_EQ(model->session()->folder(), folder);
  answer = root;
  model->chooseRoot();
  EXPECT_EQ(model->rootFolder(), root);
  EXPECT_EQ(storedDefault(home, "rootFolder").toString().toStdString(), root.string());
  ASSERT_TRUE(waitUntil([&] { return model->folderTree().size() == 2; }));
  EXPECT_EQ(model->folderTree()[0].url, root);
  ASSERT_TRUE(settle(*model));
}

// ---------------------------------------------------------------------------------------------
// Folders inside a folder with a catalog

namespace {

// What an opening shows: its photos, the catalog it uses, and one photo's marks and settings.
struct Opening {
  std::string folder;
  size_t photos = 0;
  std::string catalogFolder;
  int64_t rating = 0;
  std::optional<std::string> pick;
  std::optional<double> exposure;
  std::string status;  // once the import is done
  bool operator==(const Opening&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Opening& o) {
  return out << o.folder << ": " << o.photos << " fotos, catálogo de " << o.catalogFolder << ", "
             << o.rating << "★ " << o.pick.value_or("-") << " exp "
             << (o.exposure ? std::to_string(*o.exposure) : "-") << " «" << o.status << "»";
}

Opening openAndLook(AppModel& model, const fs::path& folder, const fs::path& photo) {
  model.open(folder);
  EXPECT_TRUE(settle(model));
  Opening o;
  o.folder = folder.filename().string();
  o.photos = model.images().size();
  o.catalogFolder = model.session()->catalogFolder().filename().string();
  o.status = model.status().toStdString();
  const int i = indexOf(model, photo);
  if (i < 0) return o;
  o.rating = model.images()[size_t(i)].rating;
  o.pick = model.images()[size_t(i)].pick;
  if (const auto edit = model.session()->catalog()->edit(photo.string())) {
    o.exposure = edit->first.exposure;
  }
  return o;
}

// Marks given through the model and a develop setting saved, on the photo `photo`.
void workOn(AppModel& model, const fs::path& photo, int stars, double exposure) {
  const int i = indexOf(model, photo);
  ASSERT_GE(i, 0);
  model.setCurrent(i);
  model.setSelection({i});
  model.rate(stars);
  model.togglePick("pick");
  ZunCore::Edit edit;
  edit.exposure = exposure;
  model.session()->catalog()->saveEdit(photo.string(), edit, "");
  ASSERT_TRUE(settle(model));
}

std::map<std::string, std::vector<uint8_t>> dataFolder(const fs::path& folder) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (const auto& entry : fs::directory_iterator(folder / Session::dataDirName)) {
    out[entry.path().filename().string()] = readFile(entry.path());
  }
  return out;
}

}  // namespace

TEST(AppModelSessions, NestedFoldersShowOnePhotoTheSameWhicheverIsOpen) {
  for (const bool parentFirst : {true, false}) {
    SCOPED_TRACE(parentFirst ? "parent, then child" : "child, then parent");
    AppHome home;
    const fs::path shoot = makeFolder(home / "shoot", 2);
    const fs::path retratos = makeFolder(shoot / "retratos", 3);
    const fs::path photo = retratos / "IMG_0001.CR2";
    const fs::path first = parentFirst ? shoot : retratos;
    const fs::path second = parentFirst ? retratos : shoot;
    auto model = startModel();

    openAndLook(*model, first, photo);
    workOn(*model, photo, 5, 0.5);
    const std::vector<Opening> seen = {openAndLook(*model, second, photo),
                                       openAndLook(*model, first, photo),
                                       openAndLook(*model, retratos, photo)};
    const Opening inShoot{"shoot", 5, "shoot", 5, "pick", 0.5, "5 fotos"};
    const Opening inRetratos{"retratos", 3, "shoot", 5, "pick", 0.5, "3 fotos"};
    // The parent opened after the child takes the child's three rows in and imports its own
    // two photos.
    Opening parentAfterChild = inShoot;
    parentAfterChild.status = "5 fotos · 2 nuevas";
    EXPECT_EQ(seen, (std::vector<Opening>{parentFirst ? inRetratos : parentAfterChild,
                                          parentFirst ? inShoot : inRetratos, inRetratos}));
    EXPECT_EQ(fs::exists(retratos / Session::dataDirName / "catalog.sqlite"), !parentFirst);
    // The view lists its own photos only, and its folder is the open one in the sidebar.
    for (const auto& image : model->images()) {
      EXPECT_EQ(fs::path(image.path).parent_path(), retratos);
    }
    EXPECT_EQ(model->session()->folder(), retratos);
    EXPECT_EQ(model->folderName(), "retratos");
    EXPECT_EQ(status(*model), "3 fotos");
  }
}

TEST(AppModelSessions, ASubfolderWithAnOldCatalogOfItsOwnIsTakenIn) {
  AppHome home;
  const fs::path shoot = makeFolder(home / "shoot", 2);
  const fs::path retratos = makeFolder(shoot / "retratos", 3);
  const fs::path marked = retratos / "IMG_0000.CR2", edited = retratos / "IMG_0001.CR2",
                 disputed = retratos / "IMG_0002.CR2";
  // As an older version left them: the subfolder opened alone, with marks and an edit...
  {
    auto model = startModel({QString::fromStdString(retratos.string())});
    ASSERT_TRUE(settle(*model));
    workOn(*model, marked, 4, 0);
    workOn(*model, edited, 2, 1.5);
    workOn(*model, disputed, 1, 0);  // picked here
    model->closeSession();
  }
  // ...and the folder above opened later without it, rejecting one of those photos.
  fs::rename(retratos / Session::dataDirName, home / "aparte");
  {
    auto model = startModel({QString::fromStdString(shoot.string())});
    ASSERT_TRUE(settle(*model));
    const int i = indexOf(*model, disputed);
    model->setCurrent(i);
    model->setSelection({i});
    model->togglePick("reject");
    ASSERT_TRUE(settle(*model));
    model->closeSession();
  }
  fs::rename(home / "aparte", retratos / Session::dataDirName);
  const auto untouched = dataFolder(retratos);

  auto model = startModel();
  const std::vector<Opening> seen = {openAndLook(*model, retratos, marked),
                                     openAndLook(*model, retratos, edited),
                                     openAndLook(*model, shoot, disputed)};
  // The pick against the reject is a difference nothing dates: the catalog in use keeps its
  // reject and says so once, after the first import; the other photos take the pick and the
  // edit they lacked.
  const std::string note =
      "1 foto con marcas distintas en otro catálogo: quedaron las del catálogo de «shoot» · "
      "3 fotos";
  EXPECT_EQ(seen, (std::vector<Opening>{{"retratos", 3, "shoot", 4, "pick", 0, note},
                                        {"retratos", 3, "shoot", 2, "pick", 1.5, "3 fotos"},
                                        {"shoot", 5, "shoot", 1, "reject", 0, "5 fotos"}}));
  EXPECT_EQ(dataFolder(retratos), untouched);
  std::ifstream log(ZunCore::Log::file());
  const std::string text(std::istreambuf_iterator<char>(log), {});
  EXPECT_NE(text.find("Marcas distintas en otro catálogo para " + disputed.string()),
            std::string::npos)
      << text;
}

TEST(AppModelSessions, AFolderBelowACatalogThatDoesNotOpenOpensOnItsOwnAndSaysSo) {
  const struct {
    const char* label;
    std::function<void(const fs::path& file)> make;  // the catalog file of shoot/
    const char* why;
  } cases[] = {
      {"a file of another kind",
       [](const fs::path& file) {
         const std::string junk(4096, 'x');
         writeFile(file, std::vector<uint8_t>(junk.begin(), junk.end()));
       },
       "no es una base de datos"},
      {"another program's table called images",
       [](const fs::path& file) {
         ZunCore::SqliteDatabase db(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                    "otra");
         db.exec("CREATE TABLE images(x); INSERT INTO images VALUES(1);");
       },
       "es una base de datos de otro programa"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    AppHome home;
    const fs::path shoot = makeFolder(home / "shoot", 1);
    const fs::path retratos = makeFolder(shoot / "retratos", 2);
    const fs::path above = shoot / Session::dataDirName / "catalog.sqlite";
    fs::create_directories(above.parent_path());
    c.make(above);
    const std::vector<uint8_t> bytes = readFile(above);
    const auto time = fs::last_write_time(above);

    auto model = startModel();
    model->open(retratos);
    ASSERT_TRUE(model->session());
    EXPECT_EQ(model->session()->catalogFolder(), retratos);
    const std::string note =
        "Se usa el catálogo de «retratos»: el de «shoot» no abre (" + std::string(c.why) + ")";
    EXPECT_EQ(status(*model), "Leyendo la carpeta… · " + note);
    ASSERT_TRUE(settle(*model));
    EXPECT_EQ(status(*model), note + " · 2 fotos · 2 nuevas");
    EXPECT_EQ(model->images().size(), 2u);
    EXPECT_EQ(readFile(above), bytes);
    EXPECT_EQ(fs::last_write_time(above), time);
    // Nothing made beside it either (no log, no shared memory).
    EXPECT_EQ(std::distance(fs::directory_iterator(above.parent_path()), fs::directory_iterator()),
              1);
  }
}

// What a photographer met: below a shared folder whose catalog another user owns, every folder
// failed with "No se pudo abrir: no abre …/Compartida/.zunvera/catalog.sqlite". The folder
// opens now: on a catalog of its own, with the marks the shared catalog holds for its photos,
// or read-only when it cannot keep one either; the status names the shared folder, never its
// hidden file, and nothing in the shared folder's catalog is written.
TEST(AppModelSessions, AFolderBelowACatalogItCannotWriteOpensAndSaysSo) {
  for (const bool folderWritable : {true, false}) {
    SCOPED_TRACE(folderWritable ? "the folder can keep a catalog" : "nothing can be written");
    AppHome home;
    const fs::path shared = makeFolder(home / "Compartida", 1);
    const fs::path shoot = makeFolder(shared / "sesion", 2);
    const fs::path marked = shoot / "IMG_0000.CR2";
    {
      Session owner(shared);
      owner.importNew(false);
      ZunCore::Catalog& catalog = *owner.catalog();
      for (const ZunCore::CatalogImage& image : catalog.all()) {
        if (image.path != marked.string()) continue;
        catalog.setRating(image.id, 4);
        catalog.setPick(image.id, "pick");
      }
    }
    ASSERT_FALSE(fs::exists(shared / Session::dataDirName / "catalog.sqlite-wal"));
    if (!zuntest::withoutRoot({home.path()})) GTEST_SKIP() << "cannot give up root";
    TakenPermissions locked;
    locked.set(shared / Session::dataDirName / "catalog.sqlite", fs::perms::owner_read);
    locked.set(shared / Session::dataDirName, fs::perms::owner_read | fs::perms::owner_exec);
    if (!folderWritable) locked.set(shoot, fs::perms::owner_read | fs::perms::owner_exec);
    const auto above = treeState(shared / Session::dataDirName);
    const auto below = treeState(shoot);

    auto model = startModel({"--none"});
    model->open(shoot);
    ASSERT_TRUE(model->session());
    EXPECT_EQ(model->session()->catalogFolder(), shoot);
    EXPECT_EQ(model->sessionReadOnly(), !folderWritable);
    const std::string note = std::string(folderWritable ? "Se usa el catálogo de «sesion»: el de"
                                                        : "Solo lectura: el catálogo de") +
                             " «Compartida» no se puede escribir (permiso denegado)";
    // The folder shows at once; the shared catalog's marks come in off the window's thread.
    EXPECT_EQ(status(*model), "Leyendo la carpeta… · " + note);
    ASSERT_TRUE(settle(*model));
    EXPECT_EQ(status(*model), note + " · 2 fotos");
    const int i = indexOf(*model, marked);
    ASSERT_GE(i, 0);
    EXPECT_EQ(model->images()[size_t(i)].rating, 4);
    EXPECT_EQ(model->images()[size_t(i)].pick, "pick");
    model->setCurrent(i);
    model->setSelection({i});
    model->rate(2);
    ASSERT_TRUE(settle(*model));
    EXPECT_EQ(model->images()[size_t(i)].rating, folderWritable ? 2 : 4);
    if (!folderWritable) {
      EXPECT_EQ(status(*model), AppModel::readOnlyFolderText);
      EXPECT_EQ(treeState(shoot), below);
    }
    model->closeSession();
    EXPECT_EQ(treeState(shared / Session::dataDirName), above);
  }
}

// A catalog below that is no catalog our statements fit (here its people are a view of
// 300.000 rows: one without end filled the disk) is passed over before anything of it is read: the
// folder above opens with its own photos and the subfolder's, says which catalog it passed over,
// and the subfolder's catalog stays as it was.
TEST(AppModelSessions, ACatalogBelowThatDoesNotFitIsNamedAndLeftAsItWas) {
  AppHome home;
  const fs::path parent = makeFolder(home / "P", 1);
  const fs::path sub = makeFolder(parent / "sub", 1);
  fs::create_directories(sub / Session::dataDirName);
  ZunCore::SqliteDatabase((sub / Session::dataDirName / "catalog.sqlite").string(),
                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "otra")
      .exec(
          "CREATE VIEW people AS WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM r "
          "WHERE x < 300000) SELECT 'p' || x AS name FROM r");
  const auto below = treeState(sub / Session::dataDirName);

  auto model = startModel({"--none"});
  std::vector<std::string> said;
  QObject::connect(model.get(), &AppModel::statusChanged, [&] { said.push_back(status(*model)); });
  model->open(parent);
  ASSERT_TRUE(settle(*model));
  // The status says which catalog is read while it is, and no longer once it is passed over.
  EXPECT_EQ(said,
            (std::vector<std::string>{
                "Leyendo la carpeta…", "Incorporando el catálogo de «sub»…", "Leyendo la carpeta…",
                "No se pudo leer el catálogo de «sub»: es una base de datos de otro "
                "programa · 2 fotos · 2 nuevas"}));
  EXPECT_EQ(model->images().size(), 2u);
  EXPECT_EQ(treeState(sub / Session::dataDirName), below);
  const fs::path log = parent / Session::dataDirName / "catalog.sqlite-wal";
  EXPECT_LT(fs::exists(log) ? fs::file_size(log) : 0, 1u << 20);
}

// A large catalog above is taken at once and its pages read by the import; one found damaged
// there gives way: the folder opens again on a catalog of its own, and the status says why.
TEST(AppModelSessions, ALargeCatalogAboveFoundDamagedByTheImportGivesWay) {
  AppHome home;
  const fs::path shoot = makeFolder(home / "shoot", 1);
  const fs::path retratos = makeFolder(shoot / "retratos", 2);
  const fs::path file = shoot / Session::dataDirName / "catalog.sqlite";
  {
    Session whole(shoot);
    whole.importNew(false);
  }
  // Some 18 MB of settings after the photos' rows, no free page left, the last 30 % of the
  // file overwritten.
  growPastTheOpeningsLook(file);
  ASSERT_GT(fs::file_size(file), 17u << 20);
  ASSERT_FALSE(fs::exists(file.string() + "-wal"));
  damageTail(file);

  auto model = startModel({"--none"});
  model->open(retratos);
  EXPECT_EQ(model->session()->catalogFolder(), shoot);
  EXPECT_EQ(model->images().size(), 2u);
  EXPECT_EQ(status(*model), "Revisando el catálogo de «shoot»…");
  ASSERT_TRUE(settle(*model));
  ASSERT_TRUE(waitUntil([&] { return model->session()->catalogFolder() == retratos; }));
  ASSERT_TRUE(settle(*model));
  EXPECT_EQ(status(*model),
            "Se usa el catálogo de «retratos»: el de «shoot» no abre (la base de datos está "
            "dañada) · 2 fotos · 2 nuevas");
  EXPECT_EQ(model->images().size(), 2u);
}

// Nothing is written into a large catalog above before the opening's worker has read its
// pages, which comes before it takes in any catalog below; a mark given meanwhile is refused
// and the status says why. One found damaged gives way with its file exactly as it was: kept
// with a rollback journal, it is not even switched to a log. A sound one then takes in the
// catalog below, and the marks.
TEST(AppModelSessions, ALargeCatalogAboveTakesNothingBeforeItsPagesAreRead) {
  for (const bool damaged : {true, false}) {
    SCOPED_TRACE(damaged ? "an index entry without its row" : "sound");
    AppHome home;
    const fs::path shoot = makeFolder(home / "shoot", 1);
    const fs::path retratos = makeFolder(shoot / "retratos", 2);
    const fs::path data = shoot / Session::dataDirName;
    const fs::path file = data / "catalog.sqlite";
    // retratos/ kept a catalog of its own before shoot/ had one, and was marked since.
    {
      Session alone(retratos);
      alone.importNew(false);
    }
    {
      Session whole(shoot);
      whole.importNew(false);
    }
    StoreConnection(retratos / Session::dataDirName / "catalog.sqlite", SQLITE_OPEN_READWRITE)
        .exec("UPDATE images SET rating = 3");
    // Some 18 MB of settings after the photos' rows, no free page left.
    growPastTheOpeningsLook(file);
    StoreConnection(file, SQLITE_OPEN_READWRITE).exec("PRAGMA journal_mode=DELETE");
    ASSERT_GT(fs::file_size(file), 17u << 20);
    if (damaged) misdirectIndexEntry(file, "sqlite_autoindex_images_1");
    ASSERT_EQ(journalKind(file), "rollback");
    const std::string before = treeSeal(data);

    auto model = startModel({"--none"});
    model->open(retratos);
    EXPECT_EQ(model->session()->catalogFolder(), shoot);
    EXPECT_EQ(model->images().size(), 2u);
    EXPECT_EQ(status(*model), "Revisando el catálogo de «shoot»…");
    model->setCurrent(0);
    model->setSelection({0});
    model->rate(5);
    EXPECT_EQ(status(*model),
              "Se está revisando el catálogo de «shoot»: probá de nuevo en un momento");
    ASSERT_TRUE(settle(*model));
    if (damaged) {
      ASSERT_TRUE(waitUntil([&] { return model->session()->catalogFolder() == retratos; }));
      ASSERT_TRUE(settle(*model));
      EXPECT_EQ(status(*model),
                "Se usa el catálogo de «retratos»: el de «shoot» no abre (la base de datos está "
                "dañada) · 2 fotos");
      model->closeSession();
      EXPECT_EQ(treeSeal(data), before);
      continue;
    }
    EXPECT_EQ(model->session()->catalogFolder(), shoot);
    EXPECT_EQ(status(*model), "2 fotos");
    ASSERT_EQ(model->images().size(), 2u);
    EXPECT_EQ(model->images()[0].rating, 3);
    EXPECT_EQ(model->images()[1].rating, 3);
    model->setCurrent(0);
    model->setSelection({0});
    model->rate(5);
    EXPECT_EQ(model->images()[0].rating, 5);
    ASSERT_TRUE(settle(*model));
    model->closeSession();
    EXPECT_EQ(journalKind(file), "wal");
    StoreConnection stored(file, SQLITE_OPEN_READWRITE);
    auto rows = stored.prepare("SELECT rating FROM images ORDER BY rating");
    std::vector<int64_t> ratings;
    while (rows.next()) ratings.push_back(rows.int64(0));
    // shoot/'s own photo, and retratos/' two.
    EXPECT_EQ(ratings, (std::vector<int64_t>{0, 3, 5}));
  }
}

namespace {

// Holds an opening's worker where it is about to take in another catalog, until let go; let
// go at the latest when it goes, which waits for every background task to end.
class HeldAdoption {
 public:
  HeldAdoption() = default;
  HeldAdoption(const HeldAdoption&) = delete;
  HeldAdoption& operator=(const HeldAdoption&) = delete;
  ~HeldAdoption() {
    release();
    QThreadPool::globalInstance()->waitForDone();
  }

  std::function<void(const fs::path&)> hook() const {
    return [state = state_](const fs::path& folder) {
      std::unique_lock lock(state->mutex);
      state->folders.push_back(folder);
      // Held on the window's thread it would never be let go.
      if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        state->onWindowThread = true;
        return;
      }
      state->held = true;
      state->changed.wait(lock, [&] { return state->released; });
      state->held = false;
    };
  }
  bool held() const {
    const std::lock_guard lock(state_->mutex);
    return state_->held;
  }
  void release() {
    {
      const std::lock_guard lock(state_->mutex);
      state_->released = true;
    }
    state_->changed.notify_all();
  }
  // The folders whose catalogs were about to be taken in.
  std::vector<fs::path> folders() const {
    const std::lock_guard lock(state_->mutex);
    return state_->folders;
  }
  bool onWindowThread() const {
    const std::lock_guard lock(state_->mutex);
    return state_->onWindowThread;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    bool onWindowThread = false;
    std::vector<fs::path> folders;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A folder with one photo and a subfolder "sub" with two, whose own catalog gave the first of
// them (`marked`) 4 stars.
struct ShootWithSub {
  fs::path folder, sub, marked;
};

ShootWithSub shootWithSub(const fs::path& folder) {
  ShootWithSub shoot{makeFolder(folder, 1), makeFolder(folder / "sub", 2),
                     folder / "sub" / "IMG_0000.CR2"};
  Session own(shoot.sub);
  own.importNew(false);
  for (const ZunCore::CatalogImage& image : own.catalog()->all()) {
    if (image.path == shoot.marked.string()) own.catalog()->setRating(image.id, 4);
  }
  return shoot;
}

}  // namespace

// What a photographer met: under a large catalog he could not write, the first opening of a
// folder held the window for seconds while that catalog was checked and copied into the
// folder's own, and a subfolder's large catalog held it as long. The folder shows at once; the
// other catalog is taken in off the window's thread while the status says so, a mark given
// meanwhile is refused rather than settled against it (one given before it lands first and
// stays), and what it holds comes in when ready.
TEST(AppModelSessions, TheWindowAnswersWhileAnOpeningTakesInAnotherCatalog) {
  const struct {
    const char* label;
    bool openedBefore;  // the folder opened once before, the subfolder's catalog changed since
    bool markFirst;     // a mark given while the opening waits for a busy pool's thread
    size_t shownAtOnce;
    const char* after;  // the status once the import is done
    int64_t rating;     // the marked photo's stars in the end
  } cases[] = {
      {"a first opening", false, false, 0, "3 fotos · 1 nueva", 4},
      {"a subfolder's catalog changed since the last opening", true, false, 3, "3 fotos", 4},
      {"a mark given before the catalog is taken in", true, true, 3, "3 fotos", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    AppHome home;
    const ShootWithSub shoot = shootWithSub(home / "P");
    auto model = startModel({"--none"});
    if (c.openedBefore) {
      model->open(shoot.folder);
      ASSERT_TRUE(settle(*model));
      ZunCore::Catalog theirs(shoot.sub / Session::dataDirName / "catalog.sqlite");
      for (const ZunCore::CatalogImage& image : theirs.all()) {
        if (image.path == shoot.marked.string()) theirs.setPick(image.id, "pick");
      }
    }
    HeldAdoption hold;
    model->hooks().takingIn = hold.hook();
    std::optional<BusyPool> busy;
    if (c.markFirst) busy.emplace();

    model->open(shoot.folder);
    ASSERT_TRUE(model->session());
    EXPECT_EQ(model->session()->folder(), shoot.folder);
    EXPECT_EQ(model->images().size(), c.shownAtOnce);
    const auto rate = [&](int stars) {
      const int i = indexOf(*model, shoot.marked);
      ASSERT_GE(i, 0);
      model->setCurrent(i);
      model->setSelection({i});
      model->rate(stars);
    };
    if (c.markFirst) {
      rate(1);
      EXPECT_EQ(status(*model), "3 fotos");
      busy->release();
    }
    // The window goes on answering while the subfolder's catalog is taken in.
    ASSERT_TRUE(waitUntil(
        [&] { return hold.held() && status(*model) == "Incorporando el catálogo de «sub»…"; }));
    EXPECT_EQ(model->images().size(), c.shownAtOnce);
    if (c.shownAtOnce > 0) {
      rate(2);
      EXPECT_EQ(status(*model),
                "Se está incorporando el catálogo de «sub»: probá de nuevo en un momento");
      EXPECT_EQ(model->images()[size_t(indexOf(*model, shoot.marked))].rating, c.rating);
    }

    hold.release();
    ASSERT_TRUE(settle(*model));
    EXPECT_EQ(status(*model), c.after);
    EXPECT_EQ(model->images().size(), 3u);
    const int i = indexOf(*model, shoot.marked);
    ASSERT_GE(i, 0);
    EXPECT_EQ(model->images()[size_t(i)].rating, c.rating);
    EXPECT_EQ(model->images()[size_t(i)].pick,
              c.openedBefore ? std::optional<std::string>("pick") : std::nullopt);
    EXPECT_EQ(hold.folders(), std::vector<fs::path>{shoot.sub});
    EXPECT_FALSE(hold.onWindowThread());
    // Taken in, the photos take marks again.
    rate(3);
    ASSERT_TRUE(settle(*model));
    EXPECT_EQ(model->images()[size_t(i)].rating, 3);
    for (const ZunCore::CatalogImage& image : model->session()->catalog()->all()) {
      if (image.path == shoot.marked.string()) {
        EXPECT_EQ(image.rating, 3);
      }
    }
  }
}

// What a photographer met: the first opening of a folder below a large shared catalog he could
// not write showed "0 fotos" until that catalog was checked and copied, seconds. The folder's
// photos show at once, as its files have them, while the window takes no mark; the shared
// catalog's marks replace them once it is taken in, and a mark is taken again.
TEST(AppModelSessions, AFirstOpeningBelowACatalogItCannotWriteShowsThePhotosFirst) {
  for (const bool folderWritable : {true, false}) {
    SCOPED_TRACE(folderWritable ? "the folder can keep a catalog" : "nothing can be written");
    AppHome home;
    const fs::path shared = makeFolder(home / "Compartida", 1);
    const fs::path shoot = home / "Compartida" / "sesion";
    fs::create_directories(shoot);
    writePhoto(shoot / "IMG_0000.CR2", 0, 1);  // one star in the file
    writePhoto(shoot / "IMG_0001.CR2", 1);
    const fs::path marked = shoot / "IMG_0000.CR2";
    {
      Session owner(shared);
      owner.importNew(false);
      ZunCore::Catalog& catalog = *owner.catalog();
      for (const ZunCore::CatalogImage& image : catalog.all()) {
        if (image.path == marked.string()) catalog.setRating(image.id, 4);
      }
    }
    if (!zuntest::withoutRoot({home.path()})) GTEST_SKIP() << "cannot give up root";
    TakenPermissions locked;
    locked.set(shared / Session::dataDirName / "catalog.sqlite", fs::perms::owner_read);
    locked.set(shared / Session::dataDirName, fs::perms::owner_read | fs::perms::owner_exec);
    if (!folderWritable) locked.set(shoot, fs::perms::owner_read | fs::perms::owner_exec);

    auto model = startModel({"--none"});
    HeldAdoption hold;
    model->hooks().takingIn = hold.hook();
    model->open(shoot);
    ASSERT_TRUE(model->session());
    const std::string note = std::string(folderWritable ? "Se usa el catálogo de «sesion»: el de"
                                                        : "Solo lectura: el catálogo de") +
                             " «Compartida» no se puede escribir (permiso denegado)";
    // Held as the shared catalog is about to be taken in: the photos are there already.
    ASSERT_TRUE(waitUntil([&] {
      return hold.held() && model->images().size() == 2 &&
             status(*model) == "Incorporando el catálogo de «Compartida»… · " + note;
    }));
    const int i = indexOf(*model, marked);
    ASSERT_GE(i, 0);
    EXPECT_EQ(model->images()[size_t(i)].rating, 1);
    EXPECT_TRUE(model->current().has_value());
    if (folderWritable) {
      model->setCurrent(i);
      model->setSelection({i});
      model->rate(2);
      EXPECT_EQ(status(*model),
                "Se está incorporando el catálogo de «Compartida»: probá de nuevo en un momento");
      EXPECT_EQ(model->images()[size_t(i)].rating, 1);
    }

    hold.release();
    ASSERT_TRUE(settle(*model));
    EXPECT_EQ(status(*model), note + " · 2 fotos");
    ASSERT_EQ(model->images().size(), 2u);
    EXPECT_EQ(model->images()[size_t(indexOf(*model, marked))].rating, 4);
    if (folderWritable) {
      model->setCurrent(indexOf(*model, marked));
      model->setSelection({indexOf(*model, marked)});
      model->rate(2);
      ASSERT_TRUE(settle(*model));
      EXPECT_EQ(model->images()[size_t(indexOf(*model, marked))].rating, 2);
    }
    model->closeSession();
  }
}

// An opening left for another folder before it took in another catalog stops there: the
// folder opened last is the one shown and remembered, and the one left took nothing in, which
// it does when it is opened again.
TEST(AppModelSessions, AnOpeningLeftForAnotherStopsBeforeTakingInACatalog) {
  AppHome home;
  const ShootWithSub shoot = shootWithSub(home / "P");
  const fs::path other = makeFolder(home / "Q", 1);
  auto model = startModel({"--none"});
  {
    HeldAdoption hold;
    model->hooks().takingIn = hold.hook();
    model->open(shoot.folder);
    ASSERT_TRUE(waitUntil([&] { return hold.held(); }));
    model->open(other);
    // The folder opened meanwhile imports without waiting for the one left.
    ASSERT_TRUE(waitUntil([&] { return status(*model) == "1 foto · 1 nueva"; }));
    hold.release();
    ASSERT_TRUE(settle(*model));
  }
  model->hooks().takingIn = nullptr;
  EXPECT_EQ(model->session()->folder(), other);
  EXPECT_EQ(status(*model), "1 foto · 1 nueva");
  EXPECT_EQ(storedDefault(home, "lastFolder").toString().toStdString(), other.string());
  {
    ZunCore::Catalog left(shoot.folder / Session::dataDirName / "catalog.sqlite");
    EXPECT_TRUE(left.all().empty());
    EXPECT_FALSE(left.setting("adopted:sub"));
  }

  model->open(shoot.folder);
  ASSERT_TRUE(settle(*model));
  EXPECT_EQ(status(*model), "3 fotos · 1 nueva");
  const int i = indexOf(*model, shoot.marked);
  ASSERT_GE(i, 0);
  EXPECT_EQ(model->images()[size_t(i)].rating, 4);
}

TEST(AppModelSessions, LeavingASessionLetsGoOfEveryConnectionToItsCatalog) {
  // Develop keeps the catalog of the photo it had open: leaving the session, through closing
  // it or opening another folder, must leave the catalog closed, its log folded into the file.
  for (const bool closing : {true, false}) {
    SCOPED_TRACE(closing ? "closing the session" : "opening another folder");
    AppHome home;
    const fs::path folder = home / "sesion";
    fs::create_directories(folder);
    writeFile(folder / "A.jpg", encodeJpeg(quadrants(192, 128)));
    writeFile(folder / "B.jpg", encodeJpeg(quadrants(128, 192)));
    const fs::path other = makeFolder(home / "otra", 1);
    auto model = startModel();
    model->open(folder);
    ASSERT_TRUE(settle(*model));
    const int a = indexOf(*model, std::string("A.jpg"));
    model->setCurrent(a);
    model->enterDevelop();
    DevelopModel& develop = model->develop();
    ASSERT_TRUE(waitUntil([&] { return develop.loaded() != nullptr; }));
    ZunCore::Edit edit = develop.edit();
    edit.exposure = 0.7;
    develop.setEdit(edit);
    model->setMode(AppModel::Mode::grid);
    const std::string photo = model->images()[size_t(a)].path;
    std::weak_ptr<ZunCore::Catalog> catalog = model->session()->catalog();
    const fs::path file = catalog.lock()->url();

    if (closing) {
      model->closeSession();
    } else {
      model->open(other);
    }
    ASSERT_TRUE(settle(*model));
    develop.waitForTasks();
    EXPECT_TRUE(waitUntil([&] { return catalog.expired(); }));
    EXPECT_FALSE(fs::exists(file.string() + "-wal"));
    ZunCore::Catalog reread(file);
    const auto saved = reread.edit(photo);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->first.exposure, 0.7);
  }
}

// What a photographer met: in develop on a photo of 17_Boda, clicking retratos in the sidebar
// changed the top bar and the filmstrip, but develop kept the old photo, and an exposure drag
// rendered nothing and reached no catalog. Develop follows the folder to the photo shown (or
// gives way to the grid when there is none), and the old photo's pending change lands in its
// own catalog first.
TEST(AppModelSessions, DevelopFollowsAFolderOpenedWhileItIsOn) {
  const struct {
    const char* how;
    std::function<void(AppModel&, const fs::path&)> open;
    const char* shows;  // the photo develop ends on; none: back to the grid
  } cases[] = {
      {"a folder", [](AppModel& m, const fs::path& f) { m.open(f / "retratos"); }, "C.jpg"},
      {"a photo of it",
       [](AppModel& m, const fs::path& f) { m.openPath(f / "retratos" / "D.jpg"); }, "D.jpg"},
      {"a folder without photos", [](AppModel& m, const fs::path& f) { m.open(f / "vacia"); },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    AppHome home;
    const fs::path boda = home / "17_Boda", retratos = home / "retratos";
    fs::create_directories(boda);
    fs::create_directories(retratos);
    fs::create_directories(home / "vacia");
    writeFile(boda / "A.jpg", encodeJpeg(quadrants(192, 128)));
    writeFile(retratos / "C.jpg", encodeJpeg(quadrants(128, 192)));
    writeFile(retratos / "D.jpg", encodeJpeg(quadrants(160, 120)));
    auto model = startModel();
    // Opened before, as a photographer's folders are: its photos are there at once.
    model->open(retratos);
    ASSERT_TRUE(settle(*model));
    model->open(boda);
    ASSERT_TRUE(settle(*model));
    model->setCurrent(indexOf(*model, std::string("A.jpg")));
    model->enterDevelop();
    DevelopModel& develop = model->develop();
    ASSERT_TRUE(waitUntil([&] { return develop.loaded() != nullptr; }));
    ZunCore::Edit edit = develop.edit();
    edit.exposure = 0.7;
    develop.setEdit(edit);  // well inside the save's delay
    const std::string left = develop.path();
    const fs::path leftCatalog = model->session()->catalog()->url();

    c.open(*model, home.path());
    ASSERT_TRUE(settle(*model));
    {
      ZunCore::Catalog reread(leftCatalog);
      const auto saved = reread.edit(left);
      ASSERT_TRUE(saved);
      EXPECT_EQ(saved->first.exposure, 0.7);
    }
    if (!c.shows) {
      EXPECT_EQ(model->mode(), AppModel::Mode::grid);
      continue;
    }
    ASSERT_EQ(model->mode(), AppModel::Mode::develop);
    const ZunCore::CatalogImage* shown = model->currentImage();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->name, c.shows);
    EXPECT_EQ(develop.path(), shown->path);
    ASSERT_TRUE(waitUntil([&] { return develop.loaded() != nullptr; }));
    // An edit lands on the photo shown, in the catalog of the folder open.
    edit = develop.edit();
    edit.exposure = -0.3;
    develop.setEdit(edit);
    const auto catalog = model->session()->catalog();
    EXPECT_TRUE(waitUntil([&] {
      const auto saved = catalog->edit(shown->path);
      return saved && saved->first.exposure == -0.3;
    }));
    develop.waitForTasks();
  }
}

TEST(AppModelFolderTree, CountsFollowTheFilesASessionFinds) {
  AppHome home;
  const fs::path root = home / "Imágenes";
  const fs::path shoot = makeFolder(root / "shoot", 2);
  const fs::path retratos = makeFolder(shoot / "retratos", 3);
  auto model = startModel();
  model->setRootFolder(root);
  ASSERT_TRUE(settle(*model));
  const auto count = [&](const fs::path& folder) -> int64_t {
    for (const auto& node : model->folderTree()) {
      if (node.url == folder) return node.count;
    }
    return -1;
  };
  ASSERT_EQ(count(retratos), 3);

  struct Step {
    const char* label;
    std::function<void()> act;
    fs::path folder;
    int64_t count;
  };
  const Step steps[] = {
      {"a photo added, then its folder opened",
       [&] {
         writePhoto(retratos / "IMG_0009.CR2", 9);
         model->open(retratos);
       },
       retratos, 4},
      {"a photo of the parent gone, then the parent opened",
       [&] {
         fs::remove(shoot / "IMG_0000.CR2");
         model->open(shoot);
       },
       shoot, 1},
      {"photos of the child gone, then the parent read again",
       [&] {
         fs::remove(retratos / "IMG_0009.CR2");
         fs::remove(retratos / "IMG_0000.CR2");
         model->rescan();
       },
       retratos, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    step.act();
    ASSERT_TRUE(settle(*model));
    EXPECT_TRUE(waitUntil([&] { return count(step.folder) == step.count; })) << count(step.folder);
  }
}

TEST(AppModelFolderTree, OrderCountsAndLimits) {
  AppHome home;
  const fs::path root = home / "Imágenes";
  auto touch = [](const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
  };
  touch(root / "2024-01" / "a.CR2");
  touch(root / "2025-03" / "a.CR2");
  touch(root / "2025-03" / "a.JPG");  // the camera's JPEG beside its RAW is no photo of its own
  touch(root / "2025-03" / "b.CR2");
  touch(root / "2025-10" / "x.jpg");
  touch(root / "2025-10" / "viaje" / "foto9" / "a.CR2");
  touch(root / "2025-10" / "viaje" / "foto10" / "a.CR2");
  touch(root / "2025-10" / "viaje" / "foto10" / "b.CR2");
  touch(root / "2025-10" / ".zunvera" / "a.CR2");  // the session's data folder
  touch(root / "2025-10" / ".oculta" / "a.CR2");
  touch(root / "vacia" / "notas.txt");
  touch(root / "2024-01" / "1" / "2" / "3" / "4" / "a.CR2");  // depth 5: never looked at
  fs::create_directories(root / "2024-01" / Session::dataDirName);

  using Node = AppModel::FolderNode;
  const std::vector<Node> expected = {
      {root, 0, 0},
      {root / "2025-10", 1, 1},
      {root / "2025-10" / "viaje", 2, 0},
      {root / "2025-10" / "viaje" / "foto10", 3, 2},
      {root / "2025-10" / "viaje" / "foto9", 3, 1},
      {root / "2025-03", 1, 2},
      {root / "2024-01", 1, 1},
  };
  EXPECT_EQ(AppModel::buildTree(root, 4), expected);
  EXPECT_EQ(AppModel::buildTree(root, 1), (std::vector<Node>{{root, 0, 0},
                                                             {root / "2025-10", 1, 1},
                                                             {root / "2025-03", 1, 2},
                                                             {root / "2024-01", 1, 1}}));

  // Photos only five levels down: nothing to list.
  const fs::path deep = home / "profunda";
  touch(deep / "1" / "2" / "3" / "4" / "5" / "a.CR2");
  EXPECT_TRUE(AppModel::buildTree(deep, 4).empty());
  EXPECT_TRUE(AppModel::buildTree(home / "no-existe", 4).empty());
}

TEST(AppModelFolderTree, ScanShowsTheCurrentRootOnly) {
  AppHome home;
  const fs::path first = home / "uno";
  const fs::path second = home / "dos";
  makeFolder(first / "s", 1);
  makeFolder(second / "s", 2);
  auto model = startModel();

  // Two scans back to back: whichever finishes last, the tree is the second root's.
  model->setRootFolder(first);
  model->setRootFolder(second);
  ASSERT_TRUE(settle(*model));
  ASSERT_FALSE(model->folderTree().empty());
  EXPECT_EQ(model->folderTree()[0].url, second);
  EXPECT_EQ(model->folderTree()[1].count, 2);
  EXPECT_EQ(storedDefault(home, "rootFolder").toString().toStdString(), second.string());
  model->scanRoot();
  ASSERT_TRUE(settle(*model));
  EXPECT_EQ(model->folderTree()[0].url, second);
}

// Work given while the pages of a large catalog above are read is not lost: a develop change
// waits and reaches the catalog once it takes writes, and a turn is refused, saying why.
TEST(AppModelSessions, WorkGivenWhileALargeCatalogAboveIsReadIsKeptOrRefused) {
  AppHome home;
  const fs::path shoot = makeFolder(home / "shoot", 1);
  const fs::path retratos = makeFolder(shoot / "retratos", 2);
  const fs::path file = shoot / Session::dataDirName / "catalog.sqlite";
  {
    Session whole(shoot);
    whole.importNew(false);
  }
  growPastTheOpeningsLook(file);
  StoreConnection(file, SQLITE_OPEN_READWRITE).exec("PRAGMA journal_mode=DELETE");
  ASSERT_GT(fs::file_size(file), 17u << 20);

  HeldAdoption held;
  AppModel::Hooks hooks;
  hooks.checkingPages = held.hook();
  auto model = startModel({"--none"}, hooks);
  model->open(retratos);
  ASSERT_TRUE(waitUntil([&] { return held.held(); }));
  ASSERT_EQ(model->images().size(), 2u);
  const std::string edited = model->images()[0].path;
  const std::string turned = model->images()[1].path;
  const std::shared_ptr<ZunCore::Catalog> catalog = model->session()->catalog();

  EXPECT_FALSE(model->turn(std::set<int>{1}, true));
  EXPECT_EQ(status(*model),
            "Se está revisando el catálogo de «shoot»: probá de nuevo en un momento");
  model->setCurrent(0);
  model->setSelection({0});
  model->enterDevelop();
  ASSERT_EQ(model->develop().path(), edited);
  ZunCore::Edit e = model->develop().edit();
  e.exposure = 0.7;
  model->develop().setEdit(e);
  model->flushDevelop();
  processEvents();
  EXPECT_TRUE(model->session()->checking());
  EXPECT_FALSE(catalog->edit(edited));

  held.release();
  ASSERT_TRUE(settle(*model));
  ASSERT_EQ(model->session()->catalogFolder(), shoot);
  EXPECT_TRUE(waitUntil([&] {
    const auto stored = catalog->edit(edited);
    return stored && stored->first.exposure == 0.7;
  }));
  EXPECT_FALSE(catalog->edit(turned));
}
