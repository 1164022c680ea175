#include "raw/CR2.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "ScannedJpeg.h"
#include "TiffBuilder.h"

using namespace ZunCore;
using zuntest::scannedJpeg;
using zuntest::TiffBuilder;

namespace {

std::vector<uint8_t> fakeJpeg(size_t n) {
  std::vector<uint8_t> j(n, 0x55);
  j[0] = 0xFF;
  j[1] = 0xD8;
  return j;
}

std::optional<RawMeta> read(const std::vector<uint8_t>& file, RawFormat format) {
  return TIFFRawReader::read(Bytes(file.data(), file.size()), format);
}

// A CR2 laid out as Canon does: IFD0 with the full-size JPEG as its strip and the EXIF
// pointer, IFD1 with the thumbnail, the EXIF directory with the maker note.
struct Cr2 {
  bool le = true;
  std::string make = "Canon";
  bool stripIsJpeg = true;
  bool ifd0Size = true;
  bool thumbnail = true;
  uint32_t stripSize = 300;  // as the tags claim; the strip holds 300 bytes
  uint32_t thumbSize = 40;   // the thumbnail holds 40

  std::vector<uint8_t> build() const {
    TiffBuilder b(le);
    auto ifd0 = b.addIfd(), ifd1 = b.addIfd(), exif = b.addIfd(), note = b.addIfd();
    b.chain(ifd0, ifd1);
    b.ascii(ifd0, 271, make);
    b.ascii(ifd0, 272, "Canon EOS 5D Mark IV");
    if (ifd0Size) {
      b.shorts(ifd0, 256, {1728});
      b.shorts(ifd0, 257, {1152});
    }
    auto strip = stripIsJpeg ? fakeJpeg(300) : std::vector<uint8_t>(300, 0);
    b.blobPointer(ifd0, 273, b.blob(strip));
    b.longs(ifd0, 279, {stripSize});
    b.pointers(ifd0, 34665, {exif});
    if (thumbnail) {
      b.blobPointer(ifd1, 513, b.blob(fakeJpeg(40)));
      b.longs(ifd1, 514, {thumbSize});
    }
    b.longs(exif, 40962, {6720});
    b.longs(exif, 40963, {4480});
    b.pointers(exif, 37500, {note}, 7, 200);
    b.longs(note, 12, {123456});
    return b.build();
  }
};

class CR2Reader : public ::testing::TestWithParam<bool> {};

TEST_P(CR2Reader, FullPreviewAndThumbnailFromBothByteOrders) {
  Cr2 shape;
  shape.le = GetParam();
  const auto file = shape.build();
  const auto m = read(file, RawFormat::cr2);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->format, RawFormat::cr2);
  EXPECT_EQ(m->make, "Canon");
  EXPECT_EQ(m->width, 6720);  // EXIF pixel size wins over IFD0's
  EXPECT_EQ(m->height, 4480);
  EXPECT_EQ(m->bodySerial, "0000123456");  // through the maker note, in the file's byte order
  ASSERT_TRUE(m->full);
  EXPECT_EQ(m->full->size, 300);
  EXPECT_EQ(m->full->width, 1728);
  EXPECT_EQ(m->full->height, 1152);
  EXPECT_EQ(file[m->full->offset], 0xFF);
  EXPECT_EQ(m->preview, m->full);
  ASSERT_TRUE(m->thumb);
  EXPECT_EQ(m->thumb->size, 40);
  EXPECT_EQ(m->thumb->width, 0);
  EXPECT_EQ(m->thumb->height, 0);
  EXPECT_EQ(file[m->thumb->offset], 0xFF);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, CR2Reader, ::testing::Bool());

TEST(CR2Reader, StripThatIsNoJpegGivesNoFullButKeepsTheThumbnail) {
  Cr2 shape;
  shape.stripIsJpeg = false;
  const auto m = read(shape.build(), RawFormat::cr2);
  EXPECT_FALSE(m->full);
  EXPECT_FALSE(m->preview);
  EXPECT_TRUE(m->thumb);
}

