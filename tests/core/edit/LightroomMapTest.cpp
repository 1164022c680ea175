/*
 * Checks how settings named by text keys become an Edit, and how a look name is resolved to a
 * file. Source stands in for the place settings come from: a test fills its maps, and edit()
 * passes them on as two lookup functions, one for numbers and one for text, with the curve and
 * look amount beside them. Keeping the two lookups apart lets a test show which form a setting is
 * read in. The last test works on real files in a temporary directory.
 */
#include "edit/LightroomMap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Fixtures.h"

using ZunCore::Edit;
namespace LightroomMap = ZunCore::LightroomMap;

namespace {

// Settings as a catalog or a preset would hand them over: some as numbers, some as text.
struct Source {
  // The transparent comparator lets find take a string_view without building a std::string for
  // each lookup.
  std::map<std::string, double, std::less<>> numbers;
  std::map<std::string, std::string, std::less<>> texts;
  // An absent curve and an empty one are different inputs, and the tone curve test tries both.
  std::optional<std::vector<double>> curve;
  std::optional<double> lookAmount;

  // A key held in only one map gives nullopt from the other lookup, so a value of the wrong form
  // looks absent to the mapping. The lambdas capture this, so they are valid only while the Source
  // lives.
  Edit edit() const {
    return LightroomMap::edit(
        [this](std::string_view key) -> std::optional<double> {
          const auto it = numbers.find(key);
          if (it == numbers.end()) return std::nullopt;
          return it->second;
        },
        [this](std::string_view key) -> std::optional<std::string> {
          const auto it = texts.find(key);
          if (it == texts.end()) return std::nullopt;
          return it->second;
        },
        curve, lookAmount);
  }
};

}  // namespace

TEST(LightroomMap, NothingGivenIsTheDefaultEdit) {
  EXPECT_EQ(Source().edit(), Edit());
}

TEST(LightroomMap, SlidersAreCopiedUnchanged) {
  struct Case {
    const char* key;
    double Edit::*field;
  };
  const std::vector<Case> cases = {
      {"Exposure2012", &Edit::exposure},
      {"Contrast2012", &Edit::contrast},
      {"Highlights2012", &Edit::highlights},
      {"Shadows2012", &Edit::shadows},
      {"Whites2012", &Edit::whites},
      {"Blacks2012", &Edit::blacks},
      {"Clarity2012", &Edit::clarity},
      {"Texture", &Edit::texture},
      {"Vibrance", &Edit::vibrance},
      {"Saturation", &Edit::saturation},
      {"LuminanceSmoothing", &Edit::noiseLuma},
      {"ColorNoiseReduction", &Edit::noiseColor},
      {"LensProfileDistortionScale", &Edit::lensDistortion},
      {"LensProfileVignettingScale", &Edit::lensVignette},
  };
  Source all;
  // Each slider gets a different value, 1.25, 2.25 and so on up to 14.25, so two swapped fields
  // would be caught. These values are exact in binary, which allows plain equality.
  double value = 1.25;
  for (const auto& c : cases) all.numbers[c.key] = value++;
  const Edit e = all.edit();
  // Restarts the count so that the second walk over the cases expects the values in the order they
  // were given out.
  value = 1.25;
  for (const auto& c : cases) EXPECT_EQ(e.*c.field, value++) << c.key;

  // Text alone is not a number: the sliders keep their defaults.
  Source texts;
  for (const auto& c : cases) texts.texts[c.key] = "5";
  EXPECT_EQ(texts.edit(), Edit());
}

// Temperature and tint are taken only when a mode other than "As Shot" is present and a
// temperature is given. A missing tint then becomes 0, while a tint without a temperature is
// dropped. The lower-case "as shot" does not match, so its 4800 and 3 go through.
TEST(LightroomMap, WhiteBalance) {
  struct Case {
    const char* what;
    std::optional<std::string> mode;
    std::optional<double> kelvin, tint;
    double temperature, expectedTint;
  };
  const std::vector<Case> cases = {
      {"as shot with a temperature", "As Shot", 5500, 10, 0, 0},
      {"no mode counts as as shot", std::nullopt, 5500, 10, 0, 0},
      {"custom without tint", "Custom", 5500, std::nullopt, 5500, 0},
      {"custom with tint", "Daylight", 5500, -12, 5500, -12},
      {"custom without temperature", "Custom", std::nullopt, 10, 0, 0},
      {"mode is matched exactly", "as shot", 4800, 3, 4800, 3},
  };
  for (const auto& c : cases) {
    Source s;
    if (c.mode) s.texts["WhiteBalance"] = *c.mode;
    if (c.kelvin) s.numbers["Temperature"] = *c.kelvin;
    if (c.tint) s.numbers["Tint"] = *c.tint;
    const Edit e = s.edit();
    EXPECT_EQ(e.temperature, c.temperature) << c.what;
    EXPECT_EQ(e.tint, c.expectedTint) << c.what;
  }
}

