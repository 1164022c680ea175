#include "merge/DNGWriter.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <optional>
#include <set>

#include "raw/HotPixels.h"
#include "raw/ImageDecode.h"
#include "raw/RawDecoder.h"
#include "raw/RawFile.h"
#include "raw/TIFF.h"
#include "support/Fixtures.h"

using namespace ZunCore;
using namespace zuntest;
namespace fs = std::filesystem;
namespace D = ZunCore::DNGWriter;

namespace {

uint16_t le16(const std::vector<uint8_t>& b, size_t at) {
  return uint16_t(b[at] | b[at + 1] << 8);
}
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

// The arguments of one write: a small 4 × 2 mosaic whose samples are all different.
struct Args {
  int64_t width = 4;
  int64_t height = 2;
  std::vector<uint16_t> mosaic = {0, 1, 2, 0x0304, 0xFFFF, 5, 6, 7};
  std::vector<int> cfa = {0, 1, 3, 2};
  std::vector<float> black = {256, 257, 258, 259};
  float white = 16383.9f;
  std::vector<std::array<float, 3>> camXYZ = {
      {0.6f, -0.1f, -0.05f}, {-0.4f, 1.2f, 0.2f}, {-0.25f, 0.125f, 0.7f}};
  std::array<float, 3> neutral = {0.5f, 1.0f, 0.75f};
  std::optional<Bitmap> preview;
  D::Info info;

  void write(const fs::path& path) const {
    D::write(path, mosaic, width, height, cfa, black, white, camXYZ, neutral,
             preview ? &*preview : nullptr, info);
  }
};

// A written file with its directories found the way a reader finds them.
struct Written {
  std::vector<uint8_t> file;
  TIFF tiff;
  uint32_t ifd0At;
  TIFF::Directory ifd0, raw, exif;
  std::vector<uint32_t> subIFDs;
  std::optional<TIFF::Directory> preview;

  explicit Written(const fs::path& path)
      : file(readFile(path)),
        tiff(*TIFF::make(Bytes(file.data(), file.size()), 0)),
        ifd0At(le32(file, 4)),
        ifd0(tiff.ifd(ifd0At)),
        raw(),
        exif(tiff.ifd(*tiff.u32(ifd0.find(34665)))),
        subIFDs(tiff.u32s(ifd0.find(330))) {
    raw = tiff.ifd(subIFDs.at(0));
    if (subIFDs.size() > 1) preview = tiff.ifd(subIFDs[1]);
  }
  Written(const Written&) = delete;  // `tiff` points into `file`

