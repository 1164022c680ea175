/*
 * Pins down the edit record: its defaults, its predicates, its equality and its JSON form. One
 * edit with its fields away from their defaults feeds the copy, round trip and writing tests,
 * which change a single value of it and look at the effect. The reading tests are tables of stored
 * texts run through one helper, which expects either a default edit with a few changes or a
 * refusal. Together they fix the reading rule: missing keys are filled at certain levels, but a
 * value that is present must already have the right type.
 */
#include "edit/Edit.h"
#include "support/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>

using namespace ZunCore;
using Kind = Layer::Kind;

namespace {

// Fixed ids for a layer, a part, and a range or spot. Ids count in equality, so an expected edit
// can match a read one only if both carry the same known id.
const char* const kLayerId = "0F1F2F3F-4F5F-4F7F-8F9F-AFBFCFDFEFFF";
const char* const kPartId = "11111111-2222-4333-8444-555555555555";
const char* const kRangeId = "66666666-7777-4888-9999-AAAAAAAAAAAA";

UUID uuid(const char* text) {
  // The result is dereferenced unchecked, so the text must be a well-formed id.
  return *UUID::parse(text);
}

// Every one of the fields away from its default, with layers carrying parts (one of them with
// parts of its own) and strokes, colour ranges, all four wheels and object-removal spots.
Edit populatedEdit() {
  // The round trip test compares each name in Edit::fieldOrder with its default, so a field added
  // to Edit needs a value here too.
  Edit e;
  e.schema = 2;
  e.temperature = 5200;
  e.tint = -7.5;
  // 0.1 has no exact binary form. Equality after a trip through text shows that enough digits are
  // written to get the same double back.
  e.exposure = 0.1;
  e.contrast = 12.4;
  e.highlights = -30;
  e.shadows = 25;
  e.whites = 5;
  e.blacks = -5;
  e.saturation = 10;
  e.vibrance = 15;
  e.clarity = 20;
  e.texture = -10;
  e.dehaze = 8;
  e.curve = {{0, 0.05}, {0.5, 0.55}, {1, 0.95}};
  e.skinAmount = 40;
  e.skinTarget = 50;
  e.skinUniformity = 30;
  e.skinChroma = -12;
  e.lensEnabled = false;
  e.lensDistortion = 80;
  e.lensVignette = 50;
  e.lensGainLimit = 1.5;
  e.lensCA = false;
  e.noiseLuma = 20;
  e.noiseColor = 40;
  e.noiseAI = true;
  e.noiseGrain = 10;
  // The accent makes the round trip cover text outside ASCII.
  e.look = "Cálido.xmp";
  e.lookAmount = 70;
  e.cropX = 0.1;
  e.cropY = 0.2;
  e.cropW = 0.7;
  e.cropH = 0.6;
  e.rotation = -1.25;
  e.quarterTurns = 3;
  e.uprightLines = {{0.1, 0.1, 0.1, 0.9}, {0.9, 0.1, 0.85, 0.9}};
  e.uprightAmount = 80;
  e.uprightAspect = -0.2;
  e.uprightAutoCrop = true;

  // Other tests reach into this tree by index, such as layers[0].parts[0].parts[0] for the colour
  // mask and layers[0].parts[1].strokes[0] for the brush part. Moving or removing an element here
  // breaks them.
  Layer brush(Kind::brush, "Cielo");
  brush.enabled = false;
  brush.invert = true;
  brush.opacity = 60;
  brush.exposure = -0.3;
  brush.strokes = {Stroke{{{0.1, 0.2}, {0.15, 0.25}}, 0.03, 0.4, 0.7, false},
                   Stroke{{{0.5, 0.5}}, 0.08, 0.2, 1, true}};
  Layer part(Kind::persons);
  part.op = Layer::MaskOp::subtract;
  part.person = 2;
  // A third level is needed because reading treats it differently: missing keys are filled in a
  // layer and its parts, but not in the parts of a part.
  Layer partOfPart(Kind::color);
  partOfPart.op = Layer::MaskOp::intersect;
  partOfPart.hue = 120;
  part.parts = {partOfPart};
  Layer brushPart(Kind::brush);
  brushPart.brushFlow = 0.6;
  brushPart.strokes = {Stroke{{{0.7, 0.7}}, 0.01, 0.1, 0.5, true}};
  brush.parts = {part, brushPart};
  Layer linear(Kind::linear);
  linear.x0 = 0.2;
  linear.dehaze = 14;
  e.layers = {brush, linear};

  ColorRange range(210);
  range.sat = -20;
  range.origin = "armonia";
  ColorRange other(30);
  other.enabled = false;
  other.dHue = 5;
  e.colorRanges = {range, other};
  // The four wheels hold different values, so writing one under the key of another would fail the
  // comparison. The order is hue, amount, lum.
  e.gradeShadows = {220, 10, -2};
  e.gradeMids = {0, 12, 0};
  e.gradeHighs = {45, 0, 3};
  e.gradeGlobal = {300, 4, 1};
  e.gradeBalance = -15;
  e.harmonyScheme = "complementario";
  e.harmonyAmount = 55;
  e.harmonyLocked = {30, 210.5};
  e.retouch = {RetouchSpot({{0.4, 0.4}, {0.42, 0.41}}, 0.01), RetouchSpot({{0.9, 0.1}}, 0.02)};
  return e;
}

}  // namespace

