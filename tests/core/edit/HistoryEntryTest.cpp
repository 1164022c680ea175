/*
 * Checks the text that changeLabel gives for the step from one Edit to another, and the trip of a
 * HistoryEntry list through toJson and decodeList. The label tests start from default edits,
 * change one or both sides and compare the resulting string. The JSON tests start from
 * sampleHistory and then alter either the entries before writing or the JSON before reading.
 * Labels are compared byte for byte, so wording, decimal comma, sign and rounding are part of what
 * is pinned down.
 */
#include "edit/HistoryEntry.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <limits>
#include <locale>
#include <set>

#include "Fixtures.h"
#include "support/Json.h"

using namespace ZunCore;

namespace {

// NaN differs from itself under ==, yet the table expects NaN on both sides to count as no change.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// One row of the table. Both functions receive a fresh default Edit, and the label describes the
// step from the `before` side to the `after` side.
struct LabelCase {
  const char* what;
  std::function<void(Edit&)> before, after;  // changes from Edit() on each side
  std::string label;
};

// Leaves its side at the defaults. Used as `after`, it makes the row a return to the default, such
// as exposure 1 going back to "+0,00".
const auto nothing = [](Edit&) {};

// A single changed field usually shows its new value, not the difference; several changed names
// are listed without values. Rounding works on the stored double and sends exact ties to the even
// digit: 6.5 gives 6 and -0.25 gives -0,2, while -1.255 is stored slightly nearer zero and gives
// -1,25.
std::vector<LabelCase> labelCases() {
  return {
      {"identical", nothing, nothing, "Ajuste"},
      {"the same change on both sides", [](Edit& e) { e.exposure = 0.5; },
       [](Edit& e) { e.exposure = 0.5; }, "Ajuste"},
      {"exposure", nothing, [](Edit& e) { e.exposure = 0.5; }, "Exposición +0,50"},
      {"exposure down", nothing, [](Edit& e) { e.exposure = -1.255; }, "Exposición -1,25"},
      {"exposure back to zero", [](Edit& e) { e.exposure = 1; }, nothing, "Exposición +0,00"},
      {"temperature", nothing, [](Edit& e) { e.temperature = 5200; }, "Temperatura 5200 K"},
      {"temperature rounded", nothing, [](Edit& e) { e.temperature = 5199.6; },
       "Temperatura 5200 K"},
      {"temperature as shot", [](Edit& e) { e.temperature = 5200; }, nothing,
       "Temperatura como se disparó"},
      {"rotation", nothing, [](Edit& e) { e.rotation = 1.5; }, "Enderezar +1,5°"},
      {"rotation negative", nothing, [](Edit& e) { e.rotation = -0.25; }, "Enderezar -0,2°"},
      {"look", nothing, [](Edit& e) { e.look = "Cálido.xmp"; }, "Perfil creativo: Cálido"},
      {"look with .xmp twice", nothing, [](Edit& e) { e.look = "A.xmp.B.xmp"; },
       "Perfil creativo: A.B"},
      {"look emptied", [](Edit& e) { e.look = "Cálido.xmp"; }, nothing, "Perfil creativo ninguno"},
      {"contrast rounds", nothing, [](Edit& e) { e.contrast = 12.4; }, "Contraste +12"},
      {"contrast keeps the sign of a small negative", nothing, [](Edit& e) { e.contrast = -0.4; },
       "Contraste -0"},
      {"tint rounds half to even", nothing, [](Edit& e) { e.tint = 6.5; }, "Matiz +6"},
      {"noise grain", nothing, [](Edit& e) { e.noiseGrain = 0; }, "Grano +0"},
      {"look amount", nothing, [](Edit& e) { e.lookAmount = 55; }, "Cantidad del perfil +55"},
      {"a slider without detail", nothing, [](Edit& e) { e.skinTarget = 40; }, "Objetivo de piel"},
      {"crop X and W", nothing,
       [](Edit& e) {
         // Two fields change here but share the name "Recorte", so the label holds it once.
         e.cropX = 0.1;
         e.cropW = 0.8;
       },
       "Recorte"},
      {"crop X and rotation", nothing,
       [](Edit& e) {
         // With two different names the value is dropped: rotation alone would read "Enderezar
         // +…°", here it is just "Enderezar".
         e.cropX = 0.1;
         e.rotation = 2;
       },
       "Recorte, Enderezar"},
      {"four sliders", nothing,
       [](Edit& e) {
         // One name more than the label has room for: shadows, fourth in field order, is replaced
         // by the ellipsis.
         e.exposure = 0.5;
         e.contrast = 10;
         e.highlights = -20;
         e.shadows = 20;
       },
       "Exposición, Contraste, Luces…"},
      {"exactly three", nothing,
       [](Edit& e) {
         // Three names are the limit that still fits, so no ellipsis follows.
         e.exposure = 0.5;
         e.contrast = 10;
         e.highlights = -20;
       },
       "Exposición, Contraste, Luces"},
      {"the four crop fields make one name", nothing,
       [](Edit& e) {
         // Six fields change, but the four crop fields merge before the limit of three is applied.
         // Counting fields instead of names would add an ellipsis here.
         e.cropX = e.cropY = 0.1;
         e.cropW = e.cropH = 0.8;
         e.rotation = 1;
         e.quarterTurns = 1;
       },
       "Recorte, Enderezar, Girar 90°"},
      {"names follow the field order", nothing,
       [](Edit& e) {
         // The curve is assigned first and still named second, as the order comes from the fields
         // and not from the assignments.
         e.curve = {{0, 0}, {0.5, 0.6}, {1, 1}};
         e.exposure = 0.3;
       },
       "Exposición, Curva de tono"},
      {"quarter turns", nothing, [](Edit& e) { e.quarterTurns = 1; }, "Girar 90°"},
      {"schema", nothing, [](Edit& e) { e.schema = 2; }, "schema"},
      {"a new layer", nothing, [](Edit& e) { e.layers.push_back(Layer()); }, "Capas"},
      {"a wheel", nothing, [](Edit& e) { e.gradeShadows.hue = 10; }, "Color Balance · sombras"},
      {"a spot", nothing, [](Edit& e) { e.retouch.push_back(RetouchSpot()); },
       "Borrado de objetos"},
      {"zero against minus zero", nothing, [](Edit& e) { e.exposure = -0.0; }, "Exposición -0,00"},
      {"NaN on both sides", [](Edit& e) { e.tint = kNaN; }, [](Edit& e) { e.tint = kNaN; },
       "Ajuste"},
      {"NaN against a number", [](Edit& e) { e.tint = 1; }, [](Edit& e) { e.tint = kNaN; },
       "Matiz +nan"},
      {"infinity against NaN", [](Edit& e) { e.tint = kInf; }, [](Edit& e) { e.tint = kNaN; },
       "Matiz +nan"},
      {"infinity against minus infinity", [](Edit& e) { e.tint = kInf; },
       [](Edit& e) { e.tint = -kInf; }, "Matiz -inf"},
      {"a huge exposure", nothing, [](Edit& e) { e.exposure = 1e22; },
       "Exposición +10000000000000000000000,00"},
      {"a huge temperature", nothing, [](Edit& e) { e.temperature = 1e22; },
       "Temperatura 10000000000000000000000 K"},
  };
}

}  // namespace

