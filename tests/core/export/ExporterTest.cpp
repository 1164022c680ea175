// The JPEG writer: the recipe's size from the developed picture, and the file with its Exif,
// TIFF and IPTC metadata and its colour profile, read back by exiftool.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "export/Exporter.h"
#include "raw/ImageDecode.h"
#include "support/Fixtures.h"
#include "support/Json.h"

using namespace ZunCore;
namespace fs = std::filesystem;
using Image = RenderEngine::Image;

namespace {

// A picture of one colour, or of a red left half and a blue right half (split).
Image paintedPicture(int64_t w, int64_t h, Image::Order order = Image::Order::rgbx,
                     bool split = false) {
  // The fill of 255 is what the fourth byte of each pixel keeps, since the loop writes the first
  // three. Rows are packed without padding: 64 × 48 takes 12288 bytes.
  Image image{w, h, order, std::vector<uint8_t>(size_t(w * h * 4), 255)};
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      uint8_t* p = image.bytes.data() + (y * w + x) * 4;
      // Integer division puts the border at w / 2: in a split picture 64 wide, columns 0 to 31 are
      // red and 32 to 63 blue.
      const bool red = !split || x < w / 2;
      const uint8_t r = red ? 200 : 20, g = split ? 30 : 120, b = red ? 20 : 200;
      // The order changes where red and blue are stored, not the colour: the split picture's red
      // is 200, 30, 20 in rgbx and 20, 30, 200 in bgrx.
      p[0] = order == Image::Order::rgbx ? r : b;
      p[1] = g;
      p[2] = order == Image::Order::rgbx ? b : r;
    }
  }
  return image;
}

// A file that cannot be opened gives an empty vector and no error, so it is the caller's next
// check that fails.
std::vector<uint8_t> fileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// exiftool is what checks our files from outside: under CI its absence fails the test.
#define ZUN_REQUIRE_EXIFTOOL()                                                 \
  do {                                                                         \
    if (zuntest::commandOutput("command -v exiftool").empty()) {               \
      const char* ci = std::getenv("CI");                                      \
      if (ci && *ci) FAIL() << "exiftool is missing (libimage-exiftool-perl)"; \
      GTEST_SKIP() << "exiftool is not installed";                             \
    }                                                                          \
  } while (0)

// Every tag of a file by group and name ("IFD0:Make"), values as exiftool prints them.
json taggedAs(const fs::path& file) {
  // -G1 puts the group before each tag name and -a keeps duplicate tags. The quotes let a path
  // with spaces through the shell.
  const json parsed =
      Json::parse(zuntest::commandOutput("exiftool -j -G1 -a '" + file.string() + "'"));
  // exiftool prints an array with one object per file. Other output becomes an empty object, so a
  // test fails on its missing tags and not inside this helper.
  if (!parsed.is_array() || parsed.empty()) return json::object();
  return parsed[0];
}

// The group is the part of the key before its first colon. Keys without one, such as exiftool's
// SourceFile, belong to no group and are passed over.
std::set<std::string> groupsOf(const json& tags) {
  std::set<std::string> groups;
  for (const auto& [key, value] : tags.items()) {
    const auto colon = key.find(':');
    if (colon != std::string::npos) groups.insert(key.substr(0, colon));
  }
  return groups;
}

// Tags of the metadata groups only (not exiftool's own, the file's or the profile's).
std::set<std::string> metadataTags(const json& tags) {
  std::set<std::string> names;
  for (const auto& [key, value] : tags.items()) {
    for (const char* group : {"IFD0:", "ExifIFD:", "IPTC:", "IFD1:", "XMP", "GPS:", "JFIF:"}) {
      // This is a prefix test. "XMP" stands in the list without a colon so that it also catches
      // groups such as XMP-dc.
      if (key.rfind(group, 0) == 0) names.insert(key);
    }
  }
  return names;
}

// With -s3 only the values are printed, so a file without complaints gives the single line "OK".
// Any warning adds text and breaks the callers' comparison with "OK\n".
std::string validation(const fs::path& file) {
  return zuntest::commandOutput("exiftool -validate -warning -a -s3 '" + file.string() + "'");
}

