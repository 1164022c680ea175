#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ZunCore {

// The container kind of a photo file. Every rendered file (JPEG, HEIC, PNG, TIFF) is `jpeg`.
enum class RawFormat { cr3, cr2, dng, jpeg, other };

std::string_view textForm(RawFormat format);
std::optional<RawFormat> rawFormatFromText(std::string_view text);

// Where one embedded JPEG stream lies inside a file, with its pixel size as the container
// reports it (0 when it does not).
struct JPEGLocation {
  int64_t offset = 0;
  int64_t size = 0;
  int64_t width = 0;
  int64_t height = 0;
  bool operator==(const JPEGLocation&) const = default;
};

// One autofocus area: top-left corner and size in pixels of the AF image, y downwards.
struct AFPoint {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  bool inFocus = false;
  bool operator==(const AFPoint&) const = default;
};

struct AFInfo {
  int64_t imageWidth = 0;
  int64_t imageHeight = 0;
  std::vector<AFPoint> points;
  bool operator==(const AFInfo&) const = default;
};

// What the system knows about a photo file without decoding its pixels. Readers start from
// the empty record and set what they find, so a field a file does not carry keeps its default.
struct RawMeta {
  RawFormat format = RawFormat::other;
  std::string make;
  std::string model;
  std::string bodySerial;
  std::optional<int64_t> iso;
  std::optional<double> exposureTime;
  std::optional<double> fNumber;
  std::optional<double> focalLength;
  std::string lensModel;
  std::optional<int64_t> lensType;
  // The lens's focal range in millimetres as the camera gives it, decimals kept (a compact's
  // zoom reports 3.8 to 247).
  std::optional<double> lensMinFocal;
  std::optional<double> lensMaxFocal;
  std::string dateTimeOriginal;  // "yyyy:MM:dd HH:mm:ss" in the camera clock's local time
  std::string subSec;
  int64_t width = 0;
  int64_t height = 0;
  int64_t orientation = 1;
  std::optional<int64_t> cameraRating;
  std::optional<AFInfo> af;
  std::optional<JPEGLocation> thumb;
  std::optional<JPEGLocation> preview;
  std::optional<JPEGLocation> full;
  bool cRaw = false;

  bool operator==(const RawMeta&) const = default;

  // The capture instant in seconds since 1970, read in the machine's time zone, with the
  // sub-second fraction added; absent when the capture time is not a valid date.
  std::optional<double> timestamp() const;
  // The capture instant shifted by a camera clock offset, written for XMP
  // ("2024-03-09T18:45:02.25-03:00"); absent without a timestamp.
  std::optional<std::string> xmpDateTime(double offset) const;
  // The shutter speed for display: "1/250 s", "2 s", or empty.
  std::string exposureText() const;
};

// The stored JSON form: field names as keys, absent optionals left out.
nlohmann::json toJson(const RawMeta& meta);
// Strict reading: a missing required key, a wrong JSON type or an unknown format text makes
// the whole record absent.
std::optional<RawMeta> rawMetaFromJson(const nlohmann::json& json);

}  // namespace ZunCore
