// The face workflow of the model, driven by a scripted engine that answers with chosen faces:
// detection runs and their progress, naming, confirming and rejecting, the person keywords,
// the questions of the filter and the views, and what happens when the engine, the catalog or
// the session gives way.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QSettings>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>

#include "AppTestSupport.h"
#include "StoreConnection.h"
#include "TestPhotos.h"
#include "catalog/Catalog.h"
#include "catalog/Session.h"
#include "faces/FaceEngine.h"
#include "support/Sqlite.h"

using namespace zuntest;
using ZunCore::Face;
using ZunCore::FaceEngine;
using ZunCore::Person;
namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

// Unit embeddings whose dot products are chosen: burstEmb(0) and burstEmb(0.1) are burst-like
// copies of one face (0.995), burstEmb(0) and strangerEmb(k) are different people (0).
std::vector<float> burstEmb(double angle) {
  return {float(std::cos(angle)), float(std::sin(angle)), 0, 0};
}
std::vector<float> strangerEmb(int k) {
  std::vector<float> v(4, 0);
  v[size_t(2 + k % 2)] = 1;
  return v;
}

FaceEngine::DetectedFace faceReply(std::vector<float> emb, double alto = 0.3, double nitidez = 50) {
  return {{0.2, 0.2, 0.5, 0.2 + alto}, alto, 0.9, nitidez, std::move(emb)};
}

// Answers every photo named in `replies` (by file name) with its faces; others get no reply.
// A photo named in `failures` first gets that many failures of the server, told as `failure`.
// `allow` holds detections back: the one past it waits until allowed.
class ScriptedFaceEngine : public FaceEngine {
 public:
  std::map<std::string, std::vector<DetectedFace>> replies;
  std::map<std::string, int> failures;
  std::string failure = "el detector de caras se detuvo";
  bool startOk = true;
  std::atomic<int> starts{0};
  std::atomic<int> detections{0};
  std::atomic<bool> waiting{false};

  bool start() override {
    ++starts;
    return startOk;
  }
  std::optional<Response> detect(const ZunCore::CatalogImage& image) override {
    {
      std::unique_lock lock(mutex_);
      waiting = detections >= allowed_;
      open_.wait(lock, [&] { return detections < allowed_; });
      waiting = false;
      ++detections;
      failed_.reset();
      if (int& left = failures[image.name]; left > 0) {
        --left;
        failed_ = failure;
        return std::nullopt;
      }
    }
    const auto at = replies.find(image.name);
    if (at == replies.end()) return std::nullopt;
    Response r;
    r.w = 6000;
    r.h = 4000;
    r.faces = at->second;
    return r;
  }
  std::string lastError() const override { return "sin motor de prueba"; }
  std::optional<std::string> lastDetectFailure() const override {
    std::lock_guard lock(mutex_);
    return failed_;
  }

  void allow(int n) {
    {
      std::lock_guard lock(mutex_);
      allowed_ = n;
    }
    open_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable open_;
  std::optional<std::string> failed_;
  int allowed_ = INT_MAX;
};

// A folder of photos with the model on it and the scripted engine in the model's place.
struct FaceShoot {
  AppHome home;
  TempDir dir;
  fs::path folder = dir / "sesion";
  std::shared_ptr<ScriptedFaceEngine> engine = std::make_shared<ScriptedFaceEngine>();
  std::unique_ptr<AppModel> model;

  explicit FaceShoot(const Names& names,
                     std::map<std::string, std::vector<FaceEngine::DetectedFace>> replies = {}) {
    fs::create_directories(folder);
    for (const std::string& name : names) TestCr2().write(folder / name);
    engine->replies = std::move(replies);
    model = startWithoutPasses(folder);
    model->setFaceEngine(engine);
  }
  ~FaceShoot() {
    engine->allow(INT_MAX);  // a run held back must be able to end with the model
    model.reset();
  }

