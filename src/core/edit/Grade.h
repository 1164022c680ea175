#pragma once

#include "support/JsonDecl.h"

namespace ZunCore {

// One colour-balance wheel: a tint of `amount` towards the OKLCH hue `hue` (degrees) and a
// lightness change of its zone.
struct Grade {
  double hue = 0;
  double amount = 0;
  double lum = 0;

  bool operator==(const Grade&) const = default;
  // A wheel whose only non-zero field is its direction does nothing.
  bool isActive() const { return amount != 0 || lum != 0; }
};

void to_json(json& j, const Grade& g);
bool fromJson(const json& v, Grade& out);

}  // namespace ZunCore
