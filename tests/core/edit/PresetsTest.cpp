/*
 * Checks both sources of presets: Camera Raw .xmp files, converted to an Edit with a name, profile
 * and look name, and the application's own .json files, written by save and listed by own. The
 * fixture points XDG_DATA_HOME at a temporary folder where the listings and the search for
 * installed looks start, so a test writes its files first and calls Presets afterwards. Conversion
 * tests wrap the settings they look at in a small XMP text. The last tests cover saving, tolerant
 * reading and the bounds on layers and curve points.
 */
#include "edit/Presets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "edit/EditLimits.h"
#include "support/Json.h"

using ZunCore::Edit;
using ZunCore::Preset;
namespace Presets = ZunCore::Presets;
namespace fs = std::filesystem;

namespace {

// Each test gets its own data folder, so presets and looks come only from what it writes.
class PresetsTest : public ::testing::Test {
 protected:
  // Replaces the value left by the previous test, as no teardown restores it. home_ is a member,
  // so it is already constructed when this runs and lasts as long as the test.
  void SetUp() override { setenv("XDG_DATA_HOME", home_.path().c_str(), 1); }

  // Presets and looks share this folder, so a listing has to tell them apart by their content.
  fs::path settings() const { return home_ / "Adobe/CameraRaw/Settings"; }

  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    zuntest::writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
  }

  static std::string read(const fs::path& path) {
    // Binary mode keeps the bytes as stored, since the saved text is later compared character by
    // character.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // A Camera Raw preset: `attributes` go on the description, `body` inside it.
  static std::string xmp(const std::string& attributes, const std::string& body = "") {
    // The attributes follow the quote before them directly, so the caller supplies the leading
    // space; AttributeNumbers uses this to put a line break or a tab there instead. With no
    // arguments the text already counts as a preset.
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n <rdf:RDF>\n  <rdf:Description rdf:about=\"\""
           " crs:PresetType=\"Normal\" crs:HasSettings=\"True\"" +
           attributes + ">\n" + body + "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n";
  }

  // The file lies outside Adobe/CameraRaw, so the listings do not pick it up, while its look is
  // still searched for among the installed ones. The file name matters when the text has no name
  // element.
  std::optional<Preset> convert(const std::string& text, const std::string& file = "P.xmp") {
    write(home_ / "loose" / file, text);
    return Presets::lightroomPreset(home_ / "loose" / file);
  }

  void installLook(const std::string& file) {
    // The empty table could not be decoded, which does not matter here: a look is found by its
    // file name and the presence of crs:RGBTable=, without loading the table.
    write(settings() / "Looks" / file, "<rdf:Description crs:RGBTable=\"1\" crs:Table_1=\"\"/>");
  }

  std::vector<std::string> names(const std::vector<Preset>& presets) {
    std::vector<std::string> out;
    for (const auto& p : presets) out.push_back(p.name);
    return out;
  }

  zuntest::TempDir home_;
};

std::vector<std::vector<double>> points(std::initializer_list<double> flat) {
  // Takes x and y in turn on Camera Raw's scale of 0 to 255 and gives pairs from 0 to 1, so 64, 50
  // becomes about 0.251, 0.196. The count must be even, because each step reads two numbers.
  std::vector<std::vector<double>> out;
  for (auto it = flat.begin(); it != flat.end(); it += 2) out.push_back({it[0] / 255, it[1] / 255});
  return out;
}

}  // namespace

