/*
 * Reads integers, codes and text out of a borrowed buffer. Each read checks its whole range before
 * a pointer is formed, and a missing byte gives an absent value, or false from the comparison.
 * Integers are put together byte by byte, so neither the host's byte order nor the alignment of
 * the position matters.
 */
#include "support/Bytes.h"

#include <cstring>
#include <string_view>

#include "support/Utf8.h"

namespace ZunCore {

std::optional<uint8_t> Bytes::u8(int64_t pos) const {
  if (!contains(pos, 1)) return std::nullopt;
  return *at(pos);
}

std::optional<uint16_t> Bytes::u16(int64_t pos, bool le) const {
  if (!contains(pos, 2)) return std::nullopt;
  const uint8_t* p = at(pos);
  return le ? static_cast<uint16_t>(p[0] | p[1] << 8) : static_cast<uint16_t>(p[0] << 8 | p[1]);
}

std::optional<uint32_t> Bytes::u32(int64_t pos, bool le) const {
  if (!contains(pos, 4)) return std::nullopt;
  const uint8_t* p = at(pos);
  if (le) return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

std::optional<uint64_t> Bytes::u64(int64_t pos, bool le) const {
  if (!contains(pos, 8)) return std::nullopt;
  // The check above covers both halves, so neither dereference can meet an absent value.
  const uint64_t a = *u32(pos, le), b = *u32(pos + 4, le);
  return le ? (b << 32 | a) : (a << 32 | b);
}

std::optional<std::string> Bytes::fourcc(int64_t pos) const {
  if (!contains(pos, 4)) return std::nullopt;
  return Utf8::repaired(std::string_view(reinterpret_cast<const char*>(at(pos)), 4));
}

// The array of five is four characters and the closing zero, which is not compared.
bool Bytes::isFourcc(int64_t pos, const char (&code)[5]) const {
  return contains(pos, 4) && std::memcmp(at(pos), code, 4) == 0;
}

std::optional<std::string> Bytes::cstring(int64_t pos, int64_t maxLength) const {
  // All of maxLength must lie inside the buffer, even if a zero comes sooner: with 10 bytes left,
  // a maxLength of 16 is absent.
  if (!contains(pos, maxLength)) return std::nullopt;
  const char* p = reinterpret_cast<const char*>(at(pos));
  const void* zero = std::memchr(p, 0, static_cast<size_t>(maxLength));
  const size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - p)
                        : static_cast<size_t>(maxLength);
  const std::string text = Utf8::repaired(std::string_view(p, n));
  return std::string(Utf8::trimmedSpaces(text));
}

std::optional<std::vector<uint8_t>> Bytes::copy(int64_t pos, int64_t n) const {
  if (!contains(pos, n)) return std::nullopt;
  return std::vector<uint8_t>(at(pos), at(pos) + n);
}

}  // namespace ZunCore
