#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edit/ColorRange.h"
#include "edit/Grade.h"
#include "edit/Layer.h"
#include "edit/RetouchSpot.h"
#include "support/JsonDecl.h"

namespace ZunCore {

struct EditGroups;

// Every develop setting of one photo. The all-defaults value is an unedited photo. Slider
// values are kept as the panels set them; what they do to the image is the render engine's.
struct Edit {
  int64_t schema = 1;
  double temperature = 0;  // kelvin; 0 is the camera's as-shot balance
  double tint = 0;
  double exposure = 0;  // stops
  double contrast = 0;
  double highlights = 0;
  double shadows = 0;
  double whites = 0;
  double blacks = 0;
  double saturation = 0;
  double vibrance = 0;
  double clarity = 0;
  double texture = 0;
  double dehaze = 0;
  std::vector<std::vector<double>> curve = {{0, 0}, {1, 1}};  // points [x, y], any order
  double skinAmount = 0;
  double skinTarget = 55;  // degrees of OKLCH hue
  double skinUniformity = 0;
  double skinChroma = 0;
  bool lensEnabled = true;
  double lensDistortion = -1;  // negative: chosen by the renderer from the lens and ISO
  double lensVignette = 100;
  double lensGainLimit = -1;  // stops; negative: chosen by the renderer from the ISO
  bool lensCA = true;
  double noiseLuma = 0;
  double noiseColor = 25;
  bool noiseAI = false;
  double noiseGrain = 30;
  std::string look;  // the look file's name, ending in ".xmp"; empty: none
  double lookAmount = 100;
  double cropX = 0;  // fractions of the oriented image
  double cropY = 0;
  double cropW = 1;
  double cropH = 1;
  double rotation = 0;  // straighten, degrees
  int64_t quarterTurns = 0;  // clockwise, 0…3
  std::vector<std::vector<double>> uprightLines;  // [x0, y0, x1, y1]
  double uprightAmount = 100;
  double uprightAspect = 0;
  bool uprightAutoCrop = false;
  std::vector<Layer> layers;
  std::vector<ColorRange> colorRanges;
  Grade gradeShadows;
  Grade gradeMids;
  Grade gradeHighs;
  Grade gradeGlobal;
  double gradeBalance = 0;
  std::string harmonyScheme = "auto";
  double harmonyAmount = 100;
  std::vector<double> harmonyLocked;
  std::vector<RetouchSpot> retouch;

  bool operator==(const Edit&) const = default;

  bool isDefault() const { return *this == Edit(); }
  bool hasGrade() const;
  bool curveIsIdentity() const;
  bool hasCrop() const;
  bool hasUpright() const { return uprightLines.size() >= 2 && uprightAmount > 0; }
  // Each layer followed by its own parts (not the parts of parts).
  std::vector<Layer> allMasks() const;

  // Tolerant reading of stored settings: missing keys take their defaults, present values
  // must have the right type. Absent when nothing readable is there.
  static std::optional<Edit> decode(std::string_view bytes);
  // The fill-in step of tolerant reading, on a parsed value.
  static json filled(const json& value);

  // This edit's fields of `groups` replaced by the source's.
  Edit merging(const Edit& source, const EditGroups& groups) const;

  // The Spanish label of the step from `previous` to this edit ("Exposición +0,50").
  std::string changeLabel(const Edit& previous) const;
  static const std::map<std::string, std::string>& fieldNames();
  // The 51 field names in declaration order.
  static const std::vector<std::string>& fieldOrder();

  // The EXIF orientation shown after `turns` clockwise quarter turns.
  static int64_t orientation(int64_t exif, int64_t turns);
  // Counts a quarter turn and moves the crop, guide lines and layer geometry with the image.
  void turn(bool clockwise);
  // The tone curve sampled at `count` evenly spaced points by monotone cubic interpolation.
  std::vector<float> curveLUT(int count) const;
};

// The stored form: every key written. Throws std::invalid_argument for a number that is not
// finite (JSON cannot hold one).
json toJson(const Edit& edit);
void to_json(json& j, const Edit& edit);  // no finiteness check; for comparisons
bool fromJson(const json& v, Edit& out);  // strict

}  // namespace ZunCore