  uint32_t u32(const TIFF::Directory& d, uint16_t tag) const {
    return tiff.u32(d.find(tag)).value();
  }
  std::vector<uint32_t> u32s(const TIFF::Directory& d, uint16_t tag) const {
    return tiff.u32s(d.find(tag));
  }
  std::vector<uint8_t> raw8(const TIFF::Directory& d, uint16_t tag) const {
    return tiff.raw(d.find(tag)).value();
  }
  std::string text(const TIFF::Directory& d, uint16_t tag) const {
    return tiff.text(d.find(tag)).value();
  }
  // The (numerator, denominator) pairs of a RATIONAL or SRATIONAL, as stored.
  std::vector<std::pair<int64_t, int64_t>> pairs(const TIFF::Directory& d, uint16_t tag) const {
    const TIFFEntry* e = d.find(tag);
    const std::vector<uint8_t> b = tiff.raw(e).value();
    std::vector<std::pair<int64_t, int64_t>> out;
    for (size_t i = 0; i + 8 <= b.size(); i += 8) {
      if (e->type == 10)
        out.push_back({int32_t(le32(b, i)), int32_t(le32(b, i + 4))});
      else
        out.push_back({le32(b, i), le32(b, i + 4)});
    }
    return out;
  }
  std::set<uint16_t> tags(const TIFF::Directory& d) const {
    std::set<uint16_t> out;
    for (const TIFFEntry& e : d.entries) out.insert(e.tag);
    return out;
  }
  // The tags of the directory at `at` in the order they lie in the file.
  std::vector<uint16_t> tagsOnDisk(uint32_t at) const {
    std::vector<uint16_t> out;
    for (size_t i = 0; i < le16(file, at); ++i) out.push_back(le16(file, at + 2 + 12 * i));
    return out;
  }
  uint32_t nextOf(uint32_t at) const { return le32(file, at + 2 + 12 * size_t(le16(file, at))); }
};

std::vector<std::string> folderContents(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A record of defaults with a few fields changed, for tables.
template <typename F>
D::Info with(F change) {
  D::Info info;
  change(info);
  return info;
}

// ---- Values and directories

struct EncodeCase {
  const char* name;
  D::V v;
  D::Encoded want;
};

TEST(DNGWriterEncode, TypeCountAndLittleEndianBytes) {
  const std::vector<EncodeCase> cases = {
      {"no bytes", D::bytes({}), {1, 0, {}}},
      {"bytes", D::bytes({1, 2, 0xFF}), {1, 3, {1, 2, 0xFF}}},
      {"empty text", D::ascii(""), {2, 1, {0}}},
      {"UTF-8 text", D::ascii("Año"), {2, 5, {'A', 0xC3, 0xB1, 'o', 0}}},
      {"shorts", D::shorts({1, 0x1234}), {3, 2, {1, 0, 0x34, 0x12}}},
      {"longs", D::longs({0x01020304, 7}), {4, 2, {4, 3, 2, 1, 7, 0, 0, 0}}},
      {"rationals", D::rationals({{125, 1000000}}), {5, 1, {125, 0, 0, 0, 0x40, 0x42, 0x0F, 0}}},
      {"srationals", D::srationals({{-50, 100}}), {10, 1, {0xCE, 0xFF, 0xFF, 0xFF, 100, 0, 0, 0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(D::encode(c.v), c.want) << c.name;
}

TEST(DNGWriterRational, RoundsHalvesAwayFromZeroAndClamps) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::tuple<double, uint32_t, uint32_t>> unsignedCases = {
      {0.000125, 1000000, 125},
      {0.01, 1000000, 10000},
      {2.8, 100, 280},
      {256, 256, 65536},
      {2.5, 1, 3},
      {2.49, 1, 2},
      {-1, 100, 0},
      {-0.4, 1, 0},
      {1e10, 1, 4000000000u},
      {inf, 1, 4000000000u},
      {nan, 100, 0},
      {0, 0, 0},
  };
  for (const auto& [value, den, num] : unsignedCases) {
    EXPECT_EQ(D::rat(value, den), D::URational(num, den)) << value << "/" << den;
  }
  const std::vector<std::tuple<double, int32_t, int32_t>> signedCases = {
      {-0.5, 100, -50},       {0, 100, 0},
      {-2.5, 1, -3},          {2.5, 1, 3},
      {1e12, 1, 2000000000},  {-1e12, 1, -2000000000},
      {-inf, 1, -2000000000}, {nan, 100, 0},
      {1.5, -100, -150},
  };
  for (const auto& [value, den, num] : signedCases) {
    EXPECT_EQ(D::srat(value, den), D::SRational(num, den)) << value << "/" << den;
  }
}

TEST(DNGWriterIfd, SortsPlacesValuesInlineOrAfterAndKeepsEvenLengths) {
  // Out of tag order; inline values of 1 to 4 bytes; out-of-line values of odd and even size.
  const std::vector<D::Entry> entries = {
      {306, D::ascii("abcd")},       // 5 bytes: out of line, padded to 6
      {254, D::longs({1})},          // 4 bytes: inline
      {305, D::ascii("x")},          // 2 bytes: inline, zero-padded
      {50706, D::bytes({1, 4, 0})},  // 3 bytes: inline
      {258, D::shorts({8, 8, 8})},   // 6 bytes: out of line, no pad
  };
  const uint32_t at = 100, valuesAt = at + 2 + 12 * 5 + 4;
  const std::vector<uint8_t> b = D::ifd(entries, at);
  ASSERT_EQ(b.size(), 66u + 6 + 6);
  EXPECT_EQ(le16(b, 0), 5);
  const std::vector<uint16_t> tags = {le16(b, 2), le16(b, 14), le16(b, 26), le16(b, 38),
                                      le16(b, 50)};
  EXPECT_EQ(tags, (std::vector<uint16_t>{254, 258, 305, 306, 50706}));
  // 254: LONG 1, value in the field.
  EXPECT_EQ(le16(b, 4), 4);
  EXPECT_EQ(le32(b, 6), 1u);
  EXPECT_EQ(le32(b, 10), 1u);
  // 258: the first out-of-line value, right after the directory.
  EXPECT_EQ(le32(b, 18), 3u);
  EXPECT_EQ(le32(b, 22), valuesAt);
  // 305: "x\0" padded with zeros.
  EXPECT_EQ(le32(b, 30), 2u);
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 34, b.begin() + 38),
            (std::vector<uint8_t>{'x', 0, 0, 0}));
  // 306: after the six bytes of 258.
  EXPECT_EQ(le32(b, 42), 5u);
  EXPECT_EQ(le32(b, 46), valuesAt + 6);
  // 50706: three bytes inline.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 58, b.begin() + 62),
            (std::vector<uint8_t>{1, 4, 0, 0}));
  EXPECT_EQ(le32(b, 62), 0u) << "next IFD";
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 66, b.end()),
            (std::vector<uint8_t>{8, 0, 8, 0, 8, 0, 'a', 'b', 'c', 'd', 0, 0}));
}

TEST(DNGWriterIfd, EmptyDirectoryAndTheLimits) {
  EXPECT_EQ(D::ifd({}, 8), (std::vector<uint8_t>(6, 0)));
  EXPECT_THROW(D::ifd(std::vector<D::Entry>(65536, {1, D::longs({0})}), 8), D::Error);
  EXPECT_EQ(D::ifd(std::vector<D::Entry>(65535, {1, D::longs({0})}), 8).size(),
            2 + 12 * 65535 + 4u);
  // A directory and its values must end within 4 GiB, where 32-bit offsets reach.
  const uint64_t nearTheEnd = UINT32_MAX - 20;
  EXPECT_THROW(D::ifd({{271, D::ascii("Canon")}}, nearTheEnd), D::Error);
  EXPECT_NO_THROW(D::ifd({{254, D::longs({1})}}, nearTheEnd));
}

// ---- The file layout

struct LayoutCase {
  int previewWidth, previewHeight;  // 0: no preview
  int thumbWidth, thumbHeight;
  uint32_t mosaicAt;
};

class DNGWriterLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DNGWriterLayout, ThumbnailMosaicPreviewThenDirectoriesWithIfd0Last) {
  const LayoutCase c = GetParam();
  TempDir dir;
  Args a;
  if (c.previewWidth) a.preview = quadrants(c.previewWidth, c.previewHeight);
  a.write(dir / "out.dng");
  const Written w(dir / "out.dng");