// The record and its predicates

TEST(Edit, DefaultValue) {
  const Edit e;
  EXPECT_TRUE(e.isDefault());
  EXPECT_EQ(e.schema, 1);
  EXPECT_EQ(e.curve, (std::vector<std::vector<double>>{{0, 0}, {1, 1}}));
  EXPECT_EQ(e.skinTarget, 55);
  EXPECT_TRUE(e.lensEnabled);
  EXPECT_EQ(e.lensDistortion, -1);
  EXPECT_EQ(e.lensVignette, 100);
  EXPECT_EQ(e.lensGainLimit, -1);
  EXPECT_TRUE(e.lensCA);
  EXPECT_EQ(e.noiseColor, 25);
  EXPECT_FALSE(e.noiseAI);
  EXPECT_EQ(e.noiseGrain, 30);
  EXPECT_EQ(e.look, "");
  EXPECT_EQ(e.lookAmount, 100);
  EXPECT_EQ(e.cropW, 1);
  EXPECT_EQ(e.cropH, 1);
  EXPECT_EQ(e.quarterTurns, 0);
  EXPECT_EQ(e.uprightAmount, 100);
  EXPECT_EQ(e.harmonyScheme, "auto");
  EXPECT_EQ(e.harmonyAmount, 100);
  // The number of fields is pinned here, in the round trip test and in the test of filled, which
  // expects one more for an unknown key. A new field changes all three.
  EXPECT_EQ(Edit::fieldOrder().size(), 51u);
  EXPECT_EQ(Edit::fieldOrder().front(), "schema");
  EXPECT_EQ(Edit::fieldOrder().back(), "retouch");
}

// Being default means equality with a fresh Edit, not having no effect on the image: an empty spot
// or a hue without amount already counts as a change.
TEST(Edit, IsDefaultOnlyWhenEveryFieldIsBack) {
  Edit e;
  e.exposure = 0.5;
  EXPECT_FALSE(e.isDefault());
  e.exposure = 0;
  EXPECT_TRUE(e.isDefault());
  e.exposure = -0.0;  // numbers compare as numbers
  EXPECT_TRUE(e.isDefault());

  e.layers.push_back(Layer(Kind::radial));
  EXPECT_FALSE(e.isDefault());
  e.layers.pop_back();
  EXPECT_TRUE(e.isDefault());

  e.schema = 2;
  EXPECT_FALSE(e.isDefault());
  e.schema = 1;
  e.gradeMids.hue = 120;  // does nothing to the image, but is a change
  EXPECT_FALSE(e.isDefault());
  e.gradeMids.hue = 0;
  e.retouch.push_back(RetouchSpot());
  EXPECT_FALSE(e.isDefault());

  // NaN differs from itself, so an edit holding one is not even equal to itself. The operator is
  // called directly because that is what is being tested.
  Edit nan;
  nan.tint = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(nan == nan);
}

TEST(Edit, CopiesAreIndependentAndIdsTakePartInEquality) {
  const Edit a = populatedEdit();
  Edit b = a;
  EXPECT_EQ(a, b);
  // Three levels down, to show that copying an edit copies the nested parts as well: the original
  // keeps its 120.
  b.layers[0].parts[0].parts[0].hue = 121;
  EXPECT_NE(a, b);
  EXPECT_EQ(a.layers[0].parts[0].parts[0].hue, 120);

  Edit c = a;
  // A new id alone makes two edits differ, for layers here and for spots below.
  c.layers[1].id = UUID::random();
  EXPECT_NE(a, c);
  Edit d = a;
  d.retouch[1].id = UUID::random();
  EXPECT_NE(a, d);
}

