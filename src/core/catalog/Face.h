#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ZunCore {

// One detected face of a photo. `bbox` is left, top, right, bottom as fractions of the upright
// photo; `alto` its height (fraction of the photo's height); `nitidez` its sharpness (20 and up
// is sharp); `emb` a unit-length embedding. `state` is the decision: "auto", "posible", "ref",
// "aceptada" or "rechazada".
struct Face {
  int64_t id = 0;
  std::string path;
  std::vector<double> bbox;
  double alto = 0;
  double score = 0;
  double nitidez = 0;
  std::vector<float> emb;
  std::optional<int64_t> personId;
  std::string state = "auto";
  double sim = 0;

  bool operator==(const Face&) const = default;

  // The states in which a face shows its person for certain.
  static bool isSure(const std::string& state) {
    return state == "ref" || state == "aceptada" || state == "auto";
  }
};

// A named person of a session; names are unique within its catalog.
struct Person {
  int64_t id = 0;
  std::string name;

  bool operator==(const Person&) const = default;
};

}  // namespace ZunCore