  EXPECT_EQ(std::vector<uint8_t>(w.file.begin(), w.file.begin() + 4),
            (std::vector<uint8_t>{'I', 'I', 42, 0}));
  EXPECT_EQ(w.u32(w.ifd0, 256), uint32_t(c.thumbWidth));
  EXPECT_EQ(w.u32(w.ifd0, 257), uint32_t(c.thumbHeight));
  EXPECT_EQ(w.u32(w.ifd0, 273), 8u);
  EXPECT_EQ(w.u32(w.ifd0, 279), uint32_t(3 * c.thumbWidth * c.thumbHeight));
  EXPECT_EQ(w.u32(w.raw, 273), c.mosaicAt);
  if (c.mosaicAt % 2 == 0 && 8 + 3 * c.thumbWidth * c.thumbHeight < int(c.mosaicAt)) {
    EXPECT_EQ(w.file[c.mosaicAt - 1], 0) << "pad byte";
  }
  // The samples as they are, little-endian.
  for (size_t i = 0; i < a.mosaic.size(); ++i)
    EXPECT_EQ(le16(w.file, c.mosaicAt + 2 * i), a.mosaic[i]);

  const uint32_t afterMosaic = c.mosaicAt + 16;
  if (!c.previewWidth) {
    EXPECT_EQ(w.file[8], 0);
    EXPECT_EQ(w.file[9], 0);
    EXPECT_EQ(w.file[10], 0);
    ASSERT_EQ(w.subIFDs.size(), 1u);
    EXPECT_EQ(w.ifd0.find(330)->size, 4) << "one offset, inside the entry";
    EXPECT_EQ(w.subIFDs[0], afterMosaic);
  } else {
    ASSERT_EQ(w.subIFDs.size(), 2u);
    ASSERT_TRUE(w.preview);
    const uint32_t jpegAt = w.u32(*w.preview, 273), jpegSize = w.u32(*w.preview, 279);
    EXPECT_EQ(jpegAt, afterMosaic);
    EXPECT_EQ(w.file[jpegAt], 0xFF);
    EXPECT_EQ(w.file[jpegAt + 1], 0xD8);
    EXPECT_EQ(w.subIFDs[0], (jpegAt + jpegSize + 1) & ~1u);
    EXPECT_LT(w.subIFDs[0], w.subIFDs[1]);
  }
  if (c.previewWidth && c.thumbHeight > 1) {
    // The thumbnail is the preview drawn small: red top-left, white bottom-right.
    const size_t last = 8 + 3 * (size_t(c.thumbWidth) * c.thumbHeight - 1);
    EXPECT_GT(w.file[8], 200);
    EXPECT_LT(w.file[9], 60);
    EXPECT_GT(w.file[last], 200);
    EXPECT_GT(w.file[last + 1], 200);
    EXPECT_GT(w.file[last + 2], 200);
  }
  // Raw, preview, Exif, IFD0 in this order; IFD0 and its values end the file.
  const uint32_t exifAt = *w.tiff.u32(w.ifd0.find(34665));
  EXPECT_LT(w.subIFDs.back(), exifAt);
  EXPECT_LT(exifAt, w.ifd0At);
  int64_t end = w.ifd0At + 2 + 12 * int64_t(w.ifd0.entries.size()) + 4;
  for (const TIFFEntry& e : w.ifd0.entries) {
    if (e.size > 4) end = std::max(end, e.valueOffset + e.size);
  }
  EXPECT_EQ(int64_t(w.file.size()), (end + 1) & ~int64_t(1));
  for (uint32_t at : {w.subIFDs[0], w.subIFDs.back(), exifAt, w.ifd0At}) {
    EXPECT_EQ(at % 2, 0u);
    EXPECT_EQ(w.nextOf(at), 0u) << "directory at " << at;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Previews, DNGWriterLayout,
    ::testing::Values(LayoutCase{0, 0, 1, 1, 12}, LayoutCase{1620, 1080, 160, 106, 50888},
                      LayoutCase{1080, 1620, 106, 160, 50888}, LayoutCase{4000, 20, 160, 1, 488},
                      LayoutCase{7, 3, 160, 68, 32648}),
    [](const auto& info) {
      const LayoutCase& c = info.param;
      if (!c.previewWidth) return std::string("none");
      return std::to_string(c.previewWidth) + "x" + std::to_string(c.previewHeight);
    });

TEST(DNGWriterLayout, JpegOfOddLengthIsFollowedByAPadByte) {
  TempDir dir;
  bool sawOdd = false, sawEven = false;
  // JPEG lengths vary with the picture; a few sizes give both parities.
  for (int k = 0; k < 40 && !(sawOdd && sawEven); ++k) {
    Args a;
    a.preview = quadrants(16 + k, 8 + k);
    a.write(dir / "p.dng");
    const Written w(dir / "p.dng");
    ASSERT_TRUE(w.preview);
    const uint32_t end = w.u32(*w.preview, 273) + w.u32(*w.preview, 279);
    if (end % 2) {
      sawOdd = true;
      EXPECT_EQ(w.file[end], 0);
      EXPECT_EQ(w.subIFDs[0], end + 1);
    } else {
      sawEven = true;
      EXPECT_EQ(w.subIFDs[0], end);
    }
  }
  EXPECT_TRUE(sawOdd && sawEven);
}

// ---- The directories' values

TEST(DNGWriterTags, ReadBackGivesEveryValueOfTheDirectories) {
  TempDir dir;
  Args a;
  a.preview = quadrants(48, 32);
  a.info.make = "Canon";
  a.info.model = "Canon EOS R6";
  a.info.orientation = 6;
  a.info.software = "Zunvera 1.0";
  a.write(dir / "t.dng");
  const Written w(dir / "t.dng");

  // Raw IFD
  EXPECT_EQ(w.raw.entries.size(), 19u);
  EXPECT_EQ(w.u32(w.raw, 254), 0u);
  EXPECT_EQ(w.u32(w.raw, 256), 4u);
  EXPECT_EQ(w.u32(w.raw, 257), 2u);
  EXPECT_EQ(w.u32(w.raw, 258), 16u);
  EXPECT_EQ(w.u32(w.raw, 259), 1u);
  EXPECT_EQ(w.u32(w.raw, 262), 32803u);
  EXPECT_EQ(w.u32(w.raw, 277), 1u);
  EXPECT_EQ(w.u32(w.raw, 278), 2u);
  EXPECT_EQ(w.u32(w.raw, 279), 16u);
  EXPECT_EQ(w.u32(w.raw, 284), 1u);
  EXPECT_EQ(w.u32s(w.raw, 33421), (std::vector<uint32_t>{2, 2}));
  EXPECT_EQ(w.raw8(w.raw, 33422), (std::vector<uint8_t>{0, 1, 1, 2}));
  EXPECT_EQ(w.raw8(w.raw, 50710), (std::vector<uint8_t>{0, 1, 2}));
  EXPECT_EQ(w.u32(w.raw, 50711), 1u);
  EXPECT_EQ(w.pairs(w.raw, 50714), (std::vector<std::pair<int64_t, int64_t>>{{65536, 256}}));
  EXPECT_EQ(w.u32(w.raw, 50717), 16383u) << "truncated";
  EXPECT_EQ(w.u32s(w.raw, 50719), (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(w.u32s(w.raw, 50720), (std::vector<uint32_t>{4, 2}));
  for (uint16_t tag : {254, 256, 257, 273, 278, 279, 50717}) EXPECT_EQ(w.raw.find(tag)->type, 4);

  // Preview IFD
  ASSERT_TRUE(w.preview);
  const TIFF::Directory& p = *w.preview;
  EXPECT_EQ(p.entries.size(), 11u);
  EXPECT_EQ(w.u32(p, 254), 1u);
  EXPECT_EQ(w.u32(p, 256), 48u);
  EXPECT_EQ(w.u32(p, 257), 32u);
  EXPECT_EQ(w.u32s(p, 258), (std::vector<uint32_t>{8, 8, 8}));
  EXPECT_EQ(w.u32(p, 259), 7u);
  EXPECT_EQ(w.u32(p, 262), 6u);
  EXPECT_EQ(w.u32(p, 277), 3u);
  EXPECT_EQ(w.u32(p, 278), 32u);
  EXPECT_EQ(w.u32(p, 284), 1u);

  // IFD0
  EXPECT_EQ(w.ifd0.entries.size(), 24u);
  EXPECT_EQ(w.u32(w.ifd0, 254), 1u);
  EXPECT_EQ(w.u32s(w.ifd0, 258), (std::vector<uint32_t>{8, 8, 8}));
  EXPECT_EQ(w.u32(w.ifd0, 259), 1u);
  EXPECT_EQ(w.u32(w.ifd0, 262), 2u);
  EXPECT_EQ(w.text(w.ifd0, 271), "Canon");
  EXPECT_EQ(w.text(w.ifd0, 272), "Canon EOS R6");
  EXPECT_EQ(w.u32(w.ifd0, 274), 6u);
  EXPECT_EQ(w.u32(w.ifd0, 277), 3u);
  EXPECT_EQ(w.u32(w.ifd0, 278), w.u32(w.ifd0, 257));
  EXPECT_EQ(w.u32(w.ifd0, 284), 1u);
  EXPECT_EQ(w.text(w.ifd0, 305), "Zunvera 1.0");
  EXPECT_EQ(w.ifd0.find(330)->type, 4) << "the reader follows SubIFDs only as LONG";
  EXPECT_EQ(w.raw8(w.ifd0, 50706), (std::vector<uint8_t>{1, 4, 0, 0}));
  EXPECT_EQ(w.raw8(w.ifd0, 50707), (std::vector<uint8_t>{1, 1, 0, 0}));
  EXPECT_EQ(w.text(w.ifd0, 50708), "Canon EOS R6");
  EXPECT_EQ(w.pairs(w.ifd0, 50721), (std::vector<std::pair<int64_t, int64_t>>{{600000, 1000000},
                                                                              {-100000, 1000000},
                                                                              {-50000, 1000000},
                                                                              {-400000, 1000000},
                                                                              {1200000, 1000000},
                                                                              {200000, 1000000},
                                                                              {-250000, 1000000},
                                                                              {125000, 1000000},
                                                                              {700000, 1000000}}));
  EXPECT_EQ(w.ifd0.find(50721)->type, 10);
  EXPECT_EQ(w.pairs(w.ifd0, 50728), (std::vector<std::pair<int64_t, int64_t>>{
                                        {500000, 1000000}, {1000000, 1000000}, {750000, 1000000}}));
  EXPECT_EQ(w.pairs(w.ifd0, 50730), (std::vector<std::pair<int64_t, int64_t>>{{0, 100}}));
  EXPECT_EQ(w.u32(w.ifd0, 50778), 21u);

  // Exif IFD of the default record
  EXPECT_EQ(w.tags(w.exif), (std::set<uint16_t>{33434, 34855}));
  EXPECT_EQ(w.pairs(w.exif, 33434), (std::vector<std::pair<int64_t, int64_t>>{{10000, 1000000}}));
  EXPECT_EQ(w.u32(w.exif, 34855), 100u);
}

TEST(DNGWriterTags, SecondGreenIsWrittenAsGreenAndGivesTheBlackLevel) {
  TempDir dir;
  Args a;
  a.cfa = {3, 2, 0, 1};
  a.black = {10, 20, 30, 256};
  a.write(dir / "c.dng");
  const Written w(dir / "c.dng");
  EXPECT_EQ(w.raw8(w.raw, 33422), (std::vector<uint8_t>{1, 2, 0, 1}));
  EXPECT_EQ(w.pairs(w.raw, 50714), (std::vector<std::pair<int64_t, int64_t>>{{65536, 256}}));
}

struct InfoCase {
  const char* name;
  D::Info info;
  std::set<uint16_t> exifTags;
  bool dateTime;
};

TEST(DNGWriterTags, OptionalExifEntriesAndDateTime) {
  D::Info all;
  all.fNumber = 2.8;
  all.focalLength = 50;
  all.dateTimeOriginal = "2024:03:09 18:45:02";
  all.lensModel = "RF24-70mm F2.8 L IS USM";
  const std::vector<InfoCase> cases = {
      {"defaults", {}, {33434, 34855}, false},
      {"f-number", with([](D::Info& i) { i.fNumber = 2.8; }), {33434, 34855, 33437}, false},
      {"focal length", with([](D::Info& i) { i.focalLength = 50; }), {33434, 34855, 37386}, false},
      {"date",
       with([](D::Info& i) { i.dateTimeOriginal = "2024:03:09 18:45:02"; }),
       {33434, 34855, 36867},
       true},
      {"lens",
       with([](D::Info& i) { i.lensModel = "RF50mm F1.8 STM"; }),
       {33434, 34855, 42036},
       false},
      {"negative f-number",
       with([](D::Info& i) {
         i.fNumber = -1;
         i.focalLength = -5;
       }),
       {33434, 34855},
       false},
      {"all", all, {33434, 34855, 33437, 37386, 36867, 42036}, true},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Args a;
    a.info = c.info;
    a.write(dir / "i.dng");
    const Written w(dir / "i.dng");
    EXPECT_EQ(w.tags(w.exif), c.exifTags);
    EXPECT_EQ(w.ifd0.entries.size(), c.dateTime ? 25u : 24u);
    EXPECT_EQ(w.ifd0.find(306) != nullptr, c.dateTime);
    if (c.dateTime) {
      EXPECT_EQ(w.text(w.ifd0, 306), c.info.dateTimeOriginal);
      EXPECT_EQ(w.text(w.exif, 36867), c.info.dateTimeOriginal);
    }
  }
  // The full record's values, and DateTime sitting between Software and SubIFDs on disk.
  Args a;
  a.info = all;
  a.write(dir / "all.dng");
  const Written w(dir / "all.dng");
  EXPECT_EQ(w.pairs(w.exif, 33437), (std::vector<std::pair<int64_t, int64_t>>{{280, 100}}));
  EXPECT_EQ(w.pairs(w.exif, 37386), (std::vector<std::pair<int64_t, int64_t>>{{5000, 100}}));
  EXPECT_EQ(w.text(w.exif, 42036), all.lensModel);
  const std::vector<uint16_t> onDisk = w.tagsOnDisk(w.ifd0At);
  EXPECT_TRUE(std::is_sorted(onDisk.begin(), onDisk.end()));
  const auto software = std::find(onDisk.begin(), onDisk.end(), 305);
  ASSERT_LE(software + 3, onDisk.end());
  EXPECT_EQ(std::vector<uint16_t>(software, software + 3), (std::vector<uint16_t>{305, 306, 330}));
  const std::vector<uint16_t> exifOnDisk = w.tagsOnDisk(*w.tiff.u32(w.ifd0.find(34665)));
  EXPECT_TRUE(std::is_sorted(exifOnDisk.begin(), exifOnDisk.end()));
}

TEST(DNGWriterTags, ClampsAndRationalsOfTheRecord) {
  struct Case {
    const char* name;
    D::Info info;
    int tag;                           // in the Exif IFD, or IFD0 for 50730
    std::pair<int64_t, int64_t> want;  // a SHORT's value as {value, 0}
  };
  const std::vector<Case> cases = {
      {"ISO 0", with([](D::Info& i) { i.iso = 0; }), 34855, {0, 0}},
      {"ISO 102400", with([](D::Info& i) { i.iso = 102400; }), 34855, {65535, 0}},
      {"ISO negative", with([](D::Info& i) { i.iso = -3; }), 34855, {0, 0}},
      {"1/100 s", with([](D::Info& i) { i.exposureTime = 0.01; }), 33434, {10000, 1000000}},
      {"1/8000 s", with([](D::Info& i) { i.exposureTime = 1.0 / 8000; }), 33434, {125, 1000000}},
      {"30 s", with([](D::Info& i) { i.exposureTime = 30; }), 33434, {30000000, 1000000}},
      {"baseline -0.5", with([](D::Info& i) { i.baselineExposure = -0.5; }), 50730, {-50, 100}},
      {"baseline 0", with([](D::Info& i) { i.baselineExposure = 0; }), 50730, {0, 100}},
      {"baseline -1.125",
       with([](D::Info& i) { i.baselineExposure = -1.125; }),
       50730,
       {-113, 100}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Args a;
    a.info = c.info;
    a.write(dir / "v.dng");
    const Written w(dir / "v.dng");
    if (c.tag == 34855) {
      EXPECT_EQ(w.u32(w.exif, 34855), uint32_t(c.want.first));
    } else {
      const TIFF::Directory& d = c.tag == 50730 ? w.ifd0 : w.exif;
      EXPECT_EQ(w.pairs(d, uint16_t(c.tag)), (std::vector<std::pair<int64_t, int64_t>>{c.want}));
    }
  }
}

TEST(DNGWriterTags, EmptyMakeIsOneZeroByteInline) {
  TempDir dir;
  Args a;
  a.info.make = "";
  a.write(dir / "m.dng");
  const Written w(dir / "m.dng");
  const TIFFEntry* e = w.ifd0.find(271);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->type, 2);
  EXPECT_EQ(e->count, 1);
  EXPECT_EQ(w.file[size_t(e->valueOffset)], 0);
  EXPECT_EQ(w.text(w.ifd0, 272), "Canon EOS R5");
  EXPECT_EQ(w.text(w.ifd0, 305), "Zunvera");
}

// ---- What the camera-file reader makes of it

TEST(DNGWriterReader, ReadMetaFindsThePreviewAndTheCaptureSettings) {
  TempDir dir;
  Args a;
  a.preview = quadrants(64, 48);
  a.info.iso = 400;
  a.info.exposureTime = 1.0 / 250;
  a.info.fNumber = 4;
  a.info.focalLength = 35;
  a.info.lensModel = "RF35mm F1.8 MACRO IS STM";
  a.info.dateTimeOriginal = "2024:03:09 18:45:02";
  a.info.orientation = 8;
  const fs::path path = dir / "IMG_0001-HDR.dng";
  a.write(path);
  const Written w(path);

  const RawMeta meta = RawFile::readMeta(path);
  EXPECT_EQ(meta.format, RawFormat::dng);
  EXPECT_EQ(meta.make, "Canon");
  EXPECT_EQ(meta.model, "Canon EOS R5");
  EXPECT_EQ(meta.width, 4);
  EXPECT_EQ(meta.height, 2);
  EXPECT_EQ(meta.orientation, 8);
  EXPECT_EQ(meta.iso, 400);
  ASSERT_TRUE(meta.exposureTime);
  EXPECT_DOUBLE_EQ(*meta.exposureTime, 0.004);
  EXPECT_EQ(meta.fNumber, 4.0);
  EXPECT_EQ(meta.focalLength, 35.0);
  EXPECT_EQ(meta.lensModel, a.info.lensModel);
  EXPECT_EQ(meta.dateTimeOriginal, "2024:03:09 18:45:02");

  ASSERT_TRUE(meta.preview);
  EXPECT_EQ(meta.preview->offset, w.u32(*w.preview, 273));
  EXPECT_EQ(meta.preview->size, w.u32(*w.preview, 279));
  EXPECT_EQ(meta.preview->width, 64);
  EXPECT_EQ(meta.preview->height, 48);

  const std::vector<uint8_t> jpeg = RawFile::jpegData(path, *meta.preview);
  const auto image = ImageDecode::cgImage(jpeg, 0, 1);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 64);
  EXPECT_EQ(image->height, 48);
  const uint8_t* topRight = image->pixel(56, 8);  // green quadrant
  EXPECT_LT(topRight[0], 60);
  EXPECT_GT(topRight[1], 200);
  EXPECT_LT(topRight[2], 60);
}

TEST(DNGWriterReader, WithoutPreviewTheReaderFindsNone) {
  TempDir dir;
  Args a;
  a.write(dir / "n.dng");
  const RawMeta meta = RawFile::readMeta(dir / "n.dng");
  EXPECT_FALSE(meta.preview);
  EXPECT_EQ(meta.width, 4);
}

TEST(DNGWriterPreview, UnusableBitmapGivesNoPreviewAndBlackThumbnail) {
  TempDir dir;
  Args a;
  Bitmap broken = Bitmap::rgba8(10, 10);
  broken.pixels.resize(40);  // rows claimed, bytes missing
  a.preview = broken;
  a.write(dir / "b.dng");
  const Written w(dir / "b.dng");
  EXPECT_FALSE(w.preview);
  EXPECT_EQ(w.u32(w.ifd0, 256), 1u);
  EXPECT_EQ(w.u32(w.raw, 273), 12u);
}

// ---- Refusals and the file system

struct RefusalCase {
  const char* name;
  void (*spoil)(Args&);
};

TEST(DNGWriterErrors, RefusedArgumentsLeaveTheDestinationAsItWas) {
  const std::vector<RefusalCase> cases = {
      {"zero width", [](Args& a) { a.width = 0, a.mosaic.clear(); }},
      {"negative height", [](Args& a) { a.height = -2; }},
      {"mosaic one short", [](Args& a) { a.mosaic.pop_back(); }},
      {"mosaic one long", [](Args& a) { a.mosaic.push_back(0); }},
      {"width × height swapped count", [](Args& a) { a.width = 3; }},
      {"three cfa entries", [](Args& a) { a.cfa.pop_back(); }},
      {"cfa index 4", [](Args& a) { a.cfa[2] = 4; }},
      {"cfa index -1", [](Args& a) { a.cfa[0] = -1; }},
      {"three black levels", [](Args& a) { a.black.pop_back(); }},
      {"two matrix rows", [](Args& a) { a.camXYZ.pop_back(); }},
      {"negative white", [](Args& a) { a.white = -1; }},
      {"NaN white", [](Args& a) { a.white = std::nanf(""); }},
      {"white over 32 bits", [](Args& a) { a.white = 5e9f; }},
      {"orientation -1", [](Args& a) { a.info.orientation = -1; }},
      {"orientation 65536", [](Args& a) { a.info.orientation = 65536; }},
  };
  TempDir dir;
  const fs::path path = dir / "out.dng";
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  writeFile(path, old);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Args a;
    c.spoil(a);
    try {
      a.write(path);
      ADD_FAILURE() << "written";
    } catch (const D::Error& e) {
      EXPECT_FALSE(e.message().empty());
      EXPECT_FALSE(e.code());
    }
    EXPECT_EQ(readFile(path), old);
    EXPECT_EQ(folderContents(dir.path()), std::vector<std::string>{"out.dng"});
  }
}

// Mosaics beyond classic TIFF's 4 GiB, as address space only: the kernel lends zero pages,
// none of which is touched when the writer refuses before copying.
TEST(DNGWriterErrors, MosaicsBeyondFourGigabytesAreRefused) {
  struct Case {
    int64_t width, height;
  };
  for (const Case c : {Case{65536, 32768}, Case{int64_t(1) << 32, 1}}) {
    const size_t bytes = size_t(c.width * c.height) * 2;
    void* p = ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) GTEST_SKIP() << "no address space for " << bytes << " bytes";
    TempDir dir;
    Args a;
    const std::span<const uint16_t> mosaic(static_cast<const uint16_t*>(p), bytes / 2);
    try {
      D::write(dir / "big.dng", mosaic, c.width, c.height, a.cfa, a.black, a.white, a.camXYZ,
               a.neutral, nullptr, a.info);
      ADD_FAILURE() << "written";
    } catch (const D::Error& e) {
      EXPECT_EQ(e.message(), "La imagen es demasiado grande para un DNG");
    }
    ::munmap(p, bytes);
    EXPECT_TRUE(folderContents(dir.path()).empty());
  }
}

