#include "export/ExportRecipe.h"

#include <filesystem>
#include <utility>

#include "support/Utf8.h"

namespace ZunCore {

ExportRecipe::ExportRecipe(std::string name, int64_t maxPixel, double quality, std::string suffix,
                           std::string subfolder, Destination destination, bool enabled)
    : name(std::move(name)),
      enabled(enabled),
      maxPixel(maxPixel),
      quality(quality),
      suffix(std::move(suffix)),
      subfolder(std::move(subfolder)),
      destination(destination) {}

std::optional<std::string> ExportRecipe::placeError() const {
  // A NUL cuts the name where the system reads it ("IMG_1" + ".CR2\0" + ".jpg" opens
  // IMG_1.CR2, the photo itself); the other control characters make names nobody can type.
  if (Utf8::holdsControlCharacter(suffix)) {
    return "El sufijo de la receta «" + name + "» no puede llevar caracteres de control";
  }
  if (Utf8::holdsControlCharacter(subfolder)) {
    return "La subcarpeta de la receta «" + name + "» no puede llevar caracteres de control";
  }
  if (suffix.find('/') != std::string::npos) {
    return "El sufijo de la receta «" + name + "» no puede llevar «/»";
  }
  const std::filesystem::path folder(subfolder);
  bool climbs = folder.is_absolute();
  for (const auto& part : folder) climbs = climbs || part == "..";
  if (climbs) {
    return "La subcarpeta de la receta «" + name +
           "» tiene que quedar dentro de la carpeta elegida (sin «/» al principio ni «..»)";
  }
  return std::nullopt;
}

std::string_view rawValue(ExportRecipe::Destination destination) {
  return destination == ExportRecipe::Destination::smugmug ? "smugmug" : "disk";
}

std::optional<ExportRecipe::Destination> destinationFromRaw(std::string_view text) {
  for (auto d : kExportDestinations) {
    if (rawValue(d) == text) return d;
  }
  return std::nullopt;
}

std::string_view label(ExportRecipe::Destination destination) {
  return destination == ExportRecipe::Destination::smugmug ? "SmugMug" : "Carpeta en disco";
}

void to_json(nlohmann::ordered_json& j, const ExportRecipe& r) {
  j = nlohmann::ordered_json::object();
  j["id"] = r.id.text();
  j["name"] = r.name;
  j["enabled"] = r.enabled;
  j["maxPixel"] = r.maxPixel;
  j["quality"] = r.quality;
  j["includeMetadata"] = r.includeMetadata;
  j["includePeople"] = r.includePeople;
  j["suffix"] = r.suffix;
  j["subfolder"] = r.subfolder;
  j["destination"] = std::string(rawValue(r.destination));
  j["smugFolder"] = r.smugFolder;
  j["smugAlbum"] = r.smugAlbum;
}

bool fromJson(const json& v, ExportRecipe& out) {
  ExportRecipe r;
  std::string destination;
  if (!v.is_object() || !member(v, "id", r.id) || !member(v, "name", r.name) ||
      !member(v, "enabled", r.enabled) || !member(v, "maxPixel", r.maxPixel) ||
      !member(v, "quality", r.quality) || !member(v, "includeMetadata", r.includeMetadata) ||
      !member(v, "includePeople", r.includePeople) || !member(v, "suffix", r.suffix) ||
      !member(v, "subfolder", r.subfolder) || !member(v, "destination", destination) ||
      !member(v, "smugFolder", r.smugFolder) || !member(v, "smugAlbum", r.smugAlbum)) {
    return false;
  }
  const auto d = destinationFromRaw(destination);
  if (!d) return false;
  r.destination = *d;
  out = std::move(r);
  return true;
}

}  // namespace ZunCore
