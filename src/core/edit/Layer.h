#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/JsonDecl.h"
#include "support/UUID.h"

namespace ZunCore {

// One painted stroke of a brush mask, its points [x, y] in the layer's normalised coordinates.
struct Stroke {
  std::vector<std::vector<double>> points;
  double radius = 0.05;
  double feather = 0.5;
  double flow = 1;
  bool erase = false;

  bool operator==(const Stroke&) const = default;
};

// One local adjustment: a mask selecting part of the photo, eleven sliders applied inside it,
// and optional sub-masks (`parts`) combined with the layer's own mask. Coordinates are
// fractions of the photo as shown after its quarter turns, origin top left, y downwards.
struct Layer {
  enum class Kind { radial, linear, persons, subject, luminance, skin, brush, color };
  enum class MaskOp { add, subtract, intersect };

  static const std::vector<Kind> allKinds;
  static const std::vector<MaskOp> allOps;
  static std::string_view rawValue(Kind kind);
  static std::optional<Kind> kindFromRawValue(std::string_view text);
  static std::string_view label(Kind kind);  // the Spanish display name
  static std::string_view rawValue(MaskOp op);
  static std::optional<MaskOp> opFromRawValue(std::string_view text);
  static std::string_view symbol(MaskOp op);
  static std::string_view label(MaskOp op);

  // A new layer with a fresh id, named after its kind unless a name is given.
  explicit Layer(Kind kind = Kind::radial, std::optional<std::string> name = std::nullopt);

  UUID id;
  Kind kind;
  std::string name;
  bool enabled = true;
  std::vector<Layer> parts;
  MaskOp op = MaskOp::add;
  bool invert = false;
  double opacity = 100;
  double feather = 50;
  double cx = 0.5;
  double cy = 0.5;
  double rx = 0.3;
  double ry = 0.25;
  double x0 = 0.5;
  double y0 = 0.1;
  double x1 = 0.5;
  double y1 = 0.6;
  double lumLo = 0;
  double lumHi = 0.35;
  double lumSoft = 0.15;
  int64_t person = -1;  // -1: every person
  double hue = 55;
  double hueWidth = 20;
  double hueSoft = 15;
  double exposure = 0;
  double contrast = 0;
  double highlights = 0;
  double shadows = 0;
  double whites = 0;
  double blacks = 0;
  double temperature = 0;
  double tint = 0;
  double saturation = 0;
  double clarity = 0;
  double dehaze = 0;
  std::vector<Stroke> strokes;
  double brushRadius = 0.05;
  double brushFeather = 0.5;
  double brushFlow = 1;

  bool operator==(const Layer&) const = default;

  bool hasAdjustments() const;
  bool isGeometric() const { return kind == Kind::radial || kind == Kind::linear; }
  bool needsTexture() const;
  // The key under which the layer's prepared mask is cached: persons layers of one person
  // share one, every brush layer has its own.
  std::string maskKey() const;
};

// The stored JSON forms: every key always written.
void to_json(json& j, const Stroke& s);
void to_json(json& j, const Layer& l);
bool fromJson(const json& v, Stroke& out);
bool fromJson(const json& v, Layer& out);
bool fromJson(const json& v, Layer::Kind& out);
bool fromJson(const json& v, Layer::MaskOp& out);
void to_json(json& j, Layer::Kind kind);
void to_json(json& j, Layer::MaskOp op);

}  // namespace ZunCore
