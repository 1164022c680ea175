#include "edit/LCPProfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "Fixtures.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

void writeText(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  zuntest::writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// The frame Camera Raw writes around the list of sub-profiles.
std::string profileText(const std::string& items) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:photoshop="http://ns.adobe.com/photoshop/1.0/"
    xmlns:stCamera="http://ns.adobe.com/photoshop/1.0/camera-profile">
   <photoshop:CameraProfiles>
    <rdf:Seq>
)" + items +
         R"(    </rdf:Seq>
   </photoshop:CameraProfiles>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
)";
}

// One sub-profile with its shooting settings as attributes of the list item's description and
// `models` (the perspective model's attributes, then its nested models) inside.
std::string attributeItem(const std::string& settings, const std::string& distortion,
                          const std::string& nested = "") {
  return "     <rdf:li>\n      <rdf:Description " + settings +
         ">\n      <stCamera:PerspectiveModel>\n       <rdf:Description " + distortion + ">\n" +
         nested +
         "       </rdf:Description>\n      </stCamera:PerspectiveModel>\n"
         "      </rdf:Description>\n     </rdf:li>\n";
}

std::string nestedModel(const std::string& model, const std::string& attributes) {
  return "        <stCamera:" + model + ">\n         <rdf:Description " + attributes +
         "/>\n        </stCamera:" + model + ">\n";
}

LCPProfile::Sub parsedOnly(const std::string& text) {
  const auto profile = LCPProfile::parse(text);
  EXPECT_TRUE(profile);
  if (!profile) return {};
  EXPECT_EQ(profile->subs.size(), 1u);
  return profile->subs.front();
}

TEST(LCPProfileReading, AFifoIsNoProfileAndNothingWaits) {
  zuntest::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "Canon EF 50mm.lcp").c_str(), 0600), 0);
  EXPECT_FALSE(LCPProfile::load(dir / "Canon EF 50mm.lcp"));
}

}  // namespace

// ---- Matching a lens name to a profile file ----

TEST(LCPProfileMatching, Tokens) {
  using Set = std::set<std::string>;
  const std::vector<std::pair<std::string, Set>> cases = {
      {"Canon EF 24-70mm f/2.8L II USM", {"ef", "24", "70mm", "2.8l", "ii", "usm"}},
      {"Canon (Canon EF 24-70mm f2.8L II USM) - RAW", {"ef", "24", "70mm", "2.8l", "ii", "usm"}},
      // Letters glued to digits are split; the lone "f" is too short to count.
      {"EF24-105mm ƒ/4L IS USM", {"ef", "24", "105mm", "4l", "is", "usm"}},
      {"RF100-500mm F4.5-7.1 L IS USM", {"rf", "100", "500mm", "4.5", "7.1", "is", "usm"}},
      // Upper-case "Ƒ" folds to "ƒ" and then reads as "f".
      {"Ƒ/2.8", {"2.8"}},
      {"Sigma_50mm+TC(1.4x)", {"sigma", "50mm", "+tc", "1.4x"}},
      {"EF 70-200mm + 2x", {"ef", "70", "200mm", "2x"}},
      {"  CANON   Raw  a bb  ", {"bb"}},
      // Characters, not bytes: one accented letter is too short, two are enough.
      {"É ÉÉ", {"éé"}},
      {"", {}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(LCPProfile::tokens(text), expected) << text;
  }
}

TEST(LCPProfileMatching, Scores) {
  struct Case {
    std::string lens;
    std::string file;
    std::optional<int> score;
  };
  const std::string lens = "Canon EF 24-70mm f/2.8L II USM";
  const std::vector<Case> cases = {
      // Same six tokens: 10 each, and 25 for the focal length "70mm".
      {lens, "Canon (Canon EF 24-70mm f2.8L II USM) - RAW.lcp", 85},
      {lens, "CANON (CANON EF 24-70MM F2.8L II USM) - raw.LCP", 85},
      // A converter in the name costs 40 (the lone "+" is no token).
      {lens, "Canon (Canon EF 24-70mm f2.8L II USM +) - RAW.lcp", 45},
      // Missing "usm" costs 8 and loses its 10; the extra "is" costs 30.
      {lens, "Canon (Canon EF 24-70mm f2.8L II IS) - RAW.lcp", 85 - 10 - 8 - 30},
      // Words starting with "f" get the bonus too.
      {"Canon EF 15mm Fisheye", "Canon (Canon EF 15mm Fisheye) - RAW.lcp", 20 + 50 + 10},
      // Only RAW profiles are candidates.
      {lens, "Canon (Canon EF 24-70mm f2.8L II USM).lcp", std::nullopt},
      {lens, "Canon (Canon EF 24-70mm f2.8L II USM) -RAW.lcp", std::nullopt},
      {lens, "Canon (Canon EF 24-70mm f2.8L II USM) - JPEG.lcp", std::nullopt},
      // Sigma only against Sigma, in any letter case, both ways.
      {"SIGMA 35mm F1.4 DG HSM", "Canon (Canon EF 35mm f1.4L USM) - RAW.lcp", std::nullopt},
      {"EF 35mm f/1.4L USM", "SIGMA (Sigma 35mm F1.4 DG HSM) - RAW.lcp", std::nullopt},
      {"sigma 35mm F1.4 DG HSM", "SIGMA (SIGMA 35mm F1.4 DG HSM) - RAW.lcp", 50 + 25},
      // An "rf" anywhere in the lens name needs one in the file name, not the other way round.
      {"RF24-105mm F4 L IS USM", "Canon (Canon EF 24-105mm f4L IS USM) - RAW.lcp", std::nullopt},
      {"PeRFect 50mm", "Perfect (Perfect 50mm) - RAW.lcp", 20 + 25},
      {"EF 50mm", "Canon (Canon RF 50mm) - RAW.lcp", 10 + 25 - 8 - 30},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LCPProfile::score(c.lens, c.file), c.score) << c.lens << " / " << c.file;
  }
}

