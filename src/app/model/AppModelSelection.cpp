// The current photo, the selection, navigation and compare.
#include <algorithm>

#include "model/AppModel.h"

using namespace ZunCore;

namespace {

// Turns a photo's index into its place in `list`, so callers can do arithmetic on what is shown:
// index 7 in {4, 7, 9} gives 1. No index and an index the list lacks both give nullopt.
std::optional<size_t> positionOf(const std::vector<int>& list, std::optional<int> index) {
  if (!index) return std::nullopt;
  const auto at = std::find(list.begin(), list.end(), *index);
  if (at == list.end()) return std::nullopt;
  return size_t(at - list.begin());
}

}  // namespace

void AppModel::step(int offset, bool extend) {
  if (visible_.empty()) return;
  const std::optional<size_t> from = positionOf(visible_, current_);
  const int64_t last = int64_t(visible_.size()) - 1;
  // The sum is clamped in signed 64 bits, so stepping back from place 0 cannot wrap: with five
  // photos, place 3 and offset 4 give 7, cut to 4. With no visible current photo the count starts
  // at place 0.
  const size_t to = size_t(std::clamp(int64_t(from.value_or(0)) + offset, int64_t(0), last));

  // Stays empty without `extend`, so a plain step clears the selection.
  std::set<int> chosen;
  if (extend && current_) {
    chosen = selection_;
    // A current photo the filter hides stays out: the selection only ever holds shown photos.
    if (from) chosen.insert(*current_);
    chosen.insert(visible_[to]);
  }
  setSelection(std::move(chosen));
  setCurrent(visible_[to]);
  setZoom11(false);
  setZoom2(false);
  if (hooks_.prefetch) hooks_.prefetch();
  // Also at either end of the list: develop opens the photo again.
  if (mode_ == Mode::develop) developFollowsCurrent();
}

void AppModel::click(int index) {
  if (hooks_.clearFirstResponder) hooks_.clearFirstResponder();
  const bool command = hooks_.commandHeld && hooks_.commandHeld();
  const bool shift = hooks_.shiftHeld && hooks_.shiftHeld();

  const std::optional<size_t> from = positionOf(visible_, current_);
  const std::optional<size_t> to = positionOf(visible_, index);
  if (command) {
    std::set<int> chosen = selection_;
    // Ctrl-clicking a second photo selects both (a current photo the filter hides stays out).
    if (from && chosen.empty()) chosen.insert(*current_);
    // `erase` both deselects the photo and tells whether it was selected. Ctrl-clicking the
    // current photo with nothing selected inserts it above and removes it here, which leaves no
    // current photo.
    if (chosen.erase(index) > 0) {
      if (current_ == index) {
        // Another selected photo takes over: the first of them in the order on screen.
        std::optional<int> next;
        // Walks `visible_` because the set is ordered by index, not by place on screen. If no
        // chosen photo is shown, `next` stays empty.
        for (int i : visible_) {
          if (chosen.contains(i)) {
            next = i;
            break;
          }
        }
        setCurrent(next);
      }
    } else {
      chosen.insert(index);
      setCurrent(index);
    }
    setSelection(std::move(chosen));
  } else if (shift && from && to) {
    std::set<int> chosen = selection_;
    // Both ends are included and either may come first: from place 5 to place 2 adds places 2 to 5
    // to what was already selected.
    for (size_t p = std::min(*from, *to); p <= std::max(*from, *to); ++p) {
      chosen.insert(visible_[p]);
    }
    setSelection(std::move(chosen));
    setCurrent(index);
  } else {
    setCurrent(index);
    setSelection({});
    if (hooks_.clearFirstResponder) hooks_.clearFirstResponder();
  }

  if (hooks_.prefetch) hooks_.prefetch();
  if (mode_ == Mode::develop && current_) {
    const std::string open = hooks_.developPath ? hooks_.developPath() : std::string();
    const CatalogImage* image = currentImage();
    if (!image || image->path != open) developFollowsCurrent();
  }
}

void AppModel::selectAll() {
  setSelection(std::set<int>(visible_.begin(), visible_.end()));
}

// Lists the selected photos that are shown, in screen order. With fewer than two it falls back to
// the current photo and the one after it, so the last photo alone gives a list of one, which
// `enterCompare` refuses.
std::vector<int> AppModel::compareIndices() const {
  std::vector<int> list;
  for (int i : visible_) {
    if (selection_.contains(i)) list.push_back(i);
  }
  if (list.size() < 2) {
    if (const auto at = positionOf(visible_, current_)) {
      list = {visible_[*at]};
      if (*at + 1 < visible_.size()) list.push_back(visible_[*at + 1]);
    }
  }
  if (list.size() > 4) list.resize(4);
  return list;
}

void AppModel::enterCompare() {
  const std::vector<int> shown = compareIndices();
  if (shown.size() < 2) {
    setStatus("Seleccioná 2 a 4 fotos para comparar");
    return;
  }
  // Fixes the fallback pair as the selection; otherwise `compareIndices` would derive a new pair
  // each time `compareStep` moved the current photo.
  if (selection_.size() < 2) setSelection(std::set<int>(shown.begin(), shown.end()));
  if (current_ && std::find(shown.begin(), shown.end(), *current_) == shown.end()) {
    setCurrent(shown.front());
  }
  if (const CatalogImage* image = currentImage()) {
    const RawMeta& meta = image->meta;
    // Orientations 6 and 8 are quarter turns, so width and height swap: 6000 × 4000 is shown as
    // 4000 × 6000, and a focus at x 1000 becomes 0.25.
    const bool sideways = meta.orientation == 6 || meta.orientation == 8;
    const double w = double(sideways ? meta.height : meta.width);
    const double h = double(sideways ? meta.width : meta.height);
    std::optional<QPointF> focus;
    if (hooks_.focusCenter) focus = hooks_.focusCenter(meta, w, h);
    QPointF center(0.5, 0.5);
    if (focus && w > 0) center.setX(focus->x() / w);
    if (focus && h > 0) center.setY(focus->y() / h);
    setCompareCenter(center);
  }
  setMode(Mode::compare);
  setZoom11(false);
}

void AppModel::compareStep(int offset) {
  const std::vector<int> shown = compareIndices();
  const std::optional<size_t> at = positionOf(shown, current_);
  if (!at) {
    setCurrent(shown.empty() ? std::nullopt : std::optional<int>(shown.front()));
    return;
  }
  const int64_t n = int64_t(shown.size());
  // `%` keeps the sign in C++, hence the second round: of three photos, place 0 and offset -1 give
  // -1, then 2. `n` is not zero, since the current photo was found in the list.
  const int64_t next = ((int64_t(*at) + offset) % n + n) % n;
  setCurrent(shown[size_t(next)]);
}

void AppModel::compareDrop() {
  // A comparison never shrinks below two photos this way.
  if (!current_ || selection_.size() < 3) return;
  std::set<int> chosen = selection_;
  chosen.erase(*current_);
  setSelection(std::move(chosen));
  // Read after the selection shrinks: with five shown photos selected, the fifth now enters the
  // comparison.
  const std::vector<int> shown = compareIndices();
  setCurrent(shown.empty() ? std::nullopt : std::optional<int>(shown.front()));
}

QString AppModel::positionText() const {
  const std::optional<size_t> at = positionOf(visible_, current_);
  // Empty when there is no current photo or the filter hides it.
  if (!at) return {};
  return QString::number(*at + 1) + " / " + QString::number(visible_.size());
}