  bool detect() {
    model->runFaceDetection();
    const bool done = waitUntil([&] { return !model->faceDetectionRunning(); });
    processEvents();
    AppModel::persistQueue().drain();
    return done;
  }
  const std::string& path(const std::string& name) const {
    return model->images()[size_t(indexOf(*model, name))].path;
  }
  const Face& face(const std::string& name, size_t k = 0) const {
    return model->facesByPath().at(path(name)).at(k);
  }
  const Names& keywords(const std::string& name) const {
    return model->images()[size_t(indexOf(*model, name))].keywords;
  }
  int64_t personId(const std::string& name) const {
    for (const Person& p : model->people()) {
      if (p.name == name) return p.id;
    }
    ADD_FAILURE() << "no person " << name;
    return -1;
  }
  // Every writing queued so far has landed.
  std::vector<Face> stored() const {
    AppModel::persistQueue().drain();
    return model->session()->catalog()->allFaces();
  }
  std::optional<Face> storedFace(int64_t id) const {
    for (const Face& f : stored()) {
      if (f.id == id) return f;
    }
    return std::nullopt;
  }
  Names storedKeywords(const std::string& name) const {
    AppModel::persistQueue().drain();
    for (const auto& image : model->session()->catalog()->all()) {
      if (image.name == name) return image.keywords;
    }
    return {"(none)"};
  }
};

Names facePhotoNames(int n) {
  Names names;
  for (int i = 1; i <= n; ++i) {
    std::string number = std::to_string(i);
    names.push_back("IMG_" + std::string(4 - number.size(), '0') + number + ".CR2");
  }
  return names;
}

}  // namespace

TEST(AppModelFaces, ARunStoresEachAnsweredPhotoAndLaterRunsTakeOnlyWhatIsLeft) {
  FaceShoot shoot({"A.CR2", "B.CR2"}, {{"A.CR2", {faceReply(burstEmb(0))}}});
  EXPECT_EQ(shoot.model->facesDoneCount(), 0);
  const QString status = shoot.model->status();
  ASSERT_TRUE(shoot.detect());
  EXPECT_EQ(shoot.model->status(), status);  // success tells nothing
  EXPECT_EQ(shoot.engine->starts, 1);
  EXPECT_EQ(shoot.model->facesDoneCount(), 1);  // B had no reply: it stays not done
  ASSERT_EQ(shoot.model->facesByPath().count(shoot.path("A.CR2")), 1u);
  EXPECT_EQ(shoot.face("A.CR2").state, "auto");
  EXPECT_FALSE(shoot.face("A.CR2").personId);
  EXPECT_EQ(shoot.face("A.CR2").emb, burstEmb(0));
  EXPECT_FALSE(shoot.model->facesProgress());

  // The next run asks only for B; once B is done, a run starts nothing at all.
  shoot.engine->replies["B.CR2"] = {};
  ASSERT_TRUE(shoot.detect());
  EXPECT_EQ(shoot.engine->detections, 3);
  EXPECT_EQ(shoot.model->facesDoneCount(), 2);
  const int starts = shoot.engine->starts;
  std::vector<std::optional<AppModel::Progress>> seen;
  QObject::connect(shoot.model.get(), &AppModel::facesProgressChanged,
                   [&] { seen.push_back(shoot.model->facesProgress()); });
  shoot.model->runFaceDetection();
  EXPECT_FALSE(shoot.model->faceDetectionRunning());
  processEvents();
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(shoot.engine->starts, starts);
}

TEST(AppModelFaces, TwentyFivePhotosRefreshAfterTheTenthTheTwentiethAndTheLast) {
  const Names names = facePhotoNames(25);
  std::map<std::string, std::vector<FaceEngine::DetectedFace>> replies;
  for (size_t i = 0; i < names.size(); ++i) replies[names[i]] = {faceReply(strangerEmb(int(i)))};
  FaceShoot shoot(names, replies);
  AppModel& model = *shoot.model;

  std::vector<std::optional<AppModel::Progress>> progress;
  std::vector<size_t> refreshes;  // photos with faces at each refresh during the run
  QObject::connect(&model, &AppModel::facesProgressChanged,
                   [&] { progress.push_back(model.facesProgress()); });
  QObject::connect(&model, &AppModel::facesByPathChanged, [&] {
    if (model.faceDetectionRunning()) refreshes.push_back(model.facesByPath().size());
  });

  // Held at its first photo, a second request changes nothing.
  shoot.engine->allow(0);
  model.runFaceDetection();
  ASSERT_TRUE(waitUntil([&] { return shoot.engine->waiting.load(); }));
  model.runFaceDetection();
  EXPECT_EQ(model.facesProgress(), (AppModel::Progress{0, 25}));
  shoot.engine->allow(INT_MAX);
  ASSERT_TRUE(waitUntil([&] { return !model.faceDetectionRunning(); }));
  processEvents();

  EXPECT_EQ(shoot.engine->starts, 1);
  EXPECT_EQ(shoot.engine->detections, 25);
  std::vector<std::optional<AppModel::Progress>> expected;
  for (int64_t i = 0; i <= 25; ++i) expected.push_back(AppModel::Progress{i, 25});
  expected.push_back(std::nullopt);
  EXPECT_EQ(progress, expected);
  EXPECT_EQ(refreshes, (std::vector<size_t>{10, 20, 25}));
  EXPECT_EQ(model.facesByPath().size(), 25u);
  EXPECT_EQ(model.facesDoneCount(), 25);
}

