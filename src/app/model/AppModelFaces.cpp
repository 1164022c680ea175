// Faces of the session: loading, detection through the face server, the photographer's
// decisions and the questions of the views and the filter.
//
// Every member is GUI-thread state. A detection run works on a thread of its own and hands
// each stored photo to the GUI thread, waiting until that step has run, so the view never
// falls more than one photo behind what the catalog holds.
#include <QCoreApplication>
#include <QMetaObject>
#include <QSettings>
#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "catalog/Catalog.h"
#include "faces/FaceEngine.h"
#include "faces/FaceMatcher.h"
#include "model/AppModel.h"
#include "support/ErrorText.h"
#include "support/Fmt.h"
#include "support/SerialQueue.h"

using namespace ZunCore;

namespace {

using FacesMap = std::map<std::string, std::vector<Face>>;

// Code-point order of canonically composed text: composed UTF-8 compares byte by byte in
// code-point order, with no locale in the way.
std::string plainKey(const std::string& text) {
  return QString::fromStdString(text).normalized(QString::NormalizationForm_C).toStdString();
}

bool plainLess(const std::string& a, const std::string& b) {
  return plainKey(a) < plainKey(b);
}

void sortPeople(std::vector<Person>& people) {
  std::stable_sort(people.begin(), people.end(),
                   [](const Person& a, const Person& b) { return plainLess(a.name, b.name); });
}

std::string trimBlanks(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Every face, photo after photo, each photo's faces in their order.
std::vector<Face> flatten(const FacesMap& byPath) {
  std::vector<Face> all;
  for (const auto& [path, faces] : byPath) all.insert(all.end(), faces.begin(), faces.end());
  return all;
}

FacesMap grouped(std::vector<Face> faces) {
  FacesMap byPath;
  for (Face& face : faces) byPath[face.path].push_back(std::move(face));
  return byPath;
}

// The matcher over the whole session, regrouped by photo.
FacesMap matched(const FacesMap& byPath) {
  return grouped(FaceMatcher::assign(flatten(byPath)));
}

const Face* findFace(const FacesMap& byPath, const std::string& path, int64_t id) {
  const auto at = byPath.find(path);
  if (at == byPath.end()) return nullptr;
  for (const Face& face : at->second) {
    if (face.id == id) return &face;
  }
  return nullptr;
}

std::vector<Person> readPeople(Catalog& catalog) {
  std::vector<Person> people;
  try {
    people = catalog.people();
  } catch (...) {
    people.clear();
  }
  sortPeople(people);
  return people;
}

FacesMap readFaces(Catalog& catalog) {
  try {
    return grouped(catalog.allFaces());
  } catch (...) {
    return {};
  }
}

}  // namespace

// What a detection run works on, fixed when it starts. The GUI thread and the run meet on
// `mutex`: each step the run hands over is counted in `stepsDone` once it has run (or was
// dropped), and `stop` ends any wait.
struct AppModel::FaceRun {
  std::shared_ptr<FaceEngine> engine;
  std::vector<CatalogImage> todo;
  std::shared_ptr<Catalog> catalog;
  std::weak_ptr<Session> session;

  std::mutex mutex;
  std::condition_variable stepped;
  bool stop = false;
  uint64_t stepsDone = 0;

  bool stopped() {
    std::lock_guard lock(mutex);
    return stop;
  }
  void requestStop() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    stepped.notify_all();
  }
};

void AppModel::setUpFaces() {
  FaceEngine::Options options;
  const QString python = settings().value("facePython").toString();
  if (!python.isEmpty()) options.python = python.toStdString();
  faceEngine_ = std::make_shared<FaceEngine>(std::move(options));
  // The filter and the session opening ask through the hooks; a caller's hook takes the
  // model's place.
  if (!hooks_.loadFaces) hooks_.loadFaces = [this] { loadFaces(); };
  if (!hooks_.photoHasPerson) {
    hooks_.photoHasPerson = [this](const std::string& path, int64_t person, bool possible) {
      return photoHasPerson(path, person, possible);
    };
  }
  if (!hooks_.personName) {
    hooks_.personName = [this](int64_t person) { return personName(person); };
  }
}

void AppModel::setFaceEngine(std::shared_ptr<FaceEngine> engine) {
  faceEngine_ = std::move(engine);
}