RawMeta cameraMeta() {
  RawMeta meta;
  meta.make = "Canon";
  meta.model = "Canon EOS 30D";
  meta.bodySerial = "0820502361";
  meta.iso = 640;
  meta.exposureTime = 1.0 / 250;
  meta.fNumber = 5.6;
  meta.focalLength = 35;
  meta.dateTimeOriginal = "2024:03:09 18:45:02";
  meta.subSec = "25";
  // The tests pass the catalogue's lens as a separate argument and expect that one in LensModel.
  // This text turning up in a file would mean the writer had read the lens from the meta.
  meta.lensModel = "no se escribe: la lente es la del catálogo";
  return meta;
}

}  // namespace

TEST(ExporterScaled, TheRecipeSizeRule) {
  struct Case {
    int64_t w, h, maxPixel, outW, outH;
  };
  // The limit applies to the long side: 6000 × 4000 at 2048 gives 4000 · 2048 / 6000 = 1365.3, so
  // 1365. A limit of 0, a negative one, or one not below the long side keeps the size. In 5000 × 1
  // at 1200 the short side would be 0.24 and is held at 1. For 8366 at 5120 the expected long side
  // is 5119, so callers cannot count on meeting the limit exactly.
  const Case cases[] = {
      {6000, 4000, 2048, 2048, 1365}, {4000, 6000, 2048, 1365, 2048}, {5000, 1, 1200, 1200, 1},
      {8366, 5577, 5120, 5119, 3413}, {6000, 4000, 0, 6000, 4000},    {6000, 4000, -5, 6000, 4000},
      {6000, 4000, 6000, 6000, 4000}, {6000, 4000, 9000, 6000, 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "×" << c.h << " @" << c.maxPixel);
    const auto [w, h] = Exporter::scaledSize(c.w, c.h, c.maxPixel);
    EXPECT_EQ(w, c.outW);
    EXPECT_EQ(h, c.outH);
  }
  // The thin cases drawn for real: the short side never falls to 0, the long one is one short.
  EXPECT_EQ(Exporter::scaled(paintedPicture(5000, 1), 1200).width, 1200);
  EXPECT_EQ(Exporter::scaled(paintedPicture(5000, 1), 1200).height, 1);
  EXPECT_EQ(Exporter::scaled(paintedPicture(1, 8366), 5120).height, 5119);
}

TEST(ExporterScaled, AveragesAreasAndKeepsTheByteOrder) {
  for (auto order : {Image::Order::rgbx, Image::Order::bgrx}) {
    const Image big = paintedPicture(64, 48, order, true);
    const Image small = Exporter::scaled(big, 32);
    ASSERT_EQ(small.width, 32);
    ASSERT_EQ(small.height, 24);
    EXPECT_EQ(small.order, order);
    // The result has to be packed as tightly as paintedPicture's, or the byte by byte comparison
    // below would drift from row to row.
    ASSERT_EQ(small.bytes.size(), size_t(32 * 24 * 4));
    // Each output pixel covers whole 2 × 2 blocks of one half: the colours stay exact.
    const Image expected = paintedPicture(32, 24, order, true);
    // Steps one pixel at a time and compares its three colour bytes; the unused fourth is not
    // checked.
    for (size_t i = 0; i < small.bytes.size(); i += 4) {
      ASSERT_EQ(small.bytes[i], expected.bytes[i]) << i;
      ASSERT_EQ(small.bytes[i + 1], expected.bytes[i + 1]) << i;
      ASSERT_EQ(small.bytes[i + 2], expected.bytes[i + 2]) << i;
    }
  }
  // A limit equal to the long side must return the very same bytes, without a pass through the
  // averaging.
  const Image same = Exporter::scaled(paintedPicture(64, 48), 64);
  EXPECT_EQ(same.bytes, paintedPicture(64, 48).bytes);
  // A picture that does not hold its pixels is handed back as it is.
  Image hollow{64, 48, Image::Order::rgbx, {}};
  // A picture holding its pixels would come back 32 wide here; 64 shows that no scaling was tried
  // on the empty buffer.
  EXPECT_EQ(Exporter::scaled(hollow, 32).width, 64);
}

