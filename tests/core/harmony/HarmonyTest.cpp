/*
 * Checks the colour harmony functions on synthetic input, without photos or the render engine.
 * Small pictures with known hues and pixel counts go through the analysis, while hand-built
 * swatches, fits and moves feed the later steps directly, so a failure points at one step of the
 * chain analysis, fit, moves, ranges and reading. The builders in the unnamed namespace supply
 * that input, and two tests near the end run several steps in sequence. Many cases sit in pairs
 * just inside and just outside a limit, so changing a limit in the harmony code means recomputing
 * the numbers here. The tests share no mutable state and can run in any order.
 */
#include "harmony/Harmony.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "edit/ColorNames.h"

using namespace ZunCore;
namespace H = ZunCore::Harmony;

namespace {

// Despite the name it also serves as a broken skin reading, locked hue, amount, turn and share,
// not just as a hue.
constexpr double kNaNHue = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfHue = std::numeric_limits<double>::infinity();

struct Rgb8 {
  uint8_t r, g, b;
};

// Clamps before scaling because a requested lightness and chroma can lie outside the sRGB gamut,
// where a channel falls below 0 or above 1 and the cast to eight bits would wrap.
uint8_t channel8(double v) {
  return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

// The 8-bit colour nearest OKLCH (lightness, chroma, degree + 0.5) whose hue still truncates to
// `degree`: the analysis files a pixel under the whole degree below its hue.
Rgb8 patchColour(int degree, double chroma, double lightness) {
  // Aims at the middle of the degree, which leaves the most room for 8-bit rounding to shift the
  // hue either way without leaving it.
  const ColorNames::RGB c = ColorNames::srgb(lightness, chroma, degree + 0.5);
  const int r0 = channel8(c.r), g0 = channel8(c.g), b0 = channel8(c.b);
  std::optional<Rgb8> best;
  double bestMiss = 1e9;
  // Rounding to 8 bits can push the hue into a neighbouring degree, so up to 343 neighbours, three
  // steps either way per channel, are tried and those in another degree are skipped.
  for (int dr = -3; dr <= 3; ++dr) {
    for (int dg = -3; dg <= 3; ++dg) {
      for (int db = -3; db <= 3; ++db) {
        const int r = std::clamp(r0 + dr, 0, 255), g = std::clamp(g0 + dg, 0, 255),
                  b = std::clamp(b0 + db, 0, 255);
        const ColorNames::LCh lch = ColorNames::oklch(r, g, b);
        if (int(lch.h) != degree) continue;
        // Chroma counts ten times as much as lightness: a miss of 0.01 in chroma costs 1, as does
        // 0.1 in lightness. Chroma decides a pixel's weight in the analysis, so the expected
        // shares depend on it.
        const double miss = std::abs(lch.C - chroma) * 100 + std::abs(lch.L - lightness) * 10;
        if (miss < bestMiss) {
          bestMiss = miss;
          best = Rgb8{uint8_t(r), uint8_t(g), uint8_t(b)};
        }
      }
    }
  }
  // The failure is recorded without stopping the test, and the grey fallback below keeps the
  // picture at its expected size. Grey adds no colour, so later checks in that test may fail as
  // well.
  EXPECT_TRUE(best) << "no 8-bit colour at " << degree << "°";
  return best.value_or(Rgb8{128, 128, 128});
}

// A picture made of populations of one colour each, one pixel row per population after
// another: what the analysis sees does not depend on where pixels lie.
struct Population {
  int degree;
  int pixels;
  // At 0.12 a pixel weighs 0.12 / 0.2 = 0.6, so populations that keep the default have shares
  // close to their share of the coloured pixels.
  double chroma = 0.12;
  double lightness = 0.65;
};

// Appends the populations in the order given and the grey pixels last, four bytes per pixel with
// 255 in the unused fourth. The order matters to tests that cut the buffer short.
std::vector<uint8_t> pictureOf(const std::vector<Population>& populations, int greyPixels = 0) {
  std::vector<uint8_t> bytes;
  auto add = [&](Rgb8 c, int count) {
    for (int i = 0; i < count; ++i) bytes.insert(bytes.end(), {c.r, c.g, c.b, 255});
  };
  for (const Population& p : populations) {
    add(patchColour(p.degree, p.chroma, p.lightness), p.pixels);
  }
  add(Rgb8{128, 128, 128}, greyPixels);
  return bytes;
}

// Presents the buffer as a single row, so the width is the pixel count. A trailing partial pixel
// would be dropped by the division.
H::Analysis analyzed(const std::vector<uint8_t>& bytes, std::optional<double> skin = {}) {
  return H::analyze(bytes, int64_t(bytes.size() / 4), 1, skin);
}

// What every analysis with colours must hold.
void expectWellFormed(const H::Analysis& a) {
  // An analysis without colours has an all-zero histogram, whose maximum could not be 1, so it is
  // left to the tests that expect it. Callers that need colours must check the swatch count
  // themselves.
  if (a.swatches.empty()) return;
  // The fatal assertion leaves this helper alone, not the calling test. It must precede the
  // maximum below, which would dereference the end of an empty histogram.
  ASSERT_EQ(a.histogram.size(), 72u);
  // The comparison is exact on purpose: bins are scaled by the largest one, and a value divided by
  // itself is exactly 1.
  EXPECT_EQ(*std::max_element(a.histogram.begin(), a.histogram.end()), 1.0);
  EXPECT_LE(a.swatches.size(), 6u);
  for (size_t i = 0; i < a.swatches.size(); ++i) {
    const H::Swatch& s = a.swatches[i];
    EXPECT_GE(s.hue, 0);
    EXPECT_LT(s.hue, 360);
    EXPECT_GE(s.halfWidth, 8);
    EXPECT_LE(s.halfWidth, 40);
    EXPECT_GE(s.share, 0.03);
    // Shares may be equal but never grow along the list. Tests rely on this when they take index 0
    // as the largest colour.
    if (i > 0) {
      EXPECT_GE(a.swatches[i - 1].share, s.share);
    }
  }
}

// Checks the size too, since all_of is true for an empty vector. The 72 bins make 5° each.
bool allZero(const std::vector<double>& bins) {
  return bins.size() == 72 &&
         std::all_of(bins.begin(), bins.end(), [](double v) { return v == 0; });
}

// Fills the swatch directly, bypassing the analysis, so tests can use shares, hues and even
// non-numbers that no picture would produce.
H::Swatch swatchAt(double hue, double share, double chroma = 0.12, double lightness = 0.65) {
  H::Swatch s;
  s.hue = hue;
  s.share = share;
  s.chroma = chroma;
  s.lightness = lightness;
  s.halfWidth = 15;
  return s;
}

// Keeps the swatches in the order passed and does not make their shares add up to 1. Callers list
// the largest first where the order matters.
H::Analysis analysisOf(std::vector<H::Swatch> swatches, double neutral = 0.2) {
  H::Analysis a;
  a.histogram.assign(72, 0);
  a.swatches = std::move(swatches);
  a.neutralShare = neutral;
  return a;
}

// A clear fit of cost 0 with one sector, given as centre and half width: at 100 it spans 82° to
// 118°. Moves can thus be tested without depending on where the fitting places a sector.
H::Fit monoAt(double centre) {
  return H::Fit{H::Scheme::mono, {{centre, 18}}, 0, true};
}

}  // namespace

// --- Hue arithmetic and names --------------------------------------------------------------

TEST(Harmony, HueDiffIsSignedAndCircular) {
  struct Case {
    double a, b, diff;
  };
  // The result lies above -180 and up to 180, so opposite hues give +180 in both directions.
  // Inputs outside one turn are reduced first: 725 is two turns and 5°, and -190 is the same hue
  // as 170.
  for (Case c : {Case{10, 350, 20}, Case{350, 10, -20}, Case{180, 0, 180}, Case{0, 180, 180},
                 Case{90, 270, 180}, Case{0, 0, 0}, Case{725, 0, 5}, Case{-190, 0, 170},
                 Case{181, 0, -179}, Case{359, 0, -1}}) {
    SCOPED_TRACE(testing::Message() << c.a << " − " << c.b);
    EXPECT_DOUBLE_EQ(H::hueDiff(c.a, c.b), c.diff);
  }
}

TEST(Harmony, ChromaticBoundsAreExact) {
  struct Case {
    double lightness, chroma;
    bool chromatic;
  };
  // Both lightness bounds, 0.12 and 0.97, are outside the range, while the chroma bound 0.035 is
  // inside it.
  for (Case c : {Case{0.12, 0.2, false}, Case{0.1201, 0.2, true}, Case{0.5, 0.035, true},
                 Case{0.5, 0.0349, false}, Case{0.97, 0.2, false}, Case{0.9699, 0.2, true}}) {
    SCOPED_TRACE(testing::Message() << c.lightness << " " << c.chroma);
    EXPECT_EQ(H::isChromatic(c.lightness, c.chroma), c.chromatic);
  }
}

TEST(Harmony, SwatchNameIdAndMajor) {
  struct Case {
    double hue, chroma, lightness;
    const char* name;
  };
  // The same hue changes its word with lightness and chroma: 60° is beige when light and brown
  // when darker, and 250° loses "apagado" as chroma rises from 0.05 to 0.1. The pair at 94.9 and
  // 95 brackets the upper hue edge of the browns, and -300 must be read as 60.
  for (Case c : {Case{60, 0.05, 0.75, "beige"}, Case{60, 0.05, 0.5, "marrón"},
                 Case{250, 0.05, 0.6, "azul apagado"}, Case{250, 0.1, 0.6, "azul"},
                 Case{94.9, 0.084, 0.4, "marrón"}, Case{95, 0.05, 0.7, "amarillo apagado"},
                 Case{19.9, 0.07, 0.8, "rojo"}, Case{-300, 0.05, 0.75, "beige"}}) {
    SCOPED_TRACE(c.hue);
    EXPECT_EQ(swatchAt(c.hue, 0.3, c.chroma, c.lightness).name(), c.name);
  }
  struct Id {
    double hue;
    int64_t id;
  };
  // Halves round away from zero, and the id is not wrapped, so 359.5 gives 360 rather than 0.
  // Values that are not finite or do not fit 64 bits must give 0, because converting them to an
  // integer is undefined behaviour.
  for (Id c : {Id{10.5, 11}, Id{10.49, 10}, Id{359.5, 360}, Id{-10.5, -11}, Id{kNaNHue, 0},
               Id{kInfHue, 0}, Id{1e300, 0}}) {
    SCOPED_TRACE(c.hue);
    EXPECT_EQ(swatchAt(c.hue, 0.3).id(), c.id);
  }
  // A share of exactly 0.12 already counts as major.
  EXPECT_TRUE(swatchAt(10, 0.12).isMajor());
  EXPECT_FALSE(swatchAt(10, 0.1199).isMajor());
}

TEST(Harmony, SchemesByRawValue) {
  const std::vector<std::string> raws = {"auto",      "mono",  "complementary",
                                         "analogous", "triad", "split"};
  // Fatal, because the loop indexes both lists by the same position. The order of the schemes is
  // checked along with their names.
  ASSERT_EQ(H::allSchemes().size(), raws.size());
  for (size_t i = 0; i < raws.size(); ++i) {
    EXPECT_EQ(H::rawValue(H::allSchemes()[i]), raws[i]);
    EXPECT_EQ(H::schemeNamed(raws[i]), H::allSchemes()[i]);
  }
  // The lookup is exact: it neither folds case, trims blanks nor accepts a longer word that starts
  // with a valid name.
  for (const char* other : {"", "Auto", "mono ", "triada"}) EXPECT_FALSE(H::schemeNamed(other));
  EXPECT_EQ(H::label(H::Scheme::split), "Análogos + complemento");
  EXPECT_EQ(H::explain(H::Scheme::mono), "Un solo color, con sus claros y oscuros.");
}

// --- Analysis ------------------------------------------------------------------------------

TEST(HarmonyAnalyze, NothingToSampleOrNoColour) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int64_t width, height;
    double neutral;
  };
  const int64_t huge = std::numeric_limits<int64_t>::max();
  const std::vector<uint8_t> red = pictureOf({{30, 20}});
  const Case cases[] = {
      {"no bytes", {}, 20, 10, 1},
      {"width 0", red, 0, 10, 1},
      {"negative height", red, 20, -3, 1},
      {"three bytes short of a pixel", {200, 30}, 1, 1, 1},
      {"grey", pictureOf({}, 400), 400, 1, 1},
      {"neutral exactly 0.985", pictureOf({{30, 15}}, 985), 1000, 1, 0.985},
  };
  // With nothing to sample the picture counts as wholly neutral, so the share is 1 and never 0 /
  // 0. In the last case 985 of 1000 pixels are grey, and at exactly 0.985 the 15 coloured ones are
  // still ignored.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const H::Analysis a = H::analyze(c.bytes, c.width, c.height, std::nullopt);
    EXPECT_TRUE(allZero(a.histogram));
    EXPECT_TRUE(a.swatches.empty());
    EXPECT_EQ(a.neutralShare, c.neutral);
  }
  // A size whose product does not fit: the stride jumps past the few bytes after the first
  // pixel.
  EXPECT_EQ(H::analyze(red, huge, huge, std::nullopt),
            analyzed(std::vector<uint8_t>(red.begin(), red.begin() + 4)));
  // One neutral pixel fewer and the colour counts.
  const H::Analysis justColour = analyzed(pictureOf({{30, 16}}, 984));
  // 16 coloured pixels among 1000 give a neutral share of 0.984, just under the limit, and the
  // colour appears.
  ASSERT_EQ(justColour.swatches.size(), 1u);
  EXPECT_DOUBLE_EQ(justColour.neutralShare, 0.984);
  expectWellFormed(justColour);
}