TEST(DNGWriterErrors, FileSystemFailuresCarryTheReasonAndLeaveNothing) {
  TempDir dir;
  Args a;
  try {
    a.write(dir / "missing" / "x.dng");
    ADD_FAILURE() << "written";
  } catch (const D::Error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    EXPECT_NE(e.message().find("x.dng"), std::string::npos) << e.message();
  }
  EXPECT_TRUE(folderContents(dir.path()).empty());

  // A folder where the file goes is refused, and no temporary is left beside it.
  fs::create_directory(dir / "taken.dng");
  fs::create_directory(dir / "taken.dng" / "inside");
  try {
    a.write(dir / "taken.dng");
    ADD_FAILURE() << "written";
  } catch (const D::Error& e) {
    EXPECT_TRUE(e.code());
  }
  EXPECT_EQ(folderContents(dir.path()), std::vector<std::string>{"taken.dng"});
  EXPECT_TRUE(fs::is_directory(dir / "taken.dng" / "inside"));
}

TEST(DNGWriterErrors, APipeOrACutNameIsNeverWritten) {
  // As root, a merge written to /dev/null replaced the device; a pipe stands in for it.
  TempDir dir;
  Args a;
  ASSERT_EQ(::mkfifo((dir / "pipe.dng").c_str(), 0600), 0);
  try {
    a.write(dir / "pipe.dng");
    ADD_FAILURE() << "written";
  } catch (const D::Error& e) {
    EXPECT_EQ(e.message(), "No se pudo escribir «pipe.dng»: no es un archivo común");
  }
  EXPECT_EQ(fs::symlink_status(dir / "pipe.dng").type(), fs::file_type::fifo);

  // A name holding a NUL would reach the system as the name before it: the first frame.
  writeFile(dir / "IMG_1.CR2", {'r', 'a', 'w'});
  const fs::path cut = dir / std::string("IMG_1.CR2\0-hdr.dng", 18);
  for (bool numbered : {false, true}) {
    SCOPED_TRACE(numbered);
    try {
      if (numbered) {
        D::writeNew([&](int) { return cut; }, a.mosaic, a.width, a.height, a.cfa, a.black, a.white,
                    a.camXYZ, a.neutral, nullptr, a.info);
      } else {
        a.write(cut);
      }
      ADD_FAILURE() << "written";
    } catch (const D::Error& e) {
      EXPECT_EQ(e.code(), std::errc::illegal_byte_sequence);
    }
    EXPECT_EQ(readFile(dir / "IMG_1.CR2"), (std::vector<uint8_t>{'r', 'a', 'w'}));
    EXPECT_EQ(folderContents(dir.path()), (std::vector<std::string>{"IMG_1.CR2", "pipe.dng"}));
  }
}