// Real presets as Camera Raw writes them: a colour one, a black-and-white one and one with
// grayscale conversion, a look and an S-curve.
TEST_F(PresetsTest, RealCameraRawPresets) {
  ZUN_REQUIRE_FIXTURES();
  struct Case {
    const char* file;
    const char* name;
    const char* lookName;
    double exposure, contrast, highlights, shadows, whites, blacks, saturation;
    std::vector<std::vector<double>> curve;
  };
  const std::vector<Case> cases = {
      {"Kodak_Portra_400.xmp", "02 Kodak Portra 400", "Adobe Color", 0.5, -7.5, -55, 32, -2, 12, 0,
       points({0, 0, 255, 255})},
      {"Kodak_Tri-X_400.xmp", "05 Kodak Tri-X 400", "Adobe Monochrome", 0, 35, -13.8, 25, 15, -30,
       -100, points({0, 0, 255, 255})},
      {"Cyanotype_Classic.xmp", "01 Cyanotype Classic", "Adobe Color", 0, 30, -25, 15, 10, -20,
       -100, points({0, 20, 64, 55, 128, 128, 192, 196, 255, 235})},
  };
  for (const auto& c : cases) {
    const fs::path file = zuntest::fixture(std::string("camera-raw-presets/") + c.file);
    const auto preset = Presets::lightroomPreset(file);
    ASSERT_TRUE(preset) << c.file;
    EXPECT_EQ(preset->name, c.name);
    EXPECT_EQ(preset->url, file);
    EXPECT_EQ(preset->source, "Lightroom");
    EXPECT_EQ(preset->profile, std::nullopt) << c.file;
    // The name is reported although no such look is installed, while edit.look, checked below,
    // stays empty.
    EXPECT_EQ(preset->lookName, c.lookName);
    const Edit& e = preset->edit;
    EXPECT_EQ(e.exposure, c.exposure) << c.file;
    EXPECT_EQ(e.contrast, c.contrast) << c.file;
    EXPECT_EQ(e.highlights, c.highlights) << c.file;
    EXPECT_EQ(e.shadows, c.shadows) << c.file;
    EXPECT_EQ(e.whites, c.whites) << c.file;
    EXPECT_EQ(e.blacks, c.blacks) << c.file;
    EXPECT_EQ(e.saturation, c.saturation) << c.file;
    EXPECT_EQ(e.clarity, 0) << c.file;
    EXPECT_EQ(e.noiseLuma, 0) << c.file;
    EXPECT_EQ(e.curve, c.curve) << c.file;
    EXPECT_EQ(e.lookAmount, 100) << c.file;  // Amount 1.000000
    EXPECT_EQ(e.look, "") << c.file;         // no look installed
    // What the map does not know stays at its default (the grain, the colour grades…).
    Edit rest = e;
    // Once the fields checked above are reset, the remainder has to equal a default Edit, so a
    // setting read by mistake shows up. lookAmount needs no reset because 100 is also its default.
    rest.exposure = rest.contrast = rest.highlights = rest.shadows = rest.whites = rest.blacks =
        rest.saturation = 0;
    rest.curve = Edit().curve;
    EXPECT_EQ(rest, Edit()) << c.file;
  }
}

TEST_F(PresetsTest, ListsCameraRawPresetsByName) {
  ZUN_REQUIRE_FIXTURES();
  fs::create_directories(settings() / "Film");
  // Folders that start with a dot are searched as well, and the .XMP copied there shows that the
  // case of the extension does not matter.
  fs::create_directories(settings() / ".Hidden");
  for (const char* file : {"Kodak_Portra_400.xmp", "Kodak_Tri-X_400.xmp"}) {
    fs::copy_file(zuntest::fixture(std::string("camera-raw-presets/") + file),
                  settings() / "Film" / file);
  }
  fs::copy_file(zuntest::fixture("camera-raw-presets/Cyanotype_Classic.xmp"),
                settings() / ".Hidden/Cyanotype.XMP");
  std::string noSettings = xmp("");
  // The first quoted True belongs to crs:HasSettings, as the crs:PresetType before it is "Normal".
  // The six characters include the quotes.
  noSettings.replace(noSettings.find("\"True\""), 6, "\"False\"");
  write(settings() / "NoSettings.xmp", noSettings);
  write(settings() / "Notes.txt", xmp(""));
  installLook("Adobe Color.xmp");  // a look is not a preset, but it is what "Adobe Color" finds

  const auto presets = Presets::lightroom();
  // The names come from inside the files, such as "02 Kodak Portra 400" from Kodak_Portra_400.xmp.
  // NoSettings.xmp, Notes.txt and the look are left out although they lie in the same tree.
  EXPECT_EQ(names(presets), (std::vector<std::string>{"01 Cyanotype Classic", "02 Kodak Portra 400",
                                                      "05 Kodak Tri-X 400"}));
  ASSERT_EQ(presets.size(), 3u);
  EXPECT_EQ(presets[0].url, settings() / ".Hidden/Cyanotype.XMP");
  // An edit stores the file name of the installed look, not the name the preset uses for it.
  EXPECT_EQ(presets[1].edit.look, "Adobe Color.xmp");
  EXPECT_EQ(presets[2].edit.look, "");  // "Adobe Monochrome" is not installed
}

