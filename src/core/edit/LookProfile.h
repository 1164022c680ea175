#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/Mat3.h"

namespace ZunCore {

// A creative look installed for Camera Raw: a three-dimensional RGB table of deltas that the
// render engine applies, scaled by the edit's look amount. Read from the look's XMP file.
struct LookProfile {
  std::string name;           // the Name element, else the file's base name
  std::string group;          // the Group element, else ""
  int64_t divisions = 0;      // N grid points on each axis
  std::vector<float> deltas;  // 3·N³: R, G, B deltas of each grid point in stored order
  int64_t primaries = 1;      // 0 sRGB, 1 Adobe RGB (1998), 2 ProPhoto RGB
  int64_t gamma = 3;          // 0 linear, 1 sRGB curve, 2 gamma 1.8, 3 gamma 2.2
  float maxAmount = 2.0f;     // largest amount as a factor (2 = 200 %)
  bool supportsAmount = true;

  bool operator==(const LookProfile&) const = default;

  // The installed look files (XMP files holding an RGB table) below Camera Raw's
  // ImportedSettings and Settings folders, sorted by file name; equal names keep folder order.
  static std::vector<std::filesystem::path> installed();
  // One look file decoded; absent when it is no valid look.
  static std::optional<LookProfile> load(const std::filesystem::path& path);
  // The same from the file's text; `fallbackName` stands in for a missing Name element.
  static std::optional<LookProfile> parse(std::string_view text, const std::string& fallbackName);

  // Linear ProPhoto RGB to linear Adobe RGB (1998), the space most look tables work in, and
  // back.
  static const Mat3& proPhotoToAdobe();
  static const Mat3& adobeToProPhoto();

  // Helpers the preset reader shares, so that looks and presets read their XMP alike.
  // The whole file as text; absent when it cannot be read, is not UTF-8 or is implausibly
  // large for an XMP file.
  static std::optional<std::string> readText(const std::filesystem::path& path);
  // The content of an alternative element (<crs:Name><rdf:Alt><rdf:li …>content</rdf:li>),
  // untrimmed and without entity decoding; absent when the element is missing.
  static std::optional<std::string> alternative(std::string_view text, std::string_view element);
  // Camera Raw's base-85 text decoded into bytes; characters outside the alphabet are skipped.
  static std::vector<uint8_t> base85(std::string_view text);
};

}  // namespace ZunCore
