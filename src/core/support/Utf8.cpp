#include "support/Utf8.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace ZunCore::Utf8 {
namespace {

// Length of the well-formed UTF-8 sequence at the start of s, or 0 when it is not one
// (overlong forms, surrogates and code points above U+10FFFF count as malformed).
size_t sequenceLength(std::string_view s) {
  const auto b0 = static_cast<uint8_t>(s[0]);
  if (b0 < 0x80) return 1;
  auto cont = [&](size_t i) { return i < s.size() && (static_cast<uint8_t>(s[i]) & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    const auto b1 = static_cast<uint8_t>(s[1]);
    if (b0 == 0xE0 && b1 < 0xA0) return 0;
    if (b0 == 0xED && b1 >= 0xA0) return 0;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    const auto b1 = static_cast<uint8_t>(s[1]);
    if (b0 == 0xF0 && b1 < 0x90) return 0;
    if (b0 == 0xF4 && b1 >= 0x90) return 0;
    return 4;
  }
  return 0;
}

// Length of the maximal prefix of an ill-formed sequence that is replaced by one U+FFFD,
// following the Unicode recommendation that decoders share.
size_t malformedLength(std::string_view s) {
  const auto b0 = static_cast<uint8_t>(s[0]);
  size_t need = 0;
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  size_t i = 1;
  for (; i <= need && i < s.size(); ++i) {
    const auto b = static_cast<uint8_t>(s[i]);
    if (i == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) break;
  }
  return i;
}

}  // namespace

std::string repaired(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    std::string_view rest = bytes.substr(i);
    if (size_t n = sequenceLength(rest)) {
      out.append(rest.data(), n);
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += malformedLength(rest);
    }
  }
  return out;
}

namespace {

// Width in bytes of a tab or Unicode space separator (category Zs) at the start of s, else 0.
size_t spaceLength(std::string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<uint8_t>(s[0]);
  if (b0 == ' ' || b0 == '\t') return 1;
  if (s.size() >= 2 && b0 == 0xC2 && static_cast<uint8_t>(s[1]) == 0xA0) return 2;  // U+00A0
  if (s.size() >= 3) {
    const auto b1 = static_cast<uint8_t>(s[1]);
    const auto b2 = static_cast<uint8_t>(s[2]);
    if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;                // U+1680
    if (b0 == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xAF)) return 3;  // U+2000..200A, 202F
    if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;                // U+205F
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;                // U+3000
  }
  return 0;
}

// Same as spaceLength, for a separator that ends exactly at the end of s.
size_t trailingSpaceLength(std::string_view s) {
  for (size_t n : {1, 2, 3}) {
    if (s.size() >= n && spaceLength(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

}  // namespace

std::string_view trimmedSpaces(std::string_view text) {
  while (size_t n = spaceLength(text)) text.remove_prefix(n);
  while (size_t n = trailingSpaceLength(text)) text.remove_suffix(n);
  return text;
}

namespace {

// The code point of the well-formed sequence of `n` bytes at the start of s.
char32_t codePoint(std::string_view s, size_t n) {
  static constexpr uint8_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = static_cast<uint8_t>(s[0]) & kLeadBits[n];
  for (size_t i = 1; i < n; ++i) c = c << 6 | (static_cast<uint8_t>(s[i]) & 0x3F);
  return c;
}

// C0, DEL and C1; the marks that reorder the text around them (LRM, RLM, ALM, the embeddings,
// overrides and isolates).
bool isHidden(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The bytes of the character at the start of s (a malformed sequence as a decoder replaces
// it), and whether it is one no name may hold.
std::pair<size_t, bool> leadingCharacter(std::string_view s) {
  const size_t n = sequenceLength(s);
  if (n == 0) return {malformedLength(s), true};
  return {n, isHidden(codePoint(s, n))};
}

}  // namespace

bool holdsControlCharacter(std::string_view text) {
  while (!text.empty()) {
    const auto [n, hidden] = leadingCharacter(text);
    if (hidden) return true;
    text.remove_prefix(n);
  }
  return false;
}

std::string controlsShown(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::string_view rest = text; !rest.empty();) {
    const auto [n, hidden] = leadingCharacter(rest);
    if (hidden) {
      out += '?';
    } else {
      out.append(rest.data(), n);
    }
    rest.remove_prefix(n);
  }
  return out;
}

}  // namespace ZunCore::Utf8
