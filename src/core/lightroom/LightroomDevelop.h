#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edit/Edit.h"
#include "edit/EditLimits.h"
#include "lightroom/LuaParser.h"

namespace ZunCore {

// The develop settings of one photo of a Lightroom catalog, decoded from the Lua text the
// catalog keeps for it: the global sliders through LightroomMap, the radial and linear
// gradient corrections as layers, and what the reference library keeps beside the edit.
struct LightroomDevelop {
  Edit edit;
  std::optional<std::string> profile;   // CameraProfile
  std::optional<std::string> lookName;  // the Look's Name
  double lookAmount = 1;                // the Look's Amount, on Lightroom's 0…1 scale
  bool grayscale = false;
  int64_t locals = 0;  // every local correction, converted or not
  // The settings whose value lay beyond its range (brought to the nearer end) or was no finite
  // number (left at its default), the converted corrections' sliders among them.
  int64_t outOfRange = 0;
  EditLimits::Dropped dropped;  // what the edit could not hold
  std::string processVersion;
  LuaTable raw;

  // Absent exactly when the text does not parse. The look is matched among the installed
  // looks.
  static std::optional<LightroomDevelop> fromLua(std::string_view luaText);
  // The same with the looks listed once by the caller (LookProfile::installed()), for an
  // import that decodes thousands of photos.
  static std::optional<LightroomDevelop> fromLua(std::string_view luaText,
                                                 const std::vector<std::filesystem::path>& looks);

 private:
  static std::optional<LightroomDevelop> decode(std::string_view luaText,
                                                const std::vector<std::filesystem::path>* looks);
};

}  // namespace ZunCore