TEST(LCPProfileMatching, FindKeepsTheFirstOfTheHighestScores) {
  const std::string lens = "Canon EF 50mm f/1.8 STM";
  const fs::path stm = "/p/Canon/Canon (Canon EF 50mm f1.8 STM) - RAW.lcp";
  const fs::path stmCopy = "/q/Canon (Canon EF 50mm f1.8 STM) - RAW.lcp";
  const fs::path ii = "/p/Canon/Canon (Canon EF 50mm f1.8 II) - RAW.lcp";
  const fs::path jpeg = "/p/Canon/Canon (Canon EF 50mm f1.8 STM).lcp";
  const fs::path far = "/p/Canon/Canon (Canon EF 400mm f5.6L USM) - RAW.lcp";

  EXPECT_EQ(LCPProfile::find(lens, {ii, stm, jpeg}), stm);
  EXPECT_EQ(LCPProfile::find(lens, {stm, stmCopy}), stm);
  EXPECT_EQ(LCPProfile::find(lens, {stmCopy, stm}), stmCopy);
  // However well a JPEG profile matches, it is never chosen.
  EXPECT_EQ(LCPProfile::find(lens, {jpeg}), std::nullopt);
  // There is no minimum score: a poor match is still a match.
  ASSERT_LT(LCPProfile::score(lens, far).value_or(0), 0);
  EXPECT_EQ(LCPProfile::find(lens, {jpeg, far}), far);
  EXPECT_EQ(LCPProfile::find(lens, {}), std::nullopt);
}