void AppModel::setFacesProgress(std::optional<Progress> p) {
  if (facesProgress_ == p) return;
  facesProgress_ = p;
  emit facesProgressChanged();
}

void AppModel::leaveFaceSession() {
  if (faceRun_) faceRun_->requestStop();
  setFacesProgress(std::nullopt);
  if (!session_) {
    setFacesByPath({});
    setPeople({});
  }
}

void AppModel::stopFaceDetection() {
  if (faceRun_) faceRun_->requestStop();
  if (faceThread_.joinable()) faceThread_.join();
}

void AppModel::loadFaces() {
  if (!session_) return;
  Catalog& catalog = *session_->catalog();
  setPeople(readPeople(catalog));
  // Matching without storing: what loading decides stays in memory.
  setFacesByPath(matched(readFaces(catalog)));
}

void AppModel::runFaceDetection() {
  // What it finds is stored as it goes: not before the catalog takes writes.
  if (!session_ || faceDetectionRunning_ || session_->checking()) return;
  std::set<std::string> done;
  try {
    done = session_->catalog()->facesDone();
  } catch (...) {
    done.clear();
  }
  auto run = std::make_shared<FaceRun>();
  for (const CatalogImage& image : images_) {
    if (!done.count(image.path)) run->todo.push_back(image);
  }
  if (run->todo.empty()) return;
  run->engine = faceEngine_;
  run->catalog = session_->catalog();
  run->session = session_;

  faceDetectionRunning_ = true;
  setFacesProgress(Progress{0, int64_t(run->todo.size())});
  faceRun_ = run;
  // The previous run has told its end (running was false), so this only lets its thread go.
  if (faceThread_.joinable()) faceThread_.join();
  faceThread_ = std::thread([run, weak = QPointer<AppModel>(this)] { runFaces(run, weak); });
}

// On the run's own thread.
void AppModel::runFaces(const std::shared_ptr<FaceRun>& run, const QPointer<AppModel>& weak) {
  // Runs `f` on the GUI thread with the model, when the model is still there, and counts the
  // step as done either way.
  const auto step = [run, weak](auto f) {
    QMetaObject::invokeMethod(
        qApp,
        [run, weak, f = std::move(f)]() mutable {
          if (weak) f(*weak);
          {
            std::lock_guard lock(run->mutex);
            ++run->stepsDone;
          }
          run->stepped.notify_all();
        },
        Qt::QueuedConnection);
  };
  // Whether the run still speaks for the open session; GUI thread only.
  const auto current = [run](const AppModel& model) {
    return model.faceRun_ == run && model.session_ && model.session_ == run->session.lock() &&
           !run->stopped();
  };
  // Photos the detector could not read even after a fresh start, marked done with the reason.
  int64_t unreadable = 0;
  const auto finish = [run, step, current, &unreadable](std::optional<std::string> failure) {
    step([run, current, failure, unreadable](AppModel& model) {
      if (model.faceRun_ != run) return;
      const bool mine = current(model);
      model.faceRun_.reset();
      model.faceDetectionRunning_ = false;
      if (!mine) return;  // a closed or replaced session hears nothing more
      model.setFacesProgress(std::nullopt);
      if (failure) {
        model.setStatus("Motor de caras no disponible: " + QString::fromStdString(*failure));
      } else {
        model.loadFaces();
      }
      if (unreadable > 0) {
        const QString told =
            "Caras: " + QString::fromStdString(Fmt::count(unreadable, "foto", "fotos")) +
            (unreadable == 1 ? " no se pudo leer" : " no se pudieron leer");
        model.setStatus(failure ? model.status() + " · " + told : told);
      }
    });
  };

  if (!run->engine || !run->engine->start()) {
    finish(run->engine ? run->engine->lastError() : std::string("no hay motor de caras"));
    return;
  }

  const int64_t total = int64_t(run->todo.size());
  for (int64_t i = 0; i < total; ++i) {
    if (run->stopped()) break;
    const CatalogImage& image = run->todo[size_t(i)];
    std::optional<FaceEngine::Response> reply = run->engine->detect(image);
    std::optional<std::string> failure = reply ? std::nullopt : run->engine->lastDetectFailure();
    if (failure) {
      // The server stopped, stalled or lost step on this photo: a fresh one tries it once more.
      if (run->stopped()) break;
      if (!run->engine->start()) {
        finish(run->engine->lastError());
        return;
      }
      reply = run->engine->detect(image);
      failure = reply ? std::nullopt : run->engine->lastDetectFailure();
    }
    if (failure) {
      // Twice over: the photo is done without faces, with the reason, so that neither this
      // run nor a later one stops on it again; the next photo gets a fresh server.
      ++unreadable;
      try {
        run->catalog->saveFacesUnreadable(image.path, "no se pudo leer: " + *failure);
      } catch (const std::exception& e) {
        log("caras: no se guardó que " + image.path +
            " no se pudo leer: " + ErrorText::describe(e));
      }
      if (i + 1 < total && !run->stopped() && !run->engine->start()) {
        finish(run->engine->lastError());
        return;
      }
    } else if (!reply || !reply->faces) {
      // A photo that gave nothing to send, or that the server answered without faces, stays
      // not done, for the next run to try again.
      continue;
    } else {
      std::vector<Catalog::NewFace> faces;
      for (const FaceEngine::DetectedFace& f : *reply->faces) {
        faces.push_back({f.bbox, f.alto, f.score, f.nitidez, f.emb});
      }
      try {
        run->catalog->saveFaces(image.path, faces);
      } catch (const std::exception& e) {
        log("caras: no se guardaron las caras de " + image.path + ": " + ErrorText::describe(e));
      }
    }

    uint64_t before = 0;
    {
      std::lock_guard lock(run->mutex);
      before = run->stepsDone;
    }
    step([run, current, i, total](AppModel& model) {
      if (!current(model)) return;
      model.setFacesProgress(Progress{i + 1, total});
      if ((i + 1) % 10 == 0 || i + 1 == total) {
        model.setPeople(readPeople(*run->catalog));
        model.setFacesByPath(matched(readFaces(*run->catalog)));
      }
    });
    std::unique_lock lock(run->mutex);
    run->stepped.wait(lock, [&] { return run->stepsDone > before || run->stop; });
  }
  finish(std::nullopt);
}