// A file cut short (a truncated DNG names a 2.6 MB preview in 100 kB) keeps directories that
// point past its end; such a location would only fail later, when it is read.
TEST(CR2Reader, JpegLocationsRunningPastTheFileAreLeftOut) {
  const std::vector<uint8_t> whole = Cr2{}.build();
  const auto written = read(whole, RawFormat::cr2);
  const uint32_t fullToEnd = uint32_t(int64_t(whole.size()) - written->full->offset);
  const uint32_t thumbToEnd = uint32_t(int64_t(whole.size()) - written->thumb->offset);
  struct Case {
    const char* what;
    uint32_t stripSize, thumbSize;
    bool full, thumb;
  };
  for (const Case& c : {
           Case{"as written", 300, 40, true, true},
           Case{"the strip up to the last byte", fullToEnd, 40, true, true},
           Case{"the strip one byte past the end", fullToEnd + 1, 40, false, true},
           Case{"the thumbnail up to the last byte", 300, thumbToEnd, true, true},
           Case{"the thumbnail one byte past the end", 300, thumbToEnd + 1, true, false},
           Case{"the strip claiming 4 GB", 0xFFFFFFFF, 40, false, true},
       }) {
    SCOPED_TRACE(c.what);
    Cr2 shape;
    shape.stripSize = c.stripSize;
    shape.thumbSize = c.thumbSize;
    const auto m = read(shape.build(), RawFormat::cr2);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->full.has_value(), c.full);
    EXPECT_EQ(m->preview.has_value(), c.full);
    EXPECT_EQ(m->thumb.has_value(), c.thumb);
  }
}

TEST(CR2Reader, FullWithoutIFD0SizeIsZeroByZero) {
  Cr2 shape;
  shape.ifd0Size = false;
  shape.thumbnail = false;
  const auto m = read(shape.build(), RawFormat::cr2);
  ASSERT_TRUE(m->full);
  EXPECT_EQ(m->full->width, 0);
  EXPECT_EQ(m->full->height, 0);
  EXPECT_FALSE(m->thumb);
}

TEST(CR2Reader, MakerNoteOnlyForCanonAsWritten) {
  for (const char* make : {"CANON", "Nikon", "canon"}) {
    Cr2 shape;
    shape.make = make;
    EXPECT_EQ(read(shape.build(), RawFormat::cr2)->bodySerial, "") << make;
  }
}

TEST(CR2Reader, NotATiffOrNoFirstDirectory) {
  EXPECT_FALSE(read({}, RawFormat::cr2));
  EXPECT_FALSE(read({'I', 'I', 43, 0, 8, 0, 0, 0}, RawFormat::cr2));
  EXPECT_FALSE(read({'I', 'I', 42, 0, 8, 0}, RawFormat::cr2));
  // A header whose directory is missing still gives a record, with nothing in it.
  const auto empty = read({'I', 'I', 42, 0, 8, 0, 0, 0}, RawFormat::dng);
  ASSERT_TRUE(empty);
  RawMeta expected;
  expected.format = RawFormat::dng;
  EXPECT_EQ(*empty, expected);
}

// A DNG: IFD0 with EXIF, an optional thumbnail and the SubIFDs list; each sub-directory is
// either the main image or a JPEG preview of some width.
struct Dng {
  struct Sub {
    uint32_t subfile;
    uint32_t width, height;
    uint16_t compression = 7;
    bool jpeg = true;
    uint32_t claimed = 64;  // the strip's size as its tag says; it holds 64 bytes
  };
  std::vector<Sub> subs;
  uint16_t subIFDsType = 4;

  std::vector<uint8_t> build() const {
    TiffBuilder b;
    auto ifd0 = b.addIfd(), exif = b.addIfd();
    b.ascii(ifd0, 271, "Canon");
    b.shorts(ifd0, 256, {256});
    b.shorts(ifd0, 257, {171});
    b.pointers(ifd0, 34665, {exif});
    b.longs(exif, 40962, {5000});
    b.longs(exif, 40963, {3000});
    std::vector<TiffBuilder::Id> ids;
    for (const Sub& s : subs) {
      auto d = b.addIfd();
      ids.push_back(d);
      b.longs(d, 254, {s.subfile});
      b.longs(d, 256, {s.width});
      b.longs(d, 257, {s.height});
      b.shorts(d, 259, {s.compression});
      auto data = s.jpeg ? fakeJpeg(64) : std::vector<uint8_t>(64, 0);
      b.blobPointer(d, 273, b.blob(data));
      b.longs(d, 279, {s.claimed});
    }
    b.pointers(ifd0, 330, ids, subIFDsType);
    b.blobPointer(ifd0, 513, b.blob(fakeJpeg(32)));
    b.longs(ifd0, 514, {32});
    return b.build();
  }
};