TEST(Edit, HasGradeLooksAtAmountAndLumOfTheFourWheels) {
  Edit e;
  EXPECT_FALSE(e.hasGrade());
  // A hue without amount and a balance without any wheel in use leave nothing to grade.
  e.gradeMids.hue = 120;
  e.gradeBalance = 30;
  EXPECT_FALSE(e.hasGrade());
  for (Grade Edit::*wheel :
       {&Edit::gradeShadows, &Edit::gradeMids, &Edit::gradeHighs, &Edit::gradeGlobal}) {
    // Two separate edits, so amount and lum are each shown to be enough alone. The negative lum
    // shows that the test is for non-zero, not for positive.
    Edit amount, lum;
    (amount.*wheel).amount = 3;
    (lum.*wheel).lum = -0.1;
    EXPECT_TRUE(amount.hasGrade());
    EXPECT_TRUE(lum.hasGrade());
  }
}

TEST(Edit, CurveIsIdentityOnlyForTheTwoEndPointsInOrder) {
  using Curve = std::vector<std::vector<double>>;
  struct Case {
    Curve curve;
    bool identity;
  };
  // The comparison is with the stored points, not with the shape they draw: a middle point at
  // (0.5, 0.5) lies on the diagonal and still makes the curve no identity. The same goes for
  // reversed ends, a third coordinate and an empty list, while -0.0 passes because it equals 0.
  for (const Case& c :
       {Case{{{0, 0}, {1, 1}}, true}, Case{{{0, 0}, {0.5, 0.5}, {1, 1}}, false},
        Case{{{1, 1}, {0, 0}}, false}, Case{{{0, 0}, {1, 0.9}}, false},
        Case{{{0, 0}, {1, 1, 0}}, false}, Case{{}, false}, Case{{{-0.0, 0}, {1, 1}}, true}}) {
    Edit e;
    e.curve = c.curve;
    EXPECT_EQ(e.curveIsIdentity(), c.identity) << json(c.curve).dump();
  }
}

TEST(Edit, HasCropCountsTheRectangleAndTheStraightenAngleButNotQuarterTurns) {
  Edit e;
  EXPECT_FALSE(e.hasCrop());
  e.quarterTurns = 1;
  EXPECT_FALSE(e.hasCrop());
  // Each value differs from the default of its field, which is 1 for width and height and 0 for
  // the others, and is set on a fresh edit so that one field must be enough.
  for (auto [field, value] :
       std::initializer_list<std::pair<double Edit::*, double>>{{&Edit::cropX, 0.1},
                                                                {&Edit::cropY, 0.1},
                                                                {&Edit::cropW, 0.9},
                                                                {&Edit::cropH, 0.9},
                                                                {&Edit::rotation, 0.3}}) {
    Edit changed;
    changed.*field = value;
    EXPECT_TRUE(changed.hasCrop()) << value;
  }
}

TEST(Edit, HasUprightNeedsTwoLinesAndAnAmount) {
  Edit e;
  // Two guides are the minimum; with one the default amount of 100 does not help.
  e.uprightLines = {{0.1, 0.1, 0.1, 0.9}};
  EXPECT_FALSE(e.hasUpright());
  e.uprightLines.push_back({0.9, 0.1, 0.9, 0.9});
  EXPECT_TRUE(e.hasUpright());
  e.uprightAmount = 0;
  EXPECT_FALSE(e.hasUpright());
  // The amount must be above zero, so a negative one switches the correction off rather than
  // reversing it.
  e.uprightAmount = -10;
  EXPECT_FALSE(e.hasUpright());
}

TEST(Edit, AllMasksFlattensOneLevel) {
  Layer a(Kind::radial, "A"), a1(Kind::linear, "A1"), a2(Kind::brush, "A2"),
      b(Kind::luminance, "B");
  a2.parts = {Layer(Kind::skin, "A2x")};  // parts of parts stay inside their part
  a.parts = {a1, a2};
  Edit e;
  e.layers = {a, b};
  std::vector<std::string> names;
  for (const Layer& l : e.allMasks()) names.push_back(l.name);
  // Each layer is followed by its own parts before the next layer comes. A2x is absent because
  // only one level is opened.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "A1", "A2", "B"}));
  // The flattened A2 is still the complete layer, with A2x inside it.
  EXPECT_EQ(e.allMasks()[2], a2);
  EXPECT_TRUE(Edit().allMasks().empty());
}

// JSON form

