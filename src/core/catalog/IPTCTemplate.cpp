#include "catalog/IPTCTemplate.h"
#include "support/Json.h"

namespace ZunCore {

void to_json(json& j, const IPTCTemplate& t) {
  j = {{"creator", t.creator},
       {"copyright", t.copyright},
       {"city", t.city},
       {"country", t.country},
       {"event", t.event}};
}

bool fromJson(const json& v, IPTCTemplate& out) {
  IPTCTemplate t;
  if (!v.is_object() || !member(v, "creator", t.creator) ||
      !member(v, "copyright", t.copyright) || !member(v, "city", t.city) ||
      !member(v, "country", t.country) || !member(v, "event", t.event)) {
    return false;
  }
  out = std::move(t);
  return true;
}

IPTCTemplate IPTCTemplate::defaults(const std::optional<std::string>& storedJson) {
  if (storedJson) {
    const json parsed = Json::parse(*storedJson);
    IPTCTemplate stored;
    if (!parsed.is_discarded() && fromJson(parsed, stored)) return stored;
  }
  // The photographer's name, copyright line and home city are not configured anywhere of
  // their own: the welcome sheet stores a complete default instead.
  IPTCTemplate fallback;
  fallback.country = "Argentina";
  return fallback;
}

}  // namespace ZunCore
