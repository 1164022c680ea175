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
  // Absent when the photo has no sidecar. One that is there but cannot be read (larger than
  // 16 MiB, not a regular file, not permitted, a failing disk) throws
  // std::filesystem::filesystem_error, which ErrorText words in Spanish; one the pattern
  // matcher gives up on throws RegexError.
  static std::optional<XMPSidecar> read(const std::filesystem::path& photo);
  // Throws RegexError when the matcher gives up on the packet (a keyword list of megabytes):
  // the packet was not read, which is not the same as a packet without those properties.
  static XMPSidecar parse(std::string_view bytes);
  // The rating of any XMP packet (a sidecar, or one a camera embeds in its file); throws as
  // parse does.
  static std::optional<int64_t> ratingInXMP(std::string_view packet);
  // The items of the first element `name` (its rdf:li texts, decoded), in document order.
  static std::vector<std::string> bagItems(std::string_view name, std::string_view text);

  // A complete new packet.
  std::string render() const;
  // Writes the photo's sidecar atomically, merged into the existing packet when there is one.
  // Throws std::filesystem::filesystem_error when the existing sidecar cannot be read (as
  // read() says) or the write fails, and RegexError when the matcher gives up on the existing
  // packet; in each case the sidecar is left as it was.
  void write(const std::filesystem::path& photo) const;
  // The existing packet with this value's properties set; throws RegexError as parse does.
  static std::string merge(std::string text, const XMPSidecar& sidecar);
  // Takes the capture date out of the photo's sidecar, in attribute and in element form:
  // a merge keeps a date it is not given, but a camera whose clock offset went back to 0
  // must leave no corrected date behind. A missing sidecar is left missing; one that cannot
  // be read throws as write() does and is left as it is.
  static void removeDateTimeOriginal(const std::filesystem::path& photo);
};

}  // namespace ZunCore
