/*
 * Checks that pasting chosen groups of settings from one Edit into another copies those groups'
 * fields and no others, and pins the numbers, labels and JSON form of the groups. A table assigns
 * fields to groups; one test holds it against the field list of Edit, and expectMerged then uses
 * it to predict each field of a merged result. Two fixtures that differ in every field make a
 * value taken from the wrong side visible. Other tests spell out their expectations by hand, so
 * they do not depend on the table.
 */
#include "edit/EditGroups.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "edit/Edit.h"
#include "support/Json.h"

using ZunCore::ColorRange;
using ZunCore::Edit;
using ZunCore::EditGroups;
using ZunCore::Grade;
using ZunCore::json;
using ZunCore::Layer;
using ZunCore::RetouchSpot;

namespace {

// Which fields each group carries; every field of Edit is in exactly one group or ungrouped
// (checked below, so a field added to Edit must be placed here too).
const std::vector<std::pair<EditGroups, std::vector<std::string>>>& groupFields() {
  // Built once, on the first call, and then shared by reference, so it does not depend on the
  // order in which globals are initialised.
  static const std::vector<std::pair<EditGroups, std::vector<std::string>>> table = {
      {EditGroups::profile, {"look", "lookAmount"}},
      {EditGroups::whiteBalance, {"temperature", "tint"}},
      {EditGroups::tone, {"exposure", "contrast", "highlights", "shadows", "whites", "blacks"}},
      {EditGroups::presence, {"saturation", "vibrance", "clarity", "texture", "dehaze"}},
      {EditGroups::curve, {"curve"}},
      {EditGroups::lens,
       {"lensEnabled", "lensDistortion", "lensVignette", "lensGainLimit", "lensCA"}},
      {EditGroups::noise, {"noiseLuma", "noiseColor", "noiseAI", "noiseGrain"}},
      {EditGroups::skin, {"skinAmount", "skinTarget", "skinUniformity", "skinChroma"}},
      {EditGroups::color,
       {"colorRanges", "gradeShadows", "gradeMids", "gradeHighs", "gradeGlobal", "gradeBalance",
        "harmonyScheme", "harmonyAmount", "harmonyLocked"}},
      {EditGroups::layers, {"layers"}},
      {EditGroups::crop, {"cropX", "cropY", "cropW", "cropH", "rotation"}},
      {EditGroups::upright, {"uprightLines", "uprightAmount", "uprightAspect"}},
      {EditGroups::retouch, {"retouch"}},
  };
  return table;
}
// Merging keeps the target's value for these whatever groups are chosen, even with all of them.
const std::vector<std::string> kUngrouped = {"schema", "quarterTurns", "uprightAutoCrop"};

// A target that differs from the defaults only in its lists, so that a pasted list must
// replace it rather than be appended to it.
Edit target() {
  Edit e;
  // Two entries here against one in the source: a replaced list has one entry, an appended one
  // would have three.
  e.layers = {Layer(Layer::Kind::linear), Layer(Layer::Kind::brush)};
  e.colorRanges = {ColorRange(10), ColorRange(120)};
  e.retouch = {RetouchSpot({{0.1, 0.1}}, 0.01), RetouchSpot({{0.9, 0.9}}, 0.03)};
  // The source sets 0, so a quarter turn copied by mistake would show.
  e.quarterTurns = 1;
  return e;
}

// A source in which every field differs from the target's.
Edit source() {
  Edit e;
  e.schema = 7;
  e.temperature = 5200;
  e.tint = 3;
  e.exposure = 0.5;
  e.contrast = 10;
  e.highlights = -20;
  e.shadows = 30;
  e.whites = 5;
  e.blacks = -5;
  e.saturation = 12;
  e.vibrance = 8;
  e.clarity = 15;
  e.texture = 6;
  e.dehaze = 4;
  // Lists and grades are compared as whole values, so it is enough that some part of each differs
  // from the target's.
  e.curve = {{0, 0.1}, {0.5, 0.6}, {1, 0.9}};
  e.skinAmount = 40;
  e.skinTarget = 50;
  e.skinUniformity = 20;
  e.skinChroma = -10;
  e.lensEnabled = false;
  e.lensDistortion = 80;
  e.lensVignette = 50;
  e.lensGainLimit = 1.5;
  e.lensCA = false;
  e.noiseLuma = 20;
  e.noiseColor = 40;
  e.noiseAI = true;
  e.noiseGrain = 10;
  e.look = "Vivo.xmp";
  e.lookAmount = 60;
  e.cropX = 0.1;
  e.cropY = 0.2;
  e.cropW = 0.5;
  e.cropH = 0.3;
  e.rotation = 1.5;
  e.quarterTurns = 0;
  e.uprightLines = {{0.1, 0.1, 0.1, 0.9}, {0.9, 0.1, 0.9, 0.9}};
  e.uprightAmount = 70;
  e.uprightAspect = 5;
  e.uprightAutoCrop = true;
  e.layers = {Layer(Layer::Kind::radial)};
  e.colorRanges = {ColorRange(200)};
  e.gradeShadows = Grade{.hue = 200, .amount = 0.1, .lum = 0};
  e.gradeMids = Grade{.hue = 40, .amount = 0, .lum = 0.05};
  e.gradeHighs = Grade{.hue = 60, .amount = 0.2, .lum = 0};
  e.gradeGlobal = Grade{.hue = 300, .amount = 0.05, .lum = -0.1};
  e.gradeBalance = 10;
  e.harmonyScheme = "complementario";
  e.harmonyAmount = 50;
  e.harmonyLocked = {30, 210};
  e.retouch = {RetouchSpot({{0.5, 0.5}, {0.6, 0.5}}, 0.02)};
  return e;
}

// Compares through the JSON form, key by key, so that a field put in the wrong group is named.
void expectMerged(const Edit& result, const Edit& into, const Edit& from, EditGroups groups) {
  // The conversion gives all three the same field names, so a field is looked up by the name the
  // table uses. Each field gets its own check, and one failure does not hide the next.
  const json r = result, t = into, s = from;
  for (const auto& [group, fields] : groupFields()) {
    for (const std::string& field : fields) {
      EXPECT_EQ(r.at(field), groups.contains(group) ? s.at(field) : t.at(field)) << field;
    }
  }
  for (const std::string& field : kUngrouped) EXPECT_EQ(r.at(field), t.at(field)) << field;
}

TEST(EditGroups, FieldTableCoversEveryFieldOnce) {
  // A multiset keeps duplicates, so a field listed in two groups makes the comparison fail, where
  // a plain set would swallow it.
  std::multiset<std::string> placed(kUngrouped.begin(), kUngrouped.end());
  for (const auto& [group, fields] : groupFields()) placed.insert(fields.begin(), fields.end());
  // The begin and end iterators come from separate calls, which works only if fieldOrder() returns
  // a reference to one and the same list.
  const std::multiset<std::string> all(Edit::fieldOrder().begin(), Edit::fieldOrder().end());
  EXPECT_EQ(placed, all);
  // That is 48 fields in the groups plus the 3 ungrouped ones. The fixed number makes adding or
  // removing a field a deliberate change here too.
  EXPECT_EQ(all.size(), 51u);

  // The fixtures differ in every field, so each copied field is seen.
  const json t = target(), s = source();
  for (const std::string& field : Edit::fieldOrder()) EXPECT_NE(t.at(field), s.at(field)) << field;
}

TEST(EditGroups, MergingCopiesExactlyTheChosenGroupsFields) {
  // The two raw numbers cover bits without a group: 1 << 20 alone must copy nothing, and -1 must
  // act like all groups despite its extra bits.
  std::vector<EditGroups> choices = {
      EditGroups(),
      EditGroups::all,
      EditGroups::defaultGroups,
      EditGroups{EditGroups::tone, EditGroups::crop, EditGroups::retouch},
      EditGroups(1 << 20),  // no known group
      EditGroups(-1)};      // every bit
  // Each group is also tried alone, which exposes a field that is copied with the wrong group; in
  // a merge of all groups such a mix-up would not show.
  for (const auto& [group, fields] : groupFields()) choices.push_back(group);
  const Edit into = target(), from = source(), before = into;
  for (EditGroups groups : choices) {
    SCOPED_TRACE(groups.rawValue);
    const Edit result = into.merging(from, groups);
    expectMerged(result, into, from, groups);
    EXPECT_EQ(into, before);  // the receiver is left alone
  }
}

TEST(EditGroups, NoGroupsKeepTheTargetAllTakeTheSource) {
  const Edit into = target(), from = source();
  EXPECT_EQ(into.merging(from, EditGroups()), into);

  // The expected result is the source with the three ungrouped fields taken back from the target.
  // Comparing whole Edits this way needs no field table.
  Edit expected = from;
  expected.schema = into.schema;
  expected.quarterTurns = into.quarterTurns;
  expected.uprightAutoCrop = into.uprightAutoCrop;
  EXPECT_EQ(into.merging(from, EditGroups::all), expected);
}

// Names the fields directly, so moving a group in or out of the default set fails here even if the
// table still agrees with merging.
TEST(EditGroups, DefaultGroupsKeepTheTargetsGeometryLayersAndSpots) {
  const Edit into = target(), from = source();
  const Edit r = into.merging(from, EditGroups::defaultGroups);
  EXPECT_EQ(r.layers, into.layers);
  EXPECT_EQ(r.cropX, into.cropX);
  EXPECT_EQ(r.cropW, into.cropW);
  EXPECT_EQ(r.rotation, into.rotation);
  EXPECT_EQ(r.uprightLines, into.uprightLines);
  EXPECT_EQ(r.uprightAmount, into.uprightAmount);
  EXPECT_EQ(r.retouch, into.retouch);
  EXPECT_EQ(r.exposure, from.exposure);
  EXPECT_EQ(r.look, from.look);
  EXPECT_EQ(r.colorRanges, from.colorRanges);
  EXPECT_EQ(r.curve, from.curve);
}

TEST(EditGroups, CropPasteKeepsTheTargetsQuarterTurns) {
  Edit into;
  into.quarterTurns = 1;
  Edit from;
  from.cropX = 0.25;
  from.rotation = -2;
  const Edit r = into.merging(from, EditGroups::crop);
  // The pasted crop numbers are taken as they stand, not turned to suit the target: cropX stays
  // 0.25 while the target keeps its one quarter turn.
  EXPECT_EQ(r.quarterTurns, 1);
  EXPECT_EQ(r.cropX, 0.25);
  EXPECT_EQ(r.rotation, -2);
}

// The raw number is also the JSON form, so renumbering a group would change the meaning of numbers
// already written. The default set is the eight lowest bits plus color: 255 + 2048 = 2303. All
// thirteen bits give 8191.
TEST(EditGroups, ValuesAndConstants) {
  struct Case {
    EditGroups group;
    int64_t raw;
  };
  for (Case c :
       {Case{EditGroups::profile, 1}, Case{EditGroups::whiteBalance, 2}, Case{EditGroups::tone, 4},
        Case{EditGroups::presence, 8}, Case{EditGroups::curve, 16}, Case{EditGroups::lens, 32},
        Case{EditGroups::noise, 64}, Case{EditGroups::skin, 128}, Case{EditGroups::layers, 256},
        Case{EditGroups::crop, 512}, Case{EditGroups::upright, 1024}, Case{EditGroups::color, 2048},
        Case{EditGroups::retouch, 4096}, Case{EditGroups::defaultGroups, 2303},
        Case{EditGroups::all, 8191}}) {
    EXPECT_EQ(c.group.rawValue, c.raw);
  }
  EXPECT_EQ(EditGroups(2303), EditGroups::defaultGroups);
  EXPECT_FALSE(EditGroups::defaultGroups.contains(EditGroups::layers));
  const EditGroups notByDefault = {EditGroups::layers, EditGroups::crop, EditGroups::upright,
                                   EditGroups::retouch};
  EXPECT_EQ(EditGroups::all - notByDefault, EditGroups::defaultGroups);
  // 4 for tone plus 512 for crop.
  EXPECT_EQ((EditGroups{EditGroups::tone, EditGroups::crop}).rawValue, 516);
  EXPECT_EQ((EditGroups::tone | EditGroups::crop) & EditGroups::crop, EditGroups::crop);
  EXPECT_TRUE(EditGroups().empty());
}

// Display order differs from bit order: retouch, the highest bit, is listed before layers, crop
// and upright.
TEST(EditGroups, LabelsInDisplayOrder) {
  const std::vector<std::pair<EditGroups, std::string>> expected = {
      {EditGroups::profile, "Perfil y perfil creativo"},
      {EditGroups::whiteBalance, "Balance de blancos"},
      {EditGroups::tone, "Exposición y tono"},
      {EditGroups::presence, "Presencia"},
      {EditGroups::curve, "Curva de tono"},
      {EditGroups::lens, "Corrección de lente"},
      {EditGroups::noise, "Reducción de ruido"},
      {EditGroups::skin, "Piel"},
      {EditGroups::color, "Color Editor y Color Balance"},
      {EditGroups::retouch, "Borrado de objetos"},
      {EditGroups::layers, "Capas"},
      {EditGroups::crop, "Recorte y enderezar"},
      {EditGroups::upright, "Upright"},
  };
  // Stops the test on a wrong count, so that reading index 9 below stays within the list.
  ASSERT_EQ(EditGroups::labels().size(), 13u);
  EXPECT_EQ(EditGroups::labels()[9], expected[9]);
  EXPECT_EQ(EditGroups::labels(), expected);
}

TEST(EditGroups, JsonIsTheBareInteger) {
  const json j = EditGroups::defaultGroups;
  EXPECT_EQ(j.dump(), "2303");
  EditGroups read;
  ASSERT_TRUE(fromJson(json(4096), read));
  EXPECT_EQ(read, EditGroups::retouch);
  for (const json& bad : {json("2303"), json(1.5), json::object(), json::array({1})}) {
    SCOPED_TRACE(bad.dump());
    // Starts from a non-empty value, so the check below can tell that a refused input left it
    // untouched. A string of digits and a fraction are refused as well; nothing is parsed or
    // rounded.
    EditGroups out = EditGroups::crop;
    EXPECT_FALSE(fromJson(bad, out));
    EXPECT_EQ(out, EditGroups::crop);
  }
}

}  // namespace
