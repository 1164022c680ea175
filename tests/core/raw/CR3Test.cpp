/*
 * Exercises the CR3 reader on three levels: the walk over a range of boxes, the first sample of a
 * single track, and the metadata record read from a whole file, followed by the stricter check of
 * box sizes and nesting. The input is built in memory by small helpers that can give a box a false
 * size, and tables of cases feed it to the reader. Helpers locate pictures and tracks in the
 * finished bytes, so expected positions follow the built layout. Two tests at the end of their
 * groups use real files instead, where absolute offsets are written out.
 */
#include "raw/CR3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "support/BoxBuilder.h"
#include "support/Fixtures.h"
#include "support/TiffBuilder.h"

using namespace ZunCore;
using namespace zuntest;
using CR3Reader::Box;

namespace {

// Passes on only the vector's pointer and length, so keep the vector alive and unresized for as
// long as the result is in use.
Bytes over(const ByteVec& v) {
  return Bytes(v.data(), v.size());
}

// Where a distinctive byte run lies in a built file, so tests need not recompute layouts.
int64_t find(const ByteVec& hay, const ByteVec& needle) {
  // The first match wins, so the needle must occur nowhere earlier in the file. A miss is recorded
  // as a failure but does not stop the test: the function then returns the length of the haystack.
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
  EXPECT_NE(it, hay.end());
  return it - hay.begin();
}

// Writes the size field exactly as given, without checking it against the content. That makes the
// special values 0 and 1 possible, as well as sizes that lie: withSize(1000, "mdat", 8 bytes)
// yields 16 bytes that claim to be 1000.
ByteVec withSize(uint32_t size, const std::string& type, const ByteVec& rest) {
  return cat({be32(size), text(type), rest});
}

// The first "trak" of a built file, found the way the reader finds it.
Box firstTrak(const ByteVec& file) {
  // Looks only at direct children of a top-level "moov". The positions in the returned box count
  // from the start of the file, so it must be used together with the same file's bytes.
  const Bytes b = over(file);
  for (const Box& top : CR3Reader::boxes(b, 0, b.size())) {
    if (top.type != "moov") continue;
    for (const Box& child : CR3Reader::boxes(b, top.payload, top.end())) {
      if (child.type == "trak") return child;
    }
  }
  // Does not end the test; the caller goes on with an empty box.
  ADD_FAILURE() << "no trak";
  return {};
}

// Tiny stand-ins for the embedded JPEGs: only their first bytes and positions matter.
const ByteVec kThumbJpeg = {0xFF, 0xD8, 't', 'h', 'u', 'm', 'b', 0xFF, 0xD9};
const ByteVec kPreviewJpeg = {0xFF, 0xD8, 'p', 'r', 'e', 'v', 'i', 'e', 'w', 0xFF, 0xD9};
const ByteVec kFullJpeg = {0xFF, 0xD8, 'f', 'u', 'l', 'l', 0xFF, 0xD9};
const ByteVec kSecondJpeg = {0xFF, 0xD8, 's', 'e', 'c', 'o', 'n', 'd', 0xFF, 0xD9};
// Must not start with FF D8, because a CRAW track without a JPEG child is classified by those
// first two bytes.
const ByteVec kRawData = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// ---------------------------------------------------------------------------------------------
// Box walk

struct WalkCase {
  // One walk over the range from `from` to `to`. The expected boxes read as type, start, whole
  // size and payload position: {"mdat", 16, 36, 32} starts at 16, spans 36 bytes up to 52, and its
  // payload begins at 32, after a 16-byte header.
  const char* name;
  ByteVec data;
  int64_t from, to;  // to < 0: the data's end
  std::vector<Box> expected;
};

// The walk separates two kinds of bad size. One that cannot be a size at all, being smaller than
// its header or overflowing a signed 64-bit position, stops the walk unlisted. One that merely
// reaches past the range or the data is still listed with its claimed size, and nothing after it
// is. Callers therefore have to check a listed box's end before they read its payload.
TEST(CR3Boxes, HeaderFormsAndDamage) {
  const ByteVec free16 = box("free", ByteVec(8, 0));
  // One more than the largest int64_t. kHuge - 1 still fits as a size, but only a box at position
  // 0 can have it: starting at 16, its end would be 2^63 + 15, which overflows.
  const uint64_t kHuge = uint64_t(1) << 63;
  const std::vector<WalkCase> cases = {
      {"plain boxes follow each other",
       cat({free16, box("skip", {1, 2, 3, 4})}),
       0,
       -1,
       {{"free", 0, 16, 8}, {"skip", 16, 12, 24}}},
      {"size 0 runs to the end of the range, not of the data",
       cat({free16, withSize(0, "mdat", ByteVec(40, 0))}),
       0,
       40,
       {{"free", 0, 16, 8}, {"mdat", 16, 24, 24}}},
      {"size 1 takes the 64-bit size and a 16-byte header",
       cat({withSize(1, "mdat", cat({be64(24), ByteVec(8, 0)})), free16}),
       0,
       -1,
       {{"mdat", 0, 24, 16}, {"free", 24, 16, 32}}},
      {"a 64-bit size of 0 runs to the end of the range",
       cat({free16, withSize(1, "mdat", cat({be64(0), ByteVec(20, 0)}))}),
       0,
       -1,
       {{"free", 0, 16, 8}, {"mdat", 16, 36, 32}}},
      {"a 64-bit size of 0 with less than a 16-byte header left stops",
       cat({free16, withSize(1, "mdat", be64(0))}),
       0,
       28,
       {{"free", 0, 16, 8}}},
      {"a 64-bit size under 16 stops",
       cat({free16, withSize(1, "mdat", cat({be64(15), ByteVec(16, 0)}))}),
       0,
       -1,
       {{"free", 0, 16, 8}}},
      {"a 64-bit size of 2^63 stops",
       cat({free16, withSize(1, "mdat", cat({be64(kHuge), ByteVec(16, 0)}))}),
       0,
       -1,
       {{"free", 0, 16, 8}}},
      {"a 64-bit size of 2^64 - 1 stops",
       cat({free16, withSize(1, "mdat", cat({be64(~uint64_t(0)), ByteVec(16, 0)}))}),
       0,
       -1,
       {{"free", 0, 16, 8}}},
      {"a 64-bit size whose end would overflow stops",
       cat({free16, withSize(1, "mdat", cat({be64(kHuge - 1), ByteVec(16, 0)}))}),
       0,
       -1,
       {{"free", 0, 16, 8}}},
      {"the largest 64-bit size at position 0 is listed, then the walk ends",
       cat({withSize(1, "mdat", cat({be64(kHuge - 1), ByteVec(16, 0)})), free16}),
       0,
       -1,
       {{"mdat", 0, int64_t(kHuge - 1), 16}}},
      {"a 64-bit size cut off by the data stops",
       cat({free16, withSize(1, "mdat", {0, 0, 0})}),
       0,
       -1,
       {{"free", 0, 16, 8}}},
      {"a box reaching past the range is listed and ends the walk",
       cat({free16, box("long", ByteVec(16, 0)), free16}),
       0,
       32,
       {{"free", 0, 16, 8}, {"long", 16, 24, 24}}},
      {"a box reaching past the data is listed and ends the walk",
       cat({free16, withSize(1000, "mdat", ByteVec(8, 0))}),
       0,
       -1,
       {{"free", 0, 16, 8}, {"mdat", 16, 1000, 24}}},
      {"fewer than 8 bytes left in the range end the walk",
       cat({free16, free16}),
       0,
       23,
       {{"free", 0, 16, 8}}},
      {"a start inside the data walks from there",
       cat({free16, free16}),
       16,
       -1,
       {{"free", 16, 16, 24}}},
      {"a negative start lists nothing", free16, -8, -1, {}},
      {"a start past the range lists nothing", free16, 16, 8, {}},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes b = over(c.data);
    // A negative `to` is replaced here, so the reader itself gets the real length as the end of
    // the range.
    EXPECT_EQ(CR3Reader::boxes(b, c.from, c.to < 0 ? b.size() : c.to), c.expected);
  }
}

// Sizes 0 and 1 have meanings of their own and 8 is a bare header, so 2 to 7 are the 32-bit values
// that cannot describe a box. The 16 spare bytes behind the header make sure that the size ends
// the walk and not a lack of data.
TEST(CR3Boxes, SizesTwoToSevenEndTheWalk) {
  for (uint32_t size = 2; size <= 7; ++size) {
    SCOPED_TRACE(size);
    const ByteVec data = cat({box("free", ByteVec(8, 0)), withSize(size, "junk", ByteVec(16, 0))});
    const Bytes b = over(data);
    EXPECT_EQ(CR3Reader::boxes(b, 0, b.size()), (std::vector<Box>{{"free", 0, 16, 8}}));
  }
}

// ---------------------------------------------------------------------------------------------
// First sample of a track

struct TrackCase {
  // When `present` is false, the two flags after it are not compared.
  const char* name;
  Cr3Shape::Track track;
  bool present;
  bool isJPEG;
  bool cRaw;
};

// A JPEG child box settles the kind without a look at the data, so even an offset far outside the
// file gives a sample. Without that child a CRAW track is judged by its first bytes, and if these
// cannot be read there is no sample at all.
TEST(CR3TrackSample, OffsetSizeAndKind) {
  // A sound JPEG track of 6000 x 4000; each case changes just the property it is about. rawTrack
  // does the same without the JPEG child.
  auto jpegTrack = [](auto&& adjust) {
    Cr3Shape::Track t;
    t.jpegChild = true;
    t.width = 6000;
    t.height = 4000;
    t.data = kFullJpeg;
    adjust(t);
    return t;
  };
  auto rawTrack = [](auto&& adjust) {
    Cr3Shape::Track t;
    t.width = 6000;
    t.height = 4000;
    t.data = kRawData;
    adjust(t);
    return t;
  };
  const std::vector<TrackCase> cases = {
      {"co64 and a fixed sample size", jpegTrack([](auto&) {}), true, true, false},
      {"stco", jpegTrack([](auto& t) { t.stco = true; }), true, true, false},
      {"size from the sample-size table", jpegTrack([](auto& t) { t.sizeInTable = true; }), true,
       true, false},
      {"a JPEG child needs no data in range", jpegTrack([](auto& t) { t.offsetShift = 1 << 20; }),
       true, true, false},
      {"a CRAW entry without a JPEG child but FF D8 data is a JPEG",
       rawTrack([](auto& t) { t.data = kFullJpeg; }), true, true, false},
      {"raw data", rawTrack([](auto&) {}), true, false, false},
      {"CMP1 with 0x03 is C-RAW", rawTrack([](auto& t) { t.cmp1Flags = 0x03; }), true, false, true},
      {"CMP1 with 0x30 is not C-RAW", rawTrack([](auto& t) { t.cmp1Flags = 0x30; }), true, false,
       false},
      {"CRAW without a JPEG child and data out of range is absent",
       rawTrack([](auto& t) { t.offsetShift = 1 << 20; }), false, false, false},
      {"CRAW whose data starts 2 bytes before the end is absent",
       rawTrack([](auto& t) { t.offsetShift = int64_t(t.data.size()) - 2; }), false, false, false},
      // Other sample entries keep the standard 86-byte layout; reading them at Canon's 90
      // would miss their child boxes.
      {"a JPEG child of a standard sample entry", jpegTrack([](auto& t) {
         t.format = "CTMD";
         // With raw bytes as data, only the child box can make this a JPEG, so the case fails if
         // the child is looked for at the wrong position.
         t.data = kRawData;
       }),
       true, true, false},
      {"CMP1 of a standard sample entry", rawTrack([](auto& t) {
         t.format = "CTMD";
         t.cmp1Flags = 0x01;
       }),
       true, false, true},
  };
  for (const TrackCase& c : cases) {
    SCOPED_TRACE(c.name);
    Cr3Shape shape;
    shape.tracks = {c.track};
    // Each file has a single track, which the offset calculation below depends on.
    const ByteVec file = buildCR3(shape);
    const auto sample = CR3Reader::trackSample(over(file), firstTrak(file));
    ASSERT_EQ(sample.has_value(), c.present);
    if (!sample) continue;
    // Holds because the builder puts the track's data at the very end of the file. offsetShift
    // moves the recorded offset only, not the bytes: a shift of 1 << 20 gives an offset about 1 MB
    // past the payload while the data stays where it was.
    const int64_t mdatPayload = int64_t(file.size() - c.track.data.size());
    EXPECT_EQ(sample->offset, mdatPayload + c.track.offsetShift);
    EXPECT_EQ(sample->size, int64_t(c.track.data.size()));
    EXPECT_EQ(sample->width, 6000);
    EXPECT_EQ(sample->height, 4000);
    EXPECT_EQ(sample->isJPEG, c.isJPEG);
    EXPECT_EQ(sample->cRaw, c.cRaw);
  }
}

// Hand-made tracks for the damage the builder cannot express.
ByteVec stsdWith(const ByteVec& entryChildren, uint32_t entrySize, const ByteVec& afterEntry = {}) {
  // Width and height stand at bytes 32 and 34 of the entry: 4 for the size, 4 for the type and 24
  // of filler come before them. Zeros then pad it to 90, where the children start. entrySize is
  // written unchecked, so a case can end the entry before or after its real content; 90 + 12 fits
  // one 12-byte JPEG child.
  const ByteVec entry = cat({be32(entrySize), text("CRAW"), ByteVec(24, 0), be16(640), be16(480),
                             ByteVec(90 - 36, 0), entryChildren});
  return box("stsd", cat({ByteVec(4, 0), be32(1), entry, afterEntry}));
}
// The flag byte is number 35 of the payload, and the whole box takes 48 bytes, a number the entry
// sizes below count on. Values 0x01 and 0x03 mark C-RAW in these tests, while 0x30 does not.
ByteVec cmp1(uint8_t flags) {
  ByteVec payload(40, 0);
  payload[35] = flags;
  return box("CMP1", payload);
}
// One sample with a fixed size of 100, so no size table follows.
const ByteVec kStsz = box("stsz", cat({ByteVec(4, 0), be32(100), be32(1)}));
// One chunk at 1 << 20, far beyond these small byte runs. Tracks using it yield a sample only
// because their entry has a JPEG child.
const ByteVec kCo64 = box("co64", cat({ByteVec(4, 0), be32(1), be64(1 << 20)}));
ByteVec trakOf(const ByteVec& stblChildren) {
  return box("trak", box("mdia", box("minf", box("stbl", stblChildren))));
}

// Each case passes a bare "trak" box as the whole data. A required part that is missing or too
// short gives no sample, while a doubtful CMP1 costs only the C-RAW flag.
TEST(CR3TrackSample, DamagedOrIncompleteTracks) {
  const ByteVec jpegChild = box("JPEG", ByteVec(4, 0));
  const ByteVec goodStsd = stsdWith(jpegChild, 90 + 12);
  struct Case {
    const char* name;
    ByteVec trak;
    std::optional<CR3Reader::Sample> expected;
  };
  // The values come from the helpers: offset from kCo64, size 100 from kStsz, 640 x 480 from
  // stsdWith, and a JPEG that is not C-RAW.
  const CR3Reader::Sample jpegAt1M{1 << 20, 100, 640, 480, true, false};
  const std::vector<Case> cases = {
      {"complete", trakOf(cat({goodStsd, kStsz, kCo64})), jpegAt1M},
      {"co64 wins over stco",
       trakOf(cat({goodStsd, kStsz, box("stco", cat({ByteVec(4, 0), be32(1), be32(7)})), kCo64})),
       jpegAt1M},
      {"no stsd", trakOf(cat({kStsz, kCo64})), std::nullopt},
      {"no stsz", trakOf(cat({goodStsd, kCo64})), std::nullopt},
      {"no chunk offsets", trakOf(cat({goodStsd, kStsz})), std::nullopt},
      {"no stbl", box("trak", box("mdia", box("minf", box("dinf", {})))), std::nullopt},
      {"co64 too short for its offset",
       trakOf(cat({goodStsd, kStsz, box("co64", cat({ByteVec(4, 0), be32(1), be32(0)}))})),
       std::nullopt},
      {"stsz too short for its fixed size",
       trakOf(cat({goodStsd, kCo64, box("stsz", {0, 0, 0, 0})})), std::nullopt},
      {"stsz of size 0 without a table entry",
       trakOf(cat({goodStsd, kCo64, box("stsz", cat({ByteVec(4, 0), be32(0), be32(1)}))})),
       std::nullopt},
      {"a co64 offset of 2^63 is no position",
       trakOf(cat(
           {goodStsd, kStsz, box("co64", cat({ByteVec(4, 0), be32(1), be64(uint64_t(1) << 63)}))})),
       std::nullopt},
      // The entry's own size bounds its child boxes, even inside a longer stsd.
      {"a JPEG box after the entry's end is not its child",
       trakOf(cat({stsdWith({}, 90, jpegChild), kStsz, kCo64})), std::nullopt},
      {"a later CMP1 overrides an earlier one",
       trakOf(cat(
           {stsdWith(cat({jpegChild, cmp1(0x03), cmp1(0x30)}), 90 + 12 + 48 + 48), kStsz, kCo64})),
       jpegAt1M},
      {"CMP1 whose flag byte lies outside the data is ignored",
       trakOf(
           cat({kStsz, kCo64,
                stsdWith(cat({jpegChild, withSize(48, "CMP1", ByteVec(20, 0))}), 90 + 12 + 48)})),
       jpegAt1M},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes b = over(c.trak);
    const auto boxes = CR3Reader::boxes(b, 0, b.size());
    // Guards the boxes[0] below, and shows that the damage lies inside the track and not in its
    // outer size.
    ASSERT_EQ(boxes.size(), 1u);
    const auto sample = CR3Reader::trackSample(b, boxes[0]);
    ASSERT_EQ(sample.has_value(), c.expected.has_value());
    if (!sample) continue;
    EXPECT_EQ(sample->offset, c.expected->offset);
    EXPECT_EQ(sample->size, c.expected->size);
    EXPECT_EQ(sample->width, c.expected->width);
    EXPECT_EQ(sample->height, c.expected->height);
    EXPECT_EQ(sample->isJPEG, c.expected->isJPEG);
    EXPECT_EQ(sample->cRaw, c.expected->cRaw);
  }
}

// ---------------------------------------------------------------------------------------------
// Whole file

std::optional<RawMeta> readBuilt(const ByteVec& file) {
  // States the true length as the file size; a test that needs a shorter one calls the reader
  // directly.
  return CR3Reader::read(over(file), int64_t(file.size()));
}

ByteVec ifd0Block(bool le, const std::string& make, const std::string& model, uint32_t w,
                  uint32_t h, std::optional<std::string> xmp = std::nullopt) {
  // Builds a TIFF block whose first directory has the standard make, model, size and orientation
  // tags, with XMP in tag 700 on request. Width is stored as a long and height as a short, so both
  // integer types get read. The height must therefore stay below 65536, or it is cut to its low 16
  // bits.
  TiffBuilder t(le);
  const auto ifd0 = t.addIfd();
  t.ascii(ifd0, 271, make);
  t.ascii(ifd0, 272, model);
  t.longs(ifd0, 256, {w});
  t.shorts(ifd0, 257, {uint16_t(h)});
  t.shorts(ifd0, 274, {8});
  if (xmp) t.raw(ifd0, 700, 1, uint32_t(xmp->size()), text(*xmp));
  return t.build();
}

ByteVec exifBlock(uint32_t w, uint32_t h) {
  // The Exif tags stand directly in the first directory, with no pointer to a sub-directory.
  // Expected values follow from the fractions: 1/250 is 0.004 s and 28/10 is f/2.8.
  TiffBuilder t;
  const auto exif = t.addIfd();
  t.rationals(exif, 33434, {{1, 250}});
  t.rationals(exif, 33437, {{28, 10}});
  t.shorts(exif, 34855, {3200});
  t.ascii(exif, 36867, "2024:03:09 17:45:02");
  t.ascii(exif, 37521, "25");
  t.rationals(exif, 37386, {{50, 1}});
  t.ascii(exif, 42033, "093022004357");
  t.ascii(exif, 42036, "RF50mm F1.2 L USM");
  t.longs(exif, 40962, {w});
  t.longs(exif, 40963, {h});
  return t.build();
}

// A Canon maker note with a camera-settings list: quality at 3, lens type at 22, longest and
// shortest focal length at 23 and 24.
ByteVec makerNoteBlock(uint16_t quality, bool le = true) {
  // 25 entries make index 24 the last one, so the list ends right after the shortest focal length.
  // Note the order: the longest, 200, comes before the shortest, 70.
  std::vector<uint16_t> settings(25, 0);
  settings[3] = quality;
  settings[22] = 61182;
  settings[23] = 200;
  settings[24] = 70;
  TiffBuilder t(le);
  const auto ifd = t.addIfd();
  t.shorts(ifd, 1, settings);
  return t.build();
}

ByteVec ftypCrx() {
  return box("ftyp", cat({text("crx "), be32(1), text("crx isom")}));
}

// A file counts as CR3 only if it opens with an "ftyp" box of brand "crx " and also has a "moov".
// The last input is 8 bytes long, just enough for a box header, and so has no brand to read.
TEST(CR3Read, NotACanonRawIsAbsent) {
  Cr3Shape heic;
  heic.brand = "heic";
  EXPECT_FALSE(readBuilt(buildCR3(heic)));

  Cr3Shape noMoov;
  noMoov.includeMoov = false;
  EXPECT_FALSE(readBuilt(buildCR3(noMoov)));

  // The brand alone is not enough: the first box must be "ftyp".
  EXPECT_FALSE(
      readBuilt(cat({withSize(24, "free", cat({text("crx "), ByteVec(12, 0)})), box("moov", {})})));
  EXPECT_FALSE(readBuilt({}));
  EXPECT_FALSE(readBuilt(text("....ftyp")));
}

// An empty "moov" is enough for a record. Comparing the whole record also catches a field that
// gets a value without any source for it.
TEST(CR3Read, MoovWithoutCanonDataGivesTheEmptyCr3Record) {
  const auto meta = readBuilt(cat({ftypCrx(), box("moov", {})}));
  ASSERT_TRUE(meta);
  RawMeta expected;
  expected.format = RawFormat::cr3;
  EXPECT_EQ(*meta, expected);
}

// A CMT block is a complete TIFF with its own byte-order mark, so the order must be taken from
// each block and not assumed for the file.
TEST(CR3Read, Cmt1IsReadInItsOwnByteOrder) {
  for (bool le : {true, false}) {
    SCOPED_TRACE(le ? "II" : "MM");
    Cr3Shape shape;
    shape.cmt1 = ifd0Block(le, "Canon", "Canon EOS R5", 8192, 5464);
    const auto meta = readBuilt(buildCR3(shape));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->make, "Canon");
    EXPECT_EQ(meta->model, "Canon EOS R5");
    EXPECT_EQ(meta->width, 8192);
    EXPECT_EQ(meta->height, 5464);
    EXPECT_EQ(meta->orientation, 8);
  }
}