TEST(EditChangeLabel, Table) {
  for (const LabelCase& c : labelCases()) {
    Edit before, after;
    c.before(before);
    c.after(after);
    EXPECT_EQ(after.changeLabel(before), c.label) << c.what;
  }
}

// Puts a brush layer inside the parts of a radial layer, so a comparison that stopped at the outer
// layer would miss both changes below.
TEST(EditChangeLabel, AnyDifferenceDeepInsideALayerIsAChange) {
  Layer part(Layer::Kind::brush);
  part.strokes = {Stroke{{{0.1, 0.1}}}};
  Edit before;
  before.layers = {Layer(Layer::Kind::radial)};
  before.layers[0].parts = {part};
  // The copy keeps the ids of layer and part, which is why the two edits start out equal.
  Edit after = before;
  EXPECT_EQ(after.changeLabel(before), "Ajuste");
  after.layers[0].parts[0].strokes[0].points.push_back({0.2, 0.2});
  EXPECT_EQ(after.changeLabel(before), "Capas");
  // Starts again from the original so that the id is the sole difference in the next check.
  after = before;
  after.layers[0].parts[0].id = UUID::random();
  EXPECT_EQ(after.changeLabel(before), "Capas");
}

TEST(EditChangeLabel, HugeNumbersAreWrittenOutInFull) {
  Edit after;
  after.exposure = 1e300;
  const std::string label = after.changeLabel(Edit());
  EXPECT_EQ(label.rfind("Exposición +1", 0), 0u) << label;
  // 1e300 has 301 digits before the comma, and ",00" adds 3 bytes. The prefix is measured with
  // size() because "ó" takes more than one byte in UTF-8.
  EXPECT_EQ(label.size(), std::string("Exposición +").size() + 301 + 3) << label;
  EXPECT_EQ(label.substr(label.size() - 3), ",00");
  after = Edit();
  after.contrast = -std::numeric_limits<double>::max();
  // The largest double has 309 digits, and contrast is written without decimals, so nothing
  // follows them.
  EXPECT_EQ(after.changeLabel(Edit()).size(), std::string("Contraste -").size() + 309);
}