TEST(DNGReader, WidestJpegPreviewWinsAndMainImageGivesTheSize) {
  struct Case {
    std::vector<Dng::Sub> subs;
    int64_t previewWidth;
    int64_t width;
  };
  const std::vector<Case> cases = {
      {{{1, 1024, 683}, {1, 256, 171}, {0, 6000, 4000, 1, false}}, 1024, 6000},
      {{{1, 256, 171}, {1, 1024, 683}, {0, 6000, 4000, 1, false}}, 1024, 6000},
      {{{0, 6000, 4000, 1, false}, {1, 1024, 700}, {1, 1024, 683}}, 1024, 6000},
      {{{1, 1024, 683, 1}, {1, 512, 341}}, 512, 5000},  // uncompressed is no preview
      {{{1, 1024, 683, 7, false}}, 0, 5000},            // data is not a JPEG
      {{{0, 1024, 683, 7, true}}, 0, 1024},             // a JPEG main image is no preview
  };
  for (const Case& c : cases) {
    Dng shape;
    shape.subs = c.subs;
    const auto m = read(shape.build(), RawFormat::dng);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->preview ? m->preview->width : 0, c.previewWidth);
    EXPECT_EQ(m->width, c.width);
    EXPECT_FALSE(m->full);
    ASSERT_TRUE(m->thumb);
    EXPECT_EQ(m->thumb->size, 32);
  }
  Dng equal;
  equal.subs = {{1, 1024, 700}, {1, 1024, 683}};
  EXPECT_EQ(read(equal.build(), RawFormat::dng)->preview->height, 700);  // the first one stays
}

TEST(DNGReader, PreviewRunningPastTheFileIsNoCandidate) {
  Dng shape;
  shape.subs = {{1, 1024, 683, 7, true, 2615738}, {1, 256, 171}};
  const auto m = read(shape.build(), RawFormat::dng);
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->preview);
  EXPECT_EQ(m->preview->width, 256);  // the wider one is not there
}

TEST(DNGReader, SubIFDsOfTypeIFDAreNotFollowed) {
  Dng shape;
  shape.subs = {{1, 1024, 683}, {0, 6000, 4000, 1, false}};
  shape.subIFDsType = 13;
  const auto m = read(shape.build(), RawFormat::dng);
  EXPECT_FALSE(m->preview);
  EXPECT_EQ(m->width, 5000);
  EXPECT_EQ(m->height, 3000);
}

TEST(DNGReader, OnlyTheFirst64SubDirectoriesAreRead) {
  // A damaged count can list a directory for every four bytes of the file; real DNGs list a
  // handful, so the rest are not read.
  for (size_t mainAt : {63u, 64u}) {
    TiffBuilder b;
    auto ifd0 = b.addIfd(), empty = b.addIfd(), main = b.addIfd();
    b.longs(main, 254, {0});
    b.longs(main, 256, {6000});
    b.longs(main, 257, {4000});
    std::vector<TiffBuilder::Id> subs(65, empty);
    subs[mainAt] = main;
    b.pointers(ifd0, 330, subs);
    const auto m = read(b.build(), RawFormat::dng);
    EXPECT_EQ(m->width, mainAt < 64 ? 6000 : 0) << mainAt;
  }
}

// ---------------------------------------------------------------------------------------------
// Image data inside the file

bool dataInFile(const std::vector<uint8_t>& file) {
  return TIFFRawReader::imageDataInFile(Bytes(file.data(), file.size()));
}

// A DNG whose main image, in a sub-directory, is `width` × `height` in tiles of
// `tileWidth` × `tileLength`, with `listed` tiles of `tile`'s bytes placed one after another
// at the end of the file; `moved`, when set, points that tile far past the end. IFD0 holds a
// strip thumbnail.
struct TiledDng {
  uint32_t width = 32, height = 32, tileWidth = 16, tileLength = 16;
  size_t listed = 4;
  std::optional<size_t> moved;
  size_t countsListed = 4;
  uint32_t thumbClaimed = 32;  // the thumbnail strip's size as its tag says; it holds 32
  std::optional<uint16_t> compression;
  std::vector<uint8_t> tile = std::vector<uint8_t>(64, 7);
  bool oneStream = false;  // every offset names the first tile, stored once
  uint16_t subIFDsType = 4;