TEST(DNGWriterFiles, WritingOverAFileReplacesItWhole) {
  TempDir dir;
  Args a;
  a.write(dir / "fresh.dng");
  writeFile(dir / "out.dng", std::vector<uint8_t>(100000, 0xAB));
  a.write(dir / "out.dng");
  EXPECT_EQ(readFile(dir / "out.dng"), readFile(dir / "fresh.dng"));
  EXPECT_EQ(folderContents(dir.path()), (std::vector<std::string>{"fresh.dng", "out.dng"}));
  // Rights as for any new file of the user's, not a temporary's private 0600.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "out.dng").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(DNGWriterInfo, DefaultsAndEquality) {
  const D::Info info;
  EXPECT_EQ(info.make, "Canon");
  EXPECT_EQ(info.model, "Canon EOS R5");
  EXPECT_EQ(info.orientation, 1);
  EXPECT_EQ(info.iso, 100);
  EXPECT_EQ(info.exposureTime, 0.01);
  EXPECT_EQ(info.fNumber, 0);
  EXPECT_EQ(info.focalLength, 0);
  EXPECT_EQ(info.dateTimeOriginal, "");
  EXPECT_EQ(info.lensModel, "");
  EXPECT_EQ(info.baselineExposure, 0);
  EXPECT_EQ(info.software, "Zunvera");
  D::Info other;
  other.iso = 200;
  EXPECT_NE(info, other);
}

}  // namespace

