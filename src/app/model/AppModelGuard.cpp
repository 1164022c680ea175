// What every write of a session asks the archive guard, and what a session does when the
// archive or the disks change under it.
#include <QString>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/ArchiveGuard.h"
#include "archive/WriteGuard.h"
#include "catalog/Catalog.h"
#include "catalog/Session.h"
#include "model/AppModel.h"
#include "support/Collation.h"
#include "support/Fmt.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

// "«A»", "«A» y «B»", "«A», «B» y «C»".
QString diskNames(const std::vector<std::string>& disks) {
  QString text;
  for (size_t i = 0; i < disks.size(); ++i) {
    if (i > 0) text += i + 1 == disks.size() ? " y " : ", ";
    text += "«" + QString::fromStdString(disks[i]) + "»";
  }
  return text;
}

// Short, for a status line that shows two lines at most: "«A» es un disco del archivo".
QString whatDisksAre(const std::vector<std::string>& disks) {
  return diskNames(disks) +
         (disks.size() == 1 ? " es un disco del archivo" : " son discos del archivo");
}

}  // namespace

QString AppModel::keptBeside(WriteGuard& guard, const std::string& path) {
  // The sidecar and the data folder both lie in the photo's own folder.
  return archiveDiskText(guard.at(fs::path(path).parent_path().string()));
}

QString AppModel::keptText(size_t photos, const std::vector<ArchiveGuard::Answer>& why) {
  const QString count = QString::fromStdString(
      Fmt::count(int64_t(photos), "foto queda como está", "fotos quedan como están"));
  // The disks they lie on when the archive told; else the first reason, which says what could
  // not be told.
  std::vector<std::string> disks;
  for (const ArchiveGuard::Answer& at : why) {
    if (at.kind != ArchiveGuard::Answer::Kind::on || !at.unread.empty()) {
      return count + ": " + archiveDiskText(at);
    }
    if (std::find(disks.begin(), disks.end(), at.disk) == disks.end()) disks.push_back(at.disk);
  }
  // In the order the disks are listed everywhere, whatever the order of the photos.
  std::sort(disks.begin(), disks.end(),
            [](const std::string& a, const std::string& b) { return Collation::finderLess(a, b); });
  return disks.empty() ? count : count + ": " + whatDisksAre(disks);
}

QString AppModel::heldText(const ArchiveGuard::Answer& at) {
  const std::vector<std::string> disks =
      at.held.empty() ? std::vector<std::string>{at.disk} : at.held;
  return "Las fotos de " + diskNames(disks) + " quedan como están: " +
         (disks.size() == 1 ? "es un disco del archivo" : "son discos del archivo");
}

void AppModel::guardCatalog(Session& session) {
  const std::string place = (session.catalogFolder() / Session::dataDirName).string();
  session.catalog()->guardWrites([guard = writeGuard_, place]() -> std::optional<std::string> {
    const QString why = archiveDiskText(guard->at(place));
    if (why.isEmpty()) return std::nullopt;
    return why.toStdString();
  });
}

bool AppModel::sayMarksKept() {
  if (marksKept_.empty()) {
    // A change that reached every photo does not leave the last one's refusal on show.
    if (!keptSaid_.isEmpty() && said_ == keptSaid_) setStatus("");
    keptSaid_.clear();
    return false;
  }
  keptSaid_ = keptText(marksKept_.size(), marksKept_);
  setStatus(keptSaid_);
  marksKept_.clear();
  return true;
}

void AppModel::archiveChanged() {
  if (!session_ || session_->readOnly()) return;
  const fs::path folder = session_->folder();
  const ArchiveGuard::Answer at = archiveDiskAt(folder);
  QString refused = archiveDiskText(at);
  if (refused.isEmpty())
    refused = archiveDiskText(archiveDiskAt(session_->catalogFolder() / Session::dataDirName));
  if (!refused.isEmpty()) {
    // Its disk took an archive copy while it was open: it goes on as a copy on an archive disk
    // is opened, with the photo it showed, and says why. What develop and the marks still owed
    // the catalog left there is refused by the catalog's own guard.
    if (const CatalogImage* image = currentImage()) pendingFocus_ = image->path;
    openFolder(folder, true);
    focusPending();
    if (session_ && session_->readOnly() && session_->folder() == folder) {
      // Said first for as long as the session lasts, and whenever a write is refused.
      guardNote_ = "Solo lectura: " + refused;
      setStatus(guardNote_ + (status().isEmpty() ? QString() : " · " + status()));
    }
    return;
  }
  const QString held = at.kind == ArchiveGuard::Answer::Kind::holds ? heldText(at) : QString();
  if (held == guardNote_) return;
  guardNote_ = held;
  if (!held.isEmpty()) setStatus(held);
}