TEST(EditJson, FullyPopulatedEditSurvivesTheRoundTrip) {
  const Edit edit = populatedEdit();
  const json written = toJson(edit);
  const json defaults = toJson(Edit());

  // Keys are compared as a set: none may be missing or extra, but their order in the text is not
  // tested.
  std::set<std::string> keys;
  for (auto it = written.begin(); it != written.end(); ++it) keys.insert(it.key());
  EXPECT_EQ(keys, std::set<std::string>(Edit::fieldOrder().begin(), Edit::fieldOrder().end()));
  EXPECT_EQ(defaults.size(), 51u);
  // Without this check a field left at its default could be dropped by the writer or the reader
  // and the round trip would still pass.
  for (const std::string& field : Edit::fieldOrder()) {
    EXPECT_NE(written.at(field), defaults.at(field)) << field << " was left at its default";
  }
  // Whole numbers must be written as JSON integers, because the reader refuses 1.0 in these
  // fields.
  EXPECT_TRUE(written["schema"].is_number_integer());
  EXPECT_TRUE(written["quarterTurns"].is_number_integer());
  EXPECT_EQ(written["layers"][0]["id"], edit.layers[0].id.text());
  EXPECT_EQ(written["layers"][0]["parts"][0]["parts"][0]["kind"], "color");
  EXPECT_EQ(written["look"], "Cálido.xmp");

  // Both the compact and the indented text must read back to the same edit.
  for (const std::string& text : {written.dump(), written.dump(2)}) {
    const std::optional<Edit> read = Edit::decode(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, edit);
  }
  EXPECT_EQ(Edit::decode(toJson(Edit()).dump()), Edit());
}

// JSON has no form for NaN or infinity, and the library would write null, which the reader
// refuses. Throwing while writing keeps such an edit from being stored as text that cannot be read
// again.
TEST(EditJson, ANumberThatIsNotFiniteCannotBeWritten) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // One case for each kind of place that holds doubles, including nested lists, since a check of
  // the top level alone would miss them.
  const std::vector<std::pair<const char*, std::function<void(Edit&)>>> cases = {
      {"exposure", [&](Edit& e) { e.exposure = nan; }},
      {"rotation", [&](Edit& e) { e.rotation = -inf; }},
      {"curve point", [&](Edit& e) { e.curve[1][1] = inf; }},
      {"guide line",
       [&](Edit& e) {
         e.uprightLines = {{0, 0, 0, nan}};
       }},
      {"layer slider", [&](Edit& e) { e.layers[1].clarity = nan; }},
      {"part of a part", [&](Edit& e) { e.layers[0].parts[0].parts[0].hue = inf; }},
      {"stroke point", [&](Edit& e) { e.layers[0].parts[1].strokes[0].points[0][0] = nan; }},
      {"stroke radius", [&](Edit& e) { e.layers[0].strokes[1].radius = inf; }},
      {"colour range", [&](Edit& e) { e.colorRanges[0].hue = -inf; }},
      {"wheel", [&](Edit& e) { e.gradeHighs.lum = nan; }},
      {"locked hue", [&](Edit& e) { e.harmonyLocked.push_back(inf); }},
      {"spot point", [&](Edit& e) { e.retouch[0].points[1][1] = nan; }},
      {"spot radius", [&](Edit& e) { e.retouch[1].radius = inf; }},
  };
  for (const auto& [what, spoil] : cases) {
    // A fresh edit per case, so the one spoiled number is the sole cause of the exception.
    Edit e = populatedEdit();
    spoil(e);
    EXPECT_THROW(toJson(e), std::invalid_argument) << what;
  }
  // The counterpart of the cases above: unspoiled, the same edit is written, so the exceptions do
  // not come from something else in it.
  EXPECT_NO_THROW(toJson(populatedEdit()));
  // The largest double and the smallest one above zero are finite, so they must be written and
  // come back exactly.
  Edit extreme;
  extreme.exposure = std::numeric_limits<double>::max();
  extreme.tint = std::numeric_limits<double>::denorm_min();
  EXPECT_EQ(Edit::decode(toJson(extreme).dump()), extreme);
}

// Tolerant reading

namespace {

// A stored text and what should come of it: either the changes that turn a default Edit into the
// expected one, or a refusal.
struct DecodeCase {
  const char* what;
  std::string text;
  // How the expected edit differs from Edit(); absent: the text must not read.
  std::optional<std::function<void(Edit&)>> expected;
};

// Stored text with $L, $P and $R standing for the ids of a layer, a part and a range or spot.
std::string stored(std::string text) {
  const std::pair<const char*, const char*> marks[] = {
      {"$L", kLayerId}, {"$P", kPartId}, {"$R", kRangeId}};
  for (auto [mark, id] : marks) {
    // Replaces each occurrence of a mark, two characters long. The loop ends because the ids
    // contain no dollar sign, so a replacement never creates a new mark.
    for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 2, id);
  }
  return text;
}

