/*
 * Checks the exposure merge by arithmetic on flat synthetic mosaics, then on brackets cut from a
 * real raw frame. The synthetic cases give each frame a single level, so the expected scale,
 * weight and ghost share can be worked out by hand. The real cases build shots with known
 * exposures and moves, turn them into frames, merge them and compare each result with the crop
 * they came from. That comparison relies on the darkest shot being the base at −2 EV. The tests on
 * real data need the fixtures, and the last one also passes inputs and result through DNG files.
 */
#include "merge/HDRMerge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "raw/RawDecoder.h"
#include "support/Fixtures.h"
#include "support/TestBrackets.h"

using namespace ZunCore;
using HDRMerge::Frame;

namespace {

// A flat margin-free mosaic: every sample at `level`.
std::shared_ptr<RawImage> flatMosaic(int64_t width, int64_t height, uint16_t level,
                                     float white = 4095, float black = 0) {
  // The raw and visible sizes are equal, so a test can index the samples with the width alone. One
  // black level fills all four entries, which keeps the expected signal the same whatever the
  // colour of the sample.
  auto r = std::make_shared<RawImage>();
  r->rawWidth = r->width = width;
  r->rawHeight = r->height = height;
  r->data.assign(size_t(width * height), level);
  r->black = {black, black, black, black};
  r->white = white;
  r->camMul = {2, 1, 1.5f, 0};
  r->cfa = {0, 1, 3, 2};
  r->model = "Prueba";
  return r;
}

// This indexing holds only because a merged mosaic has no margins: its row stride is its visible
// width.
uint16_t mergedAt(const HDRMerge::Result& r, int64_t x, int64_t y) {
  return r.raw->data[size_t(y * r.raw->width + x)];
}

TEST(HDRMerge, RefusesFramesThatDoNotMatch) {
  // The levels 100 and 200 agree with the exposures 1 and 2, so these two frames form a valid
  // pair. Each refusal below spoils one thing about such a pair, and the last line shows that the
  // pair itself does merge.
  const auto a = flatMosaic(64, 64, 100), b = flatMosaic(64, 64, 200);
  auto shorter = flatMosaic(64, 62, 200);
  auto otherPattern = flatMosaic(64, 64, 200);
  otherPattern->cfa = {1, 0, 2, 3};
  auto lying = flatMosaic(64, 64, 200);
  // The stated size stays 64 × 64 while only 100 samples remain, so a merge that trusted the size
  // would read past the end of the data.
  lying->data.resize(100);
  EXPECT_FALSE(HDRMerge::merge({{a, 1}}));
  EXPECT_FALSE(HDRMerge::merge({{a, 1}, {shorter, 2}}));
  EXPECT_FALSE(HDRMerge::merge({{a, 1}, {otherPattern, 2}}));
  EXPECT_FALSE(HDRMerge::merge({{a, 1}, {lying, 2}}));
  EXPECT_FALSE(HDRMerge::merge({{a, 1}, {nullptr, 2}}));
  // A frame one sample wide cannot hold a whole 2 × 2 colour block.
  EXPECT_FALSE(HDRMerge::merge({{flatMosaic(1, 64, 100), 1}, {flatMosaic(1, 64, 100), 2}}));
  for (const double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(HDRMerge::merge({{a, 1}, {b, bad}})) << bad;
  }
  EXPECT_TRUE(HDRMerge::merge({{a, 1}, {b, 2}}));
}

TEST(HDRMerge, WhiteNotAboveBlackIsRefusedInWords) {
  const auto a = flatMosaic(64, 64, 100);
  // Equal, below and NaN. A NaN compares false with everything, so a test written as white <=
  // black would let it through.
  for (const float white : {100.0f, 99.0f, std::numeric_limits<float>::quiet_NaN()}) {
    const auto dead = flatMosaic(64, 64, 100, white, 100);
    try {
      // Unlike the mismatches above, which give an empty result, this case throws. The message
      // counts frames from 1, so the frame at index 1 is "La toma 2".
      HDRMerge::merge({{a, 1}, {dead, 2}});
      ADD_FAILURE() << "merged a frame without range, white " << white;
    } catch (const Fusion::Failure& f) {
      EXPECT_EQ(f.message(),
                "La toma 2 no sirve para un HDR: su nivel de blanco no supera al de negro");
    }
  }
}

TEST(HDRMerge, BaseGainsAndOffset) {
  struct Case {
    std::vector<double> exposures;
    int64_t base;
    std::vector<double> gains;
    double evOffset;
  };
  // The base is the least exposed frame, the first one on a tie, and each gain is an exposure
  // divided by the base's. The expected offsets are log2 of the middle gain once sorted, the upper
  // one for an even count: 4, 16, 1, 64 sorts to 1, 4, 16, 64, whose upper middle is 16, giving 4
  // EV.
  const Case cases[] = {
      {{4, 1, 1}, 1, {4, 1, 1}, 0},
      {{1, 4, 16}, 0, {1, 4, 16}, 2},
      {{2, 1}, 1, {2, 1}, 1},
      {{0.01, 0.04, 0.0025, 0.16}, 2, {4, 16, 1, 64}, 4},
  };
  for (const Case& c : cases) {
    std::vector<Frame> frames;
    for (double e : c.exposures) frames.push_back({flatMosaic(64, 64, 100), e});
    const auto r = HDRMerge::merge(frames);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->baseIndex, c.base);
    ASSERT_EQ(r->gains.size(), c.gains.size());
    for (size_t i = 0; i < c.gains.size(); ++i) EXPECT_DOUBLE_EQ(r->gains[i], c.gains[i]);
    EXPECT_DOUBLE_EQ(r->evOffset, c.evOffset);
  }
}

