#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "support/Bytes.h"

namespace ZunCore {

// One directory entry as read. `valueOffset` is relative to the TIFF header: the entry's own
// value field when the values fit in 4 bytes, else the offset stored there.
struct TIFFEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  int64_t count = 0;
  int64_t valueOffset = 0;
  int64_t size = 0;  // count × the type's size
};

// TIFF-structured data placed anywhere inside a byte buffer: a plain TIFF file, a CR2 or DNG,
// or a TIFF block inside a CR3 box or a JPEG's APP1 segment. Every offset stored in the
// structure is relative to `base`. Nothing here fails: reads that would leave the buffer give
// absent values or short lists.
class TIFF {
 public:
  struct Directory {
    std::vector<TIFFEntry> entries;  // sorted by tag, one per tag (the last one read wins)
    std::optional<int64_t> next;

    const TIFFEntry* find(uint16_t tag) const;
    bool empty() const { return entries.empty(); }
  };

  // Absent unless the four bytes at `base` are "II" or "MM" followed by the magic 42 (or,
  // with allowDCP, 0x4352: DNG camera profiles begin I, I, R, C).
  static std::optional<TIFF> make(const Bytes& b, int64_t base, bool allowDCP = false);

  static int64_t typeSize(uint16_t type);

  const Bytes& bytes() const { return b_; }
  int64_t base() const { return base_; }
  bool le() const { return le_; }

  // Reads the directory at `offset` (relative to base). A count above 999 is damage: nothing
  // is read. An entry whose header runs out of the buffer ends the walk.
  Directory ifd(int64_t offset) const;

  std::optional<uint32_t> u32(const TIFFEntry* e) const;
  std::vector<uint16_t> u16s(const TIFFEntry* e) const;
  std::vector<int16_t> i16s(const TIFFEntry* e) const;
  std::vector<int32_t> i32s(const TIFFEntry* e) const;
  std::vector<uint32_t> u32s(const TIFFEntry* e) const;
  std::vector<double> rationals(const TIFFEntry* e) const;
  std::vector<float> floats(const TIFFEntry* e) const;
  std::optional<std::vector<uint8_t>> raw(const TIFFEntry* e) const;
  // An ASCII, BYTE or UNDEFINED entry as text, up to its first zero byte, trimmed of spaces.
  std::optional<std::string> text(const TIFFEntry* e) const;

 private:
  TIFF(const Bytes& b, int64_t base, bool le) : b_(b), base_(base), le_(le) {}

  // Calls f(k, position) for each value k of width w whose bytes lie in the buffer, without
  // walking values that cannot be there (a count can claim four billion).
  template <typename F>
  void forEachValue(const TIFFEntry* e, int64_t width, int64_t count, F&& f) const;

  Bytes b_;
  int64_t base_ = 0;
  bool le_ = true;
};

}  // namespace ZunCore