TEST(CR3Read, CmtBlocksWithoutTiffMagicAreSkipped) {
  Cr3Shape shape;
  shape.cmt1 = ifd0Block(true, "Canon", "Canon EOS R5", 8192, 5464);
  // Byte 2 is the low half of the little-endian magic number 42; at 43 the block is no longer
  // classic TIFF. The rest stays intact, so any value that shows up must have come from a skipped
  // block.
  shape.cmt1[2] = 43;
  shape.cmt3 = makerNoteBlock(7);
  shape.cmt3[2] = 43;
  const auto meta = readBuilt(buildCR3(shape));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->make, "");
  EXPECT_EQ(meta->width, 0);
  EXPECT_FALSE(meta->cRaw);
  EXPECT_FALSE(meta->lensType);
}

TEST(CR3Read, CmtOffsetsStayInsideTheirOwnBox) {
  // A CMT1 whose first directory lies 24 bytes past its payload, in the next box, where a
  // Make of "Can" waits. Read from anywhere in the file, thousands of such tiny boxes would
  // each read the same large directory again.
  TiffBuilder t;
  const auto ifd0 = t.addIfd();
  t.ascii(ifd0, 271, "Can");
  const ByteVec directory = t.build();
  // The payload is 16 bytes and the next box's header 8, so offset 24 lands exactly on the first
  // payload byte of the "free" box. "Can" with its closing zero is 4 bytes, which TIFF stores
  // within the directory entry, so the directory stays readable after the move.
  const ByteVec cmt1 = cat({text("II"), {42, 0}, {24, 0, 0, 0}, ByteVec(8, 0)});
  const ByteVec canon = box("uuid", cat({kCanonUUID, box("CMT1", cmt1)}));
  // Drops the 8-byte TIFF header, leaving the directory itself first.
  const ByteVec spill = ByteVec(directory.begin() + 8, directory.end());
  const ByteVec file = cat({ftypCrx(), box("moov", cat({canon, box("free", spill)}))});
  const auto meta = readBuilt(file);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->make, "");
}

