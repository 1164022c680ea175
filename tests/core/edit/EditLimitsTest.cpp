/*
 * Checks the bounds on how much an edit may hold: what trimming cuts, how it counts the cuts and
 * the Spanish sentences that report them. One table of oversized edits is trimmed directly and,
 * where the stored text stays small, also decoded from JSON, and both results must agree. Helpers
 * build lists of a chosen size from repeating numbers, so an expected list can be built again and
 * compared. Two further edits sit exactly at the bounds and must come through unchanged. A stored
 * history must hold its entries to the layer bound too.
 */
#include "edit/EditLimits.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "edit/Edit.h"
#include "edit/HistoryEntry.h"
#include "support/Json.h"

using namespace ZunCore;
namespace Limits = ZunCore::EditLimits;

namespace {

using Points = std::vector<std::vector<double>>;

// Short numbers keep the stored text of a hundred thousand points small.
Points points(size_t n) {
  Points out;
  // The values depend on the index alone, so points(64) equals the first 64 of points(500). The
  // checks rely on this to tell that the front of a list was kept and its tail cut.
  for (size_t i = 0; i < n; ++i) out.push_back({double(i % 2), double(i % 3) / 2});
  return out;
}

Layer brush(size_t strokes, size_t pointsEach) {
  Layer layer(Layer::Kind::brush);
  for (size_t i = 0; i < strokes; ++i) layer.strokes.push_back(Stroke{points(pointsEach)});
  return layer;
}

std::vector<Layer> radials(size_t n) {
  std::vector<Layer> out;
  for (size_t i = 0; i < n; ++i) {
    Layer layer(Layer::Kind::radial);
    // Exposure cycles through 0 to 0.6, so neighbouring layers differ and a wrong choice of
    // survivors shows in the comparison.
    layer.exposure = double(i % 7) / 10;
    out.push_back(layer);
  }
  return out;
}

std::vector<RetouchSpot> spots(size_t n, size_t pointsEach) {
  std::vector<RetouchSpot> out;
  for (size_t i = 0; i < n; ++i) out.emplace_back(points(pointsEach), 0.01);
  return out;
}

// One row of the table: build fills a default Edit, check looks at the trimmed result beside the
// untouched one, and dropped and note are the exact count and sentence expected.
struct OverCase {
  const char* what;
  std::function<void(Edit&)> build;  // one list past its bound
  std::function<void(const Edit& given, const Edit& read)> check;
  Limits::Dropped dropped;
  std::string note;
  bool stored = true;  // also read from its stored form; the edit-wide budgets are too big to
                       // store cheaply here, so they are trimmed directly
};

std::vector<OverCase> overCases() {
  // Each row sets the one count it expects. Comparing the whole struct therefore also proves that
  // no other kind was counted as cut.
  Limits::Dropped layers, parts, strokes, perStroke, strokeTotal, spotCount, perSpot, spotTotal,
      curve;
  layers.layers = 30;
  parts.parts = 1;
  strokes.strokes = 3;
  perStroke.strokePoints = 5;
  // Seven layers of two strokes and a part with two more make 16 strokes of 10.000 points: 160.000
  // given, 100.000 allowed, 60.000 cut.
  strokeTotal.strokePoints = 60000;
  spotCount.spots = 2;
  perSpot.spotPoints = 1;
  // 101 spots of 1.000 points are 101.000, which is 1.000 over the budget of the edit.
  spotTotal.spotPoints = 1000;
  // 500 points given less the 64 a curve may hold.
  curve.curvePoints = 436;
  return {
      {"layers", [](Edit& e) { e.layers = radials(Limits::kLayers + 30); },
       [](const Edit& given, const Edit& e) {
         // The layers that stay are the first ones, in their order; the cut falls on the end of
         // the list.
         const auto first = given.layers.begin();
         EXPECT_EQ(e.layers, std::vector<Layer>(first, first + Limits::kLayers));
       },
       layers, "Se descartaron 30 capas de más: una edición admite hasta 100."},
      {"parts of a layer",
       [](Edit& e) {
         Layer layer(Layer::Kind::radial);
         layer.parts = radials(Limits::kPartsPerLayer + 1);
         e.layers = {layer};
       },
       [](const Edit&, const Edit& e) {
         EXPECT_EQ(e.layers[0].parts.size(), Limits::kPartsPerLayer);
       },
       parts, "Se descartó 1 parte de máscara de más: una capa admite hasta 32."},
      {"strokes of a brush", [](Edit& e) { e.layers = {brush(Limits::kStrokesPerMask + 3, 1)}; },
       [](const Edit&, const Edit& e) {
         EXPECT_EQ(e.layers[0].strokes.size(), Limits::kStrokesPerMask);
       },
       strokes, "Se descartaron 3 trazos de pincel de más: una máscara admite hasta 2.000."},
      {"points of one stroke", [](Edit& e) { e.layers = {brush(1, Limits::kPointsPerStroke + 5)}; },
       [](const Edit&, const Edit& e) {
         EXPECT_EQ(e.layers[0].strokes[0].points, points(Limits::kPointsPerStroke));
       },
       perStroke,
       "Se descartaron 5 puntos de pincel de más: un trazo admite hasta 10.000 y una edición "
       "admite hasta 100.000."},
      {"points of every stroke, a part's included",
       [](Edit& e) {
         // Seven layers of two full strokes, the last one's part holding two more.
         for (int i = 0; i < 7; ++i) e.layers.push_back(brush(2, Limits::kPointsPerStroke));
         e.layers.back().parts = {brush(2, Limits::kPointsPerStroke)};
       },
       [](const Edit&, const Edit& e) {
         // The budget is spent in layer order. Layers 0 to 4 use 5 x 20.000 points, so the second
         // stroke of layer 4 is the last full one and what follows is emptied, down to the strokes
         // of the part.
         EXPECT_EQ(e.layers[4].strokes[1].points.size(), Limits::kPointsPerStroke);
         EXPECT_TRUE(e.layers[5].strokes[0].points.empty());
         EXPECT_TRUE(e.layers[6].parts[0].strokes[1].points.empty());
         EXPECT_EQ(e.layers[6].strokes.size(), 2u);  // the strokes stay, empty
       },
       strokeTotal,
       "Se descartaron 60.000 puntos de pincel de más: un trazo admite hasta 10.000 y una "
       "edición admite hasta 100.000.",
       false},
      {"retouch spots", [](Edit& e) { e.retouch = spots(Limits::kSpots + 2, 3); },
       [](const Edit&, const Edit& e) { EXPECT_EQ(e.retouch.size(), Limits::kSpots); }, spotCount,
       "Se descartaron 2 retoques de más: una edición admite hasta 200."},
      {"points of one spot", [](Edit& e) { e.retouch = spots(1, Limits::kPointsPerSpot + 1); },
       [](const Edit&, const Edit& e) {
         EXPECT_EQ(e.retouch[0].points.size(), Limits::kPointsPerSpot);
       },
       perSpot,
       "Se descartó 1 punto de retoque de más: un retoque admite hasta 10.000 y una edición "
       "admite hasta 100.000."},
      {"points of every spot", [](Edit& e) { e.retouch = spots(101, 1000); },
       [](const Edit&, const Edit& e) {
         // Spot 99 ends exactly on 100.000 points and stays whole; spot 100 finds nothing left. It
         // stays in the list without points, as the strokes do.
         EXPECT_EQ(e.retouch[99].points.size(), 1000u);
         EXPECT_TRUE(e.retouch[100].points.empty());
       },
       spotTotal,
       "Se descartaron 1.000 puntos de retoque de más: un retoque admite hasta 10.000 y una "
       "edición admite hasta 100.000.",
       false},
      {"curve points", [](Edit& e) { e.curve = points(500); },
       [](const Edit&, const Edit& e) { EXPECT_EQ(e.curve, points(Limits::kCurvePoints)); }, curve,
       "Se descartaron 436 puntos de curva de más: una curva admite hasta 64."},
  };
}

// Every list filled exactly to its bound, the edit-wide budgets included.
Edit atTheBounds() {
  Edit e;
  // One short of the bound, because the brush layer added below is the last one allowed.
  e.layers = radials(Limits::kLayers - 1);
  // Ten brush strokes of 10.000 points: the whole budget of the edit.
  Layer full = brush(Limits::kStrokesPerMask, 0);
  for (size_t i = 0; i < 10; ++i) full.strokes[i].points = points(Limits::kPointsPerStroke);
  full.parts = radials(Limits::kPartsPerLayer);
  e.layers.push_back(full);
  // 200 spots: one of 10.000 points, nineteen empty, 180 of 500: the whole budget.
  e.retouch = spots(Limits::kSpots, 500);
  e.retouch[0].points = points(Limits::kPointsPerSpot);
  // Spots 1 to 19 give up their points: 10.000 + 180 x 500 = 100.000.
  for (size_t i = 1; i < 20; ++i) e.retouch[i].points.clear();
  e.curve = points(Limits::kCurvePoints);
  return e;
}

// Every count at its bound but the edit-wide budgets, cheap to store.
Edit storedAtTheBounds() {
  Edit e;
  e.layers = radials(Limits::kLayers - 1);
  Layer full = brush(Limits::kStrokesPerMask, 0);
  // One full stroke and one full spot reach the bound per item with 20.000 points in the text,
  // where atTheBounds holds 200.000.
  full.strokes[0].points = points(Limits::kPointsPerStroke);
  full.parts = radials(Limits::kPartsPerLayer);
  e.layers.push_back(full);
  e.retouch = spots(Limits::kSpots, 0);
  e.retouch[0].points = points(Limits::kPointsPerSpot);
  e.curve = points(Limits::kCurvePoints);
  return e;
}

}  // namespace