// A complete stored layer of the given kind with the given id, as JSON text.
std::string completeLayer(const char* id, Kind kind, const char* change = nullptr) {
  json j = Layer(kind);
  // Replaces the id the layer came with, so the expected layer can be built with the same one.
  j["id"] = id;
  // In a merge patch null removes a key instead of storing null. A case that needs a null value
  // has to spell out its text, as the one for a layer's feather does.
  if (change) j.merge_patch(json::parse(change));
  return j.dump();
}

void check(const std::vector<DecodeCase>& cases) {
  for (const DecodeCase& c : cases) {
    const std::optional<Edit> read = Edit::decode(c.text);
    // An absent function means a refusal, which is not the same as a function that changes
    // nothing: that one expects a plain Edit().
    if (!c.expected) {
      EXPECT_FALSE(read) << c.what << ": " << c.text;
      continue;
    }
    Edit expected;
    (*c.expected)(expected);
    // A failure here leaves this helper at once, so the remaining cases of the table are not run.
    ASSERT_TRUE(read) << c.what << ": " << c.text;
    EXPECT_EQ(*read, expected) << c.what << ": " << c.text;
  }
}

Layer layerWithId(Kind kind, const char* name, const char* id) {
  Layer l(kind, name);
  l.id = uuid(id);
  return l;
}

}  // namespace

TEST(EditDecode, MissingKeysTakeTheirDefaults) {
  // The keys that a case leaves out must come back with the values of a fresh Edit. One layer id
  // is written in lower case and must still equal kLayerId, so the case of the hex digits does not
  // matter.
  check({
      {"empty object", "{}", [](Edit&) {}},
      {"only exposure", R"({"exposure": 0.7})", [](Edit& e) { e.exposure = 0.7; }},
      {"an integer in a number field", R"({"exposure": 1})", [](Edit& e) { e.exposure = 1; }},
      {"schema kept as stored", R"({"schema": 7})", [](Edit& e) { e.schema = 7; }},
      {"quarter turns", R"({"quarterTurns": 3})", [](Edit& e) { e.quarterTurns = 3; }},
      {"unknown keys everywhere",
       stored(R"({"future": {"a": 1}, "gradeMids": {"amount": 2, "x": null},
                  "colorRanges": [{"id": "$R", "hue": 10, "y": []}],
                  "layers": [{"id": "$L", "kind": "linear", "name": "n", "z": 1,
                              "strokes": [{"w": 2}]}]})"),
       [](Edit& e) {
         e.gradeMids.amount = 2;
         ColorRange r(10);
         r.id = uuid(kRangeId);
         e.colorRanges = {r};
         Layer l = layerWithId(Kind::linear, "n", kLayerId);
         // The stored stroke has nothing but an unknown key, so it reads as a default stroke; the
         // unknown key is ignored, not refused.
         l.strokes = {Stroke{}};
         e.layers = {l};
       }},
      {"a layer with only id, kind and name",
       R"({"layers": [{"id": "0f1f2f3f-4f5f-4f7f-8f9f-afbfcfdfefff", "kind": "radial",
                       "name": "Cielo"}]})",
       [](Edit& e) { e.layers = {layerWithId(Kind::radial, "Cielo", kLayerId)}; }},
      {"a colour range with only id and hue", stored(R"({"colorRanges": [{"id": "$R",
                                                                          "hue": 200}]})"),
       [](Edit& e) {
         ColorRange r(200);
         r.id = uuid(kRangeId);
         e.colorRanges = {r};
       }},
      {"a wheel with only its amount", R"({"gradeMids": {"amount": 12}})",
       [](Edit& e) {
         // Hue and lum are filled with 0 around the stored amount.
         e.gradeMids = {0, 12, 0};
       }},
      {"a part without feather",
       stored(R"({"layers": [{"id": "$L", "kind": "radial", "name": "Cielo",
                              "parts": [{"id": "$P", "kind": "skin", "name": "Piel",
                                         "op": "subtract"}]}]})"),
       [](Edit& e) {
         Layer part = layerWithId(Kind::skin, "Piel", kPartId);
         part.op = Layer::MaskOp::subtract;
         Layer l = layerWithId(Kind::radial, "Cielo", kLayerId);
         l.parts = {part};
         e.layers = {l};
       }},
      {"strokes lacking keys", stored(R"({"layers": [{"id": "$L", "kind": "brush", "name": "Pincel",
                              "strokes": [{"points": [[0.1, 0.2]]}, {"erase": true}]}]})"),
       [](Edit& e) {
         Layer l = layerWithId(Kind::brush, "Pincel", kLayerId);
         // The first stroke has only points, the second only erase. The values 0.05, 0.5 and 1
         // written out for the second are the defaults of the members between them.
         l.strokes = {Stroke{{{0.1, 0.2}}}, Stroke{{}, 0.05, 0.5, 1, true}};
         e.layers = {l};
       }},
      {"a part's stroke lacking keys",
       stored(R"({"layers": [{"id": "$L", "kind": "radial", "name": "Cielo",
                              "parts": [{"id": "$P", "kind": "brush", "name": "P",
                                         "strokes": [{"flow": 0.5}]}]}]})"),
       [](Edit& e) {
         Layer part = layerWithId(Kind::brush, "P", kPartId);
         // The stored flow is the fourth member; it differs from its default of 1, so a lost value
         // would show.
         part.strokes = {Stroke{{}, 0.05, 0.5, 0.5, false}};
         Layer l = layerWithId(Kind::radial, "Cielo", kLayerId);
         l.parts = {part};
         e.layers = {l};
       }},
      {"a complete part of a part",
       stored(R"({"layers": [{"id": "$L", "kind": "radial", "name": "Cielo",
                              "parts": [{"id": "$P", "kind": "radial", "name": "p",
                                         "parts": [)" +
              completeLayer(kRangeId, Kind::color) + "]}]}]}"),
       [](Edit& e) {
         Layer part = layerWithId(Kind::radial, "p", kPartId);
         // The inner layer is stored with all its keys, because nothing is filled at this depth.
         // Its name is the one a colour layer gets by default.
         part.parts = {layerWithId(Kind::color, "Rango de color", kRangeId)};
         Layer l = layerWithId(Kind::radial, "Cielo", kLayerId);
         l.parts = {part};
         e.layers = {l};
       }},
      {"empty lists", R"({"layers": [], "colorRanges": [], "retouch": []})", [](Edit&) {}},
      {"a complete spot", stored(R"({"retouch": [{"id": "$R", "points": [], "radius": 0.1}]})"),
       [](Edit& e) {
         RetouchSpot s({}, 0.1);
         s.id = uuid(kRangeId);
         e.retouch = {s};
       }},
  });
}

