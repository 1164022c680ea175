#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ZunCore {

using nlohmann::json;

// Strict readers of one JSON value: each answers false when the value has another JSON type,
// and never repairs it. Records add their own `fromJson` overloads beside their type, found
// by argument-dependent lookup from the list reader below.
bool fromJson(const json& v, int64_t& out);  // an integer without fraction, within 64 bits
bool fromJson(const json& v, double& out);   // any number
bool fromJson(const json& v, bool& out);
bool fromJson(const json& v, std::string& out);

template <typename T>
bool fromJson(const json& v, std::vector<T>& out) {
  if (!v.is_array()) return false;
  std::vector<T> list;
  list.reserve(v.size());
  for (const json& element : v) {
    T item{};
    if (!fromJson(element, item)) return false;
    list.push_back(std::move(item));
  }
  out = std::move(list);
  return true;
}

// The member `key` of an object, read strictly; false when it is missing.
template <typename T>
bool member(const json& object, const char* key, T& out) {
  auto it = object.find(key);
  return it != object.end() && fromJson(*it, out);
}

// An optional member: missing or null is absent, any other wrong type fails.
template <typename T>
bool optionalMember(const json& object, const char* key, std::optional<T>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    out.reset();
    return true;
  }
  T value{};
  if (!fromJson(*it, value)) return false;
  out = std::move(value);
  return true;
}

namespace Json {

// Deepest nesting of arrays and objects that `parse` lets through: far more than any record
// of ours holds, and shallow enough for the recursive copying and writing of a parsed value.
constexpr int kMaxDepth = 64;

// JSON text parsed, or a discarded value when it is not JSON or nests deeper than kMaxDepth.
// Stored text is outside input: thousands of nested brackets would exhaust the stack as soon
// as the parsed value is copied or written out again.
json parse(std::string_view text);

// JSON has no text for a number that is not finite; a record holding one cannot be written.
// Throws std::invalid_argument when any number in the value is NaN or infinite.
void requireFinite(const json& value);

// `overlay`'s members put over a copy of `base` (both objects).
json overlaid(const json& base, const json& overlay);

}  // namespace Json
}  // namespace ZunCore