TEST(HarmonyAnalyze, ShortInputStopsAtTheFirstMissingPixel) {
  const std::vector<uint8_t> whole = pictureOf({{30, 50}, {200, 50}});
  // The claimed size is larger; the first 60 pixels and two bytes of the 61st are there.
  std::vector<uint8_t> cut(whole.begin(), whole.begin() + 60 * 4 + 2);
  const H::Analysis a = H::analyze(cut, 10, 10, std::nullopt);
  const H::Analysis firstSixty =
      H::analyze(std::vector<uint8_t>(whole.begin(), whole.begin() + 240), 60, 1, std::nullopt);
  // Equality of the whole analysis shows that the two stray bytes and the 40 absent pixels count
  // neither as colour nor as neutral.
  EXPECT_EQ(a, firstSixty);
  ASSERT_EQ(a.swatches.size(), 2u);
  // The first 60 pixels hold all 50 of the first population and 10 of the second, hence 50 / 60.
  EXPECT_NEAR(a.swatches[0].share, 50.0 / 60, 0.01);
}

TEST(HarmonyAnalyze, LargePicturesAreSampledWithAStride) {
  // 600 × 600 pixels: a stride of 6. Grey on every sixth pixel, colour between: the
  // analysis sees only grey.
  const int64_t w = 600, h = 600;
  const Rgb8 c = patchColour(250, 0.12, 0.6);
  std::vector<uint8_t> bytes;
  bytes.reserve(size_t(w * h * 4));
  for (int64_t i = 0; i < w * h; ++i) {
    if (i % 6 == 0) {
      // The fourth byte is 0 here and 255 in the other pictures, so an analysis that read it as
      // opacity would show up.
      bytes.insert(bytes.end(), {128, 128, 128, 0});
    } else {
      bytes.insert(bytes.end(), {c.r, c.g, c.b, 0});
    }
  }
  const H::Analysis seen = H::analyze(bytes, w, h, std::nullopt);
  EXPECT_EQ(seen.neutralShare, 1);
  EXPECT_TRUE(seen.swatches.empty());
  // 300 × 300 is below twice the sample target: every pixel counts.
  const H::Analysis all = H::analyze(bytes, 300, 300, std::nullopt);
  // The claimed size covers just the first 90,000 pixels of the larger buffer. Of those, 15,000
  // have an index divisible by 6 and are grey, which gives 1 / 6.
  EXPECT_NEAR(all.neutralShare, 1.0 / 6, 1e-3);
}