// Ana's face in A, a burst-like copy in B, a blurred copy in D; another person in C.
TEST(AppModelFaces, NamingMatchesCopiesAndKeepsPersonKeywordsInStep) {
  FaceShoot shoot({"A.CR2", "B.CR2", "C.CR2", "D.CR2"},
                  {{"A.CR2", {faceReply(burstEmb(0))}},
                   {"B.CR2", {faceReply(burstEmb(0.1))}},
                   {"C.CR2", {faceReply(strangerEmb(0)), faceReply(strangerEmb(1))}},
                   {"D.CR2", {faceReply(burstEmb(0.05), 0.3, 5)}}});
  AppModel& model = *shoot.model;
  ASSERT_TRUE(shoot.detect());
  // Typed by hand before any person exists: "Ana" on C, "boda" on B.
  model.update(indexOf(model, "C.CR2"), [](auto& r) { r.keywords = {"Ana", "fiesta"}; });
  model.update(indexOf(model, "B.CR2"), [](auto& r) { r.keywords = {"boda"}; });

  model.name(shoot.face("A.CR2"), " \tAna  ");
  const int64_t ana = shoot.personId("Ana");
  EXPECT_EQ(shoot.face("A.CR2").personId, ana);
  EXPECT_EQ(shoot.face("A.CR2").state, "ref");
  EXPECT_EQ(shoot.face("A.CR2").sim, 1);
  EXPECT_EQ(shoot.face("B.CR2").personId, ana);  // the burst copy: a sure machine match
  EXPECT_EQ(shoot.face("B.CR2").state, "auto");
  EXPECT_GT(shoot.face("B.CR2").sim, 0.9);
  EXPECT_EQ(shoot.face("D.CR2").state, "posible");  // too blurred to be sure
  EXPECT_FALSE(shoot.face("C.CR2").personId);       // another person is not Ana
  EXPECT_FALSE(shoot.face("C.CR2", 1).personId);

  EXPECT_EQ(shoot.keywords("A.CR2"), (Names{"Ana"}));
  EXPECT_EQ(shoot.keywords("B.CR2"), (Names{"boda", "Ana"}));
  EXPECT_EQ(shoot.keywords("D.CR2"), Names{});
  EXPECT_EQ(shoot.keywords("C.CR2"), (Names{"Ana", "fiesta"}));  // not touched yet
  // The machine's match and the keywords are stored.
  const std::optional<Face> b = shoot.storedFace(shoot.face("B.CR2").id);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->personId, ana);
  EXPECT_EQ(b->state, "auto");
  EXPECT_EQ(shoot.storedKeywords("B.CR2"), (Names{"boda", "Ana"}));

  EXPECT_EQ(model.personCounts(), (std::map<int64_t, std::pair<int, int>>{{ana, {2, 1}}}));
  struct Ask {
    std::string photo;
    bool possible;
    bool has;
  };
  for (const Ask& ask :
       {Ask{"A.CR2", false, true}, Ask{"B.CR2", false, true}, Ask{"D.CR2", false, false},
        Ask{"D.CR2", true, true}, Ask{"C.CR2", true, false}}) {
    EXPECT_EQ(model.photoHasPerson(shoot.path(ask.photo), ana, ask.possible), ask.has)
        << ask.photo << " " << ask.possible;
  }
  // The filter asks the model itself.
  Filter byAna;
  byAna.person = ana;
  model.setFilter(byAna);
  EXPECT_EQ(model.visible().size(), 2u);
  EXPECT_EQ(model.hooks().personName(ana), "Ana");
  EXPECT_EQ(model.personName(std::nullopt), std::nullopt);
  EXPECT_EQ(model.personName(ana + 100), std::nullopt);
  model.setFilter(Filter{});

  // The same name again, blanks and all: the same person, now "aceptada".
  model.name(shoot.face("D.CR2"), "Ana\t");
  EXPECT_EQ(model.people(), (std::vector<Person>{{ana, "Ana"}}));
  EXPECT_EQ(shoot.face("D.CR2").state, "aceptada");
  EXPECT_EQ(shoot.face("D.CR2").sim, 1);
  EXPECT_EQ(shoot.keywords("D.CR2"), (Names{"Ana"}));

  // Rejecting B's face takes Ana from its keywords and keeps "boda"; no person is shown there.
  model.setFace(shoot.face("B.CR2"), std::nullopt, "rechazada");
  EXPECT_EQ(shoot.keywords("B.CR2"), (Names{"boda"}));
  EXPECT_FALSE(model.photoHasPerson(shoot.path("B.CR2"), ana, true));
  EXPECT_EQ(shoot.storedFace(shoot.face("B.CR2").id)->state, "rechazada");

  // Naming C's faces: the hand-typed "Ana" goes, the names follow in code-point order.
  model.name(shoot.face("C.CR2"), "zoe");
  model.name(shoot.face("C.CR2", 1), "Beto");
  EXPECT_EQ(shoot.keywords("C.CR2"), (Names{"fiesta", "Beto", "zoe"}));
  // A composed and a decomposed accented initial both sort after every plain one.
  model.name(shoot.face("A.CR2"), "A\xCC\x81lvaro");  // A + combining acute
  Names order;
  for (const Person& p : model.people()) order.push_back(p.name);
  EXPECT_EQ(order, (Names{"Ana", "Beto", "zoe", "A\xCC\x81lvaro"}));

  // A photo whose keyword set stays is not written, even though its order would change.
  model.name(shoot.face("A.CR2"), "Ana");
  model.update(indexOf(model, "A.CR2"), [](auto& r) { r.keywords = {"Ana", "boda"}; });
  model.setFace(shoot.face("A.CR2"), ana, "ref");
  EXPECT_EQ(shoot.keywords("A.CR2"), (Names{"Ana", "boda"}));
  EXPECT_EQ(shoot.storedKeywords("A.CR2"), (Names{"Ana", "boda"}));

  // Reopening the session loads the decisions and the stored machine matches.
  AppModel::persistQueue().drain();
  const auto before = model.facesByPath();
  model.open(shoot.folder);
  ASSERT_TRUE(settle(model));
  EXPECT_EQ(model.facesByPath(), before);
  EXPECT_EQ(model.people().size(), 4u);
}