// When both blocks give a size, the one from the Exif tags stands, here 5472 x 3648 over 160 x
// 120.
TEST(CR3Read, Cmt2ExifSizeOverridesCmt1) {
  Cr3Shape shape;
  shape.cmt1 = ifd0Block(true, "Canon", "Canon EOS R6", 160, 120);
  shape.cmt2 = exifBlock(5472, 3648);
  const auto meta = readBuilt(buildCR3(shape));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->width, 5472);
  EXPECT_EQ(meta->height, 3648);
  EXPECT_EQ(meta->exposureTime, 0.004);
  EXPECT_EQ(meta->fNumber, 2.8);
  EXPECT_EQ(meta->iso, 3200);
  EXPECT_EQ(meta->focalLength, 50);
  EXPECT_EQ(meta->dateTimeOriginal, "2024:03:09 17:45:02");
  EXPECT_EQ(meta->subSec, "25");
  EXPECT_EQ(meta->bodySerial, "093022004357");
  EXPECT_EQ(meta->lensModel, "RF50mm F1.2 L USM");
}

// The flag is set if either source says C-RAW, and neither can clear it again: quality 7 stays
// C-RAW even beside a track whose CMP1 says otherwise.
TEST(CR3Read, MakerNoteAndTracksDecideCRaw) {
  struct Case {
    const char* name;
    std::optional<uint16_t> quality;
    std::optional<uint8_t> cmp1;
    bool cRaw;
  };
  const Case cases[] = {
      {"maker note quality 7", 7, std::nullopt, true},
      {"maker note quality 4", 4, std::nullopt, false},
      {"a C-RAW track after quality 4", 4, 0x03, true},
      {"a plain raw track does not undo quality 7", 7, 0x00, true},
      {"a plain raw track after quality 4", 4, 0x30, false},
      {"a C-RAW track alone", std::nullopt, 0x03, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cr3Shape shape;
    // Written big-endian, so these cases also cover a maker note in the other byte order.
    if (c.quality) shape.cmt3 = makerNoteBlock(*c.quality, false);
    if (c.cmp1) {
      Cr3Shape::Track raw;
      raw.cmp1Flags = c.cmp1;
      raw.data = kRawData;
      shape.tracks = {raw};
    }
    const auto meta = readBuilt(buildCR3(shape));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->cRaw, c.cRaw);
    if (c.quality) {
      // Checked whenever a maker note is present, whatever the tracks say about compression.
      EXPECT_EQ(meta->lensType, 61182);
      EXPECT_EQ(meta->lensMinFocal, 70);
      EXPECT_EQ(meta->lensMaxFocal, 200);
    }
  }
}

