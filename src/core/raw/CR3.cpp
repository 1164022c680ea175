#include "raw/CR3.h"

#include <algorithm>
#include <cstring>

#include "raw/CanonMakerNote.h"
#include "raw/ExifReader.h"
#include "raw/TIFF.h"
#include "support/Xmp.h"

namespace ZunCore::CR3Reader {
namespace {

constexpr uint8_t kCanonUUID[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                    0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
constexpr uint8_t kXmpUUID[16] = {0xbe, 0x7a, 0xcf, 0xcb, 0x97, 0xa9, 0x42, 0xe8,
                                  0x9c, 0x71, 0x99, 0x94, 0x91, 0xe3, 0xaf, 0xac};
constexpr uint8_t kPreviewUUID[16] = {0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88,
                                      0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};

bool isUUID(const Bytes& b, const Box& box, const uint8_t (&uuid)[16]) {
  return box.type == "uuid" && b.contains(box.payload, 16) &&
         std::memcmp(b.at(box.payload), uuid, 16) == 0;
}

const Box* first(const std::vector<Box>& list, const char* type) {
  auto it = std::find_if(list.begin(), list.end(), [&](const Box& b) { return b.type == type; });
  return it == list.end() ? nullptr : &*it;
}

std::vector<Box> children(const Bytes& b, const Box& box) {
  return boxes(b, box.payload, box.end());
}

// True when the n bytes at pos lie both in the data and inside the box.
bool insideBox(const Bytes& b, const Box& box, int64_t pos, int64_t n) {
  return b.contains(pos, n) && pos + n <= box.end();
}

// The bytes of a box from its payload to its end (or the end of the data). A CMT block is a
// whole TIFF inside its box and is read within it: were its offsets free to point anywhere in
// the file, thousands of tiny CMT boxes could each read the same large directory and text
// again, and a 1 MB file would take minutes.
Bytes payloadBytes(const Bytes& b, const Box& box) {
  const int64_t end = std::min(box.end(), b.size());
  if (end <= box.payload) return Bytes();
  return Bytes(b.at(box.payload), static_cast<size_t>(end - box.payload));
}

// The TIFF block that fills a CMT box: "II" or "MM" with the magic 42; offsets inside it are
// relative to the payload.
std::optional<std::pair<TIFF, TIFF::Directory>> cmtDirectory(const Bytes& b, const Box& cmt) {
  const Bytes block = payloadBytes(b, cmt);
  auto tiff = TIFF::make(block, 0);
  if (!tiff) return std::nullopt;
  auto firstIFD = block.u32(4, tiff->le());
  if (!firstIFD) return std::nullopt;
  return std::make_pair(*tiff, tiff->ifd(*firstIFD));
}

// Only an embedded JPEG whose bytes are all in the file (the first `limit` bytes of the data)
// is recorded: a pruned CR3 keeps the track table of a full-size JPEG that was cut out.
bool inFile(int64_t limit, int64_t offset, int64_t size) {
  return offset >= 0 && size >= 0 && offset <= limit && size <= limit - offset;
}

void readCanonBox(const Bytes& b, const Box& canon, int64_t limit, RawMeta& meta) {
  for (const Box& box : boxes(b, canon.payload + 16, canon.end())) {
    if (box.type == "CMT1") {
      if (auto cmt = cmtDirectory(b, box)) ExifReader::applyIFD0(cmt->first, cmt->second, meta);
    } else if (box.type == "CMT2") {
      if (auto cmt = cmtDirectory(b, box)) ExifReader::applyExif(cmt->first, cmt->second, meta);
    } else if (box.type == "CMT3") {
      const Bytes block = payloadBytes(b, box);
      auto tiff = TIFF::make(block, 0);
      if (!tiff) continue;
      if (auto firstIFD = block.u32(4, tiff->le())) CanonMakerNote::apply(*tiff, *firstIFD, meta);
    } else if (box.type == "THMB") {
      // Layout: 4 bytes, width (2), height (2), JPEG size (4), 4 bytes, then the JPEG.
      if (!insideBox(b, box, box.payload, 12)) continue;
      const JPEGLocation thumb{box.payload + 16, *b.u32(box.payload + 8, false),
                               *b.u16(box.payload + 4, false), *b.u16(box.payload + 6, false)};
      if (inFile(limit, thumb.offset, thumb.size)) meta.thumb = thumb;
    }
  }
}

void readTopLevelUUID(const Bytes& b, const Box& box, int64_t limit, RawMeta& meta) {
  if (isUUID(b, box, kXmpUUID)) {
    const int64_t start = box.payload + 16;
    const int64_t length = box.end() - start;
    if (length >= 0 && b.contains(start, length)) {
      meta.cameraRating =
          Xmp::rating(std::string_view(reinterpret_cast<const char*>(b.at(start)), length));
    }
  } else if (isUUID(b, box, kPreviewUUID)) {
    // Layout after the UUID: an inner "PRVW" box whose header sits at 24, its width at 38,
    // height at 40, JPEG size at 44 and the JPEG from 48.
    if (b.isFourcc(box.payload + 28, "PRVW") && insideBox(b, box, box.payload, 48)) {
      const JPEGLocation preview{box.payload + 48, *b.u32(box.payload + 44, false),
                                 *b.u16(box.payload + 38, false), *b.u16(box.payload + 40, false)};
      if (inFile(limit, preview.offset, preview.size)) meta.preview = preview;
    }
  }
}

// The boxes LibRaw descends into, and how far into each one's payload its children start: a
// sample description after its version and entry count, Canon's sample entry after its fields.
struct Container {
  char type[5];
  int64_t skip;
};
constexpr Container kContainers[] = {
    {"moov", 0}, {"trak", 0}, {"mdia", 0},  {"minf", 0}, {"stbl", 0}, {"dinf", 0}, {"edts", 0},
    {"fiin", 0}, {"ipro", 0}, {"iprp", 0},  {"meco", 0}, {"mere", 0}, {"mfra", 0}, {"moof", 0},
    {"mvex", 0}, {"paen", 0}, {"schi", 0},  {"sinf", 0}, {"skip", 0}, {"strk", 0}, {"tapt", 0},
    {"traf", 0}, {"stsd", 8}, {"CRAW", 82}, {"CCTP", 12}};
constexpr int kDeepest = 16;

// Where the children of the box at p (its header `header` bytes long) start; absent for a box
// that holds no boxes. Canon's metadata box is the one "uuid" box that does.
std::optional<int64_t> childrenAt(const Bytes& b, int64_t p, int64_t header, bool inMoov) {
  const int64_t payload = p + header;
  for (const Container& c : kContainers) {
    if (b.isFourcc(p + 4, c.type)) return payload + c.skip;
  }
  if (inMoov && b.isFourcc(p + 4, "uuid") && b.contains(payload, 16) &&
      std::memcmp(b.at(payload), kCanonUUID, 16) == 0) {
    return payload + 16;
  }
  return std::nullopt;
}

// The boxes from `from` to `to`, and below them the children of each container.
bool wellFormedRange(const Bytes& b, int64_t from, int64_t to, int depth, bool inMoov) {
  if (depth > kDeepest) return false;
  for (int64_t p = from; p <= to - 8;) {
    const uint32_t s = *b.u32(p, false);
    int64_t size = s, header = 8;
    if (s == 1) {
      const auto large = b.u64(p + 8, false);
      if (!large || p + 16 > to || *large < 16 || *large > uint64_t(to - p)) return false;
      size = int64_t(*large);
      header = 16;
    } else if (s == 0) {
      if (depth > 0) return false;
      size = to - p;
    } else if (s < 8) {
      return false;
    }
    if (size > to - p) return false;
    if (const auto kids = childrenAt(b, p, header, inMoov)) {
      if (*kids > p + size) return false;
      const bool moov = depth == 0 && b.isFourcc(p + 4, "moov");
      if (!wellFormedRange(b, *kids, p + size, depth + 1, moov)) return false;
    }
    p += size;
  }
  return true;
}

}  // namespace

bool wellFormed(const Bytes& b) {
  return wellFormedRange(b, 0, b.size(), 0, false);
}

std::vector<Box> boxes(const Bytes& b, int64_t from, int64_t to) {
  std::vector<Box> list;
  int64_t p = from;
  while (p >= 0 && p <= to - 8 && b.contains(p, 4)) {
    const uint32_t s = *b.u32(p, false);
    auto type = b.fourcc(p + 4);
    if (!type) break;
    int64_t size, header = 8;
    if (s == 0) {
      size = to - p;
    } else if (s == 1) {
      auto large = b.u64(p + 8, false);
      if (!large) break;
      header = 16;
      // A size of 2^63 or more cannot be a real box: the walk ends there.
      if (*large >= (uint64_t(1) << 63)) break;
      size = *large == 0 ? to - p : static_cast<int64_t>(*large);
      if (size < 16) break;
    } else if (s < 8) {
      break;
    } else {
      size = s;
    }
    if (size > INT64_MAX - p) break;  // its end would not even be a position
    list.push_back(Box{std::move(*type), p, size, p + header});
    if (size > to - p) break;  // reaches past the range: listed, and the walk ends
    p += size;
  }
  return list;
}

std::optional<Sample> trackSample(const Bytes& b, const Box& trak) {
  const auto trakKids = children(b, trak);
  const Box* mdia = first(trakKids, "mdia");
  if (!mdia) return std::nullopt;
  const auto mdiaKids = children(b, *mdia);
  const Box* minf = first(mdiaKids, "minf");
  if (!minf) return std::nullopt;
  const auto minfKids = children(b, *minf);
  const Box* stbl = first(minfKids, "stbl");
  if (!stbl) return std::nullopt;
  const auto stblKids = children(b, *stbl);
  const Box* stsd = first(stblKids, "stsd");
  const Box* stsz = first(stblKids, "stsz");
  const Box* co64 = first(stblKids, "co64");
  const Box* stco = co64 ? nullptr : first(stblKids, "stco");
  if (!stsd || !stsz || (!co64 && !stco)) return std::nullopt;

  Sample s;
  if (co64) {
    auto v = b.u64(co64->payload + 8, false);
    if (!v || *v > uint64_t(INT64_MAX)) return std::nullopt;
    s.offset = static_cast<int64_t>(*v);
  } else {
    auto v = b.u32(stco->payload + 8, false);
    if (!v) return std::nullopt;
    s.offset = *v;
  }
  auto fixed = b.u32(stsz->payload + 4, false);
  if (!fixed) return std::nullopt;
  if (*fixed == 0) {
    auto entry = b.u32(stsz->payload + 12, false);
    if (!entry) return std::nullopt;
    s.size = *entry;
  } else {
    s.size = *fixed;
  }

  const std::string format = b.fourcc(stsd->payload + 12).value_or("");
  s.width = b.u16(stsd->payload + 40, false).value_or(0);
  s.height = b.u16(stsd->payload + 42, false).value_or(0);
  const int64_t entrySize = b.u32(stsd->payload + 8, false).value_or(0);
  // A visual sample entry's own boxes follow its 86 bytes of fields; Canon's "CRAW" entry
  // carries 4 bytes more, so its boxes ("JPEG", "CMP1") start 90 bytes into the entry.
  const int64_t entry = stsd->payload + 8;
  const int64_t childrenStart = entry + (format == "CRAW" ? 90 : 86);
  const int64_t entryEnd = std::min(stsd->end(), entry + entrySize);
  for (const Box& child : boxes(b, childrenStart, entryEnd)) {
    if (child.type == "JPEG") s.isJPEG = true;
    if (child.type == "CMP1") {
      if (auto flags = b.u8(child.payload + 35)) s.cRaw = (*flags & 0x0F) != 0;
    }
  }
  if (format == "CRAW" && !s.isJPEG && !b.contains(s.offset, 4)) return std::nullopt;
  if (b.u8(s.offset) == 0xFF && b.u8(s.offset + 1) == 0xD8) s.isJPEG = true;
  return s;
}

std::optional<RawMeta> read(const Bytes& b, int64_t fileSize) {
  if (!b.isFourcc(4, "ftyp") || !b.isFourcc(8, "crx ")) return std::nullopt;
  RawMeta meta;
  meta.format = RawFormat::cr3;
  const int64_t limit = std::min(fileSize, b.size());
  const auto top = boxes(b, 0, limit);
  const Box* moov = first(top, "moov");
  if (!moov) return std::nullopt;

  for (const Box& box : children(b, *moov)) {
    if (isUUID(b, box, kCanonUUID)) {
      readCanonBox(b, box, limit, meta);
    } else if (box.type == "trak") {
      auto sample = trackSample(b, box);
      if (!sample) continue;
      if (sample->isJPEG) {
        if (!meta.full && inFile(limit, sample->offset, sample->size)) {
          meta.full = JPEGLocation{sample->offset, sample->size, sample->width, sample->height};
        }
      } else if (sample->cRaw) {
        meta.cRaw = true;
      }
    }
  }
  for (const Box& box : top) readTopLevelUUID(b, box, limit, meta);

  if (meta.width == 0 && meta.full) {
    meta.width = meta.full->width;
    meta.height = meta.full->height;
  }
  return meta;
}

}  // namespace ZunCore::CR3Reader
