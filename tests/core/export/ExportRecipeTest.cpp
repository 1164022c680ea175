// The export recipes: the record and its defaults, its strict JSON form, the user-wide store
// with its kept rejected file, and the check that keeps a recipe's files inside the folder of
// the run.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "export/ExportRecipe.h"
#include "export/ExportRecipes.h"
#include "support/Fixtures.h"

using namespace ZunCore;
namespace fs = std::filesystem;
using Destination = ExportRecipe::Destination;

namespace {

// The application's folder under a temporary data home, for the length of a test.
class RecipeStore : public ::testing::Test {
 protected:
  zuntest::TempDir home;
  std::optional<std::string> savedDataHome;

  void SetUp() override {
    if (const char* v = std::getenv("XDG_DATA_HOME")) savedDataHome = v;
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  }
  void TearDown() override {
    if (savedDataHome) {
      ::setenv("XDG_DATA_HOME", savedDataHome->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }

  void writeStored(const std::string& text) {
    fs::create_directories(ExportRecipes::fileURL().parent_path());
    std::ofstream(ExportRecipes::fileURL(), std::ios::binary) << text;
  }
  static std::string contentsOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

std::vector<std::string> namesOf(const std::vector<ExportRecipe>& list) {
  std::vector<std::string> names;
  for (const auto& r : list) names.push_back(r.name);
  return names;
}

const std::vector<std::string> kBuiltInNames = {"Disco · completo", "Web · 2048",
                                                "Galería SmugMug"};

// One complete recipe object as the file holds it, with `change` put over it.
std::string recipeText(const std::string& change = "") {
  std::string text =
      R"({"id":"9B1DEB4D-3B7D-4BAD-9BDD-2B0D7B3DCB6D","name":"Mía","enabled":true,)"
      R"("maxPixel":1600,"quality":0.8,"includeMetadata":false,"includePeople":false,)"
      R"("suffix":"-x","subfolder":"chicas","destination":"smugmug","smugFolder":"Bodas",)"
      R"("smugAlbum":"Ana y Luis")";
  if (!change.empty()) text += "," + change;
  return text + "}";
}

}  // namespace

TEST(ExportRecipe, DefaultsAndTheBuiltInRecipes) {
  const ExportRecipe plain;
  EXPECT_EQ(plain.name, "Disco");
  EXPECT_TRUE(plain.enabled);
  EXPECT_EQ(plain.maxPixel, 0);
  EXPECT_DOUBLE_EQ(plain.quality, 0.92);
  EXPECT_TRUE(plain.includeMetadata);
  EXPECT_TRUE(plain.includePeople);
  EXPECT_EQ(plain.suffix, "");
  EXPECT_EQ(plain.subfolder, "");
  EXPECT_EQ(plain.destination, Destination::disk);
  EXPECT_EQ(plain.smugFolder, "2026");
  EXPECT_EQ(plain.smugAlbum, "");

  // Built in 2027: only the SmugMug recipe takes the year.
  const auto list = ExportRecipes::defaults(2027);
  ASSERT_EQ(namesOf(list), kBuiltInNames);
  struct Row {
    int64_t maxPixel;
    double quality;
    const char* suffix;
    const char* subfolder;
    Destination destination;
    bool enabled, includePeople;
    const char* smugFolder;
  };
  const Row rows[] = {{0, 0.92, "", "", Destination::disk, true, true, "2026"},
                      {2048, 0.90, "-web", "web", Destination::disk, false, false, "2026"},
                      {5120, 0.92, "", "", Destination::smugmug, false, true, "2027"}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(list[i].name);
    EXPECT_EQ(list[i].maxPixel, rows[i].maxPixel);
    EXPECT_DOUBLE_EQ(list[i].quality, rows[i].quality);
    EXPECT_EQ(list[i].suffix, rows[i].suffix);
    EXPECT_EQ(list[i].subfolder, rows[i].subfolder);
    EXPECT_EQ(list[i].destination, rows[i].destination);
    EXPECT_EQ(list[i].enabled, rows[i].enabled);
    EXPECT_EQ(list[i].includePeople, rows[i].includePeople);
    EXPECT_TRUE(list[i].includeMetadata);
    EXPECT_EQ(list[i].smugAlbum, "");
    EXPECT_EQ(list[i].smugFolder, rows[i].smugFolder);
  }
  EXPECT_FALSE(list[0].id == list[1].id);
  EXPECT_FALSE(list[0].id == ExportRecipes::defaults(2027)[0].id);
}

TEST(ExportRecipe, EqualityIncludesTheId) {
  ExportRecipe a;
  ExportRecipe b = a;
  EXPECT_EQ(a, b);
  b.id = UUID::random();
  EXPECT_NE(a, b);
  b = a;
  b.smugAlbum = "otro";
  EXPECT_NE(a, b);
}

TEST(ExportRecipe, DestinationsByTheirStoredText) {
  EXPECT_EQ(kExportDestinations[0], Destination::disk);
  EXPECT_EQ(label(Destination::disk), "Carpeta en disco");
  EXPECT_EQ(label(Destination::smugmug), "SmugMug");
  EXPECT_EQ(destinationFromRaw("disk"), Destination::disk);
  EXPECT_EQ(destinationFromRaw("smugmug"), Destination::smugmug);
  for (const char* text : {"Disk", "SmugMug", "SMUGMUG", "", "disk "}) {
    EXPECT_FALSE(destinationFromRaw(text)) << text;
  }
}

TEST(ExportRecipe, WrittenCompactlyInFieldOrderAndReadBackEqual) {
  ExportRecipe a("Ñandú «web»", 1200, 0.85, "-chica", "web/chicas", Destination::smugmug, false);
  a.includeMetadata = false;
  a.smugAlbum = "Casamiento";
  const std::vector<ExportRecipe> list = {a, ExportRecipe()};
  const auto text = ExportRecipes::encode(list);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find('\n'), std::string::npos);
  const std::string keys[] = {"id",
                              "name",
                              "enabled",
                              "maxPixel",
                              "quality",
                              "includeMetadata",
                              "includePeople",
                              "suffix",
                              "subfolder",
                              "destination",
                              "smugFolder",
                              "smugAlbum"};
  size_t at = 0;
  for (const auto& key : keys) {
    const size_t found = text->find("\"" + key + "\":", at);
    ASSERT_NE(found, std::string::npos) << key;
    at = found;
  }
  EXPECT_NE(text->find("\"id\":\"" + a.id.text() + "\""), std::string::npos);
  const auto back = ExportRecipes::decode(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, list);

  // Ids are read in either case.
  auto lower = ExportRecipes::decode(
      R"([)" + recipeText(R"("id":"9b1deb4d-3b7d-4bad-9bdd-2b0d7b3dcb6d")") + "]");
  ASSERT_TRUE(lower);

  // Nothing to write for a quality JSON cannot hold.
  ExportRecipe broken;
  broken.quality = std::nan("");
  EXPECT_FALSE(ExportRecipes::encode({broken}));
}

TEST(ExportRecipe, OneFaultAnywhereRejectsTheWholeList) {
  const std::string good = recipeText();
  ASSERT_TRUE(ExportRecipes::decode("[" + good + "]"));
  // Each fault in the second of two recipes, so the first good one cannot save the list.
  const std::string faults[] = {
      R"({"id":"9B1DEB4D-3B7D-4BAD-9BDD-2B0D7B3DCB6D","name":"Sin gente"})",
      R"({"id":"9B1DEB4D-3B7D-4BAD-9BDD-2B0D7B3DCB6D","name":"x","enabled":true,"maxPixel":0,)"
      R"("quality":0.9,"includeMetadata":true,"suffix":"","subfolder":"","destination":"disk",)"
      R"("smugFolder":"2026","smugAlbum":""})",  // without includePeople
  };
  for (const auto& fault : faults) {
    EXPECT_FALSE(ExportRecipes::decode("[" + good + "," + fault + "]")) << fault;
  }
  // A later duplicate key wins in the parser: each change below replaces one good value.
  const std::string changes[] = {
      R"("destination":"Disk")",
      R"("destination":"SmugMug")",
      R"("destination":"ftp")",
      R"("id":"no-es-un-uuid")",
      R"("id":42)",
      R"("maxPixel":2048.5)",
      R"("maxPixel":"2048")",
      R"("quality":"0.9")",
      R"("enabled":1)",
      R"("name":null)",
      R"("smugAlbum":[])",
  };
  for (const auto& change : changes) {
    EXPECT_FALSE(ExportRecipes::decode("[" + good + "," + recipeText(change) + "]")) << change;
  }
  for (const char* text : {"", "{}", "[1]", "[[]]", "no es JSON", "[{}]"}) {
    EXPECT_FALSE(ExportRecipes::decode(text)) << text;
  }
}

TEST_F(RecipeStore, AnEmptyOrRejectedFileGivesTheBuiltInRecipesAndStaysAsItWas) {
  EXPECT_EQ(namesOf(ExportRecipes::load()), kBuiltInNames);  // no file at all
  EXPECT_FALSE(fs::exists(ExportRecipes::fileURL()));
  const std::string texts[] = {
      "[]", "[" + recipeText(R"("destination":"Disk")") + "]",
      "[{\"id\":\"9B1DEB4D-3B7D-4BAD-9BDD-2B0D7B3DCB6D\",\"name\":\"viejo\"}]",
      std::string(5000, '['),  // deeper than any record
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    writeStored(text);
    const auto first = ExportRecipes::load();
    EXPECT_EQ(namesOf(first), kBuiltInNames);
    EXPECT_FALSE(first[0].id == ExportRecipes::load()[0].id);  // fresh ids every time
    EXPECT_EQ(contentsOf(ExportRecipes::fileURL()), text);
    EXPECT_FALSE(fs::exists(ExportRecipes::rejectedURL()));
  }
}

TEST_F(RecipeStore, SavedListsLoadBackEqualAndExtraKeysAreDropped) {
  writeStored("[" + recipeText(R"("color":"rojo")") + "]");
  auto list = ExportRecipes::load();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "Mía");
  EXPECT_EQ(list[0].smugAlbum, "Ana y Luis");
  EXPECT_EQ(list[0].destination, Destination::smugmug);