TEST_F(PresetsTest, NoCameraRawFolderListsNothing) {
  // Neither folder exists yet, which counts as an empty list and not as an error.
  EXPECT_TRUE(Presets::lightroom().empty());
  EXPECT_TRUE(Presets::own().empty());
}

TEST_F(PresetsTest, FilesThatAreNoPresets) {
  struct Case {
    const char* what;
    std::string text;
  };
  std::string falseSettings = xmp("");
  falseSettings.replace(falseSettings.find("\"True\""), 6, "\"False\"");
  std::string lowerSettings = xmp("");
  lowerSettings.replace(lowerSettings.find("\"True\""), 6, "\"true\"");
  std::string noSettings = xmp("");
  noSettings.erase(noSettings.find(" crs:HasSettings"), 22);
  // The look carries HasSettings="True" as well, so it is the table reference that rules it out.
  // The flag is compared exactly, which is why "true" in lower case is refused.
  const std::vector<Case> cases = {
      {"HasSettings False", falseSettings},
      {"HasSettings true in lower case", lowerSettings},
      {"no HasSettings", noSettings},
      {"a look", xmp(" crs:RGBTable=\"1\" crs:Table_1=\"\"")},
      {"not UTF-8", xmp(" crs:Exposure2012=\"1\"", "\xFF\xFE")},
  };
  for (const auto& c : cases) EXPECT_FALSE(convert(c.text)) << c.what;
  EXPECT_FALSE(Presets::lightroomPreset(home_ / "missing.xmp"));
}

TEST_F(PresetsTest, AttributeNumbers) {
  struct Case {
    const char* what;
    std::string attributes;
    double shadows;
  };
  // An attribute counts when a space comes before its full name, so a line break or a tab hides
  // it, and Shadows2012Extra is no match. Plus signs are dropped before the number is parsed,
  // which makes "+-5+" read as -5. A value that gives no finite number leaves the default of 0.
  const std::vector<Case> cases = {
      {"plus sign removed", " crs:Shadows2012=\"+12\"", 12},
      {"negative", " crs:Shadows2012=\"-7.5\"", -7.5},
      {"exponent", " crs:Shadows2012=\"1e1\"", 10},
      {"every plus removed", " crs:Shadows2012=\"+-5+\"", -5},
      {"at the start of a line", "\ncrs:Shadows2012=\"+12\"", 0},
      {"after a tab", "\tcrs:Shadows2012=\"+12\"", 0},
      {"blank inside the value", " crs:Shadows2012=\" 12\"", 0},
      {"not a number", " crs:Shadows2012=\"twelve\"", 0},
      {"empty", " crs:Shadows2012=\"\"", 0},
      {"not finite", " crs:Shadows2012=\"nan\"", 0},
      {"first occurrence wins", " crs:Shadows2012=\"3\" crs:Shadows2012=\"4\"", 3},
      {"longer name does not match", " crs:Shadows2012Extra=\"3\"", 0},
  };
  for (const auto& c : cases) {
    const auto preset = convert(xmp(c.attributes));
    // A bad number costs just that setting; the file still counts as a preset.
    ASSERT_TRUE(preset) << c.what;
    EXPECT_EQ(preset->edit.shadows, c.shadows) << c.what;
  }
}