TEST(ExporterWrite, QualityIsRoundedPercent) {
  struct Case {
    double q;
    int expected;
  };
  // The percentage is rounded, then held between 1 and 100: 0.905 is 90.5 and gives 91, 0.004
  // rounds to 0 and is raised to 1, 1.5 is lowered to 100.
  const Case cases[] = {{0.92, 92}, {0.905, 91}, {0.9, 90},  {1, 100},
                        {0, 1},     {0.004, 1},  {1.5, 100}, {-1, 1}};
  for (const Case& c : cases) EXPECT_EQ(Exporter::jpegQuality(c.q), c.expected) << c.q;

  // The number reaches the encoder: a lower quality is a smaller file of the same picture.
  zuntest::TempDir dir;
  const Image picture = paintedPicture(64, 48, Image::Order::rgbx, true);
  ExportRecipe low, high;
  low.quality = 0.3;
  high.quality = 0.98;
  // Both files go without metadata, so the difference in size comes from the coded picture.
  low.includeMetadata = high.includeMetadata = false;
  Exporter::writeJPEG(picture, dir / "low.jpg", low, {}, "", {}, std::nullopt);
  Exporter::writeJPEG(picture, dir / "high.jpg", high, {}, "", {}, std::nullopt);
  EXPECT_LT(fs::file_size(dir / "low.jpg"), fs::file_size(dir / "high.jpg"));
}

