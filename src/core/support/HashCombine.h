#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

// Hashes of plain records: every field in declaration order folded into one value; an optional
// field hashes its presence first, then its value; a list its length, then its elements.
namespace ZunCore {

inline void hashInto(size_t& seed, size_t h) {
  seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class T>
void hashField(size_t& seed, const T& value) {
  hashInto(seed, std::hash<T>()(value));
}
template <class T>
void hashField(size_t& seed, const std::optional<T>& value) {
  hashInto(seed, value.has_value() ? 1 : 0);
  if (value) hashField(seed, *value);
}
template <class T>
void hashField(size_t& seed, const std::vector<T>& values) {
  hashInto(seed, values.size());
  for (const T& v : values) hashField(seed, v);
}

template <class... Fields>
size_t hashAll(const Fields&... fields) {
  size_t seed = 0;
  (hashField(seed, fields), ...);
  return seed;
}

}  // namespace ZunCore
