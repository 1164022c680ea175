#pragma once

#include <vector>

#include "support/JsonDecl.h"
#include "support/UUID.h"

namespace ZunCore {

// One object-removal stroke: points [x, y] as fractions of the mosaic's active area in its
// own orientation, and the brush radius as a fraction of its longer side. Its id names the
// cached patches, so a stored spot must carry a well-formed UUID.
struct RetouchSpot {
  RetouchSpot() : id(UUID::random()) {}
  RetouchSpot(std::vector<std::vector<double>> points, double radius)
      : id(UUID::random()), points(std::move(points)), radius(radius) {}

  UUID id;
  std::vector<std::vector<double>> points;
  double radius = 0;

  bool operator==(const RetouchSpot&) const = default;
};

void to_json(json& j, const RetouchSpot& s);
bool fromJson(const json& v, RetouchSpot& out);

}  // namespace ZunCore
