// Orientation, quarter turns and the tone-curve table of Edit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "edit/Edit.h"
#include "support/Json.h"

using ZunCore::ColorRange;
using ZunCore::Edit;
using ZunCore::Grade;
using ZunCore::json;
using ZunCore::Layer;
using ZunCore::RetouchSpot;
using ZunCore::Stroke;

namespace {

// A quiet NaN spreads through arithmetic and makes ordered comparisons false, which is how the
// last curve test disturbs sorting, searching and clamping.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Two JSON values equal except for numbers, which may differ by `tolerance`.
void expectNear(const json& a, const json& b, double tolerance, const std::string& path = "") {
  // Whole and fractional JSON numbers both count as numbers and compare by value. Mismatched
  // kinds, such as an array against an object, drop to the last branch and fail there.
  if (a.is_number() && b.is_number()) {
    EXPECT_NEAR(a.get<double>(), b.get<double>(), tolerance) << path;
  } else if (a.is_array() && b.is_array()) {
    ASSERT_EQ(a.size(), b.size()) << path;
    for (size_t i = 0; i < a.size(); ++i) {
      expectNear(a[i], b[i], tolerance, path + "/" + std::to_string(i));
    }
  } else if (a.is_object() && b.is_object()) {
    // Equal sizes plus each key of `a` being found in `b` prove the key sets equal, so an extra
    // key in `b` cannot go unnoticed. A failed ASSERT leaves just this call; the callers above it
    // go on with their next element.
    ASSERT_EQ(a.size(), b.size()) << path;
    for (const auto& [key, value] : a.items()) {
      ASSERT_TRUE(b.contains(key)) << path << "/" << key;
      expectNear(value, b.at(key), tolerance, path + "/" + key);
    }
  } else {
    EXPECT_EQ(a, b) << path;
  }
}

// A JSON object without the given keys.
json without(json object, std::initializer_list<const char*> keys) {
  // The object was taken by value, so the caller's JSON keeps its keys.
  for (const char* key : keys) object.erase(key);
  return object;
}

// Every position-dependent setting in use, plus settings a turn must leave alone.
Edit positioned() {
  Edit e;
  // Starting at 2 makes four clockwise turns run through the wrap: 3, 0, 1, 2.
  e.quarterTurns = 2;
  e.cropX = 0.1;
  e.cropY = 0.2;
  e.cropW = 0.5;
  e.cropH = 0.3;
  e.rotation = 2.5;
  // The three-number line lacks a full second end, so a turn has to leave it as it is.
  e.uprightLines = {{0.1, 0.2, 0.15, 0.8}, {0.7, 0.1, 0.75, 0.9}, {0.3, 0.4, 0.5}};
  e.uprightAmount = 80;

  Layer radial(Layer::Kind::radial);
  radial.cx = 0.2;
  radial.cy = 0.3;
  radial.rx = 0.3;
  radial.ry = 0.25;
  radial.exposure = 0.7;
  Layer part(Layer::Kind::linear);
  part.x0 = 0.1;
  part.y0 = 0.9;
  part.x1 = 0.8;
  part.y1 = 0.35;
  part.op = Layer::MaskOp::subtract;
  Layer brush(Layer::Kind::brush);
  Stroke stroke{.points = {}, .radius = 0.04, .feather = 0.3, .flow = 0.8, .erase = true};
  // Points with one or no coordinate sit between full ones, so a turn must pass over them without
  // dropping them or shifting their neighbours.
  stroke.points = {{0.1, 0.2}, {0.3}, {}, {0.6, 0.7}};
  brush.strokes = {stroke};
  brush.hue = 200;
  brush.lumLo = 0.2;
  brush.person = 3;
  // Nesting copies the layers, so `brush` must be complete before this line and `part` before it
  // goes into `radial`. The same brush also becomes the second top-level layer, so one set of
  // expected numbers serves both depths.
  part.parts = {brush};  // a part of a part
  radial.parts = {part};
  e.layers = {radial, brush};

  e.colorRanges = {ColorRange(30)};
  e.gradeMids = Grade{.hue = 40, .amount = 0.1, .lum = 0};
  e.harmonyLocked = {120};
  e.retouch = {RetouchSpot({{0.2, 0.3}, {0.25, 0.35}}, 0.02)};
  return e;
}

// Turns step through the cycle 1, 6, 3, 8, backwards for negative counts. From 6, at position 1,
// five steps back reach position -4, which is position 0 again and gives 1. INT64_MAX leaves 3
// when divided by 4, so 1 becomes 8, while INT64_MIN is a multiple of 4 and changes nothing.
TEST(EditGeometry, OrientationFollowsTheClockwiseCycle) {
  struct Case {
    int64_t exif, turns, expected;
  };
  for (Case c :
       {Case{1, 1, 6}, Case{8, 1, 1}, Case{6, -1, 1}, Case{1, 6, 3}, Case{3, 0, 3}, Case{3, -2, 1},
        Case{6, -5, 1}, Case{8, 3, 3},
        // anything outside the cycle, the mirrored ones included, starts at 1
        Case{2, 1, 6}, Case{0, 0, 1}, Case{5, 2, 3}, Case{7, 0, 1}, Case{-6, 1, 6}, Case{9, -1, 8},
        // huge turn counts, both signs
        Case{1, INT64_MAX, 8}, Case{1, INT64_MIN, 1}, Case{8, INT64_MIN + 1, 1},
        Case{INT64_MAX, INT64_MAX, 8}}) {
    SCOPED_TRACE(testing::Message() << c.exif << " turned " << c.turns);
    EXPECT_EQ(Edit::orientation(c.exif, c.turns), c.expected);
  }
}

// The result is (stored + 1) % 4 clockwise and (stored + 3) % 4 the other way, with the C++
// remainder: -4 clockwise gives -3. At INT64_MAX it must still match the exact sum: 2^63 is a
// multiple of 4, hence 0, and 2^63 + 2 leaves 2.
TEST(EditGeometry, QuarterTurnsCountWithTheRemainderOfTheSum) {
  struct Case {
    int64_t stored;
    bool clockwise;
    int64_t expected;
  };
  for (Case c :
       {Case{0, true, 1}, Case{3, true, 0}, Case{0, false, 3}, Case{1, false, 0}, Case{2, false, 1},
        // damaged stored values: the remainder takes the sign of the sum
        Case{5, true, 2}, Case{-1, true, 0}, Case{-4, true, -3}, Case{-5, false, -2},
        Case{-2, false, 1},
        // at the integer limits nothing may overflow
        Case{INT64_MAX, true, 0}, Case{INT64_MAX, false, 2}, Case{INT64_MAX - 1, true, 3},
        Case{INT64_MIN, true, -3}, Case{INT64_MIN, false, -1}}) {
    SCOPED_TRACE(testing::Message() << c.stored << (c.clockwise ? " cw" : " ccw"));
    Edit e;
    e.quarterTurns = c.stored;
    e.turn(c.clockwise);
    EXPECT_EQ(e.quarterTurns, c.expected);
  }
}

// Clockwise, a point (x, y) goes to (1 - y, x), so the old bottom edge becomes the left one: x = 1
// - 0.2 - 0.3 = 0.5, y = 0.1, and width and height swap. Counterclockwise it goes to (y, 1 - x),
// giving x = 0.2 and y = 1 - 0.1 - 0.5 = 0.4.
TEST(EditGeometry, CropRectangleTurnsWithTheImage) {
  struct Case {
    bool clockwise;
    double x, y, w, h;
  };
  for (Case c : {Case{true, 0.5, 0.1, 0.3, 0.5}, Case{false, 0.2, 0.4, 0.3, 0.5}}) {
    SCOPED_TRACE(c.clockwise);
    Edit e;
    e.cropX = 0.1;
    e.cropY = 0.2;
    e.cropW = 0.5;
    e.cropH = 0.3;
    e.rotation = 2.5;
    e.turn(c.clockwise);
    EXPECT_NEAR(e.cropX, c.x, 1e-12);
    EXPECT_NEAR(e.cropY, c.y, 1e-12);
    EXPECT_NEAR(e.cropW, c.w, 1e-12);
    EXPECT_NEAR(e.cropH, c.h, 1e-12);
    // The angle is carried over, not computed, so it is compared exactly while the edges need a
    // tolerance.
    EXPECT_EQ(e.rotation, 2.5);
  }
}

TEST(EditGeometry, TurnsCancelOut) {
  Edit e = positioned();
  // The snapshot is compared with a tolerance because repeated 1 - x steps leave rounding behind.
  // The Edit is not reset between the sequences, so that rounding may build up across them.
  const json start = e;
  for (int i = 0; i < 4; ++i) e.turn(true);
  expectNear(json(e), start, 1e-12);
  for (int i = 0; i < 4; ++i) e.turn(false);
  expectNear(json(e), start, 1e-12);
  e.turn(true);
  e.turn(false);
  expectNear(json(e), start, 1e-12);
  e.turn(false);
  e.turn(true);
  expectNear(json(e), start, 1e-12);
}

TEST(EditGeometry, LayersAndTheirPartsTurn) {
  Edit e = positioned();
  e.turn(true);
  const Layer& radial = e.layers[0];
  EXPECT_NEAR(radial.cx, 0.7, 1e-12);
  EXPECT_NEAR(radial.cy, 0.2, 1e-12);
  // The radii trade places without arithmetic, which allows exact comparison.
  EXPECT_EQ(radial.rx, 0.25);
  EXPECT_EQ(radial.ry, 0.3);
  const Layer& part = radial.parts[0];
  EXPECT_NEAR(part.x0, 0.1, 1e-12);
  EXPECT_NEAR(part.y0, 0.1, 1e-12);
  EXPECT_NEAR(part.x1, 0.65, 1e-12);
  EXPECT_NEAR(part.y1, 0.8, 1e-12);
  // The part of the part and the top-level brush layer turn alike.
  for (const Layer* brush : std::vector<const Layer*>{&part.parts[0], &e.layers[1]}) {
    const Stroke& s = brush->strokes[0];
    ASSERT_EQ(s.points.size(), 4u);
    expectNear(json(s.points), json::parse("[[0.8, 0.1], [0.3], [], [0.3, 0.6]]"), 1e-12);
    EXPECT_EQ(s.radius, 0.04);
    EXPECT_EQ(s.feather, 0.3);
    EXPECT_EQ(s.flow, 0.8);
    EXPECT_TRUE(s.erase);
  }

  // A fresh fixture, because the first one has already been turned. Counterclockwise, the centre
  // (0.2, 0.3) goes to (0.3, 1 - 0.2).
  e = positioned();
  e.turn(false);
  EXPECT_NEAR(e.layers[0].cx, 0.3, 1e-12);
  EXPECT_NEAR(e.layers[0].cy, 0.8, 1e-12);
  EXPECT_NEAR(e.layers[1].strokes[0].points[0][0], 0.2, 1e-12);
  EXPECT_NEAR(e.layers[1].strokes[0].points[0][1], 0.9, 1e-12);
}

// A point needs two numbers and a line four. Longer entries are turned by those and lose the rest:
// clockwise, the ends (0.1, 0.2) and (0.3, 0.4) become (0.8, 0.1) and (0.6, 0.3), and the fifth
// number is gone.
TEST(EditGeometry, LongPointsAndLinesAreCutShortOnesKept) {
  Edit e;
  Layer brush(Layer::Kind::brush);
  Stroke stroke;
  stroke.points = {{0.1, 0.2, 0.9}, {0.5}};
  brush.strokes = {stroke};
  e.layers = {brush};
  e.uprightLines = {{0.1, 0.2, 0.3}, {0.1, 0.2, 0.3, 0.4, 0.5}, {}};
  e.turn(true);
  expectNear(json(e.layers[0].strokes[0].points), json::parse("[[0.8, 0.1], [0.5]]"), 1e-12);
  expectNear(json(e.uprightLines), json::parse("[[0.1, 0.2, 0.3], [0.8, 0.1, 0.6, 0.3], []]"),
             1e-12);
  e.uprightLines = {{0.1, 0.2, 0.3, 0.4, 0.5}};
  e.turn(false);
  expectNear(json(e.uprightLines), json::parse("[[0.2, 0.9, 0.4, 0.7]]"), 1e-12);
}

TEST(EditGeometry, TurnLeavesEverythingElseAlone) {
  const Edit before = positioned();
  Edit after = before;
  after.turn(true);
  const json b = before, a = after;
  // Exact equality on purpose: whatever is not listed here must come through unrecomputed. A field
  // that turns start to change has to be added to both lists.
  EXPECT_EQ(
      without(a, {"quarterTurns", "cropX", "cropY", "cropW", "cropH", "uprightLines", "layers"}),
      without(b, {"quarterTurns", "cropX", "cropY", "cropW", "cropH", "uprightLines", "layers"}));
  // Within layers only the geometry moves: bands, sliders, brush settings, ids stay.
  const auto maskFields = {"cx", "cy", "rx", "ry", "x0", "y0", "x1", "y1", "strokes", "parts"};
  for (size_t i = 0; i < before.layers.size(); ++i) {
    SCOPED_TRACE(i);
    json la = a["layers"][i], lb = b["layers"][i];
    // Strokes and parts are removed whole because points move inside them; LayersAndTheirPartsTurn
    // checks their contents.
    for (const char* key : maskFields) {
      la.erase(key);
      lb.erase(key);
    }
    EXPECT_EQ(la, lb);
  }
  // Spot coordinates are expected to stay the same numbers, such as (0.2, 0.3), even though layer
  // coordinates change.
  EXPECT_EQ(after.retouch, before.retouch);
  EXPECT_EQ(after.colorRanges, before.colorRanges);
}

// Tone-curve table

std::vector<float> lut(std::vector<std::vector<double>> curve, int count) {
  Edit e;
  e.curve = std::move(curve);
  return e.curveLUT(count);
}

// Values between the curve's points are clamped to 0..1, so an overshoot would pass the range
// checks; the drop after it is what the neighbour comparison catches. Use it with end points
// inside the range, since those are stored unclamped.
void expectMonotoneWithinRange(const std::vector<float>& table) {
  for (size_t k = 0; k < table.size(); ++k) {
    EXPECT_GE(table[k], 0.0f) << k;
    EXPECT_LE(table[k], 1.0f) << k;
    if (k > 0) {
      EXPECT_GE(table[k], table[k - 1]) << k;
    }
  }
}

TEST(EditGeometry, IdentityCurveGivesTheRamp) {
  for (int count : {2, 3, 128, 256}) {
    SCOPED_TRACE(count);
    const auto table = lut({{0, 0}, {1, 1}}, count);
    ASSERT_EQ(table.size(), size_t(count));
    // Entry k samples the curve at k / (count - 1), so the first and last entries fall exactly on
    // 0 and 1.
    for (int k = 0; k < count; ++k) EXPECT_NEAR(table[k], double(k) / (count - 1), 1e-6) << k;
    EXPECT_EQ(table.front(), 0.0f);
    EXPECT_EQ(table.back(), 1.0f);
  }
}

// A point with fewer than two numbers does not count, so {0.3} beside {0.5, 0.9} leaves a single
// usable point, too few for a curve. The quarters are exact in float, hence the plain equality.
TEST(EditGeometry, TooFewUsablePointsGiveTheRamp) {
  const std::vector<float> ramp = {0, 0.25f, 0.5f, 0.75f, 1};
  for (const auto& curve : std::vector<std::vector<std::vector<double>>>{
           {}, {{0.5, 0.7}}, {{0.3}, {0.5, 0.9}}, {{}, {0.2}}}) {
    SCOPED_TRACE(json(curve).dump());
    EXPECT_EQ(lut(curve, 5), ramp);
  }
}

TEST(EditGeometry, TableSizesAtTheLimits) {
  EXPECT_TRUE(lut({{0, 0}, {1, 1}}, 0).empty());
  EXPECT_TRUE(lut({{0, 0}, {1, 1}}, -3).empty());
  // One entry: sampled at 0, no division by a zero step.
  for (const auto& curve :
       std::vector<std::vector<std::vector<double>>>{{{0, 0}, {1, 1}}, {{0, 0.2}, {1, 1}}, {}}) {
    const auto table = lut(curve, 1);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_TRUE(std::isfinite(table[0]));
  }
  // The single sample at x = 0 hits the first point, so its y comes back.
  EXPECT_EQ(lut({{0, 0.2}, {1, 1}}, 1)[0], 0.2f);
}

TEST(EditGeometry, CurveThroughAMidPoint) {
  const std::vector<std::vector<double>> curve = {{0, 0}, {0.5, 0.8}, {1, 1}};
  EXPECT_EQ(lut(curve, 3), (std::vector<float>{0, 0.8f, 1}));
  // Between the points: the Hermite cubic with tangents 1.6, 1.0 and 0.4.
  const auto five = lut(curve, 5);
  ASSERT_EQ(five.size(), 5u);
  // Halfway along a segment the cubic is the mean of the two y values plus width / 8 times the
  // tangent difference: 0.4 + 0.0625 * (1.6 - 1.0) = 0.4375.
  EXPECT_NEAR(five[1], 0.4375, 1e-6);
  EXPECT_NEAR(five[3], 0.9375, 1e-6);
  expectMonotoneWithinRange(lut(curve, 256));
}

TEST(EditGeometry, SteepCurvesStayMonotone) {
  // Without the tangent limit these overshoot past 1 and come back down.
  for (const auto& curve : std::vector<std::vector<std::vector<double>>>{
           {{0, 0}, {0.1, 0.9}, {1, 1}},
           {{0, 0}, {0.1, 0.9}, {0.2, 0.95}, {1, 1}},
           {{0, 0}, {0.45, 0.05}, {0.55, 0.95}, {1, 1}}}) {
    SCOPED_TRACE(json(curve).dump());
    expectMonotoneWithinRange(lut(curve, 256));
  }
}

TEST(EditGeometry, PeaksAndFlatSidesDoNotOvershoot) {
  // A peak gets a level tangent, so the curve tops out at the point itself.
  for (float v : lut({{0, 0}, {0.5, 0.8}, {1, 0.6}}, 256)) EXPECT_LE(v, 0.8f);
  // Next to a flat side the tangent is level too, so the flat part stays flat.
  const auto table = lut({{0, 0.2}, {0.3, 0.2}, {1, 1}}, 256);
  // The condition stops after k = 76, since 77 / 255 already lies beyond 0.3.
  for (int k = 0; k / 255.0 <= 0.3; ++k) EXPECT_FLOAT_EQ(table[k], 0.2f) << k;
}

TEST(EditGeometry, EndsHoldTheEndPointsUnclamped) {
  const auto table = lut({{0.2, 0.1}, {0.8, 0.9}}, 256);
  for (int k = 0; k < 256; ++k) {
    // Entries 51 and 204 land exactly on 0.2 and 0.8, so both limits include the end points
    // themselves.
    const double x = k / 255.0;
    if (x <= 0.2) {
      EXPECT_EQ(table[k], 0.1f) << k;
    }
    if (x >= 0.8) {
      EXPECT_EQ(table[k], 0.9f) << k;
    }
  }
  // Beyond the end points the stored y is kept as it is; between them the table is clamped.
  // Just inside, the cubic gives 1.25 and -0.25.
  const auto wild = lut({{0.25, 1.5}, {0.75, -0.5}}, 17);
  EXPECT_EQ(wild[4], 1.5f);
  EXPECT_EQ(wild[5], 1.0f);
  EXPECT_EQ(wild[11], 0.0f);
  EXPECT_EQ(wild[12], -0.5f);
}

TEST(EditGeometry, PointOrderDoesNotMatterButTiesKeepListOrder) {
  EXPECT_EQ(lut({{1, 1}, {0, 0}}, 256), lut({{0, 0}, {1, 1}}, 256));
  EXPECT_EQ(lut({{1, 1}, {0.5, 0.8}, {0, 0}}, 256), lut({{0, 0}, {0.5, 0.8}, {1, 1}}, 256));
  EXPECT_EQ(lut({{0, 0}, {0.5, 0.8, 7}, {1, 1}}, 64), lut({{0, 0}, {0.5, 0.8}, {1, 1}}, 64));
  // Points with equal x: a steep but finite slope, and the first listed comes first.
  const auto a = lut({{0, 0}, {0.5, 0.2}, {0.5, 0.8}, {1, 1}}, 3);
  const auto b = lut({{0, 0}, {0.5, 0.8}, {0.5, 0.2}, {1, 1}}, 3);
  EXPECT_EQ(a, (std::vector<float>{0, 0.2f, 1}));
  EXPECT_EQ(b, (std::vector<float>{0, 0.8f, 1}));
  expectMonotoneWithinRange(lut({{0, 0}, {0.5, 0.2}, {0.5, 0.8}, {1, 1}}, 256));
  for (float v : lut({{0, 0}, {0.5, 0.8}, {0.5, 0.2}, {1, 1}}, 256)) EXPECT_TRUE(std::isfinite(v));
}

TEST(EditGeometry, SkipsShortPoints) {
  EXPECT_EQ(lut({{0, 0}, {0.5}, {}, {1, 1}}, 256), lut({{0, 0}, {1, 1}}, 256));
}

TEST(EditGeometry, NotANumberInsideTheCurveBecomesOne) {
  // The middle point borders both segments, so its NaN reaches each value between the ends, and
  // clamping turns that into 1. The first entry stays 0 because an end point's y is returned
  // directly.
  const auto table = lut({{0, 0}, {0.5, kNaN}, {1, 1}}, 256);
  ASSERT_EQ(table.size(), 256u);
  EXPECT_EQ(table.front(), 0.0f);
  for (int k = 1; k < 256; ++k) EXPECT_EQ(table[k], 1.0f) << k;
  // A NaN position must not upset the sort or the segment search.
  for (const auto& curve : std::vector<std::vector<std::vector<double>>>{
           {{0, 0}, {kNaN, 0.5}, {1, 1}}, {{kNaN, kNaN}, {kNaN, 0}}, {{0, kNaN}, {1, 1}}}) {
    // Just the size is checked, as no particular values are promised for a NaN position.
    EXPECT_EQ(lut(curve, 256).size(), 256u);
  }
}

}  // namespace
