/*
 * Builds CR3 files in memory for tests, from small helpers that return byte vectors and are joined
 * with cat. A box's size field covers its content, so content is made first and wrapped from the
 * inside out. buildCR3 runs layout twice: once to learn where the sample data lands, then again
 * with the real chunk offsets.
 */
#include "BoxBuilder.h"

namespace zuntest {

// High byte first, as box fields are stored: 0x1234 gives 0x12, 0x34.
ByteVec be16(uint16_t v) {
  return {uint8_t(v >> 8), uint8_t(v)};
}
ByteVec be32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
ByteVec be64(uint64_t v) {
  return cat({be32(uint32_t(v >> 32)), be32(uint32_t(v))});
}

ByteVec cat(std::initializer_list<ByteVec> parts) {
  ByteVec out;
  for (const ByteVec& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

ByteVec text(const std::string& s) {
  return ByteVec(s.begin(), s.end());
}

// The size counts its own 4 bytes and the 4 of the type, so a 4-byte payload gives 12. type must
// be four characters, or the header no longer fits that 8.
ByteVec box(const std::string& type, const ByteVec& payload) {
  return cat({be32(uint32_t(8 + payload.size())), text(type), payload});
}

// A "uuid" box opens its payload with sixteen bytes that tell its kind; layout puts these three
// there.
const ByteVec kCanonUUID = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                            0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
const ByteVec kXmpUUID = {0xbe, 0x7a, 0xcf, 0xcb, 0x97, 0xa9, 0x42, 0xe8,
                          0x9c, 0x71, 0x99, 0x94, 0x91, 0xe3, 0xaf, 0xac};
const ByteVec kPreviewUUID = {0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88,
                              0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};

namespace {

ByteVec zeros(size_t n) {
  return ByteVec(n, 0);
}

// chunkOffset is the sample's position from the start of the whole file, not from the "mdat" box.
// The track holds one sample in one chunk, so the tables below have a single entry.
ByteVec trak(const Cr3Shape::Track& t, uint64_t chunkOffset) {
  ByteVec children;
  if (t.jpegChild) children = cat({children, box("JPEG", zeros(4))});
  if (t.cmp1Flags) {
    ByteVec cmp1 = zeros(40);
    cmp1[35] = *t.cmp1Flags;
    children = cat({children, box("CMP1", cmp1)});
  }
  // Sample entry: size, format, then fields up to width at 32 and height at 34 of the entry,
  // and its child boxes from 86 (from 90 in Canon's longer "CRAW" entry).
  const size_t fields = t.format == "CRAW" ? 90 : 86;
  // Size and format take 8 bytes and the zeros 24, which puts width at 32 and height at 34. Those
  // end at 36, so fields - 36 more zeros, 50 or 54, bring the children to their place.
  ByteVec entry = cat({be32(uint32_t(fields + children.size())), text(t.format), zeros(24),
                       be16(t.width), be16(t.height), zeros(fields - 36), children});
  const ByteVec stsd = box("stsd", cat({zeros(4), be32(1), entry}));
  // A fixed size of 0 sends the reader to the table. For 1000 bytes of data the fields are 0, 1,
  // 1000 with the table, or 1000, 1 without it.
  const ByteVec stsz =
      t.sizeInTable ? box("stsz", cat({zeros(4), be32(0), be32(1), be32(uint32_t(t.data.size()))}))
                    : box("stsz", cat({zeros(4), be32(uint32_t(t.data.size())), be32(1)}));
  const ByteVec chunk = t.stco ? box("stco", cat({zeros(4), be32(1), be32(uint32_t(chunkOffset))}))
                               : box("co64", cat({zeros(4), be32(1), be64(chunkOffset)}));
  const ByteVec stbl = box("stbl", cat({stsd, stsz, chunk}));
  return box("trak", box("mdia", box("minf", stbl)));
}

// The JPEG starts 16 bytes into the payload, after the sizes and its own length.
ByteVec picture(const Cr3Shape::Picture& p) {
  return cat(
      {zeros(4), be16(p.width), be16(p.height), be32(uint32_t(p.jpeg.size())), zeros(4), p.jpeg});
}

// Writes the offsets just as given and reports through mdatPayload where the sample data begins.
// offsets needs one entry per track.
ByteVec layout(const Cr3Shape& s, const std::vector<uint64_t>& offsets, size_t& mdatPayload) {
  const ByteVec ftyp = box("ftyp", cat({text(s.brand), be32(1), text("crx isom")}));
  ByteVec canon = kCanonUUID;
  if (!s.cmt1.empty()) canon = cat({canon, box("CMT1", s.cmt1)});
  if (!s.cmt2.empty()) canon = cat({canon, box("CMT2", s.cmt2)});
  if (!s.cmt3.empty()) canon = cat({canon, box("CMT3", s.cmt3)});
  if (s.thumb) canon = cat({canon, box("THMB", picture(*s.thumb))});
  ByteVec moovPayload = box("uuid", canon);
  for (size_t i = 0; i < s.tracks.size(); ++i) {
    moovPayload = cat({moovPayload, trak(s.tracks[i], offsets[i])});
  }
  ByteVec file = cat({ftyp, s.includeMoov ? box("moov", moovPayload) : ByteVec{}});
  if (s.xmp) file = cat({file, box("uuid", cat({kXmpUUID, text(*s.xmp)}))});
  if (s.preview) {
    // The 24 is everything ahead of the JPEG: 4 for the size, 4 for the type, 6 zeros, 2 and 2 for
    // width and height, 2 zeros and 4 for the length.
    const ByteVec inner = cat({be32(uint32_t(24 + s.preview->jpeg.size())), text("PRVW"), zeros(6),
                               be16(s.preview->width), be16(s.preview->height), zeros(2),
                               be32(uint32_t(s.preview->jpeg.size())), s.preview->jpeg});
    file = cat({file, box("uuid", cat({kPreviewUUID, zeros(8), inner}))});
  }
  ByteVec mdat;
  for (const auto& t : s.tracks) mdat = cat({mdat, t.data});
  // Taken while file still ends where "mdat" will start; the 8 skips that box's header.
  mdatPayload = file.size() + 8;
  return cat({file, box("mdat", mdat)});
}

}  // namespace

ByteVec buildCR3(const Cr3Shape& shape) {
  size_t mdatPayload = 0;
  std::vector<uint64_t> offsets(shape.tracks.size(), 0);
  layout(shape, offsets, mdatPayload);  // the offsets do not change the layout's size
  uint64_t at = mdatPayload;
  for (size_t i = 0; i < shape.tracks.size(); ++i) {
    // The sum is signed so that a shift may also be negative. With data from 500 and tracks of 100
    // and 40 bytes, the offsets are 500 and 600. at moves on by the real length, so shifting one
    // track leaves the next in place.
    offsets[i] = uint64_t(int64_t(at) + shape.tracks[i].offsetShift);
    at += shape.tracks[i].data.size();
  }
  return layout(shape, offsets, mdatPayload);
}

}  // namespace zuntest