// A stored edit holding more than an edit may reads trimmed to the bound, tells what went, and
// its stored form reads back the same with nothing more to drop.
TEST(EditLimits, AStoredEditPastABoundReadsTrimmed) {
  for (const OverCase& c : overCases()) {
    SCOPED_TRACE(c.what);
    Edit big;
    c.build(big);
    // Trimming works in place, so it gets a copy and check can still compare with the edit as
    // given.
    Edit trimmed = big;
    EXPECT_EQ(Limits::trim(trimmed), c.dropped);
    c.check(big, trimmed);
    EXPECT_EQ(Limits::note(c.dropped), c.note);
    if (!c.stored) continue;

    Limits::Dropped dropped;
    const std::optional<Edit> read = Limits::decode(toJson(big).dump(), dropped);
    ASSERT_TRUE(read);
    // Decoding must end at the same edit as trimming in memory, and report the same counts.
    EXPECT_EQ(read, trimmed);
    EXPECT_EQ(dropped, c.dropped);

    // A fresh count, so that what the first reading dropped cannot be mixed into the second.
    Limits::Dropped again;
    EXPECT_EQ(Limits::decode(toJson(*read).dump(), again), read);
    EXPECT_FALSE(again.any());
  }
}

// The bounds are inclusive: a list exactly at its limit loses nothing, neither in memory nor when
// read, and the note is then empty.
TEST(EditLimits, AnEditAtEveryBoundIsLeftAlone) {
  const Edit full = atTheBounds();
  Edit trimmed = full;
  EXPECT_FALSE(Limits::trim(trimmed).any());
  EXPECT_EQ(trimmed, full);
  const Edit stored = storedAtTheBounds();
  Limits::Dropped dropped;
  EXPECT_EQ(Limits::decode(toJson(stored).dump(), dropped), stored);
  EXPECT_FALSE(dropped.any());
  EXPECT_EQ(Limits::note(dropped), "");
}

// Sentences are joined by one space, layers before curve points, and the wording follows the
// count: "descartó 1 capa" but "descartaron 2 puntos".
TEST(EditLimits, TheNoteHasASentencePerKind) {
  Limits::Dropped d;
  d.layers = 1;
  d.curvePoints = 2;
  EXPECT_EQ(Limits::note(d),
            "Se descartó 1 capa de más: una edición admite hasta 100. Se descartaron 2 puntos de "
            "curva de más: una curva admite hasta 64.");
}

TEST(EditLimits, EveryStepOfAStoredHistoryIsTrimmed) {
  HistoryEntry small{"Exposición +0,50", Edit(), "Adobe Standard", 1};
  HistoryEntry big{"Radial", Edit(), "", 2};
  big.edit.layers = radials(Limits::kLayers + 10);
  const auto read = HistoryEntry::decodeList(toJson({small, big}).dump());
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  // The entry within the bounds must come back equal in all that equality compares, so trimming
  // its neighbour leaves it alone.
  EXPECT_EQ((*read)[0], small);
  EXPECT_EQ((*read)[1].edit.layers.size(), Limits::kLayers);
}