// The only case that walks the folders: the list is kept for the life of the process.
TEST(LCPProfileMatching, InstalledFilesAreListedOnce) {
  zuntest::TempDir home;
  const std::optional<std::string> saved =
      std::getenv("XDG_DATA_HOME") ? std::optional<std::string>(std::getenv("XDG_DATA_HOME"))
                                   : std::nullopt;
  setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  const fs::path root = home / "Adobe/CameraRaw/LensProfiles/1.0";
  EXPECT_EQ(LCPProfile::roots().front(), root);
  EXPECT_EQ(LCPProfile::roots().back(), fs::path("/usr/share/Adobe/CameraRaw/LensProfiles/1.0"));

  const fs::path ef = root / "Canon/Canon (Canon EF 24-70mm f2.8L II USM) - RAW.lcp";
  const fs::path hidden = root / "Canon/.Canon (Canon EF 50mm f1.8 STM) - RAW.LCP";
  const fs::path deep = root / "Sigma/Deeper/SIGMA (SIGMA 35mm F1.4 DG HSM) - RAW.Lcp";
  writeText(ef, "x");
  writeText(hidden, "x");
  writeText(deep, "x");
  writeText(root / "Canon/notes.txt", "x");
  writeText(root / "Canon/lcp", "x");

  // Several threads asking at once all get the one list.
  std::vector<std::vector<fs::path>> seen(4);
  std::vector<std::thread> threads;
  for (auto& list : seen) threads.emplace_back([&list] { list = LCPProfile::allFiles(); });
  for (auto& t : threads) t.join();
  for (const auto& list : seen) EXPECT_EQ(list, seen.front());

  // The user's folder comes first; anything after it is the system's.
  std::vector<fs::path> ours(seen.front().begin(),
                             seen.front().begin() + std::min<size_t>(3, seen.front().size()));
  std::sort(ours.begin(), ours.end());
  std::vector<fs::path> expected = {ef, hidden, deep};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ours, expected);
  for (size_t i = 3; i < seen.front().size(); ++i) {
    EXPECT_EQ(seen.front()[i].string().rfind("/usr/share/", 0), 0u) << seen.front()[i];
  }

  EXPECT_EQ(LCPProfile::find("Canon EF 24-70mm f/2.8L II USM"), ef);
  EXPECT_EQ(LCPProfile::find("SIGMA 35mm F1.4 DG HSM | A"), deep);

  // A profile installed now is not seen until the next start.
  const fs::path later = root / "Canon/Canon (Canon EF 100mm f2.8L Macro IS USM) - RAW.lcp";
  writeText(later, "x");
  EXPECT_EQ(LCPProfile::allFiles(), seen.front());
  EXPECT_NE(LCPProfile::find("Canon EF 100mm f/2.8L Macro IS USM"), later);

  if (saved) {
    setenv("XDG_DATA_HOME", saved->c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

// ---- Reading a profile ----

TEST(LCPProfileReading, AdobeLayoutWithAllModels) {
  const std::string items =
      attributeItem(
          R"(stCamera:Author="Adobe" stCamera:Make="Canon"
       stCamera:LensPrettyName="Canon EF 24-70mm f/2.8L II USM"
       stCamera:FocalLength="24" stCamera:FocusDistance="0.38"
       stCamera:ApertureValue="2.970854")",
          R"(stCamera:Version="2" stCamera:FocalLengthX="0.71" stCamera:FocalLengthY="0.72"
        stCamera:ImageXCenter="0.501" stCamera:ImageYCenter="0.499" stCamera:ScaleFactor="1.01"
        stCamera:RadialDistortParam1="-0.12" stCamera:RadialDistortParam2="0.05"
        stCamera:RadialDistortParam3="-0.01")",
          nestedModel("ChromaticRedGreenModel",
                      R"(stCamera:FocalLengthX="9" stCamera:RadialDistortParam1="0.001"
          stCamera:RadialDistortParam2="0.002" stCamera:RadialDistortParam3="0.003"
          stCamera:ScaleFactor="1.0004")") +
              nestedModel(
                  "ChromaticBlueGreenModel",
                  R"(stCamera:RadialDistortParam1="-0.001" stCamera:ScaleFactor="0.9996")") +
              nestedModel("VignetteModel",
                          R"(stCamera:FocalLengthX="9" stCamera:VignetteModelParam1="-0.5"
          stCamera:VignetteModelParam2="0.2" stCamera:VignetteModelParam3="-0.05")")) +
      attributeItem(R"(stCamera:FocalLength="70" stCamera:FocusDistance="10000"
       stCamera:ApertureValue="8" stCamera:LensPrettyName="Another name")",
                    R"(stCamera:FocalLengthX="2.1" stCamera:RadialDistortParam1="0.03")");
  zuntest::TempDir dir;
  const fs::path file = dir / "Canon (Canon EF 24-70mm f2.8L II USM) - RAW.lcp";
  writeText(file, profileText(items));

  const auto profile = LCPProfile::load(file);
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->name, "Canon (Canon EF 24-70mm f2.8L II USM) - RAW");
  EXPECT_EQ(profile->lensPrettyName, "Canon EF 24-70mm f/2.8L II USM");
  ASSERT_EQ(profile->subs.size(), 2u);

  const LCPProfile::Sub& a = profile->subs[0];
  EXPECT_FLOAT_EQ(a.focal, 24);
  EXPECT_FLOAT_EQ(a.aperture, 2.970854f);
  EXPECT_FLOAT_EQ(a.distance, 0.38f);
  EXPECT_NEAR(a.fNumber(), 2.8f, 0.01f);
  // The nested models repeat FocalLengthX; the distortion model keeps its own.
  EXPECT_FLOAT_EQ(a.fx, 0.71f);
  EXPECT_FLOAT_EQ(a.fy, 0.72f);
  EXPECT_FLOAT_EQ(a.cx, 0.501f);
  EXPECT_FLOAT_EQ(a.cy, 0.499f);
  EXPECT_FLOAT_EQ(a.scale, 1.01f);
  EXPECT_FLOAT_EQ(a.k1, -0.12f);
  EXPECT_FLOAT_EQ(a.k2, 0.05f);
  EXPECT_FLOAT_EQ(a.k3, -0.01f);
  EXPECT_TRUE(a.hasDistortion);
  EXPECT_TRUE(a.hasCA);
  EXPECT_EQ(a.caR, (std::array<float, 4>{0.001f, 0.002f, 0.003f, 1.0004f}));
  EXPECT_EQ(a.caB, (std::array<float, 4>{-0.001f, 0, 0, 0.9996f}));
  EXPECT_TRUE(a.hasVignette);
  EXPECT_FLOAT_EQ(a.v1, -0.5f);
  EXPECT_FLOAT_EQ(a.v2, 0.2f);
  EXPECT_FLOAT_EQ(a.v3, -0.05f);

  LCPProfile::Sub b;
  b.focal = 70;
  b.distance = 10000;
  b.aperture = 8;
  b.fx = b.fy = 2.1f;
  b.k1 = 0.03f;
  b.hasDistortion = true;
  EXPECT_EQ(profile->subs[1], b);
  EXPECT_FLOAT_EQ(b.fNumber(), 16);
}