TEST(LightroomMap, LensSwitches) {
  struct Case {
    const char* what;
    std::optional<double> number;
    std::optional<std::string> text;
    bool expected;
  };
  // A number decides first, with anything tried other than 0 switching the correction on. Without
  // a number the text decides, and of the texts tried only "1" means on. With neither, the default
  // stays on.
  const std::vector<Case> enable = {
      {"absent", std::nullopt, std::nullopt, true},
      {"number 0", 0, std::nullopt, false},
      {"number 2", 2, std::nullopt, true},
      {"text 0", std::nullopt, "0", false},
      {"text 1", std::nullopt, "1", true},
      {"text True is not 1", std::nullopt, "True", false},
      {"number wins over text", 1, "0", true},
  };
  for (const auto& c : enable) {
    Source s;
    if (c.number) s.numbers["LensProfileEnable"] = *c.number;
    if (c.text) s.texts["LensProfileEnable"] = *c.text;
    EXPECT_EQ(s.edit().lensEnabled, c.expected) << c.what;
  }
  // This switch is read as a number only, so the text "0" leaves it on, unlike the same text for
  // LensProfileEnable.
  const std::vector<Case> chromatic = {
      {"absent", std::nullopt, std::nullopt, true},
      {"number 0", 0, std::nullopt, false},
      {"number 1", 1, std::nullopt, true},
      {"text is not read", std::nullopt, "0", true},
  };
  for (const auto& c : chromatic) {
    Source s;
    if (c.number) s.numbers["AutoLateralCA"] = *c.number;
    if (c.text) s.texts["AutoLateralCA"] = *c.text;
    EXPECT_EQ(s.edit().lensCA, c.expected) << c.what;
  }
}

// Four edges become an origin and a size: 0.1, 0.2, 0.9, 0.8 gives a width of 0.9 - 0.1 = 0.8 and
// a height of 0.8 - 0.2 = 0.6. A missing edge or a size that is not positive gives the full frame
// instead of a partial crop. So does an overflow: 1e308 - (-1e308) exceeds the largest double and
// becomes infinite.
TEST(LightroomMap, Crop) {
  struct Case {
    const char* what;
    std::vector<std::optional<double>> ltrb;
    std::vector<double> xywh;
  };
  const std::vector<double> full = {0, 0, 1, 1};
  const std::vector<Case> cases = {
      {"a crop", {0.1, 0.2, 0.9, 0.8}, {0.1, 0.2, 0.8, 0.6}},
      {"the full frame", {0, 0, 1, 1}, full},
      {"left equals right", {0.5, 0.2, 0.5, 0.8}, full},
      {"left beyond right", {0.6, 0.2, 0.5, 0.8}, full},
      {"top beyond bottom", {0.1, 0.9, 0.9, 0.8}, full},
      {"one side missing", {0.1, 0.2, std::nullopt, 0.8}, full},
      {"only the right edge moved", {0, 0, 0.5, 1}, {0, 0, 0.5, 1}},
      {"a width beyond the range of a double", {-1e308, 0.2, 1e308, 0.8}, full},
      {"a height beyond the range of a double", {0.1, -1e308, 0.9, 1e308}, full},
  };
  // The order must match the left, top, right, bottom order of ltrb, as both are indexed by the
  // same i.
  const char* keys[] = {"CropLeft", "CropTop", "CropRight", "CropBottom"};
  for (const auto& c : cases) {
    Source s;
    for (int i = 0; i < 4; ++i) {
      if (c.ltrb[i]) s.numbers[keys[i]] = *c.ltrb[i];
    }
    const Edit e = s.edit();
    // Sizes come from subtraction, which rounds: 0.8 - 0.2 is not exactly the double 0.6. Hence
    // the comparison that allows a few units in the last place.
    EXPECT_DOUBLE_EQ(e.cropX, c.xywh[0]) << c.what;
    EXPECT_DOUBLE_EQ(e.cropY, c.xywh[1]) << c.what;
    EXPECT_DOUBLE_EQ(e.cropW, c.xywh[2]) << c.what;
    EXPECT_DOUBLE_EQ(e.cropH, c.xywh[3]) << c.what;
  }
}

// Negating 0 may give negative zero, which still compares equal to the expected 0.
TEST(LightroomMap, CropAngleIsNegated) {
  const std::vector<std::pair<double, double>> cases = {{0, 0}, {-1.25, 1.25}, {2.5, -2.5}};
  for (const auto& [angle, rotation] : cases) {
    Source s;
    s.numbers["CropAngle"] = angle;
    EXPECT_EQ(s.edit().rotation, rotation) << angle;
  }
}

