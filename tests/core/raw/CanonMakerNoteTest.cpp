#include "raw/CanonMakerNote.h"

#include <gtest/gtest.h>

#include "TiffBuilder.h"

using namespace ZunCore;
using zuntest::TiffBuilder;

namespace {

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
  apply(shortList, [](TiffBuilder& b, auto ifd) { b.shorts(ifd, 1, cameraSettings(20, 7)); });
  EXPECT_TRUE(shortList.cRaw);
  EXPECT_EQ(shortList.lensType, 5);  // needs 25 values

  RawMeta exact;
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
  for (Case c : {Case{std::nullopt, 85}, Case{0.0, 85}, Case{35.0, 35}}) {
    RawMeta m;
    m.focalLength = c.before;
    apply(m, [](TiffBuilder& b, auto ifd) { b.shorts(ifd, 2, {0, 85, 0, 0}); });
    EXPECT_EQ(m.focalLength, c.after);
  }
}

TEST(CanonMakerNote, TenthMillimetreFocalData) {
  auto fill = [](TiffBuilder& b, auto ifd) {
    b.longs(ifd, 16473, {0, 0, 0, 0, 0, 0, 0, 355, 240, 700}, 9);  // SLONG
  };
  RawMeta m;
  apply(m, fill);
  EXPECT_EQ(m.focalLength, 35.5);
  EXPECT_EQ(m.lensMinFocal, 24);
  EXPECT_EQ(m.lensMaxFocal, 70);

  RawMeta ranged;
  ranged.lensMinFocal = 18;
  ranged.lensMaxFocal = 55;
  apply(ranged, fill);
  EXPECT_EQ(ranged.focalLength, 35.5);
  EXPECT_EQ(ranged.lensMinFocal, 18);
}

TEST(CanonMakerNote, BodySerial) {
  struct Case {
    std::string before;
    uint32_t serial;
    std::string after;
  };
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
  EXPECT_EQ(m.af->points[0], (AFPoint{2950, 1960, 100, 80, false}));
  EXPECT_EQ(m.af->points[1], (AFPoint{3975, 1480, 50, 40, true}));
}

TEST(CanonMakerNote, AFInformationLimits) {
  struct Case {
    const char* what;
    std::vector<uint16_t> info;
    std::optional<size_t> points;  // absent: af stays unset
  };
  const std::vector<int16_t> one = {10, 10, 0, 0};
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
    ASSERT_EQ(m.af.has_value(), c.points.has_value()) << c.what;
    if (m.af) {
      EXPECT_EQ(m.af->points.size(), *c.points) << c.what;
    }
  }
}

TEST(CanonMakerNote, BigEndianNoteAndMissingDirectory) {
  RawMeta m;
  apply(
      m, [](TiffBuilder& b, auto ifd) { b.shorts(ifd, 1, cameraSettings(25, 7, 169, 35, 35)); },
      false);
  EXPECT_TRUE(m.cRaw);
  EXPECT_EQ(m.lensType, 169);

  const std::vector<uint8_t> header = {'I', 'I', 42, 0, 8, 0, 0, 0};
  RawMeta untouched;
  CanonMakerNote::apply(*TIFF::make(Bytes(header.data(), header.size()), 0), 8, untouched);
  EXPECT_EQ(untouched, RawMeta());
}

}  // namespace
