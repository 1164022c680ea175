#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edit/Edit.h"

namespace ZunCore {

// One step of a photo's develop history: the settings after it, the camera profile then in
// use, when it was committed (seconds since 1970) and what changed, in Spanish.
struct HistoryEntry {
  std::string label;
  Edit edit;
  std::string profile;
  double at = 0;

  bool operator==(const HistoryEntry&) const = default;

  // Tolerant reading of a stored history (oldest first): each entry's edit is filled as a
  // stored edit is; label, profile and time stay required.
  static std::optional<std::vector<HistoryEntry>> decodeList(std::string_view bytes);
};

void to_json(json& j, const HistoryEntry& e);
bool fromJson(const json& v, HistoryEntry& out);
// Throws std::invalid_argument for a number that is not finite.
json toJson(const std::vector<HistoryEntry>& history);

}  // namespace ZunCore
