/*
 * Reads JSON values strictly and guards text on its way in and values on their way out. The
 * readers leave `out` untouched when they answer false. parse() measures nesting on the raw text
 * before the parser runs, and reports failure by a discarded value, not an exception.
 */
#include "support/Json.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ZunCore {

bool fromJson(const json& v, int64_t& out) {
  if (!v.is_number_integer()) return false;
  // Values above INT64_MAX are held as unsigned; 9223372036854775808 is refused here, since the
  // conversion below would turn it negative.
  if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
    return false;
  }
  out = v.get<int64_t>();
  return true;
}

bool fromJson(const json& v, double& out) {
  if (!v.is_number()) return false;
  out = v.get<double>();
  return true;
}

bool fromJson(const json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

bool fromJson(const json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

namespace Json {

namespace {

// The deepest nesting of the text, counted up to just past `limit`; brackets inside strings
// do not count. Malformed text is left to the parser.
int nesting(std::string_view text, int limit) {
  int depth = 0, deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size() && deepest <= limit; ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped character, so \" does not end the string.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      // Unmatched closers can take the depth below zero and hide later openers, but the parser
      // stops at such a closer anyway.
      --depth;
    }
  }
  return deepest;
}

}  // namespace

json parse(std::string_view text) {
  if (nesting(text, kMaxDepth) > kMaxDepth) return json(json::value_t::discarded);
  return json::parse(text, nullptr, /*allow_exceptions=*/false);
}

void requireFinite(const json& value) {
  // Checked before writing because the library writes NaN and infinity as null without an error.
  if (value.is_number_float() && !std::isfinite(value.get<double>())) {
    throw std::invalid_argument("un número no finito no se puede escribir en JSON");
  }
  if (value.is_structured()) {
    for (const json& child : value) requireFinite(child);
  }
}

json overlaid(const json& base, const json& overlay) {
  // Members are replaced whole, not merged: {"a":{"x":1},"b":2} under {"a":{"y":3}} gives
  // {"a":{"y":3},"b":2}.
  json result = base;
  for (auto it = overlay.begin(); it != overlay.end(); ++it) result[it.key()] = it.value();
  return result;
}

}  // namespace Json
}  // namespace ZunCore
