#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ZunCore::CaseFold {

// Names the photographer types or reads (preset names, look names) are compared without regard
// to letter case. Without ICU in the core we fold the scripts those names are written in here:
// ASCII, Latin-1, Latin Extended-A, basic Greek and Cyrillic. Anything else, and bytes that are
// not UTF-8, pass through unchanged, so the comparison stays total and deterministic.
inline std::string folded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto put = [&out](uint32_t cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  };
  for (size_t i = 0; i < text.size();) {
    const auto b0 = static_cast<uint8_t>(text[i]);
    if (b0 < 0x80) {
      out += (b0 >= 'A' && b0 <= 'Z') ? char(b0 + 32) : char(b0);
      ++i;
      continue;
    }
    // Only two-byte sequences hold letters we fold; everything else is copied as is.
    const bool twoBytes = b0 >= 0xC2 && b0 <= 0xDF && i + 1 < text.size() &&
                          (static_cast<uint8_t>(text[i + 1]) & 0xC0) == 0x80;
    if (!twoBytes) {
      out += text[i++];
      continue;
    }
    uint32_t cp = (uint32_t(b0 & 0x1F) << 6) | (static_cast<uint8_t>(text[i + 1]) & 0x3F);
    i += 2;
    if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) {
      cp += 0x20;  // À…Þ, without ×
    } else if ((cp >= 0x100 && cp <= 0x137) || (cp >= 0x14A && cp <= 0x177)) {
      cp |= 1;  // pairs with the capital on the even code point
    } else if ((cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E)) {
      if (cp & 1) ++cp;  // pairs with the capital on the odd code point
    } else if (cp >= 0x391 && cp <= 0x3A9 && cp != 0x3A2) {
      cp += 0x20;  // Greek
    } else if (cp >= 0x410 && cp <= 0x42F) {
      cp += 0x20;  // Cyrillic А…Я
    } else if (cp >= 0x400 && cp <= 0x40F) {
      cp += 0x50;  // Cyrillic Ѐ…Џ
    }
    put(cp);
  }
  return out;
}

// A strict weak order on the folded texts (byte order after folding).
inline bool less(std::string_view a, std::string_view b) {
  return folded(a) < folded(b);
}

inline bool equal(std::string_view a, std::string_view b) {
  return folded(a) == folded(b);
}

inline bool contains(std::string_view text, std::string_view part) {
  return folded(text).find(folded(part)) != std::string::npos;
}

}  // namespace ZunCore::CaseFold