// Track order decides, not size, and raw tracks are passed over even when they come first. The
// chosen JPEG also supplies the image size, but only while the CMT blocks have given none.
TEST(CR3Read, FirstJpegTrackIsTheFullImage) {
  Cr3Shape shape;
  Cr3Shape::Track first;
  first.jpegChild = true;
  first.width = 6000;
  first.height = 4000;
  first.data = kFullJpeg;
  Cr3Shape::Track second = first;
  second.width = 1620;
  second.height = 1080;
  second.data = kSecondJpeg;
  Cr3Shape::Track raw;
  raw.width = 6072;
  raw.height = 4056;
  raw.data = kRawData;
  // The raw track goes first with its own size of 6072 x 4056, so a reader that took the first
  // track of any kind would show up in the checks below.
  shape.tracks = {raw, first, second};
  ByteVec file = buildCR3(shape);

  auto meta = readBuilt(file);
  ASSERT_TRUE(meta);
  const JPEGLocation full{find(file, kFullJpeg), int64_t(kFullJpeg.size()), 6000, 4000};
  EXPECT_EQ(meta->full, full);
  EXPECT_EQ(meta->width, 6000);
  EXPECT_EQ(meta->height, 4000);

  // A size from the CMT blocks stays.
  shape.cmt1 = ifd0Block(true, "Canon", "Canon EOS R6", 5472, 3648);
  file = buildCR3(shape);
  meta = readBuilt(file);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->full, (JPEGLocation{find(file, kFullJpeg), full.size, 6000, 4000}));
  EXPECT_EQ(meta->width, 5472);
  EXPECT_EQ(meta->height, 3648);
}

