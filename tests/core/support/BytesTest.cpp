/*
 * Reads integers, four-character codes and text at byte offsets of a pointer-and-length buffer. A
 * read that does not fit whole gives an absent result, never a partial value, and the tests set
 * that apart from a present but empty string.
 */
#include "support/Bytes.h"

#include <gtest/gtest.h>

using ZunCore::Bytes;

namespace {

const std::vector<uint8_t> kData = {0x12, 0x34, 0x56, 0x78, 'C', 'R', 'X', ' ', 0xFF};

TEST(Bytes, IntegersInBothByteOrders) {
  const Bytes b(kData.data(), kData.size());
  EXPECT_EQ(b.u8(0), 0x12);
  EXPECT_EQ(b.u16(0, true), 0x3412);
  EXPECT_EQ(b.u16(0, false), 0x1234);
  EXPECT_EQ(b.u32(0, true), 0x78563412u);
  EXPECT_EQ(b.u32(0, false), 0x12345678u);
  EXPECT_EQ(b.u64(0, false), 0x12345678'43525820ull);
}

TEST(Bytes, ReadsOutsideTheBufferAreAbsent) {
  const Bytes b(kData.data(), kData.size());
  struct Case {
    int64_t pos;
    int width;
  };
  // With nine bytes the last offset is 8, so a two-byte read there needs a byte 9 that does not
  // exist. The INT64_MAX - 1 case would overflow if the bound were checked as pos + width.
  for (Case c : {Case{-1, 1}, Case{9, 1}, Case{8, 2}, Case{6, 4}, Case{2, 8},
                 Case{INT64_MAX - 1, 4}, Case{INT64_MIN, 2}}) {
    SCOPED_TRACE(c.pos);
    switch (c.width) {
      case 1: EXPECT_FALSE(b.u8(c.pos)); break;
      case 2: EXPECT_FALSE(b.u16(c.pos, true)); break;
      case 4: EXPECT_FALSE(b.u32(c.pos, true)); EXPECT_FALSE(b.fourcc(c.pos)); break;
      case 8: EXPECT_FALSE(b.u64(c.pos, true)); break;
    }
  }
  EXPECT_EQ(b.u8(8), 0xFF);
  EXPECT_FALSE(Bytes().u8(0));
}

TEST(Bytes, FourccRepairsInvalidUtf8) {
  const std::vector<uint8_t> data = {'a', 0xFF, 'b', 'c'};
  const Bytes b(data.data(), data.size());
  // 0xFF cannot occur in UTF-8 and becomes U+FFFD, three bytes long. The literal is split so that
  // "bc" is not taken as more hex digits.
  EXPECT_EQ(b.fourcc(0), "a\xEF\xBF\xBD" "bc");
  EXPECT_TRUE(Bytes(kData.data(), kData.size()).isFourcc(4, "CRX "));
}

TEST(Bytes, CstringStopsAtZeroAndTrimsSpaces) {
  const std::string s = std::string("  Canon  \0\0", 11);
  const Bytes b(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  EXPECT_EQ(b.cstring(0, 11), "Canon");
  EXPECT_EQ(b.cstring(2, 3), "Can");
  EXPECT_EQ(b.cstring(9, 2), "");
  EXPECT_FALSE(b.cstring(0, 12));
  EXPECT_FALSE(b.cstring(-1, 2));
  EXPECT_FALSE(b.cstring(0, -1));
  const std::string lines = "\tline\n ";
  const Bytes l(reinterpret_cast<const uint8_t*>(lines.data()), lines.size());
  // The trailing space goes but the newline stays: trimming covers spaces and tabs, not line ends.
  EXPECT_EQ(l.cstring(0, int64_t(lines.size())), "line\n");
}

}  // namespace