TEST_F(PresetsTest, TextSettings) {
  const auto preset =
      convert(xmp(" crs:CameraProfile=\"Adobe Standard\" crs:WhiteBalance=\"Custom\""
                  " crs:Temperature=\"+5200\" crs:Tint=\"-4\""
                  " crs:ConvertToGrayscale=\"True\" crs:Saturation=\"+20\""));
  ASSERT_TRUE(preset);
  EXPECT_EQ(preset->profile, "Adobe Standard");
  EXPECT_EQ(preset->edit.temperature, 5200);
  EXPECT_EQ(preset->edit.tint, -4);
  // Grayscale conversion becomes full desaturation and overrides the saturation of +20 in the same
  // text.
  EXPECT_EQ(preset->edit.saturation, -100);
}

TEST_F(PresetsTest, ToneCurve) {
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::vector<double>> curve;
  };
  auto curve = [](const std::string& items) {
    return "<crs:ToneCurvePV2012><rdf:Seq>" + items + "</rdf:Seq></crs:ToneCurvePV2012>\n";
  };
  // Numbers are gathered across the items and paired afterwards, so the borders between items do
  // not matter. In the second case "abc" is dropped, which leaves 0, 0, 64, 50, 255, 255 and so
  // the points (0, 0), (64, 50) and (255, 255), even though 64 and 50 come from different items.
  // An odd count or an empty list leaves the default curve.
  const std::vector<Case> cases = {
      {"three points",
       curve("<rdf:li>0, 0</rdf:li><rdf:li>64, 50</rdf:li><rdf:li>255, 255</rdf:li>"),
       points({0, 0, 64, 50, 255, 255})},
      {"a part that is not a number is skipped",
       curve("<rdf:li>0, 0</rdf:li><rdf:li>abc, "
             "64</rdf:li><rdf:li>50,255</rdf:li><rdf:li>255</rdf:li>"),
       points({0, 0, 64, 50, 255, 255})},
      {"blanks and empty parts", curve("<rdf:li>\t0 ,, 0 </rdf:li>\n<rdf:li> 255 , 255,</rdf:li>"),
       points({0, 0, 255, 255})},
      {"odd count is ignored", curve("<rdf:li>0, 0</rdf:li><rdf:li>255</rdf:li>"), Edit().curve},
      {"no items", curve(""), Edit().curve},
      {"only a colour curve",
       "<crs:ToneCurvePV2012Red><rdf:Seq><rdf:li>0, 9</rdf:li><rdf:li>255, 9</rdf:li></rdf:Seq>"
       "</crs:ToneCurvePV2012Red>",
       Edit().curve},
      {"unclosed", "<crs:ToneCurvePV2012><rdf:Seq><rdf:li>0, 9</rdf:li><rdf:li>255, 9</rdf:li>",
       Edit().curve},
  };
  // A colour channel's curve must not be taken for the main one, although its element name starts
  // the same way, and a block without an end tag is ignored as a whole.
  for (const auto& c : cases) {
    const auto preset = convert(xmp("", c.body));
    ASSERT_TRUE(preset) << c.what;
    EXPECT_EQ(preset->edit.curve, c.curve) << c.what;
  }
}