// A pruned or truncated file keeps the boxes that name its pictures after the pictures' bytes
// are gone; such a location would only fail later, when it is read, so it is left out.
TEST(CR3Read, JpegLocationsRunningPastTheFileAreLeftOut) {
  Cr3Shape::Track jpeg;
  jpeg.jpegChild = true;
  jpeg.width = 6000;
  jpeg.height = 4000;
  jpeg.data = kFullJpeg;
  Cr3Shape shape;
  shape.thumb = Cr3Shape::Picture{160, 120, kThumbJpeg};
  shape.preview = Cr3Shape::Picture{1620, 1080, kPreviewJpeg};
  shape.tracks = {jpeg};
  // The size fields stand right before the pictures: 8 bytes before the THMB's, 4 before the
  // PRVW's.
  const auto sizeAt = [](ByteVec file, const ByteVec& picture, int64_t before, uint32_t size) {
    // Works on its own copy of the file and overwrites the 4-byte size standing `before` bytes
    // ahead of the picture. The file's length and all positions stay the same; only the claim
    // changes.
    const ByteVec field = be32(size);
    std::copy(field.begin(), field.end(), file.begin() + find(file, picture) - before);
    return file;
  };
  const ByteVec whole = buildCR3(shape);
  // The largest thumbnail size that still fits: position plus size equals the file's length
  // exactly. One more byte must make the thumbnail disappear, which pins the comparison at the
  // boundary.
  const int64_t toEnd = int64_t(whole.size()) - find(whole, kThumbJpeg);
  Cr3Shape pruned = shape;
  // The picture's bytes remain in the file, but the track now points about 1 MB past them, which
  // to the reader looks the same as data that was cut off.
  pruned.tracks[0].offsetShift = 1 << 20;
  Cr3Shape twoTracks = pruned;
  Cr3Shape::Track second = jpeg;
  second.data = kSecondJpeg;
  // The first JPEG track points outside the file and the second is sound, so the search must go on
  // past an unusable track.
  twoTracks.tracks.push_back(second);
  struct Case {
    const char* what;
    ByteVec file;
    bool thumb, preview;
    std::optional<ByteVec> full;  // the picture the full image must point at
  };
  const std::vector<Case> cases = {
      {"all in the file", whole, true, true, kFullJpeg},
      {"the thumbnail up to the last byte", sizeAt(whole, kThumbJpeg, 8, uint32_t(toEnd)), true,
       true, kFullJpeg},
      {"the thumbnail one byte past the end", sizeAt(whole, kThumbJpeg, 8, uint32_t(toEnd + 1)),
       false, true, kFullJpeg},
      {"the preview claiming 2 GB", sizeAt(whole, kPreviewJpeg, 4, 0x7FFFFFFF), true, false,
       kFullJpeg},
      {"the full image's chunk cut off", buildCR3(pruned), true, true, std::nullopt},
      {"a later JPEG track that is there", buildCR3(twoTracks), true, true, kSecondJpeg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto meta = readBuilt(c.file);
    ASSERT_TRUE(meta);
    // Each picture is judged by itself: one that does not fit is dropped while the others and the
    // record remain.
    EXPECT_EQ(meta->thumb.has_value(), c.thumb);
    EXPECT_EQ(meta->preview.has_value(), c.preview);
    ASSERT_EQ(meta->full.has_value(), c.full.has_value());
    if (c.full) {
      EXPECT_EQ(meta->full->offset, find(c.file, *c.full));
    }
  }
}

TEST(CR3Read, ThumbnailAndPreviewLocations) {
  Cr3Shape shape;
  shape.thumb = Cr3Shape::Picture{160, 120, kThumbJpeg};
  shape.preview = Cr3Shape::Picture{1620, 1080, kPreviewJpeg};
  const ByteVec file = buildCR3(shape);
  const auto meta = readBuilt(file);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->thumb,
            (JPEGLocation{find(file, kThumbJpeg), int64_t(kThumbJpeg.size()), 160, 120}));
  EXPECT_EQ(meta->preview,
            (JPEGLocation{find(file, kPreviewJpeg), int64_t(kPreviewJpeg.size()), 1620, 1080}));
  EXPECT_FALSE(meta->full);
  // The sizes of the thumbnail and the preview do not stand in for the image size, which stays 0
  // without another source.
  EXPECT_EQ(meta->width, 0);
}