TEST(HarmonyAnalyze, ChromaWeighsUpTo02) {
  // Equal pixel counts; chroma 0.1 weighs half of chroma 0.2 and more.
  const H::Analysis a = analyzed(pictureOf({{30, 100, 0.22, 0.62}, {250, 100, 0.1, 0.6}}));
  ASSERT_EQ(a.swatches.size(), 2u);
  expectWellFormed(a);
  EXPECT_NEAR(a.swatches[0].hue, 30, 0.01);
  // The weights are 100 × 1 for chroma 0.22, capped, and 100 × 0.5 for chroma 0.1, so the shares
  // are 100 / 150 and 50 / 150. Without the cap the first would be about 0.69, close to the edge
  // of the tolerance.
  EXPECT_NEAR(a.swatches[0].share, 2.0 / 3, 0.02);
  EXPECT_NEAR(a.swatches[1].share, 1.0 / 3, 0.02);
  EXPECT_NEAR(a.swatches[1].chroma, 0.1, 0.003);
  EXPECT_NEAR(a.swatches[1].lightness, 0.6, 0.005);
  EXPECT_EQ(a.swatches[1].halfWidth, 8);  // one degree wide
}

TEST(HarmonyAnalyze, NearColoursMergeAndFarOnesStay) {
  struct Case {
    int apart;
    size_t swatches;
  };
  // 27° still merges and 30° does not, so the limit lies between them.
  for (Case c : {Case{20, 1}, Case{27, 1}, Case{30, 2}, Case{60, 2}}) {
    SCOPED_TRACE(c.apart);
    const H::Analysis a = analyzed(pictureOf({{140, 100}, {140 + c.apart, 100}}));
    expectWellFormed(a);
    ASSERT_EQ(a.swatches.size(), c.swatches);
    if (c.swatches == 1) {
      EXPECT_NEAR(a.swatches[0].share, 1, 1e-12);
      // Equal weights put the merged hue midway, at 153.5 for 27° apart. The tolerance leaves room
      // for the small differences in the patches' chroma.
      EXPECT_NEAR(a.swatches[0].hue, 140 + c.apart / 2.0, 0.6);
      EXPECT_LE(a.swatches[0].halfWidth, 40);
      // The merged swatch must still reach both original hues from its middle, so 27° apart needs
      // a half width of at least 13.5.
      EXPECT_GE(a.swatches[0].halfWidth, c.apart / 2.0);
    } else {
      // Equal pixel counts; the 8-bit patches' chromas, and so their weights, differ a little.
      EXPECT_NEAR(a.swatches[0].share, 0.5, 0.03);
      EXPECT_NEAR(a.swatches[1].share, 0.5, 0.03);
    }
  }
}