TEST(LCPProfileReading, SettingsWrittenAsChildElements) {
  auto item = [](const std::string& settings, const std::string& model) {
    return "     <rdf:li rdf:parseType=\"Resource\">\n" + settings +
           "      <stCamera:PerspectiveModel rdf:parseType=\"Resource\">\n" + model +
           "      </stCamera:PerspectiveModel>\n     </rdf:li>\n";
  };
  const std::string text =
      profileText(item(R"(      <stCamera:Author>Adobe</stCamera:Author>
      <stCamera:LensPrettyName>
        Sigma 35mm F1.4
      </stCamera:LensPrettyName>
      <stCamera:FocalLength>35</stCamera:FocalLength>
      <stCamera:FocusDistance>1.5</stCamera:FocusDistance>
      <stCamera:ApertureValue>4</stCamera:ApertureValue>
)",
                       R"(       <stCamera:FocalLengthX>0.9</stCamera:FocalLengthX>
       <stCamera:RadialDistortParam1>0.01</stCamera:RadialDistortParam1>
)") +
                  // The next sub-profile has no distance: the window stops at the previous model.
                  item(R"(      <stCamera:FocalLength>50</stCamera:FocalLength>
      <stCamera:ApertureValue>2</stCamera:ApertureValue>
)",
                       R"(       <stCamera:FocalLengthX>1.2</stCamera:FocalLengthX>
)"));
  const auto profile = LCPProfile::parse(text);
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->lensPrettyName, "Sigma 35mm F1.4");
  ASSERT_EQ(profile->subs.size(), 2u);
  EXPECT_FLOAT_EQ(profile->subs[0].focal, 35);
  EXPECT_FLOAT_EQ(profile->subs[0].distance, 1.5f);
  EXPECT_FLOAT_EQ(profile->subs[0].aperture, 4);
  EXPECT_FLOAT_EQ(profile->subs[0].fx, 0.9f);
  EXPECT_FLOAT_EQ(profile->subs[0].k1, 0.01f);
  EXPECT_TRUE(profile->subs[0].hasDistortion);
  EXPECT_FLOAT_EQ(profile->subs[1].focal, 50);
  EXPECT_FLOAT_EQ(profile->subs[1].distance, 0);
  EXPECT_FLOAT_EQ(profile->subs[1].fx, 1.2f);
  EXPECT_FALSE(profile->subs[1].hasDistortion);
}

// The child-element settings are read from 800 characters before the FocalLength element.
TEST(LCPProfileReading, SettingsWindowCountsCharacters) {
  const std::string distance = "<stCamera:FocusDistance>2</stCamera:FocusDistance>";  // 50
  struct Case {
    std::string unit;
    size_t count;
    float expected;
  };
  const std::vector<Case> cases = {
      {"x", 750, 2},    {"x", 751, 0},     // the element must lie wholly inside the window
      {"\r\n", 750, 2}, {"\r\n", 751, 0},  // CR LF is one character
      {"é", 750, 2},    {"é", 751, 0},
  };
  for (const Case& c : cases) {
    std::string padding;
    for (size_t i = 0; i < c.count; ++i) padding += c.unit;
    const std::string text = "<rdf:li>" + distance + padding +
                             "<stCamera:FocalLength>20</stCamera:FocalLength>"
                             "<stCamera:PerspectiveModel/></rdf:li>";
    const LCPProfile::Sub sub = parsedOnly(text);
    EXPECT_FLOAT_EQ(sub.focal, 20) << c.count;
    EXPECT_FLOAT_EQ(sub.distance, c.expected) << c.count << " × " << c.unit.size() << " bytes";
  }
}