TEST(EditChangeLabel, LooksOfAnyBytesAreNamed) {
  Edit after;
  after.look = "Antiguo\xFF.xmp";  // a file name that is not UTF-8
  EXPECT_EQ(after.changeLabel(Edit()), "Perfil creativo: Antiguo\xFF");
  // The two names differ in one invalid byte. Swapping such bytes for a common replacement
  // character would make their labels the same.
  Edit other = after;
  other.look = "Antiguo\xFE.xmp";
  EXPECT_EQ(other.changeLabel(after), "Perfil creativo: Antiguo\xFE");
  // A single pass from the left: what the removal joins up stays.
  after.look = "a.x.xmpmp";
  // The ".xmp" found at index 3 is cut out, leaving "a.x" and "mp", which together read "a.xmp".
  EXPECT_EQ(after.changeLabel(Edit()), "Perfil creativo: a.xmp");
}

TEST(EditChangeLabel, NumbersIgnoreTheMachinesLocale) {
  // The application's own locale, built for the test, so it runs on every machine.
  zuntest::ScopedCommaLocale locale;
  // The C++ global locale too, whose streams would also group thousands ("5.200").
  std::locale::global(locale.cxx());
  // Labels are gathered while the comma locale is in force and compared after it has been
  // replaced.
  std::vector<std::string> labels;
  for (auto [field, value] :
       std::initializer_list<std::pair<double Edit::*, double>>{{&Edit::exposure, 0.5},
                                                                {&Edit::exposure, 1234.5},
                                                                {&Edit::rotation, -1.5},
                                                                {&Edit::contrast, 1234},
                                                                {&Edit::temperature, 5200.4}}) {
    Edit edit;
    edit.*field = value;
    labels.push_back(edit.changeLabel(Edit()));
  }
  // The global locale outlives this test, so it is set back to classic for whatever runs next in
  // the process.
  std::locale::global(std::locale::classic());
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Exposición +0,50", "Exposición +1234,50", "Enderezar -1,5°",
                                      "Contraste +1234", "Temperatura 5200 K"}));
}

TEST(EditFieldNames, EveryFieldButSchemaHasALabel) {
  const auto& names = Edit::fieldNames();
  // These 50 names plus the unnamed schema match the 51 keys that the round trip expects in a
  // written edit. A new field has to keep both counts in step.
  EXPECT_EQ(names.size(), 50u);
  EXPECT_FALSE(names.count("schema"));
  for (const std::string& field : Edit::fieldOrder()) {
    if (field != "schema") {
      EXPECT_TRUE(names.count(field)) << field;
    }
  }
  EXPECT_EQ(names.at("quarterTurns"), "Girar 90°");
  EXPECT_EQ(names.at("gradeBalance"), "Color Balance · equilibrio");
  EXPECT_EQ(names.at("retouch"), "Borrado de objetos");
  std::set<std::string> crop;
  // Equal names collapse in the set, so a single element proves that the four crop fields share
  // one label.
  for (const char* f : {"cropX", "cropY", "cropW", "cropH"}) crop.insert(names.at(f));
  EXPECT_EQ(crop, std::set<std::string>{"Recorte"});
}

// JSON

namespace {

// The second entry has values in nested places that other tests reach by index, such as
// layers[0].strokes[0] and retouch[0]. Its grain of 10 and opacity of 40 differ from the defaults,
// so a value filled in by the reader can be told from a kept one.
std::vector<HistoryEntry> sampleHistory() {
  Edit warm;
  warm.temperature = 6100;
  warm.noiseGrain = 10;
  warm.layers = {Layer(Layer::Kind::brush)};
  warm.layers[0].opacity = 40;
  warm.layers[0].strokes = {Stroke{{{0.1, 0.2}}, 0.05, 0.5, 0.3}};
  warm.retouch = {RetouchSpot({{0.5, 0.5}}, 0.01)};
  return {HistoryEntry{"Abrir", Edit(), "Adobe Standard", 1700000000},
          HistoryEntry{"Temperatura 6100 K", warm, "", 1700000012.25}};
}

}  // namespace