TEST(ExporterWrite, ATargetThatIsNoRegularFileIsLeftAlone) {
  // As root a device node was replaced by the JPEG; a pipe or a folder stands in for it here.
  zuntest::TempDir dir;
  // Nobody reads this pipe, so a writer that simply opened it for writing would wait for ever. The
  // kind of target has to be looked at before opening it.
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.jpg");
  struct Case {
    const char* name;
    fs::file_type kind;
    const char* words;
  };
  for (const Case& c : {Case{"pipe.jpg", fs::file_type::fifo, "no es un archivo común"},
                        Case{"folder.jpg", fs::file_type::directory, "es una carpeta"}}) {
    SCOPED_TRACE(c.name);
    // Stays empty if writeJPEG does not throw, and then both searches below fail; no separate
    // check for a missing exception is needed.
    std::string error;
    try {
      Exporter::writeJPEG(paintedPicture(8, 8), dir / c.name, ExportRecipe(), {}, "", {},
                          std::nullopt);
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_NE(error.find("No pude guardar el JPEG"), std::string::npos) << error;
    EXPECT_NE(error.find(c.words), std::string::npos) << error;
    // symlink_status looks at the entry itself, so this shows that the pipe or folder was not
    // swapped for another file.
    EXPECT_EQ(fs::symlink_status(dir / c.name).type(), c.kind);
  }
  // The two entries are the pipe and the folder: a refused export leaves no temporary file beside
  // them.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(ExporterWrite, ThePictureComesBackFromTheFile) {
  zuntest::TempDir dir;
  for (auto order : {Image::Order::rgbx, Image::Order::bgrx}) {
    // Both rounds use one name, so the second export has to replace the first one's file; the
    // count at the end relies on that.
    const fs::path file = dir / "IMG_0001.jpg";
    Exporter::writeJPEG(paintedPicture(64, 48, order, true), file, ExportRecipe(), cameraMeta(),
                        "EF35mm", {"ñandú"}, std::nullopt);
    const auto bytes = fileBytes(file);
    const auto decoded = ImageDecode::cgImage(bytes, 0, 1);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 64);
    EXPECT_EQ(decoded->height, 48);
    // Samples row 24 at columns 8 and 56, well away from the colour border at column 32, where
    // JPEG compression blends the halves. The stride is in bytes, and each pixel takes 4.
    const uint8_t* left = decoded->pixels.data() + 24 * decoded->stride + 8 * 4;
    const uint8_t* right = decoded->pixels.data() + 24 * decoded->stride + 56 * 4;
    // Red is expected in the first byte in both rounds, whatever order the picture was written
    // from. The margin of 8 allows for the lossy compression.
    EXPECT_NEAR(left[0], 200, 8);
    EXPECT_NEAR(left[2], 20, 8);
    EXPECT_NEAR(right[0], 20, 8);
    EXPECT_NEAR(right[2], 200, 8);
  }
  // Replaced in one rename: nothing else is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ExporterWrite, MetadataAsTabledAndValid) {
  // The macro must stand in the test body itself: FAIL and GTEST_SKIP return from the function
  // they are in, so inside a helper they would not stop the test.
  ZUN_REQUIRE_EXIFTOOL();
  IPTCTemplate full{"Ana Pérez", "© 2024 Ana Pérez", "Córdoba", "Argentina", "Casamiento"};
  IPTCTemplate copyrightOnly;
  copyrightOnly.copyright = "© ñandú";
  RawMeta subSecOnly;
  // A sub-second means nothing without its date: the case using this meta expects no
  // SubSecTimeOriginal in the file.
  subSecOnly.subSec = "25";
  struct Case {
    const char* what;
    RawMeta meta;
    std::string lens;
    std::vector<std::string> keywords;
    std::optional<IPTCTemplate> iptc;
    json expected;  // the metadata tags exactly, beside the ones Exif requires
  };
  // The width and height are those of the 64 × 48 picture drawn below and must change with it.
  // exiftool's JSON leaves plain numbers unquoted but keeps values with a leading zero as text,
  // hence 72 and 25 as numbers, "0230" and "0820502361" as strings.
  const json required = {
      {"IFD0:XResolution", 72},
      {"IFD0:YResolution", 72},
      {"IFD0:ResolutionUnit", "inches"},
      {"IFD0:YCbCrPositioning", "Centered"},
      {"IFD0:Software", "Zunvera"},
      {"ExifIFD:ExifVersion", "0230"},
      {"ExifIFD:FlashpixVersion", "0100"},
      {"ExifIFD:ComponentsConfiguration", "Y, Cb, Cr, -"},
      {"ExifIFD:ColorSpace", "sRGB"},
      {"ExifIFD:ExifImageWidth", 64},
      {"ExifIFD:ExifImageHeight", 48},
  };
  const Case cases[] = {
      {"empty", RawMeta(), "", {}, std::nullopt, {{"IFD0:Make", ""}, {"IFD0:Model", ""}}},
      {"sub-second without a date",
       subSecOnly,
       "",
       {},
       std::nullopt,
       {{"IFD0:Make", ""}, {"IFD0:Model", ""}}},
      {"copyright only",
       RawMeta(),
       "",
       {},
       copyrightOnly,
       {{"IFD0:Make", ""},
        {"IFD0:Model", ""},
        {"IFD0:Copyright", "© ñandú"},
        {"IPTC:CodedCharacterSet", "UTF8"},
        {"IPTC:CopyrightNotice", "© ñandú"}}},
      {"camera, lens, authorship and duplicate keywords",
       cameraMeta(),
       "EF35mm f/2 IS USM",
       {"ñandú", "Boda", "ñandú"},
       full,
       {{"IFD0:Make", "Canon"},
        {"IFD0:Model", "Canon EOS 30D"},
        {"IFD0:Artist", "Ana Pérez"},
        {"IFD0:Copyright", "© 2024 Ana Pérez"},
        {"ExifIFD:ExposureTime", "1/250"},
        {"ExifIFD:FNumber", 5.6},
        {"ExifIFD:ISO", 640},
        {"ExifIFD:DateTimeOriginal", "2024:03:09 18:45:02"},
        {"ExifIFD:SubSecTimeOriginal", 25},
        {"ExifIFD:FocalLength", "35.0 mm"},
        {"ExifIFD:SerialNumber", "0820502361"},
        {"ExifIFD:LensModel", "EF35mm f/2 IS USM"},
        {"IPTC:CodedCharacterSet", "UTF8"},
        {"IPTC:Keywords", {"ñandú", "Boda", "ñandú"}},
        {"IPTC:By-line", "Ana Pérez"},
        {"IPTC:City", "Córdoba"},
        {"IPTC:Country-PrimaryLocationName", "Argentina"},
        {"IPTC:Headline", "Casamiento"},
        {"IPTC:CopyrightNotice", "© 2024 Ana Pérez"}}},
  };
  zuntest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = dir / "IMG_0001.jpg";
    Exporter::writeJPEG(paintedPicture(64, 48), file, ExportRecipe(), c.meta, c.lens, c.keywords,
                        c.iptc);
    const json tags = taggedAs(file);
    json expected = required;
    // Adds the case's own tags to the required ones; a case naming a required tag would override
    // its value.
    expected.update(c.expected);
    std::set<std::string> names;
    for (const auto& [key, value] : expected.items()) names.insert(key);
    // The sets must match exactly, so a tag too many fails just as a missing one does. The values
    // are compared afterwards.
    EXPECT_EQ(metadataTags(tags), names) << tags.dump(1);
    for (const auto& [key, value] : expected.items()) {
      // A missing tag reads as null, so it shows up as a failed comparison and not as an exception
      // that would end the remaining cases.
      EXPECT_EQ(tags.value(key, json()), value) << key;
    }
    // metadataTags leaves the profile's groups out, so the profile needs a check of its own.
    EXPECT_TRUE(tags.contains("ICC-header:ProfileDescription") ||
                groupsOf(tags).count("ICC_Profile"))
        << tags.dump(1);
    EXPECT_EQ(validation(file), "OK\n") << validation(file);
  }
}