TEST(HarmonyAnalyze, SmallAndSeventhColoursAreDropped) {
  // 2 % of the colour weight is below the 3 % floor.
  const H::Analysis small = analyzed(pictureOf({{30, 490}, {250, 10}}));
  ASSERT_EQ(small.swatches.size(), 1u);
  // The share is 490 / 500, not 1: a dropped colour stays in the total, so the shares of the
  // remaining swatches need not add up to 1.
  EXPECT_NEAR(small.swatches[0].share, 0.98, 0.002);
  expectWellFormed(small);

  // Seven colours 50° apart, each well above 3 %: the smallest is left out.
  std::vector<Population> seven;
  // The hues run from 10 to 310 and the counts from 140 down to 80, 770 in all. The last has about
  // 10 % of the weight, so it is the limit of six swatches that removes it, not the 3 % floor.
  for (int i = 0; i < 7; ++i) seven.push_back({10 + 50 * i, 140 - 10 * i});
  const H::Analysis a = analyzed(pictureOf(seven));
  expectWellFormed(a);
  ASSERT_EQ(a.swatches.size(), 6u);
  for (const H::Swatch& s : a.swatches) {
    // The dropped colour must not have been merged into a neighbour either, which would pull a
    // swatch towards 310.
    EXPECT_GT(std::abs(H::hueDiff(s.hue, 310)), 20) << s.hue;
    EXPECT_GT(s.share, 0.09);
  }
  EXPECT_NEAR(a.swatches[0].hue, 10, 0.01);
}

