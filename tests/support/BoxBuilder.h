#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuntest {

using ByteVec = std::vector<uint8_t>;

// ISO base media boxes for the CR3 tests.
ByteVec be16(uint16_t v);
ByteVec be32(uint32_t v);
ByteVec be64(uint64_t v);
ByteVec cat(std::initializer_list<ByteVec> parts);
ByteVec text(const std::string& s);
// A box with a 32-bit size header around the payload.
ByteVec box(const std::string& type, const ByteVec& payload);

extern const ByteVec kCanonUUID, kXmpUUID, kPreviewUUID;

// A whole CR3 file as a Canon camera lays it out, with every part optional. Track samples
// live in a trailing "mdat"; their chunk offsets are worked out so they point at them.
struct Cr3Shape {
  std::string brand = "crx ";
  ByteVec cmt1, cmt2, cmt3;  // TIFF blocks; empty = no box
  struct Picture {
    uint16_t width = 0, height = 0;
    ByteVec jpeg;
  };
  std::optional<Picture> thumb, preview;
  struct Track {
    std::string format = "CRAW";
    bool jpegChild = false;
    std::optional<uint8_t> cmp1Flags;  // the byte 35 bytes into the CMP1 payload
    uint16_t width = 0, height = 0;
    ByteVec data;
    bool stco = false;         // 32-bit chunk offset instead of co64
    bool sizeInTable = false;  // stsz fixed size 0, size in the table
    int64_t offsetShift = 0;   // moves the chunk offset (past the end, say)
  };
  std::vector<Track> tracks;
  std::optional<std::string> xmp;
  bool includeMoov = true;
};

ByteVec buildCR3(const Cr3Shape& shape);

}  // namespace zuntest