TEST(ExporterWrite, WithoutMetadataOnlyThePictureAndItsProfile) {
  ZUN_REQUIRE_EXIFTOOL();
  zuntest::TempDir dir;
  ExportRecipe recipe;
  recipe.includeMetadata = false;
  const fs::path file = dir / "IMG_0001-1200.jpg";
  // Camera data, lens, keywords and authorship are all passed in, so their absence from the file
  // can only come from the recipe's switch.
  Exporter::writeJPEG(paintedPicture(64, 48), file, recipe, cameraMeta(), "EF35mm",
                      {"ñandú", "Boda"}, IPTCTemplate{"Ana", "©", "Córdoba", "AR", "Boda"});
  const json tags = taggedAs(file);
  EXPECT_TRUE(metadataTags(tags).empty()) << tags.dump(1);
  const std::set<std::string> groups = groupsOf(tags);
  // Lists what is allowed, not what is forbidden: a block under a group metadataTags does not know
  // would still fail here.
  for (const auto& group : groups) {
    EXPECT_TRUE(group == "ExifTool" || group == "System" || group == "File" ||
                group == "Composite" || group.rfind("ICC", 0) == 0)
        << group;
  }
  EXPECT_TRUE(groups.count("ICC-header")) << tags.dump(1);
  // The colour space field of an ICC header is four characters long, so "RGB" is padded with a
  // space.
  EXPECT_EQ(tags.value("ICC-header:ColorSpaceData", json()), "RGB ");
  EXPECT_EQ(validation(file), "OK\n") << validation(file);
}