TEST_F(PresetsTest, Look) {
  installLook("Adobe Color.xmp");
  struct Case {
    const char* what;
    std::string body;
    std::optional<std::string> lookName;
    double amount;
    std::string file;
  };
  const std::string described =
      "<crs:Look>\n <rdf:Description crs:Name=\"Adobe Color\" crs:Amount=\"0.5\">\n"
      " </rdf:Description>\n</crs:Look>\n";
  // The search stays inside the crs:Look block: LookTable, whose name starts the same way, and a
  // crs:Name after the block are both ignored. Name and amount are read independently, so a block
  // with an empty name still gives 0.3 · 100 = 30, and an unreadable amount gives 100. The name
  // "Color" finds Adobe Color.xmp, so the file name need not equal the look's name.
  const std::vector<Case> cases = {
      {"element", described, "Adobe Color", 50, "Adobe Color.xmp"},
      {"not installed",
       "<crs:Look>\n <rdf:Description crs:Name=\"Vintage 07\" crs:Amount=\"1\"/>\n</crs:Look>\n",
       "Vintage 07", 100, ""},
      {"empty element", "<crs:Look crs:Name=\"Color\" crs:Amount=\"+0.25\"/>\n", "Color", 25,
       "Adobe Color.xmp"},
      {"LookTable alone",
       "<crs:LookTable>\n <rdf:Description crs:Name=\"Adobe Color\"/>\n"
       "</crs:LookTable>\n",
       std::nullopt, 100, ""},
      {"empty name", "<crs:Look><rdf:Description crs:Name=\"\" crs:Amount=\"0.3\"/></crs:Look>",
       std::nullopt, 30, ""},
      {"amount not a number",
       "<crs:Look><rdf:Description crs:Name=\"Adobe Color\" "
       "crs:Amount=\"half\"/></crs:Look>",
       "Adobe Color", 100, "Adobe Color.xmp"},
      {"name outside the block",
       "<crs:Look><rdf:Description crs:Amount=\"0.3\"/></crs:Look><x crs:Name=\"Adobe Color\"/>",
       std::nullopt, 30, ""},
  };
  for (const auto& c : cases) {
    const auto preset = convert(xmp("", c.body));
    ASSERT_TRUE(preset) << c.what;
    // lookName repeats the preset's own text and can be set while edit.look is empty, as for
    // Vintage 07.
    EXPECT_EQ(preset->lookName, c.lookName) << c.what;
    EXPECT_EQ(preset->edit.lookAmount, c.amount) << c.what;
    EXPECT_EQ(preset->edit.look, c.file) << c.what;
  }
}

TEST_F(PresetsTest, NameFromElementElseFile) {
  const std::string named =
      "<crs:Name>\n <rdf:Alt>\n  <rdf:li xml:lang=\"x-default\">Retrato &amp; luz</rdf:li>\n"
      " </rdf:Alt>\n</crs:Name>\n";
  // The element wins over the crs:Name attribute, which is no fallback either: the second preset
  // below has the attribute and still takes its file name. Entities stay as written.
  auto preset = convert(xmp(" crs:Name=\"Attribute\"", named));
  ASSERT_TRUE(preset);
  EXPECT_EQ(preset->name, "Retrato &amp; luz");
  preset = convert(xmp(" crs:Name=\"Attribute\""), "Soft Light.xmp");
  ASSERT_TRUE(preset);
  EXPECT_EQ(preset->name, "Soft Light");
  EXPECT_EQ(preset->profile, std::nullopt);
  EXPECT_EQ(preset->lookName, std::nullopt);
}

TEST_F(PresetsTest, SaveWritesSortedJsonAndListsIt) {
  EXPECT_EQ(Presets::dir(), home_ / "Zunvera/Presets");
  Edit edit;
  edit.exposure = 0.75;
  edit.look = "Warm Film.xmp";
  const fs::path file = Presets::save("Retrato", edit, "Adobe Standard");
  EXPECT_EQ(file, home_ / "Zunvera/Presets/Retrato.json");

  const std::string text = read(file);
  // Parsing the file and dumping it again gives the reference text, so the file must match to the
  // last character, without a closing line break.
  const auto stored = ZunCore::json::parse(text);
  EXPECT_EQ(text, stored.dump(2));  // pretty-printed, keys sorted at every level
  EXPECT_LT(text.find("\"app\""), text.find("\"edit\""));
  EXPECT_LT(text.find("\"edit\""), text.find("\"profile\""));
  EXPECT_EQ(stored["app"], "Zunvera");
  EXPECT_EQ(stored["profile"], "Adobe Standard");
  EXPECT_EQ(stored["edit"], ZunCore::toJson(edit));

  const auto own = Presets::own();
  ASSERT_EQ(own.size(), 1u);
  // For an own preset lookName is filled from edit.look, so it is a file name with .xmp, unlike
  // the plain name a Camera Raw preset gives. The name is that of the file without .json.
  const Preset expected{"Retrato", file, "Zunvera", edit, "Adobe Standard", "Warm Film.xmp"};
  EXPECT_EQ(own[0], expected);
  EXPECT_EQ(own[0].id(), file);
}