TEST(CR3Read, FileSizeBoundsTheTopLevelWalk) {
  Cr3Shape shape;
  shape.preview = Cr3Shape::Picture{1620, 1080, kPreviewJpeg};
  shape.xmp = R"(<x:xmpmeta xmp:Rating="3"/>)";
  const ByteVec file = buildCR3(shape);
  const Bytes b = over(file);
  EXPECT_TRUE(CR3Reader::read(b, b.size())->preview);
  // A length that ends before the XMP box hides both boxes behind it.
  const int64_t xmpBox = find(file, kXmpUUID) - 8;
  // The search finds the UUID, and the box starts 8 bytes earlier, at its size and type. All bytes
  // are still passed in, so only the stated length can hide the boxes.
  const auto cut = CR3Reader::read(b, xmpBox);
  ASSERT_TRUE(cut);
  EXPECT_FALSE(cut->preview);
  EXPECT_FALSE(cut->cameraRating);
}

TEST(CR3Read, PictureBoxesTooShortForTheirFieldsAreIgnored) {
  // Each picture box ends before its size fields, and another box follows: those bytes belong
  // to the next box, not to the picture.
  const ByteVec filler = box("free", ByteVec(64, 0xAB));
  // A payload of 4 bytes ends before the thumbnail's size fields; reading on would take them from
  // the "free" box behind it.
  const ByteVec shortThumb = box("THMB", {0, 0, 0, 0});
  // The inner PRVW claims 24 bytes but has 18: an 8-byte header, 6 of filler, and 2 each for width
  // and height. The outer box ends there too, so the last 6 bytes it claims belong to the box that
  // follows.
  const ByteVec shortPreview = box("uuid", cat({kPreviewUUID, ByteVec(8, 0), be32(24), text("PRVW"),
                                                ByteVec(6, 0), be16(1620), be16(1080)}));
  const ByteVec file =
      cat({ftypCrx(), box("moov", cat({box("uuid", cat({kCanonUUID, shortThumb, filler}))})),
           shortPreview, filler});
  auto meta = readBuilt(file);
  ASSERT_TRUE(meta);
  EXPECT_FALSE(meta->thumb);
  EXPECT_FALSE(meta->preview);

  // A preview box whose inner box is not "PRVW".
  Cr3Shape shape;
  shape.preview = Cr3Shape::Picture{1620, 1080, kPreviewJpeg};
  ByteVec renamed = buildCR3(shape);
  const int64_t prvw = find(renamed, text("PRVW"));
  // Turns the type into "PRVX" without moving anything, so the type alone is what makes the
  // preview be ignored.
  renamed[size_t(prvw) + 3] = 'X';
  meta = readBuilt(renamed);
  ASSERT_TRUE(meta);
  EXPECT_FALSE(meta->preview);
}

