// Marks with grouped undo, persisted to the catalog and the sidecars.
#include <QMetaObject>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/ArchiveGuard.h"
#include "archive/WriteGuard.h"
#include "catalog/XMPSidecar.h"
#include "model/AppModel.h"
#include "model/OnModel.h"
#include "support/ErrorText.h"
#include "support/Fmt.h"
#include "support/SerialQueue.h"

using namespace ZunCore;
namespace fs = std::filesystem;

// Filled by the action's writes on the persist queue, one after another, and read there by the
// block queued after them.
struct AppModel::SidecarReport {
  std::vector<std::pair<fs::path, std::string>> failures;  // the sidecar, why
};

namespace {

AppModel::MarkState marksOf(const CatalogImage& image) {
  return {image.path, image.rating, image.label, image.pick, image.keywords};
}

bool sameMarks(const CatalogImage& a, const CatalogImage& b) {
  return a.rating == b.rating && a.label == b.label && a.pick == b.pick && a.keywords == b.keywords;
}

bool contains(const std::vector<std::string>& words, const std::string& word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

QString fotos(size_t n) {
  return QString::fromStdString(Fmt::count(int64_t(n), "foto", "fotos"));
}

// Why a sidecar was not written; the file is named by the words around it.
std::string sidecarReason(const std::exception& error) {
  if (const auto* file = dynamic_cast<const fs::filesystem_error*>(&error)) {
    return ErrorText::reason(file->code());
  }
  return ErrorText::describe(error);
}

// "No se pudieron escribir las marcas en IMG_1.xmp: permiso denegado (ni en 2 sidecars más)",
// the first sidecar written as `name` gives it.
std::string sidecarFailureText(const std::vector<std::pair<fs::path, std::string>>& failures,
                               const std::function<std::string(const fs::path&)>& name) {
  const auto& [sidecar, why] = failures.front();
  std::string text = "No se pudieron escribir las marcas en " + name(sidecar) + ": " + why;
  if (failures.size() > 1) {
    text +=
        " (ni en " + Fmt::count(int64_t(failures.size() - 1), "sidecar más", "sidecars más") + ")";
  }
  return text;
}

}  // namespace

void AppModel::update(int index, const std::function<void(CatalogImage&)>& change) {
  updateEach({index}, change);
}

void AppModel::updateEach(const std::vector<int>& indices,
                          const std::function<void(CatalogImage&)>& change) {
  // Every mark is written into the photo's sidecar, beside it.
  if (refuseReadOnly()) return;
  marksKept_.clear();
  bool changed = false;
  for (int i : indices) changed |= changeMarks(i, change);
  if (changed) marksChanged();
  // Photos on an archive disk kept theirs, and the status says so; the group closing later
  // keeps it.
  if (sayMarksKept() && !markGroup_.empty()) markGroupKeepsStatus_ = true;
}

bool AppModel::changeMarks(int index, const std::function<void(CatalogImage&)>& change) {
  if (index < 0 || size_t(index) >= images_.size()) return false;
  // A photo on an archive disk keeps its marks, whatever folder the session was opened on and
  // whenever its disk became one: they live in its sidecar, beside it.
  if (session_) {
    const std::string folder = fs::path(images_[size_t(index)].path).parent_path().string();
    if (const ArchiveGuard::Answer at = writeGuard_->at(folder); !archiveDiskText(at).isEmpty()) {
      marksKept_.push_back(at);
      return false;
    }
  }
  CatalogImage next = images_[size_t(index)];
  change(next);
  if (!sameMarks(images_[size_t(index)], next)) recordMark(images_[size_t(index)]);
  images_[size_t(index)] = next;
  // Written even when nothing changed: pressing the same star again repairs a stale sidecar.
  if (session_) queuePersist(next);
  return true;
}

void AppModel::marksChanged() {
  // Behind the action's writes: a sidecar they could not reach is said once, naming it.
  if (auto report = std::exchange(sidecarReport_, nullptr)) {
    persistQueue().async([report, weak = QPointer<AppModel>(this)] {
      if (report->failures.empty()) return;
      log(sidecarFailureText(report->failures, [](const fs::path& p) { return p.string(); }));
      const QString status = QString::fromStdString(sidecarFailureText(
          report->failures, [](const fs::path& p) { return p.filename().string(); }));
      onModel(weak, [status](AppModel& model) { model.setStatus(status); });
    });
  }
  // Once per action, not per photo: the filter sorts the whole list, and every view redraws
  // on the signal, so a key over 2,000 selected photos would otherwise cost 2,000 of each.
  emit imagesChanged();
  if (session_ && filter_.restricts()) applyFilter();
}

void AppModel::rate(int stars) {
  updateEach(targets(), [stars](CatalogImage& r) { r.rating = stars; });
}

void AppModel::toggleLabel(const std::string& label) {
  const CatalogImage* current = currentImage();
  std::optional<std::string> next;
  if (!current || current->label != label) next = label;
  updateEach(targets(), [&next](CatalogImage& r) { r.label = next; });
}

void AppModel::togglePick(const std::string& pick) {
  const CatalogImage* current = currentImage();
  std::optional<std::string> next;
  if (!current || current->pick != pick) next = pick;
  updateEach(targets(), [&next](CatalogImage& r) { r.pick = next; });
}

void AppModel::clearPick() {
  updateEach(targets(), [](CatalogImage& r) { r.pick.reset(); });
}

void AppModel::toggleKeyword(const std::string& word) {
  const CatalogImage* current = currentImage();
  const bool remove = current && contains(current->keywords, word);
  updateEach(targets(), [&](CatalogImage& r) {
    if (remove) {
      std::erase(r.keywords, word);
    } else if (!contains(r.keywords, word)) {
      r.keywords.push_back(word);
    }
  });
}

void AppModel::setKeywords(const std::vector<std::string>& words) {
  updateEach(targets(), [&words](CatalogImage& r) { r.keywords = words; });
}

void AppModel::recordMark(const CatalogImage& before) {
  if (markReplaying_) return;
  if (markGroup_.empty()) {
    // Queued behind the event being handled, so every mark one key press changes closes as
    // one group; posted to the model itself so it dies with it.
    QMetaObject::invokeMethod(
        this, [this] { closeMarkGroup(); }, Qt::QueuedConnection);
  }
  markGroup_.push_back(marksOf(before));
}

void AppModel::closeMarkGroup() {
  if (markGroup_.empty()) return;
  const size_t n = markGroup_.size();
  markUndo_.push_back(std::move(markGroup_));
  if (markUndo_.size() > 100) markUndo_.erase(markUndo_.begin());
  markGroup_.clear();
  markRedo_.clear();
  const bool keepStatus = std::exchange(markGroupKeepsStatus_, false);
  if (n > 1 && !keepStatus) {
    setStatus(QString::fromStdString(Fmt::count(int64_t(n))) +
              " fotos marcadas · Ctrl+Z para deshacer");
  }
}

void AppModel::queuePersist(const CatalogImage& record) {
  if (!session_ || session_->readOnly()) return;
  // Copies of everything as it is now: the block runs later, on another thread.
  std::shared_ptr<Catalog> catalog = session_->catalog();
  std::map<std::string, double> offsets = cameraOffsets_;
  // The template last saved, never one still being typed into the sidebar.
  IPTCTemplate iptc = savedIPTC_;
  if (!sidecarReport_) sidecarReport_ = std::make_shared<SidecarReport>();
  persistQueue().async(
      [catalog, record, offsets, iptc, report = sidecarReport_, guard = writeGuard_] {
        // Asked again as it writes: the photo's disk may have taken an archive copy since.
        if (const QString kept = keptBeside(*guard, record.path); !kept.isEmpty()) {
          report->failures.emplace_back(XMPSidecar::url(record.url()), kept.toStdString());
          return;
        }
        auto ignoring = [](auto&& write) {
          try {
            write();
          } catch (const std::exception&) {
          }
        };
        if (catalog) {
          ignoring([&] { catalog->setRating(record.id, record.rating); });
          ignoring([&] { catalog->setLabel(record.id, record.label); });
          ignoring([&] { catalog->setPick(record.id, record.pick); });
          ignoring([&] { catalog->setKeywords(record.id, record.keywords); });
        }
        // A sidecar that is there and cannot be read is left as it is, and said.
        try {
          XMPSidecar sidecar = XMPSidecar::read(record.url()).value_or(XMPSidecar{});
          sidecar.rating = record.rating;
          sidecar.label = record.label;
          sidecar.keywords = record.keywords;
          // The pick lives only in the catalog.
          if (const auto it = offsets.find(record.meta.bodySerial);
              it != offsets.end() && it->second != 0) {
            if (auto date = record.meta.xmpDateTime(it->second)) sidecar.dateTimeOriginal = *date;
          }
          if (!iptc.isEmpty()) sidecar.iptc = iptc;
          sidecar.write(record.url());
        } catch (const std::exception& e) {
          report->failures.emplace_back(XMPSidecar::url(record.url()), sidecarReason(e));
        }
      });
}

std::vector<AppModel::MarkState> AppModel::replayMarks(const std::vector<MarkState>& group) {
  std::unordered_map<std::string, int> indexOf;
  for (size_t i = 0; i < images_.size(); ++i) indexOf.try_emplace(images_[i].path, int(i));
  markReplaying_ = true;
  std::vector<MarkState> inverse;
  marksKept_.clear();
  bool changed = false;
  // Newest change first: a photo changed twice in one action ends at its first state, and
  // the inverse, replayed the same way, ends at its last.
  for (auto state = group.rbegin(); state != group.rend(); ++state) {
    const auto found = indexOf.find(state->path);
    if (found == indexOf.end()) continue;  // its file left the session
    inverse.push_back(marksOf(images_[size_t(found->second)]));
    changed |= changeMarks(found->second, [&state](CatalogImage& r) {
      r.rating = state->rating;
      r.label = state->label;
      r.pick = state->pick;
      r.keywords = state->keywords;
    });
  }
  if (changed) marksChanged();
  markReplaying_ = false;
  return inverse;
}

void AppModel::undoMarks() {
  if (markUndo_.empty()) {
    setStatus("No hay marcas para deshacer");
    return;
  }
  std::vector<MarkState> group = std::move(markUndo_.back());
  markUndo_.pop_back();
  markRedo_.push_back(replayMarks(group));
  if (sayMarksKept()) return;
  setStatus("Deshecho: marcas de " + fotos(group.size()) + " · ⇧Ctrl+Z rehace");
}

void AppModel::redoMarks() {
  if (markRedo_.empty()) {
    setStatus("No hay marcas para rehacer");
    return;
  }
  std::vector<MarkState> group = std::move(markRedo_.back());
  markRedo_.pop_back();
  markUndo_.push_back(replayMarks(group));
  if (sayMarksKept()) return;
  setStatus("Rehecho: marcas de " + fotos(group.size()));
}
