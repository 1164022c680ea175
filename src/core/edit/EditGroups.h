#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/JsonDecl.h"

namespace ZunCore {

// The setting groups that copy, paste and sync of develop settings choose from, as bits.
struct EditGroups {
  int64_t rawValue = 0;

  static const EditGroups profile, whiteBalance, tone, presence, curve, lens, noise, skin,
      layers, crop, upright, color, retouch;
  // Everything but layers, crop, upright and object removal.
  static const EditGroups defaultGroups;
  static const EditGroups all;
  // Single groups with their Spanish labels, in display order.
  static const std::vector<std::pair<EditGroups, std::string>>& labels();

  constexpr EditGroups() = default;
  constexpr explicit EditGroups(int64_t raw) : rawValue(raw) {}
  EditGroups(std::initializer_list<EditGroups> groups) {
    for (EditGroups g : groups) rawValue |= g.rawValue;
  }

  bool contains(EditGroups g) const { return (rawValue & g.rawValue) == g.rawValue; }
  bool empty() const { return rawValue == 0; }
  EditGroups operator|(EditGroups o) const { return EditGroups(rawValue | o.rawValue); }
  EditGroups operator&(EditGroups o) const { return EditGroups(rawValue & o.rawValue); }
  EditGroups operator-(EditGroups o) const { return EditGroups(rawValue & ~o.rawValue); }
  bool operator==(const EditGroups&) const = default;
};

// Stored as its bare integer.
void to_json(json& j, const EditGroups& g);
bool fromJson(const json& v, EditGroups& out);

}  // namespace ZunCore
