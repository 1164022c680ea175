#include "raw/TIFF.h"

#include <gtest/gtest.h>

#include "TiffBuilder.h"

using namespace ZunCore;
using zuntest::TiffBuilder;

namespace {

Bytes over(const std::vector<uint8_t>& v) { return Bytes(v.data(), v.size()); }

TEST(TIFFHeader, ByteOrderAndMagic) {
  struct Case {
    std::vector<uint8_t> header;
    bool allowDCP;
    bool valid;
    bool le;
  };
  const std::vector<Case> cases = {
      {{'I', 'I', 0x2A, 0x00}, false, true, true},
      {{'M', 'M', 0x00, 0x2A}, false, true, false},
      {{'I', 'I', 'R', 'C'}, false, false, true},
      {{'I', 'I', 'R', 'C'}, true, true, true},
      {{'M', 'M', 0x2A, 0x00}, false, false, false},
      {{'I', 'M', 0x2A, 0x00}, false, false, true},
      {{'I', 'I', 0x2A}, false, false, true},
  };
  for (const Case& c : cases) {
    auto t = TIFF::make(over(c.header), 0, c.allowDCP);
    EXPECT_EQ(t.has_value(), c.valid);
    if (t) {
      EXPECT_EQ(t->le(), c.le);
    }
  }
  // The header may sit anywhere in the buffer.
  const std::vector<uint8_t> inside = {0, 0, 0, 'M', 'M', 0x00, 0x2A};
  ASSERT_TRUE(TIFF::make(over(inside), 3));
  EXPECT_FALSE(TIFF::make(over(inside), -1));
}

// A directory of n entries, each a SHORT of one value, with a next offset after them.
std::vector<uint8_t> directoryOf(uint16_t n, uint32_t next) {
  TiffBuilder b;
  auto ifd = b.addIfd();
  for (uint16_t i = 0; i < n; ++i) b.shorts(ifd, uint16_t(1000 + i), {i});
  auto bytes = b.build();
  const size_t nextPos = 8 + 2 + 12 * size_t(n);
  bytes[nextPos] = uint8_t(next);
  bytes[nextPos + 1] = uint8_t(next >> 8);
  return bytes;
}

TEST(TIFFDirectory, CountsAbove999AreDamage) {
  const auto ok = directoryOf(999, 0);
  auto tiff = TIFF::make(over(ok), 0);
  const auto dir = tiff->ifd(8);
  EXPECT_EQ(dir.entries.size(), 999u);
  EXPECT_EQ(tiff->u32(dir.find(1998)), 998u);
  EXPECT_FALSE(dir.next);

  auto bad = directoryOf(999, 8);
  bad[8] = 0xE8;  // count 1000
  bad[9] = 0x03;
  const auto none = TIFF::make(over(bad), 0)->ifd(8);
  EXPECT_TRUE(none.entries.empty());
  EXPECT_FALSE(none.next);
}

TEST(TIFFDirectory, NextOffsetAndTruncation) {
  const auto bytes = directoryOf(2, 8);  // points back at itself: the caller decides
  const auto tiff = TIFF::make(over(bytes), 0);
  EXPECT_EQ(tiff->ifd(8).next, 8);

  // Cut inside the second entry: the first one survives, the walk ends there.
  std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 8 + 2 + 12 + 6);
  const auto dir = TIFF::make(over(cut), 0)->ifd(8);
  EXPECT_EQ(dir.entries.size(), 1u);
  EXPECT_FALSE(dir.next);
  EXPECT_TRUE(TIFF::make(over(bytes), 0)->ifd(100000).entries.empty());
  EXPECT_TRUE(TIFF::make(over(bytes), 0)->ifd(-8).entries.empty());
}

TEST(TIFFDirectory, LaterDuplicateTagWins) {
  TiffBuilder b;
  auto ifd = b.addIfd();
  b.shorts(ifd, 274, {1});
  b.shorts(ifd, 256, {10});
  b.shorts(ifd, 274, {6});
  const auto bytes = b.build();
  const auto tiff = TIFF::make(over(bytes), 0);
  const auto dir = tiff->ifd(8);
  EXPECT_EQ(dir.entries.size(), 2u);
  EXPECT_EQ(tiff->u32(dir.find(274)), 6u);
}

class TIFFValues : public ::testing::TestWithParam<bool> {};