void AppModel::recomputeFaces(bool persist, const std::set<std::string>& alsoTouch) {
  const FacesMap old = facesByPath_;
  setFacesByPath(matched(old));
  if (!persist || !session_) return;

  std::vector<Face> changed;
  for (const auto& [path, faces] : facesByPath_) {
    for (const Face& face : faces) {
      const Face* before = findFace(old, path, face.id);
      if (!before || before->personId != face.personId || before->state != face.state) {
        changed.push_back(face);
      }
    }
  }
  if (!changed.empty()) {
    persistQueue().async([catalog = session_->catalog(), changed] {
      for (const Face& face : changed) {
        try {
          catalog->updateFace(face.id, face.personId, face.state, face.sim);
        } catch (...) {
          // The machine decides these again from the decisions on every load.
        }
      }
    });
  }

  std::map<int64_t, std::string> names;
  std::set<std::string> everyName;
  for (const Person& person : people_) {
    names.emplace(person.id, person.name);
    everyName.insert(person.name);
  }
  std::set<std::string> touched = alsoTouch;
  for (const Face& face : changed) touched.insert(face.path);

  for (size_t index = 0; index < images_.size(); ++index) {
    const CatalogImage& image = images_[index];
    if (!touched.count(image.path)) continue;
    std::vector<std::string> present;
    if (const auto at = facesByPath_.find(image.path); at != facesByPath_.end()) {
      for (const Face& face : at->second) {
        if (!face.personId || !Face::isSure(face.state)) continue;
        const auto name = names.find(*face.personId);
        if (name == names.end()) continue;
        if (std::find(present.begin(), present.end(), name->second) == present.end()) {
          present.push_back(name->second);
        }
      }
    }
    std::stable_sort(present.begin(), present.end(), plainLess);
    std::vector<std::string> next;
    for (const std::string& word : image.keywords) {
      if (!everyName.count(word)) next.push_back(word);
    }
    next.insert(next.end(), present.begin(), present.end());
    const std::set<std::string> nextSet(next.begin(), next.end());
    const std::set<std::string> nowSet(image.keywords.begin(), image.keywords.end());
    if (nextSet == nowSet) continue;  // only the order would differ: nothing to write
    update(int(index), [next](CatalogImage& r) { r.keywords = next; });
  }
}

