#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "support/Mat3.h"

namespace ZunCore {

// A DNG camera profile (".dcp"): how a camera's raw RGB becomes a standard colour space, and
// the tone and colour character given to the picture. A plain value; the develop pipeline
// decides which profile a photo uses and applies its tables.
//
// Matrices follow the file: colour matrices map XYZ to camera RGB under each calibration
// illuminant, forward matrices map white-balanced camera RGB to XYZ (D50). Tables are kept as
// stored; their length is not checked against their dimensions here, the consumer does that.
struct DCPProfile {
  struct CurvePoint {
    float x = 0;
    float y = 0;
    bool operator==(const CurvePoint&) const = default;
  };
  using Curve = std::vector<CurvePoint>;
  using CamXYZ = std::array<std::array<float, 3>, 3>;  // the RAW decoder's XYZ-to-camera rows

  std::string name;         // ProfileName, else the file's base name
  std::string cameraModel;  // UniqueCameraModel
  std::optional<Mat3> colorMatrix1;
  std::optional<Mat3> colorMatrix2;
  std::optional<Mat3> forwardMatrix1;
  std::optional<Mat3> forwardMatrix2;
  int64_t illuminant1 = 0;  // EXIF light-source codes: 17 standard light A, 21 D65, …
  int64_t illuminant2 = 0;
  Curve toneCurve;                      // both coordinates on 0…1, in file order
  std::array<int64_t, 3> hueSatDims{};  // hue, saturation, value divisions
  std::vector<float> hueSat1;           // per entry: hue shift (degrees), sat scale, val scale
  std::vector<float> hueSat2;
  std::array<int64_t, 3> lookDims{};
  std::vector<float> look;
  int64_t hueSatEncoding = 0;  // 0 linear value axis, 1 sRGB-encoded
  int64_t lookEncoding = 0;
  float baselineExposureOffset = 0;  // stops, added to the exposure by the render engine
  int64_t defaultBlackRender = 0;    // as stored: 0 automatic, 1 none

  bool operator==(const DCPProfile&) const = default;

  // --- Reading and building profiles ---

  // One profile file; absent when it cannot be read or has no TIFF-style header.
  static std::optional<DCPProfile> load(const std::filesystem::path& path);
  // The same from the file's bytes; `fallbackName` stands in for a missing ProfileName.
  static std::optional<DCPProfile> parse(std::span<const uint8_t> bytes,
                                         const std::string& fallbackName);

  // The installed profile files for a camera model (spelled as the file names spell it): the
  // best matches when there are any, else every file naming the model, sorted by file name.
  static std::vector<std::filesystem::path> installed(const std::string& model);

  // The profile, given a default tone curve when it has at most one point; the flag tells
  // whether a curve was added. The default is `adobeColorCurve`, else the curve of the
  // model's installed "Camera Standard" profile.
  static std::pair<DCPProfile, bool> withDefaultCurve(DCPProfile profile, const std::string& model);
  // The same with the resource curve given explicitly (absent: only the installed fallback).
  static std::pair<DCPProfile, bool> withDefaultCurve(DCPProfile profile, const std::string& model,
                                                      const std::optional<Curve>& resource);

  // The approximate default tone curve of the resource "curva-adobe-color-aprox.json", read
  // once per process on first use: the program's own copy (kBuiltInCurve), else the file in
  // ./assets or in the source tree's assets; absent when none serves.
  static const std::optional<Curve>& adobeColorCurve();
  // The default curve as the program carries it: the text of assets/curva-adobe-color-aprox.json
  // when the program was configured (empty if the file was missing then). adobeColorCurve
  // takes it before any file, so the look does not depend on the folder the program starts in.
  static const char* const kBuiltInCurve;

  // The first of the candidate files that reads as a JSON array of more than three [x, y]
  // number pairs. What adobeColorCurve does with its own candidates.
  static std::optional<Curve> readCurve(const std::vector<std::filesystem::path>& candidates);

  // A matrix-only profile from the RAW decoder's matrix, for cameras without a profile file.
  static DCPProfile fromLibRaw(const CamXYZ& camXYZ);
  // The fallback profile: fromLibRaw with the generic baseline and, when there is a default
  // curve, the default look on it (DefaultLook: the curve and the look table made for it).
  static DCPProfile generic(const CamXYZ& camXYZ);
  static DCPProfile generic(const CamXYZ& camXYZ, const std::optional<Curve>& resource);

  // Copied into generic profiles' baselineExposureOffset; 0 unless someone sets it.
  static float genericBaseline();
  static void setGenericBaseline(float stops);

  // The tone curve sampled at n evenly spaced inputs on 0…1 (empty for fewer than two points).
  std::vector<float> toneLUT(int n) const;

  // --- Colour maths ---

  // Fixed matrices between the working spaces, computed once.
  static const Mat3& bradfordD50toD65();
  static const Mat3& xyzD65ToSRGB();
  static const Mat3& xyzD50ToProPhoto();
  static const Mat3& proPhotoToXYZD50();
  static const Mat3& proPhotoToSRGB();  // xyzD65ToSRGB · bradfordD50toD65 · proPhotoToXYZD50

  // The colour temperature (kelvin) of an EXIF light-source code; 6504 for unknown codes.
  static float illuminantCCT(int64_t code);
  // CIE 1931 (x, y) of the Planckian locus, temperature clamped to 1667…25000 K.
  static std::pair<float, float> planckXY(float kelvin);
  // The XYZ of a temperature and tint, Y = 1. One tint unit is 0.0002 in CIE 1960 (u, v)
  // along the locus normal; positive tint is towards magenta.
  static Vec3 whiteXYZ(float kelvin, float tint);

  // The weight of calibration 2 (0…1) for a scene whose camera neutral is given.
  float illuminantWeight(const Vec3& cameraNeutral) const;
  // White-balanced camera RGB to linear ProPhoto RGB.
  Mat3 cameraToProPhoto(const Vec3& cameraNeutral, bool useForward) const;
  // The (kelvin, tint) of a camera neutral.
  std::pair<float, float> kelvinTint(const Vec3& cameraNeutral) const;
  // The camera neutral of a temperature and tint, green = 1.
  Vec3 cameraNeutral(float kelvin, float tint) const;
};

}  // namespace ZunCore