// A top-level XMP packet replaces the rating from CMT1 as a whole: if it has no rating, the
// earlier 2 is cleared and not kept. The cases also use both spellings of a rating, as an
// attribute and as an element.
TEST(CR3Read, TopLevelXmpRatingReplacesTheOneInCmt1) {
  const std::string rated2 = R"(<x:xmpmeta><rdf:Description xmp:Rating="2"/></x:xmpmeta>)";
  struct Case {
    const char* name;
    std::optional<std::string> topLevel;
    std::optional<int64_t> rating;
  };
  const Case cases[] = {
      {"CMT1 alone", std::nullopt, 2},
      {"a top-level rating wins", R"(<x:xmpmeta><xmp:Rating>4</xmp:Rating></x:xmpmeta>)", 4},
      {"a top-level packet without a rating clears it", "<x:xmpmeta/>", std::nullopt},
      {"an empty top-level packet clears it", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cr3Shape shape;
    shape.cmt1 = ifd0Block(true, "Canon", "Canon EOS R6", 0, 0, rated2);
    shape.xmp = c.topLevel;
    const auto meta = readBuilt(buildCR3(shape));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->cameraRating, c.rating);
  }
}

// The box walk does list a box that runs past the data, so its end has to be checked before the
// packet is used. Here the rating 5 is plainly there in the bytes, yet the 1 from CMT1 must stay.
TEST(CR3Read, XmpBoxRunningPastTheDataIsIgnored) {
  Cr3Shape shape;
  shape.cmt1 =
      ifd0Block(true, "Canon", "Canon EOS R6", 0, 0, std::string(R"(<x:xmpmeta xmp:Rating="1"/>)"));
  ByteVec file = buildCR3(shape);
  // The last box claims more bytes than the file has.
  file = cat({file, be32(4096), text("uuid"), kXmpUUID, text(R"(xmp:Rating="5")")});
  const auto meta = readBuilt(file);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->cameraRating, 1);
}

// ---------------------------------------------------------------------------------------------
// A real camera file: an EOS R6 C-RAW whose image data was cut out, keeping moov and previews.

TEST(CR3Fixture, CanonEosR6) {
  ZUN_REQUIRE_FIXTURES();
  const ByteVec data = readFile(fixture("raw-stripped/exiv2_canon-eos-r6_pruned.CR3"));
  // Pins the exact file, because the offsets below are absolute positions in it.
  ASSERT_EQ(data.size(), 492016u);
  const auto meta = readBuilt(data);
  ASSERT_TRUE(meta);

  RawMeta expected;
  expected.format = RawFormat::cr3;
  expected.make = "Canon";
  expected.model = "Canon EOS R6";
  expected.bodySerial = "093022004357";
  expected.iso = 100;
  expected.exposureTime = 0.25;
  expected.fNumber = 25;
  expected.focalLength = 200;
  expected.lensModel = "RF70-200mm F2.8 L IS USM";
  expected.lensType = 61182;
  expected.lensMinFocal = 70;
  expected.lensMaxFocal = 200;
  expected.dateTimeOriginal = "2021:05:12 12:21:21";
  expected.subSec = "92";
  expected.width = 3408;
  expected.height = 2272;
  expected.orientation = 1;
  // A rating of 0 was read from the file; that differs from the absent rating other tests expect.
  expected.cameraRating = 0;
  expected.af = AFInfo{3408, 2272, {}};
  expected.thumb = JPEGLocation{18288, 16005, 160, 120};
  expected.preview = JPEGLocation{102176, 389450, 1620, 1080};
  // The pruned file's chunk offsets point past its end: the full-size JPEG is not there.
  expected.cRaw = true;
  // A mismatch is easiest to read in the JSON text; the second check compares the records
  // themselves.
  EXPECT_EQ(toJson(*meta), toJson(expected));
  EXPECT_EQ(*meta, expected);

  // The embedded pictures really are JPEGs where the record says.
  for (const JPEGLocation& at : {*meta->thumb, *meta->preview}) {
    ASSERT_LE(at.offset + at.size, int64_t(data.size()));
    EXPECT_EQ(data[size_t(at.offset)], 0xFF);
    EXPECT_EQ(data[size_t(at.offset + 1)], 0xD8);
    EXPECT_EQ(data[size_t(at.offset + at.size - 2)], 0xFF);
    EXPECT_EQ(data[size_t(at.offset + at.size - 1)], 0xD9);
  }
}