  list.push_back(ExportRecipes::defaults()[1]);
  ExportRecipes::save(list);
  EXPECT_EQ(ExportRecipes::load(), list);
  EXPECT_EQ(contentsOf(ExportRecipes::fileURL()).find("color"), std::string::npos);
  // A file that loaded is replaced, not kept.
  EXPECT_FALSE(fs::exists(ExportRecipes::rejectedURL()));
  // No temporary left beside it.
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry :
       fs::directory_iterator(ExportRecipes::fileURL().parent_path())) {
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST_F(RecipeStore, SavingMakesTheFolder) {
  ASSERT_FALSE(fs::exists(ExportRecipes::fileURL().parent_path()));
  const auto list = ExportRecipes::defaults();
  ExportRecipes::save(list);
  EXPECT_EQ(ExportRecipes::load(), list);
  // No file is no rejected file.
  EXPECT_FALSE(fs::exists(ExportRecipes::rejectedURL()));
}

TEST_F(RecipeStore, AFileThatFailedToLoadIsKeptBeforeTheFirstSave) {
  const std::string handWritten = "[" + recipeText(R"("destination":"Disco")") + "]";
  writeStored(handWritten);
  auto list = ExportRecipes::load();
  ASSERT_EQ(namesOf(list), kBuiltInNames);

  list[1].enabled = true;
  ExportRecipes::save(list);
  EXPECT_EQ(contentsOf(ExportRecipes::rejectedURL()), handWritten);
  EXPECT_EQ(ExportRecipes::load(), list);

  // Later saves replace the good file and leave the kept one alone.
  list.pop_back();
  ExportRecipes::save(list);
  EXPECT_EQ(ExportRecipes::load(), list);
  EXPECT_EQ(contentsOf(ExportRecipes::rejectedURL()), handWritten);
}

// Each file that failed to load is kept under a name of its own: a second broken file never
// takes the place of the first.
TEST_F(RecipeStore, EveryRejectedFileIsKept) {
  const std::string broken[] = {
      "[" + recipeText(R"("destination":"Disco")") + "]",
      "no es JSON",
      "[" + recipeText(R"("id":42)") + "]",
  };
  auto list = ExportRecipes::defaults();
  for (const std::string& text : broken) {
    writeStored(text);
    ASSERT_EQ(namesOf(ExportRecipes::load()), kBuiltInNames);
    ExportRecipes::save(list);
    EXPECT_EQ(ExportRecipes::load(), list);
  }
  EXPECT_EQ(ExportRecipes::rejectedURL().filename(), "recetas.json.rechazado");
  EXPECT_EQ(ExportRecipes::rejectedURL(2).filename(), "recetas.json.rechazado-2");
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(contentsOf(ExportRecipes::rejectedURL(n)), broken[n - 1]) << n;
  }
  EXPECT_FALSE(fs::exists(ExportRecipes::rejectedURL(4)));

  // A name taken meanwhile, by another copy of the program, is passed over.
  zuntest::writeFile(ExportRecipes::rejectedURL(4), {'o', 't', 'r', 'o'});
  writeStored("[1]");
  ExportRecipes::save(list);
  EXPECT_EQ(contentsOf(ExportRecipes::rejectedURL(4)), "otro");
  EXPECT_EQ(contentsOf(ExportRecipes::rejectedURL(5)), "[1]");
}

TEST(ExportRecipe, PlacesOnlyInsideTheFolderOfTheRun) {
  struct Case {
    const char* suffix;
    const char* subfolder;
    bool fails;
  };
  const Case cases[] = {
      {"-web", "web", false},  {"", "web/chicas", false}, {"..", "a..b", false}, {"", "", false},
      {"-a/b", "", true},      {"/", "", true},           {"", "/tmp", true},    {"", "..", true},
      {"", "../afuera", true}, {"", "web/../../x", true}, {"", "web/..", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.suffix) + " | " + c.subfolder);
    ExportRecipe r("Web", 2048, 0.9, c.suffix, c.subfolder, Destination::disk, true);
    const auto error = r.placeError();
    EXPECT_EQ(bool(error), c.fails);
    if (error) {
      EXPECT_NE(error->find("«Web»"), std::string::npos) << *error;
    }
  }
  ExportRecipe r("Web", 2048, 0.9, "a/b", "", Destination::disk, true);
  EXPECT_EQ(*r.placeError(), "El sufijo de la receta «Web» no puede llevar «/»");
}