TEST(LCPProfileReading, SettingsComeFromTheNearestDescriptionWithAFocalLengthOrAperture) {
  const std::string model = "<stCamera:PerspectiveModel/>";
  struct Case {
    std::string before;
    float focal, aperture, distance;
  };
  const std::vector<Case> cases = {
      // A nearer description without focal length or aperture is passed over.
      {R"(<rdf:Description stCamera:FocalLength="50" stCamera:FocusDistance="3">
          <rdf:Description stCamera:FocusDistance="7" stCamera:Version="2">)",
       50, 0, 3},
      {R"(<rdf:Description stCamera:FocalLength="50">
          <rdf:Description stCamera:ApertureValue="5" stCamera:FocusDistance="7">)",
       0, 5, 7},
      // Only the tag itself counts, up to its ">".
      {R"(<rdf:Description stCamera:FocalLength="50"> stCamera:FocusDistance="4")", 50, 0, 0},
      // No qualifying description and no FocalLength element: no settings.
      {R"(<rdf:Description stCamera:FocusDistance="4">)", 0, 0, 0},
      // A description that is not closed before the model runs up to it.
      {R"(<rdf:Description stCamera:FocalLength="35" stCamera:ApertureValue="3")", 35, 3, 0},
  };
  for (const Case& c : cases) {
    const LCPProfile::Sub sub = parsedOnly(c.before + model);
    EXPECT_FLOAT_EQ(sub.focal, c.focal) << c.before;
    EXPECT_FLOAT_EQ(sub.aperture, c.aperture) << c.before;
    EXPECT_FLOAT_EQ(sub.distance, c.distance) << c.before;
  }
}

TEST(LCPProfileReading, KeyValues) {
  // Values as attributes and as elements; an element's value replaces the attribute's, values
  // are trimmed, and only a whole number counts.
  struct Case {
    std::string model;
    float cx;
  };
  const std::vector<Case> cases = {
      {R"(stCamera:ImageXCenter="0.25")", 0.25f},
      {R"(stCamera:ImageXCenter="0.1"><stCamera:ImageXCenter> 0.25 </stCamera:ImageXCenter>)",
       0.25f},
      {R"(stCamera:ImageXCenter="0.1" stCamera:ImageXCenter="0.25")", 0.25f},
      {"stCamera:ImageXCenter=\"\n\t 0.25\r\n\"", 0.25f},
      {"stCamera:ImageXCenter=\"\u00a00.25\u2028\"", 0.25f},
      {R"(stCamera:ImageXCenter="+0.25")", 0.25f},
      {R"(stCamera:ImageXCenter="2.5e-1")", 0.25f},
      {R"(stCamera:ImageXCenter="0x1p-2")", 0.25f},
      {R"(stCamera:ImageXCenter=".25")", 0.25f},
      {R"(stCamera:ImageXCenter="-0")", 0},
      // Not numbers: the default.
      {R"(stCamera:ImageXCenter="0,25")", 0.5f},
      {R"(stCamera:ImageXCenter="0.25mm")", 0.5f},
      {R"(stCamera:ImageXCenter="0.25 0.3")", 0.5f},
      {R"(stCamera:ImageXCenter="")", 0.5f},
      {R"(stCamera:ImageXCenter="-")", 0.5f},
      {std::string("stCamera:ImageXCenter=\"0.25\0x\"", 30), 0.5f},
      // Keys are case-sensitive.
      {R"(stCamera:imagexcenter="0.25")", 0.5f},
      {R"(stcamera:ImageXCenter="0.25")", 0.5f},
  };
  for (const Case& c : cases) {
    const LCPProfile::Sub sub = parsedOnly("<stCamera:PerspectiveModel " + c.model + "/>");
    EXPECT_FLOAT_EQ(sub.cx, c.cx) << c.model;
  }
  EXPECT_TRUE(
      std::isinf(parsedOnly(R"(<stCamera:PerspectiveModel stCamera:ScaleFactor="inf"/>)").scale));
  EXPECT_TRUE(
      std::isnan(parsedOnly(R"(<stCamera:PerspectiveModel stCamera:ScaleFactor="nan"/>)").scale));
  EXPECT_TRUE(
      std::isinf(parsedOnly(R"(<stCamera:PerspectiveModel stCamera:ScaleFactor="1e99"/>)").scale));
}

