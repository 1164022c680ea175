/*
 * Converts bytes to padded Base64 text and back, and works out which characters of a longer
 * encoding a run of bytes settles by itself. Both directions go group by group, three bytes
 * against four characters, through a 24-bit number. The fragment search reuses the encoder on the
 * run shifted by zero, one and two bytes.
 */
#include "support/Base64.h"

namespace ZunCore::Base64 {

namespace {
const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string encode(const std::vector<uint8_t>& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t n = uint32_t(bytes[i]) << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                       (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out.push_back(kAlphabet[n >> 18 & 63]);
    out.push_back(kAlphabet[n >> 12 & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[n >> 6 & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kAlphabet[n & 63] : '=');
  }
  return out;
}

std::optional<std::vector<uint8_t>> decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Fill characters count in the last group only; an '=' anywhere else reaches value(), whose -1
    // refuses the text.
    const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
    if (pad == 1 && text[i + 2] == '=') return std::nullopt;  // "x=y=" is no encoding
    uint32_t n = 0;
    for (int k = 0; k < 4; ++k) {
      const int v = k >= 4 - pad ? 0 : value(text[i + size_t(k)]);
      if (v < 0) return std::nullopt;
      n = n << 6 | uint32_t(v);
    }
    out.push_back(uint8_t(n >> 16));
    if (pad < 2) out.push_back(uint8_t(n >> 8));
    if (pad < 1) out.push_back(uint8_t(n));
  }
  return out;
}

std::array<Fragment, 3> fragments(std::string_view bytes) {
  std::array<Fragment, 3> out;
  for (size_t before = 0; before < 3; ++before) {
    // Zero bytes stand in for the unknown neighbours, and the characters they touch are cut off
    // below. Two bytes after one unknown: first = 13 / 6 = 2, end = 24 / 6 = 4, so two characters
    // stay and mixedBefore is set.
    std::vector<uint8_t> group(before, 0);
    group.insert(group.end(), bytes.begin(), bytes.end());
    const std::string all = encode(group);
    // The characters wholly inside bits [8 * before, 8 * group.size()).
    const size_t first = (8 * before + 5) / 6, end = 8 * group.size() / 6;
    Fragment& f = out[before];
    // A single byte at before = 1 has first = end = 2 and leaves no text; the test also keeps the
    // unsigned subtraction from wrapping when end is smaller.
    if (end > first) f.text = all.substr(first, end - first);
    f.mixedBefore = 8 * before % 6 != 0;
    f.mixedAfter = 8 * group.size() % 6 != 0;
  }
  return out;
}

}  // namespace ZunCore::Base64
