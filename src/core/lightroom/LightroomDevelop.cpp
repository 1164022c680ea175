#include "lightroom/LightroomDevelop.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "edit/EditRanges.h"
#include "edit/Layer.h"
#include "edit/LightroomMap.h"

namespace ZunCore {

namespace {

// A huge value scaled or summed can overflow; the stored edit cannot hold an infinity, so the
// field keeps its default as the map does for its own conversions.
double finiteOr(double value, double fallback) {
  return std::isfinite(value) ? value : fallback;
}

// A slider read from outside: within its range, or left at its default when it is no finite
// number.
void setSlider(Layer& layer, double Layer::*field, double value, int64_t& outOfRange) {
  const std::optional<double> kept = EditRanges::ofLayer(field)->brought(value);
  if (!kept || *kept != value) ++outOfRange;
  if (kept) layer.*field = *kept;
}

// One local correction as a layer, or absent when it is not one we convert: inactive, made of
// several masks (never converted), or masked other than by a radial or linear gradient. Its
// sliders are brought within their ranges; `outOfRange` counts those that were not.
std::optional<Layer> correctionLayer(const LuaTable& correction, int64_t& outOfRange) {
  if (correction.boolean("CorrectionActive") == false) return std::nullopt;
  const auto* masks = correction.table("CorrectionMasks");
  if (!masks) return std::nullopt;
  const auto list = masks->list();
  if (list.size() != 1 || !list[0]->table()) return std::nullopt;
  const LuaTable& mask = *list[0]->table();
  const auto what = mask.str("What");
  const bool radial = what == "Mask/CircularGradient";
  if (!radial && what != "Mask/Gradient") return std::nullopt;

  const auto name = correction.str("CorrectionName");
  Layer layer(radial ? Layer::Kind::radial : Layer::Kind::linear,
              name ? *name : std::string(radial ? "Radial" : "Degradado"));
  // Counted apart, so that a correction left unconverted adds nothing to the count.
  int64_t beyond = 0;
  if (radial) {
    const double left = mask.num("Left").value_or(0.2);
    const double right = mask.num("Right").value_or(0.8);
    const double top = mask.num("Top").value_or(0.2);
    const double bottom = mask.num("Bottom").value_or(0.8);
    layer.cx = finiteOr((left + right) / 2, 0.5);
    layer.cy = finiteOr((top + bottom) / 2, 0.5);
    layer.rx = finiteOr((right - left) / 2, 0.3);
    layer.ry = finiteOr((bottom - top) / 2, 0.3);
    if (const auto feather = mask.num("Feather")) {
      setSlider(layer, &Layer::feather, *feather * 100, beyond);
    }
    // Lightroom's radial filter acts outside its ellipse unless flipped; our radial layer
    // acts inside, so the unflipped one starts inverted.
    layer.invert = !mask.boolean("Flipped").value_or(false);
  } else {
    layer.x0 = mask.num("FullX").value_or(0.5);
    layer.y0 = mask.num("FullY").value_or(0.1);
    layer.x1 = mask.num("ZeroX").value_or(0.5);
    layer.y1 = mask.num("ZeroY").value_or(0.6);
    layer.invert = false;
  }
  if (mask.boolean("MaskInverted").value_or(false)) layer.invert = !layer.invert;
  // Lightroom keeps the amounts as fractions; exposure's full span is four stops.
  const std::pair<const char*, double Layer::*> amounts[] = {
      {"CorrectionAmount", &Layer::opacity},       {"LocalContrast2012", &Layer::contrast},
      {"LocalHighlights2012", &Layer::highlights}, {"LocalShadows2012", &Layer::shadows},
      {"LocalWhites2012", &Layer::whites},         {"LocalBlacks2012", &Layer::blacks},
      {"LocalTemperature", &Layer::temperature},   {"LocalTint", &Layer::tint},
      {"LocalSaturation", &Layer::saturation},     {"LocalClarity2012", &Layer::clarity},
  };
  if (const auto exposure = correction.num("LocalExposure2012")) {
    setSlider(layer, &Layer::exposure, *exposure * 4, beyond);
  }
  for (const auto& [key, field] : amounts) {
    if (const auto amount = correction.num(key)) setSlider(layer, field, *amount * 100, beyond);
  }
  if (!layer.hasAdjustments()) return std::nullopt;
  outOfRange += beyond;
  return layer;
}

}  // namespace

std::optional<LightroomDevelop> LightroomDevelop::fromLua(std::string_view luaText) {
  return decode(luaText, nullptr);
}

std::optional<LightroomDevelop> LightroomDevelop::fromLua(
    std::string_view luaText, const std::vector<std::filesystem::path>& looks) {
  return decode(luaText, &looks);
}

std::optional<LightroomDevelop> LightroomDevelop::decode(
    std::string_view luaText, const std::vector<std::filesystem::path>* looks) {
  auto parsed = LuaParser::parse(luaText);
  if (!parsed) return std::nullopt;
  LightroomDevelop d;
  d.raw = std::move(*parsed);
  const LuaTable& t = d.raw;

  std::optional<double> amount;
  if (const auto* look = t.table("Look")) {
    d.lookName = look->str("Name");
    amount = look->num("Amount");
  }
  // The same range as the edit's percentage, on Lightroom's scale.
  d.lookAmount = std::clamp(amount.value_or(1), 0.0, 2.0);
  d.profile = t.str("CameraProfile");
  d.grayscale = t.boolean("ConvertToGrayscale").value_or(false);
  d.processVersion = t.str("ProcessVersion").value_or("");

  const auto num = [&t](std::string_view key) { return t.num(key); };
  // The map reads Booleans as Camera Raw's XMP writes them.
  const auto str = [&t](std::string_view key) -> std::optional<std::string> {
    const auto* v = t.find(key);
    if (!v) return std::nullopt;
    if (const auto* s = v->string()) return *s;
    if (const auto* b = v->boolean()) return std::string(*b ? "True" : "False");
    return std::nullopt;
  };
  d.edit = LightroomMap::edit(num, str, t.numbers("ToneCurvePV2012"), amount, &d.outOfRange);
  d.edit.look =
      looks ? LightroomMap::lookFile(d.lookName, *looks) : LightroomMap::lookFile(d.lookName);

  if (const auto* corrections = t.table("MaskGroupBasedCorrections")) {
    const auto list = corrections->list();
    d.locals = static_cast<int64_t>(list.size());
    for (const auto* entry : list) {
      const auto* correction = entry->table();
      if (!correction) continue;
      if (auto layer = correctionLayer(*correction, d.outOfRange)) {
        d.edit.layers.push_back(std::move(*layer));
      }
    }
  }
  d.dropped = EditLimits::trim(d.edit);
  return d;
}

}  // namespace ZunCore
