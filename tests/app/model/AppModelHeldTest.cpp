// Develop's changes given while a folder opens (its large catalog above still being checked,
// or a catalog below being taken in) end in the catalog the photo belongs to, whatever ends
// the wait: the check or intake itself, a quit, the folder left, the catalog given up. One
// that cannot be kept, or that was made on settings older than the ones taken in, is said.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "AppTestSupport.h"
#include "StoreConnection.h"
#include "StoreStates.h"
#include "catalog/Session.h"
#include "develop/DevelopModel.h"
#include "edit/EditLimits.h"
#include "support/Sqlite.h"
#include "support/TestPhotos.h"

using namespace zuntest;
using ZunCore::Session;
namespace fs = std::filesystem;

namespace {

// `count` photos IMG_0000.CR2 … one minute apart.
fs::path photosIn(const fs::path& folder, int count) {
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.CR2", i);
    char date[32];
    std::snprintf(date, sizeof date, "2024:03:09 10:%02d:00", i);
    TestCr2 photo;
    photo.date = date;
    photo.write(folder / name);
  }
  return folder;
}

fs::path catalogOf(const fs::path& folder) {
  return folder / Session::dataDirName / "catalog.sqlite";
}

// The exposure the catalog of `folder` holds for `photo`, read through a connection of the
// test's own; nothing when it holds no settings for it.
std::optional<double> storedExposure(const fs::path& folder, const fs::path& photo) {
  if (!fs::exists(catalogOf(folder))) return std::nullopt;
  StoreConnection db(catalogOf(folder), SQLITE_OPEN_READONLY);
  auto st = db.prepare("SELECT json FROM edits WHERE path=?");
  st.bind(1, std::string_view(photo.string()));
  if (st.step() != SQLITE_ROW) return std::nullopt;
  ZunCore::EditLimits::Dropped dropped;
  const auto edit = ZunCore::EditLimits::decode(st.text(0).value_or(""), dropped);
  if (!edit) return std::nullopt;
  return edit->exposure;
}

// Stores `exposure` for `photo` in the catalog of `folder`, saved `secondsAgo`.
void storeExposure(const fs::path& folder, const fs::path& photo, double exposure, int secondsAgo) {
  {
    ZunCore::Catalog catalog(catalogOf(folder));
    ZunCore::Edit edit;
    edit.exposure = exposure;
    catalog.saveEdit(photo.string(), edit, "");
  }
  StoreConnection db(catalogOf(folder), SQLITE_OPEN_READWRITE);
  auto st = db.prepare("UPDATE edits SET updated_at = updated_at - ? WHERE path=?");
  st.bind(1, int64_t(secondsAgo)).bind(2, std::string_view(photo.string()));
  st.run();
}

