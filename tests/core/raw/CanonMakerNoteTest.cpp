/*
 * Checks which RawMeta fields CanonMakerNote::apply sets from a Canon maker note, which existing
 * values it keeps, and which malformed records it ignores. A test passes a lambda that writes tags
 * into a TiffBuilder directory; the local apply helper serialises it, parses the bytes as TIFF and
 * runs the reader on a RawMeta. Filling that RawMeta beforehand shows whether a tag replaces or
 * respects an earlier value. The record helpers take their counts separately from their data, so a
 * record can claim more points than it holds.
 */
#include "raw/CanonMakerNote.h"

#include <gtest/gtest.h>

#include "TiffBuilder.h"
#include "support/Utf8.h"

using namespace ZunCore;
using zuntest::TiffBuilder;

namespace {

// Fill is a template parameter so that lambdas taking auto ifd can be passed without naming the
// directory's type. The directory is read at offset 8, straight after the eight-byte TIFF header.
// The named local bytes keeps the buffer alive until the reader has returned.
template <typename Fill>
void apply(RawMeta& meta, Fill fill, bool le = true) {
  TiffBuilder b(le);
  auto ifd = b.addIfd();
  fill(b, ifd);
  const auto bytes = b.build();
  const Bytes data(bytes.data(), bytes.size());
  CanonMakerNote::apply(*TIFF::make(data, 0), 8, meta);
}

// Camera settings of `n` values with the given quality, lens type, focal range and units.
std::vector<uint16_t> cameraSettings(size_t n, uint16_t quality, uint16_t lensType = 0,
                                     uint16_t longest = 0, uint16_t shortest = 0,
                                     uint16_t units = 1) {
  // n must be at least 4, because the quality at index 3 is written unconditionally. The lens
  // values need 25 entries and the units a 26th, so a shorter list silently drops those arguments.
  std::vector<uint16_t> cs(n, 0);
  cs[3] = quality;
  if (n > 24) {
    cs[22] = lensType;
    cs[23] = longest;
    cs[24] = shortest;
  }
  if (n > 25) cs[25] = units;
  return cs;
}

TEST(CanonMakerNote, CameraSettings) {
  RawMeta shortList;
  shortList.lensType = 5;
  // With 20 values the quality at index 3 is present but the lens type at index 22 is not, so 7
  // sets cRaw while the earlier lens type survives.
  apply(shortList, [](TiffBuilder& b, auto ifd) { b.shorts(ifd, 1, cameraSettings(20, 7)); });
  EXPECT_TRUE(shortList.cRaw);
  EXPECT_EQ(shortList.lensType, 5);  // needs 25 values

  RawMeta exact;
  // Exactly 25 values end at the shortest focal length, without units. The range is then expected
  // as written, 24 to 105, as if there were one unit per millimetre.
  apply(exact, [](TiffBuilder& b, auto ifd) {
    auto cs = cameraSettings(25, 4, 137, 105, 24);
    b.shorts(ifd, 1, cs);
  });
  EXPECT_FALSE(exact.cRaw);
  EXPECT_EQ(exact.lensType, 137);
  EXPECT_EQ(exact.lensMinFocal, 24);
  EXPECT_EQ(exact.lensMaxFocal, 105);

  struct Units {
    uint16_t units;
    int64_t shortest, longest;
  };
  // Units of 0 must act like 1 and not divide by zero: 240 stays 240, whereas units of 10 make it
  // 24. The values set beforehand show that quality 3 resets cRaw and that 65535 removes an
  // existing lens type.
  for (Units u : {Units{0, 240, 700}, Units{1, 240, 700}, Units{10, 24, 70}}) {
    RawMeta m;
    m.cRaw = true;
    m.lensType = 9;
    apply(m, [&](TiffBuilder& b, auto ifd) {
      b.shorts(ifd, 1, cameraSettings(40, 3, 65535, 700, 240, u.units));
    });
    EXPECT_FALSE(m.cRaw);
    EXPECT_FALSE(m.lensType) << "65535 clears the lens type";
    EXPECT_EQ(m.lensMinFocal, u.shortest) << u.units;
    EXPECT_EQ(m.lensMaxFocal, u.longest) << u.units;
  }
}

TEST(CanonMakerNote, FocalLengthOnlyReplacesAMissingOrZeroOne) {
  struct Case {
    std::optional<double> before;
    double after;
  };
  // The focal length is the second value of tag 2. An earlier 0.0 counts as missing and becomes
  // 85, while 35 stays.
  for (Case c : {Case{std::nullopt, 85}, Case{0.0, 85}, Case{35.0, 35}}) {
    RawMeta m;
    m.focalLength = c.before;
    apply(m, [](TiffBuilder& b, auto ifd) { b.shorts(ifd, 2, {0, 85, 0, 0}); });
    EXPECT_EQ(m.focalLength, c.after);
  }
}

TEST(CanonMakerNote, TenthMillimetreFocalData) {
  auto fill = [](TiffBuilder& b, auto ifd) {
    // Indices 7, 8 and 9 hold the current, shortest and longest focal length in tenths: 355
    // becomes 35.5, 240 becomes 24 and 700 becomes 70.
    b.longs(ifd, 16473, {0, 0, 0, 0, 0, 0, 0, 355, 240, 700}, 9);  // SLONG
  };
  RawMeta m;
  apply(m, fill);
  EXPECT_EQ(m.focalLength, 35.5);
  EXPECT_EQ(m.lensMinFocal, 24);
  EXPECT_EQ(m.lensMaxFocal, 70);

  // A range that is already known is kept, yet the focal length is still filled from the same tag.
  RawMeta ranged;
  ranged.lensMinFocal = 18;
  ranged.lensMaxFocal = 55;
  apply(ranged, fill);
  EXPECT_EQ(ranged.focalLength, 35.5);
  EXPECT_EQ(ranged.lensMinFocal, 18);
}

// A compact's zoom in hundredths of a millimetre read 3 to 247 mm for its 3.8 to 247: each end
// keeps the decimals its units give, in the camera settings and in the tenths of tag 16473.
TEST(CanonMakerNote, FocalRangeKeepsTheDecimalsOfItsUnits) {
  struct Case {
    uint16_t units;
    uint16_t longest, shortest;  // as written, in units per millimetre
    double min, max;
  };
  // EXPECT_EQ compares doubles exactly, so the reader's result must be the double nearest to the
  // decimal. Dividing 380 by 100 gives that for 3.8; multiplying by an inexact 0.01 could round
  // differently.
  const Case cases[] = {
      {100, 24700, 380, 3.8, 247},  // the SX60 HS
      {100, 2460, 615, 6.15, 24.6},
      {10, 2475, 45, 4.5, 247.5},
      {1, 135, 28, 28, 135},
  };
  for (const Case& c : cases) {
    RawMeta m;
    apply(m, [&](TiffBuilder& b, auto ifd) {
      b.shorts(ifd, 1, cameraSettings(40, 3, 0, c.longest, c.shortest, c.units));
    });
    EXPECT_EQ(m.lensMinFocal, c.min) << c.shortest << "/" << c.units;
    EXPECT_EQ(m.lensMaxFocal, c.max) << c.longest << "/" << c.units;
  }
  RawMeta tenths;
  apply(tenths, [](TiffBuilder& b, auto ifd) {
    b.longs(ifd, 16473, {0, 0, 0, 0, 0, 0, 0, 570, 38, 2470}, 9);  // SLONG
  });
  EXPECT_EQ(tenths.focalLength, 57);
  EXPECT_EQ(tenths.lensMinFocal, 3.8);
  EXPECT_EQ(tenths.lensMaxFocal, 247);
}

TEST(CanonMakerNote, BodySerial) {
  struct Case {
    std::string before;
    uint32_t serial;
    std::string after;
  };
  // Serials are padded with zeros to ten digits, so 123456 becomes 0000123456. Zero means no
  // serial, and one already present is kept even though its format differs. The largest 32-bit
  // value fills all ten digits and must not turn negative.
  for (const Case& c : {Case{"", 123456, "0000123456"}, Case{"", 0, ""},
                        Case{"093022004357", 123456, "093022004357"},
                        Case{"", 4294967295u, "4294967295"}}) {
    RawMeta m;
    m.bodySerial = c.before;
    apply(m, [&](TiffBuilder& b, auto ifd) { b.longs(ifd, 12, {c.serial}); });
    EXPECT_EQ(m.bodySerial, c.after);
  }
}

// AF information: n points, `valid` listed, AF image W×H, then widths, heights, x, y and
// the in-focus words.
std::vector<uint16_t> afInfo(int16_t n, int16_t valid, int16_t W, int16_t H,
                             const std::vector<int16_t>& areas, const std::vector<uint16_t>& bits) {
  // Eight header words come first, so the area data starts at index 8 and a complete record of n
  // points needs at least 8 + 4n values. The casts keep the bit pattern, so -5 is stored as 65531
  // and must be read back as signed.
  std::vector<uint16_t> a = {0, 0, uint16_t(n), uint16_t(valid), 0, 0, uint16_t(W), uint16_t(H)};
  for (int16_t v : areas) a.push_back(uint16_t(v));
  a.insert(a.end(), bits.begin(), bits.end());
  return a;
}

TEST(CanonMakerNote, AFPointsBecomeTopLeftCornersWithYDown) {
  RawMeta m;
  apply(m, [](TiffBuilder& b, auto ifd) {
    // Two areas: one at the centre, one 1000 right and 500 up; only the second in focus.
    b.shorts(ifd, 38, afInfo(2, 2, 6000, 4000, {100, 50, 80, 40, 0, 1000, 0, 500}, {0b10}), 8);
  });
  ASSERT_TRUE(m.af);
  EXPECT_EQ(m.af->imageWidth, 6000);
  EXPECT_EQ(m.af->imageHeight, 4000);
  ASSERT_EQ(m.af->points.size(), 2u);
  // Offsets count from the image centre to the area's centre, so half the area size is subtracted:
  // 3000 + 0 - 50 = 2950 and 2000 - 0 - 40 = 1960.
  EXPECT_EQ(m.af->points[0], (AFPoint{2950, 1960, 100, 80, false}));
  // Positive y points up in the record: 3000 + 1000 - 25 = 3975 and 2000 - 500 - 20 = 1480. Bit 1
  // of the focus word belongs to this second point.
  EXPECT_EQ(m.af->points[1], (AFPoint{3975, 1480, 50, 40, true}));
}

TEST(CanonMakerNote, AFInformationLimits) {
  struct Case {
    const char* what;
    std::vector<uint16_t> info;
    std::optional<size_t> points;  // absent: af stays unset
  };
  const std::vector<int16_t> one = {10, 10, 0, 0};
  // An expected 0 means that af is set but has no points, which differs from af being absent. A
  // valid count is clamped between zero and n, so 9 of 1 gives one point and -5 gives none.
  // Missing focus words do not reject the record.
  const std::vector<Case> cases = {
      {"valid count 0", afInfo(1, 0, 100, 100, one, {}), 0},
      {"negative valid count", afInfo(1, -5, 100, 100, one, {}), 0},
      {"more valid than points", afInfo(1, 9, 100, 100, one, {}), 1},
      {"no focus bits", afInfo(1, 1, 100, 100, one, {}), 1},
      {"5000 points", afInfo(5000, 1, 100, 100, one, {}), std::nullopt},
      {"zero points", afInfo(0, 0, 100, 100, one, {}), std::nullopt},
      {"list shorter than 4n", afInfo(2, 2, 100, 100, one, {}), std::nullopt},
      {"zero AF width", afInfo(1, 1, 0, 100, one, {}), std::nullopt},
      {"negative AF height", afInfo(1, 1, 100, -4, one, {}), std::nullopt},
      {"eight values only", {0, 0, 1, 1, 0, 0, 100, 100}, std::nullopt},
  };
  for (const Case& c : cases) {
    RawMeta m;
    apply(m, [&](TiffBuilder& b, auto ifd) { b.shorts(ifd, 38, c.info); });
    // Stopping here on a mismatch guarantees that c.points holds a value when it is dereferenced
    // below.
    ASSERT_EQ(m.af.has_value(), c.points.has_value()) << c.what;
    if (m.af) {
      EXPECT_EQ(m.af->points.size(), *c.points) << c.what;
    }
  }
}

// The older AF record: n points, `valid` listed, Canon and AF image sizes, one area size for
// all, then the x and y of each point and the in-focus words.
std::vector<uint16_t> afInfo1(int16_t n, int16_t valid, int16_t W, int16_t H, int16_t w, int16_t h,
                              const std::vector<int16_t>& positions,
                              const std::vector<uint16_t>& bits) {
  // The same W and H fill both size pairs, the Canon image and the AF image. Positions start at
  // index 8, all x before all y, so n points need at least 8 + 2n values.
  std::vector<uint16_t> a = {uint16_t(n), uint16_t(valid), uint16_t(W), uint16_t(H),
                             uint16_t(W), uint16_t(H),     uint16_t(w), uint16_t(h)};
  for (int16_t v : positions) a.push_back(uint16_t(v));
  a.insert(a.end(), bits.begin(), bits.end());
  return a;
}

TEST(CanonMakerNote, OlderAFRecordCountsYUpOnEOSBodiesAndDownOnPowerShots) {
  struct Case {
    std::string model;
    AFPoint second;
  };
  // Two areas of 100 × 80: one at the centre, one 1000 right and 500 off the centre line;
  // only the second in focus.
  const std::vector<Case> cases = {
      {"Canon EOS 30D", {3950, 1460, 100, 80, true}},
      {"", {3950, 1460, 100, 80, true}},
      {"Canon PowerShot G9", {3950, 2460, 100, 80, true}},
  };
  for (const Case& c : cases) {
    RawMeta m;
    m.model = c.model;
    apply(m, [](TiffBuilder& b, auto ifd) {
      b.shorts(ifd, 18, afInfo1(2, 2, 6000, 4000, 100, 80, {0, 1000, 0, 500}, {0b10}));
    });
    ASSERT_TRUE(m.af) << c.model;
    EXPECT_EQ(m.af->imageWidth, 6000);
    EXPECT_EQ(m.af->imageHeight, 4000);
    ASSERT_EQ(m.af->points.size(), 2u) << c.model;
    EXPECT_EQ(m.af->points[0], (AFPoint{2950, 1960, 100, 80, false})) << c.model;
    EXPECT_EQ(m.af->points[1], c.second) << c.model;
  }
}

TEST(CanonMakerNote, OlderAFRecordLimits) {
  struct Case {
    const char* what;
    std::vector<uint16_t> info;
    uint16_t type;
    std::optional<size_t> points;  // absent: af stays unset
  };
  const std::vector<int16_t> one = {10, -10};
  // Types 3 and 8, SHORT and SSHORT, are both accepted, while the same numbers stored as type 4,
  // LONG, are ignored. The row shorter than 2n has 10 values where two points need 12.
  const std::vector<Case> cases = {
      {"valid count 0", afInfo1(1, 0, 100, 100, 8, 8, one, {}), 3, 0},
      {"negative valid count", afInfo1(1, -5, 100, 100, 8, 8, one, {}), 3, 0},
      {"more valid than points", afInfo1(1, 9, 100, 100, 8, 8, one, {1}), 3, 1},
      {"no focus bits", afInfo1(1, 1, 100, 100, 8, 8, one, {}), 3, 1},
      {"signed shorts", afInfo1(1, 1, 100, 100, 8, 8, one, {1}), 8, 1},
      {"5000 points", afInfo1(5000, 1, 100, 100, 8, 8, one, {}), 3, std::nullopt},
      {"zero points", afInfo1(0, 0, 100, 100, 8, 8, one, {}), 3, std::nullopt},
      {"negative points", afInfo1(-3, 1, 100, 100, 8, 8, one, {}), 3, std::nullopt},
      {"list shorter than 2n", afInfo1(2, 2, 100, 100, 8, 8, one, {}), 3, std::nullopt},
      {"zero AF width", afInfo1(1, 1, 0, 100, 8, 8, one, {}), 3, std::nullopt},
      {"negative AF height", afInfo1(1, 1, 100, -4, 8, 8, one, {}), 3, std::nullopt},
      {"seven values only", {1, 1, 100, 100, 100, 100, 8}, 3, std::nullopt},
      {"LONG values", afInfo1(1, 1, 100, 100, 8, 8, one, {1}), 4, std::nullopt},
  };
  for (const Case& c : cases) {
    RawMeta m;
    m.model = "Canon EOS 30D";
    apply(m, [&](TiffBuilder& b, auto ifd) {
      // LONG entries take four bytes each, so the values are widened one by one and not just
      // relabelled with another type.
      if (c.type == 4) {
        b.longs(ifd, 18, std::vector<uint32_t>(c.info.begin(), c.info.end()));
      } else {
        b.shorts(ifd, 18, c.info, c.type);
      }
    });
    ASSERT_EQ(m.af.has_value(), c.points.has_value()) << c.what;
    if (m.af) {
      EXPECT_EQ(m.af->points.size(), *c.points) << c.what;
    }
  }
}

TEST(CanonMakerNote, NewerAFRecordWinsOverTheOlderOne) {
  // The two records differ in image size, so the resulting width tells which one was used.
  const auto older = afInfo1(1, 1, 3504, 2336, 78, 78, {8, 504}, {1});
  const auto newer = afInfo(1, 1, 6000, 4000, {100, 80, 0, 0}, {1});
  RawMeta both;
  apply(both, [&](TiffBuilder& b, auto ifd) {
    b.shorts(ifd, 18, older);
    b.shorts(ifd, 38, newer);
  });
  ASSERT_TRUE(both.af);
  EXPECT_EQ(both.af->imageWidth, 6000);

  // A newer record too short to read leaves the older one to speak.
  RawMeta damaged;
  apply(damaged, [&](TiffBuilder& b, auto ifd) {
    b.shorts(ifd, 18, older);
    // Nine values cover the header and one width, but a single point needs twelve.
    b.shorts(ifd, 38, {0, 0, 1, 1, 0, 0, 6000, 4000, 100});
  });
  ASSERT_TRUE(damaged.af);
  EXPECT_EQ(damaged.af->imageWidth, 3504);
  ASSERT_EQ(damaged.af->points.size(), 1u);
  // This comes from the older record, with y counting up for the empty model: 1752 + 8 - 39 = 1721
  // and 1168 - 504 - 39 = 625.
  EXPECT_EQ(damaged.af->points[0], (AFPoint{1721, 625, 78, 78, true}));
}

// Bodies before EXIF's LensModel (the 30D among them) name the lens in tag 0x95 only.
TEST(CanonMakerNote, LensNameOfTag0x95) {
  struct Case {
    const char* what;
    std::string exifLens;  // what EXIF gave before the maker note is read
    uint16_t type;
    std::string bytes;
    uint32_t count;  // 0: the bytes' length
    std::string lens;
  };
  using namespace std::string_literals;
  // The name has 21 characters, and 43 zero bytes pad it to the 64-byte field.
  const std::string eos30d = "EF-S18-55mm f/3.5-5.6"s + std::string(43, '\0');
  // The s suffix matters for literals containing \0, since a plain literal would be cut at the
  // first zero. The SHORT row declares 32 values, the same 64 bytes, so only its type is wrong.
  // The huge counts must be refused without reading past the data.
  const std::vector<Case> cases = {
      {"64-byte field of the 30D", "", 2, eos30d, 0, "EF-S18-55mm f/3.5-5.6"},
      {"EXIF's name stays", "EF24-105mm f/4L IS USM", 2, eos30d, 0, "EF24-105mm f/4L IS USM"},
      {"a blank EXIF name gives way", " \t", 2, eos30d, 0, "EF-S18-55mm f/3.5-5.6"},
      {"UNDEFINED bytes", "", 7, eos30d, 0, "EF-S18-55mm f/3.5-5.6"},
      {"spaces around", "", 2, "  EF50mm f/1.8 II   \0"s, 0, "EF50mm f/1.8 II"},
      {"all zero", "", 2, std::string(64, '\0'), 0, ""},
      {"SHORT values", "", 3, eos30d, 32, ""},
      {"count beyond the file", "", 2, eos30d, 1u << 30, ""},
      {"count at the 32-bit limit", "", 2, eos30d, 0xFFFFFFFFu, ""},
      {"control character", "", 2, "EF\x01S18-55mm\0"s, 0, ""},
      {"not UTF-8", "", 2, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s, 0, ""},
  };
  for (const Case& c : cases) {
    RawMeta m;
    m.lensModel = c.exifLens;
    apply(m, [&](TiffBuilder& b, auto ifd) {
      // The declared count is written separately from the bytes, which lets a row claim far more
      // data than is there.
      b.raw(ifd, 0x95, c.type, c.count ? c.count : uint32_t(c.bytes.size()),
            std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
    });
    // The stored name is trimmed before comparing, so spaces around it do not affect the result.
    EXPECT_EQ(Utf8::trimmedSpaces(m.lensModel), c.lens) << c.what;
  }
}

TEST(CanonMakerNote, BigEndianNoteAndMissingDirectory) {
  RawMeta m;
  // Passing false for le writes the file big-endian; the same tag must give the same fields.
  apply(
      m, [](TiffBuilder& b, auto ifd) { b.shorts(ifd, 1, cameraSettings(25, 7, 169, 35, 35)); },
      false);
  EXPECT_TRUE(m.cRaw);
  EXPECT_EQ(m.lensType, 169);

  // A valid little-endian header whose directory offset, 8, equals the file's length, so there is
  // no directory to read. The reader must return normally and leave the RawMeta equal to a default
  // one.
  const std::vector<uint8_t> header = {'I', 'I', 42, 0, 8, 0, 0, 0};
  RawMeta untouched;
  CanonMakerNote::apply(*TIFF::make(Bytes(header.data(), header.size()), 0), 8, untouched);
  EXPECT_EQ(untouched, RawMeta());
}

}  // namespace