TEST(HistoryJson, RoundTrip) {
  const std::vector<HistoryEntry> history = sampleHistory();
  const json j = toJson(history);
  ASSERT_TRUE(j.is_array());
  ASSERT_EQ(j.size(), 2u);
  // The four keys are label, edit, profile and at.
  EXPECT_EQ(j[1].size(), 4u);
  EXPECT_EQ(j[1]["label"], "Temperatura 6100 K");
  EXPECT_EQ(j[1]["edit"].size(), 51u);
  EXPECT_EQ(j[1]["at"], 1700000012.25);
  EXPECT_EQ(HistoryEntry::decodeList(j.dump()), history);
  // An empty array is a valid history and gives an empty list, unlike the refused texts further
  // down, which give no list.
  EXPECT_EQ(HistoryEntry::decodeList("[]"), std::vector<HistoryEntry>{});
}

TEST(HistoryJson, ANumberThatIsNotFiniteCannotBeWritten) {
  for (const std::function<void(HistoryEntry&)>& spoil :
       std::vector<std::function<void(HistoryEntry&)>>{
           [](HistoryEntry& e) { e.at = kNaN; },
           [](HistoryEntry& e) { e.edit.exposure = kInf; },
           [](HistoryEntry& e) { e.edit.layers[0].strokes[0].points[0][1] = kNaN; },
           [](HistoryEntry& e) { e.edit.retouch[0].radius = -kInf; },
       }) {
    std::vector<HistoryEntry> history = sampleHistory();
    // The second entry is the one to spoil, since the first has a default edit without the layer
    // and retouch spot indexed above.
    spoil(history[1]);
    // JSON has no notation for NaN or infinity. A null in their place would not help, because
    // decodeList refuses a null exposure.
    EXPECT_THROW(toJson(history), std::invalid_argument);
  }
}

TEST(HistoryJson, TolerantReading) {
  // Entries whose edit lacks keys are filled; the rest of each entry is kept.
  const std::vector<HistoryEntry> history = sampleHistory();
  json lacking = toJson(history);
  lacking[0]["edit"] = json::object();
  lacking[1]["edit"].erase("noiseGrain");
  lacking[1]["edit"]["layers"][0].erase("opacity");
  lacking[1]["edit"]["layers"][0]["strokes"][0].erase("flow");
  lacking[1]["unknown"] = 1;
  // Begins as the full history, so whatever was not erased must come back unchanged.
  std::vector<HistoryEntry> expected = history;
  expected[0].edit = Edit();
  // An absent key takes the field's default: grain becomes 30 instead of the written 10, and
  // opacity below becomes 100 instead of 40.
  expected[1].edit.noiseGrain = 30;
  expected[1].edit.layers[0].opacity = 100;
  expected[1].edit.layers[0].strokes[0].flow = 1;
  EXPECT_EQ(HistoryEntry::decodeList(lacking.dump()), expected);

  const json good = toJson(history);
  // Works on a copy of the valid JSON, so every case built with it carries a single defect.
  const auto changed = [&](const std::function<void(json&)>& change) {
    json j = good;
    change(j);
    return j.dump();
  };
  struct Case {
    const char* what;
    std::string text;
  };
  // One bad entry refuses the whole list, even when the other is intact. Absence is forgiven
  // inside an edit, but not for the four keys of an entry nor for a layer's id.
  const Case refused[] = {
      {"an entry without label", changed([](json& j) { j[1].erase("label"); })},
      {"an entry without profile", changed([](json& j) { j[0].erase("profile"); })},
      {"an entry without at", changed([](json& j) { j[0].erase("at"); })},
      {"an entry without edit", changed([](json& j) { j[0].erase("edit"); })},
      {"a label that is a number", changed([](json& j) { j[0]["label"] = 3; })},
      {"an at that is text", changed([](json& j) { j[0]["at"] = "1700000000"; })},
      {"an edit that is null", changed([](json& j) { j[0]["edit"] = nullptr; })},
      {"an edit holding a null exposure", changed([](json& j) {
         // A key that is present with null is not treated like an absent one: it is refused, not
         // filled with the default.
         j[0]["edit"] = {{"exposure", nullptr}};
       })},
      {"a layer without id", changed([](json& j) { j[1]["edit"]["layers"][0].erase("id"); })},
      {"an element that is not an object", changed([](json& j) { j.push_back(1); })},
      {"an object", changed([](json& j) { j = j[0]; })},
      {"not JSON", "[{"},
      {"nothing", ""},
      {"null", "null"},
      {"nested too deep",
       "[{\"label\": " + std::string(100000, '[') + std::string(100000, ']') + "}]"},
  };
  // Refusal is an empty result, not an exception, and that includes the text with 100000 nested
  // brackets, which must not exhaust the stack.
  for (const Case& c : refused) EXPECT_FALSE(HistoryEntry::decodeList(c.text)) << c.what;
}