void AppModel::name(const Face& face, const std::string& as) {
  if (!session_ || refuseWhileChecking()) return;
  const std::string trimmed = trimBlanks(as);
  if (trimmed.empty()) return;
  Person person;
  try {
    person = session_->catalog()->addPerson(trimmed);
  } catch (...) {
    return;
  }
  if (std::find(people_.begin(), people_.end(), person) == people_.end()) {
    std::vector<Person> people = people_;
    people.push_back(person);
    sortPeople(people);
    setPeople(std::move(people));
  }
  bool hasRef = false;
  for (const auto& [path, faces] : facesByPath_) {
    for (const Face& f : faces) hasRef |= f.personId == person.id && f.state == "ref";
  }
  setFace(face, person.id, hasRef ? "aceptada" : "ref");
}

void AppModel::setFace(const Face& face, std::optional<int64_t> personId,
                       const std::string& state) {
  if (!session_ || !findFace(facesByPath_, face.path, face.id) || refuseWhileChecking()) return;
  FacesMap faces = facesByPath_;
  Face* target = nullptr;
  for (Face& f : faces[face.path]) {
    if (f.id == face.id) target = &f;
  }
  target->personId = personId;
  target->state = state;
  target->sim = state == "ref" || state == "aceptada" ? 1 : 0;
  const Face decided = *target;
  setFacesByPath(std::move(faces));
  try {
    session_->catalog()->updateFace(decided.id, decided.personId, decided.state, decided.sim);
  } catch (const std::exception& e) {
    // The decision stays on screen for this session, and the user learns it was not kept.
    const std::string reason = ErrorText::describe(e);
    log("caras: no se pudo guardar la cara " + std::to_string(decided.id) + " de " + decided.path +
        ": " + reason);
    setStatus("No se pudo guardar la cara: " + QString::fromStdString(reason));
  }
  recomputeFaces(true, {decided.path});
}

void AppModel::nameMainFace(const std::string& as) {
  if (refuseWhileChecking()) return;
  const Face* best = nullptr;
  for (const auto& [path, faces] : facesByPath_) {
    for (const Face& face : faces) {
      if (face.state != "auto") continue;
      if (!best) {
        best = &face;
        continue;
      }
      const bool big = face.alto >= 0.15;
      const bool bestBig = best->alto >= 0.15;
      if ((big && !bestBig) || (big == bestBig && face.nitidez > best->nitidez)) best = &face;
    }
  }
  if (!best) {
    setStatus("No hay caras detectadas todavía");
    return;
  }
  const Face chosen = *best;  // naming replaces the faces it points into
  name(chosen, as);
  int64_t assigned = 0;
  int64_t all = 0;
  for (const auto& [path, faces] : facesByPath_) {
    for (const Face& face : faces) {
      ++all;
      if (face.personId && face.state != "rechazada") ++assigned;
    }
  }
  // The keywords naming changed close as one group of marks a moment later; what is said
  // here is the result.
  if (!markGroup_.empty()) markGroupKeepsStatus_ = true;
  setStatus(QString::fromStdString(as + ": " + std::to_string(assigned) +
                                   (assigned == 1 ? " cara asignada de " : " caras asignadas de ") +
                                   std::to_string(all)));
}

std::map<int64_t, std::pair<int, int>> AppModel::personCounts() const {
  std::map<int64_t, std::pair<int, int>> counts;
  for (const auto& [path, faces] : facesByPath_) {
    for (const Face& face : faces) {
      if (!face.personId) continue;
      if (Face::isSure(face.state)) {
        ++counts[*face.personId].first;
      } else if (face.state == "posible") {
        ++counts[*face.personId].second;
      }
    }
  }
  return counts;
}

bool AppModel::photoHasPerson(const std::string& path, int64_t person, bool includePossible) const {
  const auto at = facesByPath_.find(path);
  if (at == facesByPath_.end()) return false;
  return std::any_of(at->second.begin(), at->second.end(), [&](const Face& face) {
    return face.personId == person &&
           (Face::isSure(face.state) || (includePossible && face.state == "posible"));
  });
}

std::optional<std::string> AppModel::personName(std::optional<int64_t> id) const {
  if (!id) return std::nullopt;
  for (const Person& person : people_) {
    if (person.id == *id) return person.name;
  }
  return std::nullopt;
}

int AppModel::facesDoneCount() const {
  if (!session_) return 0;
  try {
    return int(session_->catalog()->facesDone().size());
  } catch (...) {
    return 0;
  }
}
