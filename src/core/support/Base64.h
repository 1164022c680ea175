#pragma once

#include <array>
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

// What an encoding of a longer text holds of `bytes` inside it. Each character stands for six
// bits, so the characters depend on where the bytes start within a group of three: for each of
// the three places, the characters made of their bits alone (empty when there are none), and
// whether the character before (after) those also holds some of their bits, mixed with the
// neighbouring byte's.
struct Fragment {
  std::string text;
  bool mixedBefore = false;
  bool mixedAfter = false;
};
std::array<Fragment, 3> fragments(std::string_view bytes);

}  // namespace ZunCore::Base64
