#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zuntest {

// Writes small TIFF structures in either byte order for the reader tests: directories with
// any entries, pointers between them, and data blobs (a JPEG strip, an XMP packet) placed
// after the directories. Offsets are relative to the TIFF header, as in every TIFF-based file.
class TiffBuilder {
 public:
  using Id = size_t;
  explicit TiffBuilder(bool littleEndian = true) : le_(littleEndian) {}

  Id addIfd();  // the first one added is IFD0
  void chain(Id from, Id next);

  void ascii(Id ifd, uint16_t tag, const std::string& text, uint16_t type = 2);
  void shorts(Id ifd, uint16_t tag, const std::vector<uint16_t>& values, uint16_t type = 3);
  void longs(Id ifd, uint16_t tag, const std::vector<uint32_t>& values, uint16_t type = 4);
  void rationals(Id ifd, uint16_t tag, const std::vector<std::pair<uint32_t, uint32_t>>& values,
                 uint16_t type = 5);
  // An entry with explicit type, count and value bytes (already in the file's byte order).
  void raw(Id ifd, uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> data);
  // A LONG (or `type`) entry whose values are the offsets of other directories. A maker note
  // is an UNDEFINED entry of `count` bytes whose value field holds its directory's offset.
  void pointers(Id ifd, uint16_t tag, const std::vector<Id>& targets, uint16_t type = 4,
                uint32_t count = 0);
  // A LONG entry holding the offset of a blob.
  Id blob(std::vector<uint8_t> data);
  void blobPointer(Id ifd, uint16_t tag, Id blob);

  std::vector<uint8_t> build();
  // Valid after build().
  uint32_t ifdOffset(Id ifd) const { return ifdOffsets_.at(ifd); }
  uint32_t blobOffset(Id blob) const { return blobOffsets_.at(blob); }

  void put16(std::vector<uint8_t>& out, uint16_t v) const;
  void put32(std::vector<uint8_t>& out, uint32_t v) const;

 private:
  struct Entry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> data;
    std::vector<Id> ifdTargets;  // patched with directory offsets
    bool blobTarget = false;
    Id blob = 0;
  };
  struct Ifd {
    std::vector<Entry> entries;
    bool hasNext = false;
    Id next = 0;
  };

  bool le_;
  std::vector<Ifd> ifds_;
  std::vector<std::vector<uint8_t>> blobs_;
  std::vector<uint32_t> ifdOffsets_, blobOffsets_;
};

}  // namespace zuntest