TEST_P(TIFFValues, ReadersInBothByteOrders) {
  const bool le = GetParam();
  TiffBuilder b(le);
  auto ifd = b.addIfd();
  b.ascii(ifd, 271, "Can");                          // 4 bytes with the zero: in the entry
  b.ascii(ifd, 272, "Canon EOS R6");                 // out of line
  b.shorts(ifd, 1, {1, 65535, 7});
  b.longs(ifd, 2, {1, 2, 3});
  b.rationals(ifd, 3, {{1, 250}, {5, 0}, {28, 10}});
  b.rationals(ifd, 4, {{uint32_t(-3), 2}}, 10);      // SRATIONAL
  b.raw(ifd, 5, 7, 10, std::vector<uint8_t>(10, 1));  // UNDEFINED of 10 bytes
  b.longs(ifd, 6, {0x3F800000, 0x40000000}, 11);     // FLOAT 1.0, 2.0
  b.longs(ifd, 7, {70000});
  b.ascii(ifd, 8, "C");  // 2 bytes: less than one 32-bit value
  const auto bytes = b.build();
  const auto tiff = TIFF::make(over(bytes), 0);
  ASSERT_TRUE(tiff);
  const auto d = tiff->ifd(8);

  EXPECT_EQ(tiff->text(d.find(271)), "Can");
  EXPECT_EQ(tiff->text(d.find(272)), "Canon EOS R6");
  EXPECT_EQ(tiff->u16s(d.find(1)), (std::vector<uint16_t>{1, 65535, 7}));
  EXPECT_EQ(tiff->i16s(d.find(1)), (std::vector<int16_t>{1, -1, 7}));
  EXPECT_EQ(tiff->u32(d.find(1)), 1u);  // SHORT read as 16-bit
  EXPECT_TRUE(tiff->u16s(d.find(2)).empty());  // LONG is not SHORT
  EXPECT_EQ(tiff->u32s(d.find(2)), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(tiff->u32s(d.find(1)), (std::vector<uint32_t>{1, 65535, 7}));
  EXPECT_EQ(tiff->i32s(d.find(2)).size(), 3u);
  EXPECT_EQ(tiff->i32s(d.find(5)).size(), 2u);  // 10 bytes give two whole values
  EXPECT_TRUE(tiff->i32s(d.find(8)).empty());
  EXPECT_EQ(tiff->rationals(d.find(3)), (std::vector<double>{1.0 / 250, 2.8}));
  EXPECT_EQ(tiff->rationals(d.find(4)), (std::vector<double>{-1.5}));
  EXPECT_TRUE(tiff->rationals(d.find(2)).empty());
  EXPECT_EQ(tiff->floats(d.find(6)), (std::vector<float>{1.0f, 2.0f}));
  EXPECT_EQ(tiff->u32(d.find(7)), 70000u);
  EXPECT_EQ(tiff->raw(d.find(5)), std::vector<uint8_t>(10, 1));
  EXPECT_FALSE(tiff->text(d.find(1)));  // SHORT is not text
  EXPECT_FALSE(tiff->u32(d.find(999)));
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, TIFFValues, ::testing::Bool());

TEST(TIFFValues, OutOfRangeValuesAreSkippedNotFatal) {
  TiffBuilder b;
  auto ifd = b.addIfd();
  b.longs(ifd, 1, {10, 20, 30});
  b.shorts(ifd, 2, {5});
  auto bytes = b.build();
  const auto tiff = TIFF::make(over(bytes), 0);
  auto d = tiff->ifd(8);
  // Move the LONG list so only its first value is inside the buffer.
  TIFFEntry* longs = const_cast<TIFFEntry*>(d.find(1));
  longs->valueOffset = int64_t(bytes.size()) - 4;
  EXPECT_EQ(tiff->u32s(longs).size(), 1u);
  longs->valueOffset = int64_t(bytes.size());
  EXPECT_TRUE(tiff->u32s(longs).empty());
  EXPECT_FALSE(tiff->raw(longs));
  EXPECT_FALSE(tiff->u32(longs));
  // A count of four billion reads only what the buffer holds, without walking the rest.
  longs->valueOffset = 0;
  longs->count = 0xFFFFFFFF;
  longs->size = longs->count * 4;
  EXPECT_EQ(tiff->u32s(longs).size(), bytes.size() / 4);
  EXPECT_FALSE(tiff->raw(longs));
  // The other entry is untouched by its neighbour's damage.
  EXPECT_EQ(tiff->u32(d.find(2)), 5u);
}

}  // namespace
