/*
 * Gives mask kinds and combining operations their stored names, Spanish labels and symbols,
 * answers a few questions about a layer, and ties strokes and layers to JSON. Reading a stored
 * name searches the enum lists through the same switch that writes it, so the two directions
 * agree. The JSON overloads for both enums rest on these functions, and the field lists name the
 * members that the record macro handles.
 */
#include "edit/Layer.h"

#include "edit/RecordJson.h"

namespace ZunCore {

// kindFromRawValue searches this list, so a kind left out would still be written but refused when
// read back.
const std::vector<Layer::Kind> Layer::allKinds = {Kind::radial,    Kind::linear, Kind::persons,
                                                  Kind::subject,   Kind::luminance, Kind::skin,
                                                  Kind::brush,     Kind::color};
const std::vector<Layer::MaskOp> Layer::allOps = {MaskOp::add, MaskOp::subtract, MaskOp::intersect};

std::string_view Layer::rawValue(Kind kind) {
  switch (kind) {
    case Kind::radial: return "radial";
    case Kind::linear: return "linear";
    case Kind::persons: return "persons";
    case Kind::subject: return "subject";
    case Kind::luminance: return "luminance";
    case Kind::skin: return "skin";
    case Kind::brush: return "brush";
    case Kind::color: return "color";
  }
  // Reached only when the value matches no enumerator, such as one cast from an integer.
  return "radial";
}

// The match is exact and case-sensitive: "radial" gives Kind::radial, "Radial" gives nothing.
std::optional<Layer::Kind> Layer::kindFromRawValue(std::string_view text) {
  for (Kind k : allKinds) {
    if (rawValue(k) == text) return k;
  }
  return std::nullopt;
}

std::string_view Layer::label(Kind kind) {
  switch (kind) {
    case Kind::radial: return "Radial";
    case Kind::linear: return "Lineal";
    case Kind::persons: return "Personas";
    case Kind::subject: return "Sujeto";
    case Kind::luminance: return "Luminancia";
    case Kind::skin: return "Piel";
    case Kind::brush: return "Pincel";
    case Kind::color: return "Rango de color";
  }
  return "";
}

std::string_view Layer::rawValue(MaskOp op) {
  switch (op) {
    case MaskOp::add: return "add";
    case MaskOp::subtract: return "subtract";
    case MaskOp::intersect: return "intersect";
  }
  return "add";
}

std::optional<Layer::MaskOp> Layer::opFromRawValue(std::string_view text) {
  for (MaskOp o : allOps) {
    if (rawValue(o) == text) return o;
  }
  return std::nullopt;
}

std::string_view Layer::symbol(MaskOp op) {
  switch (op) {
    case MaskOp::add: return "+";
    // The Unicode minus sign, not the ASCII hyphen.
    case MaskOp::subtract: return "\u2212";
    case MaskOp::intersect: return "\u2229";
  }
  return "";
}

std::string_view Layer::label(MaskOp op) {
  switch (op) {
    case MaskOp::add: return "Sumar";
    case MaskOp::subtract: return "Restar";
    case MaskOp::intersect: return "Intersecar";
  }
  return "";
}

// Only an absent name falls back to the label; an empty string passed in is kept.
Layer::Layer(Kind kind, std::optional<std::string> name)
    : id(UUID::random()), kind(kind), name(name ? std::move(*name) : std::string(label(kind))) {}

// A slider missing from this list would leave a layer that uses only it reported as unadjusted.
// Sub-masks in `parts` are not looked at.
bool Layer::hasAdjustments() const {
  for (double v : {exposure, contrast, highlights, shadows, whites, blacks, temperature, tint,
                   saturation, clarity, dehaze}) {
    if (v != 0) return true;
  }
  return false;
}

bool Layer::needsTexture() const {
  return kind == Kind::persons || kind == Kind::subject || kind == Kind::skin ||
         kind == Kind::brush;
}

// Person 2 gives "persons:2" and the default -1 gives "persons:-1". Other kinds use the bare kind
// name, so two subject layers share "subject" even when their feather or opacity differ.
std::string Layer::maskKey() const {
  switch (kind) {
    case Kind::persons: return "persons:" + std::to_string(person);
    case Kind::brush: return "brush:" + id.text();
    default: return std::string(rawValue(kind));
  }
}

#define ZUN_STROKE_FIELDS(X) X(points) X(radius) X(feather) X(flow) X(erase)

#define ZUN_LAYER_FIELDS(X)                                                                    \
  X(id) X(kind) X(name) X(enabled) X(parts) X(op) X(invert) X(opacity) X(feather) X(cx) X(cy) \
  X(rx) X(ry) X(x0) X(y0) X(x1) X(y1) X(lumLo) X(lumHi) X(lumSoft) X(person) X(hue)          \
  X(hueWidth) X(hueSoft) X(exposure) X(contrast) X(highlights) X(shadows) X(whites) X(blacks) \
  X(temperature) X(tint) X(saturation) X(clarity) X(dehaze) X(strokes) X(brushRadius)        \
  X(brushFeather) X(brushFlow)

void to_json(json& j, Layer::Kind kind) { j = std::string(Layer::rawValue(kind)); }
void to_json(json& j, Layer::MaskOp op) { j = std::string(Layer::rawValue(op)); }

// The type test must come first, because get_ref throws on a value that is not a string. `out` is
// written only on success.
bool fromJson(const json& v, Layer::Kind& out) {
  if (!v.is_string()) return false;
  auto k = Layer::kindFromRawValue(v.get_ref<const std::string&>());
  if (!k) return false;
  out = *k;
  return true;
}

bool fromJson(const json& v, Layer::MaskOp& out) {
  if (!v.is_string()) return false;
  auto o = Layer::opFromRawValue(v.get_ref<const std::string&>());
  if (!o) return false;
  out = *o;
  return true;
}

ZUN_RECORD_JSON(Stroke, ZUN_STROKE_FIELDS)
ZUN_RECORD_JSON(Layer, ZUN_LAYER_FIELDS)

}  // namespace ZunCore
