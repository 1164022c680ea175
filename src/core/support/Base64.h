#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ZunCore::Base64 {

// The standard alphabet of RFC 4648 with its closing fill characters, no line breaks.
std::string encode(const std::vector<uint8_t>& bytes);
// Absent unless the text is exactly such an encoding.
std::optional<std::vector<uint8_t>> decode(std::string_view text);

}  // namespace ZunCore::Base64
