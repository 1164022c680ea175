#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/JsonDecl.h"
#include "support/UUID.h"

namespace ZunCore {

// One output of an export run: the size and quality of the JPEG, what metadata it carries,
// how it is named and where it goes. Identified by its id; equal only field by field, id
// included.
struct ExportRecipe {
  enum class Destination { disk, smugmug };

  UUID id = UUID::random();
  std::string name = "Disco";
  bool enabled = true;
  int64_t maxPixel = 0;  // long side limit; 0 (or less) is full size
  double quality = 0.92;
  bool includeMetadata = true;
  bool includePeople = true;
  std::string suffix;     // after the photo's base name, before ".jpg"
  std::string subfolder;  // below the folder chosen for the run; empty is that folder
  Destination destination = Destination::disk;
  // A fixed text, not this year: only the built-in SmugMug recipe takes the current year.
  std::string smugFolder = "2026";
  std::string smugAlbum;

  ExportRecipe() = default;
  ExportRecipe(std::string name, int64_t maxPixel, double quality, std::string suffix,
               std::string subfolder, Destination destination, bool enabled);

  bool operator==(const ExportRecipe&) const = default;

  // Why this recipe cannot place a file, in words for the photographer; nothing when it
  // can. A suffix with "/" would put the file in another folder, and a subfolder that is
  // absolute or climbs with ".." would leave the folder chosen for the run. Neither may hold
  // a control character: a NUL would cut the file's name short.
  std::optional<std::string> placeError() const;
};

// The destinations in the order the editor offers them.
inline constexpr std::array<ExportRecipe::Destination, 2> kExportDestinations = {
    ExportRecipe::Destination::disk, ExportRecipe::Destination::smugmug};
// "disk", "smugmug": the stored form.
std::string_view rawValue(ExportRecipe::Destination destination);
// Only the exact stored texts; "Disk" is no destination.
std::optional<ExportRecipe::Destination> destinationFromRaw(std::string_view text);
// The editor's Spanish name of a destination.
std::string_view label(ExportRecipe::Destination destination);

// Every field under its own name, in field order; reading needs all twelve keys with their
// JSON types, a known destination and a well-formed id, and ignores other keys.
void to_json(nlohmann::ordered_json& j, const ExportRecipe& recipe);
bool fromJson(const json& v, ExportRecipe& out);

}  // namespace ZunCore