TEST(ExportRecipe, NamesHoldNoControlCharacters) {
  // A NUL cuts the name where the system reads it: "IMG_1" + ".CR2\0" + ".jpg" is IMG_1.CR2.
  // C1 and the marks that reorder the name as it shows: "-\u202Egpj.exe" reads "-exe.jpg".
  const std::string hostile[] = {std::string(".CR2\0", 5),
                                 std::string("\0", 1),
                                 "-web\n",
                                 "a\x1f",
                                 "\x7f",
                                 "\t",
                                 "\r",
                                 "-\u0085",
                                 "-\u009f",
                                 "-\u202egpj.exe",
                                 "-\u202a",
                                 "-\u202d",
                                 "-\u2066",
                                 "-\u2069",
                                 "-\u200e",
                                 "-\u200f",
                                 "-\u061c",
                                 "-\xff",
                                 "-\xc3",
                                 "-\xc0\xaf",
                                 "-\xed\xa0\x80"};
  for (const std::string& text : hostile) {
    SCOPED_TRACE(::testing::PrintToString(text));
    const ExportRecipe bySuffix("Web", 2048, 0.9, text, "", Destination::disk, true);
    EXPECT_EQ(bySuffix.placeError(),
              "El sufijo de la receta «Web» no puede llevar caracteres de control");
    const ExportRecipe bySubfolder("Web", 2048, 0.9, "", "web" + text, Destination::disk, true);
    EXPECT_EQ(bySubfolder.placeError(),
              "La subcarpeta de la receta «Web» no puede llevar caracteres de control");
  }
  // Letters beyond ASCII are no control characters, nor the joiner of an emoji or a dot.
  for (const char* fine : {"-año ñ", "-\u00a0·", "-\U0001F469\u200D\U0001F467", "-\u05D0"}) {
    EXPECT_EQ(
        ExportRecipe("Web", 2048, 0.9, fine, "fotos/señal", Destination::disk, true).placeError(),
        std::nullopt)
        << fine;
  }
}