TEST_F(PresetsTest, SlashInNameAndSavingAgain) {
  Edit first, second;
  first.contrast = 10;
  second.contrast = 20;
  // Left in place, the slash would split the path into a folder and a file. The dash stays in the
  // name that own() reports, since that comes from the file.
  const fs::path file = Presets::save("Cálido/Suave", first, "");
  EXPECT_EQ(file.filename(), "Cálido-Suave.json");
  // Saving under the same name replaces the preset at its path instead of adding a second one.
  EXPECT_EQ(Presets::save("Cálido/Suave", second, ""), file);
  const auto own = Presets::own();
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].name, "Cálido-Suave");
  EXPECT_EQ(own[0].edit.contrast, 20);
  // An empty profile is kept as an empty string, distinct from a missing one, whereas an empty
  // look gives no lookName at all.
  EXPECT_EQ(own[0].profile, "");
  EXPECT_EQ(own[0].lookName, std::nullopt);
  // Nothing but the preset is left in the folder (no temporary files).
  EXPECT_EQ(std::distance(fs::directory_iterator(Presets::dir()), fs::directory_iterator()), 1);
}

TEST_F(PresetsTest, SortedWithoutRegardToCase) {
  for (const char* name : {"beta", "Alfa", "gamma", "Écran", "alfa 2"}) {
    Presets::save(name, Edit(), "");
  }
  // Case is ignored, so "Alfa" and "alfa 2" stand together. É is not treated as E: it comes after
  // "gamma", where a language-aware order would put it before.
  EXPECT_EQ(names(Presets::own()),
            (std::vector<std::string>{"Alfa", "alfa 2", "beta", "gamma", "Écran"}));
}

TEST_F(PresetsTest, OwnPresetFilesReadTolerantly) {
  const fs::path dir = Presets::dir();
  // Unlike .xmp, the .json extension has to be in lower case, so this file is not listed.
  write(dir / "Upper.JSON", R"({"edit": {"exposure": 1}})");
  write(dir / "lower.json", R"({"edit": {"exposure": 1}})");
  write(dir / ".hidden.json", R"({"edit": {}})");
  write(dir / "partial.json", R"({"edit": {"contrast": 15, "look": "X.xmp"}, "profile": 3})");
  write(dir / "no-edit.json", R"({"profile": "Adobe Standard"})");
  // A wrong type inside edit discards the whole file, while the wrongly typed profile in
  // partial.json costs just the profile.
  write(dir / "wrong-type.json", R"({"edit": {"exposure": "1"}})");
  write(dir / "array.json", R"([{"edit": {}}])");
  write(dir / "broken.json", R"({"edit": )");
  write(dir / "notes.txt", R"({"edit": {}})");
  fs::create_directories(dir / "folder.json");

  const auto own = Presets::own();
  // A hidden file is listed and keeps its leading dot in the name. Files that do not fit, and a
  // folder named like a preset, are passed over without stopping the listing.
  ASSERT_EQ(names(own), (std::vector<std::string>{".hidden", "lower", "partial"}));
  // An empty edit object is enough; settings it lacks take their defaults.
  EXPECT_EQ(own[0].edit, Edit());
  EXPECT_EQ(own[1].edit.exposure, 1);
  Edit partial;
  partial.contrast = 15;
  partial.look = "X.xmp";
  EXPECT_EQ(own[2].edit, partial);
  EXPECT_EQ(own[2].profile, std::nullopt);  // a number is no profile name
  EXPECT_EQ(own[2].lookName, "X.xmp");
  EXPECT_EQ(own[2].source, "Zunvera");
}

