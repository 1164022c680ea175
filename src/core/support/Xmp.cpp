#include "support/Xmp.h"

#include "support/Regex.h"

namespace ZunCore::Xmp {

std::optional<int64_t> rating(std::string_view packet) {
  // Matching the bytes directly is the same as matching their repaired UTF-8 text: the
  // patterns only touch ASCII, and a replaced sequence never forms ASCII.
  static const Regex attribute(R"re(xmp:Rating="(-?\d)")re", Regex::dotAll);
  static const Regex element(R"re(<xmp:Rating>(-?\d)</xmp:Rating>)re", Regex::dotAll);
  auto m = attribute.find(packet);
  if (!m) m = element.find(packet);
  if (!m) return std::nullopt;
  const std::string_view v = m->group(1);
  const int64_t digit = v.back() - '0';
  return v.front() == '-' ? -digit : digit;
}

}  // namespace ZunCore::Xmp
