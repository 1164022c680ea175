#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ZunCore {

// A bounds-checked reader over a byte buffer that it does not own. Every position is a
// signed 64-bit offset from the buffer's first byte; a read that would leave the buffer
// answers absent instead of failing, so a damaged file can never steer a read outside it.
class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(std::span<const uint8_t> data) : data_(data) {}
  Bytes(const uint8_t* data, size_t size) : data_(data, size) {}

  int64_t size() const { return static_cast<int64_t>(data_.size()); }
  std::span<const uint8_t> data() const { return data_; }

  // True when the n bytes at pos lie inside the buffer (n ≥ 0).
  bool contains(int64_t pos, int64_t n) const {
    return pos >= 0 && n >= 0 && pos <= size() && n <= size() - pos;
  }
  const uint8_t* at(int64_t pos) const { return data_.data() + pos; }

  std::optional<uint8_t> u8(int64_t pos) const;
  std::optional<uint16_t> u16(int64_t pos, bool le) const;
  std::optional<uint32_t> u32(int64_t pos, bool le) const;
  std::optional<uint64_t> u64(int64_t pos, bool le) const;
  // The 4 bytes at pos as text (UTF-8, invalid sequences replaced); absent only for lack of bytes.
  std::optional<std::string> fourcc(int64_t pos) const;
  // True when the 4 bytes at pos are exactly `code` (no text is built).
  bool isFourcc(int64_t pos, const char (&code)[5]) const;
  // The bytes from pos up to the first zero within maxLength (all of them without one),
  // decoded as UTF-8 with replacement and trimmed of tabs and spaces at both ends.
  std::optional<std::string> cstring(int64_t pos, int64_t maxLength) const;
  // A copy of the n bytes at pos.
  std::optional<std::vector<uint8_t>> copy(int64_t pos, int64_t n) const;

 private:
  std::span<const uint8_t> data_;
};

}  // namespace ZunCore