TEST(HDRMerge, OutputScaleAndWhite) {
  struct Case {
    float white, black;
    uint16_t level;  // every sample of the base
    float outWhite;
    uint16_t out;  // the merged sample where the other frame is clipped away
  };
  // The output black is 256 and the signal is multiplied by 4, or by a smaller whole number when 4
  // would pass 60000. A range of 16000 would reach 64000, so it takes 3 and its white is 256 +
  // 48000 = 48256. A range of 14335 still fits with 4: 256 + 57340 = 57596.
  const Case cases[] = {
      {16383, 2048, 3048, 57596, 256 + 4 * 1000},
      {4095, 256, 1256, 15612, 256 + 4 * 1000},
      {16000, 0, 1000, 48256, 256 + 3 * 1000},
      // A range above the ceiling is scaled down to it, not flattened.
      {65535, 0, 32768, 60256, uint16_t(std::lround(256 + 32768 * 60000.0 / 65535))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.white);
    const auto base = flatMosaic(64, 64, c.level, c.white, c.black);
    // Every sample sits at the white level, so this frame gets no weight and the output shows the
    // base's scale alone.
    const auto bright = flatMosaic(64, 64, uint16_t(c.white), c.white, c.black);
    const auto r = HDRMerge::merge({{base, 1}, {bright, 4}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->raw->white, c.outWhite);
    EXPECT_EQ(r->raw->black, (std::array<float, 4>{256, 256, 256, 256}));
    EXPECT_EQ(mergedAt(*r, 3, 5), c.out);
    EXPECT_EQ(r->ghost, 0);
  }
}

// Base range 4095 (scale 4); the other frame has twice the exposure.
TEST(HDRMerge, ClippingWeightAndGhostTest) {
  struct Case {
    const char* name;
    uint16_t base, other;
    uint16_t out;
    bool ghost;
  };
  // A merged signal is the weighted sum of the samples divided by the weighted sum of the gains.
  // With full weight, 1000 and 2010 give 3010 / 3. In the rejected case 1200 / 2 = 600 is too far
  // from the base's 1000, so the base stands alone and the ghost share is 1.
  const Case cases[] = {
      // 80 % of the range: weight 0.5, (1640 + 0.5·3276) / (1 + 0.5·2).
      {"weight one half at 80 %", 1640, 3276, 256 + 4 * 1639, false},
      {"weight 0 at 90 %", 1840, 3686, 256 + 4 * 1840, false},
      {"full weight below 70 %", 1000, 2010, uint16_t(std::lround(256 + 4 * 3010 / 3.0)), false},
      {"disagreement rejected", 1000, 1200, 256 + 4 * 1000, true},
      // At 95 % of the base range no ghost test runs: the other frame is averaged in.
      {"no test near the base's clip", 3890, 1000, 256 + 4 * (3890 + 1000) / 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Alignment is switched off, as a flat frame has no detail to align by.
    const auto r =
        HDRMerge::merge({{flatMosaic(32, 32, c.base), 1}, {flatMosaic(32, 32, c.other), 2}}, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(mergedAt(*r, 7, 9), c.out);
    EXPECT_EQ(r->ghost, c.ghost ? 1.0 : 0.0);
  }
}

TEST(HDRMerge, OddSidesDropTheLastColumnAndRow) {
  // An odd side would cut a 2 × 2 colour block in half, so 65 × 63 becomes 64 × 62, and the data
  // is packed to that size.
  const auto r = HDRMerge::merge({{flatMosaic(65, 63, 100), 1}, {flatMosaic(65, 63, 200), 2}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->raw->width, 64);
  EXPECT_EQ(r->raw->height, 62);
  EXPECT_EQ(r->raw->rawWidth, 64);
  EXPECT_EQ(r->raw->data.size(), size_t(64 * 62));
  EXPECT_EQ(r->raw->camMul, (std::array<float, 4>{2, 1, 1.5f, 0}));
  EXPECT_EQ(r->raw->model, "Prueba");
}

TEST(HDRMerge, RelativeExposureTreatsZeroAsMissing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::optional<double> time, iso, f;
    double expected;
  };
  // The value is time × ISO / 100 / f². For the first case, 0.02 × 2 / 4 = 0.01. A part that is
  // absent, zero, negative or not finite falls back to 0.01 s, ISO 100 or f/1, so the result stays
  // usable as a divisor.
  const Case cases[] = {
      {0.02, 200, 2, 0.01},     {std::nullopt, std::nullopt, std::nullopt, 0.01},
      {0, 0, 0, 0.01},          {nan, inf, nan, 0.01},
      {-1, -100, -2, 0.01},     {inf, 400, 1, 0.04},
      {0.01, 100, 4, 0.000625},
  };
  for (const Case& c : cases) {
    const double e = HDRMerge::relativeExposure(c.time, c.iso, c.f);
    EXPECT_TRUE(std::isfinite(e));
    EXPECT_DOUBLE_EQ(e, c.expected);
  }
}

TEST(HDRMerge, LogPlaneCells) {
  auto r = flatMosaic(40, 24, 100);
  r->data[0] = 4000;  // one sample near the white spoils its cell for matching
  // Each cell covers 2 × 2 colour blocks, or 4 × 4 samples, so 40 × 24 gives 10 × 6 cells. The
  // last argument divides the signal before the logarithm, which puts frames of different exposure
  // on one level.
  const auto plane = HDRMerge::logPlane(*r, 2, 2);
  ASSERT_EQ(plane.w, 10);
  ASSERT_EQ(plane.h, 6);
  EXPECT_FALSE(plane.ok[0]);
  EXPECT_TRUE(plane.ok[1]);
  EXPECT_FLOAT_EQ(plane.v[1], std::log2(100.0f / 2));
  // A zero divisor, like data shorter than the stated size, gives an empty plane.
  EXPECT_EQ(HDRMerge::logPlane(*r, 1, 0).w, 0);
  r->data.resize(10);
  EXPECT_TRUE(HDRMerge::logPlane(*r, 1, 2).v.empty());
}

// ---- Brackets cut out of a real mosaic.

constexpr double kBracketEvs[] = {-2, 0, 2};

// |merged − 256 − source signal| over the crop, leaving out the samples of `skip` (x, y, w,
// h): the base is the −2 EV shot, so with the scale of 4 a merged level is one source level.
int worstDifference(const HDRMerge::Result& r, const RawImage& crop,
                    std::array<int64_t, 4> skip = {0, 0, 0, 0}) {
  int worst = 0;
  for (int64_t y = 0; y < r.raw->height; ++y) {
    for (int64_t x = 0; x < r.raw->width; ++x) {
      // The default rectangle has no width or height, so it skips nothing.
      if (x >= skip[0] && x < skip[0] + skip[2] && y >= skip[1] && y < skip[1] + skip[3]) continue;
      // The black level belongs to the colour at this place in the 2 × 2 pattern, which takes a
      // crop that starts on a whole block.
      const double black = crop.black[crop.cfa[2 * (y & 1) + (x & 1)]];
      const double want = 256 + std::round(crop.data[size_t(y * crop.width + x)] - black);
      worst = std::max(worst, int(std::fabs(mergedAt(r, x, y) - want)));
    }
  }
  return worst;
}

std::vector<Frame> framesOf(const std::vector<zuntest::BracketShot>& shots) {
  std::vector<Frame> frames;
  // Each frame owns a copy of its shot, so changing a shot later leaves frames already built
  // untouched.
  for (const auto& s : shots) frames.push_back({std::make_shared<RawImage>(s.raw), s.exposureTime});
  return frames;
}

TEST(HDRMerge, RealBracketIsAlignedAndExact) {
  ZUN_REQUIRE_FIXTURES();
  const auto src = zuntest::source30D();
  ASSERT_TRUE(src);
  const int64_t x = 1200, y = 800, w = 768, h = 704;
  // The moves are even in both directions, so each sample still meets one of its own colour.
  const std::pair<int64_t, int64_t> moves[] = {{0, 0}, {8, 0}, {-12, 16}};
  const auto shots = zuntest::makeBracket(*src, x, y, w, h, kBracketEvs, moves);
  const auto r = HDRMerge::merge(framesOf(shots));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->baseIndex, 0);
  EXPECT_DOUBLE_EQ(r->evOffset, 2);
  using S = std::pair<int64_t, int64_t>;
  EXPECT_EQ(r->shifts, (std::vector<S>{{0, 0}, {8, 0}, {-12, 16}}));
  EXPECT_LT(r->ghost, 0.001);
  const RawImage crop = zuntest::cropMosaic(*src, x, y, w, h);
  // The few levels allowed leave room for rounding in the simulated shots and in the merge.
  EXPECT_LE(worstDifference(*r, crop), 3);

  // Without alignment the moved shots blur the result and part of them is rejected.
  const auto unaligned = HDRMerge::merge(framesOf(shots), false);
  ASSERT_TRUE(unaligned);
  EXPECT_GT(unaligned->ghost, 0.005);
  EXPECT_GT(worstDifference(*unaligned, crop), 30);
}

// A move beyond the fine search's reach is found by the coarse one first.
TEST(HDRMerge, RealBracketWithALargeMove) {
  ZUN_REQUIRE_FIXTURES();
  const auto src = zuntest::source30D();
  ASSERT_TRUE(src);
  const int64_t x = 800, y = 600, w = 1280, h = 1152;
  const double evs[] = {0, -2};
  // Only the first shot has a move; the second is expected to stay at (0, 0). It is also the
  // darker one, so it is the base the first is measured against.
  const std::pair<int64_t, int64_t> moves[] = {{40, -24}};
  const auto r = HDRMerge::merge(framesOf(zuntest::makeBracket(*src, x, y, w, h, evs, moves)));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->baseIndex, 1);
  using S = std::pair<int64_t, int64_t>;
  EXPECT_EQ(r->shifts, (std::vector<S>{{40, -24}, {0, 0}}));
}

TEST(HDRMerge, MovingBlockRaisesGhostAndKeepsTheBase) {
  ZUN_REQUIRE_FIXTURES();
  const auto src = zuntest::source30D();
  ASSERT_TRUE(src);
  const int64_t x = 1200, y = 800, w = 256, h = 256;
  auto shots = zuntest::makeBracket(*src, x, y, w, h, kBracketEvs);
  // The unchanged bracket is merged first, as its own ghost share is the level the moved one must
  // exceed.
  const auto still = HDRMerge::merge(framesOf(shots));
  ASSERT_TRUE(still);
  // The block lands at (128, 128) in the middle exposure, not in the base. The rectangle skipped
  // below must match that place and size.
  zuntest::moveBlock(shots[1].raw, 0, 0, 128, 128, 64, 64);
  const auto moved = HDRMerge::merge(framesOf(shots));
  ASSERT_TRUE(moved);
  EXPECT_GT(moved->ghost, still->ghost + 0.005);
  // Where nothing moved, the result is still the scene.
  EXPECT_LE(worstDifference(*moved, zuntest::cropMosaic(*src, x, y, w, h), {128, 128, 64, 64}), 3);
}

TEST(HDRMerge, MergedDngDecodesToItsSamples) {
  ZUN_REQUIRE_FIXTURES();
  const auto src = zuntest::source30D();
  ASSERT_TRUE(src);
  zuntest::TempDir dir;
  const auto shots = zuntest::makeBracket(*src, 1200, 800, 256, 192, kBracketEvs);
  std::vector<Frame> frames;
  for (size_t i = 0; i < shots.size(); ++i) {
    const auto file = dir / ("IMG_000" + std::to_string(i + 1) + ".dng");
    zuntest::writeShotDng(file, shots[i].raw, shots[i].exposureTime);
    const auto back = RawDecoder::decode(file);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->width, 256);
    frames.push_back({back, shots[i].exposureTime});
  }
  const auto r = HDRMerge::merge(frames);
  ASSERT_TRUE(r);
  const auto out = dir / "IMG_0001-HDR.dng";
  zuntest::writeShotDng(out, *r->raw, 0.0025);
  const auto back = RawDecoder::decode(out);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->width, 256);
  ASSERT_EQ(back->height, 192);
  EXPECT_EQ(back->white, r->raw->white);
  EXPECT_EQ(back->cfa, r->raw->cfa);
  std::vector<uint16_t> visible;
  for (int64_t row = 0; row < back->height; ++row) {
    // A decoded file may carry margins, so the visible rows are gathered one by one before they
    // are compared with the margin-free merge.
    const uint16_t* from = back->data.data() + (back->top + row) * back->rawWidth + back->left;
    visible.insert(visible.end(), from, from + back->width);
  }
  EXPECT_EQ(visible, r->raw->data);
}

}  // namespace
