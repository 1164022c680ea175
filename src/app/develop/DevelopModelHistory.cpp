// The develop history: a step 0.7 s after the last change, named after what changed, at most
// 200 kept, stored with the current position in the session's catalog; undo, redo and jumps
// restore a whole step.
#include <algorithm>
#include <chrono>

#include "develop/DevelopModel.h"

using namespace ZunCore;

namespace {

constexpr double kHistoryDelay = 0.7;
constexpr size_t kHistoryCap = 200;

double secondsSince1970() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void removeAll(std::string& text, const std::string& part) {
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) {
    text.erase(at, part.size());
  }
}

}  // namespace

void DevelopModel::scheduleHistoryCommit() {
  // Steps over settings that do not decode would be stored over the photo's own history.
  if (suppress_ || restoringHistory_ || path_.empty() || !unreadable_.isEmpty()) return;
  historyWork_ = clock_->after(kHistoryDelay, [this] {
    historyWork_.reset();
    commitHistory();
  });
}

void DevelopModel::commitHistory() {
  if (path_.empty() || !catalog_ || !unreadable_.isEmpty()) return;
  const HistoryEntry* current = historyIndex_ >= 0 && size_t(historyIndex_) < history_.size()
                                    ? &history_[size_t(historyIndex_)]
                                    : nullptr;
  if (current && current->edit == edit_ && current->profile == profileName_) return;

  std::string label;
  if (!current) {
    label = "Ajuste";
  } else if (current->edit == edit_) {
    std::string name = profileName_;
    removeAll(name, "Canon EOS ");
    removeAll(name, ".dcp");
    label = "Perfil: " + name;
  } else {
    label = edit_.changeLabel(current->edit);
    if (current->profile != profileName_) label += " · perfil";
  }

  std::vector<HistoryEntry> entries = history_;
  // The steps after the current one (undone) give way to the new one.
  if (historyIndex_ >= 0 && size_t(historyIndex_) + 1 < entries.size()) {
    entries.resize(size_t(historyIndex_) + 1);
  }
  entries.push_back(HistoryEntry{label, edit_, profileName_, secondsSince1970()});
  if (entries.size() > kHistoryCap) {
    entries.erase(entries.begin(), entries.begin() + ptrdiff_t(entries.size() - kHistoryCap));
  }
  const int index = int(entries.size()) - 1;
  setHistory(std::move(entries));
  setHistoryIndex(index);
  try {
    catalog_->saveHistory(path_, history_, historyIndex_);
  } catch (...) {
    // The history in memory stands; the catalog has its own word on failures.
  }
}

void DevelopModel::loadHistory(const std::optional<std::pair<Edit, std::string>>& saved) {
  if (!catalog_) return;
  if (auto stored = catalog_->history(path_); stored && !stored->first.empty()) {
    const int64_t last = int64_t(stored->first.size()) - 1;
    const int index = int(std::clamp<int64_t>(stored->second, 0, last));
    setHistory(std::move(stored->first));
    setHistoryIndex(index);
    return;
  }
  const double now = secondsSince1970();
  std::vector<HistoryEntry> fresh{HistoryEntry{"Original", Edit(), profileName_, now}};
  if (saved && saved->first != Edit()) {
    fresh.push_back(HistoryEntry{"Estado guardado", saved->first, saved->second, now});
  }
  const int index = int(fresh.size()) - 1;
  setHistory(std::move(fresh));
  setHistoryIndex(index);
}

void DevelopModel::undo() {
  if (historyIndex_ >= 1) jump(historyIndex_ - 1);
}

void DevelopModel::jump(int index) {
  if (index < 0 || size_t(index) >= history_.size() || !catalog_) return;
  historyWork_.reset();
  restoringHistory_ = true;
  const HistoryEntry entry = history_[size_t(index)];
  // The profile's and look's own change handlers install them, render and save.
  if (entry.profile != profileName_) setProfileName(entry.profile);
  setEdit(entry.edit);
  setLookName(entry.edit.look);
  setHistoryIndex(index);
  restoringHistory_ = false;
  rasterizeAllBrushes();
  if (!unreadable_.isEmpty()) return;  // a look back, not stored
  try {
    catalog_->saveHistory(path_, history_, historyIndex_);
  } catch (...) {
    // As for a commit: the position in memory stands.
  }
}