TEST(EditDecode, AStoredEditLackingNewerKeysReadsWithTheirDefaults) {
  const Edit original = populatedEdit();
  json lacking = toJson(original);
  // These are top-level keys, two lists and one number. The lists come back empty and noiseGrain
  // comes back as 30, not as the stored 10.
  for (const char* key : {"harmonyLocked", "retouch", "noiseGrain"}) lacking.erase(key);
  Edit expected = original;
  expected.harmonyLocked = {};
  expected.retouch = {};
  expected.noiseGrain = 30;
  EXPECT_EQ(Edit::decode(lacking.dump()), expected);

  // A key missing deep inside fills only that key; everything else reads as stored.
  json deep = toJson(original);
  deep["layers"][0]["parts"][1].erase("brushFlow");
  deep["layers"][0]["parts"][1]["strokes"][0].erase("radius");
  deep["layers"][1].erase("dehaze");
  expected = original;
  // The defaults expected for the three erased keys: full flow, a radius of 0.05 and no dehaze.
  // The edit read must otherwise equal the original.
  expected.layers[0].parts[1].brushFlow = 1;
  expected.layers[0].parts[1].strokes[0].radius = 0.05;
  expected.layers[1].dehaze = 0;
  EXPECT_EQ(Edit::decode(deep.dump()), expected);
}

