#pragma once

#include <string>

#include "support/JsonDecl.h"
#include "support/UUID.h"

namespace ZunCore {

// One correction of the colour editor: the colours within a band of OKLCH hues (degrees),
// shifted, saturated, lightened and pulled towards the band's centre. The harmony assistant
// marks its own ranges with the origin "armonia".
struct ColorRange {
  explicit ColorRange(double hue = 0) : id(UUID::random()), hue(hue) {}

  UUID id;
  bool enabled = true;
  double hue;
  double width = 20;
  double soft = 15;
  double chromaMin = 0.02;
  double dHue = 0;
  double sat = 0;
  double lum = 0;
  double uniformity = 0;
  std::string origin;

  bool operator==(const ColorRange&) const = default;
  bool hasAdjustments() const { return dHue != 0 || sat != 0 || lum != 0 || uniformity != 0; }
};

void to_json(json& j, const ColorRange& r);
bool fromJson(const json& v, ColorRange& out);

}  // namespace ZunCore