TEST(LightroomMap, Grayscale) {
  struct Case {
    const char* what;
    std::optional<std::string> text;
    std::optional<double> number;
    double saturation;
  };
  const std::vector<Case> cases = {
      {"text True", "True", std::nullopt, -100},
      {"number 1", std::nullopt, 1, -100},
      {"text False", "False", std::nullopt, 35},
      {"text true in lower case", "true", std::nullopt, 35},
      {"number 0", std::nullopt, 0, 35},
      {"absent", std::nullopt, std::nullopt, 35},
  };
  for (const auto& c : cases) {
    Source s;
    // A saturation is set in every case, so -100 proves that grayscale overrides it and 35 proves
    // that it was left alone.
    s.numbers["Saturation"] = 35;
    if (c.text) s.texts["ConvertToGrayscale"] = *c.text;
    if (c.number) s.numbers["ConvertToGrayscale"] = *c.number;
    EXPECT_EQ(s.edit().saturation, c.saturation) << c.what;
  }
}

// The curve arrives as a flat list of x, y pairs on a 0 to 255 scale and is divided by 255: 51,
// 102 becomes 0.2, 0.4. A 300 is limited to 1. Points keep the order given, even when unsorted. An
// empty list or one with an unpaired number gives the identity curve, with no attempt to use the
// complete pairs.
TEST(LightroomMap, ToneCurve) {
  using Curve = std::vector<std::vector<double>>;
  const Curve identity = Edit().curve;
  struct Case {
    const char* what;
    std::optional<std::vector<double>> curve;
    Curve expected;
  };
  const std::vector<Case> cases = {
      {"absent", std::nullopt, identity},
      {"empty", std::vector<double>{}, identity},
      {"three numbers", std::vector<double>{0, 0, 255}, identity},
      {"five numbers", std::vector<double>{0, 0, 128, 128, 255}, identity},
      {"two points", std::vector<double>{0, 0, 255, 255}, {{0, 0}, {1, 1}}},
      {"unsorted, a point beyond the square brought to its edge",
       std::vector<double>{255, 255, 51, 102, 0, 300},
       {{1, 1}, {0.2, 0.4}, {0, 1}}},
  };
  for (const auto& c : cases) {
    Source s;
    s.curve = c.curve;
    const Curve got = s.edit().curve;
    // Stops before the loop below could index past the end of the expected points.
    ASSERT_EQ(got.size(), c.expected.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].size(), 2u) << c.what;
      EXPECT_DOUBLE_EQ(got[i][0], c.expected[i][0]) << c.what << " point " << i;
      EXPECT_DOUBLE_EQ(got[i][1], c.expected[i][1]) << c.what << " point " << i;
    }
  }
}

TEST(LightroomMap, LookAmountIsAPercentage) {
  Source s;
  EXPECT_EQ(s.edit().lookAmount, 100);
  s.lookAmount = 0.5;
  EXPECT_EQ(s.edit().lookAmount, 50);
  // An amount of 0 is a real value and must not be mistaken for an absent one, which gives 100.
  s.lookAmount = 0;
  EXPECT_EQ(s.edit().lookAmount, 0);
  // A percentage beyond the range of a double could never be stored: the default stays.
  s.lookAmount = 1e307;
  // 1e307 times 100 is 1e309, which overflows to infinity.
  EXPECT_EQ(s.edit().lookAmount, 100);
}

TEST(LightroomMap, LookFile) {
  zuntest::TempDir home;
  // lookFile searches below this directory, so the variable has to be set before the first call
  // for the test to see only its own files.
  setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  EXPECT_EQ(LightroomMap::lookFile("Warm Film"), "");  // nothing installed

  const auto settings = home / "Adobe/CameraRaw/Settings";
  // Files are placed both in the settings folder and in Looks below it, since the search covers
  // both.
  std::filesystem::create_directories(settings / "Looks");
  // All four files hold the same text, so only their names can tell them apart.
  const std::string look = "<rdf:Description crs:RGBTable=\"1\" crs:Table_1=\"\"/>";
  for (const char* name :
       {"A Vivid Extra.xmp", "Looks/Vivid.xmp", "Looks/Warm Film.xmp", "Looks/Cálido Suave.xmp"}) {
    zuntest::writeFile(settings / name, std::vector<uint8_t>(look.begin(), look.end()));
  }
  struct Case {
    std::optional<std::string> name;
    std::string file;
  };
  // A match is a part of the file name, ignoring case, and the result is the bare file name
  // without its folder. The empty name needs its own rule: it is contained in every name, yet it
  // must find nothing.
  const std::vector<Case> cases = {
      {"warm film", "Warm Film.xmp"},        // base name, other case
      {"Film", "Warm Film.xmp"},             // part of a name
      {"FILM.XMP", "Warm Film.xmp"},         // the extension takes part in the search
      {"vivid", "A Vivid Extra.xmp"},        // first in order wins over a later exact match
      {"CÁLIDO SUAVE", "Cálido Suave.xmp"},  // case folded beyond ASCII
      {"Calido", ""},                        // accents are not ignored
      {"Adobe Color", ""},
      {"", ""},
      {std::nullopt, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LightroomMap::lookFile(c.name), c.file) << c.name.value_or("(none)");
  }
}
