#pragma once

#include <optional>
#include <string>

#include "support/JsonDecl.h"

namespace ZunCore {

// The IPTC data the photographer wants on every photo of a session, written into sidecars
// and exports.
struct IPTCTemplate {
  std::string creator;
  std::string copyright;
  std::string city;
  std::string country;
  std::string event;

  bool operator==(const IPTCTemplate&) const = default;
  // True when all five are empty; blanks count as content.
  bool isEmpty() const {
    return creator.empty() && copyright.empty() && city.empty() && country.empty() &&
           event.empty();
  }

  // The user-wide default: the stored JSON (the "iptcDefaults" setting) when it reads,
  // else an empty template for Argentina.
  static IPTCTemplate defaults(const std::optional<std::string>& storedJson);
};

void to_json(json& j, const IPTCTemplate& t);
bool fromJson(const json& v, IPTCTemplate& out);  // all five keys required

}  // namespace ZunCore