// Keys without a default (id, name, kind, a range's hue, a spot's points and radius) must be
// present, and a value of the wrong type refuses the whole edit instead of falling back to a
// default.
TEST(EditDecode, WhatIsStoredMustReadAsItIs) {
  const std::string radial = completeLayer(kLayerId, Kind::radial);
  // Starts from a complete layer and removes one key, so the refusal can be due to that key alone.
  const auto layerWithout = [&](const char* key) {
    json j = json::parse(radial);
    j.erase(key);
    return "{\"layers\": [" + j.dump() + "]}";
  };
  const auto layerChanged = [&](const char* change) {
    return "{\"layers\": [" + completeLayer(kLayerId, Kind::radial, change) + "]}";
  };
  // The same colour layer reads when complete, as the table of missing keys shows. Without feather
  // it must fail, because filling stops one level above.
  json partOfPart = json::parse(completeLayer(kRangeId, Kind::color));
  partOfPart.erase("feather");
  // A stroke holding just points would read in a layer or in its part; two levels down it lacks
  // keys that nobody fills.
  json strokeOfPartOfPart = json::parse(completeLayer(kRangeId, Kind::brush));
  strokeOfPartOfPart["strokes"] = json::parse(R"([{"points": []}])");
  const auto nested = [](const json& inner) {
    // The two outer levels carry only the keys they must have. Those levels are filled, so a
    // refusal can come only from the inner layer.
    return stored(R"({"layers": [{"id": "$L", "kind": "radial", "name": "n",
                                  "parts": [{"id": "$P", "kind": "radial", "name": "p",
                                             "parts": [)" +
                  inner.dump() + "]}]}]}");
  };

  // Some cases sit right beside a valid form. The id with braces has 36 characters like a proper
  // one, so checking the length would not catch it. 1.0 and 2.0 are whole but written as floats,
  // and integer fields refuse them. 18446744073709551615 is 2^64 - 1, beyond a signed 64-bit
  // integer, and 1e400 is beyond a double.
  check({
      {"a layer without id", layerWithout("id"), std::nullopt},
      {"a layer without name", layerWithout("name"), std::nullopt},
      {"a layer without kind", layerWithout("kind"), std::nullopt},
      {"an unknown kind", layerChanged(R"({"kind": "Radial"})"), std::nullopt},
      {"an id that is a path", layerChanged(R"({"id": "../../../../tmp/x"})"), std::nullopt},
      {"an id with braces", layerChanged(R"({"id": "{0F1F2F3F-4F5F-4F7F-8F9F-AFBFCFDFEF}"})"),
       std::nullopt},
      {"a person written as a float", layerChanged(R"({"person": 2.0})"), std::nullopt},
      {"a layer's feather null",
       stored(R"({"layers": [{"id": "$L", "kind": "radial", "name": "n", "feather": null}]})"),
       std::nullopt},
      {"a part of a part without feather", nested(partOfPart), std::nullopt},
      {"a stroke of a part of a part lacking keys", nested(strokeOfPartOfPart), std::nullopt},
      {"layers holding a number", R"({"layers": [1]})", std::nullopt},
      {"layers holding an object and a number", R"({"layers": [{}, 1]})", std::nullopt},
      {"layers as an object", R"({"layers": {}})", std::nullopt},
      {"a range without hue", stored(R"({"colorRanges": [{"id": "$R"}]})"), std::nullopt},
      {"a range without id", R"({"colorRanges": [{"hue": 10}]})", std::nullopt},
      {"a range with a bad id", R"({"colorRanges": [{"id": "x", "hue": 10}]})", std::nullopt},
      {"a range's width null", stored(R"({"colorRanges": [{"id": "$R", "hue": 1,
                                                             "width": null}]})"),
       std::nullopt},
      {"a wheel's hue null", R"({"gradeMids": {"hue": null}})", std::nullopt},
      {"a wheel that is a list", R"({"gradeMids": [0, 0, 0]})", std::nullopt},
      {"exposure null", R"({"exposure": null})", std::nullopt},
      {"exposure as text", R"({"exposure": "0.5"})", std::nullopt},
      {"noiseGrain null", R"({"noiseGrain": null})", std::nullopt},
      {"layers null", R"({"layers": null})", std::nullopt},
      {"harmonyLocked null", R"({"harmonyLocked": null})", std::nullopt},
      {"look as a number", R"({"look": 1})", std::nullopt},
      {"lensEnabled as a number", R"({"lensEnabled": 1})", std::nullopt},
      {"quarterTurns 1.5", R"({"quarterTurns": 1.5})", std::nullopt},
      {"quarterTurns 1.0", R"({"quarterTurns": 1.0})", std::nullopt},
      {"schema 1.0", R"({"schema": 1.0})", std::nullopt},
      {"schema beyond 64 bits", R"({"schema": 18446744073709551615})", std::nullopt},
      {"a number too large for a double", R"({"exposure": 1e400})", std::nullopt},
      {"a curve point holding text", R"({"curve": [[0, "0"], [1, 1]]})", std::nullopt},
      {"a spot without id", R"({"retouch": [{"points": [], "radius": 0.1}]})", std::nullopt},
      {"a spot without points", stored(R"({"retouch": [{"id": "$R", "radius": 0.1}]})"),
       std::nullopt},
      {"a spot without radius", stored(R"({"retouch": [{"id": "$R", "points": []}]})"),
       std::nullopt},
      {"a spot whose id is a path",
       R"({"retouch": [{"id": "../../etc/passwd", "points": [], "radius": 0.1}]})", std::nullopt},
      {"a top-level array", "[]", std::nullopt},
      {"a top-level array of objects", "[{}]", std::nullopt},
      {"a number", "42", std::nullopt},
      {"null", "null", std::nullopt},
      {"a string", R"("{}")", std::nullopt},
      {"nothing", "", std::nullopt},
      {"not JSON", "exposure: 0.5", std::nullopt},
      {"cut short", R"({"exposure": 0.5)", std::nullopt},
      {"trailing text", R"({"exposure": 0.5} x)", std::nullopt},
  });

  // A complete record is read strictly at once; a wrong value fails it there too.
  json full = toJson(populatedEdit());
  full["quarterTurns"] = 1.5;
  EXPECT_FALSE(Edit::decode(full.dump()));
}

