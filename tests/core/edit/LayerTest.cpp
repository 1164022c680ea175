/*
 * Exercises the layer type of the editor: its defaults, identity, mask keys, adjustment check,
 * name tables and JSON form. The plain tests build layers directly, while the JSON tests start
 * from one nested sample, turn it into JSON, alter that and read it back into a layer of another
 * kind. Whole-layer equality carries much of the weight, and it includes the id, so two layers
 * built separately differ even with the same settings.
 */
#include "edit/Layer.h"
#include "support/Json.h"

#include <gtest/gtest.h>

using namespace ZunCore;
using Kind = Layer::Kind;
using MaskOp = Layer::MaskOp;

TEST(Layer, NewLayerTakesItsKindsLabelAndTheDefaults) {
  const Layer color(Kind::color);
  EXPECT_EQ(color.kind, Kind::color);
  EXPECT_EQ(color.name, "Rango de color");
  EXPECT_TRUE(color.enabled);
  EXPECT_TRUE(color.parts.empty());
  EXPECT_EQ(color.op, MaskOp::add);
  EXPECT_FALSE(color.invert);
  EXPECT_EQ(color.opacity, 100);
  EXPECT_EQ(color.feather, 50);
  EXPECT_EQ(color.cx, 0.5);
  EXPECT_EQ(color.cy, 0.5);
  EXPECT_EQ(color.rx, 0.3);
  EXPECT_EQ(color.ry, 0.25);
  EXPECT_EQ(color.x0, 0.5);
  EXPECT_EQ(color.y0, 0.1);
  EXPECT_EQ(color.x1, 0.5);
  EXPECT_EQ(color.y1, 0.6);
  EXPECT_EQ(color.lumLo, 0);
  EXPECT_EQ(color.lumHi, 0.35);
  EXPECT_EQ(color.lumSoft, 0.15);
  EXPECT_EQ(color.person, -1);
  EXPECT_EQ(color.hue, 55);
  EXPECT_EQ(color.hueWidth, 20);
  EXPECT_EQ(color.hueSoft, 15);
  EXPECT_TRUE(color.strokes.empty());
  EXPECT_EQ(color.brushRadius, 0.05);
  EXPECT_EQ(color.brushFeather, 0.5);
  EXPECT_EQ(color.brushFlow, 1);
  EXPECT_FALSE(color.hasAdjustments());

  EXPECT_EQ(Layer(Kind::brush, "Cielo").name, "Cielo");
  EXPECT_EQ(Layer(Kind::brush, "").name, "");  // an empty name is a name
  EXPECT_EQ(Layer(Kind::brush).name, "Pincel");
}

// Copying keeps the id, which is why the copy equals its source until its id is replaced.
TEST(Layer, EveryNewLayerHasItsOwnId) {
  const Layer a(Kind::color), b(Kind::color);
  EXPECT_NE(a.id, b.id);
  EXPECT_NE(a, b);
  Layer c = b;
  EXPECT_EQ(c, b);
  c.id = a.id;
  EXPECT_EQ(c, a);  // nothing but the id told them apart
}

// A persons layer puts its person number in the key, so two layers set to person 3 share one key.
// A brush layer puts its own id there, so two new brush layers get different keys.
TEST(Layer, MaskKeys) {
  Layer persons(Kind::persons);
  EXPECT_EQ(persons.maskKey(), "persons:-1");
  persons.person = 3;
  EXPECT_EQ(persons.maskKey(), "persons:3");
  Layer samePerson(Kind::persons);
  samePerson.person = 3;
  EXPECT_EQ(samePerson.maskKey(), persons.maskKey());

  Layer brush(Kind::brush);
  // The id is parsed from lower case, yet the key below holds it in upper case: the text form is
  // normalised.
  brush.id = *UUID::parse("a1b2c3d4-e5f6-4789-8abc-def012345678");
  EXPECT_EQ(brush.maskKey(), "brush:A1B2C3D4-E5F6-4789-8ABC-DEF012345678");
  EXPECT_NE(Layer(Kind::brush).maskKey(), Layer(Kind::brush).maskKey());

  for (Kind kind :
       {Kind::radial, Kind::linear, Kind::subject, Kind::luminance, Kind::skin, Kind::color}) {
    Layer layer(kind);
    layer.person = 2;  // only a persons layer keys on its person
    EXPECT_EQ(layer.maskKey(), Layer::rawValue(kind));
  }
}