// Characters that take no room or break the line make a name that shows as another: "-\u2028x"
// wrote "20D-" and "x" on two lines, "-\u200B" a file that looks like "20D-.jpg". Every format
// character is refused, and the line and paragraph separators; the joiner only where it makes
// one emoji of two.
TEST(ExportRecipe, NamesHoldNoInvisibleCharacters) {
  const std::string invisible[] = {
      "-\u2028x",  // line separator
      "-\u2029x",  // paragraph separator
      "-\uFEFF",   // byte-order mark
      "\uFEFF-web",
      "-\u200Bx",  // zero-width space
      "-\u200Cx",  // zero-width non-joiner
      "-\u200Dx",  // zero-width joiner between letters
      "-\u200D",
      "-\U0001F469\u200D",  // a joiner that joins nothing after the emoji
      "\u200D\U0001F467",
      "-\u00ADx",     // soft hyphen
      "-\u2060x",     // word joiner
      "-\u2063",      // invisible separator
      "-\u180E",      // Mongolian vowel separator
      "-\u0600",      // Arabic number sign
      "-\uFFF9x",     // interlinear annotation
      "-\U000E0041",  // a tag
  };
  for (const std::string& text : invisible) {
    SCOPED_TRACE(::testing::PrintToString(text));
    const ExportRecipe bySuffix("Web", 2048, 0.9, text, "", Destination::disk, true);
    EXPECT_EQ(bySuffix.placeError(),
              "El sufijo de la receta «Web» no puede llevar caracteres invisibles");
    const ExportRecipe bySubfolder("Web", 2048, 0.9, "", "web" + text, Destination::disk, true);
    EXPECT_EQ(bySubfolder.placeError(),
              "La subcarpeta de la receta «Web» no puede llevar caracteres invisibles");
  }
  // Visible characters stay: emoji joined into one (with a skin tone, with the emoji
  // selector), spaces of other widths, combining accents, Hebrew and Arabic letters.
  for (const char* fine :
       {"-\U0001F469\u200D\U0001F467", "-\U0001F469\U0001F3FD\u200D\U0001F4BB",
        "-\u2764\uFE0F\u200D\U0001F525", "-\u2009x", "-e\u0301", "-\u05D0", "-\u0627\u0644"}) {
    EXPECT_EQ(
        ExportRecipe("Web", 2048, 0.9, fine, "fotos/" + std::string(fine), Destination::disk, true)
            .placeError(),
        std::nullopt)
        << fine;
  }
}