// What lets an export replace its own earlier file and nothing else: the mark of this writer,
// with metadata or without, and never a camera's JPEG or a file that only looks like ours.
TEST(ExporterWrite, OwnExportsAreToldByTheirMark) {
  ZUN_REQUIRE_FIXTURES();
  zuntest::TempDir dir;
  ExportRecipe bare;
  bare.includeMetadata = false;
  Exporter::writeJPEG(paintedPicture(64, 48), dir / "con.jpg", ExportRecipe(), cameraMeta(), "",
                      {"ñandú"}, std::nullopt);
  Exporter::writeJPEG(paintedPicture(64, 48), dir / "sin.jpg", bare, cameraMeta(), "", {},
                      std::nullopt);
  zuntest::writeFile(dir / "camara.jpg",
                     fileBytes(zuntest::fixture("jpeg/canon-eos-20d_downscaled.jpg")));
  // Our mark in the pixels' data, not in a segment before them.
  std::vector<uint8_t> inData = fileBytes(dir / "camara.jpg");
  // The last two bytes of a JPEG are its end marker; inserting just before them puts the text
  // among the coded data, past the segments.
  inData.insert(inData.end() - 2, {'Z', 'u', 'n', 'v', 'e', 'r', 'a'});
  zuntest::writeFile(dir / "en-los-datos.jpg", inData);
  // A comment that only begins with our name.
  std::vector<uint8_t> comment = {0xFF, 0xD8, 0xFF, 0xFE, 0,   12,  'Z', 'u',  'n',
                                  'v',  'e',  'r',  'a',  '-', 'x', 'y', 0xFF, 0xD9};
  // The length 0, 12 counts its own two bytes and the ten of "Zunvera-xy", so the segment is well
  // formed and only comparing the whole text tells it from ours.
  zuntest::writeFile(dir / "comentario.jpg", comment);
  std::vector<uint8_t> cut = fileBytes(dir / "con.jpg");
  // Twenty bytes of a file that does count as ours: the reader runs out of data early and must
  // answer no, without throwing.
  cut.resize(20);
  zuntest::writeFile(dir / "cortado.jpg", cut);
  fs::create_directories(dir / "carpeta.jpg");
  struct Case {
    const char* name;
    bool ours;
  };
  // "falta.jpg" is never created. A missing file and a folder must give a plain false, since an
  // exception would fail the test.
  const Case cases[] = {
      {"con.jpg", true},           {"sin.jpg", true},         {"camara.jpg", false},
      {"en-los-datos.jpg", false}, {"comentario.jpg", false}, {"cortado.jpg", false},
      {"carpeta.jpg", false},      {"falta.jpg", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Exporter::isOwnExport(dir / c.name), c.ours) << c.name;
}

TEST(ExporterWrite, AFileThatCannotBeWrittenFailsInSpanish) {
  zuntest::TempDir dir;
  const fs::path file = dir / "falta" / "IMG_0001.jpg";
  try {
    Exporter::writeJPEG(paintedPicture(64, 48), file, ExportRecipe(), {}, "", {}, std::nullopt);
    // FAIL returns from the test and throws nothing, so the catch below cannot swallow it. An
    // exception of another type would escape and fail the test too.
    FAIL() << "written into a missing folder";
  } catch (const RenderEngine::RenderError& e) {
    EXPECT_EQ(e.kind(), RenderEngine::RenderError::Kind::texture);
    EXPECT_NE(e.text().find("No pude guardar el JPEG"), std::string::npos) << e.text();
    EXPECT_NE(e.text().find("IMG_0001.jpg"), std::string::npos) << e.text();
  }
  // The writer must not create the missing folder on its own.
  EXPECT_FALSE(fs::exists(dir / "falta"));
  // Nor a picture without its pixels.
  Image hollow{64, 48, Image::Order::rgbx, std::vector<uint8_t>(10)};
  // 64 × 48 needs 12288 bytes and the picture holds 10. Exporter::scaled hands such a picture
  // back, but the writer has to refuse it.
  EXPECT_THROW(Exporter::writeJPEG(hollow, dir / "a.jpg", ExportRecipe(), {}, "", {}, std::nullopt),
               RenderEngine::RenderError);
  EXPECT_FALSE(fs::exists(dir / "a.jpg"));

  // Metadata beyond what a JPEG segment holds is refused, not cut.
  struct Oversized {
    std::string lens;
    std::vector<std::string> keywords;
    const char* says;
  };
  // A JPEG segment's length is a 16-bit number, so 70000 bytes of lens name cannot fit. One
  // keyword of 40000 passes the 32 KB limit of a single IPTC value. The last case keeps each
  // keyword short, 28 bytes, but 3000 of them add up to 84000.
  const Oversized cases[] = {
      {std::string(70000, 'L'), {}, "La información Exif de «b.jpg» no entra en un JPEG"},
      {"", {std::string(40000, 'k')}, "supera los 32 KB"},
      {"", std::vector<std::string>(3000, "palabra clave bastante larga"),
       "La información IPTC de «b.jpg» no entra en un JPEG"},
  };
  for (const auto& c : cases) {
    try {
      Exporter::writeJPEG(paintedPicture(64, 48), dir / "b.jpg", ExportRecipe(), {}, c.lens,
                          c.keywords, std::nullopt);
      // ADD_FAILURE, unlike FAIL, lets the remaining cases run.
      ADD_FAILURE() << "written: " << c.says;
    } catch (const RenderEngine::RenderError& e) {
      EXPECT_NE(e.text().find(c.says), std::string::npos) << e.text();
    }
    // The cases share one file name, so this also makes sure that the next one starts without a
    // file left by the one before.
    EXPECT_FALSE(fs::exists(dir / "b.jpg"));
  }
}