  std::vector<uint8_t> build() const {
    // Built twice: the tiles' offsets are known once the layout is, and do not change it.
    const auto make = [&](uint32_t first) {
      TiffBuilder b;
      auto ifd0 = b.addIfd(), raw = b.addIfd();
      b.longs(ifd0, 254, {1});
      b.blobPointer(ifd0, 273, b.blob(fakeJpeg(32)));
      b.longs(ifd0, 279, {thumbClaimed});
      b.pointers(ifd0, 330, {raw}, subIFDsType);
      b.longs(raw, 254, {0});
      b.longs(raw, 256, {width});
      b.longs(raw, 257, {height});
      if (compression) b.shorts(raw, 259, {*compression});
      b.longs(raw, 322, {tileWidth});
      b.longs(raw, 323, {tileLength});
      std::vector<uint32_t> offsets, counts;
      const auto size = uint32_t(tile.size());
      for (size_t k = 0; k < listed; ++k) {
        offsets.push_back(first + (oneStream ? 0 : uint32_t(size * k)));
      }
      if (moved) offsets.at(*moved) = 1u << 30;
      counts.assign(countsListed, size);
      b.longs(raw, 324, offsets);
      b.longs(raw, 325, counts);
      std::vector<uint8_t> all;
      for (size_t k = 0; k < (oneStream ? 1 : listed); ++k) {
        all.insert(all.end(), tile.begin(), tile.end());
      }
      const auto tiles = b.blob(all);
      auto file = b.build();
      return std::pair{file, b.blobOffset(tiles)};
    };
    return make(make(0).second).first;
  }
};

// A DNG with its main image in IFD0 as one strip of 64 bytes whose tag claims `claimed`.
std::vector<uint8_t> stripDng(uint32_t claimed) {
  TiffBuilder b;
  auto ifd0 = b.addIfd();
  b.longs(ifd0, 254, {0});
  b.longs(ifd0, 256, {16});
  b.longs(ifd0, 257, {2});
  b.blobPointer(ifd0, 273, b.blob(std::vector<uint8_t>(64, 3)));
  b.longs(ifd0, 279, {claimed});
  return b.build();
}