TEST(LCPProfileReading, DistortionModelDefaults) {
  struct Case {
    std::string attributes;
    float fx, fy, k1;
    bool hasDistortion;
  };
  const std::vector<Case> cases = {
      {"", 1, 1, 0, false},
      {R"(stCamera:FocalLengthX="0.8")", 0.8f, 0.8f, 0, false},
      {R"(stCamera:FocalLengthY="0.8")", 1, 0.8f, 0, false},
      {R"(stCamera:FocalLengthX="abc" stCamera:FocalLengthY="x")", 1, 1, 0, false},
      // A parameter that is not a number still marks the model as present.
      {R"(stCamera:RadialDistortParam1="n/a")", 1, 1, 0, true},
      {R"(stCamera:RadialDistortParam1="")", 1, 1, 0, true},
      {R"(stCamera:RadialDistortParam1="0.02")", 1, 1, 0.02f, true},
  };
  for (const Case& c : cases) {
    const LCPProfile::Sub sub = parsedOnly("<stCamera:PerspectiveModel><rdf:Description " +
                                           c.attributes + "/></stCamera:PerspectiveModel>");
    EXPECT_FLOAT_EQ(sub.fx, c.fx) << c.attributes;
    EXPECT_FLOAT_EQ(sub.fy, c.fy) << c.attributes;
    EXPECT_FLOAT_EQ(sub.k1, c.k1) << c.attributes;
    EXPECT_EQ(sub.hasDistortion, c.hasDistortion) << c.attributes;
    EXPECT_FLOAT_EQ(sub.cx, 0.5f);
    EXPECT_FLOAT_EQ(sub.cy, 0.5f);
    EXPECT_FLOAT_EQ(sub.scale, 1);
  }
}