TEST(HarmonyAnalyze, SkinWithin16Degrees) {
  struct Case {
    int degree;
    bool skin;
  };
  // Around a skin hue of 50 the limit is inclusive: 66 is 16° away and counts, while 67 and 33 are
  // 17° away and do not.
  for (Case c :
       {Case{35, true}, Case{66, true}, Case{67, false}, Case{33, false}, Case{50, true}}) {
    SCOPED_TRACE(c.degree);
    // The first population is the larger, so it is swatch 0. The blue, 200° from the skin hue,
    // shows that the mark is set per swatch.
    const auto bytes = pictureOf({{c.degree, 100}, {250, 60}});
    const H::Analysis a = analyzed(bytes, 50.0);
    ASSERT_EQ(a.swatches.size(), 2u);
    EXPECT_EQ(a.swatches[0].isSkin, c.skin);
    EXPECT_FALSE(a.swatches[1].isSkin);
    // Without a skin reading, or with one that is not a number, nothing is skin.
    for (std::optional<double> none : {std::optional<double>(), std::optional(kNaNHue)}) {
      const H::Analysis plain = analyzed(bytes, none);
      EXPECT_FALSE(plain.swatches[0].isSkin);
    }
  }
}

// --- Fitting -------------------------------------------------------------------------------

TEST(HarmonyFit, ChoosesTheSimplestSchemeThatExplains) {
  const H::Fit one = H::fit(analysisOf({swatchAt(100, 0.6)}), H::Scheme::automatic, {});
  // A single colour can be met by any scheme at no cost, so this checks that the simplest is
  // preferred and that its sector is centred on the colour.
  EXPECT_EQ(one, (H::Fit{H::Scheme::mono, {{100, 18}}, 0, true}));

  const H::Fit pair =
      H::fit(analysisOf({swatchAt(30, 0.5), swatchAt(210, 0.3)}), H::Scheme::automatic, {});
  // Two hues 180° apart cannot share one 36° sector, so the next simplest scheme that holds both
  // wins, its sectors listed from the larger colour.
  EXPECT_EQ(pair, (H::Fit{H::Scheme::complementary, {{30, 18}, {210, 18}}, 0, true}));

  EXPECT_EQ(H::fit(H::Analysis(), H::Scheme::automatic, {}), H::Fit());
}

TEST(HarmonyFit, UnfillableSchemeSitsOnTheLargestColour) {
  // All colours within 60°: no rotation puts one in each of the triad's sectors.
  const H::Analysis a = analysisOf({swatchAt(100, 0.5), swatchAt(130, 0.3), swatchAt(150, 0.2)});
  const H::Fit triad = H::fit(a, H::Scheme::triad, {});
  EXPECT_EQ(triad.scheme, H::Scheme::triad);
  // The largest colour, at 100, becomes the first centre and the others follow at 120° steps.
  EXPECT_EQ(triad.sectors, (std::vector<std::vector<double>>{{100, 18}, {220, 18}, {340, 18}}));
  EXPECT_FALSE(triad.clear);
  // 130 misses by 12, 150 by 32; no weights and no anchor term.
  EXPECT_NEAR(triad.cost, 0.3 * 12 + 0.2 * 32, 1e-9);
}

TEST(HarmonyFit, LockedAndSkinColoursPullTheScheme) {
  // A mono sector fits 40° of a 70° spread; the smaller colour wins the sector once it weighs
  // 25 times.
  const H::Analysis a = analysisOf({swatchAt(100, 0.5), swatchAt(170, 0.3)});
  const H::Fit free = H::fit(a, H::Scheme::mono, {});
  EXPECT_LE(std::abs(H::hueDiff(free.sectors[0][0], 100)), 18);
  // The locked hue 171 need not equal the swatch's 170; being near is enough. Multiplied by 25,
  // the share 0.3 acts as 7.5 against 0.5, so the sector moves to the smaller colour.
  const H::Fit locked = H::fit(a, H::Scheme::mono, {171});
  EXPECT_LE(std::abs(H::hueDiff(locked.sectors[0][0], 170)), 18);
  // With 170 inside the sector, the colour at 100 misses by at least 70 - 36 = 34°, too much for a
  // clear fit.
  EXPECT_FALSE(locked.clear);
}

TEST(HarmonyFit, NoClearSchemeTakesTheCheapest) {
  std::vector<H::Swatch> spread;
  // Five equal colours at 5, 77, 149, 221 and 293 leave none to favour and too many directions for
  // the classic schemes.
  for (int i = 0; i < 5; ++i) spread.push_back(swatchAt(72 * i + 5, 0.2));
  const H::Fit f = H::fit(analysisOf(spread), H::Scheme::automatic, {});
  EXPECT_FALSE(f.clear);
  // Automatic is a request, not a result: the fit names the concrete scheme it settled on, even
  // when none is clear.
  EXPECT_NE(f.scheme, H::Scheme::automatic);
  EXPECT_FALSE(f.sectors.empty());
  // The scheme's own placement, unclear there too.
  EXPECT_EQ(H::fit(analysisOf(spread), f.scheme, {}), f);
}