// Settings outside the sliders are changed on one layer together, so a single false result clears
// them all.
TEST(Layer, OnlyTheElevenSlidersCountAsAdjustments) {
  Layer layer(Kind::radial);
  layer.opacity = 50;
  layer.invert = true;
  layer.feather = 0;
  layer.hue = 200;
  layer.person = 1;
  layer.strokes.push_back(Stroke{{{0.1, 0.2}}});
  EXPECT_FALSE(layer.hasAdjustments());

  double Layer::*sliders[] = {&Layer::exposure,    &Layer::contrast, &Layer::highlights,
                              &Layer::shadows,     &Layer::whites,   &Layer::blacks,
                              &Layer::temperature, &Layer::tint,     &Layer::saturation,
                              &Layer::clarity,     &Layer::dehaze};
  // A new layer for each pass means every slider has to be noticed alone, not on the strength of
  // an earlier one. The value is negative, so a check for values above zero would fail.
  for (double Layer::*slider : sliders) {
    Layer changed(Kind::radial);
    changed.*slider = -0.2;
    EXPECT_TRUE(changed.hasAdjustments());
  }
  // Negative zero compares equal to zero, so the check has to go by value and not by bit pattern.
  Layer negativeZero(Kind::radial);
  negativeZero.exposure = -0.0;
  EXPECT_FALSE(negativeZero.hasAdjustments());
}

TEST(Layer, KindsTable) {
  struct Row {
    Kind kind;
    const char* raw;
    const char* label;
    bool geometric, texture;
  };
  const Row rows[] = {
      {Kind::radial, "radial", "Radial", true, false},
      {Kind::linear, "linear", "Lineal", true, false},
      {Kind::persons, "persons", "Personas", false, true},
      {Kind::subject, "subject", "Sujeto", false, true},
      {Kind::luminance, "luminance", "Luminancia", false, false},
      {Kind::skin, "skin", "Piel", false, true},
      {Kind::brush, "brush", "Pincel", false, true},
      {Kind::color, "color", "Rango de color", false, false},
  };
  // The loop indexes allKinds by the number of rows, so a size mismatch must stop the test before
  // an index runs past the end.
  ASSERT_EQ(Layer::allKinds.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    EXPECT_EQ(Layer::allKinds[i], r.kind);  // listed in declaration order
    EXPECT_EQ(Layer::rawValue(r.kind), r.raw);
    EXPECT_EQ(Layer::kindFromRawValue(r.raw), r.kind);
    EXPECT_EQ(Layer::label(r.kind), r.label);
    const Layer layer(r.kind);
    EXPECT_EQ(layer.isGeometric(), r.geometric) << r.raw;
    EXPECT_EQ(layer.needsTexture(), r.texture) << r.raw;
  }
  // Lookup is exact: another case, a space at either end, an empty text or the display label finds
  // no kind.
  for (const char* text :
       {"Radial", "RADIAL", " radial", "radial ", "", "colour", "Rango de color"}) {
    EXPECT_FALSE(Layer::kindFromRawValue(text)) << text;
  }
}

TEST(Layer, MaskOpsTable) {
  struct Row {
    MaskOp op;
    const char* raw;
    const char* symbol;
    const char* label;
  };
  const Row rows[] = {
      {MaskOp::add, "add", "+", "Sumar"},
      {MaskOp::subtract, "subtract", "\u2212", "Restar"},
      {MaskOp::intersect, "intersect", "\u2229", "Intersecar"},
  };
  ASSERT_EQ(Layer::allOps.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    EXPECT_EQ(Layer::allOps[i], r.op);
    EXPECT_EQ(Layer::rawValue(r.op), r.raw);
    EXPECT_EQ(Layer::opFromRawValue(r.raw), r.op);
    EXPECT_EQ(Layer::symbol(r.op), r.symbol);
    EXPECT_EQ(Layer::label(r.op), r.label);
  }
  // Spells out the three UTF-8 bytes of U+2212, which pins the encoding as well as the character.
  EXPECT_EQ(Layer::symbol(MaskOp::subtract), "\xE2\x88\x92");  // not the ASCII hyphen
  for (const char* text : {"Add", "sub", "-", "+", ""}) EXPECT_FALSE(Layer::opFromRawValue(text));
}

// JSON

namespace {

// Nests three levels, brush over luminance over skin, so that reading and writing must recurse.
// Each call makes new ids, so a test has to keep one result and compare against that, not against
// a second call.
Layer populatedLayer() {
  Layer layer(Kind::brush, "Cara");
  layer.enabled = false;
  layer.op = MaskOp::intersect;
  layer.invert = true;
  layer.person = 4;
  layer.exposure = 0.25;
  // The first stroke sets all its members and the second leaves them at their defaults, so both
  // forms pass through the JSON.
  layer.strokes = {Stroke{{{0.1, 0.2}, {0.3, 0.4}}, 0.02, 0.3, 0.8, true}, Stroke{}};
  Layer part(Kind::luminance);
  part.op = MaskOp::subtract;
  part.parts = {Layer(Kind::skin)};
  layer.parts = {part};
  return layer;
}

}  // namespace