TEST(LCPProfileReading, NestedModels) {
  const std::array<float, 4> none = {0, 0, 0, 1};
  auto model = [](const std::string& own, const std::string& nested) {
    return "<stCamera:PerspectiveModel><rdf:Description " + own + ">" + nested +
           "</rdf:Description></stCamera:PerspectiveModel>";
  };
  const std::string red =
      R"(<stCamera:ChromaticRedGreenModel stCamera:RadialDistortParam1="0.1" stCamera:ScaleFactor="2"/>)";
  const std::string blue =
      R"(<stCamera:ChromaticBlueGreenModel stCamera:RadialDistortParam2="0.2"/>)";

  {  // Red-green alone is no correction, and its keys stay out of the distortion model.
    const LCPProfile::Sub sub = parsedOnly(model("", red));
    EXPECT_FALSE(sub.hasCA);
    EXPECT_EQ(sub.caR, none);
    EXPECT_EQ(sub.caB, none);
    EXPECT_FALSE(sub.hasDistortion);
    EXPECT_FLOAT_EQ(sub.scale, 1);
  }
  {
    const LCPProfile::Sub sub = parsedOnly(model("", blue));
    EXPECT_FALSE(sub.hasCA);
    EXPECT_EQ(sub.caB, none);
  }
  {  // Each chromatic block ends at its "/>", so the other's keys are not read into it.
    const LCPProfile::Sub sub =
        parsedOnly(model(R"(stCamera:RadialDistortParam1="0.3")", red + blue));
    EXPECT_TRUE(sub.hasCA);
    EXPECT_EQ(sub.caR, (std::array<float, 4>{0.1f, 0, 0, 2}));
    EXPECT_EQ(sub.caB, (std::array<float, 4>{0, 0.2f, 0, 1}));
    EXPECT_FLOAT_EQ(sub.k1, 0.3f);
  }
  {  // The green model (which is not read) still ends the distortion model's own keys.
    const LCPProfile::Sub sub = parsedOnly(
        model("", R"(<stCamera:ChromaticGreenModel stCamera:RadialDistortParam1="0.4"/>)"));
    EXPECT_FALSE(sub.hasDistortion);
    EXPECT_FALSE(sub.hasCA);
  }
  {  // A self-closing vignette ends at its "/>": the later element's keys are not its.
    const LCPProfile::Sub sub =
        parsedOnly(model("", R"(<stCamera:VignetteModel stCamera:VignetteModelParam1="-0.5"
          stCamera:VignetteModelParam2="0.25"/>
          <stCamera:Other stCamera:VignetteModelParam3="9"/>)"));
    EXPECT_TRUE(sub.hasVignette);
    EXPECT_FLOAT_EQ(sub.v1, -0.5f);
    EXPECT_FLOAT_EQ(sub.v2, 0.25f);
    EXPECT_FLOAT_EQ(sub.v3, 0);
  }
  {  // A vignette model without its first parameter is no vignette correction.
    const LCPProfile::Sub sub =
        parsedOnly(model("", R"(<stCamera:VignetteModel stCamera:VignetteModelParam2="0.25"/>)"));
    EXPECT_FALSE(sub.hasVignette);
    EXPECT_FLOAT_EQ(sub.v2, 0.25f);
  }
  {  // Models after the perspective model's end belong to no sub-profile.
    const LCPProfile::Sub sub =
        parsedOnly(model("", "") +
                   R"(<stCamera:VignetteModel stCamera:VignetteModelParam1="-0.5"/>)" + red + blue);
    EXPECT_FALSE(sub.hasVignette);
    EXPECT_FALSE(sub.hasCA);
  }
  {  // Without a closing tag or "/>", a nested block runs to the model's end.
    const LCPProfile::Sub sub = parsedOnly(
        R"(<stCamera:PerspectiveModel><stCamera:VignetteModel>
           <stCamera:VignetteModelParam1>-0.3</stCamera:VignetteModelParam1>
           </stCamera:PerspectiveModel>)");
    EXPECT_TRUE(sub.hasVignette);
    EXPECT_FLOAT_EQ(sub.v1, -0.3f);
  }
}

TEST(LCPProfileReading, SubProfilesAndTheLensName) {
  const std::string text =
      // No closing tag: the first model runs to the end of the text, so there is one sub.
      R"(<rdf:Description stCamera:FocalLength="10"><stCamera:PerspectiveModel>
         <rdf:Description stCamera:FocalLength="20"><stCamera:PerspectiveModel>)";
  const auto one = LCPProfile::parse(text);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->subs.size(), 1u);
  EXPECT_FLOAT_EQ(one->subs[0].focal, 10);
  EXPECT_EQ(one->lensPrettyName, "");

  // The lens name comes from the first sub-profile that has one.
  std::string three;
  for (const char* settings : {R"(stCamera:FocalLength="16")",
                               R"(stCamera:FocalLength="24" stCamera:LensPrettyName=" EF 16-35 ")",
                               R"(stCamera:FocalLength="35" stCamera:LensPrettyName="Other")"}) {
    three += std::string("<rdf:Description ") + settings +
             "><stCamera:PerspectiveModel/></stCamera:PerspectiveModel>";
  }
  const auto profile = LCPProfile::parse(three);
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->lensPrettyName, "EF 16-35");
  ASSERT_EQ(profile->subs.size(), 3u);
  EXPECT_FLOAT_EQ(profile->subs[0].focal, 16);
  EXPECT_FLOAT_EQ(profile->subs[1].focal, 24);
  EXPECT_FLOAT_EQ(profile->subs[2].focal, 35);
}

TEST(LCPProfileReading, FilesThatAreNoProfile) {
  zuntest::TempDir dir;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"empty - RAW.lcp", ""},
      {"no model - RAW.lcp", profileText("<rdf:li><rdf:Description stCamera:FocalLength=\"24\"/>")},
      {"latin1 - RAW.lcp",
       "<stCamera:PerspectiveModel stCamera:LensPrettyName=\"Objetivo \xF1\"/>"},
      {"truncated utf8 - RAW.lcp", "<stCamera:PerspectiveModel/>\xE2\x82"},
  };
  for (const auto& [name, text] : files) {
    writeText(dir / name, text);
    EXPECT_EQ(LCPProfile::load(dir / name), std::nullopt) << name;
  }
  EXPECT_EQ(LCPProfile::load(dir / "missing - RAW.lcp"), std::nullopt);
  fs::create_directories(dir / "folder.lcp");
  EXPECT_EQ(LCPProfile::load(dir / "folder.lcp"), std::nullopt);

  writeText(dir / "utf8 - RAW.lcp",
            "\xEF\xBB\xBF<stCamera:PerspectiveModel stCamera:LensPrettyName=\"Objetivo ñ\"/>");
  const auto ok = LCPProfile::load(dir / "utf8 - RAW.lcp");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->lensPrettyName, "");  // the name is a setting only before the model
  EXPECT_EQ(ok->name, "utf8 - RAW");
}