// A digit, "#" and "*" have an emoji form only as a keycap: "-1\uFE0F" showed as "-1" and named
// another file than "-1". A face is drawn as emoji with or without the selector: "-\U0001F600\uFE0F"
// showed as "-\U0001F600". The copyright sign is drawn as text unless the selector follows it, so
// a joiner between two of them draws nothing; between two emoji that no font draws as one it
// draws nothing either ("-\U0001F600\u200D\U0001F600" showed as two faces). The selector stays
// only after a character with a text and an emoji form, or in a keycap; the joiner only inside a
// sequence drawn as one emoji.
TEST(ExportRecipe, SelectorsAndJoinersStayOnlyInsideTheEmojiTheyMake) {
  const std::pair<const char*, bool> cases[] = {
      {"-1", true},
      {"-1\uFE0F", false},
      {"-#\uFE0F", false},
      {"-*\uFE0F", false},
      {"-1\uFE0Fx", false},
      {"-1\uFE0F\u20E3", true},
      {"-#\uFE0F\u20E3", true},
      {"-*\uFE0F\u20E3", true},
      {"-1\u20E3", true},
      {"-\u00A9\u200D\u00A9", false},
      {"-\u2764\u200D\u2764", false},
      {"-\u00A9\u200D\U0001F525", false},
      {"-\U0001F525\u200D\u00A9", false},
      {"-1\uFE0F\u20E3\u200D\U0001F525", false},
      {"-\u00A9\uFE0F", true},
      {"-\u00A9\uFE0F\u200D\U0001F525", false},  // a copyright sign and a fire, side by side
      {"-\U0001F600", true},
      {"-\U0001F600\uFE0F", false},
      {"-\U0001F44D\U0001F3FB", true},
      {"-\U0001F44D\U0001F3FB\uFE0F", false},
      {"-\U0001F3FB\uFE0F", false},
      {"-\u231A", true},
      {"-\U0001F600\u200D\U0001F600", false},
      {"-\u231A\u200D\u231A", false},
      {"-\U0001F469\u200D\u200D\U0001F467", false},
      {"-\U0001F469\u200D\U0001F467\u200D\U0001F600", false},  // a family is no face
      {"-\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", true},  // family
      {"-\U0001F9D1\u200D\U0001F91D\u200D\U0001F9D1", true},  // people holding hands
      {"-\U0001F3F3\uFE0F\u200D\u26A7\uFE0F", true},             // transgender flag
      {"-1\U0001F469\u200D\U0001F467x", true},  // a sequence read apart from its neighbours
      {"-\U0001F600\U0001F469\u200D\U0001F467\U0001F600", true},
      {"-\U0001F441\uFE0F\u200D\U0001F5E8\uFE0F", true},  // eye in a speech bubble
      {"-\U0001F3C3\u200D\u2640\uFE0F", true},            // woman running
      {"-\u26F9\U0001F3FD\u200D\u2640\uFE0F", true},      // woman bouncing a ball, a skin tone
  };
  for (const auto& [suffix, fine] : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(suffix)));
    const ExportRecipe bySuffix("Web", 2048, 0.9, suffix, "", Destination::disk, true);
    const ExportRecipe bySubfolder("Web", 2048, 0.9, "", std::string("web") + suffix,
                                   Destination::disk, true);
    if (fine) {
      EXPECT_EQ(bySuffix.placeError(), std::nullopt);
      EXPECT_EQ(bySubfolder.placeError(), std::nullopt);
    } else {
      EXPECT_EQ(bySuffix.placeError(),
                "El sufijo de la receta «Web» no puede llevar caracteres invisibles");
      EXPECT_EQ(bySubfolder.placeError(),
                "La subcarpeta de la receta «Web» no puede llevar caracteres invisibles");
    }
  }
}