// ---------------------------------------------------------------------------------------------
// The box tree as LibRaw walks it

// A box with a 64-bit size field, `size` counting its 16 bytes of header.
ByteVec largeBox(const std::string& type, uint64_t size, const ByteVec& payload) {
  // Takes `size` as given, so it may contradict the payload; 16 is the smallest size that covers
  // the header.
  return cat({be32(1), text(type), be64(size), payload});
}

// A file of ftyp and moov whose Canon box holds `inside`, then `after` at the top level.
ByteVec canonHolding(const ByteVec& inside, const ByteVec& after = {}) {
  // The sizes of the Canon box and "moov" are computed from what they really hold, so a wrong size
  // inside `inside` is the only inconsistency. Whatever is in `after` gives an overflowing child
  // bytes of the file to reach into.
  return cat({ftypCrx(), box("moov", box("uuid", cat({kCanonUUID, inside}))), after});
}

// `child` inside `depth` nested "trak" boxes.
ByteVec nested(int depth, const ByteVec& child) {
  // Wraps from the inside out; a depth of 0 returns the child unchanged.
  ByteVec b = child;
  for (int i = 0; i < depth; ++i) b = box("trak", b);
  return b;
}

// This check is stricter than the box walk: a child must end within its parent, and a size that
// means "to the end" is accepted for the last top-level box but not further down. "moov" and 15
// "trak" boxes make the 16 levels that pass around the leaf, and one more fails. Up to 7 stray
// bytes at the end are harmless, being too few for a header.
TEST(CR3WellFormed, BoxSizesAndNesting) {
  Cr3Shape::Track raw;
  raw.cmp1Flags = 0;
  raw.data = kRawData;
  Cr3Shape camera;
  camera.thumb = Cr3Shape::Picture{160, 120, kThumbJpeg};
  camera.preview = Cr3Shape::Picture{1620, 1080, kPreviewJpeg};
  camera.xmp = "<x:xmpmeta/>";
  camera.tracks = {raw};
  const ByteVec whole = buildCR3(camera);
  ByteVec cut = whole;
  cut.pop_back();  // the last box, the picture data, now runs past the end
  // 20 bytes that match their claimed size, so it can serve as the sound leaf wherever only its
  // surroundings are under test.
  const ByteVec thmb = box("THMB", ByteVec(12, 0));
  // A CRAW entry shorter than its own fields: its children would start past its end.
  const ByteVec shortEntry = box(
      "moov",
      box("trak",
          box("mdia", box("minf", box("stbl", box("stsd", cat({ByteVec(8, 0),
                                                               box("CRAW", ByteVec(40, 0))})))))));
  struct Case {
    const char* what;
    ByteVec file;
    bool wellFormed;
  };
  const std::vector<Case> cases = {
      {"a camera's whole file", whole, true},
      {"a box of 64-bit size 0 in Canon's box", canonHolding(largeBox("CMT1", 0, {})), false},
      {"a 64-bit size below its header", canonHolding(largeBox("CMT1", 8, ByteVec(8, 0))), false},
      {"a 64-bit size of exactly its header", canonHolding(largeBox("CMT1", 16, {})), true},
      {"a box of 32-bit size 0 below the top", canonHolding(withSize(0, "CMT1", {})), false},
      {"a size of 4", canonHolding(withSize(4, "CMT1", ByteVec(8, 0))), false},
      {"the last top-level box of size 0, to the end",
       cat({ftypCrx(), withSize(0, "mdat", ByteVec(100, 7))}), true},
      {"cut short inside its last box", cut, false},
      {"a top-level box claiming more than the file", cat({whole, withSize(64, "free", {})}),
       false},
      {"a child overflowing its parent, inside the file",
       canonHolding(withSize(40, "THMB", ByteVec(4, 0)), box("free", ByteVec(64, 0))), false},
      {"a 64-bit child overflowing its parent",
       canonHolding(largeBox("THMB", 64, ByteVec(4, 0)), box("free", ByteVec(64, 0))), false},
      {"a child just filling its parent", canonHolding(thmb), true},
      {"Canon's sample entry shorter than its fields", cat({ftypCrx(), shortEntry}), false},
      {"sixteen deep", cat({ftypCrx(), box("moov", nested(15, thmb))}), true},
      {"seventeen deep", cat({ftypCrx(), box("moov", nested(16, thmb))}), false},
      {"a few bytes after the last box", cat({whole, ByteVec(7, 0)}), true},
      {"an empty file", {}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CR3Reader::wellFormed(over(c.file)), c.wellFormed) << c.what;
  }
}

// The pruned camera file passes although its chunk offsets point past its end: only box sizes and
// nesting are judged, not where the samples lie.
TEST(CR3WellFormed, RealFiles) {
  ZUN_REQUIRE_FIXTURES();
  for (const auto& [file, wellFormed] :
       {std::pair{"raw-stripped/exiv2_canon-eos-r6_pruned.CR3", true},
        std::pair{"hostile/raw/libraw-spin_cr3-box-size-zero.cr3", false}}) {
    const ByteVec data = readFile(fixture(file));
    EXPECT_EQ(CR3Reader::wellFormed(over(data)), wellFormed) << file;
  }
}

}  // namespace
