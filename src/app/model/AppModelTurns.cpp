// Quarter turns: stored in the edits, folded into the orientations the culling views draw.
#include <exception>

#include "edit/DCPProfile.h"
#include "model/AppModel.h"
#include "support/ErrorText.h"
#include "support/Fmt.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

void replaceEvery(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The profile a photo without stored settings starts with, as the develop screen would pick
// it: the camera's "Camera Standard" when installed, else its first profile, else none.
std::string defaultProfileFor(std::string model) {
  // The metadata spells two bodies in short; the profile files spell them out.
  replaceEvery(model, "R5m2", "R5 Mark II");
  replaceEvery(model, "R6m2", "R6 Mark II");
  const std::vector<fs::path> profiles = DCPProfile::installed(model);
  for (const fs::path& file : profiles) {
    const std::string name = file.filename().string();
    if (name.find("Camera Standard") != std::string::npos) return name;
  }
  return profiles.empty() ? std::string() : profiles.front().filename().string();
}

std::string fileNameOf(const CatalogImage& image) {
  return image.name.empty() ? fs::path(image.path).filename().string() : image.name;
}

}  // namespace

std::vector<CatalogImage> AppModel::withTurns(std::vector<CatalogImage> list) {
  std::map<std::string, int64_t> turns;
  if (session_) {
    try {
      turns = session_->catalog()->quarterTurns();
    } catch (const std::exception&) {
      // A catalog that cannot be read has no turns to show; the photos stay as the camera
      // took them.
    }
  }
  // The list is fresh from the catalog, whose orientations hold no turns yet.
  appliedTurns_ = turns;
  if (turns.empty()) return list;
  for (CatalogImage& image : list) {
    if (const auto it = turns.find(image.path); it != turns.end()) {
      image.meta.orientation = Edit::orientation(image.meta.orientation, it->second);
    }
  }
  return list;
}

void AppModel::applyTurns(const std::string& path, int64_t turns) {
  const auto known = appliedTurns_.find(path);
  const int64_t applied = known == appliedTurns_.end() ? 0 : known->second;
  const int64_t difference = ((turns - applied) % 4 + 4) % 4;
  if (difference == 0) return;
  for (CatalogImage& image : images_) {
    if (image.path != path) continue;
    image.meta.orientation = Edit::orientation(image.meta.orientation, difference);
    appliedTurns_[path] = turns;
    emit imagesChanged();
    bumpThumbVersion();
    return;
  }
}

void AppModel::turn(bool clockwise) {
  if (mode_ == Mode::develop) {
    if (hooks_.developTurn) hooks_.developTurn(clockwise);
    return;
  }
  const std::vector<int> all = targets();
  turn(std::set<int>(all.begin(), all.end()), clockwise);
}

void AppModel::turnCell(int index, bool clockwise) {
  if (selection_.size() > 1 && selection_.count(index)) {
    turn(selection_, clockwise);
  } else {
    turn(std::set<int>{index}, clockwise);
  }
}

bool AppModel::turn(const std::set<int>& indices, bool clockwise) {
  if (!session_) return true;
  if (refuseWhileChecking()) return false;
  std::vector<CatalogImage> photos;
  for (int i : indices) {
    if (i >= 0 && size_t(i) < images_.size()) photos.push_back(images_[size_t(i)]);
  }
  if (photos.empty()) return true;

  const std::shared_ptr<Catalog> catalog = session_->catalog();
  std::vector<std::string> turned;
  std::vector<std::pair<std::string, std::string>> failed;  // file name, reason
  for (const CatalogImage& photo : photos) {
    Edit edit;
    std::string profile;
    try {
      Catalog::EditRow stored = catalog->editRow(photo.path);
      if (stored.stored && !stored.edit) {
        // Defaults saved over settings this version cannot read would lose them for good.
        failed.emplace_back(fileNameOf(photo), "sus ajustes guardados no se pueden leer");
        continue;
      }
      if (stored.edit) {
        edit = std::move(stored.edit->first);
        profile = std::move(stored.edit->second);
      } else {
        profile = defaultProfileFor(photo.meta.model);
      }
      edit.turn(clockwise);
      catalog->saveEdit(photo.path, edit, profile);
    } catch (const std::exception& error) {
      // A turn the catalog did not keep would come undone on the next reload: show none.
      failed.emplace_back(fileNameOf(photo), ErrorText::describe(error));
      continue;
    }
    turned.push_back(fileNameOf(photo));
    applyTurns(photo.path, edit.quarterTurns);
    if (hooks_.developPath && hooks_.developForgetPhoto && hooks_.developPath() == photo.path) {
      // Its pending save must not overwrite the turn; develop opens it afresh next time.
      hooks_.developForgetPhoto();
    }
    if (renderedThumbsOn_ && hooks_.thumbnailAfterSave) hooks_.thumbnailAfterSave(photo.path);
  }

  QStringList parts;
  if (!turned.empty()) {
    QString text = turned.size() == 1 ? QString::fromStdString(turned.front()) + " girada"
                                      : QString::number(turned.size()) + " fotos giradas";
    text += QString(" 90° ") + (clockwise ? "a la derecha" : "a la izquierda");
    parts << text;
  }
  if (failed.size() == 1) {
    parts << QString::fromStdString("No se pudo girar " + failed.front().first + ": " +
                                    failed.front().second);
  } else if (failed.size() > 1) {
    parts << QString::fromStdString("No se pudieron girar " + Fmt::count(int64_t(failed.size())) +
                                    " fotos: " + failed.front().second);
  }
  setStatus(parts.join(" · "));
  return failed.empty();
}
