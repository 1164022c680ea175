#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edit/Edit.h"

namespace ZunCore::LightroomMap {

// A setting's value by its Lightroom key ("Exposure2012"), as a number or as text; absent when
// the source holds none in that form. Called synchronously, maybe more than once per key.
using NumberLookup = std::function<std::optional<double>(std::string_view)>;
using TextLookup = std::function<std::optional<std::string>(std::string_view)>;

// The develop settings of one Lightroom or Camera Raw setting set. `curve` is ToneCurvePV2012
// as a flat list x0, y0, x1, y1… on 0…255; `lookAmount` is on Lightroom's 0…1 scale. Fields the
// map does not know keep their defaults (the look itself among them). Every value is brought
// within the range its setting has (EditRanges); with `outOfRange`, the settings whose value
// was beyond that range or was no finite number are added to it.
Edit edit(const NumberLookup& num, const TextLookup& str,
          const std::optional<std::vector<double>>& curve, std::optional<double> lookAmount,
          int64_t* outOfRange = nullptr);

// The file name (with extension, without folder) of the first installed look matching a
// Lightroom look name, or "" when the name is absent or empty or nothing matches.
std::string lookFile(const std::optional<std::string>& name);
// The same among `looks` (as listed by LookProfile::installed()), for callers that match many
// names in one go and list the installed looks once.
std::string lookFile(const std::optional<std::string>& name,
                     const std::vector<std::filesystem::path>& looks);

}  // namespace ZunCore::LightroomMap
