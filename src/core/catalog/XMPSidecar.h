#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/IPTCTemplate.h"

namespace ZunCore {

// The photographer's marks as they leave the system: an XMP sidecar beside each photo file.
// Packets are read and edited with patterns and substring edits, never an XML parser, so
// whatever else a foreign sidecar holds (other namespaces and properties, its layout)
// survives a rewrite.
struct XMPSidecar {
  std::optional<int64_t> rating;
  std::optional<std::string> label;
  std::vector<std::string> keywords;
  std::vector<std::string> hierarchical;  // carried over from a parsed sidecar, never changed
  std::optional<IPTCTemplate> iptc;
  std::optional<std::string> dateTimeOriginal;  // already shifted by the camera's clock offset

  bool operator==(const XMPSidecar&) const = default;

  // The sidecar of a photo: its path with the extension replaced by "xmp".
  static std::filesystem::path url(const std::filesystem::path& photo);
  // Absent when the sidecar cannot be read.
  static std::optional<XMPSidecar> read(const std::filesystem::path& photo);
  static XMPSidecar parse(std::string_view bytes);
  // The rating of any XMP packet (a sidecar, or one a camera embeds in its file).
  static std::optional<int64_t> ratingInXMP(std::string_view packet);
  // The items of the first element `name` (its rdf:li texts, decoded), in document order.
  static std::vector<std::string> bagItems(std::string_view name, std::string_view text);

  // A complete new packet.
  std::string render() const;
  // Writes the photo's sidecar atomically, merged into the existing packet when there is one.
  // Throws std::filesystem::filesystem_error when the write fails.
  void write(const std::filesystem::path& photo) const;
  // The existing packet with this value's properties set.
  static std::string merge(std::string text, const XMPSidecar& sidecar);
  // Takes the capture date out of the photo's sidecar, in attribute and in element form:
  // a merge keeps a date it is not given, but a camera whose clock offset went back to 0
  // must leave no corrected date behind. A missing sidecar is left missing.
  static void removeDateTimeOriginal(const std::filesystem::path& photo);
};

}  // namespace ZunCore
