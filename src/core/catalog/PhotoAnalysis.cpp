/*
 * Turns one photo's analysis into JSON and back, with the binary feature print carried as text.
 */
#include "catalog/PhotoAnalysis.h"

#include "support/Base64.h"
#include "support/Json.h"

namespace ZunCore {

void to_json(json& j, const PhotoAnalysis& a) {
  j = {{"faces", a.faces}, {"eyesClosed", a.eyesClosed}, {"largestFace", a.largestFace}};
  if (a.faceSharpness) j["faceSharpness"] = *a.faceSharpness;
  if (a.featurePrint) j["featurePrint"] = Base64::encode(*a.featurePrint);
}

bool fromJson(const json& v, PhotoAnalysis& out) {
  // Filled apart from `out`, so a read that fails at any member leaves the caller's value
  // untouched.
  PhotoAnalysis a;
  std::optional<std::string> print;
  if (!v.is_object() || !member(v, "faces", a.faces) || !member(v, "eyesClosed", a.eyesClosed) ||
      !member(v, "largestFace", a.largestFace) ||
      !optionalMember(v, "faceSharpness", a.faceSharpness) ||
      !optionalMember(v, "featurePrint", print)) {
    return false;
  }
  if (print) {
    a.featurePrint = Base64::decode(*print);
    // A print that is there but does not decode fails the whole record, rather than passing for an
    // absent one.
    if (!a.featurePrint) return false;
  }
  out = std::move(a);
  return true;
}

}  // namespace ZunCore