// Texts built to make a careless reader rescan the same bytes for every tag.
TEST(LCPProfileReading, HostileTextsStayLinear) {
  // A run of tags never closed before the model, after one proper tag.
  std::string tags = R"(<rdf:Description stCamera:FocalLength="24">)";
  for (int i = 0; i < 50000; ++i) tags += "<rdf:Description stCamera:Version=\"2\" ";
  const LCPProfile::Sub unclosed = parsedOnly(tags + "<stCamera:PerspectiveModel/>");
  EXPECT_FLOAT_EQ(unclosed.focal, 24);

  std::string models;
  for (int i = 0; i < 50000; ++i)
    models += "<stCamera:PerspectiveModel></stCamera:PerspectiveModel>";
  const auto many = LCPProfile::parse(models);
  ASSERT_TRUE(many);
  EXPECT_EQ(many->subs.size(), 50000u);
}

// ---- Choosing the sub-profile ----

TEST(LCPProfileBest, NearestSubProfile) {
  auto sub = [](float focal, float aperture, float distance, float k1 = 0) {
    LCPProfile::Sub s;
    s.focal = focal;
    s.aperture = aperture;
    s.distance = distance;
    s.k1 = k1;
    return s;
  };
  struct Case {
    const char* what;
    std::vector<LCPProfile::Sub> subs;
    float focal, fNumber, distance;
    size_t chosen;
  };
  const std::vector<Case> cases = {
      {"closest focal length",
       {sub(24, 3, 10), sub(35, 3, 10), sub(70, 3, 10)},
       40,
       2.8f,
       10000,
       1},
      // 50 against 35 mm costs 4·ln(50/35) = 1.43; two stops of aperture cost 1.
      {"focal length outweighs aperture", {sub(35, 3, 10), sub(50, 5, 10)}, 50, 2.8f, 10000, 1},
      {"closest aperture", {sub(50, 2, 10), sub(50, 6, 10)}, 50, 8, 10000, 1},
      // f/0.3 counts as f/0.5 (aperture value −2); unclamped it would be nearer −4.
      {"f-number below 0.5", {sub(50, -2, 10), sub(50, -4, 10)}, 50, 0.3f, 10000, 0},
      {"f-number 0.5", {sub(50, -2, 10), sub(50, -4, 10)}, 50, 0.5f, 10000, 0},
      // An unknown focal length (0) compares as ln 1, like sub-profiles at or below 1 mm.
      {"focal length 0", {sub(2, 3, 10), sub(1, 3, 10)}, 0, 2.8f, 10000, 1},
      {"focal length 0 against 0.5 mm", {sub(2, 3, 10), sub(0.5f, 3, 10)}, 0, 2.8f, 10000, 1},
      {"the longest distance for the callers' 10000",
       {sub(50, 3, 0.5f), sub(50, 3, 3), sub(50, 3, 1000)},
       50,
       2.8f,
       10000,
       2},
      {"close focus", {sub(50, 3, 1000), sub(50, 3, 0.5f)}, 50, 2.8f, 0.45f, 1},
      // Distances of 0.1 and below, and targets below 0.1, all compare as 0.1.
      {"distance 0 against 0.1", {sub(50, 3, 1), sub(50, 3, 0)}, 50, 2.8f, 0, 1},
      {"equal cost keeps the earlier", {sub(50, 3, 10, 1), sub(50, 3, 10, 2)}, 50, 2.8f, 10000, 0},
      {"equal cost on either side", {sub(50, 2, 10, 1), sub(50, 4, 10, 2)}, 50, 2.8284271f, 10, 0},
  };
  for (const Case& c : cases) {
    LCPProfile profile;
    profile.subs = c.subs;
    const auto chosen = profile.best(c.focal, c.fNumber, c.distance);
    ASSERT_TRUE(chosen) << c.what;
    EXPECT_EQ(*chosen, c.subs[c.chosen]) << c.what;
  }
  EXPECT_EQ(LCPProfile().best(50, 2.8f, 10000), std::nullopt);
}

TEST(LCPProfileBest, FNumber) {
  const std::vector<std::pair<float, float>> cases = {
      {0, 1}, {2, 2}, {3, 2.8284271f}, {-2, 0.5f}, {8, 16}};
  for (const auto& [aperture, fNumber] : cases) {
    LCPProfile::Sub s;
    s.aperture = aperture;
    EXPECT_FLOAT_EQ(s.fNumber(), fNumber) << aperture;
  }
}
