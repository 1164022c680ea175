#pragma once

#include <optional>
#include <string>
#include <vector>

#include "raw/RawMeta.h"
#include "support/Bytes.h"

namespace ZunCore::CR3Reader {

// One box of an ISO base media file as the walk lists it.
struct Box {
  std::string type;
  int64_t offset = 0;   // position of the box header
  int64_t size = 0;     // whole box, header included
  int64_t payload = 0;  // first byte after the header (offset + 8, or + 16 with a 64-bit size)

  int64_t end() const { return offset + size; }
  bool operator==(const Box&) const = default;
};

// The first sample of a track: where it lies, its pixel size, and what kind it is.
struct Sample {
  int64_t offset = 0;
  int64_t size = 0;
  int64_t width = 0;
  int64_t height = 0;
  bool isJPEG = false;
  bool cRaw = false;
};

// The boxes that follow each other from `from` within the range ending at `to`. A damaged
// header ends the walk with the boxes listed so far.
std::vector<Box> boxes(const Bytes& file, int64_t from, int64_t to);

std::optional<Sample> trackSample(const Bytes& file, const Box& trak);

// Whether the box tree LibRaw walks holds together: every box of it has a size of at least
// its header (a 64-bit size of at least 16; 0, "to the end", only for the last box of the
// file) and ends inside the box that holds it, and the tree is at most 16 deep. LibRaw 0.20
// never steps past a box whose 64-bit size is 0, and walks the bytes of one that overflows
// its parent as boxes; such a file is damaged.
bool wellFormed(const Bytes& file);

// Metadata of a Canon CR3 without decoding pixels; absent when the file is not a CR3
// ("ftyp" with the brand "crx ") or has no "moov" box. A JPEG location that runs past the
// file's first `fileSize` bytes is left out (the first JPEG track whose bytes are there is the
// full image). Throws RegexError when the pattern matcher gives up on the XMP packet.
std::optional<RawMeta> read(const Bytes& file, int64_t fileSize);

}  // namespace ZunCore::CR3Reader
