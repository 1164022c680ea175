/*
 * Makes 16-byte identifiers and converts them to and from hyphenated hexadecimal text. The byte
 * array links the parts: text prints it in index order and parse fills it in the same order, so a
 * value survives the round trip. The JSON functions go through those two.
 */
#include "support/UUID.h"

#include "support/Json.h"

#include <random>

namespace ZunCore {

UUID UUID::random() {
  // Each thread seeds its own engine on its first call, so concurrent calls share no generator
  // state.
  thread_local std::mt19937_64 engine = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  UUID id;
  for (int half = 0; half < 2; ++half) {
    uint64_t v = engine();
    for (int i = 0; i < 8; ++i) id.bytes[size_t(half * 8 + i)] = uint8_t(v >> (8 * i));
  }
  // The low four bits stay random: 0xAB becomes 0x4B.
  id.bytes[6] = uint8_t((id.bytes[6] & 0x0F) | 0x40);  // version 4
  id.bytes[8] = uint8_t((id.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return id;
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<UUID> UUID::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  UUID id;
  size_t byte = 0;
  // Each group has an even number of digits, so a pair starting at i never straddles a hyphen, and
  // the last pair ends at index 35.
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id.bytes[byte++] = uint8_t(hi << 4 | lo);
    i += 2;
  }
  return id;
}

std::string UUID::text() const {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  s.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(digits[bytes[i] >> 4]);
    s.push_back(digits[bytes[i] & 15]);
  }
  return s;
}

// Stored as the 36-character hyphenated text in upper case; either case reads.
void to_json(json& j, const UUID& id) { j = id.text(); }

// On false, out keeps its old value.
bool fromJson(const json& v, UUID& out) {
  if (!v.is_string()) return false;
  auto id = UUID::parse(v.get_ref<const std::string&>());
  if (!id) return false;
  out = *id;
  return true;
}

}  // namespace ZunCore