TEST(AppModelFaces, TheMainFaceIsTheTallOneHoweverSharpTheSmallOne) {
  FaceShoot shoot({"A.CR2", "B.CR2"}, {{"A.CR2", {faceReply(strangerEmb(0), 0.10, 500)}},
                                       {"B.CR2", {faceReply(strangerEmb(1), 0.15, 25)}}});
  AppModel& model = *shoot.model;
  model.nameMainFace("Eva");
  EXPECT_EQ(model.status(), "No hay caras detectadas todavía");
  ASSERT_TRUE(shoot.detect());
  model.nameMainFace(" Eva");
  EXPECT_EQ(shoot.face("B.CR2").personId, shoot.personId("Eva"));
  EXPECT_FALSE(shoot.face("A.CR2").personId);
  EXPECT_EQ(model.status(), " Eva: 1 cara asignada de 2");
}

// Naming changes the keywords of every photo the person is on: they close as one group of
// marks (one Ctrl+Z), and the naming's own status stays.
TEST(AppModelFaces, NamingTheMainPersonKeepsItsOwnStatus) {
  FaceShoot shoot({"A.CR2", "B.CR2", "C.CR2"}, {{"A.CR2", {faceReply(burstEmb(0))}},
                                                {"B.CR2", {faceReply(burstEmb(0.1))}},
                                                {"C.CR2", {faceReply(burstEmb(0.05))}}});
  AppModel& model = *shoot.model;
  ASSERT_TRUE(shoot.detect());
  model.nameMainFace("Eva");
  const QString said = model.status();
  EXPECT_TRUE(said.startsWith("Eva: ")) << said.toStdString();
  processEvents();
  ASSERT_FALSE(model.markUndo().empty());
  EXPECT_GT(model.markUndo().back().size(), 1u);
  EXPECT_EQ(model.status().toStdString(), said.toStdString());

  // A group of marks of its own still says how many photos it changed.
  model.selectAll();
  model.rate(3);
  processEvents();
  EXPECT_EQ(model.status(), "3 fotos marcadas · Ctrl+Z para deshacer");
}

