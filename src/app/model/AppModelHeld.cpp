// Develop's changes held back while a folder opens: where they go when the opening is done,
// when the folder is left, when its catalog is given up and when the app quits. None is
// dropped unseen: one that cannot be kept is said, and stays said.
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QStringList>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/Catalog.h"
#include "catalog/Session.h"
#include "develop/DevelopModel.h"
#include "model/AppModel.h"
#include "support/ErrorText.h"
#include "support/SerialQueue.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

using Lost = std::vector<std::pair<std::string, std::string>>;

std::string nameOf(const std::string& path) {
  return fs::path(path).filename().string();
}

QString quotedFolder(const fs::path& folder) {
  return "«" + QString::fromStdString(folder.filename().string()) + "»";
}

// "el ajuste de a.jpg", "los ajustes de a.jpg y b.jpg".
QString changesOf(const std::vector<std::string>& names) {
  QStringList list;
  for (const std::string& name : names) list << QString::fromStdString(name);
  if (list.size() == 1) return "el ajuste de " + list.front();
  const QString last = list.takeLast();
  return "los ajustes de " + list.join(", ") + " y " + last;
}

// The changes held for photos of the session `left`, each saved into the catalog it then
// belongs to; what could not be kept, with why. Blocks for as long as the pages of the
// catalog left take to read.
Lost keepLeft(const std::shared_ptr<Session>& left,
              const std::vector<DevelopModel::HeldChange>& changes) {
  std::shared_ptr<Catalog> into;
  std::string why;
  // Waits for the reading of the pages under way, or reads them.
  if (left->lookThrough()) {
    // What the opening had still to take in comes first: a change made on older settings
    // than a catalog below brings must not be saved over them.
    left->adoptNested();
    into = left->catalog();
  } else {
    // Given up: the photos belong to the catalog their folder opens on without it.
    try {
      const auto own = std::make_shared<Session>(left->folder(), Session::Adopt::later);
      if (own->readOnly()) {
        why = "la carpeta no puede guardar un catálogo";
      } else if (!own->lookThrough()) {
        why = own->refused().value_or("el catálogo no se puede escribir");
      } else {
        own->adoptNested();
        into = own->catalog();
      }
    } catch (const std::exception& e) {
      why = ErrorText::describe(e);
    }
  }
  Lost lost;
  for (const DevelopModel::HeldChange& change : changes) {
    if (!into) {
      lost.emplace_back(nameOf(change.path), why);
      continue;
    }
    // Made on what the catalog left held: only while that still holds it.
    const bool sameBase = change.catalog == left->catalog();
    if (const auto failed = DevelopModel::keep(change, *into, sameBase)) {
      lost.emplace_back(nameOf(change.path), *failed);
    }
  }
  return lost;
}

}  // namespace

bool AppModel::keepHeld(const std::shared_ptr<Session>& next) {
  if (!develop_) return false;
  develop_->flushPendingWork();
  if (next && !next->readOnly()) {
    std::string inside = next->folder().string();
    if (inside.empty() || inside.back() != '/') inside += '/';
    develop_->moveHeld(next->catalog(),
                       [&](const std::string& path) { return path.rfind(inside, 0) == 0; });
  }
  std::vector<DevelopModel::HeldChange> left =
      develop_->takeHeld(next && !next->readOnly() ? next->catalog() : nullptr);
  if (left.empty()) return false;
  if (!session_) {
    Lost lost;
    for (const DevelopModel::HeldChange& change : left) {
      lost.emplace_back(nameOf(change.path), "no hay carpeta abierta");
    }
    loseChanges(lost);
    return false;
  }
  std::vector<std::string> names;
  for (const DevelopModel::HeldChange& change : left) names.push_back(nameOf(change.path));
  keeping_.insert(keeping_.end(), names.begin(), names.end());
  keepReason_ =
      session_->checking()
          ? "termine la revisión del catálogo de " + quotedFolder(session_->catalogFolder())
          : "los reciba el catálogo de " + quotedFolder(session_->catalogFolder());
  if (!keepQueue_) keepQueue_ = std::make_unique<SerialQueue>("zunvera.keep");
  QPointer<AppModel> weak(this);
  keepQueue_->async([weak, session = session_, left = std::move(left), names] {
    const Lost lost = keepLeft(session, left);
    for (const auto& [name, why] : lost) log("No se guardó el ajuste de " + name + ": " + why);
    QMetaObject::invokeMethod(
        qApp,
        [weak, lost, names] {
          if (!weak) return;
          AppModel& model = *weak;
          for (const std::string& name : names) {
            const auto at = std::find(model.keeping_.begin(), model.keeping_.end(), name);
            if (at != model.keeping_.end()) model.keeping_.erase(at);
          }
          model.loseChanges(lost);
          model.quitWhenKept();
        },
        Qt::QueuedConnection);
  });
  return true;
}