// Code points that draw nothing though they are no format characters: fillers Unicode counts as
// letters, the grapheme joiner, Khmer's inherent vowels, the variation selectors. A suffix
// "-\uFE0F" wrote "…-<selector>.jpg", shown as "…-.jpg". The emoji selector stays where it
// makes an emoji of the character before it.
TEST(ExportRecipe, NamesHoldNoIgnorableCodePoints) {
  const std::pair<const char*, std::string> ignorable[] = {
      {"Hangul filler", "\u3164"},
      {"halfwidth Hangul filler", "\uFFA0"},
      {"Hangul choseong filler", "\u115F"},
      {"Hangul jungseong filler", "\u1160"},
      {"combining grapheme joiner", "\u034F"},
      {"Khmer vowel inherent aq", "\u17B4"},
      {"Khmer vowel inherent aa", "\u17B5"},
      {"variation selector 1", "\uFE00"},
      {"text presentation selector", "\uFE0E"},
      {"emoji presentation selector alone", "\uFE0F"},
      {"emoji presentation selector after a letter", "a\uFE0F"},
      {"text selector after an emoji", "\u2764\uFE0E"},
      {"Mongolian free variation selector 1", "\u180B"},
      {"Mongolian free variation selector 4", "\u180F"},
      {"variation selector 17", "\U000E0100"},
      {"variation selector 256", "\U000E01EF"},
  };
  for (const auto& [what, text] : ignorable) {
    SCOPED_TRACE(what);
    for (const std::string& suffix : {"-" + text, "-" + text + "x"}) {
      EXPECT_EQ(ExportRecipe("Web", 2048, 0.9, suffix, "", Destination::disk, true).placeError(),
                "El sufijo de la receta «Web» no puede llevar caracteres invisibles");
    }
    EXPECT_EQ(
        ExportRecipe("Web", 2048, 0.9, "", "web" + text, Destination::disk, true).placeError(),
        "La subcarpeta de la receta «Web» no puede llevar caracteres invisibles");
  }
  // Emoji that hold the selector: a red heart, a keycap, a rainbow flag, a smiling face.
  for (const char* fine :
       {"-\u2764\uFE0F", "-1\uFE0F\u20E3", "-\U0001F3F3\uFE0F\u200D\U0001F308", "-\u263A\uFE0F"}) {
    EXPECT_EQ(
        ExportRecipe("Web", 2048, 0.9, fine, "fotos/" + std::string(fine), Destination::disk, true)
            .placeError(),
        std::nullopt)
        << fine;
  }
}
