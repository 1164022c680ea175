/*
 * Holds the numeric spans of an edit's settings in two static tables, one keyed by pointers to
 * Edit members and one by pointers to Layer members. Lookups, repair and checking read the same
 * tables, so a changed span reaches them all. Repair rewrites only an edit's own ranged numbers,
 * while the check changes nothing and also covers curve points, layers and their nested parts.
 * Both rest on the range's own test of a value, which admits the special meanings below the span.
 */
#include "edit/EditRanges.h"
#include "support/Json.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace ZunCore {

bool SettingRange::holds(double value) const {
  // Needed before the cases below: negative infinity would otherwise pass as automatic.
  if (!std::isfinite(value)) return false;
  if (value >= lo && value <= hi) return true;
  switch (below) {
    case Below::zeroIsCamera:
      return value == 0;
    case Below::negativeIsAutomatic:
      return value < 0;
    case Below::none:
      break;
  }
  return false;
}

// The test comes before the clamp so that special values survive: temperature 0 stays 0, while
// 1500 becomes 2000 and 60000 becomes 50000.
std::optional<double> SettingRange::brought(double value) const {
  if (!std::isfinite(value)) return std::nullopt;
  if (holds(value)) return value;
  return std::clamp(value, lo, hi);
}

namespace EditRanges {

namespace {

using Below = SettingRange::Below;

struct EditEntry {
  double Edit::*field;
  const char* name;  // as in Edit::fieldOrder()
  SettingRange range;
};

// The spans of the develop panels' sliders. The temperature slider runs in mireds; these are
// its ends in kelvin.
const std::vector<EditEntry>& editTable() {
  static const std::vector<EditEntry> table = {
      {&Edit::temperature, "temperature", {2000, 50000, Below::zeroIsCamera}},
      {&Edit::tint, "tint", {-150, 150}},
      {&Edit::exposure, "exposure", {-5, 5}},
      {&Edit::contrast, "contrast", {-100, 100}},
      {&Edit::highlights, "highlights", {-100, 100}},
      {&Edit::shadows, "shadows", {-100, 100}},
      {&Edit::whites, "whites", {-100, 100}},
      {&Edit::blacks, "blacks", {-100, 100}},
      {&Edit::saturation, "saturation", {-100, 100}},
      {&Edit::vibrance, "vibrance", {-100, 100}},
      {&Edit::clarity, "clarity", {-100, 100}},
      {&Edit::texture, "texture", {-100, 100}},
      {&Edit::dehaze, "dehaze", {-100, 100}},
      {&Edit::skinAmount, "skinAmount", {0, 100}},
      {&Edit::skinTarget, "skinTarget", {20, 90}},
      {&Edit::skinUniformity, "skinUniformity", {0, 100}},
      {&Edit::skinChroma, "skinChroma", {-100, 100}},
      {&Edit::lensDistortion, "lensDistortion", {0, 100, Below::negativeIsAutomatic}},
      {&Edit::lensVignette, "lensVignette", {0, 100}},
      {&Edit::lensGainLimit, "lensGainLimit", {0, 4, Below::negativeIsAutomatic}},
      {&Edit::noiseLuma, "noiseLuma", {0, 100}},
      {&Edit::noiseColor, "noiseColor", {0, 100}},
      {&Edit::noiseGrain, "noiseGrain", {0, 100}},
      {&Edit::lookAmount, "lookAmount", {0, 200}},
      {&Edit::rotation, "rotation", {-45, 45}},
      {&Edit::uprightAmount, "uprightAmount", {0, 100}},
      {&Edit::uprightAspect, "uprightAspect", {-100, 100}},
      {&Edit::gradeBalance, "gradeBalance", {-100, 100}},
      {&Edit::harmonyAmount, "harmonyAmount", {0, 100}},
  };
  return table;
}

// Layer sliders have spans of their own: exposure reaches ±4 here against ±5 for the edit, and
// temperature is ±100 rather than kelvin.
const std::vector<std::pair<double Layer::*, SettingRange>>& layerTable() {
  static const std::vector<std::pair<double Layer::*, SettingRange>> table = {
      {&Layer::opacity, {0, 100}},        {&Layer::feather, {0, 100}},
      {&Layer::exposure, {-4, 4}},        {&Layer::contrast, {-100, 100}},
      {&Layer::highlights, {-100, 100}},  {&Layer::shadows, {-100, 100}},
      {&Layer::whites, {-100, 100}},      {&Layer::blacks, {-100, 100}},
      {&Layer::temperature, {-100, 100}}, {&Layer::tint, {-100, 100}},
      {&Layer::saturation, {-100, 100}},  {&Layer::clarity, {-100, 100}},
      {&Layer::dehaze, {-100, 100}},
  };
  return table;
}

// The name the history uses for a field, so that a refusal and a history step agree.
std::string spanishName(const std::string& field) {
  const auto& names = Edit::fieldNames();
  const auto it = names.find(field);
  return it != names.end() ? it->second : field;
}

// Descends through arrays and objects; only floating-point values can fail, so integers, strings,
// booleans and null pass.
bool allFinite(const json& value) {
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  if (value.is_structured()) {
    return std::all_of(value.begin(), value.end(), [](const json& v) { return allFinite(v); });
  }
  return true;
}

// Parts are layers too, so the test recurses and one bad slider at any depth fails the whole
// layer.
bool layerHolds(const Layer& layer) {
  for (const auto& [field, range] : layerTable()) {
    if (!range.holds(layer.*field)) return false;
  }
  return std::all_of(layer.parts.begin(), layer.parts.end(), layerHolds);
}

}  // namespace

// The pointer returned stays valid because the table is a static that is never modified.
const SettingRange* of(double Edit::*field) {
  for (const EditEntry& entry : editTable()) {
    if (entry.field == field) return &entry.range;
  }
  return nullptr;
}

const SettingRange* ofLayer(double Layer::*field) {
  for (const auto& [f, range] : layerTable()) {
    if (f == field) return &range;
  }
  return nullptr;
}

const SettingRange& curve() {
  static const SettingRange range{0, 1};
  return range;
}

// A value that is not finite has no nearer end, so it takes the field's default from a fresh Edit.
// Curve points and layers are left alone.
int64_t bringWithin(Edit& edit) {
  int64_t changed = 0;
  const Edit defaults;
  for (const auto& [field, name, range] : editTable()) {
    const double value = edit.*field;
    const double kept = range.brought(value).value_or(defaults.*field);
    // NaN never equals itself, so a NaN replaced by the default counts too.
    if (!(kept == value)) {
      edit.*field = kept;
      ++changed;
    }
  }
  return changed;
}

// Finiteness is tested first, over the JSON form, which reaches numbers nested in lists that the
// tables don't list. A NaN in a late field is therefore named ahead of an earlier slider beyond
// its span.
std::optional<std::string> fault(const Edit& edit) {
  json stored;
  to_json(stored, edit);
  for (const std::string& name : Edit::fieldOrder()) {
    if (!allFinite(stored[name])) return spanishName(name);
  }
  for (const auto& [field, name, range] : editTable()) {
    if (!range.holds(edit.*field)) return spanishName(name);
  }
  for (const auto& point : edit.curve) {
    // Only a point's first two numbers are held to the span; a shorter point is checked as far as
    // it goes.
    for (size_t i = 0; i < point.size() && i < 2; ++i) {
      if (!curve().holds(point[i])) return spanishName("curve");
    }
  }
  if (!std::all_of(edit.layers.begin(), edit.layers.end(), layerHolds)) {
    return spanishName("layers");
  }
  return std::nullopt;
}

}  // namespace EditRanges
}  // namespace ZunCore
