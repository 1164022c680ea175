// Marks with grouped undo, persisted to the catalog and the sidecars.
#include <QMetaObject>
#include <algorithm>
#include <exception>
#include <unordered_map>
#include <utility>

#include "catalog/XMPSidecar.h"
#include "model/AppModel.h"
#include "support/Fmt.h"
#include "support/SerialQueue.h"

using namespace ZunCore;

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

}  // namespace

void AppModel::update(int index, const std::function<void(CatalogImage&)>& change) {
  updateEach({index}, change);
}

void AppModel::updateEach(const std::vector<int>& indices,
                          const std::function<void(CatalogImage&)>& change) {
  // Every mark is written into the photo's sidecar, beside it.
  if (refuseReadOnly()) return;
  bool changed = false;
  for (int i : indices) changed |= changeMarks(i, change);
  if (changed) marksChanged();
}

bool AppModel::changeMarks(int index, const std::function<void(CatalogImage&)>& change) {
  if (index < 0 || size_t(index) >= images_.size()) return false;
  CatalogImage next = images_[size_t(index)];
  change(next);
  if (!sameMarks(images_[size_t(index)], next)) recordMark(images_[size_t(index)]);
  images_[size_t(index)] = next;
  // Written even when nothing changed: pressing the same star again repairs a stale sidecar.
  if (session_) queuePersist(next);
  return true;
}

void AppModel::marksChanged() {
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
  persistQueue().async([catalog, record, offsets, iptc] {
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
    ignoring([&] {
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
    });
  });
}

std::vector<AppModel::MarkState> AppModel::replayMarks(const std::vector<MarkState>& group) {
  std::unordered_map<std::string, int> indexOf;
  for (size_t i = 0; i < images_.size(); ++i) indexOf.try_emplace(images_[i].path, int(i));
  markReplaying_ = true;
  std::vector<MarkState> inverse;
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
  setStatus("Rehecho: marcas de " + fotos(group.size()));
}