TEST_F(PresetsTest, SaveFailures) {
  // Settings JSON cannot hold: nothing is written.
  Edit broken;
  // JSON has no number for infinity, so a file written anyway could not give the same edit back.
  broken.exposure = std::numeric_limits<double>::infinity();
  EXPECT_THROW(Presets::save("Roto", broken, ""), std::invalid_argument);
  EXPECT_FALSE(fs::exists(Presets::dir() / "Roto.json"));

  // The application folder is a file, so the presets folder cannot be made.
  fs::remove_all(home_ / "Zunvera");
  write(home_ / "Zunvera", "not a folder");
  EXPECT_THROW(Presets::save("Roto", Edit(), ""), fs::filesystem_error);
}

// A preset past what one edit may hold is listed trimmed; one at the bound is read whole.
TEST_F(PresetsTest, SettingsPastTheEditBoundsAreDropped) {
  namespace Limits = ZunCore::EditLimits;
  const auto curveItems = [](size_t n) {
    std::string items;
    // x starts again at 0 after 255 to stay on Camera Raw's scale; what counts here is the number
    // of points.
    for (size_t i = 0; i < n; ++i) items += "<rdf:li>" + std::to_string(i % 256) + ", 9</rdf:li>";
    return "<crs:ToneCurvePV2012><rdf:Seq>" + items + "</rdf:Seq></crs:ToneCurvePV2012>\n";
  };
  // Both cases that use this write the same file, so the folder holds one preset, that of the
  // latest call. An empty list becomes nullopt, which makes a refused preset fail at ASSERT_TRUE
  // and not through an access past the end.
  const auto own = [this](size_t layers, size_t curvePoints) {
    Edit edit;
    edit.layers.assign(layers, ZunCore::Layer(ZunCore::Layer::Kind::radial));
    edit.curve.assign(curvePoints, {0.5, 0.5});
    // Written as an older version could have, without the bound.
    write(Presets::dir() / "Muchas.json", ZunCore::json{{"edit", ZunCore::toJson(edit)}}.dump());
    const auto presets = Presets::own();
    return presets.empty() ? std::nullopt : std::optional<Preset>(presets[0]);
  };
  struct Case {
    const char* what;
    // Called in the loop, after SCOPED_TRACE, so a failure while writing or reading also names its
    // case.
    std::function<std::optional<Preset>()> read;
    size_t layers, curvePoints;
  };
  // Going past a bound shortens the list to that bound and keeps the preset: six extra points from
  // Camera Raw and one extra in an own preset both end at kCurvePoints. The last case exceeds both
  // bounds at once, so trimming the layers must not leave the curve too long.
  const std::vector<Case> cases = {
      {"Camera Raw at the bound",
       [&] { return convert(xmp("", curveItems(Limits::kCurvePoints))); }, 0, Limits::kCurvePoints},
      {"Camera Raw past it", [&] { return convert(xmp("", curveItems(Limits::kCurvePoints + 6))); },
       0, Limits::kCurvePoints},
      {"own at the bound", [&] { return own(Limits::kLayers, Limits::kCurvePoints); },
       Limits::kLayers, Limits::kCurvePoints},
      {"own past it", [&] { return own(Limits::kLayers + 40, Limits::kCurvePoints + 1); },
       Limits::kLayers, Limits::kCurvePoints},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<Preset> preset = c.read();
    ASSERT_TRUE(preset);
    EXPECT_EQ(preset->edit.layers.size(), c.layers);
    EXPECT_EQ(preset->edit.curve.size(), c.curvePoints);
  }
}