void AppModel::saveHeldChanges() {
  if (!develop_) return;
  // What waited for its delay joins the held changes.
  develop_->flushPendingWork();
  const std::vector<std::string> dropped = develop_->saveHeld();
  if (!dropped.empty()) {
    const std::string open = nameOf(develop_->path());
    // The photo open shows what was taken in, and the next change is made on that.
    if (std::find(dropped.begin(), dropped.end(), open) != dropped.end()) {
      develop_->leaveSession();
      developShowsCurrent();
    }
    Lost lost;
    for (const std::string& name : dropped) {
      lost.emplace_back(name, std::string(DevelopModel::newerTakenIn) + ", que es el que queda");
    }
    loseChanges(lost);
  }
  quitWhenKept();
}

void AppModel::endHold(const Session& session) {
  if (!develop_ || !develop_->holdingSaves()) return;
  if (session.catalog()->writable()) {
    saveHeldChanges();
    return;
  }
  develop_->flushPendingWork();
  const std::string why = session.refused().value_or("el catálogo no se puede escribir");
  Lost lost;
  for (const DevelopModel::HeldChange& change : develop_->takeHeld()) {
    lost.emplace_back(nameOf(change.path), why);
    log("No se guardó el ajuste de " + nameOf(change.path) + ": " + why);
  }
  develop_->holdSaves(false);
  loseChanges(lost);
  quitWhenKept();
}

void AppModel::loseChanges(const std::vector<std::pair<std::string, std::string>>& lost) {
  if (lost.empty()) return;
  QStringList parts;
  if (!lostNote_.isEmpty()) parts << lostNote_;
  for (const auto& [name, why] : lost) {
    parts << "No se guardó el ajuste de " + QString::fromStdString(name) + ": " +
                 QString::fromStdString(why);
  }
  lostNote_ = parts.join(" · ");
  if (quitting_) lostWhileQuitting_ = true;
  setStatus(said_);
}

QString AppModel::quitText() const {
  std::vector<std::string> names = develop_ ? develop_->heldNames() : std::vector<std::string>();
  names.insert(names.end(), keeping_.begin(), keeping_.end());
  const bool held = develop_ && develop_->holdsChanges();
  const QString reason = held ? holdReason_ : keepReason_;
  return "Zunvera se cierra después de guardar " + changesOf(names) + ", cuando " + reason;
}

bool AppModel::mayQuit() {
  flushDevelop();
  const bool held = develop_ && develop_->holdsChanges();
  if (!held && keeping_.empty()) {
    quitting_ = false;
    quitNote_.clear();
    return true;
  }
  quitting_ = true;
  lostWhileQuitting_ = false;
  quitNote_ = quitText();
  setStatus(said_);
  return false;
}

void AppModel::quitWhenKept() {
  if (!quitting_) return;
  if ((develop_ && develop_->holdsChanges()) || !keeping_.empty()) {
    quitNote_ = quitText();
    setStatus(said_);
    return;
  }
  quitting_ = false;
  quitNote_.clear();
  setStatus(said_);
  // A change not kept is read before the window goes: the next quit closes it.
  if (lostWhileQuitting_) {
    lostWhileQuitting_ = false;
    return;
  }
  emit readyToClose();
}
