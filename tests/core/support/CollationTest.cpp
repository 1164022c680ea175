/*
 * Pins the order in which file names are sorted: digit runs compare by value, and case and accents
 * count only as a last resort. finderCompare gives the sign and finderLess must agree with it, so
 * that std::sort can rely on the pair. Names that differ only in case, accents, leading zeros or
 * broken bytes still get a fixed order.
 */
#include "support/Collation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace ZunCore;

TEST(Collation, FinderOrderOfNames) {
  // Each pair in order; digits by value, case and accents only when nothing else differs.
  const std::pair<const char*, const char*> ordered[] = {
      {"IMG_9.CR3", "IMG_10.CR3"},
      {"IMG_2", "IMG_10"},
      {"img_9.jpg", "IMG_10.jpg"},
      {"a", "B"},
      {"B", "c"},
      {"árbol", "bosque"},
      {"e", "f"},
      {"é", "f"},
      {"/s/IMG_9.CR3", "/s/IMG_10.CR3"},
      {"/s/IMG_2.CR3", "/s/sub/IMG_1.CR3"},
      {"", "a"},
  };
  for (const auto& [a, b] : ordered) {
    EXPECT_LT(Collation::finderCompare(a, b), 0) << a << " < " << b;
    EXPECT_GT(Collation::finderCompare(b, a), 0) << b << " > " << a;
    EXPECT_TRUE(Collation::finderLess(a, b));
    EXPECT_FALSE(Collation::finderLess(b, a));
  }
}

TEST(Collation, TiesAreBrokenSoTheOrderIsTotal) {
  // The equality with -ba asks for the same magnitude both ways, not just opposite signs.
  for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{
           {"a", "A"}, {"e", "é"}, {"IMG_1", "img_1"}, {"IMG_01", "IMG_1"}}) {
    const int ab = Collation::finderCompare(a, b), ba = Collation::finderCompare(b, a);
    EXPECT_NE(ab, 0) << a << " / " << b;
    EXPECT_EQ(ab, -ba) << a << " / " << b;
  }
  EXPECT_EQ(Collation::finderCompare("IMG_1.CR3", "IMG_1.CR3"), 0);

  std::vector<std::string> names = {"IMG_10.CR3", "img_2.CR3", "IMG_1.CR3", "Éclair.jpg",
                                    "eclair.jpg", "IMG_100.CR3", "IMG_2.CR3"};
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return Collation::finderLess(a, b);
  });
  // Case and accent variants stay next to each other.
  ASSERT_EQ(names.size(), 7u);
  // names[3] and names[4] stand for themselves here because the order between img_2 and IMG_2 is
  // not pinned; the set comparison below checks that they are the two expected names.
  EXPECT_EQ((std::vector<std::string>(names.begin() + 2, names.end())),
            (std::vector<std::string>{"IMG_1.CR3", names[3], names[4], "IMG_10.CR3",
                                      "IMG_100.CR3"}));
  EXPECT_EQ((std::set<std::string>{names[0], names[1]}),
            (std::set<std::string>{"eclair.jpg", "Éclair.jpg"}));
  EXPECT_EQ((std::set<std::string>{names[3], names[4]}),
            (std::set<std::string>{"img_2.CR3", "IMG_2.CR3"}));
}

TEST(Collation, BrokenUtf8StillOrdersConsistently) {
  // Neither 0xFF nor 0xFE can occur in UTF-8. If both were merely replaced by the same substitute
  // character, the two names would compare equal.
  const std::string bad = "IMG_\xFF.jpg", other = "IMG_\xFE.jpg";
  const int ab = Collation::finderCompare(bad, other);
  EXPECT_EQ(ab, -Collation::finderCompare(other, bad));
  EXPECT_NE(ab, 0);
  EXPECT_EQ(Collation::finderCompare(bad, bad), 0);
}
