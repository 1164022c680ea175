#include "raw/HotPixels.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace ZunCore;

namespace {

// A flat field of w × h samples of one value.
struct Field {
  int64_t w, h;
  std::vector<uint16_t> data;
  Field(int64_t w, int64_t h, uint16_t v) : w(w), h(h), data(size_t(w * h), v) {}
  uint16_t& at(int64_t x, int64_t y) { return data[size_t(y * w + x)]; }
  std::vector<HotPixels::Found> clean(float black = 512, float white = 16383) {
    return HotPixels::clean(data, w, h, black, white);
  }
};

TEST(HotPixels, HotAndDeadSamplesInAFlatField) {
  Field hot(40, 40, 512);
  hot.at(20, 21) = 4000;
  const auto found = hot.clean();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], (HotPixels::Found{20, 21, 4000, 512}));
  EXPECT_EQ(hot.at(20, 21), 512);

  Field dead(40, 40, 2000);
  dead.at(17, 9) = 0;
  ASSERT_EQ(dead.clean().size(), 1u);
  EXPECT_EQ(dead.at(17, 9), 2000);
}

TEST(HotPixels, ABrightNeighbourIsToleratedTwoMakeAStar) {
  // A sample lit by its neighbours is a real feature; a single lit neighbour is not enough.
  struct Case {
    int litNeighbours;
    bool replaced;
  };
  for (Case c : {Case{0, true}, Case{1, true}, Case{2, false}, Case{4, false}}) {
    Field f(40, 40, 512);
    f.at(20, 20) = 4000;
    const std::pair<int, int> around[4] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (int k = 0; k < c.litNeighbours; ++k) f.at(20 + around[k].first, 20 + around[k].second) = 3000;
    f.clean();
    EXPECT_EQ(f.at(20, 20) != 4000, c.replaced) << c.litNeighbours;
  }
}

TEST(HotPixels, BordersAreNeverExamined) {
  Field f(40, 40, 512);
  f.at(20, 3) = 4000;   // row 3
  f.at(36, 20) = 4000;  // fourth column from the right edge
  f.at(3, 20) = 4000;
  f.at(20, 36) = 4000;
  f.at(35, 35) = 4000;  // the last examined row and column
  const auto found = f.clean();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].x, 35);
  EXPECT_EQ(found[0].y, 35);
}

TEST(HotPixels, FramesTooSmallOrWithoutRangeAreUntouched) {
  struct Case {
    int64_t w, h;
    float black, white;
  };
  for (Case c : {Case{16, 1000, 512, 16383}, Case{1000, 16, 512, 16383}, Case{40, 40, 512, 512},
                 Case{40, 40, 600, 512}}) {
    Field f(c.w, c.h, 512);
    f.at(8, 8) = 4000;
    EXPECT_TRUE(f.clean(c.black, c.white).empty());
    EXPECT_EQ(f.at(8, 8), 4000);
  }
}

TEST(HotPixels, ThresholdFollowsTheRange) {
  // The threshold is 8 below a range of 800 and a hundredth of the range from there: on a
  // flat field at black, a sample is hot once it exceeds the threshold. A white level beyond any
  // sample (a DNG's 2^32 - 1) makes a threshold no sample passes; taken as an int, that range
  // wrapped to a threshold of 8.
  struct Case {
    float white;
    uint16_t value;
    bool replaced;
  };
  for (Case c : {Case{799, 9, true}, Case{799, 8, false}, Case{900, 10, true},
                 Case{900, 9, false}, Case{4294967295.0f, 65535, false},
                 Case{4294967295.0f, 9, false}}) {
    Field f(40, 40, 0);
    f.at(20, 20) = c.value;
    f.clean(0, c.white);
    EXPECT_EQ(f.at(20, 20) != c.value, c.replaced) << c.white << " " << c.value;
  }
}

TEST(HotPixels, TestsReadTheMosaicAsItWasOnEntry) {
  // Two hot samples two apart see each other as axis neighbours; both stay candidates only
  // if neither sees the other already cleaned, and then neither passes: both are left.
  Field f(40, 40, 512);
  f.at(20, 20) = 4000;
  f.at(22, 20) = 4000;
  EXPECT_TRUE(f.clean().empty());
}

TEST(HotPixels, SwitchReadsZunHotOnce) {
  // The switch is read on first use in this process; each test runs in its own process.
  setenv("ZUN_HOT", "0", 1);
  EXPECT_FALSE(HotPixels::enabled());
  setenv("ZUN_HOT", "1", 1);
  EXPECT_FALSE(HotPixels::enabled());  // read once
  HotPixels::setEnabled(true);
  EXPECT_TRUE(HotPixels::enabled());
}

}  // namespace