// Holds the opening's worker where a hook calls it until released.
class Gate {
 public:
  Gate() = default;
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  ~Gate() {
    release();
    QThreadPool::globalInstance()->waitForDone();
  }
  std::function<void(const fs::path&)> hook() const {
    return [state = state_](const fs::path&) {
      std::unique_lock lock(state->mutex);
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

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

int indexOfPath(const AppModel& model, const fs::path& file) {
  for (size_t i = 0; i < model.images().size(); ++i) {
    if (model.images()[i].path == file.string()) return int(i);
  }
  ADD_FAILURE() << file << " is not listed";
  return -1;
}

void setExposure(AppModel& model, double exposure) {
  ZunCore::Edit e = model.develop().edit();
  e.exposure = exposure;
  model.develop().setEdit(e);
  model.flushDevelop();
}

// How the wait for the opening ends after the change.
enum class Then { stay, quit, leave, close, drop };

const char* nameOf(Then then) {
  switch (then) {
    case Then::stay:
      return "the app stays on the folder";
    case Then::quit:
      return "the window is closed";
    case Then::leave:
      return "another folder is opened";
    case Then::close:
      return "the session is closed";
    case Then::drop:
      return "the app ends without its window";
  }
  return "";
}

// Ends the wait as `then` says, `release` letting the opening go on; whether the window was
// told to close. The model is gone after quit and drop.
bool endWait(std::unique_ptr<AppModel>& model, Then then, const fs::path& other,
             const std::function<void()>& release, bool closes = true) {
  bool closed = false;
  switch (then) {
    case Then::stay:
      release();
      EXPECT_TRUE(settle(*model));
      break;
    case Then::quit: {
      QObject::connect(model.get(), &AppModel::readyToClose, [&] { closed = true; });
      release();
      if (model->mayQuit()) {
        // Nothing waits: the window closes at once.
        closed = true;
        model.reset();
        break;
      }
      if (closes) {
        EXPECT_TRUE(waitUntil([&] { return closed; }));
        EXPECT_TRUE(model->mayQuit());
        model.reset();
      } else {
        EXPECT_TRUE(settle(*model));
      }
      break;
    }
    case Then::leave:
      model->open(other);
      release();
      model.reset();  // waits for what it still saves
      break;
    case Then::close:
      model->closeSession();
      release();
      model.reset();
      break;
    case Then::drop:
      release();
      model.reset();
      break;
  }
  return closed;
}

}  // namespace

// A large catalog above is checked while the folder below opens: a develop change given
// meanwhile waits, and reaches the catalog the photo then belongs to however the wait ends
// (the one above once found sound, the folder's own once it is given up as damaged); a quit
// waits for it, saying so, and closes the window once it is in.
TEST(AppModelHeld, AChangeGivenWhileALargeCatalogAboveIsCheckedIsKept) {
  const struct {
    bool damaged;
    Then then;
  } cases[] = {
      {false, Then::stay}, {false, Then::quit}, {false, Then::leave}, {false, Then::close},
      {false, Then::drop}, {true, Then::stay},  {true, Then::quit},   {true, Then::leave},
      {true, Then::close}, {true, Then::drop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.damaged ? "damaged, " : "sound, ") + nameOf(c.then));
    AppHome home;
    const fs::path shoot = photosIn(home / "shoot", 1);
    const fs::path retratos = photosIn(shoot / "retratos", 2);
    const fs::path other = photosIn(home / "otra", 1);
    const fs::path file = catalogOf(shoot);
    {
      Session whole(shoot);
      whole.importNew(false);
    }
    growPastTheOpeningsLook(file);
    StoreConnection(file, SQLITE_OPEN_READWRITE).exec("PRAGMA journal_mode=DELETE");
    if (c.damaged) misdirectIndexEntry(file, "sqlite_autoindex_images_1");
    const fs::path photo = retratos / "IMG_0000.CR2";

    Gate gate;
    AppModel::Hooks hooks;
    hooks.checkingPages = gate.hook();
    auto model = startModel({"--none"}, hooks);
    model->open(retratos);
    ASSERT_TRUE(waitUntil([&] { return gate.held(); }));
    model->setCurrent(indexOfPath(*model, photo));
    model->enterDevelop();
    ASSERT_EQ(model->develop().path(), photo.string());
    setExposure(*model, 0.7);
    EXPECT_EQ(model->develop().status().toStdString(),
              "Revisando el catálogo de «shoot»: los ajustes se guardan cuando termine");
    EXPECT_FALSE(storedExposure(shoot, photo));
    if (c.then == Then::quit) {
      // The quit waits, and says for what, asking nothing.
      EXPECT_FALSE(model->mayQuit());
      EXPECT_EQ(model->status().toStdString(),
                "Zunvera se cierra después de guardar el ajuste de IMG_0000.CR2, cuando termine "
                "la revisión del catálogo de «shoot»");
    }

    endWait(model, c.then, other, [&] { gate.release(); });
    if (model) {
      // Said nowhere as lost.
      EXPECT_EQ(model->status().toStdString().find("No se guardó"), std::string::npos);
      model.reset();
    }
    const fs::path owner = c.damaged ? retratos : shoot;
    EXPECT_EQ(storedExposure(owner, photo), 0.7);
    if (c.damaged) {
      EXPECT_FALSE(storedExposure(shoot, photo));
    }
  }
}

// Where the catalog above is given up and the folder cannot keep a catalog of its own, the
// change cannot be kept: the status says which, and goes on saying it.
TEST(AppModelHeld, AChangeThatCannotBeKeptIsSaidAndStaysSaid) {
  AppHome home;
  const fs::path shoot = photosIn(home / "shoot", 1);
  const fs::path retratos = photosIn(shoot / "retratos", 2);
  const fs::path file = catalogOf(shoot);
  {
    Session whole(shoot);
    whole.importNew(false);
  }
  growPastTheOpeningsLook(file);
  StoreConnection(file, SQLITE_OPEN_READWRITE).exec("PRAGMA journal_mode=DELETE");
  misdirectIndexEntry(file, "sqlite_autoindex_images_1");
  // Its data folder is a file: no catalog can be made there.
  std::ofstream(retratos / Session::dataDirName) << "no";
  const fs::path photo = retratos / "IMG_0000.CR2";

  Gate gate;
  AppModel::Hooks hooks;
  hooks.checkingPages = gate.hook();
  auto model = startModel({"--none"}, hooks);
  model->open(retratos);
  ASSERT_TRUE(waitUntil([&] { return gate.held(); }));
  model->setCurrent(indexOfPath(*model, photo));
  model->enterDevelop();
  setExposure(*model, 0.7);
  gate.release();
  const std::string lost = "No se guardó el ajuste de IMG_0000.CR2: ";
  ASSERT_TRUE(waitUntil([&] { return model->status().toStdString().rfind(lost, 0) == 0; }));
  ASSERT_TRUE(settle(*model));
  EXPECT_EQ(model->status().toStdString().rfind(lost, 0), 0u) << model->status().toStdString();
  model->setStatus("3 fotos");
  EXPECT_EQ(model->status().toStdString().rfind(lost, 0), 0u);
  EXPECT_TRUE(model->mayQuit());
}

// A catalog below is taken in while the folder above opens, bringing a newer edit of a photo
// than the folder's own catalog holds. A change given before or during the intake was made on
// the older settings: it does not overwrite the newer edit, the photo shows that one and the
// status says the change was not kept. One given after it is made on the newer edit and kept.
TEST(AppModelHeld, AChangeMadeOnSettingsOlderThanAnIntakeBringsIsNotSavedOverThem) {
  enum class When { before, during, after };
  const struct {
    When when;
    Then then;
    bool kept;  // the change ends in the catalog
  } cases[] = {
      {When::before, Then::stay, false}, {When::during, Then::stay, false},
      {When::during, Then::quit, false}, {When::during, Then::leave, false},
      {When::during, Then::drop, false}, {When::after, Then::stay, true},
      {When::after, Then::quit, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.when == When::before   ? "before, "
                             : c.when == When::during ? "during, "
                                                      : "after, ") +
                 nameOf(c.then));
    AppHome home;
    const fs::path top = photosIn(home / "P", 1);
    const fs::path sub = photosIn(top / "sub", 2);
    const fs::path other = photosIn(home / "Q", 1);
    const fs::path photo = sub / "IMG_0000.CR2";
    {
      Session own(sub);
      own.importNew(false);
    }
    {
      Session whole(top);
      whole.importNew(false);
    }
    // The folder above holds an edit an hour old; the one below, edited since, a newer one.
    storeExposure(top, photo, 0.5, 3600);
    storeExposure(sub, photo, -1.0, 60);

    Gate gate;
    std::optional<BusyPool> busy;
    if (c.when == When::before) busy.emplace();
    AppModel::Hooks hooks;
    hooks.takingIn = gate.hook();
    auto model = startModel({"--none"}, hooks);
    model->open(top);
    model->setCurrent(indexOfPath(*model, photo));
    model->enterDevelop();
    ASSERT_EQ(model->develop().path(), photo.string());
    EXPECT_EQ(model->develop().edit().exposure, 0.5);
    if (c.when == When::before) {
      setExposure(*model, 2.05);
      busy->release();
    }
    ASSERT_TRUE(waitUntil([&] { return gate.held(); }));
    if (c.when == When::during) {
      setExposure(*model, 2.05);
      // Revelar says what the change waits for.
      EXPECT_EQ(model->develop().status().toStdString(),
                "Incorporando el catálogo de «sub»: los ajustes se guardan cuando termine, salvo "
                "los que traiga más nuevos");
    }
    EXPECT_EQ(storedExposure(top, photo), 0.5);
    if (c.when == When::after) {
      gate.release();
      ASSERT_TRUE(settle(*model));
      EXPECT_EQ(model->develop().edit().exposure, -1.0);
      setExposure(*model, 2.05);
    }

    const bool closed = endWait(
        model, c.then, other, [&] { gate.release(); }, c.kept);
    if (c.then == Then::quit) {
      EXPECT_EQ(closed, c.kept);
    }
    if (model) {
      const std::string said = model->status().toStdString();
      if (c.kept) {
        EXPECT_EQ(said.find("No se guardó"), std::string::npos) << said;
      } else {
        EXPECT_EQ(said.rfind("No se guardó el ajuste de IMG_0000.CR2: un catálogo incorporado "
                             "trajo un ajuste más nuevo, que es el que queda",
                             0),
                  0u)
            << said;
        EXPECT_EQ(model->develop().edit().exposure, -1.0);
        // Said, the next quit closes the window.
        EXPECT_TRUE(model->mayQuit());
      }
      model.reset();
    }
    EXPECT_EQ(storedExposure(top, photo), c.kept ? 2.05 : -1.0);
  }
}
