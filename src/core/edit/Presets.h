#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edit/Edit.h"

namespace ZunCore {

// A named set of develop settings applied with one click: one of our own JSON files, or a
// Camera Raw XMP preset converted when listed. Identified by its file.
struct Preset {
  std::string name;
  std::filesystem::path url;
  std::string source;  // "Zunvera" or "Lightroom"
  Edit edit;
  std::optional<std::string> profile;   // the camera profile the preset asks for
  std::optional<std::string> lookName;  // its creative look, when it has one

  const std::filesystem::path& id() const { return url; }
  bool operator==(const Preset&) const = default;
};

namespace Presets {

// Our own presets' folder, in the application's data folder.
std::filesystem::path dir();

// Our own presets, sorted by name without regard to case. Unreadable files are left out.
std::vector<Preset> own();

// Writes one own preset, named after `name` with every "/" as "-", replacing one of the same
// name; returns its file. Throws the file system's or the JSON layer's error, in which case no
// preset file is changed.
std::filesystem::path save(std::string_view name, const Edit& edit, std::string_view profile);

// The photographer's Camera Raw presets (its Settings folders), sorted like `own()`.
std::vector<Preset> lightroom();

// One Camera Raw XMP preset converted; absent when the file is no usable preset (a look, or a
// file without settings).
std::optional<Preset> lightroomPreset(const std::filesystem::path& path);

}  // namespace Presets
}  // namespace ZunCore