namespace {

// What the merges rely on: a mosaic written here decodes through the RAW decoder (LibRaw)
// to the same samples, pattern, levels and matrix, and other tools read it as a DNG 1.4.
class DNGRoundTrip : public ::testing::TestWithParam<std::array<int, 4>> {};

TEST_P(DNGRoundTrip, DecodesBackToTheSameMosaic) {
  HotPixels::setEnabled(false);  // the gradient below must come back untouched
  TempDir dir;
  const int64_t w = 48, h = 32;
  std::vector<uint16_t> mosaic(size_t(w * h));
  for (int64_t i = 0; i < w * h; ++i) mosaic[size_t(i)] = uint16_t(1024 + (i * 37) % 9000);
  const std::array<int, 4> cfa = GetParam();
  const std::array<float, 4> black = {512, 512, 512, 512};
  const std::array<std::array<float, 3>, 3> camXYZ = {
      {{0.6257f, -0.0303f, -0.1f}, {-0.788f, 1.5621f, 0.2396f}, {-0.1714f, 0.1904f, 0.7046f}}};
  const Bitmap preview = quadrants(96, 64);
  // A camera LibRaw has no table for: for a known one it prefers its own matrix to the file's.
  D::Info info;
  info.make = "Zunvera";
  info.model = "Prueba 1";
  const auto path = dir / "IMG_0001-HDR.dng";
  D::write(path, mosaic, w, h, cfa, black, 15000, camXYZ, {0.5f, 1, 0.7f}, &preview, info);

  const auto image = RawDecoder::decode(path);
  EXPECT_EQ(image->rawWidth, w);
  EXPECT_EQ(image->rawHeight, h);
  EXPECT_EQ(image->left, 0);
  EXPECT_EQ(image->top, 0);
  EXPECT_EQ(image->width, w);
  EXPECT_EQ(image->height, h);
  EXPECT_EQ(image->data, mosaic);
  EXPECT_EQ(image->white, 15000);
  for (float b : image->black) EXPECT_EQ(b, 512);
  // The file's pattern uses 1 for both greens; LibRaw gives the second one back as 3.
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(image->cfa[k] == 3 ? 1 : image->cfa[k], cfa[k] == 3 ? 1 : cfa[k]) << k;
  }
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(image->camXYZ[r][c], camXYZ[r][c], 1e-5) << r << c;
  }
  EXPECT_NEAR(image->camMul[0] / image->camMul[1], 2.0, 1e-3);  // 1 / neutral
  EXPECT_EQ(image->model, "Prueba 1");

  const RawMeta meta = RawFile::readMeta(path);
  ASSERT_TRUE(meta.preview);
  EXPECT_EQ(meta.preview->width, 96);
  EXPECT_EQ(meta.preview->height, 64);
  EXPECT_EQ(meta.width, w);
  EXPECT_EQ(meta.height, h);
}