// --- Moves and ranges ----------------------------------------------------------------------

TEST(HarmonyMoves, WhatEachColourGets) {
  using K = H::Action::Kind;
  struct Case {
    const char* what;
    double hue, share;
    bool skin;
    std::vector<double> locked;
    H::Action action;
    double target;
  };
  // One mono sector at 100 ± 18.
  const Case cases[] = {
      {"inside", 110, 0.1, false, {}, H::Action::of(K::fits), 110},
      {"10 past", 128, 0.1, false, {}, H::Action::rotate(-14), 114},
      {"10 before", 72, 0.1, false, {}, H::Action::rotate(14), 86},
      {"25 past", 143, 0.1, false, {}, H::Action::rotate(-29), 114},
      {"26 past, main", 144, 0.2, false, {}, H::Action::of(K::mainOut), 144},
      {"26 past, minor", 144, 0.19, false, {}, H::Action::of(K::mute), 144},
      {"locked at 14°", 148, 0.1, false, {162}, H::Action::of(K::lockedOut), 148},
      {"locked at 15° is not", 148, 0.1, false, {163}, H::Action::of(K::mute), 148},
      {"locked inside", 110, 0.1, false, {110}, H::Action::of(K::fits), 110},
      {"skin outside", 128, 0.1, true, {}, H::Action::of(K::skin), 128},
      {"skin inside", 110, 0.1, true, {}, H::Action::of(K::fits), 110},
  };
  // A turn ends 4° inside the nearer edge: from 128 past the edge at 118 the target is 114, a turn
  // of -14. Up to 25° outside is turned; beyond that a share of 0.2 is left alone and 0.19 is
  // muted. Lying inside the sector comes before locked and skin, and those two come before turning
  // and muting.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    H::Swatch s = swatchAt(c.hue, c.share);
    s.isSkin = c.skin;
    // The swatch at 100 sits in the centre of the sector and must stay untouched whatever the
    // second one gets.
    const auto m = H::moves(analysisOf({swatchAt(100, 0.5), s}), monoAt(100), c.locked);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].action, H::Action::of(K::fits));
    EXPECT_EQ(m[1].swatch, s);
    EXPECT_EQ(m[1].action, c.action);
    EXPECT_DOUBLE_EQ(m[1].target, c.target);
  }
  // Across 0°: a sector at 350 ± 18 turns 18° back to 4° and 310° on to 336°.
  const auto round = H::moves(analysisOf({swatchAt(18, 0.1), swatchAt(310, 0.1)}), monoAt(350), {});
  // The sector's edges are 332° and 8°. Compared as plain numbers, 18 would seem 332° away from
  // 350 rather than 28°, and the turn would go wrong.
  EXPECT_EQ(round[0].action, H::Action::rotate(-14));
  EXPECT_DOUBLE_EQ(round[0].target, 4);
  EXPECT_EQ(round[1].action, H::Action::rotate(26));
  EXPECT_DOUBLE_EQ(round[1].target, 336);
  // Without sectors nothing is outside.
  EXPECT_EQ(H::moves(analysisOf({swatchAt(18, 0.1)}), H::Fit(), {})[0].action,
            H::Action::of(K::fits));
}

TEST(HarmonyRanges, AmountsAndActions) {
  using K = H::Action::Kind;
  struct Case {
    const char* what;
    double amount;
    H::Action action;
    bool kept;
    double dHue, uniformity, sat;
  };
  const double nan = kNaNHue;
  const Case cases[] = {
      {"turn at 100", 100, H::Action::rotate(14), true, 14, 25, 0},
      {"turn back at 100", 100, H::Action::rotate(-14), true, -14, 25, 0},
      {"mute at 100", 100, H::Action::of(K::mute), true, 0, 0, -65},
      {"turn at 1", 1, H::Action::rotate(14), false, 0, 0, 0},
      {"small turn back", 3, H::Action::rotate(-14), true, 0, 1, 0},
      {"mute at 1", 1, H::Action::of(K::mute), true, 0, 0, -1},
      {"mute at 0.7", 0.7, H::Action::of(K::mute), false, 0, 0, 0},
      {"turn at 50", 50, H::Action::rotate(-29), true, -15, 13, 0},
      {"turn at 250 acts as 100", 250, H::Action::rotate(14), true, 14, 25, 0},
      {"negative", -20, H::Action::of(K::mute), false, 0, 0, 0},
      {"not a number", nan, H::Action::rotate(14), false, 0, 0, 0},
      // A turn that is not a number turns nothing, but still pulls the band together.
      {"turn not a number", 100, H::Action::rotate(nan), true, 0, 25, 0},
      {"fits", 100, H::Action::of(K::fits), false, 0, 0, 0},
      {"skin", 100, H::Action::of(K::skin), false, 0, 0, 0},
      {"locked", 100, H::Action::of(K::lockedOut), false, 0, 0, 0},
      {"main", 100, H::Action::of(K::mainOut), false, 0, 0, 0},
  };
  // At full amount a turn carries its whole angle and a uniformity of 25, a mute a saturation of
  // -65; smaller amounts scale these and round halves away from zero. Half of -29 is -14.5, so
  // -15, and 12.5 becomes 13. A range whose values all round to 0 is dropped: a 14° turn at 1
  // gives 0.14 and 0.25, but at 3 the uniformity 0.75 rounds to 1 and keeps it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const H::Move move{swatchAt(200.5, 0.1), c.action, 200.5};
    const auto r = H::ranges({move}, c.amount, std::nullopt);
    ASSERT_EQ(r.size(), c.kept ? 1u : 0u);
    if (!c.kept) continue;
    // The hue is stored as a whole degree, 200.5 becoming 201.
    EXPECT_EQ(r[0].hue, 201);
    EXPECT_EQ(r[0].width, 15);
    EXPECT_EQ(r[0].soft, 12);
    EXPECT_EQ(r[0].chromaMin, 0.02);
    EXPECT_EQ(r[0].lum, 0);
    EXPECT_TRUE(r[0].enabled);
    EXPECT_EQ(r[0].origin, "armonia");
    EXPECT_EQ(r[0].dHue, c.dHue);
    EXPECT_FALSE(r[0].dHue == 0 && std::signbit(r[0].dHue));  // never "-0" in the settings
    EXPECT_EQ(r[0].uniformity, c.uniformity);
    EXPECT_EQ(r[0].sat, c.sat);
  }
}

