#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace ZunCore {

// A 128-bit identifier of layers, colour ranges and object-removal spots. Its text is the
// 36-character hyphenated form in upper case; either case is read back. Only well-formed
// text parses: an identifier later names cache files, so nothing else may pass for one.
struct UUID {
  std::array<uint8_t, 16> bytes{};

  static UUID random();  // version 4
  static std::optional<UUID> parse(std::string_view text);
  std::string text() const;

  bool operator==(const UUID&) const = default;
};

// Stored as the 36-character hyphenated text in upper case; either case reads.
void to_json(nlohmann::json& j, const UUID& id);
bool fromJson(const nlohmann::json& v, UUID& out);

}  // namespace ZunCore