// A 16 × 16 JPEG of a flat colour as TurboJPEG writes it, from `format`'s pixels (RGB gives
// three components, CMYK four).
std::vector<uint8_t> flatJpeg(TJPF format) {
  const int side = 16, channels = tjPixelSize[format];
  const std::vector<uint8_t> pixels(size_t(side * side * channels), 90);
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(tj, pixels.data(), side, side * channels, side, format, &out, &size,
                             TJSAMP_444, 90, 0);
  std::vector<uint8_t> jpeg;
  if (rc == 0) jpeg.assign(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  return jpeg;
}

// A lossy DNG's tiles go to libjpeg, whose decoder LibRaw leaves behind when a stream's
// headers are broken: each tile must be a JPEG stream that holds together, within its byte
// count, of at most the three samples a pixel LibRaw reads. Other compressions' tiles are
// LibRaw's own to read.
TEST(TIFFImageData, LossyTilesMustBeWholeJpegStreams) {
  constexpr uint16_t kLossy = 34892;
  const std::vector<uint8_t> rgb = flatJpeg(TJPF_RGB), cmyk = flatJpeg(TJPF_CMYK);
  ASSERT_FALSE(rgb.empty());
  ASSERT_FALSE(cmyk.empty());
  std::vector<uint8_t> brokenTable = rgb;
  std::fill_n(brokenTable.begin() + 4, 4, 0xFF);  // the first table's length and its start
  std::vector<uint8_t> noEnd = rgb;
  noEnd.resize(noEnd.size() - 2);
  struct Case {
    const char* what;
    std::optional<uint16_t> compression;
    std::vector<uint8_t> tile;
    bool inFile;
    bool oneStream = false;
  };
  const std::vector<Case> cases = {
      {"lossy tiles of whole streams", kLossy, rgb, true},
      {"one whole lossy stream named by every tile", kLossy, rgb, false, true},
      {"a lossy tile whose table length is broken", kLossy, brokenTable, false},
      {"a lossy tile without its end", kLossy, noEnd, false},
      {"lossy tiles of four components", kLossy, cmyk, false},
      {"lossy tiles that are no JPEG at all", kLossy, std::vector<uint8_t>(64, 7), false},
      {"lossless tiles of any bytes", uint16_t(7), std::vector<uint8_t>(64, 7), true},
      {"tiles without a compression tag", std::nullopt, brokenTable, true},
  };
  for (const Case& c : cases) {
    TiledDng dng;
    dng.compression = c.compression;
    dng.tile = c.tile;
    dng.oneStream = c.oneStream;
    EXPECT_EQ(dataInFile(dng.build()), c.inFile) << c.what;
  }
}

// libjpeg decodes a lossy tile's frame whatever size it declares, and holds all of it before
// its first row when its components come in separate scans: a tile's stream declares the
// tile's size, and one in separate scans may need at most 64 MB so.
TEST(TIFFImageData, LossyTilesDeclareTheirOwnSize) {
  constexpr uint16_t kLossy = 34892;
  const std::vector<std::vector<int>> one = {{0, 1, 2}}, each = {{0}, {1}, {2}};
  struct Case {
    const char* what;
    uint32_t side;  // of the image and of its tiles
    std::vector<uint8_t> tile;
    bool inFile;
  };
  const std::vector<Case> cases = {
      {"16 × 16 tiles of 16 × 16 streams", 16, scannedJpeg(16, 16), true},
      {"the same in a scan for each component", 16, scannedJpeg(16, 16, each), true},
      {"16 × 16 tiles of streams twice as wide", 16, scannedJpeg(32, 16), false},
      {"16 × 16 tiles of streams a row short", 16, scannedJpeg(16, 15), false},
      {"16 × 16 tiles of 16,000 × 16,000 streams in separate scans", 16,
       scannedJpeg(16000, 16000, each), false},
      {"a 4,096-pixel tile in one scan", 4096, scannedJpeg(4096, 4096, one), true},
      {"a 2,048-pixel tile in separate scans (24 MB)", 2048, scannedJpeg(2048, 2048, each), true},
      {"a 4,096-pixel tile in separate scans (96 MB)", 4096, scannedJpeg(4096, 4096, each), false},
  };
  for (const Case& c : cases) {
    TiledDng dng;
    dng.width = dng.height = dng.tileWidth = dng.tileLength = c.side;
    dng.listed = dng.countsListed = 1;
    dng.compression = kLossy;
    dng.tile = c.tile;
    EXPECT_EQ(dataInFile(dng.build()), c.inFile) << c.what;
  }
  TiledDng fourTiles;  // 32 × 32 in 16 × 16 tiles
  fourTiles.compression = kLossy;
  fourTiles.tile = scannedJpeg(16, 16);
  EXPECT_TRUE(dataInFile(fourTiles.build()));
  fourTiles.tile = scannedJpeg(32, 32);  // the image's size, not the tile's
  EXPECT_FALSE(dataInFile(fourTiles.build()));
}

// A DNG whose main image, in IFD0, is a lossy one of `width` × `length` in strips of
// `rowsPerStrip` rows (no tag when absent), the strips' streams one after another.
std::vector<uint8_t> lossyStrips(uint32_t width, uint32_t length,
                                 std::optional<uint32_t> rowsPerStrip,
                                 const std::vector<std::vector<uint8_t>>& strips) {
  const auto make = [&](uint32_t first) {
    TiffBuilder b;
    auto ifd0 = b.addIfd();
    b.longs(ifd0, 254, {0});
    b.longs(ifd0, 256, {width});
    b.longs(ifd0, 257, {length});
    b.shorts(ifd0, 259, {34892});
    if (rowsPerStrip) b.longs(ifd0, 278, {*rowsPerStrip});
    std::vector<uint32_t> offsets, counts;
    std::vector<uint8_t> all;
    for (const auto& strip : strips) {
      offsets.push_back(first + uint32_t(all.size()));
      counts.push_back(uint32_t(strip.size()));
      all.insert(all.end(), strip.begin(), strip.end());
    }
    b.longs(ifd0, 273, offsets);
    b.longs(ifd0, 279, counts);
    const auto data = b.blob(all);
    auto file = b.build();
    return std::pair{file, b.blobOffset(data)};
  };
  return make(make(0).second).first;
}

// A lossy strip's stream declares the image's width and the strip's rows: the last strip the
// rows left, or a whole strip's; one strip of the whole image without RowsPerStrip.
TEST(TIFFImageData, LossyStripsDeclareTheirOwnSize) {
  struct Case {
    const char* what;
    uint32_t length;
    std::optional<uint32_t> rows;
    std::vector<std::vector<uint8_t>> strips;
    bool inFile;
  };
  const std::vector<Case> cases = {
      {"two strips of 16 rows", 32, 16, {scannedJpeg(16, 16), scannedJpeg(16, 16)}, true},
      {"the last strip the 8 rows left", 24, 16, {scannedJpeg(16, 16), scannedJpeg(16, 8)}, true},
      {"the last strip a whole one", 24, 16, {scannedJpeg(16, 16), scannedJpeg(16, 16)}, true},
      {"the last strip of neither", 24, 16, {scannedJpeg(16, 16), scannedJpeg(16, 12)}, false},
      {"a strip as wide as two images", 32, 16, {scannedJpeg(16, 16), scannedJpeg(32, 16)}, false},
      {"one strip of the whole image, no RowsPerStrip",
       24,
       std::nullopt,
       {scannedJpeg(16, 24)},
       true},
      {"one strip of more rows than the image", 24, std::nullopt, {scannedJpeg(16, 32)}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dataInFile(lossyStrips(16, c.length, c.rows, c.strips)), c.inFile) << c.what;
  }
}

// LibRaw follows a SubIFDs list whatever type its entry gives, reading four-byte offsets: a
// type other than LONG or IFD is refused, whole tiles or not (the walk here would step around
// the directories LibRaw reads).
TEST(TIFFImageData, SubIFDsListedAsOffsetsOnly) {
  const struct {
    uint16_t type;
    bool inFile;
  } cases[] = {{4, true}, {13, true}, {5, false}, {9, false}, {3, false}, {1, false}};
  for (const auto& c : cases) {
    TiledDng dng;
    dng.subIFDsType = c.type;
    EXPECT_EQ(dataInFile(dng.build()), c.inFile) << c.type;
  }
}

TEST(TIFFImageData, StripsAndTilesMustLieInTheFile) {
  TiledDng whole;
  TiledDng pastEnd = whole;
  pastEnd.moved = 3;
  TiledDng tooFew = whole;
  tooFew.listed = tooFew.countsListed = 3;  // four tiles needed
  TiledDng unevenLists = whole;
  unevenLists.countsListed = 3;
  TiledDng noTileWidth = whole;
  noTileWidth.tileWidth = 0;
  TiledDng partTiles = whole;  // 33 × 17 needs 3 × 2 tiles
  partTiles.width = 33;
  partTiles.height = 17;
  TiledDng partTilesListed = partTiles;
  partTilesListed.listed = partTilesListed.countsListed = 6;
  TiledDng thumbPastEnd = whole;
  thumbPastEnd.thumbClaimed = 1 << 20;
  std::vector<uint8_t> cut = whole.build();
  cut.pop_back();  // the last tile one byte short
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    bool inFile;
  };
  const std::vector<Case> cases = {
      {"tiles all there", whole.build(), true},
      {"a tile past the end", pastEnd.build(), false},
      {"the last tile cut by a byte", cut, false},
      {"fewer tiles than the image needs", tooFew.build(), false},
      {"more offsets than byte counts", unevenLists.build(), false},
      {"tiles of width 0", noTileWidth.build(), false},
      {"tiles over the edges, all listed", partTilesListed.build(), true},
      {"tiles over the edges, some missing", partTiles.build(), false},
      {"a strip thumbnail past the end", thumbPastEnd.build(), false},
      {"a strip all there", stripDng(64), true},
      {"a strip one byte past the end", stripDng(65), false},
      {"a CR2 with its JPEG strips", Cr2{}.build(), true},
      {"no TIFF at all", std::vector<uint8_t>(64, 'x'), true},
      // LibRaw reads these as TIFF all the same.
      {"II with the magic number 73", {'I', 'I', 'I', 0, 8, 0, 0, 0}, false},
      {"MM with the magic number 0", {'M', 'M', 0, 0, 0, 0, 0, 8}, false},
      {"II alone", {'I', 'I'}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(dataInFile(c.file), c.inFile) << c.what;
}

}  // namespace