TEST(HarmonyRanges, WidthAndTheSkinGuard) {
  struct Case {
    double hue, halfWidth;
    std::optional<double> skin;
    bool kept;
    double width, soft;
  };
  const Case cases[] = {
      {70, 20, 50, false, 0, 0},        // 2° past the 18° guard
      {90, 20, 50, true, 11, 11},       // g 22, below 20 + 12: the band shrinks
      {150, 20, 50, true, 20, 12},      // g 82: untouched
      {26, 20, 50, false, 0, 0},        // the other side: g exactly 6
      {24, 20, 50, true, 4, 4},         // g 8: the narrowest band
      {20, 20, 50, true, 6, 6},         // g 12
      {90, 20, kNaNHue, true, 20, 12},  // no skin reading
      {150, 5, std::nullopt, true, 10, 12},
      {150, 40, std::nullopt, true, 30, 12},
  };
  // g is the distance from the skin hue less the 18° guard. Where width plus the usual softness of
  // 12 exceeds g, both become g / 2: 90 is 40° from 50, so g is 22 and 11 + 11 ends exactly at 68,
  // the guard's edge. At g 6 no range is made. Otherwise the width is the half width held between
  // 10 and 30; the guard may go below 10.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hue);
    H::Swatch s = swatchAt(c.hue, 0.1);
    s.halfWidth = c.halfWidth;
    const auto r = H::ranges({H::Move{s, H::Action::rotate(14), c.hue + 14}}, 100, c.skin);
    ASSERT_EQ(r.size(), c.kept ? 1u : 0u);
    if (!c.kept) continue;
    EXPECT_EQ(r[0].width, c.width);
    EXPECT_EQ(r[0].soft, c.soft);
  }
  // Every range a fresh id, in move order.
  const auto two =
      H::ranges({H::Move{swatchAt(10, 0.1), H::Action::rotate(14), 24},
                 H::Move{swatchAt(200, 0.1), H::Action::of(H::Action::Kind::mute), 200}},
                100, std::nullopt);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].hue, 10);
  EXPECT_EQ(two[1].hue, 200);
  // Ranges made in the same call need distinct ids, or an edit holding both could not tell them
  // apart.
  EXPECT_NE(two[0].id, two[1].id);
}

// --- Reading -------------------------------------------------------------------------------

