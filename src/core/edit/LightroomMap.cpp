#include "edit/LightroomMap.h"

#include <cmath>
#include <initializer_list>
#include <utility>

#include "edit/EditRanges.h"
#include "edit/LookProfile.h"
#include "support/CaseFold.h"

namespace ZunCore::LightroomMap {

namespace {

// Puts the values read into an edit, each within the range its slider has, and counts the
// settings whose value was beyond that range (brought to its nearer end) or was no finite
// number (left out: the field keeps its default).
class Reader {
 public:
  Reader(Edit& edit, int64_t& outOfRange) : e_(edit), outOfRange_(outOfRange) {}

  void set(double Edit::*field, std::optional<double> value) {
    if (!value) return;
    const std::optional<double> kept = EditRanges::of(field)->brought(*value);
    if (!kept || *kept != *value) ++outOfRange_;
    if (kept) e_.*field = *kept;
  }
  void count() { ++outOfRange_; }

 private:
  Edit& e_;
  int64_t& outOfRange_;
};

void setCrop(Edit& e, Reader& reader, const NumberLookup& num) {
  const auto left = num("CropLeft"), top = num("CropTop");
  const auto right = num("CropRight"), bottom = num("CropBottom");
  if (!left || !top || !right || !bottom) return;
  // Lightroom keeps the crop's edges as fractions of the frame; an edge beyond it (or no
  // number at all) tells nothing about where the photographer cropped, and the crop is left
  // out rather than guessed at.
  for (const double edge : {*left, *top, *right, *bottom}) {
    if (!(edge >= 0 && edge <= 1)) {
      reader.count();
      return;
    }
  }
  if (!(*left < *right) || !(*top < *bottom)) return;
  // Lightroom writes the full frame as an explicit crop; keeping the defaults there keeps
  // `hasCrop()` false for photos that were never cropped.
  if (*left == 0 && *top == 0 && *right == 1 && *bottom == 1) return;
  e.cropX = *left;
  e.cropY = *top;
  e.cropW = *right - *left;
  e.cropH = *bottom - *top;
}

void setWhiteBalance(Reader& reader, const NumberLookup& num, const TextLookup& str) {
  // "As Shot" leaves the camera's balance in charge: the temperature Lightroom stores beside
  // it is only the camera's own reading, and copying it would pin the photo to it.
  const std::string mode = str("WhiteBalance").value_or("As Shot");
  if (mode == "As Shot") return;
  const auto kelvin = num("Temperature");
  if (!kelvin) return;
  reader.set(&Edit::temperature, kelvin);
  reader.set(&Edit::tint, num("Tint").value_or(0));
}

bool lensEnabled(const NumberLookup& num, const TextLookup& str) {
  if (const auto n = num("LensProfileEnable")) return *n != 0;
  if (const auto s = str("LensProfileEnable")) return *s == "1";
  return Edit().lensEnabled;
}

bool grayscale(const NumberLookup& num, const TextLookup& str) {
  return str("ConvertToGrayscale") == "True" || num("ConvertToGrayscale") == 1.0;
}

// Lightroom's curve runs on 0…255 in both directions, ours on 0…1. A point beyond the square
// is brought to its edge; a coordinate that is no finite number leaves the default curve.
void setCurve(Edit& e, Reader& reader, const std::optional<std::vector<double>>& curve) {
  if (!curve || curve->size() < 4 || curve->size() % 2 != 0) return;
  std::vector<std::vector<double>> points;
  bool brought = false;
  for (size_t i = 0; i < curve->size(); i += 2) {
    std::vector<double> point;
    for (const double v : {(*curve)[i], (*curve)[i + 1]}) {
      const std::optional<double> kept = EditRanges::curve().brought(v / 255);
      if (!kept) {
        reader.count();
        return;
      }
      brought = brought || *kept != v / 255;
      point.push_back(*kept);
    }
    points.push_back(std::move(point));
  }
  if (brought) reader.count();
  // Kept in the order given: the curve table sorts its points itself.
  e.curve = std::move(points);
}

}  // namespace

Edit edit(const NumberLookup& num, const TextLookup& str,
          const std::optional<std::vector<double>>& curve, std::optional<double> lookAmount,
          int64_t* outOfRange) {
  Edit e;
  int64_t counted = 0;
  Reader reader(e, counted);
  for (const auto& [key, field] : std::initializer_list<std::pair<const char*, double Edit::*>>{
           {"Exposure2012", &Edit::exposure},
           {"Contrast2012", &Edit::contrast},
           {"Highlights2012", &Edit::highlights},
           {"Shadows2012", &Edit::shadows},
           {"Whites2012", &Edit::whites},
           {"Blacks2012", &Edit::blacks},
           {"Clarity2012", &Edit::clarity},
           {"Texture", &Edit::texture},
           {"Vibrance", &Edit::vibrance},
           {"LuminanceSmoothing", &Edit::noiseLuma},
           {"ColorNoiseReduction", &Edit::noiseColor},
           {"LensProfileDistortionScale", &Edit::lensDistortion},
           {"LensProfileVignettingScale", &Edit::lensVignette},
       }) {
    reader.set(field, num(key));
  }
  if (grayscale(num, str)) {
    e.saturation = -100;
  } else {
    reader.set(&Edit::saturation, num("Saturation"));
  }
  setWhiteBalance(reader, num, str);
  e.lensEnabled = lensEnabled(num, str);
  if (const auto ca = num("AutoLateralCA")) e.lensCA = *ca != 0;
  setCrop(e, reader, num);
  // Lightroom turns the picture the other way round from our straighten angle.
  if (const auto angle = num("CropAngle"); angle && *angle != 0) {
    reader.set(&Edit::rotation, -*angle);
  }
  setCurve(e, reader, curve);
  // An amount so large that its percentage is no longer a finite number is left out.
  if (lookAmount) reader.set(&Edit::lookAmount, *lookAmount * 100);
  if (outOfRange) *outOfRange += counted;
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