// A PNG and a TIFF hold no JPEG for the face server: the model's own engine detects on their
// decoded pictures, both count as done, and the pictures handed over leave nothing behind.
TEST(AppModelFaces, APngAndATiffAreDetectedOnTheirDecodedPictures) {
  ZUN_REQUIRE_FIXTURES();
  AppHome home;
  TempDir temporary;
  std::optional<std::string> savedTmp;
  if (const char* v = std::getenv("TMPDIR")) savedTmp = v;
  ::setenv("TMPDIR", temporary.path().c_str(), 1);
  {
    TempDir dir;
    const fs::path folder = dir / "sesion";
    fs::create_directories(folder);
    linkFixture("faces/astronaut.png", folder / "astronauta.png");
    linkFixture("tiff/canon-eos-6d_photoshop-lzw_example.tif", folder / "paisaje.tif");
    auto model = startWithoutPasses(folder);
    ASSERT_EQ(model->images().size(), 2u);
    model->runFaceDetection();
    ASSERT_TRUE(
        waitUntil([&] { return !model->faceDetectionRunning(); }, std::chrono::seconds(120)));
    processEvents();
    EXPECT_EQ(model->status().toStdString().find("Motor de caras"), std::string::npos)
        << model->status().toStdString();
    EXPECT_EQ(model->facesDoneCount(), 2);
    const std::string png = model->images()[size_t(indexOf(*model, "astronauta.png"))].path;
    const std::string tif = model->images()[size_t(indexOf(*model, "paisaje.tif"))].path;
    ASSERT_EQ(model->facesByPath().count(png), 1u);
    EXPECT_EQ(model->facesByPath().at(png).size(), 1u);
    EXPECT_EQ(model->facesByPath().count(tif), 0u);
    // Nothing is left to do: a second run starts nothing.
    model->runFaceDetection();
    EXPECT_FALSE(model->faceDetectionRunning());
    model.reset();
  }
  for (const auto& entry : fs::recursive_directory_iterator(temporary.path())) {
    EXPECT_NE(entry.path().filename().string().rfind("zunvera-caras-", 0), 0u) << entry.path();
  }
  if (savedTmp)
    ::setenv("TMPDIR", savedTmp->c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

TEST(AppModelFaces, AnEngineThatDoesNotStartIsToldInTheStatus) {
  AppHome home;
  {
    QSettings defaults(QString::fromStdString(home.settingsFile().string()), QSettings::IniFormat);
    defaults.setValue("facePython", QString::fromStdString((home / "no-hay-python").string()));
  }
  TempDir dir;
  const fs::path folder = dir / "sesion";
  fs::create_directories(folder);
  TestCr2().write(folder / "A.CR2");
  auto model = startWithoutPasses(folder);
  // The model's own engine: no interpreter there, so it cannot start.
  model->runFaceDetection();
  ASSERT_TRUE(waitUntil([&] { return !model->faceDetectionRunning(); }));
  processEvents();
  EXPECT_EQ(model->status(),
            "Motor de caras no disponible: falta python o el script del motor de caras");
  EXPECT_FALSE(model->facesProgress());
  EXPECT_EQ(model->facesDoneCount(), 0);
}

// A server that stops or stalls on a photo is started afresh for it once; a photo it fails twice
// is done with the reason, the run goes on, and the status counts such photos.
TEST(AppModelFaces, AFailingServerIsRestartedOnceAndPhotosItCannotReadAreDoneWithTheReason) {
  const std::string stopped = "el detector de caras se detuvo";
  const std::string late = "el detector de caras no respondió a tiempo";
  struct Case {
    const char* what;
    std::map<std::string, int> failures;
    std::string failure;
    std::map<std::string, std::string> unreadable;
    std::optional<QString> status;  // none: unchanged
    int starts;
  };
  for (const Case& c : {
           Case{"stops on the first photo once", {{"A.CR2", 1}}, stopped, {}, std::nullopt, 2},
           Case{"stops on every photo",
                {{"A.CR2", 9}, {"B.CR2", 9}, {"C.CR2", 9}},
                stopped,
                {{"A.CR2", "no se pudo leer: " + stopped},
                 {"B.CR2", "no se pudo leer: " + stopped},
                 {"C.CR2", "no se pudo leer: " + stopped}},
                "Caras: 3 fotos no se pudieron leer",
                6},
           Case{"stalls twice on the second photo",
                {{"B.CR2", 2}},
                late,
                {{"B.CR2", "no se pudo leer: " + late}},
                "Caras: 1 foto no se pudo leer",
                3},
       }) {
    SCOPED_TRACE(c.what);
    FaceShoot shoot({"A.CR2", "B.CR2", "C.CR2"},
                    {{"A.CR2", {faceReply(burstEmb(0))}}, {"B.CR2", {}}, {"C.CR2", {}}});
    shoot.engine->failures = c.failures;
    shoot.engine->failure = c.failure;
    const QString before = shoot.model->status();

    ASSERT_TRUE(shoot.detect());

    EXPECT_EQ(shoot.model->facesDoneCount(), 3);
    std::map<std::string, std::string> unreadable;
    for (const auto& [path, reason] : shoot.model->session()->catalog()->facesUnreadable())
      unreadable[fs::path(path).filename().string()] = reason;
    EXPECT_EQ(unreadable, c.unreadable);
    EXPECT_EQ(shoot.model->status().toStdString(), c.status.value_or(before).toStdString());
    EXPECT_EQ(shoot.engine->starts, c.starts);

    // Every photo is done: a later run asks nothing.
    shoot.model->runFaceDetection();
    EXPECT_FALSE(shoot.model->faceDetectionRunning());
  }
}

TEST(AppModelFaces, ASessionLeftMidRunHearsNothingMore) {
  for (const bool reopen : {false, true}) {
    SCOPED_TRACE(reopen ? "another session opened" : "session closed");
    TempDir elsewhere;  // outlives the model that may open it
    FaceShoot shoot(facePhotoNames(5));
    for (const std::string& name : facePhotoNames(5))
      shoot.engine->replies[name] = {faceReply(burstEmb(0))};
    AppModel& model = *shoot.model;
    const auto catalog = model.session()->catalog();
    shoot.engine->allow(1);
    model.runFaceDetection();
    ASSERT_TRUE(waitUntil([&] { return shoot.engine->waiting.load(); }));
    processEvents();
    EXPECT_EQ(model.facesProgress(), (AppModel::Progress{1, 5}));

    if (reopen) {
      TestCr2().write(elsewhere.path() / "OTRA.CR2");
      model.open(elsewhere.path());
    } else {
      model.closeSession();
    }
    EXPECT_FALSE(model.facesProgress());
    shoot.engine->allow(INT_MAX);
    ASSERT_TRUE(waitUntil([&] { return !model.faceDetectionRunning(); }));
    processEvents();

    EXPECT_EQ(shoot.engine->detections, 2);  // the photo at hand, then no more
    EXPECT_EQ(catalog->facesDone().size(), 2u);
    EXPECT_FALSE(model.facesProgress());
    EXPECT_TRUE(model.facesByPath().empty());
    EXPECT_TRUE(model.people().empty());
    if (reopen) {
      ASSERT_TRUE(settle(model));
      EXPECT_EQ(model.facesDoneCount(), 0);
    }
  }
}

TEST(AppModelFaces, ADecisionTheCatalogRefusesStaysInMemoryAndIsTold) {
  FaceShoot shoot({"A.CR2", "B.CR2"},
                  {{"A.CR2", {faceReply(burstEmb(0))}}, {"B.CR2", {faceReply(burstEmb(0.1))}}});
  AppModel& model = *shoot.model;
  ASSERT_TRUE(shoot.detect());
  {
    StoreConnection db(model.session()->catalog()->url().string(), SQLITE_OPEN_READWRITE);
    db.exec(
        "CREATE TRIGGER refuse BEFORE UPDATE ON faces BEGIN SELECT RAISE(ABORT, 'disco lleno'); "
        "END;");
  }
  model.name(shoot.face("A.CR2"), "Ana");
  EXPECT_EQ(model.status().toStdString(), "No se pudo guardar la cara: disco lleno");
  EXPECT_EQ(shoot.face("A.CR2").state, "ref");
  EXPECT_EQ(shoot.face("A.CR2").personId, shoot.personId("Ana"));
  EXPECT_EQ(shoot.face("B.CR2").personId, shoot.personId("Ana"));
  EXPECT_EQ(shoot.keywords("A.CR2"), (Names{"Ana"}));
  EXPECT_EQ(shoot.storedFace(shoot.face("A.CR2").id)->state, "auto");
}