TEST(HarmonyReading, Texts) {
  using K = H::Action::Kind;
  const H::Swatch orange = swatchAt(60, 0.5, 0.15, 0.7);
  const H::Swatch blue = swatchAt(250, 0.3, 0.15, 0.6);
  struct Case {
    const char* what;
    H::Analysis analysis;
    H::Fit fit;
    std::vector<H::Move> moves;
    const char* title;
    const char* detail;
  };
  // Has no swatches, and that is what selects the text about missing colour; the 0.99 supplies its
  // percentage.
  H::Analysis grey;
  grey.neutralShare = 0.99;
  const H::Analysis pair = analysisOf({orange, blue});
  const H::Fit complementary{H::Scheme::complementary, {{60, 18}, {240, 18}}, 0, true};
  // 28° from the sector's centre but still called "azul", so the sentence leaves out the "hacia"
  // part. The share 0.234 shows the percentage rounding to 23.
  const H::Swatch outBlue = swatchAt(278, 0.234, 0.15, 0.6);
  const H::Swatch outGreen = swatchAt(128, 0.1, 0.15, 0.6);
  // The neutral share of 0.6 adds the closing sentence about neutral areas; the default 0.2 in the
  // other cases does not.
  const H::Analysis mono = analysisOf({swatchAt(100, 0.5), outGreen}, 0.6);
  const Case cases[] = {
      {"no colour",
       grey,
       H::Fit(),
       {},
       "Casi no hay color en esta foto",
       "El 99 % es neutro (grises, blancos, negros). No hay nada para armonizar."},
      {"clear pair",
       pair,
       complementary,
       {{orange, H::Action::of(K::fits), 60}, {blue, H::Action::of(K::fits), 250}},
       "Complementarios: naranja ↔ azul",
       "Todos los colores encajan: no hace falta tocar nada."},
      {"same word",
       analysisOf({swatchAt(250, 0.5), outBlue}),
       H::Fit{H::Scheme::mono, {{250, 18}}, 0, true},
       {{swatchAt(250, 0.5), H::Action::of(K::fits), 250}, {outBlue, H::Action::rotate(-14), 264}},
       "Monocromo: azul",
       "El azul (23 %) queda un poco afuera: lo giraría 14°."},
      {"another word and neutral",
       mono,
       monoAt(100),
       {{swatchAt(100, 0.5), H::Action::of(K::fits), 100},
        {outGreen, H::Action::rotate(-14.5), 113.5}},
       "Monocromo: amarillo",
       "El verde (10 %) queda un poco afuera: lo giraría 15° hacia el amarillo. "
       "El 60 % de la foto es neutro."},
      {"the other actions",
       pair,
       H::Fit{H::Scheme::triad, {{60, 18}, {180, 18}, {300, 18}}, 5, false},
       {{orange, H::Action::of(K::mute), 60},
        {blue, H::Action::of(K::lockedOut), 250},
        {orange, H::Action::of(K::skin), 60},
        {blue, H::Action::of(K::mainOut), 250}},
       "Sin esquema claro",
       "Los colores principales (naranja, azul) no forman un esquema clásico. Lo más cercano es "
       "tríada. El naranja (50 %) desentona: le bajaría la saturación. El azul (30 %) no encaja, "
       "pero está fijado: queda como está. La piel no se toca. El azul (30 %) no encaja, pero es "
       "un color principal de la foto: no lo toco."},
      // Sectors without a colour name their own hue; a name is listed once.
      {"empty sectors",
       analysisOf({orange, swatchAt(65, 0.3, 0.15, 0.7)}),
       H::Fit{H::Scheme::triad, {{60, 18}, {180, 18}, {300, 18}}, 0, true},
       {},
       "Tríada: naranja · verde azulado · violeta",
       "Todos los colores encajan: no hace falta tocar nada."},
  };
  // The moves are written by hand and need not agree with the fit, which lets one case cover four
  // actions in a row. Sentences follow the order of the moves, and the texts are compared whole,
  // so any change of wording or spacing must be repeated here.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const H::Reading r = H::reading(c.analysis, c.fit, c.moves);
    EXPECT_EQ(r.title, c.title);
    EXPECT_EQ(r.detail, c.detail);
  }
}

TEST(HarmonyReading, FollowsTheWholeChain) {
  // An orange and a blue picture read through analysis, automatic fit and moves.
  const H::Analysis a = analyzed(pictureOf({{60, 300, 0.14, 0.72}, {250, 200, 0.14, 0.6}}, 200));
  const H::Fit f = H::fit(a, H::Scheme::automatic, {});
  // The hues are 190° apart, yet the 18° half widths absorb the extra 10°: centres at 65 and 245,
  // for example, hold both colours.
  EXPECT_EQ(f.scheme, H::Scheme::complementary);
  EXPECT_TRUE(f.clear);
  const H::Reading r = H::reading(a, f, H::moves(a, f, {}));
  EXPECT_EQ(r.title, "Complementarios: naranja ↔ azul");
}

TEST(Harmony, ValuesThatAreNotNumbersPassWithoutHarm) {
  // Swatches as a stored or hand-made analysis might hold them: nothing crashes, a colour of
  // no hue gets no range, and the reading still reads.
  const H::Analysis odd =
      analysisOf({swatchAt(kNaNHue, 0.5), swatchAt(kInfHue, 0.3), swatchAt(100, kNaNHue)});
  for (H::Scheme scheme : H::allSchemes()) {
    SCOPED_TRACE(H::rawValue(scheme));
    const H::Fit f = H::fit(odd, scheme, {kNaNHue, 100});
    const auto m = H::moves(odd, f, {kNaNHue});
    // A swatch without a usable hue still gets a move, so moves and swatches keep matching by
    // position.
    ASSERT_EQ(m.size(), 3u);
    for (const ColorRange& r : H::ranges(m, 100, kInfHue)) {
      // Infinite skin hue and broken swatches may reduce the number of ranges, but a non-finite
      // value must not reach the edit settings.
      EXPECT_TRUE(std::isfinite(r.hue));
      EXPECT_TRUE(std::isfinite(r.dHue));
    }
    EXPECT_FALSE(H::reading(odd, f, m).title.empty());
  }
  // Muting at 100 would normally give a saturation of -65, so an empty result can come just from
  // the missing hue.
  const H::Move noHue{swatchAt(kNaNHue, 0.1), H::Action::of(H::Action::Kind::mute), kNaNHue};
  EXPECT_TRUE(H::ranges({noHue}, 100, std::nullopt).empty());
}
