#include "edit/LightroomMap.h"

#include <cmath>

#include "edit/LookProfile.h"
#include "support/CaseFold.h"

namespace ZunCore::LightroomMap {

namespace {

void setCrop(Edit& e, const NumberLookup& num) {
  const auto left = num("CropLeft"), top = num("CropTop");
  const auto right = num("CropRight"), bottom = num("CropBottom");
  if (!left || !top || !right || !bottom) return;
  if (!(*left < *right) || !(*top < *bottom)) return;
  // Lightroom writes the full frame as an explicit crop; keeping the defaults there keeps
  // `hasCrop()` false for photos that were never cropped.
  if (*left == 0 && *top == 0 && *right == 1 && *bottom == 1) return;
  // Edges far outside the frame can give a size beyond the range of a double, which no
  // stored edit can hold; such a crop is left out like any other unusable one.
  if (!std::isfinite(*right - *left) || !std::isfinite(*bottom - *top)) return;
  e.cropX = *left;
  e.cropY = *top;
  e.cropW = *right - *left;
  e.cropH = *bottom - *top;
}

void setWhiteBalance(Edit& e, const NumberLookup& num, const TextLookup& str) {
  // "As Shot" leaves the camera's balance in charge: the temperature Lightroom stores beside
  // it is only the camera's own reading, and copying it would pin the photo to it.
  const std::string mode = str("WhiteBalance").value_or("As Shot");
  if (mode == "As Shot") return;
  const auto kelvin = num("Temperature");
  if (!kelvin) return;
  e.temperature = *kelvin;
  e.tint = num("Tint").value_or(0);
}

bool lensEnabled(const NumberLookup& num, const TextLookup& str) {
  if (const auto n = num("LensProfileEnable")) return *n != 0;
  if (const auto s = str("LensProfileEnable")) return *s == "1";
  return Edit().lensEnabled;
}

bool grayscale(const NumberLookup& num, const TextLookup& str) {
  return str("ConvertToGrayscale") == "True" || num("ConvertToGrayscale") == 1.0;
}

}  // namespace

Edit edit(const NumberLookup& num, const TextLookup& str,
          const std::optional<std::vector<double>>& curve, std::optional<double> lookAmount) {
  const Edit defaults;
  Edit e;
  auto value = [&num](std::string_view key, double fallback) {
    return num(key).value_or(fallback);
  };
  e.exposure = value("Exposure2012", 0);
  e.contrast = value("Contrast2012", 0);
  e.highlights = value("Highlights2012", 0);
  e.shadows = value("Shadows2012", 0);
  e.whites = value("Whites2012", 0);
  e.blacks = value("Blacks2012", 0);
  e.clarity = value("Clarity2012", 0);
  e.texture = value("Texture", 0);
  e.vibrance = value("Vibrance", 0);
  e.saturation = grayscale(num, str) ? -100 : value("Saturation", 0);
  e.noiseLuma = value("LuminanceSmoothing", defaults.noiseLuma);
  e.noiseColor = value("ColorNoiseReduction", defaults.noiseColor);
  setWhiteBalance(e, num, str);
  e.lensEnabled = lensEnabled(num, str);
  e.lensDistortion = value("LensProfileDistortionScale", defaults.lensDistortion);
  e.lensVignette = value("LensProfileVignettingScale", defaults.lensVignette);
  if (const auto ca = num("AutoLateralCA")) e.lensCA = *ca != 0;
  setCrop(e, num);
  // Lightroom turns the picture the other way round from our straighten angle.
  if (const auto angle = num("CropAngle"); angle && *angle != 0) e.rotation = -*angle;
  if (curve && curve->size() >= 4 && curve->size() % 2 == 0) {
    // Kept as given, unsorted and unclamped: the curve table sorts its points itself.
    e.curve.clear();
    for (size_t i = 0; i < curve->size(); i += 2) {
      e.curve.push_back({(*curve)[i] / 255, (*curve)[i + 1] / 255});
    }
  }
  // Likewise an amount so large that its percentage is no longer a finite number.
  if (lookAmount && std::isfinite(*lookAmount * 100)) e.lookAmount = *lookAmount * 100;
  return e;
}

std::string lookFile(const std::optional<std::string>& name) {
  if (!name || name->empty()) return "";
  return lookFile(name, LookProfile::installed());
}

std::string lookFile(const std::optional<std::string>& name,
                     const std::vector<std::filesystem::path>& looks) {
  if (!name || name->empty()) return "";
  // Both tests on each file before the next one: the first file in name order that passes
  // either wins, even over a later exact match.
  for (const auto& path : looks) {
    const std::string file = path.filename().string();
    if (CaseFold::equal(path.stem().string(), *name) || CaseFold::contains(file, *name)) {
      return file;
    }
  }
  return "";
}

}  // namespace ZunCore::LightroomMap
