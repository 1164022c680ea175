#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "support/JsonDecl.h"

namespace ZunCore {

// What the background analysis found in one photo: faces, closed eyes, the sharpness and size
// of the widest face, and a feature print that tells frames of one burst from other pictures.
struct PhotoAnalysis {
  int64_t faces = 0;
  int64_t eyesClosed = 0;
  std::optional<double> faceSharpness;
  double largestFace = 0;  // fraction of the image width
  std::optional<std::vector<uint8_t>> featurePrint;

  bool operator==(const PhotoAnalysis&) const = default;
};

// "featurePrint" as Base64; absent optionals left out; "faces", "eyesClosed" and
// "largestFace" required when read.
void to_json(json& j, const PhotoAnalysis& a);
bool fromJson(const json& v, PhotoAnalysis& out);

}  // namespace ZunCore