INSTANTIATE_TEST_SUITE_P(Patterns, DNGRoundTrip,
                         ::testing::Values(std::array<int, 4>{0, 1, 1, 2},
                                           std::array<int, 4>{2, 1, 1, 0},
                                           std::array<int, 4>{1, 0, 2, 3},
                                           std::array<int, 4>{3, 2, 0, 1}));

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

TEST(DNGRoundTrip, ExiftoolReadsTheVersionAndThePattern) {
  if (run("command -v exiftool").empty()) GTEST_SKIP() << "exiftool is not installed";
  TempDir dir;
  const std::vector<uint16_t> mosaic(16 * 16, 1000);
  const std::array<std::array<float, 3>, 3> identity = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  const std::array<int, 4> cfa = {1, 0, 2, 3};
  const std::array<float, 4> black = {0, 0, 0, 0};
  const auto path = dir / "x.dng";
  D::write(path, mosaic, 16, 16, cfa, black, 4095, identity, {1, 1, 1}, nullptr);
  // The path is our own temporary folder's; it is quoted all the same.
  const std::string out = run("exiftool -s -s -s -DNGVersion -CFAPattern '" + path.string() + "'");
  EXPECT_EQ(out, "1.4.0.0\n[Green,Red][Blue,Green]\n");
}

}  // namespace
