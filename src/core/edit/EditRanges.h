#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "edit/Edit.h"
#include "edit/Layer.h"

namespace ZunCore {

// The values one numeric setting takes: the span its slider in the develop panels reaches and,
// for a few settings, one more meaning below that span.
struct SettingRange {
  enum class Below {
    none,
    zeroIsCamera,         // exactly 0 is the camera's own value (the as-shot balance)
    negativeIsAutomatic,  // any negative value lets the renderer choose
  };
  double lo = 0;
  double hi = 0;
  Below below = Below::none;

  bool holds(double value) const;
  // The value the setting keeps for `value` read from outside: itself when the setting takes
  // it, the nearer end of the span when it is a finite number beyond it, and nothing when it
  // is not a finite number (the setting keeps what it had).
  std::optional<double> brought(double value) const;
};

// One table of those ranges, for every reader of settings written elsewhere (Lightroom
// catalogs, presets, the reference library) and for the check of an edit before it is applied.
namespace EditRanges {

// The range of a number field of an edit; null for the fields no slider sets (the crop's
// edges, which are read and checked together).
const SettingRange* of(double Edit::*field);
// The range of a layer's opacity, feather and adjustment sliders; null for its geometry.
const SettingRange* ofLayer(double Layer::*field);
// A tone-curve coordinate.
const SettingRange& curve();

// Every ranged number field of `edit` brought within its range (see `brought`); the number of
// fields that changed.
int64_t bringWithin(Edit& edit);

// The Spanish name of the first setting of `edit` the photo cannot take: a number that is not
// finite anywhere in it, a ranged field, a tone-curve point or a layer slider beyond its range.
// Absent for a sound edit.
std::optional<std::string> fault(const Edit& edit);

}  // namespace EditRanges
}  // namespace ZunCore