TEST(LayerJson, WritesEveryKeyInItsStoredForm) {
  const Layer layer = populatedLayer();
  const json j = layer;
  // The count fits the id, the 27 fields read in the defaults test and the eleven sliders: 1 + 27
  // + 11 = 39. A key added to or dropped from the JSON breaks it.
  EXPECT_EQ(j.size(), 39u);
  EXPECT_EQ(j["id"], layer.id.text());
  EXPECT_EQ(j["kind"], "brush");
  EXPECT_EQ(j["op"], "intersect");
  EXPECT_EQ(j["parts"][0]["op"], "subtract");
  EXPECT_EQ(j["parts"][0]["parts"][0]["kind"], "skin");
  // The strict reader refuses 1.0 for this key, so a person written as a float could not be read
  // back.
  EXPECT_TRUE(j["person"].is_number_integer());
  EXPECT_EQ(j["strokes"][0], json::parse(R"({"points": [[0.1, 0.2], [0.3, 0.4]], "radius": 0.02,
      "feather": 0.3, "flow": 0.8, "erase": true})"));
  EXPECT_EQ(json(Stroke{}).size(), 5u);

  // The target starts with another kind and id, so equality shows that both were overwritten.
  // Going through dump and parse also checks that the numbers survive as text.
  Layer read(Kind::radial);
  ASSERT_TRUE(fromJson(json::parse(j.dump()), read));
  EXPECT_EQ(read, layer);
}

TEST(LayerJson, StrictReadingNeedsEveryKeyWithItsType) {
  const json good = populatedLayer();
  struct Case {
    const char* what;
    const char* key;
    // A JSON null is a value here, so the null case stores null under the key instead of removing
    // it.
    std::optional<json> value;  // absent: the key is removed
  };
  const Case cases[] = {
      {"id missing", "id", std::nullopt},
      {"name missing", "name", std::nullopt},
      {"brushFlow missing", "brushFlow", std::nullopt},
      {"id a path", "id", "../../etc/passwd"},
      {"id without hyphens", "id", "A1B2C3D4E5F647898ABCDEF0123456789ABC"},
      {"kind capitalised", "kind", "Brush"},
      {"kind unknown", "kind", "lasso"},
      {"op unknown", "op", "union"},
      {"op as a number", "op", 1},
      {"person with a fraction", "person", 1.5},
      {"person written as a float", "person", 1.0},
      {"person as a string", "person", "1"},
      {"opacity as a string", "opacity", "100"},
      {"opacity null", "opacity", json(nullptr)},
      {"enabled as a number", "enabled", 1},
      {"a point holding text", "strokes", json::parse(R"([{"points": [["0.1", 0.2]],
          "radius": 0.05, "feather": 0.5, "flow": 1, "erase": false}])")},
      {"a stroke missing erase", "strokes", json::parse(R"([{"points": [], "radius": 0.05,
          "feather": 0.5, "flow": 1}])")},
      {"parts not a list", "parts", json::object()},
      {"a part of a part missing its name", "parts",
       [&] {
         // Damages only the innermost skin layer, so the failure has to travel up through both
         // enclosing layers to refuse the whole read.
         json parts = good["parts"];
         parts[0]["parts"][0].erase("name");
         return parts;
       }()},
  };
  for (const Case& c : cases) {
    // Starting from a good copy each time leaves exactly one thing wrong per case.
    json j = good;
    if (c.value) {
      j[c.key] = *c.value;
    } else {
      j.erase(c.key);
    }
    Layer read(Kind::radial);
    // The copy shares the id of the target, so a reader that filled some fields before failing
    // would show up as a difference.
    const Layer before = read;
    EXPECT_FALSE(fromJson(j, read)) << c.what;
    EXPECT_EQ(read, before) << c.what;  // a failed read leaves the target alone
  }
}

TEST(LayerJson, ReadsLowerCaseIdsIntegersAsNumbersAndIgnoresUnknownKeys) {
  const Layer layer = populatedLayer();
  json j = layer;
  std::string id = layer.id.text();
  // The cast keeps the argument in the range std::tolower accepts, since a negative char would be
  // undefined behaviour.
  for (char& ch : id) ch = char(std::tolower(uint8_t(ch)));
  j["id"] = id;
  j["opacity"] = 80;  // an integer is a number
  j["unknown"] = {1, 2};
  // Unknown keys are tolerated inside nested parts too, not just at the top level.
  j["parts"][0]["also unknown"] = nullptr;
  Layer read(Kind::radial);
  ASSERT_TRUE(fromJson(j, read));
  EXPECT_EQ(read.id, layer.id);
  EXPECT_EQ(read.opacity, 80);
  Layer expected = layer;
  expected.opacity = 80;
  EXPECT_EQ(read, expected);
}