TEST(EditDecode, DeepNestingIsRefusedNotFollowed) {
  // Parts twenty levels deep, each with a stroke: well within what reads.
  Edit edit;
  Layer layer(Kind::brush);
  layer.strokes = {Stroke{{{0.5, 0.5}}}};
  // Wraps from the inside out: the brush ends up innermost, under twenty radial layers, and
  // written by toJson each level has its full set of keys.
  for (int level = 0; level < 20; ++level) {
    Layer outer(Kind::radial);
    outer.parts = {layer};
    layer = outer;
  }
  edit.layers = {layer};
  EXPECT_EQ(Edit::decode(toJson(edit).dump()), edit);

  // Hostile nesting, in a key nobody reads and in the parts themselves.
  const int depth = 100000;
  std::string unknown = R"({"future": )";
  // As many brackets are closed as opened, so the text is well-formed JSON and depth is the one
  // reason to refuse it. A reader that called itself for each level could run out of stack here.
  for (int i = 0; i < depth; ++i) unknown += "[";
  for (int i = 0; i < depth; ++i) unknown += "]";
  EXPECT_FALSE(Edit::decode(unknown + "}"));
  std::string parts = R"({"layers": [)";
  const std::string open = stored(R"({"id": "$L", "kind": "radial", "name": "", "parts": [)");
  // Each round opens an object and a list, so the real nesting is about twice the depth.
  for (int i = 0; i < depth; ++i) parts += open;
  for (int i = 0; i < depth; ++i) parts += "]}";
  EXPECT_FALSE(Edit::decode(parts + "]}"));
  // Brackets inside strings are text, not nesting.
  EXPECT_EQ(Edit::decode(R"({"look": ")" + std::string(1000, '[') + R"("})")->look,
            std::string(1000, '['));
}

TEST(EditDecode, FilledAddsWhatIsMissingAndRepairsNothing) {
  // Anything but an object has no keys to fill and comes back as it was; decoding refuses it
  // later.
  EXPECT_EQ(Edit::filled(json::array({1})), json::array({1}));
  EXPECT_EQ(Edit::filled(json(3)), json(3));

  // Mixes keys that are missing with values that are wrong, to show that only the former are
  // touched.
  const json f = Edit::filled(json::parse(R"({
      "future": true, "exposure": null, "layers": [{"kind": "x", "parts": [{"parts": [{}]}]}],
      "colorRanges": [1], "gradeHighs": 5, "retouch": [{}]})"));
  // The 51 known fields plus "future", which is kept.
  EXPECT_EQ(f.size(), 52u);
  EXPECT_EQ(f["future"], true);
  // A key holding null is present, so it does not get the default. This is why decoding refuses a
  // null exposure but accepts an absent one.
  EXPECT_TRUE(f["exposure"].is_null());
  EXPECT_EQ(f["noiseGrain"], 30);
  EXPECT_EQ(f["layers"][0]["kind"], "x");
  // Id and name have no default to give: inventing them would hide a damaged layer, so they stay
  // missing and the strict reading fails.
  EXPECT_FALSE(f["layers"][0].contains("id"));
  EXPECT_FALSE(f["layers"][0].contains("name"));
  EXPECT_EQ(f["layers"][0]["feather"], 50);
  EXPECT_EQ(f["layers"][0]["parts"][0]["feather"], 50);
  // Filling reaches the layer and its part, both given a feather of 50 above, and stops there: the
  // empty object inside the part stays empty.
  EXPECT_EQ(f["layers"][0]["parts"][0]["parts"], json::parse("[{}]"));
  // An entry or a wheel that is not an object is passed over, not replaced.
  EXPECT_EQ(f["colorRanges"], json::array({1}));
  EXPECT_EQ(f["gradeHighs"], 5);
  // Spots are not filled at all, since each of their keys must be stored.
  EXPECT_EQ(f["retouch"], json::parse("[{}]"));
}
